/*
 * Tests how an MQTT message handler turns publications into signals, puts messages and receipts on
 * the wire, and keeps its subscriptions. Most tests talk to one real mosquitto broker shared by
 * the whole run; those that depend on exact packets, timing or a dropped connection use a scripted
 * fake broker instead. Each test gets a fresh client and handler, and whatever the handler emits
 * is appended to one list that the tests inspect. Since an absence cannot be waited for, a test
 * publishes a sentinel behind the payload in question, or waits a short fixed time, before it
 * counts. Fixtures are encoded and captured payloads decoded through protoc, apart from the
 * handler's own code.
 */
#include "mqtt/MqttClient.h"
#include "mqtt/MqttMessageHandler.h"
#include "mqtt/MqttPacket.h"
#include "support/Broker.h"
#include "support/FakeMqttBroker.h"
#include "support/ProtocTool.h"
#include "support/QtMessageCapture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using ZvTest::Broker;
using ZvTest::BrokerSubscriber;
using ZvTest::FakeMqttBroker;
using ZvTest::ProtocTool;
using ZvTest::QtMessageCapture;

namespace {

// The topic that thread t-1 holds throughout these tests. It matches the thread uid in sentinel()
// and makeThread(), so a sentinel sent here is accepted even once the handler ties the topic to
// its thread.
const QString kTopic = QStringLiteral("org/agent/t-1");

// What the handler emitted, in order: signal name and its text arguments.
struct Emitted
{
    QString signal;
    // For messageReceived these are the uid, type string and content string read from the message;
    // for the other signals they are the signal's own arguments in their order. The first entry is
    // therefore a message uid in one case and a thread uid in the others.
    QStringList args;
    // Set only for messageReceived and null for every other signal, so check the signal name
    // before dereferencing it.
    MessagePtr message;
};

// Turns protobuf text format into wire bytes. A fixture protoc rejects ends the whole run through
// qFatal, because a broken fixture would otherwise look like a handler that drops messages.
QByteArray encoded(const QByteArray &text)
{
    bool ok = false;
    const QByteArray bytes = ProtocTool::encode(QStringLiteral("Message"), text, &ok);
    if (!ok)
        qFatal("protoc could not encode the fixture: %s", text.constData());
    return bytes;
}

// The uid is fixed and only the topic varies. Tests pass an empty topic to get a valid thread
// whose messages cannot be published.
ThreadPtr makeThread(const QString &topic)
{
    auto thread = ThreadPtr::create();
    thread->uid = QStringLiteral("t-1");
    thread->topic = topic;
    return thread;
}

// The topic of each SUBSCRIBE among the packets, in order.
QStringList subscribedTopics(const QList<QByteArray> &packets)
{
    QStringList topics;
    for (const QByteArray &packet : packets) {
        // 0x82 is the SUBSCRIBE packet type 8 in the high nibble with the flag bits 0010 that MQTT
        // requires in the low one. CONNECT and other packets are skipped.
        if (quint8(packet.at(0)) != 0x82)
            continue;
        // The remaining-length field takes one to four bytes, so the start of the body has to be
        // computed from its decoded size.
        const MqttPacket::LengthResult length = MqttPacket::decodeRemainingLength(packet.constData() + 1, packet.size() - 1);
        const QByteArray body = packet.mid(1 + length.fieldSize);
        // The body starts with a two-byte packet identifier, then the filter's length in two
        // bytes, high byte first. For org/agent/t-1 these are 0 and 13, and the 13 bytes from
        // offset 4 are the topic. Only the first filter of a packet is read.
        const int size = (quint8(body.at(2)) << 8) | quint8(body.at(3));
        topics << QString::fromUtf8(body.mid(4, size));
    }
    return topics;
}

// The nickname is not ASCII and the avatar is set, so the wire checks can tell whether the profile
// was sent along and whether its UTF-8 text survived.
UserPtr makeUser()
{
    auto user = UserPtr::create();
    user->uid = QStringLiteral("u-1");
    user->nickname = QStringLiteral("客服小王");
    user->avatar = QStringLiteral("http://127.0.0.1/a.png");
    return user;
}

} // namespace

// init() and cleanup() run around each test function and each of its data rows, so no
// subscription, receipt record or emitted signal carries over from one row to the next. Only the
// broker and the client counter outlive a test.
class MqttMessageHandlerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // receiving
    void payloadReachesItsSignal_data();
    void payloadReachesItsSignal();
    void malformedPayloadGivesOnlyWarnings_data();
    void malformedPayloadGivesOnlyWarnings();
    void whitespaceLedJsonIsReadAsJson_data();
    void whitespaceLedJsonIsReadAsJson();
    void threadTopicSpeaksOnlyForItsThreads_data();
    void threadTopicSpeaksOnlyForItsThreads();
    void aRecallNamingNoPossibleUidIsDropped_data();
    void aRecallNamingNoPossibleUidIsDropped();

    // sending
    void sendOperationOnTheWire_data();
    void sendOperationOnTheWire();
    void publishesWithQosZeroAndNoRetain();
    void unpublishedSendEcho_data();
    void unpublishedSendEcho();
    void nullThreadOrUserSendsNothing();
    void sendOnASilentSessionIsNotReportedSent();

    // receipts
    void readReceiptIsSentOncePerMessage();
    void readReceiptAfterDeliveredIsPublished();
    void unpublishedReceiptIsTriedAgain();
    void recordedUidsSuppressBothReceiptsUntilTheSetsOverflow();
    void eachReceiptRecordIsBounded();

    // subscriptions
    void threadSubscribedWhileDisconnectedIsSubscribedOnConnect();
    void threadTopicThatIsAFilterIsNotSubscribed();
    void eachTopicIsSubscribedOncePerConnection();
    void unsubscribedThreadIsNotSubscribedAgain();
    void threadSharingATopicStillReceivesWhenTheOtherIsDropped();
    void publicationOnATopicNoThreadHoldsAnyMoreIsDropped();
    void queueTopicIsSubscribedOnlyWhileConnected();
    void threadUnsubscribedWhileDisconnectedStaysUnsubscribed();
    void signInAsAnotherUserForgetsThePreviousThreads();

private:
    bool connectClient();
    bool waitForEmitted(int count, int timeoutMs = 5000);
    // Publishes through mosquitto_pub and waits for the handler to emit count more signals.
    bool deliver(const QString &topic, const QByteArray &payload, int count);
    QByteArray sentinel(const QString &uid) const;
    // Our own publication comes back only once the broker has taken our SUBSCRIBE before it.
    bool waitUntilSubscribed(const QString &topic);

    // Started once in initTestCase() and shared by all tests, which is why tests must not leave
    // retained publications on it.
    std::unique_ptr<Broker> m_broker;
    std::unique_ptr<MqttClient> m_client;
    // Not owned here: the handler is a child of m_client and dies with it.
    MqttMessageHandler *m_handler = nullptr;
    // Filled by the slots connected in init(). waitUntilSubscribed() empties it as well, so counts
    // taken after that call start from zero.
    QList<Emitted> m_emitted;
    // Gives each connection to the shared broker its own client id. A broker closes an existing
    // session when a second client connects with the same id, so reused ids could let one test
    // disturb another.
    int m_clientNumber = 0;
};

void MqttMessageHandlerTest::initTestCase()
{
    // When initTestCase() fails, Qt Test runs none of the test functions, so a machine without
    // mosquitto or protoc reports one clear reason instead of a failure per test.
    QVERIFY2(Broker::isAvailable(), "mosquitto not installed");
    QVERIFY2(ProtocTool::available(), "protoc not found");
    m_broker = std::make_unique<Broker>();
    QVERIFY2(m_broker->start(), qPrintable(m_broker->errorString()));
}

void MqttMessageHandlerTest::init()
{
    m_emitted.clear();
    m_client = std::make_unique<MqttClient>();
    // The client is passed both as the connection to work with and as the QObject parent, which
    // ties the handler's lifetime to it.
    m_handler = new MqttMessageHandler(m_client.get(), m_client.get());
    m_handler->init();
    // Builds a slot for the signals with two string arguments. Capturing the bare pointer is
    // enough because the names passed in are string literals, which live as long as the program.
    auto record = [this](const char *signal) {
        return [this, signal](const QString &a, const QString &b) {
            m_emitted.append({QString::fromLatin1(signal), {a, b}, {}});
        };
    };
    // The message pointer is kept next to the three texts so that tests can look at further
    // fields, such as the status or the user, after the signal has returned.
    connect(m_handler, &MqttMessageHandler::messageReceived, this, [this](const MessagePtr &m) {
        m_emitted.append({QStringLiteral("messageReceived"), {m->uid, m->getTypeString(), m->getContentString()}, m});
    });
    connect(m_handler, &MqttMessageHandler::typingReceived, this, record("typingReceived"));
    connect(m_handler, &MqttMessageHandler::readReceiptReceived, this, record("readReceiptReceived"));
    connect(m_handler, &MqttMessageHandler::deliveredReceiptReceived, this, record("deliveredReceiptReceived"));
    connect(m_handler, &MqttMessageHandler::noticeReceived, this, record("noticeReceived"));
    // A recall also says who asks for it.
    connect(m_handler, &MqttMessageHandler::messageRecalled, this,
            [this](const QString &thread, const QString &message, const QString &user) {
                m_emitted.append({QStringLiteral("messageRecalled"), {thread, message, user}, {}});
            });
}

void MqttMessageHandlerTest::cleanup()
{
    if (m_client)
        m_client->disconnectFromHost();
    m_client.reset(); // deletes the handler, its child
    // The pointer dangles once the client is gone, so it is cleared until the next init() assigns
    // a new handler.
    m_handler = nullptr;
}

// Connects to the shared broker without credentials and spins the event loop until the client
// reports itself connected. Anything the handler does on connect has a chance to run in this wait,
// so tests register threads before or after this call deliberately.
bool MqttMessageHandlerTest::connectClient()
{
    m_client->connectToHost(m_broker->host(), m_broker->port(), QString(), QString(),
                            QStringLiteral("zv-handler-%1").arg(++m_clientNumber));
    return QTest::qWaitFor([this] { return m_client->isConnected(); }, 10000);
}

// Returns as soon as at least count signals are recorded in total, not count new ones. It cannot
// notice surplus signals, so tests that care compare the exact size of m_emitted afterwards.
bool MqttMessageHandlerTest::waitForEmitted(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_emitted.size() >= count; }, timeoutMs);
}

// The count is relative to what was recorded on entry. It must include signals still due from an
// earlier publish: a recall published just before a sentinel makes the count 2, since neither has
// been read when this method starts.
bool MqttMessageHandlerTest::deliver(const QString &topic, const QByteArray &payload, int count)
{
    const int before = m_emitted.size();
    if (!m_broker->publish(topic, payload)) {
        // Logs the publisher's error so that a failure of the tool can be told from a handler that
        // stayed silent; both make this method return false.
        qWarning("mosquitto_pub: %s", qPrintable(m_broker->errorString()));
        return false;
    }
    return waitForEmitted(before + count);
}

// Publishes a probe through the client itself and waits for it to come back as a signal. The probe
// names thread t-1, so it works only on topics where the handler accepts that thread: its own
// topic, a queue topic, or one that no thread has held.
bool MqttMessageHandlerTest::waitUntilSubscribed(const QString &topic)
{
    const int before = m_emitted.size();
    m_client->publish(topic, sentinel(QStringLiteral("probe")), 0, false);
    if (!waitForEmitted(before + 1))
        return false;
    // Removes the probe, along with anything recorded earlier, so the test that follows can index
    // from zero.
    m_emitted.clear();
    return true;
}

// Builds a plain text message whose uid comes back as the first recorded argument, which is how
// tests recognise it among other signals.
QByteArray MqttMessageHandlerTest::sentinel(const QString &uid) const
{
    // Of thread t-1, which may hold kTopic.
    return encoded("uid: \"" + uid.toUtf8() + "\" type: \"TEXT\" content: \"sentinel\" thread { uid: \"t-1\" }");
}

// ---- receiving ----

void MqttMessageHandlerTest::payloadReachesItsSignal_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QStringList>("args");

    // Shared start of the protobuf rows. Its uid m-1 is the message's own, whereas receipts and
    // recalls name their target m-0 in the content, so a handler that mixed up the two would fail
    // these rows.
    const QByteArray head = "uid: \"m-1\" thread { uid: \"t-1\" topic: \"org/agent/t-1\" } "
                            "user { uid: \"u-1\" nickname: \"Ann\" } ";
    QTest::newRow("protobuf text message") << encoded(head + "type: \"TEXT\" content: \"hello\"")
                                           << "messageReceived" << QStringList{"m-1", "TEXT", "hello"};
    // The text format unescapes the content to a JSON object. The preview shows its label behind
    // the image marker, which proves that the object was read as a record and not kept as plain
    // text.
    QTest::newRow("protobuf content object is read as the content record")
        << encoded(head + R"(type: "IMAGE" content: "{\"url\":\"http://127.0.0.1/i.png\",\"label\":\"cat\"}")")
        << "messageReceived" << QStringList{"m-1", "IMAGE", "[图片] cat"};
    QTest::newRow("protobuf unknown type reads as text")
        << encoded(head + "type: \"NO_SUCH_TYPE\" content: \"x\"") << "messageReceived"
        << QStringList{"m-1", "TEXT", "x"};
    QTest::newRow("protobuf typing") << encoded(head + "type: \"TYPING\" content: \"{}\"") << "typingReceived"
                                     << QStringList{"t-1", "u-1"};
    QTest::newRow("protobuf recall") << encoded(head + "type: \"RECALL\" content: \"m-0\"") << "messageRecalled"
                                     << QStringList{"t-1", "m-0", "u-1"};
    QTest::newRow("protobuf read receipt") << encoded(head + "type: \"READ\" content: \"m-0\"")
                                           << "readReceiptReceived" << QStringList{"t-1", "m-0"};
    // Receipts are understood in both forms: the bare uid, as in the read receipt row, and the uid
    // inside a text record, as here.
    QTest::newRow("protobuf delivered receipt, content as the record we send")
        << encoded(head + R"(type: "DELIVERED" content: "{\"text\":\"m-0\"}")") << "deliveredReceiptReceived"
        << QStringList{"t-1", "m-0"};
    QTest::newRow("protobuf notice") << encoded(head + "type: \"NOTICE\" content: \"客服已接入\"")
                                     << "noticeReceived" << QStringList{"t-1", "客服已接入"};
    // The JSON rows name thread t-9 although they arrive on the topic of t-1. They pass because
    // the test subscribes through the client directly, so no thread holds the topic.
    QTest::newRow("json read receipt through the fallback")
        << QByteArray(R"({"uid":"j-1","type":"READ","threadUid":"t-9","content":"m-7"})") << "readReceiptReceived"
        << QStringList{"t-9", "m-7"};
    QTest::newRow("json text message through the fallback")
        << QByteArray(R"({"uid":"j-2","type":"TEXT","threadUid":"t-9","content":{"text":"hi"}})")
        << "messageReceived" << QStringList{"j-2", "TEXT", "hi"};
}

void MqttMessageHandlerTest::payloadReachesItsSignal()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, signal);
    QFETCH(QStringList, args);

    QVERIFY(connectClient());
    // Subscribes at the client and not through subscribeToThread(). With a thread registered, the
    // handler would accept only that thread's messages here and the rows for t-9 would be dropped.
    m_client->subscribe(kTopic, 0);
    QVERIFY(waitUntilSubscribed(kTopic));
    QVERIFY(deliver(kTopic, payload, 1));
    // a sentinel behind it shows that nothing else was emitted for the payload
    QVERIFY(deliver(kTopic, sentinel("s-1"), 1));
    // Exactly two signals: the payload's and the sentinel's. A payload that set off a second
    // signal would make it three.
    QCOMPARE(m_emitted.size(), 2);
    QCOMPARE(m_emitted[0].signal, signal);
    QCOMPARE(m_emitted[0].args, args);

    // The first byte of a protobuf message that has field 1 as a string is (1 << 3) | 2 = 10, a
    // newline, while the JSON rows start with a brace. The checks below apply to protobuf rows
    // only, as the JSON ones carry no user.
    if (signal == "messageReceived" && payload.startsWith('\n')) { // protobuf: field 1 comes first
        const MessagePtr m = m_emitted[0].message;
        QCOMPARE(m->threadUid, QStringLiteral("t-1"));
        QCOMPARE(m->userUid, QStringLiteral("u-1"));
        QCOMPARE(m->userName, QStringLiteral("Ann"));
    }
}

void MqttMessageHandlerTest::malformedPayloadGivesOnlyWarnings_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("parserWarning"); // "Failed to parse message:" before "Failed to deserialize message"

    const QByteArray good = encoded("uid: \"m-1\" type: \"TEXT\" content: \"a rather long text\"");
    QTest::newRow("random bytes") << QByteArray::fromHex("ff13a7005bc2ee01997f") << true;
    // Leaves the last field incomplete, so the parser runs out of input.
    QTest::newRow("truncated protobuf") << good.left(good.size() - 5) << true;
    QTest::newRow("invalid UTF-8 in a string field") << QByteArray::fromHex("0a026d311a02c328") << true;
    // This row and the next are well-formed JSON that simply holds no usable message, so only the
    // second warning is expected. Cut-off JSON, like the broken protobuf rows, gives both.
    QTest::newRow("json array") << QByteArray(R"([{"uid":"m-1","type":"TEXT"}])") << false;
    QTest::newRow("json object without uid") << QByteArray(R"({"type":"TEXT","content":"x"})") << false;
    QTest::newRow("json cut short") << QByteArray(R"({"uid":"m-1","type":)") << true;
}

void MqttMessageHandlerTest::malformedPayloadGivesOnlyWarnings()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, parserWarning);

    QVERIFY(connectClient());
    m_client->subscribe(kTopic, 0);
    QVERIFY(waitUntilSubscribed(kTopic));
    // Starts after the connection and the probe are done, so the warnings counted below can only
    // come from the payload and the sentinel.
    QtMessageCapture capture;
    QVERIFY(m_broker->publish(kTopic, payload));
    // By the time the sentinel has come back, the malformed payload sent before it on the same
    // topic has been handled too, so its warnings are already captured and a missing signal is
    // really missing. It also shows that the handler keeps working after bad input.
    QVERIFY(deliver(kTopic, sentinel("s-2"), 1));
    QCOMPARE(m_emitted.size(), 1);
    QCOMPARE(m_emitted[0].args.value(0), QStringLiteral("s-2"));
    QCOMPARE(capture.count(QtWarningMsg, "Failed to deserialize message"), 1);
    QCOMPARE(capture.count(QtWarningMsg, "Failed to parse message:"), parserWarning ? 1 : 0);
}

void MqttMessageHandlerTest::aRecallNamingNoPossibleUidIsDropped_data()
{
    QTest::addColumn<QString>("target");  // the uid the recall names
    QTest::addColumn<QString>("recaller"); // its sender
    QTest::addColumn<bool>("passed");

    // The limit is inclusive: a uid of exactly UidLengthMax units passes and one of UidLengthMax +
    // 1 is dropped. Both the recalled uid and the sender's are tested at either side of it.
    const QString atBound(Message::UidLengthMax, QLatin1Char('a'));
    const QString pastBound = atBound + QLatin1Char('b');
    QTest::newRow("a uid as long as any can be") << atBound << "u-1" << true;
    QTest::newRow("a sender as long as any can be") << "m-0" << atBound << true;
    QTest::newRow("one unit longer") << pastBound << "u-1" << false;
    // 512 * 1024 = 524288 units, far above the limit, so an uncut uid in any log line would break
    // the length check in the test.
    QTest::newRow("512 Ki units") << QString(512 * 1024, QLatin1Char('c')) << "u-1" << false;
    QTest::newRow("a sender one unit longer") << "m-0" << pastBound << false;
}

// No message has a uid longer than any uid can be: a recall naming one is dropped, and the warning
// names what it named cut, so a peer's megabyte leaves no megabyte line.
void MqttMessageHandlerTest::aRecallNamingNoPossibleUidIsDropped()
{
    QFETCH(QString, target);
    QFETCH(QString, recaller);
    QFETCH(bool, passed);

    QVERIFY(connectClient());
    m_client->subscribe(kTopic, 0);
    QVERIFY(waitUntilSubscribed(kTopic));
    QtMessageCapture capture;
    const QByteArray recall = encoded("uid: \"r-1\" type: \"RECALL\" content: \"" + target.toUtf8()
                                      + "\" thread { uid: \"t-1\" } user { uid: \"" + recaller.toUtf8() + "\" }");
    QVERIFY(m_broker->publish(kTopic, recall));
    // Nothing is read while mosquitto_pub runs: the recall's signal is still to come as well.
    QVERIFY(deliver(kTopic, sentinel("s-3"), passed ? 2 : 1));
    // A recall that passes gives its own signal and then the sentinel's; a dropped one leaves only
    // the sentinel's.
    QCOMPARE(m_emitted.size(), passed ? 2 : 1);
    if (passed)
        QCOMPARE(m_emitted[0].args, (QStringList{"t-1", target, recaller}));
    QCOMPARE(m_emitted.last().args.value(0), QStringLiteral("s-3"));

    const QStringList dropped = capture.texts(QtWarningMsg).filter("Dropped recall naming no message:");
    QCOMPARE(dropped.size(), passed ? 0 : 1);
    // Covers debug lines as well as warnings, for accepted and dropped recalls alike: wherever the
    // uid is logged, it has to be cut first.
    for (const QString &line : capture.texts(QtDebugMsg) + capture.texts(QtWarningMsg))
        QVERIFY2(line.size() < 1000, qPrintable(line.left(80) + " … " + QString::number(line.size())));
    if (!passed) {
        // Each dropped row has just one uid over the limit, so the one the warning must name
        // follows from the target's length.
        const QString named = target.size() > Message::UidLengthMax ? target : recaller;
        // The warning holds the first UidLengthMax units, an ellipsis and the full length. A uid
        // one unit too long is shown without its last character, followed by the number
        // UidLengthMax + 1.
        QVERIFY2(dropped.first().contains(named.left(Message::UidLengthMax) + "… (" + QString::number(named.size())),
                 qPrintable(dropped.first()));
    }
}

// The rows test how JSON and protobuf are told apart. Their sizes are chosen so that some payloads
// are valid in both formats, which means a handler that tried protobuf first would not fail but
// would return a wrong message.
void MqttMessageHandlerTest::whitespaceLedJsonIsReadAsJson_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("content");

    // A text message whose JSON text is exactly size bytes long, and its text.
    const QByteArray head = R"({"uid":"j-1","type":"TEXT","content":")";
    const QByteArray tail = R"("})";
    // The head is 38 bytes and the tail 2, so size 124 leaves 84 letters. With the newline in
    // front the payload is 125 bytes: a tag, "{" as the length 123, and 123 bytes of string. Size
    // 120 works likewise after a space: 121 bytes are a tag, its varint, a tag, the length 117 and
    // 117 bytes. Changing the head or the sizes breaks this match.
    const auto text = [&](qsizetype size) { return QString(size - head.size() - tail.size(), QLatin1Char('a')); };
    const auto object = [&](qsizetype size) { return head + text(size).toLatin1() + tail; };
    // Whitespace and "{" are protobuf bytes too. "\n{" opens a 123-byte string field 1 (the uid),
    // which here ends exactly with the payload: read as protobuf, the JSON text is the uid.
    QTest::newRow("newline, the rest would be a protobuf uid") << "\n" + object(124) << "j-1" << "TEXT" << text(124);
    // " {" is a varint, then '"' opens a string field of 'u' (117) bytes: read as protobuf, a
    // message without uid, dropped.
    QTest::newRow("space, would be a protobuf without uid") << " " + object(120) << "j-1" << "TEXT" << text(120);
    QTest::newRow("tab") << "\t" + object(100) << "j-1" << "TEXT" << text(100);
    QTest::newRow("CR LF") << "\r\n" + object(100) << "j-1" << "TEXT" << text(100);
    QTest::newRow("blanks and newlines around a receipt")
        << QByteArray("  \n\n  {\"uid\":\"j-2\",\"type\":\"READ\",\"content\":\"m-7\"}\n") << "j-2" << "READ" << "m-7";
    // A protobuf message whose first field is 123 bytes long starts with "\n{": it is not JSON,
    // so it is read as protobuf all the same.
    const QByteArray uid(123, 'u');
    // The counterpart of the first row: the same two leading bytes, but here the rest does not
    // parse as JSON. It guards against choosing the format by the first bytes alone.
    QTest::newRow("protobuf that starts like JSON") << encoded("uid: \"" + uid + "\" type: \"TEXT\" content: \"pb\"")
                                                    << QString::fromLatin1(uid) << "TEXT" << "pb";
}

void MqttMessageHandlerTest::whitespaceLedJsonIsReadAsJson()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, uid);
    QFETCH(QString, type);
    QFETCH(QString, content);
    // Calls the decoder directly, without any broker or connection, so no check of topic or thread
    // takes part.
    const MessagePtr message = m_handler->deserializeMessage(payload);
    QCOMPARE(message->uid, uid);
    QCOMPARE(message->getTypeString(), type);
    QCOMPARE(message->getContentString(), content);
}

void MqttMessageHandlerTest::threadTopicSpeaksOnlyForItsThreads_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("threadUid");
    QTest::addColumn<QString>("signal"); // empty: dropped

    const QString t3 = QStringLiteral("org/agent/t-3");
    const QString shared = QStringLiteral("org/group/g-1");
    const QString queue = MqttMessageHandler::TOPIC_QUEUE_PREFIX + QStringLiteral("q-1");
    // In the dropped rows t-1 is a thread the handler knows, but it holds another topic. Being
    // registered somewhere is not enough: a thread's messages count only on the topic it holds.
    // One row per type shows that no kind of message escapes the check.
    QTest::newRow("text naming another thread") << t3 << QByteArray("TEXT") << QByteArray("t-1") << QString();
    QTest::newRow("read receipt naming another thread") << t3 << QByteArray("READ") << QByteArray("t-1") << QString();
    QTest::newRow("delivered naming another thread") << t3 << QByteArray("DELIVERED") << QByteArray("t-1") << QString();
    QTest::newRow("recall naming another thread") << t3 << QByteArray("RECALL") << QByteArray("t-1") << QString();
    QTest::newRow("typing naming another thread") << t3 << QByteArray("TYPING") << QByteArray("t-1") << QString();
    QTest::newRow("notice naming another thread") << t3 << QByteArray("NOTICE") << QByteArray("t-1") << QString();
    // A message without a thread uid cannot be matched to a holder of the topic, so it is dropped
    // like one that names the wrong thread.
    QTest::newRow("text naming no thread") << t3 << QByteArray("TEXT") << QByteArray() << QString();
    QTest::newRow("text of the topic's thread") << t3 << QByteArray("TEXT") << QByteArray("t-3") << "messageReceived";
    QTest::newRow("recall of the topic's thread") << t3 << QByteArray("RECALL") << QByteArray("t-3")
                                                  << "messageRecalled";
    // The topic is held by t-4 and t-5. This message names t-5, the second to register, so the
    // handler has to remember every holder and not just the first.
    QTest::newRow("either thread of a shared topic") << shared << QByteArray("READ") << QByteArray("t-5")
                                                     << "readReceiptReceived";
    // A queue topic belongs to no single thread, so a message of any thread passes.
    QTest::newRow("queue topic, any thread") << queue << QByteArray("TEXT") << QByteArray("t-1") << "messageReceived";
}

void MqttMessageHandlerTest::threadTopicSpeaksOnlyForItsThreads()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, threadUid);
    QFETCH(QString, signal);

    QVERIFY(connectClient());
    m_handler->subscribeToThread(QStringLiteral("t-1"), kTopic);
    m_handler->subscribeToThread(QStringLiteral("t-3"), QStringLiteral("org/agent/t-3"));
    // From here on two threads hold one topic, and messages of either have to pass on it.
    m_handler->subscribeToThread(QStringLiteral("t-4"), QStringLiteral("org/group/g-1"));
    m_handler->subscribeToThread(QStringLiteral("t-5"), QStringLiteral("org/group/g-1"));
    // A thread that moved to another topic no longer speaks for its old one.
    m_handler->subscribeToThread(QStringLiteral("t-6"), QStringLiteral("org/agent/t-3"));
    // The move takes t-6 off the topic of t-3 while t-3 itself stays there. The check on the
    // warning below relies on this: it must list t-3 as a holder and not t-6.
    m_handler->subscribeToThread(QStringLiteral("t-6"), QStringLiteral("org/agent/t-6"));
    // Subscribed last, on the same connection: once its probe is back, so are the others.
    m_handler->subscribeToQueue(QStringLiteral("q-1"));
    QVERIFY(waitUntilSubscribed(MqttMessageHandler::TOPIC_QUEUE_PREFIX + QStringLiteral("q-1")));

    QtMessageCapture capture;
    // A recognisable text for the published message, searched for in the log at the end of the
    // test.
    const QByteArray content = "secret words";
    QVERIFY(m_broker->publish(topic, encoded("uid: \"x-1\" type: \"" + type + "\" content: \"" + content
                                             + "\" thread { uid: \"" + threadUid + "\" } user { uid: \"p-1\" }")));
    // A sentinel of the topic's own thread behind it shows what the publication gave.
    const QByteArray own = topic == kTopic ? "t-1" : topic.endsWith("t-3") ? "t-3" : "t-4";
    // The sentinel names a thread that may speak on the topic. Queue topics fall through to t-4,
    // which works because they accept any thread. Two signals are awaited when the publication
    // itself should pass, and one when it should be dropped.
    QVERIFY(deliver(topic, encoded("uid: \"s-1\" type: \"TEXT\" thread { uid: \"" + own + "\" }"),
                    signal.isEmpty() ? 1 : 2));
    QCOMPARE(m_emitted.last().args.value(0), QStringLiteral("s-1"));
    const QStringList dropped = capture.texts(QtWarningMsg).filter(QStringLiteral("Dropped a publication"));
    if (signal.isEmpty()) {
        QCOMPARE(m_emitted.size(), 1);
        QCOMPARE(dropped.size(), 1);
        QVERIFY2(dropped.at(0).contains(topic) && dropped.at(0).contains(QStringLiteral("t-3"))
                     && dropped.at(0).contains(QLatin1String(threadUid)),
                 qPrintable(dropped.at(0)));
        QVERIFY(!dropped.at(0).contains(QStringLiteral("t-6")));
        // A dropped message must not put its content into the log, at debug level or as a warning.
        // The warning gives the topic and the threads involved instead.
        for (const QString &line : capture.texts(QtWarningMsg) + capture.texts(QtDebugMsg))
            QVERIFY2(!line.contains(QLatin1String(content)), qPrintable(line));
    } else {
        QCOMPARE(m_emitted.size(), 2);
        QCOMPARE(m_emitted.at(0).signal, signal);
        QVERIFY(dropped.isEmpty());
    }
}

// ---- sending ----

void MqttMessageHandlerTest::sendOperationOnTheWire_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("content");     // the payload's content field
    QTest::addColumn<QString>("wireStatus");  // the payload's status field
    // Chat messages carry the sender's nickname and avatar. Typing, receipts and recalls carry
    // only the user's uid.
    QTest::addColumn<bool>("profile");        // nickname and avatar sent along
    QTest::addColumn<QString>("echoStatus");  // empty: no local echo
    QTest::addColumn<QString>("echoPreview"); // the echo's content as the chat shows it

    QTest::newRow("text") << "text" << "TEXT" << R"({"text":"你好"})" << "SENDING" << true << "SENT" << "你好";
    QTest::newRow("image") << "image" << "IMAGE" << R"({"url":"http://127.0.0.1/i.png"})" << "SENDING" << true
                           << "SENT" << "[图片]";
    // the echo keeps a file record, not an image record read back from the shared "url" key
    QTest::newRow("file") << "file" << "FILE" << R"({"name":"报告.pdf","size":2048,"url":"http://127.0.0.1/f.pdf"})"
                          << "SENDING" << true << "SENT" << "[文件] 报告.pdf";
    // From this row on nothing is echoed locally, because these messages are no entries in the
    // chat.
    QTest::newRow("typing") << "typing" << "TYPING" << "{}" << "SENDING" << false << "" << "";
    QTest::newRow("read receipt") << "read" << "READ" << R"({"text":"m-9"})" << "SENDING" << false << "" << "";
    QTest::newRow("delivered receipt") << "delivered" << "DELIVERED" << R"({"text":"m-9"})" << "SENDING" << false
                                       << "" << "";
    // A recall leaves with status SENT, while all the other operations put SENDING on the wire.
    QTest::newRow("recall") << "recall" << "RECALL" << R"({"text":"m-9"})" << "SENT" << false << "" << "";
}

// Sends one message through the handler, reads it back with an independent subscriber, and
// compares both the wire fields and the local echo.
void MqttMessageHandlerTest::sendOperationOnTheWire()
{
    QFETCH(QString, operation);
    QFETCH(QString, type);
    QFETCH(QString, content);
    QFETCH(QString, wireStatus);
    QFETCH(bool, profile);
    QFETCH(QString, echoStatus);
    QFETCH(QString, echoPreview);

    QVERIFY(connectClient());
    // The witness has its own connection and has to be listening before the send: a publication
    // without retain is not kept for subscribers that come later.
    BrokerSubscriber witness(*m_broker, kTopic);
    QVERIFY(witness.start());

    const ThreadPtr thread = makeThread(kTopic);
    const UserPtr user = makeUser();
    if (operation == "text")
        m_handler->sendTextMessage(thread, QStringLiteral("你好"), user);
    else if (operation == "image")
        m_handler->sendImageMessage(thread, QStringLiteral("http://127.0.0.1/i.png"), user);
    else if (operation == "file")
        m_handler->sendFileMessage(thread, QStringLiteral("http://127.0.0.1/f.pdf"), QStringLiteral("报告.pdf"), 2048,
                                   user);
    else if (operation == "typing")
        m_handler->sendTypingMessage(thread, user);
    else if (operation == "read")
        m_handler->sendReadReceipt(thread, QStringLiteral("m-9"), user);
    else if (operation == "delivered")
        m_handler->sendDeliveredReceipt(thread, QStringLiteral("m-9"), user);
    else
        m_handler->sendRecallMessage(thread, QStringLiteral("m-9"), user);

    QVERIFY(witness.waitForMessages(1));
    QCOMPARE(witness.messages().size(), 1);
    QCOMPARE(witness.messages()[0].first, kTopic);

    bool ok = false;
    // Nested fields come out under dotted names such as thread.uid, so one flat map covers the
    // whole message.
    const QMap<QString, QString> wire = ProtocTool::textFields(ProtocTool::decode("Message", witness.messages()[0].second, &ok));
    QVERIFY(ok);
    QCOMPARE(wire.value("type"), type);
    // Compared as parsed objects, so neither key order nor spacing in the JSON matters.
    QCOMPARE(QJsonDocument::fromJson(wire.value("content").toUtf8()).object(),
             QJsonDocument::fromJson(content.toUtf8()).object());
    QCOMPARE(wire.value("status"), wireStatus);
    QCOMPARE(wire.value("channel"), QStringLiteral("HTTP"));
    QCOMPARE(wire.value("thread.uid"), QStringLiteral("t-1"));
    QCOMPARE(wire.value("user.uid"), QStringLiteral("u-1"));
    QCOMPARE(wire.value("user.nickname"), profile ? makeUser()->nickname : QString());
    QCOMPARE(wire.value("user.avatar"), profile ? makeUser()->avatar : QString());
    // Fields left unset must be absent from the wire. In particular, the thread is identified by
    // its uid alone although the local object has a topic.
    QVERIFY(!wire.contains("thread.topic") && !wire.contains("user.type") && !wire.contains("extra"));
    // The uid has to parse as a UUID. Since QUuid accepts the form with braces as well, the next
    // line rules that one out.
    QVERIFY(QUuid::fromString(wire.value("uid")).isNull() == false);
    QVERIFY(!wire.value("uid").startsWith('{'));
    QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(wire.value("createdAt")).hasMatch());

    if (echoStatus.isEmpty()) {
        // The client has not subscribed to the topic here, so whatever is recorded can only be a
        // local echo and never a copy sent back by the broker.
        QCOMPARE(m_emitted.size(), 0);
        return;
    }
    QCOMPARE(m_emitted.size(), 1);
    const MessagePtr echo = m_emitted[0].message;
    // The echo and the published message are the same message: uid and creation time agree. Only
    // the status differs, SENT in the echo against SENDING on the wire.
    QCOMPARE(echo->uid, wire.value("uid"));
    QCOMPARE(echo->getStatusString(), echoStatus);
    QCOMPARE(echo->getContentString(), echoPreview);
    QCOMPARE(echo->createdAt.toString("yyyy-MM-dd HH:mm:ss"), wire.value("createdAt"));
}

void MqttMessageHandlerTest::publishesWithQosZeroAndNoRetain()
{
    FakeMqttBroker fake;
    QVERIFY(fake.listen());
    m_client->connectToHost(QStringLiteral("127.0.0.1"), fake.port(), QString(), QString(), QStringLiteral("zv-q"));
    QVERIFY(QTest::qWaitFor([this] { return m_client->isConnected(); }, 5000));
    // The connection has already sent its CONNECT, so the index of the next packet is taken from
    // the current count.
    const int before = fake.packets().size();
    m_handler->sendTextMessage(makeThread(kTopic), QStringLiteral("hi"), makeUser());
    QVERIFY(fake.waitForPackets(before + 1));
    const QByteArray publish = fake.packets().at(before);
    QCOMPARE(quint8(publish.at(0)), quint8(0x30)); // PUBLISH, QoS 0, no DUP, no RETAIN
}

void MqttMessageHandlerTest::unpublishedSendEcho_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("echoStatus"); // empty: no echo
    QTest::addColumn<bool>("warned");

    // Each operation is tried under both conditions that prevent publishing: no connection
    // although the topic is valid, and a connection with an empty topic.
    for (bool connected : {false, true}) {
        const char *why = connected ? "empty topic" : "not connected";
        QTest::addRow("text, %s", why) << connected << "text" << "FAILED" << true;
        // an image or file that could not go out ends FAILED rather than "sending" forever
        QTest::addRow("image ends failed, %s", why) << connected << "image" << "FAILED" << false;
        QTest::addRow("file ends failed, %s", why) << connected << "file" << "FAILED" << false;
        QTest::addRow("typing, %s", why) << connected << "typing" << "" << false;
        QTest::addRow("recall, %s", why) << connected << "recall" << "" << false;
    }
}

void MqttMessageHandlerTest::unpublishedSendEcho()
{
    QFETCH(bool, connected);
    QFETCH(QString, operation);
    QFETCH(QString, echoStatus);
    QFETCH(bool, warned);

    if (connected)
        QVERIFY(connectClient());
    // The filter # matches the topics of every test, so a message published to an unexpected topic
    // would be noticed too.
    BrokerSubscriber witness(*m_broker, QStringLiteral("#"));
    QVERIFY(witness.start());
    // Exactly one condition is broken per row: a connected client gets the empty topic, and a
    // disconnected one the valid topic.
    const ThreadPtr thread = makeThread(connected ? QString() : kTopic);
    const UserPtr user = makeUser();

    QtMessageCapture capture;
    if (operation == "text")
        m_handler->sendTextMessage(thread, QStringLiteral("hi"), user);
    else if (operation == "image")
        m_handler->sendImageMessage(thread, QStringLiteral("http://127.0.0.1/i.png"), user);
    else if (operation == "file")
        m_handler->sendFileMessage(thread, QStringLiteral("http://127.0.0.1/f.pdf"), QStringLiteral("f.pdf"), 1, user);
    else if (operation == "typing")
        m_handler->sendTypingMessage(thread, user);
    else
        m_handler->sendRecallMessage(thread, QStringLiteral("m-9"), user);

    QCOMPARE(capture.count(QtWarningMsg, "MQTT not connected or topic is empty"), warned ? 1 : 0);
    if (echoStatus.isEmpty()) {
        QCOMPARE(m_emitted.size(), 0);
    } else {
        // The echo is expected without running the event loop in between, so it has to be emitted
        // before the send method returns.
        QCOMPARE(m_emitted.size(), 1);
        QCOMPARE(m_emitted[0].message->getStatusString(), echoStatus);
    }
    // Waits 300 ms for a message that must not come, so every passing row spends this time.
    QVERIFY(!witness.waitForMessages(1, 300));
}

void MqttMessageHandlerTest::nullThreadOrUserSendsNothing()
{
    QVERIFY(connectClient());
    BrokerSubscriber witness(*m_broker, QStringLiteral("#"));
    QVERIFY(witness.start());
    const ThreadPtr thread = makeThread(kTopic);
    const UserPtr user = makeUser();

    QtMessageCapture capture;
    // Each method is called with a null thread or a null user; the text method is called with both
    // in turn, which accounts for the two warnings counted below. The calls must neither crash nor
    // emit an echo.
    m_handler->sendTextMessage(ThreadPtr(), QStringLiteral("hi"), user);
    m_handler->sendTextMessage(thread, QStringLiteral("hi"), UserPtr());
    m_handler->sendImageMessage(ThreadPtr(), QStringLiteral("u"), user);
    m_handler->sendFileMessage(thread, QStringLiteral("u"), QStringLiteral("n"), 1, UserPtr());
    m_handler->sendTypingMessage(ThreadPtr(), user);
    m_handler->sendReadReceipt(thread, QStringLiteral("m"), UserPtr());
    m_handler->sendDeliveredReceipt(ThreadPtr(), QStringLiteral("m"), user);
    m_handler->sendRecallMessage(thread, QStringLiteral("m"), UserPtr());

    QCOMPARE(capture.count(QtWarningMsg, "Invalid thread or user for text message"), 2);
    QCOMPARE(m_emitted.size(), 0);
    QVERIFY(!witness.waitForMessages(1, 300));
}

void MqttMessageHandlerTest::sendOnASilentSessionIsNotReportedSent()
{
    FakeMqttBroker fake;
    fake.setPingReply({}); // the path to the broker has gone quiet
    QVERIFY(fake.listen());
    // A short keep-alive makes the client send its ping and notice the missing answer within the
    // five seconds allowed below.
    m_client->setKeepAlive(1);
    // Long enough that no reconnect happens during the test. A new connection would let the
    // message go out and make the FAILED status wrong.
    m_client->setReconnectInterval(60000);
    m_client->connectToHost(QStringLiteral("127.0.0.1"), fake.port(), QString(), QString(), QStringLiteral("zv-s"));
    QVERIFY(QTest::qWaitFor([this] { return m_client->isConnected(); }, 5000));
    // The fake broker never closes the socket, so it is the client that has to declare the session
    // dead after its ping goes unanswered.
    QVERIFY(QTest::qWaitFor([this] { return !m_client->isConnected(); }, 5000));

    m_handler->sendTextMessage(makeThread(kTopic), QStringLiteral("hi"), makeUser());
    QCOMPARE(m_emitted.size(), 1);
    QCOMPARE(m_emitted[0].message->getStatusString(), QStringLiteral("FAILED"));
    // Packets of the first connection: there is no PUBLISH among them, so the message reported as
    // FAILED did not go out after all.
    QCOMPARE(fake.packets(0).size(), 2); // CONNECT, PINGREQ
}

// ---- receipts ----

void MqttMessageHandlerTest::readReceiptIsSentOncePerMessage()
{
    QVERIFY(connectClient());
    BrokerSubscriber witness(*m_broker, kTopic);
    QVERIFY(witness.start());
    const ThreadPtr thread = makeThread(kTopic);
    const UserPtr user = makeUser();

    // The second call for the same uid must be swallowed. The same is tried for delivered receipts
    // with another uid, so exactly two messages reach the witness.
    m_handler->sendReadReceipt(thread, QStringLiteral("m-1"), user);
    m_handler->sendReadReceipt(thread, QStringLiteral("m-1"), user);
    m_handler->sendDeliveredReceipt(thread, QStringLiteral("m-2"), user);
    m_handler->sendDeliveredReceipt(thread, QStringLiteral("m-2"), user);
    QVERIFY(witness.waitForMessages(2));
    QVERIFY(!witness.waitForMessages(3, 300));
}

void MqttMessageHandlerTest::readReceiptAfterDeliveredIsPublished()
{
    QVERIFY(connectClient());
    BrokerSubscriber witness(*m_broker, kTopic);
    QVERIFY(witness.start());
    const ThreadPtr thread = makeThread(kTopic);
    const UserPtr user = makeUser();

    // Both receipts name the same message. They are recorded separately, so having sent the
    // delivered one must not suppress the read one that follows.
    m_handler->sendDeliveredReceipt(thread, QStringLiteral("m-1"), user);
    m_handler->sendReadReceipt(thread, QStringLiteral("m-1"), user);
    QVERIFY(witness.waitForMessages(2));
    QStringList types;
    for (const auto &message : witness.messages()) {
        const QMap<QString, QString> wire = ProtocTool::textFields(ProtocTool::decode("Message", message.second));
        types << wire.value("type");
        QCOMPARE(QJsonDocument::fromJson(wire.value("content").toUtf8()).object().value("text").toString(),
                 QStringLiteral("m-1"));
    }
    QCOMPARE(types, (QStringList{"DELIVERED", "READ"}));
}

void MqttMessageHandlerTest::unpublishedReceiptIsTriedAgain()
{
    const ThreadPtr thread = makeThread(kTopic);
    const UserPtr user = makeUser();
    // not connected yet: nothing goes out, and nothing is recorded
    m_handler->sendReadReceipt(thread, QStringLiteral("m-1"), user);
    m_handler->sendDeliveredReceipt(thread, QStringLiteral("m-1"), user);

    QVERIFY(connectClient());
    BrokerSubscriber witness(*m_broker, kTopic);
    QVERIFY(witness.start());
    // An attempt on a connected client that fails for lack of a topic must not be recorded either,
    // or the proper call on the next line would be suppressed.
    m_handler->sendReadReceipt(makeThread(QString()), QStringLiteral("m-1"), user); // empty topic
    m_handler->sendReadReceipt(thread, QStringLiteral("m-1"), user);
    m_handler->sendDeliveredReceipt(thread, QStringLiteral("m-1"), user);
    // Of the five calls in this test only the last two are published, one receipt of each kind.
    QVERIFY(witness.waitForMessages(2));
    QVERIFY(!witness.waitForMessages(3, 300));
}

// addToSentMessages() records a uid for both kinds of receipt at once. The test fills the records
// that way, checks that they suppress, then goes one over the limit and checks that they were
// emptied.
void MqttMessageHandlerTest::recordedUidsSuppressBothReceiptsUntilTheSetsOverflow()
{
    QVERIFY(connectClient());
    BrokerSubscriber witness(*m_broker, kTopic);
    QVERIFY(witness.start());
    const ThreadPtr thread = makeThread(kTopic);
    const UserPtr user = makeUser();

    for (int i = 0; i <= 1000; ++i) // 1001 uids: the most a set holds
        m_handler->addToSentMessages(QStringLiteral("m-%1").arg(i));
    // The oldest and the newest uid are tried, one with each kind of receipt, to show that nothing
    // has been discarded at 1001 entries.
    m_handler->sendReadReceipt(thread, QStringLiteral("m-0"), user);
    m_handler->sendDeliveredReceipt(thread, QStringLiteral("m-1000"), user);
    QVERIFY(!witness.waitForMessages(1, 300));

    m_handler->addToSentMessages(QStringLiteral("m-new")); // empties both sets first
    m_handler->sendReadReceipt(thread, QStringLiteral("m-0"), user);
    m_handler->sendDeliveredReceipt(thread, QStringLiteral("m-1000"), user);
    m_handler->sendReadReceipt(thread, QStringLiteral("m-new"), user);
    // Emptying the records forgot m-0 and m-1000, so their receipts go out. The uid m-new was
    // added after the emptying and stays suppressed, hence two messages and not three.
    QVERIFY(witness.waitForMessages(2));
    QVERIFY(!witness.waitForMessages(3, 300));
}

// The same limit, reached by sending delivered receipts and not by recording uids directly, so it
// shows that the sending path bounds its record too.
void MqttMessageHandlerTest::eachReceiptRecordIsBounded()
{
    QVERIFY(connectClient());
    BrokerSubscriber witness(*m_broker, kTopic);
    QVERIFY(witness.start());
    const ThreadPtr thread = makeThread(kTopic);
    const UserPtr user = makeUser();

    for (int i = 0; i <= 1000; ++i) {
        m_handler->sendDeliveredReceipt(thread, QStringLiteral("m-%1").arg(i), user);
        // Waits at i = 0, 100, 200 and so on up to 1000, when i + 1 messages must have arrived.
        if (i % 100 == 0) // paced, so the broker never has to drop for a slow witness
            QVERIFY(witness.waitForMessages(i + 1));
    }
    QVERIFY(witness.waitForMessages(1001));
    m_handler->sendDeliveredReceipt(thread, QStringLiteral("m-0"), user); // still recorded
    m_handler->sendDeliveredReceipt(thread, QStringLiteral("m-new"), user); // empties the record first
    m_handler->sendDeliveredReceipt(thread, QStringLiteral("m-0"), user);
    // 1001 receipts from the loop, one for m-new, and one for m-0, which is published again
    // because m-new emptied the record. The call for m-0 before that was still suppressed and adds
    // nothing.
    QVERIFY(witness.waitForMessages(1003));
    QVERIFY(!witness.waitForMessages(1004, 300));
}

// ---- subscriptions ----

void MqttMessageHandlerTest::threadSubscribedWhileDisconnectedIsSubscribedOnConnect()
{
    QtMessageCapture capture;
    m_handler->subscribeToThread(QStringLiteral("t-1"), kTopic);
    // Nothing may claim a subscription before there is a connection. The handler keeps the thread
    // itself, and the client's table stays empty until the client connects.
    QCOMPARE(capture.count(QtDebugMsg, "Subscribed to thread:"), 0);
    QVERIFY(m_client->subscriptions().isEmpty());

    QVERIFY(connectClient());
    // The default of 9 is no valid QoS, so a missing topic cannot be mistaken for one subscribed
    // with QoS 0.
    QCOMPARE(m_client->subscriptions().value(kTopic, 9), quint8(0));
    QCOMPARE(capture.count(QtDebugMsg, "Resubscribed to: " + kTopic), 1);
    QVERIFY(waitUntilSubscribed(kTopic));
    QVERIFY(deliver(kTopic, sentinel("s-3"), 1));
}

void MqttMessageHandlerTest::threadTopicThatIsAFilterIsNotSubscribed()
{
    QtMessageCapture capture;
    // The wildcards # and + are legal in a subscription but not in a topic name. Taken on as a
    // thread's topic, org/agent/# would bring in the messages of every thread below org/agent.
    m_handler->subscribeToThread(QStringLiteral("t-all"), QStringLiteral("org/agent/#"));
    m_handler->subscribeToThread(QStringLiteral("t-any"), QStringLiteral("org/+/t-any"));
    m_handler->subscribeToThread(QStringLiteral("t-1"), kTopic);
    QCOMPARE(capture.count(QtWarningMsg, "Thread topic is not a topic name:"), 2);
    QVERIFY(connectClient());
    QCOMPARE(m_client->subscriptions().keys(), QList<QString>{kTopic});
    // Once connected, a filter is still not taken on.
    m_handler->subscribeToThread(QStringLiteral("t-all"), QStringLiteral("#"));
    QCOMPARE(m_client->subscriptions().keys(), QList<QString>{kTopic});
}

// The client subscribes its table again after each CONNACK; the handler adds only what the table
// lacks. A broker sends a topic's retained publication at every SUBSCRIBE, so one more would show
// it twice.
void MqttMessageHandlerTest::eachTopicIsSubscribedOncePerConnection()
{
    FakeMqttBroker fake;
    QVERIFY(fake.listen());
    // A quick reconnect keeps the second half of the test short.
    m_client->setReconnectInterval(50);
    m_client->connectToHost(QStringLiteral("127.0.0.1"), fake.port(), QString(), QString(), QStringLiteral("zv-r"));
    QVERIFY(QTest::qWaitFor([this] { return m_client->isConnected(); }, 5000));
    const QString group = QStringLiteral("org/group/g-1");
    m_handler->subscribeToThread(QStringLiteral("t-1"), kTopic);
    // t-4 and t-5 share a topic and t-1 is registered twice, so four calls must lead to only two
    // SUBSCRIBE packets.
    m_handler->subscribeToThread(QStringLiteral("t-4"), group);
    m_handler->subscribeToThread(QStringLiteral("t-5"), group);
    m_handler->subscribeToThread(QStringLiteral("t-1"), kTopic);
    QVERIFY(fake.waitForPackets(3)); // CONNECT, two SUBSCRIBEs
    // Gives a surplus SUBSCRIBE time to arrive before the exact comparison. The other short waits
    // in front of packet counts serve the same purpose.
    QTest::qWait(100);
    QCOMPARE(subscribedTopics(fake.packets()), (QStringList{kTopic, group}));

    // The broker drops the connection; a thread is taken on before the client is back.
    fake.drop();
    QVERIFY(QTest::qWaitFor([this] { return !m_client->isConnected(); }, 5000));
    const QString late = QStringLiteral("org/agent/t-7");
    m_handler->subscribeToThread(QStringLiteral("t-7"), late);
    QVERIFY(fake.waitForConnections(2));
    QVERIFY(QTest::qWaitFor([this] { return m_client->isConnected(); }, 5000));
    // Counted on the new connection alone: CONNECT and three SUBSCRIBEs. Two topics come from the
    // client's table, and the late one, which the table lacks, from the handler.
    QVERIFY(fake.waitForPackets(4));
    QTest::qWait(100);
    QStringList topics = subscribedTopics(fake.packets());
    QCOMPARE(fake.packets().size(), 4);
    // The order in which the client and the handler send their subscriptions is not part of what
    // is tested, so the topics are sorted before comparing.
    std::sort(topics.begin(), topics.end());
    QCOMPARE(topics, (QStringList{kTopic, late, group}));
    // Skips the CONNECT. The last byte of a SUBSCRIBE with a single filter is the requested QoS.
    for (const QByteArray &packet : fake.packets().mid(1))
        QCOMPARE(packet.back(), '\0'); // QoS 0

    // A fresh client table: only the handler knows the threads, and it alone brings them back.
    m_client->disconnectFromHost();
    QVERIFY(fake.waitForClosed());
    // Done while disconnected, so the client has nothing left to subscribe on its own. The three
    // topics seen on the next connection must then come from the handler's threads.
    m_client->unsubscribeAll();
    m_client->connectToHost(QStringLiteral("127.0.0.1"), fake.port(), QString(), QString(), QStringLiteral("zv-r"));
    QVERIFY(QTest::qWaitFor([this] { return m_client->isConnected(); }, 5000));
    QVERIFY(fake.waitForPackets(4));
    QTest::qWait(100);
    QCOMPARE(fake.packets().size(), 4);
    QCOMPARE(subscribedTopics(fake.packets()).size(), 3);
}

void MqttMessageHandlerTest::unsubscribedThreadIsNotSubscribedAgain()
{
    QtMessageCapture capture;
    // Dropping an unknown thread does nothing and does not even log.
    m_handler->unsubscribeFromThread(QStringLiteral("never-subscribed"));
    QVERIFY(capture.entries().isEmpty());

    m_handler->subscribeToThread(QStringLiteral("t-1"), QStringLiteral("org/agent/old"));
    m_handler->subscribeToThread(QStringLiteral("t-1"), kTopic); // replaces the earlier topic
    m_handler->subscribeToThread(QStringLiteral("t-2"), QStringLiteral("org/agent/t-2"));
    // The thread is dropped before there has been any connection, so its topic must not appear
    // when the client connects.
    m_handler->unsubscribeFromThread(QStringLiteral("t-2"));
    QVERIFY(connectClient());
    QCOMPARE(m_client->subscriptions().keys(), QList<QString>{kTopic});

    m_handler->unsubscribeFromThread(QStringLiteral("t-1"));
    QCOMPARE(capture.count(QtDebugMsg, "Unsubscribed from thread: t-1"), 1);
    QVERIFY(m_client->subscriptions().isEmpty());

    // The broker no longer delivers the thread's topic: a sentinel on another topic, published
    // after it, arrives alone.
    m_client->subscribe(QStringLiteral("org/agent/probe"), 0);
    // No thread holds this topic, so the probe and the later sentinel pass although they name t-1,
    // which has just been dropped.
    QVERIFY(waitUntilSubscribed(QStringLiteral("org/agent/probe")));
    QVERIFY(m_broker->publish(kTopic, sentinel(QStringLiteral("s-gone"))));
    QVERIFY(deliver(QStringLiteral("org/agent/probe"), sentinel(QStringLiteral("s-5")), 1));
    QCOMPARE(m_emitted.size(), 1);
    QCOMPARE(m_emitted[0].args.value(0), QStringLiteral("s-5"));
}

// Threads of one group share its topic: dropping one leaves the topic subscribed for the other.
void MqttMessageHandlerTest::threadSharingATopicStillReceivesWhenTheOtherIsDropped()
{
    const QString group = QStringLiteral("org/group/g-1");
    QVERIFY(connectClient());
    m_handler->subscribeToThread(QStringLiteral("t-4"), group);
    m_handler->subscribeToThread(QStringLiteral("t-5"), group);
    // sentinel() names t-1, which does not hold the group topic, so its message would be dropped
    // there. These messages name t-5 instead.
    const auto ofT5 = [](const char *uid) {
        return encoded(QByteArray("uid: \"") + uid + "\" type: \"TEXT\" thread { uid: \"t-5\" }");
    };
    // Our own publication comes back once the broker has our SUBSCRIBE.
    m_client->publish(group, ofT5("probe"), 0, false);
    QVERIFY(waitForEmitted(1));
    m_emitted.clear();

    m_handler->unsubscribeFromThread(QStringLiteral("t-4"));
    // The topic is still held by t-5, so the client must keep it in its table.
    QCOMPARE(m_client->subscriptions().keys(), QList<QString>{group});
    QVERIFY(deliver(group, ofT5("s-2"), 1));
    QCOMPARE(m_emitted.last().args.value(0), QStringLiteral("s-2"));

    // The last one goes: so does the topic.
    m_handler->unsubscribeFromThread(QStringLiteral("t-5"));
    QVERIFY(m_client->subscriptions().isEmpty());
    m_client->subscribe(QStringLiteral("org/agent/probe"), 0);
    QVERIFY(waitUntilSubscribed(QStringLiteral("org/agent/probe")));
    QVERIFY(m_broker->publish(group, ofT5("s-gone")));
    QVERIFY(deliver(QStringLiteral("org/agent/probe"), sentinel(QStringLiteral("s-3")), 1));
    QCOMPARE(m_emitted.size(), 1);
    QCOMPARE(m_emitted[0].args.value(0), QStringLiteral("s-3"));
}

// A publication still on its way when its topic was unsubscribed speaks for no thread; the queue
// topic and topics no thread ever held keep carrying messages of any thread.
void MqttMessageHandlerTest::publicationOnATopicNoThreadHoldsAnyMoreIsDropped()
{
    // A scripted broker can send a publication after it has received the UNSUBSCRIBE. With a real
    // one that overlap would depend on timing.
    FakeMqttBroker fake;
    QVERIFY(fake.listen());
    m_client->connectToHost(QStringLiteral("127.0.0.1"), fake.port(), QString(), QString(), QStringLiteral("zv-p"));
    QVERIFY(QTest::qWaitFor([this] { return m_client->isConnected(); }, 5000));
    const QString queue = MqttMessageHandler::TOPIC_QUEUE_PREFIX + QStringLiteral("q-1");
    m_handler->subscribeToThread(QStringLiteral("t-1"), kTopic);
    m_handler->subscribeToQueue(QStringLiteral("q-1"));
    m_handler->unsubscribeFromThread(QStringLiteral("t-1"));
    QVERIFY(fake.waitForPackets(4)); // CONNECT, two SUBSCRIBEs, UNSUBSCRIBE
    // 0xA2 is the UNSUBSCRIBE packet type 10 in the high nibble with the required flag bits 0010.
    // Having it at the broker proves that the publications below come after the topic was given
    // up.
    QCOMPARE(quint8(fake.packets().at(3).at(0)), quint8(0xA2));

    QtMessageCapture capture;
    const auto publish = [&](const QString &topic, const QString &uid) {
        fake.send(MqttPacket::publish(topic, sentinel(uid), 0, false, 0));
    };
    // All three messages name t-1, which holds no topic any more, so only the topic decides. The
    // first topic was held and given up, the second is a queue, and the third was never held by a
    // thread.
    publish(kTopic, QStringLiteral("late-1"));
    publish(queue, QStringLiteral("queued-1"));
    publish(QStringLiteral("org/agent/never-held"), QStringLiteral("other-1"));
    QVERIFY(waitForEmitted(2));
    // Two signals are enough to end the wait above, so this leaves time for a wrongly accepted
    // third to show up.
    QTest::qWait(100);
    QStringList uids;
    for (const Emitted &e : m_emitted)
        uids << e.args.value(0);
    QCOMPARE(uids, (QStringList{"queued-1", "other-1"}));
    // Logged at debug level, since such an overlap is normal after unsubscribing. A publication
    // naming the wrong thread on a held topic gives a warning instead.
    QCOMPARE(capture.count(QtDebugMsg, "Dropped a publication on topic " + kTopic), 1);

    // Taken on again, the topic carries its thread's messages.
    m_handler->subscribeToThread(QStringLiteral("t-1"), kTopic);
    publish(kTopic, QStringLiteral("again-1"));
    QVERIFY(waitForEmitted(3));
    QCOMPARE(m_emitted.last().args.value(0), QStringLiteral("again-1"));
}

void MqttMessageHandlerTest::queueTopicIsSubscribedOnlyWhileConnected()
{
    // Unlike a thread, a queue asked for while disconnected is not remembered: it is still missing
    // after the connect, and the caller has to ask again.
    m_handler->subscribeToQueue(QStringLiteral("q-1"));
    QVERIFY(connectClient());
    QVERIFY(m_client->subscriptions().isEmpty());

    m_handler->subscribeToQueue(QStringLiteral("q-1"));
    QCOMPARE(m_client->subscriptions().value(QStringLiteral("org/queue/q-1"), 9), quint8(0));
    QVERIFY(waitUntilSubscribed(QStringLiteral("org/queue/q-1")));
    QVERIFY(deliver(QStringLiteral("org/queue/q-1"), sentinel("s-4"), 1));
    QCOMPARE(m_emitted[0].args.value(0), QStringLiteral("s-4"));
}

void MqttMessageHandlerTest::threadUnsubscribedWhileDisconnectedStaysUnsubscribed()
{
    FakeMqttBroker fake;
    QVERIFY(fake.listen());
    // Connects twice with the same client id and user name, so the second connection counts as the
    // same user coming back.
    auto connectFake = [&] {
        m_client->connectToHost(QStringLiteral("127.0.0.1"), fake.port(), QString(), QString(), QStringLiteral("zv-u"));
        return QTest::qWaitFor([this] { return m_client->isConnected(); }, 5000);
    };
    QVERIFY(connectFake());
    m_handler->subscribeToThread(QStringLiteral("t-1"), kTopic);
    m_handler->subscribeToThread(QStringLiteral("t-2"), QStringLiteral("org/agent/t-2"));
    // While connected the broker is told.
    m_handler->unsubscribeFromThread(QStringLiteral("t-2"));
    QVERIFY(fake.waitForPackets(4));
    QCOMPARE(quint8(fake.packets().at(3).at(0)), quint8(0xA2));
    // An UNSUBSCRIBE ends with its length-prefixed filter and has no QoS byte behind it, so the
    // encoded topic must be the very end of the packet.
    QVERIFY(fake.packets().at(3).endsWith(MqttClient::encodeString(QStringLiteral("org/agent/t-2"))));

    m_client->disconnectFromHost();
    QVERIFY(fake.waitForClosed());
    // There is no connection to tell the broker through, but the topic still has to leave the
    // client's table. Otherwise the client would subscribe it again after the next CONNACK.
    m_handler->unsubscribeFromThread(QStringLiteral("t-1"));
    QVERIFY(m_client->subscriptions().isEmpty());
    QVERIFY(connectFake());
    QTest::qWait(100);
    QCOMPARE(fake.packets().size(), 1); // the CONNECT, and no topic of an unsubscribed thread
}

void MqttMessageHandlerTest::signInAsAnotherUserForgetsThePreviousThreads()
{
    FakeMqttBroker fake;
    QVERIFY(fake.listen());
    // The user name is what differs between the two calls, and the client id is derived from it.
    // The host and port stay the same, so only the change of user can make the handler forget its
    // threads.
    auto signIn = [&](const QString &user) {
        m_client->connectToHost(QStringLiteral("127.0.0.1"), fake.port(), user, QStringLiteral("tok"),
                                user + QStringLiteral("/HTTP/d"));
    };
    signIn(QStringLiteral("agent-a"));
    QVERIFY(QTest::qWaitFor([this] { return m_client->isConnected(); }, 5000));
    m_handler->subscribeToThread(QStringLiteral("t-a"), QStringLiteral("org/agent/a"));
    QVERIFY(fake.waitForPackets(2));
    m_client->disconnectFromHost();
    QVERIFY(fake.waitForClosed());

    signIn(QStringLiteral("agent-b"));
    // The new user's threads may be registered before its CONNACK.
    m_handler->subscribeToThread(QStringLiteral("t-b"), QStringLiteral("org/agent/b"));
    QVERIFY(QTest::qWaitFor([this] { return m_client->isConnected(); }, 5000));
    QTest::qWait(100);
    const QList<QByteArray> packets = fake.packets(1);
    // The second connection carries its CONNECT and one SUBSCRIBE. The topic of the first user is
    // gone, while the thread registered before the CONNACK is kept, so clearing all threads only
    // at the CONNACK would fail here.
    QCOMPARE(packets.size(), 2);
    QVERIFY(packets[1].contains("org/agent/b"));
    QCOMPARE(m_client->subscriptions().keys(), QList<QString>{QStringLiteral("org/agent/b")});
}

// Runs on a QCoreApplication, which supplies the event loop the waits depend on without needing a
// display. The moc file is included below because the Q_OBJECT class is defined in a source file
// and not in a header.
QTEST_GUILESS_MAIN(MqttMessageHandlerTest)
#include "tst_mqtt_message_handler.moc"
