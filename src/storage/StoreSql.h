#pragma once

#include "storage/DatabaseManager.h"

#include <QDateTime>
#include <QDebug>
#include <QList>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <type_traits>

// What the three stores share: the connection, value encodings, paging and batch writes.
namespace Zorvanta::StoreSql {

// A statement on the database manager's connection, open or not.
QSqlQuery newQuery();
// The same, prepared; a failed prepare shows up when the statement runs.
QSqlQuery prepared(const QString &statement);
// Prepared, with ":uid" bound.
QSqlQuery preparedForUid(const QString &statement, const QString &uid);
// Runs a statement without values directly.
bool runDirect(const QString &statement, const char *failureText);

// Whole seconds since the epoch; an invalid time is stored as NULL.
QVariant seconds(const QDateTime &time);

// The keyword between two "%", not escaped: "%" and "_" inside it stay wildcards.
QString likePattern(const QString &keyword);

// " LIMIT :limit" only for a positive limit, " OFFSET :offset" only then and for a positive offset.
QString withPage(const QString &statement, int limit, int offset);
void bindPage(QSqlQuery &query, int limit, int offset);

// The operation's failure text followed by the driver's error text.
void warn(const char *failureText, const QSqlQuery &query);

// Runs the prepared statement; a failure is logged with the operation's text.
bool run(QSqlQuery &query, const char *failureText);

// One row of a result, read by column name: NULL reads as 0, false, empty text or the epoch.
class Row
{
public:
    explicit Row(const QSqlQuery &query)
        : m_record(query.record())
    {
    }

    QString text(const char *column) const { return value(column).toString(); }
    int number(const char *column) const { return value(column).toInt(); }
    qint64 bigNumber(const char *column) const { return value(column).toLongLong(); }
    bool flag(const char *column) const { return value(column).toBool(); }
    QDateTime time(const char *column) const { return QDateTime::fromSecsSinceEpoch(bigNumber(column)); }

private:
    QVariant value(const char *column) const { return m_record.value(QLatin1String(column)); }

    QSqlRecord m_record;
};

// Runs the statement and reads every row with fromQuery; empty on failure.
template <typename FromQuery>
auto readAll(QSqlQuery &query, const char *failureText, FromQuery fromQuery) -> QList<decltype(fromQuery(query))>
{
    QList<decltype(fromQuery(query))> records;
    if (!run(query, failureText))
        return records;
    while (query.next())
        records.append(fromQuery(query));
    return records;
}

// Runs the statement and reads its first row; a null pointer on failure or without a row.
template <typename FromQuery>
auto readFirst(QSqlQuery &query, const char *failureText, FromQuery fromQuery) -> decltype(fromQuery(query))
{
    if (!run(query, failureText) || !query.next())
        return {};
    return fromQuery(query);
}

// A binder may return void, or bool to stop a write after logging its own reason.
template <typename Bind, typename Ptr>
bool bindRecord(Bind &bind, QSqlQuery &query, const Ptr &record)
{
    if constexpr (std::is_void_v<decltype(bind(query, record))>) {
        bind(query, record);
        return true;
    } else {
        return bind(query, record);
    }
}

struct InsertTexts
{
    const char *invalidRecord;
    const char *prepareFailure;
    const char *insertFailure;
};

// Writes one record, refusing a null one or one without a uid.
template <typename Ptr, typename Bind>
bool insertOne(const Ptr &record, const QString &statement, const InsertTexts &texts, Bind bind)
{
    if (!record || record->uid.isEmpty()) {
        qWarning().noquote() << texts.invalidRecord;
        return false;
    }
    QSqlQuery query = newQuery();
    if (!query.prepare(statement)) {
        warn(texts.prepareFailure, query);
        return false;
    }
    return bindRecord(bind, query, record) && run(query, texts.insertFailure);
}

struct BatchTexts
{
    const char *prepareFailure;
    const char *insertFailure;
};

// Writes the records in one transaction with one prepared statement; records without a uid are
// skipped. The first failure rolls everything back.
template <typename Ptr, typename Bind>
bool insertBatch(const QList<Ptr> &records, const QString &statement, const BatchTexts &texts, Bind bind)
{
    if (records.isEmpty())
        return true;
    DatabaseManager *manager = DatabaseManager::instance();
    if (!manager->transaction()) {
        qWarning().noquote() << "Failed to start transaction";
        return false;
    }
    QSqlQuery query(manager->database());
    if (!query.prepare(statement)) {
        warn(texts.prepareFailure, query);
        manager->rollback();
        return false;
    }
    for (const Ptr &record : records) {
        if (!record || record->uid.isEmpty())
            continue;
        if (!bindRecord(bind, query, record)) {
            manager->rollback();
            return false;
        }
        if (!query.exec()) {
            warn(texts.insertFailure, query);
            manager->rollback();
            return false;
        }
    }
    if (!manager->commit()) {
        qWarning().noquote() << "Failed to commit transaction";
        manager->rollback();
        return false;
    }
    return true;
}

} // namespace Zorvanta::StoreSql
