#include "network/ApiBase.h"
#include "network/HttpClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace Zorvanta;

namespace {
QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}
} // namespace

class ApiBaseTest : public QObject
{
    Q_OBJECT

private slots:
    void envelopeSuccess_data();
    void envelopeSuccess();
    void envelopeMessageAndData();
    void validateRequired_data();
    void validateRequired();

private:
    HttpClient m_client;
    ApiBase m_api{&m_client};
};

void ApiBaseTest::envelopeSuccess_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("success");
    QTest::newRow("code 200") << QByteArray(R"({"code":200})") << true;
    QTest::newRow("code 0") << QByteArray(R"({"code":0})") << false;
    QTest::newRow("code as text") << QByteArray(R"({"code":"200"})") << false;
    QTest::newRow("code 200.5") << QByteArray(R"({"code":200.5})") << false;
    QTest::newRow("statusCode 204") << QByteArray(R"({"statusCode":204})") << true;
    QTest::newRow("statusCode 200") << QByteArray(R"({"statusCode":200})") << true;
    QTest::newRow("statusCode 300") << QByteArray(R"({"statusCode":300})") << false;
    QTest::newRow("code wins over statusCode") << QByteArray(R"({"code":500,"statusCode":200})") << false;
    QTest::newRow("neither key") << QByteArray(R"({"message":"ok"})") << false;
    QTest::newRow("array reply wrapped by the client") << QByteArray(R"({"data":[1,2]})") << false;
}

void ApiBaseTest::envelopeSuccess()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, success);
    QCOMPARE(m_api.isResponseSuccess(obj(json)), success);
}

void ApiBaseTest::envelopeMessageAndData()
{
    QCOMPARE(m_api.getResponseMessage(obj(R"({"message":"i18n.x"})")), QString("i18n.x"));
    const QString notText = m_api.getResponseMessage(obj(R"({"message":12})"));
    QVERIFY(notText.isEmpty() && !notText.isNull());
    QVERIFY(m_api.getResponseMessage(obj(R"({"code":1})")).isNull());

    QCOMPARE(m_api.getResponseData(obj(R"({"data":{"a":1}})")), obj(R"({"a":1})"));
    QVERIFY(m_api.getResponseData(obj(R"({"data":[1,2]})")).isEmpty());
    QVERIFY(m_api.getResponseData(obj(R"({"data":"x"})")).isEmpty());
    QVERIFY(m_api.getResponseData(obj(R"({})")).isEmpty());
}

void ApiBaseTest::validateRequired_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("message");
    QTest::newRow("first null, second missing") << QByteArray(R"({"a":null})") << QStringList{"a", "b"}
                                                << false << "Field 'a' cannot be null";
    QTest::newRow("first empty") << QByteArray(R"({"a":"","b":null})") << QStringList{"a", "b"} << false
                                 << "Field 'a' cannot be empty";
    QTest::newRow("missing") << QByteArray(R"({"a":"x"})") << QStringList{"a", "b"} << false
                             << "Missing required field: b";
    QTest::newRow("zero and false pass") << QByteArray(R"({"a":0,"b":false})") << QStringList{"a", "b"}
                                         << true << "untouched";
    QTest::newRow("empty list") << QByteArray("{}") << QStringList{} << true << "untouched";
}

void ApiBaseTest::validateRequired()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, keys);
    QFETCH(bool, valid);
    QFETCH(QString, message);
    QString out = "untouched";
    QCOMPARE(m_api.validateRequired(obj(json), keys, out), valid);
    QCOMPARE(out, message);
}

QTEST_GUILESS_MAIN(ApiBaseTest)
#include "tst_api_base.moc"
