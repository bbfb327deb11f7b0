// Each kind of record the session keeps, flooded far past its share with uids as the service
// makes them: the heap it holds stays within the share, driven without a page.
#include "ThreadSessionFixture.h"

#include "ui/chat/ThreadSessionState.h"

#include "core/LogSink.h"
#include "support/LiveHeap.h"

#include <QtTest>

using namespace Zorvanta;
using ThreadSessionFixture::message;

class ThreadSessionHeapTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { LogSink::clear(); }

    void eachKindHoldsOnTheHeapNoMoreThanItsShare_data();
    void eachKindHoldsOnTheHeapNoMoreThanItsShare();
};

void ThreadSessionHeapTest::eachKindHoldsOnTheHeapNoMoreThanItsShare_data()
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
void ThreadSessionHeapTest::eachKindHoldsOnTheHeapNoMoreThanItsShare()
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

QTEST_GUILESS_MAIN(ThreadSessionHeapTest)
#include "tst_thread_session_heap.moc"
