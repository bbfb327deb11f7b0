/*
 * Checks the length before reading positions 4 and 7; a text refused here gives an invalid
 * QDateTime.
 */
#include "core/IsoDateTime.h"

namespace Zorvanta {

QDateTime parseIsoDateTime(const QString &text, Qt::DateFormat format)
{
    if (text.size() < 10 || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-'))
        return QDateTime();
    return QDateTime::fromString(text, format);
}

} // namespace Zorvanta
