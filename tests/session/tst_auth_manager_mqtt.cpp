/*
 * Drives a whole sign-in session, from HTTP reply to broker connection, and checks the result from
 * both ends. One broker process serves the whole run, while init builds a new SessionFixture with
 * cleared settings and logs for each test. A test sets its routes and addresses, creates the
 * manager, signs in and then waits for events the fixture records. What the broker really accepted
 * is found by admitted, which matches client ids from the application's log against the broker's
 * log. Because that broker log spans all tests, clearing LogSink in init is what keeps one test's
 * connections out of the next one's count.
 */
#include "core/Config.h"
#include "core/LogSink.h"
#include "platform/MemoryCredentialStore.h"
#include "session/AuthManager.h"
#include "session/SessionFixture.h"
#include "support/Broker.h"
#include "support/QtMessageCapture.h"
#include "support/SettingsSandbox.h"
#include "support/WebSocketRelay.h"
#include "ui/login/SettingsDialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using ZvTest::Broker;
using ZvTest::HttpReply;
using ZvTest::QtMessageCapture;
using ZvTest::SessionFixture;

namespace {

// A token refreshed 500 ms after it was received.
AuthManager::Timing refreshSoon()
{
    // The refresh falls due at 1500 - 1000 = 500 ms. The 100 ms minimum interval lies below that,
    // so it does not push the refresh later.
    AuthManager::Timing timing;
    timing.tokenLifetimeMs = 1500;
    timing.refreshLeadMs = 1000;
    timing.minRefreshIntervalMs = 100;
    return timing;
}

} // namespace

// The session's MQTT sign-in against a real mosquitto that only admits the user name and
// password of its password file: the HTTP peer hands out that user name and, as the access
// token, that password.
class AuthManagerMqttTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these four by name: the first pair once around the whole run, init and cleanup
    // around each test function and each of its data rows.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void directSignInConnectsWithTheToken_data();
    void directSignInConnectsWithTheToken();
    void everyConnectionHasItsOwnClientId();
    void refusedTokenIsOnlyLogged();
    void refreshedTokenServesTheNextAttempt();
    void adoptedSessionIsRefreshedForRestAndMqtt();
    void automaticSignInConnectsWithTheSavedToken();
    void addressSavedInTheSettingsDialogIsWhereTheSessionConnects();

private:
    // Gives the login route the token to hand out, logs in and returns true once a further
    // loginSuccess event has been recorded, or false after ten seconds.
    bool signIn(SessionFixture &s, const QString &token);
    // "<client id> <user name>" of the connections of this test that the broker admitted.
    QStringList admitted() const;
    // True as soon as at least count connections are admitted, so a test that needs an exact
    // number compares the size of admitted afterwards.
    bool waitForAdmitted(int count) const;

    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    std::unique_ptr<Broker> m_broker;
    std::unique_ptr<SessionFixture> m_session;
};

// A failed check here returns at once and Qt Test then runs none of the tests, so without
// mosquitto the run ends with this one message.
void AuthManagerMqttTest::initTestCase()
{
    QVERIFY2(Broker::isAvailable(), "mosquitto not installed");
    // A default-constructed QSettings takes its file from these two names, so they are set before
    // init first uses one.
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-session-mqtt-test"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    // setPath affects QSettings objects created after the call, so it has to come before the first
    // of them.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_sandbox->root() + "/settings");
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
    // In this mode the broker checks each user name and password, which is what lets the tests
    // tell a good token from a stale one.
    m_broker = std::make_unique<Broker>(Broker::Mode::PasswordFile);
    QVERIFY2(m_broker->start(), qPrintable(m_broker->errorString()));
}

void AuthManagerMqttTest::cleanupTestCase()
{
    m_broker.reset();
    m_sandbox.reset();
}

// Clears what an earlier test or data row left behind before the new fixture starts. The fixture
// begins with the broker's plain mqtt address; tests that need another one replace it before they
// create the manager.
void AuthManagerMqttTest::init()
{
    Config::instance()->clearAll();
    QSettings().clear();
    LogSink::clear();
    m_session = std::make_unique<SessionFixture>();
    QVERIFY(m_session->start(QStringLiteral("mqtt://127.0.0.1:%1").arg(m_broker->port())));
}

void AuthManagerMqttTest::cleanup()
{
    m_session.reset();
}

// The route is set anew on each call, so a test can sign in several times. The user is always u-7
// with refresh token refresh-R1; just the access token varies.
bool AuthManagerMqttTest::signIn(SessionFixture &s, const QString &token)
{
    s.server->route("POST", "/auth/v1/login",
                    ZvTest::signInReply(token, "refresh-R1", "u-7", m_broker->username()));
    // Events pile up over a test, so a second sign-in would be taken as done at once if this
    // merely looked for a loginSuccess. Comparing with the count from before waits for the new
    // one.
    const int before = s.count("loginSuccess u-7");
    s.manager->login(m_broker->username(), "pw-1", QString(), QString());
    return QTest::qWaitFor([&] { return s.count("loginSuccess u-7") > before; }, 10000);
}

// Joins two logs: the client ids this session tried to connect with, and the broker's lines for
// the clients it let in. An attempt the broker refused appears in the first but not in the result.
QStringList AuthManagerMqttTest::admitted() const
{
    // The client ids this test's session connected with, from the MQTT client's log lines.
    static const QRegularExpression connecting(QStringLiteral("Connecting to \\S+ as ([^<\\s]+)"));
    // The id is read up to the first blank or '<', so markup directly behind it in a log line does
    // not become part of it.
    QStringList ours;
    for (const QString &line : LogSink::lines()) {
        const QRegularExpressionMatch m = connecting.match(line);
        if (m.hasMatch())
            ours << m.captured(1);
    }
    // mosquitto: "New client connected from <peer> as <client id> (p2, c1, k30, u'<user>')."
    static const QRegularExpression admittedLine(
        QStringLiteral("New client connected from \\S+ as (\\S+) \\(.*u'([^']*)'\\)"));
    QStringList found;
    // The log is searched as one text. A dot does not match a line break here, so the user name is
    // taken from the same line as the client id.
    auto it = admittedLine.globalMatch(m_broker->logText());
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // The broker's log also holds clients of earlier tests; their ids are not among ours and
        // are dropped. What stays has the form "u-7/HTTP/<uuid> agent-7".
        if (ours.contains(m.captured(1)))
            found << m.captured(1) + QLatin1Char(' ') + m.captured(2);
    }
    return found;
}

// The broker writes its log a little after the fact.
bool AuthManagerMqttTest::waitForAdmitted(int count) const
{
    // Both logs are read again on each poll, so a line that arrives late is still found within the
    // five seconds.
    return QTest::qWaitFor([&] { return admitted().size() >= count; }, 5000);
}

// In each address %1 stands for the broker's port and %2 for the relay's. Neither is known until
// the test runs, so the test fills them in.
void AuthManagerMqttTest::directSignInConnectsWithTheToken_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("viaWebSocket");
    QTest::newRow("mqtt scheme") << "mqtt://127.0.0.1:%1" << false;
    QTest::newRow("tcp scheme") << "tcp://127.0.0.1:%1" << false;
    QTest::newRow("no scheme") << "127.0.0.1:%1" << false;
    QTest::newRow("websocket") << "ws://127.0.0.1:%2/mqtt" << true;
}

// Signs in once per address form. The relay listens in every row, so its connection count shows
// whether the client took the WebSocket way or went straight to the broker.
void AuthManagerMqttTest::directSignInConnectsWithTheToken()
{
    QFETCH(QString, url);
    QFETCH(bool, viaWebSocket);

    ZvTest::WebSocketRelay relay(m_broker->port());
    QVERIFY(relay.listen());
    // Both replacements change url in place, and a placeholder the row does not contain is simply
    // not found.
    url.replace("%1", QString::number(m_broker->port())).replace("%2", QString::number(relay.port()));
    Config::instance()->setMqttUrl(url);
    SessionFixture &s = *m_session;
    s.createManager();
    // Must exist before the sign-in, or the "MQTT connected" message could be written before
    // anything records it.
    QtMessageCapture capture;

    QVERIFY(signIn(s, m_broker->password()));
    QVERIFY(s.waitFor("mqtt Connected"));
    QVERIFY(capture.contains(QtDebugMsg, "MQTT connected, auth completed"));
    QCOMPARE(relay.connectionCount(), viaWebSocket ? 1 : 0);
    if (viaWebSocket)
        QCOMPARE(relay.requestPath(), QStringLiteral("/mqtt"));

    QVERIFY(waitForAdmitted(1));
    // waitForAdmitted is content with one or more; this rules out a second connection made
    // alongside the first.
    QCOMPARE(admitted().size(), 1);
    // The id is the user's uid, the fixed part /HTTP/ and 36 hex digits or dashes, the length of a
    // UUID without braces. After the blank comes the user name the broker accepted.
    QVERIFY2(QRegularExpression("^u-7/HTTP/[0-9a-f-]{36} agent-7$").match(admitted().first()).hasMatch(),
             qPrintable(admitted().first()));
    // The session's state is not the MQTT client's business.
    QCOMPARE(s.events.filter(QRegularExpression("^state")), QStringList({"state LoggingIn", "state LoggedIn"}));
}

// Signs in, out and in again as the same user with the same token, so nothing but the generated
// part of the client id can differ. MQTT brokers disconnect an existing client when another
// connects with its id.
void AuthManagerMqttTest::everyConnectionHasItsOwnClientId()
{
    SessionFixture &s = *m_session;
    s.server->route("POST", "/auth/v1/logout", HttpReply::envelope(200, QJsonValue()));
    s.createManager();

    QVERIFY(signIn(s, m_broker->password()));
    QVERIFY(s.waitFor("mqtt Connected"));
    s.manager->logout();
    QVERIFY(s.waitFor("logoutSuccess"));
    // By the time logoutSuccess is reported the connection must already be down; this is checked
    // without waiting.
    QCOMPARE(s.mqtt->state(), MqttConnectionState::Disconnected);
    QVERIFY(signIn(s, m_broker->password()));
    // The first sign-in's event is still in the list, so the second connection shows only in the
    // count.
    QVERIFY(QTest::qWaitFor([&] { return s.count("mqtt Connected") == 2; }, 10000));

    QVERIFY(waitForAdmitted(2));
    const QStringList ids = admitted();
    QCOMPARE(ids.size(), 2);
    QVERIFY(ids.at(0).startsWith("u-7/HTTP/") && ids.at(1).startsWith("u-7/HTTP/"));
    QVERIFY(ids.at(0) != ids.at(1));
}

// The HTTP sign-in succeeds with a token the broker does not accept. The user has to stay signed
// in and keep that token, with the MQTT failure visible in a warning and nowhere in the session's
// own events.
void AuthManagerMqttTest::refusedTokenIsOnlyLogged()
{
    SessionFixture &s = *m_session;
    s.createManager();
    QtMessageCapture capture;

    QVERIFY(signIn(s, "stale-token"));
    QVERIFY(QTest::qWaitFor([&] { return capture.contains(QtWarningMsg, "MQTT error during auth:"); }, 10000));
    // A logout or state change caused by the refusal could come a little after the warning. The
    // pause gives it time to show up in the events compared below.
    QTest::qWait(200);
    QVERIFY(!s.mqtt->isConnected());
    // The broker's own words prove that it was reached and turned the client down, so the error is
    // not just a failed connection.
    QVERIFY(QTest::qWaitFor([&] { return m_broker->logText().contains("disconnected, not authorised"); }, 5000));
    QCOMPARE(admitted(), QStringList());
    QCOMPARE(s.events.filter(QRegularExpression("^(state|login|logout)")),
             QStringList({"state LoggingIn", "state LoggedIn", "loginSuccess u-7"}));
    QCOMPARE(Config::instance()->getAccessToken(), QStringLiteral("stale-token"));
}

// The broker refuses the token of the sign-in; the refreshed one, handed to the MQTT client,
// is what its next attempt signs in with.
void AuthManagerMqttTest::refreshedTokenServesTheNextAttempt()
{
    SessionFixture &s = *m_session;
    s.server->route("POST", "/auth/v1/refresh", ZvTest::refreshReply(m_broker->password()));
    // The timing brings the refresh about half a second after the sign-in, late enough for the
    // stale token to be refused first.
    s.createManager(refreshSoon());
    // With a retry every 100 ms the client soon makes an attempt after the refresh, instead of
    // sitting out a longer pause.
    s.mqtt->setReconnectInterval(100);

    QVERIFY(signIn(s, "stale-token"));
    QVERIFY(s.waitFor("mqtt Error"));
    QVERIFY(s.waitFor("tokenRefreshed " + m_broker->password()));
    QVERIFY(s.waitFor("mqtt Connected"));
    QVERIFY(waitForAdmitted(1));
    // The refused attempts before the refresh do not count as admitted, so exactly one connection
    // remains.
    QCOMPARE(admitted().size(), 1);
}

// A session signed in elsewhere (the sign-in dialog) and handed over: the broker admits only the
// refreshed token, which also serves the next REST request and the reconnect after a restart.
void AuthManagerMqttTest::adoptedSessionIsRefreshedForRestAndMqtt()
{
    SessionFixture &s = *m_session;
    s.server->route("POST", "/auth/v1/refresh", ZvTest::refreshReply(m_broker->password()));
    s.server->route("GET", "/api/v1/user/profile", HttpReply::envelope(200, ZvTest::userJson("u-7", "agent-7")));
    s.createManager(refreshSoon());
    s.mqtt->setReconnectInterval(100);
    // Caps the pause between attempts, so the client comes back quickly even after several
    // failures while the broker is down.
    s.mqtt->setMaxReconnectInterval(200);

    User user(QStringLiteral("u-7"));
    user.username = m_broker->username();
    user.accessToken = QStringLiteral("dialog-token");
    user.refreshToken = QStringLiteral("dialog-refresh");
    // The HTTP client gets the token separately from the user object. The refresh request below is
    // expected to carry it as its Bearer header.
    s.http->setAccessToken(user.accessToken);
    s.manager->adoptSession(user);
    QVERIFY(s.waitFor("mqtt Error"));
    QVERIFY(s.waitFor("tokenRefreshed " + m_broker->password()));

    // tokenRefreshed has been seen, so the list is not empty. The first request is the one to look
    // at: with this short lifetime more refreshes may follow, and those would no longer send the
    // dialog's token.
    const ZvTest::HttpRequestRecord refresh = s.requestsTo("/auth/v1/refresh").first();
    QCOMPARE(refresh.jsonBody(), QJsonObject({{"refreshToken", "dialog-refresh"}}));
    QCOMPARE(refresh.header("Authorization"), QByteArray("Bearer dialog-token"));
    QCOMPARE(Config::instance()->getAccessToken(), m_broker->password());
    // No callbacks are passed because the answer does not matter; the test reads the request as
    // the server recorded it.
    s.api->getCurrentUser(nullptr, nullptr);
    QVERIFY(QTest::qWaitFor([&] { return !s.requestsTo("/api/v1/user/profile").isEmpty(); }, 10000));
    QCOMPARE(s.requestsTo("/api/v1/user/profile").first().header("Authorization"),
             "Bearer " + m_broker->password().toUtf8());

    QVERIFY(s.waitFor("mqtt Connected"));
    // Nobody signs in again around the restart: the client has to notice the loss and return by
    // itself with the refreshed token. The count of two admissions covers one from before and one
    // after.
    m_broker->stop();
    QVERIFY(QTest::qWaitFor([&] { return !s.mqtt->isConnected(); }, 10000));
    QVERIFY2(m_broker->start(), qPrintable(m_broker->errorString()));
    QVERIFY(QTest::qWaitFor([&] { return s.count("mqtt Connected") == 2; }, 10000));
    QVERIFY(waitForAdmitted(2));
    QCOMPARE(admitted().size(), 2);
    // Adopting goes straight to LoggedIn, without LoggingIn and without a login event, and neither
    // the refresh nor the lost connection changes the state.
    QCOMPARE(s.events.filter(QRegularExpression("^(state|login)")), QStringList({"state LoggedIn"}));
}

// No login route is set; the saved token and the profile answer have to be enough. The user is u-1
// rather than the u-7 of signIn, so the client id shows that the saved session was used.
void AuthManagerMqttTest::automaticSignInConnectsWithTheSavedToken()
{
    SessionFixture &s = *m_session;
    ZvTest::saveSession(m_broker->password(), QString(), "u-1", true, s.server->baseUrl());
    s.server->route("GET", "/api/v1/user/profile",
                    HttpReply::envelope(200, ZvTest::userJson("u-1", m_broker->username())));
    s.createManager();

    s.manager->tryAutoLogin();
    QVERIFY(s.waitFor("loginSuccess u-1"));
    QVERIFY(s.waitFor("mqtt Connected"));
    QVERIFY(waitForAdmitted(1));
    QCOMPARE(admitted().size(), 1);
    QVERIFY(admitted().first().startsWith("u-1/HTTP/") && admitted().first().endsWith(" agent-7"));
}

void AuthManagerMqttTest::addressSavedInTheSettingsDialogIsWhereTheSessionConnects()
{
    // Somewhere the broker is not, until the dialog saves its address.
    Config::instance()->setMqttUrl(QStringLiteral("wss://api.zorvanta.com/websocket"));
    {
        // The dialog lives in its own block and is gone before the manager is created, so the
        // address can reach the session only through what was saved.
        SettingsDialog dialog;
        QStringList prompts;
        // Prompts are collected in a list instead of being shown, as a modal box would wait for a
        // click that never comes.
        dialog.setPrompts({[&](QWidget *, const QString &, const QString &text) { prompts << text; }});
        auto *mqtt = dialog.findChild<QLineEdit *>(QStringLiteral("mqttUrlEdit"));
        QVERIFY(mqtt);
        // The blanks around the address are deliberate: the connection below must succeed in spite
        // of them.
        mqtt->setText(QStringLiteral(" mqtt://127.0.0.1:%1 ").arg(m_broker->port()));
        // The button is looked up by its caption, so a changed caption makes the check after the
        // loop fail.
        QPushButton *save = nullptr;
        for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
            if (b->text() == QStringLiteral("保存"))
                save = b;
        }
        QVERIFY(save);
        save->click();
        QCOMPARE(prompts.size(), 1);
    }

    SessionFixture &s = *m_session;
    s.createManager();
    QVERIFY(signIn(s, m_broker->password()));
    QVERIFY(s.waitFor("mqtt Connected"));
    QVERIFY(waitForAdmitted(1));
}

// The settings dialog is a widget and needs a QApplication, which this macro creates when Qt
// Widgets is in use.
QTEST_MAIN(AuthManagerMqttTest)
#include "tst_auth_manager_mqtt.moc"
