/*
 * Drives the protoc program to turn protobuf text into wire bytes and back, and flattens its text
 * output into a map. The encoding and decoding calls differ only in their arguments; run() starts
 * one process for each, feeds it on standard input and returns its standard output.
 */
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
    // Empty when protoc is not on the PATH; the start in run() then fails and ok becomes false.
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

// Keeps only quoted values, so numbers and enums are skipped. A uid inside a user block gets the
// key user.uid, and a repeated field keeps its last value.
QMap<QString, QString> ProtocTool::textFields(const QByteArray &text)
{
    QMap<QString, QString> fields;
    QStringList path;
    for (const QByteArray &rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.endsWith(" {")) {
            path << QString::fromUtf8(line.left(line.size() - 2));
            continue;
        }
        if (line == "}") {
            path.removeLast();
            continue;
        }
        const int colon = line.indexOf(": \"");
        if (colon < 0 || !line.endsWith('"'))
            continue;
        // For a: "xy" the colon is at 1 and the size is 7, so this takes 2 characters from index
        // 4.
        const QByteArray escaped = line.mid(colon + 3, line.size() - colon - 4);
        QByteArray value;
        for (int i = 0; i < escaped.size(); ++i) {
            char c = escaped[i];
            if (c != '\\' || i + 1 >= escaped.size()) {
                value += c;
                continue;
            }
            c = escaped[++i];
            if (c >= '0' && c <= '7') {
                // Up to three octal digits make one byte: \344 is 228. Bytes are gathered first
                // and decoded as UTF-8 together, since one character may span several escapes.
                int n = 0, digits = 0;
                for (; digits < 3 && i < escaped.size() && escaped[i] >= '0' && escaped[i] <= '7'; ++digits, ++i)
                    n = n * 8 + (escaped[i] - '0');
                // Steps back to the last digit, as the outer loop moves on by one itself.
                --i;
                value += char(n);
            } else if (c == 'n') {
                value += '\n';
            } else if (c == 't') {
                value += '\t';
            } else {
                value += c; // \" \' \\ stand for themselves
            }
        }
        QStringList key = path;
        key << QString::fromUtf8(line.left(colon));
        fields.insert(key.join('.'), QString::fromUtf8(value));
    }
    return fields;
}

QByteArray ProtocTool::run(const QStringList &args, const QByteArray &input, bool *ok)
{
    QProcess p;
    p.start(executable(), args);
    bool good = p.waitForStarted(10000);
    if (good) {
        p.write(input);
        // protoc reads to the end of its input, so without this it would wait until the timeout.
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
    // Output is returned even after a failure, so callers need ok to tell.
    return p.readAllStandardOutput();
}

} // namespace ZvTest
