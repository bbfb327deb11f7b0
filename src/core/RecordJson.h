#pragma once

// How the records read the service's JSON: a missing key or a value of another JSON type
// gives the field's default, and dates come in a few fixed forms.

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace Zorvanta {

inline QString jsonText(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// A whole JSON number in 32-bit range; text and fractions give 0.
inline qint32 jsonWhole(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toInt(0);
}

inline bool jsonFlag(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toBool(false);
}

// QDateTime::fromString with an ISO format, but only for dash-separated dates: Qt also takes
// any punctuation between year, month and day ("2024/03/05"), which the service's ISO dates
// never use and which must fall through to the other date forms.
QDateTime parseIsoDateTime(const QString &text, Qt::DateFormat format);

// ISO 8601 with milliseconds, then without.
QDateTime parseIsoDateTime(const QString &text);

// A number since the epoch: below 1 no date, below 100000000001 seconds, from there on
// milliseconds (ten-digit stamps are seconds, thirteen-digit ones milliseconds).
QDateTime dateTimeFromEpoch(qint64 value);

} // namespace Zorvanta
