#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

namespace ZvTest {

// A scripted MQTT peer on 127.0.0.1 for byte-exact cases: records every byte each connection
// sends, answers CONNECT with a configurable CONNACK (or stays silent), and lets the test
// write arbitrary bytes or drop the connection.
class FakeMqttBroker : public QObject
{
    Q_OBJECT

public:
    explicit FakeMqttBroker(QObject *parent = nullptr);
    ~FakeMqttBroker() override;

    // Listens on a free loopback port, or on the given one (to come back after close()).
    bool listen(quint16 port = 0);
    // Stops accepting; open connections stay.
    void close();
    quint16 port() const { return m_port; }

    // Reply to each CONNECT; empty = never answer. Default: accepted (20 02 00 00).
    void setConnackReply(const QByteArray &bytes) { m_connack = bytes; }
    // Reply to each PINGREQ; empty = a broker (or a path to it) that has gone silent. Default D0 00.
    void setPingReply(const QByteArray &bytes) { m_pingReply = bytes; }

    int connectionCount() const { return m_connections.size(); }
    // -1 picks the latest connection.
    QByteArray received(int connection = -1) const;
    // The bytes of that connection cut into whole packets.
    QList<QByteArray> packets(int connection = -1) const;
    bool isOpen(int connection = -1) const;

    void send(const QByteArray &bytes, int connection = -1);
    // Closes the connection from the broker's side.
    void drop(int connection = -1);

    // Bounded waits that keep the event loop running.
    bool waitForConnections(int count, int timeoutMs = 5000);
    bool waitForPackets(int count, int timeoutMs = 5000, int connection = -1);
    bool waitForClosed(int connection = -1, int timeoutMs = 5000);

    static QList<QByteArray> splitPackets(const QByteArray &stream);

signals:
    void packetReceived(int connection, const QByteArray &packet);

private:
    struct Connection
    {
        QPointer<QTcpSocket> socket;
        QByteArray bytes;
        int packetsSeen = 0;
    };
    int index(int connection) const;
    void onNewConnection();
    void onReadyRead(int connection);

    QTcpServer m_server;
    quint16 m_port = 0;
    QByteArray m_connack = QByteArray("\x20\x02\x00\x00", 4);
    QByteArray m_pingReply = QByteArray("\xD0\x00", 2);
    QList<Connection> m_connections;
};

} // namespace ZvTest
