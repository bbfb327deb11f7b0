#pragma once

#include "core/LogSink.h"

#include <QRegularExpression>
#include <QStringList>

namespace ZvTest {

// The log sink's lines of one category as plain "LEVEL message" texts (DEBUG, INFO, WARN or
// ERROR), in the order logged, so a test can compare whole lines.
inline QStringList sinkMessages(const QString &category)
{
    static const QRegularExpression pattern(QStringLiteral(
        "\\[(DEBUG|INFO|WARN|ERROR)\\]</span> <span[^>]*>\\[([^\\]]*)\\]</span> <span[^>]*>(.*)</span></div>$"));
    QStringList result;
    for (const QString &line : Zorvanta::LogSink::lines()) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (!match.hasMatch() || match.captured(2) != category)
            continue;
        QString message = match.captured(3);
        message.replace(QLatin1String("&lt;"), QLatin1String("<"))
            .replace(QLatin1String("&gt;"), QLatin1String(">"))
            .replace(QLatin1String("&quot;"), QLatin1String("\""))
            .replace(QLatin1String("&#39;"), QLatin1String("'"))
            .replace(QLatin1String("&amp;"), QLatin1String("&"));
        result << match.captured(1) + QLatin1Char(' ') + message;
    }
    return result;
}

} // namespace ZvTest
