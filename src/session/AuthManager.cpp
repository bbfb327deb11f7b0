#include "session/AuthManager.h"

#include "core/Config.h"
#include "mqtt/MqttClient.h"
#include "network/HttpClient.h"
#include "network/PeerAddress.h"
#include "session/MqttSignIn.h"

#include <QDebug>
#include <QTimer>

#include <memory>

namespace Zorvanta {

AuthManager::AuthManager(AuthApi *authApi, MqttClient *mqttClient, QObject *parent)
    : QObject(parent)
    , m_authApi(authApi)
    , m_mqttClient(mqttClient)
{
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setObjectName(QStringLiteral("refreshTimer"));
    if (m_mqttClient) {
        connect(m_mqttClient, &MqttClient::connected, this, &AuthManager::onMqttConnected);
        connect(m_mqttClient, &MqttClient::disconnected, this, &AuthManager::onMqttDisconnected);
        connect(m_mqttClient, &MqttClient::errorOccurred, this, &AuthManager::onMqttError);
    }
    connect(m_refreshTimer, &QTimer::timeout, this, &AuthManager::refreshAccessToken);
    // The API's loginCompleted and logoutCompleted stay unconnected: each request of ours
    // is completed by its own callback, so nothing completes twice.
    loadSavedCredentials();
}

void AuthManager::loadSavedCredentials()
{
    const Config *config = Config::instance();
    m_accessToken = config->getAccessToken();
    m_refreshToken = config->getRefreshToken();
    m_userUid = config->getUserUid();
    m_sessionApiUrl = config->getSessionApiUrl();
    m_sessionMqttUrl = config->getSessionMqttUrl();
    m_rememberPassword = config->getRememberPassword();
    m_autoLogin = config->getAutoLogin();
    qDebug() << "Loaded saved credentials, remember password:" << m_rememberPassword
             << "auto login:" << m_autoLogin;
}

void AuthManager::setState(AuthState state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit authStateChanged(state);
}

void AuthManager::beginSessionGeneration()
{
    ++m_sessionGeneration;
}

// Held in memory and saved for the next start alike.
void AuthManager::holdSession(const User &user)
{
    beginSessionGeneration();
    m_refreshToken = user.refreshToken;
    m_currentUser = UserPtr::create(user);
    m_userUid = user.uid;
    // Where the sign-in went: the dialog points the HTTP client at its server before handing over.
    const HttpClient *http = m_authApi->httpClient();
    m_sessionApiUrl = http ? http->baseUrl() : QString();
    // A sign-in that names no broker went out while the settings named theirs.
    m_sessionMqttUrl = user.brokerUrl.isEmpty() ? Config::instance()->getMqttUrl() : user.brokerUrl;
    m_tokenExpireTime = QDateTime::currentDateTime().addMSecs(m_timing.tokenLifetimeMs);
    m_rememberPassword = true;
    m_autoLogin = true;

    Config *config = Config::instance();
    config->setRememberPassword(true);
    config->setAutoLogin(true);
    config->setRefreshToken(m_refreshToken);
    config->setUserUid(m_userUid);
    config->setSessionApiUrl(m_sessionApiUrl);
    config->setSessionMqttUrl(m_sessionMqttUrl);
    applyAccessToken(user.accessToken);
}

void AuthManager::onLoginSuccess(const LoginResult &result)
{
    qDebug() << "Login successful:" << result.user.uid;
    User user = result.user;
    user.accessToken = result.accessToken;
    user.refreshToken = result.refreshToken;
    holdSession(user);

    setState(AuthState::LoggedIn);
    emit loginSuccess(m_currentUser);
    connectMqttWithToken();
    scheduleTokenRefresh();
}

void AuthManager::adoptSession(const User &user)
{
    qDebug() << "Session signed in elsewhere taken over:" << user.uid;
    // An automatic sign-in still waiting must not replace it.
    delete m_autoLoginAttempt;
    holdSession(user);
    setState(AuthState::LoggedIn);
    connectMqttWithToken();
    scheduleTokenRefresh();
}

void AuthManager::connectMqttWithToken()
{
    if (!m_mqttClient || !m_currentUser || m_accessToken.isEmpty())
        return;
    User user = *m_currentUser;
    user.uid = m_userUid;
    MqttSignIn::connect(m_mqttClient, user, m_accessToken, m_sessionMqttUrl);
}

void AuthManager::logout()
{
    qDebug() << "Logout request";
    // Nothing of the ending session is renewed: no refresh starts, and one under way is dropped.
    beginSessionGeneration();
    m_refreshTimer->stop();
    m_refreshToken.clear();
    // The saved session goes now, not with the answer: a quit or a crash before the service
    // answers must not sign this account in at the next start. The request below carries the
    // token it needs from memory.
    forgetSavedSession();
    // One sign-out completes once: on the service's answer or at the bound, whichever is first.
    auto done = std::make_shared<bool>(false);
    QPointer<QTimer> bound = new QTimer(this);
    bound->setSingleShot(true);
    QPointer<AuthManager> self(this);
    auto complete = [self, done, bound] {
        if (*done || !self)
            return;
        *done = true;
        if (bound) {
            bound->stop();
            bound->deleteLater();
        }
        self->onLogoutCompleted();
    };
    connect(bound, &QTimer::timeout, this, [complete] {
        qWarning() << "Logout not answered in time, signing out locally";
        complete();
    });
    bound->start(m_timing.logoutTimeoutMs);
    m_authApi->logout([complete](bool) { complete(); });
    // The sign-out request carries the token; nothing sent after it does, and a refresh answered
    // meanwhile finds no token of ours to replace.
    if (HttpClient *http = m_authApi->httpClient())
        http->clearAccessToken();
}

void AuthManager::onLogoutCompleted()
{
    qDebug() << "Logout completed";
    if (m_mqttClient)
        m_mqttClient->disconnectFromHost();
    // An automatic sign-in still waiting must not sign the user in again.
    delete m_autoLoginAttempt;
    m_accessToken.clear();
    m_refreshToken.clear();
    m_userUid.clear();
    m_currentUser.reset();
    m_tokenExpireTime = QDateTime();
    setState(AuthState::LoggedOut);
    emit logoutSuccess();
}

void AuthManager::clearCredentials()
{
    Config *config = Config::instance();
    config->setAccessToken(QString());
    config->setRefreshToken(QString());
    config->setUserUid(QString());
    config->setRememberPassword(false);
    config->setAutoLogin(false);
    config->save();
    Config::removeLegacyCredentials();
}

// Every saved value of the user goes with the session, not only the credentials: nothing of this
// account (its organisation, its name) is sent or shown as the next one's.
void AuthManager::forgetSavedSession()
{
    Config *config = Config::instance();
    config->clearUserData();
    config->save();
    Config::removeLegacyCredentials();
}

bool AuthManager::issuedBy(const QString &sessionApiUrl, const QString &sessionMqttUrl,
                           const QString &apiUrl, const QString &mqttUrl)
{
    return isSameWebAddress(sessionApiUrl, apiUrl) && MqttClient::isSameBrokerUrl(sessionMqttUrl, mqttUrl);
}

bool AuthManager::endSavedSessionUnlessIssuedBy(const QString &apiUrl, const QString &mqttUrl)
{
    const Config *config = Config::instance();
    if (config->getUserUid().isEmpty() && config->getAccessToken().isEmpty()
        && config->getRefreshToken().isEmpty())
        return false;
    if (issuedBy(config->getSessionApiUrl(), config->getSessionMqttUrl(), apiUrl, mqttUrl))
        return false;
    // The broker address may carry user information: it is not logged.
    qDebug() << "Saved session ended: not issued by the addresses now saved, API address" << apiUrl;
    endSavedSession();
    return true;
}

// Nothing of the saved session stays to be sent: not in the settings or the credential store,
// not in memory, not on the HTTP client, and no automatic sign-in still waiting takes it.
void AuthManager::endSavedSession()
{
    abandonAutoLogin();
    forgetSavedSession();
    m_accessToken.clear();
    m_refreshToken.clear();
    m_userUid.clear();
    m_sessionApiUrl.clear();
    m_sessionMqttUrl.clear();
    if (HttpClient *http = m_authApi->httpClient())
        http->clearAccessToken();
}

void AuthManager::onMqttConnected()
{
    qDebug() << "MQTT connected, auth completed";
}

void AuthManager::onMqttDisconnected()
{
    qDebug() << "MQTT disconnected";
}

void AuthManager::onMqttError(const QString &error)
{
    qWarning() << "MQTT error during auth:" << error;
}

} // namespace Zorvanta
