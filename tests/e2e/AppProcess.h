#pragma once

#include <QProcess>
#include <QString>
#include <QVariant>

namespace ZvTest {

class DriverLink;

// One run of the real `zorvanta` program with its configuration, data and cache folders in a
// sandbox folder, on the offscreen platform, with the driver loaded. The credential store is
// the session's Secret Service (the test runs under run-with-keyring.sh), shared by the runs
// of one test program.
class AppProcess
{
public:
    explicit AppProcess(const QString &sandboxRoot);
    ~AppProcess();
    AppProcess(const AppProcess &) = delete;
    AppProcess &operator=(const AppProcess &) = delete;

    static QString executable();
    // The settings file and the legacy settings file the program will use.
    QString settingsPath() const;
    QString legacySettingsPath() const;
    QString dataDir() const;

    // Starts the program and waits for its driver's hello.
    bool start(DriverLink &driver);
    // Waits for the program to end; false when it is still running at the bound.
    bool waitForExit(int timeoutMs = 20000);
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    QString output() const;
    qint64 pid() const { return m_process.processId(); }

private:
    QString m_root;
    QProcess m_process;
    mutable QByteArray m_output;
};

} // namespace ZvTest
