// The session's own knowledge of each thread, driven without a page: the messages heard, who
// may take a message back, and the drafts left in threads.
#include "ThreadSessionFixture.h"

#include "ui/chat/ThreadSessionState.h"

#include "core/LogSink.h"
#include "support/LiveHeap.h"
#include "support/SinkMessages.h"

#include <QtTest>

using namespace Zorvanta;
using ThreadSessionFixture::message;
using Recall = ThreadSessionState::Recall;

Q_DECLARE_METATYPE(ThreadSessionState::Recall)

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
