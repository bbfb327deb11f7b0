// The soak's loop: steps, the log kept for a failure or a crash, the page's prompts, the tray.
#include "SoakDriver.h"

#include "mqtt/MqttClient.h"
#include "mqtt/MqttMessageHandler.h"
#include "network/HttpClient.h"
#include "ui/chat/MessageWindows.h"
#include "ui/chat/ThreadSessionState.h"
#include "ui/common/PeerFetcher.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace Zorvanta;

namespace Soak {

namespace {

constexpr int StepsLogged = 50;
constexpr int TickMs = 4;
constexpr int StuckStepMs = 20000;
// A page busier than this goes on being driven: a replay may then differ from here on.
constexpr int SettleMs = 10000;
// Requests queued behind held replies (six at most run at once) wait for a step that lets those
// go: nothing moving for this long is a page at rest.
constexpr int StillMs = 300;
// A subscription just asked for is in place at the broker before a peer publishes there.
constexpr int SubscribingMs = 50;
// Turns of the event loop at rest before a step: what a reply or a step left for a later turn
// (a list's layout, a bubble's deletion) is done.
constexpr int QuietTicks = 3;
// A failure is found a few steps after what caused it (the witness hears a publication later).
constexpr int ReplayMargin = 20;

// The log as a dying process writes it: no allocation then.
char crashText[32 * 1024];
std::size_t crashLength = 0;

} // namespace

Driver::Driver(const Rig &rig, quint32 seed, int seconds, int steps)
    : m_rig(rig)
    , m_seed(seed)
    , m_seconds(seconds)
    , m_maxSteps(steps)
    , m_random(seed)
{
    // As the main window does: a message of the thread it was told is open goes to the view.
    // Connected before the page is given the handler, as the window's connection comes first.
    connect(rig.handler, &MqttMessageHandler::messageReceived, this, [this](const MessagePtr &message) {
        if (!message)
            return;
        m_awaited.remove(message->uid);
        if (m_openThread && message->threadUid == m_openThread->uid)
            m_rig.page->appendMessage(message);
    });
    connect(rig.page, &ChatPage::threadSelected, this, [this](const ThreadPtr &thread) { m_openThread = thread; });
    connect(rig.handler, &MqttMessageHandler::messageRecalled, this,
            [this](const QString &threadUid, const QString &messageUid, const QString &recallerUid) {
                m_awaited.remove(QStringLiteral("recall %1 %2 %3").arg(messageUid, threadUid, recallerUid));
                noteSpared(threadUid, messageUid);
                const PeerMessage *named = m_rig.service->find(messageUid);
                if (named && named->writerUid == recallerUid && named->threadUid == threadUid)
                    m_rig.ledger->recallHeard(messageUid);
            });
    m_topicsChanged.start();
    m_timer.setInterval(TickMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    // A step that waits in an event loop of its own would hold every later one back for good.
    m_watchdog.setInterval(1000);
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        if (m_inTick && m_tickClock.elapsed() > StuckStepMs)
            qFatal("soak: a step has waited %d s in an event loop of its own\n%s", StuckStepMs / 1000,
                   qPrintable(report()));
    });
}

Driver::~Driver()
{
    m_timer.stop();
}

void Driver::start()
{
    // After the page's own connection: what the page did with the recall is done.
    connect(m_rig.handler, &MqttMessageHandler::messageRecalled, this, [this] { checkSpared(); });
    m_clock.start();
    note(m_maxSteps > 0 ? QStringLiteral("seed %1, %2 steps").arg(m_seed).arg(m_maxSteps)
                        : QStringLiteral("seed %1, %2 s").arg(m_seed).arg(m_seconds));
    signIn();
    m_timer.start();
    m_watchdog.start();
}

QString Driver::failure() const
{
    return m_rig.ledger->failure();
}

QString Driver::replay() const
{
    const int until = m_failedAt >= 0 ? m_failedAt + ReplayMargin : m_steps;
    return QStringLiteral("seed %1, step %2 (replay: ZV_SOAK_SEED=%1 ZV_SOAK_STEPS=%3 tst_chat_soak; "
                          "ZV_SOAK_LOG=1 prints each step)")
        .arg(m_seed)
        .arg(m_failedAt >= 0 ? m_failedAt : m_steps)
        .arg(until);
}

QString Driver::report() const
{
    QString text = QStringLiteral("soak %1, %2 steps in %3 s")
                       .arg(replay())
                       .arg(m_steps)
                       .arg(m_clock.elapsed() / 1000.0, 0, 'f', 1);
    if (!failure().isEmpty())
        text += QStringLiteral("\nfailed: ") + failure();
    text += QStringLiteral("\nthe last steps:\n") + m_log.join(QLatin1Char('\n'));
    return text;
}

void Driver::writeCrashReport()
{
    if (crashLength > 0)
        (void)::write(STDERR_FILENO, crashText, crashLength);
}

void Driver::note(const QString &line)
{
    m_log.append(QStringLiteral("#%1 %2s %3").arg(m_steps).arg(m_clock.elapsed() / 1000.0, 0, 'f', 2).arg(line));
    // ZV_SOAK_LOG=1: every step as it happens, to follow a replay.
    static const bool echo = qEnvironmentVariableIntValue("ZV_SOAK_LOG") == 1;
    if (echo)
        std::fprintf(stderr, "%s\n", qPrintable(m_log.constLast()));
    while (m_log.size() > StepsLogged)
        m_log.removeFirst();
    const QByteArray text = (QStringLiteral("\n=== soak seed %1 (ZV_SOAK_SEED=%1), its last steps:\n").arg(m_seed)
                             + m_log.join(QLatin1Char('\n')) + QLatin1Char('\n'))
                                .toUtf8();
    crashLength = std::min<std::size_t>(std::size_t(text.size()), sizeof crashText);
    std::memcpy(crashText, text.constData(), crashLength);
}

int Driver::roll(int n)
{
    return n <= 1 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(m_random);
}

void Driver::choose(const QList<Choice> &choices)
{
    int total = 0;
    for (const Choice &choice : std::as_const(choices))
        total += choice.weight;
    int at = roll(total);
    for (const Choice &choice : std::as_const(choices)) {
        if (at < choice.weight) {
            choice.act();
            return;
        }
        at -= choice.weight;
    }
}

void Driver::tick()
{
    // A step never waits in an event loop of its own: what would (a menu, a dialog) is posted and
    // runs on from the loop, so ticks go on inside it.
    if (m_inTick || m_finished)
        return;
    m_inTick = true;
    m_tickClock.start();
    if (m_lookPending && m_lookAtLeftOpen.hasExpired())
        checkWindowsOfLastUser();
    if (m_failedAt < 0 && !failure().isEmpty()) {
        m_failedAt = m_steps;
        note(QStringLiteral("failed: %1").arg(failure()));
    }
    if (!m_windingDown
        && (m_clock.elapsed() > qint64(m_seconds) * 1000 || (m_maxSteps > 0 && m_steps >= m_maxSteps)
            || !failure().isEmpty())) {
        m_windingDown = true;
        note(QStringLiteral("time is up: what is open is cancelled"));
    }
    if (m_windingDown)
        windDown();
    else if (!waiting() && !settling())
        step();
    m_inTick = false;
}

bool Driver::settling()
{
    // A step starts from a page at rest: what the client asked the service is answered (or held
    // there), the pictures it fetched are in. In a replay the steps then meet the same page.
    int asking = 0;
    for (const QNetworkReply *reply : m_rig.http->networkManager()->findChildren<QNetworkReply *>())
        asking += reply->isFinished() ? 0 : 1;
    QStringList topics = m_rig.mqtt->isConnected() ? m_rig.mqtt->subscriptions().keys() : QStringList();
    topics.sort();
    if (topics != m_topics) {
        m_topics = topics;
        m_topicsChanged.start();
    }
    const bool subscribing = m_user && (!m_rig.mqtt->isConnected() || m_topicsChanged.elapsed() < SubscribingMs);
    const PeerFetcher *fetcher = PeerFetcher::shared();
    const bool busy = subscribing || asking > m_rig.service->heldCount() || fetcher->downloadsInFlight() > 0
        || fetcher->decodesInFlight() > 0 || fetcher->queuedPictures() > 0;
    if (!busy) {
        m_settling = false;
        return ++m_quietTicks < QuietTicks;
    }
    m_quietTicks = 0;
    const QList<int> now{asking, m_rig.service->requestCount(), fetcher->downloadsInFlight(),
                         fetcher->decodesInFlight(), fetcher->queuedPictures(), subscribing ? 1 : 0};
    if (!m_settling || now != m_busyWith) {
        if (!m_settling)
            m_settleDeadline = QDeadlineTimer(SettleMs);
        m_settling = true;
        m_busyWith = now;
        m_stillSince.start();
        return true;
    }
    if (!subscribing && m_stillSince.elapsed() >= StillMs) {
        m_settling = false;
        return false;
    }
    if (!m_settleDeadline.hasExpired())
        return true;
    note(QStringLiteral("the page is still busy (%1 requests, %2 pictures%3): steps go on")
             .arg(asking)
             .arg(fetcher->downloadsInFlight() + fetcher->queuedPictures())
             .arg(m_rig.mqtt->isConnected() ? QString() : QStringLiteral(", not connected")));
    m_settling = false;
    return false;
}

bool Driver::waiting()
{
    if (m_awaited.isEmpty())
        return false;
    if (!m_awaitDeadline.hasExpired())
        return true;
    note(QStringLiteral("%1 publications did not reach the client").arg(m_awaited.size()));
    m_awaited.clear();
    return false;
}

void Driver::step()
{
    ++m_steps;
    m_quietTicks = 0;
    m_rig.service->setStep(m_steps);
    if (m_steps % 25 == 0)
        checkPage();
    QList<Choice> choices;
    addPeerChoices(choices);
    addUserChoices(choices);
    choose(choices);
}

void Driver::windDown()
{
    if (!m_boxes.isEmpty()) {
        Box *box = m_boxes.constLast();
        box->answer.clear();
        note(QStringLiteral("cancels the box %1").arg(box->what.left(80)));
        box->loop->quit();
        return;
    }
    if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
        menu->close();
        return;
    }
    if (QWidget *modal = QApplication::activeModalWidget()) {
        note(QStringLiteral("closes %1").arg(titleOf(modal)));
        modal->close();
        return;
    }
    if (const QList<QWidget *> open = openWindows(); !open.isEmpty()) {
        open.first()->close();
        return;
    }
    // A dialog's loop, or a chosen action's, still on its way out.
    if (m_dialogsRunning > 0 || !m_userBusyUntil.hasExpired())
        return;
    if (m_rig.service->heldCount() > 0) {
        m_rig.service->releaseAll();
        return;
    }
    m_finished = true;
    m_timer.stop();
    m_watchdog.stop();
}

QString titleOf(const QWidget *window)
{
    return window->windowTitle().isEmpty() ? QString::fromLatin1(window->metaObject()->className())
                                           : QStringLiteral("\"%1\"").arg(window->windowTitle());
}

QList<QWidget *> Driver::openWindows() const
{
    QList<QWidget *> open;
    // Dialogs: a tooltip or a menu is no window the user opened.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && qobject_cast<QDialog *>(widget))
            open.append(widget);
    }
    return open;
}

QString Driver::runBox(const QString &what, QWidget *over)
{
    Box box;
    box.what = what;
    box.over = over;
    box.overGiven = over != nullptr;
    QEventLoop loop;
    box.loop = &loop;
    // A box is a child of the window it was opened over, and goes with it.
    QTimer watch;
    connect(&watch, &QTimer::timeout, &loop, [this, &box, &loop] {
        if (box.overGiven && (!box.over || !box.over->isVisible())) {
            note(QStringLiteral("the box %1 goes with its window").arg(box.what.left(60)));
            loop.quit();
        }
    });
    watch.start(10);
    m_boxes.append(&box);
    note(QStringLiteral("the page asks: %1").arg(what.left(100)));
    loop.exec();
    m_boxes.removeOne(&box);
    return box.answer;
}

ChatPage::Prompts Driver::pagePrompts()
{
    ChatPage::Prompts prompts;
    prompts.openFileName = [this](QWidget *over, const QString &caption, const QString &, const QString &) {
        runBox(QStringLiteral("open|") + caption, over);
        return QString();
    };
    prompts.warn = [this](QWidget *over, const QString &title, const QString &text) {
        runBox(QStringLiteral("warn|%1|%2").arg(title, text), over);
    };
    prompts.runDialog = [this](QDialog *dialog) {
        // The chooser of the forward chosen last; one opening without it is only cancelled.
        if (dialog->windowTitle() == QStringLiteral("选择转发会话") && m_forwardChosen) {
            dialog->setProperty("soakUid", m_forwardChosen->uid);
            dialog->setProperty("soakText", m_forwardChosen->text);
            m_forwardChosen.reset();
        }
        m_forwardAwaited = false;
        note(QStringLiteral("the page runs the dialog %1").arg(dialog->windowTitle()));
        ++m_dialogsRunning;
        const int result = dialog->exec();
        --m_dialogsRunning;
        return result;
    };
    return prompts;
}

MessageBubble::Prompts Driver::bubblePrompts()
{
    MessageBubble::Prompts prompts;
    prompts.saveFileName = [this](QWidget *over, const QString &caption, const QString &proposed, const QString &) {
        return runBox(QStringLiteral("save|%1|%2").arg(caption, proposed), over);
    };
    prompts.warn = [this](QWidget *over, const QString &title, const QString &text) {
        runBox(QStringLiteral("warn|%1|%2").arg(title, text), over);
    };
    return prompts;
}

void Driver::checkPage()
{
    // A message reads recalled only when its writer took it back (on its own thread).
    for (MessageBubble *bubble : m_rig.in->bubbles()) {
        const MessagePtr message = bubble->message();
        if (message && ThreadSessionState::readsRecalled(*message) && !m_rig.ledger->isRecalled(message->uid)) {
            m_rig.ledger->fail(QStringLiteral("%1 shows recalled, but its writer never took it back on its thread")
                                   .arg(message->uid));
            return;
        }
    }
}

void Driver::noteSpared(const QString &threadUid, const QString &messageUid)
{
    m_spared.clear();
    m_sparedMenu.clear();
    m_menuSpared = false;
    for (QWidget *opened : MessageWindows::showing(m_rig.page->window(), messageUid)) {
        const MessagePtr shown = MessageWindows::messageOf(opened);
        if (shown && !shown->threadUid.isEmpty() && shown->threadUid != threadUid)
            m_spared.append(opened);
    }
    if (m_menuSubject && m_menuSubject->uid == messageUid && m_menuSubject->threadUid != threadUid) {
        m_sparedMenu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        m_menuSpared = m_sparedMenu != nullptr;
    }
    m_sparedWhat = QStringLiteral("a recall of %1 on the topic of %2").arg(messageUid, threadUid);
}

void Driver::checkSpared()
{
    for (const QPointer<QWidget> &window : std::as_const(m_spared)) {
        if (!window || !window->isVisible()) {
            m_rig.ledger->fail(QStringLiteral("%1 closed a window of its message in another thread").arg(m_sparedWhat));
            break;
        }
    }
    if (m_menuSpared && (!m_sparedMenu || !m_sparedMenu->isVisible()))
        m_rig.ledger->fail(QStringLiteral("%1 closed the menu of its message in another thread").arg(m_sparedWhat));
    m_spared.clear();
    m_sparedMenu.clear();
    m_menuSpared = false;
}

void Driver::signIn()
{
    const SoakUser &next = users().at(m_nextUser++ % users().size());
    auto user = UserPtr::create(next.uid);
    user->nickname = next.nickname;
    user->username = next.uid;
    user->setType(QStringLiteral("AGENT"));
    note(QStringLiteral("tray: %1 signs in").arg(next.uid));
    m_rig.http->setAccessToken(m_rig.service->openSession(next.uid));
    m_rig.mqtt->connectToHost(m_rig.broker->host(), m_rig.broker->port(), next.uid, QString(),
                              QStringLiteral("%1/HTTP/soak-%2").arg(next.uid).arg(m_steps));
    m_user = user;
    m_rig.page->setCurrentUser(user);
    // The window asks for the new user's threads.
    m_rig.page->onPageActivated();
    if (!m_leftOpen.isEmpty()) {
        m_lookPending = true;
        m_lookAtLeftOpen = QDeadlineTimer(300);
    }
}

void Driver::signOut()
{
    if (m_lookPending)
        checkWindowsOfLastUser();
    // The tray's click closes an open menu, as any click elsewhere does.
    if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget()))
        menu->close();
    m_leftOpen.clear();
    for (QWidget *window : openWindows())
        m_leftOpen.append(window);
    m_leftBy = m_user->uid;
    note(QStringLiteral("tray: %1 signs out, %2 windows open").arg(m_user->uid).arg(m_leftOpen.size()));
    m_rig.http->clearAccessToken();
    m_rig.mqtt->disconnectFromHost();
    m_user.reset();
    m_openThread.reset();
    // As the window hands the signed-out state to the page.
    m_rig.page->setCurrentUser(UserPtr());
    m_rig.page->setThreads({});
}

void Driver::checkWindowsOfLastUser()
{
    m_lookPending = false;
    for (const QPointer<QWidget> &window : std::as_const(m_leftOpen)) {
        if (window && window->isVisible()) {
            m_rig.ledger->fail(QStringLiteral("%1, opened for %2, is still open after %3 signed in")
                                   .arg(titleOf(window), m_leftBy, m_user ? m_user->uid : QStringLiteral("no one")));
            break;
        }
    }
    m_leftOpen.clear();
}

} // namespace Soak
