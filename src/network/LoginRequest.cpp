/*
 * Builds the JSON body of a sign-in request, leaving out optional fields that are empty so that
 * the service sees only what was filled in.
 */
#include "network/LoginRequest.h"

namespace Zorvanta {

QJsonObject LoginRequest::toJson() const
{
    QJsonObject body;
    // The hash wins over the plain password: with both set, only hash and salt are sent, the salt
    // even when empty.
    if (!passwordHash.isEmpty()) {
        body.insert(QStringLiteral("passwordHash"), passwordHash);
        body.insert(QStringLiteral("passwordSalt"), passwordSalt);
    } else {
        body.insert(QStringLiteral("password"), password);
    }
    body.insert(QStringLiteral("username"), username);
    body.insert(QStringLiteral("channel"), channel);
    if (!captchaUid.isEmpty())
        body.insert(QStringLiteral("captchaUid"), captchaUid);
    if (!captchaCode.isEmpty())
        body.insert(QStringLiteral("captchaCode"), captchaCode);
    if (!deviceUid.isEmpty())
        body.insert(QStringLiteral("deviceUid"), deviceUid);
    body.insert(QStringLiteral("platform"), platform);
    // With the flag off, mobile, country and code stay out even if they are filled.
    if (twoFactorEnabled) {
        body.insert(QStringLiteral("twoFactorEnabled"), true);
        if (!mobile.isEmpty())
            body.insert(QStringLiteral("mobile"), mobile);
        if (!country.isEmpty())
            body.insert(QStringLiteral("country"), country);
        if (!code.isEmpty())
            body.insert(QStringLiteral("code"), code);
    }
    return body;
}

} // namespace Zorvanta
