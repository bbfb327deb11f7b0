#pragma once

#include "core/User.h"
#include "network/ApiBase.h"
#include "network/LoginRequest.h"
#include "network/LoginResult.h"
#include "network/RegisterRequest.h"

#include <QJsonObject>
#include <QString>

#include <functional>

namespace Zorvanta {

// Sign-in and sign-out, token refresh, the signed-in user's profile, captcha and SMS code.
// Keeps no session: the access token lives in the HTTP client, which this class sets after
// a sign-in and clears at sign-out; a refreshed token goes to the callback only, for the session
// manager to apply. A sign-out answered after the client got another token leaves that token
// alone. No log line carries a password, hash or token.
class AuthApi : public ApiBase
{
    Q_OBJECT
public:
    using LoginCallback = std::function<void(const LoginResult &)>;
    using ResultCallback = std::function<void(bool, const QString &)>;
    using BoolCallback = std::function<void(bool)>;
    using TokenCallback = std::function<void(const QString &)>;
    using UserCallback = std::function<void(const User &)>;
    using ErrorCallback = std::function<void(const QString &)>;
    using CaptchaCallback = std::function<void(const QString &, const QString &)>;

    // The reason given when the service accepts a sign-in but hands out no access token.
    static const QString MissingAccessToken;

    AuthApi(HttpClient *client, QObject *parent = nullptr);

    void login(const LoginRequest &request, LoginCallback callback);
    void loginWithMobile(const QString &mobile, const QString &country, const QString &code,
                         const QString &captchaUid, const QString &captchaCode,
                         LoginCallback callback);
    void registerUser(const RegisterRequest &request, ResultCallback callback);
    void logout(BoolCallback callback);
    void refreshAccessToken(const QString &refreshToken, TokenCallback callback);
    void getCurrentUser(UserCallback onSuccess, ErrorCallback onError);
    void updateProfile(const QString &nickname, const QString &avatar, BoolCallback onSuccess,
                       ErrorCallback onError);
    void getCaptcha(CaptchaCallback callback);
    void sendSmsCode(const QString &mobile, const QString &country, const QString &captchaUid,
                     const QString &captchaCode, ResultCallback callback);

signals:
    void loginCompleted(Zorvanta::LoginResult result);
    void logoutCompleted();

private:
    void sendLogin(const QString &path, const QJsonObject &body, const char *successLabel,
                   const char *failedLabel, const char *networkLabel, LoginCallback callback);
    // Registration and the SMS code: (true, message) when accepted, (false, message) when
    // refused, (false, error) on a transport failure.
    void sendForResult(const QString &path, const QJsonObject &body, const char *successLine,
                       const char *failedLabel, const char *networkLabel, ResultCallback callback);

    void clearTokenIfStill(const QString &token);

    QString m_authPrefix;
    QString m_userPrefix;
};

} // namespace Zorvanta
