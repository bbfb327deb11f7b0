#pragma once

#include "ChatPageAccess.h"
#include "SoakLedger.h"
#include "SoakService.h"

#include "core/User.h"
#include "ui/chat/ChatPage.h"
#include "ui/chat/MessageBubble.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <optional>
#include <random>

class QDialog;
class QEventLoop;
class QMenu;

namespace Zorvanta {
class HttpClient;
class MqttClient;
class MqttMessageHandler;
}

// Drives a chat page through random interleavings of what peers and the user do, one step at a
// time from a timer, so that steps go on inside whatever event loop runs: a menu's, a dialog's or
// a box's. Only what a user could do next is chosen: with a box, a menu or a modal window on top,
// the user answers that one; the tray (sign-out, the next user's sign-in) and the peers go on
// regardless. The checks are the ledger's, fed by the peers, and a few the driver makes on the
// page itself. Implementation by duty: SoakDriver.cpp (loop, log, prompts, the tray),
// SoakDriver_user.cpp (what the user does), SoakDriver_peers.cpp (what the peers do).
namespace Soak {

struct Rig
{
    ChatPage *page = nullptr;
    ChatPageAccess *in = nullptr;
    Zorvanta::HttpClient *http = nullptr;
    Zorvanta::MqttClient *mqtt = nullptr;
    Zorvanta::MqttMessageHandler *handler = nullptr;
    const ZvTest::Broker *broker = nullptr;
    Service *service = nullptr;
    Ledger *ledger = nullptr;
};

// The window's title, or its class when it has none.
QString titleOf(const QWidget *window);

class Driver : public QObject
{
public:
    // Ends after `seconds`, or after `steps` steps when that is not 0.
    Driver(const Rig &rig, quint32 seed, int seconds, int steps);
    ~Driver() override;

    // Signs the first user in and starts stepping.
    void start();
    // Every step done and everything the user opened answered.
    bool finished() const { return m_finished; }
    QString failure() const;
    // The seed, the steps and the last of them.
    QString report() const;
    // How to run this run again up to its failure.
    QString replay() const;
    int steps() const { return m_steps; }
    // Checks on what the page shows now.
    void checkPage();

    ChatPage::Prompts pagePrompts();
    MessageBubble::Prompts bubblePrompts();

    // The last steps, kept where a dying process can still write them.
    static void writeCrashReport();

private:
    struct Choice
    {
        int weight;
        std::function<void()> act;
    };
    // A message the user acts on: a menu opened on its bubble, its picture or card opened.
    struct Subject
    {
        QString uid;
        QString text; // what a copy of it would carry
        QString threadUid;
    };
    // A box the page asked through its prompts: it waits in its own event loop until answered,
    // or until the window it was opened over goes.
    struct Box
    {
        QString what;
        QPointer<QWidget> over;
        bool overGiven = false;
        QEventLoop *loop = nullptr;
        QString answer;
    };

    void tick();
    // Whether the page is still busy with what the last steps started.
    bool settling();
    void step();
    void windDown();
    void choose(const QList<Choice> &choices);
    int roll(int n);
    void note(const QString &line);
    bool waiting();
    // The windows the user has open, besides the page.
    QList<QWidget *> openWindows() const;
    QString runBox(const QString &what, QWidget *over);

    // The tray (SoakDriver.cpp)
    void signIn();
    void signOut();
    void checkWindowsOfLastUser();

    // The user (SoakDriver_user.cpp)
    void addUserChoices(QList<Choice> &choices);
    // A user's action that may wait in an event loop of its own, run from the event loop.
    void later(const std::function<void()> &act);
    void answerBox(Box *box);
    // `thenOpenAnother`: an entry that acts on the message (引用回复, 撤回), and in the same turn a
    // click on another thread's row, as two quick clicks arrive together.
    void answerMenu(QMenu *menu, bool thenOpenAnother = false);
    void answerModal(QWidget *modal);
    void answerChooser(QDialog *chooser);
    void answerPreview(QWidget *preview);
    void openBubbleMenu();
    // A menu on a message of the user's own it may still take back; one typed first when none shows.
    void openOwnBubbleMenu();
    void openMenuOn(MessageBubble *bubble);
    // A row the user can see, chosen by the seed; null when none shows.
    ThreadListItem *someShownRow();
    void openRowMenu();
    // `clicking` runs just before the press, once it is sure to land on the widget.
    void rightClick(QWidget *target, const std::function<void()> &clicking);
    void click(QWidget *target, Qt::MouseButton button, const std::function<void()> &clicking);
    // Presses and releases at the widget's shown centre, where the window system would deliver it;
    // false when it would land elsewhere.
    static bool pressAt(QWidget *target, Qt::MouseButton button, const std::function<void()> &clicking);
    void openThread();
    void openPictureOrCard();
    void useSearch(QWidget *dialog);
    void useDetail(QWidget *dialog);
    void typeAndSend();
    Subject subjectOf(const Zorvanta::MessagePtr &message) const;
    QList<MessageBubble *> shownBubbles() const;

    // The peers (SoakDriver_peers.cpp)
    void addPeerChoices(QList<Choice> &choices);
    void arrive(const QString &threadUid, int count, bool quiet = false);
    void arriveAcross(int count);
    void recall(int kind);
    // The writer of a message a window or a menu shows recalls it on another thread's topic.
    void recallElsewhere();
    // The windows and the menu showing the message a recall names, of another thread than the
    // recall's: it must leave them open.
    void noteSpared(const QString &threadUid, const QString &messageUid);
    void checkSpared();
    QString liveThread() const;
    QStringList listedThreads() const;
    const PeerMessage *recallTarget();
    QString newContent(const QString &type, const QString &key) const;
    void await(const QString &key, int timeoutMs);

    Rig m_rig;
    quint32 m_seed;
    int m_seconds;
    int m_maxSteps;
    int m_failedAt = -1;
    std::mt19937 m_random;
    QTimer m_timer;
    QTimer m_watchdog;
    QElapsedTimer m_clock;
    QElapsedTimer m_tickClock;
    int m_steps = 0;
    bool m_inTick = false;
    bool m_windingDown = false;
    bool m_finished = false;
    QStringList m_log;

    Zorvanta::UserPtr m_user;
    int m_nextUser = 0;
    // The thread the window passes arrivals on for, as the main window keeps it.
    Zorvanta::ThreadPtr m_openThread;
    // What is left open when the user signs out, and when to look whether it closed.
    QList<QPointer<QWidget>> m_leftOpen;
    QString m_leftBy;
    QDeadlineTimer m_lookAtLeftOpen;
    bool m_lookPending = false;

    QList<Box *> m_boxes;
    int m_dialogsRunning = 0;
    // 转发 was last chosen for this message; the user waits a while for its chooser.
    std::optional<Subject> m_forwardChosen;
    bool m_forwardAwaited = false;
    QDeadlineTimer m_forwardDeadline;
    // A user's action posted to the event loop and not run yet: the user waits for it.
    QDeadlineTimer m_userBusyUntil;
    QTemporaryDir m_saveFolder;
    // The message whose menu is open, and the last one the user acted on.
    std::optional<Subject> m_menuSubject;
    std::optional<Subject> m_focus;
    int m_typed = 0;
    int m_recalls = 0;

    // Publications on their way to the client: step on once it heard them, or after a while.
    QSet<QString> m_awaited;
    QDeadlineTimer m_awaitDeadline;
    // How long the page has been busy since the last step.
    QDeadlineTimer m_settleDeadline;
    bool m_settling = false;
    int m_quietTicks = 0;
    // What it was busy with, and since when nothing moved.
    QList<int> m_busyWith;
    QElapsedTimer m_stillSince;
    // The topics the client holds, and since when.
    QStringList m_topics;
    QElapsedTimer m_topicsChanged;

    // The menu was opened to be answered with a choice and a thread switch at once.
    bool m_switchPlanned = false;
    // What a recall on another thread's topic must leave open, and what it named.
    QList<QPointer<QWidget>> m_spared;
    QPointer<QMenu> m_sparedMenu;
    bool m_menuSpared = false;
    QString m_sparedWhat;
};

} // namespace Soak
