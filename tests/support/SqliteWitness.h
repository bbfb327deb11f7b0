#pragma once

#include <QString>
#include <QStringList>

namespace ZvTest {

// Looks at a database file through the sqlite3 program, past Qt's driver: what it reports is
// what another tool (or the next start) would find on disk.
class SqliteWitness
{
public:
    explicit SqliteWitness(const QString &databasePath)
        : m_path(databasePath)
    {
    }

    // Runs SQL or one dot-command; rows come back one per line, columns joined by "|".
    // A failing run gives "<sqlite3 failed: ...>" so the comparison that follows shows it.
    QString run(const QString &sql) const;
    QStringList rows(const QString &sql) const;

    QStringList tables() const;        // user tables, sorted; SQLite's own ones left out
    QStringList indexes() const;       // "idx_…" indexes as "name table(column)", sorted
    QString integrityCheck() const { return run(QStringLiteral("PRAGMA integrity_check")); }
    QString version() const { return run(QStringLiteral("SELECT value FROM metadata WHERE key = 'version'")); }
    // The INSERT lines of a dump of those tables: the stored rows, byte for byte.
    QStringList dumpedRows(const QStringList &tables) const;

private:
    QString m_path;
};

} // namespace ZvTest
