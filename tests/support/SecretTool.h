#pragma once

#include <QProcess>
#include <QString>

namespace ZvTest {

// Asks the Secret Service itself with secret-tool, past the keychain library, so a pass proves
// what the service holds: the entry's value, empty when there is none.
inline QString secretToolLookup(const QString &service, const QString &key)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"), key});
    if (!tool.waitForFinished(20000))
        return QStringLiteral("<secret-tool did not run>");
    return QString::fromUtf8(tool.readAllStandardOutput());
}

} // namespace ZvTest
