/*
 * Checks how the one process-wide DatabaseManager opens, replaces, refuses, upgrades, clears and
 * closes its SQLite file. Most tests make a StoreFixture folder, prepare a file in it, run
 * initialize and then compare the manager's answer, its log and its errorOccurred signal with the
 * file itself. The file is read through SqliteWitness or as raw bytes, so the manager is not asked
 * to vouch for its own work. All tests share the manager, which is why it is closed after each of
 * them and why the test of its creation has to run before anything else touches it.
 */
#include "StoreFixture.h"

#include "core/Config.h"
#include "platform/MemoryCredentialStore.h"
#include "storage/DatabaseManager.h"
#include "storage/MessageDao.h"
#include "storage/ThreadDao.h"
#include "storage/UserDao.h"
#include "support/DatabaseDamage.h"
#include "support/QtMessageCapture.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace Zorvanta;
using ZvTest::QtMessageCapture;
using ZvTest::SqliteWitness;
using ZvTest::StoreFixture;

namespace {

// The first call creates the manager, so nothing that runs before the creation test may use this
// helper.
DatabaseManager *manager()
{
    return DatabaseManager::instance();
}

// Builds a message in memory without storing it. All of them belong to thread t1, which is the
// thread the tests count by.
MessagePtr textMessage(const QString &uid, const QString &text, qint64 seconds)
{
    auto message = MessagePtr::create(uid);
    message->setContent(text);
    message->threadUid = QStringLiteral("t1");
    message->createdAt = QDateTime::fromSecsSinceEpoch(seconds);
    return message;
}

// The client's file holding two messages, closed: what a start finds.
bool closedFileWithTwoMessages(StoreFixture &db)
{
    // False means that the file could not be opened or the rows not stored; callers check it
    // before they damage or compare the file.
    if (!db.open())
        return false;
    const bool stored =
        MessageDao().insertBatch({textMessage("m1", "one", 1700000000), textMessage("m2", "two", 1700000001)});
    // Closes whether or not the insert worked, so that the bytes read afterwards are complete and
    // the next initialize really opens the file.
    manager()->close();
    return stored;
}

// A file as an earlier release left it: no version row (or the one given), rows in three
// tables, no conversations or files table, no indexes, and messages without extra_data.
const char *const EarlierFile =
    "CREATE TABLE users (uid TEXT PRIMARY KEY, type INTEGER, status INTEGER, username TEXT, nickname TEXT,\n"
    "    avatar TEXT, email TEXT, phone TEXT, description TEXT, created_at INTEGER, updated_at INTEGER,\n"
    "    access_token TEXT, refresh_token TEXT, token_expires_at INTEGER, extra TEXT);\n"
    "INSERT INTO users VALUES ('u1', 2, 3, 'alice', 'Alice', 'http://a/1.png', 'alice@example.com', '123', 'd',\n"
    "    1700000000, 1700000100, NULL, NULL, NULL, 'x');\n"
    "CREATE TABLE threads (uid TEXT PRIMARY KEY, type INTEGER, status INTEGER, topic TEXT, title TEXT, avatar TEXT,\n"
    "    description TEXT, content TEXT, created_at INTEGER, updated_at INTEGER, unread_count INTEGER DEFAULT 0,\n"
    "    unread INTEGER DEFAULT 0, is_pinned INTEGER DEFAULT 0, is_muted INTEGER DEFAULT 0, is_top INTEGER DEFAULT 0,\n"
    "    is_hidden INTEGER DEFAULT 0, star INTEGER DEFAULT 0, typing INTEGER DEFAULT 0, work_group_uid TEXT,\n"
    "    agent_uid TEXT, visitor_uid TEXT, user_uid TEXT, user_nickname TEXT, user_avatar TEXT, extra TEXT);\n"
    "INSERT INTO threads (uid, type, status, title, updated_at, unread_count, unread, is_pinned)\n"
    "    VALUES ('t1', 3, 1, 'Group one', 1700000200, 4, 1, 1);\n"
    "CREATE TABLE messages (uid TEXT PRIMARY KEY, type INTEGER, status INTEGER, content TEXT, extra TEXT,\n"
    "    created_at INTEGER, thread_uid TEXT, user_uid TEXT, user_name TEXT, user_avatar TEXT,\n"
    "    is_deleted INTEGER DEFAULT 0, recalled_at INTEGER);\n"
    "INSERT INTO messages VALUES ('m1', 0, 3, 'hello earlier', NULL, 1700000300, 't1', 'u1', 'Alice', NULL, 0, NULL);\n"
    "INSERT INTO messages VALUES ('m2', 1, 1, '{\"url\":\"http://a/2.png\"}', '{\"k\":1}', 1700000400, 't1', 'u1', 'Alice',\n"
    "    NULL, 1, 1700000500);\n";

// The tables that already exist in EarlierFile. Together they hold four rows: one user, one thread
// and two messages.
const QStringList EarlierTables{QStringLiteral("messages"), QStringLiteral("threads"), QStringLiteral("users")};

} // namespace

// Qt Test runs the slots in the order they are declared, and here that matters:
// concurrentFirstUseMakesOneManager must stay ahead of every test and of cleanup, which all call
// the manager.
class DatabaseManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void concurrentFirstUseMakesOneManager();
    void cleanup();

    void schemaColumnsAreExact_data();
    void schemaColumnsAreExact();
    void schemaHasItsIndexesAndVersionRow();
    void secondInitializeKeepsTheFirstDatabase();
    void emptyDataDirMeansTheApplicationDataFolder();
    void missingDataDirIsNotCreated();
    void unreadableFileIsKeptAsideAndReplaced_data();
    void unreadableFileIsKeptAsideAndReplaced();
    void everyDamagedStartKeepsItsOwnCopy();
    void healthyFileOfALaterReleaseIsLeftInPlace_data();
    void healthyFileOfALaterReleaseIsLeftInPlace();
    void laterReleaseFileWithADamagedPageIsMovedAside();
    void lockedFileIsLeftAloneAfterAShortWait_data();
    void lockedFileIsLeftAloneAfterAShortWait();
    void folderInTheFilesPlaceFailsAsBefore();
    void newerStoredVersionIsKept_data();
    void newerStoredVersionIsKept();
    void upgradeDatabaseWritesOnlyTheVersion();
    void clearAllTablesQuotesNamesItself();
    void clearAllTablesNeedsAnOpenDatabase();

    void earlierFileGainsTheSchemaAndKeepsItsRows_data();
    void earlierFileGainsTheSchemaAndKeepsItsRows();
    void newerFileKeepsItsVersionTablesAndColumns();

    void closeInsideATransactionKeepsEarlierData();
    void killedWriterLeavesEarlierDataIntact();
    void lockedDatabaseFailsTheWriteAfterTheBusyWait();

private:
    // Holds the settings and data folders for the whole run; each StoreFixture makes its folder
    // inside them.
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

// Sets up folders and credentials but leaves the manager alone, because creating it is the subject
// of the first test.
void DatabaseManagerTest::initTestCase()
{
    m_sandbox = ZvTest::startStorageCase();
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
}

// Runs first: the manager must not exist yet, so every thread races to create it.
void DatabaseManagerTest::concurrentFirstUseMakesOneManager()
{
    // Eight threads start and spin on go, then all call instance at nearly the same moment. If
    // creation were not guarded, some of them could see different managers.
    constexpr int Threads = 8;
    std::atomic<bool> go{false};
    std::atomic<DatabaseManager *> seen[Threads] = {};
    QList<QThread *> threads;
    for (int i = 0; i < Threads; ++i) {
        // The index is captured by value, so each thread writes its own slot; by reference it
        // would change while the threads run.
        threads << QThread::create([&go, &seen, i] {
            while (!go.load())
                QThread::yieldCurrentThread();
            seen[i] = DatabaseManager::instance();
        });
        threads.last()->start();
    }
    go = true;
    for (QThread *thread : std::as_const(threads)) {
        // Waiting for the thread before deleting it also makes sure that its slot in seen has been
        // filled.
        QVERIFY(thread->wait(30000));
        delete thread;
    }
    DatabaseManager *one = seen[0];
    QVERIFY(one);
    for (int i = 1; i < Threads; ++i)
        QCOMPARE(seen[i].load(), one);
    // A later call from the main thread must get the same object as the racing threads did.
    QCOMPARE(DatabaseManager::instance(), one);
    // Its creating thread is gone: bring it to the thread that uses it from here on.
    one->moveToThread(QThread::currentThread());
    QCOMPARE(one->thread(), QThread::currentThread());
}

// Runs after each test, including those that stop early at a failed check. Tests without a
// StoreFixture depend on it; after the others the fixture has already closed the manager, so close
// must accept being called twice.
void DatabaseManagerTest::cleanup()
{
    manager()->close();
}

// Each row spells out a table's columns in file order, written the way the query in
// schemaColumnsAreExact puts them together. Any added, missing or reordered column changes the
// text.
void DatabaseManagerTest::schemaColumnsAreExact_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("columns");
    QTest::newRow("metadata") << "metadata" << "key TEXT PRIMARY KEY, value TEXT";
    QTest::newRow("users") << "users"
                           << "uid TEXT PRIMARY KEY, type INTEGER, status INTEGER, username TEXT, nickname TEXT, "
                              "avatar TEXT, email TEXT, phone TEXT, description TEXT, created_at INTEGER, "
                              "updated_at INTEGER, access_token TEXT, refresh_token TEXT, token_expires_at INTEGER, "
                              "extra TEXT";
    QTest::newRow("threads") << "threads"
                             << "uid TEXT PRIMARY KEY, type INTEGER, status INTEGER, topic TEXT, title TEXT, "
                                "avatar TEXT, description TEXT, content TEXT, created_at INTEGER, updated_at INTEGER, "
                                "unread_count INTEGER DEFAULT 0, unread INTEGER DEFAULT 0, is_pinned INTEGER DEFAULT 0, "
                                "is_muted INTEGER DEFAULT 0, is_top INTEGER DEFAULT 0, is_hidden INTEGER DEFAULT 0, "
                                "star INTEGER DEFAULT 0, typing INTEGER DEFAULT 0, work_group_uid TEXT, agent_uid TEXT, "
                                "visitor_uid TEXT, user_uid TEXT, user_nickname TEXT, user_avatar TEXT, extra TEXT";
    QTest::newRow("messages") << "messages"
                              << "uid TEXT PRIMARY KEY, type INTEGER, status INTEGER, content TEXT, extra TEXT, "
                                 "created_at INTEGER, thread_uid TEXT, user_uid TEXT, user_name TEXT, user_avatar TEXT, "
                                 "is_deleted INTEGER DEFAULT 0, recalled_at INTEGER, extra_data TEXT";
    QTest::newRow("conversations") << "conversations"
                                   << "uid TEXT PRIMARY KEY, thread_uid TEXT UNIQUE, settings TEXT, draft_message TEXT, "
                                      "last_read_at INTEGER, muted_until INTEGER, extra TEXT";
    QTest::newRow("files") << "files"
                           << "uid TEXT PRIMARY KEY, file_name TEXT, file_path TEXT, file_url TEXT, file_type TEXT, "
                              "file_size INTEGER, mime_type TEXT, status INTEGER DEFAULT 0, progress INTEGER DEFAULT 0, "
                              "created_at INTEGER, extra TEXT";
}

// Rebuilds each column's definition from what SQLite reports, so the comparison is with the file.
void DatabaseManagerTest::schemaColumnsAreExact()
{
    QFETCH(QString, table);
    QFETCH(QString, columns);
    StoreFixture db;
    QVERIFY(db.open());
    // One line per column. For example unread_count gives "unread_count INTEGER DEFAULT 0" and
    // thread_uid of conversations gives "thread_uid TEXT UNIQUE". Index origin 'u' stands for a
    // UNIQUE constraint, so indexes made by CREATE INDEX do not count. IFNULL is needed because
    // joining a missing default would turn the whole line into NULL.
    const QString sql = QStringLiteral(
        "SELECT c.name || ' ' || c.type"
        " || CASE WHEN c.pk THEN ' PRIMARY KEY' ELSE '' END"
        " || CASE WHEN EXISTS (SELECT 1 FROM pragma_index_list('%1') l, pragma_index_info(l.name) i"
        "      WHERE l.origin = 'u' AND i.name = c.name) THEN ' UNIQUE' ELSE '' END"
        " || CASE WHEN c.\"notnull\" THEN ' NOT NULL' ELSE '' END"
        " || IFNULL(' DEFAULT ' || c.dflt_value, '')"
        " FROM pragma_table_info('%1') c ORDER BY c.cid").arg(table);
    QCOMPARE(db.witness().rows(sql).join(QStringLiteral(", ")), columns);
}

void DatabaseManagerTest::schemaHasItsIndexesAndVersionRow()
{
    StoreFixture db;
    // Opened before the database, since the two messages checked below are written during
    // initialize.
    QtMessageCapture log;
    QVERIFY(db.open());
    const SqliteWitness witness = db.witness();
    QCOMPARE(witness.tables(), QStringList({"conversations", "files", "messages", "metadata", "threads", "users"}));
    // Fourteen indexes in name order. Other tests compare just this number, so a new index means
    // changing the count there as well.
    QCOMPARE(witness.indexes(), QStringList({
                                    "idx_conversations_thread_uid conversations(thread_uid)",
                                    "idx_files_created_at files(created_at)",
                                    "idx_files_status files(status)",
                                    "idx_messages_created_at messages(created_at)",
                                    "idx_messages_thread_uid messages(thread_uid)",
                                    "idx_messages_type messages(type)",
                                    "idx_messages_user_uid messages(user_uid)",
                                    "idx_threads_status threads(status)",
                                    "idx_threads_type threads(type)",
                                    "idx_threads_updated_at threads(updated_at)",
                                    "idx_threads_user_uid threads(user_uid)",
                                    "idx_users_email users(email)",
                                    "idx_users_nickname users(nickname)",
                                    "idx_users_username users(username)",
                                }));
    // Bound as an integer into a TEXT column: kept as the text of the number.
    QCOMPARE(witness.run("SELECT key, value, typeof(value) FROM metadata"), QStringLiteral("version|1|text"));
    // The stored text "1" has to come back from the manager as a number.
    QCOMPARE(manager()->getDatabaseVersion(), 1);
    QVERIFY(log.contains(QtDebugMsg, "Database opened: " + db.databasePath()));
    QVERIFY(log.contains(QtDebugMsg, "Database initialized successfully"));
    QCOMPARE(witness.integrityCheck(), QStringLiteral("ok"));
}

// A second initialize without a close reports success but keeps the open database. The folder it
// was given must stay without a file, and the only sign is a warning.
void DatabaseManagerTest::secondInitializeKeepsTheFirstDatabase()
{
    StoreFixture first;
    StoreFixture second;
    QVERIFY(first.open());
    QtMessageCapture log;
    QSignalSpy errors(manager(), &DatabaseManager::errorOccurred);
    QVERIFY(manager()->initialize(second.folder()));
    QVERIFY(log.contains(QtWarningMsg, "Database already initialized"));
    QCOMPARE(manager()->database().databaseName(), first.databasePath());
    QVERIFY(!QFile::exists(second.databasePath()));
    // The refused switch is not an error: the signal stays silent although a warning was logged.
    QCOMPARE(errors.count(), 0);

    // After close the next initialize opens the folder it is given.
    manager()->close();
    QVERIFY(log.contains(QtDebugMsg, "Database closed"));
    QVERIFY(!manager()->database().isOpen());
    QVERIFY(manager()->initialize(second.folder()));
    QCOMPARE(manager()->database().databaseName(), second.databasePath());
}

// An empty folder name selects the application data folder. It is removed first, so initialize
// also has to create it, unlike a folder that the caller names.
void DatabaseManagerTest::emptyDataDirMeansTheApplicationDataFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Guards the recursive removal on the next line: if the path is not the one with the test's
    // application name, the test stops before it deletes anything.
    QVERIFY(folder.contains(QStringLiteral("澜雀 Qt")));
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(manager()->initialize(QString()));
    QCOMPARE(manager()->database().databaseName(), QDir(folder).absoluteFilePath("zorvanta.db"));
    QCOMPARE(SqliteWitness(QDir(folder).absoluteFilePath("zorvanta.db")).version(), QStringLiteral("1"));
}

// A folder given by name is not created, nor is any part of the path to it. The caller gets false,
// one error signal and the same text in the log.
void DatabaseManagerTest::missingDataDirIsNotCreated()
{
    StoreFixture db;
    const QString missing = db.folder() + QStringLiteral("/not here/deeper");
    QtMessageCapture log;
    QSignalSpy errors(manager(), &DatabaseManager::errorOccurred);
    QVERIFY(!manager()->initialize(missing));
    QVERIFY(!QDir(missing).exists());
    QVERIFY(!QDir(db.folder() + QStringLiteral("/not here")).exists());
    QCOMPARE(errors.count(), 1);
    const QString error = errors.at(0).at(0).toString();
    // The fixed part is 25 characters long, so a size above 26 asks for at least two characters of
    // actual reason behind it.
    QVERIFY2(error.startsWith(QStringLiteral("Failed to open database: ")) && error.size() > 26, qPrintable(error));
    QVERIFY(log.contains(QtCriticalMsg, error));
    // After a failed start there is no open database, and clearing has to refuse instead of
    // reporting success.
    QVERIFY(!manager()->clearAllTables());
}

// A file SQLite cannot read: kept beside the new one, byte for byte, and named in the log.
void DatabaseManagerTest::unreadableFileIsKeptAsideAndReplaced_data()
{
    QTest::addColumn<QString>("damage");
    // One row for each kind of damage the helper knows, so a kind added there is tested here
    // without a change.
    for (const QString &damage : ZvTest::databaseDamages())
        QTest::newRow(qPrintable(damage)) << damage;
}

// Damages a real file with two messages and starts on it. The start must succeed with a complete
// but empty database, and the damaged bytes must survive under another name.
void DatabaseManagerTest::unreadableFileIsKeptAsideAndReplaced()
{
    QFETCH(QString, damage);
    StoreFixture db;
    QVERIFY(closedFileWithTwoMessages(db));
    // The damage is applied to the bytes of a real database, and the result is kept for comparison
    // with the copy that was moved aside.
    const QByteArray bytes = ZvTest::damagedDatabase(ZvTest::fileBytes(db.databasePath()), damage);
    QVERIFY(!bytes.isEmpty());
    QVERIFY(ZvTest::writeFileBytes(db.databasePath(), bytes));

    // The log and the spy begin after the preparation, so what they hold comes from this start
    // alone.
    QtMessageCapture log;
    QSignalSpy errors(manager(), &DatabaseManager::errorOccurred);
    QVERIFY(manager()->initialize(db.folder()));
    QCOMPARE(errors.count(), 0);
    const SqliteWitness witness = db.witness();
    QCOMPARE(witness.tables(), QStringList({"conversations", "files", "messages", "metadata", "threads", "users"}));
    QCOMPARE(witness.indexes().size(), 14);
    QCOMPARE(witness.version(), QStringLiteral("1"));
    QCOMPARE(witness.integrityCheck(), QStringLiteral("ok"));
    // The rows of the damaged file are not carried over; they remain in the copy alone.
    QCOMPARE(MessageDao().countByThreadUid("t1"), 0);

    // Hidden files are listed too, so a forgotten journal or temporary file would be noticed.
    // Without the database itself exactly one name may remain, the copy.
    QStringList others = QDir(db.folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    others.removeOne(QStringLiteral("zorvanta.db"));
    QCOMPARE(others.size(), 1);
    QVERIFY2(others.first().startsWith(QStringLiteral("zorvanta.db.damaged-")), qPrintable(others.first()));
    const QString aside = QDir(db.folder()).filePath(others.first());
    QCOMPARE(ZvTest::fileBytes(aside), bytes);
    QVERIFY2(log.contains(QtWarningMsg, "Unreadable database file moved aside to: " + aside),
             qPrintable(log.texts(QtWarningMsg).join('\n')));
    // A replaced file is worth a warning but not a critical message, as the start succeeded.
    QVERIFY(log.texts(QtCriticalMsg).isEmpty());
}

// Two damaged starts in a row, within one second: the second copy does not replace the first.
void DatabaseManagerTest::everyDamagedStartKeepsItsOwnCopy()
{
    StoreFixture db;
    QList<QByteArray> written;
    for (const char *text : {"first damaged file", "second damaged file"}) {
        // The text 200 times over, 3600 bytes for the first, is no SQLite file, and the two
        // contents differ so that the copies can be told apart.
        written << QByteArray(text).repeated(200);
        // In the second round this overwrites the new database that the first start had just made.
        QVERIFY(ZvTest::writeFileBytes(db.databasePath(), written.last()));
        QVERIFY(manager()->initialize(db.folder()));
        manager()->close();
    }
    QList<QByteArray> kept;
    for (const QString &name : QDir(db.folder()).entryList({"zorvanta.db.damaged-*"}, QDir::Files, QDir::Name))
        kept << ZvTest::fileBytes(QDir(db.folder()).filePath(name));
    // Sorted by content, so the test does not depend on how the copies are named. "first" sorts
    // before "second", which is the order in written.
    std::sort(kept.begin(), kept.end());
    QCOMPARE(kept, written);
    QCOMPARE(db.witness().version(), QStringLiteral("1"));
}

void DatabaseManagerTest::healthyFileOfALaterReleaseIsLeftInPlace_data()
{
    QTest::addColumn<QString>("kind");
    for (const QString &kind : ZvTest::laterReleaseFiles())
        QTest::newRow(qPrintable(kind)) << kind;
}

// Not damage: SQLite cannot read what a later release wrote, but the file is sound. It stays
// where it is, byte for byte, for that release to find again; this run goes on without it.
void DatabaseManagerTest::healthyFileOfALaterReleaseIsLeftInPlace()
{
    QFETCH(QString, kind);
    StoreFixture db;
    QVERIFY(closedFileWithTwoMessages(db));
    QVERIFY(ZvTest::writeLaterReleaseFile(db.databasePath(), ZvTest::fileBytes(db.databasePath()), kind));
    // Read back after the rewrite, because this changed file and not the one from before must stay
    // untouched.
    const QByteArray bytes = ZvTest::fileBytes(db.databasePath());

    QtMessageCapture log;
    QSignalSpy errors(manager(), &DatabaseManager::errorOccurred);
    QVERIFY(!manager()->initialize(db.folder()));
    // The three answers tell the reasons for a refused start apart: the file is unusable for this
    // client and left in place, but no other process is holding it.
    QVERIFY(manager()->isUnusableByThisClient());
    QVERIFY(manager()->isLeftAlone());
    QVERIFY(!manager()->isLockedByAnotherProcess());
    QVERIFY(!manager()->database().isOpen());
    const QString left = QStringLiteral("Database %1 is not damaged, but this client cannot use it").arg(db.databasePath());
    QCOMPARE(errors.count(), 1);
    QVERIFY2(errors.at(0).at(0).toString().startsWith(left), qPrintable(errors.at(0).at(0).toString()));
    QVERIFY2(log.contains(QtWarningMsg, left), qPrintable(log.texts(QtWarningMsg).join('\n')));
    // The refusal is a warning; a critical message would present a sound file as a failure of the
    // store.
    QVERIFY(log.texts(QtCriticalMsg).isEmpty());

    QCOMPARE(ZvTest::fileBytes(db.databasePath()), bytes);
    QStringList others = QDir(db.folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    // With the database as the only entry, no copy was made, no new file was started and no
    // journal was left.
    QCOMPARE(others, QStringList{"zorvanta.db"});
}

// The table this SQLite cannot read does not hide damage in the tables it can.
void DatabaseManagerTest::laterReleaseFileWithADamagedPageIsMovedAside()
{
    StoreFixture db;
    QVERIFY(closedFileWithTwoMessages(db));
    bool ok = false;
    // The root page of messages has to be looked up now, while SQLite can still read the schema;
    // after the rewrite below it cannot.
    const int page = db.witness().run("SELECT rootpage FROM sqlite_master WHERE name = 'messages'").toInt(&ok);
    // Page 1 holds the file header and the schema. Wiping it would destroy the header instead of
    // one table, which is a different case.
    QVERIFY(ok && page > 1);
    QVERIFY(ZvTest::writeLaterReleaseFile(db.databasePath(), ZvTest::fileBytes(db.databasePath()),
                                          QStringLiteral("a table with an unknown table option")));
    QByteArray bytes = ZvTest::fileBytes(db.databasePath());
    // The page size is stored at offset 16 with the high byte first, so bytes 16 and 0 give 16 *
    // 256 = 4096. The casts stop a byte above 127 from turning negative.
    const int pageSize = (quint8(bytes.at(16)) << 8) | quint8(bytes.at(17));
    // Pages are numbered from 1: page 3 of 4096 bytes starts at 2 * 4096 = 8192. Overwriting it
    // with zeros leaves no valid table page there, while the file keeps its length.
    bytes.replace((page - 1) * pageSize, pageSize, QByteArray(pageSize, '\0'));
    QVERIFY(ZvTest::writeFileBytes(db.databasePath(), bytes));

    QtMessageCapture log;
    QVERIFY(manager()->initialize(db.folder()));
    // Damage outweighs the unknown table option: the file goes aside like any other damaged one
    // and the start goes on with a new database.
    QVERIFY(!manager()->isLeftAlone());
    const QStringList aside = QDir(db.folder()).entryList({"zorvanta.db.damaged-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(ZvTest::fileBytes(QDir(db.folder()).filePath(aside.first())), bytes);
    QCOMPARE(db.witness().integrityCheck(), QStringLiteral("ok"));
}

// An EXCLUSIVE lock in the rollback journal mode already stops reading. An IMMEDIATE one lets
// readers in, so with a new file the trouble starts when the tables are to be written.
void DatabaseManagerTest::lockedFileIsLeftAloneAfterAShortWait_data()
{
    QTest::addColumn<bool>("healthy");
    QTest::addColumn<QString>("mode");
    QTest::newRow("readers kept out") << true << "EXCLUSIVE";
    QTest::newRow("writers kept out of a new file") << false << "IMMEDIATE";
}

// Held by another connection for longer than the start-up waits: the manager stays closed and
// says why, the file is not touched, and the next initialize opens it once it is free.
void DatabaseManagerTest::lockedFileIsLeftAloneAfterAShortWait()
{
    QFETCH(bool, healthy);
    QFETCH(QString, mode);
    StoreFixture db;
    if (healthy) {
        QVERIFY(db.open());
        QVERIFY(MessageDao().insertOrUpdate(textMessage("m1", "one", 1700000000)));
        manager()->close();
    } else {
        // SQLite takes a file of zero bytes as a new, empty database, so this is not damage.
        QVERIFY(ZvTest::writeFileBytes(db.databasePath(), QByteArray()));
    }
    const QByteArray before = ZvTest::fileBytes(db.databasePath());
    {
        // The lock is held to the end of this block; the initialize after it is the one that finds
        // the file free.
        ZvTest::DatabaseLockHolder holder(db.databasePath(), qPrintable(mode));
        QVERIFY(holder.held());
        QtMessageCapture log;
        QSignalSpy errors(manager(), &DatabaseManager::errorOccurred);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!manager()->initialize(db.folder()));
        const qint64 waited = clock.elapsed();
        // Giving up at once would fail here: a start has to wait at least 1.5 seconds in case the
        // other process finishes.
        QVERIFY2(waited >= 1500, qPrintable(QString::number(waited)));
        QVERIFY(manager()->isLockedByAnotherProcess());
        QVERIFY(!manager()->database().isOpen());
        QCOMPARE(errors.count(), 1);
        QVERIFY2(errors.at(0).at(0).toString().startsWith(QStringLiteral("Database is locked by another process")),
                 qPrintable(errors.at(0).at(0).toString()));
        QVERIFY(log.contains(QtWarningMsg, "Database is locked by another process"));
        // In the row with the new file the lock shows up while tables are made, and it must still
        // be reported as a lock.
        QVERIFY(!log.contains(QtCriticalMsg, "Failed to create database tables"));
    }
    // Neither the waiting nor the failed start may change a byte, and a locked file must not be
    // mistaken for a damaged one and moved aside.
    QCOMPARE(ZvTest::fileBytes(db.databasePath()), before);
    QCOMPARE(QDir(db.folder()).entryList({"zorvanta.db.damaged-*"}, QDir::Files).size(), 0);

    QVERIFY(manager()->initialize(db.folder()));
    // The lock answer belongs to the last start, so a successful one has to reset it.
    QVERIFY(!manager()->isLockedByAnotherProcess());
    QCOMPARE(MessageDao().countByThreadUid("t1"), healthy ? 1 : 0);
}

// Not damage: SQLite cannot open a folder at all, and nothing is moved.
void DatabaseManagerTest::folderInTheFilesPlaceFailsAsBefore()
{
    StoreFixture db;
    // A folder with the database's own name makes opening fail in a way that is neither damage nor
    // a lock.
    QVERIFY(QDir().mkpath(db.databasePath()));
    QtMessageCapture log;
    QSignalSpy errors(manager(), &DatabaseManager::errorOccurred);
    QVERIFY(!manager()->initialize(db.folder()));
    QCOMPARE(errors.count(), 1);
    QVERIFY(!manager()->isLockedByAnotherProcess());
    QVERIFY(QFileInfo(db.databasePath()).isDir());
    // Searches entries of every type, since a folder that was moved aside would not show up among
    // the files.
    QCOMPARE(QDir(db.folder()).entryList({"zorvanta.db.damaged-*"}, QDir::AllEntries).size(), 0);
    QVERIFY(!manager()->database().isOpen());
}

// Stored versions and what a start makes of them. A missing row, zero, a negative number or text
// that is no number end up as 1. A higher number stays and brings a warning. The 17 without quotes
// is kept as text because the column is TEXT.
void DatabaseManagerTest::newerStoredVersionIsKept_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("warned");
    QTest::newRow("no row") << "DELETE FROM metadata" << "1" << false;
    QTest::newRow("zero") << "UPDATE metadata SET value = '0'" << "1" << false;
    QTest::newRow("not a number") << "UPDATE metadata SET value = 'v2'" << "1" << false;
    QTest::newRow("negative") << "UPDATE metadata SET value = '-3'" << "1" << false;
    QTest::newRow("ours") << "UPDATE metadata SET value = '1'" << "1" << false;
    QTest::newRow("newer") << "UPDATE metadata SET value = '2'" << "2" << true;
    QTest::newRow("much newer") << "UPDATE metadata SET value = 17" << "17" << true;
}

void DatabaseManagerTest::newerStoredVersionIsKept()
{
    QFETCH(QString, setup);
    QFETCH(QString, expected);
    QFETCH(bool, warned);
    StoreFixture db;
    QVERIFY(db.open());
    // exec returns the driver's error text, so an empty string means that the statement ran.
    QCOMPARE(StoreFixture::exec(setup), QString());
    manager()->close();

    QtMessageCapture log;
    QVERIFY(manager()->initialize(db.folder()));
    QCOMPARE(db.witness().version(), expected);
    QCOMPARE(manager()->getDatabaseVersion(), expected.toInt());
    // Compared with warned rather than just required, so the rows up to version 1 also prove that
    // no warning appears.
    QCOMPARE(log.contains(QtWarningMsg, QStringLiteral("Database version %1 is newer than this client's version 1")
                                            .arg(expected)),
             warned);
    // Even the rows whose version had to be put right are not reported as an upgrade.
    QCOMPARE(log.contains(QtDebugMsg, "Upgrading database from version"), false);
}

// Moving from version 0 to 5 stores the number and leaves every table and index as it was. A lower
// number can be set afterwards as well.
void DatabaseManagerTest::upgradeDatabaseWritesOnlyTheVersion()
{
    StoreFixture db;
    QVERIFY(db.open());
    const QString schema = ZvTest::schemaSnapshot(db.witness());
    QVERIFY(manager()->upgradeDatabase(0, 5));
    QCOMPARE(db.witness().version(), QStringLiteral("5"));
    QCOMPARE(ZvTest::schemaSnapshot(db.witness()), schema);
    QVERIFY(manager()->setDatabaseVersion(3));
    QCOMPARE(manager()->getDatabaseVersion(), 3);
}

// The driver's own identifier escaping leaves bracketed or quoted names bare and splits at dots.
void DatabaseManagerTest::clearAllTablesQuotesNamesItself()
{
    StoreFixture db;
    QVERIFY(db.open());
    QVERIFY(MessageDao().insertOrUpdate(textMessage("m1", "hello", 1700000000)));
    // Names that break careless quoting: a dot, quotes inside the name, brackets, and a whole
    // statement after a semicolon. AUTOINCREMENT makes SQLite add its own table sqlite_sequence,
    // which cannot be dropped.
    for (const char *sql : {R"(CREATE TABLE "a.b" (x))", R"(CREATE TABLE """q""" (x))", R"(CREATE TABLE "[x]" (x))",
                            R"(CREATE TABLE "t; DROP TABLE users" (x))",
                            R"(CREATE TABLE counted (id INTEGER PRIMARY KEY AUTOINCREMENT, x))",
                            R"(INSERT INTO counted (x) VALUES (1))", R"(INSERT INTO "a.b" VALUES (1))"})
        QCOMPARE(StoreFixture::exec(QString::fromUtf8(sql)), QString());
    // Twelve tables: the store's six, the five made above and sqlite_sequence.
    QCOMPARE(db.witness().rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name").size(), 12);
    // Moves the version away from 1, so that the check below shows clearing wrote it again.
    QCOMPARE(StoreFixture::exec("UPDATE metadata SET value = '2'"), QString());

    QtMessageCapture log;
    QVERIFY(manager()->clearAllTables());
    QVERIFY(log.texts(QtWarningMsg).isEmpty());
    const SqliteWitness witness = db.witness();
    // Tables the store does not know are gone, and its own six are there again, empty and with
    // their indexes.
    QCOMPARE(witness.tables(), QStringList({"conversations", "files", "messages", "metadata", "threads", "users"}));
    QCOMPARE(witness.indexes().size(), 14);
    QCOMPARE(witness.run("SELECT count(*) FROM messages"), QStringLiteral("0"));
    // The counter of the dropped table must go too, or a new table of that name would continue its
    // numbering.
    QCOMPARE(witness.run("SELECT count(*) FROM sqlite_sequence"), QStringLiteral("0"));
    QCOMPARE(witness.version(), QStringLiteral("1"));
    QCOMPARE(witness.integrityCheck(), QStringLiteral("ok"));
}

void DatabaseManagerTest::clearAllTablesNeedsAnOpenDatabase()
{
    StoreFixture db;
    QVERIFY(db.open());
    QVERIFY(MessageDao().insertOrUpdate(textMessage("m1", "hello", 1700000000)));
    manager()->close();
    QVERIFY(!manager()->clearAllTables());
    // A false answer must also mean that nothing was deleted, so the row is looked up in the
    // closed file.
    QCOMPARE(db.witness().run("SELECT uid FROM messages"), QStringLiteral("m1"));
}

// In the first row nothing is added to the script, so the metadata table is missing altogether; in
// the second it exists with version 0. Both must end at version 1.
void DatabaseManagerTest::earlierFileGainsTheSchemaAndKeepsItsRows_data()
{
    QTest::addColumn<QString>("versionRow");
    QTest::newRow("no metadata table") << QString();
    QTest::newRow("version 0") << "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT);"
                                  "INSERT INTO metadata VALUES ('version', '0');";
}

void DatabaseManagerTest::earlierFileGainsTheSchemaAndKeepsItsRows()
{
    QFETCH(QString, versionRow);
    StoreFixture db;
    const SqliteWitness witness = db.witness();
    // No manager has opened this folder yet, so the script itself creates the file. It prints
    // nothing when it succeeds, hence the empty string.
    QCOMPARE(witness.run(QString::fromUtf8(EarlierFile) + versionRow), QString());
    const QStringList before = witness.dumpedRows(EarlierTables);
    // One user, one thread and two messages. An empty dump would make the comparisons below pass
    // without proving anything.
    QCOMPARE(before.size(), 4);

    QtMessageCapture log;
    QVERIFY(manager()->initialize(db.folder()));
    QCOMPARE(witness.dumpedRows(EarlierTables), before);
    QCOMPARE(witness.tables(), QStringList({"conversations", "files", "messages", "metadata", "threads", "users"}));
    QCOMPARE(witness.indexes().size(), 14);
    QCOMPARE(witness.version(), QStringLiteral("1"));
    // Adding the missing tables and indexes to an earlier file is ordinary work and gives no cause
    // for a warning.
    QVERIFY(log.texts(QtWarningMsg).isEmpty());

    const MessagePtr m2 = MessageDao().findByUid("m2");
    QVERIFY(m2);
    // The stored type 1 is read as an image, and its JSON content is taken apart into the image's
    // address.
    QCOMPARE(m2->type, MessageType::IMAGE);
    QCOMPARE(m2->content.image.url, QStringLiteral("http://a/2.png"));
    QCOMPARE(m2->extra, QStringLiteral("{\"k\":1}"));
    // Both messages are returned although m2 is marked as deleted in the file, and the zeros do
    // not limit the result.
    QCOMPARE(MessageDao().findByThreadUid("t1", 0, 0).size(), 2);
    const ThreadPtr t1 = ThreadDao().findByUid("t1");
    QVERIFY(t1);
    QCOMPARE(t1->title, QStringLiteral("Group one"));
    QCOMPARE(t1->unreadCount, 4);
    QVERIFY(t1->isPinned);
    // The earlier row has no created_at. The missing value is read as second 0, not as an invalid
    // time.
    QCOMPARE(t1->createdAt, QDateTime::fromSecsSinceEpoch(0));
    const UserPtr u1 = UserDao().findByUid("u1");
    QVERIFY(u1);
    QCOMPARE(u1->nickname, QStringLiteral("Alice"));
    QCOMPARE(u1->status, UserStatus::AWAY);

    // The table that lacks a column keeps lacking it: writes fail cleanly and change nothing.
    QVERIFY(!witness.run("PRAGMA table_info(messages)").contains("extra_data"));
    // Drops the messages of the start, so the warnings checked next can come only from the failed
    // writes.
    log.clear();
    // The insert names extra_data, which this table does not have, so it already fails when the
    // statement is prepared and no row is touched.
    QVERIFY(!MessageDao().insertOrUpdate(textMessage("m3", "new", 1700000600)));
    QVERIFY(log.contains(QtWarningMsg, "Failed to prepare message insert: "));
    QVERIFY(log.contains(QtWarningMsg, "extra_data"));
    QVERIFY(!MessageDao().insertBatch({textMessage("m4", "new", 1700000600)}));
    QVERIFY(log.contains(QtWarningMsg, "Failed to prepare message batch insert: "));
    QCOMPARE(witness.dumpedRows(EarlierTables), before);
    QCOMPARE(witness.integrityCheck(), QStringLiteral("ok"));
}

// The file is given a higher version, an extra column and an extra table before it is closed.
// Opening it again must keep all three, and stores must still read and write the tables they know.
void DatabaseManagerTest::newerFileKeepsItsVersionTablesAndColumns()
{
    StoreFixture db;
    QVERIFY(db.open());
    // Run through the manager's own connection, so the file has to be closed afterwards for the
    // next initialize to read it anew.
    for (const char *sql : {"UPDATE metadata SET value = '2'", "ALTER TABLE threads ADD COLUMN archived_at INTEGER",
                            "CREATE TABLE drafts (thread_uid TEXT PRIMARY KEY, body TEXT)",
                            "INSERT INTO drafts VALUES ('t1', 'half a sentence')",
                            "INSERT INTO threads (uid, title, archived_at) VALUES ('t1', 'kept', 1700000000)"})
        QCOMPARE(StoreFixture::exec(QString::fromUtf8(sql)), QString());
    manager()->close();

    QtMessageCapture log;
    QVERIFY(manager()->initialize(db.folder()));
    QVERIFY(log.contains(QtWarningMsg, "Database version 2 is newer than this client's version 1"));
    const SqliteWitness witness = db.witness();
    QCOMPARE(witness.version(), QStringLiteral("2"));
    QCOMPARE(witness.run("SELECT * FROM drafts"), QStringLiteral("t1|half a sentence"));
    QCOMPARE(witness.run("SELECT title, archived_at FROM threads"), QStringLiteral("kept|1700000000"));
    QCOMPARE(ThreadDao().findByUid("t1")->title, QStringLiteral("kept"));

    // A store writes the columns it knows; the later release's column is left to its default.
    auto thread = ThreadPtr::create("t2");
    QVERIFY(ThreadDao().insertOrUpdate(thread));
    // t1 has a value in the extra column, so IS NULL gives 0; the new row t2 was stored without
    // one and gives 1.
    QCOMPARE(witness.run("SELECT uid, archived_at IS NULL FROM threads ORDER BY uid"), QStringLiteral("t1|0\nt2|1"));
    // A write by this client must not lower the version to its own.
    QCOMPARE(witness.version(), QStringLiteral("2"));
}

// Closes the manager while an insert and a delete are still uncommitted. Neither may reach the
// file, and the next opening must be able to write again.
void DatabaseManagerTest::closeInsideATransactionKeepsEarlierData()
{
    StoreFixture db;
    QVERIFY(db.open());
    MessageDao dao;
    QVERIFY(dao.insertBatch({textMessage("m1", "one", 1700000000), textMessage("m2", "two", 1700000001)}));
    const QStringList before = db.witness().dumpedRows({"messages"});

    QVERIFY(manager()->transaction());
    QVERIFY(dao.insertOrUpdate(textMessage("m3", "uncommitted", 1700000002)));
    // Together with the insert this leaves the number of rows at two, so the dump below compares
    // the rows themselves and not just how many there are.
    QVERIFY(dao.removeByUid("m1"));
    manager()->close();

    QCOMPARE(db.witness().dumpedRows({"messages"}), before);
    QVERIFY(manager()->initialize(db.folder()));
    QCOMPARE(dao.countByThreadUid("t1"), 2);
    QVERIFY(!dao.findByUid("m3"));
    // Works only if the dropped transaction left no lock and no open transaction behind.
    QVERIFY(dao.insertOrUpdate(textMessage("m3", "after reopening", 1700000003)));
    QCOMPARE(db.witness().integrityCheck(), QStringLiteral("ok"));
    QCOMPARE(db.witness().run("SELECT count(*) FROM messages"), QStringLiteral("3"));
}

// A writer killed inside its transaction, after its changes reached the file: the next
// opening rolls them back from the journal, and the earlier rows stand.
void DatabaseManagerTest::killedWriterLeavesEarlierDataIntact()
{
    StoreFixture db;
    QVERIFY(closedFileWithTwoMessages(db));
    // The rows are kept for the check after recovery, and the raw bytes below show that the killed
    // writer really changed the file.
    const QStringList before = db.witness().dumpedRows({"messages"});
    QFile file(db.databasePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytesBefore = file.readAll();
    file.close();

    QProcess writer;
    writer.setProgram(QStringLiteral(ZV_STORAGE_WRITER));
    // 400 messages of 2000 characters are about 800,000 characters, far more than the writer's
    // cache of two pages can hold, so pages go to the file before any commit.
    writer.setArguments({db.folder(), QStringLiteral("400")});
    writer.setProcessChannelMode(QProcess::SeparateChannels);
    writer.start();
    QVERIFY2(writer.waitForStarted(30000), qPrintable(writer.errorString()));
    QElapsedTimer waited;
    waited.start();
    // Ends when a line is ready, when the writer has exited or after a minute. If the writer
    // failed early, the comparison below fails on an empty line instead of hanging.
    while (!writer.canReadLine() && writer.state() == QProcess::Running && waited.elapsed() < 60000)
        writer.waitForReadyRead(1000);
    QCOMPARE(writer.readLine().trimmed(), QByteArray("in transaction"));
    // SIGKILL cannot be caught, so the writer has no chance to roll back or to remove its journal.
    QCOMPARE(::kill(pid_t(writer.processId()), SIGKILL), 0);
    QVERIFY(writer.waitForFinished(30000));
    // Shows that the writer was ended by the signal and had not finished on its own.
    QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

    // The interrupted write reached the file, and its journal is still there to undo it.
    QVERIFY(QFileInfo(db.databasePath() + "-journal").size() > 0);
    // Read as plain bytes and before any SQLite connection opens the file, because the first one
    // to read it would undo the changes.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() != bytesBefore);
    file.close();

    const SqliteWitness witness = db.witness();
    // This is the first SQLite access since the kill, so the rollback from the journal happens
    // here. The journal has to be gone afterwards.
    QCOMPARE(witness.integrityCheck(), QStringLiteral("ok"));
    QCOMPARE(witness.dumpedRows({"messages"}), before);
    QVERIFY(!QFileInfo::exists(db.databasePath() + "-journal"));
    // The manager then finds an ordinary database, and its two earlier messages are still counted.
    QVERIFY(manager()->initialize(db.folder()));
    QCOMPARE(MessageDao().countByThreadUid("t1"), 2);
}

// While another connection holds the write lock, single and batch writes must fail after the wait
// and reads must go on. Once it is released the same store has to work again without being
// reopened.
void DatabaseManagerTest::lockedDatabaseFailsTheWriteAfterTheBusyWait()
{
    StoreFixture db;
    QVERIFY(db.open());
    MessageDao dao;
    QVERIFY(dao.insertOrUpdate(textMessage("m1", "one", 1700000000)));
    const QStringList before = db.witness().dumpedRows({"messages"});
    // Short, so the test does not sit out the driver's five seconds.
    QCOMPARE(StoreFixture::exec("PRAGMA busy_timeout = 300"), QString());
    {
        // Needs its own connection name, as adding a database under a name in use replaces that
        // connection.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock holder"));
        other.setDatabaseName(db.databasePath());
        QVERIFY(other.open());
        QSqlQuery hold(other);
        // IMMEDIATE takes the write lock at once instead of at the first change.
        QVERIFY(hold.exec("BEGIN IMMEDIATE"));
        QVERIFY(hold.exec("INSERT INTO messages (uid, thread_uid) VALUES ('other', 't1')"));

        QtMessageCapture log;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!dao.insertOrUpdate(textMessage("m2", "two", 1700000001)));
        // The limit was set to 300 ms; asking for 250 leaves some room for timer accuracy and
        // still proves that the write waited.
        QVERIFY(timer.elapsed() >= 250);
        QVERIFY(log.contains(QtWarningMsg, "Failed to insert message: database is locked"));
        // The batch fails at its first insert and must end its own transaction, or the batch after
        // the release could not start a new one.
        QVERIFY(!dao.insertBatch({textMessage("m3", "three", 1700000002), textMessage("m4", "four", 1700000003)}));
        QVERIFY(log.contains(QtWarningMsg, "Failed to insert message in batch: database is locked"));
        // Reading still works while the other connection writes.
        QCOMPARE(dao.countByThreadUid("t1"), 1);

        // The lock is released and the query finished before the block ends. Both objects must be
        // gone before removeDatabase, which otherwise warns that the connection is still in use.
        QVERIFY(hold.exec("ROLLBACK"));
        hold.finish();
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("lock holder"));
    // Neither the failed writes nor the row that was rolled back may show in the file.
    QCOMPARE(db.witness().dumpedRows({"messages"}), before);
    QVERIFY(dao.insertBatch({textMessage("m3", "three", 1700000002), textMessage("m4", "four", 1700000003)}));
    // The first message and the two of this batch make three; m2 and the first batch left nothing
    // behind.
    QCOMPARE(dao.countByThreadUid("t1"), 3);
}

// No test here opens a window, so a QCoreApplication is enough and the program also runs without a
// display.
QTEST_GUILESS_MAIN(DatabaseManagerTest)
#include "tst_database_manager.moc"
