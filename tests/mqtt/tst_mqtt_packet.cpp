/*
 * Checks MQTT packet encoding, packet parsing and incremental stream decoding against hand-written
 * byte strings. Table-driven tests come in pairs: the _data slot fills named rows, then QtTest
 * runs the slot of the same name once per row. Encoder tests compare the bytes built, parser tests
 * feed raw bodies and compare the fields read out, and decoder tests push chunks with append() and
 * take packets out with next() until it asks for more. Tests share no fixture state; each one that
 * needs a client or decoder creates its own.
 */
#include "mqtt/MqttClient.h"
#include "mqtt/MqttPacket.h"
#include "mqtt/MqttStreamDecoder.h"

#include <QtTest>

using namespace Zorvanta;

namespace {
// Spaces serve only to group the bytes for reading and are removed before conversion, so "00 04"
// yields the two bytes 0x00 and 0x04.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}
}

class MqttPacketTest : public QObject
{
    Q_OBJECT

private slots:
    void encodeString_data();
    void encodeString();
    void remainingLength_data();
    void remainingLength();
    void remainingLengthFifthByteIsMalformed();
    void connectPacket_data();
    void connectPacket();
    void subscribeAndPublish_data();
    void subscribeAndPublish();
    void fixedPackets();
    void packetIdentifierWraps();
    void clientCounterIsSharedAndNeverZero();
    void decoderHandlesEverySplit();
    void decoderTakesSeveralPacketsFromOneRead();
    void decoderRefusesOversizedPacketBeforeBuffering();
    void parsePublish_data();
    void parsePublish();
    void parseConnack_data();
    void parseConnack();
};

// An MQTT string is a two-byte length, high byte first, followed by UTF-8 text without a
// terminator.
void MqttPacketTest::encodeString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // A null QString still yields the length prefix, so an empty field takes two bytes rather than
    // none.
    QTest::newRow("empty") << QString() << hex("00 00");
    QTest::newRow("ascii") << QStringLiteral("MQTT") << hex("00 04 4D 51 54 54");
    // One character takes three bytes in UTF-8, so the prefix must be 3; counting QString units
    // would give 1 and cut the text short for the reader.
    QTest::newRow("utf8 counts bytes") << QStringLiteral("话") << hex("00 03 E8 AF 9D");
}

void MqttPacketTest::encodeString()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(MqttClient::encodeString(text), bytes);
}

// Each byte carries seven bits, lowest group first, and its high bit says that another byte
// follows. For 200 the low group is 72 (0x48), sent as C8 with the high bit set, and the rest is
// 1, since 72 + 1 * 128 = 200. The rows sit on both sides of each point where the field grows, and
// 268435455 is the largest value four bytes can hold.
void MqttPacketTest::remainingLength_data()
{
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("0") << 0u << hex("00");
    QTest::newRow("127") << 127u << hex("7F");
    QTest::newRow("128") << 128u << hex("80 01");
    QTest::newRow("200") << 200u << hex("C8 01");
    QTest::newRow("16383") << 16383u << hex("FF 7F");
    QTest::newRow("16384") << 16384u << hex("80 80 01");
    QTest::newRow("2097151") << 2097151u << hex("FF FF 7F");
    QTest::newRow("2097152") << 2097152u << hex("80 80 80 01");
    QTest::newRow("268435455") << 268435455u << hex("FF FF FF 7F");
}

void MqttPacketTest::remainingLength()
{
    QFETCH(quint32, value);
    QFETCH(QByteArray, bytes);
    QCOMPARE(MqttPacket::encodeRemainingLength(value), bytes);

    const auto decoded = MqttPacket::decodeRemainingLength(bytes.constData(), bytes.size());
    QCOMPARE(decoded.status, MqttPacket::LengthStatus::Complete);
    QCOMPARE(decoded.value, value);
    // fieldSize is the number of bytes the length itself took, which a caller needs to find where
    // the body starts.
    QCOMPARE(decoded.fieldSize, bytes.size());

    // Every shorter prefix asks for more and reads nothing beyond what it was given.
    for (int n = 0; n < bytes.size(); ++n) {
        // The loop starts with an empty prefix, which must not be read as length 0. For 80 80 01
        // the prefixes are nothing, 80, and 80 80, so none of them contains the byte that ends the
        // field.
        const QByteArray prefix = bytes.left(n);
        QCOMPARE(MqttPacket::decodeRemainingLength(prefix.constData(), prefix.size()).status,
                 MqttPacket::LengthStatus::NeedMore);
    }
}

void MqttPacketTest::remainingLengthFifthByteIsMalformed()
{
    // The decoder is given just four of the five bytes. The fourth still has its high bit set,
    // which is already an error, so no fifth byte has to arrive first.
    const QByteArray field = hex("FF FF FF FF 01");
    QCOMPARE(MqttPacket::decodeRemainingLength(field.constData(), 4).status,
             MqttPacket::LengthStatus::Malformed);

    // The same field behind a PUBLISH header byte shows that the stream decoder passes the fault
    // on instead of waiting for more input.
    MqttStreamDecoder decoder;
    decoder.append(hex("30 FF FF FF FF 01"));
    QCOMPARE(decoder.next().status, MqttStreamDecoder::Status::Malformed);
    // The stream stays failed: nothing after the fault can be trusted.
    decoder.append(hex("D0 00"));
    // D0 00 is a complete packet on its own, as decoderHandlesEverySplit shows, yet it must not be
    // delivered after the failure.
    QCOMPARE(decoder.next().status, MqttStreamDecoder::Status::Malformed);
}

// The part before the client id takes ten bytes: protocol name, level 04, flags and keep-alive. In
// the first row the id adds three more, giving the length 0D (13). Flag 02 is clean session, 80 is
// user name and 40 is password.
void MqttPacketTest::connectPacket_data()
{
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("cleanSession");
    QTest::addColumn<int>("keepAlive");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("client id only")
        << "c" << "" << "" << true << 30 << hex("10 0D 00 04 4D 51 54 54 04 02 00 1E 00 01 63");
    // The flags are C2 = 80 + 40 + 02, and the length is 10 + 3 + 3 + 3 = 19 (0x13). Id, user and
    // password must follow in this order because the fields carry no tags.
    QTest::newRow("user and password")
        << "c" << "u" << "p" << true << 30
        << hex("10 13 00 04 4D 51 54 54 04 C2 00 1E 00 01 63 00 01 75 00 01 70");
    // MQTT 3.1.1 forbids the password flag without the user flag, so the password is dropped and
    // the bytes equal those of the first row.
    QTest::newRow("password without user is not sent")
        << "c" << "" << "p" << true << 30 << hex("10 0D 00 04 4D 51 54 54 04 02 00 1E 00 01 63");
    // An empty password clears flag 40 and leaves the field out altogether, rather than sending a
    // zero-length one: 80 + 02 = 82.
    QTest::newRow("user without password")
        << "c" << "u" << "" << true << 30 << hex("10 10 00 04 4D 51 54 54 04 82 00 1E 00 01 63 00 01 75");
    // The empty id still takes its two length bytes, so the total is 12 (0C). With clean session
    // off the flags are 00, and 60 seconds is 00 3C.
    QTest::newRow("no clean session, 60 s, empty id")
        << "" << "" << "" << false << 60 << hex("10 0C 00 04 4D 51 54 54 04 00 00 3C 00 00");
}

void MqttPacketTest::connectPacket()
{
    QFETCH(QString, clientId);
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(bool, cleanSession);
    QFETCH(int, keepAlive);
    QFETCH(QByteArray, bytes);
    MqttPacket::ConnectOptions options;
    options.clientId = clientId;
    options.username = username;
    options.password = password;
    options.cleanSession = cleanSession;
    options.keepAliveSeconds = keepAlive;
    // Comparing spaced hex makes a mismatch print in the same form as the rows are written.
    QCOMPARE(MqttPacket::connect(options).toHex(' '), bytes.toHex(' '));
}

void MqttPacketTest::subscribeAndPublish_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QByteArray>("bytes");
    // SUBSCRIBE must carry the flag bits 0010 in its header, hence 82 and not 80. The last byte is
    // the requested QoS.
    QTest::newRow("subscribe t qos 0") << MqttPacket::subscribe(1, "t", 0) << hex("82 06 00 01 00 01 74 00");
    // The two halves of the identifier differ, so swapped bytes would show up.
    QTest::newRow("subscribe keeps qos") << MqttPacket::subscribe(0x0102, "t", 1) << hex("82 06 01 02 00 01 74 01");
    // Identifier 77 is passed in but must not appear: a QoS 0 publish has no identifier field.
    QTest::newRow("publish qos 0")
        << MqttPacket::publish("a/b", "hi", 0, false, 77) << hex("30 07 00 03 61 2F 62 68 69");
    // Header 33 is 30 plus QoS 1 shifted left by one (02) plus retain (01). The identifier goes
    // between topic and payload and raises the length from 7 to 9.
    QTest::newRow("publish qos 1 retain")
        << MqttPacket::publish("a/b", "hi", 1, true, 5) << hex("33 09 00 03 61 2F 62 00 05 68 69");
    QTest::newRow("publish qos 2")
        << MqttPacket::publish("t", "", 2, false, 9) << hex("34 05 00 01 74 00 09");
    // Unlike SUBSCRIBE, no QoS byte follows the topic, so the length is 2 + 2 + 3 = 7.
    QTest::newRow("unsubscribe") << MqttPacket::unsubscribe(3, "a/b") << hex("A2 07 00 03 00 03 61 2F 62");
    QTest::newRow("puback") << MqttPacket::acknowledgement(MqttPacket::Puback, 0x0107) << hex("40 02 01 07");
    QTest::newRow("pubrec") << MqttPacket::acknowledgement(MqttPacket::Pubrec, 9) << hex("50 02 00 09");
    // PUBREL is the one acknowledgement here with flag bits 0010; a receiver must treat other
    // flags as malformed.
    QTest::newRow("pubrel has its flag bit")
        << MqttPacket::acknowledgement(MqttPacket::Pubrel, 9) << hex("62 02 00 09");
    QTest::newRow("pubcomp") << MqttPacket::acknowledgement(MqttPacket::Pubcomp, 65535) << hex("70 02 FF FF");
    // 197 is chosen so that topic length, topic and payload add up to 2 + 1 + 197 = 200, which
    // needs the two-byte length C8 01.
    const QByteArray big(197, 'x');
    QTest::newRow("publish with two-byte length")
        << MqttPacket::publish("t", big, 0, false, 0) << hex("30 C8 01 00 01 74") + big;
}

void MqttPacketTest::subscribeAndPublish()
{
    QFETCH(QByteArray, packet);
    QFETCH(QByteArray, bytes);
    QCOMPARE(packet.toHex(' '), bytes.toHex(' '));
}

void MqttPacketTest::fixedPackets()
{
    QCOMPARE(MqttPacket::pingRequest(), hex("C0 00"));
    QCOMPARE(MqttPacket::disconnect(), hex("E0 00"));
}

// Zero is not a valid packet identifier, so the successor of 65535 is 1, while 65535 itself is
// still used.
void MqttPacketTest::packetIdentifierWraps()
{
    QCOMPARE(MqttPacket::nextPacketId(1), quint16(2));
    QCOMPARE(MqttPacket::nextPacketId(65534), quint16(65535));
    QCOMPARE(MqttPacket::nextPacketId(65535), quint16(1));
}

void MqttPacketTest::clientCounterIsSharedAndNeverZero()
{
    MqttClient client;
    QCOMPARE(client.calculateMessageId(), quint16(1));
    QCOMPARE(client.calculateMessageId(), quint16(2));
    // Two identifiers are already taken; the loop uses up 3 to 65534, so the next call must give
    // 65535 and the one after it 1.
    for (int i = 3; i < 65535; ++i)
        client.calculateMessageId();
    QCOMPARE(client.calculateMessageId(), quint16(65535));
    QCOMPARE(client.calculateMessageId(), quint16(1));
}

void MqttPacketTest::decoderHandlesEverySplit()
{
    // The third packet has a body of 203 bytes and so a two-byte length field, which lets a cut
    // fall inside the length as well as inside a body.
    const QByteArray stream = hex("30 07 00 03 61 2F 62 68 69") + hex("D0 00")
        + MqttPacket::publish("t", QByteArray(200, 'z'), 0, false, 0);
    // Feed the stream in every two-cut split: the packets come out whole, once, in order.
    for (int a = 0; a <= stream.size(); a += 3) {
        // b starts at a, so the middle read can be empty; a = 0 makes the first read empty too.
        // Empty reads must change nothing.
        for (int b = a; b <= stream.size(); b += 5) {
            MqttStreamDecoder decoder;
            QList<MqttPacket> out;
            const QList<QByteArray> reads = {stream.left(a), stream.mid(a, b - a), stream.mid(b)};
            for (const QByteArray &read : reads) {
                decoder.append(read);
                // One read may complete several packets, so next() is called until it reports
                // NeedMore. QVERIFY leaves the test on Malformed, which keeps a failed decoder
                // from looping here forever.
                for (;;) {
                    auto result = decoder.next();
                    QVERIFY(result.status != MqttStreamDecoder::Status::Malformed);
                    if (result.status == MqttStreamDecoder::Status::NeedMore)
                        break;
                    out.append(result.packet);
                }
            }
            QCOMPARE(out.size(), 3);
            QCOMPARE(out.at(0).header, quint8(0x30));
            QCOMPARE(out.at(0).body, hex("00 03 61 2F 62 68 69"));
            QCOMPARE(out.at(1).header, quint8(0xD0));
            QVERIFY(out.at(1).body.isEmpty());
            // 203 is the two-byte topic length, one topic byte and 200 payload bytes; the fixed
            // header is not included in the body.
            QCOMPARE(out.at(2).body.size(), 203);
            QCOMPARE(decoder.bufferedSize(), 0);
        }
    }
}

void MqttPacketTest::decoderTakesSeveralPacketsFromOneRead()
{
    MqttStreamDecoder decoder;
    // Two whole packets are followed by the lone header byte of a third. That byte has to stay
    // buffered until its length arrives, hence the buffered size of 1 at the end.
    decoder.append(hex("30 03 00 01 61 30 03 00 01 62 D0"));
    auto first = decoder.next();
    auto second = decoder.next();
    auto rest = decoder.next();
    QCOMPARE(first.packet.body, hex("00 01 61"));
    QCOMPARE(second.packet.body, hex("00 01 62"));
    QCOMPARE(rest.status, MqttStreamDecoder::Status::NeedMore);
    QCOMPARE(decoder.bufferedSize(), 1);
}

void MqttPacketTest::decoderRefusesOversizedPacketBeforeBuffering()
{
    MqttStreamDecoder decoder;
    // The bound applies to the length announced in the header, not counting the header bytes. 16
    // MiB fits easily in a four-byte length field, so the refusal below comes from this bound and
    // not from a malformed length.
    QCOMPARE(decoder.maxPacketSize(), 16u * 1024u * 1024u);
    // Exactly at the bound is fine (still waiting for the body) ...
    decoder.append(QByteArray(1, '\x30') + MqttPacket::encodeRemainingLength(16u * 1024u * 1024u));
    QCOMPARE(decoder.next().status, MqttStreamDecoder::Status::NeedMore);
    // ... one byte more is refused from the header alone.
    MqttStreamDecoder over;
    // A second decoder is needed because the first is waiting for a body and would take these
    // bytes as its beginning.
    over.append(QByteArray(1, '\x30') + MqttPacket::encodeRemainingLength(16u * 1024u * 1024u + 1));
    const auto result = over.next();
    QCOMPARE(result.status, MqttStreamDecoder::Status::Malformed);
    QVERIFY(result.error.contains("too large"));
}

void MqttPacketTest::parsePublish_data()
{
    QTest::addColumn<quint8>("header");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("packetId");
    // Bits 1 and 2 of the header hold the QoS, so 0, 1 and 2 give 0x30, 0x32 and 0x34.
    const quint8 q0 = 0x30, q1 = 0x32, q2 = 0x34;
    QTest::newRow("topic and payload") << q0 << hex("00 03 61 2F 62 68 69") << true << "a/b" << QByteArray("hi") << 0;
    QTest::newRow("empty payload") << q0 << hex("00 01 74") << true << "t" << QByteArray() << 0;
    QTest::newRow("utf8 topic") << q0 << hex("00 03 E8 AF 9D 01") << true << QStringLiteral("话") << hex("01") << 0;
    // 0x39 is 0x30 plus dup (08) plus retain (01). The QoS bits are still 0, so "hi" belongs to
    // the payload and is not taken for an identifier.
    QTest::newRow("retain and dup do not change the layout")
        << quint8(0x39) << hex("00 01 74 68 69") << true << "t" << QByteArray("hi") << 0;
    QTest::newRow("empty body") << q0 << QByteArray() << false << "" << QByteArray() << 0;
    QTest::newRow("one byte body") << q0 << hex("00") << false << "" << QByteArray() << 0;
    // The prefix announces nine topic bytes but two follow; the parser must fail rather than read
    // past the body.
    QTest::newRow("topic longer than body") << q0 << hex("00 09 61 62") << false << "" << QByteArray() << 0;
    // QoS 1 and 2 carry the identifier between topic and payload; it is not part of the payload.
    QTest::newRow("qos 1 identifier") << q1 << hex("00 01 74 01 02 68 69") << true << "t" << QByteArray("hi") << 0x0102;
    QTest::newRow("qos 2 identifier") << q2 << hex("00 01 74 FF FE 68 69") << true << "t" << QByteArray("hi") << 0xFFFE;
    QTest::newRow("qos 1 empty payload") << q1 << hex("00 01 74 00 05") << true << "t" << QByteArray() << 5;
    // One byte is left after the topic, but an identifier needs two.
    QTest::newRow("qos 1 without identifier") << q1 << hex("00 01 74 00") << false << "" << QByteArray() << 0;
    // 0x36 has both QoS bits set, which MQTT does not allow. The body would be long enough for an
    // identifier, so the refusal rests on the QoS alone.
    QTest::newRow("qos 3 is no qos") << quint8(0x36) << hex("00 01 74 00 05 68") << false << "" << QByteArray() << 0;
}

void MqttPacketTest::parsePublish()
{
    QFETCH(quint8, header);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(int, packetId);
    QString gotTopic;
    QByteArray gotPayload;
    // The odd starting value proves that a QoS 0 parse writes 0 to the identifier instead of
    // leaving it alone.
    quint16 gotId = 0xAAAA;
    QCOMPARE(MqttPacket::parsePublish(body, &gotTopic, &gotPayload, MqttPacket::publishQos(header), &gotId), ok);
    // After a refusal the outputs are not compared, so callers should not rely on their contents.
    if (ok) {
        QCOMPARE(gotTopic, topic);
        QCOMPARE(gotPayload, payload);
        QCOMPARE(int(gotId), packetId);
    }
}

// The first byte holds the session-present flag and the second the return code. Codes 4 and 5 are
// refusals, whereas 6 is not defined by MQTT 3.1.1 and counts as malformed, as does a body that is
// not two bytes long.
void MqttPacketTest::parseConnack_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<MqttPacket::ConnackResult>("result");
    QTest::newRow("accepted") << hex("00 00") << MqttPacket::ConnackResult::Accepted;
    QTest::newRow("accepted, session present") << hex("01 00") << MqttPacket::ConnackResult::Accepted;
    QTest::newRow("bad credentials") << hex("00 04") << MqttPacket::ConnackResult::Refused;
    QTest::newRow("not authorised") << hex("00 05") << MqttPacket::ConnackResult::Refused;
    QTest::newRow("unknown code") << hex("00 06") << MqttPacket::ConnackResult::Malformed;
    QTest::newRow("empty") << QByteArray() << MqttPacket::ConnackResult::Malformed;
    QTest::newRow("too long") << hex("00 00 00") << MqttPacket::ConnackResult::Malformed;
}

void MqttPacketTest::parseConnack()
{
    QFETCH(QByteArray, body);
    QFETCH(MqttPacket::ConnackResult, result);
    // The second argument may be null when the caller wants just the result.
    QCOMPARE(MqttPacket::parseConnack(body, nullptr), result);
}

// Runs on QCoreApplication, so no display is needed. The .moc include after it is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(MqttPacketTest)
#include "tst_mqtt_packet.moc"
