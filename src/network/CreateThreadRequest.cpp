/*
 * Builds the JSON body for creating a thread, leaving the topic key out when it is empty.
 */
#include "network/CreateThreadRequest.h"

namespace Zorvanta {

QJsonObject CreateThreadRequest::toJson() const
{
    QJsonObject body{{QStringLiteral("type"), type}, {QStringLiteral("uid"), uid}};
    if (!topic.isEmpty())
        body.insert(QStringLiteral("topic"), topic);
    return body;
}

} // namespace Zorvanta
