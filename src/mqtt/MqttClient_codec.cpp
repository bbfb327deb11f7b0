/*
 * Turns client operations into packets and incoming bytes into events. onReadyRead takes complete
 * packets from the shared decoder and passes each to handlePacket, which picks a handler by packet
 * type; malformed input ends in failConnection. The send methods build a packet with MqttPacket
 * and write it to the transport without checking the state, so their callers must do that.
 */
#include "mqtt/MqttClient.h"

#include "mqtt/MqttPacket.h"

#include <QDebug>

// The packet side of the client: bytes written for each operation, and the incoming stream
// cut into packets and dispatched to the connection logic.

namespace Zorvanta {

QByteArray MqttClient::encodeString(const QString &text)
{
    return MqttPacket::encodeString(text);
}

// One counter numbers SUBSCRIBE, UNSUBSCRIBE and publications above QoS 0.
quint16 MqttClient::calculateMessageId()
{
    const quint16 id = m_nextMessageId;
    m_nextMessageId = MqttPacket::nextPacketId(m_nextMessageId);
    return id;
}

void MqttClient::onReadyRead()
{
    // A receiver may end or restart the session from a signal; the rest of the old
    // connection's bytes must then not be acted on.
    const quint64 generation = ++m_readGeneration;
    while (generation == m_readGeneration) {
        MqttStreamDecoder::Result result = m_decoder.next();
        // An incomplete packet stays in the decoder until more bytes arrive.
        if (result.status == MqttStreamDecoder::Status::NeedMore)
            return;
        if (result.status == MqttStreamDecoder::Status::Malformed) {
            // Once the framing is broken the start of the next packet cannot be found, so only a
            // new connection helps.
            failConnection(result.error, true);
            return;
        }
        handlePacket(result.packet.header, result.packet.body);
    }
}

void MqttClient::handlePacket(quint8 header, const QByteArray &body)
{
    // The upper four bits hold the packet type, the lower four its flags: 0x32 is type 3, PUBLISH,
    // with QoS 1.
    switch (header >> 4) {
    case MqttPacket::Connack:
        qDebug().noquote() << "MQTT CONNACK received";
        handleConnack(body);
        break;
    case MqttPacket::Publish:
        handlePublish(header, body);
        break;
    case MqttPacket::Pubrel:
        handlePubrel(body);
        break;
    // Needs no action, as the arrival of its bytes has already cleared m_pingOutstanding.
    case MqttPacket::Pingresp:
        qDebug().noquote() << "MQTT PINGRESP received";
        break;
    default:
        qDebug().noquote() << "MQTT unhandled message type:" << QString::number(header & 0xF0, 16);
        break;
    }
}

void MqttClient::handlePublish(quint8 header, const QByteArray &body)
{
    const quint8 qos = MqttPacket::publishQos(header);
    QString topic;
    QByteArray payload;
    quint16 id = 0;
    if (!MqttPacket::parsePublish(body, &topic, &payload, qos, &id)) {
        failConnection(QStringLiteral("Malformed PUBLISH packet"), true);
        return;
    }
    // Acknowledged before delivery: a receiver may end the session from its slot.
    bool deliver = true;
    if (qos == 1) {
        m_socket->write(MqttPacket::acknowledgement(MqttPacket::Puback, id));
    } else if (qos == 2) {
        // The first PUBLISH with id 7 is delivered and recorded. A resent 7 gets another PUBREC
        // but is dropped, until PUBREL removes the id and 7 may carry a new message.
        deliver = !m_awaitingRelease.contains(id);
        m_awaitingRelease.insert(id);
        m_socket->write(MqttPacket::acknowledgement(MqttPacket::Pubrec, id));
    }
    if (!deliver) {
        qDebug().noquote() << "MQTT duplicate QoS 2 message dropped, id:" << id;
        return;
    }
    qDebug().noquote() << "MQTT message received, topic:" << topic << "size:" << payload.size();
    emit messageReceived(topic, payload);
    if (m_messageCallback)
        m_messageCallback(topic, payload);
}

void MqttClient::handlePubrel(const QByteArray &body)
{
    quint16 id = 0;
    if (!MqttPacket::parsePacketId(body, &id)) {
        failConnection(QStringLiteral("Malformed PUBREL packet"), true);
        return;
    }
    // An unknown id is no error: a repeated PUBREL removes nothing and still gets its PUBCOMP, so
    // the broker can finish.
    m_awaitingRelease.remove(id);
    m_socket->write(MqttPacket::acknowledgement(MqttPacket::Pubcomp, id));
}

// Reads the fields at the moment of sending, so a changed password or clean-session setting
// applies from the next attempt.
void MqttClient::sendMqttConnect()
{
    MqttPacket::ConnectOptions options;
    options.clientId = m_clientId;
    options.username = m_username;
    options.password = m_password;
    options.cleanSession = m_cleanSession;
    // CONNECT counts in seconds: 30000 ms become 30.
    options.keepAliveSeconds = m_keepAliveInterval / 1000;
    m_socket->write(MqttPacket::connect(options));
    qDebug().noquote() << "MQTT CONNECT sent";
}

void MqttClient::sendMqttSubscribe(const QString &topic, quint8 qos)
{
    m_socket->write(MqttPacket::subscribe(calculateMessageId(), topic, qos));
    qDebug().noquote() << "MQTT SUBSCRIBE sent for:" << topic;
}

void MqttClient::sendMqttUnsubscribe(const QString &topic)
{
    m_socket->write(MqttPacket::unsubscribe(calculateMessageId(), topic));
    qDebug().noquote() << "MQTT UNSUBSCRIBE sent for:" << topic;
}

bool MqttClient::sendMqttPublish(const QString &topic, const QByteArray &payload, quint8 qos, bool retain)
{
    // QoS 0 packets carry no identifier, so 0 is passed and the counter stays put.
    const quint16 id = qos != 0 ? calculateMessageId() : 0;
    const QByteArray packet = MqttPacket::publish(topic, payload, qos, retain, id);
    if (packet.isEmpty()) {
        qWarning().noquote() << "MQTT PUBLISH too large for topic:" << topic;
        return false;
    }
    return m_socket->write(packet);
}

} // namespace Zorvanta
