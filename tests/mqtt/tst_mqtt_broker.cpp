/*
 * Runs MqttClient against a real mosquitto process and checks sign-in, delivery, reconnects,
 * keep-alive, TLS and WebSocket transport. A typical test starts a Broker, connects a client to
 * its port and looks from both ends: Received collects what the client signals, and
 * BrokerSubscriber collects what the broker passes on. Order matters: a witness must be subscribed
 * before the client publishes, because these messages are not retained, and the client must be
 * connected before it subscribes. The tests share the process-wide default QSslConfiguration,
 * which initTestCase saves and cleanup puts back.
 */
#include "mqtt/MqttClient.h"
#include "support/Broker.h"
#include "support/QtMessageCapture.h"
#include "support/WebSocketRelay.h"

#include <QFile>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QtTest>

using namespace Zorvanta;
using ZvTest::Broker;
using ZvTest::BrokerSubscriber;

namespace {

// Counts and stores the client's signals from the moment of construction, so create it before
// connecting. Declare it after the client: it is then destroyed first, and a signal sent while the
// client is being destroyed finds no lambda pointing at dead lists.
struct Received
{
    explicit Received(MqttClient &client)
    {
        QObject::connect(&client, &MqttClient::messageReceived, &context,
                         [this](const QString &t, const QByteArray &p) { messages.append({t, p}); });
        QObject::connect(&client, &MqttClient::connected, &context, [this] { ++connected; });
        QObject::connect(&client, &MqttClient::errorOccurred, &context, [this](const QString &e) { errors << e; });
    }
    // Receiver of the three connections; Qt removes them when it is destroyed. As a QObject it
    // also makes the struct uncopyable, which keeps the captured this valid.
    QObject context;
    QList<QPair<QString, QByteArray>> messages;
    QStringList errors;
    // A count and not a flag, so that a reconnect shows as 2 and an unwanted second session fails
    // a comparison with 1.
    int connected = 0;
};

// The broker may see the publication before it has processed our SUBSCRIBE (we never wait
// for the SUBACK), so publish again a bounded number of times until it arrives.
bool publishUntilReceived(const Broker &broker, Received &received, const QString &topic, const QByteArray &payload)
{
    // Five tries of up to one second each. A message that was only slow may arrive as well as its
    // repeat, so callers look at messages.first() and do not rely on the number of messages.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!broker.publish(topic, payload))
            return false;
        // The list must be empty on entry. With an older message in it this wait succeeds at once
        // and says nothing about the new publication.
        if (QTest::qWaitFor([&] { return !received.messages.isEmpty(); }, 1000))
            return true;
    }
    return false;
}

// The length is given because the first byte is NUL: built from the bare pointer, the array would
// be empty. The NUL, the 0xFF and the line feed show up any step that treats a payload as C
// string, UTF-8 text or a line.
const QByteArray BinaryPayload("\x00\x01\xFFzv\n\xE8\xAF\x9D", 9);

} // namespace

// Qt Test runs the private slots in the order of declaration, and cleanup after each function and
// each data row. A slot named with _data fills the table for the slot of the same name without it.
class MqttBrokerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void aBrokerNeverAnswersForAnotherOnItsPort();
    void passwordFileSignIn();
    void wrongTokenIsRefusedWithoutRetry();
    void publishReachesMosquittoSub();
    void publishToATopicFilterIsRefused_data();
    void publishToATopicFilterIsRefused();
    void mosquittoPubReachesMessageReceived();
    void restartedBrokerIsReconnectedAndResubscribed();
    void brokerBackAfterTheAttemptsRanOutIsReconnected();
    void keepAliveHoldsAnAnsweringSession();
    void qosPublicationArrivesWhole_data();
    void qosPublicationArrivesWhole();
    void signOutDuringPendingReconnectOpensNoConnection();
    void tlsWithTrustedCa();
    void tlsWithUntrustedCaFails();
    void webSocketTransport_data();
    void webSocketTransport();

private:
    // Default TLS configuration as it was before any test added a CA.
    QSslConfiguration m_defaultSsl;
};

void MqttBrokerTest::initTestCase()
{
    // A failure here keeps Qt Test from running the test functions, so a machine without the
    // broker gives one clear message and not a row of timeouts.
    QVERIFY2(Broker::isAvailable(), "mosquitto not installed");
    m_defaultSsl = QSslConfiguration::defaultConfiguration();
}

void MqttBrokerTest::cleanup()
{
    // Runs after a failed test too. Without it the CA added by tlsWithTrustedCa would still be
    // trusted in tlsWithUntrustedCaFails, which runs next and needs it unknown.
    QSslConfiguration::setDefaultConfiguration(m_defaultSsl);
}

void MqttBrokerTest::aBrokerNeverAnswersForAnotherOnItsPort()
{
    // Tests run side by side: two brokers may choose one free port, and the one that loses the
    // bind must not take the winner's answers for its own.
    Broker first;
    QVERIFY2(first.start(), qPrintable(first.errorString()));
    Broker second;
    // Forces the collision: the second broker first tries the port that the first one already
    // holds, and has to end up on another.
    second.tryPortFirst(first.port());
    QVERIFY2(second.start(), qPrintable(second.errorString()));
    QVERIFY(second.isRunning());
    QVERIFY(second.port() != first.port());

    BrokerSubscriber onFirst(first, QStringLiteral("zv/port"));
    BrokerSubscriber onSecond(second, QStringLiteral("zv/port"));
    QVERIFY(onFirst.start() && onSecond.start());
    // Publishing through the second broker tells the two apart. Had its start been satisfied by
    // the first broker's answers, both subscribers would sit on one broker and onFirst would get
    // the message too.
    QVERIFY(second.publish(QStringLiteral("zv/port"), "x"));
    QVERIFY(onSecond.waitForMessages(1));
    QVERIFY(!onFirst.waitForMessages(1, 300));
}

void MqttBrokerTest::passwordFileSignIn()
{
    Broker broker(Broker::Mode::PasswordFile);
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttClient client;
    Received rec(client);
    client.connectToHost(broker.host(), broker.port(), broker.username(), broker.password(), "zv-sign-in");
    QTRY_COMPARE_WITH_TIMEOUT(rec.connected, 1, 5000);
    QVERIFY(client.isConnected());
    QVERIFY(rec.errors.isEmpty());
    client.disconnectFromHost();
}

void MqttBrokerTest::wrongTokenIsRefusedWithoutRetry()
{
    ZvTest::QtMessageCapture capture;
    Broker broker(Broker::Mode::PasswordFile);
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttClient client;
    // The short interval makes a wrong retry visible: at 100 ms its log line would appear well
    // within the 500 ms wait below.
    client.setReconnectInterval(100);
    Received rec(client);
    client.connectToHost(broker.host(), broker.port(), broker.username(), "stale-token", "zv-wrong");
    QTRY_VERIFY_WITH_TIMEOUT(!rec.errors.isEmpty(), 5000);
    QVERIFY2(rec.errors.first().startsWith("Connection refused: "), qPrintable(rec.errors.first()));
    QCOMPARE(client.state(), MqttConnectionState::Error);

    // Retrying the same refused token would only be refused again.
    QTest::qWait(500);
    QCOMPARE(rec.connected, 0);
    QCOMPARE(rec.errors.size(), 1);
    QVERIFY(!capture.contains(QtDebugMsg, "MQTT reconnect attempt"));
}

void MqttBrokerTest::publishReachesMosquittoSub()
{
    Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    BrokerSubscriber witness(broker, "zv/out/#");
    // The witness has to be subscribed before the client publishes, since a message sent without
    // the retain flag is not kept for later subscribers.
    QVERIFY2(witness.start(), qPrintable(witness.output()));

    MqttClient client;
    // Created before connectToHost, so that the signal cannot be emitted unseen.
    QSignalSpy connected(&client, &MqttClient::connected);
    client.connectToHost(broker.host(), broker.port(), QString(), QString(), "zv-publisher");
    QVERIFY(connected.wait(5000));
    client.publish("zv/out/thread-1", BinaryPayload, 0, false);
    // A topic outside ASCII checks that its length is counted in UTF-8 bytes and not in
    // characters.
    client.publish("zv/out/话题", "second", 0, false);

    QVERIFY2(witness.waitForMessages(2), qPrintable(witness.output()));
    QCOMPARE(witness.messages().at(0).first, QStringLiteral("zv/out/thread-1"));
    QCOMPARE(witness.messages().at(0).second, BinaryPayload);
    QCOMPARE(witness.messages().at(1).first, QStringLiteral("zv/out/话题"));
    QCOMPARE(witness.messages().at(1).second, QByteArray("second"));
}

// Wildcards, an empty string and U+0000 are what MQTT forbids in the topic name of a PUBLISH; the
// wildcards are valid only in subscriptions.
void MqttBrokerTest::publishToATopicFilterIsRefused_data()
{
    QTest::addColumn<QString>("topic");
    QTest::newRow("multi-level wildcard") << QStringLiteral("zv/out/#");
    QTest::newRow("single-level wildcard") << QStringLiteral("zv/+/thread-1");
    QTest::newRow("empty") << QString();
    QTest::newRow("NUL") << QStringLiteral("zv/out/a") + QChar(0) + QStringLiteral("b");
}

// A topic from the service that is no topic name would make the broker end the whole session.
void MqttBrokerTest::publishToATopicFilterIsRefused()
{
    QFETCH(QString, topic);
    Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    BrokerSubscriber witness(broker, "zv/#");
    QVERIFY2(witness.start(), qPrintable(witness.output()));
    MqttClient client;
    Received rec(client);
    QSignalSpy disconnected(&client, &MqttClient::disconnected);
    client.connectToHost(broker.host(), broker.port(), QString(), QString(), "zv-filter");
    QTRY_COMPARE_WITH_TIMEOUT(rec.connected, 1, 5000);

    QVERIFY(!client.publish(topic, "refused", 0, false));
    // A valid message right behind the refused one shows that the session survived. It also marks
    // the place in the stream: anything the refused call had written would have reached the broker
    // before it.
    QVERIFY(client.publish("zv/out/thread-1", "after", 0, false));
    QVERIFY2(witness.waitForMessages(1), qPrintable(witness.output()));
    // Time for an unexpected second message; without the pause the size check could pass too
    // early.
    QTest::qWait(100);
    QCOMPARE(witness.messages().size(), 1);
    QCOMPARE(witness.messages().first().second, QByteArray("after"));
    QVERIFY(client.isConnected());
    QCOMPARE(disconnected.size(), 0);
    client.disconnectFromHost();
}

void MqttBrokerTest::mosquittoPubReachesMessageReceived()
{
    Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttClient client;
    Received rec(client);
    client.connectToHost(broker.host(), broker.port(), QString(), QString(), "zv-receiver");
    QTRY_COMPARE_WITH_TIMEOUT(rec.connected, 1, 5000);
    client.subscribe("zv/in/#", 0);

    QVERIFY2(publishUntilReceived(broker, rec, "zv/in/t1", BinaryPayload), qPrintable(broker.errorString()));
    // Only the first message is compared, because publishUntilReceived may have published more
    // than one copy.
    QCOMPARE(rec.messages.first().first, QStringLiteral("zv/in/t1"));
    QCOMPARE(rec.messages.first().second, BinaryPayload);
}

void MqttBrokerTest::restartedBrokerIsReconnectedAndResubscribed()
{
    Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttClient client;
    client.setReconnectInterval(300);
    // A slow restart may outlast the quick attempts; the later ones must still come soon.
    client.setMaxReconnectInterval(300);
    Received rec(client);
    client.connectToHost(broker.host(), broker.port(), QString(), QString(), "zv-restart");
    QTRY_COMPARE_WITH_TIMEOUT(rec.connected, 1, 5000);
    client.subscribe("zv/again", 0);

    broker.stop();
    // Waiting for the loss first makes sure that the second connected signal belongs to the
    // restarted broker. The client retries the address it was given, so the test relies on the
    // broker coming back on the same port.
    QTRY_VERIFY_WITH_TIMEOUT(!client.isConnected(), 5000);
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(rec.connected, 2, 8000);

    // The broker is new: only the re-subscription after the CONNACK can deliver this.
    QVERIFY(publishUntilReceived(broker, rec, "zv/again", "back"));
    QCOMPARE(rec.messages.first().second, QByteArray("back"));
}

void MqttBrokerTest::brokerBackAfterTheAttemptsRanOutIsReconnected()
{
    Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttClient client;
    client.setReconnectInterval(100);
    client.setMaxReconnectInterval(300);
    Received rec(client);
    client.connectToHost(broker.host(), broker.port(), QString(), QString(), "zv-outage");
    QTRY_COMPARE_WITH_TIMEOUT(rec.connected, 1, 5000);
    client.subscribe("zv/after", 0);

    broker.stop();
    // This error marks the end of the five quick attempts. Starting the broker only now means that
    // the second connection can come only from the attempts that go on at the longer interval.
    QTRY_VERIFY_WITH_TIMEOUT(rec.errors.contains("Max reconnect attempts (5) reached"), 10000);
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(rec.connected, 2, 8000);
    QVERIFY(publishUntilReceived(broker, rec, "zv/after", "still here"));
    client.disconnectFromHost();
}

void MqttBrokerTest::keepAliveHoldsAnAnsweringSession()
{
    Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttClient client;
    // Two seconds leave a loaded machine room before the broker's 1.5 x grace runs out.
    client.setKeepAlive(2);
    Received rec(client);
    client.connectToHost(broker.host(), broker.port(), QString(), QString(), "zv-keep");
    QTRY_COMPARE_WITH_TIMEOUT(rec.connected, 1, 5000);
    // Two PINGREQs answered: neither side ends the session.
    QTest::qWait(5000);
    QVERIFY(client.isConnected());
    // Catches a session that was lost and quietly restored. With an interval of 2 s the broker
    // gives up after 3 s without a packet, so missing pings would end the session within the 5 s
    // wait, and isConnected alone could be true again after a reconnect.
    QCOMPARE(rec.connected, 1);
    QVERIFY(rec.errors.isEmpty());
    client.disconnectFromHost();
}

void MqttBrokerTest::qosPublicationArrivesWhole_data()
{
    QTest::addColumn<int>("qos");
    QTest::newRow("QoS 1") << 1;
    QTest::newRow("QoS 2") << 2;
}

void MqttBrokerTest::qosPublicationArrivesWhole()
{
    QFETCH(int, qos);
    Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttClient client;
    Received rec(client);
    client.connectToHost(broker.host(), broker.port(), QString(), QString(), "zv-qos");
    QTRY_COMPARE_WITH_TIMEOUT(rec.connected, 1, 5000);
    client.subscribe("zv/qos", quint8(qos));

    // The probe proves that the subscription is active. The publication under test is sent just
    // once, and without the probe it could reach the broker before the SUBSCRIBE.
    QVERIFY(publishUntilReceived(broker, rec, "zv/qos", "probe"));
    // Leaves the list empty, so that the size of 1 below counts the real publication alone.
    rec.messages.clear();

    QVERIFY2(broker.publish("zv/qos", BinaryPayload, 5000, qos), qPrintable(broker.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(rec.messages.size(), 1, 5000);
    // The broker got its acknowledgement and sends nothing again.
    QTest::qWait(300);
    QCOMPARE(rec.messages.size(), 1);
    QCOMPARE(rec.messages.first().second, BinaryPayload);
    QVERIFY(client.isConnected());
}

void MqttBrokerTest::signOutDuringPendingReconnectOpensNoConnection()
{
    ZvTest::QtMessageCapture capture;
    Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttClient client;
    client.setReconnectInterval(300);
    Received rec(client);
    client.connectToHost(broker.host(), broker.port(), QString(), QString(), "zv-sign-out");
    QTRY_COMPARE_WITH_TIMEOUT(rec.connected, 1, 5000);

    broker.stop();
    // At this log line the attempt has been announced but its delay is still running, which is the
    // moment at which the sign-out has to cancel it.
    QTRY_VERIFY_WITH_TIMEOUT(capture.contains(QtDebugMsg, "MQTT reconnect attempt 1 of 5"), 5000);
    client.disconnectFromHost();
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // Four reconnect intervals with the broker up again: a forgotten timer would have connected by
    // now.
    QTest::qWait(1200);

    QCOMPARE(rec.connected, 1);
    QCOMPARE(client.state(), MqttConnectionState::Disconnected);
    // Asks the broker as well as the client. The first sign-in must still be in the log after the
    // restart, hence 1 and not 0; a second one would make it 2.
    QCOMPARE(broker.logText().count("as zv-sign-out"), 1);
}

void MqttBrokerTest::tlsWithTrustedCa()
{
    Broker broker(Broker::Mode::Tls);
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(broker.caCertificates());
    // The client is handed no TLS settings, so the test CA reaches it through the process default.
    // This must happen before connectToUrl.
    QSslConfiguration::setDefaultConfiguration(ssl);

    BrokerSubscriber witness(broker, "zv/tls");
    QVERIFY2(witness.start(), qPrintable(witness.output()));
    MqttClient client;
    Received rec(client);
    client.connectToUrl(QStringLiteral("mqtts://127.0.0.1:%1").arg(broker.port()), QString(), QString(), "zv-tls");
    QTRY_COMPARE_WITH_TIMEOUT(rec.connected, 1, 5000);
    QCOMPARE(client.transportKind(), MqttTransport::Kind::Tls);
    client.publish("zv/tls", BinaryPayload, 0, false);
    QVERIFY(witness.waitForMessages(1));
    QCOMPARE(witness.messages().first().second, BinaryPayload);

    client.subscribe("zv/tls-in", 0);
    QVERIFY(publishUntilReceived(broker, rec, "zv/tls-in", "secure"));
}

void MqttBrokerTest::tlsWithUntrustedCaFails()
{
    Broker broker(Broker::Mode::Tls);
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttClient client;
    // With a minute between attempts the error and the log belong to a single handshake.
    client.setReconnectInterval(60000);
    Received rec(client);
    client.connectToUrl(QStringLiteral("mqtts://127.0.0.1:%1").arg(broker.port()), "agent", "token-x", "zv-untrusted");
    QTRY_VERIFY_WITH_TIMEOUT(!rec.errors.isEmpty(), 5000);
    QTest::qWait(200);
    QVERIFY(!client.isConnected());
    QCOMPARE(rec.connected, 0);
    // The client id travels in the same CONNECT packet as user name and token. Its absence from
    // the broker's log shows that the client did not sign in over the unverified link.
    QVERIFY(!broker.logText().contains("zv-untrusted"));
}

void MqttBrokerTest::webSocketTransport_data()
{
    QTest::addColumn<bool>("secure");
    QTest::newRow("ws") << false;
    QTest::newRow("wss") << true;
}

void MqttBrokerTest::webSocketTransport()
{
    QFETCH(bool, secure);
    Broker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // The broker itself speaks plain MQTT over TCP here; the relay accepts the WebSocket side and
    // is given the broker's port.
    ZvTest::WebSocketRelay relay(broker.port());

    Broker certificates(Broker::Mode::Tls); // only its CA and server certificate are used
    if (secure) {
        // The second broker is prepared for its certificate files and not started; the traffic
        // goes through the plain one.
        QVERIFY2(certificates.prepare(), qPrintable(certificates.errorString()));
        QFile keyFile(certificates.serverKeyPath());
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        const QSslKey key(&keyFile, QSsl::Ec);
        // The key is read as an elliptic curve key. One of another kind would give a null key,
        // which is caught here and not later as an obscure handshake failure.
        QVERIFY(!key.isNull());
        relay.setCertificate(QSslCertificate::fromPath(certificates.serverCertificatePath()).value(0), key);
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(certificates.caCertificates());
        QSslConfiguration::setDefaultConfiguration(ssl);
    }
    // Comes after setCertificate, so that the relay has its certificate before the first client
    // can connect.
    QVERIFY(relay.listen());

    BrokerSubscriber witness(broker, "zv/ws");
    QVERIFY2(witness.start(), qPrintable(witness.output()));
    MqttClient client;
    Received rec(client);
    client.connectToUrl(QStringLiteral("%1://127.0.0.1:%2/websocket").arg(secure ? "wss" : "ws").arg(relay.port()),
                        QString(), QString(), "zv-ws");
    QTRY_COMPARE_WITH_TIMEOUT(rec.connected, 1, 5000);
    QCOMPARE(relay.requestPath(), QStringLiteral("/websocket"));
    // MQTT over WebSocket requires the client to offer this subprotocol in its upgrade request.
    QCOMPARE(relay.subprotocol(), QStringLiteral("mqtt"));

    client.publish("zv/ws", BinaryPayload, 0, false);
    QVERIFY(witness.waitForMessages(1));
    QCOMPARE(witness.messages().first().second, BinaryPayload);

    client.subscribe("zv/ws-in", 0);
    QVERIFY(publishUntilReceived(broker, rec, "zv/ws-in", "framed"));
    QCOMPARE(rec.messages.first().second, QByteArray("framed"));
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(MqttBrokerTest)
#include "tst_mqtt_broker.moc"
