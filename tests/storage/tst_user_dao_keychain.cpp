/*
 * Saves a user through UserDao and checks where the two tokens end up: readable through
 * secret-tool, replaced by a marker in the users table, and absent from the sandbox's files and
 * the captured log. The stages of the one test depend on their order, since the later ones use the
 * row and secrets left by the save. It ends by removing the user and checking that both secrets
 * are gone.
 */
#include "StoreFixture.h"

#include "core/Config.h"
#include "storage/UserDao.h"
#include "storage/UserTokenVault.h"
#include "support/QtMessageCapture.h"

#include <QProcess>
#include <QtTest>

#include <memory>

using namespace Zorvanta;

// Runs under run-with-keyring.sh: the user store's tokens go to the real Secret Service through
// the credential store Config::instance() makes for itself.
class UserDaoKeychainTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signedInUsersTokensAreInTheKeyring();

private:
    static QString lookup(const QString &key);

    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void UserDaoKeychainTest::initTestCase()
{
    m_sandbox = ZvTest::startStorageCase();
}

// Asks the Secret Service past the keychain library, under the application's service name.
QString UserDaoKeychainTest::lookup(const QString &key)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"),
                                               QCoreApplication::applicationName(), QStringLiteral("user"), key});
    // Also false if the tool can't start. The text returned then equals neither a token nor the
    // empty string, so a failed lookup can't pass for a deleted entry.
    if (!tool.waitForFinished(20000))
        return QStringLiteral("<secret-tool did not answer>");
    return QString::fromUtf8(tool.readAllStandardOutput());
}

void UserDaoKeychainTest::signedInUsersTokensAreInTheKeyring()
{
    ZvTest::StoreFixture db;
    QVERIFY(db.open());
    // The time in the value keeps an entry left by an earlier run from satisfying the lookups.
    const QString access = QStringLiteral("kc-access-%1").arg(QDateTime::currentMSecsSinceEpoch());
    const QString refresh = QStringLiteral("kc-refresh-%1").arg(QDateTime::currentMSecsSinceEpoch());
    auto user = UserPtr::create(QStringLiteral("u 1"));
    user->nickname = QStringLiteral("阿丽");
    user->accessToken = access;
    user->refreshToken = refresh;

    // Starts before the save so that messages from both saving and loading are searched below.
    ZvTest::QtMessageCapture log;
    UserDao dao;
    QVERIFY(dao.saveCurrentUser(user));
    QCOMPARE(lookup(QStringLiteral("users/u 1/accessToken")), access);
    QCOMPARE(lookup(QStringLiteral("users/u 1/refreshToken")), refresh);
    // Queries the columns directly, because the DAO hands back the real tokens and would not show
    // the markers.
    QCOMPARE(db.witness().run("SELECT access_token, refresh_token FROM users"),
             UserTokenVault::Marker + "|" + UserTokenVault::Marker);
    const UserPtr current = dao.getCurrentUser();
    QVERIFY(current);
    QCOMPARE(current->accessToken, access);
    QCOMPARE(current->refreshToken, refresh);

    DatabaseManager::instance()->close();
    QCOMPARE(m_sandbox->filesContaining(access), QStringList());
    QCOMPARE(m_sandbox->filesContaining(refresh), QStringList());
    for (const auto &entry : log.entries())
        QVERIFY2(!entry.text.contains(access) && !entry.text.contains(refresh), qPrintable(entry.text));

    QVERIFY(db.open());
    QVERIFY(dao.removeByUid(QStringLiteral("u 1")));
    // An empty answer means deleted here because the same keys returned the tokens before the
    // removal.
    QCOMPARE(lookup(QStringLiteral("users/u 1/accessToken")), QString());
    QCOMPARE(lookup(QStringLiteral("users/u 1/refreshToken")), QString());
}

QTEST_GUILESS_MAIN(UserDaoKeychainTest)
#include "tst_user_dao_keychain.moc"
