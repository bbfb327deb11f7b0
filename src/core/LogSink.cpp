#include "core/LogSink.h"

#include "core/Helpers.h"

#include <QColor>
#include <QDateTime>
#include <QDebug>
#include <QMutex>

namespace Zorvanta {

namespace {

// Function-local statics: logging works during static initialisation of other units too.
struct SinkState
{
    QMutex mutex;
    QStringList buffer;
    LogView *view = nullptr;
};

SinkState &state()
{
    static SinkState s;
    return s;
}

const char *const LineTemplate =
    "<div style='margin: 2px 0;'><span style='color: #8c8c8c;'>[%1]</span> "
    "<span style='color: %2; font-weight: bold;'>[%3]</span> "
    "<span style='color: #1890ff;'>[%4]</span> "
    "<span style='color: %6;'>%5</span></div>";

} // namespace

void LogSink::debug(const QString &category, const QString &message) { log(Debug, category, message); }
void LogSink::info(const QString &category, const QString &message) { log(Info, category, message); }
void LogSink::warning(const QString &category, const QString &message) { log(Warning, category, message); }
void LogSink::error(const QString &category, const QString &message) { log(Error, category, message); }

QString LogSink::getLevelString(LogLevel level)
{
    switch (level) {
    case Debug: return QStringLiteral("DEBUG");
    case Info: return QStringLiteral("INFO");
    case Warning: return QStringLiteral("WARN");
    case Error: return QStringLiteral("ERROR");
    }
    return QStringLiteral("UNKNOWN");
}

QColor LogSink::getLevelColor(LogLevel level)
{
    switch (level) {
    case Debug: return QColor(QStringLiteral("#8c8c8c"));
    case Info: return QColor(QStringLiteral("#52c41a"));
    case Warning: return QColor(QStringLiteral("#faad14"));
    case Error: return QColor(QStringLiteral("#ff4d4f"));
    }
    return QColor(QStringLiteral("#000000"));
}

QColor LogSink::messageColor()
{
    return QColor(QStringLiteral("#262626"));
}

QString LogSink::formatLogMessage(LogLevel level, const QString &category, const QString &message)
{
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz"));
    // Multi-argument arg() fills all placeholders in one pass, so "%1" inside a message stays text.
    // Cut before escaping, so no entity is cut in half.
    return QString::fromLatin1(LineTemplate)
        .arg(time, getLevelColor(level).name(), getLevelString(level), category,
             keptMessage(message).toHtmlEscaped(), messageColor().name());
}

QString LogSink::keptMessage(const QString &message)
{
    if (message.size() <= MaxMessageUnits)
        return message;
    return Helpers::leftCharacterSafe(message, MaxMessageUnits)
           + QStringLiteral("…（共 %1 字符）").arg(message.size());
}

void LogSink::log(LogLevel level, const QString &category, const QString &message)
{
    SinkState &s = state();
    QMutexLocker lock(&s.mutex);
    const QString line = formatLogMessage(level, category, message);
    if (s.view && s.view->isAcceptingLogLines())
        s.view->deliverLogLine(level, line);
    s.buffer.append(line);
    if (s.buffer.size() > MaxLines)
        s.buffer.removeFirst();
    qDebug().noquote().nospace() << line;
}

QStringList LogSink::lines()
{
    SinkState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.buffer;
}

void LogSink::clear()
{
    SinkState &s = state();
    QMutexLocker lock(&s.mutex);
    s.buffer.clear();
}

void LogSink::registerView(LogView *view)
{
    SinkState &s = state();
    QMutexLocker lock(&s.mutex);
    s.view = view;
}

void LogSink::unregisterView(LogView *view)
{
    SinkState &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.view == view)
        s.view = nullptr;
}

LogView *LogSink::view()
{
    SinkState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.view;
}

} // namespace Zorvanta
