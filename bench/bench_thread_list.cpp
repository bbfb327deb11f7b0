// The thread list: setThreads of 300 and 1000 threads (every row built, avatars decoded from
// data: addresses), and one keystroke into the search box that keeps half of 1000. Against a
// QListWidget with as many rows, each a plain widget of three labels. A burst of messages, one
// for each listed thread from the top down (each moving its row to the top, so the list ends
// reversed within its pinned and other rows), handed to the
// list in one turn of the event loop as one read of the broker's socket brings them, against
// setThreads of as many threads. Making and deleting the pages is outside the timed part.
#include "BenchRatios.h"
#include "UiBench.h"

#include "ui/chat/ChatPage.h"
#include "ui/chat/ChatPageAccess.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QTemporaryDir>

using namespace Zorvanta;

namespace {

constexpr int SnapshotCount = 1000;
constexpr int SearchCount = 1000;

void perRow(benchmark::State &state, int count)
{
    state.counters["per_row"] = benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate
                                                              | benchmark::Counter::kInvert);
}

void BM_SetThreads(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QList<ThreadPtr> threads = ZvBench::sampleThreads(count);
    bool snapshot = count == SnapshotCount;
    for (auto _ : state) {
        ChatPage *page = nullptr;
        ZvBench::timeOnFreshWindow(state, [&] { return ZvBench::showChatPage(&page); }, [&](QWidget *window) {
            page->setThreads(threads);
            ZvBench::settleWithPictures();
            if (snapshot) {
                state.PauseTiming();
                window->grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_thread_list.png"));
                snapshot = false;
                state.ResumeTiming();
            }
        });
    }
    perRow(state, count);
}
BENCHMARK(BM_SetThreads)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SearchKeystroke(benchmark::State &state)
{
    const QList<ThreadPtr> threads = ZvBench::sampleThreads(SearchCount);
    for (auto _ : state) {
        ChatPage *page = nullptr;
        QLineEdit *search = nullptr;
        ZvBench::timeOnFreshWindow(
            state,
            [&] {
                QWidget *window = ZvBench::showChatPage(&page);
                page->setThreads(threads);
                ZvBench::settleWithPictures();
                search = ChatPageAccess(*page).searchEdit();
                search->setFocus();
                return window;
            },
            [&](QWidget *) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::NoModifier, QStringLiteral("v"));
                QCoreApplication::sendEvent(search, &press);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::NoModifier, QStringLiteral("v"));
                QCoreApplication::sendEvent(search, &release);
                ZvBench::settleWithPictures();
                if (ChatPageAccess(*page).filteredThreads().size() != SearchCount / 2)
                    state.SkipWithError("the keystroke did not keep half of the threads");
            });
    }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

void BM_MessageBurst(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        ChatPage *page = nullptr;
        QList<MessagePtr> burst;
        ZvBench::timeOnFreshWindow(
            state,
            [&] {
                QWidget *window = ZvBench::showChatPage(&page);
                const QList<ThreadPtr> threads = ZvBench::sampleThreads(count);
                page->setThreads(threads);
                ZvBench::settleWithPictures();
                burst.clear();
                for (int i = 0; i < count; ++i) {
                    auto message = MessagePtr::create(QStringLiteral("burst-%1").arg(i));
                    message->threadUid = threads.at(i)->uid;
                    message->userUid = QStringLiteral("visitor-1");
                    message->setContent(QStringLiteral("新消息 %1").arg(i));
                    message->createdAt = QDateTime::currentDateTime();
                    burst.append(message);
                }
                return window;
            },
            [&](QWidget *) {
                ChatPageAccess in(*page);
                for (const MessagePtr &message : std::as_const(burst))
                    in.followThreadMessage(message);
                ZvBench::settleWithPictures();
                if (in.rowUids().value(3) != burst.last()->threadUid)
                    state.SkipWithError("the last message did not bring its thread up");
            });
    }
    perRow(state, count);
}
BENCHMARK(BM_MessageBurst)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_BareRows(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QList<ThreadPtr> threads = ZvBench::sampleThreads(count);
    for (auto _ : state) {
        QListWidget *list = nullptr;
        ZvBench::timeOnFreshWindow(
            state,
            [&] {
                list = new QListWidget;
                return ZvBench::showInWindow(list);
            },
            [&](QWidget *) {
                for (const ThreadPtr &thread : threads) {
                    QWidget *row = ZvBench::bareRow(thread);
                    auto *item = new QListWidgetItem(list);
                    item->setSizeHint(row->sizeHint());
                    list->setItemWidget(item, row);
                }
                ZvBench::settle();
            });
    }
    perRow(state, count);
}
BENCHMARK(BM_BareRows)->Arg(300)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    const auto home = ZvBench::prepareEnvironment();
    QApplication app(argc, argv);
    ZvBench::prepareApplication(app);
    return ZvBench::runWithRatios(
        argc, argv,
        {
            {"setThreads, 300 threads vs bare rows", "BM_SetThreads/300", "BM_BareRows/300"},
            {"setThreads, 1000 threads vs bare rows", "BM_SetThreads/1000", "BM_BareRows/1000"},
            {"search keystroke, 500 of 1000 vs 500 bare rows", "BM_SearchKeystroke", "BM_BareRows/500"},
            {"setThreads, 1000 vs 300 threads (3.33 if linear)", "BM_SetThreads/1000", "BM_SetThreads/300"},
            {"bare rows, 1000 vs 300 (3.33 if linear)", "BM_BareRows/1000", "BM_BareRows/300"},
            {"burst of 1000 messages across 1000 threads vs setThreads of 1000", "BM_MessageBurst/1000",
             "BM_SetThreads/1000"},
            {"burst, 2000 vs 1000 messages (2 if linear)", "BM_MessageBurst/2000", "BM_MessageBurst/1000"},
        });
}
