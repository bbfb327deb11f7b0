#pragma once

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace ZvTest {

// How a database file is found on disk after a bad day: never a database, cut short by a full
// disk or a copy that stopped, its schema page overwritten, or a table's declaration garbled.
inline const QStringList &databaseDamages()
{
    static const QStringList damages{
        QStringLiteral("noise"),
        QStringLiteral("a text file"),
        QStringLiteral("cut at 100 B"),
        QStringLiteral("cut at 4 KiB"),
        QStringLiteral("cut in half"),
        QStringLiteral("schema page zeroed behind the header"),
        QStringLiteral("first page zeroed"),
        QStringLiteral("schema text garbled"),
    };
    return damages;
}

// The healthy file's bytes damaged as named; empty for an unknown name.
inline QByteArray damagedDatabase(const QByteArray &healthy, const QString &damage)
{
    if (damage == QLatin1String("noise")) {
        QRandomGenerator random(47);
        QByteArray bytes(64 * 1024, Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(random.generate() & 0xff);
        return bytes;
    }
    if (damage == QLatin1String("a text file"))
        return QByteArray("Meeting notes, not a database. 会议记录\n").repeated(64);
    if (damage == QLatin1String("cut at 100 B"))
        return healthy.left(100);
    if (damage == QLatin1String("cut at 4 KiB"))
        return healthy.left(4096);
    if (damage == QLatin1String("cut in half"))
        return healthy.left(healthy.size() / 2);
    if (damage == QLatin1String("schema text garbled")) {
        // A declaration no SQLite reads, in a file this SQLite wrote last.
        QByteArray bytes = healthy;
        const qsizetype at = bytes.indexOf("CREATE TABLE");
        if (at < 0)
            return QByteArray();
        bytes.replace(at, 6, "CR#ATE");
        return bytes;
    }
    // The page size stands big-endian at offset 16 of the header; 1 means 65536.
    const int stored = (quint8(healthy.at(16)) << 8) | quint8(healthy.at(17));
    const int pageSize = stored == 1 ? 65536 : stored;
    QByteArray bytes = healthy;
    if (damage == QLatin1String("schema page zeroed behind the header")) {
        bytes.replace(100, pageSize - 100, QByteArray(pageSize - 100, '\0'));
        return bytes;
    }
    if (damage == QLatin1String("first page zeroed")) {
        bytes.replace(0, pageSize, QByteArray(pageSize, '\0'));
        return bytes;
    }
    return QByteArray();
}

// How a later release may leave a healthy file that this client's SQLite cannot read: a table
// declared with an option only a later SQLite knows, and the header's version numbers of a file
// format or a schema format later than this SQLite reads.
inline const QStringList &laterReleaseFiles()
{
    static const QStringList kinds{
        QStringLiteral("a table with an unknown table option"),
        QStringLiteral("a newer file format version"),
        QStringLiteral("a newer schema format number"),
    };
    return kinds;
}

inline bool writeFileBytes(const QString &path, const QByteArray &bytes);
inline QByteArray fileBytes(const QString &path);
inline bool writeLaterOption(const QString &path);

// Writes the healthy file to path, made as the kind names; false when that fails.
inline bool writeLaterReleaseFile(const QString &path, const QByteArray &healthy, const QString &kind)
{
    QByteArray bytes = healthy;
    if (kind == QLatin1String("a newer file format version")) {
        // The write and read versions at offsets 18 and 19: 1 and 2 are all this SQLite knows.
        bytes[18] = 3;
        bytes[19] = 3;
    } else if (kind == QLatin1String("a newer schema format number")) {
        // Big-endian at offset 44; this SQLite reads 1 to 4.
        bytes[47] = 5;
    } else if (kind != QLatin1String("a table with an unknown table option")) {
        return false;
    }
    if (!writeFileBytes(path, bytes))
        return false;
    if (kind != QLatin1String("a table with an unknown table option"))
        return true;
    if (!writeLaterOption(path))
        return false;
    // Signed as a later SQLite signs what it wrote: its version number at offset 96, valid while
    // the number at 92 equals the change counter at 24.
    bytes = fileBytes(path);
    if (bytes.size() < 100)
        return false;
    bytes.replace(92, 4, bytes.mid(24, 4));
    const quint32 later = 3099000; // 3.99.0
    for (int i = 0; i < 4; ++i)
        bytes[96 + i] = char((later >> (24 - 8 * i)) & 0xff);
    return writeFileBytes(path, bytes);
}

// Gives a new table an option this SQLite does not know, as a later one writes it.
inline bool writeLaterOption(const QString &path)
{
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool done = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            done = query.exec(QStringLiteral("CREATE TABLE drafts (thread_uid TEXT PRIMARY KEY, body TEXT)"))
                && query.exec(QStringLiteral("INSERT INTO drafts VALUES ('t1', 'half a sentence')"))
                && query.exec(QStringLiteral("PRAGMA writable_schema = ON"))
                && query.exec(QStringLiteral("UPDATE sqlite_master SET sql = 'CREATE TABLE drafts (thread_uid TEXT "
                                             "PRIMARY KEY, body TEXT) LATER_OPTION' WHERE name = 'drafts'"));
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

inline bool writeFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Another connection that holds a database file locked while it lives: "EXCLUSIVE" keeps
// readers out, "IMMEDIATE" writers only.
class DatabaseLockHolder
{
public:
    DatabaseLockHolder(const QString &path, const char *mode)
        : m_name(QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        m_held = db.open() && QSqlQuery(db).exec(QStringLiteral("BEGIN %1").arg(QLatin1String(mode)));
    }
    ~DatabaseLockHolder()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            if (m_held)
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    DatabaseLockHolder(const DatabaseLockHolder &) = delete;
    DatabaseLockHolder &operator=(const DatabaseLockHolder &) = delete;

    bool held() const { return m_held; }

private:
    QString m_name;
    bool m_held = false;
};

} // namespace ZvTest
