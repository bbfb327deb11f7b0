// The session's own knowledge of each thread, driven without a page: the messages heard, who
// may take a message back, and the drafts left in threads.
#include "ui/chat/ThreadSessionState.h"

#include "core/LogSink.h"
#include "support/LiveHeap.h"
#include "support/SinkMessages.h"

#include <QtTest>

using namespace Zorvanta;
using Recall = ThreadSessionState::Recall;

Q_DECLARE_METATYPE(ThreadSessionState::Recall)

namespace {

MessagePtr message(const QString &uid, const QString &writer, const QString &text = QStringLiteral("原文"))
{
    auto m = MessagePtr::create(uid);
    m->createdAt = QDateTime();
    m->userUid = writer;
    m->threadUid = QStringLiteral("t-1");
    m->setContent(text);
    return m;
}

} // namespace

class ThreadSessionStateTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { LogSink::clear(); }

    void arrivalsAreKeptOnceEachAndBounded();
    void historyViewHoldsWhatThePageLacks_data();
    void historyViewHoldsWhatThePageLacks();
    void newestFirstIsTheServicesOrder_data();
    void newestFirstIsTheServicesOrder();
    void aRecallIsAppliedOnlyForItsWriter_data();
    void aRecallIsAppliedOnlyForItsWriter();
    void aRecalledMessageStaysRecalledWhateverBringsItAgain();
    void aThreadRecordKeepsTheRecall_data();
    void aThreadRecordKeepsTheRecall();
    void ourRecallThatTheServiceRefusedIsWithdrawn();
    void aWaitingRecallKeepsEveryRecaller_data();
    void aWaitingRecallKeepsEveryRecaller();
    void recallersOfAWaitingRecallStayWithinTheBound();
    void bigArrivalsAcrossThreadsStayWithinTheBound();
    void recallsOfEveryThreadStayWithinTheBound_data();
    void recallsOfEveryThreadStayWithinTheBound();
    void aFloodDoesNotPushOutWhatProtectsAnotherThread_data();
    void aFloodDoesNotPushOutWhatProtectsAnotherThread();
    void aWritersRecallOutlastsOtherWritersRecalls_data();
    void aWritersRecallOutlastsOtherWritersRecalls();
    void eachKindHoldsOnTheHeapNoMoreThanItsShare_data();
    void eachKindHoldsOnTheHeapNoMoreThanItsShare();
    void uidsFollowedAndCountedStayWithinTheBound_data();
    void uidsFollowedAndCountedStayWithinTheBound();
    void countedUnreadGoesWithItsThread();
    void messagesAwaitingTheirThreadFollowItWhileKept();
    void aDraftIsKeptForItsThreadUntilTakenBack();
    void aDraftLeavesOutAQuoteRecalledMeanwhile_data();
    void aDraftLeavesOutAQuoteRecalledMeanwhile();
};

void ThreadSessionStateTest::arrivalsAreKeptOnceEachAndBounded()
{
    ThreadSessionState state;
    const MessagePtr first = message(QStringLiteral("m-0"), QStringLiteral("v-1"));
    state.keepArrival(QStringLiteral("t-1"), first);
    // The broker hands it back as another record: the first one stays.
    state.keepArrival(QStringLiteral("t-1"), message(QStringLiteral("m-0"), QStringLiteral("v-1")));
    state.keepArrival(QStringLiteral("t-2"), message(QStringLiteral("x-0"), QStringLiteral("v-2")));
    QCOMPARE(state.arrivals(QStringLiteral("t-1")).size(), 1);
    QCOMPARE(state.arrival(QStringLiteral("t-1"), QStringLiteral("m-0")), first);
    QVERIFY(!state.arrival(QStringLiteral("t-1"), QStringLiteral("x-0")));

    for (int i = 1; i <= ThreadSessionState::ArrivalsKept; ++i)
        state.keepArrival(QStringLiteral("t-1"), message(QStringLiteral("m-%1").arg(i), QStringLiteral("v-1")));
    const QList<MessagePtr> kept = state.arrivals(QStringLiteral("t-1"));
    QCOMPARE(kept.size(), ThreadSessionState::ArrivalsKept);
    QCOMPARE(kept.first()->uid, QStringLiteral("m-1"));
    QCOMPARE(kept.last()->uid, QStringLiteral("m-%1").arg(ThreadSessionState::ArrivalsKept));
    QCOMPARE(state.arrivals(QStringLiteral("t-2")).size(), 1);

    state.clear();
    QVERIFY(state.arrivals(QStringLiteral("t-1")).isEmpty());
}

void ThreadSessionStateTest::historyViewHoldsWhatThePageLacks_data()
{
    // Each message as "uid@minute" since a morning of yesterday, or "uid@yyyy-MM-dd" for that
    // day's morning (without either, no time), heard in the order given, "|" where the page is
    // asked for (else after the last); the page oldest first, as the service lists it.
    QTest::addColumn<QStringList>("heard");
    QTest::addColumn<QStringList>("page");
    QTest::addColumn<QStringList>("shown"); // in the view since the thread was opened
    QTest::addColumn<QStringList>("view");

    QTest::newRow("page that lacks the newest") << QStringList{"a1@10", "a2@11", "a3@12"} << QStringList{"h1@5", "a1@10"}
                                                << QStringList() << QStringList{"h1", "a1", "a2", "a3"};
    QTest::newRow("page that has them all") << QStringList{"a1@10", "a2@11"} << QStringList{"h1@5", "a1@10", "a2@11"}
                                            << QStringList() << QStringList{"h1", "a1", "a2"};
    QTest::newRow("heard before the page's window") << QStringList{"old@1", "a2@11"} << QStringList{"h1@5", "a1@10"}
                                                    << QStringList() << QStringList{"h1", "a1", "a2"};
    QTest::newRow("shown while the page was on its way")
        << QStringList{"a1@10", "a2@11"} << QStringList{"h1@5", "a1@10"} << QStringList{"a2@11", "sent@3"}
        << QStringList{"sent", "h1", "a1", "a2"};
    // The service answered after more had come than the view had shown.
    QTest::newRow("a page newer than what was shown")
        << QStringList{"a1@10", "a2@11", "a3@12", "a4@13"} << QStringList{"a3@12", "a4@13"}
        << QStringList{"a1@10", "a2@11"} << QStringList{"a1", "a2", "a3", "a4"};
    QTest::newRow("a page between what was shown")
        << QStringList{"a1@10", "a2@11", "a3@12", "a4@13"} << QStringList{"a2@11", "a3@12"}
        << QStringList{"a1@10", "a4@13"} << QStringList{"a1", "a2", "a3", "a4"};
    QTest::newRow("one without a time stays after the one before it")
        << QStringList() << QStringList{"h1@5", "h3@20"} << QStringList{"s1@10", "untimed", "s2@30"}
        << QStringList{"h1", "s1", "untimed", "h3", "s2"};
    // A peer dates its messages as it likes; the service lists them as they came.
    QTest::newRow("a page in the service's order, whatever its times")
        << QStringList() << QStringList{"t1@10", "old@2001-01-01", "t2@12", "fut@2099-12-31", "t3@14"}
        << QStringList() << QStringList{"t1", "old", "t2", "fut", "t3"};
    QTest::newRow("heard live and paged")
        << QStringList{"t1@10", "old@2001-01-01", "t2@12", "fut@2099-12-31", "t3@14", "|"}
        << QStringList{"t1@10", "old@2001-01-01", "t2@12", "fut@2099-12-31", "t3@14"} << QStringList{"t3@14"}
        << QStringList{"t1", "old", "t2", "fut", "t3"};
    QTest::newRow("a time ahead of its hearing places it below nothing heard after it")
        << QStringList{"|", "fut@2099-12-31", "a1@20", "a2@21"} << QStringList{"h1@5", "h2@15"}
        << QStringList() << QStringList{"h1", "h2", "fut", "a1", "a2"};
    QTest::newRow("a page's time ahead of its hearing draws nothing above it")
        << QStringList{"h1@5", "fut@2099-12-31", "h2@8", "|", "a1@10"}
        << QStringList{"h1@5", "fut@2099-12-31", "h2@8"} << QStringList() << QStringList{"h1", "fut", "h2", "a1"};
    QTest::newRow("heard while the page was on its way, dated before it")
        << QStringList{"a1@10", "|", "back@-1440"} << QStringList{"h1@5", "a1@10"} << QStringList()
        << QStringList{"back", "h1", "a1"};
    QTest::newRow("empty page") << QStringList{"a1@10", "a2@11"} << QStringList() << QStringList()
                                << QStringList{"a1", "a2"};
    QTest::newRow("nothing heard") << QStringList() << QStringList{"h1@5", "h2@6"} << QStringList()
                                   << QStringList{"h1", "h2"};
}

// The view of a thread opened: its history page as the service lists it, and among it what it
// lacks of the session's messages, by their times as far as they can be true.
void ThreadSessionStateTest::historyViewHoldsWhatThePageLacks()
{
    QFETCH(QStringList, heard);
    QFETCH(QStringList, page);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, view);
    // Heard now: the times of the messages lie before that, unless a row says otherwise.
    const QDateTime base(QDate::currentDate().addDays(-1), QTime(8, 0));
    const auto make = [&](const QStringList &entries) {
        QList<MessagePtr> list;
        for (const QString &entry : entries) {
            const QString uid = entry.section(QLatin1Char('@'), 0, 0);
            const QString at = entry.section(QLatin1Char('@'), 1);
            MessagePtr m = message(uid, QStringLiteral("v-1"));
            const QDate day = QDate::fromString(at, Qt::ISODate);
            m->createdAt = day.isValid()       ? QDateTime(day, QTime(8, 0))
                           : entry.contains('@') ? base.addSecs(60 * at.toInt())
                                                 : QDateTime();
            list.append(m);
        }
        return list;
    };
    ThreadSessionState state;
    QDateTime asked;
    for (const MessagePtr &m : make(heard)) {
        if (m->uid == QLatin1String("|")) {
            QTest::qWait(2);
            asked = QDateTime::currentDateTime();
            QTest::qWait(2);
        } else {
            state.keepArrival(QStringLiteral("t-1"), m);
        }
    }
    state.keepArrival(QStringLiteral("t-2"), message(QStringLiteral("other"), QStringLiteral("v-2")));
    if (!asked.isValid()) {
        QTest::qWait(2);
        asked = QDateTime::currentDateTime();
    }
    QStringList uids;
    for (const MessagePtr &m : state.historyView(QStringLiteral("t-1"), make(page), make(shown), asked))
        uids << m->uid;
    QCOMPARE(uids, view);
}

void ThreadSessionStateTest::newestFirstIsTheServicesOrder_data()
{
    // Heard in the order given; the page oldest first, as the service lists it.
    QTest::addColumn<QStringList>("heard");
    QTest::addColumn<QStringList>("page");
    QTest::addColumn<QStringList>("newestFirst");
    QTest::newRow("heard after the page's newest") << QStringList{"p2", "a1", "a2"} << QStringList{"p1", "p2", "p3"}
                                                   << QStringList{"a2", "a1", "p3", "p2", "p1"};
    QTest::newRow("the page holds the last heard") << QStringList{"a1", "p3", "p1"} << QStringList{"p1", "p2", "p3"}
                                                   << QStringList{"p3", "p2", "p1"};
    QTest::newRow("the page holds nothing heard") << QStringList{"a1", "a2"} << QStringList{"p1"}
                                                  << QStringList{"a2", "a1", "p1"};
    QTest::newRow("no page yet") << QStringList{"a1", "a2"} << QStringList() << QStringList{"a2", "a1"};
}

// What the thread's read mark may name, newest first: the times the messages carry, which a peer
// chooses, play no part.
void ThreadSessionStateTest::newestFirstIsTheServicesOrder()
{
    QFETCH(QStringList, heard);
    QFETCH(QStringList, page);
    QFETCH(QStringList, newestFirst);
    const QDateTime future(QDate(2099, 12, 31), QTime(23, 0));
    ThreadSessionState state;
    for (const QString &uid : heard) {
        MessagePtr m = message(uid, QStringLiteral("v-1"));
        m->createdAt = uid == QLatin1String("a1") ? future : QDateTime::currentDateTime();
        state.keepArrival(QStringLiteral("t-1"), m);
    }
    state.keepArrival(QStringLiteral("t-2"), message(QStringLiteral("other"), QStringLiteral("v-2")));
    QList<MessagePtr> listed;
    for (const QString &uid : page)
        listed << message(uid, QStringLiteral("v-1"));
    QStringList uids;
    for (const MessagePtr &m : state.newestFirst(QStringLiteral("t-1"), listed))
        uids << m->uid;
    QCOMPARE(uids, newestFirst);
}

void ThreadSessionStateTest::aRecallIsAppliedOnlyForItsWriter_data()
{
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QString>("recaller");
    QTest::addColumn<QString>("knownAs"); // "heard", "given" (the caller has it) or "later"
    QTest::addColumn<Recall>("verdict");
    QTest::addColumn<bool>("recalled");   // once the message is there

    QTest::newRow("writer, message heard") << "v-1" << "v-1" << "heard" << Recall::Applied << true;
    QTest::newRow("writer, message given") << "v-1" << "v-1" << "given" << Recall::Applied << true;
    QTest::newRow("another, message heard") << "u-1" << "v-1" << "heard" << Recall::Refused << false;
    QTest::newRow("another, message given") << "m-a" << "m-b" << "given" << Recall::Refused << false;
    QTest::newRow("no one named") << "v-1" << "" << "given" << Recall::Refused << false;
    QTest::newRow("writer, before the message") << "v-1" << "v-1" << "later" << Recall::Waiting << true;
    QTest::newRow("another, before the message") << "v-1" << "m-b" << "later" << Recall::Waiting << false;
}

void ThreadSessionStateTest::aRecallIsAppliedOnlyForItsWriter()
{
    QFETCH(QString, writer);
    QFETCH(QString, recaller);
    QFETCH(QString, knownAs);
    QFETCH(Recall, verdict);
    QFETCH(bool, recalled);
    ThreadSessionState state;
    const QString thread = QStringLiteral("t-1");
    const MessagePtr m = message(QStringLiteral("m-1"), writer, QStringLiteral("临时密码是 835201"));
    if (knownAs == QLatin1String("heard"))
        state.keepArrival(thread, m);

    QCOMPARE(state.hearRecall(thread, QStringLiteral("m-1"), recaller, knownAs == QLatin1String("given") ? m : MessagePtr()),
             verdict);
    if (knownAs == QLatin1String("later")) {
        QVERIFY(!state.isRecalled(thread, QStringLiteral("m-1")));
        QCOMPARE(state.settle(thread, m), recalled);
        // Once: a second copy of the message finds nothing waiting.
        QCOMPARE(state.settle(thread, message(QStringLiteral("m-1"), writer)), recalled);
    }
    QCOMPARE(state.isRecalled(thread, QStringLiteral("m-1")), recalled);
    QCOMPARE(m->type, recalled ? MessageType::RECALL : MessageType::TEXT);
    QCOMPARE(m->status, recalled ? MessageStatus::RECALLED : MessageStatus::SENDING);
    // A refusal names the message and both parties.
    const QStringList refusals = ZvTest::sinkMessages(QStringLiteral("ChatPage")).filter(QStringLiteral("忽略撤回"));
    QCOMPARE(refusals.size(), recalled ? 0 : 1);
    if (!recalled)
        QVERIFY2(refusals.first().contains("m-1") && refusals.first().contains(writer), qPrintable(refusals.first()));
}

void ThreadSessionStateTest::aRecalledMessageStaysRecalledWhateverBringsItAgain()
{
    ThreadSessionState state;
    state.keepArrival(QStringLiteral("t-1"), message(QStringLiteral("m-1"), QStringLiteral("v-1")));
    QCOMPARE(state.hearRecall(QStringLiteral("t-1"), QStringLiteral("m-1"), QStringLiteral("v-1")), Recall::Applied);
    QVERIFY(ThreadSessionState::readsRecalled(*state.arrival(QStringLiteral("t-1"), QStringLiteral("m-1"))));

    // A page that lags brings the text back as a new record: it reads recalled.
    const MessagePtr reloaded = message(QStringLiteral("m-1"), QStringLiteral("v-1"), QStringLiteral("临时密码是 835201"));
    QVERIFY(state.settle(QStringLiteral("t-1"), reloaded));
    QCOMPARE(reloaded->type, MessageType::RECALL);
    // Another thread's message of that uid is not touched, nor is another message.
    QVERIFY(!state.settle(QStringLiteral("t-2"), message(QStringLiteral("m-1"), QStringLiteral("v-1"))));
    QVERIFY(!state.settle(QStringLiteral("t-1"), message(QStringLiteral("m-2"), QStringLiteral("v-1"))));
    // A message the service sends recalled reads so.
    const MessagePtr served = message(QStringLiteral("m-3"), QStringLiteral("v-1"));
    served->type = MessageType::RECALL;
    QVERIFY(state.settle(QStringLiteral("t-1"), served));
}

void ThreadSessionStateTest::aThreadRecordKeepsTheRecall_data()
{
    QTest::addColumn<bool>("counted"); // the message counted unread when the recall came
    QTest::addColumn<bool>("served");  // the service sends it recalled already
    QTest::addColumn<int>("unread");   // what the record then counts, of 3
    QTest::newRow("lagging, counted") << true << false << 2;
    QTest::newRow("lagging, not counted") << false << false << 3;
    QTest::newRow("caught up, counted") << true << true << 3;
}

// A thread record whose newest message this session saw recalled: the newest reads recalled, and
// a record that lags behind the recall no longer counts it unread.
void ThreadSessionStateTest::aThreadRecordKeepsTheRecall()
{
    QFETCH(bool, counted);
    QFETCH(bool, served);
    QFETCH(int, unread);
    ThreadSessionState state;
    state.keepArrival(QStringLiteral("t-1"), message(QStringLiteral("m-1"), QStringLiteral("v-1")));
    QCOMPARE(state.hearRecall(QStringLiteral("t-1"), QStringLiteral("m-1"), QStringLiteral("v-1")), Recall::Applied);
    if (counted)
        state.noteRecalledUnread(QStringLiteral("t-1"), QStringLiteral("m-1"));
    // Each page brings a record of its own: each is settled alike.
    for (int page = 0; page < 2; ++page) {
        Thread record(QStringLiteral("t-1"));
        record.lastMessage = message(QStringLiteral("m-1"), QStringLiteral("v-1"), QStringLiteral("临时密码是 835201"));
        if (served)
            ThreadSessionState::markRecalled(*record.lastMessage);
        record.unreadCount = 3;
        QVERIFY(state.settleThread(record));
        QVERIFY(ThreadSessionState::readsRecalled(*record.lastMessage));
        QCOMPARE(record.unreadCount, unread);
    }
    // Another message as the newest is left as it is.
    Thread other(QStringLiteral("t-1"));
    other.lastMessage = message(QStringLiteral("m-2"), QStringLiteral("v-1"));
    other.unreadCount = 3;
    QVERIFY(!state.settleThread(other));
    QCOMPARE(other.unreadCount, 3);
}

void ThreadSessionStateTest::ourRecallThatTheServiceRefusedIsWithdrawn()
{
    ThreadSessionState state;
    state.noteOwnRecall(QStringLiteral("t-1"), QStringLiteral("m-1"));
    QVERIFY(state.isRecalled(QStringLiteral("t-1"), QStringLiteral("m-1")));
    state.withdrawRecall(QStringLiteral("t-1"), QStringLiteral("m-1"));
    QVERIFY(!state.isRecalled(QStringLiteral("t-1"), QStringLiteral("m-1")));
    QVERIFY(!state.settle(QStringLiteral("t-1"), message(QStringLiteral("m-1"), QStringLiteral("u-1"))));
}

void ThreadSessionStateTest::aWaitingRecallKeepsEveryRecaller_data()
{
    QTest::addColumn<QStringList>("recallers"); // in the order heard, before the message
    QTest::addColumn<bool>("recalled");          // the message is v-1's
    QTest::addColumn<int>("refusals");

    QStringList forgers;
    for (int i = 0; i < 1000; ++i)
        forgers << QStringLiteral("m-%1").arg(i);
    QTest::newRow("someone else's, then the writer's") << QStringList{"m-b", "v-1"} << true << 1;
    QTest::newRow("the writer's, then someone else's") << QStringList{"v-1", "m-b"} << true << 1;
    QTest::newRow("one forger many times, then the writer")
        << (QStringList(20, QStringLiteral("m-b")) << QStringLiteral("v-1")) << true << 1;
    QTest::newRow("forgers only") << QStringList{"m-b", "m-c"} << false << 2;
    // Forged recalls, however many, do not crowd the writer's out.
    QTest::newRow("the writer after many others") << (QStringList(forgers) << QStringLiteral("v-1")) << true
                                                  << int(forgers.size());
}

// A recall in someone else's name heard first does not shut out the writer's own.
void ThreadSessionStateTest::aWaitingRecallKeepsEveryRecaller()
{
    QFETCH(QStringList, recallers);
    QFETCH(bool, recalled);
    QFETCH(int, refusals);
    ThreadSessionState state;
    for (const QString &recaller : recallers)
        QCOMPARE(state.hearRecall(QStringLiteral("t-1"), QStringLiteral("w-1"), recaller), Recall::Waiting);
    const MessagePtr m = message(QStringLiteral("w-1"), QStringLiteral("v-1"), QStringLiteral("临时密码是 835201"));
    QCOMPARE(state.settle(QStringLiteral("t-1"), m), recalled);
    QCOMPARE(ThreadSessionState::readsRecalled(*m), recalled);
    QCOMPARE(state.isRecalled(QStringLiteral("t-1"), QStringLiteral("w-1")), recalled);
    QCOMPARE(ZvTest::sinkMessages(QStringLiteral("ChatPage")).filter(QStringLiteral("忽略撤回")).size(), refusals);
    // Nothing waits any more: the next copy settles as what it is.
    if (!recalled)
        QVERIFY(!state.settle(QStringLiteral("t-1"), message(QStringLiteral("w-1"), QStringLiteral("v-1"))));
    state.clear();
    QCOMPARE(state.bytesKept(), 0);
}

// Recallers as long as a uid can be, ever more of them for one message: they are kept within
// the bound of recalls waiting, and push out neither the user's own recall nor the recall that
// waits in another thread.
void ThreadSessionStateTest::recallersOfAWaitingRecallStayWithinTheBound()
{
    const qint64 heapBefore = ZvTest::liveHeapBytes();
    ThreadSessionState state;
    state.noteOwnRecall(QStringLiteral("t-0"), QStringLiteral("early"));
    QCOMPARE(state.hearRecall(QStringLiteral("t-2"), QStringLiteral("w-2"), QStringLiteral("v-2")), Recall::Waiting);
    const QString pad(Message::UidLengthMax - 8, QLatin1Char('r'));
    const int forgers = 2 * int(ThreadSessionState::RecordBytesKept / (Message::UidLengthMax * 2 + 256));
    for (int i = 0; i < forgers; ++i)
        QCOMPARE(state.hearRecall(QStringLiteral("t-1"), QStringLiteral("w-1"), pad + QString::number(i)),
                 Recall::Waiting);
    QVERIFY2(state.bytesKept() <= 2 * ThreadSessionState::RecordBytesKept, qPrintable(QString::number(state.bytesKept())));
    const qint64 grown = ZvTest::liveHeapBytes() - heapBefore;
    QVERIFY2(grown <= ThreadSessionState::RecordBytesKept + 4 * 1024 * 1024, qPrintable(QString::number(grown)));
    QVERIFY(state.isRecalled(QStringLiteral("t-0"), QStringLiteral("early")));
    QVERIFY(state.settle(QStringLiteral("t-2"), message(QStringLiteral("w-2"), QStringLiteral("v-2"))));
    state.clear();
    QCOMPARE(state.bytesKept(), 0);
}

// Messages of a megabyte heard in thread after thread: the session keeps no more than their bound,
// the oldest going first whatever their thread, and the heap says the same.
void ThreadSessionStateTest::bigArrivalsAcrossThreadsStayWithinTheBound()
{
    const qint64 heapBefore = ZvTest::liveHeapBytes();
    ThreadSessionState state;
    // The oldest thing kept: a recall of the first thread.
    state.noteOwnRecall(QStringLiteral("t-0"), QStringLiteral("early"));
    const int threads = 40;
    const QString big(512 * 1024, QChar(u'大'));
    QList<QPair<QString, QString>> heard; // thread and message, in the order heard
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < 2; ++i) {
            const QString thread = QStringLiteral("t-%1").arg(t);
            const QString uid = QStringLiteral("m-%1-%2").arg(t).arg(i);
            // Each its own megabyte, as each publication brings it.
            state.keepArrival(thread, message(uid, QStringLiteral("v-1"), big + uid));
            heard.append({thread, uid});
        }
    }
    QVERIFY2(state.bytesKept() <= ThreadSessionState::BytesKept, qPrintable(QString::number(state.bytesKept())));
    const qint64 grown = ZvTest::liveHeapBytes() - heapBefore;
    QVERIFY2(grown <= ThreadSessionState::BytesKept + 4 * 1024 * 1024, qPrintable(QString::number(grown)));

    // The messages heard do not push out what protects the user.
    QVERIFY(state.isRecalled(QStringLiteral("t-0"), QStringLiteral("early")));
    // What is kept is the newest of what was heard, across threads.
    qsizetype firstKept = -1;
    for (qsizetype n = 0; n < heard.size(); ++n) {
        const bool kept = bool(state.arrival(heard.at(n).first, heard.at(n).second));
        if (kept && firstKept < 0)
            firstKept = n;
        QVERIFY2(kept == (firstKept >= 0), qPrintable(heard.at(n).second));
    }
    QVERIFY2(firstKept > 0 && firstKept < heard.size() - 8, qPrintable(QString::number(firstKept)));
    QVERIFY(state.arrivals(QStringLiteral("t-0")).isEmpty());

    // One message larger than all that is kept is not kept, and takes nothing else out.
    const qsizetype before = state.bytesKept();
    state.keepArrival(QStringLiteral("t-huge"),
                      message(QStringLiteral("huge"), QStringLiteral("v-1"), QString(ThreadSessionState::BytesKept / 2, QLatin1Char('h'))));
    QVERIFY(state.arrivals(QStringLiteral("t-huge")).isEmpty());
    QCOMPARE(state.bytesKept(), before);
    QVERIFY(state.arrival(heard.last().first, heard.last().second));
}

void ThreadSessionStateTest::recallsOfEveryThreadStayWithinTheBound_data()
{
    QTest::addColumn<bool>("waiting"); // recalls waiting for their message, else messages recalled
    QTest::newRow("recalls waiting") << true;
    QTest::newRow("uids recalled") << false;
}

// Long uids named in thread after thread: what the session keeps of them stays within its bound,
// each thread giving its oldest, so that every thread keeps its latest.
void ThreadSessionStateTest::recallsOfEveryThreadStayWithinTheBound()
{
    QFETCH(bool, waiting);
    const qint64 heapBefore = ZvTest::liveHeapBytes();
    ThreadSessionState state;
    const int threads = 64;
    const int perThread = 1000;
    // As long as a uid can be.
    const QString pad(Message::UidLengthMax - 12, QLatin1Char('u'));
    const auto uidOf = [&pad](int t, int i) { return pad + QStringLiteral("-%1-%2").arg(t).arg(i); };
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            if (waiting)
                state.hearRecall(QStringLiteral("t-%1").arg(t), uidOf(t, i), QStringLiteral("v-1"));
            else
                state.noteOwnRecall(QStringLiteral("t-%1").arg(t), uidOf(t, i));
        }
    }
    QVERIFY2(state.bytesKept() <= ThreadSessionState::RecordBytesKept, qPrintable(QString::number(state.bytesKept())));
    const qint64 grown = ZvTest::liveHeapBytes() - heapBefore;
    QVERIFY2(grown <= ThreadSessionState::RecordBytesKept + 4 * 1024 * 1024, qPrintable(QString::number(grown)));

    const auto holds = [&](int t, int i) {
        const QString thread = QStringLiteral("t-%1").arg(t);
        return waiting ? state.settle(thread, message(uidOf(t, i), QStringLiteral("v-1"))) : state.isRecalled(thread, uidOf(t, i));
    };
    for (int t = 0; t < threads; ++t) {
        QVERIFY2(!holds(t, 0), qPrintable(QString::number(t)));
        QVERIFY2(holds(t, perThread - 1), qPrintable(QString::number(t)));
    }
}

// Messages heard for threads the list does not hold wait for their listing among the arrivals:
// each once, in the order heard, and only as long as the bound keeps them.
void ThreadSessionStateTest::messagesAwaitingTheirThreadFollowItWhileKept()
{
    ThreadSessionState state;
    const auto uidsOf = [](const QList<MessagePtr> &messages) {
        QStringList uids;
        for (const MessagePtr &m : messages)
            uids << m->uid;
        return uids;
    };
    const auto hear = [&state](const QString &thread, const QString &uid, const QString &text = QStringLiteral("在吗")) {
        state.keepArrival(thread, message(uid, QStringLiteral("v-1"), text));
        return state.awaitListing(thread, uid);
    };
    QVERIFY(hear("a", "a-1"));
    QVERIFY(hear("b", "b-1"));
    QVERIFY(hear("a", "a-2"));
    QVERIFY(hear("a", "a-1")); // heard again
    state.keepArrival(QStringLiteral("a"), message(QStringLiteral("a-3"), QStringLiteral("v-1"))); // while listed
    QVERIFY(!state.awaitListing(QStringLiteral("c"), QStringLiteral("c-1"))); // never kept
    QVERIFY(state.awaitsListing());
    QStringList awaited = state.threadsAwaited();
    awaited.sort();
    QCOMPARE(awaited, (QStringList{"a", "b"}));
    QCOMPARE(uidsOf(state.takeAwaiting(QStringLiteral("a"))), (QStringList{"a-1", "a-2"}));
    QVERIFY(state.takeAwaiting(QStringLiteral("a")).isEmpty());
    QCOMPARE(state.arrivals(QStringLiteral("a")).size(), 3);
    state.dropAwaiting();
    QVERIFY(!state.awaitsListing());
    QVERIFY(state.takeAwaiting(QStringLiteral("b")).isEmpty());
    QCOMPARE(state.arrivals(QStringLiteral("b")).size(), 1);

    // One thread's fiftieth-and-first: its oldest waits no more.
    for (int i = 0; i <= ThreadSessionState::ArrivalsKept; ++i)
        QVERIFY(hear("many", QStringLiteral("n-%1").arg(i)));
    const QStringList many = uidsOf(state.takeAwaiting(QStringLiteral("many")));
    QCOMPARE(many.size(), ThreadSessionState::ArrivalsKept);
    QCOMPARE(many.first(), QStringLiteral("n-1"));

    // A megabyte for each of a hundred threads: the oldest go, and their threads are awaited no more.
    const qint64 heapBefore = ZvTest::liveHeapBytes();
    const QString big(512 * 1024, QLatin1Char('x'));
    const int threads = 100;
    for (int t = 0; t < threads; ++t)
        hear(QStringLiteral("f-%1").arg(t), QStringLiteral("m-%1").arg(t), big + QString::number(t));
    QVERIFY2(state.bytesKept() <= ThreadSessionState::BytesKept, qPrintable(QString::number(state.bytesKept())));
    QVERIFY2(ZvTest::liveHeapBytes() - heapBefore <= ThreadSessionState::BytesKept + 4 * 1024 * 1024,
             qPrintable(QString::number(ZvTest::liveHeapBytes() - heapBefore)));
    awaited = state.threadsAwaited();
    QVERIFY2(awaited.size() > 8 && awaited.size() < threads / 2, qPrintable(QString::number(awaited.size())));
    for (const QString &thread : std::as_const(awaited))
        QCOMPARE(state.arrivals(thread).size(), 1);
    QVERIFY(!awaited.contains(QStringLiteral("f-0")));
    QVERIFY(state.takeAwaiting(QStringLiteral("f-0")).isEmpty());
    QCOMPARE(uidsOf(state.takeAwaiting(QStringLiteral("f-%1").arg(threads - 1))), QStringList{QStringLiteral("m-%1").arg(threads - 1)});
    state.clear();
    QVERIFY(!state.awaitsListing());
}

void ThreadSessionStateTest::aFloodDoesNotPushOutWhatProtectsAnotherThread_data()
{
    QTest::addColumn<QString>("flood");
    QTest::addColumn<bool>("sameThread"); // the flood comes in the protected thread itself
    QTest::addColumn<bool>("waitingKept"); // the recall waiting there outlasts it

    QTest::newRow("messages of a megabyte, another thread") << "messages" << false << true;
    QTest::newRow("messages of a megabyte, same thread") << "messages" << true << true;
    QTest::newRow("forged recalls naming many uids, another thread") << "forged" << false << true;
    // They are another name's: that name gives its own oldest first.
    QTest::newRow("forged recalls naming many uids, same thread") << "forged" << true << true;
    QTest::newRow("messages recalled by their writer, another thread") << "recalled" << false << true;
    QTest::newRow("uids followed, another thread") << "followed" << false << true;
    QTest::newRow("uids counted unread, another thread") << "counted" << false << true;
}

// A writer's recall, a message counted unread, a message followed and a recall waiting in one
// thread; then a flood of one kind, as a peer can make it. What the thread's records say still
// holds after it: a page that lags shows no recalled text and counts it no more, the counted
// message recalled after the flood leaves the count, the followed one is not shown again.
void ThreadSessionStateTest::aFloodDoesNotPushOutWhatProtectsAnotherThread()
{
    QFETCH(QString, flood);
    QFETCH(bool, sameThread);
    QFETCH(bool, waitingKept);
    const qint64 heapBefore = ZvTest::liveHeapBytes();
    ThreadSessionState state;
    const QString thread = QStringLiteral("t-a");
    const QString secret = QStringLiteral("临时密码是 835201");
    state.keepArrival(thread, message(QStringLiteral("m-1"), QStringLiteral("v-1"), secret));
    QCOMPARE(state.hearRecall(thread, QStringLiteral("m-1"), QStringLiteral("v-1")), Recall::Applied);
    state.noteRecalledUnread(thread, QStringLiteral("m-1"));
    const MessagePtr counted = message(QStringLiteral("m-2"), QStringLiteral("v-1"));
    state.keepArrival(thread, counted);
    state.noteCountedUnread(thread, *counted);
    state.noteFollowed(thread, QStringLiteral("m-3"));
    QCOMPARE(state.hearRecall(thread, QStringLiteral("w-1"), QStringLiteral("v-1")), Recall::Waiting);

    const QString other = sameThread ? thread : QStringLiteral("t-b");
    const QString pad(Message::UidLengthMax - 8, QLatin1Char('f'));
    const auto uidOf = [&pad](int n) { return pad + QString::number(n).rightJustified(8, QLatin1Char('0')); };
    const int records = 2 * int(ThreadSessionState::RecordBytesKept / (Message::UidLengthMax * 2 + 256));
    if (flood == QLatin1String("messages")) {
        const QString big(512 * 1024, QLatin1Char('x'));
        for (int n = 0; n < 48; ++n)
            state.keepArrival(other, message(QStringLiteral("b-%1").arg(n), QStringLiteral("v-2"), big + QString::number(n)));
    } else {
        for (int n = 0; n < records; ++n) {
            const QString uid = uidOf(n);
            if (flood == QLatin1String("forged")) {
                state.hearRecall(other, uid, QStringLiteral("v-2"));
            } else if (flood == QLatin1String("recalled")) {
                state.keepArrival(other, message(uid, QStringLiteral("v-2"), QStringLiteral("刷")));
                QCOMPARE(state.hearRecall(other, uid, QStringLiteral("v-2")), Recall::Applied);
            } else if (flood == QLatin1String("followed")) {
                state.noteFollowed(other, uid);
            } else {
                state.noteCountedUnread(other, *message(uid, QStringLiteral("v-2")));
            }
        }
    }
    QVERIFY2(state.bytesKept() <= ThreadSessionState::BytesKept, qPrintable(QString::number(state.bytesKept())));
    const qint64 grown = ZvTest::liveHeapBytes() - heapBefore;
    QVERIFY2(grown <= ThreadSessionState::BytesKept + 4 * 1024 * 1024, qPrintable(QString::number(grown)));

    // A page that has not caught up with the recall.
    Thread record(thread);
    record.lastMessage = message(QStringLiteral("m-1"), QStringLiteral("v-1"), secret);
    record.unreadCount = 2;
    QVERIFY(state.settleThread(record));
    QVERIFY(ThreadSessionState::readsRecalled(*record.lastMessage));
    QCOMPARE(record.unreadCount, 1);
    // The counted message, recalled now: only its writer takes it out of the count.
    QCOMPARE(state.hearRecall(thread, QStringLiteral("m-2"), QStringLiteral("v-2")), Recall::Refused);
    QCOMPARE(state.hearRecall(thread, QStringLiteral("m-2"), QStringLiteral("v-1")), Recall::Applied);
    QVERIFY(state.takeCountedUnread(thread, QStringLiteral("m-2")));
    QVERIFY(state.followed(QStringLiteral("m-3")));
    QCOMPARE(state.settle(thread, message(QStringLiteral("w-1"), QStringLiteral("v-1"))), waitingKept);
}

void ThreadSessionStateTest::aWritersRecallOutlastsOtherWritersRecalls_data()
{
    QTest::addColumn<bool>("waiting"); // the recalls come before their messages, else after them
    QTest::addColumn<QString>("flood");

    for (const bool waiting : {false, true}) {
        const char *prefix = waiting ? "waiting, " : "";
        // Another member sends and takes back message after message in the writer's thread.
        QTest::addRow("%sanother writer's, same thread", prefix) << waiting << "one thread";
        // One recall in each thread, on a topic that may name any thread.
        QTest::addRow("%sanother writer's, one in each of many threads", prefix) << waiting << "many threads";
        // A name of its own for each recall: names cost a peer nothing.
        QTest::addRow("%sone in each of many names, same thread", prefix) << waiting << "many names";
    }
    QTest::newRow("waiting, many names naming the writer's message") << true << "same message";
}

// A writer's recall of "临时密码是 835201", then a peer's flood of recalls in other names: the
// copy a lagging page brings reads recalled, and the session stays within its bound.
void ThreadSessionStateTest::aWritersRecallOutlastsOtherWritersRecalls()
{
    QFETCH(bool, waiting);
    QFETCH(QString, flood);
    const qint64 heapBefore = ZvTest::liveHeapBytes();
    ThreadSessionState state;
    // Uids as long as the service's.
    const auto uid = [](const char *head, int n) {
        return QStringLiteral("%1-1c3b-4a9e-8f60-%2").arg(QLatin1String(head)).arg(n, 12, 10, QLatin1Char('0'));
    };
    const QString thread = uid("7d0e4f52", 999999);
    const QString secretUid = uid("5a7c9e01", 1);
    const QString secret = QStringLiteral("临时密码是 835201");
    const MessagePtr original = message(secretUid, QStringLiteral("v-1"), secret);
    if (waiting) {
        QCOMPARE(state.hearRecall(thread, secretUid, QStringLiteral("v-1")), Recall::Waiting);
    } else {
        state.keepArrival(thread, original);
        QCOMPARE(state.hearRecall(thread, secretUid, QStringLiteral("v-1")), Recall::Applied);
        state.noteRecalledUnread(thread, secretUid);
    }

    const bool oneThread = flood == QLatin1String("one thread");
    const int recalls = oneThread ? 6000 : 16000;
    QString lastThread;
    QString lastUid;
    for (int n = 0; n < recalls; ++n) {
        lastThread = flood == QLatin1String("many threads") ? uid("7d0e4f52", n) : thread;
        // A forger's short uids and names weigh less than the writer's.
        const bool named = flood == QLatin1String("many names") || flood == QLatin1String("same message");
        const QString writer = named ? QStringLiteral("f%1").arg(n) : QStringLiteral("v-2");
        lastUid = flood == QLatin1String("same message") ? secretUid
            : named                                      ? QStringLiteral("s%1").arg(n)
                                                         : uid("0b2d4f6a", n);
        if (waiting) {
            QCOMPARE(state.hearRecall(lastThread, lastUid, writer), Recall::Waiting);
        } else {
            state.keepArrival(lastThread, message(lastUid, writer, QStringLiteral("刷")));
            QCOMPARE(state.hearRecall(lastThread, lastUid, writer), Recall::Applied);
        }
    }
    QVERIFY2(state.bytesKept() <= ThreadSessionState::BytesKept, qPrintable(QString::number(state.bytesKept())));
    const qint64 grown = ZvTest::liveHeapBytes() - heapBefore;
    QVERIFY2(grown <= ThreadSessionState::BytesKept + 4 * 1024 * 1024, qPrintable(QString::number(grown)));
    // The flood's writer gave its own oldest: its latest is kept.
    if (oneThread) {
        QVERIFY(waiting ? state.settle(thread, message(lastUid, QStringLiteral("v-2")))
                        : state.isRecalled(thread, lastUid));
    }

    // A history page that has not caught up with the recall, and the thread list's record.
    const MessagePtr lagging = message(secretUid, QStringLiteral("v-1"), secret);
    QVERIFY(state.settle(thread, lagging));
    QVERIFY(ThreadSessionState::readsRecalled(*lagging));
    QVERIFY(state.isRecalled(thread, secretUid));
    if (!waiting) {
        QVERIFY(ThreadSessionState::readsRecalled(*original));
        Thread record(thread);
        record.lastMessage = message(secretUid, QStringLiteral("v-1"), secret);
        record.unreadCount = 2;
        QVERIFY(state.settleThread(record));
        QVERIFY(ThreadSessionState::readsRecalled(*record.lastMessage));
        QCOMPARE(record.unreadCount, 1);
    }
}

void ThreadSessionStateTest::eachKindHoldsOnTheHeapNoMoreThanItsShare_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("threadEach"); // each record in a thread of its own, else all in one
    for (const char *kind : {"waiting recalls", "recalls applied", "followed", "counted unread"}) {
        QTest::addRow("%s, one in each of many threads", kind) << QString::fromLatin1(kind) << true;
        QTest::addRow("%s, all in one thread", kind) << QString::fromLatin1(kind) << false;
    }
}

// Records of one kind, many more than its share holds, with uids as the service makes them: the
// heap they hold, with their containers' nodes and the thread states they make, stays within the
// share, and the share still holds thousands.
void ThreadSessionStateTest::eachKindHoldsOnTheHeapNoMoreThanItsShare()
{
    QFETCH(QString, kind);
    QFETCH(bool, threadEach);
    const qint64 heapBefore = ZvTest::liveHeapBytes();
    ThreadSessionState state;
    const auto uid = [](const char *head, int n) {
        return QStringLiteral("%1-1c3b-4a9e-8f60-%2").arg(QLatin1String(head)).arg(n, 12, 10, QLatin1Char('0'));
    };
    const int records = 100000;
    for (int n = 0; n < records; ++n) {
        const QString thread = uid("7d0e4f52", threadEach ? n : 0);
        const QString message = uid("5a7c9e01", n);
        if (kind == QLatin1String("waiting recalls")) {
            state.hearRecall(thread, message, QStringLiteral("v-1"));
        } else if (kind == QLatin1String("recalls applied")) {
            state.noteOwnRecall(thread, message);
        } else if (kind == QLatin1String("followed")) {
            state.noteFollowed(thread, message);
        } else {
            MessagePtr counted = ::message(message, QStringLiteral("v-1"));
            counted->threadUid = thread;
            state.noteCountedUnread(thread, *counted);
        }
    }
    const qint64 held = ZvTest::liveHeapBytes() - heapBefore;
    QVERIFY2(state.bytesKept() <= ThreadSessionState::RecordBytesKept, qPrintable(QString::number(state.bytesKept())));
    QVERIFY2(held <= ThreadSessionState::RecordBytesKept,
             qPrintable(QStringLiteral("%1 bytes on the heap, %2 counted").arg(held).arg(state.bytesKept())));
    // Over a thousand are kept; of one thread, its newest.
    const auto holds = [&](int n) {
        const QString thread = uid("7d0e4f52", threadEach ? n : 0);
        const QString message = uid("5a7c9e01", n);
        if (kind == QLatin1String("waiting recalls"))
            return state.settle(thread, ::message(message, QStringLiteral("v-1")));
        if (kind == QLatin1String("recalls applied"))
            return state.isRecalled(thread, message);
        if (kind == QLatin1String("followed"))
            return state.followed(message);
        return state.isCountedUnread(thread, message);
    };
    if (!threadEach)
        QVERIFY(holds(records - 1));
    int kept = 0;
    for (int n = 0; n < records; ++n)
        kept += holds(n) ? 1 : 0;
    QVERIFY2(kept > 1000, qPrintable(QString::number(kept)));
}

void ThreadSessionStateTest::uidsFollowedAndCountedStayWithinTheBound_data()
{
    QTest::addColumn<bool>("counted"); // counted unread in the thread's row, else followed
    QTest::newRow("followed") << false;
    QTest::newRow("counted unread") << true;
}

// A flood of messages on one thread: a uid longer than any uid can be is not kept at all, and
// what is kept of uids at their longest stays within the bound, the oldest going first.
void ThreadSessionStateTest::uidsFollowedAndCountedStayWithinTheBound()
{
    QFETCH(bool, counted);
    const QString thread = QStringLiteral("t-1");
    const qint64 heapBefore = ZvTest::liveHeapBytes();
    ThreadSessionState state;
    const auto note = [&](const QString &uid) {
        if (counted)
            state.noteCountedUnread(thread, *message(uid, QStringLiteral("v-1")));
        else
            state.noteFollowed(thread, uid);
    };
    const auto holds = [&](const QString &uid) {
        return counted ? state.takeCountedUnread(thread, uid) : state.followed(uid);
    };

    const QString none(512 * 1024, QLatin1Char('x'));
    for (int n = 0; n < 64; ++n) {
        const QString uid = QString::number(n) + none;
        note(uid);
        state.keepArrival(thread, message(uid, QStringLiteral("v-1")));
    }
    QCOMPARE(state.bytesKept(), 0);
    QVERIFY(!holds(QStringLiteral("0") + none));
    QVERIFY(state.arrivals(thread).isEmpty());
    QVERIFY2(ZvTest::liveHeapBytes() - heapBefore < 4 * 1024 * 1024, "uids naming no message were kept");

    const QString pad(Message::UidLengthMax - 8, QLatin1Char('u'));
    const auto uidOf = [&pad](int n) { return pad + QString::number(n).rightJustified(8, QLatin1Char('0')); };
    const int messages = 60000;
    for (int n = 0; n < messages; ++n)
        note(uidOf(n));
    QVERIFY2(state.bytesKept() <= ThreadSessionState::BytesKept, qPrintable(QString::number(state.bytesKept())));
    const qint64 grown = ZvTest::liveHeapBytes() - heapBefore;
    QVERIFY2(grown <= ThreadSessionState::BytesKept + 4 * 1024 * 1024, qPrintable(QString::number(grown)));
    // Noted again, it is not kept twice.
    const qsizetype before = state.bytesKept();
    note(uidOf(messages - 2));
    QCOMPARE(state.bytesKept(), before);
    QVERIFY(!holds(uidOf(0)));
    QVERIFY(!holds(uidOf(messages / 4)));
    QVERIFY(holds(uidOf(messages - 2)));
    QVERIFY(holds(uidOf(messages - 1)));

    state.clear();
    QCOMPARE(state.bytesKept(), 0);
    QVERIFY(!holds(uidOf(messages - 1)));
}

// What counted unread in a thread's row is told once, and goes when the thread is read or left,
// or with every thread when a new list comes; other threads keep theirs.
void ThreadSessionStateTest::countedUnreadGoesWithItsThread()
{
    ThreadSessionState state;
    const QString t1 = QStringLiteral("t-1");
    const QString t2 = QStringLiteral("t-2");
    state.noteCountedUnread(t1, *message(QStringLiteral("m-1"), QStringLiteral("v-1")));
    state.noteCountedUnread(t1, *message(QStringLiteral("m-2"), QStringLiteral("v-1")));
    state.noteCountedUnread(t2, *message(QStringLiteral("m-1"), QStringLiteral("v-1")));
    QVERIFY(state.takeCountedUnread(t1, QStringLiteral("m-1")));
    QVERIFY(!state.takeCountedUnread(t1, QStringLiteral("m-1")));
    QVERIFY(!state.takeCountedUnread(t1, QStringLiteral("m-3")));

    state.dropCountedUnread(t1);
    QVERIFY(!state.takeCountedUnread(t1, QStringLiteral("m-2")));
    QVERIFY(state.bytesKept() > 0);
    state.noteCountedUnread(t1, *message(QStringLiteral("m-4"), QStringLiteral("v-1")));
    state.dropAllCountedUnread();
    QCOMPARE(state.bytesKept(), 0);
    QVERIFY(!state.takeCountedUnread(t1, QStringLiteral("m-4")));
    QVERIFY(!state.takeCountedUnread(t2, QStringLiteral("m-1")));

    // The thread's other knowledge stays: a recall seen, a draft.
    state.noteOwnRecall(t1, QStringLiteral("m-2"));
    state.keepDraft(t1, {QStringLiteral("草稿"), {}});
    state.noteCountedUnread(t1, *message(QStringLiteral("m-5"), QStringLiteral("v-1")));
    state.dropCountedUnread(t1);
    QVERIFY(state.isRecalled(t1, QStringLiteral("m-2")));
    QCOMPARE(state.draft(t1).text, QStringLiteral("草稿"));
}

void ThreadSessionStateTest::aDraftIsKeptForItsThreadUntilTakenBack()
{
    ThreadSessionState state;
    const MessagePtr quoted = message(QStringLiteral("m-1"), QStringLiteral("v-1"));
    state.keepDraft(QStringLiteral("t-1"), {QStringLiteral("稍等\n我查一下"), quoted});
    state.keepDraft(QStringLiteral("t-2"), {QStringLiteral("您好"), {}});
    QCOMPARE(state.draft(QStringLiteral("t-1")).text, QStringLiteral("稍等\n我查一下"));
    QVERIFY(state.draft(QStringLiteral("t-3")).isEmpty());

    // Taken back into the input, it is no longer kept; the other thread's stays.
    const ThreadSessionState::Draft taken = state.takeDraft(QStringLiteral("t-1"));
    QCOMPARE(taken.text, QStringLiteral("稍等\n我查一下"));
    QCOMPARE(taken.quoted, quoted);
    QVERIFY(state.draft(QStringLiteral("t-1")).isEmpty());
    QVERIFY(state.takeDraft(QStringLiteral("t-1")).isEmpty());
    QCOMPARE(state.draft(QStringLiteral("t-2")).text, QStringLiteral("您好"));

    // Left with blanks alone, a thread has no draft; a quote alone is one.
    state.keepDraft(QStringLiteral("t-2"), {QStringLiteral(" \n "), {}});
    QVERIFY(state.draft(QStringLiteral("t-2")).isEmpty());
    state.keepDraft(QStringLiteral("t-2"), {QString(), quoted});
    QVERIFY(!state.draft(QStringLiteral("t-2")).isEmpty());

    state.dropDraft(QStringLiteral("t-2"));
    QVERIFY(state.draft(QStringLiteral("t-2")).isEmpty());
    state.keepDraft(QStringLiteral("t-1"), {QStringLiteral("a"), {}});
    state.clear();
    QVERIFY(state.draft(QStringLiteral("t-1")).isEmpty());
}

void ThreadSessionStateTest::aDraftLeavesOutAQuoteRecalledMeanwhile_data()
{
    QTest::addColumn<QString>("recall");
    QTest::addColumn<bool>("quoteKept");
    QTest::newRow("nothing happened") << "" << true;
    QTest::newRow("its writer took it back") << "writer" << false;
    QTest::newRow("someone else named it") << "other" << true;
    QTest::newRow("the user took it back") << "own" << false;
    QTest::newRow("the user's recall the service refused") << "own refused" << true;
}

// A reply must not carry on the text its writer took back while the draft waited.
void ThreadSessionStateTest::aDraftLeavesOutAQuoteRecalledMeanwhile()
{
    QFETCH(QString, recall);
    QFETCH(bool, quoteKept);
    ThreadSessionState state;
    const MessagePtr quoted = message(QStringLiteral("m-1"), QStringLiteral("v-1"));
    state.keepDraft(QStringLiteral("t-1"), {QStringLiteral("回复"), quoted});
    if (recall == QLatin1String("writer") || recall == QLatin1String("other")) {
        state.hearRecall(QStringLiteral("t-1"), QStringLiteral("m-1"),
                         recall == QLatin1String("writer") ? QStringLiteral("v-1") : QStringLiteral("v-2"));
    } else if (recall.startsWith(QLatin1String("own"))) {
        state.noteOwnRecall(QStringLiteral("t-1"), QStringLiteral("m-1"));
        if (recall == QLatin1String("own refused"))
            state.withdrawRecall(QStringLiteral("t-1"), QStringLiteral("m-1"));
    }
    const ThreadSessionState::Draft taken = state.takeDraft(QStringLiteral("t-1"));
    QCOMPARE(taken.text, QStringLiteral("回复"));
    QCOMPARE(taken.quoted, quoteKept ? quoted : MessagePtr());
    // So that the user can be told.
    QCOMPARE(taken.quoteRecalled, !quoteKept);
}

QTEST_GUILESS_MAIN(ThreadSessionStateTest)
#include "tst_thread_session_state.moc"
