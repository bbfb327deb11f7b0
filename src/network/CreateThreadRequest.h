#pragma once

#include <QJsonObject>
#include <QString>

namespace Zorvanta {

// The body of a thread creation: "type" and "uid" always, "topic" when given.
class CreateThreadRequest
{
public:
    QString type;
    QString uid;
    QString topic;

    QJsonObject toJson() const;
};

} // namespace Zorvanta
