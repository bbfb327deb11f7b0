/*
 * Runs one MQTT session over an MqttTransport. A connect call goes through startSession, which
 * wipes the state of the previous session, and openTransport; once the transport is up the client
 * writes CONNECT, and only an accepted CONNACK makes the state Connected. Losses, socket errors,
 * timeouts and retryable refusals meet in scheduleReconnect, whose timer leads to reconnect and,
 * after a second delay, to a new openTransport. m_userDisconnect separates a wanted end from a
 * lost connection, and m_readGeneration tells the packet loop that its bytes have gone stale.
 */
#include "mqtt/MqttClient.h"

#include "core/LogSink.h"

#include <algorithm>
#include "mqtt/MqttPacket.h"

#include <QDebug>
#include <QTimer>

namespace Zorvanta {

namespace {
const QString Category = QStringLiteral("MQTT");
}

MqttClient::MqttClient(QObject *parent)
    : QObject(parent)
    , m_socket(new MqttTransport(this))
    , m_keepAliveTimer(new QTimer(this))
    , m_reconnectTimer(new QTimer(this))
    , m_connectTimeoutTimer(new QTimer(this))
    , m_reconnectDelayTimer(new QTimer(this))
{
    // One start means one attempt. The other three timers repeat until something stops them, which
    // keep-alive relies on for its regular ticks.
    m_reconnectDelayTimer->setSingleShot(true);

    connect(m_socket, &MqttTransport::connected, this, &MqttClient::onConnected);
    connect(m_socket, &MqttTransport::disconnected, this, &MqttClient::onDisconnected);
    connect(m_socket, &MqttTransport::errorOccurred, this, &MqttClient::onError);
    connect(m_socket, &MqttTransport::bytesReceived, this, [this](const QByteArray &bytes) {
        // Any incoming byte proves the path works, so a busy connection passes the keep-alive
        // check even before its PINGRESP arrives.
        m_pingOutstanding = false;
        m_decoder.append(bytes);
        onReadyRead();
    });
    connect(m_keepAliveTimer, &QTimer::timeout, this, &MqttClient::onKeepAliveTimeout);
    connect(m_reconnectTimer, &QTimer::timeout, this, &MqttClient::reconnect);
    connect(m_connectTimeoutTimer, &QTimer::timeout, this, &MqttClient::onConnectTimeout);
    connect(m_reconnectDelayTimer, &QTimer::timeout, this, [this] {
        if (m_userDisconnect)
            return;
        setState(MqttConnectionState::Reconnecting);
        // An attempt that gets TCP but never a CONNACK must end too.
        m_connectTimeoutTimer->start(m_connectTimeout);
        openTransport();
    });
}

// Signals still reach receivers from here, so one that is connected may see connectionStateChanged
// while the client is being destroyed.
MqttClient::~MqttClient()
{
    disconnectFromHost();
}

void MqttClient::connectToHost(const QString &host, int port, const QString &username,
                               const QString &password, const QString &clientId)
{
    startSession(MqttTransport::Kind::Tcp, host, port, QString(), username, password, clientId);
}

void MqttClient::connectToUrl(const QUrl &url, const QString &username, const QString &password,
                              const QString &clientId)
{
    MqttTransport::Kind kind = MqttTransport::Kind::Tcp;
    if (!isUsableBrokerUrl(url) || !MqttTransport::kindForScheme(url.scheme(), &kind)) {
        // A new sign-in must never leave the previous session running.
        disconnectFromHost();
        // The URL itself is not repeated: it may carry user information.
        const QString text = url.isValid() && !url.host().isEmpty()
            ? QStringLiteral("Unsupported MQTT URL scheme: %1").arg(url.scheme())
            : QStringLiteral("Invalid MQTT URL");
        LogSink::warning(Category, text);
        // disconnectFromHost has left m_userDisconnect set, so no reconnect follows this Error:
        // the same URL would only fail again.
        setState(MqttConnectionState::Error);
        reportError(text);
        return;
    }

    QString path = url.path(QUrl::FullyEncoded);
    if (url.hasQuery())
        path += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    startSession(kind, url.host(), url.port(MqttTransport::defaultPort(kind)), path, username,
                 password, clientId);
}

void MqttClient::connectToUrl(const QString &url, const QString &username, const QString &password,
                              const QString &clientId)
{
    connectToUrl(brokerUrl(url), username, password, clientId);
}

QUrl MqttClient::brokerUrl(const QString &url)
{
    // "host:port" alone would read as a scheme named after the host.
    const QString text = url.trimmed();
    return QUrl(text.contains(QLatin1String("://")) ? text : QStringLiteral("tcp://") + text);
}

bool MqttClient::isUsableBrokerUrl(const QUrl &url)
{
    return url.isValid() && MqttTransport::kindForScheme(url.scheme(), nullptr) && !url.host().isEmpty();
}

bool MqttClient::isSameBrokerUrl(const QString &a, const QString &b)
{
    const QUrl first = brokerUrl(a);
    const QUrl second = brokerUrl(b);
    MqttTransport::Kind firstKind = MqttTransport::Kind::Tcp;
    MqttTransport::Kind secondKind = MqttTransport::Kind::Tcp;
    if (!isUsableBrokerUrl(first) || !isUsableBrokerUrl(second)
        || !MqttTransport::kindForScheme(first.scheme(), &firstKind)
        || !MqttTransport::kindForScheme(second.scheme(), &secondKind))
        return false;
    // The default port of the first kind serves both URLs, because the comparison below stops at
    // once when the kinds differ. User information in the URLs plays no part in the result.
    const int port = MqttTransport::defaultPort(firstKind);
    return firstKind == secondKind && first.host() == second.host() && first.port(port) == second.port(port)
        && first.path(QUrl::FullyEncoded) == second.path(QUrl::FullyEncoded)
        && first.query(QUrl::FullyEncoded) == second.query(QUrl::FullyEncoded);
}

void MqttClient::startSession(MqttTransport::Kind kind, const QString &host, int port,
                              const QString &path, const QString &username,
                              const QString &password, const QString &clientId)
{
    // Whatever ran before (live, connecting or waiting to reconnect) ends here, so no byte
    // and no credential of it reaches the new session.
    m_reconnectTimer->stop();
    m_reconnectDelayTimer->stop();
    m_connectTimeoutTimer->stop();
    m_keepAliveTimer->stop();
    m_socket->abort();
    m_decoder.clear();
    // If this call comes from a receiver inside onReadyRead, the new number ends that loop before
    // it takes another packet.
    ++m_readGeneration;

    // Another user's topics must not be subscribed for this one.
    const bool otherUser = m_hadSession && username != m_username;
    // The comparison above must come before m_username is overwritten below. Sessions for users a,
    // a and b in turn clear the table only at the third; the second keeps its topics and
    // subscribes them again at CONNACK.
    m_hadSession = true;

    m_transportKind = kind;
    m_host = host;
    m_port = port;
    m_path = path;
    m_username = username;
    m_password = password;
    m_clientId = clientId;
    m_userDisconnect = false;
    m_credentialsRefused = false;
    m_reconnectAttempts = 0;
    m_attemptsExhausted = false;
    m_awaitingRelease.clear();
    if (otherUser) {
        m_subscriptions.clear();
        // Emitted before the transport opens, so receivers drop their own topic records before the
        // new user's connection can deliver anything.
        emit subscriptionsCleared();
    }

    LogSink::info(Category, QStringLiteral("Connecting to %1:%2 as %3").arg(host).arg(port).arg(clientId));
    setState(MqttConnectionState::Connecting);
    // Started before the transport opens, so a single limit covers the transport's opening and the
    // wait for CONNACK.
    m_connectTimeoutTimer->start(m_connectTimeout);
    openTransport();
}

void MqttClient::openTransport()
{
    // Half a packet left from the previous connection would otherwise be joined to the first bytes
    // of the new one and spoil its framing.
    m_decoder.clear();
    ++m_readGeneration;
    // The cast keeps the low 16 bits, so m_port has to be within 0 to 65535.
    m_socket->open(m_transportKind, m_host, quint16(m_port), m_path);
}

// Also the common teardown for the destructor, reconnect, onConnectTimeout and an unusable URL.
// reconnect and onConnectTimeout clear m_userDisconnect afterwards, since they want another
// attempt.
void MqttClient::disconnectFromHost()
{
    // Set before the socket is touched: a disconnected signal raised while closing would otherwise
    // make onDisconnected schedule a reconnect.
    m_userDisconnect = true;
    m_reconnectTimer->stop();
    m_reconnectDelayTimer->stop();
    m_connectTimeoutTimer->stop();
    m_keepAliveTimer->stop();

    if (m_socket->isOpen()) {
        m_socket->write(MqttPacket::disconnect());
        m_socket->closeGracefully();
    } else if (m_socket->isOpening()) {
        // A lookup or handshake still running would otherwise sign in after sign-out.
        m_socket->abort();
    }
    m_decoder.clear();
    ++m_readGeneration;
    setState(MqttConnectionState::Disconnected);
}

bool MqttClient::isConnected() const
{
    return m_state == MqttConnectionState::Connected;
}

// Nothing is queued while offline: the topic is not stored either, so the caller has to ask again
// after connected(). A topic already in the table gets the new QoS and another SUBSCRIBE.
void MqttClient::subscribe(const QString &topic, quint8 qos)
{
    if (m_state != MqttConnectionState::Connected) {
        LogSink::warning(Category, QStringLiteral("Cannot subscribe, not connected: %1").arg(topic));
        return;
    }
    m_subscriptions.insert(topic, qos);
    sendMqttSubscribe(topic, qos);
    // Logged once the request is written; the broker's SUBACK is not awaited.
    LogSink::info(Category, QStringLiteral("Subscribed to topic: %1 (QoS: %2)").arg(topic).arg(qos));
}

void MqttClient::unsubscribe(const QString &topic)
{
    if (m_subscriptions.remove(topic) == 0)
        return;
    // Without a session the broker holds nothing to take back; the next one will not ask for it.
    if (m_state == MqttConnectionState::Connected)
        sendMqttUnsubscribe(topic);
    qDebug().noquote() << "Unsubscribed from topic:" << topic;
}

void MqttClient::unsubscribeAll()
{
    // A copy of the keys, because unsubscribe removes entries from the table during the loop.
    const QList<QString> topics = m_subscriptions.keys();
    for (const QString &topic : topics)
        unsubscribe(topic);
}

bool MqttClient::isTopicName(const QString &topic)
{
    // MQTT puts a 16-bit byte count before each string, so the UTF-8 size matters and not the
    // number of characters: 30000 characters of three bytes make 90000 bytes and are refused.
    if (topic.isEmpty() || topic.toUtf8().size() > 65535)
        return false;
    return !std::any_of(topic.cbegin(), topic.cend(),
                        [](QChar c) { return c == u'+' || c == u'#' || c == QChar(u'\0'); });
}

bool MqttClient::publish(const QString &topic, const QByteArray &payload, quint8 qos, bool retain)
{
    if (!isTopicName(topic)) {
        LogSink::warning(Category, QStringLiteral("Cannot publish, not a topic name: %1").arg(topic));
        return false;
    }
    if (m_state != MqttConnectionState::Connected) {
        LogSink::warning(Category, QStringLiteral("Cannot publish, not connected: %1").arg(topic));
        return false;
    }
    if (!sendMqttPublish(topic, payload, qos, retain))
        return false;
    LogSink::debug(Category, QStringLiteral("Published to %1 (QoS: %2, Size: %3 bytes)")
                                 .arg(topic)
                                 .arg(qos)
                                 .arg(payload.size()));
    return true;
}

// Each callback setter holds one function, and a later call replaces it. An empty function
// switches the callback off, as it is tested before use. Callbacks run after the matching signal.
void MqttClient::setMessageCallback(MessageCallback callback)
{
    m_messageCallback = std::move(callback);
}

void MqttClient::setConnectedCallback(ConnectedCallback callback)
{
    m_connectedCallback = std::move(callback);
}

void MqttClient::setDisconnectedCallback(DisconnectedCallback callback)
{
    m_disconnectedCallback = std::move(callback);
}

void MqttClient::setErrorCallback(ErrorCallback callback)
{
    m_errorCallback = std::move(callback);
}

// A running connection is left alone; the password goes out with the next CONNECT. After a refusal
// nothing is scheduled until this call, which then starts the usual wait.
void MqttClient::setPassword(const QString &password)
{
    m_password = password;
    if (m_credentialsRefused && !m_userDisconnect) {
        // Must be cleared first, as scheduleReconnect does nothing while it is set.
        m_credentialsRefused = false;
        scheduleReconnect();
    }
}

// Kept in milliseconds for the timer, so 30 becomes 30000, and the upper limit of 65,535,000 still
// fits a 32-bit int. A running timer keeps its interval until the next CONNACK.
void MqttClient::setKeepAlive(int seconds)
{
    // 0 turns keep-alive off; CONNECT carries at most 65535 seconds.
    m_keepAliveInterval = qBound(0, seconds, 65535) * 1000;
}

void MqttClient::setReconnectInterval(int milliseconds)
{
    m_reconnectInterval = milliseconds;
}

// Takes effect only after the quick attempts have run out, and only where it is longer than the
// reconnect interval.
void MqttClient::setMaxReconnectInterval(int milliseconds)
{
    m_maxReconnectInterval = milliseconds;
}

void MqttClient::setConnectTimeout(int milliseconds)
{
    m_connectTimeout = milliseconds;
}

void MqttClient::setCleanSession(bool cleanSession)
{
    m_cleanSession = cleanSession;
}

void MqttClient::setWillMessage(const QString &topic, const QByteArray &payload, quint8 qos)
{
    m_willTopic = topic;
    m_willPayload = payload;
    m_willQos = qos;
}

void MqttClient::setState(MqttConnectionState state)
{
    if (m_state == state)
        return;
    // Stored before the signal, so a receiver that asks state() or isConnected() gets the new
    // value. Setting the same state again emits nothing.
    m_state = state;
    emit connectionStateChanged(state);
}

void MqttClient::startKeepAlive(int milliseconds)
{
    m_keepAliveInterval = milliseconds;
    // A new connection owes no answer yet; a flag left from the last one would end it at the first
    // tick.
    m_pingOutstanding = false;
    if (milliseconds <= 0) {
        m_keepAliveTimer->stop();
        qDebug().noquote() << "Keep alive disabled";
        return;
    }
    m_keepAliveTimer->start(milliseconds);
    qDebug().noquote() << "Keep alive timer started, interval:" << milliseconds << "ms";
}

void MqttClient::stopKeepAlive()
{
    m_keepAliveTimer->stop();
    qDebug().noquote() << "Keep alive timer stopped";
}

// Starting a running timer restarts it, so an error followed by a disconnect still leads to one
// attempt. With the defaults the wait is 3000 ms, and 30000 ms once the quick attempts are used
// up.
void MqttClient::scheduleReconnect()
{
    if (!m_userDisconnect && !m_credentialsRefused && m_maxReconnectAttempts > 0)
        m_reconnectTimer->start(m_attemptsExhausted ? qMax(m_reconnectInterval, m_maxReconnectInterval)
                                                    : m_reconnectInterval);
}

void MqttClient::reconnect()
{
    if (m_userDisconnect)
        return;

    // With a limit of 5, the first five timeouts start attempts 1 to 5. The sixth starts none: it
    // reports the failure and switches to the long interval, and from then on each timeout is an
    // attempt again.
    if (m_reconnectAttempts >= m_maxReconnectAttempts && !m_attemptsExhausted) {
        const QString text = QStringLiteral("Max reconnect attempts (%1) reached").arg(m_maxReconnectAttempts);
        qWarning().noquote() << "MQTT:" << text;
        setState(MqttConnectionState::Error);
        // An outage longer than the quick attempts must not end real-time messaging for good.
        m_attemptsExhausted = true;
        // Scheduled before the signal, so a receiver that answers by calling disconnectFromHost
        // also stops this timer.
        scheduleReconnect();
        emit errorOccurred(text);
        return;
    }

    ++m_reconnectAttempts;
    if (m_attemptsExhausted)
        qDebug().noquote() << "MQTT reconnect attempt" << m_reconnectAttempts << "every" << m_reconnectTimer->interval()
                           << "ms";
    else
        qDebug().noquote() << "MQTT reconnect attempt" << m_reconnectAttempts << "of" << m_maxReconnectAttempts;
    disconnectFromHost();
    // The teardown above set the flag, and the delay timer's handler gives up while it is set.
    m_userDisconnect = false;
    // A second wait on top of the one that led here: by default an attempt opens about 6 seconds
    // after the loss, or 33 once the quick attempts are spent.
    m_reconnectDelayTimer->start(m_reconnectInterval);
}

// An open transport is not yet a session: the state stays as it is and the connect timeout keeps
// running until handleConnack.
void MqttClient::onConnected()
{
    qDebug().noquote() << "MQTT TCP connected";
    sendMqttConnect();
}

void MqttClient::onDisconnected()
{
    qDebug().noquote() << "MQTT disconnected";
    stopKeepAlive();
    if (!m_userDisconnect) {
        setState(MqttConnectionState::Disconnected);
        scheduleReconnect();
    }
    emit disconnected();
    if (m_disconnectedCallback)
        m_disconnectedCallback();
}

void MqttClient::onError(QAbstractSocket::SocketError error)
{
    const QString text = m_socket->errorString();
    qWarning().noquote() << "MQTT socket error:" << error << text;
    m_connectTimeoutTimer->stop();
    if (!m_userDisconnect) {
        setState(MqttConnectionState::Error);
        scheduleReconnect();
    }
    reportError(text);
}

void MqttClient::reportError(const QString &text)
{
    emit errorOccurred(text);
    if (m_errorCallback)
        m_errorCallback(text);
}

void MqttClient::handleConnack(const QByteArray &body)
{
    quint8 code = 0;
    switch (MqttPacket::parseConnack(body, &code)) {
    case MqttPacket::ConnackResult::Malformed:
        failConnection(QStringLiteral("Malformed CONNACK"), true);
        return;
    case MqttPacket::ConnackResult::Refused:
        // Refused credentials would only be refused again: wait for a new sign-in.
        failConnection(MqttPacket::connackRefusalText(code), code != 4 && code != 5);
        return;
    case MqttPacket::ConnackResult::Accepted:
        break;
    }

    m_connectTimeoutTimer->stop();
    m_reconnectTimer->stop();
    // Reset only here and in startSession, so an attempt that reaches the broker but gets no
    // accepted CONNACK still counts towards the limit.
    m_reconnectAttempts = 0;
    m_attemptsExhausted = false;
    // Without a stored session the broker starts its packet identifiers afresh.
    if (!(quint8(body.at(0)) & 0x01))
        m_awaitingRelease.clear();
    // Has to precede connected(), because subscribe and publish refuse to work in any other state.
    setState(MqttConnectionState::Connected);
    startKeepAlive(m_keepAliveInterval);
    // Sent before connected(), since MqttMessageHandler then adds only the topics missing from
    // this table.
    for (auto it = m_subscriptions.cbegin(); it != m_subscriptions.cend(); ++it)
        sendMqttSubscribe(it.key(), it.value());
    emit connected();
    if (m_connectedCallback)
        m_connectedCallback();
}

void MqttClient::failConnection(const QString &reason, bool retry)
{
    qWarning().noquote() << "MQTT connection closed:" << reason;
    // Read before abort(), which ends the open state. An attempt that never opened must not report
    // a disconnect.
    const bool wasOpen = m_socket->isOpen();
    m_connectTimeoutTimer->stop();
    m_keepAliveTimer->stop();
    m_socket->abort();
    m_decoder.clear();
    ++m_readGeneration;
    if (!retry)
        m_credentialsRefused = true;

    setState(MqttConnectionState::Error);
    scheduleReconnect();
    // A receiver of the error may start or end a session, which advances the number; the old
    // connection's disconnect must not then be reported against the new state.
    const quint64 generation = m_readGeneration;
    reportError(reason);
    // The connection is gone as surely as if the broker had closed it.
    if (wasOpen && generation == m_readGeneration && m_state == MqttConnectionState::Error) {
        emit disconnected();
        if (m_disconnectedCallback)
            m_disconnectedCallback();
    }
}

void MqttClient::onKeepAliveTimeout()
{
    if (m_state != MqttConnectionState::Connected) {
        m_keepAliveTimer->stop();
        return;
    }
    // With a 30 s interval, a tick sends PINGREQ and the next one, 30 s later, ends the connection
    // if no byte came in between. A dead path is thus noticed after 30 to 60 s.
    if (m_pingOutstanding) {
        failConnection(QStringLiteral("Keep-alive timeout: no answer from the broker"), true);
        return;
    }
    m_socket->write(MqttPacket::pingRequest());
    m_pingOutstanding = true;
    qDebug().noquote() << "MQTT PINGREQ sent";
}

void MqttClient::onConnectTimeout()
{
    // The timer repeats, so a tick may come after the attempt has already ended in another state;
    // it is ignored.
    if (m_state != MqttConnectionState::Connecting && m_state != MqttConnectionState::Reconnecting)
        return;
    m_connectTimeoutTimer->stop();
    qWarning().noquote() << "MQTT connection timeout:" << "Connection timeout";
    setState(MqttConnectionState::Error);
    disconnectFromHost();
    // This teardown was not the user's wish: without the reset scheduleReconnect would do nothing.
    m_userDisconnect = false;
    scheduleReconnect();
}

} // namespace Zorvanta
