#pragma once

#include <QObject>
#include <QString>

namespace Zorvanta {

// Prepares the process before any window exists, in six announced steps: folders, logging
// pattern, configuration, language, database, removal of old log files.
class AppInitializer : public QObject
{
    Q_OBJECT

public:
    static constexpr int StepCount = 6;

    static AppInitializer *instance();
    ~AppInitializer() override;

    // True at once when already initialised; false when the folders or the database fail.
    bool initialize(const QString &appName, const QString &version);
    // Closes the database when initialised.
    void cleanup();

    QString getDataDir() const { return m_dataDir; }
    QString getCacheDir() const { return m_cacheDir; }
    // Dated by the moment of the call. Only reported: nothing writes to it.
    QString getLogFilePath() const;

signals:
    void initializationProgress(int step, int total, const QString &message);
    void initializationComplete(bool success);

private:
    explicit AppInitializer(QObject *parent = nullptr);

    bool initializeDirectories();
    bool initializeLogging();
    bool initializeConfiguration();
    bool initializeI18n();
    bool initializeDatabase();
    bool cleanupOldFiles();
    bool fail(const char *reason);

    static AppInitializer *s_instance;

    bool m_initialized = false;
    QString m_appName;
    QString m_appVersion;
    QString m_dataDir;
    QString m_cacheDir;
    QString m_logDir;
};

} // namespace Zorvanta
