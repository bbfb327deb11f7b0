#pragma once

// How the records read the service's JSON: a missing key or a value of another JSON type
// gives the field's default, and dates come in a few fixed forms.

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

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

// The name as NUL-terminated ASCII, when it is ASCII without NUL and shorter than the buffer.
bool asciiName(QStringView name, char *buffer, qsizetype size);

// Wire names to values, found by binary search: every record read looks up its type and
// status, and hashing the name cost more than the few comparisons. An exact match only.
template <typename T>
class WireNameTable
{
public:
    WireNameTable(std::initializer_list<std::pair<const char *, T>> entries)
        : WireNameTable(std::vector<std::pair<const char *, T>>(entries))
    {
    }

    explicit WireNameTable(std::vector<std::pair<const char *, T>> entries)
        : m_entries(std::move(entries))
    {
        std::sort(m_entries.begin(), m_entries.end(),
                  [](const auto &a, const auto &b) { return std::strcmp(a.first, b.first) < 0; });
    }

    T value(QStringView name, T fallback) const
    {
        char ascii[48];
        if (!asciiName(name, ascii, sizeof ascii))
            return fallback;
        const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), ascii,
                                         [](const auto &entry, const char *key) { return std::strcmp(entry.first, key) < 0; });
        return it != m_entries.end() && std::strcmp(it->first, ascii) == 0 ? it->second : fallback;
    }

private:
    std::vector<std::pair<const char *, T>> m_entries;
};

// A number since the epoch: below 1 no date, below 100000000001 seconds, from there on
// milliseconds (ten-digit stamps are seconds, thirteen-digit ones milliseconds).
QDateTime dateTimeFromEpoch(qint64 value);

} // namespace Zorvanta
