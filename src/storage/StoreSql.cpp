/*
 * Helpers through which the stores run SQL on the database manager's connection. A caller prepares
 * a statement, binds its values and passes the query to run, which logs a failure and returns
 * false.
 */
#include "storage/StoreSql.h"

namespace Zorvanta::StoreSql {

QSqlQuery newQuery()
{
    return QSqlQuery(DatabaseManager::instance()->database());
}

QSqlQuery prepared(const QString &statement)
{
    QSqlQuery query = newQuery();
    query.prepare(statement);
    return query;
}

QSqlQuery preparedForUid(const QString &statement, const QString &uid)
{
    QSqlQuery query = prepared(statement);
    query.bindValue(QStringLiteral(":uid"), uid);
    return query;
}

bool runDirect(const QString &statement, const char *failureText)
{
    QSqlQuery query = newQuery();
    if (query.exec(statement))
        return true;
    warn(failureText, query);
    return false;
}

QVariant seconds(const QDateTime &time)
{
    // NULL keeps a missing time apart from 0, which would read as the start of 1970.
    if (!time.isValid())
        return QVariant(QMetaType::fromType<qint64>());
    return time.toSecsSinceEpoch();
}

// The keyword hi becomes %hi%, found anywhere in the text; an empty keyword gives %%, which
// matches any text.
QString likePattern(const QString &keyword)
{
    return QLatin1Char('%') + keyword + QLatin1Char('%');
}

QString withPage(const QString &statement, int limit, int offset)
{
    if (limit <= 0)
        return statement;
    if (offset <= 0)
        return statement + QStringLiteral(" LIMIT :limit");
    return statement + QStringLiteral(" LIMIT :limit OFFSET :offset");
}

// The tests mirror those in withPage, so only placeholders present in the statement get a value.
void bindPage(QSqlQuery &query, int limit, int offset)
{
    if (limit <= 0)
        return;
    query.bindValue(QStringLiteral(":limit"), limit);
    if (offset > 0)
        query.bindValue(QStringLiteral(":offset"), offset);
}

bool run(QSqlQuery &query, const char *failureText)
{
    if (query.exec())
        return true;
    warn(failureText, query);
    return false;
}

void warn(const char *failureText, const QSqlQuery &query)
{
    qWarning().noquote() << failureText << query.lastError().text();
}

} // namespace Zorvanta::StoreSql
