#pragma once

#include <QJsonObject>
#include <QString>

namespace Zorvanta {

// The registration request; toJson() is the body of "/auth/v1/register".
class RegisterRequest
{
public:
    QString username;
    QString password;
    QString email;
    QString nickname;
    QString phone;

    QJsonObject toJson() const;
};

} // namespace Zorvanta
