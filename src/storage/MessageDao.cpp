/*
 * Stores chat messages as rows and turns rows back into message objects. Inserts share one
 * statement filled by bindMessageParams, and the finders pass their rows to messageFromQuery, the
 * mapping in the other direction, so both must stay in step with the table's columns. StoreSql
 * supplies the connection and the running of statements. Signals follow only a successful single
 * insert or a removal by uid; the batch, bulk and update calls emit none.
 */
#include "storage/MessageDao.h"

#include "storage/StoreSql.h"

#include <QJsonDocument>

namespace Zorvanta {

namespace {

// REPLACE deletes a row with the same uid and inserts a new one instead of changing it. The
// statement therefore names all thirteen columns: one left out would fall back to its default each
// time a message is saved again.
const QString InsertStatement = QStringLiteral(R"(
    INSERT OR REPLACE INTO messages (
        uid, type, status, content, extra, created_at,
        thread_uid, user_uid, user_name, user_avatar,
        is_deleted, recalled_at, extra_data
    ) VALUES (
        :uid, :type, :status, :content, :extra, :created_at,
        :thread_uid, :user_uid, :user_name, :user_avatar,
        :is_deleted, :recalled_at, :extra_data
    ))");

} // namespace

const QString &MessageDao::insertStatement()
{
    return InsertStatement;
}

namespace {

// A QVariant with a type but no value, which Qt binds as SQL NULL and not as an empty string.
const QVariant NullText = QVariant(QMetaType::fromType<QString>());

} // namespace

MessageDao::MessageDao(QObject *parent)
    : QObject(parent)
{
}

// The query must already be prepared with InsertStatement, and message must not be null, as it is
// used unchecked.
void MessageDao::bindMessageParams(QSqlQuery &query, const MessagePtr &message)
{
    query.bindValue(QStringLiteral(":uid"), message->uid);
    query.bindValue(QStringLiteral(":type"), static_cast<int>(message->type));
    query.bindValue(QStringLiteral(":status"), static_cast<int>(message->status));
    // Raw text is stored unchanged when there is some; otherwise the content record is written as
    // JSON without spaces or line breaks, for instance {"text":"hi"}.
    const QString content = !message->rawContent.isEmpty()
        ? message->rawContent
        : QString::fromUtf8(QJsonDocument(message->content.toJson()).toJson(QJsonDocument::Compact));
    query.bindValue(QStringLiteral(":content"), content);
    query.bindValue(QStringLiteral(":extra"), message->extra);
    query.bindValue(QStringLiteral(":created_at"), StoreSql::seconds(message->createdAt));
    query.bindValue(QStringLiteral(":thread_uid"), message->threadUid);
    query.bindValue(QStringLiteral(":user_uid"), message->userUid);
    query.bindValue(QStringLiteral(":user_name"), message->userName);
    query.bindValue(QStringLiteral(":user_avatar"), message->userAvatar);
    // A save writes the state of a message that is not recalled; markAsRecalled sets these two
    // columns later, by uid.
    query.bindValue(QStringLiteral(":is_deleted"), 0);
    query.bindValue(QStringLiteral(":recalled_at"), QVariant(QMetaType::fromType<qint64>()));
    query.bindValue(QStringLiteral(":extra_data"), NullText);
}

// The query must stand on a row. Columns are fetched by name, so their order in the SELECT does
// not matter.
MessagePtr MessageDao::messageFromQuery(const QSqlQuery &query)
{
    const StoreSql::Row row(query);
    auto message = MessagePtr::create(row.text("uid"));
    message->type = static_cast<MessageType>(row.number("type"));
    message->status = static_cast<MessageStatus>(row.number("status"));
    // After the type: how the text fills the content record depends on it.
    const QString content = row.text("content");
    // With no stored text the content record stays as create made it.
    if (!content.isEmpty())
        message->setContent(content);
    message->createdAt = row.time("created_at");
    message->threadUid = row.text("thread_uid");
    message->userUid = row.text("user_uid");
    message->userName = row.text("user_name");
    message->userAvatar = row.text("user_avatar");
    message->extra = row.text("extra");
    return message;
}

bool MessageDao::insertOrUpdate(const MessagePtr &message)
{
    if (!StoreSql::insertOne(message, InsertStatement,
                             {"Invalid message", "Failed to prepare message insert:", "Failed to insert message:"},
                             bindMessageParams))
        return false;
    // Sent after the row is stored, so a directly connected slot can already read it. A replaced
    // uid is announced like a new one, since the statement does not tell them apart.
    emit messageAdded(message);
    return true;
}

// Uses the same statement and binding as a single insert, so the rows come out alike, but
// listeners get no messageAdded.
bool MessageDao::insertBatch(const QList<MessagePtr> &messages)
{
    return StoreSql::insertBatch(messages, InsertStatement,
                                 {"Failed to prepare message batch insert:", "Failed to insert message in batch:"},
                                 bindMessageParams);
}

MessagePtr MessageDao::findByUid(const QString &uid)
{
    QSqlQuery query = StoreSql::preparedForUid(QStringLiteral("SELECT * FROM messages WHERE uid = :uid"), uid);
    return StoreSql::readFirst(query, "Failed to find message by uid:", messageFromQuery);
}

QList<MessagePtr> MessageDao::findByThreadUid(const QString &threadUid, int limit, int offset)
{
    // withPage and bindPage must get the same limit and offset, as one writes the placeholders and
    // the other fills them. Limit 20 with offset 40 skips the 40 newest messages and returns the
    // next 20.
    QSqlQuery query = StoreSql::prepared(StoreSql::withPage(
        QStringLiteral("SELECT * FROM messages WHERE thread_uid = :thread_uid ORDER BY created_at DESC"), limit, offset));
    query.bindValue(QStringLiteral(":thread_uid"), threadUid);
    StoreSql::bindPage(query, limit, offset);
    return StoreSql::readAll(query, "Failed to find messages by thread uid:", messageFromQuery);
}

// Page 2 of size 20 starts at offset 40. A page size of 0 returns the whole thread, and a negative
// page gives the same rows as page 0.
QList<MessagePtr> MessageDao::findHistoryByThreadUid(const QString &threadUid, int pageSize, int page)
{
    return findByThreadUid(threadUid, pageSize, pageSize * page);
}

QList<MessagePtr> MessageDao::findByTimeRange(const QString &threadUid, const QDateTime &start, const QDateTime &end)
{
    QSqlQuery query = StoreSql::prepared(QStringLiteral(R"(
        SELECT * FROM messages
        WHERE thread_uid = :thread_uid
        AND created_at >= :start_time
        AND created_at <= :end_time
        ORDER BY created_at DESC)"));
    query.bindValue(QStringLiteral(":thread_uid"), threadUid);
    // Bounds lose their fraction just as stored times do: an end of 10:00:05.200 still includes a
    // message from 10:00:05.900. An invalid bound becomes NULL, which no comparison matches, so
    // the list is empty.
    query.bindValue(QStringLiteral(":start_time"), StoreSql::seconds(start));
    query.bindValue(QStringLiteral(":end_time"), StoreSql::seconds(end));
    return StoreSql::readAll(query, "Failed to find messages by time range:", messageFromQuery);
}

QList<MessagePtr> MessageDao::searchMessages(const QString &threadUid, const QString &keyword, int limit)
{
    QString statement = QStringLiteral("SELECT * FROM messages WHERE content LIKE :keyword");
    // The same test guards the bind below, so the placeholder and its value come and go together.
    if (!threadUid.isEmpty())
        statement += QStringLiteral(" AND thread_uid = :thread_uid");
    statement += QStringLiteral(" ORDER BY created_at DESC LIMIT :limit");
    QSqlQuery query = StoreSql::prepared(statement);
    query.bindValue(QStringLiteral(":keyword"), StoreSql::likePattern(keyword));
    if (!threadUid.isEmpty())
        query.bindValue(QStringLiteral(":thread_uid"), threadUid);
    // Bound as given: 0 returns nothing here, whereas in findByThreadUid it means all.
    query.bindValue(QStringLiteral(":limit"), limit);
    return StoreSql::readAll(query, "Failed to search messages:", messageFromQuery);
}

// SQLite sorts NULL lowest, so a message without a time is picked only when the thread has none
// with one.
MessagePtr MessageDao::findLastMessage(const QString &threadUid)
{
    QSqlQuery query = StoreSql::prepared(QStringLiteral(R"(
        SELECT * FROM messages
        WHERE thread_uid = :thread_uid
        ORDER BY created_at DESC
        LIMIT 1)"));
    query.bindValue(QStringLiteral(":thread_uid"), threadUid);
    return StoreSql::readFirst(query, "Failed to find last message:", messageFromQuery);
}

// Recalled messages count too, as is_deleted is not tested. A result of 0 means either no messages
// or a failed query, which only the warning tells apart.
int MessageDao::countByThreadUid(const QString &threadUid)
{
    QSqlQuery query = StoreSql::prepared(QStringLiteral("SELECT COUNT(*) FROM messages WHERE thread_uid = :thread_uid"));
    query.bindValue(QStringLiteral(":thread_uid"), threadUid);
    if (!StoreSql::run(query, "Failed to count messages:"))
        return 0;
    return query.next() ? query.value(0).toInt() : 0;
}

bool MessageDao::removeByUid(const QString &uid)
{
    QSqlQuery query = StoreSql::preparedForUid(QStringLiteral("DELETE FROM messages WHERE uid = :uid"), uid);
    if (!StoreSql::run(query, "Failed to remove message:"))
        return false;
    // Success means that the statement ran, so the signal is also sent when no row had this uid.
    emit messageRemoved(uid);
    return true;
}

bool MessageDao::removeByThreadUid(const QString &threadUid)
{
    QSqlQuery query = StoreSql::prepared(QStringLiteral("DELETE FROM messages WHERE thread_uid = :thread_uid"));
    query.bindValue(QStringLiteral(":thread_uid"), threadUid);
    return StoreSql::run(query, "Failed to remove messages by thread:");
}

int MessageDao::removeMessagesBefore(const QDateTime &before)
{
    QSqlQuery query = StoreSql::prepared(QStringLiteral("DELETE FROM messages WHERE created_at < :before_time"));
    // A cut-off of 10:00:05.700 is bound as 10:00:05, so messages of that second stay. Rows
    // without a time are never matched.
    query.bindValue(QStringLiteral(":before_time"), StoreSql::seconds(before));
    if (!StoreSql::run(query, "Failed to remove messages before:"))
        return 0;
    return query.numRowsAffected();
}

bool MessageDao::updateStatus(const QString &uid, MessageStatus status)
{
    QSqlQuery query = StoreSql::prepared(QStringLiteral("UPDATE messages SET status = :status WHERE uid = :uid"));
    query.bindValue(QStringLiteral(":status"), static_cast<int>(status));
    query.bindValue(QStringLiteral(":uid"), uid);
    return StoreSql::run(query, "Failed to update message status:");
}

// The row and its text stay in the table. The recall time comes from this machine's clock, in
// seconds like created_at.
bool MessageDao::markAsRecalled(const QString &uid)
{
    QSqlQuery query = StoreSql::prepared(QStringLiteral(R"(
        UPDATE messages
        SET is_deleted = 1, recalled_at = :recalled_at
        WHERE uid = :uid)"));
    query.bindValue(QStringLiteral(":recalled_at"), QDateTime::currentSecsSinceEpoch());
    query.bindValue(QStringLiteral(":uid"), uid);
    return StoreSql::run(query, "Failed to mark message as recalled:");
}

bool MessageDao::clearAll()
{
    return StoreSql::runDirect(QStringLiteral("DELETE FROM messages"), "Failed to clear all messages:");
}

} // namespace Zorvanta
