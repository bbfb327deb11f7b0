#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QTcpSocket;
class QWebSocket;

namespace Zorvanta {

// The byte pipe under an MQTT session: plain TCP, TLS, or binary WebSocket frames (plain or
// over TLS). Each open() makes a fresh connection, so nothing of an earlier one can leak in.
// TLS uses Qt's default configuration: the peer certificate and host name are always verified.
class MqttTransport : public QObject
{
    Q_OBJECT

public:
    enum class Kind { Tcp, Tls, WebSocket, SecureWebSocket };

    explicit MqttTransport(QObject *parent = nullptr);
    ~MqttTransport() override;

    // Maps a URL scheme to a transport; false for a scheme we do not speak.
    static bool kindForScheme(const QString &scheme, Kind *kind);
    static int defaultPort(Kind kind);

    // Drops any current connection without further signals, then starts a new one.
    void open(Kind kind, const QString &host, quint16 port, const QString &path = QString());
    // False when nothing could be handed to the connection.
    bool write(const QByteArray &bytes);
    // Connected and, for TLS, encrypted.
    bool isOpen() const;
    // Looking up the host, connecting or handshaking.
    bool isOpening() const;
    // Flushes and closes an open connection; disconnected() follows.
    void closeGracefully();
    // Drops the connection at once; no further signal comes from it.
    void abort();
    QString errorString() const;
    Kind kind() const { return m_kind; }

signals:
    void connected();
    void disconnected();
    void errorOccurred(QAbstractSocket::SocketError error);
    void bytesReceived(const QByteArray &bytes);

private:
    void onSocketError(QAbstractSocket::SocketError error);

    Kind m_kind = Kind::Tcp;
    QPointer<QTcpSocket> m_socket;
    QPointer<QWebSocket> m_webSocket;
    QString m_lastError;
    // Once a close is asked for, late bytes of that connection are not handed on.
    bool m_closing = false;
};

} // namespace Zorvanta
