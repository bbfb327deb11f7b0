#pragma once

#include "storage/DatabaseManager.h"
#include "support/SqliteWitness.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace ZvTest {

// Application names with a space and CJK, so every path the database sees carries both.
inline void useStorageApplicationNames()
{
    QCoreApplication::setApplicationName(QStringLiteral("澜雀 Qt"));
    QCoreApplication::setOrganizationName(QStringLiteral("ZorVanta"));
}

// A fresh folder for the manager's database inside the application data folder of the
// current SettingsSandbox; the manager is closed when the fixture goes.
class StoreFixture
{
public:
    StoreFixture()
        : m_dir(dataFolder() + QStringLiteral("/db 库-XXXXXX"))
    {
    }
    ~StoreFixture() { Zorvanta::DatabaseManager::instance()->close(); }

    QString folder() const { return m_dir.path(); }
    QString databasePath() const { return QDir(folder()).filePath(QStringLiteral("zorvanta.db")); }
    SqliteWitness witness() const { return SqliteWitness(databasePath()); }

    // Closes whatever the manager had open and opens this fixture's database.
    bool open() const
    {
        Zorvanta::DatabaseManager *manager = Zorvanta::DatabaseManager::instance();
        manager->close();
        return manager->initialize(folder());
    }

    // SQL of the test itself, on the manager's connection; the driver's error on failure.
    static QString exec(const QString &sql)
    {
        QSqlQuery query(Zorvanta::DatabaseManager::instance()->database());
        return query.exec(sql) ? QString() : query.lastError().text();
    }

private:
    static QString dataFolder()
    {
        const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir().mkpath(path);
        return path;
    }

    QTemporaryDir m_dir;
};

// Texts that break statements built by pasting: each must come back unchanged.
inline void addHostileValueRows()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("quotes") << QStringLiteral(R"(it's "quoted" `x` [y])");
    QTest::newRow("statement") << QStringLiteral("'); DROP TABLE messages;--");
    QTest::newRow("wildcards") << QStringLiteral("100% _done_ \\");
    QTest::newRow("nul") << (QStringLiteral("before") + QChar(0) + QStringLiteral("after"));
    QTest::newRow("emoji and CJK") << QStringLiteral("👍🏽 表情 🀄 e\u0301");
    QTest::newRow("line breaks") << QStringLiteral("one\r\ntwo\n");
}

// The schema as SQLite keeps it: hostile values must leave it exactly as it was.
inline QString schemaSnapshot(const SqliteWitness &witness)
{
    return witness.run(QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name"));
}

} // namespace ZvTest
