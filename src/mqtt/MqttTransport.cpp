/*
 * Runs one connection at a time, over either a QWebSocket or a TCP/TLS socket, and turns its Qt
 * signals into those of the transport. open() aborts whatever exists, creates a fresh socket,
 * wires it up and starts connecting; data then comes out through bytesReceived() and goes in
 * through write(). At most one of m_webSocket and m_socket is set, and the other methods choose
 * their branch by testing them. closeGracefully() keeps the socket wired so that disconnected()
 * can still follow, whereas abort() cuts the signals first.
 */
#include "mqtt/MqttTransport.h"

#include "mqtt/MqttStreamDecoder.h"

#include <QNetworkRequest>
#include <QSslSocket>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

namespace Zorvanta {

namespace {
// One packet of the decoder's bound with the largest fixed header (type byte and four length bytes).
constexpr quint64 MaxWebSocketMessageSize = quint64(MqttStreamDecoder::DefaultMaxPacketSize) + 5;
}

MqttTransport::MqttTransport(QObject *parent)
    : QObject(parent)
{
}

MqttTransport::~MqttTransport()
{
    abort();
}

// The match ignores case, so "MQTTS" gives Tls, and an empty scheme counts as plain TCP. On false,
// *kind is left untouched; a null kind just asks whether the scheme is known.
bool MqttTransport::kindForScheme(const QString &scheme, Kind *kind)
{
    const QString s = scheme.toLower();
    Kind k;
    if (s.isEmpty() || s == QLatin1String("tcp") || s == QLatin1String("mqtt"))
        k = Kind::Tcp;
    else if (s == QLatin1String("mqtts") || s == QLatin1String("ssl"))
        k = Kind::Tls;
    else if (s == QLatin1String("ws"))
        k = Kind::WebSocket;
    else if (s == QLatin1String("wss"))
        k = Kind::SecureWebSocket;
    else
        return false;
    if (kind)
        *kind = k;
    return true;
}

int MqttTransport::defaultPort(Kind kind)
{
    switch (kind) {
    case Kind::Tcp: return 1883;
    case Kind::Tls: return 8883;
    case Kind::WebSocket: return 80;
    case Kind::SecureWebSocket: return 443;
    }
    return 1883;
}

void MqttTransport::open(Kind kind, const QString &host, quint16 port, const QString &path)
{
    // This has to run before m_closing is reset below: it detaches the old socket, whose late data
    // would otherwise pass the flag again.
    abort();
    m_kind = kind;
    m_lastError.clear();
    m_closing = false;

    if (kind == Kind::WebSocket || kind == Kind::SecureWebSocket) {
        auto *ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        m_webSocket = ws;
        // QWebSocket would assemble up to 2 GiB before the decoder sees a byte: a message may
        // carry at most one whole packet of the decoder's bound.
        ws->setMaxAllowedIncomingFrameSize(MaxWebSocketMessageSize);
        ws->setMaxAllowedIncomingMessageSize(MaxWebSocketMessageSize);
        connect(ws, &QWebSocket::connected, this, &MqttTransport::connected);
        connect(ws, &QWebSocket::disconnected, this, [this, ws] {
            // A close for a fault in the peer's data (too large, not a valid frame) is an error.
            const QWebSocketProtocol::CloseCode code = ws->closeCode();
            if (!m_closing && (code == QWebSocketProtocol::CloseCodeTooMuchData
                               || code == QWebSocketProtocol::CloseCodeProtocolError
                               || code == QWebSocketProtocol::CloseCodeWrongDatatype)) {
                // The text is stored before the signal so that a slot can read it through
                // errorString(). Too much data, for instance, is close code 1009 and reads
                // "WebSocket closed (1009): " plus the reason.
                m_lastError = QStringLiteral("WebSocket closed (%1): %2").arg(int(code)).arg(ws->closeReason());
                emit errorOccurred(QAbstractSocket::UnknownSocketError);
                // A slot on errorOccurred() may have called abort() or open(), which clear or
                // replace m_webSocket. Going on would then report disconnected() for a connection
                // that was already dropped.
                if (m_webSocket != ws)
                    return;
            }
            emit disconnected();
        });
        connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                &MqttTransport::onSocketError);
        connect(ws, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &bytes) {
            if (!m_closing)
                emit bytesReceived(bytes);
        });

        QUrl url;
        url.setScheme(kind == Kind::SecureWebSocket ? QStringLiteral("wss") : QStringLiteral("ws"));
        url.setHost(host);
        url.setPort(port);
        url.setPath(path.isEmpty() ? QStringLiteral("/") : path);
        QWebSocketHandshakeOptions options;
        // MQTT over WebSocket requires the client to offer this subprotocol.
        options.setSubprotocols({QStringLiteral("mqtt")});
        ws->open(QNetworkRequest(url), options);
        return;
    }

    if (kind == Kind::Tls) {
        auto *ssl = new QSslSocket(this);
        m_socket = ssl;
        // CONNECT may only go out once the handshake has verified the broker.
        connect(ssl, &QSslSocket::encrypted, this, &MqttTransport::connected);
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &MqttTransport::connected);
    }
    QTcpSocket *socket = m_socket;
    connect(socket, &QTcpSocket::disconnected, this, &MqttTransport::disconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &MqttTransport::onSocketError);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        // The data is read even while closing, so that it leaves the socket's buffer, and is then
        // discarded.
        const QByteArray bytes = socket->readAll();
        if (!bytes.isEmpty() && !m_closing)
            emit bytesReceived(bytes);
    });

    if (kind == Kind::Tls)
        static_cast<QSslSocket *>(socket)->connectToHostEncrypted(host, port);
    else
        socket->connectToHost(host, port);
}

// True means that the socket accepted all the bytes, not that the peer has received them: a TCP
// socket queues them and sends later.
bool MqttTransport::write(const QByteArray &bytes)
{
    if (m_webSocket)
        return m_webSocket->sendBinaryMessage(bytes) == bytes.size();
    if (m_socket)
        return m_socket->write(bytes) == bytes.size();
    return false;
}

bool MqttTransport::isOpen() const
{
    if (m_webSocket)
        return m_webSocket->state() == QAbstractSocket::ConnectedState;
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    // A TLS socket is already in ConnectedState during the handshake, so the state alone is not
    // enough. The cast holds because open() creates a QSslSocket whenever m_kind is Tls.
    if (m_kind == Kind::Tls)
        return static_cast<QSslSocket *>(m_socket.data())->isEncrypted();
    return true;
}

bool MqttTransport::isOpening() const
{
    QAbstractSocket::SocketState state = QAbstractSocket::UnconnectedState;
    if (m_webSocket)
        state = m_webSocket->state();
    else if (m_socket)
        state = m_socket->state();
    if (state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState)
        return true;
    // This catches the TLS handshake: connected at TCP level but not yet encrypted, so isOpen() is
    // still false.
    return state == QAbstractSocket::ConnectedState && !isOpen();
}

void MqttTransport::closeGracefully()
{
    // Set before closing, because flushing and closing may still deliver data, and a close we
    // asked for must not be reported as a peer fault.
    m_closing = true;
    if (m_webSocket) {
        m_webSocket->flush();
        m_webSocket->close();
    } else if (m_socket) {
        // Hand what is queued to the kernel now: the owner may be destroyed right after.
        m_socket->flush();
        m_socket->disconnectFromHost();
    }
}

void MqttTransport::abort()
{
    if (m_webSocket) {
        QWebSocket *ws = m_webSocket;
        // The order matters. Clearing the member first makes the transport look closed to any code
        // that runs from here; disconnecting before abort() keeps the socket's own disconnected()
        // from reaching us; and deleteLater() is needed because this may run inside a slot called
        // by that very socket.
        m_webSocket = nullptr;
        ws->disconnect(this);
        ws->abort();
        ws->deleteLater();
    }
    if (m_socket) {
        QTcpSocket *socket = m_socket;
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

QString MqttTransport::errorString() const
{
    // The stored text outlives the socket, so the cause can still be read after abort(); it is
    // open() that clears it.
    if (!m_lastError.isEmpty())
        return m_lastError;
    if (m_webSocket)
        return m_webSocket->errorString();
    if (m_socket)
        return m_socket->errorString();
    return m_lastError;
}

void MqttTransport::onSocketError(QAbstractSocket::SocketError error)
{
    m_lastError = m_webSocket ? m_webSocket->errorString()
                              : (m_socket ? m_socket->errorString() : QString());
    emit errorOccurred(error);
}

} // namespace Zorvanta
