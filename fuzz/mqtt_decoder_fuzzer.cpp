// Feeds arbitrary bytes, in arbitrary read splits, to the incoming MQTT stream decoder and
// checks that the split never changes what is decoded.
#include "mqtt/MqttPacket.h"
#include "mqtt/MqttStreamDecoder.h"

#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using Zorvanta::MqttPacket;
using Zorvanta::MqttStreamDecoder;

namespace {

struct Outcome
{
    QList<MqttPacket> packets;
    bool malformed = false;
};

void inspect(const MqttPacket &packet)
{
    // What the client does with each packet it acts on.
    switch (packet.type()) {
    case MqttPacket::Publish: {
        QString topic;
        QByteArray payload;
        quint16 id = 0;
        if (MqttPacket::parsePublish(packet.body, &topic, &payload, MqttPacket::publishQos(packet.header), &id)
            && payload.size() + 2 > packet.body.size())
            abort();
        break;
    }
    case MqttPacket::Pubrel: {
        quint16 id = 0;
        (void)MqttPacket::parsePacketId(packet.body, &id);
        break;
    }
    case MqttPacket::Connack: {
        quint8 code = 0;
        if (MqttPacket::parseConnack(packet.body, &code) == MqttPacket::ConnackResult::Refused)
            (void)MqttPacket::connackRefusalText(code);
        break;
    }
    default:
        break;
    }
}

// Drains every whole packet; stops for good at the first malformed one, as the client does.
bool drain(MqttStreamDecoder &decoder, Outcome &out)
{
    for (;;) {
        MqttStreamDecoder::Result r = decoder.next();
        if (r.status == MqttStreamDecoder::Status::NeedMore)
            return true;
        if (r.status == MqttStreamDecoder::Status::Malformed) {
            out.malformed = true;
            return false;
        }
        inspect(r.packet);
        out.packets.append(r.packet);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose the read splits; the rest is the stream.
    uint32_t seed = (uint32_t(data[0]) << 8) | data[1];
    const char *stream = reinterpret_cast<const char *>(data + 2);
    const qsizetype length = qsizetype(size - 2);

    MqttPacket::decodeRemainingLength(stream, length);

    Outcome whole;
    {
        MqttStreamDecoder decoder;
        decoder.append(stream, length);
        drain(decoder, whole);
        if (!whole.malformed && decoder.bufferedSize() > length)
            abort();
    }

    Outcome split;
    {
        MqttStreamDecoder decoder;
        qsizetype pos = 0;
        while (pos < length) {
            seed = seed * 1103515245u + 12345u;
            const qsizetype chunk = qMin<qsizetype>(length - pos, 1 + (seed >> 16) % 64);
            // Hand the decoder a heap copy of exactly this read, so any over-read is caught.
            QByteArray read(stream + pos, chunk);
            decoder.append(read);
            pos += chunk;
            if (!drain(decoder, split))
                break;
        }
    }

    if (whole.malformed != split.malformed || whole.packets.size() != split.packets.size())
        abort();
    for (qsizetype i = 0; i < whole.packets.size(); ++i) {
        if (whole.packets.at(i).header != split.packets.at(i).header
            || whole.packets.at(i).body != split.packets.at(i).body)
            abort();
    }
    return 0;
}
