/*
 * Checks ThreadApi over real HTTP exchanges with a test server: a table states the request, events
 * and log lines of its operations, and further tests cover unusable data, refusals, lost
 * connections and deletion of the API during a request. Its main concern is that a caller can tell
 * three endings apart, namely success, a refusal by the service and no valid answer at all. Page
 * parsing and request bodies are tested directly, without a round trip. Network tests share the
 * fixture's server and client, script the server first, then call, then wait in the event loop for
 * the recorded outcome.
 */
#include "core/LogSink.h"
#include "network/HttpClient.h"
#include "network/ThreadApi.h"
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

template <>
struct ZvTest::Describe<ThreadPtr>
{
    static QString text(const ThreadPtr &t) { return t ? "thread " + t->uid : QString("null"); }
};

// Only the length is recorded, so "list 0" stands both for an empty answer and for a refused
// getThreads, which passes an empty list to the success callback.
template <>
struct ZvTest::Describe<QList<ThreadPtr>>
{
    static QString text(const QList<ThreadPtr> &list) { return QString("list %1").arg(list.size()); }
};

template <>
struct ZvTest::Describe<ThreadPageResult>
{
    // An accepted empty page and a refused one both hold zero threads; the failed flag and the
    // error text are what keep their recorder texts apart.
    static QString text(const ThreadPageResult &p)
    {
        return QString("page %1 failed=%2 %3").arg(p.threads.size()).arg(p.failed).arg(p.errorMessage).trimmed();
    }
};

namespace {

using Operation = ZvTest::ApiOperation<ThreadApi>;

// The service's answer to a change as the recorder writes it: "ok true", or "ok false" and its words.
ThreadApi::AnswerCallback answer(CallRecorder &r)
{
    // The callback keeps a reference to the recorder, which must therefore outlive the reply. A
    // refusal gives "ok false busy"; on success the second argument is left out of the text.
    return [&r](bool taken, const QString &refusal) {
        r.note(taken ? QStringLiteral("ok true") : QStringLiteral("ok false ") + refusal);
    };
}

const QList<Operation> &operations()
{
    static const QList<Operation> ops = [] {
        // The search text holds a space and an ampersand. Sent raw, the ampersand would end the
        // parameter, so "a b&c" has to leave as a%20b%26c.
        ThreadQueryRequest query;
        query.pageNumber = 2;
        query.pageSize = 50;
        query.searchText = "a b&c";
        query.mergeByTopic = true;
        // This request travels as a JSON body, not as a query string. The invite list with one
        // empty string must arrive as [""], which shows that a list is judged by its length and
        // not by its entries.
        ThreadQueryRequest queue;
        queue.pageNumber = 1;
        queue.pageSize = 10;
        queue.orgUid = "org1";
        queue.mergeByTopic = false;
        queue.inviteUids = QStringList{""};
        // The empty topic is left out of the expected body but still appears in the starting log
        // line, as "topic=" with nothing after it.
        CreateThreadRequest create{"WORKGROUP", "wg1", ""};
        // Rows give the call, the expected request, the events for an accepted reply, a refusal
        // and a network error, and the log lines. Lowercase log entries show strings in quotes, as
        // QDebug prints them; uppercase ones show them bare. Refusals take different ways:
        // createThread passes null, closeThread, reopenThread and transferThread pass false, the
        // paged queries pass a failed page, getThread and getUnreadCount use the error callback,
        // and updateTop and updateMute pass false together with the service's words.
        return QList<Operation>{
            {"createThread", [create](ThreadApi &a, CallRecorder &r) { a.createThread(create, r.ok<const ThreadPtr &>()); },
             {"POST", "/api/v1/thread/create", "", R"({"type":"WORKGROUP","uid":"wg1"})"},
             {"signal created t1|ok thread t1", "ok null", "ok null"},
             "I 创建会话: type=WORKGROUP, uid=wg1, topic=",
             {"I 会话创建成功: uid=t1", "E 创建会话失败: busy", "E 创建会话网络错误: "}},
            {"closeThread", [](ThreadApi &a, CallRecorder &r) { a.closeThread("t9", r.ok<bool>(), r.error()); },
             {"POST", "/api/v1/thread/close", "", R"({"uid":"t9"})"},
             {"signal closed t9|ok true", "ok false", "error *"},
             "d Close thread: \"t9\"",
             {"d Thread closed successfully: \"t9\"", "w Failed to close thread: \"busy\"", "w Close thread network error: "}},
            {"reopenThread", [](ThreadApi &a, CallRecorder &r) { a.reopenThread("t9", r.ok<bool>(), r.error()); },
             {"POST", "/api/v1/thread/reopen", "", R"({"uid":"t9"})"},
             {"ok true", "ok false", "error *"},
             "d Reopen thread: \"t9\"",
             {"d Thread reopened successfully", "w Failed to reopen thread: \"busy\"", "w Reopen thread network error: "}},
            {"getThread", [](ThreadApi &a, CallRecorder &r) { a.getThread("t 9/x", r.ok<const ThreadPtr &>(), r.error()); },
             {"GET", "/api/v1/thread/query/uid", "uid=t%209/x", ""},
             {"ok thread t1", "error busy", "error *"},
             "I 获取会话详情: uid=t 9/x",
             {"I 成功获取会话详情: uid=t1, title=, type=UNKNOWN", "E 获取会话详情失败: busy", "E 获取会话详情网络错误: "}},
            {"getThreads", [](ThreadApi &a, CallRecorder &r) { a.getThreads(r.ok<const QList<ThreadPtr> &>(), r.error()); },
             {"GET", "/api/v1/thread/query", "page=0&size=50", ""},
             {"ok list 2", "ok list 0", "error *"},
             "I 开始获取会话列表|D 请求参数: page=0, size=50, url=/api/v1/thread/query",
             {"D 收到响应: code=200|D 解析会话数据: content数组长度=2|D 会话: uid=b, title=, type=UNKNOWN, unreadCount=0|I 成功获取 2 个会话", "D 收到响应: code=500|E 获取会话列表失败: busy", "E 获取会话列表网络错误: "}},
            {"queryThreads", [query](ThreadApi &a, CallRecorder &r) { a.queryThreads(query, r.ok<const ThreadPageResult &>(), r.error()); },
             {"GET", "/api/v1/thread/query", "page=2&size=50&searchText=a%20b%26c&mergeByTopic=true", ""},
             {"ok page 2 failed=0", "ok page 0 failed=1 busy", "error *"},
             "I 查询会话: page=2, size=50, orgUid=|D 请求参数: page=2, size=50, url=/api/v1/thread/query",
             {"D 收到响应: code=200|I 成功查询会话: count=2, total=2, isFirst=1, isLast=0", "D 收到响应: code=500|E 查询会话失败: busy", "E 查询会话网络错误: "}},
            {"getJoinedThreads", [](ThreadApi &a, CallRecorder &r) { a.getJoinedThreads(r.ok<const ThreadPageResult &>(), r.error()); },
             {"GET", "/api/v1/thread/user/topics", "", ""},
             {"ok page 2 failed=0", "ok page 0 failed=1 busy", "error *"},
             "I 获取已加入的会话",
             {"I 成功获取已加入会话: count=2, total=2", "E 获取已加入会话失败: busy", "E 获取已加入会话网络错误: "}},
            {"getQueuingThreads", [queue](ThreadApi &a, CallRecorder &r) { a.getQueuingThreads(queue, r.ok<const ThreadPageResult &>(), r.error()); },
             {"POST", "/api/v1/thread/queuing", "", R"({"inviteUids":[""],"mergeByTopic":false,"orgUid":"org1","pageNumber":1,"pageSize":10})"},
             {"ok page 2 failed=0", "ok page 0 failed=1 busy", "error *"},
             "I 获取排队中的会话: page=1, size=10",
             {"I 成功获取排队会话: count=2, total=2", "E 获取排队会话失败: busy", "E 获取排队会话网络错误: "}},
            {"getThreadsByType", [](ThreadApi &a, CallRecorder &r) { a.getThreadsByType("", r.ok<const QList<ThreadPtr> &>(), r.error()); },
             {"GET", "/api/v1/thread/query", "page=0&size=50&type=", ""},
             {"ok list 2", "ok list 0", "error *"},
             "d Get threads by type: \"\"",
             {"d Got threads by type, count: 2", "w Failed to get threads by type: \"busy\"", "w Get threads by type network error: "}},
            {"transferThread", [](ThreadApi &a, CallRecorder &r) { a.transferThread("t9", "ag2", r.ok<bool>(), r.error()); },
             {"POST", "/api/v1/thread/transfer", "", R"({"threadUid":"t9","toAgentUid":"ag2"})"},
             {"ok true", "ok false", "error *"},
             "d Transfer thread: \"t9\" to agent: \"ag2\"",
             {"d Thread transferred successfully", "w Failed to transfer thread: \"busy\"", "w Transfer thread network error: "}},
            {"getUnreadCount", [](ThreadApi &a, CallRecorder &r) { a.getUnreadCount(r.ok<int>(), r.error()); },
             {"GET", "/api/v1/thread/unread/count", "", ""},
             {"ok 7", "error busy", "error *"},
             "d Get thread unread count",
             {"d Thread unread count: 7", "w Failed to get thread unread count: \"busy\"", "w Get thread unread count network error: "}},
            {"updateTop", [](ThreadApi &a, CallRecorder &r) { a.updateTop("t9", false, answer(r), r.error()); },
             {"POST", "/api/v1/thread/update/top", "", R"({"top":false,"uid":"t9"})"},
             {"signal updated null|ok true", "ok false busy", "error *"},
             "",
             {"d Thread top updated", "w Failed to update thread top: \"busy\"", "w Update thread top network error: "}},
            {"updateMute", [](ThreadApi &a, CallRecorder &r) { a.updateMute("t9", true, answer(r), r.error()); },
             {"POST", "/api/v1/thread/update/mute", "", R"({"mute":true,"uid":"t9"})"},
             {"signal updated null|ok true", "ok false busy", "error *"},
             "",
             {"d Thread mute updated", "w Failed to update thread mute: \"busy\"", "w Update thread mute network error: "}},
        };
    }();
    return ops;
}

QJsonObject acceptedReply()
{
    // One body serves operations of different shapes: uid answers a single thread, count the
    // unread number 7, and content a page of two. The missing first and last fields leave their
    // defaults, which is why the query log expects isFirst=1 and isLast=0.
    return QJsonObject{{"code", 200},
                       {"message", "ok"},
                       {"data", QJsonObject{{"uid", "t1"},
                                            {"count", 7},
                                            {"content", QJsonArray{QJsonObject{{"uid", "a"}}, QJsonObject{{"uid", "b"}}}},
                                            {"totalElements", 2}}}};
}

// Values vary with the index so that a mix-up between threads shows: odd ones are WORKGROUP and
// even ones AGENT, only thread 7 is pinned, and thread 0 alone has nothing unread.
QJsonObject realisticThread(int i)
{
    return QJsonObject{
        {"uid", QString("thr_%1").arg(i, 3, 10, QChar('0'))},
        {"type", i % 2 ? "WORKGROUP" : "AGENT"},
        {"status", "SERVICING"},
        {"topic", QString("org/workgroup/wg1/vis%1").arg(i)},
        {"title", QString("访客%1").arg(i)},
        {"avatar", "https://cdn.example.invalid/a.png"},
        {"description", "来自网页"},
        {"createdAt", "2024-05-01 10:20:30"},
        {"updatedAt", "2024-05-01 10:25:00"},
        {"content", QString("你好 %1").arg(i)},
        {"unreadCount", i},
        {"unread", i > 0},
        {"top", i == 7},
        {"hide", false},
        {"star", 1},
        {"workGroupUid", "wg1"},
        {"agentUid", "ag1"},
        {"orgUid", "org1"},
        {"user", QJsonObject{{"uid", QString("vis%1").arg(i)}, {"nickname", QString("访客%1").arg(i)},
                              {"avatar", "https://cdn.example.invalid/v.png"}}},
        {"tagList", QJsonArray{"vip", "web"}},
        {"extra", "{}"},
    };
}

} // namespace

// Qt Test finds the private slots itself and feeds a test from the slot with the same name plus
// _data where one exists. A test added as an ordinary method would not run.
class ThreadApiTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls these two around each test function and, for data-driven tests, around each
    // row, so a timeout or handler set in one row is set on a fixture started for that row.
    void init();
    void cleanup();

    void operations_data();
    void operations();
    void acceptedReplyWithoutUsableData_data();
    void acceptedReplyWithoutUsableData();
    void refusedQueryIsToldFromAnEmptyPage();
    void refusalsTheCallerMustExplainReachTheErrorCallback_data();
    void refusalsTheCallerMustExplainReachTheErrorCallback();
    void aChangeTellsARefusalFromNoAnswer_data();
    void aChangeTellsARefusalFromNoAnswer();
    void emptyCallbacksAreSkipped();
    void lateReplyAfterApiIsGoneIsDropped();

    void parsePageResult_data();
    void parsePageResult();
    void fiftyThreadPage();
    void requestBodies_data();
    void requestBodies();

private:
    // The fixture holds the server, client and API. The three pointers only borrow them and are
    // taken anew in init(), so they must not be deleted here or used after cleanup().
    ZvTest::ApiFixture<ThreadApi> m_fixture;
    HttpTestServer *m_server = nullptr;
    HttpClient *m_client = nullptr;
    ThreadApi *m_api = nullptr;
};

void ThreadApiTest::init()
{
    QVERIFY(m_fixture.start());
    m_server = m_fixture.server.get();
    m_client = m_fixture.client.get();
    m_api = m_fixture.api.get();
}

void ThreadApiTest::cleanup()
{
    m_fixture.stop();
}

void ThreadApiTest::operations_data()
{
    ZvTest::addReplyKindRows(::operations(), acceptedReply());
}

void ThreadApiTest::operations()
{
    QFETCH(int, index);
    QFETCH(HttpReply, reply);
    QFETCH(int, kind);
    // The index stays valid between the data slot and this one because both read the same static
    // list, built on first use and unchanged afterwards.
    const Operation &op = ::operations().at(index);

    CallRecorder recorder;
    connect(m_api, &ThreadApi::threadCreated, this,
            [&](const ThreadPtr &t) { recorder.note("signal created " + (t ? t->uid : "null")); });
    connect(m_api, &ThreadApi::threadClosed, this,
            [&](const QString &uid) { recorder.note("signal closed " + uid); });
    // Pin and mute changes announce themselves with a null thread, so the handler must not
    // dereference it. The table expects "signal updated null" ahead of the callback's "ok true".
    connect(m_api, &ThreadApi::threadUpdated, this,
            [&](const ThreadPtr &t) { recorder.note(QString("signal updated ") + (t ? "thread" : "null")); });
    m_fixture.run(op, reply, ZvTest::ReplyKind(kind), recorder, "ThreadApi");
}

// Accepted envelopes whose data holds nothing usable still give exactly one outcome.
void ThreadApiTest::acceptedReplyWithoutUsableData_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("logs");
    // A thread without a uid still reaches the callback, but the row lists no "signal created"
    // event, unlike the table's row where the reply carries t1.
    QTest::newRow("createThread") << "createThread" << "ok thread " << "I 会话创建成功: uid=";
    QTest::newRow("getThread") << "getThread" << "ok thread " << "I 成功获取会话详情: uid=, title=, type=UNKNOWN";
    QTest::newRow("getThreads") << "getThreads" << "ok list 0" << "I 成功获取 0 个会话";
    QTest::newRow("queryThreads") << "queryThreads" << "ok page 0 failed=0"
                                  << "I 成功查询会话: count=0, total=0, isFirst=1, isLast=0";
    // The count arrives as the text "5". Text is not converted to a number, so the result is 0 and
    // the call still ends as a success.
    QTest::newRow("count as text") << "getUnreadCount" << "ok 0" << "d Thread unread count: 0";
}

void ThreadApiTest::acceptedReplyWithoutUsableData()
{
    QFETCH(QString, operation);
    QFETCH(QString, events);
    QFETCH(QString, logs);
    // Works on a copy: the accepted expectations are replaced below, and writing to the shared
    // list would change what the other rows compare against.
    Operation op;
    for (const Operation &candidate : ::operations()) {
        if (operation == candidate.name)
            op = candidate;
    }
    // An operation that was not found has no call, which catches a row whose name matches nothing
    // in the table.
    QVERIFY(op.call);
    op.events[int(ReplyKind::Accepted)] = events;
    op.logs[int(ReplyKind::Accepted)] = logs;
    CallRecorder recorder;
    m_fixture.run(op, HttpReply::json(200, QJsonObject{{"code", 200}, {"data", QJsonObject{{"count", "5"}}}}), ReplyKind::Accepted, recorder, "ThreadApi");
}

void ThreadApiTest::refusedQueryIsToldFromAnEmptyPage()
{
    // The queued replies are handed out in order, so the first query gets the empty page and the
    // second the refusal. Both come under HTTP 200; only the envelope's code differs.
    m_server->enqueue(HttpReply::json(200, QJsonObject{{"code", 200}, {"data", QJsonObject{{"content", QJsonArray{}}}}}));
    m_server->enqueue(HttpReply::json(200, QJsonObject{{"code", 403}, {"message", "i18n.no.permission"}}));
    QList<ThreadPageResult> pages;
    ThreadQueryRequest request;
    m_api->queryThreads(request, [&](const ThreadPageResult &p) { pages << p; }, {});
    // The second query starts only after the first has ended. Sent together, the two could reach
    // the server in either order and swap their replies.
    QTRY_COMPARE_WITH_TIMEOUT(pages.size(), 1, 10000);
    m_api->queryThreads(request, [&](const ThreadPageResult &p) { pages << p; }, {});
    QTRY_COMPARE_WITH_TIMEOUT(pages.size(), 2, 10000);
    QVERIFY(pages[0].empty && !pages[0].failed && pages[0].errorMessage.isEmpty());
    QVERIFY(pages[1].empty && pages[1].failed);
    QCOMPARE(pages[1].errorMessage, QString("i18n.no.permission"));
    // Otherwise the refused page is the empty page.
    QCOMPARE(pages[1].first, true);
    // last stays false although the page is empty, so code that pages through results can't take
    // last as a sign that a refused or bare page was the end.
    QCOMPARE(pages[1].last, false);
    QCOMPARE(pages[1].number, 0);
    QCOMPARE(pages[1].totalElements, 0);
}

void ThreadApiTest::refusalsTheCallerMustExplainReachTheErrorCallback_data()
{
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<QString>("message");
    QTest::newRow("with message") << QJsonObject{{"code", 404}, {"message", "not found"}} << "not found";
    // With no words from the service the caller still gets a fixed text, so the error callback is
    // not left with an empty explanation.
    QTest::newRow("without message") << QJsonObject{{"code", 404}} << ThreadApi::RefusedWithoutMessage;
}

// The thread's details and the unread count: the caller hears of a refusal with the service's
// words, and nothing through the success callback.
void ThreadApiTest::refusalsTheCallerMustExplainReachTheErrorCallback()
{
    QFETCH(QJsonObject, reply);
    QFETCH(QString, message);
    m_server->setHandler([reply](const HttpRequestRecord &) { return HttpReply::json(200, reply); });
    CallRecorder thread, count;
    m_api->getThread("t1", thread.ok<const ThreadPtr &>(), thread.error());
    m_api->getUnreadCount(count.ok<int>(), count.error());
    QTRY_VERIFY_WITH_TIMEOUT(!thread.events.isEmpty() && !count.events.isEmpty(), 10000);
    // Gives a stray second callback time to arrive; the exact comparison below then fails if a
    // success follows the error.
    QTest::qWait(50);
    for (const CallRecorder *recorder : {&thread, &count})
        QCOMPARE(recorder->events, QStringList{"error " + message});
}

void ThreadApiTest::aChangeTellsARefusalFromNoAnswer_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("outcome"); // "error": whether the service applied it is unknown
    QTest::newRow("taken") << HttpReply::envelope(200, true) << "ok true";
    QTest::newRow("refused with words") << HttpReply::envelope(500, QJsonValue::Null, "busy") << "ok false busy";
    QTest::newRow("refused without") << HttpReply::json(200, QJsonObject{{"code", 403}})
                                     << "ok false " + ThreadApi::RefusedWithoutMessage;
    // The HTTP status outranks the body here: under a 502 even a well-formed envelope with a
    // message is no answer from the service, so the outcome is an error and not a refusal.
    QTest::newRow("an envelope under an HTTP error")
        << HttpReply::json(502, QJsonObject{{"code", 500}, {"message", "bad gateway"}}) << "error";
    // Status 200 alone is not enough either. A page of HTML says nothing about whether the change
    // was applied.
    QTest::newRow("a body that is no envelope") << HttpReply::raw(200, "<html>ok</html>") << "error";
    QTest::newRow("closed without a byte") << HttpReply::closeWithoutAnswer() << "error";
    QTest::newRow("cut in the middle") << HttpReply::cutMidBody() << "error";
    // The server holds this reply back, so the call can end only through the client's timeout,
    // although the held envelope itself says success.
    QTest::newRow("no data for the timeout") << HttpReply::envelope(200, true).held() << "error";
}

// A pin or mute ends as the service's answer, taken or refused in its words, or else as an error:
// only an answer tells what the service holds.
void ThreadApiTest::aChangeTellsARefusalFromNoAnswer()
{
    QFETCH(HttpReply, reply);
    QFETCH(QString, outcome);
    m_server->setHandler([reply](const HttpRequestRecord &) { return reply; });
    // One second keeps the row with the held reply short. The wait below is far longer, so the
    // client's timeout always has room to fire first.
    m_client->setTimeout(1000);
    CallRecorder top, mute;
    m_api->updateTop("t1", true, answer(top), top.error());
    m_api->updateMute("t1", false, answer(mute), mute.error());
    QTRY_VERIFY_WITH_TIMEOUT(!top.events.isEmpty() && !mute.events.isEmpty(), 20000);
    QTest::qWait(50);
    for (const CallRecorder *recorder : {&top, &mute}) {
        // One event exactly: a call that reported both an answer and an error would leave the
        // caller unsure which to show.
        QCOMPARE(recorder->events.size(), 1);
        const QString event = recorder->events.constFirst();
        // Error texts depend on how the connection broke, so for errors only the first word is
        // compared: "error" and whatever follows gives "error". Answers are compared in full,
        // including the words of a refusal.
        QCOMPARE(outcome == "error" ? event.section(' ', 0, 0) : event, outcome);
    }
}

void ThreadApiTest::emptyCallbacksAreSkipped()
{
    // The pin is accepted, while the mute and the creation lose their connection, so empty
    // callbacks are met on both the success and the network error path.
    m_server->setHandler([](const HttpRequestRecord &r) {
        return r.path.endsWith("/top") ? HttpReply::json(200, acceptedReply()) : HttpReply::closeWithoutAnswer();
    });
    QSignalSpy updated(m_api, &ThreadApi::threadUpdated);
    QSignalSpy finished(m_client, &HttpClient::requestFinished);
    m_api->updateTop("t1", true, {}, {});
    m_api->updateMute("t1", true, {}, {});
    m_api->createThread(CreateThreadRequest{"AGENT", "a", "x"}, {});
    QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 3, 10000);
    // The one signal belongs to the accepted pin. It is sent without a callback being present, and
    // the mute that got no answer must not announce a change.
    QCOMPARE(updated.size(), 1);
}

void ThreadApiTest::lateReplyAfterApiIsGoneIsDropped()
{
    m_server->setHandler([](const HttpRequestRecord &) { return HttpReply::json(200, acceptedReply()).held(); });
    CallRecorder recorder;
    // A second API on the fixture's client: deleting it leaves the client able to receive the
    // replies and report both requests as finished.
    auto *api = new ThreadApi(m_client);
    api->queryThreads(ThreadQueryRequest(), recorder.ok<const ThreadPageResult &>(), recorder.error());
    api->getThread("t1", recorder.ok<const ThreadPtr &>(), recorder.error());
    // Deleting before the requests reach the server would test something else; both have to be
    // pending with their replies held back.
    QVERIFY(m_server->waitForHeld(2));
    delete api;
    QSignalSpy finished(m_client, &HttpClient::requestFinished);
    m_server->releaseAll();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10000);
    // The client has finished by now. The short wait leaves room for a callback still queued in
    // the event loop, which would show up as an event.
    QTest::qWait(50);
    QCOMPARE(recorder.events, QStringList());
}

void ThreadApiTest::parsePageResult_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("first");
    QTest::addColumn<bool>("last");
    QTest::addColumn<bool>("empty");
    // An empty object gives the defaults the later rows build on: first is true, last is false,
    // and empty is true because there are no threads.
    QTest::newRow("defaults") << QByteArray("{}") << 0 << 0 << 0 << true << false << true;
    // pageNumber is read only when number is absent; with both present, as in the next row, number
    // 1 wins over pageNumber 3.
    QTest::newRow("pageNumber when no number") << QByteArray(R"({"pageNumber":3})") << 0 << 0 << 3 << true << false << true;
    QTest::newRow("number wins") << QByteArray(R"({"number":1,"pageNumber":3})") << 0 << 0 << 1 << true << false << true;
    // The service's own empty flag is not believed: one thread in content makes it false, and in
    // the next row no content makes it true.
    QTest::newRow("empty recomputed from content")
        << QByteArray(R"({"empty":true,"content":[{"uid":"x"}]})") << 1 << 0 << 0 << true << false << false;
    QTest::newRow("empty false but no content") << QByteArray(R"({"empty":false})") << 0 << 0 << 0 << true << false << true;
    // The default of true for first applies only to a missing key. A key that is present but not a
    // boolean, whether null or text, reads as false.
    QTest::newRow("first null") << QByteArray(R"({"first":null})") << 0 << 0 << 0 << false << false << true;
    QTest::newRow("first as text") << QByteArray(R"({"first":"true","last":true})") << 0 << 0 << 0 << false << true << true;
    QTest::newRow("total as text") << QByteArray(R"({"totalElements":"12"})") << 0 << 0 << 0 << true << false << true;
    // The total is a plain int here, and 5000000000 lies above its maximum of 2147483647. The
    // value becomes 0 instead of being cut to some other number.
    QTest::newRow("total beyond int") << QByteArray(R"({"totalElements":5000000000})") << 0 << 0 << 0 << true << false << true;
    // The 7 keeps its place as a thread with an empty uid, so count is 3 and the thread "c" stays
    // at index 2.
    QTest::newRow("non-object element still a thread")
        << QByteArray(R"({"content":[{"uid":"a"},7,{"uid":"c"}],"totalElements":3})") << 3 << 3 << 0 << true << false << false;
    QTest::newRow("content not an array") << QByteArray(R"({"content":{"uid":"a"}})") << 0 << 0 << 0 << true << false << true;
}

void ThreadApiTest::parsePageResult()
{
    QFETCH(QByteArray, json);
    QFETCH(int, count);
    QFETCH(int, total);
    QFETCH(int, number);
    QFETCH(bool, first);
    QFETCH(bool, last);
    QFETCH(bool, empty);
    // The parser is static and works on the parsed object alone, so these rows need no reply from
    // the server.
    const ThreadPageResult page = ThreadApi::parsePageResult(QJsonDocument::fromJson(json).object());
    QCOMPARE(page.threads.size(), count);
    QCOMPARE(page.totalElements, total);
    QCOMPARE(page.number, number);
    QCOMPARE(page.first, first);
    QCOMPARE(page.last, last);
    QCOMPARE(page.empty, empty);
    QVERIFY(!page.failed);
    // Only the row with three entries has a non-object in the middle; the check also keeps the
    // index within range for the shorter rows.
    if (count == 3)
        QCOMPARE(page.threads[1]->uid, QString());
}

void ThreadApiTest::fiftyThreadPage()
{
    QJsonArray content;
    for (int i = 0; i < 50; ++i)
        content.append(realisticThread(i));
    const QJsonObject data{{"content", content}, {"totalElements", 120}, {"totalPages", 3}, {"number", 0},
                           {"size", 50}, {"first", true}, {"last", false}, {"empty", false}};
    m_server->route("GET", "/api/v1/thread/query", HttpReply::json(200, QJsonObject{{"code", 200}, {"data", data}}));
    ThreadQueryRequest request;
    QList<ThreadPageResult> pages;
    m_api->queryThreads(request, [&](const ThreadPageResult &p) { pages << p; }, {});
    QTRY_COMPARE_WITH_TIMEOUT(pages.size(), 1, 10000);
    const ThreadPageResult &page = pages[0];
    QCOMPARE(page.threads.size(), 50);
    QCOMPARE(page.totalElements, 120);
    QCOMPARE(page.totalPages, 3);
    QCOMPARE(page.number, 0);
    QVERIFY(page.first && !page.last && !page.empty && !page.failed);
    // Compares each uid by position, so a page with the right threads in the wrong order fails:
    // index 12 must hold "thr_012".
    for (int i = 0; i < 50; ++i)
        QCOMPARE(page.threads[i]->uid, QString("thr_%1").arg(i, 3, 10, QChar('0')));

    // Thread 7 is the one with the most telling values: odd, so a WORKGROUP, pinned, and with 7
    // unread. A field that was not read would show its default instead.
    const Thread &t = *page.threads[7];
    QCOMPARE(t.type, ThreadType::WORKGROUP);
    QCOMPARE(t.status, ThreadStatus::SERVICING);
    QCOMPARE(t.topic, QString("org/workgroup/wg1/vis7"));
    QCOMPARE(t.title, QString("访客7"));
    QCOMPARE(t.avatar, QString("https://cdn.example.invalid/a.png"));
    QCOMPARE(t.description, QString("来自网页"));
    QCOMPARE(t.createdAt, QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30)));
    QCOMPARE(t.updatedAt, QDateTime(QDate(2024, 5, 1), QTime(10, 25, 0)));
    QCOMPARE(t.content, QString("你好 7"));
    QCOMPARE(t.unreadCount, 7);
    QVERIFY(t.unread && t.top && !t.hide);
    QCOMPARE(t.star, 1);
    QCOMPARE(t.workGroupUid, QString("wg1"));
    QCOMPARE(t.agentUid, QString("ag1"));
    QCOMPARE(t.orgUid, QString("org1"));
    QCOMPARE(t.userUid, QString("vis7"));
    QCOMPARE(t.userNickname, QString("访客7"));
    QCOMPARE(t.userAvatar, QString("https://cdn.example.invalid/v.png"));
    QCOMPARE(t.tagList, (QStringList{"vip", "web"}));
    // An even index, so both thread types are covered by the one page.
    QCOMPARE(page.threads[0]->type, ThreadType::AGENT);
}

void ThreadApiTest::requestBodies_data()
{
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QByteArray>("expected");
    // Unset texts and lists are left out of the body, but numbers and the flag are written even at
    // their defaults: pageNumber 0 and mergeByTopic true both appear.
    ThreadQueryRequest plain;
    plain.pageNumber = 0;
    plain.pageSize = 50;
    QTest::newRow("query with empty texts") << plain.toJson() << QByteArray(R"({"mergeByTopic":true,"pageNumber":0,"pageSize":50})");
    // A search text of one space is not empty and must be kept untrimmed, and the empty string
    // inside the invite list stays as well.
    ThreadQueryRequest full;
    full.pageNumber = 4;
    full.pageSize = 20;
    full.orgUid = "o";
    full.searchText = " ";
    full.sortBy = "updatedAt";
    full.sortDirection = "desc";
    full.mergeByTopic = false;
    full.inviteUids = {"i1", ""};
    full.monitorUids = {"m1"};
    full.ticketorUids = {"k1"};
    QTest::newRow("query with everything")
        << full.toJson()
        << QByteArray(R"({"inviteUids":["i1",""],"mergeByTopic":false,"monitorUids":["m1"],"orgUid":"o","pageNumber":4,)"
                      R"("pageSize":20,"searchText":" ","sortBy":"updatedAt","sortDirection":"desc","ticketorUids":["k1"]})");
    // type and uid are written even when empty, while the topic appears only when it has text, as
    // the next row shows.
    QTest::newRow("create with empty fields") << CreateThreadRequest().toJson() << QByteArray(R"({"type":"","uid":""})");
    QTest::newRow("create with topic") << CreateThreadRequest{"AGENT", "u", "t/1"}.toJson()
                                       << QByteArray(R"({"topic":"t/1","type":"AGENT","uid":"u"})");
}

void ThreadApiTest::requestBodies()
{
    QFETCH(QJsonObject, body);
    QFETCH(QByteArray, expected);
    // Comparing compact text checks the exact bytes. QJsonObject keeps its keys sorted, so the
    // expected bodies list them alphabetically and not in the order they were set.
    QCOMPARE(QJsonDocument(body).toJson(QJsonDocument::Compact), expected);
}

// Supplies a QCoreApplication, and with it the event loop the waits depend on, without needing a
// display. The moc file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ThreadApiTest)
#include "tst_thread_api.moc"
