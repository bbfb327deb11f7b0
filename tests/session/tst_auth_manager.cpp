/*
 * Drives the session manager through automatic and direct sign-in, token refresh, sign-out and
 * registration, against a local HTTP peer with scripted answers and a local MQTT listener. A test
 * prepares settings and routes, lets the fixture create the manager, and then compares the ordered
 * event list, the requests the peer recorded, the saved session and the refresh timer. Saved
 * settings have to be in place before the manager is created, since it reads them at that moment.
 * Held answers let a test choose whether a reply arrives before or after a sign-out, a newer
 * sign-in or the end of the manager. Config, QSettings, the log and the fixture start afresh for
 * each row.
 */
#include "core/Config.h"
#include "core/LogSink.h"
#include "mqtt/MqttPacket.h"
#include "mqtt/MqttTransport.h"
#include "platform/MemoryCredentialStore.h"
#include "session/AuthManager.h"
#include "session/SessionFixture.h"
#include "support/FakeMqttBroker.h"
#include "support/QtMessageCapture.h"
#include "support/SettingsSandbox.h"

#include <QSettings>
#include <QTcpServer>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using ZvTest::HttpReply;
using ZvTest::QtMessageCapture;
using ZvTest::SessionFixture;

namespace {

const QString ProfilePath = QStringLiteral("/api/v1/user/profile");
const QString LoginPath = QStringLiteral("/auth/v1/login");
const QString RefreshPath = QStringLiteral("/auth/v1/refresh");
const QString LogoutPath = QStringLiteral("/auth/v1/logout");
// The text savedSession() gives when access token, refresh token and uid are empty and both flags
// are off.
const QString NothingSaved = QStringLiteral("|||-|-");

// Refresh due 300 ms after a token is received, never sooner than 100 ms apart.
AuthManager::Timing shortTokens()
{
    AuthManager::Timing t;
    // 1300 - 1000 gives the 300 ms. The floor of 100 ms lies below that, so with these values the
    // schedule decides and not the floor.
    t.tokenLifetimeMs = 1300;
    t.refreshLeadMs = 1000;
    t.minRefreshIntervalMs = 100;
    return t;
}

// Puts session values into the "User" group of the plain QSettings. "language" is no part of a
// session and has to survive when the others are removed, which tests check through legacyKeys().
void plantLegacyGroup()
{
    QSettings legacy;
    legacy.beginGroup(QStringLiteral("User"));
    for (const char *key : {"accessToken", "refreshToken", "uid"})
        legacy.setValue(QLatin1String(key), QStringLiteral("legacy-") + QLatin1String(key));
    legacy.setValue(QStringLiteral("remember"), true);
    legacy.setValue(QStringLiteral("language"), QStringLiteral("en"));
}

QStringList legacyKeys()
{
    QSettings legacy;
    legacy.beginGroup(QStringLiteral("User"));
    return legacy.allKeys();
}

} // namespace

class AuthManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void autoLoginNotAvailable_data();
    void autoLoginNotAvailable();
    void autoLoginAccepted_data();
    void autoLoginAccepted();
    void autoLoginRefusedClearsTheSavedSession_data();
    void autoLoginRefusedClearsTheSavedSession();
    void abandonedAutoLoginIgnoresItsLateAnswer_data();
    void abandonedAutoLoginIgnoresItsLateAnswer();
    void autoLoginAnsweredForAnotherAccountIsRefused_data();
    void autoLoginAnsweredForAnotherAccountIsRefused();

    void directSignInSavesTheSessionAndConnects_data();
    void directSignInSavesTheSessionAndConnects();
    void directSignInRefused_data();
    void directSignInRefused();
    void secondSignInWhileOneIsPendingIsDropped();

    void refreshReachesThePeerAndSavesTheToken();
    void failedRefreshKeepsTheSessionAndRetriesAtTheSameInterval_data();
    void failedRefreshKeepsTheSessionAndRetriesAtTheSameInterval();
    void refreshTimerNeverRunsFasterThanTheFloor();
    void autoLoginWithRefreshTokenRefreshesAfterTheFloorThenOnSchedule();
    void refreshAnsweredAfterTheSessionEndedIsDropped_data();
    void refreshAnsweredAfterTheSessionEndedIsDropped();
    void refreshAnswerBelongsToItsSession_data();
    void refreshAnswerBelongsToItsSession();

    void signOutCompletesLocallyExactlyOnce_data();
    void signOutCompletesLocallyExactlyOnce();
    void noBearerSurvivesASignOut_data();
    void noBearerSurvivesASignOut();
    void signOutHoldsThoughTheClientQuitsBeforeTheAnswer_data();
    void signOutHoldsThoughTheClientQuitsBeforeTheAnswer();

    void requestsWithoutATokenFollowNoRedirectToAnotherOrigin_data();
    void requestsWithoutATokenFollowNoRedirectToAnotherOrigin();

    void registrationCaptchaAndSmsGoToTheService();
    void settingsReadEverySchemeTheMqttClientSpeaks_data();
    void settingsReadEverySchemeTheMqttClientSpeaks();
    void noSecretInAnyLogLineOrFile();

private:
    SessionFixture &session() { return *m_session; }
    // The system picks the port when the listener starts, so the address is usable from
    // initTestCase() on.
    QString mqttUrl() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_silentBroker.serverPort()); }
    bool signIn(SessionFixture &s, const QString &access = QStringLiteral("access-A1"),
                const QString &refresh = QStringLiteral("refresh-R1"));

    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    // Shared with Config, which keeps the tokens in it. Tests look here directly to see that a
    // credential is gone and not just hidden by Config.
    std::shared_ptr<Platform::MemoryCredentialStore> m_store;
    // Accepts MQTT connections and never answers: the client stays "connecting".
    QTcpServer m_silentBroker;
    std::unique_ptr<SessionFixture> m_session;
};

void AuthManagerTest::initTestCase()
{
    // A QSettings made without arguments takes its place from these two names, so they are set
    // before the first one is created.
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-session-test"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    // Has to come before the first QSettings object, because the path is applied when an object is
    // constructed.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_sandbox->root() + "/settings");
    m_store = std::make_shared<Platform::MemoryCredentialStore>();
    Config::useCredentialStore(m_store);
    QVERIFY(m_silentBroker.listen(QHostAddress::LocalHost));
}

void AuthManagerTest::cleanupTestCase()
{
    m_sandbox.reset();
}

// Runs before each data row, so no row sees the saved session, the log lines or the device id of
// the one before.
void AuthManagerTest::init()
{
    // Cleared before the fixture starts: start() writes the MQTT address into Config, and clearing
    // later would wipe it.
    Config::instance()->clearAll();
    QSettings().clear();
    LogSink::clear();
    m_session = std::make_unique<SessionFixture>();
    QVERIFY(m_session->start(mqttUrl()));
}

void AuthManagerTest::cleanup()
{
    // Ends the manager and its refresh timer now. Left to the next init(), they would still be
    // alive while the shared settings are being cleared.
    m_session.reset();
}

// Needs a manager created before. It waits by looking through the whole event list, so it returns
// at once if "loginSuccess u-7" is already there; tests that sign in a second time count the
// events instead.
bool AuthManagerTest::signIn(SessionFixture &s, const QString &access, const QString &refresh)
{
    s.server->route("POST", LoginPath, ZvTest::signInReply(access, refresh, "u-7", "agent-7"));
    s.manager->login("agent-7", "pw-1", QString(), QString());
    return s.waitFor("loginSuccess u-7");
}

// The middle rows each lack one of the three things an automatic sign-in needs: token, uid and
// flag. The last row has all three, but saved too late for the manager to have read them.
void AuthManagerTest::autoLoginNotAvailable_data()
{
    QTest::addColumn<QString>("access");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<bool>("autoLogin");
    QTest::addColumn<bool>("savedAfterCreation");

    QTest::newRow("first start, empty settings") << "" << "" << false << false;
    QTest::newRow("flag and uid without token") << "" << "u-1" << true << false;
    QTest::newRow("flag and token without uid") << "access-1" << "" << true << false;
    QTest::newRow("token and uid without flag") << "access-1" << "u-1" << false << false;
    QTest::newRow("saved after the manager was made") << "access-1" << "u-1" << true << true;
}

void AuthManagerTest::autoLoginNotAvailable()
{
    QFETCH(QString, access);
    QFETCH(QString, uid);
    QFETCH(bool, autoLogin);
    QFETCH(bool, savedAfterCreation);

    SessionFixture &s = session();
    if (!savedAfterCreation)
        ZvTest::saveSession(access, "refresh-1", uid, autoLogin, s.server->baseUrl());
    s.createManager();
    if (savedAfterCreation)
        ZvTest::saveSession(access, "refresh-1", uid, autoLogin, s.server->baseUrl());
    // An attempt that cannot start must leave even an incomplete saved session as it was.
    const QString before = ZvTest::savedSession();

    s.manager->tryAutoLogin();
    // Before the call returned, and with no state change.
    QCOMPARE(s.events, QStringList{"loginFailed Auto login not available"});
    // Gives a request or a further event that should not happen time to show up.
    QTest::qWait(100);
    QCOMPARE(s.server->requestCount(), 0);
    QCOMPARE(s.events.size(), 1);
    QCOMPARE(ZvTest::savedSession(), before);
}

// The refresh token is not needed to sign in. It decides whether the refresh timer starts
// afterwards.
void AuthManagerTest::autoLoginAccepted_data()
{
    QTest::addColumn<QString>("refresh");
    QTest::newRow("with a refresh token") << "saved-refresh-1";
    QTest::newRow("without a refresh token") << "";
}

void AuthManagerTest::autoLoginAccepted()
{
    QFETCH(QString, refresh);

    SessionFixture &s = session();
    ZvTest::saveSession("saved-access-1", refresh, "u-1", true, s.server->baseUrl());
    Config::instance()->setNickname("Kept Nick");
    const QString before = ZvTest::savedSession();
    // The profile names the saved uid. With another uid the same answer would be refused, as
    // autoLoginAnsweredForAnotherAccountIsRefused() shows.
    s.server->route("GET", ProfilePath, HttpReply::envelope(200, ZvTest::userJson("u-1", "agent-7")));
    // The start-up gives the saved token to the HTTP client before the attempt.
    s.http->setAccessToken("saved-access-1");
    s.createManager();

    s.manager->tryAutoLogin();
    // Compared before control returns to the event loop: the state changes inside the call, and
    // the rest follows with the answer.
    QCOMPARE(s.events, QStringList{"state LoggingIn"});
    QVERIFY(s.waitFor("loginSuccess u-1"));
    QVERIFY(s.waitFor("mqtt Connecting"));
    // The order matters to listeners: the state is already LoggedIn when loginSuccess arrives, and
    // MQTT connects after that.
    QCOMPARE(s.events, QStringList({"state LoggingIn", "state LoggedIn", "loginSuccess u-1", "mqtt Connecting"}));

    // One request does the whole sign-in: the profile is fetched with the saved token, and no
    // login call is made.
    QCOMPARE(s.server->requestCount(), 1);
    QCOMPARE(s.server->lastRequest().header("Authorization"), QByteArray("Bearer saved-access-1"));
    QCOMPARE(s.user->username, QStringLiteral("agent-7"));
    QCOMPARE(s.user->accessToken, QStringLiteral("saved-access-1"));
    QCOMPARE(ZvTest::savedSession(), before);
    // The profile carries "Nick agent-7", which must not replace the saved nickname.
    QCOMPARE(Config::instance()->getNickname(), QStringLiteral("Kept Nick"));

    // MQTT user name from the profile, the saved token as password, a fresh client id.
    const QString connecting = QStringLiteral("Connecting to 127.0.0.1:%1 as u-1/HTTP/").arg(m_silentBroker.serverPort());
    // Exactly one matching line means one connection attempt. The search text stops after the
    // fixed part of the client id, as the remainder differs from run to run.
    QVERIFY(LogSink::lines().filter(connecting).size() == 1);

    // The saved token's age is unknown: with a refresh token the first refresh comes after the floor.
    QCOMPARE(s.refreshTimer()->isActive(), !refresh.isEmpty());
    if (!refresh.isEmpty())
        QCOMPARE(s.refreshTimer()->interval(), AuthManager::MinRefreshIntervalSeconds * 1000);
}

// A refusal by the service and a lost connection end alike: signed out, with the saved session
// removed.
void AuthManagerTest::autoLoginRefusedClearsTheSavedSession_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("reason");
    QTest::newRow("service refuses the token")
        << HttpReply::envelope(401, QJsonValue(), QStringLiteral("token expired")) << "token expired";
    // The text of a network error is not fixed, so an empty reason asks just for some text after
    // the prefix.
    QTest::newRow("peer closes without answer") << HttpReply::closeWithoutAnswer() << "";
}

void AuthManagerTest::autoLoginRefusedClearsTheSavedSession()
{
    QFETCH(HttpReply, reply);
    QFETCH(QString, reason);

    SessionFixture &s = session();
    ZvTest::saveSession("saved-access-1", "saved-refresh-1", "u-1", true, s.server->baseUrl());
    Config *config = Config::instance();
    // Username, nickname and organisation stay after a refused automatic sign-in. A sign-out by
    // the user does clear nickname and organisation, see signOutCompletesLocallyExactlyOnce().
    config->setUsername("agent-7");
    config->setNickname("Kept Nick");
    config->setOrgUid("org-3");
    plantLegacyGroup();
    s.server->route("GET", ProfilePath, reply);
    s.createManager();

    s.manager->tryAutoLogin();
    // Waits for a number of events because the failure text differs between the rows.
    QVERIFY(QTest::qWaitFor([&] { return s.events.size() >= 3; }, 10000));
    QCOMPARE(s.events.mid(0, 2), QStringList({"state LoggingIn", "state LoggedOut"}));
    const QString failure = s.events.at(2);
    QVERIFY2(failure.startsWith("loginFailed Auto login failed: "), qPrintable(failure));
    if (!reason.isEmpty())
        QCOMPARE(failure, "loginFailed Auto login failed: " + reason);
    else
        QVERIFY(failure.size() > QStringLiteral("loginFailed Auto login failed: ").size());

    QCOMPARE(ZvTest::savedSession(), NothingSaved);
    // The entries must be removed from the store; tokens overwritten with empty text would still
    // be counted.
    QCOMPARE(m_store->count(), 0);
    QCOMPARE(legacyKeys(), QStringList{"language"});
    QCOMPARE(config->getUsername(), QStringLiteral("agent-7"));
    QCOMPARE(config->getNickname(), QStringLiteral("Kept Nick"));
    QCOMPARE(config->getOrgUid(), QStringLiteral("org-3"));
    // A refused attempt must not have opened MQTT at any point, not even for a moment.
    QVERIFY(!s.events.join(',').contains("mqtt"));
    QVERIFY(!s.refreshTimer()->isActive());
}

void AuthManagerTest::abandonedAutoLoginIgnoresItsLateAnswer_data()
{
    QTest::addColumn<HttpReply>("lateReply");
    QTest::addColumn<bool>("bySignOut");
    const HttpReply accepted = HttpReply::envelope(200, ZvTest::userJson("u-1", "agent-7"));
    const HttpReply refused = HttpReply::envelope(401, QJsonValue(), QStringLiteral("token expired"));
    QTest::newRow("abandoned, late acceptance") << accepted << false;
    QTest::newRow("abandoned, late refusal") << refused << false;
    QTest::newRow("signed out, late acceptance") << accepted << true;
}

// Gives up an automatic sign-in while its profile request is under way, then lets the answer
// through and checks that nothing changes any more.
void AuthManagerTest::abandonedAutoLoginIgnoresItsLateAnswer()
{
    QFETCH(HttpReply, lateReply);
    QFETCH(bool, bySignOut);

    SessionFixture &s = session();
    ZvTest::saveSession("saved-access-1", "saved-refresh-1", "u-1", true, s.server->baseUrl());
    s.server->route("GET", ProfilePath, HttpReply(lateReply).held());
    s.server->route("POST", LogoutPath, HttpReply::envelope(200, QJsonValue()));
    s.createManager();

    s.manager->tryAutoLogin();
    // Without this wait the attempt could be given up before its request reached the peer, and no
    // late answer would be tested.
    QVERIFY(s.server->waitForHeld(1));
    QStringList expected{"state LoggingIn", "state LoggedOut"};
    if (bySignOut) {
        s.manager->logout();
        QVERIFY(s.waitFor("logoutSuccess"));
        expected << "logoutSuccess";
    } else {
        s.manager->abandonAutoLogin();
        // The second call must do nothing: one "state LoggedOut" is expected, not two.
        s.manager->abandonAutoLogin();
    }
    // Taken after the attempt was given up, so the comparison below shows what the late answer
    // alone would change.
    const QString saved = ZvTest::savedSession();
    // MQTT events are filtered out here; that no connection is started is checked separately
    // below.
    QCOMPARE(s.events.filter(QRegularExpression("^(state|login|logout)")), expected);

    // Set up before the release, so that the end of the request cannot be missed.
    QSignalSpy finished(s.http.get(), &HttpClient::requestFinished);
    s.server->releaseAll();
    QVERIFY(QTest::qWaitFor([&] { return finished.size() >= 1; }, 10000));
    QTest::qWait(50);
    QCOMPARE(s.events.filter(QRegularExpression("^(state|login|logout)")), expected);
    QVERIFY(!s.events.contains("mqtt Connecting"));
    QCOMPARE(ZvTest::savedSession(), saved);
    QVERIFY(!s.refreshTimer()->isActive());

    // Nothing is left pending: a direct sign-in is not taken for one already under way.
    QVERIFY(signIn(s));
}

// A profile without a uid counts as a mismatch too, so a missing name does not pass for the saved
// account.
void AuthManagerTest::autoLoginAnsweredForAnotherAccountIsRefused_data()
{
    QTest::addColumn<QString>("profileUid");
    QTest::newRow("another account") << "u-A";
    QTest::newRow("no account named") << "";
}

// The saved token answers for another account than the saved uid (as a token the credential
// store would not replace leaves it): that account is not opened, and the mismatched session goes.
void AuthManagerTest::autoLoginAnsweredForAnotherAccountIsRefused()
{
    QFETCH(QString, profileUid);

    SessionFixture &s = session();
    ZvTest::saveSession("access-of-A", "refresh-of-A", "u-B", true, s.server->baseUrl());
    s.server->route("GET", ProfilePath, HttpReply::envelope(200, ZvTest::userJson(profileUid, "agent-A")));
    // Preset as at start-up, so that the later check for an empty token proves the manager took it
    // away.
    s.http->setAccessToken("access-of-A");
    s.createManager();

    s.manager->tryAutoLogin();
    QVERIFY(QTest::qWaitFor([&] { return s.events.size() >= 3; }, 10000));
    // Leaves time for an unwanted loginSuccess or MQTT connection, which the full comparison of
    // the list would then show.
    QTest::qWait(100);
    QCOMPARE(s.events, QStringList({"state LoggingIn", "state LoggedOut",
                                    "loginFailed Auto login failed: the saved session belongs to another account"}));
    QVERIFY(!s.user);
    QVERIFY(!s.refreshTimer()->isActive());
    // Clearing the saved session is not enough: later requests would still be sent with the other
    // account's token.
    QCOMPARE(s.http->accessToken(), QString());
    QCOMPARE(ZvTest::savedSession(), NothingSaved);
    QCOMPARE(m_store->count(), 0);
}

// The body is compared as a whole, so an additional field fails as well. In the first row the
// device id is generated and handled apart, in the second the caller passes it, and the mobile
// sign-in must send none.
void AuthManagerTest::directSignInSavesTheSessionAndConnects_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QString>("requestLine");

    QTest::newRow("account and password")
        << 0 << LoginPath
        << QJsonObject{{"username", "agent-7"}, {"password", "pw-1"}, {"captchaUid", "cap-1"},
                       {"captchaCode", "abcd"}, {"platform", "ZORVANTA"}, {"channel", "qt"}}
        << "Login request for user: \"agent-7\"";
    QTest::newRow("account and encrypted password")
        << 1 << LoginPath
        << QJsonObject{{"username", "agent-7"}, {"passwordHash", "hash-1"}, {"passwordSalt", "salt-1"},
                       {"captchaUid", "cap-1"}, {"captchaCode", "abcd"}, {"deviceUid", "device-9"},
                       {"platform", "ZORVANTA"}, {"channel", "qt"}}
        << "Login request with encrypted password for user: \"agent-7\"";
    QTest::newRow("mobile and code")
        << 2 << "/auth/v1/login/mobile"
        << QJsonObject{{"mobile", "13800000000"}, {"country", "86"}, {"code", "123456"}, {"captchaUid", "cap-1"},
                       {"captchaCode", "abcd"}, {"platform", "ZORVANTA"}, {"channel", "qt"}}
        << "Mobile login request for: \"13800000000\"";
}

// Runs the three ways to sign in through the same checks: request, event order, saved session,
// refresh timer and the token on later requests.
void AuthManagerTest::directSignInSavesTheSessionAndConnects()
{
    QFETCH(int, operation);
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);
    QFETCH(QString, requestLine);

    SessionFixture &s = session();
    s.server->route("POST", path, ZvTest::signInReply("access-A1", "refresh-R1", "u-7", "agent-7"));
    s.createManager();
    QtMessageCapture capture;

    if (operation == 0)
        s.manager->login("agent-7", "pw-1", "cap-1", "abcd");
    else if (operation == 1)
        s.manager->loginWithEncryptedPassword("agent-7", "hash-1", "salt-1", "cap-1", "abcd", "device-9");
    else
        s.manager->loginWithMobile("13800000000", "86", "123456", "cap-1", "abcd");
    // Checked without waiting, because the line is logged inside the call.
    QVERIFY(capture.contains(QtDebugMsg, requestLine));
    QVERIFY(s.waitFor("loginSuccess u-7"));
    QVERIFY(s.waitFor("mqtt Connecting"));
    QCOMPARE(s.events, QStringList({"state LoggingIn", "state LoggedIn", "loginSuccess u-7", "mqtt Connecting"}));

    QCOMPARE(s.server->requestCount(), 1);
    QJsonObject sent = s.server->lastRequest().jsonBody();
    if (operation == 0) {
        // Made once for this installation, then sent with every account sign-in.
        const QString device = QSettings().value("deviceUid").toString();
        QCOMPARE(device.size(), 36);
        // Taken out of the sent body after the comparison, so the rest can be compared with the
        // row's fixed body.
        QCOMPARE(sent.take("deviceUid").toString(), device);
    }
    QCOMPARE(sent, body);

    // Both flags were off after init(), so a direct sign-in turns on remembering and automatic
    // sign-in by itself.
    QCOMPARE(ZvTest::savedSession(), QStringLiteral("access-A1|refresh-R1|u-7|remember|auto"));
    QCOMPARE(m_store->value("user/accessToken"), QStringLiteral("access-A1"));
    QCOMPARE(s.user->username, QStringLiteral("agent-7"));
    QCOMPARE(s.user->refreshToken, QStringLiteral("refresh-R1"));

    // Refresh five minutes before the hour is up.
    QVERIFY(s.refreshTimer()->isActive());
    // 3600 s less 300 s is 3300000 ms. The value may be a little lower, since time passes between
    // receiving the token and starting the timer.
    QVERIFY(s.refreshTimer()->interval() > 3290000 && s.refreshTimer()->interval() <= 3300000);
    // A few milliseconds lost before scheduling are enough to turn 3300 whole seconds into 3299.
    QVERIFY(capture.contains(QtDebugMsg, "Scheduling token refresh in 3299 seconds")
            || capture.contains(QtDebugMsg, "Scheduling token refresh in 3300 seconds"));

    // Later requests carry the new token.
    s.api->getCurrentUser(nullptr, nullptr);
    QVERIFY(s.server->waitForRequests(2));
    QCOMPARE(s.server->lastRequest().header("Authorization"), QByteArray("Bearer access-A1"));
    // A profile request made outside an automatic sign-in must not be taken for one and announce
    // the user again.
    QCOMPARE(s.count("loginSuccess u-7"), 1);

    if (operation == 0) {
        // The device id belongs to the installation and not to the session, so it must be the same
        // after a sign-out.
        const QString device = QSettings().value("deviceUid").toString();
        s.server->route("POST", LogoutPath, HttpReply::envelope(200, QJsonValue()));
        s.manager->logout();
        QVERIFY(s.waitFor("logoutSuccess"));
        s.manager->login("agent-7", "pw-1", "cap-1", "abcd");
        // Waits for the second request and not for loginSuccess, which is already in the list from
        // the first sign-in.
        QVERIFY(QTest::qWaitFor([&] { return s.requestsTo(LoginPath).size() == 2; }, 10000));
        QCOMPARE(s.requestsTo(LoginPath).last().jsonBody().value("deviceUid").toString(), device);
    }
}

void AuthManagerTest::directSignInRefused_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("reason");
    QTest::newRow("service refuses")
        << HttpReply::envelope(401, QJsonValue(), QStringLiteral("用户名或密码错误")) << "用户名或密码错误";
    // A successful HTTP status is not enough: without an access token the sign-in fails with the
    // API's own message.
    QTest::newRow("accepted without a token")
        << HttpReply::envelope(200, QJsonObject{{"user", ZvTest::userJson("u-7", "agent-7")}}) << AuthApi::MissingAccessToken;
    QTest::newRow("peer closes without answer") << HttpReply::closeWithoutAnswer() << "";
}

void AuthManagerTest::directSignInRefused()
{
    QFETCH(HttpReply, reply);
    QFETCH(QString, reason);

    SessionFixture &s = session();
    s.server->route("POST", LoginPath, reply);
    s.createManager();
    s.manager->login("agent-7", "pw-1", QString(), QString());
    QVERIFY(QTest::qWaitFor([&] { return s.events.size() >= 3; }, 10000));
    // Room for a fourth event, such as an MQTT connection, before the count is compared.
    QTest::qWait(50);
    QCOMPARE(s.events.size(), 3);
    QCOMPARE(s.events.mid(0, 2), QStringList({"state LoggingIn", "state LoginFailed"}));
    if (!reason.isEmpty())
        QCOMPARE(s.events.at(2), "loginFailed " + reason);
    else
        QVERIFY(s.events.at(2).size() > QStringLiteral("loginFailed ").size());
    // Nothing may be saved for a failed attempt, not even the two flags.
    QCOMPARE(ZvTest::savedSession(), NothingSaved);
    QVERIFY(!s.refreshTimer()->isActive());

    // A refused sign-in does not block the next one.
    QVERIFY(signIn(s));
}

// While one sign-in waits for its answer, further ones are dropped with a warning, whichever
// method they come through.
void AuthManagerTest::secondSignInWhileOneIsPendingIsDropped()
{
    SessionFixture &s = session();
    // Holding the answer keeps the first sign-in pending for as long as the test needs.
    s.server->route("POST", LoginPath, ZvTest::signInReply("access-A1", "refresh-R1", "u-7", "agent-7").held());
    s.createManager();
    QtMessageCapture capture;

    s.manager->login("agent-7", "pw-1", QString(), QString());
    QVERIFY(s.server->waitForHeld(1));
    s.manager->login("agent-7", "pw-1", QString(), QString());
    s.manager->loginWithMobile("13800000000", "86", "123456", QString(), QString());
    QCOMPARE(capture.count(QtWarningMsg, "Login already in progress"), 2);
    QTest::qWait(100);
    QCOMPARE(s.server->requestCount(), 1);

    s.server->releaseAll();
    QVERIFY(s.waitFor("loginSuccess u-7"));
    QTest::qWait(100);
    // The dropped attempts leave no event behind, so a caller gets neither loginSuccess nor
    // loginFailed for them.
    QCOMPARE(s.events.filter(QRegularExpression("^(state|login)")),
             QStringList({"state LoggingIn", "state LoggedIn", "loginSuccess u-7"}));
}

// Lets the timer fire once, about 300 ms after the sign-in, and follows the new token to each
// place that holds it.
void AuthManagerTest::refreshReachesThePeerAndSavesTheToken()
{
    SessionFixture &s = session();
    s.server->route("POST", RefreshPath, ZvTest::refreshReply("access-A2"));
    s.createManager(shortTokens());
    QVERIFY(signIn(s));
    QVERIFY(s.waitFor("tokenRefreshed access-A2"));

    const ZvTest::HttpRequestRecord refresh = s.requestsTo(RefreshPath).first();
    QCOMPARE(refresh.jsonBody(), QJsonObject({{"refreshToken", "refresh-R1"}}));
    // The refresh itself still goes out with the old access token, while the refresh token travels
    // in the body.
    QCOMPARE(refresh.header("Authorization"), QByteArray("Bearer access-A1"));
    QCOMPARE(Config::instance()->getAccessToken(), QStringLiteral("access-A2"));
    // The answer holds just an access token, so the earlier refresh token has to be kept for the
    // next round.
    QCOMPARE(Config::instance()->getRefreshToken(), QStringLiteral("refresh-R1"));
    // The fixture got this pointer with loginSuccess, which is not sent again, so the manager must
    // update that same user object.
    QCOMPARE(s.user->accessToken, QStringLiteral("access-A2"));
    QVERIFY(!s.events.join(',').contains("state TokenExpired"));

    // Rescheduled from the new token's receipt.
    QVERIFY(s.refreshTimer()->isActive());
    // The new delay is 300 ms again, less the time between receipt and scheduling.
    QVERIFY(s.refreshTimer()->interval() > 200 && s.refreshTimer()->interval() <= 300);

    s.api->getCurrentUser(nullptr, nullptr);
    QVERIFY(QTest::qWaitFor([&] { return !s.requestsTo(ProfilePath).isEmpty(); }, 10000));
    QCOMPARE(s.requestsTo(ProfilePath).first().header("Authorization"), QByteArray("Bearer access-A2"));
}

// A successful answer with an empty token must count as a failure; taking it would replace a token
// that may still work.
void AuthManagerTest::failedRefreshKeepsTheSessionAndRetriesAtTheSameInterval_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::newRow("refused") << HttpReply::envelope(401, QJsonValue(), QStringLiteral("expired"));
    QTest::newRow("accepted with an empty token") << ZvTest::refreshReply(QString());
}

void AuthManagerTest::failedRefreshKeepsTheSessionAndRetriesAtTheSameInterval()
{
    QFETCH(HttpReply, reply);
    SessionFixture &s = session();
    s.server->route("POST", RefreshPath, reply);
    s.createManager(shortTokens());
    QVERIFY(signIn(s));
    // Kept to show that a failure neither shortens nor lengthens the wait.
    const int interval = s.refreshTimer()->interval();

    QVERIFY(s.waitFor("tokenExpired"));
    // The state changes directly before the signal, so a listener of tokenExpired already finds
    // the new state.
    QCOMPARE(s.events.mid(s.events.indexOf("tokenExpired") - 1, 2), QStringList({"state TokenExpired", "tokenExpired"}));
    QVERIFY(!s.events.contains("logoutSuccess"));
    // Both tokens stay saved after a failure, since the retry and the next start still need them.
    QCOMPARE(ZvTest::savedSession(), QStringLiteral("access-A1|refresh-R1|u-7|remember|auto"));

    // Tried again with the same refresh token after the same interval; still one state change.
    QVERIFY(QTest::qWaitFor([&] { return s.count("tokenExpired") == 2; }, 10000));
    QCOMPARE(s.refreshTimer()->interval(), interval);
    // The second failure sends tokenExpired again, but the state is already TokenExpired and is
    // not announced twice.
    QCOMPARE(s.count("state TokenExpired"), 1);
    const QList<ZvTest::HttpRequestRecord> sent = s.requestsTo(RefreshPath);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.at(1).jsonBody(), sent.at(0).jsonBody());
}

// With a computed delay of 0 the timer would fire without pause and flood the service. The floor
// has to take its place.
void AuthManagerTest::refreshTimerNeverRunsFasterThanTheFloor()
{
    AuthManager::Timing timing;
    // Lives shorter than the refresh lead: the computed delay is 0.
    timing.tokenLifetimeMs = 100;
    timing.minRefreshIntervalMs = 300;
    SessionFixture &s = session();
    s.server->route("POST", RefreshPath, ZvTest::refreshReply("access-A2"));
    s.createManager(timing);
    // Before the sign-in: the refresh timer starts with it.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(signIn(s));
    QCOMPARE(s.refreshTimer()->interval(), 300);

    // At 300 ms apart, one second has room for about three refreshes.
    QTest::qWait(1000);
    const int refreshes = int(s.requestsTo(RefreshPath).size());
    // The upper limit uses the time really passed: 1050 ms allow 1050 / 300 = 3. At least one must
    // have come, or the test would pass with a timer that never fires.
    QVERIFY2(refreshes >= 1 && refreshes <= int(clock.elapsed() / 300), qPrintable(QString::number(refreshes)));
    QCOMPARE(s.refreshTimer()->interval(), 300);
}

void AuthManagerTest::autoLoginWithRefreshTokenRefreshesAfterTheFloorThenOnSchedule()
{
    AuthManager::Timing timing = shortTokens();
    // Differs from the 300 ms of the schedule, so the interval tells which rule set the timer: 150
    // after the automatic sign-in, 200 to 300 after the first refresh.
    timing.minRefreshIntervalMs = 150;
    SessionFixture &s = session();
    ZvTest::saveSession("saved-access-1", "saved-refresh-1", "u-1", true, s.server->baseUrl());
    s.server->route("GET", ProfilePath, HttpReply::envelope(200, ZvTest::userJson("u-1", "agent-7")));
    s.server->route("POST", RefreshPath, ZvTest::refreshReply("access-A2"));
    s.createManager(timing);

    s.manager->tryAutoLogin();
    QVERIFY(s.waitFor("loginSuccess u-1"));
    QCOMPARE(s.refreshTimer()->interval(), 150);
    QVERIFY(s.waitFor("tokenRefreshed access-A2"));
    QCOMPARE(s.requestsTo(RefreshPath).first().jsonBody(), QJsonObject({{"refreshToken", "saved-refresh-1"}}));
    QCOMPARE(Config::instance()->getAccessToken(), QStringLiteral("access-A2"));
    QVERIFY(s.refreshTimer()->interval() > 200 && s.refreshTimer()->interval() <= 300);
}

void AuthManagerTest::refreshAnsweredAfterTheSessionEndedIsDropped_data()
{
    QTest::addColumn<bool>("newerSignIn");
    QTest::addColumn<HttpReply>("lateReply");
    QTest::newRow("new token after sign-out") << false << ZvTest::refreshReply("late-access");
    QTest::newRow("refusal after sign-out") << false << HttpReply::envelope(401, QJsonValue(), "expired");
    QTest::newRow("new token after a newer sign-in") << true << ZvTest::refreshReply("late-access");
}

// The refresh answer belongs to a session that has ended, so neither a new token nor a refusal in
// it may have any effect.
void AuthManagerTest::refreshAnsweredAfterTheSessionEndedIsDropped()
{
    QFETCH(bool, newerSignIn);
    QFETCH(HttpReply, lateReply);

    SessionFixture &s = session();
    s.server->route("POST", RefreshPath, HttpReply(lateReply).held());
    s.server->route("POST", LogoutPath, HttpReply::envelope(200, QJsonValue()));
    s.createManager(shortTokens());
    QVERIFY(signIn(s));
    // The timer sends the refresh about 300 ms after the sign-in. From here on it is under way and
    // unanswered.
    QVERIFY(s.server->waitForHeld(1));

    if (newerSignIn) {
        s.server->route("POST", LoginPath, ZvTest::signInReply("access-B1", "refresh-R2", "u-7", "agent-7"));
        // Signs in again without signing out first, which replaces the session while its refresh
        // is still open.
        s.manager->login("agent-7", "pw-1", QString(), QString());
        QVERIFY(QTest::qWaitFor([&] { return s.count("loginSuccess u-7") == 2; }, 10000));
    } else {
        s.manager->logout();
        QVERIFY(s.waitFor("logoutSuccess"));
    }
    const QString saved = ZvTest::savedSession();
    QSignalSpy finished(s.http.get(), &HttpClient::requestFinished);
    // Index 0 is the oldest held answer, the one for the ended session. Refreshes of the newer
    // session are held as well, so a tokenRefreshed event could not come from them.
    s.server->release(0);
    QVERIFY(QTest::qWaitFor([&] { return finished.size() >= 1; }, 10000));
    QTest::qWait(50);

    QVERIFY(!s.events.join(',').contains("tokenRefreshed"));
    QVERIFY(!s.events.join(',').contains("tokenExpired"));
    QCOMPARE(ZvTest::savedSession(), saved);
    // After a newer sign-in its own token must still be there; after a sign-out there must be
    // none.
    QCOMPARE(Config::instance()->getAccessToken(), newerSignIn ? QStringLiteral("access-B1") : QString());
}

void AuthManagerTest::refreshAnswerBelongsToItsSession_data()
{
    QTest::addColumn<QString>("race");
    QTest::newRow("answer after sign-out and sign-in of the same user, same refresh token") << "same user";
    QTest::newRow("answer after sign-in as another user") << "other user";
    QTest::newRow("overlapping refreshes answered in order") << "in order";
    QTest::newRow("overlapping refreshes answered in reverse") << "reversed";
}

// Whatever the order of answers, the REST client, the session saved for the next start and the
// next MQTT CONNECT carry one token: the current session's.
void AuthManagerTest::refreshAnswerBelongsToItsSession()
{
    QFETCH(QString, race);
    // This broker takes the place of the silent one because the last check reads the CONNECT
    // packet it receives.
    ZvTest::FakeMqttBroker broker;
    QVERIFY(broker.listen());
    // init() has already stored the silent broker's address, so this must come before the manager
    // is created.
    Config::instance()->setMqttUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(broker.port()));
    SessionFixture &s = session();
    int refreshes = 0;
    // Every refresh gets its own token, and waits until the test lets it through.
    s.server->setHandler([&refreshes](const ZvTest::HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path != RefreshPath)
            return std::nullopt;
        // Numbered tokens, "fresh-1", "fresh-2" and so on, show which answer was taken.
        return ZvTest::refreshReply(QStringLiteral("fresh-%1").arg(++refreshes)).held();
    });
    s.server->route("POST", LogoutPath, HttpReply::envelope(200, QJsonValue()));
    s.createManager(shortTokens());
    // Keeps the wait short when the broker drops the connection at the end.
    s.mqtt->setReconnectInterval(50);
    QVERIFY(signIn(s));
    QVERIFY(s.server->waitForHeld(1));

    QSignalSpy finished(s.http.get(), &HttpClient::requestFinished);
    // Lets one held answer through and returns when the HTTP client has finished one more request
    // than before.
    const auto answer = [&](int index) {
        const qsizetype before = finished.size();
        s.server->release(index);
        return QTest::qWaitFor([&] { return finished.size() > before; }, 10000);
    };
    QString current;
    QString saved;
    // Number of refreshes open at the same time. The sign-out races do not measure it and keep the
    // 1.
    int out = 1;
    if (race == QLatin1String("same user") || race == QLatin1String("other user")) {
        const bool same = race == QLatin1String("same user");
        s.manager->logout();
        QVERIFY(s.waitFor("logoutSuccess"));
        // A service that hands out the same refresh token at each sign-in of a user.
        current = same ? QStringLiteral("access-B1") : QStringLiteral("access-C1");
        saved = same ? QStringLiteral("|refresh-R1|u-7|remember|auto") : QStringLiteral("|refresh-R9|u-8|remember|auto");
        s.server->route("POST", LoginPath,
                        same ? ZvTest::signInReply(current, "refresh-R1", "u-7", "agent-7")
                             : ZvTest::signInReply(current, "refresh-R9", "u-8", "agent-8"));
        s.manager->login(same ? "agent-7" : "agent-8", "pw-1", QString(), QString());
        QVERIFY(QTest::qWaitFor([&] { return s.events.filter(QRegularExpression("^loginSuccess")).size() == 2; },
                                10000));
        // The first session's refresh is answered now, with the second session already signed in.
        QVERIFY(answer(0));
    } else {
        // Unanswered for more than twice the refresh interval.
        QTest::qWait(700);
        out = s.server->heldCount();
        for (int i = 0; i < out; ++i)
            QVERIFY(answer(race == QLatin1String("in order") ? 0 : out - 1 - i));
        // The last token announced is the one the session should be using: "tokenRefreshed
        // fresh-1" gives "fresh-1".
        current = s.events.filter(QRegularExpression("^tokenRefreshed ")).last().section(' ', 1);
        saved = QStringLiteral("|refresh-R1|u-7|remember|auto");
    }
    QTest::qWait(50);

    s.api->getCurrentUser(nullptr, nullptr);
    QVERIFY(QTest::qWaitFor([&] { return !s.requestsTo(ProfilePath).isEmpty(); }, 10000));
    // First of the places compared: the REST client. The saved session, the credential store and
    // the MQTT client follow.
    QCOMPARE(s.requestsTo(ProfilePath).last().header("Authorization"), "Bearer " + current.toUtf8());
    QCOMPARE(ZvTest::savedSession(), current + saved);
    QCOMPARE(m_store->value(QStringLiteral("user/accessToken")), current);

    // The broker drops the session: the client signs in again with what it holds.
    QVERIFY(QTest::qWaitFor([&] { return s.mqtt->isConnected(); }, 10000));
    const int connections = broker.connectionCount();
    broker.drop();
    QVERIFY(broker.waitForConnections(connections + 1));
    QVERIFY(broker.waitForPackets(1));
    const QByteArray connect = broker.packets().first();
    // 0x10 in the first byte marks an MQTT CONNECT packet.
    QCOMPARE(quint8(connect.at(0)), quint8(0x10));
    // The password is the last field of a CONNECT, written as a two-byte length and the text.
    // "access-B1" therefore ends the packet as 00 09 and nine bytes.
    QVERIFY2(connect.endsWith(MqttPacket::encodeString(current)), connect.toHex().constData());
    // No second refresh was sent while the first was unanswered.
    QCOMPARE(out, 1);
}

// Whatever the service does with the sign-out, the user ends up signed out here, and is told so
// once.
void AuthManagerTest::signOutCompletesLocallyExactlyOnce_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<bool>("peerGone");
    QTest::addColumn<bool>("signedIn");

    const HttpReply accepted = HttpReply::envelope(200, QJsonValue());
    QTest::newRow("accepted") << accepted << false << true;
    QTest::newRow("refused") << HttpReply::envelope(500, QJsonValue(), "busy") << false << true;
    QTest::newRow("peer closed") << accepted << true << true;
    QTest::newRow("peer silent past the bound") << HttpReply(accepted).held() << false << true;
    QTest::newRow("already signed out") << accepted << false << false;
}

void AuthManagerTest::signOutCompletesLocallyExactlyOnce()
{
    QFETCH(HttpReply, reply);
    QFETCH(bool, peerGone);
    QFETCH(bool, signedIn);

    AuthManager::Timing timing;
    // Bounds the wait for the service. The held answer of the silent row is let go after this time
    // has run out.
    timing.logoutTimeoutMs = 200;
    SessionFixture &s = session();
    s.server->route("POST", LogoutPath, reply);
    s.createManager(timing);
    if (signedIn) {
        QVERIFY(signIn(s));
        // Makes sure there is an MQTT connection attempt for the sign-out to end; otherwise "mqtt
        // Disconnected" could not be the first event.
        QVERIFY(s.waitFor("mqtt Connecting"));
    }
    plantLegacyGroup();
    Config::instance()->setOrgUid("org-7");
    Config::instance()->setNickname("Nick 7");
    // From here the list holds what the sign-out causes, without the events of the sign-in.
    s.events.clear();
    if (peerGone)
        s.server->close();

    s.manager->logout();
    QVERIFY(s.waitFor("logoutSuccess"));
    if (reply.hold) {
        QVERIFY(s.server->waitForHeld(1));
        QSignalSpy finished(s.http.get(), &HttpClient::requestFinished);
        // The service answers after the sign-out has completed locally, which must not bring a
        // second logoutSuccess.
        s.server->releaseAll();
        QVERIFY(QTest::qWaitFor([&] { return finished.size() >= 1; }, 10000));
    }
    // Past the bound: an answered sign-out must not complete a second time.
    QTest::qWait(250);

    QCOMPARE(s.count("logoutSuccess"), 1);
    // The request is sent even when nobody is signed in. It is missing just when the peer is gone.
    QCOMPARE(s.requestsTo(LogoutPath).size(), peerGone ? 0 : 1);
    const QStringList session = s.events.filter(QRegularExpression("^(state|login|logout)"));
    // Without a session there is no state to change, yet logoutSuccess still comes, so a caller
    // waiting for it goes on.
    QCOMPARE(session, signedIn ? QStringList({"state LoggedOut", "logoutSuccess"}) : QStringList{"logoutSuccess"});
    // MQTT is closed before the state changes, so a listener of LoggedOut finds no connection
    // still open.
    if (signedIn)
        QCOMPARE(s.events.first(), QStringLiteral("mqtt Disconnected"));
    QCOMPARE(s.mqtt->state(), MqttConnectionState::Disconnected);
    QCOMPARE(ZvTest::savedSession(), NothingSaved);
    QCOMPARE(m_store->count(), 0);
    QCOMPARE(legacyKeys(), QStringList{"language"});
    // The other saved values of the user go with the session.
    QCOMPARE(Config::instance()->getOrgUid(), QString());
    QCOMPARE(Config::instance()->getNickname(), QString());
}

void AuthManagerTest::noBearerSurvivesASignOut_data()
{
    QTest::addColumn<bool>("refreshAnsweredFirst");
    QTest::newRow("refresh answered while the sign-out is pending") << true;
    QTest::newRow("sign-out ends at its bound before the refresh answers") << false;
}

// A refresh under way when the user signs out: its token is never taken, and from the
// sign-out on the HTTP client carries none.
void AuthManagerTest::noBearerSurvivesASignOut()
{
    QFETCH(bool, refreshAnsweredFirst);
    AuthManager::Timing timing = shortTokens();
    // With 10 s the sign-out is still pending when the refresh is answered; with 200 ms it ends
    // first.
    timing.logoutTimeoutMs = refreshAnsweredFirst ? 10000 : 200;
    SessionFixture &s = session();
    s.server->route("POST", RefreshPath, ZvTest::refreshReply("access-A2").held());
    s.server->route("POST", LogoutPath, HttpReply::envelope(200, QJsonValue()).held());
    s.server->route("GET", ProfilePath, HttpReply::envelope(200, ZvTest::userJson("u-7", "agent-7")));
    s.createManager(timing);
    QString tokenAtSignOut = QStringLiteral("not signed out");
    // Reads the token at the very moment logoutSuccess arrives, since a check after the wait could
    // miss one that was cleared too late.
    QObject::connect(s.manager.get(), &AuthManager::logoutSuccess, &s.context,
                     [&] { tokenAtSignOut = s.http->accessToken(); });
    QVERIFY(signIn(s));
    QVERIFY(s.server->waitForHeld(1));

    s.manager->logout();
    QVERIFY(QTest::qWaitFor([&] { return !s.requestsTo(LogoutPath).isEmpty(); }, 10000));
    // The service still has to learn which session ends, so the sign-out request itself carries
    // the token.
    QCOMPARE(s.requestsTo(LogoutPath).first().header("Authorization"), QByteArray("Bearer access-A1"));
    // The number of refreshes sent so far. It serves to wait for their answers and to show that no
    // other follows.
    const qsizetype refreshesSent = s.requestsTo(RefreshPath).size();
    QSignalSpy finished(s.http.get(), &HttpClient::requestFinished);
    const auto release = [&](const QString &path) {
        // Goes from the end because a released entry leaves the list and moves those behind it
        // down by one.
        for (int i = s.server->heldCount() - 1; i >= 0; --i) {
            if (s.server->heldRequest(i).path == path)
                s.server->release(i);
        }
    };
    if (refreshAnsweredFirst) {
        release(RefreshPath);
        QVERIFY(QTest::qWaitFor([&] { return finished.size() >= refreshesSent; }, 10000));
        release(LogoutPath);
        QVERIFY(s.waitFor("logoutSuccess"));
    } else {
        QVERIFY(s.waitFor("logoutSuccess"));
        release(RefreshPath);
        QVERIFY(QTest::qWaitFor([&] { return finished.size() >= refreshesSent; }, 10000));
        release(LogoutPath);
    }
    // Longer than the 300 ms refresh interval, so a timer left running would have sent another
    // refresh by now.
    QTest::qWait(400);

    QCOMPARE(tokenAtSignOut, QString());
    QVERIFY(!s.events.join(',').contains("tokenRefreshed"));
    QVERIFY(!s.refreshTimer()->isActive());
    QCOMPARE(s.requestsTo(RefreshPath).size(), refreshesSent);
    s.api->getCurrentUser(nullptr, nullptr);
    QVERIFY(QTest::qWaitFor([&] { return !s.requestsTo(ProfilePath).isEmpty(); }, 10000));
    // Looks at a real request as well, since an empty stored token alone does not show what is
    // sent.
    QVERIFY(!s.requestsTo(ProfilePath).first().hasHeader("Authorization"));
    QCOMPARE(ZvTest::savedSession(), NothingSaved);
}

void AuthManagerTest::signOutHoldsThoughTheClientQuitsBeforeTheAnswer_data()
{
    QTest::addColumn<bool>("automatic"); // signed in with the saved session, else directly
    QTest::newRow("signed in directly") << false;
    QTest::newRow("signed in automatically") << true;
}

// The user quits (or the client dies) while the service has not answered the sign-out: the
// next start finds nothing to sign the same account in with.
void AuthManagerTest::signOutHoldsThoughTheClientQuitsBeforeTheAnswer()
{
    QFETCH(bool, automatic);

    SessionFixture &s = session();
    // This answer is not released during the test, so whatever is cleared has been cleared without
    // it.
    s.server->route("POST", LogoutPath, HttpReply::envelope(200, QJsonValue()).held());
    s.server->route("GET", ProfilePath, HttpReply::envelope(200, ZvTest::userJson("u-7", "agent-7")));
    if (automatic) {
        ZvTest::saveSession("access-A1", "refresh-R1", "u-7", true, s.server->baseUrl());
        s.http->setAccessToken("access-A1");
        s.createManager();
        s.manager->tryAutoLogin();
        QVERIFY(s.waitFor("loginSuccess u-7"));
    } else {
        s.createManager();
        QVERIFY(signIn(s));
    }
    // Planted after the sign-in, so that the sign-out is what must remove it.
    plantLegacyGroup();

    s.manager->logout();
    QVERIFY(s.server->waitForHeld(1));
    QCOMPARE(s.requestsTo(LogoutPath).first().header("Authorization"), QByteArray("Bearer access-A1"));
    // The quit: the manager ends with its sign-out unanswered, and what it saved is all there is.
    s.manager.reset();
    // The sign-out never completed, which shows that the saved session goes when logout() is
    // called and not when the answer comes.
    QCOMPARE(s.count("logoutSuccess"), 0);

    // The next start reads the file and the credential store afresh.
    auto next = Config::createForTest(m_store);
    QCOMPARE(next->getAccessToken(), QString());
    QCOMPARE(next->getRefreshToken(), QString());
    QCOMPARE(next->getUserUid(), QString());
    QCOMPARE(next->getAutoLogin(), false);
    QCOMPARE(m_store->count(), 0);
    QCOMPARE(legacyKeys(), QStringList{"language"});
    s.events.clear();
    s.createManager();
    // The same question asked through a new manager: it must refuse before sending a request.
    s.manager->tryAutoLogin();
    QCOMPARE(s.events, QStringList{"loginFailed Auto login not available"});
}

// 307 and 308 tell a client to repeat the request with the same method and body, so following one
// would hand the password or code to the other server.
void AuthManagerTest::requestsWithoutATokenFollowNoRedirectToAnotherOrigin_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("status");
    for (const char *operation : {"sign-in", "mobile sign-in", "registration", "SMS code"}) {
        for (int status : {307, 308})
            QTest::addRow("%s, %d", operation, status) << QString::fromLatin1(operation) << status;
    }
}

// These carry a password or a code, not a token: they too stay with the service's origin.
void AuthManagerTest::requestsWithoutATokenFollowNoRedirectToAnotherOrigin()
{
    QFETCH(QString, operation);
    QFETCH(int, status);
    SessionFixture &s = session();
    ZvTest::HttpTestServer other;
    QVERIFY(other.listen());
    // The other server would accept a sign-in, so a redirect that was followed would show up as
    // loginSuccess for "u-x" and as a request there.
    other.setHandler([](const ZvTest::HttpRequestRecord &) {
        return ZvTest::signInReply("access-X", "refresh-X", "u-x", "intruder");
    });
    s.server->setHandler([&](const ZvTest::HttpRequestRecord &r) {
        // The base address ends with a slash and the path begins with one, so one of them is
        // dropped.
        const QString target = other.baseUrl() + r.path.mid(1);
        return HttpReply::raw(status, "", "").withHeader("Location", target.toUtf8());
    });
    s.createManager();
    // The condition this test is about: the refusal must not depend on a token being present.
    QVERIFY(s.http->accessToken().isEmpty());

    // Collects the result of all four operations: three report through events, the SMS code
    // through its callback. An accepted SMS request would read "ok ..." and fail the comparison.
    QString failure;
    if (operation == "sign-in") {
        s.manager->login("agent-7", "pw-secret", QString(), QString());
    } else if (operation == "mobile sign-in") {
        s.manager->loginWithMobile("13800000000", "86", "123456", QString(), QString());
    } else if (operation == "registration") {
        s.manager->registerUser("new-agent", "pw-secret", "a@example.test", "Nick");
    } else {
        s.manager->sendSmsCode("13800000000", "86", "cap-9", "abcd",
                               [&](bool ok, const QString &message) { failure = (ok ? "ok " : "") + message; });
    }
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const QString &e : s.events) {
                if (e.startsWith("loginFailed ") || e.startsWith("registerFailed "))
                    failure = e.section(' ', 1);
            }
            return !failure.isEmpty();
        },
        10000));
    // The message names the origin without the closing slash.
    QCOMPARE(failure, "Redirect to another origin refused: " + other.baseUrl().chopped(1));
    QCOMPARE(s.server->requestCount(), 1);
    QCOMPARE(other.requestCount(), 0);
    QVERIFY(!s.events.contains("loginSuccess u-x"));
}

void AuthManagerTest::registrationCaptchaAndSmsGoToTheService()
{
    SessionFixture &s = session();
    s.createManager();
    // Both registrations go to the same path but need different answers, so these two are queued:
    // the first is accepted, the second refused.
    s.server->enqueue(HttpReply::envelope(200, QJsonValue()));
    s.server->enqueue(HttpReply::envelope(400, QJsonValue(), "用户名已存在"));
    s.server->route("GET", "/kaptcha/api/v1/get",
                    HttpReply::envelope(200, QJsonObject{{"captchaUid", "cap-9"}, {"captchaImage", "data:img"}}));
    s.server->route("POST", "/auth/v1/send/mobile", HttpReply::envelope(200, QJsonValue(), "sent"));

    s.manager->registerUser("new-agent", "pw-2", "a@example.test", "Nick");
    QVERIFY(s.waitFor("registerSuccess"));
    QCOMPARE(s.server->lastRequest().path, QStringLiteral("/auth/v1/register"));
    QCOMPARE(s.server->lastRequest().jsonBody(),
             QJsonObject({{"username", "new-agent"}, {"password", "pw-2"}, {"email", "a@example.test"}, {"nickname", "Nick"}}));
    // Email and nickname may be left empty.
    s.manager->registerUser("new-agent", "pw-2", QString(), QString());
    QVERIFY(s.waitFor("registerFailed 用户名已存在"));

    QString captcha;
    s.manager->getCaptcha([&](const QString &uid, const QString &image) { captcha = uid + ' ' + image; });
    QString sms;
    s.manager->sendSmsCode("13800000000", "86", "cap-9", "abcd",
                           [&](bool ok, const QString &message) { sms = (ok ? "ok " : "no ") + message; });
    // Both callbacks write to local variables, so the test waits for the two of them before it
    // goes on.
    QVERIFY(QTest::qWaitFor([&] { return !captcha.isEmpty() && !sms.isEmpty(); }, 10000));
    QCOMPARE(captcha, QStringLiteral("cap-9 data:img"));
    QCOMPARE(sms, QStringLiteral("ok sent"));
    // None of these touches the session state.
    QVERIFY(s.events.filter(QRegularExpression("^state")).isEmpty());
}

void AuthManagerTest::settingsReadEverySchemeTheMqttClientSpeaks_data()
{
    QTest::addColumn<QString>("scheme");
    // Mixed case and unknown schemes are included. No expected result is listed, because the MQTT
    // transport itself is asked which schemes it speaks.
    for (const char *scheme : {"tcp", "mqtt", "mqtts", "ssl", "ws", "wss", "WS", "Mqtt", "http", "https", "mqtt5"})
        QTest::newRow(scheme) << QString::fromLatin1(scheme);
}

// The session hands the URL to the MQTT client, while the settings' host and port are what the
// rest of the application reads: both must understand the same addresses.
void AuthManagerTest::settingsReadEverySchemeTheMqttClientSpeaks()
{
    QFETCH(QString, scheme);
    Config *config = Config::instance();
    // Read below just for schemes the transport accepted, as it has no initial value.
    MqttTransport::Kind kind;
    const bool spoken = MqttTransport::kindForScheme(scheme, &kind);

    config->setMqttUrl(scheme + "://mq.example.test/path");
    // The address names no port. An accepted scheme gives the host and the default port of its
    // transport, and an unknown one gives an empty host.
    QCOMPARE(config->getMqttHost(), spoken ? QStringLiteral("mq.example.test") : QString());
    if (spoken)
        QCOMPARE(config->getMqttPort(), MqttTransport::defaultPort(kind));
    config->setMqttUrl(scheme + "://mq.example.test:4711");
    // A port in the address wins over the default. For an unknown scheme it is ignored and the
    // port reads 1883.
    QCOMPARE(config->getMqttPort(), spoken ? 4711 : 1883);
}

// Every password, hash, salt and token used here contains the word "secret", so one search finds
// any of them. New secrets added to this test need the word too.
void AuthManagerTest::noSecretInAnyLogLineOrFile()
{
    SessionFixture &s = session();
    QtMessageCapture capture;
    s.server->route("POST", RefreshPath, ZvTest::refreshReply("access-secret-A2"));
    s.server->route("POST", LogoutPath, HttpReply::envelope(200, QJsonValue()));
    s.server->route("POST", LoginPath, ZvTest::signInReply("access-secret-A1", "refresh-secret-R1", "u-7", "agent-7"));
    s.createManager(shortTokens());

    s.manager->login("agent-7", "password-secret", "cap", "code");
    QVERIFY(s.waitFor("tokenRefreshed access-secret-A2"));
    s.manager->logout();
    QVERIFY(s.waitFor("logoutSuccess"));
    // The second sign-in brings hash and salt through the code as well, and leaves a live session
    // for the check of the files.
    s.manager->loginWithEncryptedPassword("agent-7", "hash-secret", "salt-secret", "cap", "code", "dev");
    QVERIFY(QTest::qWaitFor([&] { return s.count("loginSuccess u-7") == 2; }, 10000));

    QStringList lines = LogSink::lines();
    for (const QtMessageCapture::Entry &entry : capture.entries())
        lines << entry.text;
    // Guards against passing because nothing was recorded.
    QVERIFY(lines.size() > 10);
    for (const QString &line : lines)
        QVERIFY2(!line.contains("secret"), qPrintable(line));
    // Writes out what Config holds while a session is signed in. The tokens belong in the
    // credential store and must not reach a file of the sandbox.
    Config::instance()->save();
    QCOMPARE(m_sandbox->filesContaining("secret"), QStringList());
}

QTEST_GUILESS_MAIN(AuthManagerTest)
#include "tst_auth_manager.moc"
