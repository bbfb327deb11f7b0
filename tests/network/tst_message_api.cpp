/*
 * Calls MessageApi against an HTTP test server and checks the request that leaves, the callbacks
 * and signals that come back, and the log lines. A table describes the operations once; the
 * data-driven test runs its rows against different kinds of reply, and the other tests reuse a row
 * or script the server for a special case. Callbacks and signals write text into one recorder, so
 * their order can be compared as well as their content. The fixture is started and stopped around
 * each test row, and since replies arrive through the event loop, tests wait for a result before
 * comparing it.
 */
#include "network/HttpClient.h"
#include "network/MessageApi.h"
#include "support/ApiFixture.h"
#include "support/HttpTestServer.h"
#include "support/QtMessageCapture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

using namespace Zorvanta;
using ZvTest::CallRecorder;
using ZvTest::HttpReply;
using ZvTest::HttpRequestRecord;
using ZvTest::HttpTestServer;
using ZvTest::ReplyKind;

// Turns a callback's message into recorder text. A null pointer gives "null", while a message
// without a uid gives "message " with its trailing space, so the two stay distinct in the expected
// events.
template <>
struct ZvTest::Describe<MessagePtr>
{
    static QString text(const MessagePtr &m) { return m ? "message " + m->uid : QString("null"); }
};

template <>
struct ZvTest::Describe<PageResult>
{
    static QString text(const PageResult &p)
    {
        // The bool prints as 0 or 1. With no error text the pattern would end in a space, which
        // trimmed() removes: two messages give "page 2 failed=0", a refusal gives "page 0 failed=1
        // busy".
        return QString("page %1 failed=%2 %3").arg(p.content.size()).arg(p.failed).arg(p.errorMessage).trimmed();
    }
};

namespace {

using Operation = ZvTest::ApiOperation<MessageApi>;

const QList<Operation> &operations()
{
    static const QList<Operation> ops = [] {
        // The space in the thread uid shows that values are percent-encoded: "thr 1" must leave as
        // threadUid=thr%201, while the comma in the sort text stays as it is.
        PageRequest history;
        history.page = 0;
        history.size = 50;
        history.threadUid = "thr 1";
        history.sort = "createdAt,asc";
        // Empty thread uid and sort must vanish from the query instead of being sent as empty
        // parameters. Page and size keep their defaults, so the topic query reads
        // page=0&size=20&topic=org/t/1.
        PageRequest bare;
        bare.threadUid = "";
        bare.sort = "";
        // Each row holds a name, the call, the expected request (method, path, query, body), the
        // events for an accepted reply, a refusal and a network error, the log line at the start,
        // and the closing log lines for the same three cases. A bar separates successive events,
        // so "signal sent m1|ok message m1" puts the signal before the callback. Where a refusal
        // goes differs by operation: pages carry failed=1, sendMessage passes null, recallMessage
        // and markAsRead pass false, and the single reads use the error callback.
        return QList<Operation>{
            {"queryMessages", [history](MessageApi &a, CallRecorder &r) { a.queryMessages(history, r.ok<const PageResult &>()); },
             {"GET", "/api/v1/message/thread/uid", "page=0&size=50&threadUid=thr%201&sort=createdAt,asc", ""},
             {"ok page 2 failed=0", "ok page 0 failed=1 busy", "ok page 0 failed=1 *"},
             "d Query messages, page: 0 size: 50 threadUid: \"thr 1\"",
             {"d Query messages successful, count: 2", "w Query messages failed: \"busy\"", "w Query messages network error: "}},
            {"queryMessagesByTopic", [bare](MessageApi &a, CallRecorder &r) { a.queryMessagesByTopic("org/t/1", bare, r.ok<const PageResult &>()); },
             {"GET", "/api/v1/message/thread/topic", "page=0&size=20&topic=org/t/1", ""},
             {"ok page 2 failed=0", "ok page 0 failed=1 busy", "ok page 0 failed=1 *"},
             "d Query messages by topic: \"org/t/1\"",
             {"d Query messages by topic successful, count: 2", "w Query messages by topic failed: \"busy\"", "w Query messages by topic network error: "}},
            {"searchMessages", [](MessageApi &a, CallRecorder &r) { a.searchMessages("", "", 1, 50, r.ok<const PageResult &>()); },
             {"GET", "/api/v1/message/query", "threadUid=&searchText=&pageNumber=1&pageSize=50&sortBy=createdAt&sortDirection=ascend", ""},
             {"ok page 2 failed=0", "ok page 0 failed=1 busy", "ok page 0 failed=1 *"},
             "d Search messages, threadUid: \"\" searchText: \"\"",
             {"d Search messages successful, count: 2", "w Search messages failed: \"busy\"", "w Search messages network error: "}},
            {"sendMessage", [](MessageApi &a, CallRecorder &r) { a.sendMessage(SendMessageRequest{R"({"uid":"m1","type":"TEXT"})"}, r.ok<const MessagePtr &>()); },
             {"POST", "/api/v1/message/rest/send", "", R"({"channel":"qt","json":"{\"uid\":\"m1\",\"type\":\"TEXT\"}"})"},
             {"signal sent m1|ok message m1", "ok null", "ok null"},
             "d Send message via REST fallback",
             {"d Message sent successfully: \"m1\"", "w Send message failed: \"busy\"", "w Send message network error: "}},
            {"getMessage", [](MessageApi &a, CallRecorder &r) { a.getMessage("m1", r.ok<const MessagePtr &>(), r.error()); },
             {"GET", "/api/v1/message/m1", "", ""},
             {"ok message m1", "error busy", "error *"},
             "d Get message: \"m1\"",
             {"d Got message: \"m1\"", "w Failed to get message: \"busy\"", "w Get message network error: "}},
            {"recallMessage", [](MessageApi &a, CallRecorder &r) { a.recallMessage("m1", r.ok<bool>(), r.error()); },
             {"POST", "/api/v1/message/recall", "", R"({"uid":"m1"})"},
             {"signal recalled m1|ok true", "ok false", "error *"},
             "d Recall message: \"m1\"",
             {"d Message recalled successfully: \"m1\"", "w Failed to recall message: \"busy\"", "w Recall message network error: "}},
            {"markAsRead", [](MessageApi &a, CallRecorder &r) { a.markAsRead("thr1", "m1", r.ok<bool>()); },
             {"POST", "/api/v1/message/read", "", R"({"messageUid":"m1","threadUid":"thr1"})"},
             {"ok true", "ok false", "ok false"},
             "d Mark message as read: \"m1\"",
             {"d Message marked as read", "w Failed to mark message as read: \"busy\"", "w Mark as read network error: "}},
            {"getUnreadCount", [](MessageApi &a, CallRecorder &r) { a.getUnreadCount(r.ok<int>(), r.error()); },
             {"GET", "/api/v1/message/unread/count", "", ""},
             {"ok 7", "error busy", "error *"},
             "d Get unread count",
             {"d Unread count: 7", "w Failed to get unread count: \"busy\"", "w Get unread count network error: "}},
        };
    }();
    return ops;
}

QJsonObject acceptedReply()
{
    return QJsonObject{{"code", 200},
                       {"message", "ok"},
                       {"data", QJsonObject{{"uid", "m1"},
                                            {"count", 7},
                                            {"content", QJsonArray{QJsonObject{{"uid", "a"}}, QJsonObject{{"uid", "b"}}}},
                                            {"totalElements", 2}}}};
}

// Every third message, starting at index 1, is an image whose content is an object; the others
// carry plain text. The index is padded to three digits, so message 4 is "msg_004" and, since 4 %
// 3 is 1, an image.
QJsonObject realisticMessage(int i)
{
    return QJsonObject{
        {"uid", QString("msg_%1").arg(i, 3, 10, QChar('0'))},
        {"type", i % 3 == 1 ? "IMAGE" : "TEXT"},
        {"status", "READ"},
        {"content", i % 3 == 1 ? QJsonValue(QJsonObject{{"url", "https://cdn.example.invalid/p.png"}})
                               : QJsonValue(QString("第%1条消息").arg(i))},
        {"createdAt", "2024-05-01 10:20:30"},
        {"user", QJsonObject{{"uid", "ag1"}, {"nickname", "客服小王"}, {"avatar", "https://cdn.example.invalid/ag.png"}}},
        {"thread", QJsonObject{{"uid", "thr1"}, {"topic", "org/workgroup/wg1/vis1"}}},
        {"extra", QJsonObject{{"orgUid", "org1"}}},
    };
}

} // namespace

class MessageApiTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void operations_data();
    void operations();
    void acceptedReplyWithoutUsableData_data();
    void acceptedReplyWithoutUsableData();
    void refusedSingleReadsReachTheErrorCallback_data();
    void refusedSingleReadsReachTheErrorCallback();
    void messageUidStaysOnePathSegment_data();
    void messageUidStaysOnePathSegment();
    void dotSegmentUidIsNeverSent();
    void sendReplyPayloads_data();
    void sendReplyPayloads();
    void emptyCallbacksAreSkipped();
    void lateReplyAfterApiIsGoneIsDropped();

    void pageRequestQuery();
    void pageResultFromJson();
    void fiftyMessagePage();

private:
    ZvTest::ApiFixture<MessageApi> m_fixture;
    HttpTestServer *m_server = nullptr;
    HttpClient *m_client = nullptr;
    MessageApi *m_api = nullptr;
};

void MessageApiTest::init()
{
    // When the start fails, QVERIFY leaves init() before the pointers are taken, and Qt Test then
    // skips the test function itself.
    QVERIFY(m_fixture.start());
    m_server = m_fixture.server.get();
    m_client = m_fixture.client.get();
    m_api = m_fixture.api.get();
}

void MessageApiTest::cleanup()
{
    m_fixture.stop();
}

void MessageApiTest::operations_data()
{
    // The leading :: is needed: inside this class the plain name means the test slot operations(),
    // which hides the table function.
    ZvTest::addReplyKindRows(::operations(), acceptedReply());
}

void MessageApiTest::operations()
{
    QFETCH(int, index);
    QFETCH(HttpReply, reply);
    QFETCH(int, kind);
    const Operation &op = ::operations().at(index);

    CallRecorder recorder;
    // Signals and callbacks write to the same recorder. That is what lets the table demand an
    // order between them, here the signal before the callback for sendMessage and recallMessage.
    connect(m_api, &MessageApi::messageSent, this,
            [&](const MessagePtr &m) { recorder.note("signal sent " + m->uid); });
    connect(m_api, &MessageApi::messageRecalled, this,
            [&](const QString &uid) { recorder.note("signal recalled " + uid); });
    m_fixture.run(op, reply, ZvTest::ReplyKind(kind), recorder, QString());
}

// Accepted envelopes whose data holds nothing usable still give exactly one outcome.
void MessageApiTest::acceptedReplyWithoutUsableData_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("logs");
    QTest::newRow("queryMessages") << "queryMessages" << "ok page 0 failed=0"
                                   << "d Query messages successful, count: 0";
    QTest::newRow("getMessage") << "getMessage" << "ok message " << "d Got message: \"\"";
    QTest::newRow("getUnreadCount") << "getUnreadCount" << "ok 0" << "d Unread count: 0";
}

void MessageApiTest::acceptedReplyWithoutUsableData()
{
    QFETCH(QString, operation);
    QFETCH(QString, events);
    QFETCH(QString, logs);
    // A copy, because the expectations for the accepted case are overwritten below and the shared
    // table must stay as other tests expect it.
    Operation op;
    for (const Operation &candidate : ::operations()) {
        if (operation == candidate.name)
            op = candidate;
    }
    // A misspelled name in a data row finds no operation and leaves call empty, so the test stops
    // here instead of running nothing.
    QVERIFY(op.call);
    op.events[int(ReplyKind::Accepted)] = events;
    op.logs[int(ReplyKind::Accepted)] = logs;
    CallRecorder recorder;
    m_fixture.run(op, HttpReply::json(200, QJsonObject{{"code", 200}, {"data", "x"}}), ReplyKind::Accepted, recorder, QString());
}

void MessageApiTest::refusedSingleReadsReachTheErrorCallback_data()
{
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<QString>("message");
    // Both replies travel under HTTP status 200; the refusal lies only in the envelope's code.
    // Without a message the caller must still get a text, the API's own RefusedWithoutMessage.
    QTest::newRow("with message") << QJsonObject{{"code", 404}, {"message", "gone"}} << "gone";
    QTest::newRow("without message") << QJsonObject{{"code", 404}} << MessageApi::RefusedWithoutMessage;
}

void MessageApiTest::refusedSingleReadsReachTheErrorCallback()
{
    QFETCH(QJsonObject, reply);
    QFETCH(QString, message);
    m_server->setHandler([reply](const HttpRequestRecord &) { return HttpReply::json(200, reply); });
    CallRecorder get, count;
    m_api->getMessage("m1", get.ok<const MessagePtr &>(), get.error());
    m_api->getUnreadCount(count.ok<int>(), count.error());
    QTRY_VERIFY_WITH_TIMEOUT(!get.events.isEmpty() && !count.events.isEmpty(), 10000);
    // A second outcome, such as a success callback after the error, would come later than the
    // first. The pause gives it time to show up before the lists are compared in full.
    QTest::qWait(50);
    QCOMPARE(get.events, QStringList{"error " + message});
    QCOMPARE(count.events, QStringList{"error " + message});
}

void MessageApiTest::messageUidStaysOnePathSegment_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QByteArray>("rawPath");
    QTest::newRow("real uid unchanged") << "1788001234567890123" << QByteArray("/api/v1/message/1788001234567890123");
    QTest::newRow("uuid unchanged") << "5f0c-ab_9.x~" << QByteArray("/api/v1/message/5f0c-ab_9.x~");
    QTest::newRow("slash and dots") << "../../auth/v1/logout" << QByteArray("/api/v1/message/..%2F..%2Fauth%2Fv1%2Flogout");
    QTest::newRow("query and fragment") << "a?b=1#c" << QByteArray("/api/v1/message/a%3Fb%3D1%23c");
    // A percent sign in the uid is encoded too: "a%2Fb c" becomes "a%252Fb%20c", which decodes
    // back to the same uid and not to one with a slash.
    QTest::newRow("percent and space") << "a%2Fb c" << QByteArray("/api/v1/message/a%252Fb%20c");
}

void MessageApiTest::messageUidStaysOnePathSegment()
{
    QFETCH(QString, uid);
    QFETCH(QByteArray, rawPath);
    m_server->setHandler([](const HttpRequestRecord &) {
        return HttpReply::json(200, QJsonObject{{"code", 200}, {"data", QJsonObject{{"uid", "m"}}}});
    });
    CallRecorder recorder;
    m_api->getMessage(uid, recorder.ok<const MessagePtr &>(), recorder.error());
    QTRY_COMPARE_WITH_TIMEOUT(recorder.events.size(), 1, 10000);
    QCOMPARE(m_server->requestCount(), 1);
    // The raw path proves the encoding, the empty raw query proves that a question mark in the uid
    // did not start one, and the decoded path proves that the server gets the uid back whole.
    QCOMPARE(m_server->lastRequest().rawPath, rawPath);
    QCOMPARE(m_server->lastRequest().rawQuery, QByteArray());
    QCOMPARE(m_server->lastRequest().path, "/api/v1/message/" + uid);
}

// Percent-encoding can't help here: dots are unreserved, and URL handling may resolve "." and ".."
// as path steps even when written as %2E. Such uids must therefore end in an error without a
// request.
void MessageApiTest::dotSegmentUidIsNeverSent()
{
    CallRecorder recorder;
    m_api->getMessage("..", recorder.ok<const MessagePtr &>(), recorder.error());
    m_api->getMessage(".", recorder.ok<const MessagePtr &>(), recorder.error());
    // The error must not arrive inside the call itself: getMessage returns first and the callback
    // comes later from the event loop.
    QVERIFY(recorder.events.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(recorder.events.size(), 2, 5000);
    QCOMPARE(recorder.events, (QStringList{"error " + MessageApi::InvalidMessageUid,
                                           "error " + MessageApi::InvalidMessageUid}));
    QTest::qWait(100);
    QCOMPARE(m_server->requestCount(), 0);
}

void MessageApiTest::sendReplyPayloads_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("expected");
    // The sent message may sit in data as an object, in data as JSON text, or in the message field
    // as an object. The signal is expected only where one of these yields a message.
    QTest::newRow("data object") << QByteArray(R"({"code":200,"data":{"uid":"m2"}})") << "signal m2|ok message m2";
    QTest::newRow("data holds JSON text") << QByteArray(R"({"code":200,"data":"{\"uid\":\"m3\"}"})")
                                          << "signal m3|ok message m3";
    QTest::newRow("message holds the object") << QByteArray(R"({"code":200,"data":null,"message":{"uid":"m4"}})")
                                              << "signal m4|ok message m4";
    // Accepted without a message object: the callback still runs, with null, and there is no
    // signal. JSON text that parses to an array counts the same way.
    QTest::newRow("plain-text message only") << QByteArray(R"({"code":200,"message":"sent"})") << "ok null";
    QTest::newRow("data is JSON array text") << QByteArray(R"({"code":200,"data":"[1]"})") << "ok null";
    // Success may also be given as statusCode instead of code, and 201 counts as success like 200.
    QTest::newRow("statusCode envelope") << QByteArray(R"({"statusCode":201,"data":{"uid":"m5"}})")
                                         << "signal m5|ok message m5";
}

void MessageApiTest::sendReplyPayloads()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, expected);
    m_server->route("POST", "/api/v1/message/rest/send", HttpReply::raw(200, reply, "application/json"));
    CallRecorder recorder;
    connect(m_api, &MessageApi::messageSent, this, [&](const MessagePtr &m) { recorder.events << "signal " + m->uid; });
    m_api->sendMessage(SendMessageRequest{"{}"}, recorder.ok<const MessagePtr &>());
    // Waits for the callback's entry, not for the first event: the signal is recorded before it,
    // and stopping at the signal could compare half a list.
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.events.filter(QRegularExpression("^ok")).isEmpty(), 10000);
    QCOMPARE(recorder.events.join('|'), expected);
}

void MessageApiTest::emptyCallbacksAreSkipped()
{
    m_server->setHandler([](const HttpRequestRecord &r) {
        if (r.path.endsWith("/recall") || r.path.endsWith("/send"))
            return HttpReply::json(200, acceptedReply());
        return HttpReply::json(200, QJsonObject{{"code", 500}});
    });
    QSignalSpy sent(m_api, &MessageApi::messageSent);
    QSignalSpy recalled(m_api, &MessageApi::messageRecalled);
    QSignalSpy finished(m_client, &HttpClient::requestFinished);
    m_api->recallMessage("m1", {}, {});
    m_api->sendMessage(SendMessageRequest{"{}"}, {});
    m_api->getMessage("m1", {}, {});
    m_api->getUnreadCount({}, {});
    m_api->queryMessages(PageRequest(), {});
    QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 5, 10000);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(recalled.size(), 1);
}

void MessageApiTest::lateReplyAfterApiIsGoneIsDropped()
{
    m_server->setHandler([](const HttpRequestRecord &) { return HttpReply::json(200, acceptedReply()).held(); });
    CallRecorder recorder;
    // A separate API object on the shared client, so it can be deleted while the client lives on
    // and completes its requests.
    auto *api = new MessageApi(m_client);
    api->queryMessages(PageRequest(), recorder.ok<const PageResult &>());
    api->sendMessage(SendMessageRequest{"{}"}, recorder.ok<const MessagePtr &>());
    // Both requests must be waiting at the server before the delete; otherwise the test could pass
    // without a reply being on its way.
    QVERIFY(m_server->waitForHeld(2));
    delete api;
    QSignalSpy finished(m_client, &HttpClient::requestFinished);
    m_server->releaseAll();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10000);
    QTest::qWait(50);
    QCOMPARE(recorder.events, QStringList());
}

void MessageApiTest::pageRequestQuery()
{
    QCOMPARE(PageRequest().toQuery().toString(QUrl::FullyEncoded), QString("page=0&size=20&sort=createdAt,desc"));
    PageRequest bare;
    bare.page = 3;
    bare.size = 5;
    bare.sort.clear();
    QCOMPARE(bare.toQuery().toString(QUrl::FullyEncoded), QString("page=3&size=5"));
    QCOMPARE(SendMessageRequest{R"({"a":1})"}.toJson(), (QJsonObject{{"json", R"({"a":1})"}, {"channel", "qt"}}));
}

void MessageApiTest::pageResultFromJson()
{
    const PageResult empty = PageResult::fromJson(QJsonDocument::fromJson(R"({"data":1})").object());
    QCOMPARE(empty.content.size(), 0);
    QCOMPARE(empty.totalElements, 0);
    QVERIFY(!empty.hasNext && !empty.hasPrevious && !empty.failed);

    // Mixes usable and unusable values. The total of 6000000000 exceeds 32 bits and must survive
    // whole; 2.5 is no integer and "1" is text, so totalPages and number become 0; "true" as text
    // does not count as a boolean.
    const PageResult page = PageResult::fromJson(QJsonDocument::fromJson(
        R"({"content":[{"uid":"a"},3,{"uid":"c"}],"totalElements":6000000000,"totalPages":2.5,)"
        R"("number":"1","size":50,"hasNext":"true","hasPrevious":true,"first":false})").object());
    QCOMPARE(page.content.size(), 3);
    // The 3 in the array becomes a default message instead of being dropped, so later messages
    // keep their index.
    QCOMPARE(page.content[1]->uid, QString());
    QCOMPARE(page.content[1]->type, Message::fromJson(QJsonObject()).type);
    QCOMPARE(page.content[2]->uid, QString("c"));
    QCOMPARE(page.totalElements, Q_INT64_C(6000000000));
    QCOMPARE(page.totalPages, 0);
    QCOMPARE(page.number, 0);
    QCOMPARE(page.size, 50);
    QCOMPARE(page.hasNext, false);
    QCOMPARE(page.hasPrevious, true);
}

void MessageApiTest::fiftyMessagePage()
{
    QJsonArray content;
    for (int i = 0; i < 50; ++i)
        content.append(realisticMessage(i));
    const QJsonObject data{{"content", content}, {"totalElements", 230}, {"totalPages", 5}, {"number", 0},
                           {"size", 50}, {"hasNext", true}, {"hasPrevious", false}, {"first", true}};
    m_server->route("GET", "/api/v1/message/thread/uid", HttpReply::json(200, QJsonObject{{"code", 200}, {"data", data}}));
    PageRequest request;
    request.size = 50;
    request.threadUid = "thr1";
    request.sort = "createdAt,asc";
    QList<PageResult> pages;
    m_api->queryMessages(request, [&](const PageResult &p) { pages << p; });
    QTRY_COMPARE_WITH_TIMEOUT(pages.size(), 1, 10000);
    const PageResult &page = pages[0];
    QCOMPARE(page.content.size(), 50);
    QCOMPARE(page.totalElements, 230);
    QCOMPARE(page.totalPages, 5);
    QCOMPARE(page.size, 50);
    QVERIFY(page.hasNext && !page.hasPrevious && !page.failed);
    for (int i = 0; i < 50; ++i)
        QCOMPARE(page.content[i]->uid, QString("msg_%1").arg(i, 3, 10, QChar('0')));

    // Index 3 is a text message (3 % 3 is 0) and index 4 an image (4 % 3 is 1), so both forms of
    // content get checked.
    const Message &text = *page.content[3];
    QCOMPARE(text.type, MessageType::TEXT);
    QCOMPARE(text.status, MessageStatus::READ);
    QCOMPARE(text.content.text, QString("第3条消息"));
    QCOMPARE(text.createdAt, QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30)));
    QCOMPARE(text.threadUid, QString("thr1"));
    QCOMPARE(text.userUid, QString("ag1"));
    QCOMPARE(text.userName, QString("客服小王"));
    QCOMPARE(text.userAvatar, QString("https://cdn.example.invalid/ag.png"));
    // extra is held as JSON text, so it is parsed before comparing; key order and spacing then
    // don't matter.
    QCOMPARE(QJsonDocument::fromJson(text.extra.toUtf8()).object(), (QJsonObject{{"orgUid", "org1"}}));
    const Message &image = *page.content[4];
    QCOMPARE(image.type, MessageType::IMAGE);
    QCOMPARE(image.content.image.url, QString("https://cdn.example.invalid/p.png"));
}

QTEST_GUILESS_MAIN(MessageApiTest)
#include "tst_message_api.moc"
