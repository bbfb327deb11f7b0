/*
 * Exercises UserDao together with the credential store that holds the users' tokens, whose
 * database columns carry just a marker or NULL. Most checks therefore look at two places, the rows
 * through plain SQL and the entries through their keys, and require them to change together, also
 * when a batch is rolled back or the store is unavailable. Each test starts with an empty
 * credential store and a newly opened database. Config is given one forwarding store for the whole
 * run, and the tests exchange what lies behind it.
 */
#include "StoreFixture.h"

#include "core/Config.h"
#include "platform/MemoryCredentialStore.h"
#include "storage/UserDao.h"
#include "storage/UserTokenVault.h"
#include "support/QtMessageCapture.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using Platform::MemoryCredentialStore;
using ZvTest::QtMessageCapture;
using ZvTest::StoreFixture;

namespace {

const qint64 Base = 1700000000;
// The two tokens are distinctive texts, so finding one in a file or a log line means a leak and
// not a chance match.
const QString AccessToken = QStringLiteral("eyJhbGciOi.access-Secret_01");
const QString RefreshToken = QStringLiteral("rfr-Secret_02/with+chars=");

// Config keeps the first store it is given; this one lets each test start from an empty one.
class SwitchableCredentialStore : public Platform::CredentialStore
{
public:
    // The target is looked up at each call, so assigning another store to current takes effect at
    // once for everyone who holds this object.
    Status read(const QString &key, QString &value) override { return current->read(key, value); }
    Status write(const QString &key, const QString &value) override { return current->write(key, value); }
    Status remove(const QString &key) override { return current->remove(key); }

    // Must not be null, because the forwarding methods use it unchecked.
    std::shared_ptr<MemoryCredentialStore> current = std::make_shared<MemoryCredentialStore>();
};

// Leaving a token out means that the user has none, which the DAO stores as NULL and without a
// credential entry.
UserPtr makeUser(const QString &uid, const QString &nickname = QString(), const QString &access = QString(),
                 const QString &refresh = QString())
{
    auto u = UserPtr::create(uid);
    u->nickname = nickname;
    u->createdAt = QDateTime::fromSecsSinceEpoch(Base);
    u->accessToken = access;
    u->refreshToken = refresh;
    return u;
}


// Spells out the key under which the token is kept, such as users/u1/accessToken. Tests use it to
// look into the store directly, so it has to agree with the keys the DAO's writes use.
QString accessKey(const QString &uid)
{
    return QStringLiteral("users/%1/accessToken").arg(uid);
}

QString refreshKey(const QString &uid)
{
    return QStringLiteral("users/%1/refreshToken").arg(uid);
}

} // namespace

// Rows are checked with column and token entries with credentials. The DAO and the forwarding
// store last for the whole run; the database and the store behind the forwarder are replaced for
// each test.
class UserDaoTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyColumnRoundTrips();
    void nullColumnsReadAsDefaults_data();
    void nullColumnsReadAsDefaults();
    void tokensLiveInTheCredentialStoreOnly();
    void emptyTokensRemoveTheirEntries();
    void tokenEntriesGoWithTheirRows_data();
    void tokenEntriesGoWithTheirRows();
    void updateTokensOnAbsentUserStoresNothing();
    void unavailableStoreRefusesWritesWithTokens();
    void batchFailingAtItsThirdUserLeavesNoRowsAndNoEntries();
    void markerWithoutEntryReadsAsNoToken();
    void rewriteReplacesTheRowAndSignals();
    void invalidUserIsRefused();
    void lookupsAndOrdering_data();
    void lookupsAndOrdering();
    void hostileValuesRoundTrip_data();
    void hostileValuesRoundTrip();
    void closedDatabaseFailsEveryOperation();

private:
    // Refers to the store in use now. Call it again after init instead of keeping the reference,
    // since init replaces the object.
    MemoryCredentialStore &credentials() { return *m_credentials->current; }
    QString column(const QString &sql) const { return m_db->witness().run(sql); }

    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    // Shared with Config. Holding it here as well lets init swap the inner store after Config has
    // accepted the outer one.
    std::shared_ptr<SwitchableCredentialStore> m_credentials = std::make_shared<SwitchableCredentialStore>();
    std::unique_ptr<StoreFixture> m_db;
    UserDao m_dao;
};

void UserDaoTest::initTestCase()
{
    m_sandbox = ZvTest::startStorageCase();
    Config::useCredentialStore(m_credentials);
    // Had another store been registered first, Config would have kept that one, and the checks on
    // credentials would watch a store nobody uses.
    QCOMPARE(Config::instance()->credentialStore(), m_credentials);
}

void UserDaoTest::init()
{
    // A new object drops the entries of the previous test and also an unavailable state that a
    // test left behind when it failed halfway.
    m_credentials->current = std::make_shared<MemoryCredentialStore>();
    m_db = std::make_unique<StoreFixture>();
    QVERIFY(m_db->open());
}

void UserDaoTest::cleanup()
{
    m_db.reset();
}

// Goes in through saveCurrentUser and is compared as a raw row and as a user read back. The row
// must show the marker where the user read back shows the real tokens.
void UserDaoTest::everyColumnRoundTrips()
{
    auto u = makeUser("u1", "Alice", AccessToken, RefreshToken);
    u->type = UserType::ROBOT;
    u->status = UserStatus::INVISIBLE;
    u->username = "alice";
    u->avatar = "http://x/a.png";
    u->email = "alice@example.com";
    u->phone = "+86 10 1234";
    u->description = "first agent";
    // The 900 milliseconds are cut off in storage, so the value read back is compared with Base in
    // whole seconds.
    u->createdAt = QDateTime::fromMSecsSinceEpoch(Base * 1000 + 900);
    u->tokenExpiresAt = QDateTime::fromSecsSinceEpoch(Base + 3600);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QVERIFY(m_dao.saveCurrentUser(u));

    const QString marker = UserTokenVault::Marker;
    // The DAO sets updated_at itself, so that column is left out here and checked against the
    // clock below. ROBOT is stored as 3 and INVISIBLE as 4, and arg fills both %1 places with the
    // marker.
    QCOMPARE(column("SELECT uid, type, status, username, nickname, avatar, email, phone, description, created_at, "
                    "access_token, refresh_token, token_expires_at, typeof(extra) FROM users"),
             QStringLiteral("u1|3|4|alice|Alice|http://x/a.png|alice@example.com|+86 10 1234|first agent|1700000000|"
                            "%1|%1|1700003600|null")
                 .arg(marker));
    QVERIFY(qAbs(column("SELECT updated_at FROM users").toLongLong() - now) <= 2);

    const UserPtr back = m_dao.findByUid("u1");
    QVERIFY(back);
    QCOMPARE(back->type, UserType::ROBOT);
    QCOMPARE(back->status, UserStatus::INVISIBLE);
    QCOMPARE(back->username, u->username);
    QCOMPARE(back->nickname, u->nickname);
    QCOMPARE(back->avatar, u->avatar);
    QCOMPARE(back->email, u->email);
    QCOMPARE(back->phone, u->phone);
    QCOMPARE(back->description, u->description);
    QCOMPARE(back->createdAt, QDateTime::fromSecsSinceEpoch(Base));
    // The row holds no more than the marker, so this value can only have come from the credential
    // store.
    QCOMPARE(back->accessToken, AccessToken);
    QCOMPARE(back->refreshToken, RefreshToken);
    QCOMPARE(back->tokenExpiresAt, u->tokenExpiresAt);
}

// An expiry of NULL, 0 or a negative number must read as no expiry at all, unlike a creation time,
// where NULL reads as second 0.
void UserDaoTest::nullColumnsReadAsDefaults_data()
{
    QTest::addColumn<QString>("insert");
    QTest::newRow("all NULL") << "INSERT INTO users (uid) VALUES ('u1')";
    QTest::newRow("expiry 0") << "INSERT INTO users (uid, token_expires_at, created_at) VALUES ('u1', 0, NULL)";
    QTest::newRow("expiry negative") << "INSERT INTO users (uid, token_expires_at) VALUES ('u1', -5)";
}

void UserDaoTest::nullColumnsReadAsDefaults()
{
    QFETCH(QString, insert);
    QCOMPARE(StoreFixture::exec(insert), QString());
    const UserPtr u = m_dao.findByUid("u1");
    QVERIFY(u);
    QCOMPARE(u->type, UserType::AGENT);
    QCOMPARE(u->status, UserStatus::ONLINE);
    QCOMPARE(u->createdAt, QDateTime::fromSecsSinceEpoch(0));
    QVERIFY(!u->tokenExpiresAt.isValid());
    QVERIFY(u->nickname.isEmpty() && u->accessToken.isEmpty() && u->refreshToken.isEmpty());
    // Reading a user without markers must not create entries.
    QCOMPARE(credentials().count(), 0);

    // Written back: no creation time and no expiry stay NULL.
    u->createdAt = QDateTime();
    QVERIFY(m_dao.insertOrUpdate(u));
    // The creation time had to be made invalid again before saving, since it was read as the valid
    // second 0, which is not the same as absent. An empty token becomes NULL and not a marker.
    QCOMPARE(column("SELECT typeof(created_at), typeof(token_expires_at), typeof(access_token) FROM users"),
             QStringLiteral("null|null|null"));
}

void UserDaoTest::tokensLiveInTheCredentialStoreOnly()
{
    // Capturing starts before the first write, so the check at the end covers the log lines of
    // every step.
    QtMessageCapture log;
    QVERIFY(m_dao.saveCurrentUser(makeUser("u1", "Alice", AccessToken, RefreshToken)));
    QVERIFY(m_dao.insertOrUpdate(makeUser("u2", "Bob")));
    QCOMPARE(credentials().value(accessKey("u1")), AccessToken);
    QCOMPARE(credentials().value(refreshKey("u1")), RefreshToken);
    // Two entries for u1 and none for u2, who has no tokens.
    QCOMPARE(credentials().count(), 2);

    const UserPtr current = m_dao.getCurrentUser();
    QVERIFY(current);
    QCOMPARE(current->uid, QStringLiteral("u1"));
    QCOMPARE(current->accessToken, AccessToken);
    // The list is ordered by nickname, which puts Alice, and so u1, at index 0.
    QCOMPARE(m_dao.findAll().at(0)->refreshToken, RefreshToken);

    // Neither the database, its journal, nor the settings, nor any log line carries a token.
    DatabaseManager::instance()->close();
    for (const QString &token : {AccessToken, RefreshToken}) {
        QCOMPARE(m_sandbox->filesContaining(token), QStringList());
        // On failure the offending log line is printed, so its origin can be found.
        for (const auto &entry : log.entries())
            QVERIFY2(!entry.text.contains(token), qPrintable(entry.text));
    }
}

// An empty token in a write means removal and not "leave as it was". To keep a token, the caller
// has to pass it again, as the second write does with the refresh token.
void UserDaoTest::emptyTokensRemoveTheirEntries()
{
    QVERIFY(m_dao.insertOrUpdate(makeUser("u1", "Alice", AccessToken, RefreshToken)));
    QVERIFY(m_dao.insertOrUpdate(makeUser("u1", "Alice", QString(), RefreshToken)));
    QVERIFY(!credentials().contains(accessKey("u1")));
    QCOMPARE(credentials().value(refreshKey("u1")), RefreshToken);
    QCOMPARE(column("SELECT access_token IS NULL, refresh_token FROM users"),
             QStringLiteral("1|") + UserTokenVault::Marker);
    // Without an access token the user is not the signed-in one.
    QVERIFY(!m_dao.getCurrentUser());
    QCOMPARE(m_dao.findByUid("u1")->refreshToken, RefreshToken);

    // The reverse case: a new access token with an empty refresh token adds the one entry and
    // removes the other, and the user counts as signed in again.
    QVERIFY(m_dao.updateTokens("u1", "new-access", QString(), QDateTime::fromSecsSinceEpoch(Base + 60)));
    QCOMPARE(credentials().value(accessKey("u1")), QStringLiteral("new-access"));
    QVERIFY(!credentials().contains(refreshKey("u1")));
    QCOMPARE(column("SELECT access_token, refresh_token IS NULL, token_expires_at FROM users"),
             UserTokenVault::Marker + QStringLiteral("|1|1700000060"));
    QCOMPARE(m_dao.getCurrentUser()->accessToken, QStringLiteral("new-access"));
}

// The expected rows list uid, access token column and expiry, with NULL shown as nothing: u1|| is
// a user without either. The flag tells whether the entry of u2 must survive.
void UserDaoTest::tokenEntriesGoWithTheirRows_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<bool>("othersKept");
    QTest::newRow("clearTokens") << "clearTokens" << "u1||\nu2|" + UserTokenVault::Marker + "|" << true;
    QTest::newRow("removeByUid") << "removeByUid" << "u2|" + UserTokenVault::Marker + "|" << true;
    QTest::newRow("clearAll") << "clearAll" << "" << false;
    QTest::newRow("clearAllTables") << "clearAllTables" << "" << false;
}

void UserDaoTest::tokenEntriesGoWithTheirRows()
{
    QFETCH(QString, operation);
    QFETCH(QString, rows);
    QFETCH(bool, othersKept);
    // Gives three entries, two for u1 and one for u2, so that removing too little and removing too
    // much can both be seen.
    QVERIFY(m_dao.insertBatch({makeUser("u1", "A", AccessToken, RefreshToken), makeUser("u2", "B", "other")}));
    QCOMPARE(credentials().count(), 3);
    QSignalSpy removed(&m_dao, &UserDao::userRemoved);
    if (operation == "clearTokens") {
        QVERIFY(m_dao.clearTokens("u1"));
        // With u1 signed out, u2 still has an access token and may become the current user. Either
        // none or u2 is accepted, but not u1.
        QVERIFY(!m_dao.getCurrentUser() || m_dao.getCurrentUser()->uid == "u2");
    } else if (operation == "removeByUid") {
        QVERIFY(m_dao.removeByUid("u1"));
        QCOMPARE(removed.count(), 1);
    } else if (operation == "clearAll") {
        QVERIFY(m_dao.clearAll());
        QVERIFY(!m_dao.getCurrentUser());
    } else {
        // This path goes through DatabaseManager and not through the DAO, yet the token entries
        // have to go with the rows here too.
        QVERIFY(DatabaseManager::instance()->clearAllTables());
        QVERIFY(!m_dao.getCurrentUser());
    }
    QCOMPARE(column("SELECT uid, access_token, token_expires_at FROM users ORDER BY uid"), rows);
    QVERIFY(!credentials().contains(accessKey("u1")));
    QVERIFY(!credentials().contains(refreshKey("u1")));
    QCOMPARE(credentials().contains(accessKey("u2")), othersKept);
}

// Calls for an unknown uid report success, so the return value cannot show that nothing was
// changed. What matters is that no token entry is created without a row to own it.
void UserDaoTest::updateTokensOnAbsentUserStoresNothing()
{
    QSignalSpy removed(&m_dao, &UserDao::userRemoved);
    QVERIFY(m_dao.updateTokens("nobody", AccessToken, RefreshToken, QDateTime::fromSecsSinceEpoch(Base)));
    QVERIFY(m_dao.clearTokens("nobody"));
    QVERIFY(m_dao.updateStatus("nobody", UserStatus::BUSY));
    QVERIFY(m_dao.removeByUid("nobody"));
    // As with threads, removal is announced for a uid that had no row.
    QCOMPARE(removed.count(), 1);
    QCOMPARE(credentials().count(), 0);
    QCOMPARE(column("SELECT count(*) FROM users"), QStringLiteral("0"));

    QVERIFY(m_dao.insertOrUpdate(makeUser("u1")));
    QVERIFY(m_dao.updateStatus("u1", UserStatus::AWAY));
    QCOMPARE(m_dao.findByUid("u1")->status, UserStatus::AWAY);
}

// Writes that carry a token need the credential store; when it is unavailable they must fail as a
// whole, leaving the row, the old entry and the signals untouched.
void UserDaoTest::unavailableStoreRefusesWritesWithTokens()
{
    QVERIFY(m_dao.insertOrUpdate(makeUser("u1", "kept", "old-access")));
    const QString before = column("SELECT * FROM users");
    credentials().setAvailable(false);
    // Created after the first insert, so it counts the refused writes alone.
    QSignalSpy added(&m_dao, &UserDao::userAdded);
    QtMessageCapture log;

    QVERIFY(!m_dao.insertOrUpdate(makeUser("u1", "changed", AccessToken)));
    QVERIFY(log.contains(QtWarningMsg, "Credential store unavailable"));
    // A refresh token by itself is enough to make the write depend on the store.
    QVERIFY(!m_dao.insertOrUpdate(makeUser("u2", "new", QString(), RefreshToken)));
    // u3 has no token and could be stored alone, but it shares the batch with u4 and is refused
    // with it.
    QVERIFY(!m_dao.insertBatch({makeUser("u3"), makeUser("u4", "x", AccessToken)}));
    QVERIFY(!m_dao.updateTokens("u1", AccessToken, RefreshToken, QDateTime::fromSecsSinceEpoch(Base)));
    QCOMPARE(column("SELECT * FROM users"), before);
    QCOMPARE(added.count(), 0);
    for (const auto &entry : log.entries())
        QVERIFY2(!entry.text.contains(AccessToken) && !entry.text.contains(RefreshToken), qPrintable(entry.text));

    // Rows without tokens need no credential store; a marked token that cannot be read is empty.
    QVERIFY(m_dao.insertOrUpdate(makeUser("u5", "plain")));
    // The user is still found, with an empty token. Callers therefore cannot tell an unreadable
    // token from an absent one by this value.
    QCOMPARE(m_dao.findByUid("u1")->accessToken, QString());
    credentials().setAvailable(true);
    // The old entry is intact: none of the refused writes replaced or removed it.
    QCOMPARE(m_dao.findByUid("u1")->accessToken, QStringLiteral("old-access"));
}

// The credential store takes no part in the database's transaction, so a failed batch has to leave
// its entries as they were by the DAO's own doing.
void UserDaoTest::batchFailingAtItsThirdUserLeavesNoRowsAndNoEntries()
{
    QVERIFY(m_dao.insertOrUpdate(makeUser("u1", "earlier", "earlier-access")));
    const QString before = column("SELECT * FROM users");
    QCOMPARE(StoreFixture::exec("CREATE TRIGGER refuse BEFORE INSERT ON users WHEN NEW.uid = 'bad' "
                                "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"),
             QString());
    QtMessageCapture log;
    // The third user fails after u1 was replaced and u2 added. The row and the entry of u1 must
    // hold their earlier values, and u2 and u4 must appear in neither place.
    QVERIFY(!m_dao.insertBatch({makeUser("u1", "replacing", AccessToken, RefreshToken),
                                makeUser("u2", "second", "second-access"), makeUser("bad", "third", "third-access"),
                                makeUser("u4", "fourth", "fourth-access")}));
    QVERIFY(log.contains(QtWarningMsg, "Failed to insert user in batch: refused by test"));
    QCOMPARE(column("SELECT * FROM users"), before);
    // The one entry is the earlier access token of u1; the refresh token offered for it in the
    // batch must not be there.
    QCOMPARE(credentials().count(), 1);
    QCOMPARE(credentials().value(accessKey("u1")), QStringLiteral("earlier-access"));

    // The last write of a uid in a batch decides its entries.
    QVERIFY(m_dao.insertBatch({UserPtr(), makeUser(QString(), "skipped", AccessToken),
                               makeUser("u2", "first", "gone"), makeUser("u2", "second")}));
    // The first u2 brought the token "gone", the second none, so no entry may remain.
    QVERIFY(!credentials().contains(accessKey("u2")));
    QCOMPARE(column("SELECT nickname, access_token IS NULL FROM users WHERE uid = 'u2'"), QStringLiteral("second|1"));
    // The opposite order: the token comes with the second write of u3 and is kept.
    QVERIFY(m_dao.insertBatch({makeUser("u3", "first"), makeUser("u3", "second", "kept-access")}));
    QCOMPARE(credentials().value(accessKey("u3")), QStringLiteral("kept-access"));
    // An empty batch is a success and not an error.
    QVERIFY(m_dao.insertBatch({}));
}

// The current user is chosen by the database column and not by the store. If the marker's entry is
// absent, the user is still returned, so callers have to check the token for emptiness themselves.
void UserDaoTest::markerWithoutEntryReadsAsNoToken()
{
    QCOMPARE(StoreFixture::exec(QStringLiteral("INSERT INTO users (uid, nickname, access_token) VALUES ('u1', 'A', '%1')")
                                    .arg(UserTokenVault::Marker)),
             QString());
    const UserPtr current = m_dao.getCurrentUser();
    QVERIFY(current);
    QCOMPARE(current->uid, QStringLiteral("u1"));
    QCOMPARE(current->accessToken, QString());
}

void UserDaoTest::rewriteReplacesTheRowAndSignals()
{
    QSignalSpy added(&m_dao, &UserDao::userAdded);
    QSignalSpy updated(&m_dao, &UserDao::userUpdated);
    auto u = makeUser("u1", "first");
    QVERIFY(m_dao.insertOrUpdate(u));
    // Fills a column that a saved user does not carry. The next save replaces the whole row, so
    // the text is lost and the column is NULL again.
    QCOMPARE(StoreFixture::exec("UPDATE users SET extra = 'left by someone'"), QString());
    u->nickname = "second";
    QVERIFY(m_dao.saveCurrentUser(u));
    QCOMPARE(column("SELECT nickname, extra IS NULL FROM users"), QStringLiteral("second|1"));
    // saveCurrentUser announces an existing user as added, just as insertOrUpdate does, and
    // userUpdated is not emitted.
    QCOMPARE(added.count(), 2);
    QCOMPARE(added.at(1).at(0).value<UserPtr>(), u);
    QCOMPARE(updated.count(), 0);
}

// The second user has an empty uid but does have a token, so the empty store at the end shows that
// refusal comes before the token is written.
void UserDaoTest::invalidUserIsRefused()
{
    QSignalSpy added(&m_dao, &UserDao::userAdded);
    for (const UserPtr &u : {UserPtr(), makeUser(QString(), "x", AccessToken)}) {
        QtMessageCapture log;
        QVERIFY(!m_dao.insertOrUpdate(u));
        QCOMPARE(log.texts(QtWarningMsg), QStringList{"Invalid user"});
    }
    QCOMPARE(added.count(), 0);
    QCOMPARE(credentials().count(), 0);
    QCOMPARE(column("SELECT count(*) FROM users"), QStringLiteral("0"));
}

void UserDaoTest::lookupsAndOrdering_data()
{
    QTest::addColumn<QString>("lookup");
    QTest::addColumn<QStringList>("expected");
    // Nicknames are compared by character code, so the capital in Bob sorts before ann, and bobby
    // and zed follow.
    QTest::newRow("all, case-sensitive nickname order") << "all" << QStringList{"u2", "u3", "u1", "u4"};
    QTest::newRow("by type") << "type" << QStringList{"u2", "u3"};
    QTest::newRow("search orders ignoring case") << "search b" << QStringList{"u2", "u1"};
    QTest::newRow("search by e-mail") << "search example.org" << QStringList{"u4"};
    QTest::newRow("search underscore wildcard") << "search b_b" << QStringList{"u2", "u1"};
    // Here case is ignored: ann, Bob, bobby, zed. An empty keyword matches any text but not NULL,
    // so u5 is left out.
    QTest::newRow("search empty keyword skips all-NULL rows") << "search " << QStringList{"u3", "u2", "u1", "u4"};
    QTest::newRow("by user name") << "username bob" << QStringList{"u2"};
    QTest::newRow("by e-mail") << "email z@example.org" << QStringList{"u4"};
    // A miss must yield an empty list and, as checked at the end, no warning.
    QTest::newRow("no such user name") << "username nobody" << QStringList{};
}

void UserDaoTest::lookupsAndOrdering()
{
    QFETCH(QString, lookup);
    QFETCH(QStringList, expected);
    auto u1 = makeUser("u1", "bobby");
    auto u2 = makeUser("u2", "Bob");
    u2->username = "bob";
    u2->type = UserType::MEMBER;
    auto u3 = makeUser("u3", "ann");
    u3->type = UserType::MEMBER;
    auto u4 = makeUser("u4", "zed");
    u4->email = "z@example.org";
    QVERIFY(m_dao.insertBatch({u1, u2, u3, u4}));
    QCOMPARE(StoreFixture::exec("INSERT INTO users (uid) VALUES ('u5')"), QString());

    QtMessageCapture log;
    // Takes everything after the first space: "search b" gives b, and "search " gives the empty
    // keyword.
    const QString word = lookup.section(' ', 1);
    QList<UserPtr> found;
    if (lookup == "all")
        found = m_dao.findAll();
    else if (lookup == "type")
        found = m_dao.findByType(UserType::MEMBER);
    else if (lookup.startsWith("search"))
        found = m_dao.searchUsers(word);
    else if (lookup.startsWith("username"))
        found = {m_dao.findByUsername(word)};
    else
        found = {m_dao.findByEmail(word)};
    // The single-user lookups return a null pointer on a miss. Dropping it turns the miss into the
    // empty list that the row expects.
    found.removeAll(UserPtr());
    if (lookup == "all")
        expected.prepend("u5"); // its NULL nickname sorts first
    QCOMPARE(ZvTest::uidsOf(found), expected);
    QVERIFY(log.texts(QtWarningMsg).isEmpty());
}

void UserDaoTest::hostileValuesRoundTrip_data()
{
    ZvTest::addHostileValueRows();
}

// Uses the awkward text for the tokens too, and through the uid it also becomes part of the
// credential keys.
void UserDaoTest::hostileValuesRoundTrip()
{
    QFETCH(QString, value);
    const QString schema = ZvTest::schemaSnapshot(m_db->witness());
    auto u = makeUser(value, value, value, value);
    u->username = u->avatar = u->email = u->phone = u->description = value;
    QVERIFY(m_dao.insertOrUpdate(u));
    // The neighbour has no tokens and no user name or e-mail, so the exact lookups and the current
    // user below can only mean the first user.
    QVERIFY(m_dao.insertBatch({makeUser(value + "#2", value)}));

    const UserPtr back = m_dao.findByUid(value);
    QVERIFY(back);
    for (const QString &field : {back->uid, back->nickname, back->username, back->avatar, back->email, back->phone,
                                 back->description, back->accessToken, back->refreshToken})
        QCOMPARE(field, value);
    QCOMPARE(m_dao.findByUsername(value)->uid, value);
    QCOMPARE(m_dao.findByEmail(value)->uid, value);
    QVERIFY(ZvTest::uidsOf(m_dao.searchUsers(value)).contains(value));
    QCOMPARE(m_dao.getCurrentUser()->accessToken, value);
    QVERIFY(m_dao.updateTokens(value, value + "!", QString(), QDateTime::fromSecsSinceEpoch(Base)));
    QCOMPARE(m_dao.findByUid(value)->accessToken, value + "!");
    QVERIFY(m_dao.removeByUid(value));
    // The update had already removed the refresh entry by passing it empty; the removal takes the
    // access entry with the row.
    QCOMPARE(credentials().count(), 0);
    QCOMPARE(ZvTest::uidsOf(m_dao.findAll()), QStringList{value + "#2"});
    QCOMPARE(ZvTest::schemaSnapshot(m_db->witness()), schema);
}

void UserDaoTest::closedDatabaseFailsEveryOperation()
{
    DatabaseManager::instance()->close();
    QSignalSpy added(&m_dao, &UserDao::userAdded);
    QSignalSpy removed(&m_dao, &UserDao::userRemoved);
    // Carries a token, so a write that fails on the closed database could leave an entry behind;
    // the last check rules that out.
    const UserPtr u = makeUser("u1", "x", AccessToken);
    const QDateTime t = QDateTime::fromSecsSinceEpoch(Base);
    QtMessageCapture log;
    // A batch stops at the start of its transaction and so warns differently from a single insert,
    // which fails when its statement is prepared.
    ZvTest::checkFailures(log, {
        {"Failed to prepare user insert:", [&] { return !m_dao.insertOrUpdate(u); }},
        {"Failed to start transaction", [&] { return !m_dao.insertBatch({u}); }},
        {"Failed to find user by uid:", [&] { return !m_dao.findByUid("u1"); }},
        {"Failed to find user by username:", [&] { return !m_dao.findByUsername("x"); }},
        {"Failed to find user by email:", [&] { return !m_dao.findByEmail("x"); }},
        {"Failed to search users:", [&] { return m_dao.searchUsers("x").isEmpty(); }},
        {"Failed to find users by type:", [&] { return m_dao.findByType(UserType::USER).isEmpty(); }},
        {"Failed to find all users:", [&] { return m_dao.findAll().isEmpty(); }},
        {"Failed to find current user:", [&] { return !m_dao.getCurrentUser(); }},
        {"Failed to update tokens:", [&] { return !m_dao.updateTokens("u1", "a", "r", t); }},
        {"Failed to clear tokens:", [&] { return !m_dao.clearTokens("u1"); }},
        {"Failed to update user status:", [&] { return !m_dao.updateStatus("u1", UserStatus::BUSY); }},
        {"Failed to remove user:", [&] { return !m_dao.removeByUid("u1"); }},
        {"Failed to clear all users:", [&] { return !m_dao.clearAll(); }},
    });
    QCOMPARE(added.count() + removed.count(), 0);
    QCOMPARE(credentials().count(), 0);
}

// The tests need a core application and no display.
QTEST_GUILESS_MAIN(UserDaoTest)
#include "tst_user_dao.moc"
