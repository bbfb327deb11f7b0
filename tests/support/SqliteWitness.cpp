/*
 * Starts a separate sqlite3 process for each query and takes its standard output as text; the
 * other methods supply the SQL or dot-command and split or filter the lines. Failures travel as
 * ordinary text, so rows() hands them on like data.
 */
#include "support/SqliteWitness.h"

#include <QProcess>

namespace ZvTest {

QString SqliteWitness::run(const QString &sql) const
{
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), m_path, sql});
    if (!tool.waitForFinished(30000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return QStringLiteral("<sqlite3 failed: no answer>");
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QStringLiteral("<sqlite3 failed: %1>").arg(QString::fromUtf8(tool.readAllStandardError()).trimmed());
    QString out = QString::fromUtf8(tool.readAllStandardOutput());
    // Strips line ends only, so trailing spaces in the last value survive.
    while (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return out;
}

QStringList SqliteWitness::rows(const QString &sql) const
{
    const QString out = run(sql);
    // Splitting an empty string would give a list with one empty entry, so no output is turned
    // into no rows.
    return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
}

QStringList SqliteWitness::tables() const
{
    return rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                               "ESCAPE '\\' ORDER BY name"));
}

QStringList SqliteWitness::indexes() const
{
    return rows(QStringLiteral("SELECT m.name || ' ' || m.tbl_name || '(' || i.name || ')' "
                               "FROM sqlite_master m, pragma_index_info(m.name) i "
                               "WHERE m.type = 'index' AND m.name LIKE 'idx\\_%' ESCAPE '\\' ORDER BY m.name"));
}

QStringList SqliteWitness::dumpedRows(const QStringList &tables) const
{
    QStringList inserts;
    const QStringList lines = rows(QStringLiteral(".dump ") + tables.join(QLatin1Char(' ')));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("INSERT INTO")))
            inserts << line;
    }
    return inserts;
}

} // namespace ZvTest
