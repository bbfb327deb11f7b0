// The chat page with a real MQTT client and handler on mosquitto: what we publish and what the
// broker hands back, messages from others, the REST road while the broker is down, and the
// thread topics across a change of user.
#include "ChatFlowFixture.h"
#include "StandInService.h"

#include "mqtt/MqttClient.h"
#include "mqtt/MqttMessageHandler.h"
#include "support/Broker.h"
#include "support/CostComparison.h"
#include "support/LiveHeap.h"
#include "support/ProtocTool.h"
#include "support/QtMessageCapture.h"
#include "support/SettingsSandbox.h"

#include <QJsonDocument>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

#include <utility>

using namespace Zorvanta;
using ZvTest::Broker;
using ZvTest::BrokerSubscriber;
using ZvTest::HttpReply;
using ZvTest::HttpRequestRecord;
using ZvTest::ProtocTool;
using ZvTest::QtMessageCapture;

namespace {

using namespace ChatFlow;

QByteArray encodedMessage(const QString &uid, const QString &threadUid, const QString &text,
                          const QString &type = QStringLiteral("TEXT"), const QString &userUid = QStringLiteral("visitor-1"),
                          const QString &createdAt = QStringLiteral("2025-06-18 10:00:00"))
{
    bool ok = false;
    const QByteArray bytes = ProtocTool::encode(
        QStringLiteral("Message"),
        QStringLiteral("uid: \"%1\" type: \"%4\" content: \"%3\" status: \"SENT\" createdAt: \"%6\" "
                       "thread { uid: \"%2\" } user { uid: \"%5\" nickname: \"访客\" }")
            .arg(uid, threadUid, text, type, userUid, createdAt)
            .toUtf8(),
        &ok);
    if (!ok)
        qFatal("protoc could not encode the fixture");
    return bytes;
}

// A thread whose newest message is article n, with that many unread.
QJsonObject articleThread(const QString &uid, const QString &topic, int article, int unread)
{
    const QString text = QStringLiteral("文章 %1").arg(article);
    return threadJson(uid, QStringLiteral("订阅号"), topic,
                      {{"content", text},
                       {"unreadCount", unread},
                       {"lastMessage", messageJson(QStringLiteral("m-%1").arg(article), text, "2025-06-18 10:00:00",
                                                   "visitor-1", uid)}});
}

// Lines of the MQTT client that say it subscribed this topic.
int subscribeLines(const QString &topic)
{
    return int(ZvTest::sinkMessages(QStringLiteral("MQTT")).filter(QStringLiteral("Subscribed to topic: ") + topic + " ").size());
}

} // namespace

class ChatMqttTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void ourTextReachesTheBrokerAndIsShownOnce();
    void typedTextIsShownAndPublishedAsTyped_data();
    void typedTextIsShownAndPublishedAsTyped();
    void withoutTopicTheFallbackCarriesContentAsText();
    void othersTextIsShownOnce();
    void threadRowsFollowWhatArrivesAndWhatIsRead();
    void theOpenThreadIsReadAtTheService();
    void theOpenThreadIsReadOnlyWhileSeen_data();
    void theOpenThreadIsReadOnlyWhileSeen();
    void openingAThreadShowsWhatAlreadyArrived();
    void aMessageHeardWhileThePageComesIsReadWhateverItsDate();
    void aPeersDatesDecideNeitherOrderNorReadMarks();
    void retainedMessageIsShownAndCountedOnceAcrossReconnects();
    void aRecallLeavesNoTraceInTheList();
    void aRecallActsOnlyForItsAuthor_data();
    void aRecallActsOnlyForItsAuthor();
    void aRecalledMessageStaysRecalledWhatThePagesCarry_data();
    void aRecalledMessageStaysRecalledWhatThePagesCarry();
    void aFloodInAnotherThreadLeavesTheRecallAndTheCount();
    void anotherWritersRecallsLeaveTheWritersRecall();
    void recallsNamingNoPossibleUidKeepNothing();
    void messagesOfNoPossibleUidKeepNothing();
    void aFloodOnAClosedThreadKeepsItsCount();
    void aFloodNamingUnlistedThreadsIsBounded();
    void aBurstIntoTheOpenThreadLeavesTheWindowAnswering();
    void textToATopicNoOneMayPublishToFails_data();
    void textToATopicNoOneMayPublishToFails();
    void threadTopicSpeaksOnlyForItsThread();
    void brokerDownGoesOverRest_data();
    void brokerDownGoesOverRest();
    void aRowFirstListedByALatePageCatchesUp();
    void aRowReadAgainKeepsWhatCameAfterIt_data();
    void aRowReadAgainKeepsWhatCameAfterIt();
    void rowsAreReadAgainAFewAtATimeOnceTheBrokerHearsThem();
    void changeOfUserDropsTheOldTopic();
    void aThreadThatMovesTopicLetsTheOldOneGoWhenNoneHoldsIt();

private:
    bool connectClient();
    // Leaves a retained publication on the topic; cleanup() clears it, whatever the test's outcome.
    bool retain(const QString &topic, const QByteArray &payload);
    // Another connection with our client id: the broker closes ours, which comes back by itself.
    bool dropByTakeover();
    // Our own probe comes back once the broker has the topic subscribed.
    bool waitUntilSubscribed(const QString &topic);
    // Opens the first thread of a loaded page, as a click does.
    void openFirstThread() { emit m_page->in->rows().at(0)->clicked(); }
    // Connected, with these threads listed, the first open and every topic subscribed.
    bool openWithThreads(const QJsonArray &threads);
    ThreadListItem *rowOf(const QString &threadUid) const;
    // The text of the row's label of that name as the row shows it: "(none)" when hidden.
    QString shown(const QString &threadUid, const char *name) const;

    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    std::unique_ptr<Broker> m_broker;
    std::unique_ptr<Page> m_page;
    std::unique_ptr<MqttClient> m_client;
    MqttMessageHandler *m_handler = nullptr;
    QList<MessagePtr> m_received;
    int m_typing = 0;
    int m_clientNumber = 0;
    QStringList m_retainedTopics;
};

void ChatMqttTest::initTestCase()
{
    QVERIFY2(Broker::isAvailable(), "mosquitto not installed");
    QVERIFY2(ProtocTool::available(), "protoc not found");
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    prepare();
    m_broker = std::make_unique<Broker>();
    QVERIFY2(m_broker->start(), qPrintable(m_broker->errorString()));
}

void ChatMqttTest::init()
{
    if (!m_broker->isRunning())
        QVERIFY2(m_broker->start(), qPrintable(m_broker->errorString()));
    m_received.clear();
    m_typing = 0;
    m_page = std::make_unique<Page>();
    QVERIFY(m_page->start());
    // On screen, as the user has it: the open thread is read only while it can be seen.
    m_page->page->resize(900, 600);
    m_page->page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page->page.get()));
    m_client = std::make_unique<MqttClient>();
    m_handler = new MqttMessageHandler(m_client.get(), m_client.get());
    m_page->page->setMqttClient(m_client.get());
    m_page->page->setMessageHandler(m_handler);
    // The main window's road: a message of the open thread goes to the chat view.
    ChatPageAccess *in = m_page->in.get();
    ChatPage *page = m_page->page.get();
    connect(m_handler, &MqttMessageHandler::typingReceived, page, [this] { ++m_typing; });
    connect(m_handler, &MqttMessageHandler::messageReceived, page, [this, in, page](const MessagePtr &message) {
        m_received << message;
        if (in->currentThread() && in->currentThread()->uid == message->threadUid)
            page->appendMessage(message);
    });
}

void ChatMqttTest::cleanup()
{
    m_page.reset();
    if (m_client)
        m_client->disconnectFromHost();
    m_client.reset();
    m_handler = nullptr;
    // A retained publication outlives the test: the next one to subscribe would be handed it.
    // A stopped broker kept none.
    QStringList left;
    for (const QString &topic : std::exchange(m_retainedTopics, {})) {
        if (m_broker->isRunning() && !m_broker->publish(topic, QByteArray(), 5000, 0, true))
            left << topic;
    }
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
}

bool ChatMqttTest::connectClient()
{
    m_client->connectToHost(m_broker->host(), m_broker->port(), QStringLiteral("agent"), QString(),
                            QStringLiteral("u-1/HTTP/chat-%1").arg(++m_clientNumber));
    return QTest::qWaitFor([this] { return m_client->isConnected(); }, 10000);
}

bool ChatMqttTest::retain(const QString &topic, const QByteArray &payload)
{
    m_retainedTopics << topic;
    return m_broker->publish(topic, payload, 5000, 0, true);
}

bool ChatMqttTest::openWithThreads(const QJsonArray &threads)
{
    if (!connectClient() || !m_page->loadFirstPage(threads, int(threads.size()), true))
        return false;
    openFirstThread();
    for (const QJsonValue &thread : threads) {
        if (!waitUntilSubscribed(thread.toObject().value("topic").toString()))
            return false;
    }
    return true;
}

ThreadListItem *ChatMqttTest::rowOf(const QString &threadUid) const
{
    for (ThreadListItem *row : m_page->in->rows()) {
        if (row->thread()->uid == threadUid)
            return row;
    }
    return nullptr;
}

QString ChatMqttTest::shown(const QString &threadUid, const char *name) const
{
    ThreadListItem *row = rowOf(threadUid);
    if (!row)
        return QStringLiteral("(no row)");
    auto *label = row->findChild<QLabel *>(QLatin1String(name));
    return label->isVisibleTo(row) ? label->text() : QStringLiteral("(none)");
}

bool ChatMqttTest::waitUntilSubscribed(const QString &topic)
{
    // The probe speaks for the thread that holds the topic: a thread topic carries nothing else.
    const int before = m_typing;
    m_client->publish(topic, encodedMessage(QStringLiteral("probe"), m_page->in->subscribedTopics().key(topic),
                                            QString(), QStringLiteral("TYPING")));
    return QTest::qWaitFor([&] { return m_typing > before; }, 10000);
}

void ChatMqttTest::ourTextReachesTheBrokerAndIsShownOnce()
{
    QVERIFY(connectClient());
    const QString topic = QStringLiteral("org/agent/T");
    const QJsonObject peer{{"uid", "visitor-1"}, {"nickname", "访客"}, {"avatar", "http://127.0.0.1:9/v.png"}};
    QVERIFY(m_page->loadFirstPage(QJsonArray{threadJson("T", "访客会话", topic, {{"user", peer}})}, 1, true));
    // Loaded again and opened: still one subscription of the topic.
    QVERIFY(m_page->loadFirstPage(QJsonArray{threadJson("T", "访客会话", topic, {{"user", peer}})}, 1, true));
    openFirstThread();
    QVERIFY(waitUntilSubscribed(topic));
    QCOMPARE(subscribeLines(topic), 1);
    BrokerSubscriber witness(*m_broker, topic);
    QVERIFY(witness.start());

    m_page->in->inputEdit()->setPlainText(QStringLiteral("你好 \"mqtt\""));
    QMetaObject::invokeMethod(m_page->page.get(), "onSendMessage");
    QCOMPARE(m_page->in->bubbles().size(), 1);
    MessageBubble *bubble = m_page->in->bubbles().first();
    const MessagePtr sent = bubble->message();
    // Written to the broker: sent.
    QCOMPARE(sent->status, MessageStatus::SENT);
    QCOMPARE(statusMark(bubble), QStringLiteral("✓"));

    QVERIFY(witness.waitForMessages(1));
    QCOMPARE(witness.messages().size(), 1);
    bool ok = false;
    const QMap<QString, QString> wire = ProtocTool::textFields(ProtocTool::decode("Message", witness.messages().at(0).second, &ok));
    QVERIFY(ok);
    const QMap<QString, QString> expected{
        {"uid", sent->uid},
        {"type", "TEXT"},
        {"content", "你好 \"mqtt\""},
        {"status", "SENDING"},
        {"createdAt", sent->createdAt.toString("yyyy-MM-dd HH:mm:ss")},
        {"channel", "HTTP"},
        {"extra", "{}"},
        {"thread.uid", "T"},
        {"thread.topic", topic},
        {"thread.type", "AGENT"},
        {"user.uid", "u-1"},
        {"user.nickname", "客服小王"},
        {"user.avatar", "http://127.0.0.1:9/agent.png"},
        {"user.type", "AGENT"},
    };
    QCOMPARE(wire, expected);

    // The broker hands it back to us: still one bubble, still ours.
    QTRY_COMPARE_WITH_TIMEOUT(m_received.size(), 1, 10000);
    QCOMPARE(m_received.at(0)->uid, sent->uid);
    QCOMPARE(m_page->in->bubbles().size(), 1);
    QCOMPARE(m_page->in->bubbles().first()->message(), sent);
    QVERIFY(m_page->requestsTo(RestSendPath).isEmpty());
}

void ChatMqttTest::typedTextIsShownAndPublishedAsTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("published"); // the content text on the wire; null: as typed

    QTest::newRow("object without text") << R"({"code":500,"msg":"timeout"})" << QString();
    QTest::newRow("object with text and more keys") << R"({"title":"hi","text":"json?"})" << QString();
    QTest::newRow("object with url") << R"({"url":"http://x.test/a.png"})" << QString();
    QTest::newRow("array") << R"([{"text":"a"},2])" << QString();
    // Sent as it is, it would read as "hi".
    QTest::newRow("wrapped form") << R"({"text":"hi"})" << R"({"text":"{\"text\":\"hi\"}"})";
}

// What an agent pastes shows in the bubble and the row as typed, and the peer reading what was
// published (here: ourselves, through the broker) reads it as typed too.
void ChatMqttTest::typedTextIsShownAndPublishedAsTyped()
{
    QFETCH(QString, typed);
    QFETCH(QString, published);
    if (published.isNull())
        published = typed;
    QVERIFY(connectClient());
    const QString topic = QStringLiteral("org/agent/T");
    QVERIFY(m_page->loadFirstPage(QJsonArray{threadJson("T", "会话", topic)}, 1, true));
    openFirstThread();
    QVERIFY(waitUntilSubscribed(topic));
    BrokerSubscriber witness(*m_broker, topic);
    QVERIFY(witness.start());

    m_page->in->inputEdit()->setPlainText(typed);
    QMetaObject::invokeMethod(m_page->page.get(), "onSendMessage");
    QCOMPARE(m_page->in->bubbles().size(), 1);
    MessageBubble *bubble = m_page->in->bubbles().first();
    // As typed, but for the marks where a long run may break.
    QCOMPARE(MessageBubbleAccess(*bubble).contentLabel()->text().remove(QChar(0x200B)), typed);
    // The row is drawn again at the end of this turn of the event loop.
    QTRY_COMPARE_WITH_TIMEOUT(m_page->in->rows().first()->findChild<QLabel *>(QStringLiteral("messageLabel"))->text(),
                              typed, 10000);

    QVERIFY(witness.waitForMessages(1));
    const QMap<QString, QString> wire =
        ProtocTool::textFields(ProtocTool::decode("Message", witness.messages().at(0).second));
    QCOMPARE(wire.value("type"), QStringLiteral("TEXT"));
    QCOMPARE(wire.value("content"), published);
    QTRY_COMPARE_WITH_TIMEOUT(m_received.size(), 1, 10000);
    QCOMPARE(m_received.first()->getContentString(), typed);
}

void ChatMqttTest::withoutTopicTheFallbackCarriesContentAsText()
{
    QVERIFY(connectClient());
    QJsonObject thread = threadJson("T0");
    thread.insert("topic", "");
    QVERIFY(m_page->loadFirstPage(QJsonArray{thread}, 1, true));
    const QString fallback = QStringLiteral("/topic/thread/T0/message");
    QCOMPARE(m_page->in->subscribedTopics().value("T0"), fallback);
    openFirstThread();
    BrokerSubscriber witness(*m_broker, fallback);
    QVERIFY(witness.start());

    auto quoted = MessagePtr::create(QStringLiteral("q-1"));
    quoted->setContent(QStringLiteral("原文"));
    quoted->userName = QStringLiteral("访客");
    quoted->userUid = QStringLiteral("visitor-1");
    m_page->in->startQuoteReply(quoted);
    m_page->in->inputEdit()->setPlainText(QStringLiteral("回复"));
    QMetaObject::invokeMethod(m_page->page.get(), "onSendMessage");

    QVERIFY(witness.waitForMessages(1));
    QCOMPARE(witness.messages().at(0).first, fallback);
    const QMap<QString, QString> wire = ProtocTool::textFields(ProtocTool::decode("Message", witness.messages().at(0).second));
    QCOMPARE(wire.value("type"), QStringLiteral("QUOTATION"));
    QCOMPARE(wire.value("content"),
             QString::fromUtf8(QJsonDocument(QJsonObject{{"quotedContent", "原文"},
                                                         {"quotedSenderName", "访客"},
                                                         {"quotedSenderUid", "visitor-1"},
                                                         {"content", "回复"}})
                                   .toJson(QJsonDocument::Compact)));
    QVERIFY(!wire.contains("thread.topic"));
    QCOMPARE(wire.value("thread.uid"), QStringLiteral("T0"));
}

void ChatMqttTest::othersTextIsShownOnce()
{
    QVERIFY(connectClient());
    const QString topic = QStringLiteral("org/agent/T");
    QVERIFY(m_page->loadFirstPage(QJsonArray{threadJson("T", "会话", topic)}, 1, true));
    openFirstThread();
    QVERIFY(waitUntilSubscribed(topic));

    QVERIFY(m_broker->publish(topic, encodedMessage("peer-1", "T", "hello")));
    QVERIFY(m_broker->publish(topic, encodedMessage("peer-1", "T", "hello")));
    // Written by the signed-in user on another device: drawn as one's own.
    QVERIFY(m_broker->publish(topic, encodedMessage("mine-1", "T", "from the phone", "TEXT", "u-1")));
    QTRY_COMPARE_WITH_TIMEOUT(m_received.size(), 3, 10000);
    QCOMPARE(m_page->in->chatOutline().filter(QRegularExpression("^[^|]")), (QStringList{"peer-1", "mine-1"}));
    const MessagePtr shown = m_page->in->bubbles().first()->message();
    QCOMPARE(shown->getContentString(), QStringLiteral("hello"));
    QVERIFY(!m_page->in->bubbles().first()->isSent());
    QVERIFY(m_page->in->bubble("mine-1")->isSent());
}

void ChatMqttTest::threadTopicSpeaksOnlyForItsThread()
{
    QVERIFY(connectClient());
    const QString own = QStringLiteral("org/agent/t-1");
    const QString other = QStringLiteral("org/agent/t-3");
    QVERIFY(m_page->loadFirstPage(QJsonArray{threadJson("t-1", "一", own), threadJson("t-3", "三", other)}, 2, true));
    openFirstThread();
    QCOMPARE(m_page->in->currentThread()->uid, QStringLiteral("t-1"));
    QVERIFY(waitUntilSubscribed(own));
    QVERIFY(waitUntilSubscribed(other));
    QtMessageCapture capture;

    // In this order: a peer of t-3 writing into t-1, then t-1's own message.
    QVERIFY(m_broker->publish(other, encodedMessage("x-1", "t-1", "intruder")));
    QVERIFY(m_broker->publish(own, encodedMessage("m-1", "t-1", "hello")));
    QTRY_COMPARE_WITH_TIMEOUT(m_received.size(), 1, 10000);
    QCOMPARE(m_received.at(0)->uid, QStringLiteral("m-1"));
    QCOMPARE(m_page->in->chatOutline().filter(QRegularExpression("^[^|]")), QStringList{"m-1"});
    const QStringList dropped = capture.texts(QtWarningMsg).filter(other);
    QCOMPARE(dropped.size(), 1);
    QVERIFY2(dropped.at(0).contains("t-3") && dropped.at(0).contains("t-1") && !dropped.at(0).contains("intruder"),
             qPrintable(dropped.at(0)));

    // A recall on t-3's topic cannot take t-1's message out of view; one on t-1's own topic can.
    QVERIFY(m_broker->publish(other, encodedMessage("r-1", "t-1", "m-1", "RECALL")));
    QVERIFY(waitUntilSubscribed(other));
    QVERIFY(waitUntilSubscribed(own));
    QVERIFY(!m_page->in->bubble("m-1")->isSystem());
    QCOMPARE(capture.texts(QtWarningMsg).filter(other).size(), 2);
    QVERIFY(m_broker->publish(own, encodedMessage("r-2", "t-1", "m-1", "RECALL")));
    QTRY_VERIFY_WITH_TIMEOUT(m_page->in->bubble("m-1")->isSystem(), 10000);
}

// A message for a listed thread shows in its row and moves the row up to the first place after
// the pinned ones, the other rows and the scroll position staying; someone else's message for a
// thread that is not open counts unread until the thread is opened.
void ChatMqttTest::threadRowsFollowWhatArrivesAndWhatIsRead()
{
    QVERIFY(connectClient());
    QJsonArray threads{threadJson("P", "置顶会话", QString(), {{"top", true}})};
    for (int i = 1; i < 30; ++i)
        threads.append(threadJson(QStringLiteral("T%1").arg(i)));
    QVERIFY(m_page->loadFirstPage(threads, 30, true));
    ChatPageAccess &in = *m_page->in;
    m_page->page->resize(900, 500);
    m_page->page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page->page.get()));
    emit in.rows().at(1)->clicked();
    QCOMPARE(in.currentThread()->uid, QStringLiteral("T1"));
    QVERIFY(waitUntilSubscribed(QStringLiteral("org/agent/T20")));

    QScrollBar *bar = in.threadList()->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum() / 2);
    const int position = bar->value();
    QHash<QString, ThreadListItem *> before;
    for (ThreadListItem *row : in.rows())
        before.insert(row->thread()->uid, row);
    const auto badge = [this](const QString &uid) { return shown(uid, "unreadBadge"); };
    const auto preview = [this](const QString &uid) {
        return rowOf(uid)->findChild<QLabel *>(QStringLiteral("messageLabel"))->text();
    };

    QVERIFY(m_broker->publish("org/agent/T20", encodedMessage("peer-1", "T20", "新的问题")));
    QTRY_COMPARE_WITH_TIMEOUT(in.rowUids().mid(0, 3), (QStringList{"P", "T20", "T1"}), 10000);
    QCOMPARE(preview("T20"), QStringLiteral("新的问题"));
    QCOMPARE(rowOf("T20")->findChild<QLabel *>(QStringLiteral("timeLabel"))->text(),
             ThreadListItem::formatTime(m_received.last()->createdAt));
    QCOMPARE(badge("T20"), QStringLiteral("1"));
    QCOMPARE(bar->value(), position);
    // No row is new: the list was not rebuilt, and the moved row took its widget along.
    for (ThreadListItem *row : in.rows())
        QCOMPARE(row, before.value(row->thread()->uid));

    QVERIFY(m_broker->publish("org/agent/T20", encodedMessage("peer-2", "T20", "还在吗")));
    QTRY_COMPARE_WITH_TIMEOUT(badge("T20"), QStringLiteral("2"), 10000);
    QCOMPARE(preview("T20"), QStringLiteral("还在吗"));

    // Opened, it is read; while open, nothing counts.
    emit rowOf("T20")->clicked();
    QCOMPARE(badge("T20"), QStringLiteral("(none)"));
    QCOMPARE(rowOf("T20")->thread()->unreadCount, 0);
    QVERIFY(m_broker->publish("org/agent/T20", encodedMessage("peer-3", "T20", "好的")));
    QTRY_COMPARE_WITH_TIMEOUT(preview("T20"), QStringLiteral("好的"), 10000);
    QCOMPARE(badge("T20"), QStringLiteral("(none)"));

    // A message for a thread further down moves it above the one that came before.
    QVERIFY(m_broker->publish("org/agent/T25", encodedMessage("peer-4", "T25", "在线等")));
    QTRY_COMPARE_WITH_TIMEOUT(in.rowUids().mid(0, 3), (QStringList{"P", "T25", "T20"}), 10000);

    // Our own text: the open row shows it and comes first after the pinned one, without a
    // badge, also once the broker hands it back.
    const int echoes = int(m_received.size());
    in.inputEdit()->setPlainText(QStringLiteral("马上为您处理"));
    QMetaObject::invokeMethod(m_page->page.get(), "onSendMessage");
    QTRY_COMPARE_WITH_TIMEOUT(preview("T20"), QStringLiteral("马上为您处理"), 10000);
    QCOMPARE(in.rowUids().mid(0, 3), (QStringList{"P", "T20", "T25"}));
    QTRY_VERIFY_WITH_TIMEOUT(m_received.size() > echoes, 10000);
    QCOMPARE(badge("T20"), QStringLiteral("(none)"));
    QCOMPARE(badge("T25"), QStringLiteral("1"));
    QVERIFY(rowOf("T20")->isSelected());
}

// Opening a thread tells the service that it is read up to the newest message of its history,
// and so does someone else's message that arrives while it is open; our own messages and those
// of other threads tell it nothing.
void ChatMqttTest::theOpenThreadIsReadAtTheService()
{
    QVERIFY(connectClient());
    const QString readPath = QStringLiteral("/api/v1/message/read");
    m_page->server.route("POST", readPath, HttpReply::envelope(200, true));
    // Newest first, as the page asks for it.
    m_page->server.route("GET", HistoryPath,
                         historyPage(QJsonArray{messageJson("m-3", "还在吗", "2025-06-18 10:02:00", "visitor-1", "T1"),
                                                messageJson("m-2", "在的", "2025-06-18 10:01:00", "u-1", "T1"),
                                                messageJson("m-1", "你好", "2025-06-18 10:00:00", "visitor-1", "T1")}));
    QVERIFY(m_page->loadFirstPage(QJsonArray{threadJson("T1", QString(), QString(), {{"unreadCount", 2}}),
                                             threadJson("T2")},
                                  2, true));
    const auto marks = [this, &readPath] {
        QStringList seen;
        for (const ZvTest::HttpRequestRecord &r : m_page->requestsTo(readPath))
            seen << r.jsonBody().value("threadUid").toString() + "/" + r.jsonBody().value("messageUid").toString();
        return seen;
    };
    openFirstThread();
    QVERIFY(m_page->waitForRequestsTo(readPath, 1));
    QCOMPARE(marks(), QStringList{"T1/m-3"});
    QCOMPARE(m_page->requestsTo(readPath).at(0).header("Authorization"), QByteArray("Bearer tok"));

    QVERIFY(waitUntilSubscribed(QStringLiteral("org/agent/T1")));
    QVERIFY(waitUntilSubscribed(QStringLiteral("org/agent/T2")));
    QVERIFY(m_broker->publish("org/agent/T1", encodedMessage("peer-1", "T1", "订单号是多少")));
    QVERIFY(m_page->waitForRequestsTo(readPath, 2));
    QVERIFY(m_broker->publish("org/agent/T1", encodedMessage("own-1", "T1", "稍等", "TEXT", "u-1")));
    QVERIFY(m_broker->publish("org/agent/T2", encodedMessage("peer-2", "T2", "你好")));
    QVERIFY(m_broker->publish("org/agent/T1", encodedMessage("peer-3", "T1", "好的")));
    QVERIFY(m_page->waitForRequestsTo(readPath, 3));
    QTRY_COMPARE_WITH_TIMEOUT(m_received.size(), 4, 10000);
    QTest::qWait(100);
    QCOMPARE(marks(), (QStringList{"T1/m-3", "T1/peer-1", "T1/peer-3"}));

    // A uid longer than any uid can be is no read mark: seen again, the thread is read up to the
    // newest message before it; seen, such a message is not marked read at all.
    const QString filler(Message::UidLengthMax + 1, QLatin1Char('x'));
    m_page->page->hide();
    QVERIFY(m_broker->publish("org/agent/T1", encodedMessage("peer-4", "T1", "还有一件事")));
    QVERIFY(m_broker->publish("org/agent/T1", encodedMessage(filler, "T1", "刷屏")));
    QTRY_COMPARE_WITH_TIMEOUT(m_received.size(), 6, 10000);
    m_page->page->show();
    QVERIFY(m_page->waitForRequestsTo(readPath, 4));
    QVERIFY(m_broker->publish("org/agent/T1", encodedMessage(filler + "y", "T1", "刷屏")));
    QTRY_COMPARE_WITH_TIMEOUT(m_received.size(), 7, 10000);
    QTest::qWait(100);
    QCOMPARE(marks(), (QStringList{"T1/m-3", "T1/peer-1", "T1/peer-3", "T1/peer-4"}));
}

void ChatMqttTest::theOpenThreadIsReadOnlyWhileSeen_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("seen");
    QTest::newRow("page shown") << "shown" << true;
    QTest::newRow("window hidden to the tray") << "hidden" << false;
    QTest::newRow("window minimised") << "minimised" << false;
    QTest::newRow("another page shown") << "other page" << false;
}

// The open thread is read only while the user can see it: the chat page shown in a window that
// is shown and not minimised. Otherwise what arrives in it counts unread, and it is read, at the
// service too, once the thread is seen again.
void ChatMqttTest::theOpenThreadIsReadOnlyWhileSeen()
{
    QFETCH(QString, state);
    QFETCH(bool, seen);
    QVERIFY(connectClient());
    const QString readPath = QStringLiteral("/api/v1/message/read");
    m_page->server.route("POST", readPath, HttpReply::envelope(200, true));
    m_page->server.route("GET", HistoryPath,
                         historyPage(QJsonArray{messageJson("m-1", "你好", "2025-06-18 09:00:00", "visitor-1", "T1")}));
    // The main window's frame: a page stack in a window, the chat page one of its pages.
    QWidget window;
    auto *stack = new QStackedWidget(&window);
    (new QVBoxLayout(&window))->addWidget(stack);
    ChatPage *page = m_page->page.get();
    stack->addWidget(page);
    stack->addWidget(new QLabel(QStringLiteral("通讯录"), stack));
    const auto release = qScopeGuard([page] { page->setParent(nullptr); });
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(m_page->loadFirstPage(QJsonArray{threadJson("T1"), threadJson("T2")}, 2, true));
    ChatPageAccess &in = *m_page->in;
    const auto marks = [this, &readPath] {
        QStringList seen;
        for (const ZvTest::HttpRequestRecord &r : m_page->requestsTo(readPath))
            seen << r.jsonBody().value("threadUid").toString() + "/" + r.jsonBody().value("messageUid").toString();
        return seen;
    };
    const auto badge = [&in] {
        ThreadListItem *row = in.rows().at(0);
        auto *label = row->findChild<QLabel *>(QStringLiteral("unreadBadge"));
        return label->isVisibleTo(row) ? label->text() : QStringLiteral("(none)");
    };
    openFirstThread();
    QVERIFY(m_page->waitForRequestsTo(readPath, 1));
    QVERIFY(waitUntilSubscribed(QStringLiteral("org/agent/T1")));

    if (state == QLatin1String("hidden"))
        window.hide();
    else if (state == QLatin1String("minimised"))
        window.showMinimized();
    else if (state == QLatin1String("other page"))
        stack->setCurrentIndex(1);
    QVERIFY(m_broker->publish("org/agent/T1", encodedMessage("peer-1", "T1", "在吗", "TEXT", "visitor-1",
                                                             "2025-06-18 09:05:00")));
    QTRY_COMPARE_WITH_TIMEOUT(in.bubbles().size(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(badge(), seen ? QStringLiteral("(none)") : QStringLiteral("1"), 10000);
    if (seen) {
        QVERIFY(m_page->waitForRequestsTo(readPath, 2));
    } else {
        // Given the time a mark would take to come, none comes.
        QTest::qWait(300);
        QCOMPARE(marks(), QStringList{"T1/m-1"});
    }

    // Seen again: read up to the newest message, once.
    if (state == QLatin1String("hidden"))
        window.show();
    else if (state == QLatin1String("minimised"))
        window.showNormal();
    else if (state == QLatin1String("other page"))
        stack->setCurrentIndex(0);
    QVERIFY(m_page->waitForRequestsTo(readPath, 2));
    QCOMPARE(badge(), QStringLiteral("(none)"));
    QCOMPARE(in.rows().at(0)->thread()->unreadCount, 0);
    QTest::qWait(300);
    QCOMPARE(marks(), (QStringList{"T1/m-1", "T1/peer-1"}));
}

// Messages heard for a thread that is not open are in its view when it is opened and its history
// page comes without the newest of them: after the page's, once each, as is one that arrives
// while the page is on its way.
void ChatMqttTest::openingAThreadShowsWhatAlreadyArrived()
{
    QVERIFY(connectClient());
    const QString topic = QStringLiteral("org/agent/U");
    QVERIFY(m_page->loadFirstPage(QJsonArray{threadJson("T"), threadJson("U", "会话", topic)}, 2, true));
    ChatPageAccess &in = *m_page->in;
    QVERIFY(waitUntilSubscribed(topic));
    for (int i = 1; i <= 3; ++i) {
        QVERIFY(m_broker->publish(topic, encodedMessage(QStringLiteral("a-%1").arg(i), "U", QStringLiteral("批量 %1").arg(i),
                                                        "TEXT", "visitor-1",
                                                        QStringLiteral("2025-06-18 10:0%1:00").arg(i))));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_received.size(), 3, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(in.rows().at(0)->findChild<QLabel *>(QStringLiteral("messageLabel"))->text(),
                              QStringLiteral("批量 3"), 10000);

    // The service has not caught up: its page, newest first, ends at a-1.
    HttpReply lagging = historyPage(QJsonArray{messageJson("a-1", "批量 1", "2025-06-18 10:01:00", "visitor-1", "U"),
                                               messageJson("h-1", "更早", "2025-06-18 09:00:00", "visitor-1", "U")});
    m_page->server.route("GET", HistoryPath, lagging.held());
    emit in.rows().at(0)->clicked();
    QCOMPARE(in.currentThread()->uid, QStringLiteral("U"));
    QTRY_COMPARE_WITH_TIMEOUT(m_page->server.heldCount(), 1, 10000);
    QVERIFY(m_broker->publish(topic, encodedMessage("a-4", "U", "批量 4", "TEXT", "visitor-1", "2025-06-18 10:04:00")));
    QTRY_VERIFY_WITH_TIMEOUT(in.bubble(QStringLiteral("a-4")), 10000);

    m_page->server.releaseAll();
    QTRY_VERIFY_WITH_TIMEOUT(m_page->log().contains(QStringLiteral("INFO === loadMessages 完成 ===")), 10000);
    QCOMPARE(in.chatOutline().filter(QRegularExpression("^[^|]")), (QStringList{"h-1", "a-1", "a-2", "a-3", "a-4"}));
}

// A message heard while the history page is on its way is newer at the service than the page,
// whatever date its writer gave it: it shows among the page by its date, and the thread is read
// up to it, not up to the page's newest.
void ChatMqttTest::aMessageHeardWhileThePageComesIsReadWhateverItsDate()
{
    QVERIFY(connectClient());
    const QString readPath = QStringLiteral("/api/v1/message/read");
    m_page->server.route("POST", readPath, HttpReply::envelope(200, true));
    HttpReply history = historyPage(QJsonArray{messageJson("m-2", "在的", "2025-06-18 10:01:00", "u-1", "T1"),
                                               messageJson("m-1", "你好", "2025-06-18 10:00:00", "visitor-1", "T1")});
    m_page->server.route("GET", HistoryPath, history.held());
    QVERIFY(m_page->loadFirstPage(QJsonArray{threadJson("T1"), threadJson("T2")}, 2, true));
    ChatPageAccess &in = *m_page->in;
    openFirstThread();
    QVERIFY(m_page->server.waitForHeld(1));
    QVERIFY(waitUntilSubscribed(QStringLiteral("org/agent/T1")));
    QVERIFY(m_broker->publish("org/agent/T1", encodedMessage("back", "T1", "昨天的消息", "TEXT", "visitor-1",
                                                             "2025-06-17 09:00:00")));
    QTRY_VERIFY_WITH_TIMEOUT(in.bubble(QStringLiteral("back")), 10000);

    m_page->server.releaseAll();
    QTRY_VERIFY_WITH_TIMEOUT(m_page->log().contains(QStringLiteral("INFO === loadMessages 完成 ===")), 10000);
    QCOMPARE(in.chatOutline().filter(QRegularExpression("^[^|]")), (QStringList{"back", "m-1", "m-2"}));
    QTest::qWait(300);
    QStringList marks;
    for (const ZvTest::HttpRequestRecord &r : m_page->requestsTo(readPath))
        marks << r.jsonBody().value("messageUid").toString();
    QCOMPARE(marks, QStringList{"back"});
}

// 李娜 dates her messages 2001, 2097 and 2099 among today's, first while her thread is open, then
// while another is: each shows under its own day's line, live and paged. Opened again, the thread
// shows the stand-in service's order (the order it heard them in) and is read up to the newest of
// that order, so a reload finds nothing unread there.
void ChatMqttTest::aPeersDatesDecideNeitherOrderNorReadMarks()
{
    ZvTest::StandInService service;
    QVERIFY(service.listen());
    QVERIFY(service.witnessBroker(m_broker->host(), m_broker->port()));
    m_page->client.setBaseUrl(service.apiUrl() + QLatin1Char('/'));
    m_page->client.setAccessToken(service.accessToken());
    m_page->page->setCurrentUser(user(service.userUid(), service.nickname()));
    QVERIFY(connectClient());
    ChatPageAccess &in = *m_page->in;
    in.loadThreads();
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(QStringLiteral("t-lina")) && rowOf(QStringLiteral("t-wangqiang")), 10000);
    const QString topic = service.thread(QStringLiteral("t-lina")).value("topic").toString();
    QVERIFY(waitUntilSubscribed(topic));
    const auto open = [&](const QString &threadUid) {
        const qsizetype shown = m_page->log().filter(QStringLiteral("=== loadMessages 完成 ===")).size();
        emit rowOf(threadUid)->clicked();
        return QTest::qWaitFor([&] {
            return m_page->log().filter(QStringLiteral("=== loadMessages 完成 ===")).size() > shown;
        }, 10000);
    };
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QList<QPair<QString, QString>> written;
    QStringList order{"msg-lina-1", "msg-lina-2", "msg-lina-3"};
    QStringList days;
    const auto write = [&](const QList<QPair<QString, QString>> &messages) {
        for (const auto &[uid, at] : messages) {
            if (!m_broker->publish(topic, encodedMessage(uid, "t-lina", "消息 " + uid, "TEXT", "u-lina", at)))
                return false;
            written << qMakePair(uid, at);
            order << uid;
            days << uid + " " + ChatPage::formatChatTime(QDateTime::fromString(at, QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        }
        return QTest::qWaitFor([&] { return m_received.size() >= written.size(); }, 10000);
    };
    // Each message written as the line above it in the view names.
    const auto daysShown = [&in, &written] {
        QHash<QString, QString> above;
        QString line;
        for (const QString &item : in.chatOutline()) {
            if (item.startsWith(QLatin1String("| ")))
                line = item.mid(2);
            else
                above.insert(item, line);
        }
        QStringList lines;
        for (const auto &message : written)
            lines << message.first + " " + above.value(message.first);
        return lines;
    };
    const auto bubbles = [&in] {
        QStringList uids;
        for (MessageBubble *bubble : in.bubbles())
            uids << bubble->message()->uid;
        return uids;
    };

    QVERIFY(open(QStringLiteral("t-lina")));
    QVERIFY(write({{"tm-1", now}, {"tm-old", "2001-01-01 10:00:00"}, {"tm-2", now}, {"tm-2097", "2097-06-01 10:00:00"},
                   {"tm-3", now}, {"tm-fut", "2099-12-31 23:00:00"}, {"tm-4", now}}));
    QTRY_COMPARE_WITH_TIMEOUT(bubbles(), order, 10000);
    QCOMPARE(daysShown(), days);

    // Four more while she is not read: the service counts them.
    QVERIFY(open(QStringLiteral("t-wangqiang")));
    QVERIFY(write({{"tm-5", now}, {"tm-6", now}, {"tm-7", now}, {"tm-8", now}}));
    QTRY_COMPARE_WITH_TIMEOUT(service.thread(QStringLiteral("t-lina")).value("unreadCount").toInt(), 4, 10000);
    QVERIFY(open(QStringLiteral("t-lina")));
    QCOMPARE(bubbles(), order);
    QCOMPARE(daysShown(), days);
    QTest::qWait(300);
    QStringList marks;
    for (const ZvTest::HttpRequestRecord &r : service.server().requests()) {
        if (r.path == QLatin1String("/api/v1/message/read") && r.jsonBody().value("threadUid") == QLatin1String("t-lina"))
            marks << r.jsonBody().value("messageUid").toString();
    }
    QVERIFY(!marks.isEmpty());
    QCOMPARE(marks.last(), QStringLiteral("tm-8"));

    // 刷新会话 with another thread open.
    QVERIFY(open(QStringLiteral("t-wangqiang")));
    in.loadThreads();
    QTRY_VERIFY_WITH_TIMEOUT(!in.isLoadingMore(), 10000);
    QCOMPARE(service.thread(QStringLiteral("t-lina")).value("unreadCount").toInt(), 0);
    QCOMPARE(shown(QStringLiteral("t-lina"), "unreadBadge"), QStringLiteral("(none)"));
}

bool ChatMqttTest::dropByTakeover()
{
    QSignalSpy back(m_client.get(), &MqttClient::connected);
    MqttClient other;
    other.connectToHost(m_broker->host(), m_broker->port(), QStringLiteral("agent"), QString(),
                        QStringLiteral("u-1/HTTP/chat-%1").arg(m_clientNumber));
    if (!QTest::qWaitFor([&] { return other.isConnected(); }, 10000))
        return false;
    other.disconnectFromHost();
    return QTest::qWaitFor([&] { return back.size() == 1; }, 10000);
}

// A broker sends a topic's retained publication at every SUBSCRIBE: once per topic and connection,
// and the page shows and counts it once all the same.
void ChatMqttTest::retainedMessageIsShownAndCountedOnceAcrossReconnects()
{
    const QString openTopic = QStringLiteral("org/agent/retained-open");
    const QString otherTopic = QStringLiteral("org/agent/retained-other");
    // Left on the topics before this sign-in.
    QVERIFY(retain(openTopic, encodedMessage("kept-1", "R1", "留下的消息")));
    QVERIFY(retain(otherTopic, encodedMessage("kept-2", "R2", "另一条留言")));
    QVERIFY(connectClient());
    m_client->setReconnectInterval(100);
    QVERIFY(m_page->loadFirstPage(QJsonArray{threadJson("R0"), threadJson("R1", "开着", openTopic),
                                             threadJson("R2", "没开", otherTopic)},
                                  3, true));
    ChatPageAccess &in = *m_page->in;
    emit in.rows().at(1)->clicked();
    QCOMPARE(in.currentThread()->uid, QStringLiteral("R1"));
    QTRY_COMPARE_WITH_TIMEOUT(m_received.size(), 2, 10000);
    // The rows move up in a later turn than the arrivals: R0 ends last once both moved.
    QTRY_COMPARE_WITH_TIMEOUT(in.rowUids().last(), QStringLiteral("R0"), 10000);
    const QStringList order = in.rowUids();

    for (int reconnect = 1; reconnect <= 2; ++reconnect) {
        QVERIFY(dropByTakeover());
        QTRY_COMPARE_WITH_TIMEOUT(m_received.size(), 2 + 2 * reconnect, 10000);
    }
    QTest::qWait(200);
    QCOMPARE(m_received.size(), 6);

    QCOMPARE(in.chatOutline().filter(QStringLiteral("kept-")), QStringList{"kept-1"});
    QCOMPARE(in.rowUids(), order);
    for (ThreadListItem *row : in.rows())
        QCOMPARE(row->thread()->unreadCount, row->thread()->uid == QLatin1String("R2") ? 1 : 0);
}

// A peer takes back what it wrote: the row of the thread, open or not, no longer shows it, and
// what was counted unread of it no longer counts.
void ChatMqttTest::aRecallLeavesNoTraceInTheList()
{
    QVERIFY(connectClient());
    const QString open = QStringLiteral("org/agent/T");
    const QString other = QStringLiteral("org/agent/U");
    QVERIFY(m_page->loadFirstPage(QJsonArray{threadJson("T", "开着", open), threadJson("U", "没开", other)}, 2, true));
    openFirstThread();
    QVERIFY(waitUntilSubscribed(open));
    QVERIFY(waitUntilSubscribed(other));
    ChatPageAccess &in = *m_page->in;
    const QString recalled = QStringLiteral("消息撤回");

    QVERIFY(m_broker->publish(other, encodedMessage("u-1", "U", "我的银行卡号 6222 0000")));
    QVERIFY(m_broker->publish(other, encodedMessage("u-2", "U", "密码是 123456")));
    QTRY_COMPARE_WITH_TIMEOUT(shown("U", "unreadBadge"), QStringLiteral("2"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(shown("U", "messageLabel"), QStringLiteral("密码是 123456"), 10000);

    // The newest: the row reads as the recall, and one fewer is unread.
    QVERIFY(m_broker->publish(other, encodedMessage("r-1", "U", "u-2", "RECALL")));
    QTRY_COMPARE_WITH_TIMEOUT(shown("U", "messageLabel"), recalled, 10000);
    QCOMPARE(shown("U", "unreadBadge"), QStringLiteral("1"));
    // An older one: nothing of it is shown, and nothing is unread any more.
    QVERIFY(m_broker->publish(other, encodedMessage("r-2", "U", "u-1", "RECALL")));
    QTRY_COMPARE_WITH_TIMEOUT(shown("U", "unreadBadge"), QStringLiteral("(none)"), 10000);
    QCOMPARE(shown("U", "messageLabel"), recalled);
    QCOMPARE(rowOf("U")->thread()->unreadCount, 0);
    // A recall heard twice counts off once.
    QVERIFY(m_broker->publish(other, encodedMessage("u-3", "U", "还在吗")));
    QTRY_COMPARE_WITH_TIMEOUT(shown("U", "unreadBadge"), QStringLiteral("1"), 10000);
    QVERIFY(m_broker->publish(other, encodedMessage("r-3", "U", "u-1", "RECALL")));
    QVERIFY(waitUntilSubscribed(other));
    QCOMPARE(shown("U", "unreadBadge"), QStringLiteral("1"));
    QCOMPARE(shown("U", "messageLabel"), QStringLiteral("还在吗"));

    // The open thread: its bubble and its row both.
    QVERIFY(m_broker->publish(open, encodedMessage("t-1", "T", "我的地址是某某路 8 号")));
    QTRY_COMPARE_WITH_TIMEOUT(shown("T", "messageLabel"), QStringLiteral("我的地址是某某路 8 号"), 10000);
    QVERIFY(m_broker->publish(open, encodedMessage("r-4", "T", "t-1", "RECALL")));
    QTRY_COMPARE_WITH_TIMEOUT(shown("T", "messageLabel"), recalled, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(in.bubble("t-1")->isSystem(), 10000);
    QCOMPARE(shown("T", "unreadBadge"), QStringLiteral("(none)"));
}

void ChatMqttTest::aRecallActsOnlyForItsAuthor_data()
{
    QTest::addColumn<QString>("author");   // of the message
    QTest::addColumn<QString>("recaller"); // of the recall; of each, in the order heard, between ';'
    QTest::addColumn<bool>("recallFirst"); // the recall comes before its message
    QTest::addColumn<bool>("open");        // the message's thread is the open one
    QTest::addColumn<bool>("recalled");

    const struct
    {
        const char *name;
        const char *author;
        const char *recaller;
        bool recallFirst;
        bool recalled;
    } cases[] = {
        {"own recall of own message", "u-1", "u-1", false, true},
        {"peer's recall of its own", "visitor-1", "visitor-1", false, true},
        {"peer's recall of mine", "u-1", "visitor-1", false, false},
        {"a member's recall of another member's", "member-a", "member-b", false, false},
        {"a recall before its message", "visitor-1", "visitor-1", true, true},
        {"another's recall before the message", "visitor-1", "member-b", true, false},
        {"another's recall, then the writer's, before the message", "visitor-1", "member-b;visitor-1", true, true},
    };
    for (const auto &c : cases) {
        for (const bool open : {true, false}) {
            QTest::addRow("%s, %s", c.name, open ? "open" : "not open")
                << QString::fromLatin1(c.author) << QString::fromLatin1(c.recaller) << c.recallFirst << open
                << c.recalled;
        }
    }
}

// Only the one who wrote a message takes it back: anyone else's recall is dropped and logged. A
// recall heard before its message waits for it.
void ChatMqttTest::aRecallActsOnlyForItsAuthor()
{
    QFETCH(QString, author);
    QFETCH(QString, recaller);
    QFETCH(bool, recallFirst);
    QFETCH(bool, open);
    QFETCH(bool, recalled);
    const QString topicT = QStringLiteral("org/group/T");
    const QString topicU = QStringLiteral("org/group/U");
    QVERIFY(openWithThreads(QJsonArray{threadJson("T", "群一", topicT), threadJson("U", "群二", topicU)}));
    ChatPageAccess &in = *m_page->in;
    const QString thread = open ? QStringLiteral("T") : QStringLiteral("U");
    const QString topic = open ? topicT : topicU;
    const QString secret = QStringLiteral("临时密码是 835201");
    const QByteArray message = encodedMessage("m-1", thread, secret, "TEXT", author);
    QList<QByteArray> recalls;
    for (const QString &from : recaller.split(u';'))
        recalls << encodedMessage(QStringLiteral("r-%1").arg(recalls.size() + 1), thread, "m-1", "RECALL", from);
    const QList<QByteArray> heard = recallFirst ? recalls + QList<QByteArray>{message} : QList<QByteArray>{message} + recalls;
    for (const QByteArray &payload : heard)
        QVERIFY(m_broker->publish(topic, payload));
    // Behind both on the same topic: everything before it has been handled.
    QVERIFY(waitUntilSubscribed(topic));
    QTRY_COMPARE_WITH_TIMEOUT(rowOf(thread)->thread()->lastMessage ? rowOf(thread)->thread()->lastMessage->uid : QString(),
                              QStringLiteral("m-1"), 10000);
    // The rows are drawn again at the end of the turn that moved them.
    QCoreApplication::processEvents();

    QCOMPARE(shown(thread, "messageLabel"), recalled ? QStringLiteral("消息撤回") : secret);
    const bool countsUnread = !open && !recalled && author != QLatin1String("u-1");
    QCOMPARE(shown(thread, "unreadBadge"), countsUnread ? QStringLiteral("1") : QStringLiteral("(none)"));
    if (open) {
        MessageBubble *bubble = in.bubble(QStringLiteral("m-1"));
        QVERIFY(bubble);
        QCOMPARE(bubble->isSystem(), recalled);
        QCOMPARE(MessageBubbleAccess(*bubble).contentLabel()->text().contains(secret), !recalled);
    } else {
        QVERIFY(!in.bubble(QStringLiteral("m-1")));
    }
    if (!recalled)
        QVERIFY2(!m_page->log().filter(QStringLiteral("m-1")).filter(recaller).isEmpty(), qPrintable(m_page->log().join('\n')));
}

void ChatMqttTest::aRecalledMessageStaysRecalledWhatThePagesCarry_data()
{
    QTest::addColumn<bool>("open"); // the thread is open when the recall comes
    QTest::newRow("open") << true;
    QTest::newRow("not open") << false;
}

// Pages of a service that has not caught up with a recall still carry the message: a reloaded
// thread list, a history page and a search result. The recall holds over each, and the badge
// does not count the message again.
void ChatMqttTest::aRecalledMessageStaysRecalledWhatThePagesCarry()
{
    QFETCH(bool, open);
    const QString topicT = QStringLiteral("org/agent/T");
    const QString topicU = QStringLiteral("org/agent/U");
    const QJsonArray threads{threadJson("T", "开着", topicT), threadJson("U", "没开", topicU)};
    QVERIFY(openWithThreads(threads));
    ChatPageAccess &in = *m_page->in;
    const QString thread = open ? QStringLiteral("T") : QStringLiteral("U");
    const QString topic = open ? topicT : topicU;
    const QString secret = QStringLiteral("临时密码是 835201");
    const QString recalled = QStringLiteral("消息撤回");
    const QString badge = open ? QStringLiteral("(none)") : QStringLiteral("1");

    QVERIFY(m_broker->publish(topic, encodedMessage("m-1", thread, "在吗", "TEXT", "visitor-1", "2025-06-18 10:00:00")));
    QVERIFY(m_broker->publish(topic, encodedMessage("m-2", thread, secret, "TEXT", "visitor-1", "2025-06-18 10:01:00")));
    QVERIFY(m_broker->publish(topic, encodedMessage("r-1", thread, "m-2", "RECALL", "visitor-1")));
    QTRY_COMPARE_WITH_TIMEOUT(shown(thread, "messageLabel"), recalled, 10000);
    QCOMPARE(shown(thread, "unreadBadge"), badge);

    // 刷新会话: the service's list still has the secret as the thread's newest, and counts it.
    QJsonObject lagging = threads.at(open ? 0 : 1).toObject();
    lagging.insert("content", secret);
    lagging.insert("lastMessage", messageJson("m-2", secret, "2025-06-18 10:01:00", "visitor-1", thread));
    lagging.insert("unreadCount", open ? 0 : 2);
    QJsonArray reloaded = threads;
    reloaded.replace(open ? 0 : 1, lagging);
    const Zorvanta::Thread *before = rowOf(thread)->thread().get();
    QVERIFY(m_page->loadFirstPage(reloaded, 2, true));
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(thread) && rowOf(thread)->thread().get() != before, 10000);
    QCOMPARE(shown(thread, "messageLabel"), recalled);
    QCOMPARE(shown(thread, "unreadBadge"), badge);
    QCOMPARE(rowOf(thread)->thread()->unreadCount, open ? 0 : 1);

    // Reopened: its history page still holds the secret.
    m_page->server.route("GET", HistoryPath,
                         historyPage(QJsonArray{messageJson("m-2", secret, "2025-06-18 10:01:00", "visitor-1", thread),
                                                messageJson("m-1", "在吗", "2025-06-18 10:00:00", "visitor-1", thread)}));
    emit rowOf(open ? QStringLiteral("U") : QStringLiteral("T"))->clicked();
    emit rowOf(thread)->clicked();
    QCOMPARE(in.currentThread()->uid, thread);
    QTRY_VERIFY_WITH_TIMEOUT(in.bubble(QStringLiteral("m-1")) && in.bubble(QStringLiteral("m-2")), 10000);
    MessageBubble *bubble = in.bubble(QStringLiteral("m-2"));
    QVERIFY(bubble->isSystem());
    QVERIFY(!MessageBubbleAccess(*bubble).contentLabel()->text().contains(secret));
    QCOMPARE(shown(thread, "messageLabel"), recalled);

    // A search of the thread that the service answers with the secret finds nothing.
    const QString searchPath = QStringLiteral("/api/v1/message/query");
    m_page->server.route("GET", searchPath,
                         historyPage(QJsonArray{messageJson("m-2", secret, "2025-06-18 10:01:00", "visitor-1", thread)}));
    in.chatHeader()->findChildren<QPushButton *>().first()->click();
    QDialog *search = nullptr;
    for (QDialog *dialog : m_page->page->findChildren<QDialog *>()) {
        if (dialog->windowTitle() == QStringLiteral("搜索消息"))
            search = dialog;
    }
    QVERIFY(search);
    const auto closeSearch = qScopeGuard([search] { delete search; });
    auto *keyword = search->findChild<QLineEdit *>();
    auto *hint = search->findChild<QLabel *>();
    keyword->setText(QStringLiteral("临时密码"));
    QTest::keyClick(keyword, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(hint->text() != QStringLiteral("搜索中..."), 10000);
    QCOMPARE(search->findChild<QListWidget *>()->count(), 0);
    QCOMPARE(hint->text(), QStringLiteral("未找到相关消息"));
}

// A writer's recall, then a peer's flood of 24 MB in another thread: a page and a history that
// still carry the message show it recalled all the same, and a message counted unread that its
// writer takes back after the flood leaves the count.
void ChatMqttTest::aFloodInAnotherThreadLeavesTheRecallAndTheCount()
{
    const QString topicU = QStringLiteral("org/agent/U");
    const QString topicV = QStringLiteral("org/agent/V");
    const QJsonArray threads{threadJson("T", "开着", "org/agent/T"), threadJson("U", "没开", topicU),
                             threadJson("V", "刷屏", topicV)};
    QVERIFY(openWithThreads(threads));
    ChatPageAccess &in = *m_page->in;
    const QString secret = QStringLiteral("临时密码是 835201");
    const QString recalled = QStringLiteral("消息撤回");
    QVERIFY(m_broker->publish(topicU, encodedMessage("m-1", "U", "在吗", "TEXT", "visitor-1", "2025-06-18 10:00:00")));
    QVERIFY(m_broker->publish(topicU, encodedMessage("m-2", "U", secret, "TEXT", "visitor-1", "2025-06-18 10:01:00")));
    QVERIFY(m_broker->publish(topicU, encodedMessage("r-1", "U", "m-2", "RECALL", "visitor-1")));
    QTRY_COMPARE_WITH_TIMEOUT(shown("U", "messageLabel"), recalled, 10000);
    QCOMPARE(shown("U", "unreadBadge"), QStringLiteral("1"));

    // 48 messages of 512 Ki characters from another peer.
    const QByteArray first = "b-000000";
    const QByteArray big = encodedMessage(QString::fromLatin1(first), "V", QString(512 * 1024, QLatin1Char('x')),
                                          "TEXT", "visitor-2");
    const qsizetype at = big.indexOf(first);
    QVERIFY(at > 0);
    m_received.clear();
    const int floods = 48;
    for (int n = 0; n < floods; ++n) {
        QByteArray payload = big;
        QVERIFY(m_client->publish(topicV, payload.replace(at, first.size(), "b-" + QByteArray::number(n).rightJustified(6, '0'))));
    }
    QTRY_COMPARE_WITH_TIMEOUT(int(m_received.size()), floods, 60000);
    m_received.clear();
    QTRY_COMPARE_WITH_TIMEOUT(shown("V", "unreadBadge"), QStringLiteral("48"), 10000);

    // The counted message, taken back by its writer now.
    QVERIFY(m_broker->publish(topicU, encodedMessage("r-2", "U", "m-1", "RECALL", "visitor-1")));
    QTRY_COMPARE_WITH_TIMEOUT(shown("U", "unreadBadge"), QStringLiteral("(none)"), 10000);
    QCOMPARE(rowOf("U")->thread()->unreadCount, 0);

    // 刷新会话: the service's list still has the secret as the thread's newest.
    QJsonObject lagging = threads.at(1).toObject();
    lagging.insert("content", secret);
    lagging.insert("lastMessage", messageJson("m-2", secret, "2025-06-18 10:01:00", "visitor-1", "U"));
    QJsonArray reloaded = threads;
    reloaded.replace(1, lagging);
    const Zorvanta::Thread *before = rowOf("U")->thread().get();
    QVERIFY(m_page->loadFirstPage(reloaded, 3, true));
    QTRY_VERIFY_WITH_TIMEOUT(rowOf("U") && rowOf("U")->thread().get() != before, 10000);
    QCOMPARE(shown("U", "messageLabel"), recalled);

    // Opened: its history page still holds both.
    m_page->server.route("GET", HistoryPath,
                         historyPage(QJsonArray{messageJson("m-2", secret, "2025-06-18 10:01:00", "visitor-1", "U"),
                                                messageJson("m-1", "在吗", "2025-06-18 10:00:00", "visitor-1", "U")}));
    emit rowOf("U")->clicked();
    QTRY_VERIFY_WITH_TIMEOUT(in.bubble(QStringLiteral("m-1")) && in.bubble(QStringLiteral("m-2")), 10000);
    for (const QString &uid : {QStringLiteral("m-1"), QStringLiteral("m-2")})
        QVERIFY2(in.bubble(uid)->isSystem(), qPrintable(uid));
    QVERIFY(!MessageBubbleAccess(*in.bubble(QStringLiteral("m-2"))).contentLabel()->text().contains(secret));
    QCOMPARE(shown("U", "messageLabel"), recalled);
}

// A writer's recall in a group thread, then another member sends and takes back 3000 messages of
// its own there, of uids as long as a uid may be: the history page that has not caught up still
// shows the writer's message recalled.
void ChatMqttTest::anotherWritersRecallsLeaveTheWritersRecall()
{
    // Uids as long as the service's.
    const QString group = QStringLiteral("7d0e4f52-1c3b-4a9e-8f60-0000000000aa");
    const QString topicG = QStringLiteral("org/group/G");
    const QJsonArray threads{threadJson("T", "开着", "org/agent/T"), threadJson(group, "产品讨论组", topicG)};
    QVERIFY(openWithThreads(threads));
    ChatPageAccess &in = *m_page->in;
    const QString secret = QStringLiteral("临时密码是 835201");
    const QString secretUid = QStringLiteral("5a7c9e01-1c3b-4a9e-8f60-000000000001");
    QVERIFY(m_broker->publish(topicG, encodedMessage(secretUid, group, secret, "TEXT", "visitor-1", "2025-06-18 10:01:00")));
    QVERIFY(m_broker->publish(topicG, encodedMessage("r-1", group, secretUid, "RECALL", "visitor-1")));
    QTRY_COMPARE_WITH_TIMEOUT(shown(group, "messageLabel"), QStringLiteral("消息撤回"), 10000);

    // Encoded once, each copy given its own uid.
    const QByteArray first = QByteArray(Message::UidLengthMax, 'f');
    const QByteArray text = encodedMessage(QString::fromLatin1(first), group, "刷", "TEXT", "visitor-2");
    const QByteArray recall = encodedMessage("r-" + QString::fromLatin1(first), group, QString::fromLatin1(first),
                                             "RECALL", "visitor-2");
    m_received.clear();
    const int floods = 3000;
    QByteArray uid;
    for (int n = 0; n < floods; ++n) {
        uid = first.left(first.size() - 12) + QByteArray::number(n).rightJustified(12, '0');
        QVERIFY(m_client->publish(topicG, QByteArray(text).replace(first, uid)));
        QVERIFY(m_client->publish(topicG, QByteArray(recall).replace(first, uid)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(int(m_received.size()), floods, 120000);
    const auto lastRecalled = [this, &group, &uid] {
        const ThreadPtr thread = rowOf(group)->thread();
        return thread->lastMessage && thread->lastMessage->uid == QString::fromLatin1(uid)
            && ThreadSessionState::readsRecalled(*thread->lastMessage);
    };
    QTRY_VERIFY_WITH_TIMEOUT(lastRecalled(), 30000);

    // Opened: its history page still holds the writer's message.
    m_page->server.route("GET", HistoryPath,
                         historyPage(QJsonArray{messageJson(secretUid, secret, "2025-06-18 10:01:00", "visitor-1", group)}));
    emit rowOf(group)->clicked();
    QTRY_VERIFY_WITH_TIMEOUT(in.bubble(secretUid), 10000);
    QVERIFY(in.bubble(secretUid)->isSystem());
    QVERIFY(!MessageBubbleAccess(*in.bubble(secretUid)).contentLabel()->text().contains(secret));
}

// A peer names uids of 512 Ki units in 200 recalls: none names a message, so none waits, and
// the client's memory grows by no more than a few MiB; a message of such a uid shows its text.
void ChatMqttTest::recallsNamingNoPossibleUidKeepNothing()
{
    const QString topicU = QStringLiteral("org/group/U");
    QVERIFY(openWithThreads(QJsonArray{threadJson("T", "群一", "org/group/T"), threadJson("U", "群二", topicU)}));
    int heard = 0;
    connect(m_client.get(), &MqttClient::messageReceived, m_page->page.get(), [&heard] { ++heard; });
    const QByteArray uid(512 * 1024, 'x');
    QByteArray recall = encodedMessage("r-1", "U", QString::fromLatin1(uid), "RECALL", "visitor-1");
    const qsizetype at = recall.indexOf(uid);
    QVERIFY(at > 0);
    const auto uidOf = [&uid](int n) { return QByteArray::number(n).rightJustified(6, '0') + uid.mid(6); };

    QCoreApplication::processEvents();
    const qint64 heapBefore = ZvTest::liveHeapBytes();
    const int recalls = 200;
    for (int n = 0; n < recalls; ++n) {
        recall.replace(at, uid.size(), uidOf(n));
        QVERIFY(m_broker->publish(topicU, recall));
        QVERIFY2(QTest::qWaitFor([&] { return heard > n; }, 10000), qPrintable(QString::number(n)));
    }
    QCoreApplication::processEvents();
    const qint64 grown = ZvTest::liveHeapBytes() - heapBefore;
    QVERIFY2(grown < 8 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes more").arg(grown)));

    // Nothing waited for the first uid named: its message keeps its text.
    const QString secret = QStringLiteral("临时密码是 835201");
    QVERIFY(m_broker->publish(topicU, encodedMessage(QString::fromLatin1(uidOf(0)), "U", secret)));
    QTRY_VERIFY_WITH_TIMEOUT(rowOf("U")->thread()->lastMessage && rowOf("U")->thread()->lastMessage->uid.size() == uid.size(),
                             10000);
    QCoreApplication::processEvents();
    QCOMPARE(shown("U", "messageLabel"), secret);
    QCOMPARE(shown("U", "unreadBadge"), QStringLiteral("1"));
}

// A peer floods a closed thread with messages whose uids are 512 Ki units long: each shows and
// counts as any message does, but no uid of them is kept (followed, counted or heard), so the
// client's memory grows by no more than a few MiB.
void ChatMqttTest::messagesOfNoPossibleUidKeepNothing()
{
    const QString topicU = QStringLiteral("org/group/U");
    QVERIFY(openWithThreads(QJsonArray{threadJson("T", "群一", "org/group/T"), threadJson("U", "群二", topicU)}));
    const QByteArray uid(512 * 1024, 'x');
    QByteArray message = encodedMessage(QString::fromLatin1(uid), "U", "刷屏");
    const qsizetype at = message.indexOf(uid);
    QVERIFY(at > 0);
    const auto uidOf = [&uid](int n) { return QByteArray::number(n).rightJustified(6, '0') + uid.mid(6); };

    QCoreApplication::processEvents();
    const qint64 heapBefore = ZvTest::liveHeapBytes();
    const int messages = 48;
    for (int n = 0; n < messages; ++n) {
        message.replace(at, uid.size(), uidOf(n));
        QVERIFY(m_broker->publish(topicU, message));
        QVERIFY2(QTest::qWaitFor([&] { return !m_received.isEmpty(); }, 10000), qPrintable(QString::number(n)));
        m_received.clear();
    }
    QCoreApplication::processEvents();
    const qint64 grown = ZvTest::liveHeapBytes() - heapBefore;
    QVERIFY2(grown < 8 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes more").arg(grown)));
    QCOMPARE(m_page->in->session().bytesKept(), 0);
    QCOMPARE(rowOf("U")->thread()->unreadCount, messages);
    QCOMPARE(shown("U", "messageLabel"), QStringLiteral("刷屏"));
}

// Thousands of messages on a closed thread: each counts once, one heard again (as a broker hands
// it back) counts no more, and a recall of the oldest still takes it out of the count; what the
// page keeps of their uids is within the session's bound.
void ChatMqttTest::aFloodOnAClosedThreadKeepsItsCount()
{
    const QString topicU = QStringLiteral("org/group/U");
    QVERIFY(openWithThreads(QJsonArray{threadJson("T", "群一", "org/group/T"), threadJson("U", "群二", topicU)}));
    const QByteArray first = "m-000000";
    const QByteArray message = encodedMessage(QString::fromLatin1(first), "U", "刷屏");
    const qsizetype at = message.indexOf(first);
    QVERIFY(at > 0);
    const auto uidOf = [](int n) { return "m-" + QByteArray::number(n).rightJustified(6, '0'); };
    const auto publish = [&](int n) {
        QByteArray payload = message;
        return m_client->publish(topicU, payload.replace(at, first.size(), uidOf(n)));
    };

    const int messages = 3000;
    for (int n = 0; n < messages; ++n)
        QVERIFY(publish(n));
    QTRY_COMPARE_WITH_TIMEOUT(int(m_received.size()), messages, 60000);
    QCOMPARE(rowOf("U")->thread()->unreadCount, messages);
    QCOMPARE(shown("U", "unreadBadge"), QStringLiteral("99+"));

    // Heard again: the oldest, one from the middle, the newest.
    for (const int n : {0, messages / 2, messages - 1})
        QVERIFY(publish(n));
    QVERIFY(waitUntilSubscribed(topicU));
    QCOMPARE(int(m_received.size()), messages + 3);
    QCOMPARE(rowOf("U")->thread()->unreadCount, messages);

    QVERIFY(m_broker->publish(topicU, encodedMessage("r-1", "U", QString::fromLatin1(first), "RECALL")));
    QTRY_COMPARE_WITH_TIMEOUT(rowOf("U")->thread()->unreadCount, messages - 1, 10000);
    QCOMPARE(shown("U", "messageLabel"), QStringLiteral("刷屏"));
    const qsizetype kept = m_page->in->session().bytesKept();
    QVERIFY2(kept > 0 && kept <= ThreadSessionState::BytesKept, qPrintable(QString::number(kept)));
}

// A peer floods the queue topic with messages of half a megabyte, each naming a thread no page
// lists, while the pass over the thread pages is held: what the page keeps of them stays within
// the session's bound. Released, the pass lists the one new thread the service has, with the
// message that came for it; a steady flood asks the service for no more than a pass each pause,
// and once it stops, the passes end.
void ChatMqttTest::aFloodNamingUnlistedThreadsIsBounded()
{
    QVERIFY(openWithThreads(QJsonArray{threadJson("T", "群一", "org/group/T"), threadJson("U", "群二", "org/group/U")}));
    const QString queue = QStringLiteral("org/queue/Q");
    m_handler->subscribeToQueue(QStringLiteral("Q"));
    const int typing = m_typing;
    m_client->publish(queue, encodedMessage(QStringLiteral("probe"), "T", QString(), QStringLiteral("TYPING")));
    QVERIFY(QTest::qWaitFor([&] { return m_typing > typing; }, 10000));
    const QJsonArray page{threadJson("N", "新客户", "org/group/N"), threadJson("T", "群一", "org/group/T"),
                          threadJson("U", "群二", "org/group/U")};
    m_page->server.route("GET", ThreadQueryPath, threadPage(page, 0, 3, true).held());
    const auto pagesAsked = [this] { return int(m_page->requestsTo(ThreadQueryPath).size()); };
    const int firstPages = pagesAsked();

    const QByteArray thread0 = "f-000000";
    const QByteArray uid0 = "m-000000";
    QByteArray flood = encodedMessage(QString::fromLatin1(uid0), QString::fromLatin1(thread0),
                                      QString(512 * 1024, QLatin1Char('x')));
    const qsizetype threadAt = flood.indexOf(thread0);
    const qsizetype uidAt = flood.indexOf(uid0);
    QVERIFY(threadAt > 0 && uidAt > 0);
    const auto numbered = [](const char *prefix, int n) { return prefix + QByteArray::number(n).rightJustified(6, '0'); };
    QCoreApplication::processEvents();
    const qint64 heapBefore = ZvTest::liveHeapBytes();
    const int floods = 80;
    for (int n = 0; n < floods; ++n) {
        flood.replace(threadAt, thread0.size(), numbered("f-", n)).replace(uidAt, uid0.size(), numbered("m-", n));
        QVERIFY(m_broker->publish(queue, flood));
        QVERIFY2(QTest::qWaitFor([&] { return !m_received.isEmpty(); }, 10000), qPrintable(QString::number(n)));
        m_received.clear();
    }
    QVERIFY(m_broker->publish(queue, encodedMessage("n-1", "N", "在吗")));
    QTRY_VERIFY_WITH_TIMEOUT(!m_received.isEmpty(), 10000);
    m_received.clear();
    QCoreApplication::processEvents();
    const qint64 grown = ZvTest::liveHeapBytes() - heapBefore;
    QVERIFY2(grown < ThreadSessionState::BytesKept + 8 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes more").arg(grown)));
    QVERIFY(m_page->in->session().bytesKept() <= ThreadSessionState::BytesKept);
    // One pass, held.
    QCOMPARE(m_page->server.heldCount(), 1);
    QCOMPARE(pagesAsked(), firstPages + 1);

    m_page->server.route("GET", ThreadQueryPath, threadPage(page, 0, 3, true));
    m_page->server.releaseAll();
    QTRY_COMPARE_WITH_TIMEOUT(m_page->in->rowUids(), (QStringList{"N", "T", "U"}), 10000);
    QCoreApplication::processEvents();
    QCOMPARE(shown("N", "messageLabel"), QStringLiteral("在吗"));
    QCOMPARE(shown("N", "unreadBadge"), QStringLiteral("1"));

    // A message every 50 ms for 3 s, each naming another thread no page lists.
    QElapsedTimer clock;
    clock.start();
    const int releasedAt = pagesAsked();
    for (int n = 0; clock.elapsed() < 3000; ++n) {
        QVERIFY(m_client->publish(queue, encodedMessage(QString::fromLatin1(numbered("g-", n)),
                                                        QString::fromLatin1(numbered("h-", n)), "又来")));
        QTest::qWait(50);
    }
    const int pauses = int(clock.elapsed() / ChatPageAccess::CatchUpPauseMs);
    // The pass after the one that listed N, then one a pause at most, and one for the last messages.
    QVERIFY2(pagesAsked() - releasedAt <= pauses + 3, qPrintable(QString::number(pagesAsked() - releasedAt)));
    QTRY_VERIFY_WITH_TIMEOUT(!m_page->in->catchingUp(), ChatPageAccess::CatchUpPauseMs + 5000);
    const int ended = pagesAsked();
    QTest::qWait(ChatPageAccess::CatchUpPauseMs + 500);
    QCOMPARE(pagesAsked(), ended);
    QCOMPARE(m_page->in->rowUids(), (QStringList{"N", "T", "U"}));
    QVERIFY(!m_page->in->session().awaitsListing());
}

// A burst into the open thread is shown in slices, the window answering between them, and the
// view keeps only its newest rows: a click made while 2000 messages arrive waits about as long
// as one made while 200 do.
void ChatMqttTest::aBurstIntoTheOpenThreadLeavesTheWindowAnswering()
{
    const QString topic = QStringLiteral("org/group/T");
    QVERIFY(openWithThreads(QJsonArray{threadJson("T", "群一", topic)}));
    ChatPageAccess &in = *m_page->in;
    QPushButton *probe = in.toolButton(QStringLiteral("更多"));
    QVERIFY(probe);
    const QByteArray first = "b-000000";
    const QByteArray message = encodedMessage(QString::fromLatin1(first), "T", "刷屏了");
    const qsizetype at = message.indexOf(first);
    QVERIFY(at > 0);

    // The longest a click waits while the burst comes in and is shown: each click is made as the
    // one before it is handled.
    int burstNumber = 0;
    const auto longestClickWait = [&](int count) -> qint64 {
        const QByteArray prefix = "b-" + QByteArray::number(++burstNumber);
        const auto uidOf = [&](int n) { return prefix + QByteArray::number(n).rightJustified(5, '0'); };
        QElapsedTimer clock;
        qint64 clickedAt = 0;
        qint64 longest = 0;
        const auto click = [&] {
            clickedAt = clock.elapsed();
            const QPointF inside(4, 4);
            QCoreApplication::postEvent(probe, new QMouseEvent(QEvent::MouseButtonPress, inside, probe->mapToGlobal(inside),
                                                               Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(probe, new QMouseEvent(QEvent::MouseButtonRelease, inside, probe->mapToGlobal(inside),
                                                               Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        };
        const QMetaObject::Connection answered = connect(probe, &QPushButton::clicked, probe, [&] {
            longest = qMax(longest, clock.elapsed() - clickedAt);
            click();
        });
        const qsizetype received = m_received.size();
        for (int n = 0; n < count; ++n) {
            QByteArray payload = message;
            if (!m_client->publish(topic, payload.replace(at, first.size(), uidOf(n).leftJustified(first.size(), '0'))))
                return -1;
        }
        clock.start();
        click();
        const QString newest = QString::fromLatin1(uidOf(count - 1).leftJustified(first.size(), '0'));
        const bool done = QTest::qWaitFor(
            [&] {
                return m_received.size() - received == count && in.arrivingCount() == 0 && !in.bubbles().isEmpty()
                    && in.bubbles().last()->message()->uid == newest && in.bubbles().last()->isVisible();
            },
            180000);
        disconnect(answered);
        QCoreApplication::processEvents();
        return done ? longest : -1;
    };

    const auto burst = [&](int count) -> qint64 {
        const qint64 longest = longestClickWait(count);
        if (longest < 0)
            QTest::qFail(qPrintable(QStringLiteral("a burst of %1 was not shown").arg(count)), __FILE__, __LINE__);
        return longest;
    };
    const ZvTest::Costs costs = ZvTest::compareInterleaved(3, [&] { return burst(200); }, [&] { return burst(2000); });
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(costs.measured <= 5 * qMax<qint64>(costs.baseline, 50), qPrintable(costs.describe("200", "2000")));

    // The view keeps its newest rows; the index names those alone.
    const QList<MessageBubble *> bubbles = in.bubbles();
    QCOMPARE(int(bubbles.size()), ChatPageAccess::BubblesKept);
    QCOMPARE(int(in.bubblesByUid().size()), ChatPageAccess::BubblesKept);
    for (MessageBubble *bubble : bubbles)
        QCOMPARE(in.bubble(bubble->message()->uid), bubble);
}

void ChatMqttTest::textToATopicNoOneMayPublishToFails_data()
{
    QTest::addColumn<QString>("topic");
    QTest::newRow("one-level wildcard") << QStringLiteral("org/agent/+");
    QTest::newRow("multi-level wildcard") << QStringLiteral("org/agent/#");
}

// The client refuses the publication while connected: the bubble ends failed, and the REST road
// is not taken as if the broker were down.
void ChatMqttTest::textToATopicNoOneMayPublishToFails()
{
    QFETCH(QString, topic);
    QVERIFY(connectClient());
    QVERIFY(m_page->loadFirstPage(QJsonArray{threadJson("T", "会话", topic)}, 1, true));
    openFirstThread();
    BrokerSubscriber witness(*m_broker, QStringLiteral("#"));
    QVERIFY(witness.start());

    m_page->in->inputEdit()->setPlainText(QStringLiteral("发不出去"));
    QMetaObject::invokeMethod(m_page->page.get(), "onSendMessage");
    QCOMPARE(m_page->in->bubbles().size(), 1);
    MessageBubble *bubble = m_page->in->bubbles().first();
    QCOMPARE(bubble->message()->status, MessageStatus::FAILED);
    QCOMPARE(statusMark(bubble), QStringLiteral("❌"));
    QVERIFY(m_client->isConnected());

    // A publication behind it on the same connection arrives alone.
    const QString after = QStringLiteral("org/agent/after");
    QVERIFY(m_client->publish(after, "after"));
    QVERIFY(witness.waitForMessages(1));
    QCOMPARE(witness.messages().size(), 1);
    QCOMPARE(witness.messages().at(0).first, after);
    QVERIFY(m_page->requestsTo(RestSendPath).isEmpty());
}

void ChatMqttTest::brokerDownGoesOverRest_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("shownMark");
    QTest::newRow("accepted") << HttpReply::envelope(200, messageJson("srv-1", "x", "2025-06-18 10:00:00"))
                              << QStringLiteral("✓");
    QTest::newRow("refused") << HttpReply::json(200, QJsonObject{{"code", 500}, {"message", "busy"}})
                             << QStringLiteral("❌");
}

void ChatMqttTest::brokerDownGoesOverRest()
{
    QFETCH(HttpReply, reply);
    QFETCH(QString, shownMark);
    QVERIFY(connectClient());
    m_client->setReconnectInterval(60000);
    QVERIFY(m_page->loadFirstPage(QJsonArray{threadJson("T")}, 1, true));
    openFirstThread();
    m_page->server.route("POST", RestSendPath, reply);
    m_broker->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!m_client->isConnected(), 10000);

    m_page->in->inputEdit()->setPlainText(QStringLiteral("over rest"));
    QMetaObject::invokeMethod(m_page->page.get(), "onSendMessage");
    QVERIFY(m_page->waitForRequestsTo(RestSendPath, 1));
    const QJsonObject json = QJsonDocument::fromJson(
        m_page->requestsTo(RestSendPath).at(0).jsonBody().value("json").toString().toUtf8()).object();
    MessageBubble *bubble = m_page->in->bubbles().first();
    QCOMPARE(json.value("uid").toString(), bubble->message()->uid);
    QCOMPARE(json.value("content"), QJsonValue("over rest"));
    QTRY_COMPARE_WITH_TIMEOUT(statusMark(bubble), shownMark, 10000);
}

// The page that first lists T is late: the service took in more for T meanwhile, published where
// no one here listened yet. Once T is subscribed, its row catches up without a refresh.
void ChatMqttTest::aRowFirstListedByALatePageCatchesUp()
{
    QVERIFY(connectClient());
    ZvTest::HttpTestServer &server = m_page->server;
    const QString topic = QStringLiteral("org/agent/T");
    QVERIFY(m_page->loadFirstPage(QJsonArray{threadJson("A", "第一页", "org/agent/A")}, 2, false));
    server.route("GET", ThreadQueryPath, threadPage(QJsonArray{articleThread("T", topic, 800, 5)}, 1, 2, true).held());
    m_page->in->loadMoreThreads();
    QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(), 1, 10000);
    server.route("GET", ThreadDetailPath, HttpReply::envelope(200, articleThread("T", topic, 873, 10)));
    server.releaseAll();

    QTRY_COMPARE_WITH_TIMEOUT(shown("T", "messageLabel"), QStringLiteral("文章 873"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(shown("T", "unreadBadge"), QStringLiteral("10"), 5000);
    QTest::qWait(300);
    QCOMPARE(m_page->requestsTo(ThreadQueryPath).size(), 2);
    int askedForT = 0;
    for (const HttpRequestRecord &r : m_page->requestsTo(ThreadDetailPath))
        askedForT += r.query.queryItemValue("uid") == QLatin1String("T");
    QCOMPARE(askedForT, 1);
}

void ChatMqttTest::aRowReadAgainKeepsWhatCameAfterIt_data()
{
    // The page knows article 800 and counts 5; the service's answer, article 873 and 10.
    QTest::addColumn<bool>("readFirst");    // T opened and left again before anything was heard
    QTest::addColumn<QStringList>("heard"); // articles published on T's topic before the answer came
    QTest::addColumn<QString>("preview");
    QTest::addColumn<QString>("badge");
    QTest::newRow("nothing heard") << false << QStringList() << "文章 873" << "10";
    QTest::newRow("heard after what the answer knows") << false << QStringList{"874"} << "文章 874" << "11";
    QTest::newRow("the answer knows what was heard") << false << QStringList{"873"} << "文章 873" << "10";
    QTest::newRow("the answer knows the first of two heard") << false << QStringList{"873", "874"} << "文章 874" << "11";
    QTest::newRow("read meanwhile, then one more") << true << QStringList{"874"} << "文章 874" << "1";
}

// What the row heard between the subscription and the answer: what the answer knows of it counts
// once, and what it does not know stays on the row; what the user read meanwhile no longer counts.
void ChatMqttTest::aRowReadAgainKeepsWhatCameAfterIt()
{
    QFETCH(bool, readFirst);
    QFETCH(QStringList, heard);
    QFETCH(QString, preview);
    QFETCH(QString, badge);
    QVERIFY(connectClient());
    ZvTest::HttpTestServer &server = m_page->server;
    const QString topic = QStringLiteral("org/agent/T");
    server.route("GET", ThreadDetailPath, HttpReply::envelope(200, articleThread("T", topic, 873, 10)).held());
    QVERIFY(m_page->loadFirstPage(QJsonArray{articleThread("T", topic, 800, 5), threadJson("A", "另一个", "org/agent/A")},
                                  2, true));
    QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(), 2, 10000);
    QVERIFY(waitUntilSubscribed(topic));
    if (readFirst) {
        emit rowOf("T")->clicked();
        emit rowOf("A")->clicked();
        QTRY_COMPARE_WITH_TIMEOUT(shown("T", "unreadBadge"), QStringLiteral("(none)"), 10000);
    }
    for (const QString &article : heard)
        QVERIFY(m_broker->publish(topic, encodedMessage("m-" + article, "T", "文章 " + article)));
    QTRY_COMPARE_WITH_TIMEOUT(shown("T", "unreadBadge"), QString::number((readFirst ? 0 : 5) + heard.size()), 10000);

    server.releaseAll();
    QTRY_COMPARE_WITH_TIMEOUT(m_page->in->rereadsPending(), 0, 10000);
    QCoreApplication::processEvents();
    QCOMPARE(shown("T", "unreadBadge"), badge);
    QCOMPARE(shown("T", "messageLabel"), preview);
    // Handed back by the broker, what the row shows is no news.
    QVERIFY(m_broker->publish(topic, encodedMessage("m-873", "T", "文章 873")));
    QVERIFY(waitUntilSubscribed(topic));
    QCoreApplication::processEvents();
    QCOMPARE(shown("T", "unreadBadge"), badge);
    QCOMPARE(shown("T", "messageLabel"), preview);
}

// A page of 50 threads listed while the broker is away: none is read again until the connection
// subscribes them, then a few at a time, each once; listed again, none is read again.
void ChatMqttTest::rowsAreReadAgainAFewAtATimeOnceTheBrokerHearsThem()
{
    ZvTest::HttpTestServer &server = m_page->server;
    const auto asked = [this] { return int(m_page->requestsTo(ThreadDetailPath).size()); };
    server.route("GET", ThreadDetailPath, HttpReply::envelope(200, QJsonObject{}).held());
    const QJsonArray threads = threadRange("n", 50);
    QVERIFY(m_page->loadFirstPage(threads, 50, true));
    QTest::qWait(300);
    QCOMPARE(asked(), 0);

    QVERIFY(connectClient());
    QTRY_COMPARE_WITH_TIMEOUT(asked(), ChatPageAccess::RereadsAtOnce, 10000);
    QTest::qWait(300);
    QCOMPARE(asked(), ChatPageAccess::RereadsAtOnce);
    server.setHandler([](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path != ThreadDetailPath)
            return std::nullopt;
        return HttpReply::envelope(200, threadJson(r.query.queryItemValue("uid")));
    });
    server.releaseAll();
    QTRY_COMPARE_WITH_TIMEOUT(asked(), 50, 10000);
    QSet<QString> uids;
    for (const HttpRequestRecord &r : m_page->requestsTo(ThreadDetailPath))
        uids.insert(r.query.queryItemValue("uid"));
    QCOMPARE(uids.size(), 50);

    QVERIFY(m_page->loadFirstPage(threads, 50, true));
    QTest::qWait(500);
    QCOMPARE(asked(), 50);
}

void ChatMqttTest::changeOfUserDropsTheOldTopic()
{
    QVERIFY(connectClient());
    const QString oldTopic = QStringLiteral("org/agent/old");
    const QString newTopic = QStringLiteral("org/agent/new");
    QVERIFY(m_page->loadFirstPage(QJsonArray{threadJson("T1", "旧", oldTopic)}, 1, true));
    QVERIFY(waitUntilSubscribed(oldTopic));

    // Signed out (the session ends first), then another user signs in.
    m_client->disconnectFromHost();
    m_page->page->setCurrentUser(UserPtr());
    QVERIFY(!m_client->subscriptions().contains(oldTopic));
    QVERIFY(m_page->in->subscribedTopics().isEmpty());
    m_page->page->setCurrentUser(user(QStringLiteral("u-2")));
    QVERIFY(m_page->loadFirstPage(QJsonArray{threadJson("T2", "新", newTopic)}, 1, true));

    // The new connection subscribes again what the client and the handler still hold.
    QVERIFY(connectClient());
    QVERIFY(waitUntilSubscribed(newTopic));
    QVERIFY(!m_client->subscriptions().contains(oldTopic));
    // Published in this order on one connection: the new topic's echo comes after the old one's would.
    m_client->publish(oldTopic, encodedMessage("on-old", "T1", "old"));
    m_client->publish(newTopic, encodedMessage("on-new", "T2", "new"));
    QTRY_COMPARE_WITH_TIMEOUT(m_received.size(), 1, 10000);
    QTest::qWait(100);
    QCOMPARE(m_received.size(), 1);
    QCOMPARE(m_received.at(0)->uid, QStringLiteral("on-new"));
}

// A page that lists a thread on another topic: the new topic is taken, and the old one stays
// while another thread holds it.
void ChatMqttTest::aThreadThatMovesTopicLetsTheOldOneGoWhenNoneHoldsIt()
{
    QVERIFY(connectClient());
    const QString shared = QStringLiteral("org/agent/shared");
    const QString moved = QStringLiteral("org/agent/moved");
    QVERIFY(m_page->loadFirstPage(QJsonArray{threadJson("A", "甲", shared), threadJson("B", "乙", shared)}, 2, true));
    QVERIFY(waitUntilSubscribed(shared));

    QVERIFY(m_page->loadFirstPage(QJsonArray{threadJson("A", "甲", moved), threadJson("B", "乙", shared)}, 2, true));
    QVERIFY(waitUntilSubscribed(moved));
    QVERIFY(m_client->subscriptions().contains(shared));
    QCOMPARE(m_page->in->subscribedTopics().value("A"), moved);

    QVERIFY(m_page->loadFirstPage(QJsonArray{threadJson("A", "甲", moved), threadJson("B", "乙", moved)}, 2, true));
    QTRY_VERIFY_WITH_TIMEOUT(!m_client->subscriptions().contains(shared), 10000);
    QVERIFY(m_client->subscriptions().contains(moved));
    // Still heard on the new topic, for both threads.
    m_client->publish(moved, encodedMessage("on-moved", "B", "到了"));
    QTRY_COMPARE_WITH_TIMEOUT(m_received.size(), 1, 10000);
}

QTEST_MAIN(ChatMqttTest)
#include "tst_chat_mqtt.moc"
