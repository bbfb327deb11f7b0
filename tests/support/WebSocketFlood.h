#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

namespace ZvTest {

// A WebSocket endpoint on 127.0.0.1 that accepts one MQTT client (CONNACK for its CONNECT) and
// can then push one huge binary message at it. The message is written as it drains, a little
// at a time, so the test process holds only what the client buffers.
class WebSocketFlood : public QObject
{
    Q_OBJECT

public:
    explicit WebSocketFlood(QObject *parent = nullptr);
    ~WebSocketFlood() override;

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    bool isConnected() const;

    // Starts one binary message of messageBytes, cut into frames of frameBytes. Its content is
    // a PUBLISH announcing more than the decoder accepts, followed by filler.
    void flood(qint64 messageBytes, qint64 frameBytes);
    qint64 bytesSent() const { return m_sent; }

private:
    void onNewConnection();
    void onReadyRead();
    void pump();

    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_request;
    bool m_upgraded = false;
    bool m_connackSent = false;
    qint64 m_messageBytes = 0;
    qint64 m_frameBytes = 0;
    qint64 m_sent = 0;        // message bytes written so far
    qint64 m_frameLeft = 0;   // bytes still due in the current frame
};

} // namespace ZvTest
