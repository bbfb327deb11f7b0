/*
 * Exercises ThreadDao against a real database and checks the result from two sides: through the
 * DAO's own finders and through plain SQL run by the fixture's witness. Every test gets its own
 * StoreFixture, opened before it and destroyed after it, while one ThreadDao object serves them
 * all. The data-driven tests take a word naming the operation or list and the expected text or
 * uids from their _data slot. The last test closes the database first and expects each call to
 * report failure with its own warning.
 */
#include "StoreFixture.h"

#include "core/Config.h"
#include "platform/MemoryCredentialStore.h"
#include "storage/ThreadDao.h"
#include "support/QtMessageCapture.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using ZvTest::QtMessageCapture;
using ZvTest::StoreFixture;

namespace {

// Whole seconds since the epoch. Tests add small offsets to it, so the order by update time is
// decided by the numbers and not by the clock.
const qint64 Base = 1700000000;

// The creation time is the same for every thread made here; just the update time varies, so a list
// sorted by the wrong column would not give the expected order.
ThreadPtr makeThread(const QString &uid, qint64 updatedSeconds, const QString &title = QString())
{
    auto t = ThreadPtr::create(uid);
    t->title = title;
    t->createdAt = QDateTime::fromSecsSinceEpoch(Base);
    t->updatedAt = QDateTime::fromSecsSinceEpoch(updatedSeconds);
    return t;
}


} // namespace

// The sandbox lives as long as the test object, the fixture as long as one test. The DAO outlives
// both the databases and the tests, so signal spies are created inside each test and count from
// zero there.
class ThreadDaoTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyColumnRoundTrips();
    void invalidCreationTimeIsStoredAsNull();
    void rewriteReplacesCountsAndFlags();
    void invalidThreadIsRefused();
    void unreadCount_data();
    void unreadCount();
    void updateLastMessageMovesTheThreadToTheFront();
    void listsFilterAndOrderByUpdateTime_data();
    void listsFilterAndOrderByUpdateTime();
    void searchMatchesTitleDescriptionOrNickname_data();
    void searchMatchesTitleDescriptionOrNickname();
    void updatesOnAbsentUidChangeNothing();
    void batchIsAllOrNothing();
    void hostileValuesRoundTrip_data();
    void hostileValuesRoundTrip();
    void closedDatabaseFailsEveryOperation();

private:
    void storeListFixture();

    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    std::unique_ptr<StoreFixture> m_db;
    ThreadDao m_dao;
};

void ThreadDaoTest::initTestCase()
{
    m_sandbox = ZvTest::startStorageCase();
    // Config keeps the first store it is given, so the in-memory one has to be installed here,
    // before a test opens the database.
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
}

void ThreadDaoTest::init()
{
    m_db = std::make_unique<StoreFixture>();
    // When this check fails, Qt Test skips the test function, so no test body runs on a database
    // that did not open.
    QVERIFY(m_db->open());
}

void ThreadDaoTest::cleanup()
{
    // Qt Test calls cleanup after a failed test too, so a failure does not leave its database
    // behind for the next one.
    m_db.reset();
}

// Fills the fields with values that differ from the defaults, compares the raw row, then reads the
// thread back. Checking both sides catches a pair of columns swapped in the write and swapped
// again in the read.
void ThreadDaoTest::everyColumnRoundTrips()
{
    auto t = ThreadPtr::create("t1");
    t->type = ThreadType::GROUP;
    t->status = ThreadStatus::UNKNOWN;
    t->topic = "org/group/t1";
    t->title = "Team";
    t->avatar = "http://x/t.png";
    t->description = "all hands";
    t->content = "see you";
    // The fractions of .250 and .999 seconds must be cut off, not rounded: the update time is
    // stored as 1700000060, where rounding would give 1700000061.
    t->createdAt = QDateTime::fromMSecsSinceEpoch(Base * 1000 + 250);
    t->updatedAt = QDateTime::fromMSecsSinceEpoch((Base + 60) * 1000 + 999);
    t->unreadCount = 7;
    t->unread = true;
    t->isPinned = true;
    // The one false flag among true ones. In the stored run 7|1|1|0|1|1|3|1 the 0 must stand in
    // the muted position, so a shifted flag column shows up.
    t->isMuted = false;
    t->top = true;
    t->hide = true;
    t->star = 3;
    t->typing = true;
    t->workGroupUid = "wg";
    t->agentUid = "ag";
    t->visitorUid = "vi";
    t->userUid = "us";
    t->userNickname = "Peer";
    t->userAvatar = "http://x/p.png";
    t->orgUid = "org";
    t->tagList = QStringList{"vip"};
    t->lastMessage = MessagePtr::create("m1");
    QVERIFY(m_dao.insertOrUpdate(t));

    // SELECT * also pins the number and order of the columns, so a schema change has to be
    // followed here. GROUP is stored as 3 and UNKNOWN as 99. The closing | is the separator before
    // the empty last column.
    QCOMPARE(m_db->witness().run("SELECT * FROM threads"),
             QStringLiteral("t1|3|99|org/group/t1|Team|http://x/t.png|all hands|see you|1700000000|1700000060|"
                            "7|1|1|0|1|1|3|1|wg|ag|vi|us|Peer|http://x/p.png|"));
    // The witness prints NULL and empty text alike, as nothing between the separators, so typeof
    // is needed to prove that the column is NULL.
    QCOMPARE(m_db->witness().run("SELECT typeof(extra) FROM threads"), QStringLiteral("null"));

    const ThreadPtr back = m_dao.findByUid("t1");
    QVERIFY(back);
    QCOMPARE(back->type, t->type);
    QCOMPARE(back->status, t->status);
    QCOMPARE(back->topic, t->topic);
    QCOMPARE(back->title, t->title);
    QCOMPARE(back->avatar, t->avatar);
    QCOMPARE(back->description, t->description);
    QCOMPARE(back->content, t->content);
    // Compared with whole seconds and not with the thread's own times, which still carry their
    // milliseconds.
    QCOMPARE(back->createdAt, QDateTime::fromSecsSinceEpoch(Base));
    QCOMPARE(back->updatedAt, QDateTime::fromSecsSinceEpoch(Base + 60));
    QCOMPARE(back->unreadCount, 7);
    QVERIFY(back->unread && back->isPinned && !back->isMuted && back->top && back->hide && back->typing);
    QCOMPARE(back->star, 3);
    QCOMPARE(back->workGroupUid, t->workGroupUid);
    QCOMPARE(back->agentUid, t->agentUid);
    QCOMPARE(back->visitorUid, t->visitorUid);
    QCOMPARE(back->userUid, t->userUid);
    QCOMPARE(back->userNickname, t->userNickname);
    QCOMPARE(back->userAvatar, t->userAvatar);
    // Not kept: organisation, last message and tags come back as a new record has them.
    QCOMPARE(back->orgUid, QString());
    QVERIFY(!back->lastMessage);
    QVERIFY(back->tagList.isEmpty());
}

// An absent creation time does not survive the round trip as such: it goes in as an invalid
// QDateTime, is stored as NULL and comes back as the valid time of second 0.
void ThreadDaoTest::invalidCreationTimeIsStoredAsNull()
{
    // A new record has no creation time.
    QVERIFY(m_dao.insertOrUpdate(ThreadPtr::create("t1")));
    QCOMPARE(m_db->witness().run("SELECT typeof(created_at), typeof(updated_at) FROM threads"),
             QStringLiteral("null|integer"));
    QCOMPARE(m_dao.findByUid("t1")->createdAt, QDateTime::fromSecsSinceEpoch(0));
}

// insertOrUpdate writes the whole row from the object it is given. The single-column updates
// change the row but not the object, so saving an older object afterwards puts its old counts,
// flags and status back.
void ThreadDaoTest::rewriteReplacesCountsAndFlags()
{
    QSignalSpy added(&m_dao, &ThreadDao::threadAdded);
    QSignalSpy updated(&m_dao, &ThreadDao::threadUpdated);
    const ThreadPtr t = makeThread("t1", Base, "first");
    QVERIFY(m_dao.insertOrUpdate(t));
    QVERIFY(m_dao.updateUnreadCount("t1", 9));
    QVERIFY(m_dao.setPinned("t1", true));
    QVERIFY(m_dao.setMuted("t1", true));
    QVERIFY(m_dao.updateStatus("t1", ThreadStatus::CLOSED));
    // The count of 9 has also switched the unread flag on, and CLOSED is stored as 2.
    QCOMPARE(m_db->witness().run("SELECT unread_count, unread, is_pinned, is_muted, status FROM threads"),
             QStringLiteral("9|1|1|1|2"));
    QVERIFY(m_dao.insertOrUpdate(t));
    // The object still holds count 0, cleared flags and the status UNKNOWN, so 9|1|1|1|2 becomes
    // 0|0|0|0|99.
    QCOMPARE(m_db->witness().run("SELECT unread_count, unread, is_pinned, is_muted, status, title FROM threads"),
             QStringLiteral("0|0|0|0|99|first"));
    // The rewrite of an existing uid is announced as an addition as well, which makes two. The
    // four column updates in between emit neither signal, and threadUpdated stays silent
    // throughout.
    QCOMPARE(added.count(), 2);
    QCOMPARE(added.at(0).at(0).value<ThreadPtr>(), t);
    QCOMPARE(updated.count(), 0);
}

// Covers a null pointer and a thread with an empty uid. Both must be turned down before the
// database is touched, with a warning and without a signal.
void ThreadDaoTest::invalidThreadIsRefused()
{
    QSignalSpy added(&m_dao, &ThreadDao::threadAdded);
    for (const ThreadPtr &t : {ThreadPtr(), ThreadPtr::create(QString())}) {
        // A new capture for each thread, so the comparison demands exactly one warning per
        // refusal.
        QtMessageCapture log;
        QVERIFY(!m_dao.insertOrUpdate(t));
        QCOMPARE(log.texts(QtWarningMsg), QStringList{"Invalid thread"});
    }
    QCOMPARE(added.count(), 0);
    QCOMPARE(m_db->witness().run("SELECT count(*) FROM threads"), QStringLiteral("0"));
}

// The count column matters to the "update" rows; "clear" and "increment" ignore it. The expected
// text is the stored count and the unread flag.
void ThreadDaoTest::unreadCount_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("stored");
    QTest::newRow("set 5") << "update" << 5 << "5|1";
    QTest::newRow("set 0") << "update" << 0 << "0|0";
    // The count is not clamped at zero, and the flag follows count > 0: -3 is stored as -3 with
    // the flag at 0.
    QTest::newRow("negative kept, flag off") << "update" << -3 << "-3|0";
    QTest::newRow("clear") << "clear" << 0 << "0|0";
    QTest::newRow("increment sets the flag") << "increment" << 0 << "3|1";
}

void ThreadDaoTest::unreadCount()
{
    QFETCH(QString, operation);
    QFETCH(int, count);
    QFETCH(QString, stored);
    auto t = makeThread("t1", Base);
    // A count of 2 with the flag off is deliberately inconsistent: after an increment to 3 the
    // flag can be 1 only if the increment sets it itself.
    t->unreadCount = 2;
    t->unread = false;
    QVERIFY(m_dao.insertOrUpdate(t));
    if (operation == "update")
        QVERIFY(m_dao.updateUnreadCount("t1", count));
    else if (operation == "clear")
        QVERIFY(m_dao.clearUnreadCount("t1"));
    else
        QVERIFY(m_dao.incrementUnreadCount("t1"));
    QCOMPARE(m_db->witness().run("SELECT unread_count, unread FROM threads"), stored);
}

// Base lies in the past, so stamping "old" with the current time carries it beyond "new" at Base +
// 20, while the other two keep their order.
void ThreadDaoTest::updateLastMessageMovesTheThreadToTheFront()
{
    QVERIFY(m_dao.insertBatch({makeThread("old", Base), makeThread("mid", Base + 10), makeThread("new", Base + 20)}));
    QCOMPARE(ZvTest::uidsOf(m_dao.findAll(0, 0)), QStringList({"new", "mid", "old"}));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QVERIFY(m_dao.updateLastMessage("old", "latest words"));
    QCOMPARE(ZvTest::uidsOf(m_dao.findAll(0, 0)), QStringList({"old", "new", "mid"}));
    const ThreadPtr old = m_dao.findByUid("old");
    QCOMPARE(old->content, QStringLiteral("latest words"));
    // The DAO takes the time itself, so the test allows two seconds between its own reading of the
    // clock and the stored one.
    QVERIFY(qAbs(old->updatedAt.toSecsSinceEpoch() - now) <= 2);
}

// Stores t1 to t6, updated at Base + 1 to Base + 6. Odd numbers are GROUP, t1 and t2 are CLOSED,
// t5 and t6 are unread, t1 and t4 are pinned. Insertion runs oldest first, so a newest-first list
// cannot come from insertion order.
void ThreadDaoTest::storeListFixture()
{
    QList<ThreadPtr> threads;
    for (int i = 1; i <= 6; ++i) {
        auto t = makeThread(QStringLiteral("t%1").arg(i), Base + i);
        t->type = i % 2 ? ThreadType::GROUP : ThreadType::WORKGROUP;
        t->status = i <= 2 ? ThreadStatus::CLOSED : ThreadStatus::SERVICING;
        t->unread = i >= 5;
        t->isPinned = i == 1 || i == 4;
        threads << t;
    }
    QVERIFY(m_dao.insertBatch(threads));
}

// For the "all" rows the two numbers are limit and offset. The expected uids run from the latest
// update to the earliest.
void ThreadDaoTest::listsFilterAndOrderByUpdateTime_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("expected");
    const QStringList all{"t6", "t5", "t4", "t3", "t2", "t1"};
    QTest::newRow("all") << "all 0 0" << all;
    // A limit of 0 means no limit and drops the offset too: skipping 10 of six rows would
    // otherwise leave nothing.
    QTest::newRow("offset without limit is ignored") << "all 0 10" << all;
    QTest::newRow("limit") << "all 2 0" << QStringList{"t6", "t5"};
    // Skipping three of t6, t5, t4, t3, t2, t1 leaves t3 first, and the limit of 2 ends the list
    // at t2.
    QTest::newRow("limit and offset") << "all 2 3" << QStringList{"t3", "t2"};
    QTest::newRow("by type") << "type" << QStringList{"t5", "t3", "t1"};
    QTest::newRow("by status") << "status" << QStringList{"t2", "t1"};
    QTest::newRow("unread") << "unread" << QStringList{"t6", "t5"};
    QTest::newRow("pinned") << "pinned" << QStringList{"t4", "t1"};
}

void ThreadDaoTest::listsFilterAndOrderByUpdateTime()
{
    QFETCH(QString, list);
    QFETCH(QStringList, expected);
    storeListFixture();
    QList<ThreadPtr> found;
    // The numbers at positions 1 and 2 exist just in the "all" rows, so they may be read in that
    // branch alone.
    const QStringList words = list.split(' ');
    if (words.at(0) == "all")
        found = m_dao.findAll(words.at(1).toInt(), words.at(2).toInt());
    else if (list == "type")
        found = m_dao.findByType(ThreadType::GROUP);
    else if (list == "status")
        found = m_dao.findByStatus(ThreadStatus::CLOSED);
    else if (list == "unread")
        found = m_dao.findUnreadThreads();
    else
        found = m_dao.findPinnedThreads();
    QCOMPARE(ZvTest::uidsOf(found), expected);
}

void ThreadDaoTest::searchMatchesTitleDescriptionOrNickname_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("title") << "support" << QStringList{"t1"};
    QTest::newRow("description") << "refund" << QStringList{"t2"};
    QTest::newRow("peer nickname, ASCII case folded") << "ALICE" << QStringList{"t3"};
    // One hit in each searched column: "desk" in the title of t1, "refund request" in the
    // description of t2, "alice" in the nickname of t3.
    QTest::newRow("in several, newest first") << "e" << QStringList{"t3", "t2", "t1"};
    // The keyword reaches the LIKE pattern unescaped, so _ stands for one character and al_ce
    // finds alice.
    QTest::newRow("underscore stays a wildcard") << "al_ce" << QStringList{"t3"};
    // NULL columns match nothing, not even the empty keyword.
    QTest::newRow("empty keyword") << "" << QStringList{"t3", "t2", "t1"};
}

void ThreadDaoTest::searchMatchesTitleDescriptionOrNickname()
{
    QFETCH(QString, keyword);
    QFETCH(QStringList, expected);
    auto t2 = makeThread("t2", Base + 2);
    t2->description = "refund request";
    auto t3 = makeThread("t3", Base + 3);
    t3->userNickname = "alice";
    QVERIFY(m_dao.insertBatch({makeThread("t1", Base + 1, "Support desk"), t2, t3}));
    // Plain SQL leaves the searched columns of t4 NULL. Its update time is the latest of all, so a
    // wrong match would put it at the head of the result. exec returns the error text, empty on
    // success.
    QCOMPARE(StoreFixture::exec("INSERT INTO threads (uid, updated_at) VALUES ('t4', 1700000009)"), QString());
    QCOMPARE(ZvTest::uidsOf(m_dao.searchThreads(keyword)), expected);
}

// A statement that runs but matches no row counts as success, so true from these calls does not
// prove that the thread exists.
void ThreadDaoTest::updatesOnAbsentUidChangeNothing()
{
    QVERIFY(m_dao.insertOrUpdate(makeThread("t1", Base, "kept")));
    const QString before = m_db->witness().run("SELECT * FROM threads");
    QSignalSpy removed(&m_dao, &ThreadDao::threadRemoved);
    QVERIFY(m_dao.updateUnreadCount("absent", 3));
    QVERIFY(m_dao.incrementUnreadCount("absent"));
    QVERIFY(m_dao.updateLastMessage("absent", "x"));
    QVERIFY(m_dao.setPinned("absent", true));
    QVERIFY(m_dao.setMuted("absent", true));
    QVERIFY(m_dao.updateStatus("absent", ThreadStatus::CLOSED));
    QVERIFY(m_dao.removeByUid("absent"));
    QCOMPARE(m_db->witness().run("SELECT * FROM threads"), before);
    // The removal signal follows the successful statement, not a deleted row: it is emitted with
    // the uid "absent" although nothing was removed.
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).toString(), QStringLiteral("absent"));

    QVERIFY(m_dao.removeByUid("t1"));
    QCOMPARE(removed.count(), 2);
    QVERIFY(m_dao.insertOrUpdate(makeThread("t2", Base)));
    QVERIFY(m_dao.clearAll());
    QCOMPARE(m_db->witness().run("SELECT count(*) FROM threads"), QStringLiteral("0"));
    // clearAll deletes t2 without announcing it, so the total stays at two. A listener on
    // threadRemoved does not learn of a full clear.
    QCOMPARE(removed.count(), 2);
}

void ThreadDaoTest::batchIsAllOrNothing()
{
    QSignalSpy added(&m_dao, &ThreadDao::threadAdded);
    QVERIFY(m_dao.insertOrUpdate(makeThread("t1", Base, "earlier")));
    const QString before = m_db->witness().run("SELECT * FROM threads");
    // RAISE(ABORT) undoes just the failing statement and leaves the transaction open, so the rows
    // written before it disappear only if the DAO rolls back.
    QCOMPARE(StoreFixture::exec("CREATE TRIGGER refuse BEFORE INSERT ON threads WHEN NEW.uid = 'bad' "
                                "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"),
             QString());
    QtMessageCapture log;
    // By the time "bad" fails, t1 has been replaced and t2 added. The rollback has to bring back
    // the title "earlier" and drop t2, and t4 must not arrive either.
    QVERIFY(!m_dao.insertBatch({makeThread("t1", Base, "replacing"), makeThread("t2", Base), makeThread("bad", Base),
                                makeThread("t4", Base)}));
    QVERIFY(log.contains(QtWarningMsg, "Failed to insert thread in batch: refused by test"));
    QCOMPARE(m_db->witness().run("SELECT * FROM threads"), before);
    // Null threads and empty uids are skipped in a batch, whereas insertOrUpdate refuses them; the
    // valid t5 is still stored.
    QVERIFY(m_dao.insertBatch({ThreadPtr(), ThreadPtr::create(QString()), makeThread("t5", Base)}));
    QCOMPARE(m_db->witness().run("SELECT uid FROM threads ORDER BY uid"), QStringLiteral("t1\nt5"));
    // The one signal comes from the single insert at the start. Batches emit none, even when they
    // commit.
    QCOMPARE(added.count(), 1);
}

void ThreadDaoTest::hostileValuesRoundTrip_data()
{
    ZvTest::addHostileValueRows();
}

// Puts the same awkward text into the uid and the other text columns, then runs it through writes,
// searches, updates and removal. The text must come back unchanged and the schema must be the same
// at the end.
void ThreadDaoTest::hostileValuesRoundTrip()
{
    QFETCH(QString, value);
    const QString schema = ZvTest::schemaSnapshot(m_db->witness());
    auto t = makeThread(value, Base, value);
    t->topic = t->avatar = t->description = t->content = value;
    t->workGroupUid = t->agentUid = t->visitorUid = t->userUid = t->userNickname = t->userAvatar = value;
    QVERIFY(m_dao.insertOrUpdate(t));
    // A neighbour whose uid merely begins with the value. The later pinning and removal must hit
    // the exact uid and leave this row as it is.
    QVERIFY(m_dao.insertBatch({makeThread(value + "#2", Base + 1, value)}));

    const ThreadPtr back = m_dao.findByUid(value);
    QVERIFY(back);
    for (const QString &field : {back->uid, back->title, back->topic, back->avatar, back->description, back->content,
                                 back->workGroupUid, back->agentUid, back->visitorUid, back->userUid,
                                 back->userNickname, back->userAvatar})
        QCOMPARE(field, value);
    // Tests for membership and not equality, because the neighbour carries the same title and is
    // found as well.
    QVERIFY(ZvTest::uidsOf(m_dao.searchThreads(value)).contains(value));
    QVERIFY(m_dao.updateLastMessage(value, value + value));
    QCOMPARE(m_dao.findByUid(value)->content, value + value);
    QVERIFY(m_dao.setPinned(value, true));
    QCOMPARE(ZvTest::uidsOf(m_dao.findPinnedThreads()), QStringList{value});
    QVERIFY(m_dao.removeByUid(value));
    QCOMPARE(ZvTest::uidsOf(m_dao.findAll(0, 0)), QStringList{value + "#2"});
    QCOMPARE(ZvTest::schemaSnapshot(m_db->witness()), schema);
}

void ThreadDaoTest::closedDatabaseFailsEveryOperation()
{
    // Closes the connection that init opened, so the DAO calls below meet a closed database.
    DatabaseManager::instance()->close();
    QSignalSpy added(&m_dao, &ThreadDao::threadAdded);
    QSignalSpy removed(&m_dao, &ThreadDao::threadRemoved);
    const ThreadPtr t = makeThread("t1", Base);
    QtMessageCapture log;
    // Each pair holds the expected warning and a lambda that yields true when the call reports
    // failure: false, a null pointer or an empty list, depending on its return type. An empty list
    // alone therefore cannot tell failure from no match.
    ZvTest::checkFailures(log, {
        {"Failed to prepare thread insert:", [&] { return !m_dao.insertOrUpdate(t); }},
        {"Failed to start transaction", [&] { return !m_dao.insertBatch({t}); }},
        {"Failed to find thread by uid:", [&] { return !m_dao.findByUid("t1"); }},
        {"Failed to find all threads:", [&] { return m_dao.findAll(5, 5).isEmpty(); }},
        {"Failed to find threads by type:", [&] { return m_dao.findByType(ThreadType::GROUP).isEmpty(); }},
        {"Failed to find threads by status:", [&] { return m_dao.findByStatus(ThreadStatus::CLOSED).isEmpty(); }},
        {"Failed to find unread threads:", [&] { return m_dao.findUnreadThreads().isEmpty(); }},
        {"Failed to find pinned threads:", [&] { return m_dao.findPinnedThreads().isEmpty(); }},
        {"Failed to search threads:", [&] { return m_dao.searchThreads("x").isEmpty(); }},
        {"Failed to update unread count:", [&] { return !m_dao.updateUnreadCount("t1", 1); }},
        {"Failed to increment unread count:", [&] { return !m_dao.incrementUnreadCount("t1"); }},
        {"Failed to update last message:", [&] { return !m_dao.updateLastMessage("t1", "x"); }},
        {"Failed to set pinned:", [&] { return !m_dao.setPinned("t1", true); }},
        {"Failed to set muted:", [&] { return !m_dao.setMuted("t1", true); }},
        {"Failed to update thread status:", [&] { return !m_dao.updateStatus("t1", ThreadStatus::CLOSED); }},
        {"Failed to remove thread:", [&] { return !m_dao.removeByUid("t1"); }},
        {"Failed to clear all threads:", [&] { return !m_dao.clearAll(); }},
    });
    // Counts cannot be negative, so a sum of 0 means that neither signal was sent. Removal signals
    // for an absent uid, but not for a failed statement.
    QCOMPARE(added.count() + removed.count(), 0);
}

// Creates a main with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(ThreadDaoTest)
#include "tst_thread_dao.moc"
