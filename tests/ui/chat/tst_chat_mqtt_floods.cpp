// The chat page on mosquitto under peers' floods: messages whose uids no message can have, a
// flood on a closed thread, a flood naming threads no page lists, and a burst into the open
// thread while the user clicks.
#include "MqttPageFixture.h"

#include "support/CostComparison.h"
#include "support/LiveHeap.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPushButton>
#include <QtTest>

using namespace Zorvanta;
using ZvTest::Broker;
using ZvTest::ProtocTool;
using namespace ChatFlow;

class ChatMqttFloodsTest : public QObject, public MqttPageFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void messagesOfNoPossibleUidKeepNothing();
    void aFloodOnAClosedThreadKeepsItsCount();
    void aFloodNamingUnlistedThreadsIsBounded();
    void aBurstIntoTheOpenThreadLeavesTheWindowAnswering();
};

void ChatMqttFloodsTest::initTestCase()
{
    QVERIFY2(Broker::isAvailable(), "mosquitto not installed");
    QVERIFY2(ProtocTool::available(), "protoc not found");
    QVERIFY2(startBroker(), qPrintable(m_broker->errorString()));
}

void ChatMqttFloodsTest::init()
{
    QVERIFY2(openPage(), qPrintable(m_broker->errorString()));
}

void ChatMqttFloodsTest::cleanup()
{
    const QStringList left = closePage();
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
}

// A peer floods a closed thread with messages whose uids are 512 Ki units long: each shows and
// counts as any message does, but no uid of them is kept (followed, counted or heard), so the
// client's memory grows by no more than a few MiB.
void ChatMqttFloodsTest::messagesOfNoPossibleUidKeepNothing()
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
        // On our own connection: a process started for each would cost seconds on a loaded machine.
        QVERIFY(m_client->publish(topicU, message));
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
void ChatMqttFloodsTest::aFloodOnAClosedThreadKeepsItsCount()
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
void ChatMqttFloodsTest::aFloodNamingUnlistedThreadsIsBounded()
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
    // The held listing stays held for the whole flood, however long a loaded machine takes over it:
    // a transfer timeout would end it and count a second pass.
    m_page->client.setTimeout(10 * 60 * 1000);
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
void ChatMqttFloodsTest::aBurstIntoTheOpenThreadLeavesTheWindowAnswering()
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
    // Two rounds once the bound holds: a round costs minutes on a loaded machine.
    const ZvTest::Costs costs = ZvTest::compareInterleaved(3, 5, 0, [&] { return burst(200); }, [&] { return burst(2000); });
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

QTEST_MAIN(ChatMqttFloodsTest)
#include "tst_chat_mqtt_floods.moc"
