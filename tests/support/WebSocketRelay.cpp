/*
 * Gives each accepted WebSocket its own TCP connection to the target port on localhost and copies
 * bytes both ways. setCertificate() has to come before listen(), which picks wss or ws by whether
 * a certificate is there. The socket signals drive everything after that, and either side closing
 * closes the other.
 */
#include "support/WebSocketRelay.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

namespace ZvTest {

WebSocketRelay::WebSocketRelay(quint16 targetPort, QObject *parent)
    : QObject(parent)
    , m_targetPort(targetPort)
{
}

WebSocketRelay::~WebSocketRelay()
{
    if (m_server)
        m_server->close();
}

void WebSocketRelay::setCertificate(const QSslCertificate &certificate, const QSslKey &key)
{
    m_certificate = certificate;
    m_key = key;
}

bool WebSocketRelay::listen()
{
    const bool secure = !m_certificate.isNull();
    m_server = new QWebSocketServer(QStringLiteral("ZvTest relay"),
                                    secure ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
    m_server->setSupportedSubprotocols({QStringLiteral("mqtt")});
    if (secure) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(m_certificate);
        config.setPrivateKey(m_key);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server->setSslConfiguration(config);
    }
    connect(m_server, &QWebSocketServer::newConnection, this, &WebSocketRelay::onNewConnection);
    // Port 0 lets the system pick a free port, so callers read the real one from port()
    // afterwards.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 WebSocketRelay::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

void WebSocketRelay::onNewConnection()
{
    while (QWebSocket *ws = m_server->nextPendingConnection()) {
        ++m_connections;
        m_lastPath = ws->requestUrl().path();
        m_lastSubprotocol = ws->subprotocol();
        ws->setParent(this);

        auto *tcp = new QTcpSocket(ws);
        auto pending = QSharedPointer<QByteArray>::create();
        // Frames can arrive before the TCP side is connected; they are kept in order in the shared
        // buffer and written as soon as it connects.
        connect(ws, &QWebSocket::binaryMessageReceived, tcp, [tcp, pending](const QByteArray &bytes) {
            if (tcp->state() == QAbstractSocket::ConnectedState)
                tcp->write(bytes);
            else
                pending->append(bytes);
        });
        connect(tcp, &QTcpSocket::connected, tcp, [tcp, pending] {
            tcp->write(*pending);
            pending->clear();
        });
        connect(tcp, &QTcpSocket::readyRead, ws, [tcp, ws] { ws->sendBinaryMessage(tcp->readAll()); });
        connect(tcp, &QTcpSocket::disconnected, ws, [ws] { ws->close(); });
        // The TCP socket is a child of the WebSocket, so this one deferred delete frees both,
        // after the signal has returned.
        connect(ws, &QWebSocket::disconnected, ws, [ws, tcp] {
            tcp->disconnectFromHost();
            ws->deleteLater();
        });
        tcp->connectToHost(QHostAddress::LocalHost, m_targetPort);
    }
}

} // namespace ZvTest
