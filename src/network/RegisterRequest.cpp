/*
 * Builds the registration body: username and password are inserted even when empty, while an empty
 * email, nickname or phone leaves its key out entirely.
 */
#include "network/RegisterRequest.h"

namespace Zorvanta {

QJsonObject RegisterRequest::toJson() const
{
    QJsonObject body;
    body.insert(QStringLiteral("username"), username);
    body.insert(QStringLiteral("password"), password);
    if (!email.isEmpty())
        body.insert(QStringLiteral("email"), email);
    if (!nickname.isEmpty())
        body.insert(QStringLiteral("nickname"), nickname);
    if (!phone.isEmpty())
        body.insert(QStringLiteral("phone"), phone);
    return body;
}

} // namespace Zorvanta
