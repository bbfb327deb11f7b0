// Bubble actions and receipts with a real MQTT client and handler on mosquitto: the recall and the
// forwarded copy as the broker sees them, the REST road for threads without a topic, and receipts
// and recalls published by others reaching the open chat through the handler.
#include "ChatActionsFixture.h"

#include "MessageBubbleAccess.h"

#include "mqtt/MqttClient.h"
#include "mqtt/MqttMessageHandler.h"
#include "support/Broker.h"
#include "support/ProtocTool.h"
#include "support/SettingsSandbox.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QWindow>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using ZvTest::Broker;
using ZvTest::BrokerSubscriber;
using ZvTest::ProtocTool;

namespace {

// A single mosquitto serves the whole suite, while each test gets a new page, MQTT client and
// handler. A test opens thread "t-1" through startPage, usually sends a probe round the broker to
// be sure the topic is subscribed, and starts a separate subscriber as witness. It then acts by
// emitting a bubble's signals, by driving the real menu or by publishing as somebody else.
// Outcomes are read in three places: the page, the payloads the witness heard, decoded by protoc,
// and the requests that reached the HTTP test server. The order matters, because a witness started
// after a probe has returned does not count that probe.
const QString Topic = QStringLiteral("org/agent/t-1");
// The tests tell the two roads apart by this path: a recall over REST is awaited here, and one
// over the broker must leave it without requests.
const QString RecallPath = QStringLiteral("/api/v1/message/recall");

// A publication of another participant, written by protoc from the text format.
QByteArray encoded(const QString &uid, const QString &type, const QString &content, const QString &threadUid)
{
    // The multi-argument arg() fills the four places in one pass, so a "%2" inside a value is not
    // replaced again. The values go in unescaped, so pass strings without double quotes or
    // backslashes.
    bool ok = false;
    const QByteArray bytes = ProtocTool::encode(
        QStringLiteral("Message"),
        QStringLiteral("uid: \"%1\" type: \"%2\" content: \"%3\" status: \"SENT\" createdAt: \"2026-03-09 10:00:00\" "
                       "thread { uid: \"%4\" } user { uid: \"visitor-1\" nickname: \"访客\" }")
            .arg(uid, type, content, threadUid)
            .toUtf8(),
        &ok);
    // Aborting here keeps an empty payload from being published, which a test expecting "nothing
    // happens" would take for success.
    if (!ok)
        qFatal("protoc could not encode the fixture");
    return bytes;
}

// Nested fields come back under dotted keys such as "thread.uid". A payload that does not decode
// gives an empty map, so a comparison with an expected value fails at the caller instead of
// matching leftovers.
QMap<QString, QString> wireFields(const QByteArray &payload)
{
    bool ok = false;
    const QMap<QString, QString> fields = ProtocTool::textFields(ProtocTool::decode(QStringLiteral("Message"), payload, &ok));
    return ok ? fields : QMap<QString, QString>();
}

// Accepts null, so it can be polled while the bubble is absent. Both conditions are needed: the
// row must have become a system row, and its text must be the recall notice.
bool showsRecallNotice(MessageBubble *bubble)
{
    return bubble && bubble->isSystem()
        && MessageBubbleAccess(*bubble).contentLabel()->text().contains(QStringLiteral("消息撤回"));
}

// The text must match exactly. A null menu gives nullptr just as a missing entry does, so callers
// have a single check to make.
QAction *menuEntry(QMenu *menu, const QString &text)
{
    for (QAction *action : menu ? menu->actions() : QList<QAction *>()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// A left click at `at` (in the widget) posted to the widget's window, as the window system
// queues it while the program is busy: it is handled on a later turn, after what came before it.
void postClick(QWidget *widget, const QPoint &at)
{
    // The window handle exists once the top-level widget has been created natively, so the widget
    // must belong to a page that was started as shown, or to an open popup.
    QWindow *window = widget->window()->windowHandle();
    // The event goes to the window and not to the widget, so the local position has to be in the
    // window's coordinates.
    const QPointF local = widget->mapTo(widget->window(), at);
    const QPointF global = widget->mapToGlobal(at);
    // postEvent takes ownership of the event, which is why it is allocated on the heap and not
    // deleted here.
    QCoreApplication::postEvent(window, new QMouseEvent(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
    // The buttons argument is the state after the event: the left button is still held after a
    // press, and none is after a release.
    QCoreApplication::postEvent(window, new QMouseEvent(QEvent::MouseButtonRelease, local, local, global,
                                                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

} // namespace

// Qt Test runs the private slots in the order they are declared and feeds each test from the slot
// of the same name ending in _data. The broker and the sandbox live for the whole suite; init()
// and cleanup() surround every test and every data row.
class ChatActionsMqttTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void recallGoesOverMqtt();
    void recallOfAThreadWithoutTopicGoesOverRest();
    void recallToATopicNoOneMayPublishToRestores_data();
    void recallToATopicNoOneMayPublishToRestores();
    void forwardGoesToTheTargetsTopic();
    void forwardToAThreadWithoutTopicGoesOverRest();
    void aRecallHeardWhileChoosingStopsTheForward();
    void receiptsAndRecallsOfOthers();
    void recallOfTheQuotedMessageEndsTheQuote_data();
    void recallOfTheQuotedMessageEndsTheQuote();
    void aChoiceActsInTheThreadItWasMadeIn_data();
    void aChoiceActsInTheThreadItWasMadeIn();
    void aForwardWhoseTurnComesElsewhereForwardsItsOwnMessage_data();
    void aForwardWhoseTurnComesElsewhereForwardsItsOwnMessage();
    void aPictureGoesOverTheBrokerOnlyInAKindTheClientDraws_data();
    void aPictureGoesOverTheBrokerOnlyInAKindTheClientDraws();

private:
    // Starts the page on thread "t-1" with the given history, then the client and the handler.
    bool startPage(const QJsonArray &history, const QString &topic = Topic, bool shown = false);
    // Our own probe comes back once the broker has the topic subscribed.
    bool waitUntilSubscribed(const QString &topic);
    // `row` counts in the chooser's list, which leaves out the open thread: with t-1 open and t-1
    // and t-2 loaded, row 0 is t-2.
    void forwardToRow(int row);

    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    std::unique_ptr<Broker> m_broker;
    // Holds raw pointers to the client and the handler once startPage() has run, so it has to be
    // destroyed before them.
    std::unique_ptr<ChatActions::Page> m_page;
    std::unique_ptr<MqttClient> m_client;
    // Owned by m_client as its QObject parent. It dangles as soon as the client is deleted, so
    // cleanup() clears it.
    MqttMessageHandler *m_handler = nullptr;
    // Number of typing notices the handler has reported in this test; waitUntilSubscribed()
    // watches it grow.
    int m_probes = 0;
    // Not reset between tests, so each connection gets its own client id. A broker drops an
    // existing connection when another arrives with the same id.
    int m_clientNumber = 0;
};

void ChatActionsMqttTest::initTestCase()
{
    // A failure in initTestCase() skips the tests, so a machine without the tools reports this one
    // cause instead of a timeout per test.
    QVERIFY2(Broker::isAvailable(), "mosquitto not installed");
    QVERIFY2(ProtocTool::available(), "protoc not found");
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    ChatFlow::prepare();
    m_broker = std::make_unique<Broker>();
    QVERIFY2(m_broker->start(), qPrintable(m_broker->errorString()));
}

void ChatActionsMqttTest::init()
{
    m_probes = 0;
    m_page = std::make_unique<ChatActions::Page>();
    m_client = std::make_unique<MqttClient>();
    // The client is both the source of the messages and the parent, so deleting the client deletes
    // the handler.
    m_handler = new MqttMessageHandler(m_client.get(), m_client.get());
    // The probes are TYPING messages and surface here. With the client as context object the
    // connection ends together with it, before the next test starts counting.
    connect(m_handler, &MqttMessageHandler::typingReceived, m_client.get(), [this] { ++m_probes; });
}

void ChatActionsMqttTest::cleanup()
{
    // The page goes first because it still refers to the client and the handler. The client is
    // then disconnected while it is alive, and its deletion takes the handler along.
    m_page.reset();
    if (m_client)
        m_client->disconnectFromHost();
    m_client.reset();
    m_handler = nullptr;
}

bool ChatActionsMqttTest::startPage(const QJsonArray &history, const QString &topic, bool shown)
{
    // Topic and history are put in place before start(), so the page opens the thread with them.
    // An empty topic stands for a thread that has none.
    m_page->thread->topic = topic;
    m_page->history = history;
    if (!m_page->start(shown))
        return false;
    // Both are handed over before connecting, so the page is already wired to them when the
    // connection comes up.
    m_page->page->setMqttClient(m_client.get());
    m_page->page->setMessageHandler(m_handler);
    // The number makes ids such as "u-1/HTTP/actions-1" and "u-1/HTTP/actions-2" for successive
    // tests.
    m_client->connectToHost(m_broker->host(), m_broker->port(), QStringLiteral("agent"), QString(),
                            QStringLiteral("u-1/HTTP/actions-%1").arg(++m_clientNumber));
    // True means connected and no more: subscriptions may still be on their way, which is what
    // waitUntilSubscribed() is for.
    return QTest::qWaitFor([this] { return m_client->isConnected(); }, 10000);
}

bool ChatActionsMqttTest::waitUntilSubscribed(const QString &topic)
{
    // Comparing with the count taken now, and not with a fixed number, lets a test call this
    // repeatedly. It also serves as a barrier: what this client published earlier on the topic has
    // passed the broker when the probe returns.
    const int before = m_probes;
    // The probe speaks for the thread that holds the topic: a thread topic carries nothing else.
    m_client->publish(topic, encoded(QStringLiteral("probe"), QStringLiteral("TYPING"), QString(),
                                     m_page->in->subscribedTopics().key(topic)));
    return QTest::qWaitFor([&] { return m_probes > before; }, 10000);
}

void ChatActionsMqttTest::forwardToRow(int row)
{
    // `row` is captured by value because the dialog may open after this function has returned.
    m_page->user.onDialog = [row](QDialog *dialog) {
        auto *list = dialog->findChild<QListWidget *>();
        // Emitting the list's signal takes the place of a double click; the page's own slot then
        // settles the dialog, and its result is read afterwards. The row must exist, as item()
        // returns null outside the list.
        emit list->itemDoubleClicked(list->item(row));
        return dialog->result();
    };
    // Callers must have "m-1" in their history, since the message forwarded is always that one.
    MessageBubble *bubble = m_page->in->bubble(QStringLiteral("m-1"));
    emit bubble->forwardRequested(bubble->message());
}

void ChatActionsMqttTest::recallGoesOverMqtt()
{
    // History is given newest first, as the times show. Messages with the user "u-1" are our own;
    // the others come from the visitor.
    QVERIFY(startPage({ChatFlow::messageJson("m-2", "我们的", "2026-03-09 09:01:00", "u-1"),
                       ChatFlow::messageJson("m-1", "访客的", "2026-03-09 09:00:00")}));
    QVERIFY(waitUntilSubscribed(Topic));
    BrokerSubscriber witness(*m_broker, Topic);
    QVERIFY(witness.start());
    // Taken before the action, so the later comparison shows whether a row was added, lost or
    // moved.
    const QStringList outline = m_page->in->chatOutline();

    MessageBubble *ours = m_page->in->bubble(QStringLiteral("m-2"));
    emit ours->recallRequested(ours->message());
    // Checked with no event loop turn in between: the notice appears with the request itself and
    // does not wait for the broker.
    QVERIFY(showsRecallNotice(m_page->in->bubble(QStringLiteral("m-2"))));

    QVERIFY(witness.waitForMessages(1));
    // Each publication is a pair, the topic first and the payload second.
    const QMap<QString, QString> wire = wireFields(witness.messages().at(0).second);
    QCOMPARE(wire.value("type"), QStringLiteral("RECALL"));
    QCOMPARE(wire.value("content"), QStringLiteral("m-2"));
    QCOMPARE(wire.value("status"), QStringLiteral("SENDING"));
    QCOMPARE(wire.value("thread.uid"), QStringLiteral("t-1"));
    QCOMPARE(wire.value("thread.topic"), Topic);
    QCOMPARE(wire.value("user.uid"), QStringLiteral("u-1"));
    // The recall is a message of its own: "content" names the message taken back, and "uid" must
    // be a new one, written without the braces that QUuid puts round its text by default.
    const QString recallUid = wire.value("uid");
    QVERIFY(!recallUid.isEmpty() && recallUid != QLatin1String("m-2") && !recallUid.contains(QLatin1Char('{')));

    // Our recall comes back from the broker: the notice stays where it was, once.
    QVERIFY(waitUntilSubscribed(Topic));
    QVERIFY(showsRecallNotice(m_page->in->bubble(QStringLiteral("m-2"))));
    QCOMPARE(m_page->in->chatOutline(), outline);
    QVERIFY(m_page->requestsTo(RecallPath).isEmpty());
}

void ChatActionsMqttTest::recallOfAThreadWithoutTopicGoesOverRest()
{
    QVERIFY(startPage({ChatFlow::messageJson("m-2", "我们的", "2026-03-09 09:01:00", "u-1")}, QString()));
    // With an empty topic the page subscribes to one built from the thread's uid, so that is where
    // a misdirected recall would be heard.
    const QString fallback = QStringLiteral("/topic/thread/t-1/message");
    QVERIFY(waitUntilSubscribed(fallback));
    BrokerSubscriber witness(*m_broker, fallback);
    QVERIFY(witness.start());
    // The answer is set before the recall is requested, so the request cannot arrive ahead of its
    // route.
    m_page->server.route("POST", RecallPath, ZvTest::HttpReply::envelope(200, QJsonValue()));

    MessageBubble *ours = m_page->in->bubble(QStringLiteral("m-2"));
    emit ours->recallRequested(ours->message());
    QVERIFY(m_page->waitForRequestsTo(RecallPath, 1));
    // The whole object is compared, so an extra field in the body would fail the test as well.
    QCOMPARE(m_page->requestsTo(RecallPath).first().jsonBody(), (QJsonObject{{"uid", "m-2"}}));
    // A probe behind it arrives alone: no recall was published.
    QVERIFY(waitUntilSubscribed(fallback));
    // The first probe had already come back before the witness started, so the single message
    // expected here is the second probe.
    QVERIFY(witness.waitForMessages(1));
    QCOMPARE(witness.messages().size(), 1);
    QCOMPARE(wireFields(witness.messages().at(0).second).value("uid"), QStringLiteral("probe"));
    QVERIFY(showsRecallNotice(m_page->in->bubble(QStringLiteral("m-2"))));
}

// MQTT allows "+" and "#" in subscriptions but not in the topic of a publication, so a thread with
// such a topic can be listened to and not written to.
void ChatActionsMqttTest::recallToATopicNoOneMayPublishToRestores_data()
{
    QTest::addColumn<QString>("topic");
    QTest::newRow("one-level wildcard") << QStringLiteral("org/agent/+");
    QTest::newRow("multi-level wildcard") << QStringLiteral("org/agent/#");
}

// The client refuses the recall while connected: the message is shown as it was.
void ChatActionsMqttTest::recallToATopicNoOneMayPublishToRestores()
{
    QFETCH(QString, topic);
    // There is no probe in this test, because a probe could not be published to a wildcard topic
    // either.
    QVERIFY(startPage({ChatFlow::messageJson("m-2", "我们的", "2026-03-09 09:01:00", "u-1")}, topic));
    // Listening to "#" shows a recall on whatever topic it might have gone out.
    BrokerSubscriber witness(*m_broker, QStringLiteral("#"));
    QVERIFY(witness.start());
    const QStringList outline = m_page->in->chatOutline();

    MessageBubble *ours = m_page->in->bubble(QStringLiteral("m-2"));
    emit ours->recallRequested(ours->message());
    // Looked up again by uid instead of using `ours`, so the check concerns the row now in the
    // chat even if it was rebuilt.
    MessageBubble *shown = m_page->in->bubble(QStringLiteral("m-2"));
    QVERIFY(!showsRecallNotice(shown));
    QCOMPARE(shown->message()->type, MessageType::TEXT);
    QCOMPARE(shown->message()->status, MessageStatus::SENT);
    QCOMPARE(m_page->in->chatOutline(), outline);

    // A publication behind it on the same connection arrives alone.
    const QString after = QStringLiteral("org/agent/after");
    // MQTT keeps the order of one connection, so a recall that had slipped out would be heard
    // ahead of this message. That makes the check for silence exact, without waiting out a
    // timeout.
    QVERIFY(m_client->publish(after, "after"));
    QVERIFY(witness.waitForMessages(1));
    QCOMPARE(witness.messages().size(), 1);
    QCOMPARE(witness.messages().at(0).first, after);
    QVERIFY(m_page->requestsTo(RecallPath).isEmpty());
}

void ChatActionsMqttTest::forwardGoesToTheTargetsTopic()
{
    QVERIFY(startPage({ChatFlow::messageJson("m-1", "图片", "2026-03-09 09:00:00")}));
    const QString target = QStringLiteral("org/group/g-7");
    QVERIFY(m_page->loadFirstPage(QJsonArray{ChatFlow::threadJson("t-1", "会话一", Topic),
                                             ChatFlow::threadJson("t-2", "售后群", target)},
                                  2, true));
    BrokerSubscriber witness(*m_broker, target);
    QVERIFY(witness.start());
    const QStringList outline = m_page->in->chatOutline();
    MessageBubble *bubble = m_page->in->bubble(QStringLiteral("m-1"));
    // The message is turned into a picture in place, and the bubble then emits that same object,
    // so type and content must both reach the target unchanged.
    bubble->message()->setType(QStringLiteral("IMAGE"));
    bubble->message()->setContent(QStringLiteral("{\"url\":\"http://127.0.0.1:9/x/a.png\"}"));

    // Row 0 is t-2, since the open thread t-1 is not offered.
    forwardToRow(0);
    QVERIFY(witness.waitForMessages(1));
    const QMap<QString, QString> wire = wireFields(witness.messages().at(0).second);
    QCOMPARE(wire.value("type"), QStringLiteral("IMAGE"));
    QCOMPARE(wire.value("content"), QStringLiteral("{\"url\":\"http://127.0.0.1:9/x/a.png\"}"));
    QCOMPARE(wire.value("thread.uid"), QStringLiteral("t-2"));
    QCOMPARE(wire.value("thread.topic"), target);
    QCOMPARE(wire.value("user.uid"), QStringLiteral("u-1"));
    QCOMPARE(wire.value("channel"), QStringLiteral("HTTP"));
    // The copy needs a uid of its own; with "m-1" it would be confused with the original.
    QVERIFY(wire.value("uid") != QLatin1String("m-1"));
    QVERIFY(m_page->log().contains(QStringLiteral("INFO 消息已转发到会话: 售后群")));
    // The copy belongs to another thread, so the open chat must gain no row.
    QCOMPARE(m_page->in->chatOutline(), outline);
    QVERIFY(m_page->requestsTo(ChatFlow::RestSendPath).isEmpty());
}

void ChatActionsMqttTest::forwardToAThreadWithoutTopicGoesOverRest()
{
    QVERIFY(startPage({ChatFlow::messageJson("m-1", "转给他们", "2026-03-09 09:00:00")}));
    QJsonObject withoutTopic = ChatFlow::threadJson("t-2", "无主题");
    // An empty topic, and not a missing connection, is to be the reason for the REST road; the
    // connection is verified just below.
    withoutTopic.insert("topic", "");
    QVERIFY(m_page->loadFirstPage(QJsonArray{ChatFlow::threadJson("t-1", "会话一", Topic), withoutTopic}, 2, true));
    QVERIFY(m_client->isConnected());

    forwardToRow(0);
    QVERIFY(m_page->waitForRequestsTo(ChatFlow::RestSendPath, 1));
    // The body carries the message as a string of JSON under "json", so it has to be parsed a
    // second time.
    const QJsonObject sent = QJsonDocument::fromJson(
        m_page->requestsTo(ChatFlow::RestSendPath).first().jsonBody().value("json").toString().toUtf8()).object();
    QCOMPARE(sent.value("threadUid").toString(), QStringLiteral("t-2"));
    QCOMPARE(sent.value("content"), QJsonValue("转给他们"));
    // The server having received the request is not yet a successful forward, so the log must not
    // claim one.
    QVERIFY(m_page->log().filter(QStringLiteral("消息已转发到会话")).isEmpty());
}

// The writer takes the message back over the broker while the user chooses where to forward it:
// nothing is published to the chosen thread nor posted, and the user is told.
void ChatActionsMqttTest::aRecallHeardWhileChoosingStopsTheForward()
{
    QVERIFY(startPage({ChatFlow::messageJson("m-1", "访客说的话", "2026-03-09 09:00:00")}));
    const QString target = QStringLiteral("org/group/g-7");
    QVERIFY(m_page->loadFirstPage(QJsonArray{ChatFlow::threadJson("t-1", "会话一", Topic),
                                             ChatFlow::threadJson("t-2", "王强", target)},
                                  2, true));
    QVERIFY(waitUntilSubscribed(Topic));
    BrokerSubscriber witness(*m_broker, target);
    QVERIFY(witness.start());
    // Tells a recall that arrived in time from a wait that ran out; without it the final checks
    // would not show which of the two was tested.
    bool recallHeard = false;
    // Runs while the chooser is open. qWaitFor keeps the event loop turning, so the client can
    // receive the recall and the page can act on it before a thread is picked.
    m_page->user.onDialog = [this, &recallHeard](QDialog *dialog) {
        m_broker->publish(Topic, encoded(QStringLiteral("rc-1"), QStringLiteral("RECALL"), QStringLiteral("m-1"),
                                         QStringLiteral("t-1")));
        recallHeard = QTest::qWaitFor([this] {
            MessageBubble *bubble = m_page->in->bubble(QStringLiteral("m-1"));
            return bubble && bubble->isSystem();
        }, 30000);
        auto *list = dialog->findChild<QListWidget *>();
        // The choice is still made after the recall, so the refusal has to come from the page
        // checking the message again once the chooser has closed.
        emit list->itemDoubleClicked(list->item(0));
        return dialog->result();
    };
    MessageBubble *bubble = m_page->in->bubble(QStringLiteral("m-1"));
    emit bubble->forwardRequested(bubble->message());

    // The limit of 45 seconds is longer than the 30 seconds the dialog may spend waiting, so a
    // slow recall fails on its own check.
    QTRY_COMPARE_WITH_TIMEOUT(m_page->user.boxes(), QStringList{"warn|转发失败|消息已撤回，无法转发"}, 45000);
    QVERIFY(recallHeard);
    QVERIFY(!witness.waitForMessages(1, 500));
    QVERIFY(m_page->requestsTo(ChatFlow::RestSendPath).isEmpty());
    QVERIFY(m_page->log().filter(QStringLiteral("消息已转发到会话")).isEmpty());
}

void ChatActionsMqttTest::receiptsAndRecallsOfOthers()
{
    QVERIFY(startPage({ChatFlow::messageJson("m-4", "我们的四", "2026-03-09 09:03:00", "u-1"),
                       ChatFlow::messageJson("m-3", "我们的三", "2026-03-09 09:02:00", "u-1"),
                       ChatFlow::messageJson("m-2", "我们的二", "2026-03-09 09:01:00", "u-1"),
                       ChatFlow::messageJson("m-1", "访客的", "2026-03-09 09:00:00")}));
    QVERIFY(waitUntilSubscribed(Topic));
    const QStringList outline = m_page->in->chatOutline();
    // The three start with one tick, so any later difference comes from the receipts published
    // below.
    for (const char *uid : {"m-2", "m-3", "m-4"})
        QCOMPARE(ChatFlow::statusMark(m_page->in->bubble(QString::fromLatin1(uid))), QStringLiteral("✓"));

    // In this order on one connection: another thread's receipt, then ours, the recall last.
    QVERIFY(m_broker->publish(Topic, encoded("r-0", "READ", "m-3", "t-9")));
    QVERIFY(m_broker->publish(Topic, encoded("r-1", "READ", "m-2", "t-1")));
    QVERIFY(m_broker->publish(Topic, encoded("r-2", "DELIVERED", "m-4", "t-1")));
    QVERIFY(m_broker->publish(Topic, encoded("r-3", "RECALL", "m-1", "t-9")));
    QVERIFY(m_broker->publish(Topic, encoded("r-4", "RECALL", "m-1", "t-1")));
    // The recall for t-1 was published last, so once its notice shows, the receipts before it have
    // been handled and the rest can be compared without waiting.
    QTRY_VERIFY_WITH_TIMEOUT(showsRecallNotice(m_page->in->bubble(QStringLiteral("m-1"))), 10000);

    QCOMPARE(ChatFlow::statusMark(m_page->in->bubble(QStringLiteral("m-2"))), QStringLiteral("✓✓"));
    // Delivered and read are both drawn as two ticks, so the status has to be compared too to tell
    // them apart.
    QCOMPARE(m_page->in->bubble(QStringLiteral("m-2"))->message()->status, MessageStatus::READ);
    QCOMPARE(ChatFlow::statusMark(m_page->in->bubble(QStringLiteral("m-3"))), QStringLiteral("✓"));
    QCOMPARE(m_page->in->bubble(QStringLiteral("m-4"))->message()->status, MessageStatus::DELIVERED);
    QCOMPARE(ChatFlow::statusMark(m_page->in->bubble(QStringLiteral("m-4"))), QStringLiteral("✓✓"));
    QCOMPARE(m_page->in->chatOutline(), outline);

    // A handler set in its place takes over; the old one moves nothing any more.
    auto *other = new MqttMessageHandler(m_client.get(), m_client.get());
    m_page->page->setMessageHandler(other);
    // Emitted by hand on one handler at a time: both listen to the same client, so a publication
    // would reach them together and not show which one the page follows.
    emit m_handler->messageRecalled(QStringLiteral("t-1"), QStringLiteral("m-3"), QStringLiteral("u-1"));
    QVERIFY(!showsRecallNotice(m_page->in->bubble(QStringLiteral("m-3"))));
    emit other->messageRecalled(QStringLiteral("t-1"), QStringLiteral("m-3"), QStringLiteral("u-1"));
    QVERIFY(showsRecallNotice(m_page->in->bubble(QStringLiteral("m-3"))));
}

void ChatActionsMqttTest::recallOfTheQuotedMessageEndsTheQuote_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<bool>("byPeer");
    QTest::addColumn<bool>("leftTheView"); // newer messages pushed the quoted one out first
    // Recalling our own message needs its bubble to emit the request, so there is no row for our
    // message gone from the view.
    QTest::newRow("we recall ours") << "m-2" << false << false;
    QTest::newRow("the peer recalls theirs") << "m-1" << true << false;
    QTest::newRow("the peer recalls theirs, gone from the view") << "m-1" << true << true;
}

void ChatActionsMqttTest::recallOfTheQuotedMessageEndsTheQuote()
{
    QFETCH(QString, uid);
    QFETCH(bool, byPeer);
    QFETCH(bool, leftTheView);
    // Both messages carry the same text, so the search at the end covers whichever one was quoted.
    const QString secret = QStringLiteral("不该再发出去的原文");
    QVERIFY(startPage({ChatFlow::messageJson("m-2", secret, "2026-03-09 09:01:00", "u-1"),
                       ChatFlow::messageJson("m-1", secret, "2026-03-09 09:00:00")}));
    QVERIFY(waitUntilSubscribed(Topic));
    BrokerSubscriber witness(*m_broker, Topic);
    QVERIFY(witness.start());
    MessageBubble *quoted = m_page->in->bubble(uid);
    emit quoted->quoteRequested(quoted->message());
    QVERIFY(m_page->in->quoteBar()->isVisibleTo(m_page->page.get()));
    m_page->in->inputEdit()->setPlainText(QStringLiteral("回复"));
    if (leftTheView) {
        // The guarded pointer becomes null when the bubble is deleted, which is how the test knows
        // that the row has left the view.
        const QPointer<MessageBubble> row(quoted);
        for (int i = 0; i < 160; ++i) {
            auto newer = MessagePtr::create(QStringLiteral("n-%1").arg(i));
            newer->setContent(QStringLiteral("newer"));
            newer->threadUid = QStringLiteral("t-1");
            newer->userUid = QStringLiteral("visitor-1");
            // A new message takes two steps here: the thread's entry is updated first, then the
            // message is appended to the chat. Repeating this 160 times pushes the quoted row out.
            m_page->in->followThreadMessage(newer);
            m_page->page->appendMessage(newer);
        }
        QTRY_VERIFY_WITH_TIMEOUT(row.isNull(), 60000);
        // The quote must outlive its bubble; otherwise the recall below would have nothing to end.
        QVERIFY(m_page->in->quotedMessage());
    }

    if (byPeer) {
        QVERIFY(m_broker->publish(Topic, encoded("r-1", "RECALL", uid, "t-1")));
        // With the bubble gone no notice can be looked for, so the end of the quote is the sign
        // that the recall has arrived.
        if (leftTheView)
            QTRY_VERIFY_WITH_TIMEOUT(!m_page->in->quotedMessage(), 10000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(showsRecallNotice(m_page->in->bubble(uid)), 10000);
    } else {
        // `quoted` is still valid here, because the row that recalls our own message never pushes
        // it out of the view.
        emit quoted->recallRequested(quoted->message());
        QVERIFY(showsRecallNotice(m_page->in->bubble(uid)));
    }
    // The quote goes, the bar says why in its place, and what was typed stays.
    QVERIFY(!m_page->in->quotedMessage());
    // Visible without a quote: the bar now carries the explanation until the next message is sent.
    QVERIFY(m_page->in->quoteBar()->isVisibleTo(m_page->page.get()));
    QCOMPARE(m_page->in->quoteLabel()->text(), QStringLiteral("引用的消息已撤回"));
    QCOMPARE(m_page->in->inputEdit()->toPlainText(), QStringLiteral("回复"));

    // Called by name through the meta-object. Caller and page share a thread, so it runs directly
    // and the bar can be checked on the next line.
    QMetaObject::invokeMethod(m_page->page.get(), "onSendMessage");
    QVERIFY(m_page->in->quoteBar()->isHidden());
    // The reply is found on the wire by its text: its bubble may still wait behind the burst.
    QMap<QString, QString> wire;
    // Kept outside the lambda so that repeated polls go on where the last one stopped and each
    // publication is decoded once.
    int read = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const auto publications = witness.messages();
            for (; read < publications.size() && wire.isEmpty(); ++read) {
                const QMap<QString, QString> fields = wireFields(publications.at(read).second);
                // Sender and text are both needed: probes come from "visitor-1", while our own
                // recall also carries "u-1" but has a message uid as its content.
                if (fields.value("user.uid") == QLatin1String("u-1") && fields.value("content").startsWith("回复"))
                    wire = fields;
            }
            return !wire.isEmpty();
        },
        10000));
    // A reply that still held the quote would go out as QUOTATION, with JSON as its content.
    QCOMPARE(wire.value("type"), QStringLiteral("TEXT"));
    QCOMPARE(wire.value("content"), QStringLiteral("回复"));
    // Protobuf stores strings as plain UTF-8, so the raw payload can be searched without naming
    // the field the text might hide in.
    for (const auto &publication : witness.messages())
        QVERIFY(!publication.second.contains(secret.toUtf8()));
}

void ChatActionsMqttTest::aChoiceActsInTheThreadItWasMadeIn_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("meanwhile"); // what comes between the choice and its turn
    // Two menu entries by three kinds of interruption make six rows.
    for (const QString &entry : {QStringLiteral("引用回复"), QStringLiteral("撤回")}) {
        const QByteArray name = entry == QStringLiteral("撤回") ? "recall" : "quote";
        QTest::newRow(name + ", nothing") << entry << "nothing";
        QTest::newRow(name + ", B's row clicked before its turn") << entry << "click";
        QTest::newRow(name + ", both clicks posted together") << entry << "posted";
    }
}

// The user chooses 引用回复 on customer A's offer, or 撤回 on their own message in A, and thread
// B opens before the choice's turn. The quote never lands in B, nor does A's text go out in B's
// reply: it waits in A's draft, and shows when A opens again; the recall goes to A's topic naming
// A, and nothing reaches B's. With nothing between, both act in A as before.
void ChatActionsMqttTest::aChoiceActsInTheThreadItWasMadeIn()
{
    QFETCH(QString, entry);
    QFETCH(QString, meanwhile);
    const bool recall = entry == QStringLiteral("撤回");
    const QString offer = QStringLiteral("客户甲的底价：每吨 4800 元");
    // The current time is used here instead of a fixed date, because the choice goes through the
    // real menu and the entry has to be enabled there.
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Started as shown: the popup menu, the visible bubble and the posted clicks need a real
    // window.
    QVERIFY(startPage({ChatFlow::messageJson("m-2", "我们的报价", now, "u-1"), ChatFlow::messageJson("m-1", offer, now)},
                      Topic, true));
    const QString topicB = QStringLiteral("org/agent/t-2");
    QVERIFY(m_page->loadFirstPage(QJsonArray{ChatFlow::threadJson("t-1", "客户甲", Topic),
                                             ChatFlow::threadJson("t-2", "客户乙", topicB)},
                                  2, true));
    QVERIFY(waitUntilSubscribed(Topic));
    QVERIFY(waitUntilSubscribed(topicB));
    // Started after both probes have returned, so it begins with an empty list and hears both
    // threads' topics.
    BrokerSubscriber witness(*m_broker, QStringLiteral("org/agent/#"));
    QVERIFY(witness.start());
    // Opening B asks for its history; an empty page keeps A's messages from appearing there.
    m_page->server.route("GET", ChatFlow::HistoryPath, ChatFlow::historyPage(QJsonArray()));
    ThreadListItem *rowB = nullptr;
    for (ThreadListItem *row : m_page->in->rows()) {
        if (row->thread()->uid == QLatin1String("t-2"))
            rowB = row;
    }
    QVERIFY(rowB);
    MessageBubble *bubble = m_page->in->bubble(recall ? QStringLiteral("m-2") : QStringLiteral("m-1"));
    QVERIFY(bubble && bubble->isVisible());

    bool chosen = false;
    // Armed before the right click, so it fires once the event loop turns with the menu open, even
    // if the menu runs a loop of its own. The locals captured by reference stay alive, as the
    // function does not return before its loop has ended.
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QAction *action = menuEntry(menu, entry);
        if (!action || !action->isEnabled())
            return;
        chosen = true;
        if (meanwhile == QLatin1String("posted")) {
            // Both clicks wait in the queue, the menu's first, so B's click is already pending
            // when the choice is made.
            postClick(menu, menu->actionGeometry(action).center());
            postClick(rowB, rowB->rect().center());
            return;
        }
        // The choice is triggered first; with "click", B's row is then clicked synchronously, so B
        // opens before anything the choice left for a later turn.
        action->trigger();
        menu->close();
        if (meanwhile == QLatin1String("click"))
            QTest::mouseClick(rowB, Qt::LeftButton);
    });
    const QPoint at = bubble->rect().center();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, bubble->mapToGlobal(at));
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack.
    QCoreApplication::sendEvent(bubble, &rightClick);
    // The program's own loop, in which what is deleted later goes in its turn (QTest's waits
    // delete it at once, ahead of the choice).
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    // Stays false if the entry was missing or disabled, so the checks below cannot pass without a
    // choice having been made.
    QVERIFY(chosen);
    const QString open = meanwhile == QLatin1String("nothing") ? QStringLiteral("t-1") : QStringLiteral("t-2");
    QTRY_COMPARE(m_page->in->currentThread()->uid, open);
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QTest::qWait(50);

    // What the witness heard on a topic, in order.
    const auto heard = [&](const QString &topic) {
        QList<QMap<QString, QString>> fields;
        for (const auto &publication : witness.messages()) {
            if (publication.first == topic)
                fields << wireFields(publication.second);
        }
        return fields;
    };
    if (recall) {
        QTRY_COMPARE_WITH_TIMEOUT(heard(Topic).size(), 1, 10000);
        const QMap<QString, QString> wire = heard(Topic).first();
        QCOMPARE(wire.value("type"), QStringLiteral("RECALL"));
        QCOMPARE(wire.value("content"), QStringLiteral("m-2"));
        QCOMPARE(wire.value("thread.uid"), QStringLiteral("t-1"));
        QCOMPARE(wire.value("thread.topic"), Topic);
        // The recall is recorded per thread, so the same message uid must not count as recalled in
        // t-2.
        QVERIFY(m_page->in->session().isRecalled(QStringLiteral("t-1"), QStringLiteral("m-2")));
        QVERIFY(!m_page->in->session().isRecalled(QStringLiteral("t-2"), QStringLiteral("m-2")));
        // With B open, m-2 has no bubble to look at, and the session's record above has to do.
        if (open == QLatin1String("t-1"))
            QVERIFY(showsRecallNotice(m_page->in->bubble(QStringLiteral("m-2"))));
    } else {
        QCOMPARE(bool(m_page->in->quotedMessage()), open == QLatin1String("t-1"));
        // The bar may not exist when nothing was quoted, so the pointer is tested before its
        // visibility.
        QCOMPARE(m_page->in->quoteBar() && m_page->in->quoteBar()->isVisibleTo(m_page->page.get()),
                 open == QLatin1String("t-1"));
        m_page->in->inputEdit()->setPlainText(QStringLiteral("好的，按这个价"));
        QMetaObject::invokeMethod(m_page->page.get(), "onSendMessage");
        const QString replyTopic = open == QLatin1String("t-1") ? Topic : topicB;
        QTRY_COMPARE_WITH_TIMEOUT(heard(replyTopic).size(), 1, 10000);
        const QMap<QString, QString> wire = heard(replyTopic).first();
        QCOMPARE(wire.value("thread.uid"), open);
        if (open == QLatin1String("t-1")) {
            QCOMPARE(wire.value("type"), QStringLiteral("QUOTATION"));
            // A quotation's content is itself JSON, holding the quoted text and the reply side by
            // side.
            const QJsonObject quotation = QJsonDocument::fromJson(wire.value("content").toUtf8()).object();
            QCOMPARE(quotation.value("quotedContent").toString(), offer);
            QCOMPARE(quotation.value("content").toString(), QStringLiteral("好的，按这个价"));
        } else {
            QCOMPARE(wire.value("type"), QStringLiteral("TEXT"));
            // The pending quote alone makes A a draft: nothing was typed in A, since the reply was
            // written with B open.
            QCOMPARE(m_page->in->rowPreview(QStringLiteral("t-1")), QStringLiteral("[草稿]"));
            for (const ThreadPtr &thread : m_page->in->threads()) {
                if (thread->uid == QLatin1String("t-1"))
                    m_page->in->selectThread(thread);
            }
            QCOMPARE(m_page->in->currentThread()->uid, QStringLiteral("t-1"));
            QVERIFY(m_page->in->quotedMessage());
            QCOMPARE(m_page->in->quotedMessage()->uid, QStringLiteral("m-1"));
            QVERIFY(m_page->in->quoteBar()->isVisibleTo(m_page->page.get()));
        }
    }
    // The one publication went where it belongs: a probe behind it on each topic comes next.
    const QString acted = recall || open == QLatin1String("t-1") ? Topic : topicB;
    const qsizetype before = witness.messages().size();
    QVERIFY(waitUntilSubscribed(Topic));
    QVERIFY(waitUntilSubscribed(topicB));
    // One action and two probes make three: with a recall, `before` is 1, then Topic holds the
    // recall and its probe, and topicB its probe alone.
    QVERIFY(witness.waitForMessages(int(before) + 2));
    for (const QString &topic : {Topic, topicB}) {
        QCOMPARE(heard(topic).last().value("uid"), QStringLiteral("probe"));
        QCOMPARE(heard(topic).size(), topic == acted ? 2 : 1);
    }
    for (const auto &publication : witness.messages()) {
        if (publication.first == topicB)
            QVERIFY(!publication.second.contains(offer.toUtf8()));
    }
}

void ChatActionsMqttTest::aForwardWhoseTurnComesElsewhereForwardsItsOwnMessage_data()
{
    QTest::addColumn<QString>("meanwhile"); // what comes between the choice and its turn
    QTest::newRow("B's row clicked") << "click";
    QTest::newRow("another user signed in") << "user";
}

// The user chooses 转发 on customer A's message, and thread B opens before the choice's turn: the
// chooser opens all the same, offering every thread but A (B among them), and the user's pick, B,
// gets A's message, once, on B's topic. Another user signed in instead: no chooser opens, and
// nothing reaches the broker or the service.
void ChatActionsMqttTest::aForwardWhoseTurnComesElsewhereForwardsItsOwnMessage()
{
    QFETCH(QString, meanwhile);
    const QString offer = QStringLiteral("客户甲的底价：每吨 4800 元");
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY(startPage({ChatFlow::messageJson("m-1", offer, now)}, Topic, true));
    const QString topicB = QStringLiteral("org/agent/t-2");
    // A third thread makes the chooser's list longer than one row, so the test can see that A is
    // left out and the others are kept.
    const QJsonArray threads{ChatFlow::threadJson("t-1", "客户甲", Topic), ChatFlow::threadJson("t-2", "客户乙", topicB),
                             ChatFlow::threadJson("t-3", "客户丙", QStringLiteral("org/agent/t-3"))};
    QVERIFY(m_page->loadFirstPage(threads, 3, true));
    QVERIFY(waitUntilSubscribed(Topic));
    QVERIFY(waitUntilSubscribed(topicB));
    BrokerSubscriber witness(*m_broker, QStringLiteral("org/agent/#"));
    QVERIFY(witness.start());
    m_page->server.route("GET", ChatFlow::HistoryPath, ChatFlow::historyPage(QJsonArray()));
    // The user picks the chooser's first row.
    QStringList offered;
    m_page->user.onDialog = [&offered](QDialog *dialog) {
        auto *list = dialog->findChild<QListWidget *>();
        // The item's user data holds the thread's uid, so the offer is compared by uid and not by
        // the text shown.
        for (int i = 0; list && i < list->count(); ++i)
            offered << list->item(i)->data(Qt::UserRole).toString();
        if (list && list->count() > 0)
            emit list->itemDoubleClicked(list->item(0));
        return dialog->result();
    };
    ThreadListItem *rowB = nullptr;
    for (ThreadListItem *row : m_page->in->rows()) {
        if (row->thread()->uid == QLatin1String("t-2"))
            rowB = row;
    }
    QVERIFY(rowB);
    MessageBubble *bubble = m_page->in->bubble(QStringLiteral("m-1"));
    QVERIFY(bubble && bubble->isVisible());

    bool chosen = false;
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QAction *action = menuEntry(menu, QStringLiteral("转发"));
        if (!action || !action->isEnabled())
            return;
        chosen = true;
        // The choice is made before B opens or the user changes, and its turn comes after, which
        // is the order this test is about.
        action->trigger();
        menu->close();
        if (meanwhile == QLatin1String("click"))
            QTest::mouseClick(rowB, Qt::LeftButton);
        else
            m_page->page->setCurrentUser(ChatFlow::user(QStringLiteral("u-2")));
    });
    const QPoint at = bubble->rect().center();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, bubble->mapToGlobal(at));
    QCoreApplication::sendEvent(bubble, &rightClick);
    // The program's own loop, in which what is deleted later goes in its turn.
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    QVERIFY(chosen);
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QTest::qWait(50);

    // How many publications come ahead of the two probes: one copy after B was clicked, none after
    // the change of user.
    int forwards = 0;
    if (meanwhile == QLatin1String("click")) {
        QCOMPARE(m_page->in->currentThread()->uid, QStringLiteral("t-2"));
        // Exactly one dialog and no message box: the changed thread neither stops the forward nor
        // asks anything more.
        QCOMPARE(m_page->user.asked, QStringList{"dialog|选择转发会话"});
        QCOMPARE(offered, (QStringList{"t-2", "t-3"}));
        QVERIFY(witness.waitForMessages(1));
        const QMap<QString, QString> wire = wireFields(witness.messages().first().second);
        QCOMPARE(witness.messages().first().first, topicB);
        QCOMPARE(wire.value("thread.uid"), QStringLiteral("t-2"));
        QCOMPARE(wire.value("user.uid"), QStringLiteral("u-1"));
        QVERIFY(wire.value("content").contains(offer));
        QVERIFY(wire.value("uid") != QLatin1String("m-1"));
        forwards = 1;
    } else {
        QCOMPARE(m_page->user.asked, QStringList());
        QVERIFY(m_page->log().contains(QStringLiteral("INFO 会话或用户已切换，不再转发: m-1")));
        // The probes below need the threads' topics subscribed for the user now signed in, so the
        // list is loaded again.
        QVERIFY(m_page->loadFirstPage(threads, 3, true));
    }

    // Nothing else went out: a probe behind it on each topic comes alone.
    QVERIFY(waitUntilSubscribed(Topic));
    QVERIFY(waitUntilSubscribed(topicB));
    QVERIFY(witness.waitForMessages(forwards + 2));
    QTest::qWait(50);
    // Three messages after the click and two after the change of user; the short wait before gives
    // a stray one time to arrive.
    QCOMPARE(witness.messages().size(), forwards + 2);
    // mid() skips the forwarded copy, so the rest must consist of probes.
    for (const auto &publication : witness.messages().mid(forwards))
        QCOMPARE(wireFields(publication.second).value("uid"), QStringLiteral("probe"));
    QVERIFY(m_page->requestsTo(ChatFlow::RestSendPath).isEmpty());
}

void ChatActionsMqttTest::aPictureGoesOverTheBrokerOnlyInAKindTheClientDraws_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    // The two kinds name the file differently: "name" in the content of a FILE, "label" in that of
    // an IMAGE.
    QTest::addColumn<QString>("key"); // the content key that carries the file name
    QTest::newRow("SVG") << "logo.svg" << "FILE" << "name";
    QTest::newRow("PNG") << "logo.png" << "IMAGE" << "label";
}

// Picked through 选择图片 while the broker carries the thread: the peer gets the upload whole
// and a picture only in a kind the client draws; an SVG comes as a file.
void ChatActionsMqttTest::aPictureGoesOverTheBrokerOnlyInAKindTheClientDraws()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QString, key);
    QVERIFY(startPage({ChatFlow::messageJson("m-1", "发张图", "2026-03-09 09:00:00")}));
    QVERIFY(waitUntilSubscribed(Topic));
    BrokerSubscriber witness(*m_broker, Topic);
    QVERIFY(witness.start());
    const QString uploadPath = QStringLiteral("/api/v1/upload/file");
    const QString fileUrl = QStringLiteral("http://127.0.0.1:9/files/") + name;
    m_page->server.route("POST", uploadPath, ZvTest::HttpReply::envelope(200, QJsonObject{{"fileUrl", fileUrl}}));
    // The PNG is made as a real picture by the fixture, while the SVG is a one-line text written
    // as it stands.
    const QString path = name.endsWith(QLatin1String(".png"))
        ? m_page->files.png(name)
        : m_page->files.write(name, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>\n");
    QVERIFY(!path.isEmpty());
    // The answer to the file dialog that the click below opens.
    m_page->user.files = QStringList{path};

    m_page->click(QStringLiteral("图片"));
    // The message carries the uploaded file's address, so by the time it is heard the upload
    // request must be on record and can be read without waiting.
    QVERIFY(witness.waitForMessages(1));
    const QList<ZvTest::MultipartPart> parts =
        ZvTest::HttpTestServer::parseMultipart(m_page->requestsTo(uploadPath).first());
    QCOMPARE(parts.size(), 1);
    QCOMPARE(parts.first().fileName, name.toUtf8());
    // The size of the part is compared with the file on disk, which would show an upload cut
    // short.
    QCOMPARE(parts.first().body.size(), QFileInfo(path).size());
    const QMap<QString, QString> wire = wireFields(witness.messages().at(0).second);
    QCOMPARE(wire.value("type"), type);
    QCOMPARE(wire.value("user.uid"), QStringLiteral("u-1"));
    const QJsonObject content = QJsonDocument::fromJson(wire.value("content").toUtf8()).object();
    QCOMPARE(content.value("url").toString(), fileUrl);
    QCOMPARE(content.value(key).toString(), name);
    QVERIFY(m_page->requestsTo(ChatFlow::RestSendPath).isEmpty());
}

QTEST_MAIN(ChatActionsMqttTest)
#include "tst_chat_actions_mqtt.moc"
