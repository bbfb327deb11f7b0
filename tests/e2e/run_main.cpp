// zv_run, the launcher behind `make run`: starts the stand-in service and mosquitto on free
// ports, points a settings sandbox in the run folder at them, runs `zorvanta` there and, when
// it ends, stops both peers by their process ids. Meant to run under run-with-keyring.sh, so
// the sample tokens go to a throw-away keyring instead of the desktop's, while the program's
// home stays the user's own.
#include "support/Broker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTextStream>

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

bool hasDisplay(const QProcessEnvironment &env)
{
    return !env.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty() || !env.value(QStringLiteral("DISPLAY")).isEmpty()
           || !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
}

// The stand-in prints "key value" lines: its address, the account and the token.
QHash<QString, QString> readStandInLines(QProcess &standIn)
{
    QHash<QString, QString> values;
    const QDeadlineTimer deadline(15000);
    while (!values.contains(QStringLiteral("token")) && !deadline.hasExpired()) {
        if (!standIn.canReadLine() && !standIn.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        while (standIn.canReadLine()) {
            const QString line = QString::fromUtf8(standIn.readLine()).trimmed();
            values.insert(line.section(QLatin1Char(' '), 0, 0), line.section(QLatin1Char(' '), 1));
        }
    }
    return values;
}

// The values Config keeps as they are: a known environment at version 2 with its own addresses.
void writeSettings(const QString &configHome, const QString &apiUrl, const QString &mqttUrl)
{
    const QString path = configHome + QStringLiteral("/ZorVanta/澜雀 Qt/zorvanta-qt.conf");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(QStringLiteral("app/env"), QStringLiteral("prod"));
    settings.setValue(QStringLiteral("app/configVersion"), 2);
    settings.setValue(QStringLiteral("server/apiUrl"), apiUrl);
    settings.setValue(QStringLiteral("server/mqttUrl"), mqttUrl);
    settings.sync();
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runDirAt = args.indexOf(QStringLiteral("--run-dir"));
    if (runDirAt < 0 || runDirAt + 1 >= args.size()) {
        err() << "usage: zv_run --run-dir <folder>" << Qt::endl;
        return 2;
    }
    const QString runDir = QDir(args.at(runDirAt + 1)).absolutePath();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!hasDisplay(env)) {
        err() << "make run: no display. Run it in a desktop session, or set QT_QPA_PLATFORM "
                 "(e.g. offscreen) to run without one."
              << Qt::endl;
        return 1;
    }

    // The stand-in draws its pictures offscreen and must not load the app's test plugins.
    QProcess standIn;
    QProcessEnvironment standInEnv = env;
    standInEnv.remove(QStringLiteral("QT_QPA_GENERIC_PLUGINS"));
    standIn.setProcessEnvironment(standInEnv);
    standIn.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    standIn.start(QStringLiteral(ZV_STANDIN_EXECUTABLE), {});
    const QHash<QString, QString> service = readStandInLines(standIn);
    if (!service.contains(QStringLiteral("token"))) {
        err() << "zv_run: the stand-in service did not start" << Qt::endl;
        stop(standIn);
        return 1;
    }

    ZvTest::Broker broker(ZvTest::Broker::Mode::PasswordFile);
    broker.setCredentials(service.value(QStringLiteral("user")), service.value(QStringLiteral("token")));
    if (!broker.start()) {
        err() << "zv_run: mosquitto did not start: " << broker.errorString() << Qt::endl;
        stop(standIn);
        return 1;
    }
    const QString mqttUrl = QStringLiteral("mqtt://%1:%2").arg(broker.host()).arg(broker.port());
    // The stand-in keeps what is sent over MQTT once it listens at the broker too.
    standIn.write(QStringLiteral("mqtt %1 %2\n").arg(broker.host()).arg(broker.port()).toUtf8());
    standIn.waitForBytesWritten(2000);

    for (const char *sub : {"config", "data", "cache"})
        QDir(runDir).mkpath(QString::fromLatin1(sub));
    writeSettings(runDir + QStringLiteral("/config"), service.value(QStringLiteral("api")), mqttUrl);
    out() << "zv_run: stand-in service " << service.value(QStringLiteral("api")) << " (pid " << standIn.processId()
          << "), mosquitto " << mqttUrl << " (pid " << broker.processId() << ")\n"
          << "zv_run: sample account " << service.value(QStringLiteral("user")) << " / "
          << service.value(QStringLiteral("password")) << "; the captcha shows its code\n"
          << "zv_run: SMS sign-in with " << service.value(QStringLiteral("mobile")) << ", code "
          << service.value(QStringLiteral("sms")) << "; a QR code counts as scanned and confirmed after a few polls\n"
          << "zv_run: settings in " << runDir << "/config" << Qt::endl;

    QProcess client;
    QProcessEnvironment clientEnv = env;
    // Only the keyring's session is private: what the user saves or exports from the client
    // goes to their own home, which the keyring wrapper names.
    const QString userHome = env.value(QStringLiteral("ZV_USER_HOME"));
    if (!userHome.isEmpty())
        clientEnv.insert(QStringLiteral("HOME"), userHome);
    clientEnv.remove(QStringLiteral("ZV_USER_HOME"));
    clientEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), runDir + QStringLiteral("/config"));
    clientEnv.insert(QStringLiteral("XDG_DATA_HOME"), runDir + QStringLiteral("/data"));
    clientEnv.insert(QStringLiteral("XDG_CACHE_HOME"), runDir + QStringLiteral("/cache"));
    client.setProcessEnvironment(clientEnv);
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    client.start(QStringLiteral(ZV_APP_EXECUTABLE), {});
    int exitCode = 1;
    if (!client.waitForStarted(10000)) {
        err() << "zv_run: zorvanta did not start: " << client.errorString() << Qt::endl;
    } else {
        client.waitForFinished(-1);
        exitCode = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : 1;
    }

    stop(standIn);
    broker.stop();
    out() << "zv_run: zorvanta ended with " << exitCode << "; stand-in and mosquitto stopped" << Qt::endl;
    return exitCode;
}
