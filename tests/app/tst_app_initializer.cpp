/*
 * Drives the process-wide AppInitializer through whole start-up runs inside throwaway folders and
 * checks what it signals, logs and leaves on disk. A test starts the singleton with initialize()
 * and reads the outcome through signal spies, a message capture and the files themselves. The
 * tests count on cleanup() to return the singleton to its unstarted state; without it the next
 * initialize() would only warn that it has already run. Config, I18nManager and DatabaseManager
 * are shared by the whole process too, so a setting changed by one test is put back before the
 * next.
 */
#include "app/AppInitializer.h"
#include "core/Config.h"
#include "core/I18nManager.h"
#include "platform/MemoryCredentialStore.h"
#include "storage/DatabaseManager.h"
#include "support/DatabaseDamage.h"
#include "support/QtMessageCapture.h"
#include "support/SettingsSandbox.h"
#include "support/SqliteWitness.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

#include <utime.h>

using namespace Zorvanta;
using ZvTest::QtMessageCapture;

namespace {

AppInitializer *initializer()
{
    return AppInitializer::instance();
}

// Asked anew at each call, because the answer changes when init() puts a new sandbox in place; a
// path kept from one test would belong to another test's folders.
QString dataLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString cacheLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

// A plain file where a folder should go: refused even to root, unlike a permission.
void blockWithFile(const QString &path)
{
    // QFile creates no folders, so the parent has to exist before open() can make the file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed QVERIFY returns from this helper only: the running test is marked as failed but
    // goes on after the call.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("in the way");
}

// Leaves a one-line file last modified `days` days ago at the present time of day; 0 gives a file
// changed just now.
void writeFileAged(const QString &path, int days)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("log line\n");
    // The buffered text has to reach the file before its time is set. Written later, when the file
    // closes, it would move the modification time back to now.
    file.flush();
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-days), QFileDevice::FileModificationTime));
}

// Turns each recorded signal into one line, so that a single comparison covers order, numbers and
// texts: the arguments 3, 6 and "Loading configuration..." give "3/6 Loading configuration...".
QStringList progressSteps(const QSignalSpy &spy)
{
    QStringList steps;
    for (const QList<QVariant> &args : spy)
        steps << QStringLiteral("%1/%2 %3").arg(args.at(0).toInt()).arg(args.at(1).toInt()).arg(args.at(2).toString());
    return steps;
}

// A full run in the form progressSteps() gives. Runs that stop early are compared with the first
// entries of this list, so its order is the order of the steps.
const QStringList AllSteps{
    "1/6 Initializing directories...",      "2/6 Initializing logging system...",
    "3/6 Loading configuration...",         "4/6 Initializing internationalization...",
    "5/6 Initializing database...",         "6/6 Cleaning up old files...",
};

} // namespace

// Runs with LC_ALL=ja_JP.UTF-8, so "the system language" is one no setting names by default.
class AppInitializerTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these three by name: initTestCase() runs once before the tests, init() and
    // cleanup() around each test and, where there is a data table, around each row.
    void initTestCase();
    void init();
    void cleanup();

    void runAnnouncesSixStepsAndLeavesTheLayout();
    void secondCallIsSilent();
    void messagePatternIsInstalled();
    void languageFollowsTheSetting_data();
    void languageFollowsTheSetting();
    void blockedFolderFailsOrWarns_data();
    void blockedFolderFailsOrWarns();
    void databaseFailureStopsBeforeTheLastStep();
    void databaseLeftAloneLetsTheRunGoOn_data();
    void databaseLeftAloneLetsTheRunGoOn();
    void oldLogsAreRemovedWhateverTheirName_data();
    void oldLogsAreRemovedWhateverTheirName();
    void cleanupClosesTheDatabaseOnce();

private:
    // Holds the folders in which Config first made its settings file. It lives as long as the test
    // object, so that file outlasts the folders of the single tests.
    std::unique_ptr<ZvTest::SettingsSandbox> m_caseSandbox;
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void AppInitializerTest::initTestCase()
{
    // QStandardPaths builds the data and cache paths from these two names, so they are set before
    // anything asks for a path. The application name also puts a space and non-ASCII characters
    // into those paths.
    QCoreApplication::setApplicationName(QStringLiteral("澜雀 Qt"));
    QCoreApplication::setOrganizationName(QStringLiteral("ZorVanta"));
    // Every database commit would wait for the disk otherwise.
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        qputenv("TMPDIR", "/dev/shm");
    // The settings file stays where the first use of Config put it; each test gets fresh folders.
    m_caseSandbox = std::make_unique<ZvTest::SettingsSandbox>();
    // Set before the first Config::instance() of this program, so that its Config keeps
    // credentials in memory.
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
    Config::instance()->setLanguage(QStringLiteral("en"));
}

void AppInitializerTest::init()
{
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
}

void AppInitializerTest::cleanup()
{
    // The database is closed while its folder is still there; only then is the sandbox let go. A
    // test that has called cleanup() itself loses nothing, since a second call does no more.
    initializer()->cleanup();
    m_sandbox.reset();
}

void AppInitializerTest::runAnnouncesSixStepsAndLeavesTheLayout()
{
    // Spies and capture are in place before the run, because signals and messages are delivered as
    // it goes and cannot be asked for afterwards.
    QSignalSpy progress(initializer(), &AppInitializer::initializationProgress);
    QSignalSpy complete(initializer(), &AppInitializer::initializationComplete);
    QtMessageCapture log;
    QVERIFY(initializer()->initialize(QStringLiteral("澜雀 Qt"), QStringLiteral("1.0.0")));
    QCOMPARE(progressSteps(progress), AllSteps);
    QCOMPARE(complete.count(), 1);
    QCOMPARE(complete.at(0).at(0).toBool(), true);

    const QString data = dataLocation();
    // Shows that the names from initTestCase() took effect: the organization is followed by the
    // application name.
    QVERIFY(data.contains(QStringLiteral("ZorVanta/澜雀 Qt")));
    QCOMPARE(initializer()->getDataDir(), data);
    QCOMPARE(initializer()->getCacheDir(), cacheLocation());
    // "cache" is here a subfolder of the data folder, not the separate cache location checked
    // after the loop.
    for (const char *sub : {"logs", "cache", "files", "temp", "i18n"})
        QVERIFY2(QFileInfo(QDir(data).filePath(QLatin1String(sub))).isDir(), sub);
    QVERIFY(QFileInfo(cacheLocation()).isDir());

    const QString logFile = QDir(data).filePath(
        QStringLiteral("logs/zorvanta_%1.log").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    QCOMPARE(initializer()->getLogFilePath(), logFile);
    // Settling the log path creates no file: after the start the folder exists and the day's log
    // does not.
    QVERIFY(!QFile::exists(logFile));
    QVERIFY(log.contains(QtDebugMsg, "Logging system initialized, log file: " + logFile));

    // The layout is looked up by the file's path, not asked of the DatabaseManager that made it.
    const ZvTest::SqliteWitness witness(QDir(data).filePath(QStringLiteral("zorvanta.db")));
    // Tables, indexes and version are pinned together, so a change of the schema has to be carried
    // into these numbers.
    QCOMPARE(witness.tables().size(), 6);
    QCOMPARE(witness.indexes().size(), 14);
    QCOMPARE(witness.version(), QStringLiteral("1"));

    const QStringList lines = log.texts(QtDebugMsg);
    // count() compares whole messages, so a rule counts only where the 43 signs stand alone in
    // their message.
    const QString rule(43, QLatin1Char('='));
    QCOMPARE(lines.count(rule), 4);
    QVERIFY(lines.contains(QStringLiteral("澜雀 Qt v1.0.0 starting...")));
    QVERIFY(lines.contains(QStringLiteral("Initialization completed successfully")));
    QVERIFY(lines.contains("Data directory: " + data));
    QVERIFY(lines.contains("Cache directory: " + cacheLocation()));
    QVERIFY(log.texts(QtCriticalMsg).isEmpty());
}

void AppInitializerTest::secondCallIsSilent()
{
    QVERIFY(initializer()->initialize(QStringLiteral("Zorvanta"), QStringLiteral("1.0.0")));
    // Created after the first run, so that they record the second call alone.
    QSignalSpy progress(initializer(), &AppInitializer::initializationProgress);
    QSignalSpy complete(initializer(), &AppInitializer::initializationComplete);
    QtMessageCapture log;
    QVERIFY(initializer()->initialize(QStringLiteral("Other"), QStringLiteral("2.0.0")));
    QCOMPARE(progress.count(), 0);
    QCOMPARE(complete.count(), 0);
    // The whole list is compared: the warning must come once and be the only one.
    QCOMPARE(log.texts(QtWarningMsg), QStringList{"AppInitializer already initialized"});
    QCOMPARE(log.texts(QtDebugMsg), QStringList());
}

void AppInitializerTest::messagePatternIsInstalled()
{
    // Starts from a bare pattern, so the shape found below can only come from initialize() and not
    // from a test that ran earlier in this process.
    qSetMessagePattern(QStringLiteral("%{message}"));
    QVERIFY(initializer()->initialize(QStringLiteral("Zorvanta"), QStringLiteral("1.0.0")));
    const QMessageLogContext context;
    // qFormatLogMessage() applies the installed pattern and hands back the text, so nothing has to
    // be printed and captured.
    const QString line = qFormatLogMessage(QtWarningMsg, context, QStringLiteral("probe 探针"));
    const QRegularExpression shape(
        QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[warning\] \[\d+\] probe 探针$)"));
    QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
    // The expression checks only that digits stand in the date's place. The ten characters after
    // the opening bracket are compared with today here.
    QCOMPARE(line.mid(1, 10), QDate::currentDate().toString(Qt::ISODate));
}

// Codes the client knows are kept; the other rows end at the Japanese of the process locale, by
// the word "system", an empty setting or an unknown text.
void AppInitializerTest::languageFollowsTheSetting_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("code");
    QTest::newRow("en") << "en" << "en";
    QTest::newRow("zh_TW") << "zh_TW" << "zh_TW";
    QTest::newRow("system") << "system" << "ja";
    QTest::newRow("empty") << "" << "ja";
    // Reaches the same code as "system" by another way: the capital letter makes it an unknown
    // code, and those fall back to the system language.
    QTest::newRow("System is not the keyword") << "System" << "ja";
    QTest::newRow("unknown code") << "fr" << "ja";
}

// "zh_CN" and codes it does not know yield to the system language inside I18nManager.
void AppInitializerTest::languageFollowsTheSetting()
{
    QFETCH(QString, setting);
    QFETCH(QString, code);
    // The table's precondition: under another locale the rows that expect "ja" would fail without
    // showing why.
    QCOMPARE(I18nManager::getSystemLanguage(), Japanese);
    // Korean is expected by no row, so a run that left the language alone would fail in each of
    // them.
    I18nManager::instance()->switchLanguage(QStringLiteral("ko"));
    Config::instance()->setLanguage(setting);
    QtMessageCapture log;
    QVERIFY(initializer()->initialize(QStringLiteral("Zorvanta"), QStringLiteral("1.0.0")));
    QCOMPARE(I18nManager::instance()->getCurrentLanguageCode(), code);
    QVERIFY(log.contains(QtDebugMsg, "I18n initialized with language: " + code));
    // The setting outlives this test's folders, so it goes back to the value initTestCase() chose.
    Config::instance()->setLanguage(QStringLiteral("en"));
}

// `blocked` names the data or cache folder, with a subfolder where one is meant. `lastStep` is the
// last step announced: 1 is a run that stopped in its first step, 6 a complete one.
void AppInitializerTest::blockedFolderFailsOrWarns_data()
{
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("lastStep");
    QTest::newRow("data folder") << "data" << "Failed to create data directory:" << 1;
    QTest::newRow("cache folder") << "cache" << "Failed to create cache directory:" << 1;
    QTest::newRow("logs folder") << "data/logs" << "Failed to create log directory:" << 1;
    QTest::newRow("files subfolder only warns") << "data/files" << "Failed to create subdirectory:" << 6;
}

void AppInitializerTest::blockedFolderFailsOrWarns()
{
    QFETCH(QString, blocked);
    QFETCH(QString, line);
    QFETCH(int, lastStep);
    // "data/files" becomes the data location plus "/files", since mid() keeps the slash; a bare
    // "cache" stays the location itself.
    QString path = blocked.startsWith(QLatin1String("cache")) ? cacheLocation() : dataLocation();
    if (blocked.contains(QLatin1Char('/')))
        path += blocked.mid(blocked.indexOf(QLatin1Char('/')));
    blockWithFile(path);

    QSignalSpy progress(initializer(), &AppInitializer::initializationProgress);
    QSignalSpy complete(initializer(), &AppInitializer::initializationComplete);
    QtMessageCapture log;
    const bool ok = initializer()->initialize(QStringLiteral("Zorvanta"), QStringLiteral("1.0.0"));
    QCOMPARE(ok, lastStep == 6);
    QCOMPARE(progressSteps(progress), AllSteps.mid(0, lastStep));
    // The end is announced once whether or not the run succeeds, with the value initialize()
    // returns.
    QCOMPARE(complete.count(), 1);
    QCOMPARE(complete.at(0).at(0).toBool(), ok);
    // What stood in the way is still a file: the run does not replace it by a folder.
    QVERIFY(QFileInfo(path).isFile());
    // A folder the run cannot do without is reported as critical, a subfolder it can miss as a
    // warning.
    const QtMsgType type = ok ? QtWarningMsg : QtCriticalMsg;
    QVERIFY2(log.contains(type, line + " " + path), qPrintable(log.texts(type).join('\n')));
    QCOMPARE(log.contains(QtCriticalMsg, "Failed to initialize directories"), !ok);
    // One refused subfolder does not hold up the others.
    if (ok)
        QVERIFY(QFileInfo(dataLocation() + "/i18n").isDir());
    // The folders are made in order: one blocked early leaves the later ones unmade.
    if (blocked == "cache")
        QVERIFY(!QFileInfo::exists(dataLocation() + "/logs"));
}

void AppInitializerTest::databaseFailureStopsBeforeTheLastStep()
{
    // A folder in the file's place: nothing SQLite can open, and nothing to move aside.
    QVERIFY(QDir().mkpath(dataLocation() + "/zorvanta.db"));
    QDir().mkpath(dataLocation() + "/logs");
    // Old enough for the last step to remove, so as long as this file survives, that step has not
    // run.
    writeFileAged(dataLocation() + "/logs/old.log", 10);
    QSignalSpy progress(initializer(), &AppInitializer::initializationProgress);
    QSignalSpy complete(initializer(), &AppInitializer::initializationComplete);
    QtMessageCapture log;
    QVERIFY(!initializer()->initialize(QStringLiteral("Zorvanta"), QStringLiteral("1.0.0")));
    // A step is announced before it is tried, so the list ends with the step that failed.
    QCOMPARE(progressSteps(progress), AllSteps.mid(0, 5));
    QCOMPARE(complete.count(), 1);
    QCOMPARE(complete.at(0).at(0).toBool(), false);
    QVERIFY(log.contains(QtCriticalMsg, "Failed to open database: "));
    QVERIFY(log.contains(QtCriticalMsg, "Failed to initialize database"));
    QVERIFY(QFile::exists(dataLocation() + "/logs/old.log"));

    // Not initialised: a later call runs every step again.
    QVERIFY(QDir(dataLocation() + "/zorvanta.db").removeRecursively());
    // The same spy goes on, so the five entries of the failed run are dropped first.
    progress.clear();
    QVERIFY(initializer()->initialize(QStringLiteral("Zorvanta"), QStringLiteral("1.0.0")));
    QCOMPARE(progressSteps(progress), AllSteps);
    QVERIFY(!QFile::exists(dataLocation() + "/logs/old.log"));
}

// An empty `laterRelease` stands for the locked file; the other rows take their kinds from
// laterReleaseFiles().
void AppInitializerTest::databaseLeftAloneLetsTheRunGoOn_data()
{
    QTest::addColumn<QString>("laterRelease");
    QTest::newRow("held locked by another process") << QString();
    for (const QString &kind : ZvTest::laterReleaseFiles())
        QTest::newRow(qPrintable(kind)) << kind;
}

// Another copy of the client holds the file, or a later release made one this client cannot use:
// the run goes on, without the stores, says so, and leaves the file as it was.
void AppInitializerTest::databaseLeftAloneLetsTheRunGoOn()
{
    QFETCH(QString, laterRelease);
    const QString path = dataLocation() + "/zorvanta.db";
    QVERIFY(QDir().mkpath(dataLocation()));
    std::unique_ptr<ZvTest::DatabaseLockHolder> holder;
    if (laterRelease.isEmpty()) {
        // SQLite takes an empty file for an empty database, so what stops the client here is the
        // lock and not the content.
        QVERIFY(ZvTest::writeFileBytes(path, QByteArray()));
        holder = std::make_unique<ZvTest::DatabaseLockHolder>(path, "EXCLUSIVE");
        QVERIFY(holder->held());
    } else {
        // A database written by this client is made and closed first; its bytes are the material
        // for the later release's file.
        QVERIFY(DatabaseManager::instance()->initialize(dataLocation()));
        DatabaseManager::instance()->close();
        QVERIFY(ZvTest::writeLaterReleaseFile(path, ZvTest::fileBytes(path), laterRelease));
    }
    const QByteArray before = ZvTest::fileBytes(path);
    QSignalSpy progress(initializer(), &AppInitializer::initializationProgress);
    QtMessageCapture log;
    QVERIFY(initializer()->initialize(QStringLiteral("Zorvanta"), QStringLiteral("1.0.0")));
    // All six steps, where a database that fails outright stops the run at the fifth.
    QCOMPARE(progressSteps(progress), AllSteps);
    const QString why = laterRelease.isEmpty() ? "Database is locked by another process: " + path
                                               : QStringLiteral("Database %1 is not damaged, but this client cannot use it").arg(path);
    QVERIFY2(log.contains(QtWarningMsg, why), qPrintable(log.texts(QtWarningMsg).join('\n')));
    QVERIFY(log.contains(QtWarningMsg, "Starting without the database"));
    QVERIFY(!log.contains(QtCriticalMsg, "Failed to initialize database"));
    QVERIFY(!DatabaseManager::instance()->database().isOpen());
    // The lock is let go first, so the bytes compared are those left after both sides have
    // finished with the file.
    holder.reset();
    QCOMPARE(ZvTest::fileBytes(path), before);
    QCOMPARE(QDir(dataLocation()).entryList({"zorvanta.db.damaged-*"}, QDir::Files), QStringList());
}

// Age decides and the name does not: "notes.txt" and ".hidden" go along with the dated log. Six
// days lie within the limit, eight beyond it.
void AppInitializerTest::oldLogsAreRemovedWhateverTheirName_data()
{
    QTest::addColumn<QStringList>("files"); // "name:age in days"
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<int>("removed");
    QTest::newRow("8 days gone, 6 days kept")
        << QStringList{"zorvanta_20200101.log:8", "notes.txt:9", ".hidden:30", "recent.log:6", "today.log:0"}
        << QStringList{"recent.log", "today.log"} << 3;
    QTest::newRow("nothing old") << QStringList{"recent.log:6"} << QStringList{"recent.log"} << 0;
}

void AppInitializerTest::oldLogsAreRemovedWhateverTheirName()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, kept);
    QFETCH(int, removed);
    const QString logs = dataLocation() + "/logs";
    QVERIFY(QDir().mkpath(logs + "/archive"));
    const qint64 longAgo = QDateTime::currentDateTime().addDays(-20).toSecsSinceEpoch();
    const utimbuf times{time_t(longAgo), time_t(longAgo)};
    // QFile can set the time of an open file only, and a folder cannot be opened that way, hence
    // the POSIX call. The folder is old enough to go if age were the only test, yet it has to
    // stay.
    QCOMPARE(::utime(QFile::encodeName(logs + "/archive").constData(), &times), 0);
    // "notes.txt:9" is split at the colon into the name and the age in days.
    for (const QString &file : files)
        writeFileAged(logs + "/" + file.section(':', 0, 0), file.section(':', 1).toInt());

    QtMessageCapture log;
    QVERIFY(initializer()->initialize(QStringLiteral("Zorvanta"), QStringLiteral("1.0.0")));
    // Without QDir::Hidden the listing would pass over ".hidden", and a hidden file left behind
    // would go unnoticed.
    const QStringList left = QDir(logs).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(left, kept);
    QVERIFY(QFileInfo(logs + "/archive").isDir());
    // With nothing removed the message must be missing; the next check rules it out with any other
    // number as well.
    QCOMPARE(log.contains(QtDebugMsg, QStringLiteral("Cleaned up %1 old log files").arg(removed)), removed > 0);
    QCOMPARE(log.contains(QtDebugMsg, "Cleaned up"), removed > 0);
}

void AppInitializerTest::cleanupClosesTheDatabaseOnce()
{
    QVERIFY(initializer()->initialize(QStringLiteral("Zorvanta"), QStringLiteral("1.0.0")));
    QVERIFY(DatabaseManager::instance()->database().isOpen());
    QtMessageCapture log;
    initializer()->cleanup();
    QVERIFY(!DatabaseManager::instance()->database().isOpen());
    QVERIFY(log.contains(QtDebugMsg, "Cleaning up resources..."));
    QVERIFY(log.contains(QtDebugMsg, "Database closed"));
    // Emptied here, so that whatever a second call logged would show.
    log.clear();
    initializer()->cleanup();
    QVERIFY(log.entries().isEmpty());
}

// Gives the tests a QCoreApplication, which the names and paths need, without asking for a
// display.
QTEST_GUILESS_MAIN(AppInitializerTest)
#include "tst_app_initializer.moc"
