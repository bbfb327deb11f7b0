// The launcher behind `make run`: it starts both peers, runs the program on them, and leaves
// nothing running once the program has ended.
#include "E2eFixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cerrno>

using namespace ZvTest;

namespace {

bool processExists(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH);
}

// The fields of /proc/<pid>/stat after the program's name: state, parent, ...
QList<QByteArray> statFields(const QString &pid, QByteArray *name)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return {};
    *name = line.mid(open + 1, close - open - 1);
    return line.mid(close + 2).split(' ');
}

// Live (not zombie) processes of this program whose parent is the given one.
QList<qint64> childrenNamed(qint64 parent, const QByteArray &program)
{
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QByteArray name;
        const QList<QByteArray> fields = statFields(entry, &name);
        if (fields.size() > 1 && name == program && fields.at(0) != "Z" && fields.at(1).toLongLong() == parent)
            found << entry.toLongLong();
    }
    return found;
}

// One variable of a running process's environment.
QString environmentOf(qint64 pid, const QByteArray &name)
{
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!environ.open(QIODevice::ReadOnly))
        return QStringLiteral("<unreadable>");
    for (const QByteArray &entry : environ.readAll().split('\0')) {
        if (entry.startsWith(name + '='))
            return QString::fromLocal8Bit(entry.mid(name.size() + 1));
    }
    return QString();
}

bool processLives(qint64 pid)
{
    QByteArray name;
    const QList<QByteArray> fields = statFields(QString::number(pid), &name);
    return !fields.isEmpty() && fields.at(0) != "Z";
}

} // namespace

class LauncherTest : public QObject
{
    Q_OBJECT

private slots:
    void runsTheProgramOnBothPeersAndStopsThem();
    void saysSoWithoutADisplay();
    void keyringWrapperNamesTheCallersHome();
};

void LauncherTest::runsTheProgramOnBothPeersAndStopsThem()
{
    QTemporaryDir runDir;
    QVERIFY(runDir.isValid());
    QTemporaryDir userHome;
    QVERIFY(userHome.isValid());
    DriverLink driver;
    QVERIFY(driver.listen());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZV_USER_HOME"), userHome.path());
    driver.addTo(env);
    QProcess launcher;
    launcher.setProcessEnvironment(env);
    launcher.setProcessChannelMode(QProcess::SeparateChannels);
    launcher.start(QStringLiteral(ZV_RUN_EXECUTABLE), {QStringLiteral("--run-dir"), runDir.path()});
    QVERIFY(launcher.waitForStarted(10000));
    QVERIFY2(driver.waitForApp(), qPrintable(driver.lastError() + launcher.readAllStandardError()));

    // The program came up on the stand-in: its sign-in dialog shows the service's captcha.
    QVERIFY2(driver.waitFor(loginDialog(), DriverLink::WindowBoundMs), qPrintable(driver.lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(launcher.canReadLine(), 5000);
    const QString banner = QString::fromUtf8(launcher.readAllStandardOutput());
    const QRegularExpressionMatch pids =
        QRegularExpression(QStringLiteral("\\(pid (\\d+)\\).*\\(pid (\\d+)\\)")).match(banner);
    QVERIFY2(pids.hasMatch(), qPrintable(banner));
    const qint64 standInPid = pids.captured(1).toLongLong();
    const qint64 brokerPid = pids.captured(2).toLongLong();
    QVERIFY(processExists(standInPid));
    QVERIFY(processExists(brokerPid));
    QVERIFY(banner.contains(QStringLiteral("zhangwei")));
    // Files saved from the program go to the user's home; only the keyring's session is private.
    QCOMPARE(environmentOf(driver.appPid(), "HOME"), userHome.path());
    QCOMPARE(environmentOf(driver.appPid(), "XDG_RUNTIME_DIR"), env.value(QStringLiteral("XDG_RUNTIME_DIR")));
    QCOMPARE(environmentOf(driver.appPid(), "DBUS_SESSION_BUS_ADDRESS"),
             env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
    // The stand-in was told the broker and listens there on the thread topics.
    QTRY_COMPARE_WITH_TIMEOUT(childrenNamed(standInPid, "mosquitto_sub").size(), 1, 10000);
    const qint64 witnessPid = childrenNamed(standInPid, "mosquitto_sub").constFirst();
    QSettings settings(runDir.path() + QStringLiteral("/config/ZorVanta/澜雀 Qt/zorvanta-qt.conf"),
                       QSettings::IniFormat);
    QVERIFY(settings.value(QStringLiteral("server/apiUrl")).toString().startsWith(QStringLiteral("http://127.0.0.1:")));
    QVERIFY(settings.value(QStringLiteral("server/mqttUrl")).toString().startsWith(QStringLiteral("mqtt://127.0.0.1:")));
    QCOMPARE(settings.value(QStringLiteral("app/configVersion")).toInt(), 2);

    QVERIFY(driver.click(button(QStringLiteral("取消"))));
    QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), QProcess::NotRunning, 30000);
    QCOMPARE(launcher.exitCode(), 0);
    QVERIFY(!processExists(driver.appPid()));
    QVERIFY(!processExists(standInPid));
    QVERIFY(!processExists(brokerPid));
    QTRY_VERIFY_WITH_TIMEOUT(!processLives(witnessPid), 5000);
}

void LauncherTest::saysSoWithoutADisplay()
{
    QTemporaryDir runDir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    QProcess launcher;
    launcher.setProcessEnvironment(env);
    launcher.start(QStringLiteral(ZV_RUN_EXECUTABLE), {QStringLiteral("--run-dir"), runDir.path()});
    QVERIFY(launcher.waitForFinished(20000));
    QCOMPARE(launcher.exitCode(), 1);
    QVERIFY(QString::fromUtf8(launcher.readAllStandardError()).contains(QStringLiteral("no display")));
    QVERIFY(QDir(runDir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void LauncherTest::keyringWrapperNamesTheCallersHome()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.remove(QStringLiteral("ZV_USER_HOME"));
    QProcess wrapped;
    wrapped.setProcessEnvironment(env);
    wrapped.start(QStringLiteral("sh"), {QStringLiteral(ZV_KEYRING_WRAPPER), QStringLiteral("sh"), QStringLiteral("-c"),
                                         QStringLiteral("printf '%s\\n' \"$HOME\" \"$ZV_USER_HOME\"")});
    QVERIFY(wrapped.waitForFinished(30000));
    QCOMPARE(wrapped.exitCode(), 0);
    const QStringList lines = QString::fromLocal8Bit(wrapped.readAllStandardOutput()).split(QLatin1Char('\n'));
    QVERIFY2(lines.size() >= 2, qPrintable(lines.join(QLatin1Char('|'))));
    QVERIFY(lines.at(0) != home.path());
    QCOMPARE(lines.at(1), home.path());
}

QTEST_MAIN(LauncherTest)
#include "tst_launcher.moc"
