/*
 * Drives the main window together with real session, HTTP and MQTT objects, against a local HTTP
 * server and, where messages matter, a local mosquitto broker. SessionWindow wires these objects
 * to the window and takes them down again in the needed order. A test signs a user in directly,
 * through the session manager or through a scripted login dialog, and then looks at the requests
 * received, the status texts, the saved session and the log. Configuration, log and picture
 * fetcher belong to the whole process, so tests set addresses before signing in and init() clears
 * the saved user. Many tests check that late replies, open windows, subscriptions and log lines of
 * one user do not reach the next.
 */
#include "MainWindowFixture.h"
#include "ContactsPageAccess.h"
#include "MePageAccess.h"

#include "core/Config.h"
#include "core/LogSink.h"
#include "core/LogWindow.h"
#include "mqtt/MqttClient.h"
#include "mqtt/MqttMessageHandler.h"
#include "network/AuthApi.h"
#include "network/HttpClient.h"
#include "network/MessageApi.h"
#include "network/ThreadApi.h"
#include "session/AuthManager.h"
#include "support/Broker.h"
#include "support/HttpTestServer.h"
#include "support/ImageBytes.h"
#include "support/SettingsSandbox.h"
#include "support/SinkMessages.h"
#include "session/SessionFixture.h"
#include "ui/chat/ChatPageAccess.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/ModalPlayer.h"
#include "ui/chat/ThreadListItem.h"
#include "ui/common/PeerFetcher.h"
#include "ui/login/LoginDialog.h"
#include "ui/login/LoginDialogAccess.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QJsonArray>
#include <QPointer>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QFile>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using ZvTest::HttpReply;
using ZvTest::HttpRequestRecord;

namespace {

// The paths are written as the server records them, without base address or query, so they serve
// both as route keys and for counting requests.
const QString ThreadQuery = QStringLiteral("/api/v1/thread/query");
const QString Logout = QStringLiteral("/auth/v1/logout");
const QString Profile = QStringLiteral("/api/v1/user/profile");

QJsonObject threadJson(int i)
{
    // Number i ties the names together: thread 2 has uid t-2 and topic org/member/u-1/p-2. Tests
    // that publish to a topic and then look for the thread depend on this pairing.
    return QJsonObject{{"uid", QStringLiteral("t-%1").arg(i)},
                       {"title", QStringLiteral("会话 %1").arg(i)},
                       {"topic", QStringLiteral("org/member/u-1/p-%1").arg(i)},
                       {"type", "MEMBER"}};
}

HttpReply threadPage(int count, int total, bool last = true)
{
    // The numbering starts at 1. The total is independent of the entries, so threadPage(50, 120,
    // false) describes the first page of a longer list.
    QJsonArray content;
    for (int i = 1; i <= count; ++i)
        content.append(threadJson(i));
    return HttpReply::envelope(200, QJsonObject{{"content", content}, {"totalElements", total}, {"number", 0},
                                                {"last", last}});
}

UserPtr signedInUser(const QString &uid, const QString &username, const QString &token)
{
    // The refresh token is derived from the access token, so T2 brings T2-refresh, which the
    // checks of the saved session spell out. The nickname is the same for all these users, hence
    // the same avatar initial 新.
    auto user = UserPtr::create(uid);
    user->username = username;
    user->nickname = QStringLiteral("新用户");
    user->accessToken = token;
    user->refreshToken = token + QStringLiteral("-refresh");
    return user;
}

// Our own publication comes back once the broker has the topic subscribed: one connection keeps
// its order. A typing notice for no thread announces nothing in the window.
bool waitUntilSubscribed(MqttClient &client, const QString &topic)
{
    // The probe is published once. The subscription must have been requested before this function
    // is called; if it was not, nothing comes back and the result is false after 10 seconds.
    const QByteArray probe = R"({"uid":"probe","type":"TYPING","threadUid":"nobody"})";
    bool back = false;
    const QMetaObject::Connection link =
        QObject::connect(&client, &MqttClient::messageReceived, [&](const QString &t, const QByteArray &payload) {
            // The topic is compared too. When two topics are probed one after the other, an echo
            // of the first must not count for the second.
            back = back || (t == topic && payload == probe);
        });
    const bool sent = client.publish(topic, probe);
    const bool arrived = sent && QTest::qWaitFor([&] { return back; }, 10000);
    // The handler refers to local variables, so it has to be disconnected before they go out of
    // scope.
    QObject::disconnect(link);
    return arrived;
}

// The entries a menu shows, in order.
QStringList shownEntries(const QMenu *menu)
{
    QStringList entries;
    for (QAction *action : menu->actions()) {
        if (action->isVisible())
            entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return entries;
}

// Stricter than shownEntries(): the action must be enabled as well as visible. Otherwise the
// result is null, so a test can tell an entry that cannot be used from one that can.
QAction *shownAction(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->isVisible() && action->isEnabled() && action->text() == text)
            return action;
    }
    return nullptr;
}

// A probe published to `released` does not come back, while one published to `held` after it
// does: the broker keeps the order of one connection, so the first would have come back first.
bool deafOnlyTo(MqttClient &client, const QString &held, const QString &released)
{
    const QByteArray probe = R"({"uid":"probe","type":"TYPING","threadUid":"nobody"})";
    QStringList heard;
    const QMetaObject::Connection link =
        QObject::connect(&client, &MqttClient::messageReceived, [&](const QString &t, const QByteArray &payload) {
            if (payload == probe)
                heard << t;
        });
    // The order is what proves something: `released` first, `held` second. With the order turned
    // round, the echo of `held` would say nothing about the other topic.
    const bool sent = client.publish(released, probe) && client.publish(held, probe);
    // Silence on `released` counts only once `held` has answered. If neither topic is subscribed
    // or the connection is dead, the result is false and not a false proof of silence.
    const bool back = sent && QTest::qWaitFor([&] { return heard.contains(held); }, 10000);
    QObject::disconnect(link);
    return back && !heard.contains(released);
}

QString bearer(const HttpRequestRecord &r)
{
    // A request without the header gives an empty text, which differs from the tokens used in the
    // tests.
    return QString::fromUtf8(r.header("Authorization")).remove(QStringLiteral("Bearer "));
}

} // namespace

// The window as the application builds it, on real services that talk to the local HTTP peer.
struct SessionWindow
{
    // The order of these members matters: the APIs take the address of `http` in their
    // initialisers, so it has to be constructed before them and is destroyed after them.
    ZvTest::HttpTestServer server;
    HttpClient http;
    AuthApi authApi{&http};
    MessageApi messageApi{&http};
    ThreadApi threadApi{&http};
    MqttClient mqtt;
    std::unique_ptr<AuthManager> manager;
    std::unique_ptr<WindowFixture> w;
    // Collects the status bar's texts as they change, so a message that was soon replaced can
    // still be counted.
    QStringList statuses;

    // StartUp passes the manager first and the MQTT client later, ClientFirst turns these two
    // round, and ManagerTwice passes the same manager a second time, where a careless setter would
    // connect its signals twice.
    enum class Order { StartUp, ClientFirst, ManagerTwice };

    bool start(Order order = Order::StartUp, bool trayAvailable = true)
    {
        // A test that needs the server's address before start(), for instance to save a session,
        // calls listen() itself. The server is then left as it is.
        if (!server.isListening() && !server.listen())
            return false;
        QString api = server.baseUrl();
        // The server's base address ends with a slash. The configuration gets it without the
        // slash, the HTTP client with it.
        api.chop(1);
        Config::instance()->setApiUrl(api);
        http.setBaseUrl(server.baseUrl());
        // Answers that suit a plain run. A test replaces one by routing the same path again or
        // puts a handler in front of them.
        server.route("GET", ThreadQuery, threadPage(3, 3));
        server.route("POST", Logout, HttpReply::envelope(200, QJsonValue::Null));
        server.route("GET", QStringLiteral("/kaptcha/api/v1/get"), HttpReply::envelope(500, QJsonValue::Null));
        AuthManager::Timing timing;
        // When a test holds back the answer to a sign-out, the session manager ends the sign-out
        // on its own after 400 ms, which keeps such tests short.
        timing.logoutTimeoutMs = 400;
        manager = std::make_unique<AuthManager>(&authApi, &mqtt);
        manager->setTiming(timing);
        w = std::make_unique<WindowFixture>(trayAvailable);
        // Connected before the setters run, so texts they cause are recorded too. The window is
        // the context object, so the connection ends with it and not with this struct.
        QObject::connect(w->window->statusBar(), &QStatusBar::messageChanged, w->window.get(),
                         [this](const QString &text) { statuses << text; });
        MainWindow &window = *w->window;
        // The client is handed over exactly once in each order, either here or after the HTTP
        // client.
        if (order == Order::ClientFirst)
            window.setMqttClient(&mqtt);
        window.setAuthManager(manager.get());
        if (order == Order::ManagerTwice)
            window.setAuthManager(manager.get());
        window.setHttpClient(&http);
        if (order != Order::ClientFirst)
            window.setMqttClient(&mqtt);
        // The APIs come last, so the window already has its client and manager when it is able to
        // load threads.
        window.setApis(&messageApi, &threadApi);
        return true;
    }

    ~SessionWindow()
    {
        // The window was given the manager, the MQTT client and the APIs, so it goes first. The
        // manager in turn uses `authApi` and `mqtt`, which are members and are destroyed only
        // after this body.
        w.reset();
        manager.reset();
    }

    int requestsTo(const QString &path) const
    {
        // The path is compared in full and without its query, so a request for a longer path, such
        // as the thread details below the thread query, is not counted.
        int n = 0;
        for (const HttpRequestRecord &r : server.requests())
            n += r.path == path ? 1 : 0;
        return n;
    }
    HttpRequestRecord lastRequestTo(const QString &path) const
    {
        // Later matches overwrite earlier ones, so the last remains. If there was no such request,
        // an empty record comes back and its fields fail the comparison that follows.
        HttpRequestRecord found;
        for (const HttpRequestRecord &r : server.requests())
            if (r.path == path)
                found = r;
        return found;
    }
    // The next sign-out is confirmed, and agent-B (u-B, token TB) signs in at the dialog that follows.
    void signOutMeansBSignsIn()
    {
        server.route("POST", QStringLiteral("/auth/v1/login"),
                     HttpReply::envelope(200, QJsonObject{{"accessToken", "TB"},
                                                          {"refreshToken", "TB-refresh"},
                                                          {"user", QJsonObject{{"uid", "u-B"}, {"username", "agent-B"}}}}));
        w->user.confirmAnswer = true;
        // The real dialog is filled in and run, so the sign-in passes through the HTTP client and
        // the session code. Other tests merely emit the dialog's signal and skip that part.
        w->user.dialogScript = [](QDialog *dialog) {
            LoginDialogAccess in(*qobject_cast<LoginDialog *>(dialog));
            in.usernameEdit()->setText(QStringLiteral("agent-B"));
            in.passwordEdit()->setText(QStringLiteral("pw-B"));
            in.accountCaptchaEdit()->setText(QStringLiteral("abcd"));
            in.privacyCheckBox()->setChecked(true);
            // The click comes before exec(). The reply is handled by the event loop that exec()
            // starts, so the dialog is running when the answer arrives.
            in.accountLoginButton()->click();
            return dialog->exec();
        };
    }
    int statusCount(const QString &text) const { return int(statuses.count(text)); }
    MainWindowAccess &in() { return *w->in; }
    MainWindow &window() { return *w->window; }
    // What the next request carries as bearer token.
    QString nextBearer()
    {
        // Reads the token off a real request. It works while nothing else is sending: a request
        // from the window at the same moment would be counted as this one.
        const int before = server.requestCount();
        server.route("GET", QStringLiteral("/probe"), HttpReply::envelope(200, QJsonObject()));
        http.get(QStringLiteral("/probe"), QUrlQuery(), [](const QJsonObject &) {}, [](const QString &) {});
        if (!server.waitForRequests(before + 1))
            return QStringLiteral("no request");
        return bearer(server.lastRequest());
    }
};

// Tests build their own SessionWindow and with it fresh services. The settings sandbox is shared,
// which is why init() clears what the previous test saved in it.
class MainWindowSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void eachSignalReachesTheWindowOnce_data();
    void eachSignalReachesTheWindowOnce();
    void nullClientKeepsTheHandlerAndANewOneReplacesIt();
    void threadCountStatus_data();
    void threadCountStatus();
    void threadQueryFailuresShowTheErrorBox_data();
    void threadQueryFailuresShowTheErrorBox();
    void staleThreadRepliesAreDropped_data();
    void staleThreadRepliesAreDropped();
    void threadQueryRefusedWithoutUserOrApi();
    void failedSignInShowsTheBox();
    void signOutAnsweredNoDoesNothing();
    void signInDialogWaitsForDelayAndSignOut_data();
    void signInDialogWaitsForDelayAndSignOut();
    void lateSignOutCannotUndoANewerSignIn();
    void secondSignOutWhileOneRunsIsIgnored();
    void reSignInSavesTheSessionAndConnectsMqtt_data();
    void reSignInSavesTheSessionAndConnectsMqtt();
    void reSignInIsRefreshedLikeAnyOther();
    void cancelledReSignInWithTrayLeavesTheWindowHidden_data();
    void cancelledReSignInWithTrayLeavesTheWindowHidden();
    void cancelledSignInAfterSignOutLeavesAWayBack();
    void trayQuestionAnsweredNoLeavesTheApplicationRunning();
    void mePageGetsClientUserAndMqttState();
    void theProfileShowsTheEMailTheServiceGave_data();
    void theProfileShowsTheEMailTheServiceGave();
    void contactsPageLoadsAndItsChatsOpenOnTheChatPage();
    void everyChatTabClickReloadsTheThreadList();
    void aThreadIsReadOnlyWhenItIsShown_data();
    void aThreadIsReadOnlyWhenItIsShown();
    void receivedMessagesShowOnlyInTheOpenThread();
    void signOutAndInAsTheSameUserLeavesNoDeafThread();
    void nothingOfTheSignedOutAccountGoesOutAsTheNext();
    void whatOneUserOpenedEndsWithThatUser_data();
    void whatOneUserOpenedEndsWithThatUser();
    void oneUsersConversationDoesNotOutliveTheUserInTheLog();
    void theNextUserStartsClean_data();
    void theNextUserStartsClean();
    void anotherUsersSignInLogsTheirFirstAnswers();
    void aGroupLeftFromContactsLeavesTheChatPage_data();
    void aGroupLeftFromContactsLeavesTheChatPage();

private:
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void MainWindowSessionTest::initTestCase()
{
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    prepareWindowTests();
}

void MainWindowSessionTest::init()
{
    Config *config = Config::instance();
    // The configuration is one object for the process. Without this, a session saved by one test
    // would be there for the automatic sign-in of the next.
    config->clearUserData();
    // The language is not tied to a user. The sign-in test expects to find "en" again afterwards,
    // which shows that saving a session leaves other settings alone.
    config->setLanguage(QStringLiteral("en"));
    config->save();
}

void MainWindowSessionTest::eachSignalReachesTheWindowOnce_data()
{
    QTest::addColumn<int>("order");
    QTest::newRow("start-up order") << int(SessionWindow::Order::StartUp);
    QTest::newRow("client before manager") << int(SessionWindow::Order::ClientFirst);
    QTest::newRow("manager handed over twice") << int(SessionWindow::Order::ManagerTwice);
}

// The session manager's sign-in, the MQTT states and a received message each reach the window
// once, whatever the order of the setters.
void MainWindowSessionTest::eachSignalReachesTheWindowOnce()
{
    QFETCH(int, order);
    QVERIFY2(ZvTest::Broker::isAvailable(), "mosquitto not installed");
    ZvTest::Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // The address has to be in the configuration before the sign-in, because signing in is what
    // opens the MQTT connection.
    Config::instance()->setMqttUrl(QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()));
    SessionWindow s;
    // The session is saved together with the service's address, so the server must be listening
    // before saveSession() and thus before start().
    QVERIFY(s.server.listen());
    ZvTest::saveSession(QStringLiteral("T1"), QStringLiteral("R1"), QStringLiteral("u-1"), true, s.server.baseUrl());
    QVERIFY(s.start(SessionWindow::Order(order)));
    s.server.route("GET", Profile, HttpReply::envelope(200, ZvTest::userJson("u-1", "agent-7")));
    s.http.setAccessToken(QStringLiteral("T1"));
    // The automatic sign-in takes the saved session, asks for the profile and ends in the
    // manager's success signal. The test calls nothing on the window, so what the window does next
    // it learned from that signal.
    s.manager->tryAutoLogin();

    QTRY_VERIFY_WITH_TIMEOUT(s.statusCount(QStringLiteral("MQTT已连接")) > 0, 10000);
    // One thread query and one status text: a sign-in that reached the window twice would load the
    // list twice.
    QTRY_COMPARE_WITH_TIMEOUT(s.statusCount(QStringLiteral("加载了 3 个会话")), 1, 10000);
    QCOMPARE(s.requestsTo(ThreadQuery), 1);
    QVERIFY(s.window().isVisible());

    s.mqtt.subscribe(QStringLiteral("org/member/u-1/p-1"));
    // The broker drops a message for a topic nobody has subscribed, so the test waits for the
    // subscription before it publishes.
    QVERIFY(waitUntilSubscribed(s.mqtt, QStringLiteral("org/member/u-1/p-1")));
    QVERIFY(broker.publish(QStringLiteral("org/member/u-1/p-1"),
                           R"({"uid":"m-1","type":"TEXT","content":"你好","threadUid":"t-1"})"));
    QTRY_COMPARE_WITH_TIMEOUT(s.statusCount(QStringLiteral("收到新消息")), 1, 10000);

    broker.stop();
    QTRY_VERIFY_WITH_TIMEOUT(s.statusCount(QStringLiteral("MQTT已断开")) > 0, 10000);
    // The counts are read again after a pause. The waits above end at the first arrival, and a
    // repetition that follows another text would come later.
    QTest::qWait(100);
    QCOMPARE(s.statusCount(QStringLiteral("MQTT已连接")), 1);
    QCOMPARE(s.statusCount(QStringLiteral("MQTT已断开")), 1);
    QCOMPARE(s.statusCount(QStringLiteral("收到新消息")), 1);
}

void MainWindowSessionTest::nullClientKeepsTheHandlerAndANewOneReplacesIt()
{
    SessionWindow s;
    QVERIFY(s.start());
    // A QPointer turns null when its object is destroyed, so it tells both that the handler is
    // still the same and, further down, that it is gone.
    const QPointer<MqttMessageHandler> first = s.in().messageHandler();
    QVERIFY(first);

    s.window().setMqttClient(nullptr);
    QCOMPARE(s.in().messageHandler(), first.data());
    // The status bar tells only changes: each emission below follows another text.
    emit s.mqtt.connected();
    QCOMPARE(s.statusCount(QStringLiteral("MQTT已连接")), 1);

    MqttClient other;
    s.window().setMqttClient(&other);
    // Checked without returning to the event loop: the old handler is deleted within the setter
    // and not left for later.
    QVERIFY(!first);
    QVERIFY(s.in().messageHandler());
    // The replaced client no longer reports to the window; the new one does, once.
    s.window().updateStatusBar(QStringLiteral("-"));
    emit s.mqtt.connected();
    QCOMPARE(s.statusCount(QStringLiteral("MQTT已连接")), 1);
    emit other.connected();
    QCOMPARE(s.statusCount(QStringLiteral("MQTT已连接")), 2);
}

void MainWindowSessionTest::threadCountStatus_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("status");
    QTest::newRow("all of them") << 7 << 7 << "加载了 7 个会话";
    QTest::newRow("no total") << 7 << 0 << "加载了 7 个会话";
    // When the total is above the number received, both are named. With equal numbers or a total
    // of 0 the count stands alone.
    QTest::newRow("first page of more") << 50 << 120 << "已加载 50 / 120 个会话";
}

void MainWindowSessionTest::threadCountStatus()
{
    QFETCH(int, count);
    QFETCH(int, total);
    QFETCH(QString, status);
    SessionWindow s;
    QVERIFY(s.start());
    // The page is marked as the last one when count and total agree, so in the 50 of 120 row the
    // service announces more to come.
    s.server.route("GET", ThreadQuery, threadPage(count, total, count == total));
    // Setting the user is what starts the loading. No further call is made before the status
    // changes.
    s.window().setCurrentUser(signedInUser("u-1", "agent-7", "T1"));
    QTRY_COMPARE_WITH_TIMEOUT(s.in().statusText(), status, 10000);
    // In the row with 120 threads the list holds 50: the window takes the first page and does not
    // go on by itself.
    QCOMPARE(s.in().threads().size(), count);
    const HttpRequestRecord query = s.lastRequestTo(ThreadQuery);
    QCOMPARE(query.query.queryItemValue("page"), QString("0"));
    QCOMPARE(query.query.queryItemValue("size"), QString("50"));
    QCOMPARE(query.query.queryItemValue("mergeByTopic"), QString("true"));
    QVERIFY(s.w->user.shown.isEmpty());
}

void MainWindowSessionTest::threadQueryFailuresShowTheErrorBox_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("error");
    // The first row is a refusal in the service's own envelope, the second a failed HTTP request
    // with a JSON body. In both the user must read the message the service sent.
    QTest::newRow("refused page") << HttpReply::envelope(500, QJsonValue::Null, "服务繁忙") << "服务繁忙";
    QTest::newRow("transport failure") << HttpReply::json(503, QJsonObject{{"message", "暂停服务"}}) << "暂停服务";
}

// A failed query keeps the list the chat page had and says so in a box.
void MainWindowSessionTest::threadQueryFailuresShowTheErrorBox()
{
    QFETCH(HttpReply, reply);
    QFETCH(QString, error);
    SessionWindow s;
    QVERIFY(s.start());
    s.window().setCurrentUser(signedInUser("u-1", "agent-7", "T1"));
    // The list has to be filled first. On an empty list, "the list is kept" could not be told from
    // "the list was emptied".
    QTRY_COMPARE_WITH_TIMEOUT(s.in().threads().size(), 3, 10000);

    s.server.route("GET", ThreadQuery, reply);
    s.window().loadThreads();
    // The whole list of boxes is compared, so a second box for the same failure would fail the
    // test.
    QTRY_COMPARE_WITH_TIMEOUT(s.w->user.shown, QStringList{"warn|错误|加载会话失败: " + error}, 10000);
    QCOMPARE(s.in().statusText(), "加载会话失败: " + error);
    QCOMPARE(s.in().threads().size(), 3);
    QVERIFY(windowLog().contains("ERROR 加载会话列表失败: " + error));
}

void MainWindowSessionTest::staleThreadRepliesAreDropped_data()
{
    QTest::addColumn<bool>("anotherUser");
    QTest::addColumn<bool>("failure");
    QTest::newRow("page after sign-out") << false << false;
    QTest::newRow("failure after sign-out") << false << true;
    QTest::newRow("page of the previous user") << true << false;
    QTest::newRow("failure of the previous user") << true << true;
}

void MainWindowSessionTest::staleThreadRepliesAreDropped()
{
    QFETCH(bool, anotherUser);
    QFETCH(bool, failure);
    SessionWindow s;
    QVERIFY(s.start());
    // Nine threads, while the other user gets two and nobody gets none, so the size of the list
    // alone tells whether the late page was taken.
    s.server.route("GET", ThreadQuery,
                   failure ? HttpReply::envelope(500, QJsonValue::Null, "过期").held() : threadPage(9, 9).held());
    s.window().setCurrentUser(signedInUser("u-1", "agent-7", "T1"));
    QVERIFY(s.server.waitForHeld(1));

    if (anotherUser) {
        // The new route applies to requests from now on. The first user's request keeps its held
        // answer, which is released after the second user's list is in.
        s.server.route("GET", ThreadQuery, threadPage(2, 2));
        s.window().setCurrentUser(signedInUser("u-2", "agent-8", "T2"));
        QTRY_COMPARE_WITH_TIMEOUT(s.in().threads().size(), 2, 10000);
    } else {
        // The signal alone is emitted. The window must drop the open query because of it, without
        // a real sign-out request.
        emit s.manager->logoutSuccess();
        QCOMPARE(s.in().statusText(), QString("已登出"));
    }
    s.server.releaseAll();
    // Time for the late answer to reach the client and be handled. There is no event to wait for,
    // since the expected result is that nothing happens.
    QTest::qWait(300);
    // Neither a late page nor a late failure may leave a trace: no threads of the old user, no box
    // and no error text.
    QCOMPARE(s.in().threads().size(), anotherUser ? 2 : 0);
    QVERIFY(s.w->user.shown.isEmpty());
    QVERIFY(!s.in().statusText().contains(QStringLiteral("加载会话失败")));
}

void MainWindowSessionTest::threadQueryRefusedWithoutUserOrApi()
{
    SessionWindow s;
    QVERIFY(s.start());
    // Without a user the call ends with a warning in the log, before anything is sent.
    s.window().loadThreads();
    QVERIFY(windowLog().contains("WARN 未登录，无法加载会话"));

    // A window that got no services at all. It has a user but nothing to ask with, which has to
    // end in a status text rather than a call through a null pointer.
    WindowFixture bare;
    bare.window->setCurrentUser(signedInUser("u-1", "agent-7", "T1"));
    QCOMPARE(bare.in->statusText(), QString("加载失败：缺少必要组件"));
    QTest::qWait(100);
    QCOMPARE(s.requestsTo(ThreadQuery), 0);
}

void MainWindowSessionTest::failedSignInShowsTheBox()
{
    SessionWindow s;
    QVERIFY(s.server.listen());
    ZvTest::saveSession(QStringLiteral("T1"), QStringLiteral("R1"), QStringLiteral("u-1"), true, s.server.baseUrl());
    QVERIFY(s.start());
    s.server.route("GET", Profile, HttpReply::envelope(401, QJsonValue::Null, "令牌失效"));
    // The window is put into the signed-in state first, so the failing automatic sign-in has
    // something to undo: afterwards nobody is signed in.
    s.window().setCurrentUser(signedInUser("u-1", "agent-7", "T1"));
    s.manager->tryAutoLogin();
    // The box and the status carry the whole reason, the manager's own words followed by the
    // service's message.
    QTRY_COMPARE_WITH_TIMEOUT(s.w->user.shown, QStringList{"warn|登录失败|Auto login failed: 令牌失效"}, 10000);
    QCOMPARE(s.in().statusText(), QString("登录失败: Auto login failed: 令牌失效"));
    QVERIFY(!s.in().isLoggedIn());
    QVERIFY(!s.window().isVisible());
}

void MainWindowSessionTest::signOutAnsweredNoDoesNothing()
{
    SessionWindow s;
    QVERIFY(s.start());
    s.window().setCurrentUser(signedInUser("u-1", "agent-7", "T1"));
    QVERIFY(s.w->showWindow());
    s.w->user.confirmAnswer = false;
    // The two ways to sign out ask with different words, which is how the recorded questions show
    // that both were asked.
    s.in().logout();
    s.in().trayLogout();
    // Longer than the 300 ms after which the sign-in dialog would open, so a sign-out started in
    // spite of the No would be noticed.
    QTest::qWait(500);
    QCOMPARE(s.w->user.shown,
             (QStringList{"confirm|确认登出|确定要登出吗？", "confirm|确认登出|确定要退出登录吗？"}));
    QVERIFY(s.window().isVisible());
    QCOMPARE(s.requestsTo(Logout), 0);
    QVERIFY(s.in().isLoggedIn());
}

void MainWindowSessionTest::signInDialogWaitsForDelayAndSignOut_data()
{
    QTest::addColumn<bool>("answerHeld");
    QTest::newRow("sign-out answered at once") << false;
    QTest::newRow("sign-out answered late") << true;
}

// Yes hides the window and signs out; the sign-in dialog opens once 300 ms have passed and the
// sign-out is over, so nothing of the sign-out can follow a sign-in made in the dialog.
void MainWindowSessionTest::signInDialogWaitsForDelayAndSignOut()
{
    QFETCH(bool, answerHeld);
    SessionWindow s;
    QVERIFY(s.start());
    // With a tray icon, cancelling the dialog leaves the application running.
    s.in().loginSuccess(signedInUser("u-1", "agent-7", "T1"));
    QVERIFY(s.window().isVisible());
    // The 400 ms bound set by start() is replaced by times of a minute and more. While the answer
    // is held back, the sign-out can thus end through that answer and not through its time limit.
    s.manager->setTiming(AuthManager::Timing{3600000, 300000, 60000, 60000});
    if (answerHeld)
        s.server.route("POST", Logout, HttpReply::envelope(200, QJsonValue::Null).held());

    QElapsedTimer clock;
    // -1 stands for "no dialog yet". The script overwrites it with the time since the sign-out
    // began.
    qint64 dialogAt = -1;
    s.w->user.confirmAnswer = true;
    s.w->user.dialogScript = [&](QDialog *dialog) {
        dialogAt = clock.elapsed();
        // Anything but the login dialog gets -1, so a different dialog would not pass for a
        // cancelled sign-in.
        return qobject_cast<LoginDialog *>(dialog) ? int(QDialog::Rejected) : -1;
    };
    clock.start();
    s.in().logout();
    QVERIFY(!s.window().isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(s.requestsTo(Logout), 1, 5000);

    if (answerHeld) {
        // More than twice the delay of 300 ms. That the dialog has not opened by now can be due
        // only to the sign-out that is still unanswered.
        QTest::qWait(700);
        QCOMPARE(dialogAt, qint64(-1));
        // Until the sign-out is over, the user still counts as signed in, although the window is
        // already hidden.
        QVERIFY(s.in().isLoggedIn());
        s.server.releaseAll();
    }
    QTRY_VERIFY_WITH_TIMEOUT(dialogAt >= 0, 5000);
    // In the row answered at once, the reply is there long before the 300 ms are over, and the
    // delay still has to be kept.
    QVERIFY2(dialogAt >= 300, qPrintable(QString::number(dialogAt)));
    QCOMPARE(s.w->user.shown.constLast(), QString("dialog|澜雀 - 登录"));
    QVERIFY(!s.in().isLoggedIn());
    QVERIFY(!s.in().currentUser());
    QCOMPARE(s.in().threads().size(), 0);
    QCOMPARE(s.in().statusText(), QString("已登出"));
    QVERIFY(!s.window().isVisible());
}

// A sign-out the service answers only after the user signed in again through the dialog:
// the new session keeps its token, its saved credentials, its MQTT session and its window.
void MainWindowSessionTest::lateSignOutCannotUndoANewerSignIn()
{
    QVERIFY2(ZvTest::Broker::isAvailable(), "mosquitto not installed");
    ZvTest::Broker broker(ZvTest::Broker::Mode::PasswordFile);
    // The broker accepts this one name and token. A connection therefore proves that the new
    // user's credentials were used and not the old ones.
    broker.setCredentials(QStringLiteral("agent-8"), QStringLiteral("T2"));
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    Config::instance()->setMqttUrl(QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()));

    SessionWindow s;
    QVERIFY(s.start());
    s.http.setAccessToken(QStringLiteral("T1"));
    s.window().setCurrentUser(signedInUser("u-1", "agent-7", "T1"));
    QVERIFY(s.w->showWindow());
    s.server.route("POST", Logout, HttpReply::envelope(200, QJsonValue::Null).held());
    s.w->user.confirmAnswer = true;
    // The script emits the dialog's success signal and returns without running it, so the new
    // sign-in happens within the same call and before the held answer can be released.
    s.w->user.dialogScript = [](QDialog *dialog) {
        auto *login = qobject_cast<LoginDialog *>(dialog);
        emit login->loginSuccess(signedInUser("u-2", "agent-8", "T2"));
        return int(QDialog::Accepted);
    };
    s.in().logout();
    // Unanswered, the sign-out ends locally at its bound; then the dialog signs in anew.
    QTRY_VERIFY_WITH_TIMEOUT(s.window().isVisible(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(s.mqtt.isConnected(), 10000);
    QCOMPARE(s.in().currentUser()->uid, QString("u-2"));

    // Now the old answer arrives. Its handler would clear the token, the saved session and the
    // connection if it still belonged to the running session.
    s.server.releaseAll();
    QTest::qWait(500);
    QCOMPARE(s.nextBearer(), QString("T2"));
    // The saved session reads access token, refresh token, uid and the two flags, joined by bars.
    QCOMPARE(ZvTest::savedSession(), QString("T2|T2-refresh|u-2|remember|auto"));
    QVERIFY(s.mqtt.isConnected());
    QVERIFY(s.in().isLoggedIn());
    QCOMPARE(s.in().currentUser()->uid, QString("u-2"));
    QVERIFY(s.window().isVisible());
}

// The tray's "退出登录" while an unanswered sign-out runs: that sign-out alone ends, so nothing
// signs out the user who signs in after it.
void MainWindowSessionTest::secondSignOutWhileOneRunsIsIgnored()
{
    SessionWindow s;
    QVERIFY(s.start());
    s.http.setAccessToken(QStringLiteral("T1"));
    s.window().setCurrentUser(signedInUser("u-1", "agent-7", "T1"));
    QVERIFY(s.w->showWindow());
    s.server.route("POST", Logout, HttpReply::envelope(200, QJsonValue::Null).held());
    s.w->user.confirmAnswer = true;
    s.w->user.dialogScript = [](QDialog *dialog) {
        auto *login = qobject_cast<LoginDialog *>(dialog);
        emit login->loginSuccess(signedInUser("u-2", "agent-8", "T2"));
        return int(QDialog::Accepted);
    };
    s.in().logout();
    // The tray command has to fall into the running sign-out, so the test first waits until its
    // request is at the server.
    QTRY_COMPARE_WITH_TIMEOUT(s.requestsTo(Logout), 1, 5000);
    // No question may be asked this time. The count of the tray's own wording stays 0 below.
    s.in().trayLogout();

    QTRY_VERIFY_WITH_TIMEOUT(s.window().isVisible(), 5000);
    QCOMPARE(s.in().currentUser()->uid, QString("u-2"));
    // Twice the sign-out bound of 400 ms. A second sign-out that had only been put off would have
    // run by then and signed out the new user.
    QTest::qWait(800);
    s.server.releaseAll();
    QTest::qWait(300);
    QCOMPARE(s.requestsTo(Logout), 1);
    QCOMPARE(s.w->user.shown.count(QStringLiteral("confirm|确认登出|确定要登出吗？")), 1);
    QCOMPARE(s.w->user.shown.count(QStringLiteral("confirm|确认登出|确定要退出登录吗？")), 0);
    QVERIFY(s.in().isLoggedIn());
    QCOMPARE(s.in().currentUser()->uid, QString("u-2"));
    QCOMPARE(ZvTest::savedSession(), QString("T2|T2-refresh|u-2|remember|auto"));
    QVERIFY(s.window().isVisible());
}

void MainWindowSessionTest::reSignInSavesTheSessionAndConnectsMqtt_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("mqttUser");
    QTest::newRow("user name") << "agent-8" << "agent-8";
    // The broker accepts the uid alone in this row, so the connection succeeds only if the uid
    // stands in for the empty user name.
    QTest::newRow("no user name: the uid") << "" << "u-2";
}

void MainWindowSessionTest::reSignInSavesTheSessionAndConnectsMqtt()
{
    QFETCH(QString, username);
    QFETCH(QString, mqttUser);
    QVERIFY2(ZvTest::Broker::isAvailable(), "mosquitto not installed");
    ZvTest::Broker broker(ZvTest::Broker::Mode::PasswordFile);
    broker.setCredentials(mqttUser, QStringLiteral("T2"));
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    Config::instance()->setMqttUrl(QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()));

    SessionWindow s;
    QVERIFY(s.start());
    s.window().setCurrentUser(signedInUser("u-1", "agent-7", "T1"));
    // The first user's query is awaited so that the second one counted below belongs to the new
    // user, which the token then confirms.
    QTRY_COMPARE_WITH_TIMEOUT(s.requestsTo(ThreadQuery), 1, 5000);
    UserPtr next = signedInUser("u-2", username, "T2");
    // An address the window does not fetch. The label therefore shows the initial of the nickname,
    // and no picture request mixes with the others.
    next->avatar = QStringLiteral("file:///nowhere.png");
    s.w->user.confirmAnswer = true;
    s.w->user.dialogScript = [next](QDialog *dialog) {
        emit qobject_cast<LoginDialog *>(dialog)->loginSuccess(next);
        return int(QDialog::Accepted);
    };
    s.in().logout();
    QTRY_VERIFY_WITH_TIMEOUT(s.window().isVisible(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(s.mqtt.isConnected(), 10000);

    const Config *config = Config::instance();
    QCOMPARE(ZvTest::savedSession(), QString("T2|T2-refresh|u-2|remember|auto"));
    // The user name is saved as it came, even when it is empty and the uid was used for MQTT.
    QCOMPARE(config->getUsername(), username);
    QCOMPARE(config->getNickname(), QString("新用户"));
    QCOMPARE(config->getLanguage(), QString("en"));
    QTRY_COMPARE_WITH_TIMEOUT(s.requestsTo(ThreadQuery), 2, 5000);
    // The new session's token must already be in place when the list is loaded. A query sent too
    // early would still carry T1.
    QCOMPARE(bearer(s.lastRequestTo(ThreadQuery)), QString("T2"));
    QCOMPARE(s.in().sidebarAvatar()->text(), QString("新"));
}

// The dialog's session goes to the session manager, which refreshes it on its schedule.
void MainWindowSessionTest::reSignInIsRefreshedLikeAnyOther()
{
    // Nowhere that answers: the MQTT sign-in is not what this is about.
    Config::instance()->setMqttUrl(QStringLiteral("mqtt://127.0.0.1:1"));
    SessionWindow s;
    QVERIFY(s.start());
    AuthManager::Timing timing;
    // The refresh is due the lead time before the token ends: 1300 - 1000 = 300 ms after the
    // sign-in. That is above the smallest interval of 100 ms, so the lower bound does not
    // interfere.
    timing.tokenLifetimeMs = 1300;
    timing.refreshLeadMs = 1000;
    timing.minRefreshIntervalMs = 100;
    timing.logoutTimeoutMs = 400;
    s.manager->setTiming(timing);
    const QString refreshPath = QStringLiteral("/auth/v1/refresh");
    // The answer brings a new access token and no new refresh token.
    s.server.route("POST", refreshPath, HttpReply::envelope(200, QJsonObject{{"accessToken", "T3"}}));
    s.window().setCurrentUser(signedInUser("u-1", "agent-7", "T1"));
    s.w->user.confirmAnswer = true;
    s.w->user.dialogScript = [](QDialog *dialog) {
        emit qobject_cast<LoginDialog *>(dialog)->loginSuccess(signedInUser("u-2", "agent-8", "T2"));
        return int(QDialog::Accepted);
    };
    s.in().logout();
    QTRY_VERIFY_WITH_TIMEOUT(s.window().isVisible(), 5000);

    QTRY_VERIFY_WITH_TIMEOUT(s.requestsTo(refreshPath) >= 1, 5000);
    const HttpRequestRecord refresh = s.lastRequestTo(refreshPath);
    QCOMPARE(refresh.jsonBody(), QJsonObject({{"refreshToken", "T2-refresh"}}));
    // The refresh request itself still goes out with the old access token. T3 replaces it once the
    // answer is in.
    QCOMPARE(bearer(refresh), QString("T2"));
    // The new token has to arrive in two places: in the saved configuration and, checked next, in
    // the HTTP client's following requests.
    QTRY_COMPARE_WITH_TIMEOUT(Config::instance()->getAccessToken(), QString("T3"), 5000);
    QCOMPARE(s.nextBearer(), QString("T3"));
}

void MainWindowSessionTest::cancelledReSignInWithTrayLeavesTheWindowHidden_data()
{
    QTest::addColumn<bool>("closeButton");
    QTest::newRow("cancelled") << false;
    QTest::newRow("closed") << true;
}

// The real dialog, run and cancelled inside the application's own event loop: with the window in
// the tray, the dialog is its only window, and closing it must not end the application.
void MainWindowSessionTest::cancelledReSignInWithTrayLeavesTheWindowHidden()
{
    QFETCH(bool, closeButton);
    SessionWindow s;
    QVERIFY(s.start(SessionWindow::Order::StartUp, true));
    s.in().loginSuccess(signedInUser("u-1", "agent-7", "T1"));
    // A visible tray icon is the precondition: it is what allows the window to stay hidden after
    // the dialog without ending the application.
    QVERIFY(s.in().trayIcon() && s.in().trayIcon()->isVisible());
    s.w->user.confirmAnswer = true;
    bool asked = false;
    s.w->user.dialogScript = [&asked, closeButton](QDialog *dialog) {
        asked = true;
        // The timer fires inside the dialog's own event loop, which exec() starts two statements
        // later. It is bound to the dialog, so it cannot fire after the dialog is gone.
        QTimer::singleShot(100, dialog, [dialog, closeButton] {
            if (closeButton)
                dialog->close();
            else
                dialog->reject();
        });
        return dialog->exec();
    };
    // The sign-out is started from within the application's loop, so that a quit caused by the
    // last window closing would really end that loop.
    QTimer::singleShot(0, s.w->window.get(), [&s] { s.in().trayLogout(); });
    // Exit code 7 is the test's own. If closing the dialog ended the application, exec() would
    // return earlier and with 0.
    QTimer::singleShot(2000, qApp, [] { QCoreApplication::exit(7); });
    // Still running: the loop ends by its own timer, not by the application quitting.
    QCOMPARE(QCoreApplication::exec(), 7);
    // Without this check the test would also pass if the dialog had never opened.
    QVERIFY(asked);
    QVERIFY(!s.window().isVisible());
}

// After "退出登录" and a cancelled dialog nobody is signed in: the tray menu and the window's
// settings menu offer "登录", which opens the dialog, and no longer "退出登录"; nothing in the
// window shows the signed-out user.
void MainWindowSessionTest::cancelledSignInAfterSignOutLeavesAWayBack()
{
    SessionWindow s;
    QVERIFY(s.start());
    // A real picture, so that the label first shows something that the sign-out must take away
    // again.
    QImage face(QSize(8, 8), QImage::Format_RGB32);
    face.fill(Qt::darkCyan);
    s.server.route("GET", QStringLiteral("/avatar.png"), HttpReply::raw(200, ZvTest::encoded(face), "image/png"));
    UserPtr user = signedInUser("u-1", "agent-7", "T1");
    user->avatar = s.server.baseUrl() + QStringLiteral("avatar.png");
    s.in().loginSuccess(user);
    // The window gets the user a second time, as the direct sign-in and the setter are separate
    // ways in. The avatar is awaited afterwards.
    s.window().setCurrentUser(user);
    QTRY_VERIFY_WITH_TIMEOUT(!s.in().sidebarAvatar()->pixmap().isNull(), 5000);
    QMenu *tray = s.in().trayIcon()->contextMenu();
    QMenu *settings = s.in().settingsMenu();
    // The state before the sign-out is checked as well, because the entries expected later must be
    // the result of a change.
    QVERIFY(shownEntries(tray).contains("退出登录"));
    QVERIFY(!shownEntries(tray).contains("登录"));

    int dialogs = 0;
    s.w->user.confirmAnswer = true;
    s.w->user.dialogScript = [&dialogs](QDialog *) {
        ++dialogs;
        return int(QDialog::Rejected);
    };
    s.in().logout();
    QTRY_COMPARE_WITH_TIMEOUT(dialogs, 1, 5000);
    QVERIFY(!s.window().isVisible());
    QVERIFY(!s.in().isLoggedIn());

    // Entries are compared in order and with their separators. Signed out, 登录 takes the place that
    // 退出登录 has when someone is signed in.
    QCOMPARE(shownEntries(tray), (QStringList{"显示窗口", "-", "登录", "-", "查看日志", "-", "退出"}));
    QCOMPARE(shownEntries(settings), (QStringList{"登录", "查看日志", "-", "关于"}));
    QVERIFY(s.in().sidebarAvatar()->pixmap().isNull());
    QCOMPARE(s.in().sidebarAvatar()->text(), QString("澜"));
    const QLabel *profileName = s.in().mePage()->findChild<QLabel *>(QStringLiteral("profileName"));
    QVERIFY(profileName);
    QCOMPARE(profileName->text(), QString("未登录"));
    // A copy of the boxes recorded so far. With nobody signed in, both sign-out commands must end
    // without asking, so the record stays equal to it.
    const QStringList asked = s.w->user.shown;
    s.in().logout();
    s.in().trayLogout();
    QCOMPARE(s.w->user.shown, asked);

    // From the tray, cancelled again: the window stays in the tray.
    QAction *trayLogin = shownAction(tray, QStringLiteral("登录"));
    QVERIFY(trayLogin);
    // From the menu the dialog opens within the call, with no delay as after a sign-out, so the
    // count is right on the next line.
    trayLogin->trigger();
    QCOMPARE(dialogs, 2);
    QVERIFY(!s.window().isVisible());

    // From the window, signed in: the menus turn back.
    shownAction(tray, QStringLiteral("显示窗口"))->trigger();
    QVERIFY(s.window().isVisible());
    // The script is replaced for the third dialog: this one signs in instead of cancelling.
    s.w->user.dialogScript = [&dialogs](QDialog *dialog) {
        ++dialogs;
        emit qobject_cast<LoginDialog *>(dialog)->loginSuccess(signedInUser("u-2", "agent-8", "T2"));
        return int(QDialog::Accepted);
    };
    QAction *windowLogin = shownAction(settings, QStringLiteral("登录"));
    QVERIFY(windowLogin);
    windowLogin->trigger();
    QCOMPARE(dialogs, 3);
    QVERIFY(s.in().isLoggedIn());
    // The second user has no picture, so the initial must be back in place of the first user's
    // picture.
    QCOMPARE(s.in().sidebarAvatar()->text(), QString("新"));
    QCOMPARE(shownEntries(tray), (QStringList{"显示窗口", "-", "退出登录", "-", "查看日志", "-", "退出"}));
    QCOMPARE(shownEntries(settings), (QStringList{"退出登录", "刷新会话", "查看日志", "-", "关于"}));
}

// The tray's sign-out question, answered No while the window sits in the tray.
void MainWindowSessionTest::trayQuestionAnsweredNoLeavesTheApplicationRunning()
{
    // The window is built without the fixture, so its question is a real message box that has to
    // be found and clicked. A scripted answer would not show what closing the box does to the
    // application.
    MainWindow window;
    MainWindowAccess in(window);
    // The signed-in flag is set by hand because the command ends without a question when nobody is
    // signed in. No user or service is needed for a No.
    in.isLoggedIn() = true;
    QString asked;
    // The call blocks in the box's own event loop. The two timers started next still run there,
    // and the first of them answers the question.
    QTimer::singleShot(0, &window, [&in] { in.trayLogout(); });
    QTimer::singleShot(100, qApp, [&asked] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            // The box is searched among the top-level windows, as the test holds no pointer to it.
            // Its text is kept, so an unanswered question would show as an empty comparison.
            if (auto *box = qobject_cast<QMessageBox *>(top); box && box->isVisible()) {
                asked = box->text();
                box->button(QMessageBox::No)->click();
            }
        }
    });
    // If closing the box quit the application, the loop would end before these 1500 ms and return
    // 0 instead of 7.
    QTimer::singleShot(1500, qApp, [] { QCoreApplication::exit(7); });
    QCOMPARE(QCoreApplication::exec(), 7);
    QCOMPARE(asked, QString("确定要退出登录吗？"));
    QVERIFY(!window.isVisible());
}

// Without the HTTP client and the user the page loads nothing; the MQTT state shows in it.
void MainWindowSessionTest::mePageGetsClientUserAndMqttState()
{
    SessionWindow s;
    QVERIFY(s.start());
    MePageAccess me(*s.in().mePage());
    QVERIFY(me.workspaceApi());
    s.http.setAccessToken(QStringLiteral("T1"));
    s.window().setCurrentUser(signedInUser("u-1", "agent-7", "T1"));
    // The nickname is looked for in any label of the profile, so the test does not depend on where
    // the form puts it.
    const auto labels = me.profile()->findChildren<QLabel *>();
    QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel *l) { return l->text() == "新用户"; }));

    // The page is told through the window: the test emits the client's signals and reads the
    // labels at once, with no broker involved.
    emit s.mqtt.connected();
    for (QLabel *status : s.in().mePage()->findChildren<QLabel *>(QStringLiteral("mqttStatus")))
        QCOMPARE(status->text(), QString("已连接"));
    emit s.mqtt.disconnected();
    for (QLabel *status : s.in().mePage()->findChildren<QLabel *>(QStringLiteral("mqttStatus")))
        QCOMPARE(status->text(), QString("未连接"));

    s.server.route("GET", QStringLiteral("/api/v1/favorite/query/org"),
                   HttpReply::envelope(200, QJsonObject{{"content", QJsonArray()}, {"last", true}}));
    // Choosing this section makes the page send a request of its own. Its token shows that the
    // page uses the client the window was given.
    me.sections()->setCurrentRow(3);
    QTRY_COMPARE_WITH_TIMEOUT(s.requestsTo(QStringLiteral("/api/v1/favorite/query/org")), 1, 5000);
    QCOMPARE(bearer(s.lastRequestTo(QStringLiteral("/api/v1/favorite/query/org"))), QString("T1"));
}

// Whichever tab signs in, 个人资料 shows the e-mail the service's sign-in answer carries.
void MainWindowSessionTest::theProfileShowsTheEMailTheServiceGave_data()
{
    QTest::addColumn<int>("tab");
    QTest::newRow("account") << 0;
    QTest::newRow("SMS") << 1;
    QTest::newRow("QR code") << 2;
}

void MainWindowSessionTest::theProfileShowsTheEMailTheServiceGave()
{
    QFETCH(int, tab);
    SessionWindow s;
    QVERIFY(s.start());
    s.http.setAccessToken(QStringLiteral("TA"));
    s.window().setCurrentUser(signedInUser("u-A", "agent-A", "TA"));
    // One answer serves both sign-in paths, so a difference between the tabs would come from the
    // dialog and not from the service.
    const HttpReply accepted = HttpReply::envelope(
        200, QJsonObject{{"accessToken", "TB"},
                         {"refreshToken", "TB-refresh"},
                         {"user", QJsonObject{{"uid", "u-B"}, {"username", "agent-B"}, {"nickname", "B"},
                                              {"email", "b@example.com"}, {"mobile", "13800138000"}}}});
    // The handler is asked before the routes, and an empty result passes the request on to them.
    // It refers to local variables of this test, which outlive the exchange.
    s.server.setHandler([&](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path == QLatin1String("/auth/v1/login") || r.path == QLatin1String("/auth/v1/login/mobile"))
            return accepted;
        if (r.path == QLatin1String("/auth/v1/scan/query")) {
            // The first QR query asks for a new code and is told to wait. The next one is answered
            // as confirmed, with a one-time code and a phone number, from which the dialog gets to
            // one of the two sign-in paths above.
            const bool first = r.query.queryItemValue(QStringLiteral("forceRefresh")) == QLatin1String("true");
            return HttpReply::envelope(200, first ? QJsonObject{{"status", "PENDING"}, {"content", "qr"}}
                                                  : QJsonObject{{"status", "CONFIRMED"},
                                                                {"content", "one-time"},
                                                                {"receiver", "13800138000"}});
        }
        return std::nullopt;
    });
    s.w->user.confirmAnswer = true;
    s.w->user.dialogScript = [tab](QDialog *dialog) {
        auto *login = qobject_cast<LoginDialog *>(dialog);
        LoginDialogAccess in(*login);
        // Set for all three tabs, before the part that differs between them.
        in.privacyCheckBox()->setChecked(true);
        if (tab == 0) {
            in.usernameEdit()->setText(QStringLiteral("agent-B"));
            in.passwordEdit()->setText(QStringLiteral("pw-B"));
            in.accountCaptchaEdit()->setText(QStringLiteral("abcd"));
            in.accountLoginButton()->click();
        } else if (tab == 1) {
            in.tabWidget()->setCurrentIndex(1);
            in.phoneEdit()->setText(QStringLiteral("13800138000"));
            in.smsCodeEdit()->setText(QStringLiteral("123456"));
            in.mobileCaptchaEdit()->setText(QStringLiteral("abcd"));
            in.mobileLoginButton()->click();
        } else {
            // Polling every 20 ms keeps the wait for the confirmed answer short. It is set before
            // the tab is opened, which is where the QR sign-in begins.
            login->setScanPollInterval(20);
            in.tabWidget()->setCurrentIndex(2);
        }
        return dialog->exec();
    };
    s.in().logout();
    // Between sign-out and sign-in there is no current user, so the pointer is tested before the
    // uid is read.
    QTRY_VERIFY_WITH_TIMEOUT(s.in().currentUser() && s.in().currentUser()->uid == QLatin1String("u-B"), 10000);

    MePageAccess me(*s.in().mePage());
    auto *form = qobject_cast<QScrollArea *>(me.profile())->widget()->findChild<QFormLayout *>();
    QVERIFY(form);
    QString shown;
    // The e-mail is found by the label of its row, so other rows may be added or moved. If the row
    // were not there, the text would stay empty and the comparison would fail.
    for (int row = 0; row < form->rowCount(); ++row) {
        auto *label = qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::LabelRole)->widget());
        if (label && label->text() == QStringLiteral("邮箱"))
            shown = qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::FieldRole)->widget())->text();
    }
    QCOMPARE(shown, QStringLiteral("b@example.com"));
}

void MainWindowSessionTest::contactsPageLoadsAndItsChatsOpenOnTheChatPage()
{
    SessionWindow s;
    QVERIFY(s.start());
    s.http.setAccessToken(QStringLiteral("T1"));
    const QString members = QStringLiteral("/api/v1/member/query/org");
    s.server.route("GET", members,
                   HttpReply::envelope(200, QJsonObject{{"content", QJsonArray{QJsonObject{
                                                                       {"uid", "m-1"}, {"nickname", "李娜"}}}},
                                                        {"last", true}}));
    s.window().setCurrentUser(signedInUser("u-1", "agent-7", "T1"));
    // The directory is loaded when the page is opened. The request is awaited afterwards, and its
    // token shows which client sent it.
    s.in().navButton(1)->click();
    QCOMPARE(s.in().pageStack()->currentIndex(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(s.requestsTo(members), 1, 5000);
    QCOMPARE(bearer(s.lastRequestTo(members)), QString("T1"));
    ContactsPageAccess contacts(*s.in().contactsPage());
    QTRY_COMPARE_WITH_TIMEOUT(contacts.directoryList()->count(), 1, 5000);

    // This thread is not among the three the service listed, so the chat page has to open one it
    // has not seen before.
    auto thread = ThreadPtr::create();
    thread->uid = QStringLiteral("t-9");
    thread->title = QStringLiteral("李娜");
    thread->topic = QStringLiteral("org/member/u-1/u-9");
    const int historyBefore = s.requestsTo(QStringLiteral("/api/v1/message/thread/uid"));
    // The reaction is complete when emit returns: page, checked button, current thread and status
    // are compared without waiting. The history alone needs the event loop.
    emit s.in().contactsPage()->chatRequested(thread);
    QCOMPARE(s.in().pageStack()->currentIndex(), 0);
    QVERIFY(s.in().navButton(0)->isChecked());
    QVERIFY(s.in().currentThread());
    QCOMPARE(s.in().currentThread()->uid, QString("t-9"));
    QCOMPARE(s.in().statusText(), QString("已切换到会话: 李娜"));
    // Exactly one history request more than before: opening the thread and switching the page must
    // not each load it.
    QTRY_COMPARE_WITH_TIMEOUT(s.requestsTo(QStringLiteral("/api/v1/message/thread/uid")), historyBefore + 1, 5000);
}

void MainWindowSessionTest::everyChatTabClickReloadsTheThreadList()
{
    SessionWindow s;
    QVERIFY(s.start());
    s.window().setCurrentUser(signedInUser("u-1", "agent-7", "T1"));
    // The sign-in accounts for the first query. Each of the two clicks then adds one, also when
    // the chat page is already shown.
    QTRY_COMPARE_WITH_TIMEOUT(s.requestsTo(ThreadQuery), 1, 5000);
    s.in().navButton(0)->click();
    QTRY_COMPARE_WITH_TIMEOUT(s.requestsTo(ThreadQuery), 2, 5000);
    s.in().navButton(0)->click();
    QTRY_COMPARE_WITH_TIMEOUT(s.requestsTo(ThreadQuery), 3, 5000);
}

void MainWindowSessionTest::aThreadIsReadOnlyWhenItIsShown_data()
{
    QTest::addColumn<bool>("chatFromContacts");
    QTest::newRow("a chat opened from 通讯录 shows t-2") << true;
    QTest::newRow("the chat tab shows t-1") << false;
}

// t-1 is open when the user goes to 通讯录, where a visitor's message in t-1 counts unread. Back
// on the chat page through the chat tab, t-1 is shown and its message read; through a chat with
// t-2 opened from 通讯录, t-2 is shown and nothing of t-1 is reported read.
void MainWindowSessionTest::aThreadIsReadOnlyWhenItIsShown()
{
    QFETCH(bool, chatFromContacts);
    QVERIFY2(ZvTest::Broker::isAvailable(), "mosquitto not installed");
    ZvTest::Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    SessionWindow s;
    QVERIFY(s.start());
    const QString history = QStringLiteral("/api/v1/message/thread/uid");
    const QString read = QStringLiteral("/api/v1/message/read");
    // t-1 holds one message of its visitor; t-2 none.
    s.server.setHandler([history](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path != history)
            return std::nullopt;
        QJsonArray messages;
        if (r.query.queryItemValue(QStringLiteral("threadUid")) == QLatin1String("t-1"))
            messages.append(QJsonObject{{"uid", "m-0"}, {"type", "TEXT"}, {"status", "SENT"}, {"content", "早"},
                                        {"createdAt", "2026-01-05T09:00:00"}, {"threadUid", "t-1"},
                                        {"userUid", "p-1"}});
        return HttpReply::envelope(200, QJsonObject{{"content", messages}, {"totalElements", messages.size()},
                                                    {"number", 0}, {"size", 50}});
    });
    s.server.route("POST", read, HttpReply::envelope(200, true));
    s.server.route("GET", QStringLiteral("/api/v1/member/query/org"),
                   HttpReply::envelope(200, QJsonObject{{"content", QJsonArray{QJsonObject{
                                                                       {"uid", "m-2"}, {"nickname", "李娜"},
                                                                       {"user", QJsonObject{{"uid", "p-2"}}}}}},
                                                        {"last", true}}));
    // The service answers the wish for a chat with the existing thread t-2, so the contact chosen
    // later leads to a row that is already in the list.
    s.server.route("POST", QStringLiteral("/api/v1/thread/create"), HttpReply::envelope(200, threadJson(2)));
    QVERIFY(s.w->showWindow());
    s.http.setAccessToken(QStringLiteral("T1"));
    s.window().setCurrentUser(signedInUser("u-1", "agent-7", "T1"));
    ChatPageAccess chat(*s.in().chatPage());
    QTRY_COMPARE_WITH_TIMEOUT(chat.rows().size(), 3, 5000);
    // The user is set directly here, so the test opens the MQTT connection itself. The last
    // argument is the client id.
    s.mqtt.connectToUrl(QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()), "agent-7", "T1", "u-1/HTTP/x");
    QTRY_VERIFY_WITH_TIMEOUT(s.mqtt.isConnected(), 10000);
    QVERIFY(waitUntilSubscribed(s.mqtt, QStringLiteral("org/member/u-1/p-1")));

    // Read reports are counted per message, because opening t-1 rightly reports m-0 and would hide
    // a wrong report for m-5 in a common count.
    const auto readsOf = [&s, read](const QString &messageUid) {
        int n = 0;
        for (const HttpRequestRecord &r : s.server.requests())
            n += r.path == read && r.jsonBody().value("messageUid").toString() == messageUid ? 1 : 0;
        return n;
    };
    const auto unreadOfFirstThread = [&chat] {
        for (ThreadListItem *row : chat.rows()) {
            if (row->thread()->uid == QLatin1String("t-1"))
                return row->thread()->unreadCount;
        }
        // -1 keeps a row that is not there apart from a thread with nothing unread.
        return -1;
    };
    QTest::mouseClick(chat.rows().at(0), Qt::LeftButton);
    QCOMPARE(s.in().currentThread()->uid, QStringLiteral("t-1"));
    // The first message is reported because the thread is on screen. It shows that read reports
    // work at all, so the zeros below mean something.
    QTRY_COMPARE_WITH_TIMEOUT(readsOf("m-0"), 1, 5000);

    // From here on t-1 is still the open thread of the chat page, but another page covers it. That
    // difference is what the rest of the test is about.
    s.in().navButton(1)->click();
    ContactsPageAccess contacts(*s.in().contactsPage());
    QTRY_COMPARE_WITH_TIMEOUT(contacts.directoryList()->count(), 1, 5000);
    QVERIFY(broker.publish(QStringLiteral("org/member/u-1/p-1"),
                           R"({"uid":"m-5","type":"TEXT","content":"在吗","threadUid":"t-1","userUid":"p-1",)"
                           R"("createdAt":"2026-01-05T10:00:00"})"));
    QTRY_COMPARE_WITH_TIMEOUT(unreadOfFirstThread(), 1, 5000);
    // A read report would leave right after the message was handled. The pause gives it time to
    // reach the server.
    QTest::qWait(100);
    QCOMPARE(readsOf("m-5"), 0);

    if (chatFromContacts) {
        contacts.selectRow(0);
        QTest::mouseClick(contacts.sendMessageButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(s.in().currentThread() && s.in().currentThread()->uid == "t-2", 5000);
        QCOMPARE(s.in().pageStack()->currentIndex(), 0);
        // One history for t-1 earlier and one for t-2 now. A third would mean that t-1 was loaded
        // again on the way.
        QTRY_COMPARE_WITH_TIMEOUT(s.requestsTo(history), 2, 5000);
        QTest::qWait(300);
        QCOMPARE(readsOf("m-5"), 0);
        // The unread message stays unread: switching to the chat page showed t-2 and not the
        // thread it belongs to.
        QCOMPARE(unreadOfFirstThread(), 1);
    } else {
        // The tab brings t-1 back on screen, which reports the waiting message and clears its
        // count without the user choosing the thread again.
        s.in().navButton(0)->click();
        QTRY_COMPARE_WITH_TIMEOUT(readsOf("m-5"), 1, 5000);
        QCOMPARE(s.in().currentThread()->uid, QStringLiteral("t-1"));
        QCOMPARE(unreadOfFirstThread(), 0);
    }
}

// Every received message is announced; only one of the open thread gets a bubble.
void MainWindowSessionTest::receivedMessagesShowOnlyInTheOpenThread()
{
    QVERIFY2(ZvTest::Broker::isAvailable(), "mosquitto not installed");
    ZvTest::Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    SessionWindow s;
    QVERIFY(s.start());
    UserPtr user = signedInUser("u-1", "agent-7", "T1");
    s.window().setCurrentUser(user);
    QTRY_COMPARE_WITH_TIMEOUT(s.in().threads().size(), 3, 5000);
    s.mqtt.connectToUrl(QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()), "agent-7", "T1", "u-1/HTTP/x");
    QTRY_VERIFY_WITH_TIMEOUT(s.mqtt.isConnected(), 10000);
    // Both topics are awaited, so a message that does not show up was held back by the window and
    // not lost before the subscription.
    QVERIFY(waitUntilSubscribed(s.mqtt, QStringLiteral("org/member/u-1/p-1")));
    QVERIFY(waitUntilSubscribed(s.mqtt, QStringLiteral("org/member/u-1/p-2")));
    const auto bubbles = [&s] { return s.in().chatPage()->findChildren<MessageBubble *>().size(); };
    const auto publish = [&broker](int thread, const QString &uid) {
        return broker.publish(QStringLiteral("org/member/u-1/p-%1").arg(thread),
                              QStringLiteral(R"({"uid":"%1","type":"TEXT","content":"消息 %1","threadUid":"t-%2",)"
                                             R"("userUid":"p-%2","createdAt":"2026-01-05T10:00:00"})")
                                  .arg(uid)
                                  .arg(thread)
                                  .toUtf8());
    };
    // This counts changes of the status text. Two announcements with nothing between them would
    // count once, so the test does not rely on it for its last message.
    const auto announced = [&s] { return s.statusCount(QStringLiteral("收到新消息")); };

    // No thread open: announced, not shown.
    QVERIFY(publish(1, "m-1"));
    QTRY_COMPARE_WITH_TIMEOUT(announced(), 1, 5000);
    QCOMPARE(bubbles(), 0);

    s.in().chatPage()->openThread(s.in().threads().at(0));
    QCOMPARE(s.in().currentThread()->uid, QString("t-1"));
    QTRY_COMPARE_WITH_TIMEOUT(s.requestsTo(QStringLiteral("/api/v1/message/thread/uid")), 1, 5000);
    // The history of the opened thread is given time to be shown, so that its bubbles are not
    // counted as new ones later.
    QTest::qWait(200);
    const int before = bubbles();
    QVERIFY(publish(2, "m-2"));
    QTRY_COMPARE_WITH_TIMEOUT(announced(), 2, 5000);
    // Sent after the message for t-2 on the same kind of path. One bubble more at the end
    // therefore means that m-3 got one and m-2 did not.
    QVERIFY(publish(1, "m-3"));
    QTRY_COMPARE_WITH_TIMEOUT(bubbles(), before + 1, 5000);
    QTest::qWait(200);
    QCOMPARE(bubbles(), before + 1);
}

void MainWindowSessionTest::signOutAndInAsTheSameUserLeavesNoDeafThread()
{
    // Without a broker this test is skipped, while the others in this file that need one report a
    // failure.
    if (!ZvTest::Broker::isAvailable())
        QSKIP("mosquitto is not installed");
    ZvTest::Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    Config::instance()->setMqttUrl(QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()));
    SessionWindow s;
    QVERIFY(s.start());
    s.window().setCurrentUser(signedInUser("u-1", "agent-7", "T1"));
    QTRY_COMPARE_WITH_TIMEOUT(s.in().threads().size(), 3, 5000);
    ChatPageAccess page(*s.in().chatPage());
    QTRY_COMPARE_WITH_TIMEOUT(page.rows().size(), 3, 5000);
    // A thread is opened before the sign-out, as the test asks what remains of it for the same
    // user afterwards.
    emit page.rows().at(0)->clicked();
    QCOMPARE(s.in().currentThread()->uid, QStringLiteral("t-1"));

    s.w->user.confirmAnswer = true;
    s.w->user.dialogScript = [](QDialog *dialog) {
        // The same uid and token as before. The window cannot recognise the new sign-in by a
        // different user and still has to start from a clean state.
        emit qobject_cast<LoginDialog *>(dialog)->loginSuccess(signedInUser("u-1", "agent-7", "T1"));
        return int(QDialog::Accepted);
    };
    s.in().logout();
    QTRY_VERIFY_WITH_TIMEOUT(s.window().isVisible(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(s.mqtt.isConnected(), 10000);
    // The second query belongs to the new sign-in. The three rows are checked after it, since the
    // rows of the first list would look the same.
    QTRY_COMPARE_WITH_TIMEOUT(s.requestsTo(ThreadQuery), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(page.rows().size(), 3, 5000);
    // The window forgot its open thread; the page shows none either.
    QVERIFY(!s.in().currentThread());
    QVERIFY(!page.currentThread());
    QVERIFY(page.chatTitleLabel()->text().isEmpty());
    // With no thread open there is nowhere to send to, so both the input and the button are
    // disabled.
    QVERIFY(!page.inputEdit()->isEnabled());
    QVERIFY(!page.sendButton()->isEnabled());
    for (ThreadListItem *row : page.rows())
        QVERIFY(!row->isSelected());

    // Opened again (its empty history shown first), the thread hears its topic.
    const auto historiesShown = [] {
        return ZvTest::sinkMessages(QStringLiteral("ChatPage")).filter(QStringLiteral("加载消息失败或无消息")).size();
    };
    // Counted before the click, so that an earlier opening of the same thread is not mistaken for
    // this one.
    const qsizetype shown = historiesShown();
    emit page.rows().at(0)->clicked();
    QCOMPARE(s.in().currentThread()->uid, QStringLiteral("t-1"));
    QTRY_VERIFY_WITH_TIMEOUT(historiesShown() > shown, 5000);
    // If the page still believed the topic to be subscribed from before the sign-out, it would not
    // ask again and the new connection would stay deaf. The probe would then not come back.
    QVERIFY(waitUntilSubscribed(s.mqtt, QStringLiteral("org/member/u-1/p-1")));
    QVERIFY(broker.publish(QStringLiteral("org/member/u-1/p-1"),
                           R"({"uid":"m-1","type":"TEXT","content":"又来了","threadUid":"t-1","userUid":"p-1",)"
                           R"("createdAt":"2026-01-05T10:00:00"})"));
    QTRY_VERIFY_WITH_TIMEOUT(page.bubble(QStringLiteral("m-1")), 10000);
    // One bubble: the history was empty and the message was shown once.
    QCOMPARE(page.bubbles().size(), 1);
}

// A, of an organisation, signs out; B, of none, signs in through the dialog and writes in a
// thread of no organisation: B's message carries nothing of A's.
void MainWindowSessionTest::nothingOfTheSignedOutAccountGoesOutAsTheNext()
{
    // Nowhere that answers: B's message goes over REST, where the peer sees it whole.
    Config *config = Config::instance();
    config->setMqttUrl(QStringLiteral("mqtt://127.0.0.1:1"));
    SessionWindow s;
    QVERIFY(s.start());
    // A's session as the dialog and the window saved it.
    config->setOrgUid(QStringLiteral("org-of-A"));
    config->setUsername(QStringLiteral("agent-A"));
    config->setNickname(QStringLiteral("Nick of A"));
    config->setAvatar(QStringLiteral("http://127.0.0.1:9/avatar-of-A.png"));
    config->setUserType(QStringLiteral("AGENT"));
    config->save();
    s.window().setCurrentUser(signedInUser("u-A", "agent-A", "TA"));
    QTRY_COMPARE_WITH_TIMEOUT(s.requestsTo(ThreadQuery), 1, 5000);

    const QString restSend = QStringLiteral("/api/v1/message/rest/send");
    s.server.route("POST", restSend, HttpReply::envelope(200, QJsonObject{{"uid", "srv-1"}}));
    s.signOutMeansBSignsIn();
    s.in().logout();
    QTRY_VERIFY_WITH_TIMEOUT(s.window().isVisible(), 10000);
    QCOMPARE(s.in().currentUser()->uid, QStringLiteral("u-B"));

    ChatPageAccess page(*s.in().chatPage());
    // The second query is B's. A click before B's list arrived would act on rows that are about to
    // be replaced.
    QTRY_COMPARE_WITH_TIMEOUT(s.requestsTo(ThreadQuery), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(page.rows().size(), 3, 5000);
    emit page.rows().at(0)->clicked();
    page.inputEdit()->setFocus();
    page.inputEdit()->setPlainText(QStringLiteral("B writes"));
    page.sendButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(s.requestsTo(restSend), 1, 5000);
    // The raw body is searched and not a parsed field, because the sender's details may sit in
    // nested JSON or inside a text.
    const QByteArray sent = s.lastRequestTo(restSend).body;
    QVERIFY2(sent.contains("B writes"), sent.constData());
    QVERIFY2(sent.contains("u-B"), sent.constData());
    // The key orgUid itself must be absent as well: B belongs to no organisation, so even an empty
    // entry would be wrong.
    for (const char *ofA : {"org-of-A", "orgUid", "agent-A", "Nick of A", "avatar-of-A"})
        QVERIFY2(!sent.contains(ofA), sent.constData());
    QCOMPARE(config->getOrgUid(), QString());
    QCOMPARE(config->getUsername(), QStringLiteral("agent-B"));
}

void MainWindowSessionTest::whatOneUserOpenedEndsWithThatUser_data()
{
    // The title also selects how the test opens the window, since the three differ in what has to
    // be clicked.
    QTest::addColumn<QString>("title"); // the window A opens
    QTest::newRow("the forward chooser") << "选择转发会话";
    QTest::newRow("the message search") << "搜索消息";
    QTest::newRow("the file chooser") << "选择文件";
}

// A opens a window over a thread of theirs, signs out from the tray while it is open, and B signs
// in: the window has closed with A, and nothing of A's goes out under B.
void MainWindowSessionTest::whatOneUserOpenedEndsWithThatUser()
{
    QFETCH(QString, title);
    Config *config = Config::instance();
    config->setMqttUrl(QStringLiteral("mqtt://127.0.0.1:1"));
    SessionWindow s;
    QVERIFY(s.start());
    const QString secret = QStringLiteral("A 的私密消息：合同价 88 万");
    // The message comes from a visitor and carries the current time. Its uid m-A and its text are
    // the two marks that are looked for in B's requests.
    const QJsonObject ofA{{"uid", "m-A"},         {"type", "TEXT"},     {"status", "SENT"},
                          {"content", secret},    {"threadUid", "t-1"}, {"userUid", "visitor-1"},
                          {"createdAt", QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))}};
    // The same page answers the history and the search, so A's message is both on screen and among
    // the search results.
    const HttpReply page = HttpReply::envelope(200, QJsonObject{{"content", QJsonArray{ofA}}, {"totalElements", 1},
                                                                {"number", 0}, {"size", 50}});
    s.server.route("GET", QStringLiteral("/api/v1/message/thread/uid"), page);
    s.server.route("GET", QStringLiteral("/api/v1/message/query"), page);
    QVERIFY(s.w->showWindow());
    s.window().setCurrentUser(signedInUser("u-A", "agent-A", "TA"));
    ChatPageAccess chat(*s.in().chatPage());
    QTRY_COMPARE_WITH_TIMEOUT(chat.rows().size(), 3, 5000);
    emit chat.rows().at(0)->clicked();
    // The bubble has to be there before the forward chooser can be opened from it.
    QTRY_VERIFY_WITH_TIMEOUT(chat.bubble(QStringLiteral("m-A")), 5000);

    s.signOutMeansBSignsIn();
    QPointer<QWidget> opened;
    bool signedOut = false;
    // The tray's 退出登录 while the window is open, its own loop running or not.
    const auto signOutFromTheTray = [&](QWidget *window) {
        opened = window;
        s.in().trayLogout();
        signedOut = true;
    };
    // It is called for modal windows. The title is compared because the sign-in dialog for B is
    // modal too and must not trigger another sign-out.
    ModalPlayer user([&](QWidget *modal) {
        if (modal->windowTitle() == title)
            signOutFromTheTray(modal);
    });
    if (title == QStringLiteral("选择转发会话")) {
        MessageBubble *bubble = chat.bubble(QStringLiteral("m-A"));
        emit bubble->forwardRequested(bubble->message());
    } else if (title == QStringLiteral("选择文件")) {
        chat.toolButton(QStringLiteral("文件"))->click();
    } else {
        // The search window does not block, so the test finds it as a child of the page, uses it
        // and signs out from here rather than through the player.
        chat.chatHeader()->findChildren<QPushButton *>().first()->click();
        QDialog *search = nullptr;
        QTRY_VERIFY((search = s.in().chatPage()->findChild<QDialog *>()) != nullptr);
        QCOMPARE(search->windowTitle(), title);
        search->findChild<QLineEdit *>()->setText(QStringLiteral("合同"));
        QTest::keyClick(search->findChild<QLineEdit *>(), Qt::Key_Return);
        // The search holds A's message when the sign-out comes. An empty search window would have
        // nothing to leave behind.
        QTRY_COMPARE_WITH_TIMEOUT(search->findChild<QListWidget *>()->count(), 1, 5000);
        signOutFromTheTray(search);
    }
    QTRY_VERIFY_WITH_TIMEOUT(signedOut, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(s.window().isVisible() && s.in().currentUser() && s.in().currentUser()->uid == "u-B",
                             10000);
    // The pointer is null if the window was deleted. Closed but still existing is accepted as
    // well.
    QVERIFY2(!opened || !opened->isVisible(), qPrintable(title));
    QTRY_COMPARE_WITH_TIMEOUT(chat.rows().size(), 3, 5000);
    QTest::qWait(200);
    int underB = 0;
    for (const HttpRequestRecord &r : s.server.requests()) {
        // Requests without B's token, such as those A sent earlier, may contain A's message and
        // are passed over.
        if (bearer(r) != QLatin1String("TB"))
            continue;
        ++underB;
        // The message's uid is searched in the target too, since a query parameter would carry it
        // there and not in the body.
        QVERIFY2(!r.body.contains(secret.toUtf8()) && !r.body.contains("m-A") && !r.target.contains("m-A"),
                 r.target.constData());
    }
    // Without a request under B's token the loop would have checked nothing and the test would
    // pass for no reason.
    QVERIFY(underB > 0);
}

// A reads a customer's message and answers it over MQTT with the log viewer open, signs out, and B
// signs in: the viewer is still open, and neither it, an export nor the log itself holds a word
// of A's conversation; the viewer says it was cleared and goes on showing B's lines.
void MainWindowSessionTest::oneUsersConversationDoesNotOutliveTheUserInTheLog()
{
    QVERIFY2(ZvTest::Broker::isAvailable(), "mosquitto not installed");
    ZvTest::Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    Config::instance()->setMqttUrl(QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()));
    SessionWindow s;
    QVERIFY(s.start());
    // Two texts with different ways into the log: this one is read from the history, the next is
    // written by A and sent over MQTT.
    const QString read = QStringLiteral("客户甲的底价：每吨 4800 元");
    const QString written = QStringLiteral("好的收到，马上安排");
    const QJsonObject ofA{{"uid", "m-A"},       {"type", "TEXT"},     {"status", "SENT"},
                          {"content", read},    {"threadUid", "t-1"}, {"userUid", "visitor-1"},
                          {"createdAt", QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))}};
    s.server.route("GET", QStringLiteral("/api/v1/message/thread/uid"),
                   HttpReply::envelope(200, QJsonObject{{"content", QJsonArray{ofA}}, {"totalElements", 1},
                                                        {"number", 0}, {"size", 50}}));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString exported = folder.filePath(QStringLiteral("log.txt"));
    LogWindow *viewer = s.in().logWindow();
    QStringList told;
    LogWindow::Prompts prompts;
    // The viewer's questions are answered by functions, so no real box or file dialog blocks the
    // test. The messages it would show are collected in `told`.
    prompts.confirm = [](QWidget *, const QString &, const QString &) { return false; };
    prompts.saveFileName = [&exported](QWidget *, const QString &, const QString &, const QString &) { return exported; };
    prompts.warn = [&told](QWidget *, const QString &title, const QString &text) { told << title + "|" + text; };
    prompts.inform = [&told](QWidget *, const QString &title, const QString &) { told << title; };
    viewer->setPrompts(prompts);
    QTextEdit *shown = viewer->findChild<QTextEdit *>();
    QVERIFY(shown);

    QVERIFY(s.w->showWindow());
    s.window().setCurrentUser(signedInUser("u-A", "agent-A", "TA"));
    // The viewer is opened before A does anything and stays open, so it shows the lines live and
    // cannot simply start empty with B.
    viewer->show();
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    s.mqtt.connectToUrl(QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()), "agent-A", "TA", "u-A/HTTP/x");
    QTRY_VERIFY_WITH_TIMEOUT(s.mqtt.isConnected(), 10000);
    ChatPageAccess chat(*s.in().chatPage());
    QTRY_COMPARE_WITH_TIMEOUT(chat.rows().size(), 3, 5000);
    emit chat.rows().at(0)->clicked();
    QTRY_VERIFY_WITH_TIMEOUT(chat.bubble(QStringLiteral("m-A")), 5000);
    chat.inputEdit()->setFocus();
    chat.inputEdit()->setPlainText(written);
    chat.sendButton()->click();
    // While A is signed in, the lines tell what A read and wrote, as they always have.
    QTRY_VERIFY_WITH_TIMEOUT(shown->toPlainText().contains(QStringLiteral("通过MQTT发送消息: threadUid=t-1, type=TEXT, content=") + written), 5000);
    // Both texts must be in the log at first. Otherwise it would prove nothing that they are
    // absent later.
    QVERIFY(shown->toPlainText().contains(QStringLiteral("content=") + read));

    s.signOutMeansBSignsIn();
    s.in().trayLogout();
    QTRY_VERIFY_WITH_TIMEOUT(s.window().isVisible() && s.in().currentUser() && s.in().currentUser()->uid == "u-B",
                             10000);
    QTRY_COMPARE_WITH_TIMEOUT(chat.rows().size(), 3, 5000);
    // B's lines come on in the viewer that stayed open.
    QVERIFY2(viewer->isVisible(), "the log viewer closed with A");
    // This line comes from B's list and appears after the log was cleared. The viewer is thus
    // still connected and not merely empty.
    QTRY_VERIFY_WITH_TIMEOUT(shown->toPlainText().contains(QStringLiteral("成功加载 3 个会话")), 5000);
    const QString after = shown->toPlainText();
    // The file name comes from the prompt above. One message with the success title must follow,
    // which also rules out a warning.
    viewer->exportLog();
    QCOMPARE(told, QStringList{QStringLiteral("成功")});
    QFile file(exported);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString exportedText = QString::fromUtf8(file.readAll());
    QVERIFY(exportedText.startsWith(QStringLiteral("# ZorVanta Qt Client Log\n")));
    // The log is checked in three places, because they are separate copies: the sink, the viewer's
    // text and the exported file.
    const QString kept = LogSink::lines().join(QLatin1Char('\n'));
    // Pieces are searched besides the whole texts, so that a shortened quotation would be found as
    // well.
    for (const QString &text : {read, written, QStringLiteral("4800"), QStringLiteral("马上安排")}) {
        QVERIFY2(!after.contains(text), qPrintable(text));
        QVERIFY2(!exportedText.contains(text), qPrintable(text));
        QVERIFY2(!kept.contains(text), qPrintable(text));
    }
    QVERIFY(after.contains(QStringLiteral("[System] 用户已变更，之前的日志已清空")));
}

void MainWindowSessionTest::theNextUserStartsClean_data()
{
    QTest::addColumn<QString>("late");  // the path of A's request answered once B is signed in; empty: none
    QTest::addColumn<int>("status");    // what it is answered with
    QTest::addColumn<QString>("trace"); // what of A's its answer would bring into the log
    // The first row holds no request back. It checks the search text and the list without any late
    // answer.
    QTest::newRow("A's search alone") << QString() << 0 << QString();
    QTest::newRow("a picture of A's thread fails")
        << QStringLiteral("/chat/t-a1/customer-a-id-card.png") << 404 << QStringLiteral("customer-a-id-card");
    QTest::newRow("A's history page") << QStringLiteral("/api/v1/message/thread/uid") << 200 << QStringLiteral("t-a1");
    QTest::newRow("A's thread details fail") << QStringLiteral("/api/v1/thread/query/uid") << 500
                                             << QStringLiteral("t-a1");
    QTest::newRow("A's thread page is refused") << ThreadQuery << 500 << QStringLiteral("A 的会话列表");
}

// A searches a customer's number and opens the thread it finds, with the log viewer open, and
// signs out from the tray; B signs in at the dialog. B's search box is empty, without its clear
// button, and B's list shows B's three threads; what A's work brings back after the log was
// emptied (a picture nobody waits for, a late page, a failure) writes nothing into it, and
// neither the viewer nor an export holds A's search.
void MainWindowSessionTest::theNextUserStartsClean()
{
    QFETCH(QString, late);
    QFETCH(int, status);
    QFETCH(QString, trace);
    Config::instance()->setMqttUrl(QStringLiteral("mqtt://127.0.0.1:1"));
    SessionWindow s;
    QVERIFY(s.start());
    // Kept for someone to join for longer than the sign-out and sign-in take, however slow.
    PeerFetcher::shared()->setGrace(120000);
    // The fetcher is shared by the process. The guard restores its grace period even when a check
    // fails and leaves the function early.
    const auto restoreGrace = qScopeGuard([] { PeerFetcher::shared()->setGrace(PeerFetcher::Grace); });

    const QString number = QStringLiteral("13800138000");
    const QString history = QStringLiteral("/api/v1/message/thread/uid");
    const QString picture = s.server.baseUrl() + QStringLiteral("chat/t-a1/customer-a-id-card.png");
    const QJsonObject a1{{"uid", "t-a1"}, {"title", "客户 " + number}, {"topic", "org/member/u-A/p-a1"}, {"type", "MEMBER"}};
    // The second thread has another number, so that a search for the first number visibly shortens
    // the list from two rows to one.
    const QJsonObject a2{{"uid", "t-a2"}, {"title", "客户 13900139000"}, {"topic", "org/member/u-A/p-a2"}, {"type", "MEMBER"}};
    const HttpReply threadsOfA = HttpReply::envelope(
        200, QJsonObject{{"content", QJsonArray{a1, a2}}, {"totalElements", 2}, {"number", 0}, {"last", true}});
    // For a picture the content is itself a JSON text holding the address, hence the document
    // inside the object.
    const QJsonObject idCard{{"uid", "m-a1"},     {"type", "IMAGE"},      {"status", "SENT"},
                             {"threadUid", "t-a1"}, {"userUid", "visitor-a"},
                             {"content", QString::fromUtf8(QJsonDocument(QJsonObject{{"url", picture}}).toJson())},
                             {"createdAt", QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))}};
    const HttpReply historyOfA = HttpReply::envelope(
        200, QJsonObject{{"content", QJsonArray{idCard}}, {"totalElements", 1}, {"number", 0}, {"size", 50}});
    // The status picks the answer: 200 gives A's history page, 404 a plain failure for the
    // picture, and 500 a JSON error whose message contains the trace looked for in the log.
    const HttpReply lateAnswer =
        status == 200   ? historyOfA
        : status == 404 ? HttpReply::raw(404, "Not Found")
                        : HttpReply::json(status, QJsonObject{{"message", trace + QStringLiteral(" 暂不可用")}});
    // Off at first, because A's own list has to arrive undisturbed before there is a thread to
    // open. In the last row the held path is the thread query itself.
    bool holding = false;
    // A's requests carry A's token, B's B's; pictures none, and only A's thread shows one. A's
    // `late` one is held once A's list is in.
    s.server.setHandler([&](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        // The token tells whose request it is, since A and B use the same paths. Picture requests
        // carry no token and are assigned to A by their ending.
        const bool ofA = bearer(r) == QLatin1String("TA") || r.path.endsWith(QLatin1String(".png"));
        // The reply is copied before it is marked as held, as the common one is constant.
        if (ofA && holding && r.path == late)
            return HttpReply(lateAnswer).held();
        if (r.path == ThreadQuery)
            return ofA ? threadsOfA : threadPage(3, 3);
        if (r.path == history)
            return historyOfA;
        if (r.path == QLatin1String("/api/v1/thread/query/uid"))
            return HttpReply::envelope(200, a1);
        if (r.path == QLatin1String("/chat/t-a1/customer-a-id-card.png"))
            return HttpReply::raw(200, ZvTest::flatPicture(QSize(40, 30)), "image/png");
        return std::nullopt;
    });

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString exported = folder.filePath(QStringLiteral("log.txt"));
    LogWindow *viewer = s.in().logWindow();
    LogWindow::Prompts prompts;
    prompts.confirm = [](QWidget *, const QString &, const QString &) { return false; };
    prompts.saveFileName = [&exported](QWidget *, const QString &, const QString &, const QString &) { return exported; };
    prompts.warn = [](QWidget *, const QString &, const QString &) {};
    prompts.inform = [](QWidget *, const QString &, const QString &) {};
    viewer->setPrompts(prompts);
    QTextEdit *shown = viewer->findChild<QTextEdit *>();
    QVERIFY(shown);

    QVERIFY(s.w->showWindow());
    s.http.setAccessToken(QStringLiteral("TA"));
    s.window().setCurrentUser(signedInUser("u-A", "agent-A", "TA"));
    viewer->show();
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    ChatPageAccess chat(*s.in().chatPage());
    QTRY_COMPARE_WITH_TIMEOUT(chat.rowUids(), (QStringList{"t-a1", "t-a2"}), 5000);
    holding = true;
    chat.searchEdit()->setText(number);
    // The filter works on the list already loaded, so its effect is there as soon as the text is
    // set.
    QCOMPARE(chat.rowUids(), QStringList{"t-a1"});
    QTRY_VERIFY(chat.searchClearShown());
    emit chat.rows().at(0)->clicked();
    // The chat tab asks for A's list again.
    s.in().navButton(0)->click();
    // The request has to be at the server before the sign-out, otherwise there would be no late
    // answer to speak of.
    if (!late.isEmpty())
        QVERIFY(s.server.waitForHeld(1));
    // The search term is in the log while A is signed in, which gives its later absence a meaning.
    QTRY_VERIFY_WITH_TIMEOUT(shown->toPlainText().contains(QStringLiteral("过滤会话，搜索词: ") + number), 5000);

    s.signOutMeansBSignsIn();
    s.in().trayLogout();
    QTRY_VERIFY_WITH_TIMEOUT(s.window().isVisible() && s.in().currentUser() && s.in().currentUser()->uid == "u-B",
                             10000);
    // An old search text would also hide B's threads, since none of their titles contains A's
    // number.
    QCOMPARE(chat.searchEdit()->text(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(chat.rowUids(), (QStringList{"t-1", "t-2", "t-3"}), 5000);
    // Nothing to clear: the box shows its placeholder alone.
    QTRY_VERIFY(!chat.searchClearShown());

    if (!late.isEmpty()) {
        // The spy starts before the release, so an answer that finishes quickly is not overlooked.
        QSignalSpy finished(&s.http, &HttpClient::requestFinished);
        s.server.releaseAll();
        const auto answered = [&] {
            // Pictures do not pass through the HTTP client, so the fetcher's number of running
            // downloads tells when the late one is over. Other paths are found in the finished
            // requests.
            if (late.endsWith(QLatin1String(".png")))
                return PeerFetcher::shared()->downloadsInFlight() == 0;
            for (const QList<QVariant> &call : std::as_const(finished)) {
                if (call.at(0).toString().contains(late))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(answered(), 10000);
    }
    // B's list stands as B's: the late answer changed nothing on screen.
    QCOMPARE(chat.rowUids(), (QStringList{"t-1", "t-2", "t-3"}));
    QCOMPARE(chat.searchEdit()->text(), QString());
    // B's own line is awaited before the export, so the text that is searched is B's log and not
    // one that was just emptied.
    QTRY_VERIFY_WITH_TIMEOUT(shown->toPlainText().contains(QStringLiteral("成功加载 3 个会话")), 5000);
    viewer->exportLog();
    QFile file(exported);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString exportedText = QString::fromUtf8(file.readAll());
    const QString after = shown->toPlainText();
    const QString kept = LogSink::lines().join(QLatin1Char('\n'));
    // The search leaves two marks in the log: the number and the words of the filter line.
    QStringList ofA{number, QStringLiteral("过滤会话")};
    // An empty trace is left out, because every text contains the empty string and the check would
    // fail.
    if (!trace.isEmpty())
        ofA << trace;
    for (const QString &text : std::as_const(ofA)) {
        QVERIFY2(!kept.contains(text), qPrintable(text));
        QVERIFY2(!after.contains(text), qPrintable(text));
        QVERIFY2(!exportedText.contains(text), qPrintable(text));
    }
    QVERIFY(after.contains(QStringLiteral("[System] 用户已变更，之前的日志已清空")));
}

// B signs in while A is signed in, 通讯录 on screen: the page lets A go before the log starts
// afresh and asks for B's directory after, so B's answer is in B's log and A's nowhere.
void MainWindowSessionTest::anotherUsersSignInLogsTheirFirstAnswers()
{
    SessionWindow s;
    QVERIFY(s.start());
    const QString members = QStringLiteral("/api/v1/member/query/org");
    s.server.setHandler([members](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path != members)
            return std::nullopt;
        // The uid is the same for both users and the name depends on the token, so the name in the
        // list tells whose directory is shown.
        const QString name = bearer(r) == QLatin1String("TA") ? QStringLiteral("成员甲") : QStringLiteral("成员乙");
        return HttpReply::envelope(200, QJsonObject{{"content", QJsonArray{QJsonObject{{"uid", "m-1"}, {"nickname", name}}}},
                                                    {"last", true}});
    });
    QVERIFY(s.w->showWindow());
    s.http.setAccessToken(QStringLiteral("TA"));
    s.window().setCurrentUser(signedInUser("u-A", "agent-A", "TA"));
    s.in().navButton(1)->click();
    ContactsPageAccess contacts(*s.in().contactsPage());
    QTRY_COMPARE_WITH_TIMEOUT(contacts.directoryList()->count(), 1, 5000);
    // Counted after A's directory is in. B's sign-in must then add exactly one request.
    const int asked = s.requestsTo(members);

    // The token is changed by hand because the next line emits the manager's signal without a real
    // sign-in. It has to come first, or the page would ask with A's token.
    s.http.setAccessToken(QStringLiteral("TB"));
    emit s.manager->loginSuccess(signedInUser("u-B", "agent-B", "TB"));
    QTRY_COMPARE_WITH_TIMEOUT(s.requestsTo(members), asked + 1, 5000);
    QCOMPARE(bearer(s.lastRequestTo(members)), QStringLiteral("TB"));
    // The log names the full address. The base address ends with a slash, so the path's leading
    // slash is cut off. That this line is there shows that the log was cleared before B's request
    // and not after its answer.
    QTRY_VERIFY_WITH_TIMEOUT(ZvTest::sinkMessages(QStringLiteral("HTTP")).join('\n').contains(
                                 QStringLiteral("Response success: ") + s.server.baseUrl() + members.mid(1)),
                             5000);
    QTRY_VERIFY_WITH_TIMEOUT(contacts.rowTexts().join(' ').contains(QStringLiteral("成员乙")), 5000);
    const QString kept = LogSink::lines().join(QLatin1Char('\n'));
    QVERIFY(kept.contains(QStringLiteral("用户已变更，之前的日志已清空")));
    // A's directory was loaded and shown, so its name could have been left in the log if the
    // clearing came too early.
    QVERIFY(!kept.contains(QStringLiteral("成员甲")));
}

void MainWindowSessionTest::aGroupLeftFromContactsLeavesTheChatPage_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("退出群聊") << "leave";
    QTest::newRow("解散群聊") << "dismiss";
}

// The group open in the chat page, left or dismissed from 通讯录: its row goes, the broker no
// longer sends its topic, and its view closes with the input disabled; the other threads stay.
void MainWindowSessionTest::aGroupLeftFromContactsLeavesTheChatPage()
{
    QFETCH(QString, action);
    QVERIFY2(ZvTest::Broker::isAvailable(), "mosquitto not installed");
    ZvTest::Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    SessionWindow s;
    QVERIFY(s.start());
    const QString groupTopic = QStringLiteral("org/group/g-1");
    const QJsonObject groupThread{{"uid", "t-g"}, {"title", "产品讨论组"}, {"topic", groupTopic}, {"type", "GROUP"}};
    // An ordinary thread stands next to the group, so the test can see that only the group's row
    // goes.
    s.server.route("GET", ThreadQuery,
                   HttpReply::envelope(200, QJsonObject{{"content", QJsonArray{threadJson(1), groupThread}},
                                                        {"totalElements", 2}, {"number", 0}, {"last", true}}));
    s.server.route("GET", QStringLiteral("/api/v1/group/query/org"),
                   HttpReply::envelope(200, QJsonObject{{"content", QJsonArray{QJsonObject{
                                                                       {"uid", "g-1"}, {"name", "产品讨论组"}}}},
                                                        {"last", true}}));
    // The user is a member of the group and no owner is named in the answer.
    s.server.route("GET", QStringLiteral("/api/v1/group/query/members"),
                   HttpReply::envelope(200, QJsonObject{{"content", QJsonArray{QJsonObject{
                                                                       {"uid", "gm-1"}, {"user", QJsonObject{{"uid", "u-1"}}}}}}}));
    // The data row's action is the last part of the path, so each row routes just the request it
    // expects.
    s.server.route("POST", QStringLiteral("/api/v1/group/") + action, HttpReply::envelope(200, QJsonValue::Null));
    s.window().setCurrentUser(signedInUser("u-1", "agent-7", "T1"));
    ChatPageAccess chat(*s.in().chatPage());
    QTRY_COMPARE_WITH_TIMEOUT(chat.rowUids(), (QStringList{"t-1", "t-g"}), 5000);
    s.mqtt.connectToUrl(QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()), "agent-7", "T1", "u-1/HTTP/x");
    QTRY_VERIFY_WITH_TIMEOUT(s.mqtt.isConnected(), 10000);
    // The subscription is proven to exist first. Otherwise the silence checked at the end would be
    // no result of leaving.
    QVERIFY(waitUntilSubscribed(s.mqtt, groupTopic));
    emit chat.rows().at(1)->clicked();
    QCOMPARE(s.in().currentThread()->uid, QStringLiteral("t-g"));
    QVERIFY(chat.inputEdit()->isEnabled());

    ContactsPage::Prompts yes;
    // Leaving and dismissing ask first. The question is answered with yes here, so no box blocks
    // the test.
    yes.confirm = [](QWidget *, const QString &, const QString &) { return true; };
    s.in().contactsPage()->setPrompts(yes);
    ContactsPageAccess contacts(*s.in().contactsPage());
    s.in().navButton(1)->click();
    // Category 3 lists the groups. The list holds the one group once the directory request is
    // answered.
    contacts.selectCategory(3);
    QTRY_COMPARE_WITH_TIMEOUT(contacts.directoryList()->count(), 1, 5000);
    contacts.selectRow(0);
    // The buttons are taken by position: the third leaves the group, the fourth dismisses it.
    contacts.groupActionButtons().at(action == QLatin1String("leave") ? 2 : 3)->click();
    QTRY_COMPARE_WITH_TIMEOUT(s.requestsTo(QStringLiteral("/api/v1/group/") + action), 1, 5000);

    // The row disappears after the service has answered. The checks below rely on this wait and
    // need none of their own.
    QTRY_COMPARE_WITH_TIMEOUT(chat.rowUids(), QStringList{"t-1"}, 5000);
    QVERIFY(!chat.currentThread());
    QVERIFY(!s.in().currentThread());
    QVERIFY(!chat.inputEdit()->isEnabled());
    QVERIFY(!chat.sendButton()->isEnabled());
    QVERIFY(chat.chatTitleLabel()->text().isEmpty());
    QVERIFY(chat.bubbles().isEmpty());
    // The page keeps its record by thread uid, while the MQTT client keeps its own by topic. Both
    // have to forget the group, or a later connection could subscribe it again.
    QVERIFY(!chat.subscribedTopics().contains(QStringLiteral("t-g")));
    QVERIFY(!s.mqtt.subscriptions().contains(groupTopic));
    // The broker is asked too, because an emptied record on this side does not prove that the
    // unsubscribe was carried out. The remaining thread's topic serves as the one that must still
    // answer.
    QVERIFY(deafOnlyTo(s.mqtt, QStringLiteral("org/member/u-1/p-1"), groupTopic));
}

// This source has its own main() and therefore builds into a test program separate from the window
// tests without a session.
QTEST_MAIN(MainWindowSessionTest)
#include "tst_main_window_session.moc"
