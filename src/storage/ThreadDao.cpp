/*
 * Maps thread objects to rows of the threads table and back, with StoreSql doing the preparing,
 * running and logging. Writes of whole threads go through one INSERT OR REPLACE text and
 * bindThreadParams; the finders run a SELECT and turn its rows into new objects with
 * threadFromQuery. The remaining updates touch single columns by uid, so they need no loaded
 * thread. Placeholder names, column names and the two mapping methods have to change together,
 * because they are matched by text only at run time. Signals are sent after the statement has
 * succeeded.
 */
#include "storage/ThreadDao.h"

#include "storage/StoreSql.h"

namespace Zorvanta {

namespace {

// REPLACE deletes the row that conflicts on a unique key and inserts a new one, so nothing of the
// old row survives: a column left out of this list would fall back to its default on every save.
// Each placeholder needs its bindValue in bindThreadParams.
const QString InsertStatement = QStringLiteral(R"(
    INSERT OR REPLACE INTO threads (
        uid, type, status, topic, title, avatar, description,
        content, created_at, updated_at,
        unread_count, unread, is_pinned, is_muted, is_top, is_hidden,
        star, typing, work_group_uid, agent_uid, visitor_uid, user_uid,
        user_nickname, user_avatar, extra
    ) VALUES (
        :uid, :type, :status, :topic, :title, :avatar, :description,
        :content, :created_at, :updated_at,
        :unread_count, :unread, :is_pinned, :is_muted, :is_top, :is_hidden,
        :star, :typing, :work_group_uid, :agent_uid, :visitor_uid, :user_uid,
        :user_nickname, :user_avatar, :extra
    ))");

// Starts with a space because it is appended straight to a statement's last word. Rows that share
// the same updated_at second come in no fixed order.
const QString Newest = QStringLiteral(" ORDER BY updated_at DESC");

} // namespace

ThreadDao::ThreadDao(QObject *parent)
    : QObject(parent)
{
}

// Shared by the single and the batch insert. In a batch the same prepared query is bound again for
// each record, so every placeholder has to be set on every call; one set only under a condition
// would keep the value of the previous thread.
void ThreadDao::bindThreadParams(QSqlQuery &query, const ThreadPtr &thread)
{
    query.bindValue(QStringLiteral(":uid"), thread->uid);
    // Enums are stored as their integer values, and threadFromQuery casts them back unchecked.
    // Renumbering an enumerator would change the meaning of rows already stored.
    query.bindValue(QStringLiteral(":type"), static_cast<int>(thread->type));
    query.bindValue(QStringLiteral(":status"), static_cast<int>(thread->status));
    query.bindValue(QStringLiteral(":topic"), thread->topic);
    query.bindValue(QStringLiteral(":title"), thread->title);
    query.bindValue(QStringLiteral(":avatar"), thread->avatar);
    query.bindValue(QStringLiteral(":description"), thread->description);
    query.bindValue(QStringLiteral(":content"), thread->content);
    // An invalid time goes in as NULL and comes back from threadFromQuery as the epoch, not as an
    // invalid time.
    query.bindValue(QStringLiteral(":created_at"), StoreSql::seconds(thread->createdAt));
    query.bindValue(QStringLiteral(":updated_at"), StoreSql::seconds(thread->updatedAt));
    // Count and flag are stored as the object holds them, without deriving one from the other;
    // updateUnreadCount is where the flag follows the count.
    query.bindValue(QStringLiteral(":unread_count"), thread->unreadCount);
    query.bindValue(QStringLiteral(":unread"), thread->unread ? 1 : 0);
    query.bindValue(QStringLiteral(":is_pinned"), thread->isPinned ? 1 : 0);
    query.bindValue(QStringLiteral(":is_muted"), thread->isMuted ? 1 : 0);
    query.bindValue(QStringLiteral(":is_top"), thread->top ? 1 : 0);
    query.bindValue(QStringLiteral(":is_hidden"), thread->hide ? 1 : 0);
    query.bindValue(QStringLiteral(":star"), thread->star);
    query.bindValue(QStringLiteral(":typing"), thread->typing ? 1 : 0);
    query.bindValue(QStringLiteral(":work_group_uid"), thread->workGroupUid);
    query.bindValue(QStringLiteral(":agent_uid"), thread->agentUid);
    query.bindValue(QStringLiteral(":visitor_uid"), thread->visitorUid);
    query.bindValue(QStringLiteral(":user_uid"), thread->userUid);
    query.bindValue(QStringLiteral(":user_nickname"), thread->userNickname);
    query.bindValue(QStringLiteral(":user_avatar"), thread->userAvatar);
    // Bound as a NULL of string type. As the statement replaces the whole row, a save also resets
    // this column to NULL, and threadFromQuery does not read it.
    query.bindValue(QStringLiteral(":extra"), QVariant(QMetaType::fromType<QString>()));
}

// Expects the query to stand on a row, which readFirst and readAll ensure by calling next() first.
// Columns are looked up by name, so their order in SELECT * is irrelevant, but a misspelt name
// raises no error here: it just reads as 0, false or empty text.
ThreadPtr ThreadDao::threadFromQuery(const QSqlQuery &query)
{
    const StoreSql::Row row(query);
    auto thread = ThreadPtr::create(row.text("uid"));
    thread->type = static_cast<ThreadType>(row.number("type"));
    thread->status = static_cast<ThreadStatus>(row.number("status"));
    thread->topic = row.text("topic");
    thread->title = row.text("title");
    thread->avatar = row.text("avatar");
    thread->description = row.text("description");
    thread->createdAt = row.time("created_at");
    thread->updatedAt = row.time("updated_at");
    thread->content = row.text("content");
    thread->unreadCount = row.number("unread_count");
    thread->unread = row.flag("unread");
    thread->isPinned = row.flag("is_pinned");
    thread->isMuted = row.flag("is_muted");
    thread->top = row.flag("is_top");
    thread->hide = row.flag("is_hidden");
    thread->star = row.number("star");
    thread->typing = row.flag("typing");
    thread->workGroupUid = row.text("work_group_uid");
    thread->agentUid = row.text("agent_uid");
    thread->visitorUid = row.text("visitor_uid");
    thread->userUid = row.text("user_uid");
    thread->userNickname = row.text("user_nickname");
    thread->userAvatar = row.text("user_avatar");
    return thread;
}

// A null thread or an empty uid is refused inside insertOne before any SQL runs. New and replaced
// rows are not told apart, so threadAdded is emitted for both.
bool ThreadDao::insertOrUpdate(const ThreadPtr &thread)
{
    if (!StoreSql::insertOne(thread, InsertStatement,
                             {"Invalid thread", "Failed to prepare thread insert:", "Failed to insert thread:"},
                             bindThreadParams))
        return false;
    emit threadAdded(thread);
    return true;
}

// All or nothing for the records that have a uid: if the third of five fails, the first two are
// rolled back as well. Null records and those without a uid are passed over and do not turn the
// result false. An empty list succeeds without a transaction, and no threadAdded is emitted for a
// batch.
bool ThreadDao::insertBatch(const QList<ThreadPtr> &threads)
{
    return StoreSql::insertBatch(threads, InsertStatement,
                                 {"Failed to prepare thread batch insert:", "Failed to insert thread in batch:"},
                                 bindThreadParams);
}

// A null result stands for an unknown uid as well as for a failed statement; only the latter
// leaves a warning.
ThreadPtr ThreadDao::findByUid(const QString &uid)
{
    QSqlQuery query = StoreSql::preparedForUid(QStringLiteral("SELECT * FROM threads WHERE uid = :uid"), uid);
    return StoreSql::readFirst(query, "Failed to find thread by uid:", threadFromQuery);
}

QList<ThreadPtr> ThreadDao::findAll(int limit, int offset)
{
    QSqlQuery query = StoreSql::prepared(StoreSql::withPage(QStringLiteral("SELECT * FROM threads") + Newest, limit, offset));
    // Needs the same limit and offset as withPage, since the placeholders exist only for the
    // values that passed its checks. Limit 20 with offset 40 gives the 41st to 60th newest thread;
    // limit 0 with offset 40 gives the whole table.
    StoreSql::bindPage(query, limit, offset);
    return StoreSql::readAll(query, "Failed to find all threads:", threadFromQuery);
}

QList<ThreadPtr> ThreadDao::findByType(ThreadType type)
{
    QSqlQuery query = StoreSql::prepared(QStringLiteral("SELECT * FROM threads WHERE type = :type") + Newest);
    query.bindValue(QStringLiteral(":type"), static_cast<int>(type));
    return StoreSql::readAll(query, "Failed to find threads by type:", threadFromQuery);
}

QList<ThreadPtr> ThreadDao::findByStatus(ThreadStatus status)
{
    QSqlQuery query = StoreSql::prepared(QStringLiteral("SELECT * FROM threads WHERE status = :status") + Newest);
    query.bindValue(QStringLiteral(":status"), static_cast<int>(status));
    return StoreSql::readAll(query, "Failed to find threads by status:", threadFromQuery);
}

// Filters on the stored flag and not on unread_count, so a thread saved with its flag off is left
// out whatever its count.
QList<ThreadPtr> ThreadDao::findUnreadThreads()
{
    QSqlQuery query = StoreSql::prepared(QStringLiteral("SELECT * FROM threads WHERE unread = 1") + Newest);
    return StoreSql::readAll(query, "Failed to find unread threads:", threadFromQuery);
}

QList<ThreadPtr> ThreadDao::findPinnedThreads()
{
    QSqlQuery query = StoreSql::prepared(QStringLiteral("SELECT * FROM threads WHERE is_pinned = 1") + Newest);
    return StoreSql::readAll(query, "Failed to find pinned threads:", threadFromQuery);
}

QList<ThreadPtr> ThreadDao::searchThreads(const QString &keyword)
{
    QSqlQuery query = StoreSql::prepared(QStringLiteral(R"(
        SELECT * FROM threads
        WHERE title LIKE :keyword
        OR description LIKE :keyword
        OR user_nickname LIKE :keyword
        ORDER BY updated_at DESC)"));
    // One bind serves all three uses of the name. The keyword "an" becomes "%an%" and finds
    // "Hanna"; an empty keyword becomes "%%", which matches every row where at least one of the
    // three columns is not NULL.
    query.bindValue(QStringLiteral(":keyword"), StoreSql::likePattern(keyword));
    return StoreSql::readAll(query, "Failed to search threads:", threadFromQuery);
}

// Returns true when no row has this uid, because an UPDATE that changes nothing is still a
// successful statement. The same holds for the other updates by uid below.
bool ThreadDao::updateUnreadCount(const QString &uid, int count)
{
    QSqlQuery query = StoreSql::preparedForUid(QStringLiteral(R"(
        UPDATE threads
        SET unread_count = :count, unread = :unread
        WHERE uid = :uid)"),
                             uid);
    query.bindValue(QStringLiteral(":count"), count);
    // Keeps the flag in step with the count: 3 stores 1, while 0 or a negative count stores 0. The
    // count itself is written unchanged.
    query.bindValue(QStringLiteral(":unread"), count > 0 ? 1 : 0);
    return StoreSql::run(query, "Failed to update unread count:");
}

// The addition happens inside the statement, so the current count need not be read first and no
// other write can slip in between. A count of 3 becomes 4, and the flag is set whatever it was.
bool ThreadDao::incrementUnreadCount(const QString &uid)
{
    QSqlQuery query = StoreSql::preparedForUid(QStringLiteral(R"(
        UPDATE threads
        SET unread_count = unread_count + 1, unread = 1
        WHERE uid = :uid)"),
                             uid);
    return StoreSql::run(query, "Failed to increment unread count:");
}

bool ThreadDao::clearUnreadCount(const QString &uid)
{
    return updateUnreadCount(uid, 0);
}

bool ThreadDao::updateLastMessage(const QString &uid, const QString &content)
{
    QSqlQuery query = StoreSql::preparedForUid(QStringLiteral(R"(
        UPDATE threads
        SET content = :content, updated_at = :updated_at
        WHERE uid = :uid)"),
                             uid);
    query.bindValue(QStringLiteral(":content"), content);
    // Moves the thread to the front of the lists ordered by updated_at. The time is the moment of
    // this call in whole seconds, not the sending time of the message.
    query.bindValue(QStringLiteral(":updated_at"), QDateTime::currentSecsSinceEpoch());
    return StoreSql::run(query, "Failed to update last message:");
}

// Leaves updated_at alone, as setMuted and updateStatus do, so changing such a setting does not
// reorder the lists.
bool ThreadDao::setPinned(const QString &uid, bool pinned)
{
    QSqlQuery query = StoreSql::preparedForUid(QStringLiteral("UPDATE threads SET is_pinned = :pinned WHERE uid = :uid"), uid);
    query.bindValue(QStringLiteral(":pinned"), pinned ? 1 : 0);
    return StoreSql::run(query, "Failed to set pinned:");
}

bool ThreadDao::setMuted(const QString &uid, bool muted)
{
    QSqlQuery query = StoreSql::preparedForUid(QStringLiteral("UPDATE threads SET is_muted = :muted WHERE uid = :uid"), uid);
    query.bindValue(QStringLiteral(":muted"), muted ? 1 : 0);
    return StoreSql::run(query, "Failed to set muted:");
}

bool ThreadDao::updateStatus(const QString &uid, ThreadStatus status)
{
    QSqlQuery query = StoreSql::preparedForUid(QStringLiteral("UPDATE threads SET status = :status WHERE uid = :uid"), uid);
    query.bindValue(QStringLiteral(":status"), static_cast<int>(status));
    return StoreSql::run(query, "Failed to update thread status:");
}

bool ThreadDao::removeByUid(const QString &uid)
{
    QSqlQuery query = StoreSql::preparedForUid(QStringLiteral("DELETE FROM threads WHERE uid = :uid"), uid);
    if (!StoreSql::run(query, "Failed to remove thread:"))
        return false;
    // Sent once the DELETE has run without error, also when no row had this uid.
    emit threadRemoved(uid);
    return true;
}

// Emits no threadRemoved for the rows it deletes, so whoever holds a list of threads has to reload
// it after this call.
bool ThreadDao::clearAll()
{
    return StoreSql::runDirect(QStringLiteral("DELETE FROM threads"), "Failed to clear all threads:");
}

} // namespace Zorvanta
