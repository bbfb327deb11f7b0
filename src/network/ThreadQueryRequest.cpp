/*
 * Builds the JSON body of a page query: paging numbers and the mergeByTopic flag are written on
 * every call, while texts and uid lists appear just when they hold something.
 */
#include "network/ThreadQueryRequest.h"

#include <QJsonArray>

namespace Zorvanta {

QJsonObject ThreadQueryRequest::toJson() const
{
    QJsonObject body;
    body.insert(QStringLiteral("pageNumber"), pageNumber);
    body.insert(QStringLiteral("pageSize"), pageSize);
    // An empty text leaves its key out altogether, so the body never carries "sortBy": "" as if it
    // were a choice.
    const auto addText = [&body](const char *key, const QString &value) {
        if (!value.isEmpty())
            body.insert(QLatin1String(key), value);
    };
    addText("orgUid", orgUid);
    addText("searchText", searchText);
    addText("sortBy", sortBy);
    addText("sortDirection", sortDirection);
    body.insert(QStringLiteral("mergeByTopic"), mergeByTopic);
    const auto addList = [&body](const char *key, const QStringList &list) {
        if (!list.isEmpty())
            body.insert(QLatin1String(key), QJsonArray::fromStringList(list));
    };
    addList("inviteUids", inviteUids);
    addList("monitorUids", monitorUids);
    addList("ticketorUids", ticketorUids);
    return body;
}

} // namespace Zorvanta
