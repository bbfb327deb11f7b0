#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

class QWebSocketServer;

namespace ZvTest {

// A WebSocket endpoint on 127.0.0.1 that relays binary frames to a TCP port and back, standing
// in for a broker's WebSocket listener. Speaks wss when given a certificate and key.
class WebSocketRelay : public QObject
{
    Q_OBJECT

public:
    explicit WebSocketRelay(quint16 targetPort, QObject *parent = nullptr);
    ~WebSocketRelay() override;

    void setCertificate(const QSslCertificate &certificate, const QSslKey &key);
    bool listen();
    quint16 port() const;

    int connectionCount() const { return m_connections; }
    // What the latest client asked for.
    QString requestPath() const { return m_lastPath; }
    QString subprotocol() const { return m_lastSubprotocol; }

private:
    void onNewConnection();

    quint16 m_targetPort;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QWebSocketServer *m_server = nullptr;
    int m_connections = 0;
    QString m_lastPath;
    QString m_lastSubprotocol;
};

} // namespace ZvTest
