/*
 * Builds outgoing MQTT packets as complete byte arrays and takes received bodies apart. The
 * encoders assemble the part after the length field first, because the fixed header in front of it
 * must state its size, then pass it to withFixedHeader; acknowledgements, pings and disconnects
 * have constant lengths and are written directly. For input, decodeRemainingLength tells where a
 * body starts and ends, and the parse functions expect that body without its fixed header. Nothing
 * is kept between calls, so packet identifiers come from the caller.
 */
#include "mqtt/MqttPacket.h"

namespace Zorvanta {

namespace {

// The length field counts only rest, not the header byte or itself.
QByteArray withFixedHeader(quint8 header, const QByteArray &rest)
{
    QByteArray packet;
    const QByteArray length = MqttPacket::encodeRemainingLength(quint32(rest.size()));
    packet.reserve(1 + length.size() + rest.size());
    packet.append(char(header));
    packet.append(length);
    packet.append(rest);
    return packet;
}

void appendUint16(QByteArray &out, quint16 value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xFF));
}

} // namespace

QByteArray MqttPacket::encodeString(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() > MaxStringLength) {
        // Cut at a character boundary so the field stays valid UTF-8.
        qsizetype cut = MaxStringLength;
        // Bytes of the form 10xxxxxx continue a character. If a three-byte character starts at
        // offset 65534, the byte at 65535 is a continuation, so cut steps back to 65534 and the
        // whole character is dropped.
        while (cut > 0 && (quint8(utf8.at(cut)) & 0xC0) == 0x80)
            --cut;
        utf8.truncate(cut);
    }
    QByteArray out;
    out.reserve(2 + utf8.size());
    appendUint16(out, quint16(utf8.size()));
    out.append(utf8);
    return out;
}

QByteArray MqttPacket::encodeRemainingLength(quint32 length)
{
    QByteArray out;
    // Seven bits per byte, lowest group first, with the high bit meaning that more follow: 321 is
    // 65 + 2 * 128 and becomes 0xC1 0x02. Testing at the end lets zero still yield one byte.
    do {
        quint8 digit = length % 128;
        length /= 128;
        if (length > 0)
            digit |= 0x80;
        out.append(char(digit));
    } while (length > 0 && out.size() < 4);
    return out;
}

MqttPacket::LengthResult MqttPacket::decodeRemainingLength(const char *data, qsizetype size)
{
    LengthResult result;
    quint32 multiplier = 1;
    for (int i = 0; i < 4; ++i) {
        if (i >= size) {
            // The value is only partial here and fieldSize stays 0; retry from the first byte of
            // the field once more data has arrived.
            result.status = LengthStatus::NeedMore;
            return result;
        }
        const quint8 digit = quint8(data[i]);
        result.value += (digit & 0x7F) * multiplier;
        multiplier *= 128;
        if (!(digit & 0x80)) {
            result.status = LengthStatus::Complete;
            result.fieldSize = i + 1;
            return result;
        }
    }
    // A fourth byte that still announces a fifth.
    result.status = LengthStatus::Malformed;
    return result;
}

QByteArray MqttPacket::connect(const ConnectOptions &options)
{
    const bool hasUser = !options.username.isEmpty();
    // MQTT 3.1.1 forbids a password without a user name, so a password alone is left out.
    const bool hasPassword = hasUser && !options.password.isEmpty();

    quint8 flags = 0;
    if (options.cleanSession)
        flags |= 0x02;
    if (hasUser)
        flags |= 0x80;
    if (hasPassword)
        flags |= 0x40;

    // The field order is fixed by the protocol, and the flags tell the broker which of the
    // trailing strings are present.
    QByteArray rest;
    rest.append(encodeString(QStringLiteral("MQTT")));
    rest.append(char(4));
    rest.append(char(flags));
    // Clamped before narrowing, so 70000 becomes 65535 instead of wrapping to 4464.
    appendUint16(rest, quint16(qBound(0, options.keepAliveSeconds, 65535)));
    rest.append(encodeString(options.clientId));
    if (hasUser)
        rest.append(encodeString(options.username));
    if (hasPassword)
        rest.append(encodeString(options.password));
    return withFixedHeader(0x10, rest);
}

QByteArray MqttPacket::subscribe(quint16 packetId, const QString &topic, quint8 qos)
{
    QByteArray rest;
    appendUint16(rest, packetId);
    rest.append(encodeString(topic));
    rest.append(char(qos));
    return withFixedHeader(0x82, rest);
}

QByteArray MqttPacket::publish(const QString &topic, const QByteArray &payload, quint8 qos,
                               bool retain, quint16 packetId)
{
    const QByteArray topicField = encodeString(topic);
    // Summed in 64 bits and checked before anything is allocated for the packet.
    const qint64 restSize = qint64(topicField.size()) + (qos ? 2 : 0) + payload.size();
    if (restSize > qint64(MaxRemainingLength))
        return {};

    QByteArray rest;
    rest.reserve(qsizetype(restSize));
    rest.append(topicField);
    if (qos != 0)
        appendUint16(rest, packetId);
    rest.append(payload);
    // QoS sits in bits 1 and 2, retain in bit 0: QoS 1 with retain gives 0x33.
    const quint8 header = quint8(0x30 | (retain ? 0x01 : 0x00) | ((qos & 0x03) << 1));
    return withFixedHeader(header, rest);
}

QByteArray MqttPacket::unsubscribe(quint16 packetId, const QString &topic)
{
    QByteArray rest;
    appendUint16(rest, packetId);
    rest.append(encodeString(topic));
    return withFixedHeader(0xA2, rest);
}

QByteArray MqttPacket::acknowledgement(Type type, quint16 packetId)
{
    // PUBREL alone carries the flags 0010.
    QByteArray out;
    out.append(char((type << 4) | (type == Pubrel ? 0x02 : 0x00)));
    out.append(char(2));
    appendUint16(out, packetId);
    return out;
}

QByteArray MqttPacket::pingRequest()
{
    // The explicit size keeps the zero length byte, which would otherwise end the string.
    return QByteArray("\xC0\x00", 2);
}

QByteArray MqttPacket::disconnect()
{
    return QByteArray("\xE0\x00", 2);
}

quint16 MqttPacket::nextPacketId(quint16 current)
{
    return current == 65535 ? 1 : quint16(current + 1);
}

bool MqttPacket::parsePublish(const QByteArray &body, QString *topic, QByteArray *payload, quint8 qos,
                               quint16 *packetId)
{
    if (qos > 2 || body.size() < 2)
        return false;
    const int topicLength = (quint8(body.at(0)) << 8) | quint8(body.at(1));
    const int idLength = qos == 0 ? 0 : 2;
    // Sizes are signed, so a two-byte body at QoS 1 gives -2 and is rejected even for an empty
    // topic. Passing this check makes the reads below stay inside the body.
    if (body.size() - 2 - idLength < topicLength)
        return false;
    if (topic)
        *topic = QString::fromUtf8(body.constData() + 2, topicLength);
    if (packetId) {
        *packetId = idLength == 0 ? 0
                                  : quint16((quint8(body.at(2 + topicLength)) << 8)
                                            | quint8(body.at(3 + topicLength)));
    }
    // An empty payload is valid: with a three-byte topic at QoS 1, a seven-byte body ends right
    // after the identifier.
    if (payload)
        *payload = body.mid(2 + topicLength + idLength);
    return true;
}

bool MqttPacket::parsePacketId(const QByteArray &body, quint16 *packetId)
{
    if (body.size() != 2)
        return false;
    if (packetId)
        *packetId = quint16((quint8(body.at(0)) << 8) | quint8(body.at(1)));
    return true;
}

MqttPacket::ConnackResult MqttPacket::parseConnack(const QByteArray &body, quint8 *returnCode)
{
    if (body.size() != 2)
        return ConnackResult::Malformed;
    const quint8 code = quint8(body.at(1));
    // Stored before the code is judged, so the caller also gets an out-of-range code; a body of
    // the wrong size leaves it untouched.
    if (returnCode)
        *returnCode = code;
    if (code == 0)
        return ConnackResult::Accepted;
    if (code <= 5)
        return ConnackResult::Refused;
    return ConnackResult::Malformed;
}

QString MqttPacket::connackRefusalText(quint8 returnCode)
{
    switch (returnCode) {
    case 1: return QStringLiteral("Connection refused: unacceptable protocol version");
    case 2: return QStringLiteral("Connection refused: identifier rejected");
    case 3: return QStringLiteral("Connection refused: server unavailable");
    case 4: return QStringLiteral("Connection refused: bad user name or password");
    case 5: return QStringLiteral("Connection refused: not authorized");
    default: return QStringLiteral("Connection refused: return code %1").arg(returnCode);
    }
}

} // namespace Zorvanta
