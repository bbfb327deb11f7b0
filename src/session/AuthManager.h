#pragma once

#include "core/User.h"
#include "network/AuthApi.h"
#include "network/LoginResult.h"
#include "session/AuthState.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;

namespace Zorvanta {

class MqttClient;

// The client's session: state, signed-in user, tokens and their saved copies in Config,
// automatic sign-in with the saved token, access-token refresh on a timer, the MQTT sign-in
// and sign-out. Every request it sends ends through its own callback, exactly once; answers
// that belong to a session that is over change nothing.
class AuthManager : public QObject
{
    Q_OBJECT

public:
    // The refresh timer never runs faster than this: a token that lives shorter than the
    // refresh lead, or a refresh that keeps failing, cannot make it spin.
    static constexpr int MinRefreshIntervalSeconds = 60;
    // A sign-out the service has not answered by then is completed locally.
    static constexpr int LogoutTimeoutMs = 10000;

    // The fixed lifetimes and bounds, in milliseconds; tests shorten them.
    struct Timing
    {
        qint64 tokenLifetimeMs = 3600 * 1000;
        qint64 refreshLeadMs = 300 * 1000;
        int minRefreshIntervalMs = MinRefreshIntervalSeconds * 1000;
        int logoutTimeoutMs = LogoutTimeoutMs;
    };

    AuthManager(AuthApi *authApi, MqttClient *mqttClient, QObject *parent = nullptr);

    // Decides on the values read at construction; without flag, token or uid it emits
    // loginFailed("Auto login not available") before returning. A saved session that was not
    // issued by the HTTP client's server for the settings' MQTT broker (or names either not) is
    // not sent: it ends, as at a sign-out, with loginFailed before returning.
    void tryAutoLogin();
    // Whether tryAutoLogin would start an attempt, so a caller can tell "not attempted" from
    // "failed" without a signal.
    bool canAutoLogin() const;
    // Gives up a pending automatic sign-in (state LoggedOut, no signal besides the state):
    // its answer, when it comes, changes nothing. Nothing happens when none is pending.
    void abandonAutoLogin();
    // Clears the saved session at once; always ends in one logoutSuccess: on the service's
    // answer, whatever it is, or after Timing::logoutTimeoutMs without one; a later answer is then
    // ignored. From the call on, the HTTP client carries no token and no refresh of the ending
    // session is taken.
    void logout();
    // For new server addresses saved while nobody is signed in: a saved session issued by another
    // API address or for another MQTT broker ends, as at a sign-out, and true is returned; one
    // issued by these addresses is kept.
    bool endSavedSessionUnlessIssuedBy(const QString &apiUrl, const QString &mqttUrl);
    // Takes over a session signed in without this manager (the sign-in dialog, which saves it
    // itself): held, signed in to MQTT and refreshed as one of its own.
    void adoptSession(const User &user);

    void login(const QString &username, const QString &password, const QString &captchaUid,
               const QString &captchaCode);
    void loginWithEncryptedPassword(const QString &username, const QString &passwordHash,
                                    const QString &passwordSalt, const QString &captchaUid,
                                    const QString &captchaCode, const QString &deviceUid);
    void loginWithMobile(const QString &mobile, const QString &country, const QString &code,
                         const QString &captchaUid, const QString &captchaCode);
    void registerUser(const QString &username, const QString &password, const QString &email,
                      const QString &nickname);
    void getCaptcha(AuthApi::CaptchaCallback callback);
    void sendSmsCode(const QString &mobile, const QString &country, const QString &captchaUid,
                     const QString &captchaCode, AuthApi::ResultCallback callback);

    void setTiming(const Timing &timing) { m_timing = timing; }

signals:
    void authStateChanged(Zorvanta::AuthState state);
    void loginSuccess(Zorvanta::UserPtr user);
    void loginFailed(QString error);
    void logoutSuccess();
    void registerSuccess();
    void registerFailed(QString error);
    void tokenRefreshed(QString accessToken);
    void tokenExpired();

private slots:
    void onLoginSuccess(const Zorvanta::LoginResult &result);
    void onLogoutCompleted();
    void onMqttConnected();
    void onMqttDisconnected();
    void onMqttError(const QString &error);

private:
    void loadSavedCredentials();
    void holdSession(const User &user);
    void setState(AuthState state);
    bool beginSignIn(const char *requestLine, const QString &who);
    AuthApi::LoginCallback signInCallback(const char *failureLine);
    void finishAutoLogin(const User &user);
    void failAutoLogin(const QString &message);
    void connectMqttWithToken();
    void scheduleTokenRefresh();
    void startRefreshTimer(qint64 delayMs);
    void refreshAccessToken();
    void onRefreshAnswered(quint64 generation, const QString &accessToken);
    void applyAccessToken(const QString &accessToken);
    void beginSessionGeneration();
    void clearCredentials();
    void forgetSavedSession();
    void endSavedSession();
    // The one rule for whether a session saved with the first two addresses belongs to the last
    // two: a session naming no API address or no broker belongs to none.
    static bool issuedBy(const QString &sessionApiUrl, const QString &sessionMqttUrl,
                         const QString &apiUrl, const QString &mqttUrl);

    AuthApi *m_authApi;
    MqttClient *m_mqttClient;
    AuthState m_state = AuthState::LoggedOut;
    UserPtr m_currentUser;
    QString m_accessToken;
    QString m_refreshToken;
    QString m_userUid;
    // The API address that issued the session; its tokens go to no other.
    QString m_sessionApiUrl;
    // The broker the session signs in to; its token goes to no other.
    QString m_sessionMqttUrl;
    QDateTime m_tokenExpireTime;
    QTimer *m_refreshTimer = nullptr;
    bool m_rememberPassword = false;
    bool m_autoLogin = false;

    // Lives while an automatic sign-in waits for its answer; the answer counts only while it does.
    QPointer<QObject> m_autoLoginAttempt;
    // Changes at every sign-in, adoption and sign-out: a refresh answer counts only for the
    // session it was asked for.
    quint64 m_sessionGeneration = 1;
    // The generation whose refresh is under way, 0 when none is.
    quint64 m_refreshingGeneration = 0;
    Timing m_timing;
};

} // namespace Zorvanta
