// The stand-in of `make run` answers the SMS and QR sign-ins as the sign-in dialog sends them.
#include "StandInService.h"

#include "support/QtMessageCapture.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QtTest>

using namespace ZvTest;

class StandInTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void smsSignIn_data();
    void smsSignIn();
    void scanIsConfirmedAtTheThirdPollAndSignsInOnce();

private:
    // The envelope of a request without a token, as the dialog sends them.
    QJsonObject call(const QString &pathAndQuery, const QJsonObject &body = {}, bool post = false);
    QString captchaUid();

    StandInService m_service;
    QNetworkAccessManager m_network;
};

void StandInTest::initTestCase()
{
    QVERIFY(m_service.listen());
    m_service.setCaptchaCode(QStringLiteral("K7P3"));
}

QJsonObject StandInTest::call(const QString &pathAndQuery, const QJsonObject &body, bool post)
{
    QNetworkRequest request(QUrl(m_service.apiUrl() + pathAndQuery));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = post ? m_network.post(request, QJsonDocument(body).toJson()) : m_network.get(request);
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000))
        return QJsonObject{{"transport", "no answer"}};
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError)
        return QJsonObject{{"transport", reply->errorString()}};
    return QJsonDocument::fromJson(reply->readAll()).object();
}

QString StandInTest::captchaUid()
{
    return call(QStringLiteral("/kaptcha/api/v1/get")).value("data").toObject().value("captchaUid").toString();
}

void StandInTest::smsSignIn_data()
{
    QTest::addColumn<QString>("mobile");
    QTest::addColumn<QString>("captchaAnswer");
    QTest::addColumn<QString>("code"); // empty: the one the log shows
    QTest::addColumn<QString>("sendRefusal");
    QTest::addColumn<QString>("signInRefusal");

    const QString account = m_service.mobile();
    QTest::newRow("the code from the log") << account << "k7p3" << "" << "" << "";
    QTest::newRow("a wrong code") << account << "K7P3" << "000000" << "" << "i18n.sms.code.invalid";
    QTest::newRow("another number") << "13900000000" << "K7P3" << "" << "i18n.mobile.not.exists" << "";
    QTest::newRow("a wrong captcha") << account << "XXXX" << "" << "验证码错误，请重新输入" << "";
}

void StandInTest::smsSignIn()
{
    QFETCH(QString, mobile);
    QFETCH(QString, captchaAnswer);
    QFETCH(QString, code);
    QFETCH(QString, sendRefusal);
    QFETCH(QString, signInRefusal);

    const QString uid = captchaUid();
    QVERIFY(!uid.isEmpty());
    const QJsonObject ask{{"mobile", mobile}, {"country", "+86"}, {"captchaUid", uid}, {"captchaCode", captchaAnswer}};
    QtMessageCapture log;
    const QJsonObject sent = call(QStringLiteral("/auth/v1/send/mobile"), ask, true);
    if (!sendRefusal.isEmpty()) {
        QCOMPARE(sent.value("code").toInt(), 400);
        QCOMPARE(sent.value("message").toString(), sendRefusal);
        QVERIFY(log.texts(QtInfoMsg).isEmpty());
        return;
    }
    QCOMPARE(sent.value("code").toInt(), 200);
    const QStringList lines = log.texts(QtInfoMsg);
    QCOMPARE(lines.size(), 1);
    const QRegularExpressionMatch logged = QRegularExpression(QStringLiteral("SMS code for (\\d+) is (\\d+)")).match(lines.first());
    QVERIFY2(logged.hasMatch(), qPrintable(lines.first()));
    QCOMPARE(logged.captured(1), mobile);

    // The sign-in carries the same captcha answer as the request for the code.
    QJsonObject signIn = ask;
    signIn.insert("code", code.isEmpty() ? logged.captured(2) : code);
    signIn.insert("platform", "ZORVANTA");
    signIn.insert("channel", "qt");
    const QJsonObject answer = call(QStringLiteral("/auth/v1/login/mobile"), signIn, true);
    if (!signInRefusal.isEmpty()) {
        QCOMPARE(answer.value("code").toInt(), 400);
        QCOMPARE(answer.value("message").toString(), signInRefusal);
        return;
    }
    QCOMPARE(answer.value("code").toInt(), 200);
    QCOMPARE(answer.value("data").toObject().value("accessToken").toString(), m_service.accessToken());
    QCOMPARE(answer.value("data").toObject().value("user").toObject().value("uid").toString(), m_service.userUid());
}

void StandInTest::scanIsConfirmedAtTheThirdPollAndSignsInOnce()
{
    const QString query = QStringLiteral("/auth/v1/scan/query?deviceUid=dev-1&forceRefresh=%1");
    const auto status = [](const QJsonObject &envelope) {
        return envelope.value("data").toObject().value("status").toString();
    };
    const QJsonObject fresh = call(query.arg("true"));
    QCOMPARE(status(fresh), QString("PENDING"));
    QVERIFY(!fresh.value("data").toObject().value("content").toString().isEmpty());
    QCOMPARE(status(call(query.arg("false"))), QString("PENDING"));
    QCOMPARE(status(call(query.arg("false"))), QString("SCANNED"));
    const QJsonObject confirmed = call(query.arg("false")).value("data").toObject();
    QCOMPARE(confirmed.value("status").toString(), QString("CONFIRMED"));
    QCOMPARE(confirmed.value("receiver").toString(), m_service.mobile());
    const QString code = confirmed.value("content").toString();
    QVERIFY(!code.isEmpty());
    QCOMPARE(status(call(QStringLiteral("/auth/v1/scan/query?deviceUid=never-asked&forceRefresh=false"))),
             QString("EXPIRED"));

    const QJsonObject signIn{{"mobile", m_service.mobile()}, {"code", code}, {"platform", "qt"}};
    const QJsonObject answer = call(QStringLiteral("/auth/v1/login/mobile"), signIn, true);
    QCOMPARE(answer.value("code").toInt(), 200);
    QCOMPARE(answer.value("data").toObject().value("accessToken").toString(), m_service.accessToken());
    QCOMPARE(call(QStringLiteral("/auth/v1/login/mobile"), signIn, true).value("code").toInt(), 400);
}

QTEST_MAIN(StandInTest)
#include "tst_standin.moc"
