#include "core/RecordJson.h"

namespace Zorvanta {

QDateTime parseIsoDateTime(const QString &text, Qt::DateFormat format)
{
    if (text.size() < 10 || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-'))
        return QDateTime();
    return QDateTime::fromString(text, format);
}

QDateTime parseIsoDateTime(const QString &text)
{
    const QDateTime withMs = parseIsoDateTime(text, Qt::ISODateWithMs);
    return withMs.isValid() ? withMs : parseIsoDateTime(text, Qt::ISODate);
}

QDateTime dateTimeFromEpoch(qint64 value)
{
    if (value < 1)
        return QDateTime();
    return value < 100000000001LL ? QDateTime::fromSecsSinceEpoch(value)
                                  : QDateTime::fromMSecsSinceEpoch(value);
}

} // namespace Zorvanta
