// The start-up of the real program: its order, waits and exit codes, seen from outside.
#include "E2eFixture.h"

#include "platform/KeychainCredentialStore.h"
#include "support/DatabaseDamage.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace ZvTest;

namespace {

// "取消" in the sign-in dialog ends the program with 0.
void cancelDialogAndExpectExitZero(DriverLink &driver, AppProcess &app)
{
    // A failed QVERIFY returns from this helper alone, so callers test QTest::currentTestFailed()
    // before they go on.
    QVERIFY(driver.click(button(QStringLiteral("取消"))));
    QVERIFY2(app.waitForExit(), qPrintable(app.output()));
    QVERIFY2(app.exitCode() == 0, qPrintable(app.output()));
}

// The program keeps its tokens in the session's Secret Service under its own name.
Zorvanta::Platform::KeychainCredentialStore &keyring()
{
    // Built on first use and shared by the tests. The name must match the one the program stores
    // under, or the tests would look at entries the program never touches.
    static Zorvanta::Platform::KeychainCredentialStore store(QStringLiteral("澜雀 Qt"));
    return store;
}

// The status of read() is dropped and the value starts out empty, so the tests compare with
// QString() to show that no token is saved.
QString savedToken(const char *key)
{
    QString value;
    keyring().read(QLatin1String(key), value);
    return value;
}

// The keyring lies outside the temporary folder, so a new sandbox does not empty it. Without this,
// tokens saved by one test would sign the next one in.
void forgetSavedTokens()
{
    keyring().remove(QStringLiteral("user/accessToken"));
    keyring().remove(QStringLiteral("user/refreshToken"));
}

} // namespace

// Runs the program as a separate process on a temporary folder, steers it through a DriverLink and
// judges it by windows, exit code, log, settings files, keyring and the requests the service
// recorded. Tests that need a signed-in start first call migrateLegacySession(), then start the
// same AppProcess again on the same folder.
class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void failedInitialisationShowsTheBoxThenExits255();
    void cancelledSignInDialogExitsZeroWithoutAWindow();
    void migratedCredentialsSignInFromTheNextRun();
    void unmigratedLegacyTokensLeaveTheFile_data();
    void unmigratedLegacyTokensLeaveTheFile();
    void unansweredAutomaticSignInGivesWayToTheDialog_data();
    void unansweredAutomaticSignInGivesWayToTheDialog();
    void savedTokenOfAnotherAccountOpensTheDialog();
    void signOutHoldsThoughTheProgramEndsBeforeTheAnswer();
    void cancelledSignInAfterSignOutExitsZero();
    void damagedOrLockedDatabaseStillReachesTheDialog_data();
    void damagedOrLockedDatabaseStillReachesTheDialog();

private:
    // A sandbox whose legacy group holds the stand-in's session, moved in by one cancelled run.
    void migrateLegacySession(AppProcess &app);

    // The database as the program makes it on a first run.
    QByteArray healthyDatabase();

    // Shared by all tests and listening from initTestCase() on. init() clears its recorded
    // requests but not held or replaced paths, so a test that sets those has to undo them itself.
    StandInService m_service;
    // Replaced before each test; assigning the new folder deletes the one of the test before.
    std::unique_ptr<QTemporaryDir> m_sandbox;
    // Empty until a healthy file has been made, either by healthyDatabase() or by the "noise" row,
    // and then reused by later rows.
    QByteArray m_healthyDatabase;
};

void StartupTest::initTestCase()
{
    QVERIFY(m_service.listen());
    m_service.setCaptchaCode(QStringLiteral("K7M3"));
}

void StartupTest::init()
{
    forgetSavedTokens();
    m_sandbox = std::make_unique<QTemporaryDir>();
    QVERIFY(m_sandbox->isValid());
    // Request counts are compared with exact numbers such as 0 and 1, so each test has to start
    // from none.
    m_service.server().clearRequests();
}

void StartupTest::failedInitialisationShowsTheBoxThenExits255()
{
    AppProcess app(m_sandbox->path());
    // A plain file where the data folder goes: no folder can be made there.
    QDir().mkpath(QFileInfo(app.dataDir()).absolutePath());
    QFile blocker(app.dataDir());
    // Opening for writing creates the empty file. Its parent folder had to be made first, because
    // QFile creates no folders.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    DriverLink driver;
    QVERIFY(driver.listen());
    QVERIFY2(app.start(driver), qPrintable(driver.lastError() + app.output()));
    const QJsonObject box = sel({{"class", "QMessageBox"}});
    QVERIFY2(driver.waitFor(box), qPrintable(driver.lastError()));
    QCOMPARE(driver.text(box), QString("Failed to initialize the application. Please check the logs for details."));
    QCOMPARE(driver.property(box, "windowTitle").toString(), QString("Initialization Failed"));
    driver.snapshot(box, snapshotPath(QStringLiteral("startup-01-initialisation-failed")));
    QVERIFY(driver.find(loginDialog()).isEmpty());
    // A main window that was built but never shown would count as a failure too, hence the
    // selector that asks for visible false.
    QVERIFY(driver.find(sel({{"class", "MainWindow"}, {"visible", false}})).isEmpty());
    QVERIFY(driver.click(sel({{"class", "QPushButton"}, {"standardButton", "Ok"}})));

    QVERIFY2(app.waitForExit(), qPrintable(app.output()));
    // Checked before the code, since an exit code means something only when the process ended by
    // itself and did not crash.
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.exitCode() == 255, qPrintable(app.output()));
}

void StartupTest::cancelledSignInDialogExitsZeroWithoutAWindow()
{
    AppProcess app(m_sandbox->path());
    // Loopback port 1 stands in for the message broker: these tests need only the HTTP service,
    // and the address keeps the connection attempt on this machine.
    pointAt(app, m_service, QStringLiteral("mqtt://127.0.0.1:1"));
    DriverLink driver;
    QVERIFY(driver.listen());
    QVERIFY(app.start(driver));
    QVERIFY2(driver.waitFor(loginDialog(), DriverLink::WindowBoundMs), qPrintable(driver.lastError()));
    QVERIFY(driver.find(mainWindow()).isEmpty());
    QVERIFY(driver.click(button(QStringLiteral("取消"))));

    QVERIFY2(app.waitForExit(), qPrintable(app.output()));
    QVERIFY2(app.exitCode() == 0, qPrintable(app.output()));
    const QString log = app.output();
    QVERIFY(log.contains("Showing login dialog..."));
    QVERIFY(log.contains("Login dialog cancelled, exiting application..."));
    // An exit code of 0 alone would not tell which way the start-up went; the log shows that the
    // dialog was reached without trying a saved session.
    QVERIFY(!log.contains("Found saved credentials"));
}

// Leaves the tokens in the keyring, the uid and autoLogin in the settings file, and the program
// stopped, so the caller's next start() is the first one that can sign in by itself. The checks
// here return from this method only, so callers must test QTest::currentTestFailed() afterwards.
void StartupTest::migrateLegacySession(AppProcess &app)
{
    pointAt(app, m_service, QStringLiteral("mqtt://127.0.0.1:1"));
    QSettings legacy(app.legacySettingsPath(), QSettings::IniFormat);
    legacy.beginGroup(QStringLiteral("User"));
    legacy.setValue(QStringLiteral("accessToken"), m_service.accessToken());
    legacy.setValue(QStringLiteral("refreshToken"), m_service.refreshToken());
    legacy.setValue(QStringLiteral("uid"), m_service.userUid());
    // Needed for the move: with remember false the tokens are dropped and not migrated, as the
    // "not remembered" row shows.
    legacy.setValue(QStringLiteral("remember"), true);
    // Not a credential, so it has to survive the move; the check of the remaining keys relies on
    // it.
    legacy.setValue(QStringLiteral("language"), QStringLiteral("en"));
    legacy.endGroup();
    // The legacy object stays alive during the run, so its values must be written out here for the
    // other process to read them.
    legacy.sync();

    DriverLink driver;
    QVERIFY(driver.listen());
    // The migrating run must not wait: a wait would last ten minutes, far past the bound the
    // dialog is waited for, however slowly a busy machine starts the program.
    driver.setAppProperty(QStringLiteral("zvAutoLoginWaitMs"), 10 * 60 * 1000);
    QVERIFY(app.start(driver));
    QVERIFY2(driver.waitFor(loginDialog(), DriverLink::WindowBoundMs), qPrintable(driver.lastError()));
    // Not attempted, so nothing failed: no box.
    QVERIFY(driver.find(sel({{"class", "QMessageBox"}})).isEmpty());
    // The saved token was not tried in this run: an automatic sign-in would have asked for the
    // profile.
    QCOMPARE(m_service.requestCount("GET", QStringLiteral("/api/v1/user/profile")), 0);
    cancelDialogAndExpectExitZero(driver, app);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(app.output().contains("Migrating legacy login credentials to Config storage..."));
    QVERIFY(app.output().contains("Restored language: en"));

    // Moved: the credentials left the legacy group, the language stayed.
    QSettings after(app.legacySettingsPath(), QSettings::IniFormat);
    after.beginGroup(QStringLiteral("User"));
    QCOMPARE(after.childKeys(), QStringList{"language"});
    QCOMPARE(savedToken("user/accessToken"), m_service.accessToken());
    QCOMPARE(savedToken("user/refreshToken"), m_service.refreshToken());
    QSettings settings(app.settingsPath(), QSettings::IniFormat);
    QCOMPARE(settings.value("user/uid").toString(), m_service.userUid());
    // Nothing above wrote autoLogin, so the true found here was set by the migrating run.
    QCOMPARE(settings.value("user/autoLogin").toBool(), true);
}

void StartupTest::migratedCredentialsSignInFromTheNextRun()
{
    AppProcess app(m_sandbox->path());
    // First of two runs on one folder: this one moves the session and is cancelled, the next one
    // must open the main window without a dialog.
    migrateLegacySession(app);
    if (QTest::currentTestFailed())
        return;

    DriverLink driver;
    QVERIFY(driver.listen());
    QVERIFY(app.start(driver));
    QVERIFY2(driver.waitFor(mainWindow(), DriverLink::WindowBoundMs), qPrintable(driver.lastError() + app.output()));
    QVERIFY(driver.find(loginDialog()).isEmpty());
    const QList<HttpRequestRecord> requests = m_service.server().requests();
    const auto profile = std::find_if(requests.begin(), requests.end(),
                                      [](const HttpRequestRecord &r) { return r.path == "/api/v1/user/profile"; });
    // Checked before the iterator is used; the header comparison then shows that the token sent is
    // the very one that was migrated, which a request count could not.
    QVERIFY(profile != requests.end());
    QCOMPARE(profile->header("Authorization"), "Bearer " + m_service.accessToken().toUtf8());
    QVERIFY(driver.close(mainWindow()));
    QVERIFY2(app.waitForExit(), qPrintable(app.output()));
    QVERIFY2(app.exitCode() == 0, qPrintable(app.output()));
    QVERIFY(app.output().contains("Auto-login successful, showing main window..."));

    // Searches the whole sandbox, not just the legacy file, so a clear-text copy of a token left
    // in another file there would fail the test as well.
    QCOMPARE(filesContaining(m_sandbox->path(), m_service.accessToken()), QStringList());
    QCOMPARE(filesContaining(m_sandbox->path(), m_service.refreshToken()), QStringList());
}

// Tokens the start-up does not move in must not stay in clear text either; the rest stays.
void StartupTest::unmigratedLegacyTokensLeaveTheFile_data()
{
    QTest::addColumn<bool>("remember");
    QTest::addColumn<QString>("legacyUid");
    QTest::addColumn<QString>("savedUid");
    // Each row breaks one condition for the move: remember must be true, no uid may be saved in
    // the new settings yet, and the legacy group must have a uid.
    QTest::newRow("not remembered") << false << "u-legacy" << "";
    QTest::newRow("a session already saved") << true << "u-legacy" << "u-saved";
    QTest::newRow("no uid") << true << "" << "";
}

void StartupTest::unmigratedLegacyTokensLeaveTheFile()
{
    QFETCH(bool, remember);
    QFETCH(QString, legacyUid);
    QFETCH(QString, savedUid);
    AppProcess app(m_sandbox->path());
    pointAt(app, m_service, QStringLiteral("mqtt://127.0.0.1:1"));
    if (!savedUid.isEmpty()) {
        QSettings settings(app.settingsPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("user/uid"), savedUid);
    }
    {
        // The block matters: destroying the QSettings at its end writes the values to disk before
        // the program starts.
        QSettings legacy(app.legacySettingsPath(), QSettings::IniFormat);
        legacy.beginGroup(QStringLiteral("User"));
        legacy.setValue(QStringLiteral("accessToken"), QStringLiteral("legacy-access-9f1"));
        legacy.setValue(QStringLiteral("refreshToken"), QStringLiteral("legacy-refresh-9f1"));
        if (!legacyUid.isEmpty())
            legacy.setValue(QStringLiteral("uid"), legacyUid);
        legacy.setValue(QStringLiteral("remember"), remember);
        legacy.endGroup();
    }

    DriverLink driver;
    QVERIFY(driver.listen());
    QVERIFY(app.start(driver));
    QVERIFY2(driver.waitFor(loginDialog(), DriverLink::WindowBoundMs), qPrintable(driver.lastError()));
    cancelDialogAndExpectExitZero(driver, app);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!app.output().contains("Migrating legacy login credentials"));

    QSettings after(app.legacySettingsPath(), QSettings::IniFormat);
    after.beginGroup(QStringLiteral("User"));
    // Listed in alphabetical order to match the sorted keys: {"remember", "uid"} for the first two
    // rows and {"remember"} for "no uid", where no uid was written.
    QStringList kept{QStringLiteral("remember")};
    if (!legacyUid.isEmpty())
        kept << QStringLiteral("uid");
    QStringList keys = after.childKeys();
    keys.sort();
    QCOMPARE(keys, kept);
    QCOMPARE(filesContaining(m_sandbox->path(), QStringLiteral("legacy-access-9f1")), QStringList());
    QCOMPARE(filesContaining(m_sandbox->path(), QStringLiteral("legacy-refresh-9f1")), QStringList());
    // init() emptied the keyring, so a token found here could only have been put there by this
    // run.
    QCOMPARE(savedToken("user/accessToken"), QString());
}

// A profile request the service does not answer in time: the dialog comes at the bound, and
// the late answer neither shows the window nor clears the session signed in meanwhile.
void StartupTest::unansweredAutomaticSignInGivesWayToTheDialog_data()
{
    QTest::addColumn<bool>("signInMeanwhile");
    // The flag chooses both the user's action and the late answer: false leaves the dialog open
    // and delivers a 200, true signs in through the dialog and delivers a 401.
    QTest::newRow("late acceptance while the dialog is open") << false;
    QTest::newRow("late refusal after a sign-in in the dialog") << true;
}

void StartupTest::unansweredAutomaticSignInGivesWayToTheDialog()
{
    QFETCH(bool, signInMeanwhile);
    AppProcess app(m_sandbox->path());
    migrateLegacySession(app);
    if (QTest::currentTestFailed())
        return;

    const QString profile = QStringLiteral("/api/v1/user/profile");
    // Set before the program asks, so the request about to be held gets the 401. That reply is
    // still expected later, although the replacement is taken away before the request is released.
    if (signInMeanwhile)
        m_service.replacePath(profile, HttpReply::json(401, QJsonObject{{"code", 401}, {"message", "令牌已失效"}}));
    m_service.holdPath(profile);
    DriverLink driver;
    QVERIFY(driver.listen());
    driver.setAppProperty(QStringLiteral("zvAutoLoginWaitMs"), 1500);
    QElapsedTimer clock;
    QVERIFY(app.start(driver));
    // Started once start() has returned, so the program may already have begun its own wait. The
    // check below therefore accepts 1400 ms for a bound of 1500 ms.
    clock.start();
    // Makes sure that the request really reached the service and is unanswered; otherwise the
    // dialog could have come up for another reason.
    QVERIFY(m_service.server().waitForHeld(1, 20000));
    QVERIFY2(driver.waitFor(loginDialog(), DriverLink::WindowBoundMs), qPrintable(driver.lastError()));
    QVERIFY2(clock.elapsed() >= 1400, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(driver.find(sel({{"class", "QMessageBox"}})).isEmpty());
    // Both are undone before the dialog is used, so a new profile request gets the usual answer at
    // once. The request already held stays held until releaseAll().
    m_service.holdPath(profile, false);
    m_service.replacePath(profile, std::nullopt);

    if (signInMeanwhile) {
        QVERIFY(signInThroughDialog(driver, m_service, m_service.password()));
        QVERIFY2(driver.waitFor(mainWindow(), DriverLink::WindowBoundMs), qPrintable(driver.lastError()));
    }
    // The program logs the late answer as it takes it; what it changed is looked at after that.
    const QString lateAnswer = signInMeanwhile ? QStringLiteral("/api/v1/user/profile - Status: 401")
                                               : QStringLiteral("/api/v1/user/profile - Status: 200");
    // Rules out an earlier match, so the line waited for next must come from the released request.
    // In the sign-in row the status tells them apart: 401 for the late answer, 200 for a normal
    // profile request.
    QCOMPARE(app.output().count(lateAnswer), 0);
    m_service.server().releaseAll();
    QVERIFY2(QTest::qWaitFor([&] { return app.output().contains(lateAnswer); }, 10000), qPrintable(app.output()));
    // Neither late answer may change what is on screen: the window opened by the sign-in stays,
    // and a late 200 opens none over the waiting dialog.
    QCOMPARE(driver.find(mainWindow()).size(), signInMeanwhile ? 1 : 0);
    QVERIFY(driver.find(sel({{"class", "QMessageBox"}})).isEmpty());
    if (signInMeanwhile) {
        QVERIFY(driver.close(mainWindow()));
        QVERIFY2(app.waitForExit(), qPrintable(app.output()));
        QVERIFY2(app.exitCode() == 0, qPrintable(app.output()));
    } else {
        cancelDialogAndExpectExitZero(driver, app);
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY(app.output().contains("Auto login not answered in time"));
    // Holds for both rows: running into the time limit does not discard the saved session, and the
    // late 401 does not clear the one signed in through the dialog.
    QCOMPARE(savedToken("user/accessToken"), m_service.accessToken());
    QSettings settings(app.settingsPath(), QSettings::IniFormat);
    QCOMPARE(settings.value("user/autoLogin").toBool(), true);
    QCOMPARE(settings.value("user/uid").toString(), m_service.userUid());
}

// The saved token answers for another account than the saved uid (as a token the credential
// store would not replace leaves it behind): that account is not opened, the dialog is.
void StartupTest::savedTokenOfAnotherAccountOpensTheDialog()
{
    AppProcess app(m_sandbox->path());
    pointAt(app, m_service, QStringLiteral("mqtt://127.0.0.1:1"));
    // The mismatch under test: this uid is not the one the service reports for the token written
    // below. The settings are written by hand because a migration would save the matching uid.
    writeSetting(app.settingsPath(), QStringLiteral("user/uid"), QStringLiteral("u-signed-in-after"));
    writeSetting(app.settingsPath(), QStringLiteral("user/apiUrl"), m_service.apiUrl());
    writeSetting(app.settingsPath(), QStringLiteral("user/mqttUrl"), QStringLiteral("mqtt://127.0.0.1:1"));
    writeSetting(app.settingsPath(), QStringLiteral("user/rememberPassword"), true);
    writeSetting(app.settingsPath(), QStringLiteral("user/autoLogin"), true);
    // The status is checked so that an unusable keyring fails here and not later as a missing
    // message box.
    QCOMPARE(keyring().write(QStringLiteral("user/accessToken"), m_service.accessToken()),
             Zorvanta::Platform::CredentialStore::Status::Ok);
    QCOMPARE(keyring().write(QStringLiteral("user/refreshToken"), m_service.refreshToken()),
             Zorvanta::Platform::CredentialStore::Status::Ok);

    DriverLink driver;
    QVERIFY(driver.listen());
    QVERIFY(app.start(driver));
    const QJsonObject box = sel({{"class", "QMessageBox"}});
    QVERIFY2(driver.waitFor(box, 20000), qPrintable(driver.lastError() + app.output()));
    QCOMPARE(driver.text(box), QString("Auto login failed: the saved session belongs to another account"));
    QVERIFY(driver.find(mainWindow()).isEmpty());
    QVERIFY(driver.click(sel({{"class", "QPushButton"}, {"standardButton", "Ok"}})));
    QVERIFY2(driver.waitFor(loginDialog(), DriverLink::WindowBoundMs), qPrintable(driver.lastError()));
    QVERIFY(driver.find(mainWindow()).isEmpty());
    // The token was tried once and the service accepted it; it was the comparison of accounts that
    // stopped the sign-in.
    QCOMPARE(m_service.requestCount("GET", QStringLiteral("/api/v1/user/profile")), 1);
    cancelDialogAndExpectExitZero(driver, app);
    if (QTest::currentTestFailed())
        return;
    // The mismatch also ends the saved session: both tokens are gone and autoLogin, written as
    // true above, is now false.
    QCOMPARE(savedToken("user/accessToken"), QString());
    QCOMPARE(savedToken("user/refreshToken"), QString());
    QSettings settings(app.settingsPath(), QSettings::IniFormat);
    QCOMPARE(settings.value("user/autoLogin").toBool(), false);
}

// The program ends (a shutdown) while the service has not answered the sign-out: the next start
// signs nobody in.
void StartupTest::signOutHoldsThoughTheProgramEndsBeforeTheAnswer()
{
    AppProcess app(m_sandbox->path());
    migrateLegacySession(app);
    if (QTest::currentTestFailed())
        return;

    const QString logout = QStringLiteral("/auth/v1/logout");
    {
        DriverLink driver;
        QVERIFY(driver.listen());
        QVERIFY(app.start(driver));
        QVERIFY2(driver.waitFor(mainWindow(), DriverLink::WindowBoundMs), qPrintable(driver.lastError() + app.output()));
        // Held only after the main window is up, so the automatic sign-in ran undisturbed and the
        // sign-out is the request that gets stuck.
        m_service.holdPath(logout);
        QVERIFY(driver.trigger(mainWindow(), QStringLiteral("退出登录")));
        const QJsonObject box = sel({{"class", "QMessageBox"}});
        QVERIFY2(driver.waitFor(box), qPrintable(driver.lastError()));
        QVERIFY(driver.click(sel({{"class", "QPushButton"}, {"standardButton", "Yes"}})));
        // Proves that the sign-out was sent and is still unanswered when the signal goes out.
        // Killing the program earlier could end it before it had begun to sign out.
        QVERIFY(m_service.server().waitForHeld(1, 20000));
        QVERIFY(::kill(pid_t(app.pid()), SIGTERM) == 0);
        QVERIFY2(app.waitForExit(), qPrintable(app.output()));
        // Clears the hold and the stuck request, so that neither is left for a later
        // waitForHeld(1) on the shared service.
        m_service.holdPath(logout, false);
        m_service.server().releaseAll();
    }
    // Gone although no answer ever came: removing the tokens does not wait for the service.
    QCOMPARE(savedToken("user/accessToken"), QString());
    QCOMPARE(savedToken("user/refreshToken"), QString());

    // The first start asked for the profile to sign in; dropping that record lets the count of 0
    // below speak for the second start alone.
    m_service.server().clearRequests();
    DriverLink driver;
    QVERIFY(driver.listen());
    QVERIFY(app.start(driver));
    QVERIFY2(driver.waitFor(loginDialog(), DriverLink::WindowBoundMs), qPrintable(driver.lastError() + app.output()));
    QVERIFY(driver.find(mainWindow()).isEmpty());
    QCOMPARE(m_service.requestCount("GET", QStringLiteral("/api/v1/user/profile")), 0);
    cancelDialogAndExpectExitZero(driver, app);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!app.output().contains("Found saved credentials"));
}

// Without a tray icon nothing could bring the hidden window back: cancelling the dialog that
// follows a sign-out ends the program, as cancelling at start-up does.
void StartupTest::cancelledSignInAfterSignOutExitsZero()
{
    AppProcess app(m_sandbox->path());
    migrateLegacySession(app);
    if (QTest::currentTestFailed())
        return;

    DriverLink driver;
    QVERIFY(driver.listen());
    QVERIFY(app.start(driver));
    QVERIFY2(driver.waitFor(mainWindow(), DriverLink::WindowBoundMs), qPrintable(driver.lastError()));
    QVERIFY(driver.trigger(mainWindow(), QStringLiteral("退出登录")));
    const QJsonObject box = sel({{"class", "QMessageBox"}});
    QVERIFY2(driver.waitFor(box), qPrintable(driver.lastError()));
    QCOMPARE(driver.text(box), QString("确定要登出吗？"));
    QVERIFY(driver.click(sel({{"class", "QPushButton"}, {"standardButton", "Yes"}})));
    QVERIFY2(driver.waitFor(loginDialog(), DriverLink::WindowBoundMs), qPrintable(driver.lastError()));
    // The dialog here follows a real sign-out: the service was told once, and the main window is
    // out of sight while the dialog asks.
    QCOMPARE(m_service.requestCount("POST", QStringLiteral("/auth/v1/logout")), 1);
    QVERIFY(driver.find(mainWindow()).isEmpty());
    cancelDialogAndExpectExitZero(driver, app);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(savedToken("user/accessToken"), QString());
}

// Runs the program once in a folder of its own, apart from m_sandbox, and caches the bytes, since
// that folder is deleted on return. A failure gives an empty array, which the caller catches by
// looking for the SQLite header.
QByteArray StartupTest::healthyDatabase()
{
    if (!m_healthyDatabase.isEmpty())
        return m_healthyDatabase;
    QTemporaryDir root;
    AppProcess app(root.path());
    pointAt(app, m_service, QStringLiteral("mqtt://127.0.0.1:1"));
    DriverLink driver;
    // Plain conditions in place of QVERIFY, whose bare return does not compile in a function that
    // returns a value.
    if (!driver.listen() || !app.start(driver) || !driver.waitFor(loginDialog(), DriverLink::WindowBoundMs))
        return QByteArray();
    cancelDialogAndExpectExitZero(driver, app);
    // Read once the program has exited, so the file is no longer being written; after a failed run
    // nothing is cached.
    if (!QTest::currentTestFailed())
        m_healthyDatabase = fileBytes(app.dataDir() + QStringLiteral("/zorvanta.db"));
    return m_healthyDatabase;
}

// One of each kind the storage suite's table holds: never a database, cut short, a damaged
// schema; each start is a run of the whole program. Noise first: it needs no healthy file, and
// the new one the program makes serves the rows after it.
void StartupTest::damagedOrLockedDatabaseStillReachesTheDialog_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("laterRelease");
    for (const char *damage : {"noise", "cut at 4 KiB", "schema page zeroed behind the header"}) {
        // Ties the names to the shared table: a damage renamed there fails here and not halfway
        // through a run.
        QVERIFY(databaseDamages().contains(QLatin1String(damage)));
        QTest::newRow(damage) << QString::fromLatin1(damage) << QString();
    }
    // Both columns empty means a healthy file under a lock. A filled damage or laterRelease
    // selects one of the other two cases.
    QTest::newRow("held locked by another process") << QString() << QString();
    const QString option = QStringLiteral("a table with an unknown table option");
    QVERIFY(laterReleaseFiles().contains(option));
    QTest::newRow("a later release's table option") << QString() << option;
}

// Every later start would fail until the user found the file: a damaged one is kept aside
// byte for byte and replaced, a locked one is left to its holder, a later release's healthy one
// is left for that release, and the sign-in dialog shows.
void StartupTest::damagedOrLockedDatabaseStillReachesTheDialog()
{
    QFETCH(QString, damage);
    QFETCH(QString, laterRelease);
    const QByteArray healthy = damage == QLatin1String("noise") ? QByteArray() : healthyDatabase();
    // Stops here if healthyDatabase() failed; damaging an empty array would test something else.
    QVERIFY(damage == QLatin1String("noise") || healthy.startsWith("SQLite format 3"));
    AppProcess app(m_sandbox->path());
    pointAt(app, m_service, QStringLiteral("mqtt://127.0.0.1:1"));
    // The program has not run in this sandbox yet, so its data folder does not exist.
    QVERIFY(QDir().mkpath(app.dataDir()));
    const QString path = app.dataDir() + QStringLiteral("/zorvanta.db");
    if (laterRelease.isEmpty())
        QVERIFY(writeFileBytes(path, damage.isEmpty() ? healthy : damagedDatabase(healthy, damage)));
    else
        QVERIFY(writeLaterReleaseFile(path, healthy, laterRelease));
    // Taken from disk before the lock: POSIX file locks are dropped when the owning process closes
    // any descriptor of the file, so reading it while the lock is held could release it.
    const QByteArray bytes = fileBytes(path);
    std::unique_ptr<DatabaseLockHolder> holder;
    if (damage.isEmpty() && laterRelease.isEmpty()) {
        // This test process is the "other process" of the row. The lock is kept through the whole
        // run, and held() confirms it before the program starts.
        holder = std::make_unique<DatabaseLockHolder>(path, "EXCLUSIVE");
        QVERIFY(holder->held());
    }

    DriverLink driver;
    QVERIFY(driver.listen());
    QVERIFY(app.start(driver));
    QVERIFY2(driver.waitFor(loginDialog(), DriverLink::WindowBoundMs), qPrintable(driver.lastError() + app.output()));
    // A database that cannot be used is reported in the log alone; the user goes straight to the
    // dialog.
    QVERIFY(driver.find(sel({{"class", "QMessageBox"}})).isEmpty());
    cancelDialogAndExpectExitZero(driver, app);
    if (QTest::currentTestFailed())
        return;
    // Released before the file is read again for the comparison; in the other rows the pointer is
    // null and this does nothing.
    holder.reset();

    const QString log = app.output();
    QStringList aside = QDir(app.dataDir()).entryList({QStringLiteral("zorvanta.db.damaged-*")}, QDir::Files);
    // Covers the locked row and the later release's row. In both the program runs without a
    // database: no copy is set aside and the file keeps its bytes.
    if (damage.isEmpty()) {
        const QString why = laterRelease.isEmpty() ? QStringLiteral("Database is locked by another process")
                                                   : QStringLiteral("is not damaged, but this client cannot use it");
        QVERIFY2(log.contains(why), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("Starting without the database")), qPrintable(log));
        QCOMPARE(aside, QStringList());
        QCOMPARE(fileBytes(path), bytes);
        return;
    }
    // Exactly one copy, found by pattern because the end of its name varies. It must equal the
    // bytes written before the start, so the user's data can still be recovered from it.
    QCOMPARE(aside.size(), 1);
    const QString kept = QDir(app.dataDir()).filePath(aside.first());
    QCOMPARE(fileBytes(kept), bytes);
    QVERIFY2(log.contains(QStringLiteral("Unreadable database file moved aside to: ") + kept), qPrintable(log));
    // A new database now stands at the old path, so the next start finds a usable file.
    QVERIFY(fileBytes(path).startsWith("SQLite format 3"));
    // Filled by the "noise" row when it runs first, which saves healthyDatabase() a run of the
    // program. When a later row is run alone, the cache was filled before this point.
    if (m_healthyDatabase.isEmpty())
        m_healthyDatabase = fileBytes(path);
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
