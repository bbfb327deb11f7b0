/*
 * Wraps the message text unparsed and marks the channel as "qt".
 */
#include "network/SendMessageRequest.h"

namespace Zorvanta {

QJsonObject SendMessageRequest::toJson() const
{
    return QJsonObject{{QStringLiteral("json"), json}, {QStringLiteral("channel"), QStringLiteral("qt")}};
}

} // namespace Zorvanta
