#pragma once

#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include <atomic>

namespace Zorvanta {

// The application's one SQLite connection: opens "zorvanta.db", creates the schema, keeps the
// schema version in the metadata table and hands the connection to the stores.
class DatabaseManager : public QObject
{
    Q_OBJECT

public:
    static const QString DATABASE_NAME;
    static constexpr int DATABASE_VERSION = 1;

    static DatabaseManager *instance();

    explicit DatabaseManager(QObject *parent = nullptr);
    ~DatabaseManager() override;

    // An empty dataDir means the application data folder, which is then created; a given
    // folder is used as it is. Once initialised, later calls change nothing. A damaged file (not
    // SQLite's header, or pages SQLite finds damaged) is moved aside, kept as it is, and a new one
    // made. A healthy file this client cannot use (a later release's schema or format), and one
    // another process holds locked past a short wait, are left alone, and the result is false.
    bool initialize(const QString &dataDir = QString());
    void close();
    // Whether the last initialize gave up because another process held the file locked.
    bool isLockedByAnotherProcess() const { return m_lockedOut; }
    // Whether the last initialize gave up on a healthy file this client cannot use.
    bool isUnusableByThisClient() const { return m_unusable; }
    // Either: the file is left as it was, and a run can go on without it.
    bool isLeftAlone() const { return m_lockedOut || m_unusable; }

    QSqlDatabase database() const;
    bool transaction();
    bool commit();
    bool rollback();

    bool clearAllTables();
    int getDatabaseVersion();
    bool setDatabaseVersion(int version);
    bool upgradeDatabase(int fromVersion, int toVersion);

    bool createTables();
    bool createUsersTable();
    bool createThreadsTable();
    bool createMessagesTable();
    bool createConversationsTable();
    bool createFilesTable();

signals:
    void errorOccurred(const QString &error);

private:
    bool open();
    bool moveUnreadableFileAside(const QSqlError &error);
    bool giveWayToLockHolder();
    bool leaveUnusableFile(const QSqlError &error);
    bool fail(const QString &message);
    bool createTable(const char *failureText, const QString &statement, const QStringList &indexes);

    // Read without the lock once set; the release store publishes a fully built manager.
    static std::atomic<DatabaseManager *> s_instance;
    static QMutex s_mutex;

    QSqlDatabase m_database;
    QString m_databasePath;
    bool m_initialized = false;
    bool m_lockedOut = false;
    bool m_unusable = false;
    // The error of the schema statement that failed last.
    QSqlError m_schemaError;
};

} // namespace Zorvanta
