// The stand-in of `make run` answers the SMS and QR sign-ins as the sign-in dialog sends them,
// keeps unread counts as others write and the account reads, applies the recalls of the messages'
// writers, makes the groups and favourites the client asks for, lets the account leave and
// dismiss its groups, and lists the threads as the service does.
#include "StandInService.h"

#include "support/Broker.h"
#include "support/ProtocTool.h"
#include "support/QtMessageCapture.h"

#include <QJsonArray>

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QtTest>

using namespace ZvTest;

namespace {

// A message from that user on the thread's topic, as a client publishes it.
bool publishAt(Broker &broker, const StandInService &service, const QString &threadUid, const QString &uid,
               const QString &type, const QString &from, const QString &text)
{
    bool ok = false;
    const QByteArray payload = ProtocTool::encode(
        QStringLiteral("Message"),
        QStringLiteral("uid: \"%1\" type: \"%2\" content: \"%4\" thread { uid: \"%5\" } user { uid: \"%3\" }")
            .arg(uid, type, from, text, threadUid)
            .toUtf8(),
        &ok);
    return ok && broker.publish(service.thread(threadUid).value("topic").toString(), payload);
}

// A stand-in that hears what is published at a real broker.
struct BrokerWitness
{
    Broker broker;
    StandInService service;

    // Empty when both run; else why not.
    QString start()
    {
        if (!Broker::isAvailable())
            return QStringLiteral("mosquitto not installed");
        if (!ProtocTool::available())
            return QStringLiteral("protoc not found");
        if (!broker.start())
            return broker.errorString();
        if (!service.listen())
            return QStringLiteral("the stand-in does not listen");
        if (!service.witnessBroker(broker.host(), broker.port()))
            return QStringLiteral("the stand-in does not reach the broker");
        return {};
    }
};

} // namespace

class StandInTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void smsSignIn_data();
    void smsSignIn();
    void scanIsConfirmedAtTheThirdPollAndSignsInOnce();
    void readMarkLowersTheCount_data();
    void readMarkLowersTheCount();
    void messagesOfOthersAtTheBrokerCountUntilRead();
    void aMarkAheadOfItsMessageReadsTheBurstBeforeIt();
    void recallsActOnlyForTheirWriter_data();
    void recallsActOnlyForTheirWriter();
    void earlyRecallsWaitForTheirMessage_data();
    void earlyRecallsWaitForTheirMessage();
    void groupCreation_data();
    void groupCreation();
    void leavingAndDismissingGroups_data();
    void leavingAndDismissingGroups();
    void favouriteIsKeptListedAndDeleted_data();
    void favouriteIsKeptListedAndDeleted();
    void pinnedThreadsAreListedFirst();

private:
    // The envelope of a request without a token, as the dialog sends them.
    QJsonObject call(const QString &pathAndQuery, const QJsonObject &body = {}, bool post = false);
    // The envelope of an API request with the service's token, as the signed-in client sends them.
    QJsonObject api(const StandInService &service, const QString &pathAndQuery, const QJsonObject &body = {},
                    bool post = false);
    QJsonObject send(const QString &url, const QByteArray &token, const QJsonObject &body, bool post);
    // The thread of that uid in the first page of threads, as the client lists it.
    QJsonObject listedThread(const StandInService &service, const QString &uid);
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
    return send(m_service.apiUrl() + pathAndQuery, QByteArray(), body, post);
}

QJsonObject StandInTest::api(const StandInService &service, const QString &pathAndQuery, const QJsonObject &body,
                             bool post)
{
    return send(service.apiUrl() + pathAndQuery, service.accessToken().toUtf8(), body, post);
}

QJsonObject StandInTest::listedThread(const StandInService &service, const QString &uid)
{
    const QJsonObject page = api(service, QStringLiteral("/api/v1/thread/query?pageNumber=0&pageSize=50"));
    for (const QJsonValue &thread : page.value("data").toObject().value("content").toArray())
        if (thread.toObject().value("uid").toString() == uid)
            return thread.toObject();
    return QJsonObject();
}

QJsonObject StandInTest::send(const QString &url, const QByteArray &token, const QJsonObject &body, bool post)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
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

void StandInTest::readMarkLowersTheCount_data()
{
    QTest::addColumn<QString>("thread");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<int>("unread");

    // 李娜's thread: her message, the account's answer, her newest message; 2 unread.
    QTest::newRow("the newest message") << "t-lina" << "msg-lina-3" << "" << 0;
    QTest::newRow("an older one leaves what others sent after it") << "t-lina" << "msg-lina-1" << "" << 1;
    QTest::newRow("one the broker has not brought yet") << "t-lina" << "msg-not-yet" << "" << 0;
    QTest::newRow("no message") << "t-lina" << "" << "参数错误" << 2;
    QTest::newRow("a thread it does not have") << "t-none" << "msg-lina-3" << "会话不存在" << 2;
}

void StandInTest::readMarkLowersTheCount()
{
    QFETCH(QString, thread);
    QFETCH(QString, message);
    QFETCH(QString, refusal);
    QFETCH(int, unread);

    StandInService service;
    QVERIFY(service.listen());
    QCOMPARE(listedThread(service, "t-lina").value("unreadCount").toInt(), 2);
    // The body the client's message API sends.
    const QJsonObject answer =
        api(service, QStringLiteral("/api/v1/message/read"), {{"threadUid", thread}, {"messageUid", message}}, true);
    QCOMPARE(answer.value("code").toInt(), refusal.isEmpty() ? 200 : 400);
    QCOMPARE(answer.value("message").toString(), refusal.isEmpty() ? QStringLiteral("操作成功") : refusal);
    const QJsonObject lina = listedThread(service, "t-lina");
    QCOMPARE(lina.value("unreadCount").toInt(), unread);
    QCOMPARE(lina.value("unread").toBool(), unread > 0);
    QCOMPARE(listedThread(service, "t-service").value("unreadCount").toInt(), 5);
}

// What others publish on a thread's topic is unread until the account reads it; its own
// messages never are, nor one it read before the broker brought it here.
void StandInTest::messagesOfOthersAtTheBrokerCountUntilRead()
{
    BrokerWitness peers;
    const QString failed = peers.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    Broker &broker = peers.broker;
    StandInService &service = peers.service;
    const auto publish = [&](const QString &uid, const QString &from, const QString &text) {
        return publishAt(broker, service, "t-wangqiang", uid, "TEXT", from, text);
    };
    const auto kept = [&](const QString &text) {
        return QTest::qWaitFor([&] { return listedThread(service, "t-wangqiang").value("content") == text; }, 10000);
    };
    const auto unread = [&] { return listedThread(service, "t-wangqiang").value("unreadCount").toInt(); };
    QCOMPARE(unread(), 0);

    QVERIFY(publish("peer-1", "u-wangqiang", "在吗？"));
    QVERIFY(publish("own-1", service.userUid(), "在的。"));
    QVERIFY(publish("peer-2", "u-wangqiang", "证书的事解决了吗？"));
    QVERIFY(kept("证书的事解决了吗？"));
    QCOMPARE(unread(), 2);

    QCOMPARE(api(service, "/api/v1/message/read", {{"threadUid", "t-wangqiang"}, {"messageUid", "peer-3"}}, true)
                 .value("code")
                 .toInt(),
             200);
    QCOMPARE(unread(), 0);
    QVERIFY(publish("peer-3", "u-wangqiang", "好，谢谢。"));
    QVERIFY(kept("好，谢谢。"));
    QCOMPARE(unread(), 0);
}

// A client hears a burst from the broker before this service has kept all of it, and marks the
// newest read: once that message comes, what came before it is read too, as the user saw it all.
void StandInTest::aMarkAheadOfItsMessageReadsTheBurstBeforeIt()
{
    BrokerWitness peers;
    const QString failed = peers.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    StandInService &service = peers.service;
    const auto publish = [&](const QString &uid, const QString &text) {
        return publishAt(peers.broker, service, "t-wangqiang", uid, "TEXT", "u-wangqiang", text);
    };
    const auto kept = [&](const QString &text) {
        return QTest::qWaitFor([&] { return listedThread(service, "t-wangqiang").value("content") == text; }, 10000);
    };
    const auto thread = [&] { return listedThread(service, "t-wangqiang"); };
    QVERIFY(publish("burst-1", "第 1 条"));
    QVERIFY(kept("第 1 条"));
    QCOMPARE(thread().value("unreadCount").toInt(), 1);

    QCOMPARE(api(service, "/api/v1/message/read", {{"threadUid", "t-wangqiang"}, {"messageUid", "burst-4"}}, true)
                 .value("code")
                 .toInt(),
             200);
    // Until it comes, what comes before it is unread: the mark names a message not heard yet.
    QVERIFY(publish("burst-2", "第 2 条"));
    QVERIFY(publish("burst-3", "第 3 条"));
    QVERIFY(kept("第 3 条"));
    QCOMPARE(thread().value("unreadCount").toInt(), 2);
    QVERIFY(publish("burst-4", "第 4 条"));
    QVERIFY(kept("第 4 条"));
    QCOMPARE(thread().value("unreadCount").toInt(), 0);
    QCOMPARE(thread().value("unread").toBool(), false);
    // What comes after it is news again.
    QVERIFY(publish("burst-5", "第 5 条"));
    QVERIFY(kept("第 5 条"));
    QCOMPARE(thread().value("unreadCount").toInt(), 1);
}

void StandInTest::recallsActOnlyForTheirWriter_data()
{
    QTest::addColumn<bool>("rest");       // over REST as the account, else published at the broker
    QTest::addColumn<QString>("recaller"); // who publishes the recall
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("recalled");
    QTest::addColumn<int>("unread");
    QTest::addColumn<bool>("newestRecalled");

    // 王强's "在吗？" (peer-1), the account's "在的。" (own-1), his secret (peer-2): 2 unread.
    QTest::newRow("his newest, at the broker") << false << "u-wangqiang" << "peer-2" << true << 1 << true;
    QTest::newRow("his older one, at the broker") << false << "u-wangqiang" << "peer-1" << true << 1 << false;
    QTest::newRow("his, by someone else") << false << "u-lina" << "peer-2" << false << 2 << false;
    QTest::newRow("the account's, by him") << false << "u-wangqiang" << "own-1" << false << 2 << false;
    QTest::newRow("the account's, at the broker") << false << "" << "own-1" << true << 2 << false;
    QTest::newRow("the account's, over REST") << true << "" << "own-1" << true << 2 << false;
    QTest::newRow("his, over REST") << true << "" << "peer-2" << false << 2 << false;
    QTest::newRow("none, over REST") << true << "" << "peer-9" << false << 2 << false;
}

// A recall takes a message back only for its writer: the message reads recalled, its text gone
// from the history and the search, and the thread's newest content and unread count follow.
void StandInTest::recallsActOnlyForTheirWriter()
{
    QFETCH(bool, rest);
    QFETCH(QString, recaller);
    QFETCH(QString, message);
    QFETCH(bool, recalled);
    QFETCH(int, unread);
    QFETCH(bool, newestRecalled);
    BrokerWitness peers;
    const QString failed = peers.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    Broker &broker = peers.broker;
    StandInService &service = peers.service;
    if (recaller.isEmpty())
        recaller = service.userUid();
    const auto publish = [&](const QString &threadUid, const QString &uid, const QString &type, const QString &from,
                             const QString &text) { return publishAt(broker, service, threadUid, uid, type, from, text); };
    const auto kept = [&](const QString &threadUid, const QString &text) {
        return QTest::qWaitFor([&] { return listedThread(service, threadUid).value("content") == text; }, 10000);
    };
    const QString secret = QStringLiteral("临时密码是 835201");
    QVERIFY(publish("t-wangqiang", "peer-1", "TEXT", "u-wangqiang", "在吗？"));
    QVERIFY(publish("t-wangqiang", "own-1", "TEXT", service.userUid(), "在的。"));
    QVERIFY(publish("t-wangqiang", "peer-2", "TEXT", "u-wangqiang", secret));
    QVERIFY(kept("t-wangqiang", secret));
    QCOMPARE(listedThread(service, "t-wangqiang").value("unreadCount").toInt(), 2);

    if (rest) {
        const QJsonObject answer = api(service, "/api/v1/message/recall", {{"uid", message}}, true);
        QCOMPARE(answer.value("code").toInt(), recalled ? 200 : 400);
    } else {
        QVERIFY(publish("t-wangqiang", "recall-1", "RECALL", recaller, message));
        // Behind it at the broker: once this is kept, the recall has been heard.
        QVERIFY(publish("t-lina", "mark-1", "TEXT", "u-lina", "标记"));
        QVERIFY(kept("t-lina", "标记"));
    }

    const QJsonObject thread = listedThread(service, "t-wangqiang");
    QCOMPARE(thread.value("unreadCount").toInt(), unread);
    const bool secretShown = message != QLatin1String("peer-2") || !recalled;
    QCOMPARE(thread.value("content").toString(), newestRecalled ? QStringLiteral("i18n.message.type.recall") : secret);
    QCOMPARE(thread.value("lastMessage").toObject().value("type").toString(),
             newestRecalled ? QStringLiteral("RECALL") : QStringLiteral("TEXT"));
    const QJsonArray history =
        api(service, "/api/v1/message/thread/uid?threadUid=t-wangqiang&pageNumber=0&pageSize=50").value("data").toObject().value("content").toArray();
    QStringList recalledUids;
    for (const QJsonValue &m : history) {
        if (m.toObject().value("type") == QLatin1String("RECALL"))
            recalledUids << m.toObject().value("uid").toString();
    }
    QCOMPARE(recalledUids, recalled ? QStringList{message} : QStringList());
    const QJsonObject found = api(service, "/api/v1/message/query?threadUid=t-wangqiang&searchText=" + QUrl::toPercentEncoding(QStringLiteral("临时密码")));
    QCOMPARE(found.value("data").toObject().value("content").toArray().size(), secretShown ? 1 : 0);
}

void StandInTest::earlyRecallsWaitForTheirMessage_data()
{
    QTest::addColumn<QStringList>("recallers"); // heard at the broker before the message, in order
    QTest::addColumn<QString>("writer");        // empty: the account
    QTest::addColumn<bool>("recalled");

    QTest::newRow("the writer's") << QStringList{"u-wangqiang"} << "u-wangqiang" << true;
    QTest::newRow("the account's own") << QStringList{""} << "" << true;
    QTest::newRow("someone else's") << QStringList{"u-lina"} << "u-wangqiang" << false;
    QTest::newRow("the writer's after someone else's")
        << QStringList{"u-lina", "u-lina", "u-wangqiang"} << "u-wangqiang" << true;
    // However many others named it first.
    QStringList forgers;
    for (int i = 0; i < 100; ++i)
        forgers << QStringLiteral("u-forger-%1").arg(i);
    QTest::newRow("the writer's after many others") << (forgers << QStringLiteral("u-wangqiang")) << "u-wangqiang"
                                                    << true;
}

// A recall that reaches the broker before its message (the client applies it as it comes) waits
// for the message: the message comes recalled if its writer asked, and then never counts unread.
void StandInTest::earlyRecallsWaitForTheirMessage()
{
    QFETCH(QStringList, recallers);
    QFETCH(QString, writer);
    QFETCH(bool, recalled);
    BrokerWitness peers;
    const QString failed = peers.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    StandInService &service = peers.service;
    if (writer.isEmpty())
        writer = service.userUid();
    const auto publish = [&](const QString &uid, const QString &type, const QString &from, const QString &text) {
        return publishAt(peers.broker, service, "t-wangqiang", uid, type, from, text);
    };
    const auto newest = [&] { return listedThread(service, "t-wangqiang").value("lastMessage").toObject(); };

    int i = 0;
    for (const QString &recaller : recallers)
        QVERIFY(publish(QStringLiteral("recall-%1").arg(++i), "RECALL",
                        recaller.isEmpty() ? service.userUid() : recaller, "peer-early"));
    const QString secret = QStringLiteral("临时密码是 835201");
    QVERIFY(publish("peer-early", "TEXT", writer, secret));
    QVERIFY(QTest::qWaitFor([&] { return newest().value("uid") == QLatin1String("peer-early"); }, 10000));

    const QJsonObject thread = listedThread(service, "t-wangqiang");
    const bool counts = !recalled && writer != service.userUid();
    QCOMPARE(thread.value("unreadCount").toInt(), counts ? 1 : 0);
    QCOMPARE(thread.value("content").toString(), recalled ? QStringLiteral("i18n.message.type.recall") : secret);
    QCOMPARE(newest().value("type").toString(), recalled ? QStringLiteral("RECALL") : QStringLiteral("TEXT"));
    const QJsonArray history = api(service, "/api/v1/message/thread/uid?threadUid=t-wangqiang&pageNumber=0&pageSize=50")
                                   .value("data").toObject().value("content").toArray();
    QVERIFY(!history.isEmpty());
    const QJsonObject kept = history.last().toObject();
    QCOMPARE(kept.value("uid").toString(), QStringLiteral("peer-early"));
    QCOMPARE(kept.value("type").toString(), recalled ? QStringLiteral("RECALL") : QStringLiteral("TEXT"));
    QCOMPARE(kept.value("content").toString(), recalled ? QStringLiteral("i18n.message.type.recall") : secret);
    const QJsonObject found = api(service, "/api/v1/message/query?threadUid=t-wangqiang&searchText="
                                               + QUrl::toPercentEncoding(QStringLiteral("临时密码")));
    QCOMPARE(found.value("data").toObject().value("content").toArray().size(), recalled ? 0 : 1);

    // Nothing waits for another message: the writer's next one keeps its text and counts.
    QVERIFY(publish("peer-later", "TEXT", writer, "下一条"));
    QVERIFY(QTest::qWaitFor([&] { return newest().value("uid") == QLatin1String("peer-later"); }, 10000));
    QCOMPARE(newest().value("type").toString(), QStringLiteral("TEXT"));
    const int othersUnread = writer == service.userUid() ? 0 : (recalled ? 1 : 2);
    QCOMPARE(listedThread(service, "t-wangqiang").value("unreadCount").toInt(), othersUnread);
}

void StandInTest::groupCreation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("memberUids");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("two colleagues") << "新项目组" << QStringList{"m-lina", "m-wangqiang"} << "";
    QTest::newRow("a blank name") << "  " << QStringList{"m-lina"} << "群名称不能为空";
    QTest::newRow("someone not in the organisation") << "新项目组" << QStringList{"m-lina", "m-nobody"} << "成员不存在";
    QTest::newRow("no one") << "新项目组" << QStringList() << "请选择群成员";
}

// The contacts page's "create" group action, then the conversation it opens for the new group.
void StandInTest::groupCreation()
{
    QFETCH(QString, name);
    QFETCH(QStringList, memberUids);
    QFETCH(QString, refusal);

    StandInService service;
    QVERIFY(service.listen());
    const QString groups = QStringLiteral("/api/v1/group/query/org?pageNumber=0&pageSize=20");
    const QJsonObject created =
        api(service, "/api/v1/group/create",
            {{"name", name}, {"memberUids", QJsonArray::fromStringList(memberUids)}, {"channel", "HTTP"}}, true);
    if (!refusal.isEmpty()) {
        QCOMPARE(created.value("code").toInt(), 400);
        QCOMPARE(created.value("message").toString(), refusal);
        QCOMPARE(api(service, groups).value("data").toObject().value("totalElements").toInt(), 2);
        return;
    }
    QCOMPARE(created.value("code").toInt(), 200);
    const QJsonObject group = created.value("data").toObject();
    const QString uid = group.value("uid").toString();
    QVERIFY(!uid.isEmpty());
    QCOMPARE(group.value("name").toString(), name);
    QCOMPARE(group.value("memberCount").toInt(), 3);
    // No picture: the client shows the group's letter, not a grey face drawn for it.
    QCOMPARE(group.value("avatar").toString(), QString());
    const QJsonArray listed = api(service, groups).value("data").toObject().value("content").toArray();
    QCOMPARE(listed.size(), 3);
    QCOMPARE(listed.last().toObject(), group);
    QStringList users;
    const QJsonObject members = api(service, "/api/v1/group/query/members?uid=" + uid + "&channel=HTTP");
    for (const QJsonValue &member : members.value("data").toObject().value("content").toArray())
        users << member.toObject().value("user").toObject().value("uid").toString();
    QCOMPARE(users, (QStringList{service.userUid(), "u-lina", "u-wangqiang"}));

    // The body the workspace API posts to open the new group's conversation.
    const QString topic = "org/group/" + uid;
    const QJsonObject chat = api(service, "/api/v1/thread/create",
                                 {{"user", QJsonObject{{"uid", uid}, {"nickname", name}, {"avatar", group.value("avatar")}}},
                                  {"topic", topic},
                                  {"type", "GROUP"},
                                  {"content", ""},
                                  {"extra", ""},
                                  {"channel", "HTTP"}},
                                 true);
    QCOMPARE(chat.value("code").toInt(), 200);
    const QJsonObject thread = chat.value("data").toObject();
    QVERIFY(!thread.value("uid").toString().isEmpty());
    QCOMPARE(thread.value("topic").toString(), topic);
    QCOMPARE(thread.value("user").toObject().value("nickname").toString(), name);
    QCOMPARE(thread.value("avatar").toString(), QString());
    QCOMPARE(thread.value("user").toObject().value("avatar").toString(), QString());
    QCOMPARE(listedThread(service, thread.value("uid").toString()).value("title").toString(), name);
    const QJsonObject found = api(service, "/api/v1/thread/query/topic/owner?topic=" + QString::fromLatin1(QUrl::toPercentEncoding(topic)));
    QCOMPARE(found.value("data").toObject().value("uid"), thread.value("uid"));

    // Its maker owns it, and may dismiss it.
    QCOMPARE(api(service, "/api/v1/group/dismiss", {{"uid", uid}, {"channel", "HTTP"}}, true).value("code").toInt(), 200);
    QCOMPARE(api(service, groups).value("data").toObject().value("totalElements").toInt(), 2);
}

void StandInTest::leavingAndDismissingGroups_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("member"); // leave: whose member record of the group is named
    QTest::addColumn<QString>("refusal");

    QTest::newRow("leave") << "leave" << "g-product" << "u-zhangwei" << "";
    QTest::newRow("leave naming someone else") << "leave" << "g-product" << "u-lina" << "只能退出自己所在的群聊";
    QTest::newRow("leave a group there is not") << "leave" << "g-none" << "u-zhangwei" << "群组不存在";
    QTest::newRow("dismiss") << "dismiss" << "g-service" << "" << "";
    QTest::newRow("dismiss a group another member owns") << "dismiss" << "g-product" << "" << "只有群主可以解散群聊";
    QTest::newRow("dismiss a group there is not") << "dismiss" << "g-none" << "" << "群组不存在";
}

// "退出群聊" and "解散群聊" on the contacts page, with the bodies the page sends: the group and its
// conversation leave the account's lists, and a second try finds no group.
void StandInTest::leavingAndDismissingGroups()
{
    QFETCH(QString, action);
    QFETCH(QString, group);
    QFETCH(QString, member);
    QFETCH(QString, refusal);

    StandInService service;
    QVERIFY(service.listen());
    const auto groups = [&] {
        QStringList uids;
        const QJsonObject page = api(service, "/api/v1/group/query/org?pageNumber=0&pageSize=20");
        for (const QJsonValue &g : page.value("data").toObject().value("content").toArray())
            uids << g.toObject().value("uid").toString();
        return uids;
    };
    const QString thread = group == QLatin1String("g-product") ? "t-product" : "t-service";
    QCOMPARE(groups(), (QStringList{"g-product", "g-service"}));

    QJsonObject body{{"uid", group}, {"channel", "HTTP"}};
    if (action == QLatin1String("leave")) {
        // As the page finds it: the member record whose user is the one named.
        QString memberUid = QStringLiteral("gm-unknown");
        const QJsonObject members = api(service, "/api/v1/group/query/members?uid=" + group + "&channel=HTTP");
        for (const QJsonValue &m : members.value("data").toObject().value("content").toArray())
            if (m.toObject().value("user").toObject().value("uid").toString() == member)
                memberUid = m.toObject().value("uid").toString();
        body.insert("memberUids", QJsonArray{memberUid});
    }
    const QString path = "/api/v1/group/" + action;
    const QJsonObject answer = api(service, path, body, true);
    if (!refusal.isEmpty()) {
        QCOMPARE(answer.value("code").toInt(), 400);
        QCOMPARE(answer.value("message").toString(), refusal);
        QCOMPARE(groups(), (QStringList{"g-product", "g-service"}));
        QVERIFY(!listedThread(service, "t-product").isEmpty());
        QVERIFY(!listedThread(service, "t-service").isEmpty());
        return;
    }
    QCOMPARE(answer.value("code").toInt(), 200);
    QCOMPARE(groups(), QStringList{group == QLatin1String("g-product") ? "g-service" : "g-product"});
    QVERIFY(listedThread(service, thread).isEmpty());
    QCOMPARE(api(service, "/api/v1/thread/query/topic/owner?topic=" + QUrl::toPercentEncoding("org/group/" + group))
                 .value("code").toInt(),
             400);
    QCOMPARE(api(service, "/api/v1/message/thread/uid?threadUid=" + thread).value("code").toInt(), 400);
    // The other group and the one-to-one threads stay.
    QVERIFY(!listedThread(service, "t-lina").isEmpty());
    const QJsonObject again = api(service, path, body, true);
    QCOMPARE(again.value("code").toInt(), 400);
    QCOMPARE(again.value("message").toString(), QStringLiteral("群组不存在"));
}

void StandInTest::favouriteIsKeptListedAndDeleted_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("a text message") << "谢谢！有结果了告诉我。" << "谢谢！有结果了告诉我。" << "";
    QTest::newRow("nothing to keep") << "收藏消息" << "" << "收藏内容不能为空";
}

// "收藏" on a bubble, then the favourites page lists and deletes it.
void StandInTest::favouriteIsKeptListedAndDeleted()
{
    QFETCH(QString, name);
    QFETCH(QString, content);
    QFETCH(QString, refusal);

    StandInService service;
    QVERIFY(service.listen());
    const QString list = "/api/v1/favorite/query/org?pageNumber=0&pageSize=20&userUid=" + service.userUid();
    const auto listed = [&] { return api(service, list).value("data").toObject().value("content").toArray(); };
    // The body the chat page posts.
    const QJsonObject asked{
        {"type", "MESSAGE"},
        {"name", name},
        {"content", content},
        {"messageType", "TEXT"},
        {"messageStatus", "SENT"},
        {"messageSender", R"({"avatar":"","nickname":"李娜","uid":"u-lina"})"},
        {"messageChannel", "HTTP"},
        {"originalMessageUid", "msg-in-1"},
        {"originalThreadUid", "t-lina"},
        {"userUid", service.userUid()},
        {"channel", "HTTP"},
    };
    const QJsonObject created = api(service, "/api/v1/favorite/create", asked, true);
    if (!refusal.isEmpty()) {
        QCOMPARE(created.value("code").toInt(), 400);
        QCOMPARE(created.value("message").toString(), refusal);
        QCOMPARE(listed().size(), 3);
        return;
    }
    QCOMPARE(created.value("code").toInt(), 200);
    const QJsonObject favorite = created.value("data").toObject();
    const QString uid = favorite.value("uid").toString();
    QVERIFY(!uid.isEmpty());
    QVERIFY(!favorite.value("createdAt").toString().isEmpty());
    const QJsonArray withIt = listed();
    QCOMPARE(withIt.size(), 4);
    QCOMPARE(withIt.first().toObject(), favorite);
    for (const char *key : {"name", "content", "messageType", "originalMessageUid"})
        QCOMPARE(favorite.value(QLatin1String(key)), asked.value(QLatin1String(key)));

    const QJsonObject remove{{"uid", uid}, {"userUid", service.userUid()}, {"channel", "HTTP"}};
    QCOMPARE(api(service, "/api/v1/favorite/delete", remove, true).value("code").toInt(), 200);
    QCOMPARE(listed().size(), 3);
    const QJsonObject again = api(service, "/api/v1/favorite/delete", remove, true);
    QCOMPARE(again.value("code").toInt(), 400);
    QCOMPARE(again.value("message").toString(), QStringLiteral("收藏不存在"));
}

void StandInTest::pinnedThreadsAreListedFirst()
{
    const auto listed = [this] {
        QStringList uids;
        const QJsonObject page = api(m_service, QStringLiteral("/api/v1/thread/query?page=0&size=50&mergeByTopic=true"));
        for (const QJsonValue &t : page.value("data").toObject().value("content").toArray())
            uids << t.toObject().value("uid").toString();
        return uids;
    };
    const auto pin = [this](const QString &uid, bool top) {
        return api(m_service, QStringLiteral("/api/v1/thread/update/top"), QJsonObject{{"uid", uid}, {"top", top}}, true)
            .value("code")
            .toInt();
    };
    QCOMPARE(listed(), (QStringList{"t-lina", "t-product", "t-wangqiang", "t-service"}));
    QCOMPARE(pin("t-service", true), 200);
    QCOMPARE(pin("t-wangqiang", true), 200);
    QCOMPARE(listed(), (QStringList{"t-wangqiang", "t-service", "t-lina", "t-product"}));
    QCOMPARE(pin("t-wangqiang", false), 200);
    QCOMPARE(pin("t-service", false), 200);
    QCOMPARE(listed(), (QStringList{"t-lina", "t-product", "t-wangqiang", "t-service"}));
}

QTEST_MAIN(StandInTest)
#include "tst_standin.moc"
