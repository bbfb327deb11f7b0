#pragma once

#include "core/User.h"

#include <QJsonObject>
#include <QMetaType>
#include <QString>

namespace Zorvanta {

// The outcome of an account or mobile sign-in. A failure carries its reason in message,
// empty tokens and a default user.
class LoginResult
{
public:
    bool success = false;
    QString message;
    QString accessToken;
    QString refreshToken;
    User user;

    // Reads a reply that the envelope test has already accepted.
    static LoginResult fromJson(const QJsonObject &reply);
    static LoginResult failure(const QString &message);
};

} // namespace Zorvanta

Q_DECLARE_METATYPE(Zorvanta::LoginResult)
