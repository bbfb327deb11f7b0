#include "session/AuthManager.h"

#include "core/Config.h"
#include "network/HttpClient.h"
#include "network/LoginRequest.h"
#include "network/RegisterRequest.h"

#include <QDebug>
#include <QSettings>
#include <QUuid>

// Direct sign-in, automatic sign-in and registration.
namespace Zorvanta {

namespace {

// Made once per installation and sent with every account sign-in.
QString deviceUid()
{
    QSettings settings;
    QString uid = settings.value(QStringLiteral("deviceUid")).toString();
    if (uid.isEmpty()) {
        uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        settings.setValue(QStringLiteral("deviceUid"), uid);
    }
    return uid;
}

} // namespace

bool AuthManager::beginSignIn(const char *requestLine, const QString &who)
{
    if (m_state == AuthState::LoggingIn) {
        qWarning() << "Login already in progress";
        return false;
    }
    qDebug() << requestLine << who;
    setState(AuthState::LoggingIn);
    return true;
}

AuthApi::LoginCallback AuthManager::signInCallback(const char *failureLine)
{
    QPointer<AuthManager> self(this);
    // The broker named while the request goes out, as the HTTP client's server is.
    return [self, failureLine, brokerUrl = Config::instance()->getMqttUrl()](const LoginResult &result) {
        if (!self)
            return;
        if (result.success) {
            LoginResult signedIn = result;
            signedIn.user.brokerUrl = brokerUrl;
            self->onLoginSuccess(signedIn);
            return;
        }
        qDebug() << failureLine << result.message;
        self->setState(AuthState::LoginFailed);
        emit self->loginFailed(result.message);
    };
}

void AuthManager::login(const QString &username, const QString &password, const QString &captchaUid,
                        const QString &captchaCode)
{
    if (!beginSignIn("Login request for user:", username))
        return;
    LoginRequest request;
    request.username = username;
    request.password = password;
    request.captchaUid = captchaUid;
    request.captchaCode = captchaCode;
    request.deviceUid = deviceUid();
    m_authApi->login(request, signInCallback("Login failed:"));
}

void AuthManager::loginWithEncryptedPassword(const QString &username, const QString &passwordHash,
                                             const QString &passwordSalt, const QString &captchaUid,
                                             const QString &captchaCode, const QString &deviceUid)
{
    if (!beginSignIn("Login request with encrypted password for user:", username))
        return;
    LoginRequest request;
    request.username = username;
    request.passwordHash = passwordHash;
    request.passwordSalt = passwordSalt;
    request.captchaUid = captchaUid;
    request.captchaCode = captchaCode;
    request.deviceUid = deviceUid;
    m_authApi->login(request, signInCallback("Login failed:"));
}

void AuthManager::loginWithMobile(const QString &mobile, const QString &country, const QString &code,
                                  const QString &captchaUid, const QString &captchaCode)
{
    if (!beginSignIn("Mobile login request for:", mobile))
        return;
    m_authApi->loginWithMobile(mobile, country, code, captchaUid, captchaCode,
                               signInCallback("Mobile login failed:"));
}

bool AuthManager::canAutoLogin() const
{
    return m_autoLogin && !m_accessToken.isEmpty() && !m_userUid.isEmpty();
}

void AuthManager::tryAutoLogin()
{
    if (!canAutoLogin()) {
        qDebug() << "Auto login not available";
        // Before returning, so a caller that has not started waiting still learns the outcome.
        emit loginFailed(QStringLiteral("Auto login not available"));
        return;
    }
    const HttpClient *http = m_authApi->httpClient();
    if (!http
        || !issuedBy(m_sessionApiUrl, m_sessionMqttUrl, http->baseUrl(), Config::instance()->getMqttUrl())) {
        // Its tokens would reach a server or broker that did not issue them: one the settings
        // name now, or, for a session saved before sessions named both, one nobody can tell.
        qWarning() << "Auto login refused: the saved session was issued by"
                   << (m_sessionApiUrl.isEmpty() ? QStringLiteral("an unnamed server") : m_sessionApiUrl)
                   << (m_sessionMqttUrl.isEmpty() ? "for an unnamed broker" : "for its broker")
                   << "and the API address is" << (http ? http->baseUrl() : QString());
        endSavedSession();
        emit loginFailed(QStringLiteral("Auto login failed: the saved session belongs to another server"));
        return;
    }
    qDebug() << "Attempting auto login";
    setState(AuthState::LoggingIn);
    // A newer attempt replaces one still waiting.
    delete m_autoLoginAttempt;
    m_autoLoginAttempt = new QObject(this);
    // The attempt is a child of this object: while it lives, so does this.
    const QPointer<QObject> attempt = m_autoLoginAttempt;
    m_authApi->getCurrentUser(
        [this, attempt](const User &user) {
            if (attempt)
                finishAutoLogin(user);
        },
        [this, attempt](const QString &message) {
            if (attempt)
                failAutoLogin(message);
        });
}

void AuthManager::abandonAutoLogin()
{
    if (!m_autoLoginAttempt)
        return;
    qDebug() << "Auto login abandoned";
    delete m_autoLoginAttempt;
    setState(AuthState::LoggedOut);
}

void AuthManager::finishAutoLogin(const User &user)
{
    // The saved token opens whichever account it belongs to; another than the saved uid means
    // the saved session is not one (a token a refused store write left behind).
    if (user.uid != m_userUid) {
        if (HttpClient *http = m_authApi->httpClient())
            http->clearAccessToken();
        failAutoLogin(QStringLiteral("the saved session belongs to another account"));
        return;
    }
    delete m_autoLoginAttempt;
    qDebug() << "Auto login successful:" << user.uid;
    beginSessionGeneration();
    m_currentUser = UserPtr::create(user);
    m_currentUser->accessToken = m_accessToken;
    m_currentUser->refreshToken = m_refreshToken;
    setState(AuthState::LoggedIn);
    emit loginSuccess(m_currentUser);
    connectMqttWithToken();
    // The saved token's age is unknown: refresh soon, then on the normal schedule.
    if (!m_refreshToken.isEmpty())
        startRefreshTimer(0);
}

void AuthManager::failAutoLogin(const QString &message)
{
    delete m_autoLoginAttempt;
    qWarning() << "Auto login failed:" << message;
    clearCredentials();
    setState(AuthState::LoggedOut);
    emit loginFailed(QStringLiteral("Auto login failed: ") + message);
}

void AuthManager::registerUser(const QString &username, const QString &password, const QString &email,
                               const QString &nickname)
{
    qDebug() << "Register request for user:" << username;
    RegisterRequest request;
    request.username = username;
    request.password = password;
    request.email = email;
    request.nickname = nickname;
    QPointer<AuthManager> self(this);
    m_authApi->registerUser(request, [self](bool ok, const QString &message) {
        if (!self)
            return;
        if (ok) {
            qDebug() << "Registration successful";
            emit self->registerSuccess();
        } else {
            qWarning() << "Registration failed:" << message;
            emit self->registerFailed(message);
        }
    });
}

void AuthManager::getCaptcha(AuthApi::CaptchaCallback callback)
{
    m_authApi->getCaptcha(std::move(callback));
}

void AuthManager::sendSmsCode(const QString &mobile, const QString &country, const QString &captchaUid,
                              const QString &captchaCode, AuthApi::ResultCallback callback)
{
    m_authApi->sendSmsCode(mobile, country, captchaUid, captchaCode, std::move(callback));
}

} // namespace Zorvanta
