#pragma once

#include <QJsonObject>
#include <QString>

namespace Zorvanta {

// The account sign-in request; toJson() is the body of "/auth/v1/login".
class LoginRequest
{
public:
    QString username;
    QString password;      // sent only when no passwordHash is given
    QString passwordHash;
    QString passwordSalt;
    QString captchaUid;
    QString captchaCode;
    QString deviceUid;
    QString platform = QStringLiteral("ZORVANTA");
    QString channel = QStringLiteral("qt");
    QString mobile;
    QString country;
    QString code;
    bool twoFactorEnabled = false; // the second-factor fields travel only when set

    QJsonObject toJson() const;
};

} // namespace Zorvanta
