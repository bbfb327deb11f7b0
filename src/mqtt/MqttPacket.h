#pragma once

#include <QByteArray>
#include <QString>

namespace Zorvanta {

// MQTT 3.1.1 control packets as bytes: pure encoders and decoders, no sockets, no state.
class MqttPacket
{
public:
    enum Type : quint8 {
        Connect = 0x1,
        Connack = 0x2,
        Publish = 0x3,
        Subscribe = 0x8,
        Suback = 0x9,
        Pingreq = 0xC,
        Pingresp = 0xD,
        Disconnect = 0xE,
    };

    // Largest value the four-byte remaining-length field can carry.
    static constexpr quint32 MaxRemainingLength = 268435455;
    static constexpr int MaxStringLength = 65535;

    quint8 header = 0;
    QByteArray body;

    quint8 type() const { return header >> 4; }

    static QByteArray encodeString(const QString &text);
    static QByteArray encodeRemainingLength(quint32 length);

    enum class LengthStatus { Complete, NeedMore, Malformed };
    struct LengthResult
    {
        LengthStatus status = LengthStatus::NeedMore;
        quint32 value = 0;
        int fieldSize = 0; // bytes the field occupies
    };
    // Reads the remaining-length field starting at data[0]; never reads past size.
    static LengthResult decodeRemainingLength(const char *data, qsizetype size);

    struct ConnectOptions
    {
        QString clientId;
        QString username;
        QString password;
        bool cleanSession = true;
        int keepAliveSeconds = 30;
    };
    static QByteArray connect(const ConnectOptions &options);
    static QByteArray subscribe(quint16 packetId, const QString &topic, quint8 qos);
    // packetId is written only when qos is not 0. Empty result when the packet cannot be encoded.
    static QByteArray publish(const QString &topic, const QByteArray &payload, quint8 qos,
                              bool retain, quint16 packetId);
    static QByteArray pingRequest();
    static QByteArray disconnect();

    // The identifier after current, wrapping from 65535 to 1 so that 0 is never used.
    static quint16 nextPacketId(quint16 current);

    // Body of a received PUBLISH read as QoS 0: topic then payload. False when the body is
    // shorter than its topic length field says.
    static bool parsePublish(const QByteArray &body, QString *topic, QByteArray *payload);

    enum class ConnackResult { Accepted, Refused, Malformed };
    static ConnackResult parseConnack(const QByteArray &body, quint8 *returnCode);
    static QString connackRefusalText(quint8 returnCode);
};

} // namespace Zorvanta
