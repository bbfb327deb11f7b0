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
// disk or a copy that stopped, or its schema page overwritten.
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
