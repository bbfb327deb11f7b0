/*
 * Works as a small state machine driven by socket signals: onReadyRead() answers the HTTP upgrade,
 * then sends the CONNACK, and flood() sets the counters that pump() works through. Each
 * bytesWritten signal calls pump() again, which refills the queue until the message is complete.
 * Call flood() after the client's CONNECT has been answered, because pump() checks only that the
 * socket is connected.
 */
#include "support/WebSocketFlood.h"

#include <QCryptographicHash>
#include <QTcpSocket>

namespace ZvTest {

namespace {

constexpr qint64 Chunk = 256 * 1024;
// pump() adds a chunk while less than this is queued, so the queue can pass the limit by at most
// one chunk and its frame header.
constexpr qint64 MaxQueued = 1024 * 1024;

// Builds an unmasked header, as a server must send. Lengths up to 125 fit in one byte; 300 becomes
// 126, 0x01, 0x2C; 70000 becomes 127 and eight big-endian bytes. Opcode 2 (binary) goes on the
// first frame only, later ones carry 0 for continuation, and 0x80 marks the last.
QByteArray frameHeader(bool first, bool last, qint64 length)
{
    QByteArray h;
    h.append(char((last ? 0x80 : 0x00) | (first ? 0x02 : 0x00)));
    if (length < 126) {
        h.append(char(length));
    } else if (length <= 0xFFFF) {
        h.append(char(126));
        h.append(char(length >> 8));
        h.append(char(length & 0xFF));
    } else {
        h.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            h.append(char((length >> shift) & 0xFF));
    }
    return h;
}

} // namespace

WebSocketFlood::WebSocketFlood(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &WebSocketFlood::onNewConnection);
}

WebSocketFlood::~WebSocketFlood()
{
    if (m_socket)
        m_socket->abort();
}

bool WebSocketFlood::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

bool WebSocketFlood::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void WebSocketFlood::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied; while a first
    // client is held, others are dropped.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        if (m_socket) {
            socket->abort();
            continue;
        }
        m_socket = socket;
        connect(socket, &QTcpSocket::readyRead, this, &WebSocketFlood::onReadyRead);
        connect(socket, &QTcpSocket::bytesWritten, this, &WebSocketFlood::pump);
    }
}

void WebSocketFlood::onReadyRead()
{
    const QByteArray bytes = m_socket->readAll();
    if (m_upgraded) {
        // The client's first frame is its CONNECT; anything after it is not looked at.
        if (!m_connackSent) {
            m_connackSent = true;
            // The explicit length 4 keeps the zero bytes, which would otherwise end the string
            // early.
            m_socket->write(frameHeader(true, true, 4) + QByteArray("\x20\x02\x00\x00", 4));
        }
        return;
    }
    // The request may arrive in pieces, so it is gathered until the blank line that ends the
    // headers.
    m_request += bytes;
    if (!m_request.contains("\r\n\r\n"))
        return;
    QByteArray key;
    for (const QByteArray &line : m_request.split('\n')) {
        if (line.toLower().startsWith("sec-websocket-key:"))
            key = line.mid(line.indexOf(':') + 1).trimmed();
    }
    // The client checks this hash of its own key and the protocol's fixed GUID, and refuses the
    // upgrade if it differs.
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    m_socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Protocol: mqtt\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n");
    m_upgraded = true;
}

void WebSocketFlood::flood(qint64 messageBytes, qint64 frameBytes)
{
    // Both sizes must be at least 5, because the first frame has to hold the whole PUBLISH header.
    m_messageBytes = messageBytes;
    m_frameBytes = frameBytes;
    m_sent = 0;
    m_frameLeft = 0;
    pump();
}

void WebSocketFlood::pump()
{
    while (isConnected() && m_sent < m_messageBytes && m_socket->bytesToWrite() < MaxQueued) {
        QByteArray out;
        if (m_frameLeft == 0) {
            const bool first = m_sent == 0;
            // With a message of 600000 and frames of 300000, the first frame goes out as 262144
            // and 37856 bytes, then a second frame starts with the final bit set.
            m_frameLeft = qMin(m_frameBytes, m_messageBytes - m_sent);
            out += frameHeader(first, m_sent + m_frameLeft == m_messageBytes, m_frameLeft);
        }
        qint64 n = qMin(Chunk, m_frameLeft);
        if (m_sent == 0) {
            // PUBLISH, remaining length 0x0FFFFFFF: more than any client should take.
            out += QByteArray("\x30\xFF\xFF\xFF\x7F", 5);
            // The five header bytes count towards message, frame and chunk, so the filler shrinks
            // by as much and the announced frame length stays exact.
            m_sent += 5;
            m_frameLeft -= 5;
            n -= 5;
        }
        out += QByteArray(n, 'x');
        m_sent += n;
        m_frameLeft -= n;
        m_socket->write(out);
    }
}

} // namespace ZvTest
