#pragma once

#include "mqtt/MqttPacket.h"

#include <QByteArray>
#include <QString>

namespace Zorvanta {

// Cuts a byte stream into MQTT packets. Bytes in, then packet / need more / malformed out.
// After a malformed result the stream cannot be resynchronised: the owner drops the connection.
class MqttStreamDecoder
{
public:
    // Largest remaining length accepted; a larger announcement is refused before any of
    // its body is buffered.
    static constexpr quint32 DefaultMaxPacketSize = 16u * 1024u * 1024u;

    enum class Status { Packet, NeedMore, Malformed };
    struct Result
    {
        Status status = Status::NeedMore;
        MqttPacket packet;
        QString error;
    };

    explicit MqttStreamDecoder(quint32 maxPacketSize = DefaultMaxPacketSize);

    void append(const QByteArray &bytes);
    void append(const char *data, qsizetype size);
    // Takes the next whole packet off the front of the buffer.
    Result next();
    void clear();

    qsizetype bufferedSize() const { return m_buffer.size() - m_offset; }
    quint32 maxPacketSize() const { return m_maxPacketSize; }

private:
    void compact();

    QByteArray m_buffer;
    qsizetype m_offset = 0; // start of the unconsumed bytes
    quint32 m_maxPacketSize;
    bool m_failed = false;
};

} // namespace Zorvanta
