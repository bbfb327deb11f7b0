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

#include <string>

using namespace Zorvanta;

namespace {

// The sizes of a real run, and the short run's (more threads than the three pinned ones).
const int FewThreads = ZvBench::sized(300, 6);
const int ManyThreads = ZvBench::sized(1000, 20);
const int SearchCount = ManyThreads;
const int HalfOfSearch = SearchCount / 2;
const int Burst = ZvBench::sized(1000, 10);
const int LargeBurst = ZvBench::sized(2000, 20);

const int SnapshotCount = ManyThreads;

// A benchmark's full name for one argument, as the ratio rows name it.
std::string named(const char *function, int arg)
{
    return std::string(function) + "/" + std::to_string(arg);
}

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
BENCHMARK(BM_SetThreads)->Arg(FewThreads)->Arg(ManyThreads)->Unit(benchmark::kMillisecond);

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
                if (search)
                    search->setFocus();
                else
                    state.SkipWithError("the chat page has no search box");
                return window;
            },
            [&](QWidget *) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::NoModifier, QStringLiteral("v"));
                QCoreApplication::sendEvent(search, &press);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::NoModifier, QStringLiteral("v"));
                QCoreApplication::sendEvent(search, &release);
                ZvBench::settleWithPictures();
                if (ChatPageAccess(*page).filteredThreads().size() != HalfOfSearch)
                    state.SkipWithError("the keystroke did not keep half of the threads");
            });
        if (state.error_occurred())
            break;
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
        if (state.error_occurred())
            break;
    }
    perRow(state, count);
}
BENCHMARK(BM_MessageBurst)->Arg(Burst)->Arg(LargeBurst)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_BareRows)->Arg(FewThreads)->Arg(HalfOfSearch)->Arg(ManyThreads)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    const auto home = ZvBench::prepareEnvironment();
    QApplication app(argc, argv);
    ZvBench::prepareApplication(app);
    return ZvBench::runWithRatios(
        argc, argv,
        {
            {"setThreads, 300 threads vs bare rows", named("BM_SetThreads", FewThreads), named("BM_BareRows", FewThreads)},
            {"setThreads, 1000 threads vs bare rows", named("BM_SetThreads", ManyThreads),
             named("BM_BareRows", ManyThreads)},
            {"search keystroke, 500 of 1000 vs 500 bare rows", "BM_SearchKeystroke", named("BM_BareRows", HalfOfSearch)},
            {"setThreads, 1000 vs 300 threads (3.33 if linear)", named("BM_SetThreads", ManyThreads),
             named("BM_SetThreads", FewThreads)},
            {"bare rows, 1000 vs 300 (3.33 if linear)", named("BM_BareRows", ManyThreads), named("BM_BareRows", FewThreads)},
            {"burst of 1000 messages across 1000 threads vs setThreads of 1000", named("BM_MessageBurst", Burst),
             named("BM_SetThreads", ManyThreads)},
            {"burst, 2000 vs 1000 messages (2 if linear)", named("BM_MessageBurst", LargeBurst),
             named("BM_MessageBurst", Burst)},
        });
}
