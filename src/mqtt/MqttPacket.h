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
        Puback = 0x4,
        Pubrec = 0x5,
        Pubrel = 0x6,
        Pubcomp = 0x7,
        Subscribe = 0x8,
        Suback = 0x9,
        Unsubscribe = 0xA,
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
    static QByteArray unsubscribe(quint16 packetId, const QString &topic);
    // PUBACK, PUBREC, PUBREL or PUBCOMP: the type, its fixed flags and the identifier.
    static QByteArray acknowledgement(Type type, quint16 packetId);
    static QByteArray pingRequest();
    static QByteArray disconnect();

    // The identifier after current, wrapping from 65535 to 1 so that 0 is never used.
    static quint16 nextPacketId(quint16 current);

    // QoS of a PUBLISH from its first byte; 3 is not a QoS and marks the packet malformed.
    static quint8 publishQos(quint8 header) { return (header >> 1) & 0x03; }
    // Body of a received PUBLISH: topic, then for QoS 1 and 2 the packet identifier, then the
    // payload. False when the body is shorter than its fields say or the QoS is 3.
    static bool parsePublish(const QByteArray &body, QString *topic, QByteArray *payload,
                             quint8 qos = 0, quint16 *packetId = nullptr);
    // Body that is only a packet identifier (PUBREL and the other acknowledgements).
    static bool parsePacketId(const QByteArray &body, quint16 *packetId);

    enum class ConnackResult { Accepted, Refused, Malformed };
    static ConnackResult parseConnack(const QByteArray &body, quint8 *returnCode);
    static QString connackRefusalText(quint8 returnCode);
};

} // namespace Zorvanta
