#pragma once

#include "core/LogEntry.h"
#include "core/LogLevel.h"
#include "core/PeerText.h"

#include <QList>
#include <QString>
#include <QStringList>

class QColor;
class QThread;

namespace Zorvanta {

// The process-wide in-process log: keeps the last 10000 entries, each one line, and forwards
// every line to Qt's debug output as plain text. The log viewer registers itself as the one
// view that receives new entries; services log here without knowing any widget.
class LogView
{
public:
    virtual ~LogView() = default;
    // Called under the sink's lock: must not log, and must not touch widgets directly.
    virtual void deliverLogEntry(const LogEntry &entry) = 0;
    virtual bool isAcceptingLogLines() const = 0;
};

class LogSink
{
public:
    static constexpr int MaxLines = 10000;
    // A line keeps at most this many UTF-16 units of its message, then "…" and the message's
    // whole length: the viewer lays out every line it shows, and a peer's text may be huge.
    // A peer's text already cut for showing, with the words around it, is kept whole: cut
    // again, the line would name the cut text's length as the whole.
    static constexpr int MaxMessageUnits = PeerText::ShownUnits + 1000;

    static void debug(const QString &category, const QString &message);
    static void info(const QString &category, const QString &message);
    static void warning(const QString &category, const QString &message);
    static void error(const QString &category, const QString &message);
    static void log(LogLevel level, const QString &category, const QString &message);

    static QString formatLogMessage(LogLevel level, const QString &category, const QString &message);
    // The message as a line keeps it.
    static QString keptMessage(const QString &message);
    static QString getLevelString(LogLevel level);
    static QColor getLevelColor(LogLevel level);
    // The colour a line's message is written in: dark text, for a light ground.
    static QColor messageColor();

    // The kept entries as HTML lines, oldest first.
    static QStringList lines();
    // The kept entries logged after the one numbered `serial`, oldest first.
    static QList<LogEntry> entriesAfter(quint64 serial);
    // Empties the buffer; returns the serial of the last entry logged before.
    static quint64 clear();
    // Empties the buffer as clear() does and begins a new era of the log: what work begun before
    // goes on to log is dropped (see WorkOf). Work running now begins in the new era.
    static quint64 startAfresh();
    // The era work begun now belongs to.
    static quint64 era();

    // While it lives, the lines logged by work begun in `era` are dropped once a newer era began:
    // a reply to a request of the previous user writes nothing into the log of the next. Lines
    // logged in an event loop the work runs (a modal box) are not its own and are kept. Qt's debug
    // output gets them all the same: the log never takes that back.
    class WorkOf
    {
    public:
        explicit WorkOf(quint64 era);
        ~WorkOf();
        WorkOf(const WorkOf &) = delete;
        WorkOf &operator=(const WorkOf &) = delete;

    private:
        quint64 m_outerEra = 0;
        int m_outerLoopLevel = -1;
        QThread *m_outerThread = nullptr;
    };

    // The last registered view wins; unregistering only clears it when it is still that view.
    static void registerView(LogView *view);
    static void unregisterView(LogView *view);
    static LogView *view();

private:
    LogSink() = delete;
};

} // namespace Zorvanta
