#include "session/AuthManager.h"

#include "core/Config.h"
#include "mqtt/MqttClient.h"
#include "network/HttpClient.h"

#include <QDebug>
#include <QTimer>

#include <limits>

// Access-token refresh on the repeating timer.
namespace Zorvanta {

void AuthManager::scheduleTokenRefresh()
{
    if (!m_tokenExpireTime.isValid())
        return;
    const qint64 untilExpiry = QDateTime::currentDateTime().msecsTo(m_tokenExpireTime);
    startRefreshTimer(untilExpiry > m_timing.refreshLeadMs ? untilExpiry - m_timing.refreshLeadMs : 0);
}

void AuthManager::startRefreshTimer(qint64 delayMs)
{
    const qint64 interval = qMax<qint64>(delayMs, m_timing.minRefreshIntervalMs);
    qDebug() << "Scheduling token refresh in" << interval / 1000 << "seconds";
    // Repeating: a failed refresh is tried again after the same interval.
    m_refreshTimer->start(int(qMin<qint64>(interval, std::numeric_limits<int>::max())));
}

void AuthManager::refreshAccessToken()
{
    if (m_refreshToken.isEmpty()) {
        qWarning() << "No refresh token available";
        return;
    }
    // Two answers for one session would each take their own token.
    if (m_refreshingGeneration == m_sessionGeneration) {
        qDebug() << "Token refresh still under way";
        return;
    }
    qDebug() << "Refreshing access token";
    const quint64 generation = m_sessionGeneration;
    m_refreshingGeneration = generation;
    QPointer<AuthManager> self(this);
    m_authApi->refreshAccessToken(m_refreshToken, [self, generation](const QString &accessToken) {
        if (self)
            self->onRefreshAnswered(generation, accessToken);
    });
}

void AuthManager::onRefreshAnswered(quint64 generation, const QString &accessToken)
{
    if (m_refreshingGeneration == generation)
        m_refreshingGeneration = 0;
    // Signed out, or signed in anew, since the request left: the answer is of an ended session,
    // even when the new one holds the same refresh token.
    if (generation != m_sessionGeneration) {
        qDebug() << "Token refresh answer dropped: the session it belongs to has ended";
        return;
    }
    if (accessToken.isEmpty()) {
        qWarning() << "Failed to refresh token";
        setState(AuthState::TokenExpired);
        emit tokenExpired();
        return;
    }
    qDebug() << "Token refreshed successfully";
    m_tokenExpireTime = QDateTime::currentDateTime().addMSecs(m_timing.tokenLifetimeMs);
    applyAccessToken(accessToken);
    emit tokenRefreshed(accessToken);
    scheduleTokenRefresh();
}

// The one place a token of the session reaches its holders, so REST requests, the next start
// and the next MQTT CONNECT never carry tokens of different sessions.
void AuthManager::applyAccessToken(const QString &accessToken)
{
    m_accessToken = accessToken;
    if (m_currentUser)
        m_currentUser->accessToken = accessToken;
    if (HttpClient *http = m_authApi->httpClient())
        http->setAccessToken(accessToken);
    Config *config = Config::instance();
    config->setAccessToken(accessToken);
    config->save();
    // Reconnects of the running MQTT session sign in with the token that is valid now.
    if (m_mqttClient)
        m_mqttClient->setPassword(accessToken);
}

} // namespace Zorvanta
