// Memory per item: the growth of VmRSS while 1000 message bubbles (laid out, painted once) or
// 1000 thread rows are added, divided by 1000, against word-wrapped labels and bare rows of
// three labels; picture bubbles, each with its own 1200 x 900 JPEG from a local HTTP peer,
// against text bubbles. Each figure comes from a fresh process (this program started again with
// --child=<kind>) that first builds and paints 10 items, so what the first item pays for once
// (fonts, style, caches) is not counted.
#include "BenchRatios.h"
#include "UiBench.h"

#include "ui/chat/ChatPage.h"
#include "ui/chat/ChatPageAccess.h"
#include "support/HttpTestServer.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QScrollArea>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <functional>

using namespace Zorvanta;

namespace {

constexpr int WarmUp = 10;
constexpr int Items = 1000;
const char ChildFlag[] = "--child=";

// Resident set size in KiB, from /proc/self/status.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Builds `first` items, settles and paints, then grows to `first + Items`; returns the growth
// of the resident set per added item.
double measure(QWidget *window, const std::function<void(int from, int to)> &add)
{
    add(0, WarmUp);
    ZvBench::settleWithPictures();
    window->grab();
    const qint64 before = residentKiB();
    add(WarmUp, WarmUp + Items);
    ZvBench::settleWithPictures();
    window->grab();
    const qint64 after = residentKiB();
    return double(after - before) / Items;
}

double measureBubbles()
{
    ChatPage *page = nullptr;
    QWidget *window = ZvBench::showChatPage(&page);
    ZvBench::settle();
    ChatPageAccess(*page).selectThread(ZvBench::sampleThread());
    const QList<MessagePtr> messages = ZvBench::sampleMessages(WarmUp + Items);
    return measure(window, [&](int from, int to) {
        for (int i = from; i < to; ++i)
            page->appendMessage(messages.at(i));
    });
}

double measurePictureBubbles()
{
    // A photograph-like picture: a gradient with some detail, so the JPEG is of a usual size.
    QImage photo(1200, 900, QImage::Format_RGB32);
    QPainter painter(&photo);
    QLinearGradient gradient(0, 0, 1200, 900);
    gradient.setColorAt(0, QColor("#2E86DE"));
    gradient.setColorAt(1, QColor("#F6B93B"));
    painter.fillRect(photo.rect(), gradient);
    for (int i = 0; i < 40; ++i)
        painter.drawEllipse(QPoint(30 * i, 20 * i), 15 + i, 10 + i);
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPEG", 85);

    ZvTest::HttpTestServer server;
    if (!server.listen())
        return -1;
    server.setHandler([jpeg](const ZvTest::HttpRequestRecord &) {
        return std::optional<ZvTest::HttpReply>(ZvTest::HttpReply::raw(200, jpeg, "image/jpeg"));
    });
    ChatPage *page = nullptr;
    QWidget *window = ZvBench::showChatPage(&page);
    ZvBench::settle();
    ChatPageAccess(*page).selectThread(ZvBench::sampleThread());
    QList<MessagePtr> messages = ZvBench::sampleMessages(WarmUp + Items);
    for (int i = 0; i < messages.size(); ++i) {
        MessagePtr &message = messages[i];
        message->type = MessageType::IMAGE;
        // Each message its own address, as each photo is its own.
        message->setContent(QStringLiteral(R"({"url":"%1photo-%2.jpg"})").arg(server.baseUrl()).arg(i));
    }
    return measure(window, [&](int from, int to) {
        for (int i = from; i < to; ++i)
            page->appendMessage(messages.at(i));
    });
}

double measureLabels()
{
    ZvBench::LabelColumn column;
    QWidget *window = ZvBench::showInWindow(column.area);
    const QStringList texts = ZvBench::sampleTexts(WarmUp + Items);
    return measure(window, [&](int from, int to) {
        for (int i = from; i < to; ++i)
            column.add(texts.at(i));
    });
}

double measureRows()
{
    ChatPage *page = nullptr;
    QWidget *window = ZvBench::showChatPage(&page);
    const QList<ThreadPtr> threads = ZvBench::sampleThreads(WarmUp + Items);
    // The page rebuilds every row on each change, so the list of all threads is given at once.
    return measure(window, [&](int, int to) { page->setThreads(threads.mid(0, to)); });
}

double measureBareRows()
{
    auto *list = new QListWidget;
    QWidget *window = ZvBench::showInWindow(list);
    const QList<ThreadPtr> threads = ZvBench::sampleThreads(WarmUp + Items);
    return measure(window, [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            QWidget *row = ZvBench::bareRow(threads.at(i));
            auto *item = new QListWidgetItem(list);
            item->setSizeHint(row->sizeHint());
            list->setItemWidget(item, row);
        }
    });
}

int runChild(const QString &kind, int argc, char **argv)
{
    const auto home = ZvBench::prepareEnvironment();
    QApplication app(argc, argv);
    ZvBench::prepareApplication(app);
    double perItem = -1;
    if (kind == QLatin1String("bubbles"))
        perItem = measureBubbles();
    else if (kind == QLatin1String("picture-bubbles"))
        perItem = measurePictureBubbles();
    else if (kind == QLatin1String("labels"))
        perItem = measureLabels();
    else if (kind == QLatin1String("rows"))
        perItem = measureRows();
    else if (kind == QLatin1String("bare-rows"))
        perItem = measureBareRows();
    std::printf("KiB per item: %.3f\n", perItem);
    std::fflush(stdout);
    return perItem < 0 ? 1 : 0;
}

// Starts this program again for one kind of item and reads its figure.
void measureInChild(benchmark::State &state, const char *kind)
{
    double perItem = 0;
    for (auto _ : state) {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(), {QLatin1String(ChildFlag) + QLatin1String(kind)});
        if (!child.waitForFinished(120000) || child.exitCode() != 0) {
            child.kill();
            child.waitForFinished(5000);
            state.SkipWithError("the measuring process failed");
            return;
        }
        const QByteArray out = child.readAllStandardOutput();
        perItem = out.mid(out.indexOf(':') + 1).trimmed().toDouble();
    }
    state.counters["KiB_per_item"] = perItem;
}

void BM_Memory_Bubbles(benchmark::State &state) { measureInChild(state, "bubbles"); }
void BM_Memory_PictureBubbles(benchmark::State &state) { measureInChild(state, "picture-bubbles"); }
void BM_Memory_Labels(benchmark::State &state) { measureInChild(state, "labels"); }
void BM_Memory_Rows(benchmark::State &state) { measureInChild(state, "rows"); }
void BM_Memory_BareRows(benchmark::State &state) { measureInChild(state, "bare-rows"); }
BENCHMARK(BM_Memory_Bubbles)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory_PictureBubbles)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory_Labels)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory_Rows)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory_BareRows)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], ChildFlag, std::strlen(ChildFlag)) == 0)
            return runChild(QString::fromLocal8Bit(argv[i] + std::strlen(ChildFlag)), 1, argv);
    }
    // The parent needs an application object only for its child processes.
    QCoreApplication app(argc, argv);
    return ZvBench::runWithRatios(
        argc, argv,
        {
            {"memory per message bubble vs word-wrapped label", "BM_Memory_Bubbles/iterations:1",
             "BM_Memory_Labels/iterations:1", false, "KiB_per_item"},
            {"memory per picture bubble (1200x900 JPEG) vs text bubble", "BM_Memory_PictureBubbles/iterations:1",
             "BM_Memory_Bubbles/iterations:1", false, "KiB_per_item"},
            {"memory per thread row vs bare row of three labels", "BM_Memory_Rows/iterations:1",
             "BM_Memory_BareRows/iterations:1", false, "KiB_per_item"},
        });
}
