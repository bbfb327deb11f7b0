// Message store: a batch of 10000 messages written with MessageDao::insertBatch and pages of
// 50 read back with findHistoryByThreadUid, against the sqlite3 C API running the same SQL on
// a file of the same schema. Both files lie in the build tree, not on a tmpfs, so a commit
// waits for the disk as it would for a user.
#include "BenchRatios.h"

#include "storage/DatabaseManager.h"
#include "storage/MessageDao.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <string>

using namespace Zorvanta;

namespace {

// Times batch inserts and paged reads through MessageDao, and the same work through the SQLite C
// API on a second file. main calls setUp before the benchmarks, because they share the database
// manager's connection, g_baseline and the message list that messages() builds once. An insert run
// empties its table with the clock stopped and fills it again, so the page benchmarks find full
// threads whether or not the inserts ran first. Each benchmark reports an error instead of a time
// when a batch fails or a page comes back short. tearDown closes both connections once the runs
// are over.
constexpr int ThreadCount = 10;
constexpr int PageSize = 50;
// Keep both sizes a multiple of ThreadCount * PageSize (500), so that each thread's last page is
// full: 10000 gives 1000 messages a thread and 20 pages, 1000 gives 100 and 2. Below 500, LastPage
// would be -1.
const int MessageCount = ZvBench::sized(10000, 1000);
// Each thread's last page (19: offset 950; 1 in the short run).
const int LastPage = MessageCount / ThreadCount / PageSize - 1;

// For pages after the first. SQLite has to step over the skipped rows, so page 19 passes 950 rows
// before it returns its 50.
const char *const PageSql = "SELECT * FROM messages WHERE thread_uid = :thread_uid ORDER BY created_at DESC"
                            " LIMIT :limit OFFSET :offset";
// Page 0 has no OFFSET clause, so BM_CApi_HistoryPage leaves out that binding as well.
const char *const FirstPageSql = "SELECT * FROM messages WHERE thread_uid = :thread_uid ORDER BY created_at DESC"
                                 " LIMIT :limit";

// Pads the number to four digits: 3 gives "thread-0003-4c5d-8e9f-0a1b2c3d4e5f". The sample rows
// and the page queries both take their key from here, so they match.
QString threadUid(int i)
{
    return QStringLiteral("thread-%1-4c5d-8e9f-0a1b2c3d4e5f").arg(i, 4, 10, QLatin1Char('0'));
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Texts of varied length in both languages, with pictures and files among them as JSON content.
QList<MessagePtr> sampleMessages()
{
    static const QString texts[] = {
        QStringLiteral("您好，请问我的订单什么时候发货？"),
        QStringLiteral("Thanks, the parcel arrived this morning."),
        QStringLiteral("好的，我帮您查询一下物流信息，请稍等片刻，马上回复您。"),
        QStringLiteral("Could you send me the invoice for order 20240305-118842 as a PDF, please? "
                       "Our accounting team needs it before the end of the month."),
        QStringLiteral("收到"),
    };
    QList<MessagePtr> messages;
    messages.reserve(MessageCount);
    const qint64 start = 1709600000;
    for (int i = 0; i < MessageCount; ++i) {
        // The index padded to eight digits keeps every uid in the batch distinct.
        auto m = MessagePtr::create(QStringLiteral("msg-%1-4c5d-8e9f-0a1b2c3d4e5f").arg(i, 8, 10, QLatin1Char('0')));
        m->status = MessageStatus::READ;
        // The picture test comes first and wins when both match: 38 leaves 3 by 7 and 5 by 11, and
        // becomes a picture.
        if (i % 7 == 3) {
            m->type = MessageType::IMAGE;
            m->setContent(compact({{"url", QStringLiteral("https://cdn.example.test/images/%1.jpg").arg(i)},
                                   {"size", 48213 + i}}));
        } else if (i % 11 == 5) {
            m->type = MessageType::FILE;
            m->setContent(compact({{"url", QStringLiteral("https://cdn.example.test/files/%1.pdf").arg(i)},
                                   {"name", QStringLiteral("报价单-%1.pdf").arg(i)},
                                   {"size", 1048576 + i}}));
        } else {
            m->setContent(texts[i % 5]);
        }
        // One message every 30 seconds, so no two share a created_at and the newest-first order
        // has no ties. The largest step, 9999 * 30 = 299970, fits an int.
        m->createdAt = QDateTime::fromSecsSinceEpoch(start + i * 30);
        // Deals the messages out in turn, which gives each thread the same number of rows. The
        // short-page checks depend on that.
        m->threadUid = threadUid(i % ThreadCount);
        const bool visitor = i % 2 == 0;
        m->userUid = visitor ? QStringLiteral("user-visitor-%1").arg(i % ThreadCount) : QStringLiteral("user-agent-1");
        m->userName = visitor ? QStringLiteral("访客 %1").arg(i % ThreadCount) : QStringLiteral("客服小王");
        m->userAvatar = QStringLiteral("https://cdn.example.test/avatars/%1.png").arg(visitor ? i % ThreadCount : 99);
        m->extra = i % 3 == 0 ? QStringLiteral("{\"orgUid\":\"org-1\"}") : QString();
        messages.append(m);
    }
    return messages;
}

// The list is built on the first call, which setUp makes, so no benchmark pays for it. It lives
// until the program ends, as the unowned text bindings in insertWithCApi need.
const QList<MessagePtr> &messages()
{
    static const QList<MessagePtr> list = sampleMessages();
    return list;
}

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Binds without a copy: SQLITE_STATIC leaves the characters with the caller, who must keep the
// string alive and unchanged until the statement is bound again or finalized. The length is in
// bytes, so a text of 2 UTF-16 units passes 4.
void bindText(sqlite3_stmt *statement, int index, const QString &text)
{
    sqlite3_bind_text16(statement, index, text.utf16(), int(text.size() * sizeof(char16_t)), SQLITE_STATIC);
}

// The baseline's batch: the same statement prepared once, the same named parameters, one
// transaction.
bool insertWithCApi(sqlite3 *db)
{
    // Without an open transaction, each insert would commit by itself and wait for the disk once
    // per row.
    if (!exec(db, "BEGIN"))
        return false;
    sqlite3_stmt *insert = nullptr;
    // The statement the store runs, so both sides do the same work.
    const QByteArray insertSql = MessageDao::insertStatement().toUtf8();
    // If this fails, insert stays null. The first sqlite3_step then returns an error, ok turns
    // false and the function rolls back, so the result needs no check of its own here.
    sqlite3_prepare_v2(db, insertSql.constData(), -1, &insert, nullptr);
    // Looks up each parameter's index once before the loop, so that the lookup by name is not
    // repeated for each message.
    const auto at = [insert](const char *name) { return sqlite3_bind_parameter_index(insert, name); };
    const int uid = at(":uid"), type = at(":type"), status = at(":status"), content = at(":content"),
              extra = at(":extra"), createdAt = at(":created_at"), thread = at(":thread_uid"), user = at(":user_uid"),
              userName = at(":user_name"), avatar = at(":user_avatar"), deleted = at(":is_deleted"),
              recalledAt = at(":recalled_at"), extraData = at(":extra_data");
    bool ok = true;
    for (const MessagePtr &m : messages()) {
        bindText(insert, uid, m->uid);
        sqlite3_bind_int(insert, type, int(m->type));
        sqlite3_bind_int(insert, status, int(m->status));
        bindText(insert, content, m->rawContent);
        bindText(insert, extra, m->extra);
        sqlite3_bind_int64(insert, createdAt, m->createdAt.toSecsSinceEpoch());
        bindText(insert, thread, m->threadUid);
        bindText(insert, user, m->userUid);
        bindText(insert, userName, m->userName);
        bindText(insert, avatar, m->userAvatar);
        sqlite3_bind_int(insert, deleted, 0);
        sqlite3_bind_null(insert, recalledAt);
        sqlite3_bind_null(insert, extraData);
        // After the first failure ok stops further steps. The loop still runs to its end, but adds
        // no more rows.
        ok = ok && sqlite3_step(insert) == SQLITE_DONE;
        // A stepped statement must be reset before it takes new bindings. Reset keeps the old
        // values, so each pass binds all the parameters again.
        sqlite3_reset(insert);
    }
    // Finalized before the transaction ends, on the path of success and of failure alike, so
    // neither return leaks the statement.
    sqlite3_finalize(insert);
    if (!ok) {
        exec(db, "ROLLBACK");
        return false;
    }
    return exec(db, "COMMIT");
}

// Ours on the database manager's connection, the baseline in a copy of the same empty schema
// opened through the C API. Both tables start filled, and every insert run leaves them filled
// with the same rows, so the page queries always read the same table.
std::unique_ptr<QTemporaryDir> g_folder;
// Null until setUp opens it; tearDown closes it.
sqlite3 *g_baseline = nullptr;

// Deletes the rows but keeps the schema and the open connection, so insertBatch can fill the table
// again at once.
void emptyOurs()
{
    QSqlQuery(DatabaseManager::instance()->database()).exec(QStringLiteral("DELETE FROM messages"));
}

// The order matters: initialize creates the schema, the still empty file is copied, and only then
// are both tables filled. The first step that fails ends the set-up with false, and main runs no
// benchmark.
bool setUp()
{
    // Qt replaces the XXXXXX with random characters, so runs do not share a folder, and removes
    // the folder when the object is destroyed.
    g_folder = std::make_unique<QTemporaryDir>(QCoreApplication::applicationDirPath()
                                               + QStringLiteral("/message-store-XXXXXX"));
    if (!g_folder->isValid())
        return false;
    const QDir root(g_folder->path());
    root.mkpath(QStringLiteral("ours"));
    // QFile::copy does not create missing folders, so this one must exist before the copy below.
    root.mkpath(QStringLiteral("baseline"));
    if (!DatabaseManager::instance()->initialize(root.filePath(QStringLiteral("ours"))))
        return false;
    // Copied while no transaction is open, so the file alone holds the whole schema.
    const QString theirs = root.filePath(QStringLiteral("baseline/") + DatabaseManager::DATABASE_NAME);
    if (!QFile::copy(root.filePath(QStringLiteral("ours/") + DatabaseManager::DATABASE_NAME), theirs))
        return false;
    if (sqlite3_open(theirs.toUtf8().constData(), &g_baseline) != SQLITE_OK)
        return false;
    MessageDao dao;
    return dao.insertBatch(messages()) && insertWithCApi(g_baseline);
}

// Both connections are closed before the reset, which deletes the folder with the files they had
// open.
void tearDown()
{
    sqlite3_close(g_baseline);
    DatabaseManager::instance()->close();
    g_folder.reset();
}

void BM_Dao_InsertBatch(benchmark::State &state)
{
    MessageDao dao;
    for (auto _ : state) {
        state.PauseTiming();
        // The table is full here, from setUp or from the iteration before. Emptying it is paused
        // out of the time, since only the insert is measured.
        emptyOurs();
        state.ResumeTiming();
        if (!dao.insertBatch(messages())) {
            state.SkipWithError("insertBatch failed");
            return;
        }
    }
    // The library multiplies this value by the iterations and divides by the time: 10000 messages
    // in 50 ms show as 200000 per second.
    state.counters["msgs/s"] = benchmark::Counter(MessageCount, benchmark::Counter::kIsIterationInvariantRate);
}
// Waiting for the disk takes no CPU time, so wall time is what counts here. UseRealTime also adds
// "/real_time" to the name, which the pairs in main must carry.
BENCHMARK(BM_Dao_InsertBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CApi_InsertBatch(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // Runs outside a transaction and so commits by itself, before the clock starts again.
        exec(g_baseline, "DELETE FROM messages");
        state.ResumeTiming();
        if (!insertWithCApi(g_baseline)) {
            state.SkipWithError(sqlite3_errmsg(g_baseline));
            return;
        }
    }
    state.counters["msgs/s"] = benchmark::Counter(MessageCount, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CApi_InsertBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pages of the ten threads in turn.
void BM_Dao_HistoryPage(benchmark::State &state)
{
    MessageDao dao;
    const int page = int(state.range(0));
    int thread = 0;
    for (auto _ : state) {
        const QList<MessagePtr> rows = dao.findHistoryByThreadUid(threadUid(thread), PageSize, page);
        // Each thread has full pages up to LastPage: with 1000 rows, page 19 covers rows 950 to
        // 999. A smaller count means that the query or the filling went wrong.
        if (rows.size() != PageSize) {
            state.SkipWithError("short page");
            return;
        }
        thread = (thread + 1) % ThreadCount;
    }
}
// The arguments are read while the program's static objects are set up, so LastPage has to be
// defined above this line. Each argument becomes part of the name, as in "BM_Dao_HistoryPage/19".
BENCHMARK(BM_Dao_HistoryPage)->Arg(0)->Arg(LastPage)->Unit(benchmark::kMicrosecond);

void BM_CApi_HistoryPage(benchmark::State &state)
{
    const int page = int(state.range(0));
    int thread = 0;
    for (auto _ : state) {
        // Prepared per call, as the store does; every column of every row is read.
        sqlite3_stmt *select = nullptr;
        sqlite3_prepare_v2(g_baseline, page > 0 ? PageSql : FirstPageSql, -1, &select, nullptr);
        // Kept in a variable because bindText does not copy: a temporary would be gone before the
        // first step reads it.
        const QString uid = threadUid(thread);
        bindText(select, sqlite3_bind_parameter_index(select, ":thread_uid"), uid);
        sqlite3_bind_int(select, sqlite3_bind_parameter_index(select, ":limit"), PageSize);
        if (page > 0)
            sqlite3_bind_int(select, sqlite3_bind_parameter_index(select, ":offset"), PageSize * page);
        int rows = 0;
        const int columns = sqlite3_column_count(select);
        while (sqlite3_step(select) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                if (sqlite3_column_type(select, c) == SQLITE_INTEGER) {
                    benchmark::DoNotOptimize(sqlite3_column_int64(select, c));
                } else {
                    // The text call comes first, since it may convert the value to UTF-16, and the
                    // byte count then belongs to that form. NULL columns take this branch too and
                    // give a null pointer and 0. DoNotOptimize keeps the compiler from dropping
                    // the reads.
                    benchmark::DoNotOptimize(sqlite3_column_text16(select, c));
                    benchmark::DoNotOptimize(sqlite3_column_bytes16(select, c));
                }
            }
            ++rows;
        }
        // Finalized before the row check, so the early return leaks nothing.
        sqlite3_finalize(select);
        if (rows != PageSize) {
            state.SkipWithError("short page");
            return;
        }
        thread = (thread + 1) % ThreadCount;
    }
}
BENCHMARK(BM_CApi_HistoryPage)->Arg(0)->Arg(LastPage)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Must exist before setUp, which asks it for the program's folder.
    QCoreApplication app(argc, argv);
    if (!setUp()) {
        std::fprintf(stderr, "bench_message_store: cannot prepare the database files\n");
        return 1;
    }
    // The names must equal those the library builds from function, argument and clock. LastPage is
    // put in by value, so the short run looks for "/1" instead of "/19".
    const int result = ZvBench::runWithRatios(
        argc, argv,
        {
            {"insertBatch of 10000 vs C API insert (wall)", "BM_Dao_InsertBatch/real_time",
             "BM_CApi_InsertBatch/real_time", true},
            {"history page 0 vs C API select", "BM_Dao_HistoryPage/0", "BM_CApi_HistoryPage/0"},
            {"history page 19 vs C API select", "BM_Dao_HistoryPage/" + std::to_string(LastPage),
             "BM_CApi_HistoryPage/" + std::to_string(LastPage)},
        });
    tearDown();
    return result;
}
