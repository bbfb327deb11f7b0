// What the session keeps of what peers send stays within its bounds in bytes, driven without a
// page: floods of big messages, of recalls and of uids, across threads and names, push out
// neither what protects the user in another thread nor a writer's own recall.
#include "ThreadSessionFixture.h"

#include "ui/chat/ThreadSessionState.h"

#include "core/LogSink.h"
#include "support/LiveHeap.h"

#include <QtTest>

using namespace Zorvanta;
using ThreadSessionFixture::message;
using Recall = ThreadSessionState::Recall;

class ThreadSessionBoundsTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { LogSink::clear(); }

    void recallersOfAWaitingRecallStayWithinTheBound();
    void bigArrivalsAcrossThreadsStayWithinTheBound();
    void recallsOfEveryThreadStayWithinTheBound_data();
    void recallsOfEveryThreadStayWithinTheBound();
    void aFloodDoesNotPushOutWhatProtectsAnotherThread_data();
    void aFloodDoesNotPushOutWhatProtectsAnotherThread();
    void aWritersRecallOutlastsOtherWritersRecalls_data();
    void aWritersRecallOutlastsOtherWritersRecalls();
    void uidsFollowedAndCountedStayWithinTheBound_data();
    void uidsFollowedAndCountedStayWithinTheBound();
};

// Recallers as long as a uid can be, ever more of them for one message: they are kept within
// the bound of recalls waiting, and push out neither the user's own recall nor the recall that
// waits in another thread.
void ThreadSessionBoundsTest::recallersOfAWaitingRecallStayWithinTheBound()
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
void ThreadSessionBoundsTest::bigArrivalsAcrossThreadsStayWithinTheBound()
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

void ThreadSessionBoundsTest::recallsOfEveryThreadStayWithinTheBound_data()
{
    QTest::addColumn<bool>("waiting"); // recalls waiting for their message, else messages recalled
    QTest::newRow("recalls waiting") << true;
    QTest::newRow("uids recalled") << false;
}

// Long uids named in thread after thread: what the session keeps of them stays within its bound,
// each thread giving its oldest, so that every thread keeps its latest.
void ThreadSessionBoundsTest::recallsOfEveryThreadStayWithinTheBound()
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

void ThreadSessionBoundsTest::aFloodDoesNotPushOutWhatProtectsAnotherThread_data()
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
void ThreadSessionBoundsTest::aFloodDoesNotPushOutWhatProtectsAnotherThread()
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

void ThreadSessionBoundsTest::aWritersRecallOutlastsOtherWritersRecalls_data()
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
void ThreadSessionBoundsTest::aWritersRecallOutlastsOtherWritersRecalls()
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

void ThreadSessionBoundsTest::uidsFollowedAndCountedStayWithinTheBound_data()
{
    QTest::addColumn<bool>("counted"); // counted unread in the thread's row, else followed
    QTest::newRow("followed") << false;
    QTest::newRow("counted unread") << true;
}

// A flood of messages on one thread: a uid longer than any uid can be is not kept at all, and
// what is kept of uids at their longest stays within the bound, the oldest going first.
void ThreadSessionBoundsTest::uidsFollowedAndCountedStayWithinTheBound()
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

QTEST_GUILESS_MAIN(ThreadSessionBoundsTest)
#include "tst_thread_session_bounds.moc"
