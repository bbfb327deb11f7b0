/*
 * Turns each account operation into one HTTP call through ApiBase::send, with one handler for a
 * reply that arrived and one for a transport error. A reply may still be a refusal, so the reply
 * handlers check isResponseSuccess before they use its data. Both sign-ins share sendLogin, while
 * registration and the SMS code share sendForResult; the other calls have handlers of their own
 * because they report their outcome differently. What links the calls is the access token held by
 * m_httpClient: sendLogin stores it and logout clears it. Callbacks may be null and are tested
 * before use.
 */
#include "network/AuthApi.h"

#include "network/HttpClient.h"

#include <QDebug>
#include <QJsonDocument>
#include <QUrlQuery>

namespace Zorvanta {

namespace {

// Goes into the mobile sign-in body only, whereas kChannel is also the captcha query's value.
const QString kPlatform = QStringLiteral("ZORVANTA");
const QString kChannel = QStringLiteral("qt");

// The compact form has no line breaks, so a whole reply stays on one log line.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

const QString AuthApi::MissingAccessToken = QStringLiteral("服务器未返回访问令牌");

// The prefixes end without a slash, so what is appended must start with one: "/auth/v1" + "/login"
// gives "/auth/v1/login". getCaptcha uses neither prefix.
AuthApi::AuthApi(HttpClient *client, QObject *parent)
    : ApiBase(client, parent)
    , m_authPrefix(QStringLiteral("/auth/v1"))
    , m_userPrefix(QStringLiteral("/api/v1/user"))
{
}

// The handlers below capture this: ApiBase::send drops replies that outlive the object.

void AuthApi::sendLogin(const QString &path, const QJsonObject &body, const char *successLabel,
                        const char *failedLabel, const char *networkLabel, LoginCallback callback)
{
    // The handlers run after this method has returned. They hold copies of the callback but only
    // the pointers of the labels, so the labels must be string literals or otherwise outlive the
    // request.
    send(
        Method::Post, path, QUrlQuery(), body,
        [this, callback, successLabel, failedLabel](const QJsonObject &reply) {
            if (!isResponseSuccess(reply)) {
                // None of the failure paths here sets or clears the client's token or emits
                // loginCompleted; a refused attempt reaches the caller through the callback alone.
                const QString message = getResponseMessage(reply);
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
            // The token is stored before the signal and the callback, so that a request started
            // from either one already finds it in the client. Slots connected directly to
            // loginCompleted run before the callback.
            m_httpClient->setAccessToken(result.accessToken);
            emit loginCompleted(result);
            if (callback)
                callback(result);
        },
        [this, callback, networkLabel](const QString &error) {
            qWarning() << networkLabel << error;
            const LoginResult result = LoginResult::failure(error);
            handleNetworkError(error);
            if (callback)
                callback(result);
        });
}

void AuthApi::sendForResult(const QString &path, const QJsonObject &body, const char *successLine,
                            const char *failedLabel, const char *networkLabel,
                            ResultCallback callback)
{
    send(
        Method::Post, path, QUrlQuery(), body,
        [this, callback, successLine, failedLabel](const QJsonObject &reply) {
            // Read before the outcome is known because the callback gets the message in both
            // cases, also on success.
            const QString message = getResponseMessage(reply);
            const bool ok = isResponseSuccess(reply);
            if (ok)
                qDebug() << successLine;
            else
                qWarning() << failedLabel << message;
            if (callback)
                callback(ok, message);
        },
        [this, callback, networkLabel](const QString &error) {
            qWarning() << networkLabel << error;
            handleNetworkError(error);
            if (callback)
                callback(false, error);
        });
}

void AuthApi::login(const LoginRequest &request, LoginCallback callback)
{
    qDebug() << "Login request for user:" << request.username;
    // The body is whatever the request serialises to; unlike the mobile sign-in, no platform or
    // channel is added here.
    sendLogin(m_authPrefix + QStringLiteral("/login"), request.toJson(), "Login successful:",
              "Login failed:", "Login network error:", std::move(callback));
}

void AuthApi::loginWithMobile(const QString &mobile, const QString &country, const QString &code,
                              const QString &captchaUid, const QString &captchaCode,
                              LoginCallback callback)
{
    qDebug() << "Mobile login request for:" << mobile;
    // captchaUid names the captcha that captchaCode answers; getCaptcha reads its uid from a field
    // of the same name. The values are sent as given, empty ones included, so any checking is up
    // to the caller or the service.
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
    // Success only means the registration was accepted: no token is stored and loginCompleted is
    // not emitted, so signing in remains a separate call.
    sendForResult(m_authPrefix + QStringLiteral("/register"), request.toJson(),
                  "Registration successful", "Registration failed:", "Registration network error:",
                  std::move(callback));
}

void AuthApi::logout(BoolCallback callback)
{
    qDebug() << "Logout request";
    // The answer may come after a newer sign-in; only the token this sign-out ends is cleared.
    const QString endedToken = m_httpClient->accessToken();
    // endedToken is captured by value before the request goes out; reading the token inside the
    // handlers would give whichever one is current when the answer comes.
    send(
        Method::Post, m_authPrefix + QStringLiteral("/logout"), QUrlQuery(), QJsonObject(),
        [this, callback, endedToken](const QJsonObject &reply) {
            if (!isResponseSuccess(reply)) {
                // A refusal keeps the token, so the client goes on as signed in, and
                // logoutCompleted is not emitted.
                qWarning() << "Logout failed:" << getResponseMessage(reply);
                if (callback)
                    callback(false);
                return;
            }
            qDebug() << "Logout successful";
            // Cleared before the signal and the callback, so that neither still sees the ended
            // token in the client.
            clearTokenIfStill(endedToken);
            emit logoutCompleted();
            if (callback)
                callback(true);
        },
        [this, callback, endedToken](const QString &error) {
            qWarning() << "Logout network error:" << error;
            // Here the callback gets false and logoutCompleted stays silent although the token is
            // cleared below. A false from logout therefore does not tell whether the client still
            // holds the token: after a refusal it does, after a transport error it does not.
            handleNetworkError(error);
            // The session ends locally even when the service cannot be told.
            clearTokenIfStill(endedToken);
            if (callback)
                callback(false);
        });
}

void AuthApi::clearTokenIfStill(const QString &token)
{
    // If sign-out began with token A and a sign-in has since stored B, the comparison fails and B
    // stays. If A is still there, it is cleared.
    if (m_httpClient->accessToken() == token)
        m_httpClient->clearAccessToken();
}

void AuthApi::refreshAccessToken(const QString &refreshToken, TokenCallback callback)
{
    qDebug() << "Refresh access token";
    // The new token is the caller's to apply: only it knows whether the session it was asked
    // for still runs, and it hands the token to the HTTP client with the session's other holders.
    send(
        Method::Post, m_authPrefix + QStringLiteral("/refresh"), QUrlQuery(),
        QJsonObject{{QStringLiteral("refreshToken"), refreshToken}},
        [this, callback](const QJsonObject &reply) {
            // A refusal, a reply without a token and a transport error all reach the callback as
            // an empty string, so the caller has to test for empty before applying the result.
            if (!isResponseSuccess(reply)) {
                qWarning() << "Token refresh failed:" << getResponseMessage(reply);
                if (callback)
                    callback(QString());
                return;
            }
            // A field that is missing, null or not a string also becomes an empty string here, and
            // the check below catches all of these.
            const QString token =
                getResponseData(reply).value(QLatin1String("accessToken")).toString();
            if (token.isEmpty()) {
                qWarning() << "Refresh response missing access token";
                if (callback)
                    callback(QString());
                return;
            }
            qDebug() << "Token refreshed successfully";
            if (callback)
                callback(token);
        },
        [this, callback](const QString &error) {
            qWarning() << "Token refresh network error:" << error;
            handleNetworkError(error);
            if (callback)
                callback(QString());
        });
}

void AuthApi::getCurrentUser(UserCallback onSuccess, ErrorCallback onError)
{
    qDebug() << "Get current user info";
    send(
        Method::Get, m_userPrefix + QStringLiteral("/profile"), QUrlQuery(), QJsonObject(),
        [this, onSuccess, onError](const QJsonObject &reply) {
            // A refusal goes to onError with the service's message, just as a transport error does
            // with its own text, so onSuccess only ever receives a parsed user.
            if (!isResponseSuccess(reply)) {
                const QString message = getResponseMessage(reply);
                qWarning() << "Failed to get user info:" << message;
                if (onError)
                    onError(message);
                return;
            }
            const User user = User::fromJson(getResponseData(reply));
            qDebug() << "Got user info:" << user.uid;
            if (onSuccess)
                onSuccess(user);
        },
        [this, onError](const QString &error) {
            qWarning() << "Get user info network error:" << error;
            handleNetworkError(error);
            if (onError)
                onError(error);
        });
}

void AuthApi::updateProfile(const QString &nickname, const QString &avatar, BoolCallback onSuccess,
                            ErrorCallback onError)
{
    qDebug() << "Update profile:" << nickname;
    // Empty arguments are left out, so nickname "Ann" with an empty avatar sends only
    // {"nickname":"Ann"}. For the same reason this method cannot be used to blank a field, and two
    // empty arguments send an empty object.
    QJsonObject body;
    if (!nickname.isEmpty())
        body.insert(QStringLiteral("nickname"), nickname);
    if (!avatar.isEmpty())
        body.insert(QStringLiteral("avatar"), avatar);
    send(
        Method::Put, m_userPrefix + QStringLiteral("/profile"), QUrlQuery(), body,
        [this, onSuccess](const QJsonObject &reply) {
            // Despite its name, onSuccess also gets refusals, as false and without the message,
            // which goes only to the log. onError is kept for transport errors, so a caller has to
            // handle both, unlike with getCurrentUser.
            const bool ok = isResponseSuccess(reply);
            if (ok)
                qDebug() << "Profile updated successfully";
            else
                qWarning() << "Failed to update profile:" << getResponseMessage(reply);
            if (onSuccess)
                onSuccess(ok);
        },
        [this, onError](const QString &error) {
            qWarning() << "Update profile network error:" << error;
            handleNetworkError(error);
            if (onError)
                onError(error);
        });
}

void AuthApi::getCaptcha(CaptchaCallback callback)
{
    qDebug() << "Get CAPTCHA";
    // The path and query are spelled out by hand here, so this text has to be edited along with
    // kChannel or the path below.
    qDebug() << "Requesting CAPTCHA from: /kaptcha/api/v1/get?channel=qt";
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("channel"), kChannel);
    send(
        Method::Get, QStringLiteral("/kaptcha/api/v1/get"), query, QJsonObject(),
        [this, callback](const QJsonObject &reply) {
            qDebug() << "CAPTCHA response received:" << compact(reply);
            if (!isResponseSuccess(reply)) {
                qWarning() << "Failed to get CAPTCHA:" << getResponseMessage(reply);
                qWarning() << "Full response:" << compact(reply);
                // Two empty strings stand for failure, here and on a transport error; no reason is
                // passed on.
                if (callback)
                    callback(QString(), QString());
                return;
            }
            const QJsonObject data = getResponseData(reply);
            qDebug() << "Response data:" << compact(data);
            // Fields that are missing or not strings become empty, so an accepted reply without
            // them looks like a failure to the caller.
            const QString uid = data.value(QLatin1String("captchaUid")).toString();
            const QString image = data.value(QLatin1String("captchaImage")).toString();
            qDebug() << "CAPTCHA received, uid:" << uid << "image length:" << image.size();
            if (callback)
                callback(uid, image);
            else
                qWarning() << "CAPTCHA callback is null!";
        },
        [this, callback](const QString &error) {
            qWarning() << "Get CAPTCHA network error:" << error;
            handleNetworkError(error);
            if (callback)
                callback(QString(), QString());
        });
}

void AuthApi::sendSmsCode(const QString &mobile, const QString &country, const QString &captchaUid,
                          const QString &captchaCode, ResultCallback callback)
{
    qDebug() << "Send SMS code to:" << mobile;
    // Carries the same captcha pair as loginWithMobile, but no code, platform or channel.
    const QJsonObject body{
        {QStringLiteral("mobile"), mobile},
        {QStringLiteral("country"), country},
        {QStringLiteral("captchaUid"), captchaUid},
        {QStringLiteral("captchaCode"), captchaCode},
    };
    sendForResult(m_authPrefix + QStringLiteral("/send/mobile"), body, "SMS code sent successfully",
                  "Failed to send SMS code:", "Send SMS code network error:", std::move(callback));
}

} // namespace Zorvanta
