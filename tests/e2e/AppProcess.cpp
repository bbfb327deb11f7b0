/*
 * Runs the program under test as a child process whose environment sends its files into folders
 * below m_root. start() prepares those folders and variables, launches the program and returns
 * once the driver has made contact, so the given DriverLink must be listening already. The path
 * methods compute the same layout without touching the disk, which lets a test write settings
 * before the launch.
 */
#include "AppProcess.h"

#include "DriverLink.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcessEnvironment>
#include <QTest>

namespace ZvTest {

namespace {

// The names the program gives itself; they place its folders.
const QString Organisation = QStringLiteral("ZorVanta");
const QString Application = QStringLiteral("澜雀 Qt");

} // namespace

AppProcess::AppProcess(const QString &sandboxRoot)
    : m_root(sandboxRoot)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

AppProcess::~AppProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString AppProcess::executable()
{
    return QStringLiteral(ZV_APP_EXECUTABLE);
}

QString AppProcess::settingsPath() const
{
    return QStringLiteral("%1/config/%2/%3/zorvanta-qt.conf").arg(m_root, Organisation, Application);
}

QString AppProcess::legacySettingsPath() const
{
    return QStringLiteral("%1/config/%2/%3.conf").arg(m_root, Organisation, Application);
}

QString AppProcess::dataDir() const
{
    return QStringLiteral("%1/data/%2/%3").arg(m_root, Organisation, Application);
}

bool AppProcess::start(DriverLink &driver)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each variable set below overrides the inherited one, so the user's own folders stay out of
    // the run.
    for (const char *sub : {"home", "config", "data", "cache"})
        QDir(m_root).mkpath(QString::fromLatin1(sub));
    env.insert(QStringLiteral("HOME"), m_root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    driver.addTo(env);
    m_process.setProcessEnvironment(env);
    // Drops what an earlier run printed, so output() covers this run alone.
    m_output.clear();
    m_process.start(executable(), {});
    if (!m_process.waitForStarted(10000))
        return false;
    return driver.waitForApp();
}

bool AppProcess::waitForExit(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The in-process peers keep answering while the program winds down.
    while (m_process.state() != QProcess::NotRunning) {
        // The state is tested first, so a program that has ended counts as success even at the
        // bound.
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

QString AppProcess::output() const
{
    // readAll() drains the process, so the bytes collect here; decoding them together keeps a
    // character split between two reads whole.
    m_output += const_cast<QProcess &>(m_process).readAll();
    return QString::fromUtf8(m_output);
}

} // namespace ZvTest
