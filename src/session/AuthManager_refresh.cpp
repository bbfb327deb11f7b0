#include "session/AuthManager.h"

#include "core/Config.h"
#include "mqtt/MqttClient.h"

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
    qDebug() << "Refreshing access token";
    const QString sentWith = m_refreshToken;
    QPointer<AuthManager> self(this);
    m_authApi->refreshAccessToken(sentWith, [self, sentWith](const QString &accessToken) {
        if (self)
            self->onRefreshAnswered(sentWith, accessToken);
    });
}

void AuthManager::onRefreshAnswered(const QString &sentWith, const QString &accessToken)
{
    // Signed out, or signed in anew, since the request left: the answer is of an ended session.
    if (sentWith != m_refreshToken) {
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
    m_accessToken = accessToken;
    m_tokenExpireTime = QDateTime::currentDateTime().addMSecs(m_timing.tokenLifetimeMs);
    if (m_currentUser)
        m_currentUser->accessToken = accessToken;
    Config *config = Config::instance();
    config->setAccessToken(accessToken);
    config->save();
    // Reconnects of the running MQTT session sign in with the token that is valid now.
    if (m_mqttClient)
        m_mqttClient->setPassword(accessToken);
    emit tokenRefreshed(accessToken);
    scheduleTokenRefresh();
}

} // namespace Zorvanta
