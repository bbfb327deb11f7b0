#pragma once

#include <QJsonObject>
#include <QString>

namespace Zorvanta {

// The REST send body: the outgoing message as compact JSON text, sent as a string.
class SendMessageRequest
{
public:
    QString json;

    QJsonObject toJson() const;
};

} // namespace Zorvanta
