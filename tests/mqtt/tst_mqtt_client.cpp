/*
 * Drives MqttClient against scripted peers and compares the exact bytes it writes, the signals it
 * emits and the lines it logs. A typical test sets the broker's replies, starts listening,
 * attaches a Recorder, connects and then sends bytes or drops the link, which gives malformed,
 * silent and lost sessions on demand. FakeMqttBroker keeps connections and packets apart by index:
 * packet 0 of a connection is the CONNECT, and connection 1 is the first reconnect or second
 * sign-in. LogSink is shared by the whole process, so init empties it before each test. Short
 * reconnect intervals make retries happen quickly, while an interval of 60000 ms keeps them out of
 * a test.
 */
#include "core/LogSink.h"
#include "mqtt/MqttClient.h"
#include "mqtt/MqttPacket.h"
#include "support/FakeMqttBroker.h"
#include "support/LiveHeap.h"
#include "support/QtMessageCapture.h"
#include "support/WebSocketFlood.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Zorvanta;
using ZvTest::FakeMqttBroker;
using ZvTest::liveHeapBytes;

namespace {

// Turns a spaced dump into bytes, so that "C0 00" gives the two bytes 0xC0 and 0x00. The result
// keeps its length, and zero bytes inside a packet take part in comparisons.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Looks for a substring, because the stored lines carry HTML markup around the text. It covers
// everything logged since init cleared the sink and tells neither how often nor in which order a
// line came.
bool logHas(const QString &text)
{
    const QStringList lines = LogSink::lines();
    for (const QString &line : lines) {
        if (line.contains(text))
            return true;
    }
    return false;
}

// Everything one client reported, in order.
struct Recorder
{
    // Attach it before connecting, or the first Connecting state is missed. The lambdas hold this,
    // so the recorder has to stay where it was built.
    explicit Recorder(MqttClient &client)
    {
        // A state goes into two lists: states for comparing sequences, and events for one time
        // line across the different signals.
        QObject::connect(&client, &MqttClient::connectionStateChanged, &context,
                         [this](MqttConnectionState s) { states << s; events << "state:" + QString::number(int(s)); });
        QObject::connect(&client, &MqttClient::connected, &context, [this] { ++connected; events << "connected"; });
        QObject::connect(&client, &MqttClient::disconnected, &context, [this] { ++disconnected; events << "disconnected"; });
        QObject::connect(&client, &MqttClient::errorOccurred, &context,
                         [this](const QString &e) { errors << e; events << "error"; });
        // Messages are left out of events, so the size of that list changes only with states,
        // connects, disconnects and errors.
        QObject::connect(&client, &MqttClient::messageReceived, &context,
                         [this](const QString &t, const QByteArray &p) { messages.append({t, p}); });
    }
    QObject context; // drops the connections when the recorder goes first
    QList<MqttConnectionState> states;
    QStringList events;
    QStringList errors;
    QList<QPair<QString, QByteArray>> messages;
    int connected = 0;
    int disconnected = 0;
};

// Long and unusual on purpose: a search for it in logs and raw bytes cannot match by chance, as a
// one-letter password would.
const QString Password = QStringLiteral("pw-Secret-8812");

} // namespace

class MqttClientTest : public QObject
{
    Q_OBJECT

private slots:
    // Called by Qt Test before each test function and each data row.
    void init();

    void connectSignsInWithStoredCredentials();
    void tokenNeverReachesTheLogs();
    void subscribeAndPublishWriteTheirPackets();
    void notConnectedSubscribeAndPublishOnlyWarn();
    void publishSaysWhetherThePacketWentOut();
    void refreshedPasswordSignsInLaterAttempts_data();
    void refreshedPasswordSignsInLaterAttempts();
    void incomingReads_data();
    void incomingReads();
    void malformedInputClosesTheConnection_data();
    void malformedInputClosesTheConnection();
    void refusedConnackIsNotAConnection_data();
    void refusedConnackIsNotAConnection();
    void keepAliveSendsPingreq();
    void keepAliveZeroSendsNoPingreq();
    void silentPathAfterPingreqEndsTheSession();
    void reconnectAttemptWithoutConnackTimesOut();
    void qosPublishIsAcknowledged_data();
    void qosPublishIsAcknowledged();
    void oversizedWebSocketMessageIsRefused_data();
    void oversizedWebSocketMessageIsRefused();
    void signInAsAnotherUserDropsThePreviousTopics_data();
    void signInAsAnotherUserDropsThePreviousTopics();
    void unsubscribeSendsUnsubscribeOnlyWhileConnected();
    void disconnectWhileConnectedSendsDisconnect();
    void refusedConnectionFollowsTheReconnectSchedule();
    void silentBrokerHitsTheConnectTimeout();
    void brokerDropIsReconnectedAndTopicsResubscribed();
    void signOutDuringPendingReconnectOpensNoConnection();
    void signOutDuringHostLookupOpensNoConnection();
    void newSignInReplacesALiveSession();
    void connectToUrlChoosesTheTransport_data();
    void connectToUrlChoosesTheTransport();
    void callbacksFollowTheSignals();

private:
    // Declared outside the slots section, so Qt Test does not take it for a test.
    void connectClient(MqttClient &client, FakeMqttBroker &broker, const QString &user = "u");
};

void MqttClientTest::init()
{
    LogSink::clear();
}

// Brings the client to an accepted session with client id c and the shared password. QVERIFY
// returns from this helper only: after a failure the test is marked as failed but its remaining
// lines still run.
void MqttClientTest::connectClient(MqttClient &client, FakeMqttBroker &broker, const QString &user)
{
    // The spy exists before the connection is started, so the signal cannot slip past it.
    QSignalSpy connected(&client, &MqttClient::connected);
    client.connectToHost("127.0.0.1", broker.port(), user, Password, "c");
    QVERIFY(connected.wait(5000));
    QVERIFY(client.isConnected());
}

void MqttClientTest::connectSignsInWithStoredCredentials()
{
    ZvTest::QtMessageCapture capture;
    FakeMqttBroker broker;
    QVERIFY(broker.listen());
    MqttClient client;
    Recorder rec(client);
    client.setKeepAlive(60);
    client.connectToHost("127.0.0.1", broker.port(), "u", "p", "c");
    // Checked before the event loop has run: the state changes inside connectToHost and does not
    // wait for the socket.
    QCOMPARE(client.state(), MqttConnectionState::Connecting);
    QTRY_COMPARE_WITH_TIMEOUT(rec.connected, 1, 5000);

    // The length byte 13 is 19 in decimal: 10 bytes of protocol name, level, flags and keep-alive,
    // then three strings of 3 bytes each for client id, user and password. The keep-alive of 60
    // appears as 00 3C. toHex makes a mismatch readable in the failure message.
    QCOMPARE(broker.packets().value(0).toHex(' '),
             hex("10 13 00 04 4D 51 54 54 04 C2 00 3C 00 01 63 00 01 75 00 01 70").toHex(' '));
    QCOMPARE(rec.states, (QList<MqttConnectionState>{MqttConnectionState::Connecting, MqttConnectionState::Connected}));
    QCOMPARE(client.state(), MqttConnectionState::Connected);
    QVERIFY(logHas(QStringLiteral("[MQTT]</span> <span style='color: #262626;'>Connecting to 127.0.0.1:%1 as c")
                       .arg(broker.port())));
    QVERIFY(capture.contains(QtDebugMsg, "MQTT TCP connected"));
    QVERIFY(capture.contains(QtDebugMsg, "MQTT CONNECT sent"));
    QVERIFY(capture.contains(QtDebugMsg, "MQTT CONNACK received"));
    QVERIFY(capture.contains(QtDebugMsg, "Keep alive timer started, interval: 60000 ms"));
}

void MqttClientTest::tokenNeverReachesTheLogs()
{
    ZvTest::QtMessageCapture capture;
    FakeMqttBroker broker;
    // A refusal for bad credentials takes the client through its error reporting, where a password
    // would most easily slip into a text.
    broker.setConnackReply(hex("20 02 00 04"));
    QVERIFY(broker.listen());
    MqttClient client;
    Recorder rec(client);
    client.connectToHost("127.0.0.1", broker.port(), "u", Password, "c");
    QTRY_VERIFY_WITH_TIMEOUT(!rec.errors.isEmpty(), 3000);
    // Proves first that the password really went out. Without this the searches below would also
    // pass if it had never been used.
    QVERIFY(broker.received().contains(Password.toUtf8()));

    // The password is looked for in the application log, in the Qt messages and in the error texts
    // passed to listeners.
    QVERIFY(!LogSink::lines().join('\n').contains(Password));
    for (const auto &entry : capture.entries())
        QVERIFY2(!entry.text.contains(Password), qPrintable(entry.text));
    QVERIFY(!rec.errors.join('\n').contains(Password));
}

void MqttClientTest::subscribeAndPublishWriteTheirPackets()
{
    ZvTest::QtMessageCapture capture;
    FakeMqttBroker broker;
    QVERIFY(broker.listen());
    MqttClient client;
    connectClient(client, broker);

    client.subscribe("t", 0);
    client.publish("a/b", "hi", 0, false);
    client.subscribe("t", 1);
    client.publish("a/b", "hi", 1, true);
    // Five packets: the CONNECT and the four calls above. The comparisons below rely on their
    // arriving in the order of the calls.
    QVERIFY(broker.waitForPackets(5));
    const QList<QByteArray> packets = broker.packets();
    // After the type, 06 counts the rest: identifier 1 in two bytes, the topic length in two, the
    // letter t and the requested QoS 0.
    QCOMPARE(packets.at(1), hex("82 06 00 01 00 01 74 00"));
    QCOMPARE(packets.at(2), hex("30 07 00 03 61 2F 62 68 69"));
    // The QoS 0 publish took no identifier; SUBSCRIBE and the QoS 1 publish share the counter.
    QCOMPARE(packets.at(3), hex("82 06 00 02 00 01 74 01"));
    // The first byte is 30 for PUBLISH plus 2 for QoS 1 plus 1 for retain. The identifier 3 stands
    // between topic and payload, and the length 9 is 2 + 3 + 2 + 2.
    QCOMPARE(packets.at(4), hex("33 09 00 03 61 2F 62 00 03 68 69"));
    // Subscribing to a known topic again replaces its QoS and adds no second entry.
    QCOMPARE(client.subscriptions().value("t"), quint8(1));

    QVERIFY(logHas("Subscribed to topic: t (QoS: 0)"));
    QVERIFY(logHas("Subscribed to topic: t (QoS: 1)"));
    QVERIFY(logHas("Published to a/b (QoS: 0, Size: 2 bytes)"));
    QVERIFY(capture.contains(QtDebugMsg, "MQTT SUBSCRIBE sent for: t"));

    client.unsubscribe("t");
    QVERIFY(capture.contains(QtDebugMsg, "Unsubscribed from topic: t"));
    // Drops the line about topic t, so that the count below sees only what unsubscribing from an
    // unknown topic logs, which is nothing.
    capture.clear();
    client.unsubscribe("never");
    QCOMPARE(capture.count(QtDebugMsg, "Unsubscribed"), 0);
    QVERIFY(client.subscriptions().isEmpty());
}

void MqttClientTest::notConnectedSubscribeAndPublishOnlyWarn()
{
    FakeMqttBroker broker;
    // An empty reply means that the broker accepts the connection and never answers the CONNECT,
    // which holds the client between TCP and session.
    broker.setConnackReply({});
    QVERIFY(broker.listen());
    MqttClient client;
    // Two different moments are tried: here no connection exists at all, and below the CONNECT is
    // out but unanswered. Both count as not connected.
    client.publish("x/y", "data");
    client.connectToHost("127.0.0.1", broker.port(), "", "", "c");
    QVERIFY(broker.waitForPackets(1));
    client.publish("x/y", "data");
    client.subscribe("s/t");
    QTest::qWait(100);

    QVERIFY(logHas("Cannot publish, not connected: x/y"));
    QVERIFY(logHas("Cannot subscribe, not connected: s/t"));
    // A refused subscribe is not remembered either, so it would not be sent by a later connection.
    QVERIFY(client.subscriptions().isEmpty());
    QCOMPARE(broker.packets().size(), 1); // the CONNECT only
}

void MqttClientTest::publishSaysWhetherThePacketWentOut()
{
    FakeMqttBroker broker;
    QVERIFY(broker.listen());
    MqttClient client;
    client.setReconnectInterval(60000);
    QVERIFY(!client.publish("x/y", "early"));
    connectClient(client, broker);

    QVERIFY(client.publish("x/y", "hi"));
    // Never touched: only the size decides, so the pages stay unbacked.
    const QByteArray huge(qsizetype(MqttPacket::MaxRemainingLength), Qt::Uninitialized);
    // The payload alone is as long as the largest length MQTT can express. The topic and its two
    // length bytes push the packet over the limit, so it has to be refused before anything is
    // written.
    QVERIFY(!client.publish("x/y", huge));
    QVERIFY(broker.waitForPackets(2));
    // Time for a wrongly sent packet to arrive before the packets are counted.
    QTest::qWait(50);
    QCOMPARE(broker.packets().size(), 2); // CONNECT and the small PUBLISH
    QVERIFY(!logHas("Published to x/y (QoS: 0, Size: 268435455 bytes)"));

    client.disconnectFromHost();
    QVERIFY(!client.publish("x/y", "late"));
}

void MqttClientTest::refreshedPasswordSignsInLaterAttempts_data()
{
    QTest::addColumn<QByteArray>("firstConnack");
    QTest::addColumn<bool>("refused");
    QTest::newRow("after a lost connection") << hex("20 02 00 00") << false;
    // A refused token waits for a new one, then tries once more.
    QTest::newRow("after refused credentials") << hex("20 02 00 05") << true;
}

// A new password is picked up in two ways. On a live session it is only stored and used after the
// next loss; after a refusal setPassword itself starts the one attempt that is made.
void MqttClientTest::refreshedPasswordSignsInLaterAttempts()
{
    QFETCH(QByteArray, firstConnack);
    QFETCH(bool, refused);
    FakeMqttBroker broker;
    broker.setConnackReply(firstConnack);
    QVERIFY(broker.listen());
    MqttClient client;
    client.setReconnectInterval(50);
    Recorder rec(client);
    client.connectToHost("127.0.0.1", broker.port(), "u", "tok-old", "c");
    QVERIFY(broker.waitForPackets(1));
    // Waits for whichever outcome the row leads to; the comparison below then checks that it was
    // the right one.
    QTRY_VERIFY_WITH_TIMEOUT(rec.connected == 1 || !rec.errors.isEmpty(), 3000);
    QCOMPARE(rec.connected, refused ? 0 : 1);
    if (refused) {
        // Six reconnect intervals without a second connection show that the refused token is not
        // tried again.
        QTest::qWait(300);
        QCOMPARE(broker.connectionCount(), 1);
    }

    // Has to come before setPassword: in the refused row that call triggers the attempt, which
    // must already find a broker that accepts.
    broker.setConnackReply(hex("20 02 00 00"));
    client.setPassword("tok-new");
    if (!refused)
        broker.drop();
    QTRY_COMPARE_WITH_TIMEOUT(rec.connected, refused ? 1 : 2, 5000);
    QCOMPARE(broker.connectionCount(), 2);
    const QByteArray connect = broker.packets(1).value(0);
    // The password is the last field of the CONNECT. encodeString adds the length prefix, so the
    // match covers the whole field and not just its ending.
    QVERIFY(connect.endsWith(MqttClient::encodeString("tok-new")));
    QVERIFY(!connect.contains("tok-old"));
    client.disconnectFromHost();
}

// An element of reads is sent as one write. The packets are cut at places where a parser can go
// wrong, and an empty debugLine means that no log line is checked.
void MqttClientTest::incomingReads_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QStringList>("topics");
    QTest::addColumn<QString>("debugLine");

    const QByteArray a = hex("30 07 00 03 61 2F 62 68 69");
    const QByteArray b = hex("30 04 00 01 63 21");
    QTest::newRow("two publishes in one read") << QList<QByteArray>{a + b} << QStringList{"a/b", "c"}
                                               << "MQTT message received, topic: a/b size: 2";
    // Nine bytes cut into 1, 4 and 4: first the type byte alone, then the length and the topic as
    // far as its first letter, then the rest.
    QTest::newRow("publish over three reads")
        << QList<QByteArray>{a.left(1), a.mid(1, 4), a.mid(5)} << QStringList{"a/b"} << "";
    // The first read holds all of packet a and 30 04 00 of packet b, which ends in the middle of
    // the topic length. The parser has to deliver a and keep the three bytes for the next read.
    QTest::newRow("packet boundary inside a read")
        << QList<QByteArray>{a + b.left(3), b.mid(3)} << QStringList{"a/b", "c"} << "";
    // Packet b follows directly, which shows that the unhandled packet is skipped by exactly its
    // own length.
    QTest::newRow("suback is logged and dropped")
        << QList<QByteArray>{hex("90 03 00 01 00") + b} << QStringList{"c"} << "MQTT unhandled message type: 90";
    QTest::newRow("unsuback type in lower-case hex")
        << QList<QByteArray>{hex("B0 02 00 01") + b} << QStringList{"c"} << "MQTT unhandled message type: b0";
    QTest::newRow("pingresp") << QList<QByteArray>{hex("D0 00")} << QStringList{} << "MQTT PINGRESP received";
}

void MqttClientTest::incomingReads()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QStringList, topics);
    QFETCH(QString, debugLine);

    ZvTest::QtMessageCapture capture;
    FakeMqttBroker broker;
    QVERIFY(broker.listen());
    MqttClient client;
    Recorder rec(client);
    connectClient(client, broker);
    for (const QByteArray &read : reads) {
        broker.send(read);
        // TCP keeps no message boundaries. The pause lets one piece be read before the next is
        // written, since otherwise they could arrive joined.
        QTest::qWait(30);
    }
    QTRY_COMPARE_WITH_TIMEOUT(rec.messages.size(), topics.size(), 3000);
    // The count was reached; this leaves time for a surplus message, which the second comparison
    // would catch.
    QTest::qWait(50);
    QCOMPARE(rec.messages.size(), topics.size());
    for (int i = 0; i < topics.size(); ++i)
        QCOMPARE(rec.messages.at(i).first, topics.at(i));
    if (!topics.isEmpty() && topics.first() == "a/b")
        QCOMPARE(rec.messages.first().second, QByteArray("hi"));
    if (!debugLine.isEmpty())
        QVERIFY2(capture.contains(QtDebugMsg, debugLine), qPrintable(capture.texts(QtDebugMsg).join('\n')));
    QVERIFY(client.isConnected());
}

void MqttClientTest::malformedInputClosesTheConnection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    // The length field may have at most four bytes, and four times FF says that yet another one
    // follows.
    QTest::newRow("fifth remaining-length byte") << hex("30 FF FF FF FF 01") << "Malformed remaining length";
    // The packet holds 4 bytes, two of them the topic length. That length claims 9 while only 2
    // bytes are left, so reading it unchecked would run past the packet.
    QTest::newRow("publish shorter than its topic") << hex("30 04 00 09 61 62") << "Malformed PUBLISH packet";
    QTest::newRow("publish without topic length") << hex("30 01 00") << "Malformed PUBLISH packet";
    // Only the header is sent. The client has to refuse on the announced length, one byte over the
    // bound, and not wait for a body that never comes.
    QTest::newRow("packet over 16 MiB")
        << QByteArray(1, '\x30') + MqttPacket::encodeRemainingLength(16 * 1024 * 1024 + 1) << "Packet too large";
}

void MqttClientTest::malformedInputClosesTheConnection()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    FakeMqttBroker broker;
    QVERIFY(broker.listen());
    MqttClient client;
    // Keeps the client in the Error state for the checks below; a quick reconnect would move it
    // on.
    client.setReconnectInterval(60000);
    Recorder rec(client);
    connectClient(client, broker);

    // A good packet in the same read is still delivered; the bad one ends the connection.
    broker.send(hex("30 04 00 01 63 21") + bytes);
    QTRY_COMPARE_WITH_TIMEOUT(rec.errors.size(), 1, 3000);
    QVERIFY2(rec.errors.first().contains(error), qPrintable(rec.errors.first()));
    QCOMPARE(rec.messages.size(), 1);
    QCOMPARE(client.state(), MqttConnectionState::Error);
    QVERIFY(broker.waitForClosed());
    // Exactly one disconnected signal, although the client closes the link itself after an error.
    QCOMPARE(rec.disconnected, 1);
}

// The retries column separates the refusals: codes 4 and 5 concern the credentials and would be
// repeated with the same token, so the client waits there, while the other answers are worth
// another attempt.
void MqttClientTest::refusedConnackIsNotAConnection_data()
{
    QTest::addColumn<QByteArray>("connack");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("retries");
    QTest::newRow("1 protocol version") << hex("20 02 00 01") << "unacceptable protocol version" << true;
    QTest::newRow("2 identifier rejected") << hex("20 02 00 02") << "identifier rejected" << true;
    QTest::newRow("3 server unavailable") << hex("20 02 00 03") << "server unavailable" << true;
    QTest::newRow("4 bad credentials") << hex("20 02 00 04") << "bad user name or password" << false;
    QTest::newRow("5 not authorised") << hex("20 02 00 05") << "not authorized" << false;
    QTest::newRow("malformed, short") << hex("20 01 00") << "Malformed CONNACK" << true;
    QTest::newRow("malformed, unknown code") << hex("20 02 00 09") << "Malformed CONNACK" << true;
}

void MqttClientTest::refusedConnackIsNotAConnection()
{
    QFETCH(QByteArray, connack);
    QFETCH(QString, error);
    QFETCH(bool, retries);

    FakeMqttBroker broker;
    broker.setConnackReply(connack);
    QVERIFY(broker.listen());
    MqttClient client;
    client.setReconnectInterval(50);
    Recorder rec(client);
    // A stored topic must not be subscribed on a refused session.
    client.connectToHost("127.0.0.1", broker.port(), "u", Password, "c");

    QTRY_VERIFY_WITH_TIMEOUT(!rec.errors.isEmpty(), 3000);
    QVERIFY2(rec.errors.first().contains(error), qPrintable(rec.errors.first()));
    QCOMPARE(rec.connected, 0);
    QVERIFY(!rec.states.contains(MqttConnectionState::Connected));
    // The entry at index 0 is Connecting, so Error follows it directly. value() gives a default
    // for a missing entry where at() would abort.
    QCOMPARE(rec.states.value(1), MqttConnectionState::Error);
    // Nothing was written after the CONNECT on the refused connection.
    QCOMPARE(broker.packets(0).size(), 1);

    if (retries) {
        QVERIFY(broker.waitForConnections(2, 3000));
    } else {
        // Eight intervals of 50 ms, enough for an unwanted retry to show.
        QTest::qWait(400);
        QCOMPARE(broker.connectionCount(), 1);
        QCOMPARE(client.state(), MqttConnectionState::Error);
    }
    client.disconnectFromHost();
}

void MqttClientTest::keepAliveSendsPingreq()
{
    ZvTest::QtMessageCapture capture;
    FakeMqttBroker broker;
    QVERIFY(broker.listen());
    MqttClient client;
    client.setKeepAlive(1);
    connectClient(client, broker);
    // The keep-alive stands behind 2 bytes of fixed header, 6 of protocol name, 1 of level and 1
    // of flags, hence offset 10.
    QCOMPARE(broker.packets().value(0).mid(10, 2), hex("00 01"));
    // The second packet is the ping. It is due after about one second, and the limit of 3 s leaves
    // room for a slow machine.
    QVERIFY(broker.waitForPackets(2, 3000));
    QCOMPARE(broker.packets().at(1), hex("C0 00"));
    QVERIFY(capture.contains(QtDebugMsg, "MQTT PINGREQ sent"));
}

void MqttClientTest::keepAliveZeroSendsNoPingreq()
{
    FakeMqttBroker broker;
    QVERIFY(broker.listen());
    MqttClient client;
    client.setKeepAlive(0);
    connectClient(client, broker);
    QCOMPARE(broker.packets().value(0).mid(10, 2), hex("00 00"));
    // A timer started with an interval of 0 ms would fire again and again at once, so a short wait
    // is enough to find it.
    QTest::qWait(300);
    QCOMPARE(broker.packets().size(), 1); // the CONNECT only
    QVERIFY(client.isConnected());
}

void MqttClientTest::silentPathAfterPingreqEndsTheSession()
{
    FakeMqttBroker broker;
    broker.setPingReply({}); // the PINGREQ gets through, the answer never comes back
    QVERIFY(broker.listen());
    MqttClient client;
    client.setKeepAlive(1);
    client.setReconnectInterval(300);
    Recorder rec(client);
    // Before the connection: the keep-alive timer starts with it.
    QElapsedTimer clock;
    clock.start();
    connectClient(client, broker);

    // PINGREQ after one interval, nothing back by the next.
    QTRY_VERIFY_WITH_TIMEOUT(!client.isConnected(), 5000);
    // The ping goes out after about 1 s and the missing answer is noticed at about 2 s. The bound
    // of 1.5 s allows for timer tolerance and still fails if the session ends at the first tick.
    QVERIFY2(clock.elapsed() >= 1500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(broker.packets(0).value(1), hex("C0 00"));
    QCOMPARE(rec.errors, QStringList{"Keep-alive timeout: no answer from the broker"});
    QCOMPARE(rec.disconnected, 1);
    QCOMPARE(client.state(), MqttConnectionState::Error);
    QVERIFY(broker.waitForClosed(0));

    // A send in this window is not taken for sent.
    QVERIFY(!client.publish("t", "lost"));
    QVERIFY(!broker.received(0).contains("lost"));

    // Reconnected as after any loss.
    QTRY_COMPARE_WITH_TIMEOUT(rec.connected, 2, 5000);
    QCOMPARE(broker.connectionCount(), 2);
    client.disconnectFromHost();
}

void MqttClientTest::reconnectAttemptWithoutConnackTimesOut()
{
    ZvTest::QtMessageCapture capture;
    FakeMqttBroker broker;
    QVERIFY(broker.listen());
    MqttClient client;
    client.setConnectTimeout(300);
    client.setReconnectInterval(100);
    Recorder rec(client);
    connectClient(client, broker);

    // Set before the drop, so that the reconnect cannot meet the normal reply. The first session
    // was already accepted with it.
    broker.setConnackReply({}); // later attempts get TCP and never a CONNACK
    broker.drop(0);
    // The last argument is the connection index: the reconnect wrote its CONNECT and is now
    // waiting for an answer.
    QVERIFY(broker.waitForPackets(1, 3000, 1));
    QTRY_VERIFY_WITH_TIMEOUT(capture.contains(QtWarningMsg, "MQTT connection timeout: Connection timeout"), 3000);
    QVERIFY(broker.waitForClosed(1));
    // The expiry counts as a failed attempt: the next one follows.
    QTRY_VERIFY_WITH_TIMEOUT(capture.contains(QtDebugMsg, "MQTT reconnect attempt 2 of 5"), 3000);
    QVERIFY(broker.waitForConnections(3, 3000));
    // The later attempts reached the broker over TCP, but that alone must not count as a
    // connection.
    QCOMPARE(rec.connected, 1);
    client.disconnectFromHost();
}

void MqttClientTest::qosPublishIsAcknowledged_data()
{
    QTest::addColumn<QByteArray>("incoming");
    QTest::addColumn<QList<QByteArray>>("delivered");
    QTest::addColumn<QList<QByteArray>>("answers"); // what the client wrote after its CONNECT
    using Bytes = QList<QByteArray>;

    QTest::newRow("QoS 0 as before") << hex("30 05 00 01 74 68 69") << Bytes{"hi"} << Bytes{};
    // The identifier 00 07 lies between topic and payload and must not be delivered as part of it.
    // The PUBACK returns the same two bytes.
    QTest::newRow("QoS 1: payload without identifier, PUBACK")
        << hex("32 07 00 01 74 00 07 68 69") << Bytes{"hi"} << Bytes{hex("40 02 00 07")};
    // A copy sent again before the release is answered but not delivered twice; after the
    // release the identifier is free for a new message.
    QTest::newRow("QoS 2: PUBREC, PUBREL answered with PUBCOMP")
        << hex("34 07 00 01 74 01 08 68 69  3C 07 00 01 74 01 08 68 69  62 02 01 08  34 07 00 01 74 01 08 6F 6B")
        << Bytes{"hi", "ok"}
        << Bytes{hex("50 02 01 08"), hex("50 02 01 08"), hex("70 02 01 08"), hex("50 02 01 08")};
}

void MqttClientTest::qosPublishIsAcknowledged()
{
    QFETCH(QByteArray, incoming);
    QFETCH(QList<QByteArray>, delivered);
    QFETCH(QList<QByteArray>, answers);
    FakeMqttBroker broker;
    QVERIFY(broker.listen());
    MqttClient client;
    Recorder rec(client);
    connectClient(client, broker);
    broker.send(incoming);
    QTRY_COMPARE_WITH_TIMEOUT(rec.messages.size(), delivered.size(), 3000);
    // The CONNECT is packet 0 and is left out of the comparison with mid(1) below.
    QVERIFY(broker.waitForPackets(1 + answers.size()));
    // Leaves time for an answer or delivery too many before the lists are compared.
    QTest::qWait(100);

    QList<QByteArray> payloads;
    for (const auto &m : rec.messages) {
        QCOMPARE(m.first, QStringLiteral("t"));
        payloads << m.second;
    }
    QCOMPARE(payloads, delivered);
    QCOMPARE(broker.packets().mid(1), answers);
    QVERIFY(client.isConnected());
}

// The same 64 MiB message in two shapes. In the second row a single frame is well under the 16 MiB
// bound and only the sum exceeds it, so a limit on frames alone would not be enough.
void MqttClientTest::oversizedWebSocketMessageIsRefused_data()
{
    QTest::addColumn<qint64>("frameBytes");
    const qint64 message = 64 * 1024 * 1024;
    QTest::newRow("64 MiB in one frame") << message;
    QTest::newRow("64 MiB in frames of 1 MiB") << qint64(1024 * 1024);
}

void MqttClientTest::oversizedWebSocketMessageIsRefused()
{
    QFETCH(qint64, frameBytes);
    ZvTest::WebSocketFlood peer;
    QVERIFY(peer.listen());
    MqttClient client;
    client.setReconnectInterval(60000);
    Recorder rec(client);
    client.connectToUrl(QStringLiteral("ws://127.0.0.1:%1/mqtt").arg(peer.port()), "u", Password, "c");
    QTRY_COMPARE_WITH_TIMEOUT(rec.connected, 1, 5000);

    // Measured after the connection is up, so that the cost of the session itself does not count
    // towards the growth.
    const qint64 before = ZvTest::liveHeapBytes();
    qint64 peak = before;
    QTimer sampler;
    // The timer fires while the QTRY wait below runs the event loop. The peak is therefore
    // sampled, and one more reading is taken after the timer has stopped.
    connect(&sampler, &QTimer::timeout, this, [&] { peak = qMax(peak, ZvTest::liveHeapBytes()); });
    sampler.start(1);
    peer.flood(64 * 1024 * 1024, frameBytes);
    QTRY_VERIFY_WITH_TIMEOUT(!rec.errors.isEmpty(), 30000);
    sampler.stop();
    peak = qMax(peak, ZvTest::liveHeapBytes());

    // 1009 is the WebSocket close code for a message that is too big; it shows that the bound
    // ended the session and not some other failure.
    QVERIFY2(rec.errors.first().contains("1009"), qPrintable(rec.errors.first()));
    QVERIFY(!client.isConnected());
    QTRY_COMPARE_WITH_TIMEOUT(rec.disconnected, 1, 3000);
    // The client may hold one message of the 16 MiB bound while assembling it, not the 64 MiB.
    QVERIFY2(peak - before < 48 * 1024 * 1024, qPrintable(QString::number(peak - before)));
}

void MqttClientTest::signInAsAnotherUserDropsThePreviousTopics_data()
{
    QTest::addColumn<QString>("nextUser");
    QTest::addColumn<bool>("keepsTopics");
    QTest::newRow("same user keeps its topics") << "first" << true;
    QTest::newRow("another user starts empty") << "second" << false;
}

void MqttClientTest::signInAsAnotherUserDropsThePreviousTopics()
{
    QFETCH(QString, nextUser);
    QFETCH(bool, keepsTopics);
    FakeMqttBroker broker;
    QVERIFY(broker.listen());
    MqttClient client;
    // Watches from the first sign-in on, so the row for the same user also shows that neither
    // sign-in emits the signal.
    QSignalSpy cleared(&client, &MqttClient::subscriptionsCleared);
    connectClient(client, broker, "first");
    client.subscribe("t/first", 0);
    QVERIFY(broker.waitForPackets(2));

    QSignalSpy connected(&client, &MqttClient::connected);
    // Signs in over the live session without a disconnect before it; the user name alone decides
    // whether the topics are kept.
    client.connectToHost("127.0.0.1", broker.port(), nextUser, "tok2", "c2");
    QVERIFY(connected.wait(5000));
    QTest::qWait(100);
    // Two packets are the CONNECT and the repeated SUBSCRIBE; one is the CONNECT alone.
    QCOMPARE(broker.packets(1).size(), keepsTopics ? 2 : 1);
    QCOMPARE(client.subscriptions().contains("t/first"), keepsTopics);
    QCOMPARE(cleared.size(), keepsTopics ? 0 : 1);
}

void MqttClientTest::unsubscribeSendsUnsubscribeOnlyWhileConnected()
{
    ZvTest::QtMessageCapture capture;
    FakeMqttBroker broker;
    QVERIFY(broker.listen());
    MqttClient client;
    connectClient(client, broker);
    client.subscribe("t/1", 0);
    client.subscribe("t/2", 0);
    client.unsubscribe("t/1");
    QVERIFY(broker.waitForPackets(4));
    // Identifiers 1 and 2 went to the SUBSCRIBEs.
    QCOMPARE(broker.packets().at(3), hex("A2 07 00 03 00 03 74 2F 31"));
    QVERIFY(capture.contains(QtDebugMsg, "MQTT UNSUBSCRIBE sent for: t/1"));

    client.disconnectFromHost();
    QVERIFY(broker.waitForClosed());
    // Without a session there is nothing to send, but the topic must still be forgotten, or the
    // next connection would subscribe to it again.
    client.unsubscribe("t/2");
    QVERIFY(client.subscriptions().isEmpty());
    connectClient(client, broker);
    QTest::qWait(100);
    // The count of 1 can hold only for the second connection, since the first one had already
    // written four packets before it signed out.
    QCOMPARE(broker.packets().size(), 1); // no SUBSCRIBE, no UNSUBSCRIBE
}

void MqttClientTest::disconnectWhileConnectedSendsDisconnect()
{
    ZvTest::QtMessageCapture capture;
    FakeMqttBroker broker;
    QVERIFY(broker.listen());
    MqttClient client;
    client.setReconnectInterval(50);
    Recorder rec(client);
    connectClient(client, broker);
    // Forgets Connecting and Connected, so that the comparisons below see only what the sign-out
    // causes.
    rec.states.clear();

    client.disconnectFromHost();
    // The state is already Disconnected when the call returns. The disconnected signal is waited
    // for separately, because the socket may close later.
    QCOMPARE(rec.states, QList<MqttConnectionState>{MqttConnectionState::Disconnected});
    QVERIFY(broker.waitForClosed());
    QCOMPARE(broker.packets().last(), hex("E0 00"));
    QTRY_COMPARE_WITH_TIMEOUT(rec.disconnected, 1, 3000);
    QVERIFY(capture.contains(QtDebugMsg, "MQTT disconnected"));
    QVERIFY(capture.contains(QtDebugMsg, "Keep alive timer stopped"));

    // The later close changed nothing and started no reconnect.
    QTest::qWait(300);
    QCOMPARE(rec.states, QList<MqttConnectionState>{MqttConnectionState::Disconnected});
    QCOMPARE(broker.connectionCount(), 1);

    // Signing out twice adds no further state change.
    client.disconnectFromHost();
    QCOMPARE(rec.states.size(), 1);
}

// Follows one client through the whole schedule: five attempts at the short interval, endless ones
// at the long interval, a new sign-in that resets the count, a broker that returns, and a final
// sign-out.
void MqttClientTest::refusedConnectionFollowsTheReconnectSchedule()
{
    ZvTest::QtMessageCapture capture;
    // Listening and closing again yields a port number that was free a moment ago, which makes the
    // refusal immediate and needs no fixed port.
    FakeMqttBroker closed;
    QVERIFY(closed.listen());
    const quint16 port = closed.port();
    closed.close(); // nothing listens there now: every attempt is refused

    MqttClient client;
    client.setReconnectInterval(100);
    client.setMaxReconnectInterval(400);
    Recorder rec(client);
    int errorCallbacks = 0;
    client.setErrorCallback([&](const QString &) { ++errorCallbacks; });
    QElapsedTimer clock;
    clock.start();
    client.connectToHost("127.0.0.1", port, "u", Password, "c");

    QTRY_VERIFY_WITH_TIMEOUT(rec.errors.contains("Max reconnect attempts (5) reached"), 5000);
    // Each attempt waits one tick and one delay: five of them take at least a second.
    QVERIFY(clock.elapsed() >= 900);
    QCOMPARE(client.state(), MqttConnectionState::Error);
    QCOMPARE(rec.errors.size(), 7); // first refusal, five failed attempts, the limit
    QCOMPARE(errorCallbacks, 6);     // the limit is a signal only
    QCOMPARE(rec.states.mid(0, 5), (QList<MqttConnectionState>{
                                       MqttConnectionState::Connecting, MqttConnectionState::Error,
                                       MqttConnectionState::Disconnected, MqttConnectionState::Reconnecting,
                                       MqttConnectionState::Error}));
    for (int i = 1; i <= 5; ++i)
        QVERIFY(capture.contains(QtDebugMsg, QStringLiteral("MQTT reconnect attempt %1 of 5").arg(i)));
    QVERIFY(capture.contains(QtWarningMsg, "MQTT: Max reconnect attempts (5) reached"));
    QVERIFY(capture.contains(QtWarningMsg, "MQTT socket error:"));

    // The attempts go on at the long interval; the limit is reported once.
    QTRY_VERIFY_WITH_TIMEOUT(capture.contains(QtDebugMsg, "MQTT reconnect attempt 7 every 400 ms"), 5000);
    QVERIFY(capture.contains(QtDebugMsg, "MQTT reconnect attempt 6 every 400 ms"));
    QCOMPARE(rec.errors.count("Max reconnect attempts (5) reached"), 1);
    QCOMPARE(capture.count(QtWarningMsg, "MQTT: Max reconnect attempts"), 1);

    // A new sign-in starts counting again.
    capture.clear();
    client.connectToHost("127.0.0.1", port, "u", Password, "c");
    // The counter is back to 0 as soon as the call returns, before any new attempt has failed.
    QCOMPARE(client.reconnectAttempts(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(capture.contains(QtDebugMsg, "MQTT reconnect attempt 1 of 5"), 3000);

    // Past the limit again, a broker that comes back is reached without a sign-in.
    QTRY_VERIFY_WITH_TIMEOUT(capture.contains(QtDebugMsg, "MQTT reconnect attempt 6 every 400 ms"), 5000);
    FakeMqttBroker back;
    QVERIFY(back.listen(port));
    QTRY_COMPARE_WITH_TIMEOUT(rec.connected, 1, 5000);
    QCOMPARE(client.reconnectAttempts(), 0);

    // Signing out ends the attempts for good.
    back.close();
    back.drop();
    QTRY_VERIFY_WITH_TIMEOUT(!client.isConnected(), 3000);
    client.disconnectFromHost();
    // Any attempt still running after the sign-out would add a state or an error to events, so an
    // unchanged size shows that they have stopped.
    const int events = rec.events.size();
    QTest::qWait(700);
    QCOMPARE(rec.events.size(), events);
    QCOMPARE(back.connectionCount(), 1);
}

void MqttClientTest::silentBrokerHitsTheConnectTimeout()
{
    ZvTest::QtMessageCapture capture;
    FakeMqttBroker broker;
    broker.setConnackReply({});
    QVERIFY(broker.listen());
    MqttClient client;
    client.setConnectTimeout(200);
    client.setReconnectInterval(100);
    Recorder rec(client);
    client.connectToHost("127.0.0.1", broker.port(), "u", Password, "c");

    QTRY_VERIFY_WITH_TIMEOUT(capture.contains(QtWarningMsg, "MQTT connection timeout: Connection timeout"), 3000);
    QCOMPARE(rec.states.mid(0, 3), (QList<MqttConnectionState>{MqttConnectionState::Connecting,
                                                               MqttConnectionState::Error,
                                                               MqttConnectionState::Disconnected}));
    // A connect timeout is reported as a warning in the log and through the states, not as an
    // errorOccurred signal. The keep-alive timeout differs and does emit one.
    QVERIFY(rec.errors.isEmpty());
    QVERIFY(broker.waitForClosed(0));
    // A reconnect attempt follows.
    QVERIFY(broker.waitForConnections(2, 3000));
    // The log line and the new connection may come before the state has been recorded, so this
    // waits.
    QTRY_COMPARE_WITH_TIMEOUT(rec.states.last(), MqttConnectionState::Reconnecting, 3000);
    client.disconnectFromHost();
}

void MqttClientTest::brokerDropIsReconnectedAndTopicsResubscribed()
{
    FakeMqttBroker broker;
    QVERIFY(broker.listen());
    MqttClient client;
    client.setReconnectInterval(50);
    Recorder rec(client);
    connectClient(client, broker);
    client.subscribe("t/1", 0);
    client.subscribe("t/2", 1);
    QVERIFY(broker.waitForPackets(3));

    // What the client wrote by the time it announced the new session.
    int packetsAtConnected = -1;
    // Attached after the first session was accepted, so it runs for the reconnect. The wait inside
    // the signal handler lets the broker read what the client has written up to then.
    connect(&client, &MqttClient::connected, this, [&] {
        QTest::qWait(100);
        packetsAtConnected = int(broker.packets(1).size());
    });
    // The lost connection leaves half a packet behind; it must not prefix the next one's bytes.
    broker.send(hex("30 0A 00 03 61"), 0);
    QTest::qWait(50);
    broker.drop(0);
    QTRY_COMPARE_WITH_TIMEOUT(rec.connected, 2, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(packetsAtConnected >= 0, 3000);
    QCOMPARE(packetsAtConnected, 3); // CONNECT and both SUBSCRIBEs
    broker.send(hex("30 04 00 01 7A 21"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(rec.messages.size(), 1, 3000);
    QCOMPARE(rec.messages.first(), qMakePair(QStringLiteral("z"), QByteArray("!")));

    QList<QByteArray> subs = broker.packets(1).mid(1, 2);
    // The test does not depend on the order of the renewed subscriptions. The last two bytes are
    // the final letter of the topic and the QoS, so t/1 sorts before t/2.
    std::sort(subs.begin(), subs.end(), [](const QByteArray &x, const QByteArray &y) { return x.right(2) < y.right(2); });
    // mid(4) skips the type, the length and the identifier, as the identifier depends on which
    // topic was sent first.
    QCOMPARE(subs.at(0).mid(4), hex("00 03 74 2F 31 00"));
    QCOMPARE(subs.at(1).mid(4), hex("00 03 74 2F 32 01"));
    QCOMPARE(client.reconnectAttempts(), 0);
    QVERIFY(rec.states.contains(MqttConnectionState::Reconnecting));
    client.disconnectFromHost();
}

void MqttClientTest::signOutDuringPendingReconnectOpensNoConnection()
{
    ZvTest::QtMessageCapture capture;
    FakeMqttBroker broker;
    QVERIFY(broker.listen());
    MqttClient client;
    client.setReconnectInterval(150);
    Recorder rec(client);
    connectClient(client, broker);

    broker.drop(0);
    // The first tick has run; its delayed attempt is pending.
    QTRY_VERIFY_WITH_TIMEOUT(capture.contains(QtDebugMsg, "MQTT reconnect attempt 1 of 5"), 3000);
    client.disconnectFromHost();
    // Four intervals, so the pending attempt would have been made by now if the sign-out had not
    // cancelled it.
    QTest::qWait(600);
    QCOMPARE(broker.connectionCount(), 1);
    QCOMPARE(client.state(), MqttConnectionState::Disconnected);
    // The state becomes Reconnecting only when an attempt really starts, so its absence shows that
    // the delayed one did not.
    QVERIFY(!rec.states.contains(MqttConnectionState::Reconnecting));
}

void MqttClientTest::signOutDuringHostLookupOpensNoConnection()
{
    FakeMqttBroker broker;
    QVERIFY(broker.listen());
    MqttClient client;
    // A name and not an address, so that connecting has to begin with a lookup.
    client.connectToHost("localhost", broker.port(), "u", Password, "c");
    // Follows without a turn of the event loop between, so the answer to the lookup arrives after
    // the sign-out and must not open a socket.
    client.disconnectFromHost();
    QTest::qWait(400);
    QCOMPARE(broker.connectionCount(), 0);

    // Control: left alone, the same lookup does reach the broker.
    client.connectToHost("localhost", broker.port(), "u", Password, "c");
    QVERIFY(broker.waitForPackets(1, 3000));
    client.disconnectFromHost();
}

void MqttClientTest::newSignInReplacesALiveSession()
{
    FakeMqttBroker broker;
    QVERIFY(broker.listen());
    MqttClient client;
    Recorder rec(client);
    connectClient(client, broker, "first");
    // Half a packet of the old connection is in the client's buffer.
    broker.send(hex("30 0A 00 03 61"));
    QTest::qWait(100);

    client.connectToHost("127.0.0.1", broker.port(), "second", "tok2", "c2");
    QVERIFY(broker.waitForConnections(2));
    // The old connection has to be closed and not just forgotten, or the broker would go on
    // serving the first user.
    QVERIFY(broker.waitForClosed(0));
    QTRY_COMPARE_WITH_TIMEOUT(rec.connected, 2, 3000);
    QVERIFY(broker.packets(1).value(0).contains("second"));
    QVERIFY(broker.packets(1).value(0).contains("tok2"));
    // The new CONNECT is built from the new credentials alone.
    QVERIFY(!broker.packets(1).value(0).contains("first"));

    // A complete packet on the new connection comes out whole only if the half packet of the old
    // one was thrown away.
    broker.send(hex("30 04 00 01 7A 21"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(rec.messages.size(), 1, 3000);
    QCOMPARE(rec.messages.first().first, QStringLiteral("z"));
    QCOMPARE(rec.messages.first().second, QByteArray("!"));
    // Replacing a session is intended and must not be reported as an error.
    QVERIFY(rec.errors.isEmpty());
}

// The first bytes on the wire show which protocol really runs: 10 begins a CONNECT, 16 03 a TLS
// handshake record, and GET an HTTP upgrade. A kind of -1 marks a URL that has to be refused, and
// %1 takes the broker's port.
void MqttClientTest::connectToUrlChoosesTheTransport_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("firstBytes");
    const QByteArray tlsHello("\x16\x03", 2);
    QTest::newRow("tcp scheme") << "tcp://127.0.0.1:%1" << int(MqttTransport::Kind::Tcp) << QByteArray("\x10");
    QTest::newRow("mqtt scheme") << "mqtt://127.0.0.1:%1" << int(MqttTransport::Kind::Tcp) << QByteArray("\x10");
    QTest::newRow("no scheme") << "127.0.0.1:%1" << int(MqttTransport::Kind::Tcp) << QByteArray("\x10");
    QTest::newRow("mqtts is TLS") << "mqtts://127.0.0.1:%1" << int(MqttTransport::Kind::Tls) << tlsHello;
    QTest::newRow("ssl is TLS") << "ssl://127.0.0.1:%1" << int(MqttTransport::Kind::Tls) << tlsHello;
    QTest::newRow("ws is a WebSocket upgrade on the path")
        << "ws://127.0.0.1:%1/mqtt" << int(MqttTransport::Kind::WebSocket) << QByteArray("GET /mqtt HTTP/1.1");
    QTest::newRow("wss is TLS first") << "wss://127.0.0.1:%1/websocket" << int(MqttTransport::Kind::SecureWebSocket)
                                      << tlsHello;
    QTest::newRow("unknown scheme is refused") << "http://127.0.0.1:%1" << -1 << QByteArray();
}

void MqttClientTest::connectToUrlChoosesTheTransport()
{
    QFETCH(QString, url);
    QFETCH(int, kind);
    QFETCH(QByteArray, firstBytes);

    FakeMqttBroker broker;
    QVERIFY(broker.listen());
    MqttClient client;
    client.setReconnectInterval(60000);
    Recorder rec(client);
    client.connectToUrl(url.arg(broker.port()), "u", Password, "c");
    if (kind < 0) {
        // An unknown scheme is refused inside the call, so state and error are there without
        // waiting. The pause that follows checks that no socket was opened all the same.
        QCOMPARE(client.state(), MqttConnectionState::Error);
        QCOMPARE(rec.errors, QStringList{"Unsupported MQTT URL scheme: http"});
        QTest::qWait(100);
        QCOMPARE(broker.connectionCount(), 0);
        return;
    }
    QCOMPARE(int(client.transportKind()), kind);
    // Waits for at least as many bytes as the row compares; the rest of the first packet or
    // handshake is of no interest.
    QTRY_VERIFY_WITH_TIMEOUT(broker.received().size() >= firstBytes.size(), 3000);
    QCOMPARE(broker.received().left(firstBytes.size()), firstBytes);
    if (kind == int(MqttTransport::Kind::Tcp)) {
        QTRY_COMPARE_WITH_TIMEOUT(rec.connected, 1, 3000);
    } else {
        // The fake speaks neither TLS nor WebSocket: no session, and never a fall-back that
        // sends the token in the clear.
        QTest::qWait(100);
        QCOMPARE(rec.connected, 0);
        QVERIFY(!broker.received().contains(Password.toUtf8()));
    }
    client.disconnectFromHost();
}

// Checks that the callbacks report the same events as the signals and come in the same order for a
// connect followed by a message.
void MqttClientTest::callbacksFollowTheSignals()
{
    FakeMqttBroker broker;
    QVERIFY(broker.listen());
    MqttClient client;
    client.setReconnectInterval(60000);
    QStringList calls;
    client.setConnectedCallback([&] { calls << "connected"; });
    // Topic and payload are joined into one entry, so that "c=!" checks both arguments in one
    // comparison.
    client.setMessageCallback([&](const QString &t, const QByteArray &p) { calls << t + "=" + QString::fromUtf8(p); });
    client.setDisconnectedCallback([&] { calls << "disconnected"; });
    client.setErrorCallback([&](const QString &) { calls << "error"; });
    connectClient(client, broker);
    broker.send(hex("30 04 00 01 63 21"));
    // Both entries must be there before the drop, since the check below expects them at the front
    // of the list.
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 2, 3000);
    broker.drop();
    QTRY_VERIFY_WITH_TIMEOUT(calls.contains("disconnected"), 3000);
    QCOMPARE(calls.mid(0, 2), (QStringList{"connected", "c=!"}));

    // An empty callable clears it.
    client.setMessageCallback({});
    calls.clear();
    // The session had already ended with the drop, so signing out now has nothing to report and
    // calls no callback a second time.
    client.disconnectFromHost();
    QCOMPARE(calls, QStringList{});
}

// An event loop without a display is enough for sockets, timers and QTest waits.
QTEST_GUILESS_MAIN(MqttClientTest)
#include "tst_mqtt_client.moc"
