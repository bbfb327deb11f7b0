/*
 * Turns a page request into URL query items: page and size are sent even at their defaults, while
 * an empty threadUid or sort is left out.
 */
#include "network/PageRequest.h"

namespace Zorvanta {

QUrlQuery PageRequest::toQuery() const
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page"), QString::number(page));
    query.addQueryItem(QStringLiteral("size"), QString::number(size));
    if (!threadUid.isEmpty())
        query.addQueryItem(QStringLiteral("threadUid"), threadUid);
    if (!sort.isEmpty())
        query.addQueryItem(QStringLiteral("sort"), sort);
    return query;
}

} // namespace Zorvanta
