/*
 * Sets up and feeds the widget benchmarks: it points a process at temporary folders and a closed
 * local port, builds and settles windows, and makes sample records by fixed index patterns. The
 * environment has to be prepared before the application object exists, and the application's names
 * and settings after it, because the settings path comes from the variables set first. Windows are
 * handed out as raw pointers and own the widgets laid out in them, so deleting the window ends the
 * whole tree. The timing helper ties these pieces together by settling a new window before its
 * clock runs and clearing deferred deletes after it stops.
 */
#include "UiBench.h"

#include "core/Config.h"
#include "core/Theme.h"
#include "platform/MemoryCredentialStore.h"
#include "ui/chat/ChatPage.h"
#include "ui/common/PeerFetcher.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <iterator>

using namespace Zorvanta;

namespace ZvBench {

namespace {

const QString Start = QStringLiteral("2024-03-05T09:00:00");

// A port that was free a moment ago and that nobody listens on.
quint16 closedPort()
{
    // Port 0 lets the system choose a free port. The number has to be read before close(), after
    // which the server no longer reports it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

std::unique_ptr<QTemporaryDir> prepareEnvironment()
{
    // The folder is removed when this object is destroyed, which is why it goes back to the caller
    // instead of ending here.
    auto home = std::make_unique<QTemporaryDir>();
    const QByteArray root = home->path().toUtf8();
    qputenv("HOME", root + "/home");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return home;
}

void writeSettings(const QString &configHome)
{
    // The two folder names repeat the organisation and application names that prepareApplication()
    // sets; change them together.
    const QString dir = configHome + QStringLiteral("/ZorVanta/澜雀 Qt");
    QDir().mkpath(dir);
    // The values Config keeps as they are, with addresses on which nothing answers.
    QSettings settings(dir + QStringLiteral("/zorvanta-qt.conf"), QSettings::IniFormat);
    const quint16 port = closedPort();
    settings.setValue(QStringLiteral("app/env"), QStringLiteral("prod"));
    settings.setValue(QStringLiteral("app/configVersion"), 2);
    settings.setValue(QStringLiteral("server/apiUrl"), QStringLiteral("http://127.0.0.1:%1").arg(port));
    settings.setValue(QStringLiteral("server/mqttUrl"), QStringLiteral("mqtt://127.0.0.1:%1").arg(port));
    settings.sync();
}

void prepareApplication(QApplication &app)
{
    app.setApplicationName(QStringLiteral("澜雀 Qt"));
    app.setApplicationVersion(QStringLiteral("1.0.0"));
    app.setOrganizationName(QStringLiteral("ZorVanta"));
    // The generic config location follows XDG_CONFIG_HOME, so the file lands in the temporary
    // folder only if prepareEnvironment() ran first.
    writeSettings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
    Theme::setTheme(Light);
}

// The layout makes `content` a child of the window, so the caller owns and deletes only the
// returned window.
QWidget *showInWindow(QWidget *content)
{
    auto *window = new QWidget;
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    window->resize(WindowWidth, WindowHeight);
    window->show();
    return window;
}

// `*page` is a borrowed pointer: it dangles once the returned window is deleted.
QWidget *showChatPage(ChatPage **page)
{
    *page = new ChatPage;
    (*page)->setCurrentUser(sampleUser());
    return showInWindow(*page);
}

void settle()
{
    // Zero timers may post further work (a scroll, a layout); a few rounds reach the end.
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

void settleWithPictures()
{
    // Gives the widgets a chance to ask for their pictures first; otherwise both counts could
    // still be zero and the wait would end at once.
    settle();
    QElapsedTimer bound;
    bound.start();
    const auto busy = [] {
        return PeerFetcher::shared()->downloadsInFlight() > 0 || PeerFetcher::shared()->decodesInFlight() > 0;
    };
    // Each wait is capped at 50 ms so that the ten-second bound is checked even when no event
    // arrives. When the bound runs out, the function returns with pictures still in flight.
    while (busy() && bound.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    settle();
}

// Expects the timer to be running on entry and leaves it running on a normal return, as the
// benchmark loop needs. Work that pauses the timer itself must resume it before returning. The
// window is deleted on the error path too.
void timeOnFreshWindow(benchmark::State &state, const std::function<QWidget *()> &make,
                       const std::function<void(QWidget *window)> &work)
{
    state.PauseTiming();
    QWidget *window = make();
    settle();
    // The timer stays paused once an error is reported: it may not run again.
    if (!state.error_occurred()) {
        state.ResumeTiming();
        work(window);
        if (!state.error_occurred())
            state.PauseTiming();
    }
    delete window;
    collectGarbage();
    if (!state.error_occurred())
        state.ResumeTiming();
}

LabelColumn::LabelColumn()
    : area(new QScrollArea)
    , column(new QWidget)
    , layout(new QVBoxLayout(column))
{
    area->setWidgetResizable(true);
    // The stretch stays the last item and takes the spare height, so a few labels sit at the top.
    layout->addStretch();
    area->setWidget(column);
}

void LabelColumn::add(const QString &text)
{
    auto *label = new QLabel(text, column);
    label->setWordWrap(true);
    // Inserts just before the stretch: the first label finds a count of 1 and goes to index 0, the
    // second finds 2 and goes to index 1.
    layout->insertWidget(layout->count() - 1, label);
}

QWidget *bareRow(const ThreadPtr &thread)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    auto *text = new QVBoxLayout;
    text->addWidget(new QLabel(thread->title, row));
    text->addWidget(new QLabel(thread->content, row));
    layout->addLayout(text, 1);
    layout->addWidget(new QLabel(thread->updatedAt.toString(QStringLiteral("HH:mm")), row));
    return row;
}

void collectGarbage()
{
    // Deferred deletes are sent by type because processEvents() alone may leave them queued
    // outside a running event loop. The second pass takes those posted while the other events ran.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString avatarDataUrl(int index)
{
    static const QColor colours[] = {"#07C160", "#1989FA", "#FA5151", "#FFC300", "#8E44AD", "#576B95"};
    QImage image(48, 48, QImage::Format_ARGB32);
    // Colours repeat after six, so index 7 looks like index 1. The index must not be negative, as
    // the remainder would be too.
    image.fill(colours[index % int(std::size(colours))]);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

UserPtr sampleUser()
{
    auto user = UserPtr::create();
    user->uid = QStringLiteral("agent-1");
    user->nickname = QStringLiteral("客服小王");
    user->avatar = avatarDataUrl(0);
    return user;
}

ThreadPtr sampleThread()
{
    auto thread = ThreadPtr::create(QStringLiteral("thread-bench"));
    thread->topic = QStringLiteral("org/agent/thread-bench");
    thread->title = QStringLiteral("访客 0412");
    thread->userNickname = QStringLiteral("访客 0412");
    thread->userAvatar = avatarDataUrl(1);
    return thread;
}

QStringList sampleTexts(int count)
{
    static const QString texts[] = {
        QStringLiteral("您好，请问我的订单什么时候发货？"),
        QStringLiteral("Thanks, the parcel arrived this morning."),
        QStringLiteral("好的，我帮您查询一下物流信息，请稍等片刻，马上回复您。"),
        QStringLiteral("Could you send me the invoice for order 20240305-118842 as a PDF, please? Our "
                       "accounting team needs it before the end of the month, and the address on the "
                       "last one was wrong."),
        QStringLiteral("收到"),
        QStringLiteral("您购买的商品已于今天上午从杭州仓库发出，快递单号 SF1234567890，预计后天送达。"
                       "如有任何问题，欢迎随时联系我们，我们会第一时间为您处理。"),
        QStringLiteral("OK"),
        QStringLiteral("Is there a way to change the delivery address after the order was placed?"),
    };
    QStringList list;
    list.reserve(count);
    // Texts repeat in order after eight, so a given count yields the same list each time.
    for (int i = 0; i < count; ++i)
        list << texts[i % int(std::size(texts))];
    return list;
}

QList<MessagePtr> sampleMessages(int count)
{
    const QStringList texts = sampleTexts(count);
    const ThreadPtr thread = sampleThread();
    const UserPtr user = sampleUser();
    QList<MessagePtr> messages;
    messages.reserve(count);
    QDateTime at = QDateTime::fromString(Start, Qt::ISODate);
    for (int i = 0; i < count; ++i) {
        // Message 0 is already moved on, to 09:06:00; message 9 falls at 09:07:30 and message 10
        // at 09:13:30.
        at = at.addSecs(i % 10 == 0 ? 360 : 10);
        auto m = MessagePtr::create(QStringLiteral("msg-%1").arg(i, 6, 10, QLatin1Char('0')), at);
        m->status = MessageStatus::READ;
        m->setContent(texts.at(i));
        m->threadUid = thread->uid;
        // Messages 1, 4, 7 and so on are the user's own, so one own message is followed by two
        // from the visitor.
        const bool own = i % 3 == 1;
        m->userUid = own ? user->uid : QStringLiteral("visitor-1");
        m->userName = own ? user->nickname : thread->userNickname;
        m->userAvatar = own ? user->avatar : thread->userAvatar;
        messages.append(m);
    }
    return messages;
}

QList<ThreadPtr> sampleThreads(int count)
{
    static const QString previews[] = {
        QStringLiteral("好的，谢谢！"), QStringLiteral("订单什么时候发货？"), QStringLiteral("[图片]"),
        QStringLiteral("Could you check the delivery date, please?"), QStringLiteral("明天上午可以吗"),
    };
    QList<ThreadPtr> threads;
    threads.reserve(count);
    // Counted back from the present, unlike the messages' fixed start, so the times shown differ
    // from run to run.
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < count; ++i) {
        auto t = ThreadPtr::create(QStringLiteral("t-%1").arg(i, 5, 10, QLatin1Char('0')));
        t->topic = QStringLiteral("org/%1/t-%2").arg(i % 4 == 3 ? QStringLiteral("group") : QStringLiteral("agent"))
                       .arg(i, 5, 10, QLatin1Char('0'));
        t->title = i % 2 == 0 ? QStringLiteral("VIP 客户 %1").arg(i) : QStringLiteral("访客 %1").arg(i);
        t->content = previews[i % int(std::size(previews))];
        t->updatedAt = now.addSecs(-i * 600);
        // Every fifth thread has unread messages, between 1 and 7: thread 0 has 1, thread 5 has 6,
        // thread 10 has 4.
        t->unreadCount = i % 5 == 0 ? i % 7 + 1 : 0;
        t->isMuted = i % 9 == 4;
        t->top = i < 3;
        t->userAvatar = avatarDataUrl(i);
        threads.append(t);
    }
    return threads;
}

} // namespace ZvBench
