#include "storage/DatabaseManager.h"

#include "storage/UserTokenVault.h"

#include <QDebug>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

namespace Zorvanta {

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

    QString folder = dataDir;
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir().mkpath(folder);
    }
    m_databasePath = QDir(folder).absoluteFilePath(DATABASE_NAME);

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

    if (!createTables()) {
        const QString message = QStringLiteral("Failed to create database tables");
        qCritical().noquote() << message;
        emit errorOccurred(message);
        close();
        return false;
    }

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

    m_initialized = true;
    qDebug().noquote() << "Database initialized successfully";
    return true;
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
