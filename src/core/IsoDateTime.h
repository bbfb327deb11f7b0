#pragma once

#include <QDateTime>
#include <QString>

namespace Zorvanta {

// QDateTime::fromString with an ISO format, but only for dash-separated dates: Qt also takes
// any punctuation between year, month and day ("2024/03/05"), which the service's ISO dates
// never use and which must fall through to the other date forms.
QDateTime parseIsoDateTime(const QString &text, Qt::DateFormat format);

} // namespace Zorvanta
