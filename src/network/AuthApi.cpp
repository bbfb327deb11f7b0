#include "network/AuthApi.h"

#include "network/HttpClient.h"

#include <QDebug>
#include <QJsonDocument>
#include <QPointer>

namespace Zorvanta {

namespace {

const QString kPlatform = QStringLiteral("ZORVANTA");
const QString kChannel = QStringLiteral("qt");

} // namespace

const QString AuthApi::MissingAccessToken = QStringLiteral("服务器未返回访问令牌");

AuthApi::AuthApi(HttpClient *client, QObject *parent)
    : ApiBase(client, parent)
    , m_authPrefix(QStringLiteral("/auth/v1"))
    , m_userPrefix(QStringLiteral("/api/v1/user"))
{
}

// The handlers hold a guarded pointer: a reply that outlives this object is dropped.
void AuthApi::send(Method method, const QString &path, const QUrlQuery &query,
                   const QJsonObject &body, ReplyHandler onReply, NetworkErrorHandler onNetworkError)
{
    QPointer<AuthApi> self(this);
    auto replyHandler = [self, onReply = std::move(onReply)](const QJsonObject &reply) {
        if (self)
            onReply(self, reply);
    };
    auto errorHandler = [self, onNetworkError = std::move(onNetworkError)](const QString &error) {
        if (self)
            onNetworkError(self, error);
    };
    switch (method) {
    case Method::Get:
        m_httpClient->get(path, query, std::move(replyHandler), std::move(errorHandler));
        break;
    case Method::Post:
        m_httpClient->post(path, body, std::move(replyHandler), std::move(errorHandler));
        break;
    case Method::Put:
        m_httpClient->put(path, body, std::move(replyHandler), std::move(errorHandler));
        break;
    }
}

void AuthApi::sendLogin(const QString &path, const QJsonObject &body, const char *successLabel,
                        const char *failedLabel, const char *networkLabel, LoginCallback callback)
{
    send(
        Method::Post, path, QUrlQuery(), body,
        [callback, successLabel, failedLabel](AuthApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                const QString message = api->getResponseMessage(reply);
                qWarning() << failedLabel << message;
                if (callback)
                    callback(LoginResult::failure(message));
                return;
            }
            const LoginResult result = LoginResult::fromJson(reply);
            // Without a token nobody is signed in, whatever the envelope says.
            if (result.accessToken.isEmpty()) {
                qWarning() << failedLabel << MissingAccessToken;
                if (callback)
                    callback(LoginResult::failure(MissingAccessToken));
                return;
            }
            qDebug() << successLabel << result.user.uid;
            api->m_httpClient->setAccessToken(result.accessToken);
            emit api->loginCompleted(result);
            if (callback)
                callback(result);
        },
        [callback, networkLabel](AuthApi *api, const QString &error) {
            qWarning() << networkLabel << error;
            const LoginResult result = LoginResult::failure(error);
            api->handleNetworkError(error);
            if (callback)
                callback(result);
        });
}

void AuthApi::login(const LoginRequest &request, LoginCallback callback)
{
    qDebug() << "Login request for user:" << request.username;
    sendLogin(m_authPrefix + QStringLiteral("/login"), request.toJson(), "Login successful:",
              "Login failed:", "Login network error:", std::move(callback));
}

void AuthApi::loginWithMobile(const QString &mobile, const QString &country, const QString &code,
                              const QString &captchaUid, const QString &captchaCode,
                              LoginCallback callback)
{
    qDebug() << "Mobile login request for:" << mobile;
    const QJsonObject body{
        {QStringLiteral("mobile"), mobile},
        {QStringLiteral("country"), country},
        {QStringLiteral("code"), code},
        {QStringLiteral("captchaUid"), captchaUid},
        {QStringLiteral("captchaCode"), captchaCode},
        {QStringLiteral("platform"), kPlatform},
        {QStringLiteral("channel"), kChannel},
    };
    sendLogin(m_authPrefix + QStringLiteral("/login/mobile"), body, "Mobile login successful:",
              "Mobile login failed:", "Mobile login network error:", std::move(callback));
}

void AuthApi::registerUser(const RegisterRequest &request, ResultCallback callback)
{
    qDebug() << "Register request for user:" << request.username;
    send(
        Method::Post, m_authPrefix + QStringLiteral("/register"), QUrlQuery(), request.toJson(),
        [callback](AuthApi *api, const QJsonObject &reply) {
            const QString message = api->getResponseMessage(reply);
            const bool ok = api->isResponseSuccess(reply);
            if (ok)
                qDebug() << "Registration successful";
            else
                qWarning() << "Registration failed:" << message;
            if (callback)
                callback(ok, message);
        },
        [callback](AuthApi *api, const QString &error) {
            qWarning() << "Registration network error:" << error;
            api->handleNetworkError(error);
            if (callback)
                callback(false, error);
        });
}

void AuthApi::logout(BoolCallback callback)
{
    qDebug() << "Logout request";
    send(
        Method::Post, m_authPrefix + QStringLiteral("/logout"), QUrlQuery(), QJsonObject(),
        [callback](AuthApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                qWarning() << "Logout failed:" << api->getResponseMessage(reply);
                if (callback)
                    callback(false);
                return;
            }
            qDebug() << "Logout successful";
            api->m_httpClient->clearAccessToken();
            emit api->logoutCompleted();
            if (callback)
                callback(true);
        },
        [callback](AuthApi *api, const QString &error) {
            qWarning() << "Logout network error:" << error;
            api->handleNetworkError(error);
            // The session ends locally even when the service cannot be told.
            api->m_httpClient->clearAccessToken();
            if (callback)
                callback(false);
        });
}

void AuthApi::refreshAccessToken(const QString &refreshToken, TokenCallback callback)
{
    qDebug() << "Refresh access token";
    send(
        Method::Post, m_authPrefix + QStringLiteral("/refresh"), QUrlQuery(),
        QJsonObject{{QStringLiteral("refreshToken"), refreshToken}},
        [callback](AuthApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                qWarning() << "Token refresh failed:" << api->getResponseMessage(reply);
                if (callback)
                    callback(QString());
                return;
            }
            const QString token =
                api->getResponseData(reply).value(QLatin1String("accessToken")).toString();
            if (token.isEmpty()) {
                qWarning() << "Refresh response missing access token";
                if (callback)
                    callback(QString());
                return;
            }
            qDebug() << "Token refreshed successfully";
            api->m_httpClient->setAccessToken(token);
            if (callback)
                callback(token);
        },
        [callback](AuthApi *api, const QString &error) {
            qWarning() << "Token refresh network error:" << error;
            api->handleNetworkError(error);
            if (callback)
                callback(QString());
        });
}

void AuthApi::getCurrentUser(UserCallback onSuccess, ErrorCallback onError)
{
    qDebug() << "Get current user info";
    send(
        Method::Get, m_userPrefix + QStringLiteral("/profile"), QUrlQuery(), QJsonObject(),
        [onSuccess, onError](AuthApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                const QString message = api->getResponseMessage(reply);
                qWarning() << "Failed to get user info:" << message;
                if (onError)
                    onError(message);
                return;
            }
            const User user = User::fromJson(api->getResponseData(reply));
            qDebug() << "Got user info:" << user.uid;
            if (onSuccess)
                onSuccess(user);
        },
        [onError](AuthApi *api, const QString &error) {
            qWarning() << "Get user info network error:" << error;
            api->handleNetworkError(error);
            if (onError)
                onError(error);
        });
}

void AuthApi::updateProfile(const QString &nickname, const QString &avatar, BoolCallback onSuccess,
                            ErrorCallback onError)
{
    qDebug() << "Update profile:" << nickname;
    QJsonObject body;
    if (!nickname.isEmpty())
        body.insert(QStringLiteral("nickname"), nickname);
    if (!avatar.isEmpty())
        body.insert(QStringLiteral("avatar"), avatar);
    send(
        Method::Put, m_userPrefix + QStringLiteral("/profile"), QUrlQuery(), body,
        [onSuccess](AuthApi *api, const QJsonObject &reply) {
            const bool ok = api->isResponseSuccess(reply);
            if (ok)
                qDebug() << "Profile updated successfully";
            else
                qWarning() << "Failed to update profile:" << api->getResponseMessage(reply);
            if (onSuccess)
                onSuccess(ok);
        },
        [onError](AuthApi *api, const QString &error) {
            qWarning() << "Update profile network error:" << error;
            api->handleNetworkError(error);
            if (onError)
                onError(error);
        });
}

void AuthApi::getCaptcha(CaptchaCallback callback)
{
    qDebug() << "Get CAPTCHA";
    qDebug() << "Requesting CAPTCHA from: /kaptcha/api/v1/get?channel=qt";
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("channel"), kChannel);
    send(
        Method::Get, QStringLiteral("/kaptcha/api/v1/get"), query, QJsonObject(),
        [callback](AuthApi *api, const QJsonObject &reply) {
            const QString whole = QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
            qDebug() << "CAPTCHA response received:" << whole;
            if (!api->isResponseSuccess(reply)) {
                qWarning() << "Failed to get CAPTCHA:" << api->getResponseMessage(reply);
                qWarning() << "Full response:" << whole;
                if (callback)
                    callback(QString(), QString());
                return;
            }
            const QJsonObject data = api->getResponseData(reply);
            qDebug() << "Response data:"
                     << QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact));
            const QString uid = data.value(QLatin1String("captchaUid")).toString();
            const QString image = data.value(QLatin1String("captchaImage")).toString();
            qDebug() << "CAPTCHA received, uid:" << uid << "image length:" << image.size();
            if (callback)
                callback(uid, image);
            else
                qWarning() << "CAPTCHA callback is null!";
        },
        [callback](AuthApi *api, const QString &error) {
            qWarning() << "Get CAPTCHA network error:" << error;
            api->handleNetworkError(error);
            if (callback)
                callback(QString(), QString());
        });
}

void AuthApi::sendSmsCode(const QString &mobile, const QString &country, const QString &captchaUid,
                          const QString &captchaCode, ResultCallback callback)
{
    qDebug() << "Send SMS code to:" << mobile;
    const QJsonObject body{
        {QStringLiteral("mobile"), mobile},
        {QStringLiteral("country"), country},
        {QStringLiteral("captchaUid"), captchaUid},
        {QStringLiteral("captchaCode"), captchaCode},
    };
    send(
        Method::Post, m_authPrefix + QStringLiteral("/send/mobile"), QUrlQuery(), body,
        [callback](AuthApi *api, const QJsonObject &reply) {
            const QString message = api->getResponseMessage(reply);
            const bool ok = api->isResponseSuccess(reply);
            if (ok)
                qDebug() << "SMS code sent successfully";
            else
                qWarning() << "Failed to send SMS code:" << message;
            if (callback)
                callback(ok, message);
        },
        [callback](AuthApi *api, const QString &error) {
            qWarning() << "Send SMS code network error:" << error;
            api->handleNetworkError(error);
            if (callback)
                callback(false, error);
        });
}

} // namespace Zorvanta
