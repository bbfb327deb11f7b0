// The chat page on mosquitto against recalls: only a message's writer takes it back, the recall
// holds over every page a lagging service brings, and floods of other peers' messages and recalls
// push out neither a writer's recall nor what counts unread.
#include "MqttPageFixture.h"

#include "support/LiveHeap.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

using namespace Zorvanta;
using ZvTest::Broker;
using ZvTest::ProtocTool;
using namespace ChatFlow;

class ChatMqttRecallsTest : public QObject, public MqttPageFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void aRecallLeavesNoTraceInTheList();
    void aRecallActsOnlyForItsAuthor_data();
    void aRecallActsOnlyForItsAuthor();
    void aRecalledMessageStaysRecalledWhatThePagesCarry_data();
    void aRecalledMessageStaysRecalledWhatThePagesCarry();
    void aFloodInAnotherThreadLeavesTheRecallAndTheCount();
    void anotherWritersRecallsLeaveTheWritersRecall();
    void recallsNamingNoPossibleUidKeepNothing();
};

void ChatMqttRecallsTest::initTestCase()
{
    QVERIFY2(Broker::isAvailable(), "mosquitto not installed");
    QVERIFY2(ProtocTool::available(), "protoc not found");
    QVERIFY2(startBroker(), qPrintable(m_broker->errorString()));
}

void ChatMqttRecallsTest::init()
{
    QVERIFY2(openPage(), qPrintable(m_broker->errorString()));
}

void ChatMqttRecallsTest::cleanup()
{
    const QStringList left = closePage();
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
}

// A peer takes back what it wrote: the row of the thread, open or not, no longer shows it, and
// what was counted unread of it no longer counts.
void ChatMqttRecallsTest::aRecallLeavesNoTraceInTheList()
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

void ChatMqttRecallsTest::aRecallActsOnlyForItsAuthor_data()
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
void ChatMqttRecallsTest::aRecallActsOnlyForItsAuthor()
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

void ChatMqttRecallsTest::aRecalledMessageStaysRecalledWhatThePagesCarry_data()
{
    QTest::addColumn<bool>("open"); // the thread is open when the recall comes
    QTest::newRow("open") << true;
    QTest::newRow("not open") << false;
}

// Pages of a service that has not caught up with a recall still carry the message: a reloaded
// thread list, a history page and a search result. The recall holds over each, and the badge
// does not count the message again.
void ChatMqttRecallsTest::aRecalledMessageStaysRecalledWhatThePagesCarry()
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
void ChatMqttRecallsTest::aFloodInAnotherThreadLeavesTheRecallAndTheCount()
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
void ChatMqttRecallsTest::anotherWritersRecallsLeaveTheWritersRecall()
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
void ChatMqttRecallsTest::recallsNamingNoPossibleUidKeepNothing()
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
        // On our own connection: a process started for each would cost seconds on a loaded machine.
        QVERIFY(m_client->publish(topicU, recall));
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

QTEST_MAIN(ChatMqttRecallsTest)
#include "tst_chat_mqtt_recalls.moc"
