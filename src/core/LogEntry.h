#pragma once

#include "core/LogLevel.h"

#include <QString>

namespace Zorvanta {

// One entry of the log as the sink keeps it: its parts, each written out as a line only
// where a line is wanted (the viewer's HTML, the plain text of standard error).
struct LogEntry
{
    // Counts up from 1 over the whole run, across clears, so a view knows what it has taken.
    quint64 serial = 0;
    LogLevel level = Debug;
    QString time;     // "hh:mm:ss.zzz"
    QString category; // inserted as it is: a category is the caller's own text
    QString message;  // as kept, not escaped

    // The coloured HTML line.
    QString html() const;
    // "[time] [LEVEL] [category] message", as the viewer shows it.
    QString plainText() const;
};

} // namespace Zorvanta
