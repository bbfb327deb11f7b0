/*
 * Runs WorkspaceApi against a test HTTP server and checks both ends of a call: the request that
 * goes out and the callback event that comes back. The operations() table feeds the request,
 * accepted-reply and failure tests by index, so a row added there runs through those three. A test
 * first queues a reply or installs a handler, then makes the call through runAndWait(), and last
 * compares the texts gathered by CallRecorder. Calls refused before sending skip runAndWait(),
 * since no reply will finish. The settings sandbox and the user uid "me1" are set once for the
 * whole run, while the fixture is started and stopped around each data row.
 */
#include "core/Config.h"
#include "core/I18nManager.h"
#include "network/HttpClient.h"
#include "network/WorkspaceApi.h"
#include "platform/MemoryCredentialStore.h"
#include "support/ApiFixture.h"
#include "support/HttpTestServer.h"
#include "support/QtMessageCapture.h"
#include "support/SettingsSandbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using ZvTest::CallRecorder;
using ZvTest::HttpReply;
using ZvTest::HttpRequestRecord;

// Gives JSON payloads a text form, so that expected events can be written as plain strings such as
// "ok data true". The specialization has to stand before the first use that would instantiate the
// general template for this type.
template <>
struct ZvTest::Describe<QJsonValue>
{
    static QString text(const QJsonValue &v)
    {
        // Tested first because an undefined value put into a QJsonArray turns into null, which
        // would make absent data look the same as an explicit null.
        if (v.isUndefined())
            return "data undefined";
        // QJsonDocument takes only an array or object at the top, so the value is wrapped in an
        // array and the brackets are cut off again: true becomes "[true]", then "true".
        const QByteArray array = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        return "data " + QString::fromUtf8(array.mid(1).chopped(1));
    }
};

// Shows uid and topic only, which is enough to tell which conversation was delivered. A null
// pointer gets its own text, so it fails the comparison instead of being dereferenced.
template <>
struct ZvTest::Describe<ThreadPtr>
{
    static QString text(const ThreadPtr &t) { return t ? "thread " + t->uid + " " + t->topic : QString("thread null"); }
};

namespace {

// Text that does not parse gives an empty object and no error, so a typo in a fixture shows up
// only as a failed comparison later on.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// The two levels differ on purpose. The openMemberChat row expects uid "u2" and nickname "Uli"
// from the inner user, as the outer nickname is empty, but avatar "a.png" from the outer object,
// not "u.png".
const QJsonObject kMember = parse(
    R"({"uid":"mem1","nickname":"","avatar":"a.png","user":{"uid":"u2","nickname":"Uli","avatar":"u.png"}})");
// Has no avatar, and the expected create body has no avatar key either, rather than an empty one.
const QJsonObject kGroup = parse(R"({"uid":"g1","name":"组","memberCount":3})");

// One API call together with the request it must produce. The table fills the members by position,
// so their order matters; members left off at the end keep their defaults, and an empty body means
// that none is expected.
struct Operation
{
    // Serves as the row title and also as the key by which acceptedReplies_data() finds an
    // operation, so it must be unique and renamed in both places.
    const char *name = "";
    std::function<void(WorkspaceApi &, CallRecorder &)> call = {};
    QByteArray method = {};
    QString path = {};
    // Still percent-encoded and in sending order, so a space must appear as %20.
    QByteArray rawQuery = {};
    QByteArray body = {};      // JSON, compared as an object
    bool wantsThread = false;  // the success callback takes a conversation
};

// Data rows carry an index into this list instead of the Operation itself, so the list must keep
// the same order between building the rows and running them; the static const object ensures that.
const QList<Operation> &operations()
{
    // The query rows pin down how search text is treated: "  ann lee  " is trimmed and sent as
    // ann%20lee, while " \t " is blank after trimming and drops the searchText parameter. The
    // favorite query also carries userUid=me1, which the call itself does not pass.
    static const QList<Operation> ops{
        {"query member",
         [](WorkspaceApi &a, CallRecorder &r) { a.query("member", 0, 20, "  ann lee  ", r.ok<const QJsonValue &>(), r.error()); },
         "GET", "/api/v1/member/query/org", "pageNumber=0&pageSize=20&searchText=ann%20lee"},
        {"query group, blank search",
         [](WorkspaceApi &a, CallRecorder &r) { a.query("group", 2, 20, " \t ", r.ok<const QJsonValue &>(), r.error()); },
         "GET", "/api/v1/group/query/org", "pageNumber=2&pageSize=20"},
        {"query favorite",
         [](WorkspaceApi &a, CallRecorder &r) { a.query("favorite", 1, 10, "", r.ok<const QJsonValue &>(), r.error()); },
         "GET", "/api/v1/favorite/query/org", "pageNumber=1&pageSize=10&userUid=me1"},
        {"groupMembers", [](WorkspaceApi &a, CallRecorder &r) { a.groupMembers("g 1", r.ok<const QJsonValue &>(), r.error()); },
         "GET", "/api/v1/group/query/members", "uid=g%201&channel=HTTP"},
        {"groupAction replaces channel",
         [](WorkspaceApi &a, CallRecorder &r) {
             // The caller's "WS" must be overwritten: the expected body has the same uid and
             // members but channel "HTTP".
             a.groupAction("leave", parse(R"({"uid":"g1","memberUids":["m1"],"channel":"WS"})"), r.ok<const QJsonValue &>(), r.error());
         },
         "POST", "/api/v1/group/leave", "", R"({"uid":"g1","memberUids":["m1"],"channel":"HTTP"})"},
        {"groupAction create",
         [](WorkspaceApi &a, CallRecorder &r) {
             // Here the caller gives no channel, and the expected body still has one added.
             a.groupAction("create", parse(R"({"name":"新群","memberUids":["m1","m2"]})"), r.ok<const QJsonValue &>(), r.error());
         },
         "POST", "/api/v1/group/create", "", R"({"name":"新群","memberUids":["m1","m2"],"channel":"HTTP"})"},
        {"openMemberChat",
         [](WorkspaceApi &a, CallRecorder &r) { a.openMemberChat(kMember, "me1", r.ok<const ThreadPtr &>(), r.error()); },
         "POST", "/api/v1/thread/create", "",
         R"({"user":{"uid":"u2","nickname":"Uli","avatar":"a.png"},"topic":"org/member/me1/u2",
             "content":"","type":"MEMBER","extra":"","channel":"HTTP"})",
         true},
        {"openGroupChat", [](WorkspaceApi &a, CallRecorder &r) { a.openGroupChat("g1", r.ok<const ThreadPtr &>(), r.error()); },
         "GET", "/api/v1/thread/query/topic/owner", "topic=org/group/g1", "", true},
        {"createGroupChat without avatar",
         [](WorkspaceApi &a, CallRecorder &r) { a.createGroupChat(kGroup, r.ok<const ThreadPtr &>(), r.error()); },
         "POST", "/api/v1/thread/create", "",
         R"({"user":{"uid":"g1","nickname":"组"},"topic":"org/group/g1","type":"GROUP",
             "content":"","extra":"","channel":"HTTP"})",
         true},
        {"deleteFavorite", [](WorkspaceApi &a, CallRecorder &r) { a.deleteFavorite("f1", r.ok<const QJsonValue &>(), r.error()); },
         "POST", "/api/v1/favorite/delete", "", R"({"uid":"f1","userUid":"me1","channel":"HTTP"})"},
    };
    return ops;
}

} // namespace

// Qt Test runs the private slots in the order declared and pairs each test with the slot of the
// same name plus _data, which supplies its rows. Renaming one of a pair without the other breaks
// that link.
class WorkspaceApiTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void requests_data();
    void requests();
    void acceptedReplies_data();
    void acceptedReplies();
    void failuresAreTranslatedAndLoggedOnce_data();
    void failuresAreTranslatedAndLoggedOnce();
    void failuresFollowTheChosenLanguage();
    void checksBeforeSending_data();
    void checksBeforeSending();
    void everyKnownPathWordIsSent_data();
    void everyKnownPathWordIsSent();
    void pathWordsOutsideTheKnownSetAreNotSent_data();
    void pathWordsOutsideTheKnownSetAreNotSent();
    void repliesAfterDeletionCallNothing();
    void emptyCallbacksAreNotCalled();

private:
    void runAndWait(const std::function<void()> &call, int replies);

    // Held by pointer because it must not be built before initTestCase() has set the application
    // names.
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    // Owns the server, client and API object that the tests use; one test replaces the API object
    // while keeping the client.
    ZvTest::ApiFixture<WorkspaceApi> m_fx;
};

// A failed check in here stops Qt Test from running the test functions at all, so none of them
// runs with the wrong user.
void WorkspaceApiTest::initTestCase()
{
    // A default-constructed QSettings takes its location from these two names, so they are set
    // before the sandbox and before Config is first used here.
    QCoreApplication::setOrganizationName("ZorvantaTest");
    QCoreApplication::setApplicationName("zorvanta-workspace-test");
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    // Installed before the Config::instance() call below, so credentials go to memory from the
    // start.
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
    // The favorite rows in operations() expect this uid in their query or body.
    Config::instance()->setUserUid("me1");
    QCOMPARE(Config::instance()->getUserUid(), QString("me1"));
}

void WorkspaceApiTest::cleanupTestCase()
{
    m_sandbox.reset();
}

// Qt Test calls this before each data row too, so the request counts checked in the tests cover
// one row only. If the start fails, that row's test is not run.
void WorkspaceApiTest::init()
{
    QVERIFY(m_fx.start());
}

void WorkspaceApiTest::cleanup()
{
    m_fx.stop();
}

// Waits until the HTTP client has finished that many replies and one more event-loop pass.
void WorkspaceApiTest::runAndWait(const std::function<void()> &call, int replies)
{
    // Connected before the call is made, so that a reply finishing early is still counted.
    QSignalSpy finished(m_fx.client.get(), &HttpClient::requestFinished);
    call();
    // Waits at most five seconds for exactly this count. A timeout records a failure and returns
    // from this helper only; the calling test goes on to its own checks.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), replies, 5000);
    QTest::qWait(20);
}

void WorkspaceApiTest::requests_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < operations().size(); ++i)
        QTest::newRow(operations().at(i).name) << i;
}

void WorkspaceApiTest::requests()
{
    QFETCH(int, index);
    const Operation &op = operations().at(index);
    // One reply suits the whole table: uid satisfies the operations that want a conversation, and
    // the content array those that want a page.
    m_fx.server->enqueue(HttpReply::envelope(200, QJsonObject{{"uid", "t1"}, {"content", QJsonArray()}}));
    CallRecorder rec;
    runAndWait([&] { op.call(*m_fx.api, rec); }, 1);

    QCOMPARE(m_fx.server->requestCount(), 1);
    // Expected JSON is parsed and written out again in compact form, which drops the line breaks
    // of the raw strings and puts keys in QJsonObject's sorted order.
    const QByteArray body = op.body.isEmpty() ? QByteArray()
                                              : QJsonDocument::fromJson(op.body).toJson(QJsonDocument::Compact);
    ZvTest::verifyRequest(m_fx.server->lastRequest(), {op.method, op.path.toUtf8(), op.rawQuery, body});
    QCOMPARE(rec.events.size(), 1);
}

// The replies here all pass the envelope stage. Most rows end in "ok", but those built from the
// two lists of bad data end in the operation's own error text.
void WorkspaceApiTest::acceptedReplies_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("events");

    const QJsonObject page{{"content", QJsonArray{QJsonObject{{"uid", "m1"}}}}, {"number", 0}, {"last", true}};
    const HttpReply pageReply = HttpReply::envelope(200, page, "ok");
    // Keys stand in sorted order, as QJsonObject writes them, and not in the order used to build
    // the page.
    const QString pageEvent = R"(ok data {"content":[{"uid":"m1"}],"last":true,"number":0})";
    const HttpReply threadReply = HttpReply::envelope(
        200, QJsonObject{{"uid", "t7"}, {"topic", "org/member/me1/u2"}, {"type", "MEMBER"}});
    for (int i = 0; i < operations().size(); ++i) {
        const Operation &op = operations().at(i);
        const QByteArray name = op.name;
        // Must be asked before the method, because openGroupChat is a GET too but delivers a
        // conversation, not a page.
        if (op.wantsThread) {
            QTest::newRow(name) << i << threadReply << "ok thread t7 org/member/me1/u2";
        } else if (op.method == "GET") {
            QTest::newRow(name) << i << pageReply << pageEvent;
        } else {
            // The remaining POST operations hand their data on unchecked, so an array, missing
            // data and a bare true must all reach the success callback unchanged. The last of the
            // three rows uses a statusCode field with 201, which counts as success as well.
            QTest::newRow(name + ", data of any type") << i << HttpReply::envelope(200, QJsonArray{1, "x"})
                                                       << R"(ok data [1,"x"])";
            QTest::newRow(name + ", no data") << i << HttpReply::envelope(200, QJsonValue::Undefined)
                                              << "ok data undefined";
            QTest::newRow(name + ", statusCode envelope")
                << i << HttpReply::json(200, QJsonObject{{"statusCode", 201}, {"data", true}}) << "ok data true";
        }
    }

    // Data that passes the envelope but not the operation's own check: its fixed text, sent
    // straight to the caller (not translated, not logged).
    const QList<QPair<const char *, QJsonValue>> notAPage{
        {"data without content", QJsonObject{{"number", 0}}},
        {"content not an array", QJsonObject{{"content", QJsonObject()}}},
        {"data an array", QJsonArray{QJsonObject{{"content", QJsonArray()}}}},
        {"data a string", QJsonValue("page")},
        {"no data", QJsonValue::Undefined},
    };
    const QList<QPair<const char *, QJsonValue>> notAConversation{
        {"data without uid", QJsonObject{{"topic", "org/group/g1"}}},
        {"data not an object", QJsonValue("t1")},
        {"no data", QJsonValue::Undefined},
    };
    // Each name must match one in operations() exactly, since the lookup below stops only on a
    // match.
    const QList<QPair<const char *, QString>> checked{
        {"query member", "服务器返回无效分页数据"},
        {"groupMembers", "服务器返回无效群成员数据"},
        {"openMemberChat", "服务器未返回有效会话"},
        {"openGroupChat", "服务器未返回有效群会话"},
        {"createGroupChat without avatar", "群组已创建，但未返回有效会话；请在我的群组中重试打开"},
    };
    for (const auto &[name, text] : checked) {
        int index = 0;
        while (QByteArray(operations().at(index).name) != name)
            ++index;
        // Decides which good reply and which list of bad ones apply. For example, "groupMembers"
        // wants a page, so the string "page" as data must give "error 服务器返回无效群成员数据", while an
        // empty content array is still a valid page.
        const bool conversation = operations().at(index).wantsThread;
        if (conversation)
            QTest::addRow("%s, conversation", name)
                << index << HttpReply::envelope(200, QJsonObject{{"uid", "t1"}, {"topic", "org/group/g1"}})
                << "ok thread t1 org/group/g1";
        else
            QTest::addRow("%s, empty content array", name)
                << index << HttpReply::envelope(200, QJsonObject{{"content", QJsonArray()}})
                << R"(ok data {"content":[]})";
        for (const auto &row : conversation ? notAConversation : notAPage)
            QTest::addRow("%s, %s", name, row.first) << index << HttpReply::envelope(200, row.second)
                                                     << "error " + text;
    }
}

void WorkspaceApiTest::acceptedReplies()
{
    QFETCH(int, index);
    QFETCH(HttpReply, reply);
    QFETCH(QString, events);
    m_fx.server->enqueue(reply);
    ZvTest::QtMessageCapture capture;
    CallRecorder rec;
    runAndWait([&] { operations().at(index).call(*m_fx.api, rec); }, 1);
    QCOMPARE(rec.joined(), events);
    QCOMPARE(capture.count(QtWarningMsg, "API Error:"), 0);
}

// Puts every operation through the same five failures. The expected texts are Simplified Chinese,
// so these rows rely on that language being active.
void WorkspaceApiTest::failuresAreTranslatedAndLoggedOnce_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("message");

    for (int i = 0; i < operations().size(); ++i) {
        const QByteArray name = operations().at(i).name;
        // The data looks like a valid page, which shows that the code 500 decides the outcome and
        // not the data. The message is a translation key, so the caller gets its translated text.
        QTest::newRow(name + ", refused with a key")
            << i << HttpReply::envelope(500, QJsonObject{{"content", QJsonArray()}}, "i18n.auth.user.not.registered")
            << "该用户尚未注册";
        QTest::newRow(name + ", refused without message")
            << i << HttpReply::envelope(403, QJsonValue::Undefined) << "服务器返回无效响应";
        // Text that is not a key reaches the caller as it is.
        QTest::newRow(name + ", refused with plain text")
            << i << HttpReply::envelope(500, QJsonValue::Undefined, "群已解散") << "群已解散";
        QTest::newRow(name + ", HTTP error with a key")
            << i << HttpReply::json(502, QJsonObject{{"message", "i18n.auth.password.required"}}) << "请输入密码";
        // HTTP status 200 does not help if the body cannot be parsed. The trailing asterisk tells
        // the test to compare only the part before it, as the rest of the message is left open.
        QTest::newRow(name + ", body not JSON")
            << i << HttpReply::raw(200, "<html>") << "Failed to parse response: *";
    }
}

void WorkspaceApiTest::failuresAreTranslatedAndLoggedOnce()
{
    QFETCH(int, index);
    QFETCH(HttpReply, reply);
    QFETCH(QString, message);
    m_fx.server->enqueue(reply);
    ZvTest::QtMessageCapture capture;
    CallRecorder rec;
    runAndWait([&] { operations().at(index).call(*m_fx.api, rec); }, 1);

    QCOMPARE(rec.events.size(), 1);
    if (message.endsWith('*'))
        QVERIFY2(rec.events.first().startsWith("error " + message.chopped(1)), qPrintable(rec.events.first()));
    else
        QCOMPARE(rec.events.first(), "error " + message);
    // Cuts off the six characters of "error ", leaving the text the caller received, which must
    // also appear in the log line.
    const QString logged = rec.events.first().mid(6);
    // Comes before apiLines.first() below, because this check leaves the test when nothing was
    // logged.
    QCOMPARE(capture.count(QtWarningMsg, "API Error:"), 1);
    const QStringList apiLines = capture.texts(QtWarningMsg).filter("API Error:");
    QVERIFY2(apiLines.first().contains(logged), qPrintable(apiLines.first()));
    // The failure must not be reported a second time under the other prefix, not even for the HTTP
    // 502 row.
    QCOMPARE(capture.count(QtWarningMsg, "Network Error:"), 0);
}

void WorkspaceApiTest::failuresFollowTheChosenLanguage()
{
    I18nManager::instance()->switchLanguage(English);
    m_fx.server->enqueue(HttpReply::envelope(500, QJsonValue::Undefined, "i18n.auth.user.not.registered"));
    CallRecorder rec;
    runAndWait([&] { m_fx.api->query("member", 0, 20, "", rec.ok<const QJsonValue &>(), rec.error()); }, 1);
    // Switched back before the comparison, because a failing QCOMPARE returns at once and would
    // leave English active for later tests that expect Chinese texts.
    I18nManager::instance()->switchLanguage(SimplifiedChinese);
    QCOMPARE(rec.events, QStringList{"error This user is not registered"});
}

// Cases that must fail from the arguments alone. The currentUid column has no effect on the group
// row, whose call takes no such argument.
void WorkspaceApiTest::checksBeforeSending_data()
{
    QTest::addColumn<int>("operation"); // 0 member chat, 1 create group chat
    QTest::addColumn<QJsonObject>("entry");
    QTest::addColumn<QString>("currentUid");
    QTest::addColumn<QString>("message");

    const QString noAccount = "缺少用户账号，无法发起会话";
    QTest::newRow("member without user uid") << 0 << parse(R"({"uid":"mem1","user":{"nickname":"x"}})") << "me1"
                                             << noAccount;
    // "mem1" identifies the member entry and not the user account, so it must not be used in place
    // of the missing user.uid.
    QTest::newRow("member with own uid only") << 0 << parse(R"({"uid":"mem1"})") << "me1" << noAccount;
    // A numeric uid counts as missing; 42 is not turned into "42".
    QTest::newRow("member uid not text") << 0 << parse(R"({"user":{"uid":42}})") << "me1" << noAccount;
    // The topic names both sides, as in org/member/me1/u2, so an empty uid on the caller's side is
    // refused as well.
    QTest::newRow("signed-in uid empty") << 0 << kMember << "" << noAccount;
    QTest::newRow("group without uid") << 1 << parse(R"({"name":"组"})") << "" << "服务器未返回有效群组";
}

void WorkspaceApiTest::checksBeforeSending()
{
    QFETCH(int, operation);
    QFETCH(QJsonObject, entry);
    QFETCH(QString, currentUid);
    QFETCH(QString, message);
    ZvTest::QtMessageCapture capture;
    CallRecorder rec;
    if (operation == 0)
        m_fx.api->openMemberChat(entry, currentUid, rec.ok<const ThreadPtr &>(), rec.error());
    else
        m_fx.api->createGroupChat(entry, rec.ok<const ThreadPtr &>(), rec.error());
    // Reported before the call returns, and nothing goes out.
    QCOMPARE(rec.events, QStringList{"error " + message});
    // Gives a request sent by mistake time to reach the server; without the pause, a count of zero
    // would prove little. The event count is then checked again for a late second callback.
    QTest::qWait(50);
    QCOMPARE(m_fx.server->requestCount(), 0);
    QCOMPARE(rec.events.size(), 1);
    QCOMPARE(capture.count(QtWarningMsg, "API Error:"), 0);
}

// Lists the words that must be accepted, three kinds and six actions, each with the path it leads
// to. A word newly supported by the API belongs here.
void WorkspaceApiTest::everyKnownPathWordIsSent_data()
{
    QTest::addColumn<bool>("action");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("path");

    for (const char *kind : {"member", "group", "favorite"})
        QTest::addRow("kind %s", kind) << false << QString(kind) << QString("/api/v1/%1/query/org").arg(kind);
    for (const char *verb : {"create", "invite", "remove", "update", "leave", "dismiss"})
        QTest::addRow("action %s", verb) << true << QString(verb) << QString("/api/v1/group/%1").arg(verb);
}

void WorkspaceApiTest::everyKnownPathWordIsSent()
{
    QFETCH(bool, action);
    QFETCH(QString, word);
    QFETCH(QString, path);
    // The content array is needed for the query rows, which check for a page; the group actions
    // accept any data.
    m_fx.server->enqueue(HttpReply::envelope(200, QJsonObject{{"content", QJsonArray()}}));
    CallRecorder rec;
    runAndWait([&] {
        if (action)
            m_fx.api->groupAction(word, QJsonObject(), rec.ok<const QJsonValue &>(), rec.error());
        else
            m_fx.api->query(word, 0, 20, "", rec.ok<const QJsonValue &>(), rec.error());
    }, 1);
    QCOMPARE(m_fx.server->lastRequest().path, path);
    QCOMPARE(rec.outcomes(), 1);
    QVERIFY2(rec.events.first().startsWith("ok "), qPrintable(rec.joined()));
}

// Words that come close to a known one or would change the address if inserted as they are.
// "member?x=1", for instance, would end the path at /api/v1/member and push the rest into the
// query. Wrong case and the empty word must be refused too, so matching is exact.
void WorkspaceApiTest::pathWordsOutsideTheKnownSetAreNotSent_data()
{
    QTest::addColumn<bool>("action");
    QTest::addColumn<QString>("word");

    for (const char *kind : {"Favorite", "../user", "member/../../auth/v1/logout", "member?x=1", "", "thread#"})
        QTest::newRow(QByteArray("kind ") + kind) << false << QString(kind);
    for (const char *verb : {"Leave", "../../thread/create", "leave/../dismiss", "dismiss?uid=g2", "", "%2e%2e"})
        QTest::newRow(QByteArray("action ") + verb) << true << QString(verb);
}

void WorkspaceApiTest::pathWordsOutsideTheKnownSetAreNotSent()
{
    QFETCH(bool, action);
    QFETCH(QString, word);
    CallRecorder rec;
    if (action)
        m_fx.api->groupAction(word, QJsonObject{{"uid", "g1"}}, rec.ok<const QJsonValue &>(), rec.error());
    else
        m_fx.api->query(word, 0, 20, "", rec.ok<const QJsonValue &>(), rec.error());
    // Refused before the call returns.
    QCOMPARE(rec.events, QStringList{action ? "error 不支持的群组操作" : "error 不支持的查询类型"});
    QTest::qWait(50);
    QCOMPARE(m_fx.server->requestCount(), 0);
}

// Covers the three ways a reply can end, success, HTTP error and refused envelope, for an API
// object that is gone by the time the replies arrive.
void WorkspaceApiTest::repliesAfterDeletionCallNothing()
{
    ZvTest::QtMessageCapture capture;
    CallRecorder rec;
    // A handler that looks at the path is used instead of queued replies, so each request gets its
    // own answer whatever the order of arrival. Held replies stay back until releaseAll().
    m_fx.server->setHandler([](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path.endsWith("/delete"))
            return HttpReply::json(500, QJsonObject{{"message", "gone"}}).held();
        if (r.path.endsWith("/leave"))
            return HttpReply::envelope(400, QJsonValue::Undefined, "refused").held();
        return HttpReply::envelope(200, QJsonObject{{"uid", "t1"}, {"content", QJsonArray()}}).held();
    });
    m_fx.api->query("member", 0, 20, "", rec.ok<const QJsonValue &>(), rec.error());
    m_fx.api->groupMembers("g1", rec.ok<const QJsonValue &>(), rec.error());
    m_fx.api->openMemberChat(kMember, "me1", rec.ok<const ThreadPtr &>(), rec.error());
    m_fx.api->openGroupChat("g1", rec.ok<const ThreadPtr &>(), rec.error());
    m_fx.api->deleteFavorite("f1", rec.ok<const QJsonValue &>(), rec.error());
    m_fx.api->groupAction("leave", QJsonObject(), rec.ok<const QJsonValue &>(), rec.error());
    // The object may be replaced only once the server has all six requests; otherwise the test
    // would not be about calls in flight.
    QVERIFY(m_fx.server->waitForHeld(6));

    // The page replaces its object while all six are in flight.
    m_fx.api = std::make_unique<WorkspaceApi>(m_fx.client.get());
    // The client outlives the replaced object, so the six replies still finish and can be waited
    // for, although nobody should hear of them.
    runAndWait([&] { m_fx.server->releaseAll(); }, 6);
    QCOMPARE(rec.events, QStringList());
    QCOMPARE(capture.count(QtWarningMsg, "API Error:"), 0);
}

// Has no recorder: passing means that each path runs through without calling an empty callback and
// that the request count is right at the end.
void WorkspaceApiTest::emptyCallbacksAreNotCalled()
{
    // One reply for each outcome: accepted, passed by the envelope but lacking uid and content,
    // refused by the envelope, and an HTTP error.
    const QList<HttpReply> replies{
        HttpReply::envelope(200, QJsonObject{{"uid", "t1"}, {"content", QJsonArray()}}),
        HttpReply::envelope(200, QJsonObject()),
        HttpReply::envelope(500, QJsonValue::Undefined),
        HttpReply::json(503, QJsonObject{{"message", "down"}}),
    };
    for (const HttpReply &reply : replies) {
        // Seven calls share each reply, so a handler returns it repeatedly. The lambda keeps its
        // own copy.
        m_fx.server->setHandler([reply](const HttpRequestRecord &) -> std::optional<HttpReply> { return reply; });
        runAndWait([&] {
            m_fx.api->query("favorite", 0, 10, "x", {}, {});
            m_fx.api->groupMembers("g1", {}, {});
            m_fx.api->groupAction("dismiss", QJsonObject(), {}, {});
            m_fx.api->openMemberChat(kMember, "me1", {}, {});
            m_fx.api->openGroupChat("g1", {}, {});
            m_fx.api->createGroupChat(kGroup, {}, {});
            m_fx.api->deleteFavorite("f1", {}, {});
        }, 7);
    }
    // Failures found before sending, with nobody to tell.
    m_fx.api->openMemberChat(QJsonObject(), "me1", {}, {});
    m_fx.api->createGroupChat(QJsonObject(), {}, {});
    m_fx.api->query("nope", 0, 10, "", {}, {});
    m_fx.api->groupAction("nope", QJsonObject(), {}, {});
    // Four replies times seven calls make 28, so the four calls just above must have added none.
    QCOMPARE(m_fx.server->requestCount(), 28);
}

// Creates a QCoreApplication, which gives the network code its event loop without needing a
// display. The moc file is included after it because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(WorkspaceApiTest)
#include "tst_workspace_api.moc"
