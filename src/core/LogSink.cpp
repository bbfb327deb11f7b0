#include "core/LogSink.h"

#include "core/Helpers.h"

#include <QColor>
#include <QDateTime>
#include <QDebug>
#include <QMutex>
#include <QThread>

namespace Zorvanta {

namespace {

// Function-local statics: logging works during static initialisation of other units too.
struct SinkState
{
    QMutex mutex;
    // Serials follow each other without a gap, so an entry is found by its number.
    QList<LogEntry> buffer;
    quint64 lastSerial = 0;
    LogView *view = nullptr;
    quint64 era = 1;
    // The work running now: the era it began in (0: none), and the thread and loop it runs in.
    quint64 workEra = 0;
    QThread *workThread = nullptr;
    int workLoopLevel = -1;
};

SinkState &state()
{
    static SinkState s;
    return s;
}

// Whether the caller is the running work itself, not an event loop it runs (a modal box).
bool inRunningWork(const SinkState &s)
{
    QThread *thread = QThread::currentThread();
    return s.workEra != 0 && thread == s.workThread && thread->loopLevel() == s.workLoopLevel;
}

// Whether the line being logged is the running work's own, from an era that has ended.
bool isLateWork(const SinkState &s)
{
    return s.workEra != s.era && inRunningWork(s);
}

LogEntry makeEntry(LogLevel level, const QString &category, const QString &message)
{
    LogEntry entry;
    entry.level = level;
    entry.time = QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz"));
    entry.category = category;
    entry.message = LogSink::keptMessage(message);
    return entry;
}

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
    // Cut before escaping, so no entity is cut in half.
    return makeEntry(level, category, message).html();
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
    LogEntry entry = makeEntry(level, category, message);
    SinkState &s = state();
    QMutexLocker lock(&s.mutex);
    if (isLateWork(s)) {
        qDebug().noquote().nospace() << entry.plainText();
        return;
    }
    entry.serial = ++s.lastSerial;
    if (s.view && s.view->isAcceptingLogLines())
        s.view->deliverLogEntry(entry);
    s.buffer.append(entry);
    if (s.buffer.size() > MaxLines)
        s.buffer.removeFirst();
    // Standard error is read as text: no markup, no entities.
    qDebug().noquote().nospace() << entry.plainText();
}

QStringList LogSink::lines()
{
    QList<LogEntry> entries;
    {
        SinkState &s = state();
        QMutexLocker lock(&s.mutex);
        entries = s.buffer;
    }
    QStringList result;
    result.reserve(entries.size());
    for (const LogEntry &entry : std::as_const(entries))
        result.append(entry.html());
    return result;
}

QList<LogEntry> LogSink::entriesAfter(quint64 serial)
{
    SinkState &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.buffer.isEmpty() || serial >= s.lastSerial)
        return {};
    const quint64 first = s.buffer.constFirst().serial;
    if (serial < first)
        return s.buffer;
    return s.buffer.mid(qsizetype(serial - first + 1));
}

quint64 LogSink::clear()
{
    SinkState &s = state();
    QMutexLocker lock(&s.mutex);
    s.buffer.clear();
    return s.lastSerial;
}

quint64 LogSink::startAfresh()
{
    SinkState &s = state();
    QMutexLocker lock(&s.mutex);
    const bool workRunsHere = inRunningWork(s);
    ++s.era;
    // What began the era (a sign-out's answer) writes into it.
    if (workRunsHere)
        s.workEra = s.era;
    s.buffer.clear();
    return s.lastSerial;
}

quint64 LogSink::era()
{
    SinkState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.era;
}

LogSink::WorkOf::WorkOf(quint64 era)
{
    SinkState &s = state();
    QMutexLocker lock(&s.mutex);
    m_outerEra = s.workEra;
    m_outerThread = s.workThread;
    m_outerLoopLevel = s.workLoopLevel;
    s.workEra = era;
    s.workThread = QThread::currentThread();
    s.workLoopLevel = s.workThread->loopLevel();
}

LogSink::WorkOf::~WorkOf()
{
    SinkState &s = state();
    QMutexLocker lock(&s.mutex);
    s.workEra = m_outerEra;
    s.workThread = m_outerThread;
    s.workLoopLevel = m_outerLoopLevel;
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
