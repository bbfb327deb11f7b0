#include "core/Config.h"
#include "core/LogSink.h"
#include "platform/KeychainCredentialStore.h"
#include "support/SettingsSandbox.h"

#include <QElapsedTimer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace Zorvanta;
using Platform::KeychainCredentialStore;
using Status = Platform::CredentialStore::Status;

namespace {

// Time for the worker hand-over and a loaded machine, beyond the store's own bound.
constexpr qint64 kSlackMs = 1500;

qint64 timed(const std::function<void()> &call)
{
    QElapsedTimer clock;
    clock.start();
    call();
    return clock.elapsed();
}

} // namespace

// Runs under run-with-keyring.sh with silent_secret_service in the keyring's place: a Secret
// Service that takes every call and never answers. No call may hold its caller past the bound.
class ConfigKeychainSilentTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void storeCallsEndWithinTheBound();
    void configFallsBackWithTheUsualWarning();

private:
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void ConfigKeychainSilentTest::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-keychain-silent-test"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
}

void ConfigKeychainSilentTest::storeCallsEndWithinTheBound()
{
    KeychainCredentialStore store(QStringLiteral("zorvanta-silent"));
    const qint64 bound = KeychainCredentialStore::DefaultTimeoutMs + kSlackMs;
    QString value = QStringLiteral("junk");
    Status status = Status::Ok;
    qint64 elapsed = timed([&] { status = store.read(QStringLiteral("user/accessToken"), value); });
    QVERIFY2(elapsed < bound, qPrintable(QString::number(elapsed)));
    QCOMPARE(status, Status::Unavailable);
    QCOMPARE(value, QString());
    elapsed = timed([&] { status = store.write(QStringLiteral("user/accessToken"), QStringLiteral("t")); });
    QVERIFY2(elapsed < bound, qPrintable(QString::number(elapsed)));
    QCOMPARE(status, Status::Unavailable);
    elapsed = timed([&] { status = store.remove(QStringLiteral("user/accessToken")); });
    QVERIFY2(elapsed < bound, qPrintable(QString::number(elapsed)));
    QCOMPARE(status, Status::Unavailable);
}

// A sign-in's save and a sign-out's removals together stay within one bound: once a call went
// unanswered, the store counts as absent and the later calls do not wait again.
void ConfigKeychainSilentTest::configFallsBackWithTheUsualWarning()
{
    LogSink::clear();
    std::unique_ptr<Config> config;
    QString held;
    const qint64 elapsed = timed([&] {
        config = Config::createForTest(std::make_shared<KeychainCredentialStore>(QStringLiteral("zorvanta-silent")));
        config->setUserUid(QStringLiteral("u-9"));
        config->setAccessToken(QStringLiteral("silent-access-71"));
        config->setRefreshToken(QStringLiteral("silent-refresh-71"));
        config->save();
        held = config->getAccessToken();
        config->clearUserData();
    });
    QCOMPARE(held, QStringLiteral("silent-access-71"));
    QVERIFY2(elapsed < KeychainCredentialStore::DefaultTimeoutMs + kSlackMs, qPrintable(QString::number(elapsed)));
    QCOMPARE(m_sandbox->filesContaining(QStringLiteral("silent-access-71")), QStringList());
    QCOMPARE(m_sandbox->filesContaining(QStringLiteral("silent-refresh-71")), QStringList());
    QCOMPARE(LogSink::lines().filter(QStringLiteral("Credential store unavailable")).size(), 1);
}

QTEST_GUILESS_MAIN(ConfigKeychainSilentTest)
#include "tst_config_keychain_silent.moc"
