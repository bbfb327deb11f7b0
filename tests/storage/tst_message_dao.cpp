/*
 * Drives MessageDao against a real database and checks each result from two sides: through the
 * DAO's own read methods and through plain SQL run by the fixture's witness. The DAO object lives
 * for the whole run, while the store beneath it is replaced around each test function and each
 * data row, so tests may count on an empty messages table. Control runs from initTestCase() to
 * init(), the test, then cleanup(). Signal spies and log captures are local to a test, so their
 * counts start at zero there.
 */
#include "StoreFixture.h"

#include "core/Config.h"
#include "platform/MemoryCredentialStore.h"
#include "storage/MessageDao.h"
#include "support/QtMessageCapture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using ZvTest::QtMessageCapture;
using ZvTest::StoreFixture;

namespace {

// Whole seconds since the epoch. Tests add small offsets to it, which makes the expected
// newest-first order easy to read off.
const qint64 Base = 1700000000;

// Empty text leaves the content untouched instead of setting it to an empty string, so such a
// message is stored as the JSON of its empty record, "{}".
MessagePtr message(const QString &uid, const QString &thread, qint64 seconds, const QString &text = QString())
{
    auto m = MessagePtr::create(uid);
    if (!text.isEmpty())
        m->setContent(text);
    m->threadUid = thread;
    m->createdAt = QDateTime::fromSecsSinceEpoch(seconds);
    return m;
}


} // namespace

// Qt Test runs the private slots in declaration order and pairs a slot with its _data slot by
// name, so renaming one of a pair means renaming both.
class MessageDaoTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storedColumnsFollowTheEncodings();
    void contentColumn_data();
    void contentColumn();
    void invalidCreationTimeIsStoredAsNull();
    void rewriteReplacesTheWholeRow();
    void invalidMessageIsRefused_data();
    void invalidMessageIsRefused();
    void pagingFollowsTheLimitRule_data();
    void pagingFollowsTheLimitRule();
    void timeRangeIsInclusiveAndRemovalStrict();
    void searchMatchesTheStoredText_data();
    void searchMatchesTheStoredText();
    void lastMessageAndCount();
    void removalsAndUpdatesOnlySignalWhereDeclared();
    void batchIsAllOrNothing();
    void hostileValuesRoundTrip_data();
    void hostileValuesRoundTrip();
    void closedDatabaseFailsEveryOperation();

private:
    // Declared first and therefore destroyed last, after the DAO and any fixture still held.
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    std::unique_ptr<StoreFixture> m_db;
    MessageDao m_dao;
};

void MessageDaoTest::initTestCase()
{
    // Held in a member so that the sandbox outlives this function and covers all later tests. Both
    // steps run before the first init() opens a store.
    m_sandbox = ZvTest::startStorageCase();
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
}

void MessageDaoTest::init()
{
    m_db = std::make_unique<StoreFixture>();
    QVERIFY(m_db->open());
}

void MessageDaoTest::cleanup()
{
    // Releasing here matters for order: the assignment in init() builds the new fixture before it
    // drops the old one, so without this reset two fixtures would overlap.
    m_db.reset();
}

void MessageDaoTest::storedColumnsFollowTheEncodings()
{
    auto m = MessagePtr::create("m1");
    m->type = MessageType::RECALL;
    m->status = MessageStatus::FAILED;
    m->setContent("hello there");
    m->extra = "{\"a\":1}";
    // The extra 999 ms show that the column truncates: 1700000000999 ms must become 1700000000,
    // where rounding would give 1700000001.
    m->createdAt = QDateTime::fromMSecsSinceEpoch(Base * 1000 + 999);
    m->threadUid = "t1";
    m->userUid = "u1";
    m->userName = "Alice";
    m->userAvatar = "http://x/a.png";
    QVERIFY(m_dao.insertOrUpdate(m));

    // The witness joins columns with '|'. The literal 8 and 4 pin the stored numbers of RECALL and
    // FAILED, so renumbering either enum fails here. Storing the RECALL type does not by itself
    // set is_deleted or recalled_at; only markAsRecalled() is expected to do that.
    QCOMPARE(m_db->witness().run("SELECT uid, type, status, content, extra, created_at, thread_uid, user_uid, "
                                 "user_name, user_avatar, is_deleted, recalled_at IS NULL, extra_data IS NULL "
                                 "FROM messages"),
             QStringLiteral("m1|8|4|hello there|{\"a\":1}|1700000000|t1|u1|Alice|http://x/a.png|0|1|1"));
    const MessagePtr back = m_dao.findByUid("m1");
    QVERIFY(back);
    QCOMPARE(back->type, MessageType::RECALL);
    QCOMPARE(back->status, MessageStatus::FAILED);
    QCOMPARE(back->rawContent, QStringLiteral("hello there"));
    QCOMPARE(back->content.text, QStringLiteral("hello there"));
    QCOMPARE(back->extra, m->extra);
    // Compared with Base and not with m->createdAt, because the milliseconds are lost in storage.
    QCOMPARE(back->createdAt, QDateTime::fromSecsSinceEpoch(Base));
    QCOMPARE(back->threadUid, m->threadUid);
    QCOMPARE(back->userUid, m->userUid);
    QCOMPARE(back->userName, m->userName);
    QCOMPARE(back->userAvatar, m->userAvatar);
}

void MessageDaoTest::contentColumn_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("imageUrl");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("readImageUrl");
    QTest::newRow("plain text") << int(MessageType::TEXT) << "just words" << "" << "just words" << "";
    // The odd spacing must survive in the column, which shows that given text is not parsed and
    // written anew, while reading still parses it to fill the image URL.
    QTest::newRow("JSON text kept as given")
        << int(MessageType::IMAGE) << "{ \"url\" : \"http://x/a.png\" }" << ""
        << "{ \"url\" : \"http://x/a.png\" }" << "http://x/a.png";
    QTest::newRow("record only becomes compact JSON")
        << int(MessageType::IMAGE) << "" << "http://x/b.png" << "{\"url\":\"http://x/b.png\"}" << "http://x/b.png";
    // With neither raw text nor record fields set, the column gets an empty object, not NULL or an
    // empty string.
    QTest::newRow("empty record") << int(MessageType::TEXT) << "" << "" << "{}" << "";
}

// The column holds the raw text, or else the record as compact JSON; reading gives it back as raw text.
void MessageDaoTest::contentColumn()
{
    QFETCH(int, type);
    QFETCH(QString, raw);
    QFETCH(QString, imageUrl);
    QFETCH(QString, column);
    QFETCH(QString, readImageUrl);
    auto m = message("m1", "t1", Base);
    m->type = MessageType(type);
    if (!raw.isEmpty())
        m->setContent(raw);
    // Set directly on the record, bypassing setContent(), so the raw text stays empty and the DAO
    // has to serialise the record.
    if (!imageUrl.isEmpty())
        m->content.image.url = imageUrl;
    QVERIFY(m_dao.insertOrUpdate(m));

    const QString stored = m_db->witness().run("SELECT content FROM messages");
    if (raw.isEmpty()) {
        // Compact: the same object, no white space at all.
        QCOMPARE(QJsonDocument::fromJson(stored.toUtf8()).object(), QJsonDocument::fromJson(column.toUtf8()).object());
        // Works because no value in the record-only rows contains a space; a new row with a space
        // inside its URL would fail here although its JSON is compact.
        QVERIFY(!stored.contains(QLatin1Char(' ')) && !stored.contains(QLatin1Char('\n')));
    } else {
        QCOMPARE(stored, column);
    }
    const MessagePtr back = m_dao.findByUid("m1");
    // Holds for serialised records too: a message saved with only an image URL comes back with
    // that JSON as its raw text, so it is not identical to the one saved.
    QCOMPARE(back->rawContent, stored);
    QCOMPARE(back->content.image.url, readImageUrl);
}

void MessageDaoTest::invalidCreationTimeIsStoredAsNull()
{
    auto m = message("m1", "t1", Base);
    m->createdAt = QDateTime();
    QVERIFY(m_dao.insertOrUpdate(m));
    // typeof() tells a real NULL from a stored 0 or an empty string.
    QCOMPARE(m_db->witness().run("SELECT typeof(created_at) FROM messages"), QStringLiteral("null"));
    // NULL reads back as second 0, a valid time, so after reading, a missing time cannot be told
    // from the epoch itself.
    QCOMPARE(m_dao.findByUid("m1")->createdAt, QDateTime::fromSecsSinceEpoch(0));
}

// Writing an existing uid again resets the columns that markAsRecalled() and updateStatus()
// changed, through the batch path as well as the single one.
void MessageDaoTest::rewriteReplacesTheWholeRow()
{
    QSignalSpy added(&m_dao, &MessageDao::messageAdded);
    QSignalSpy updated(&m_dao, &MessageDao::messageUpdated);
    const MessagePtr m = message("m1", "t1", Base, "first");
    QVERIFY(m_dao.insertOrUpdate(m));
    QVERIFY(m_dao.markAsRecalled("m1"));
    QVERIFY(m_dao.updateStatus("m1", MessageStatus::READ));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QStringList marked = m_db->witness().run("SELECT is_deleted, recalled_at, status FROM messages").split('|');
    QCOMPARE(marked.at(0), QStringLiteral("1"));
    // The clock is read after the mark, so the two may fall in different seconds; two seconds of
    // slack absorb that.
    QVERIFY(qAbs(marked.at(1).toLongLong() - now) <= 2);
    QCOMPARE(marked.at(2), QStringLiteral("3"));
    // A recalled message is still found as before.
    QCOMPARE(m_dao.countByThreadUid("t1"), 1);

    m->setContent("second");
    QVERIFY(m_dao.insertBatch({m}));
    // Status returns to 0 because updateStatus() changed only the row; m still carries its initial
    // status, and the rewrite stores what m holds.
    QCOMPARE(m_db->witness().run("SELECT is_deleted, recalled_at IS NULL, status, content FROM messages"),
             QStringLiteral("0|1|0|second"));
    QVERIFY(m_dao.insertOrUpdate(m));
    // Three writes, two signals: insertOrUpdate() emits messageAdded even when it overwrites a
    // row, and insertBatch() emits none. The status and recall changes above do not emit
    // messageUpdated either.
    QCOMPARE(added.count(), 2);
    QCOMPARE(added.at(1).at(0).value<MessagePtr>(), m);
    QCOMPARE(updated.count(), 0);
}

void MessageDaoTest::invalidMessageIsRefused_data()
{
    QTest::addColumn<MessagePtr>("m");
    QTest::newRow("null") << MessagePtr();
    QTest::newRow("empty uid") << message("", "t1", Base, "x");
}

// A single insert reports such a message as a failure with one warning, unlike insertBatch(),
// which skips it silently and still succeeds.
void MessageDaoTest::invalidMessageIsRefused()
{
    QFETCH(MessagePtr, m);
    QSignalSpy added(&m_dao, &MessageDao::messageAdded);
    QtMessageCapture log;
    QVERIFY(!m_dao.insertOrUpdate(m));
    QCOMPARE(log.texts(QtWarningMsg), QStringList{"Invalid message"});
    QCOMPARE(added.count(), 0);
    QCOMPARE(m_db->witness().run("SELECT count(*) FROM messages"), QStringLiteral("0"));
}

// A limit of zero or less means all rows and makes the offset irrelevant; a negative offset counts
// as 0. Rows come newest first, so limit 2 with offset 2 skips m6 and m5 and returns m4 and m3.
void MessageDaoTest::pagingFollowsTheLimitRule_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QStringList>("expected");
    const QStringList all{"m6", "m5", "m4", "m3", "m2", "m1"};
    QTest::newRow("no limit") << 0 << 0 << all;
    QTest::newRow("offset without limit is ignored") << 0 << 2 << all;
    QTest::newRow("negative limit") << -1 << 3 << all;
    QTest::newRow("limit") << 2 << 0 << QStringList{"m6", "m5"};
    QTest::newRow("limit and offset") << 2 << 2 << QStringList{"m4", "m3"};
    QTest::newRow("negative offset") << 2 << -4 << QStringList{"m6", "m5"};
    QTest::newRow("past the end") << 4 << 4 << QStringList{"m2", "m1"};
}

void MessageDaoTest::pagingFollowsTheLimitRule()
{
    QFETCH(int, limit);
    QFETCH(int, offset);
    QFETCH(QStringList, expected);
    QList<MessagePtr> batch;
    for (int i = 1; i <= 6; ++i)
        batch << message(QStringLiteral("m%1").arg(i), "t1", Base + i);
    // Newest of all but in another thread, so it would head the list if the thread filter were
    // lost.
    batch << message("other", "t2", Base + 100);
    QVERIFY(m_dao.insertBatch(batch));
    QCOMPARE(ZvTest::uidsOf(m_dao.findByThreadUid("t1", limit, offset)), expected);
    // History pages count from 0: limit 2 and offset 2 are page 1. Testing limit > 0 first keeps
    // the modulo from dividing by zero, and only offsets that fall on a page boundary have a
    // matching page.
    if (limit > 0 && offset >= 0 && offset % limit == 0)
        QCOMPARE(ZvTest::uidsOf(m_dao.findHistoryByThreadUid("t1", limit, offset / limit)), expected);
}

void MessageDaoTest::timeRangeIsInclusiveAndRemovalStrict()
{
    QVERIFY(m_dao.insertBatch({message("a", "t1", Base - 1), message("b", "t1", Base), message("c", "t1", Base + 5),
                               message("d", "t1", Base + 10), message("e", "t1", Base + 11), message("x", "t2", Base)}));
    // Milliseconds on the bounds are dropped before comparing.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(Base * 1000 + 700);
    // The bounds become Base and Base + 10, so b and d, lying exactly on them, are included while
    // a and e fall just outside. Were the 700 ms kept, b would be lost.
    const QDateTime end = QDateTime::fromMSecsSinceEpoch((Base + 10) * 1000 + 300);
    QCOMPARE(ZvTest::uidsOf(m_dao.findByTimeRange("t1", start, end)), QStringList({"d", "c", "b"}));
    // Reversed bounds give an empty result; they are not swapped.
    QCOMPARE(m_dao.findByTimeRange("t1", end, start).size(), 0);

    // The return value is the number of rows removed, over all threads. Only a is older than Base,
    // so b and x stay, and a repeat removes 0. With Base + 6, b, c and x go, which makes 3.
    QCOMPARE(m_dao.removeMessagesBefore(QDateTime::fromSecsSinceEpoch(Base)), 1);
    QCOMPARE(m_dao.removeMessagesBefore(QDateTime::fromSecsSinceEpoch(Base)), 0);
    QCOMPARE(m_dao.removeMessagesBefore(QDateTime::fromSecsSinceEpoch(Base + 6)), 3);
    QCOMPARE(m_db->witness().run("SELECT uid FROM messages ORDER BY uid"), QStringLiteral("d\ne"));
}

void MessageDaoTest::searchMatchesTheStoredText_data()
{
    QTest::addColumn<QString>("thread");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("in one thread") << "t1" << "lunch" << 10 << QStringList{"m3", "m1"};
    // An empty thread uid searches all threads, still newest first.
    QTest::newRow("every thread") << "" << "lunch" << 10 << QStringList{"x1", "m3", "m1"};
    QTest::newRow("limit") << "" << "lunch" << 2 << QStringList{"x1", "m3"};
    // Differs from paging, where a limit of 0 returns everything; here only a negative limit lifts
    // the cap.
    QTest::newRow("limit 0 finds nothing") << "" << "lunch" << 0 << QStringList{};
    QTest::newRow("negative limit finds all") << "" << "lunch" << -1 << QStringList{"x1", "m3", "m1"};
    // The match runs over the stored column, so the key name in m2's JSON counts as text.
    QTest::newRow("JSON keys match too") << "t1" << "url" << 10 << QStringList{"m2"};
    QTest::newRow("ASCII case folds") << "t1" << "LUNCH" << 10 << QStringList{"m3", "m1"};
    // SQLite's LIKE folds case for ASCII letters only, so É and é stay different.
    QTest::newRow("other letters do not fold") << "t1" << "ÉTÉ" << 10 << QStringList{};
    QTest::newRow("underscore stays a wildcard") << "t1" << "l_nch" << 10 << QStringList{"m3", "m1"};
    // The keyword goes into the pattern unescaped: '%' spans ", then " in m3, while m4 lacks the
    // "one" before it.
    QTest::newRow("percent stays a wildcard") << "t1" << "one%été" << 10 << QStringList{"m3"};
    QTest::newRow("empty keyword") << "t1" << "" << 10 << QStringList{"m4", "m3", "m2", "m1"};
}

void MessageDaoTest::searchMatchesTheStoredText()
{
    QFETCH(QString, thread);
    QFETCH(QString, keyword);
    QFETCH(int, limit);
    QFETCH(QStringList, expected);
    auto image = message("m2", "t1", Base + 2);
    image->type = MessageType::IMAGE;
    image->setContent("{\"url\":\"http://x/p.png\"}");
    QVERIFY(m_dao.insertBatch({message("m1", "t1", Base + 1, "Lunch at noon?"), image,
                               message("m3", "t1", Base + 3, "lunch at one, then été"),
                               message("m4", "t1", Base + 4, "été"), message("x1", "t2", Base + 5, "lunch elsewhere")}));
    QCOMPARE(ZvTest::uidsOf(m_dao.searchMessages(thread, keyword, limit)), expected);
}

void MessageDaoTest::lastMessageAndCount()
{
    QVERIFY(!m_dao.findLastMessage("t1"));
    // m3 goes in before m2, so picking the row inserted last would give the wrong answer; the
    // creation time decides.
    QVERIFY(m_dao.insertBatch({message("m1", "t1", Base + 1), message("m3", "t1", Base + 3),
                               message("m2", "t1", Base + 2), message("x", "t2", Base + 9)}));
    QCOMPARE(m_dao.findLastMessage("t1")->uid, QStringLiteral("m3"));
    QCOMPARE(m_dao.countByThreadUid("t1"), 3);
    QCOMPARE(m_dao.countByThreadUid("none"), 0);
    QtMessageCapture log;
    // An unknown uid yields null without a warning, which sets it apart from a failed query, where
    // null comes with one.
    QVERIFY(!m_dao.findByUid("nothing"));
    QVERIFY(log.texts(QtWarningMsg).isEmpty());
}

void MessageDaoTest::removalsAndUpdatesOnlySignalWhereDeclared()
{
    QVERIFY(m_dao.insertBatch({message("m1", "t1", Base), message("m2", "t1", Base + 1), message("x", "t2", Base)}));
    QSignalSpy removed(&m_dao, &MessageDao::messageRemoved);
    QSignalSpy added(&m_dao, &MessageDao::messageAdded);
    QSignalSpy updated(&m_dao, &MessageDao::messageUpdated);
    const QString before = m_db->witness().run("SELECT * FROM messages ORDER BY uid");
    // Success means that the statement ran, not that a row matched: both calls return true for an
    // unknown uid and leave the table as it was.
    QVERIFY(m_dao.updateStatus("absent", MessageStatus::READ));
    QVERIFY(m_dao.markAsRecalled("absent"));
    QCOMPARE(m_db->witness().run("SELECT * FROM messages ORDER BY uid"), before);

    QVERIFY(m_dao.removeByUid("absent"));
    QVERIFY(m_dao.removeByUid("m1"));
    // messageRemoved is emitted for the absent uid too, so a listener cannot take it as proof that
    // a row existed.
    QCOMPARE(removed.count(), 2);
    QCOMPARE(removed.at(0).at(0).toString(), QStringLiteral("absent"));
    // Removes m2 without a signal, so the count stays at 2; listeners learn nothing of messages
    // removed by thread.
    QVERIFY(m_dao.removeByThreadUid("t1"));
    QCOMPARE(removed.count(), 2);
    QCOMPARE(m_db->witness().run("SELECT uid FROM messages"), QStringLiteral("x"));
    QVERIFY(m_dao.clearAll());
    QCOMPARE(m_db->witness().run("SELECT count(*) FROM messages"), QStringLiteral("0"));
    QCOMPARE(added.count() + updated.count(), 0);
}

void MessageDaoTest::batchIsAllOrNothing()
{
    QSignalSpy added(&m_dao, &MessageDao::messageAdded);
    QVERIFY(m_dao.insertOrUpdate(message("m1", "t1", Base, "earlier text")));
    const QString before = m_db->witness().run("SELECT * FROM messages");
    // Forces a failure in the middle of a batch: the third of four records is refused after two
    // were written. The condition on the uid lets the later insert of m5 pass while the trigger is
    // still in place.
    QCOMPARE(StoreFixture::exec("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.uid = 'bad' "
                                "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"),
             QString());
    QtMessageCapture log;
    // The first record replaces the earlier row; the rollback must bring that row back too.
    QVERIFY(!m_dao.insertBatch({message("m1", "t1", Base, "replacing"), message("m2", "t1", Base + 1),
                                message("bad", "t1", Base + 2), message("m4", "t1", Base + 3)}));
    QVERIFY(log.contains(QtWarningMsg, "Failed to insert message in batch: refused by test"));
    QCOMPARE(m_db->witness().run("SELECT * FROM messages"), before);

    // Null records and empty uids are skipped without a word.
    log.clear();
    QVERIFY(m_dao.insertBatch({MessagePtr(), message("", "t1", Base), message("m5", "t1", Base)}));
    QVERIFY(log.texts(QtWarningMsg).isEmpty());
    QCOMPARE(m_db->witness().run("SELECT uid FROM messages ORDER BY uid"), QStringLiteral("m1\nm5"));
    // The one signal comes from the insertOrUpdate() at the start; the successful batch added
    // none.
    QCOMPARE(added.count(), 1);

    // An empty list opens no transaction: it succeeds even with nothing open.
    DatabaseManager::instance()->close();
    QVERIFY(m_dao.insertBatch({}));
    QVERIFY(!m_dao.insertBatch({message("m6", "t1", Base)}));
    // The log held no warnings at the check above, so this one arose after the database was
    // closed.
    QVERIFY(log.contains(QtWarningMsg, "Failed to start transaction"));
}

void MessageDaoTest::hostileValuesRoundTrip_data()
{
    ZvTest::addHostileValueRows();
}

// One value serves as uid, thread, content and user fields, and goes through both write paths. The
// schema snapshots before and after show that no value was run as SQL. Values must not be empty,
// since insertOrUpdate() refuses an empty uid.
void MessageDaoTest::hostileValuesRoundTrip()
{
    QFETCH(QString, value);
    const QString schema = ZvTest::schemaSnapshot(m_db->witness());
    auto one = message(value, value, Base, value);
    one->extra = value;
    one->userUid = value;
    one->userName = value;
    one->userAvatar = value;
    // The suffix gives a second uid in the same thread, and the later second puts it first in the
    // listing below.
    auto two = message(value + "#2", value, Base + 1, value);
    QVERIFY(m_dao.insertOrUpdate(one));
    QVERIFY(m_dao.insertBatch({two}));

    const MessagePtr back = m_dao.findByUid(value);
    QVERIFY(back);
    QCOMPARE(back->uid, value);
    QCOMPARE(back->rawContent, value);
    QCOMPARE(back->extra, value);
    QCOMPARE(back->threadUid, value);
    QCOMPARE(back->userUid, value);
    QCOMPARE(back->userName, value);
    QCOMPARE(back->userAvatar, value);
    QCOMPARE(ZvTest::uidsOf(m_dao.findByThreadUid(value, 0, 0)), QStringList({value + "#2", value}));
    // Wildcards in the keyword do no harm here, since a text always matches itself as a pattern:
    // "a%b" still finds "a%b".
    QVERIFY(ZvTest::uidsOf(m_dao.searchMessages(value, value, 10)).contains(value));
    QCOMPARE(m_dao.countByThreadUid(value), 2);
    QVERIFY(m_dao.updateStatus(value, MessageStatus::READ));
    QCOMPARE(m_dao.findByUid(value)->status, MessageStatus::READ);
    QVERIFY(m_dao.removeByUid(value));
    // Takes the "#2" message, which removeByUid() must have left alone as its uid differs.
    QVERIFY(m_dao.removeByThreadUid(value));
    QCOMPARE(m_db->witness().run("SELECT count(*) FROM messages"), QStringLiteral("0"));
    QCOMPARE(ZvTest::schemaSnapshot(m_db->witness()), schema);
}

void MessageDaoTest::closedDatabaseFailsEveryOperation()
{
    // Closes the shared connection while the fixture object stays alive until cleanup().
    DatabaseManager::instance()->close();
    QSignalSpy added(&m_dao, &MessageDao::messageAdded);
    QSignalSpy removed(&m_dao, &MessageDao::messageRemoved);
    const MessagePtr m = message("m1", "t1", Base, "x");
    const QDateTime t = QDateTime::fromSecsSinceEpoch(Base);
    QtMessageCapture log;
    // Each entry pairs a warning with a call that yields true when the operation returns its
    // failure value: false, null, an empty list or 0. An empty list or 0 is also a normal answer,
    // so only the warning reveals the failure. insertBatch() already stops at the transaction,
    // before preparing an insert.
    ZvTest::checkFailures(log, {
        {"Failed to prepare message insert:", [&] { return !m_dao.insertOrUpdate(m); }},
        {"Failed to start transaction", [&] { return !m_dao.insertBatch({m}); }},
        {"Failed to find message by uid:", [&] { return !m_dao.findByUid("m1"); }},
        {"Failed to find messages by thread uid:", [&] { return m_dao.findByThreadUid("t1", 5, 5).isEmpty(); }},
        {"Failed to find messages by time range:", [&] { return m_dao.findByTimeRange("t1", t, t).isEmpty(); }},
        {"Failed to search messages:", [&] { return m_dao.searchMessages("", "x", 5).isEmpty(); }},
        {"Failed to find last message:", [&] { return !m_dao.findLastMessage("t1"); }},
        {"Failed to count messages:", [&] { return m_dao.countByThreadUid("t1") == 0; }},
        {"Failed to remove message:", [&] { return !m_dao.removeByUid("m1"); }},
        {"Failed to remove messages by thread:", [&] { return !m_dao.removeByThreadUid("t1"); }},
        {"Failed to remove messages before:", [&] { return m_dao.removeMessagesBefore(t) == 0; }},
        {"Failed to update message status:", [&] { return !m_dao.updateStatus("m1", MessageStatus::READ); }},
        {"Failed to mark message as recalled:", [&] { return !m_dao.markAsRecalled("m1"); }},
        {"Failed to clear all messages:", [&] { return !m_dao.clearAll(); }},
    });
    // A removal that fails emits nothing, in contrast to one that runs but matches no row.
    QCOMPARE(added.count() + removed.count(), 0);
}

// Uses QCoreApplication, so the test needs no display. The .moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(MessageDaoTest)
#include "tst_message_dao.moc"
