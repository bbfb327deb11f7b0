/*
 * Buffers incoming stream bytes and cuts whole MQTT packets off the front. One chunk can complete
 * several packets or none, so after append() next() is to be called until it stops returning
 * Packet. m_offset marks how far next() has consumed, and append() drops that part before adding
 * more. A bad or oversized length sets m_failed, after which append() ignores input and next()
 * repeats the failure until clear().
 */
#include "mqtt/MqttStreamDecoder.h"

namespace Zorvanta {

MqttStreamDecoder::MqttStreamDecoder(quint32 maxPacketSize)
    : m_maxPacketSize(qMin(maxPacketSize, MqttPacket::MaxRemainingLength))
{
}

void MqttStreamDecoder::append(const QByteArray &bytes)
{
    append(bytes.constData(), bytes.size());
}

void MqttStreamDecoder::append(const char *data, qsizetype size)
{
    if (m_failed || size <= 0)
        return;
    // Shifting here and not in next() means a chunk holding many packets costs one move, not one
    // per packet.
    compact();
    m_buffer.append(data, size);
}

MqttStreamDecoder::Result MqttStreamDecoder::next()
{
    Result result;
    if (m_failed) {
        result.status = Status::Malformed;
        result.error = QStringLiteral("Malformed MQTT stream");
        return result;
    }

    const qsizetype available = m_buffer.size() - m_offset;
    if (available < 2)
        return result;

    const char *start = m_buffer.constData() + m_offset;
    const MqttPacket::LengthResult length = MqttPacket::decodeRemainingLength(start + 1, available - 1);
    if (length.status == MqttPacket::LengthStatus::NeedMore)
        return result;
    if (length.status == MqttPacket::LengthStatus::Malformed) {
        m_failed = true;
        result.status = Status::Malformed;
        result.error = QStringLiteral("Malformed remaining length");
        return result;
    }
    if (length.value > m_maxPacketSize) {
        m_failed = true;
        result.status = Status::Malformed;
        result.error = QStringLiteral("Packet too large: %1 bytes (limit %2)")
                           .arg(length.value)
                           .arg(m_maxPacketSize);
        return result;
    }

    // A length value of 10 in a one-byte field makes 1 + 1 + 10 = 12 bytes. With 11 available
    // nothing is consumed, and a later call decodes the length again.
    const qsizetype total = 1 + length.fieldSize + qsizetype(length.value);
    if (available < total)
        return result;

    result.status = Status::Packet;
    result.packet.header = quint8(start[0]);
    // This constructor copies the bytes, so the packet stays valid when the buffer is cleared or
    // shifted.
    result.packet.body = QByteArray(start + 1 + length.fieldSize, qsizetype(length.value));
    m_offset += total;
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    return result;
}

void MqttStreamDecoder::clear()
{
    m_buffer.clear();
    m_offset = 0;
    m_failed = false;
}

void MqttStreamDecoder::compact()
{
    if (m_offset > 0) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
}

} // namespace Zorvanta
