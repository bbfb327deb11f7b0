// Opening a thread: the chat page opens it without a message API, then takes N messages one by
// one as they would arrive, and the window is settled, scrolled to the end and grabbed once.
// Against the same texts as word-wrapped labels in a scroll area, and a list view over a
// string list model. Also one text of 1 KB against one of 1 MB, appended and then resized once,
// the same for a card's title, and one message from a sender with a 1 MB name against one with
// a name of 10 characters, and a goods card's detail dialog opened for a 1 MB title against
// one for a 1 KB title. A burst of 200 or 2000 messages into the open thread, handed to the
// page in one turn of the event loop as one read of the broker's socket brings it, with a click
// made as it begins: how long the click waits. A theme switch with the open thread after 50 or
// 650 messages arrived.
// A click on a picture of 7000 x 7000 against one of 1000 x 1000, until its preview has opened
// and until the preview shows it, with the heap the preview then holds.
// Making and deleting the pages is outside the timed part.
#include "BenchRatios.h"
#include "UiBench.h"

#include "core/Theme.h"
#include "ui/chat/ChatPage.h"
#include "ui/chat/ChatPageAccess.h"
#include "ui/chat/DetailDialogBase.h"
#include "support/HttpTestServer.h"
#include "support/ImageBytes.h"
#include "support/LiveHeap.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPushButton>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <string>

using namespace Zorvanta;

namespace {

// The sizes of a real run, and the short run's: each as small as still takes the same road
// (a text, title or name longer than a bubble shows, a burst of more than one slice's bubbles).
const int FewMessages = ZvBench::sized(200, 4);
const int SomeMessages = ZvBench::sized(1000, 8);
const int ManyMessages = ZvBench::sized(5000, 16);
const int ShortText = ZvBench::sized(1 << 10, 1 << 6);
const int HugeText = ZvBench::sized(1 << 20, 1 << 12);
const int ShortName = 10;
const int HugeName = ZvBench::sized(350000, 4000);
const int SmallBurst = ZvBench::sized(200, 4);
const int LargeBurst = ZvBench::sized(2000, 16);
const int FewBeforeSwitch = ZvBench::sized(50, 2);
const int ManyBeforeSwitch = ZvBench::sized(650, 6);
const int SmallPicture = ZvBench::sized(1000, 40);
const int LargePicture = ZvBench::sized(7000, 80);

const int SnapshotCount = SomeMessages;

// A benchmark's full name for one argument, as the ratio rows name it.
std::string named(const char *function, int arg, const char *suffix = "")
{
    return std::string(function) + "/" + std::to_string(arg) + suffix;
}

void scrollToEnd(QAbstractScrollArea *area)
{
    QScrollBar *bar = area->verticalScrollBar();
    bar->setValue(bar->maximum());
}

// Settles the window until every message handed to the page is in its view.
void settleChat(ChatPage *page)
{
    ZvBench::settle();
    while (ChatPageAccess(*page).arrivingCount() > 0)
        QCoreApplication::processEvents();
    ZvBench::settle();
}

// The label a bubble shows its content in; null when the message has no bubble in the view.
QLabel *contentLabel(ChatPage &page, const QString &uid)
{
    MessageBubble *bubble = ChatPageAccess(page).bubble(uid);
    return bubble ? bubble->findChild<QLabel *>(QStringLiteral("contentLabel")) : nullptr;
}

void perMessage(benchmark::State &state, int count)
{
    state.counters["per_msg"] = benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate
                                                              | benchmark::Counter::kInvert);
}

void BM_ChatView(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QList<MessagePtr> messages = ZvBench::sampleMessages(count);
    const ThreadPtr thread = ZvBench::sampleThread();
    bool snapshot = count == SnapshotCount;
    for (auto _ : state) {
        ChatPage *page = nullptr;
        ZvBench::timeOnFreshWindow(state, [&] { return ZvBench::showChatPage(&page); }, [&](QWidget *window) {
            ChatPageAccess(*page).selectThread(thread);
            for (const MessagePtr &message : messages)
                page->appendMessage(message);
            settleChat(page);
            scrollToEnd(ChatPageAccess(*page).chatScrollArea());
            const QPixmap picture = window->grab();
            benchmark::DoNotOptimize(picture.cacheKey());
            if (snapshot) {
                state.PauseTiming();
                picture.save(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_chat_view.png"));
                snapshot = false;
                state.ResumeTiming();
            }
        });
    }
    perMessage(state, count);
}
BENCHMARK(BM_ChatView)->Arg(FewMessages)->Arg(SomeMessages)->Arg(ManyMessages)->Unit(benchmark::kMillisecond);

namespace {

// Sample texts joined up to `units` UTF-16 units.
QString sampleTextOf(int units)
{
    QString text;
    for (int i = 0; text.size() < units; ++i)
        text += ZvBench::sampleTexts(8).at(i % 8) + QLatin1Char(' ');
    return text.left(units);
}

// Times appending the message to a fresh chat page, shown, then narrowing its window once
// when asked.
void timeAppend(benchmark::State &state, const MessagePtr &message, bool resize)
{
    const ThreadPtr thread = ZvBench::sampleThread();
    for (auto _ : state) {
        ChatPage *page = nullptr;
        ZvBench::timeOnFreshWindow(state, [&] { return ZvBench::showChatPage(&page); }, [&](QWidget *window) {
            ChatPageAccess(*page).selectThread(thread);
            page->appendMessage(message);
            ZvBench::settle();
            if (resize) {
                window->resize(window->width() - 200, window->height());
                ZvBench::settle();
            }
            benchmark::DoNotOptimize(window->grab().cacheKey());
        });
    }
}

void timeAppendThenResize(benchmark::State &state, const MessagePtr &message)
{
    timeAppend(state, message, true);
}

} // namespace

// One text of the given size in UTF-16 units appended to an open thread, then the window made
// narrower once; a huge text must cost about what a short one does.
void BM_OneTextThenResize(benchmark::State &state)
{
    const MessagePtr message = ZvBench::sampleMessages(1).constFirst();
    message->setContent(sampleTextOf(int(state.range(0))));
    timeAppendThenResize(state, message);
}
BENCHMARK(BM_OneTextThenResize)->Arg(ShortText)->Arg(HugeText)->Unit(benchmark::kMillisecond);

// The same for an article card whose title has the given size, with a summary and an address.
void BM_OneCardThenResize(benchmark::State &state)
{
    const MessagePtr message = ZvBench::sampleMessages(1).constFirst();
    message->type = MessageType::ARTICLE;
    message->setContent(QJsonObject{{QStringLiteral("title"), sampleTextOf(int(state.range(0)))},
                                    {QStringLiteral("summary"), ZvBench::sampleTexts(1).constFirst()},
                                    {QStringLiteral("url"), QStringLiteral("https://example.com/articles/42")}});
    timeAppendThenResize(state, message);
}
BENCHMARK(BM_OneCardThenResize)->Arg(ShortText)->Arg(HugeText)->Unit(benchmark::kMillisecond);

// One message from another person whose name has the given number of characters (350,000
// Chinese ones are 1 MB), appended to an open thread; a huge name must cost about what a short
// one does.
void BM_OneNamedMessage(benchmark::State &state)
{
    const MessagePtr message = ZvBench::sampleMessages(1).constFirst();
    message->userName = QStringLiteral("访客").repeated(int(state.range(0)) / 2);
    timeAppend(state, message, false);
}
BENCHMARK(BM_OneNamedMessage)->Arg(ShortName)->Arg(HugeName)->Unit(benchmark::kMillisecond);

// A click on a goods card in an open thread, whose title has the given size in UTF-16 units,
// until its detail dialog is shown and drawn; a huge title must cost about what a short one does.
void BM_OpenGoodsDialog(benchmark::State &state)
{
    const MessagePtr message = ZvBench::sampleMessages(1).constFirst();
    message->type = MessageType::GOODS;
    message->setContent(QJsonObject{{QStringLiteral("title"), sampleTextOf(int(state.range(0)))},
                                    {QStringLiteral("goodsUid"), QStringLiteral("G-20240501-0001")},
                                    {QStringLiteral("price"), 129},
                                    {QStringLiteral("description"), ZvBench::sampleTexts(1).constFirst()}});
    const ThreadPtr thread = ZvBench::sampleThread();
    for (auto _ : state) {
        ChatPage *page = nullptr;
        QLabel *card = nullptr;
        ZvBench::timeOnFreshWindow(
            state,
            [&] {
                QWidget *window = ZvBench::showChatPage(&page);
                ChatPageAccess(*page).selectThread(thread);
                page->appendMessage(message);
                ZvBench::settle();
                card = contentLabel(*page, message->uid);
                if (!card)
                    state.SkipWithError("the goods card is not in the view");
                return window;
            },
            [&](QWidget *) {
                const QPointF inside(4, 4);
                QMouseEvent press(QEvent::MouseButtonPress, inside, card->mapToGlobal(inside), Qt::LeftButton,
                                  Qt::LeftButton, Qt::NoModifier);
                QMouseEvent release(QEvent::MouseButtonRelease, inside, card->mapToGlobal(inside), Qt::LeftButton,
                                    Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(card, &press);
                QCoreApplication::sendEvent(card, &release);
                ZvBench::settle();
                auto *dialog = ZvBench::shownWindow<DetailDialogBase>();
                if (!dialog) {
                    state.SkipWithError("no detail dialog was shown after a click on the goods card");
                    return;
                }
                benchmark::DoNotOptimize(dialog->grab().cacheKey());
            });
        if (state.error_occurred())
            break;
    }
}
BENCHMARK(BM_OpenGoodsDialog)->Arg(ShortText)->Arg(HugeText)->Unit(benchmark::kMillisecond);

// A window with a chat page whose open thread has heard `count` messages, each as the main
// window and the page's own handler take it, settled.
QWidget *openThreadAfter(ChatPage **page, const QList<MessagePtr> &messages)
{
    QWidget *window = ZvBench::showChatPage(page);
    const ThreadPtr thread = ZvBench::sampleThread();
    ChatPageAccess in(**page);
    (*page)->setThreads({thread});
    in.selectThread(thread);
    for (const MessagePtr &message : messages) {
        in.followThreadMessage(message);
        (*page)->appendMessage(message);
    }
    settleChat(*page);
    return window;
}

// A burst into the open thread in one turn, a click on the input's "更多" made as it begins:
// the time until the click is handled.
void BM_ClickDuringBurst(benchmark::State &state)
{
    const QList<MessagePtr> burst = ZvBench::sampleMessages(int(state.range(0)));
    for (auto _ : state) {
        ChatPage *page = nullptr;
        QWidget *window = openThreadAfter(&page, {});
        ChatPageAccess in(*page);
        QPushButton *probe = in.toolButton(QStringLiteral("更多"));
        if (!probe) {
            state.SkipWithError("the input has no \"更多\" button");
            delete window;
            break;
        }
        QElapsedTimer clock;
        qint64 answered = -1;
        QObject::connect(probe, &QPushButton::clicked, probe, [&] {
            if (answered < 0)
                answered = clock.nsecsElapsed();
        });
        const QPointF inside(4, 4);
        clock.start();
        QCoreApplication::postEvent(probe, new QMouseEvent(QEvent::MouseButtonPress, inside, probe->mapToGlobal(inside),
                                                           Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(probe, new QMouseEvent(QEvent::MouseButtonRelease, inside, probe->mapToGlobal(inside),
                                                           Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        for (const MessagePtr &message : burst) {
            in.followThreadMessage(message);
            page->appendMessage(message);
        }
        QDeadlineTimer deadline(60000);
        while (answered < 0 && !deadline.hasExpired())
            QCoreApplication::processEvents();
        if (answered >= 0)
            state.SetIterationTime(double(answered) / 1e9);
        settleChat(page);
        if (answered < 0)
            state.SkipWithError("the click was not handled within a minute");
        else if (in.bubbles().isEmpty() || in.bubbles().last()->message()->uid != burst.last()->uid)
            state.SkipWithError("the burst did not reach the view's end");
        delete window;
        ZvBench::collectGarbage();
        if (state.error_occurred())
            break;
    }
}
BENCHMARK(BM_ClickDuringBurst)->Arg(SmallBurst)->Arg(LargeBurst)->UseManualTime()->Unit(benchmark::kMillisecond);

// A switch to the dark theme with the open thread after `count` messages, settled.
void BM_ThemeSwitch(benchmark::State &state)
{
    const QList<MessagePtr> messages = ZvBench::sampleMessages(int(state.range(0)));
    for (auto _ : state) {
        ChatPage *page = nullptr;
        ZvBench::timeOnFreshWindow(
            state,
            [&] {
                Theme::setTheme(Light);
                return openThreadAfter(&page, messages);
            },
            [&](QWidget *window) {
                Theme::setTheme(Dark);
                ZvBench::settle();
                benchmark::DoNotOptimize(window->grab().cacheKey());
            });
    }
    Theme::setTheme(Light);
}
BENCHMARK(BM_ThemeSwitch)->Arg(FewBeforeSwitch)->Arg(ManyBeforeSwitch)->Unit(benchmark::kMillisecond);
// A click on a picture bubble of an open thread, whose picture (one colour, a PNG or a JPEG of
// the given side) was shown, until the preview has opened and been drawn or until it shows the
// picture; the preview is then closed. The heap grown meanwhile is the preview's.
void timePreview(benchmark::State &state, const char *format, bool untilShown)
{
    const int side = int(state.range(0));
    const QByteArray bytes = ZvTest::flatPicture(QSize(side, side), QColor(0x33, 0x66, 0xaa), format);
    ZvTest::HttpTestServer server;
    if (!server.listen()) {
        state.SkipWithError("no local peer");
        return;
    }
    server.setHandler([bytes](const ZvTest::HttpRequestRecord &) {
        return std::optional<ZvTest::HttpReply>(ZvTest::HttpReply::raw(200, bytes, "application/octet-stream"));
    });
    const MessagePtr message = ZvBench::sampleMessages(1).constFirst();
    message->type = MessageType::IMAGE;
    message->setContent(QJsonObject{{QStringLiteral("url"), server.baseUrl() + QStringLiteral("picture-%1").arg(side)}});
    const ThreadPtr thread = ZvBench::sampleThread();
    qint64 held = 0;
    for (auto _ : state) {
        ChatPage *page = nullptr;
        QLabel *picture = nullptr;
        ZvBench::timeOnFreshWindow(
            state,
            [&] {
                QWidget *window = ZvBench::showChatPage(&page);
                ChatPageAccess(*page).selectThread(thread);
                page->appendMessage(message);
                ZvBench::settleWithPictures();
                picture = contentLabel(*page, message->uid);
                if (!picture)
                    state.SkipWithError("the picture bubble is not in the view");
                return window;
            },
            [&](QWidget *) {
                const qint64 before = ZvTest::liveHeapBytes();
                // The preview opens without a loop of its own: it is watched and closed from here.
                bool closed = false;
                QTimer watch;
                QObject::connect(&watch, &QTimer::timeout, [&] {
                    auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
                    auto *area = dialog ? dialog->findChild<QScrollArea *>() : nullptr;
                    auto *label = area ? qobject_cast<QLabel *>(area->widget()) : nullptr;
                    if (!label || (untilShown && label->pixmap().isNull()))
                        return;
                    benchmark::DoNotOptimize(dialog->grab().cacheKey());
                    held = ZvTest::liveHeapBytes() - before;
                    dialog->reject();
                    closed = true;
                    watch.stop();
                });
                watch.start(1);
                const QPointF inside(4, 4);
                QMouseEvent press(QEvent::MouseButtonPress, inside, picture->mapToGlobal(inside), Qt::LeftButton,
                                  Qt::LeftButton, Qt::NoModifier);
                QMouseEvent release(QEvent::MouseButtonRelease, inside, picture->mapToGlobal(inside),
                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(picture, &press);
                QCoreApplication::sendEvent(picture, &release);
                QDeadlineTimer deadline(60000);
                while (!closed && !deadline.hasExpired())
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
                if (!closed)
                    state.SkipWithError(untilShown ? "no preview showed the picture within a minute of the click"
                                                   : "no preview opened within a minute of the click");
            });
        if (state.error_occurred())
            break;
    }
    state.counters["held_KiB"] = double(held) / 1024;
}

void BM_PreviewOpens(benchmark::State &state)
{
    timePreview(state, "PNG", false);
}
BENCHMARK(BM_PreviewOpens)->Arg(SmallPicture)->Arg(LargePicture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewShowsPng(benchmark::State &state)
{
    timePreview(state, "PNG", true);
}
BENCHMARK(BM_PreviewShowsPng)->Arg(SmallPicture)->Arg(LargePicture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewShowsJpeg(benchmark::State &state)
{
    timePreview(state, "JPEG", true);
}
BENCHMARK(BM_PreviewShowsJpeg)->Arg(SmallPicture)->Arg(LargePicture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LabelColumn(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QStringList texts = ZvBench::sampleTexts(count);
    for (auto _ : state) {
        std::unique_ptr<ZvBench::LabelColumn> column;
        ZvBench::timeOnFreshWindow(
            state,
            [&] {
                column = std::make_unique<ZvBench::LabelColumn>();
                return ZvBench::showInWindow(column->area);
            },
            [&](QWidget *window) {
                for (const QString &text : texts)
                    column->add(text);
                ZvBench::settle();
                scrollToEnd(column->area);
                benchmark::DoNotOptimize(window->grab().cacheKey());
            });
    }
    perMessage(state, count);
}
BENCHMARK(BM_LabelColumn)->Arg(FewMessages)->Arg(SomeMessages)->Arg(ManyMessages)->Unit(benchmark::kMillisecond);

void BM_ListView(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QStringList texts = ZvBench::sampleTexts(count);
    for (auto _ : state) {
        QListView *view = nullptr;
        QStringListModel *model = nullptr;
        ZvBench::timeOnFreshWindow(
            state,
            [&] {
                view = new QListView;
                view->setWordWrap(true);
                model = new QStringListModel(view);
                view->setModel(model);
                return ZvBench::showInWindow(view);
            },
            [&](QWidget *window) {
                model->setStringList(texts);
                ZvBench::settle();
                scrollToEnd(view);
                benchmark::DoNotOptimize(window->grab().cacheKey());
            });
    }
    perMessage(state, count);
}
BENCHMARK(BM_ListView)->Arg(FewMessages)->Arg(SomeMessages)->Arg(ManyMessages)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    const auto home = ZvBench::prepareEnvironment();
    QApplication app(argc, argv);
    ZvBench::prepareApplication(app);
    return ZvBench::runWithRatios(
        argc, argv,
        {
            {"chat view, 200 messages vs label column", named("BM_ChatView", FewMessages),
             named("BM_LabelColumn", FewMessages)},
            {"chat view, 1000 messages vs label column", named("BM_ChatView", SomeMessages),
             named("BM_LabelColumn", SomeMessages)},
            {"chat view, 5000 messages vs label column", named("BM_ChatView", ManyMessages),
             named("BM_LabelColumn", ManyMessages)},
            {"chat view, 1000 messages vs list view", named("BM_ChatView", SomeMessages),
             named("BM_ListView", SomeMessages)},
            {"chat view, 5000 vs 1000 messages (5 if linear)", named("BM_ChatView", ManyMessages),
             named("BM_ChatView", SomeMessages)},
            {"label column, 5000 vs 1000 (5 if linear)", named("BM_LabelColumn", ManyMessages),
             named("BM_LabelColumn", SomeMessages)},
            {"chat view, one 1 MB text appended, then one resize, vs a 1 KB text",
             named("BM_OneTextThenResize", HugeText), named("BM_OneTextThenResize", ShortText)},
            {"chat view, one card with a 1 MB title appended, then one resize, vs a 1 KB title",
             named("BM_OneCardThenResize", HugeText), named("BM_OneCardThenResize", ShortText)},
            {"chat view, one message from a sender with a 1 MB name vs a 10-character name",
             named("BM_OneNamedMessage", HugeName), named("BM_OneNamedMessage", ShortName)},
            {"goods dialog opened from its card, a 1 MB title vs a 1 KB title", named("BM_OpenGoodsDialog", HugeText),
             named("BM_OpenGoodsDialog", ShortText)},
            {"a click during a burst into the open thread, 2000 vs 200 messages",
             named("BM_ClickDuringBurst", LargeBurst, "/manual_time"),
             named("BM_ClickDuringBurst", SmallBurst, "/manual_time"), true},
            {"a theme switch with the open thread after 650 vs 50 messages", named("BM_ThemeSwitch", ManyBeforeSwitch),
             named("BM_ThemeSwitch", FewBeforeSwitch)},
            {"preview opened, 49 vs 1 megapixels (PNG)", named("BM_PreviewOpens", LargePicture, "/real_time"),
             named("BM_PreviewOpens", SmallPicture, "/real_time"), true},
            {"preview showing the picture, 49 vs 1 megapixels (PNG)",
             named("BM_PreviewShowsPng", LargePicture, "/real_time"),
             named("BM_PreviewShowsPng", SmallPicture, "/real_time"), true},
            {"preview showing the picture, 49 vs 1 megapixels (JPEG)",
             named("BM_PreviewShowsJpeg", LargePicture, "/real_time"),
             named("BM_PreviewShowsJpeg", SmallPicture, "/real_time"), true},
            {"heap the preview holds, 49 vs 1 megapixels (PNG)", named("BM_PreviewShowsPng", LargePicture, "/real_time"),
             named("BM_PreviewShowsPng", SmallPicture, "/real_time"), false, "held_KiB"},
        });
}
