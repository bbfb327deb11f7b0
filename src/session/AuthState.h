#pragma once

#include <QMetaType>

namespace Zorvanta {

enum class AuthState {
    LoggedOut = 0,
    LoggingIn = 1,
    LoggedIn = 2,
    // Refreshing the access token failed; the session goes on and the refresh is retried.
    TokenExpired = 3,
    // The service refused a direct sign-in.
    LoginFailed = 4,
};

} // namespace Zorvanta

Q_DECLARE_METATYPE(Zorvanta::AuthState)
