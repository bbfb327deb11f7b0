/*
 * Keeps every byte a client sends, one record per accepted socket, and cuts that record into whole
 * MQTT packets again whenever a test asks or new data arrives. Entries in m_connections are
 * appended and not removed, so an index held by a test or captured in a readyRead lambda stays
 * valid after its socket closes. Everything runs on the event loop: a test sees new connections,
 * packets or closes only while the loop spins, as it does inside the wait functions.
 */
#include "support/FakeMqttBroker.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTest>

namespace ZvTest {

FakeMqttBroker::FakeMqttBroker(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeMqttBroker::onNewConnection);
}

FakeMqttBroker::~FakeMqttBroker()
{
    for (Connection &c : m_connections) {
        if (c.socket)
            c.socket->abort();
    }
}

bool FakeMqttBroker::listen(quint16 port)
{
    if (!m_server.listen(QHostAddress::LocalHost, port))
        return false;
    // Kept in a member because serverPort() is 0 after close(), and a test may want to listen on
    // the same port again.
    m_port = m_server.serverPort();
    return true;
}

void FakeMqttBroker::close()
{
    m_server.close();
}

int FakeMqttBroker::index(int connection) const
{
    // With three connections -1 becomes 2; with none it stays -1, so callers still check the
    // range.
    return connection < 0 ? int(m_connections.size()) - 1 : connection;
}

QByteArray FakeMqttBroker::received(int connection) const
{
    const int i = index(connection);
    return i >= 0 && i < m_connections.size() ? m_connections.at(i).bytes : QByteArray();
}

QList<QByteArray> FakeMqttBroker::packets(int connection) const
{
    return splitPackets(received(connection));
}

bool FakeMqttBroker::isOpen(int connection) const
{
    const int i = index(connection);
    if (i < 0 || i >= m_connections.size())
        return false;
    const QTcpSocket *s = m_connections.at(i).socket;
    return s && s->state() == QAbstractSocket::ConnectedState;
}

void FakeMqttBroker::send(const QByteArray &bytes, int connection)
{
    const int i = index(connection);
    if (i < 0 || i >= m_connections.size() || !m_connections.at(i).socket)
        return;
    m_connections[i].socket->write(bytes);
    m_connections[i].socket->flush();
}

void FakeMqttBroker::drop(int connection)
{
    const int i = index(connection);
    if (i >= 0 && i < m_connections.size() && m_connections.at(i).socket)
        m_connections[i].socket->disconnectFromHost();
}

bool FakeMqttBroker::waitForConnections(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_connections.size() >= count; }, timeoutMs);
}

bool FakeMqttBroker::waitForPackets(int count, int timeoutMs, int connection)
{
    return QTest::qWaitFor([&] { return packets(connection).size() >= count; }, timeoutMs);
}

bool FakeMqttBroker::waitForClosed(int connection, int timeoutMs)
{
    // The index is resolved again on each poll, and a connection that does not exist counts as
    // closed, so with no connections this returns true at once.
    return QTest::qWaitFor([&] { return !isOpen(connection); }, timeoutMs);
}

QList<QByteArray> FakeMqttBroker::splitPackets(const QByteArray &stream)
{
    QList<QByteArray> out;
    qsizetype pos = 0;
    while (stream.size() - pos >= 2) {
        quint32 length = 0;
        quint32 multiplier = 1;
        qsizetype i = pos + 1;
        bool complete = false;
        for (int n = 0; n < 4 && i < stream.size(); ++n, ++i) {
            const quint8 digit = quint8(stream.at(i));
            // The length is in base 128 with the lowest digit first, and the high bit means
            // another digit follows: C1 02 is 65 + 2 * 128 = 321.
            length += (digit & 0x7F) * multiplier;
            multiplier *= 128;
            if (!(digit & 0x80)) {
                complete = true;
                ++i;
                break;
            }
        }
        // An unfinished packet stays uncut at the end of the stream until more bytes arrive.
        if (!complete || stream.size() - i < qsizetype(length))
            break;
        // Here i is just past the length field: for 20 02 00 00 it is pos + 2, so four bytes are
        // taken.
        out.append(stream.mid(pos, i - pos + length));
        pos = i + length;
    }
    return out;
}

void FakeMqttBroker::onNewConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied here.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        const int i = int(m_connections.size());
        socket->setParent(this);
        m_connections.append({socket, {}, 0});
        connect(socket, &QTcpSocket::readyRead, this, [this, i] { onReadyRead(i); });
    }
}

void FakeMqttBroker::onReadyRead(int i)
{
    Connection &c = m_connections[i];
    if (!c.socket)
        return;
    c.bytes += c.socket->readAll();
    const QList<QByteArray> all = splitPackets(c.bytes);
    // The split covers the whole record each time; packetsSeen is where the last call stopped, so
    // old packets are not answered again.
    for (int n = c.packetsSeen; n < all.size(); ++n) {
        c.packetsSeen = n + 1;
        const QByteArray packet = all.at(n);
        if (quint8(packet.at(0)) == 0x10 && !m_connack.isEmpty())
            send(m_connack, i);
        else if (quint8(packet.at(0)) == 0xC0 && !m_pingReply.isEmpty())
            send(m_pingReply, i);
        emit packetReceived(i, packet);
    }
}

} // namespace ZvTest
