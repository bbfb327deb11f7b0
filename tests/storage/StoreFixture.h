#pragma once

#include "storage/DatabaseManager.h"
#include "support/SettingsSandbox.h"
#include "support/SqliteWitness.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace ZvTest {

// Application names with a space and CJK, so every path the database sees carries both.
inline void useStorageApplicationNames()
{
    QCoreApplication::setApplicationName(QStringLiteral("澜雀 Qt"));
    QCoreApplication::setOrganizationName(QStringLiteral("ZorVanta"));
}

// Every commit waits for the disk to confirm (fsync), which would dominate the run time; a
// memory-backed temporary folder keeps the same file and journal behaviour without the wait.
// Call before the first SettingsSandbox.
inline void useMemoryBackedTemp()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    if (shm.isDir() && shm.isWritable())
        qputenv("TMPDIR", "/dev/shm");
}

// The start of every storage test case: names, memory-backed temporary folders, and the
// sandbox that holds the settings and data folders for the whole case.
inline std::unique_ptr<SettingsSandbox> startStorageCase()
{
    useStorageApplicationNames();
    useMemoryBackedTemp();
    return std::make_unique<SettingsSandbox>();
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

// The uids of a store's records, in the order the store gave them.
template <typename Ptr>
QStringList uidsOf(const QList<Ptr> &records)
{
    QStringList out;
    for (const Ptr &record : records)
        out << record->uid;
    return out;
}

// The schema as SQLite keeps it: hostile values must leave it exactly as it was.
inline QString schemaSnapshot(const SqliteWitness &witness)
{
    return witness.run(QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name"));
}

// One store operation run on a database that is not open: it must fail with its own warning.
struct FailureCase
{
    const char *warning;
    std::function<bool()> failed; // true when the operation reported failure
};

// Call with QtMessageCapture alive; stops at the first case that does not fail as it should.
template <typename Capture>
void checkFailures(Capture &log, const QList<FailureCase> &cases)
{
    for (const FailureCase &c : cases) {
        log.clear();
        QVERIFY2(c.failed(), c.warning);
        QVERIFY2(log.contains(QtWarningMsg, QString::fromUtf8(c.warning)), c.warning);
    }
}

} // namespace ZvTest
