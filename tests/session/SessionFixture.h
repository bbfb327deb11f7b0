#pragma once

#include "core/Config.h"
#include "mqtt/MqttClient.h"
#include "network/AuthApi.h"
#include "network/HttpClient.h"
#include "session/AuthManager.h"
#include "support/HttpTestServer.h"

#include <QJsonObject>
#include <QSettings>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <optional>

// The session manager on a real HTTP client and sign-in API talking to the local HTTP peer,
// and a real MQTT client. Every signal of the manager and every MQTT state change is noted,
// in order, in events.
namespace ZvTest {

inline QJsonObject userJson(const QString &uid, const QString &username)
{
    return QJsonObject{{"uid", uid}, {"username", username}, {"nickname", "Nick " + username}};
}

// An accepted sign-in: tokens and the user in "data".
inline HttpReply signInReply(const QString &access, const QString &refresh, const QString &uid,
                             const QString &username)
{
    return HttpReply::envelope(200, QJsonObject{{"accessToken", access},
                                                {"refreshToken", refresh},
                                                {"user", userJson(uid, username)}});
}

inline HttpReply refreshReply(const QString &access)
{
    return HttpReply::envelope(200, QJsonObject{{"accessToken", access}});
}

inline QString stateName(Zorvanta::AuthState state)
{
    static const char *const names[] = {"LoggedOut", "LoggingIn", "LoggedIn", "TokenExpired", "LoginFailed"};
    return QString::fromLatin1(names[int(state)]);
}

// What the session saved for the next start, as one comparable text.
inline QString savedSession()
{
    const Zorvanta::Config *c = Zorvanta::Config::instance();
    return QStringList{c->getAccessToken(), c->getRefreshToken(), c->getUserUid(),
                       c->getRememberPassword() ? "remember" : "-", c->getAutoLogin() ? "auto" : "-"}
        .join(QLatin1Char('|'));
}

// Saves a session as an earlier run would have left it, issued by the API address given for the
// broker given (by default the one the settings name).
inline void saveSession(const QString &access, const QString &refresh, const QString &uid, bool autoLogin,
                        const QString &apiUrl, const std::optional<QString> &mqttUrl = std::nullopt)
{
    Zorvanta::Config *c = Zorvanta::Config::instance();
    c->setSessionApiUrl(apiUrl);
    c->setSessionMqttUrl(mqttUrl ? *mqttUrl : c->getMqttUrl());
    c->setAccessToken(access);
    c->setRefreshToken(refresh);
    c->setUserUid(uid);
    c->setRememberPassword(autoLogin);
    c->setAutoLogin(autoLogin);
    c->save();
}

class SessionFixture
{
public:
    // mqttUrl: where the session's MQTT sign-in goes.
    bool start(const QString &mqttUrl)
    {
        Zorvanta::Config::instance()->setMqttUrl(mqttUrl);
        server = std::make_unique<HttpTestServer>();
        if (!server->listen())
            return false;
        http = std::make_unique<Zorvanta::HttpClient>();
        http->setBaseUrl(server->baseUrl());
        api = std::make_unique<Zorvanta::AuthApi>(http.get());
        mqtt = std::make_unique<Zorvanta::MqttClient>();
        QObject::connect(mqtt.get(), &Zorvanta::MqttClient::connectionStateChanged, &context,
                         [this](Zorvanta::MqttConnectionState s) {
                             static const char *const names[] = {"Disconnected", "Connecting", "Connected",
                                                                 "Reconnecting", "Error"};
                             events << QStringLiteral("mqtt ") + QLatin1String(names[int(s)]);
                         });
        return true;
    }

    // Made after the settings are in place: the manager reads them once, when it is created.
    Zorvanta::AuthManager *createManager(const Zorvanta::AuthManager::Timing &timing = {})
    {
        using Zorvanta::AuthManager;
        manager = std::make_unique<AuthManager>(api.get(), mqtt.get());
        manager->setTiming(timing);
        AuthManager *m = manager.get();
        QObject::connect(m, &AuthManager::authStateChanged, &context,
                         [this](Zorvanta::AuthState s) { events << "state " + stateName(s); });
        QObject::connect(m, &AuthManager::loginSuccess, &context, [this](const Zorvanta::UserPtr &u) {
            user = u;
            events << "loginSuccess " + (u ? u->uid : QStringLiteral("null"));
        });
        QObject::connect(m, &AuthManager::loginFailed, &context,
                         [this](const QString &e) { events << "loginFailed " + e; });
        QObject::connect(m, &AuthManager::logoutSuccess, &context, [this] { events << "logoutSuccess"; });
        QObject::connect(m, &AuthManager::registerSuccess, &context, [this] { events << "registerSuccess"; });
        QObject::connect(m, &AuthManager::registerFailed, &context,
                         [this](const QString &e) { events << "registerFailed " + e; });
        QObject::connect(m, &AuthManager::tokenRefreshed, &context,
                         [this](const QString &t) { events << "tokenRefreshed " + t; });
        QObject::connect(m, &AuthManager::tokenExpired, &context, [this] { events << "tokenExpired"; });
        return m;
    }

    QTimer *refreshTimer() const { return manager->findChild<QTimer *>(QStringLiteral("refreshTimer")); }

    int count(const QString &event) const { return int(events.count(event)); }
    bool waitFor(const QString &event, int timeoutMs = 10000) const
    {
        return QTest::qWaitFor([&] { return events.contains(event); }, timeoutMs);
    }
    // Requests the peer saw on one path.
    QList<HttpRequestRecord> requestsTo(const QString &path) const
    {
        QList<HttpRequestRecord> found;
        for (const HttpRequestRecord &r : server->requests()) {
            if (r.path == path)
                found << r;
        }
        return found;
    }

    ~SessionFixture()
    {
        manager.reset();
        mqtt.reset();
        api.reset();
        http.reset();
        server.reset();
    }

    QObject context;
    QStringList events;
    Zorvanta::UserPtr user;
    std::unique_ptr<HttpTestServer> server;
    std::unique_ptr<Zorvanta::HttpClient> http;
    std::unique_ptr<Zorvanta::AuthApi> api;
    std::unique_ptr<Zorvanta::MqttClient> mqtt;
    std::unique_ptr<Zorvanta::AuthManager> manager;
};

} // namespace ZvTest
