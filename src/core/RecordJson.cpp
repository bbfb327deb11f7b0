#include "core/RecordJson.h"

namespace Zorvanta {

namespace {

int digits(const QString &text, int from, int count)
{
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// "yyyy-MM-dd HH:mm:ss" or with a "T", a valid local date and time: the form the service
// sends. Read by hand, it gives what Qt's ISO parser gives; every other form is left to Qt.
QDateTime plainLocalDateTime(const QString &text)
{
    if (text.size() != 19 || (text.at(10) != QLatin1Char(' ') && text.at(10) != QLatin1Char('T'))
        || text.at(13) != QLatin1Char(':') || text.at(16) != QLatin1Char(':'))
        return QDateTime();
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    // A negative part is no number here (QDate takes -1 as a year before the common era).
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0
        || !QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second))
        return QDateTime();
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

} // namespace

QDateTime parseIsoDateTime(const QString &text, Qt::DateFormat format)
{
    if (text.size() < 10 || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-'))
        return QDateTime();
    const QDateTime plain = plainLocalDateTime(text);
    return plain.isValid() ? plain : QDateTime::fromString(text, format);
}

QDateTime parseIsoDateTime(const QString &text)
{
    const QDateTime withMs = parseIsoDateTime(text, Qt::ISODateWithMs);
    return withMs.isValid() ? withMs : parseIsoDateTime(text, Qt::ISODate);
}

bool asciiName(QStringView name, char *buffer, qsizetype size)
{
    if (name.size() >= size)
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        if (c == 0 || c >= 0x80)
            return false;
        buffer[i] = char(c);
    }
    buffer[name.size()] = '\0';
    return true;
}

QDateTime dateTimeFromEpoch(qint64 value)
{
    if (value < 1)
        return QDateTime();
    return value < 100000000001LL ? QDateTime::fromSecsSinceEpoch(value)
                                  : QDateTime::fromMSecsSinceEpoch(value);
}

} // namespace Zorvanta
