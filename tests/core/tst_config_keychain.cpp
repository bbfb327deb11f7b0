/*
 * Exercises the keychain-backed credential store, first on its own and then underneath Config, and
 * checks that tokens end up in the keychain and not in the settings file. init() gives each test a
 * new sandbox and a new service name, so one test's entries stay out of the next one's lookups.
 * Results are checked from outside the object under test: through a second store on the same
 * service, a direct lookup, the text of the settings file and a search of the sandbox's files. One
 * environment variable splits the suite: five tests need a credential service and skip without
 * one, the sixth runs only without one.
 */
#include "core/Config.h"
#include "core/LogSink.h"
#include "platform/KeychainCredentialStore.h"
#include "support/SecretTool.h"
#include "support/SettingsSandbox.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using Platform::CredentialStore;
using Platform::KeychainCredentialStore;
using Status = CredentialStore::Status;

// Runs against the real Secret Service of a private D-Bus session (see run-with-keyring.sh).
// With ZV_EXPECT_NO_CREDENTIAL_SERVICE set, it runs without any service instead.
class ConfigKeychainTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storeWritesReadsAndRemovesEntries();
    void entriesAreSeparatedByServiceName();
    void configKeepsTokensInTheKeychainOnly();
    void tokenFromEarlierInstallationMovesToKeychain();
    void instanceUsesTheKeychainUnderTheApplicationName();
    void missingServiceFailsClosed();

private:
    // Tests for presence, not content: setting the variable to an empty value also selects the run
    // without a service.
    static bool noService() { return qEnvironmentVariableIsSet("ZV_EXPECT_NO_CREDENTIAL_SERVICE"); }
    QString iniText() const;
    QString secretServiceLookup(const QString &key) const { return ZvTest::secretToolLookup(m_service, key); }

    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    // Set anew by init(); the millisecond time in it keeps entries left by an earlier run from
    // being found.
    QString m_service;
};

void ConfigKeychainTest::initTestCase()
{
    // Both names must be set before a settings path is asked for, because AppConfigLocation is
    // built from them. The application name is also the service name that the test of
    // Config::instance() looks under.
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-keychain-test"));
}

void ConfigKeychainTest::init()
{
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    m_service = QStringLiteral("zorvanta-keychain-test-%1").arg(QDateTime::currentMSecsSinceEpoch());
    // The last test counts warning lines and expects exactly one, so lines logged by earlier tests
    // must be gone.
    LogSink::clear();
}

void ConfigKeychainTest::cleanup()
{
    // Ends the old sandbox before init() makes the next. The assignment there builds the new
    // object first and destroys the old one after, so without this reset the two would overlap.
    m_sandbox.reset();
}

QString ConfigKeychainTest::iniText() const
{
    QFile file(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/zorvanta-qt.conf"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void ConfigKeychainTest::storeWritesReadsAndRemovesEntries()
{
    if (noService())
        QSKIP("needs a credential service");
    KeychainCredentialStore store(m_service);
    // Filled beforehand so that the comparison with an empty string proves that read() clears its
    // output on NotFound.
    QString value = QStringLiteral("junk");
    QCOMPARE(store.read(QStringLiteral("user/accessToken"), value), Status::NotFound);
    QCOMPARE(value, QString());

    // Non-ASCII letters and the characters / = + would show any loss in encoding on the way to the
    // service and back.
    const QString secret = QStringLiteral("tök€n/with=chars+");
    QCOMPARE(store.write(QStringLiteral("user/accessToken"), secret), Status::Ok);
    QCOMPARE(store.write(QStringLiteral("user/refreshToken"), QStringLiteral("r1")), Status::Ok);
    QCOMPARE(store.read(QStringLiteral("user/accessToken"), value), Status::Ok);
    QCOMPARE(value, secret);

    // A second write under the same key must replace the value.
    QCOMPARE(store.write(QStringLiteral("user/accessToken"), QStringLiteral("replaced")), Status::Ok);
    QCOMPARE(store.read(QStringLiteral("user/accessToken"), value), Status::Ok);
    QCOMPARE(value, QStringLiteral("replaced"));

    QCOMPARE(store.remove(QStringLiteral("user/accessToken")), Status::Ok);
    QCOMPARE(store.read(QStringLiteral("user/accessToken"), value), Status::NotFound);
    // Removing one key must leave its neighbour under the same service untouched.
    QCOMPARE(store.read(QStringLiteral("user/refreshToken"), value), Status::Ok);
    QCOMPARE(value, QStringLiteral("r1"));
    QCOMPARE(store.remove(QStringLiteral("user/refreshToken")), Status::Ok);
}

void ConfigKeychainTest::entriesAreSeparatedByServiceName()
{
    if (noService())
        QSKIP("needs a credential service");
    KeychainCredentialStore mine(m_service);
    // The same key under a second name: NotFound here shows that the service name takes part in
    // the lookup.
    KeychainCredentialStore other(m_service + QStringLiteral("-other"));
    QCOMPARE(mine.write(QStringLiteral("user/accessToken"), QStringLiteral("mine")), Status::Ok);
    QString value;
    QCOMPARE(other.read(QStringLiteral("user/accessToken"), value), Status::NotFound);
    QCOMPARE(mine.remove(QStringLiteral("user/accessToken")), Status::Ok);
}

void ConfigKeychainTest::configKeepsTokensInTheKeychainOnly()
{
    if (noService())
        QSKIP("needs a credential service");
    auto config = Config::createForTest(std::make_shared<KeychainCredentialStore>(m_service));
    config->setUserUid(QStringLiteral("u-77"));
    config->setAccessToken(QStringLiteral("kc-access-0b8e"));
    config->setRefreshToken(QStringLiteral("kc-refresh-4d21"));
    config->save();

    const QString text = iniText();
    // Finding the uid proves that the file was written and could be read. iniText() returns an
    // empty string for a file it cannot open, and that would satisfy the two absence checks below.
    QVERIFY(text.contains(QStringLiteral("u-77")));
    QVERIFY(!text.contains(QStringLiteral("kc-access-0b8e")));
    QVERIFY(!text.contains(QStringLiteral("kc-refresh-4d21")));

    // A separate client of the same service sees the entries: they are really in the keychain.
    KeychainCredentialStore probe(m_service);
    QString value;
    QCOMPARE(probe.read(QStringLiteral("user/accessToken"), value), Status::Ok);
    QCOMPARE(value, QStringLiteral("kc-access-0b8e"));
    QCOMPARE(probe.read(QStringLiteral("user/refreshToken"), value), Status::Ok);
    QCOMPARE(value, QStringLiteral("kc-refresh-4d21"));
    QCOMPARE(secretServiceLookup(QStringLiteral("user/accessToken")), QStringLiteral("kc-access-0b8e"));
    QCOMPARE(secretServiceLookup(QStringLiteral("user/refreshToken")), QStringLiteral("kc-refresh-4d21"));
    QCOMPARE(m_sandbox->filesContaining(QStringLiteral("kc-access-0b8e")), QStringList());

    // Destroys the first Config before the second is built, so the token read next has to come
    // from the keychain: the file was just shown not to hold it.
    config.reset();
    config = Config::createForTest(std::make_shared<KeychainCredentialStore>(m_service));
    QCOMPARE(config->getAccessToken(), QStringLiteral("kc-access-0b8e"));

    // Signing out has to reach both the store and the values held in memory, hence the check of
    // the getter beside those of the probe.
    config->clearUserData();
    QCOMPARE(probe.read(QStringLiteral("user/accessToken"), value), Status::NotFound);
    QCOMPARE(probe.read(QStringLiteral("user/refreshToken"), value), Status::NotFound);
    QCOMPARE(config->getRefreshToken(), QString());
    QCOMPARE(secretServiceLookup(QStringLiteral("user/accessToken")), QString());
}

void ConfigKeychainTest::tokenFromEarlierInstallationMovesToKeychain()
{
    if (noService())
        QSKIP("needs a credential service");
    {
        // Lets Config write its own file first; the token is then planted in it. The scope ends
        // this object before the file is edited from outside.
        auto seed = Config::createForTest(std::make_shared<KeychainCredentialStore>(m_service));
        seed->save();
    }
    {
        QSettings file(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
                           + QStringLiteral("/zorvanta-qt.conf"),
                       QSettings::IniFormat);
        file.setValue("user/accessToken", "planted-access-c0ffee");
        // Writes the planted value to disk now, since iniText() reads the file itself and not
        // through QSettings.
        file.sync();
    }
    // Without this proof that the token was in the file, its absence after the move would show
    // nothing.
    QVERIFY(iniText().contains(QStringLiteral("planted-access-c0ffee")));

    // No save() follows: building the Config and reading the token must be enough to move it and
    // to strip it from the file.
    auto config = Config::createForTest(std::make_shared<KeychainCredentialStore>(m_service));
    QCOMPARE(config->getAccessToken(), QStringLiteral("planted-access-c0ffee"));
    QVERIFY(!iniText().contains(QStringLiteral("planted-access-c0ffee")));

    KeychainCredentialStore probe(m_service);
    QString value;
    QCOMPARE(probe.read(QStringLiteral("user/accessToken"), value), Status::Ok);
    QCOMPARE(value, QStringLiteral("planted-access-c0ffee"));
    QCOMPARE(secretServiceLookup(QStringLiteral("user/accessToken")), QStringLiteral("planted-access-c0ffee"));
    QCOMPARE(m_sandbox->filesContaining(QStringLiteral("planted-access-c0ffee")), QStringList());
    config->clearAll();
}

void ConfigKeychainTest::instanceUsesTheKeychainUnderTheApplicationName()
{
    if (noService())
        QSKIP("needs a credential service");
    Config *config = Config::instance();
    config->setAccessToken(QStringLiteral("app-named-access-31"));
    // No store is handed to instance(), so its entries are expected under the application name and
    // not under m_service.
    const QString service = QCoreApplication::applicationName();
    QCOMPARE(ZvTest::secretToolLookup(service, QStringLiteral("user/accessToken")), QStringLiteral("app-named-access-31"));
    // This service name is the same in each run, so the entry has to be removed here or it would
    // outlast the test.
    config->clearUserData();
    QCOMPARE(ZvTest::secretToolLookup(service, QStringLiteral("user/accessToken")), QString());
}

void ConfigKeychainTest::missingServiceFailsClosed()
{
    if (!noService())
        QSKIP("runs only without a credential service");
    QElapsedTimer clock;
    clock.start();
    auto store = std::make_shared<KeychainCredentialStore>(m_service, 5000);
    QString value;
    const Status status = store->read(QStringLiteral("user/accessToken"), value);
    // Either failure status is accepted, but NotFound is not: a service that cannot be reached
    // must not look like one without the entry.
    QVERIFY2(status == Status::Unavailable || status == Status::Failed, qPrintable(QString::number(int(status))));
    // Four times the 5000 passed to the store, which leaves room for a slow machine while still
    // catching a call that hangs.
    QVERIFY(clock.elapsed() < 20000);

    auto config = Config::createForTest(store);
    config->setAccessToken(QStringLiteral("headless-access-5a"));
    config->save();
    // The token stays usable in this process although nothing could store it; the checks below
    // show that it reached no file.
    QCOMPARE(config->getAccessToken(), QStringLiteral("headless-access-5a"));
    QVERIFY(!iniText().contains(QStringLiteral("headless-access-5a")));
    // No plain-settings fallback of the keychain library either, in any file.
    QCOMPARE(m_sandbox->filesContaining(QStringLiteral("headless-access-5a")), QStringList());
    const QStringList lines = LogSink::lines();
    // Creating the Config, setting the token and saving must together give one warning, not one
    // for each attempt.
    QCOMPARE(lines.filter(QStringLiteral("Credential store unavailable")).size(), 1);
    QVERIFY(lines.filter(QStringLiteral("headless-access")).isEmpty());
}

QTEST_GUILESS_MAIN(ConfigKeychainTest)
#include "tst_config_keychain.moc"
