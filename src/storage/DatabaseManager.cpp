#include "storage/DatabaseManager.h"

#include "storage/UserTokenVault.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

namespace Zorvanta {

namespace {

// How long the start-up waits for a file another process holds locked (the driver's own wait,
// five seconds, holds for every later statement).
constexpr int StartupLockWaitMs = 2000;

// SQLite's primary result codes, as the driver reports them.
enum SqliteResult { Busy = 5, Locked = 6, Corrupt = 11, NotADatabase = 26 };

int sqliteResult(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xff : 0;
}

bool isUnreadable(const QSqlError &error)
{
    const int result = sqliteResult(error);
    return result == Corrupt || result == NotADatabase;
}

bool isLocked(const QSqlError &error)
{
    const int result = sqliteResult(error);
    return result == Busy || result == Locked;
}

// Reads the header and the schema: the first statement that meets a damaged file, or one that
// another process keeps readers out of.
QSqlError readSchema(const QSqlDatabase &database)
{
    QSqlQuery query(database);
    return query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) ? QSqlError() : query.lastError();
}

int lockWait(const QSqlDatabase &database)
{
    QSqlQuery query(database);
    return query.exec(QStringLiteral("PRAGMA busy_timeout")) && query.next() ? query.value(0).toInt() : -1;
}

void setLockWait(const QSqlDatabase &database, int milliseconds)
{
    if (milliseconds >= 0)
        QSqlQuery(database).exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(milliseconds));
}

// Beside the file, never over an earlier copy: "zorvanta.db.damaged-<time>", numbered when taken.
QString freeAsidePath(const QString &path)
{
    const QString stem = path + QStringLiteral(".damaged-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString candidate = stem;
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = stem + QStringLiteral("-%1").arg(n);
    return candidate;
}

} // namespace

const QString DatabaseManager::DATABASE_NAME = QStringLiteral("zorvanta.db");
std::atomic<DatabaseManager *> DatabaseManager::s_instance{nullptr};
QMutex DatabaseManager::s_mutex;

DatabaseManager *DatabaseManager::instance()
{
    if (DatabaseManager *manager = s_instance.load(std::memory_order_acquire))
        return manager;
    QMutexLocker lock(&s_mutex);
    if (!s_instance.load(std::memory_order_relaxed))
        s_instance.store(new DatabaseManager, std::memory_order_release);
    return s_instance.load(std::memory_order_relaxed);
}

DatabaseManager::DatabaseManager(QObject *parent)
    : QObject(parent)
{
}

DatabaseManager::~DatabaseManager()
{
    close();
}

bool DatabaseManager::initialize(const QString &dataDir)
{
    if (m_initialized) {
        qWarning().noquote() << "Database already initialized";
        return true;
    }
    m_lockedOut = false;

    QString folder = dataDir;
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir().mkpath(folder);
    }
    m_databasePath = QDir(folder).absoluteFilePath(DATABASE_NAME);

    if (!open())
        return false;
    const int driverLockWait = lockWait(m_database);
    setLockWait(m_database, StartupLockWaitMs);
    const QSqlError readError = readSchema(m_database);
    if (isUnreadable(readError)) {
        // Kept for whoever wants to look into it; every later start would fail on it.
        if (!moveUnreadableFileAside(readError))
            return fail(QStringLiteral("Failed to create database tables"));
        if (!open())
            return false;
        setLockWait(m_database, StartupLockWaitMs);
    }
    if (isLocked(readError))
        return giveWayToLockHolder();
    if (!createTables())
        return isLocked(m_schemaError) ? giveWayToLockHolder() : fail(QStringLiteral("Failed to create database tables"));

    const int version = getDatabaseVersion();
    if (version < DATABASE_VERSION) {
        qDebug().noquote() << "Upgrading database from version" << version << "to" << DATABASE_VERSION;
        if (!setDatabaseVersion(DATABASE_VERSION))
            qWarning().noquote() << "Database upgrade failed, continuing with current version";
    } else if (version > DATABASE_VERSION) {
        // A later release made this file; writing our number over its own would hide that.
        qWarning().noquote() << "Database version" << version << "is newer than this client's version"
                             << DATABASE_VERSION << "- keeping it";
    }
    setLockWait(m_database, driverLockWait);

    m_initialized = true;
    qDebug().noquote() << "Database initialized successfully";
    return true;
}

bool DatabaseManager::open()
{
    // A close() keeps the connection registered; opening it again must not register a second.
    const QString name = QString::fromLatin1(QSqlDatabase::defaultConnection);
    m_database = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                              : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    m_database.setDatabaseName(m_databasePath);
    if (!m_database.open()) {
        const QString message = QStringLiteral("Failed to open database: %1").arg(m_database.lastError().text());
        qCritical().noquote() << message;
        emit errorOccurred(message);
        return false;
    }
    qDebug().noquote() << "Database opened:" << m_databasePath;
    return true;
}

bool DatabaseManager::moveUnreadableFileAside(const QSqlError &error)
{
    m_database.close();
    const QString aside = freeAsidePath(m_databasePath);
    if (!QFile::rename(m_databasePath, aside)) {
        qCritical().noquote() << "Failed to move the unreadable database file aside:" << m_databasePath;
        return false;
    }
    // A journal belongs to its file: played back into the new one, it would damage that too.
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        const QString companion = m_databasePath + QLatin1String(suffix);
        if (QFileInfo::exists(companion) && !QFile::rename(companion, aside + QLatin1String(suffix))) {
            qCritical().noquote() << "Failed to move the unreadable database file aside:" << companion;
            return false;
        }
    }
    qWarning().noquote() << "Unreadable database file moved aside to:" << aside
                         << QStringLiteral("(%1); a new one is made").arg(error.databaseText());
    return true;
}

bool DatabaseManager::giveWayToLockHolder()
{
    m_lockedOut = true;
    const QString message = QStringLiteral("Database is locked by another process: %1").arg(m_databasePath);
    qWarning().noquote() << message;
    emit errorOccurred(message);
    close();
    return false;
}

bool DatabaseManager::fail(const QString &message)
{
    qCritical().noquote() << message;
    emit errorOccurred(message);
    close();
    return false;
}

void DatabaseManager::close()
{
    if (!m_database.isOpen())
        return;
    m_database.close();
    m_initialized = false;
    qDebug().noquote() << "Database closed";
}

QSqlDatabase DatabaseManager::database() const
{
    return m_database;
}

bool DatabaseManager::transaction()
{
    return m_database.transaction();
}

bool DatabaseManager::commit()
{
    return m_database.commit();
}

bool DatabaseManager::rollback()
{
    return m_database.rollback();
}

int DatabaseManager::getDatabaseVersion()
{
    QSqlQuery query(m_database);
    if (!query.exec(QStringLiteral("SELECT value FROM metadata WHERE key = 'version'")) || !query.next())
        return 0;
    return query.value(0).toInt();
}

bool DatabaseManager::setDatabaseVersion(int version)
{
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO metadata (key, value) VALUES ('version', :version)"));
    query.bindValue(QStringLiteral(":version"), version);
    return query.exec();
}

bool DatabaseManager::upgradeDatabase(int fromVersion, int toVersion)
{
    Q_UNUSED(fromVersion)
    return setDatabaseVersion(toVersion);
}

bool DatabaseManager::clearAllTables()
{
    if (!m_initialized)
        return false;
    // The users' token entries in the credential store go with the table.
    const bool dropped = UserTokenVault::removeWithRows(m_database, [this] {
        const QStringList tables = m_database.tables(QSql::Tables);
        for (const QString &table : tables) {
            // SQLite's own tables (sqlite_sequence) cannot be dropped and empty themselves.
            if (table.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
                continue;
            // Quoted here rather than by the driver, which leaves some names bare and splits at dots.
            QString quoted = table;
            quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
            QSqlQuery query(m_database);
            if (!query.exec(QStringLiteral("DROP TABLE IF EXISTS \"%1\"").arg(quoted))) {
                qWarning().noquote() << "Failed to drop table" << table << query.lastError().text();
                return false;
            }
        }
        return true;
    });
    return dropped && createTables();
}

} // namespace Zorvanta
