#pragma once

#include "mqtt/MqttConnectionState.h"
#include "mqtt/MqttStreamDecoder.h"
#include "mqtt/MqttTransport.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>

class QTimer;

namespace Zorvanta {

// The process's one MQTT 3.1.1 session: connect, keep-alive, bounded reconnect,
// subscriptions that survive reconnection, publish, and received publications as signals.
class MqttClient : public QObject
{
    Q_OBJECT

public:
    using MessageCallback = std::function<void(const QString &topic, const QByteArray &payload)>;
    using ConnectedCallback = std::function<void()>;
    using DisconnectedCallback = std::function<void()>;
    using ErrorCallback = std::function<void(const QString &error)>;

    static constexpr int MaxReconnectAttempts = 5;
    // Wait between attempts once MaxReconnectAttempts have failed: the client keeps trying,
    // slowly, until disconnectFromHost.
    static constexpr int DefaultMaxReconnectInterval = 30000;

    explicit MqttClient(QObject *parent = nullptr);
    ~MqttClient() override;

    // Plain TCP to host:port.
    void connectToHost(const QString &host, int port, const QString &username,
                       const QString &password, const QString &clientId);
    // Transport from the URL's scheme: "wss" (WebSocket over TLS), "ws" (WebSocket),
    // "mqtts"/"ssl" (TLS), "tcp"/"mqtt"/none (plain TCP). TLS always verifies the peer.
    void connectToUrl(const QUrl &url, const QString &username, const QString &password,
                      const QString &clientId);
    void connectToUrl(const QString &url, const QString &username, const QString &password,
                      const QString &clientId);
    // The broker URL as connectToUrl reads it: "host:port" alone is plain TCP.
    static QUrl brokerUrl(const QString &url);
    // Whether connectToUrl can use it: a scheme above and a host.
    static bool isUsableBrokerUrl(const QUrl &url);
    // Whether two texts name the same broker as connectToUrl reaches it: one transport ("tcp" and
    // "mqtt" alike), the host in any letter case, the transport's port written or not, one path.
    // Text connectToUrl cannot use matches nothing.
    static bool isSameBrokerUrl(const QString &a, const QString &b);
    void disconnectFromHost();
    bool isConnected() const;
    MqttConnectionState state() const { return m_state; }

    void subscribe(const QString &topic, quint8 qos = 0);
    void unsubscribe(const QString &topic);
    void unsubscribeAll();
    // True only when the PUBLISH was handed to the transport: false while not connected or when
    // the packet cannot be encoded (too large).
    bool publish(const QString &topic, const QByteArray &payload, quint8 qos = 0, bool retain = false);

    void setMessageCallback(MessageCallback callback);
    void setConnectedCallback(ConnectedCallback callback);
    void setDisconnectedCallback(DisconnectedCallback callback);
    void setErrorCallback(ErrorCallback callback);

    // The token for later reconnects of this session (it is refreshed while the session runs).
    // A session whose credentials were refused tries again with it.
    void setPassword(const QString &password);

    void setKeepAlive(int seconds);
    void setReconnectInterval(int milliseconds);
    void setMaxReconnectInterval(int milliseconds);
    void setConnectTimeout(int milliseconds);
    void setCleanSession(bool cleanSession);
    void setWillMessage(const QString &topic, const QByteArray &payload, quint8 qos);

    int keepAliveInterval() const { return m_keepAliveInterval; }
    int reconnectInterval() const { return m_reconnectInterval; }
    int maxReconnectInterval() const { return m_maxReconnectInterval; }
    int connectTimeout() const { return m_connectTimeout; }
    int reconnectAttempts() const { return m_reconnectAttempts; }
    QHash<QString, quint8> subscriptions() const { return m_subscriptions; }
    MqttTransport::Kind transportKind() const { return m_transportKind; }

    static QByteArray encodeString(const QString &text);
    // A name one may publish to: not empty, no wildcard, no NUL, at most 65535 bytes. The broker
    // ends the whole session on a PUBLISH to anything else.
    static bool isTopicName(const QString &topic);
    // Returns the next packet identifier (never 0) and advances the counter.
    quint16 calculateMessageId();

signals:
    void connected();
    void disconnected();
    void errorOccurred(QString error);
    void messageReceived(QString topic, QByteArray payload);
    void connectionStateChanged(Zorvanta::MqttConnectionState state);
    // A session for another user started: the topics of the previous one were dropped.
    void subscriptionsCleared();

private slots:
    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void onReadyRead();
    void onKeepAliveTimeout();
    void onConnectTimeout();

private:
    void setState(MqttConnectionState state);
    void startKeepAlive(int milliseconds);
    void stopKeepAlive();
    void scheduleReconnect();
    void reconnect();
    void openTransport();
    void startSession(MqttTransport::Kind kind, const QString &host, int port, const QString &path,
                      const QString &username, const QString &password, const QString &clientId);

    void sendMqttConnect();
    void sendMqttSubscribe(const QString &topic, quint8 qos);
    void sendMqttUnsubscribe(const QString &topic);
    bool sendMqttPublish(const QString &topic, const QByteArray &payload, quint8 qos, bool retain);

    void handlePacket(quint8 header, const QByteArray &body);
    void handleConnack(const QByteArray &body);
    void handlePublish(quint8 header, const QByteArray &body);
    void handlePubrel(const QByteArray &body);
    void failConnection(const QString &reason, bool retry);
    void reportError(const QString &text);

    MqttTransport *m_socket = nullptr;
    MqttConnectionState m_state = MqttConnectionState::Disconnected;
    QString m_clientId;
    QString m_host;
    int m_port = 1883;
    QString m_path;
    MqttTransport::Kind m_transportKind = MqttTransport::Kind::Tcp;
    QString m_username;
    QString m_password;
    bool m_cleanSession = true;
    QHash<QString, quint8> m_subscriptions;

    MessageCallback m_messageCallback;
    ConnectedCallback m_connectedCallback;
    DisconnectedCallback m_disconnectedCallback;
    ErrorCallback m_errorCallback;

    QTimer *m_keepAliveTimer = nullptr;
    QTimer *m_reconnectTimer = nullptr;
    QTimer *m_connectTimeoutTimer = nullptr;
    QTimer *m_reconnectDelayTimer = nullptr;

    int m_keepAliveInterval = 30000;
    int m_reconnectInterval = 3000;
    int m_maxReconnectInterval = DefaultMaxReconnectInterval;
    int m_connectTimeout = 30000;
    int m_maxReconnectAttempts = MaxReconnectAttempts;
    int m_reconnectAttempts = 0;
    // The attempts ran out and that was reported; later attempts come at the long interval.
    bool m_attemptsExhausted = false;
    bool m_userDisconnect = false;
    // A PINGREQ went out and nothing has arrived since: the next keep-alive tick ends the
    // connection, as a path that silently stopped forwarding is otherwise never noticed.
    bool m_pingOutstanding = false;
    // Set by the first session; from then on the table belongs to m_username.
    bool m_hadSession = false;
    // Set after the broker refused the credentials: retrying them would only be refused again.
    bool m_credentialsRefused = false;

    QString m_willTopic;
    QByteArray m_willPayload;
    quint8 m_willQos = 0;

    quint16 m_nextMessageId = 1;
    // QoS 2 publications delivered and waiting for their PUBREL: a resent copy is not delivered again.
    QSet<quint16> m_awaitingRelease;
    MqttStreamDecoder m_decoder;
    // Advances whenever the bytes being decoded stop belonging to the current connection.
    quint64 m_readGeneration = 0;
};

} // namespace Zorvanta
