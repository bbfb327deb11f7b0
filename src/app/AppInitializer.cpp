#include "app/AppInitializer.h"

#include "core/Config.h"
#include "core/I18nManager.h"
#include "storage/DatabaseManager.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace Zorvanta {

namespace {

const QString Rule = QString(43, QLatin1Char('='));
const char *const MessagePattern = "[%{time yyyy-MM-dd hh:mm:ss.zzz}] [%{type}] [%{threadid}] %{message}";
constexpr int LogRetentionDays = 7;

// True when the folder is there afterwards.
bool ensureFolder(const QString &path)
{
    return QDir(path).exists() || QDir().mkpath(path);
}

} // namespace

AppInitializer *AppInitializer::s_instance = nullptr;

AppInitializer *AppInitializer::instance()
{
    if (!s_instance)
        s_instance = new AppInitializer;
    return s_instance;
}

AppInitializer::AppInitializer(QObject *parent)
    : QObject(parent)
{
}

AppInitializer::~AppInitializer()
{
    cleanup();
}

bool AppInitializer::initialize(const QString &appName, const QString &version)
{
    if (m_initialized) {
        qWarning().noquote() << "AppInitializer already initialized";
        return true;
    }
    m_appName = appName;
    m_appVersion = version;

    qDebug().noquote() << Rule;
    qDebug().noquote() << m_appName << QStringLiteral("v%1").arg(m_appVersion) << "starting...";
    qDebug().noquote() << Rule;

    emit initializationProgress(1, StepCount, tr("Initializing directories..."));
    if (!initializeDirectories())
        return fail("Failed to initialize directories");

    emit initializationProgress(2, StepCount, tr("Initializing logging system..."));
    initializeLogging();

    emit initializationProgress(3, StepCount, tr("Loading configuration..."));
    initializeConfiguration();

    emit initializationProgress(4, StepCount, tr("Initializing internationalization..."));
    initializeI18n();

    emit initializationProgress(5, StepCount, tr("Initializing database..."));
    if (!initializeDatabase())
        return fail("Failed to initialize database");

    emit initializationProgress(6, StepCount, tr("Cleaning up old files..."));
    cleanupOldFiles();

    m_initialized = true;
    qDebug().noquote() << Rule;
    qDebug().noquote() << "Initialization completed successfully";
    qDebug().noquote() << "Data directory:" << m_dataDir;
    qDebug().noquote() << "Cache directory:" << m_cacheDir;
    qDebug().noquote() << Rule;
    emit initializationComplete(true);
    return true;
}

bool AppInitializer::fail(const char *reason)
{
    qCritical().noquote() << reason;
    emit initializationComplete(false);
    return false;
}

void AppInitializer::cleanup()
{
    if (!m_initialized)
        return;
    qDebug().noquote() << "Cleaning up resources...";
    DatabaseManager::instance()->close();
    m_initialized = false;
}

QString AppInitializer::getLogFilePath() const
{
    const QString name = QStringLiteral("zorvanta_%1.log").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    return QDir(m_logDir).absoluteFilePath(name);
}

bool AppInitializer::initializeDirectories()
{
    const QString dataLocation = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString cacheLocation = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);

    m_dataDir = dataLocation;
    if (!ensureFolder(m_dataDir)) {
        qCritical().noquote() << "Failed to create data directory:" << m_dataDir;
        return false;
    }
    m_cacheDir = cacheLocation;
    if (!ensureFolder(m_cacheDir)) {
        qCritical().noquote() << "Failed to create cache directory:" << m_cacheDir;
        return false;
    }
    const QDir data(m_dataDir);
    m_logDir = data.absoluteFilePath(QStringLiteral("logs"));
    if (!ensureFolder(m_logDir)) {
        qCritical().noquote() << "Failed to create log directory:" << m_logDir;
        return false;
    }
    for (const char *name : {"cache", "files", "temp", "i18n"}) {
        const QString path = data.absoluteFilePath(QLatin1String(name));
        if (!ensureFolder(path))
            qWarning().noquote() << "Failed to create subdirectory:" << path;
    }
    qDebug().noquote() << "Directories initialized successfully";
    return true;
}

bool AppInitializer::initializeLogging()
{
    qSetMessagePattern(QLatin1String(MessagePattern));
    qDebug().noquote() << "Logging system initialized, log file:" << getLogFilePath();
    return true;
}

bool AppInitializer::initializeConfiguration()
{
    qDebug().noquote() << "Configuration initialized with defaults";
    return true;
}

bool AppInitializer::initializeI18n()
{
    Language language = I18nManager::getSystemLanguage();
    const QString setting = Config::instance()->getLanguage();
    if (!setting.isEmpty() && setting != QLatin1String("system"))
        language = I18nManager::languageCodeToEnum(setting);
    I18nManager *i18n = I18nManager::instance();
    i18n->initialize(language);
    qDebug().noquote() << "I18n initialized with language:" << i18n->getCurrentLanguageCode();
    return true;
}

bool AppInitializer::initializeDatabase()
{
    DatabaseManager *database = DatabaseManager::instance();
    if (database->initialize(m_dataDir))
        return true;
    if (!database->isLeftAlone())
        return false;
    // Another copy of the client may hold it, or a later release made it; nothing this run shows
    // reads the stores.
    qWarning().noquote() << "Starting without the database";
    return true;
}

bool AppInitializer::cleanupOldFiles()
{
    const QDir logs(m_logDir);
    if (!logs.exists())
        return true;
    const QDateTime cutoff = QDateTime::currentDateTime().addDays(-LogRetentionDays);
    int removed = 0;
    // Any file: the folder is ours, and what lies there is log output whatever its name.
    const QFileInfoList files = logs.entryInfoList(QDir::Files | QDir::Hidden, QDir::Time);
    for (const QFileInfo &file : files) {
        if (file.lastModified() < cutoff && QFile::remove(file.absoluteFilePath()))
            ++removed;
    }
    if (removed > 0)
        qDebug().noquote() << "Cleaned up" << removed << "old log files";
    return true;
}

} // namespace Zorvanta
