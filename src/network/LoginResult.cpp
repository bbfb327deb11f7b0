/*
 * Turns a sign-in reply, or an error text, into one result value that callers can test by its
 * success flag.
 */
#include "network/LoginResult.h"

#include <QJsonValue>

namespace Zorvanta {

LoginResult LoginResult::fromJson(const QJsonObject &reply)
{
    LoginResult result;
    // Set without looking at the reply, so callers must have checked it first. Missing tokens read
    // as empty strings.
    result.success = true;
    result.message = reply.value(QLatin1String("message")).toString();
    if (reply.contains(QLatin1String("data"))) {
        const QJsonObject data = reply.value(QLatin1String("data")).toObject();
        result.accessToken = data.value(QLatin1String("accessToken")).toString();
        result.refreshToken = data.value(QLatin1String("refreshToken")).toString();
        if (data.contains(QLatin1String("user")))
            result.user = User::fromJson(data.value(QLatin1String("user")).toObject());
    }
    return result;
}

// Success keeps its default of false.
LoginResult LoginResult::failure(const QString &message)
{
    LoginResult result;
    result.message = message;
    return result;
}

} // namespace Zorvanta
