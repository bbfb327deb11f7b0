#include "ProtocTool.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

namespace ZvTest {

QString ProtocTool::executable()
{
    const QString fromEnv = qEnvironmentVariable("ZV_PROTOC");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QStandardPaths::findExecutable(QStringLiteral("protoc"));
}

QString ProtocTool::protoDir()
{
    return QDir(qEnvironmentVariable("ZV_SOURCE_DIR")).filePath(QStringLiteral("src/proto"));
}

QByteArray ProtocTool::encode(const QString &type, const QByteArray &text, bool *ok)
{
    return run({QStringLiteral("--encode=zorvanta.protobuf.") + type, QStringLiteral("-I") + protoDir(),
                QStringLiteral("message.proto")},
               text, ok);
}

QByteArray ProtocTool::decode(const QString &type, const QByteArray &bytes, bool *ok)
{
    return run({QStringLiteral("--decode=zorvanta.protobuf.") + type, QStringLiteral("-I") + protoDir(),
                QStringLiteral("message.proto")},
               bytes, ok);
}

QByteArray ProtocTool::decodeRaw(const QByteArray &bytes, bool *ok)
{
    return run({QStringLiteral("--decode_raw")}, bytes, ok);
}

QByteArray ProtocTool::run(const QStringList &args, const QByteArray &input, bool *ok)
{
    QProcess p;
    p.start(executable(), args);
    bool good = p.waitForStarted(10000);
    if (good) {
        p.write(input);
        p.closeWriteChannel();
        good = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
    }
    if (!good)
        qWarning("protoc %s failed: %s", qPrintable(args.join(' ')), p.readAllStandardError().constData());
    if (ok)
        *ok = good;
    return p.readAllStandardOutput();
}

} // namespace ZvTest
