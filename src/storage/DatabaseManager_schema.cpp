/*
 * Builds the database layout on the manager's connection, which must be open first. createTables
 * makes the metadata table itself, then calls one method for each other table, and these pass
 * their SQL to the shared createTable. The first table that fails ends the run with false and
 * leaves its error in m_schemaError. The version is looked at last, so it is written only once the
 * tables exist.
 */
#include "storage/DatabaseManager.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

// The schema: six tables and their indexes. Existing tables are left as they are.
namespace Zorvanta {

bool DatabaseManager::createTables()
{
    // The table methods do not clear this themselves, so an error from an earlier run would
    // otherwise remain after a successful one.
    m_schemaError = QSqlError();
    QSqlQuery query(m_database);
    // Made directly, as there is no index to add: the primary key already serves lookups by key.
    if (!query.exec(QStringLiteral(R"(
        CREATE TABLE IF NOT EXISTS metadata (
            key TEXT PRIMARY KEY,
            value TEXT
        ))"))) {
        // Copied to the member because the query, and its error with it, is gone once the method
        // returns.
        m_schemaError = query.lastError();
        qCritical().noquote() << "Failed to create metadata table:" << query.lastError().text();
        return false;
    }
    // The || stops at the first false: if the threads table fails, messages, conversations and
    // files are not tried. Tables made up to then are not undone here.
    if (!createUsersTable() || !createThreadsTable() || !createMessagesTable() || !createConversationsTable()
        || !createFilesTable())
        return false;

    // Only a missing or unreadable version becomes ours: a later release's number stays.
    if (getDatabaseVersion() < DATABASE_VERSION)
        setDatabaseVersion(DATABASE_VERSION);
    return true;
}

// The table comes before its indexes because an index needs an existing table. With IF NOT EXISTS
// in the SQL, a column added to a statement reaches new files only; on an older file an index on
// that column fails, yet the result is still true and m_schemaError stays as it was.
bool DatabaseManager::createTable(const char *failureText, const QString &statement, const QStringList &indexes)
{
    QSqlQuery query(m_database);
    if (!query.exec(statement)) {
        m_schemaError = query.lastError();
        qCritical().noquote() << failureText << query.lastError().text();
        return false;
    }
    // An index that cannot be made costs speed only.
    for (const QString &index : indexes)
        query.exec(index);
    return true;
}

// The primary key has an index of its own, so uid is not in the list of indexes.
bool DatabaseManager::createUsersTable()
{
    return createTable("Failed to create users table:", QStringLiteral(R"(
        CREATE TABLE IF NOT EXISTS users (
            uid TEXT PRIMARY KEY,
            type INTEGER,
            status INTEGER,
            username TEXT,
            nickname TEXT,
            avatar TEXT,
            email TEXT,
            phone TEXT,
            description TEXT,
            created_at INTEGER,
            updated_at INTEGER,
            access_token TEXT,
            refresh_token TEXT,
            token_expires_at INTEGER,
            extra TEXT
        ))"),
                       {QStringLiteral("CREATE INDEX IF NOT EXISTS idx_users_username ON users(username)"),
                        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_users_email ON users(email)"),
                        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_users_nickname ON users(nickname)")});
}

// The zero defaults apply only when an insert leaves the column out; a NULL that is bound
// explicitly stays NULL.
bool DatabaseManager::createThreadsTable()
{
    return createTable("Failed to create threads table:", QStringLiteral(R"(
        CREATE TABLE IF NOT EXISTS threads (
            uid TEXT PRIMARY KEY,
            type INTEGER,
            status INTEGER,
            topic TEXT,
            title TEXT,
            avatar TEXT,
            description TEXT,
            content TEXT,
            created_at INTEGER,
            updated_at INTEGER,
            unread_count INTEGER DEFAULT 0,
            unread INTEGER DEFAULT 0,
            is_pinned INTEGER DEFAULT 0,
            is_muted INTEGER DEFAULT 0,
            is_top INTEGER DEFAULT 0,
            is_hidden INTEGER DEFAULT 0,
            star INTEGER DEFAULT 0,
            typing INTEGER DEFAULT 0,
            work_group_uid TEXT,
            agent_uid TEXT,
            visitor_uid TEXT,
            user_uid TEXT,
            user_nickname TEXT,
            user_avatar TEXT,
            extra TEXT
        ))"),
                       {QStringLiteral("CREATE INDEX IF NOT EXISTS idx_threads_type ON threads(type)"),
                        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_threads_status ON threads(status)"),
                        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_threads_updated_at ON threads(updated_at)"),
                        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_threads_user_uid ON threads(user_uid)")});
}

// MessageDao binds and reads these columns by name, so a renamed column must change there too.
// thread_uid is no foreign key: a message can be stored before its thread, and deleting a thread
// row leaves its messages in place.
bool DatabaseManager::createMessagesTable()
{
    return createTable("Failed to create messages table:", QStringLiteral(R"(
        CREATE TABLE IF NOT EXISTS messages (
            uid TEXT PRIMARY KEY,
            type INTEGER,
            status INTEGER,
            content TEXT,
            extra TEXT,
            created_at INTEGER,
            thread_uid TEXT,
            user_uid TEXT,
            user_name TEXT,
            user_avatar TEXT,
            is_deleted INTEGER DEFAULT 0,
            recalled_at INTEGER,
            extra_data TEXT
        ))"),
                       {QStringLiteral("CREATE INDEX IF NOT EXISTS idx_messages_thread_uid ON messages(thread_uid)"),
                        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_messages_type ON messages(type)"),
                        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_messages_created_at ON messages(created_at)"),
                        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_messages_user_uid ON messages(user_uid)")});
}

// UNIQUE allows one row per thread_uid, so a plain second insert for the same thread fails. Rows
// with a NULL thread_uid do not clash, as SQLite counts NULLs as different.
bool DatabaseManager::createConversationsTable()
{
    return createTable("Failed to create conversations table:", QStringLiteral(R"(
        CREATE TABLE IF NOT EXISTS conversations (
            uid TEXT PRIMARY KEY,
            thread_uid TEXT UNIQUE,
            settings TEXT,
            draft_message TEXT,
            last_read_at INTEGER,
            muted_until INTEGER,
            extra TEXT
        ))"),
                       {QStringLiteral(
                           "CREATE INDEX IF NOT EXISTS idx_conversations_thread_uid ON conversations(thread_uid)")});
}

// SQLite integers hold up to 64 bits, so file_size is not bound to the range of an int.
bool DatabaseManager::createFilesTable()
{
    return createTable("Failed to create files table:", QStringLiteral(R"(
        CREATE TABLE IF NOT EXISTS files (
            uid TEXT PRIMARY KEY,
            file_name TEXT,
            file_path TEXT,
            file_url TEXT,
            file_type TEXT,
            file_size INTEGER,
            mime_type TEXT,
            status INTEGER DEFAULT 0,
            progress INTEGER DEFAULT 0,
            created_at INTEGER,
            extra TEXT
        ))"),
                       {QStringLiteral("CREATE INDEX IF NOT EXISTS idx_files_status ON files(status)"),
                        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_files_created_at ON files(created_at)")});
}

} // namespace Zorvanta
