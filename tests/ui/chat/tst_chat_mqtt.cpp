// The chat page with a real MQTT client and handler on mosquitto: what we publish and what the
// broker hands back, messages from others, read marks, retained publications, the REST road
// while the broker is down, and the thread topics across a change of user.
#include "MqttPageFixture.h"
#include "StandInService.h"

#include "support/QtMessageCapture.h"

#include <QJsonDocument>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

using namespace Zorvanta;
using ZvTest::Broker;
using ZvTest::BrokerSubscriber;
using ZvTest::HttpReply;
using ZvTest::HttpRequestRecord;
using ZvTest::ProtocTool;
using ZvTest::QtMessageCapture;

namespace {

using namespace ChatFlow;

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

class ChatMqttTest : public QObject, public MqttPageFixture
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
    // Another connection with our client id: the broker closes ours, which comes back by itself.
    bool dropByTakeover();
};

void ChatMqttTest::initTestCase()
{
    QVERIFY2(Broker::isAvailable(), "mosquitto not installed");
    QVERIFY2(ProtocTool::available(), "protoc not found");
    QVERIFY2(startBroker(), qPrintable(m_broker->errorString()));
}

void ChatMqttTest::init()
{
    QVERIFY2(openPage(), qPrintable(m_broker->errorString()));
}

void ChatMqttTest::cleanup()
{
    const QStringList left = closePage();
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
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
    QVERIFY(m_page->waitForRequestsTo(readPath, 1));
    // Given the time another mark would take to come, none comes.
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
    // Her mark of the first open names tm-4; the mark of this one is on its way to the service.
    const auto lastMark = [&service] {
        QString last;
        for (const ZvTest::HttpRequestRecord &r : service.server().requests()) {
            if (r.path == QLatin1String("/api/v1/message/read") && r.jsonBody().value("threadUid") == QLatin1String("t-lina"))
                last = r.jsonBody().value("messageUid").toString();
        }
        return last;
    };
    QTRY_COMPARE_WITH_TIMEOUT(lastMark(), QStringLiteral("tm-8"), 10000);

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
