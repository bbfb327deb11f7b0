/*
 * Checks that a sign-out made while the credential service is silent is completed at a later
 * start. The test stores two tokens, then starts its own binary again as a child in a separate
 * D-Bus session, where the removals get no answer and are noted in the settings file. Back in the
 * parent, a new Config on the working service must carry out the noted removals and drop the note.
 * Parent and child meet only through that file, so both must use the same application identity.
 */
#include "core/Config.h"
#include "core/LogSink.h"
#include "platform/KeychainCredentialStore.h"
#include "support/SecretTool.h"
#include "support/SettingsSandbox.h"

#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using Platform::KeychainCredentialStore;

namespace {

// The parent passes this to its own binary, and main() compares it in full to choose the child's
// role.
const char *const SignOutWhileSilent = "--sign-out-while-silent";

void setIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-keychain-signout-test"));
}

// Opens the file afresh on each call. The result is an invalid QVariant when the key is absent,
// which is how callers tell that no note exists.
QVariant pendingNote()
{
    const QString ini =
        QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/zorvanta-qt.conf");
    return QSettings(ini, QSettings::IniFormat).value(QStringLiteral("credentialStore/pendingRemovals"));
}

// Run by the test in a D-Bus session of its own whose Secret Service never answers: the
// sign-out's removal of the two tokens.
int signOutWhileSilent(const QString &service)
{
    // The settings path depends on these names; with others the child would leave its note where
    // the parent does not look.
    setIdentity();
    auto config = Config::createForTest(std::make_shared<KeychainCredentialStore>(service, 1000));
    config->setAccessToken(QString());
    config->setRefreshToken(QString());
    config->save();
    // The parent accepts only 0, so a missing note shows up there as a failed exit code.
    return pendingNote().isValid() ? 0 : 3;
}

} // namespace

// Runs under run-with-keyring.sh against the real Secret Service of a private D-Bus session; the
// sign-out runs in a child process whose Secret Service is silent_secret_service.
class ConfigKeychainSignOutTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signedOutTokensLeaveOnceTheStoreAnswersAgain();

private:
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void ConfigKeychainSignOutTest::initTestCase()
{
    setIdentity();
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    QVERIFY2(qEnvironmentVariableIsSet("ZV_SILENT_SECRET_SERVICE"), "ZV_SILENT_SECRET_SERVICE names no stand-in");
}

void ConfigKeychainSignOutTest::signedOutTokensLeaveOnceTheStoreAnswersAgain()
{
    const QString service = QStringLiteral("zorvanta-signout-%1").arg(QDateTime::currentMSecsSinceEpoch());
    {
        auto config = Config::createForTest(std::make_shared<KeychainCredentialStore>(service));
        config->setUserUid(QStringLiteral("u-5"));
        config->setAccessToken(QStringLiteral("kc-gone-access-5"));
        config->setRefreshToken(QStringLiteral("kc-gone-refresh-5"));
        config->save();
    }
    // Shows that the token really was in the keychain, so that the empty lookup at the end means a
    // removal.
    QCOMPARE(ZvTest::secretToolLookup(service, QStringLiteral("user/accessToken")), QStringLiteral("kc-gone-access-5"));

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // The session runs the silent service, which is given this binary, the switch and the service
    // name as its arguments.
    child.start(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--"), qEnvironmentVariable("ZV_SILENT_SECRET_SERVICE"),
                 QCoreApplication::applicationFilePath(), QLatin1String(SignOutWhileSilent), service});
    QVERIFY(child.waitForFinished(30000));
    // Checked before the exit code, which has no meaning after a crash.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // The store never heard of the sign-out; the file names what is left to remove, not its value.
    QCOMPARE(ZvTest::secretToolLookup(service, QStringLiteral("user/refreshToken")), QStringLiteral("kc-gone-refresh-5"));
    // Order counts in this comparison: the access token comes first, as in the child's calls.
    QCOMPARE(pendingNote().toStringList(), (QStringList{"user/accessToken", "user/refreshToken"}));
    QCOMPARE(m_sandbox->filesContaining(QStringLiteral("kc-gone-")), QStringList());

    // The next start, with the store answering again.
    LogSink::clear();
    // Nothing is set or saved on this object; creating it and reading the tokens must be enough to
    // finish the removals.
    auto next = Config::createForTest(std::make_shared<KeychainCredentialStore>(service));
    QCOMPARE(next->getAccessToken(), QString());
    QCOMPARE(next->getRefreshToken(), QString());
    QCOMPARE(ZvTest::secretToolLookup(service, QStringLiteral("user/accessToken")), QString());
    QCOMPARE(ZvTest::secretToolLookup(service, QStringLiteral("user/refreshToken")), QString());
    // The note has to go once both entries are removed, or later starts would repeat the work.
    QVERIFY(!pendingNote().isValid());
    QVERIFY(!LogSink::lines().join('\n').contains(QStringLiteral("kc-gone-")));
}

int main(int argc, char **argv)
{
    // Decided before QTest::qExec() sees the arguments, since Qt Test rejects options it does not
    // know. Three arguments are the program, the switch and the service name.
    if (argc == 3 && qstrcmp(argv[1], SignOutWhileSilent) == 0) {
        QCoreApplication app(argc, argv);
        return signOutWhileSilent(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    ConfigKeychainSignOutTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_config_keychain_signout.moc"
