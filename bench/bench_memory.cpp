// Memory per item: the growth of VmRSS while 1000 message bubbles (laid out, painted once) or
// 1000 thread rows are added, divided by 1000, against word-wrapped labels and bare rows of
// three labels; picture bubbles, each with its own 1200 x 900 JPEG from a local HTTP peer,
// against text bubbles. Each figure comes from a fresh process (this program started again with
// --child=<kind>) that first builds and paints 10 items, so what the first item pays for once
// (fonts, style, caches) is not counted.
// A long day: VmRSS of a chat page and an open log viewer after 20,000 messages that came over
// a local mosquitto into 50 listed threads, one of them open, with ten theme switches, against
// the same after 2,000.
#include "BenchRatios.h"
#include "UiBench.h"

#include "core/LogWindow.h"
#include "core/Theme.h"
#include "mqtt/MqttClient.h"
#include "mqtt/MqttMessageHandler.h"
#include "mqtt/MqttPacket.h"
#include "network/HttpClient.h"
#include "network/MessageApi.h"
#include "network/ThreadApi.h"
#include "ui/chat/ChatPage.h"
#include "ui/chat/ChatPageAccess.h"
#include "support/Broker.h"
#include "support/HttpTestServer.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QScrollArea>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

using namespace Zorvanta;

namespace {

constexpr int WarmUp = 10;
// In a real run, and in the short run (whose children inherit the environment that says so).
const int Items = ZvBench::sized(1000, 10);
// Bubbles are measured within what the chat view keeps: past it the oldest leave, and a figure
// per added bubble would count the ones that left. Their label baseline takes as many.
const int ViewItems = ZvBench::sized(ChatPageAccess::BubblesKept - WarmUp, 10);
const int FewDayMessages = ZvBench::sized(2000, 20);
const int ManyDayMessages = ZvBench::sized(20000, 200);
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

// A figure that could not be taken, the reason on standard output for the parent to report.
double failed(const char *why)
{
    std::printf("failure: %s\n", why);
    return -1;
}

// Builds WarmUp items, settles and paints, then grows to `WarmUp + items`; returns the growth
// of the resident set per added item.
double measure(QWidget *window, const std::function<void(int from, int to)> &add, int items = Items)
{
    add(0, WarmUp);
    ZvBench::settleWithPictures();
    window->grab();
    const qint64 before = residentKiB();
    add(WarmUp, WarmUp + items);
    ZvBench::settleWithPictures();
    window->grab();
    const qint64 after = residentKiB();
    return double(after - before) / items;
}

double measureBubbles()
{
    ChatPage *page = nullptr;
    QWidget *window = ZvBench::showChatPage(&page);
    ZvBench::settle();
    ChatPageAccess(*page).selectThread(ZvBench::sampleThread());
    const QList<MessagePtr> messages = ZvBench::sampleMessages(WarmUp + ViewItems);
    return measure(window, [&](int from, int to) {
        for (int i = from; i < to; ++i)
            page->appendMessage(messages.at(i));
    }, ViewItems);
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
        return failed("the local HTTP peer did not start");
    server.setHandler([jpeg](const ZvTest::HttpRequestRecord &) {
        return std::optional<ZvTest::HttpReply>(ZvTest::HttpReply::raw(200, jpeg, "image/jpeg"));
    });
    ChatPage *page = nullptr;
    QWidget *window = ZvBench::showChatPage(&page);
    ZvBench::settle();
    ChatPageAccess(*page).selectThread(ZvBench::sampleThread());
    QList<MessagePtr> messages = ZvBench::sampleMessages(WarmUp + ViewItems);
    for (int i = 0; i < messages.size(); ++i) {
        MessagePtr &message = messages[i];
        message->type = MessageType::IMAGE;
        // Each message its own address, as each photo is its own.
        message->setContent(QStringLiteral(R"({"url":"%1photo-%2.jpg"})").arg(server.baseUrl()).arg(i));
    }
    return measure(window, [&](int from, int to) {
        for (int i = from; i < to; ++i)
            page->appendMessage(messages.at(i));
    }, ViewItems);
}

double measureLabels()
{
    ZvBench::LabelColumn column;
    QWidget *window = ZvBench::showInWindow(column.area);
    const QStringList texts = ZvBench::sampleTexts(WarmUp + ViewItems);
    return measure(window, [&](int from, int to) {
        for (int i = from; i < to; ++i)
            column.add(texts.at(i));
    }, ViewItems);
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

const int DayThreads = ZvBench::sized(50, 5);
constexpr int DayThemeSwitches = 10;
constexpr int DayRound = 100;

// Until `done` holds, waiting for events; false when it did not within the bound.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer bound;
    bound.start();
    while (!done()) {
        if (bound.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// A day of `count` messages, published round by round into the listed threads in turn and
// taken as the main window takes them; the resident set at its end.
double measureDay(int count)
{
    ZvTest::Broker broker;
    ZvTest::HttpTestServer server;
    if (!broker.start() || !server.listen())
        return failed("the broker or the local HTTP peer did not start");
    // A service that has nothing to add: empty history pages, read marks taken.
    server.setHandler([](const ZvTest::HttpRequestRecord &) {
        return std::optional<ZvTest::HttpReply>(
            ZvTest::HttpReply::envelope(200, QJsonObject{{"content", QJsonArray()}, {"number", 0}, {"last", true}}));
    });
    HttpClient http;
    http.setBaseUrl(server.baseUrl());
    http.setAccessToken(QStringLiteral("tok"));
    ThreadApi threadApi(&http);
    MessageApi messageApi(&http);

    auto *viewer = new LogWindow;
    viewer->show();
    ChatPage *page = nullptr;
    ZvBench::showChatPage(&page);
    page->setThreadApi(&threadApi);
    page->setMessageApi(&messageApi);
    MqttClient client;
    MqttMessageHandler handler(&client);
    page->setMqttClient(&client);
    page->setMessageHandler(&handler);
    const QList<ThreadPtr> threads = ZvBench::sampleThreads(DayThreads);
    page->setThreads(threads);
    const ThreadPtr open = threads.at(DayThreads / 2);
    ChatPageAccess(*page).selectThread(open);
    int received = 0;
    QSet<QString> probed;
    // The main window's road: a message of the open thread goes to the chat view.
    QObject::connect(&handler, &MqttMessageHandler::messageReceived, page, [&](const MessagePtr &message) {
        ++received;
        if (message->threadUid == open->uid)
            page->appendMessage(message);
    });
    QObject::connect(&handler, &MqttMessageHandler::typingReceived, page,
                     [&](const QString &threadUid) { probed.insert(threadUid); });
    client.connectToHost(broker.host(), broker.port(), QStringLiteral("agent"), QString(),
                         QStringLiteral("agent-1/HTTP/day"));
    // The peers publish through a bare socket: a client of ours would log each publication in
    // the log measured here.
    QTcpSocket sender;
    sender.connectToHost(broker.host(), broker.port());
    if (!sender.waitForConnected(10000))
        return failed("the visitors' socket did not reach the broker");
    MqttPacket::ConnectOptions peer;
    peer.clientId = QStringLiteral("visitors");
    peer.keepAliveSeconds = 0; // it sends nothing else for as long as the day lasts
    sender.write(MqttPacket::connect(peer));
    if (!waitFor([&] { return client.isConnected() && sender.bytesAvailable() >= 4; }, 10000))
        return failed("the client or the visitors did not connect");
    sender.readAll();
    const auto publish = [&sender](const QString &topic, const QByteArray &payload) {
        sender.write(MqttPacket::publish(topic, payload, 0, false, 0));
    };
    const auto payload = [&](const ThreadPtr &thread, MessageType type, const QString &uid, const QString &text,
                             const QDateTime &at) {
        Message message(uid, at);
        message.type = type;
        message.status = MessageStatus::SENT;
        message.setContent(text);
        message.threadUid = thread->uid;
        message.userUid = QStringLiteral("visitor-%1").arg(thread->uid);
        message.userName = thread->title;
        message.userAvatar = thread->userAvatar;
        return handler.serializeMessage(message);
    };
    // Every topic subscribed: a typing notice on each comes back (asked again until it does).
    const QDateTime start = QDateTime::fromString(QStringLiteral("2024-03-05T08:00:00"), Qt::ISODate);
    QElapsedTimer subscribing;
    subscribing.start();
    while (probed.size() < DayThreads) {
        if (subscribing.elapsed() > 20000)
            return failed("a thread's typing notice did not come back within 20 s");
        for (const ThreadPtr &thread : threads) {
            if (!probed.contains(thread->uid))
                publish(thread->topic, payload(thread, MessageType::TYPING, QStringLiteral("probe-") + thread->uid,
                                               QString(), start));
        }
        waitFor([&] { return probed.size() == DayThreads; }, 200);
    }

    const QStringList texts = ZvBench::sampleTexts(64);
    const int switchEvery = count / DayThemeSwitches;
    for (int sent = 0; sent < count;) {
        const int round = qMin(DayRound, count - sent);
        for (int i = sent; i < sent + round; ++i) {
            const ThreadPtr &thread = threads.at(i % DayThreads);
            publish(thread->topic, payload(thread, MessageType::TEXT, QStringLiteral("day-%1").arg(i, 6, 10, QLatin1Char('0')),
                                                  texts.at(i % texts.size()), start.addSecs(i)));
        }
        sent += round;
        if (!waitFor([&] { return received >= sent; }, 30000))
            return failed("the day's messages did not all arrive within 30 s of their round");
        if (sent % switchEvery == 0)
            Theme::setTheme(Theme::isDarkTheme() ? Light : Dark);
        ZvBench::settle();
    }
    // The last slices built and the read marks answered.
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    ZvBench::settle();
    ZvBench::collectGarbage();
    return double(residentKiB());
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
    else if (kind.startsWith(QLatin1String("day-")))
        perItem = measureDay(kind.mid(4).toInt());
    else
        perItem = failed("no such kind of item");
    std::printf("figure: %.3f\n", perItem);
    std::fflush(stdout);
    return perItem < 0 ? 1 : 0;
}

// Starts this program again for one kind of item and reads its figure.
void measureInChild(benchmark::State &state, const QString &kind, const char *counter = "KiB_per_item")
{
    double perItem = 0;
    for (auto _ : state) {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(), {QLatin1String(ChildFlag) + kind});
        const bool finished = child.waitForFinished(600000);
        const QByteArray out = child.readAllStandardOutput();
        if (!finished || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            child.kill();
            child.waitForFinished(5000);
            const int at = out.indexOf("failure: ");
            QByteArray why = !finished ? "did not end" : "crashed or failed";
            if (at >= 0)
                why = out.mid(at + 9).split('\n').value(0);
            const QByteArray failure = "the measuring process for " + kind.toUtf8() + ": " + why;
            state.SkipWithError(failure.constData());
            return;
        }
        perItem = out.mid(out.indexOf(':') + 1).trimmed().toDouble();
    }
    state.counters[counter] = perItem;
}

void BM_Memory_Bubbles(benchmark::State &state) { measureInChild(state, QStringLiteral("bubbles")); }
void BM_Memory_PictureBubbles(benchmark::State &state) { measureInChild(state, QStringLiteral("picture-bubbles")); }
void BM_Memory_Labels(benchmark::State &state) { measureInChild(state, QStringLiteral("labels")); }
void BM_Memory_Rows(benchmark::State &state) { measureInChild(state, QStringLiteral("rows")); }
void BM_Memory_BareRows(benchmark::State &state) { measureInChild(state, QStringLiteral("bare-rows")); }
// The day's messages as the argument.
void BM_Memory_Day(benchmark::State &state)
{
    measureInChild(state, QStringLiteral("day-%1").arg(state.range(0)), "KiB_resident");
}
BENCHMARK(BM_Memory_Bubbles)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory_PictureBubbles)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory_Labels)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory_Rows)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory_BareRows)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory_Day)->Arg(FewDayMessages)->Arg(ManyDayMessages)->Iterations(1)->Unit(benchmark::kMillisecond);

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
            {"resident memory after a day of 20000 messages vs of 2000",
             "BM_Memory_Day/" + std::to_string(ManyDayMessages) + "/iterations:1",
             "BM_Memory_Day/" + std::to_string(FewDayMessages) + "/iterations:1", false, "KiB_resident"},
        });
}
