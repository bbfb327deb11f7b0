#include "storage/DatabaseManager.h"

#include "storage/UserTokenVault.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QStandardPaths>

namespace Zorvanta {

namespace {

// How long the start-up waits for a file another process holds locked (the driver's own wait,
// five seconds, holds for every later statement).
constexpr int StartupLockWaitMs = 2000;

// SQLite's primary result codes, as the driver reports them.
enum SqliteResult { Error = 1, Busy = 5, Locked = 6, Corrupt = 11, NotADatabase = 26 };

int sqliteResult(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xff : 0;
}

// What SQLite answers for a damaged file, and for a healthy one whose schema or format it does
// not know (a later release's): which of the two it is takes a closer look.
bool isUnreadable(const QSqlError &error)
{
    const int result = sqliteResult(error);
    return result == Error || result == Corrupt || result == NotADatabase;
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

// The 100-byte header as every SQLite writes it: the magic text, a page size of a power of two
// from 512 to 65536 (1 stands for 65536), and the payload fractions the format fixes at 64, 32, 32.
bool hasSqliteHeader(const QByteArray &header)
{
    if (header.size() < 100 || !header.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return false;
    const int stored = (quint8(header.at(16)) << 8) | quint8(header.at(17));
    const int pageSize = stored == 1 ? 65536 : stored;
    const bool powerOfTwo = pageSize >= 512 && (pageSize & (pageSize - 1)) == 0;
    return powerOfTwo && quint8(header.at(21)) == 64 && quint8(header.at(22)) == 32 && quint8(header.at(23)) == 32;
}

quint32 bigEndian32(const QByteArray &bytes, int at)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

// This SQLite's version as its header field writes it: 3.40.1 is 3040001.
quint32 sqliteVersionNumber()
{
    static const quint32 number = [] {
        const QString name = QStringLiteral("zorvanta-version-probe");
        quint32 found = 0;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(QStringLiteral(":memory:"));
            if (db.open()) {
                QSqlQuery query(db);
                if (query.exec(QStringLiteral("SELECT sqlite_version()")) && query.next()) {
                    const QStringList parts = query.value(0).toString().split(QLatin1Char('.'));
                    if (parts.size() >= 3)
                        found = parts.at(0).toUInt() * 1000000 + parts.at(1).toUInt() * 1000 + parts.at(2).toUInt();
                }
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(name);
        return found;
    }();
    return number;
}

// Written by a later release, as the header says: a file or schema format this SQLite does not
// know, or the version of the SQLite that wrote it last (valid while the number beside it matches
// the change counter) above this one's. A file this SQLite or an earlier one wrote and that it
// still cannot read is damaged.
bool writtenByALaterRelease(const QByteArray &header)
{
    if (quint8(header.at(18)) > 2 || quint8(header.at(19)) > 2 || bigEndian32(header, 44) > 4)
        return true;
    const bool writerKnown = bigEndian32(header, 92) == bigEndian32(header, 24);
    return writerKnown && bigEndian32(header, 96) > sqliteVersionNumber();
}

// SQLite's own check of every page, on a read-only connection of its own. The schema is read as
// far as this SQLite understands it: a table it cannot parse is left out, so its pages show as
// used by nothing, which is all the check can say of them. Any other finding is damage, and so is
// a file whose pages SQLite cannot even read for the check; a format it does not read is not.
bool pagesAreDamaged(const QString &path)
{
    const QString name = QStringLiteral("zorvanta-page-check");
    bool damaged = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("PRAGMA writable_schema = ON"));
            if (!query.exec(QStringLiteral("PRAGMA integrity_check"))) {
                damaged = sqliteResult(query.lastError()) == Corrupt;
            } else {
                static const QRegularExpression unreached(QStringLiteral("^Page \\d+:? (is )?never used$"));
                while (!damaged && query.next()) {
                    for (const QString &line : query.value(0).toString().split(QLatin1Char('\n'))) {
                        if (line != QLatin1String("ok") && !line.startsWith(QLatin1String("*** in database"))
                            && !unreached.match(line).hasMatch())
                            damaged = true;
                    }
                }
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return damaged;
}

// Damaged: the file does not start with SQLite's header, no later release wrote it, or SQLite
// finds its pages damaged. A file that cannot even be read here is not judged so.
bool isDamaged(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(100);
    if (!hasSqliteHeader(header) || !writtenByALaterRelease(header))
        return true;
    file.close();
    return pagesAreDamaged(path);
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
    m_unusable = false;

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
        // A later release's healthy file: what it holds is for that release to read again.
        if (!isDamaged(m_databasePath))
            return leaveUnusableFile(readError);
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

bool DatabaseManager::leaveUnusableFile(const QSqlError &error)
{
    m_unusable = true;
    const QString message = QStringLiteral("Database %1 is not damaged, but this client cannot use it (%2): left as it is")
                                .arg(m_databasePath, error.databaseText());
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
