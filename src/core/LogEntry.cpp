#include "core/LogEntry.h"

#include "core/LogSink.h"

#include <QColor>

namespace Zorvanta {

namespace {

const char *const LineTemplate =
    "<div style='margin: 2px 0;'><span style='color: #8c8c8c;'>[%1]</span> "
    "<span style='color: %2; font-weight: bold;'>[%3]</span> "
    "<span style='color: #1890ff;'>[%4]</span> "
    "<span style='color: %6;'>%5</span></div>";

} // namespace

QString LogEntry::html() const
{
    // Multi-argument arg() fills all placeholders in one pass, so "%1" inside a message stays text.
    return QString::fromLatin1(LineTemplate)
        .arg(time, LogSink::getLevelColor(level).name(), LogSink::getLevelString(level), category,
             message.toHtmlEscaped(), LogSink::messageColor().name());
}

QString LogEntry::plainText() const
{
    return QStringLiteral("[%1] [%2] [%3] %4").arg(time, LogSink::getLevelString(level), category, message);
}

} // namespace Zorvanta
