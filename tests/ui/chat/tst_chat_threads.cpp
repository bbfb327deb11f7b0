// The chat page's thread list against the real thread API and the local HTTP peer: paging and
// its stale and failed replies, the filter, rebuilds, opening threads, pin and mute, a new user.
#include "ChatActionsFixture.h"
#include "ChatFlowFixture.h"

#include "mqtt/MqttMessageHandler.h"
#include "support/ImageBytes.h"
#include "support/QtMessageCapture.h"
#include "support/SettingsSandbox.h"
#include "ui/common/PeerFetcher.h"

#include <QLabel>
#include <QMenu>
#include <QWindow>
#include <QPainter>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

#include <memory>
#include <optional>

using namespace Zorvanta;
using ZvTest::HttpReply;
using ZvTest::HttpTestServer;
using ZvTest::HttpRequestRecord;

namespace {

using namespace ChatFlow;

// Lines the thread API logged that hold the text: a reply was read when one more appears.
int apiLines(const QString &text)
{
    return int(ZvTest::sinkMessages(QStringLiteral("ThreadApi")).filter(text).size());
}

// Answers thread pages by number from the given map; others fall through to routes.
ZvTest::HttpTestServer::Handler pagesByNumber(QMap<int, HttpReply> pages)
{
    return [pages](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path != ThreadQueryPath)
            return std::nullopt;
        const int number = r.query.queryItemValue(QStringLiteral("page")).toInt();
        if (!pages.contains(number))
            return std::nullopt;
        return pages.value(number);
    };
}

// A service that keeps counting threads unread after their read marks, as one does that took
// the mark before the message it names: A's history ends at a-2, B's at b-1; a thread's details
// say `detailUnread`; a thread page numbered 1, when set, is `furtherPage`.
struct CountingService
{
    int detailUnread = 0;
    std::optional<HttpReply> furtherPage;
};

const QString ReadPath = QStringLiteral("/api/v1/message/read");

HttpTestServer::Handler countingService(std::shared_ptr<CountingService> service)
{
    return [service](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path == ReadPath)
            return HttpReply::envelope(200, true);
        if (r.path == ThreadDetailPath) {
            const QString uid = r.query.queryItemValue(QStringLiteral("uid"));
            return HttpReply::envelope(200, threadJson(uid, QString(), QString(), {{"unreadCount", service->detailUnread}}));
        }
        if (r.path == HistoryPath) {
            const QString uid = r.query.queryItemValue(QStringLiteral("threadUid"));
            if (uid == QLatin1String("A"))
                return historyPage(QJsonArray{messageJson("a-2", "还在吗", "2025-06-18 10:01:00", "visitor-1", "A"),
                                              messageJson("a-1", "你好", "2025-06-18 10:00:00", "visitor-1", "A")});
            return historyPage(QJsonArray{messageJson("b-1", "在的", "2025-06-18 09:00:00", "visitor-2", uid)});
        }
        if (r.path == ThreadQueryPath && r.query.queryItemValue(QStringLiteral("page")) == QLatin1String("1"))
            return service->furtherPage;
        return std::nullopt;
    };
}

// The read marks the service got, "thread/message" in the order they came.
QStringList readMarks(const Page &f)
{
    QStringList marks;
    for (const HttpRequestRecord &r : f.requestsTo(ReadPath))
        marks << r.jsonBody().value("threadUid").toString() + "/" + r.jsonBody().value("messageUid").toString();
    return marks;
}

QJsonObject countedThread(const QString &uid, int unread)
{
    return threadJson(uid, QString(), QString(), QJsonObject{{"unreadCount", unread}});
}

// The thread opened from its row, once its details were taken.
bool openFromRow(Page &f, const QString &uid)
{
    const int detailsBefore = int(f.log().filter(QStringLiteral("会话详情加载成功: ") + uid).size());
    for (ThreadListItem *row : f.in->rows()) {
        if (row->thread()->uid == uid) {
            emit row->clicked();
            break;
        }
    }
    return f.in->currentThread() && f.in->currentThread()->uid == uid && QTest::qWaitFor([&] {
               return f.log().filter(QStringLiteral("会话详情加载成功: ") + uid).size() > detailsBefore;
           }, 10000);
}

QByteArray png(const QImage &image)
{
    const QByteArray bytes = ZvTest::encoded(image);
    return bytes;
}

QStringList range(const QString &prefix, int count)
{
    QStringList uids;
    for (int i = 0; i < count; ++i)
        uids << prefix + QString::number(i);
    return uids;
}

// A peer's text for a thread, as the MQTT handler hands it over.
MessagePtr peerText(const QString &uid, const QString &threadUid, const QString &text)
{
    auto message = MessagePtr::create(uid);
    message->threadUid = threadUid;
    message->userUid = QStringLiteral("visitor-1");
    message->setContent(text);
    message->createdAt = QDateTime::currentDateTime();
    return message;
}

// Every shown row widget stands where its item is drawn, and the rows are those of the items.
bool rowsStandOnTheirItems(ChatPageAccess &in)
{
    QListWidget *list = in.threadList();
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem *item = list->item(i);
        QWidget *row = list->itemWidget(item);
        if (!row)
            return false;
        const QRect rect = list->visualItemRect(item);
        if (rect.intersects(list->viewport()->rect()) && (!row->isVisible() || row->geometry() != rect))
            return false;
    }
    return true;
}

// A right click on the row as the window system delivers it (the press, then the context menu
// it brings), answered by choosing the entry with that text; false when no such entry showed.
bool chooseFromRowMenu(ThreadListItem *row, const QString &entry)
{
    auto chosen = std::make_shared<bool>(false);
    auto looked = std::make_shared<bool>(false);
    QTimer::singleShot(0, [chosen, looked, entry] {
        *looked = true;
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            if (action->text() == entry) {
                *chosen = true;
                action->trigger();
            }
        }
        menu->close();
    });
    QWindow *window = row->window()->windowHandle();
    const QPoint at = row->mapTo(row->window(), QPoint(100, 30));
    QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, at);
    QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, at);
    if (!QTest::qWaitFor([looked] { return *looked; }, 5000))
        return false;
    // The choice runs on the turn after the menu's.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return *chosen;
}

// Right-clicks the row as the window system delivers it and returns its menu, open once the click
// has returned; null when the row's menu was not open then. A menu run in a loop of its own holds
// the click until it closes: the guard closes it, so that fault fails here rather than hangs.
QMenu *openRowMenu(ThreadListItem *row, bool *heldTheClick)
{
    *heldTheClick = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [heldTheClick] {
        *heldTheClick = true;
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    });
    guard.start(5000);
    QWindow *window = row->window()->windowHandle();
    const QPoint at = row->mapTo(row->window(), QPoint(100, 30));
    QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, at);
    QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, at);
    guard.stop();
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    return menu && row->menu() == menu ? menu : nullptr;
}

// The page started and shown at a size that shows a dozen rows.
bool startOnScreen(Page &f)
{
    if (!f.start())
        return false;
    f.page->resize(1000, 700);
    f.page->show();
    return QTest::qWaitForWindowExposed(f.page.get());
}

// The unread badge a row shows, "(none)" when hidden.
QString badgeOf(ChatPageAccess &in, const QString &uid)
{
    for (ThreadListItem *row : in.rows()) {
        if (row->thread()->uid != uid)
            continue;
        auto *label = row->findChild<QLabel *>(QStringLiteral("unreadBadge"));
        return label->isVisibleTo(row) ? label->text() : QStringLiteral("(none)");
    }
    return QStringLiteral("(no row)");
}

// P1 and P2 pinned, then A, B (muted) and C, on screen; the page's boxes are recorded, and pins
// and mutes are answered with `reply`, held until the test lets it go.
struct PinsPage
{
    Page f;
    ChatActions::Prompts user;
    // What the thread API wrote of the answers it read.
    ZvTest::QtMessageCapture apiLines;
    std::unique_ptr<QSignalSpy> taken;
    // The choices whose answers are still held, numbered from 0 in the order chosen.
    QList<int> heldChoices;
    int chosen = 0;

    bool start(const HttpReply &reply)
    {
        if (!startOnScreen(f))
            return false;
        taken = std::make_unique<QSignalSpy>(f.threadApi.get(), &ThreadApi::threadUpdated);
        f.page->setPrompts(user.make());
        HttpReply held = reply;
        answer(held.held());
        const QJsonObject top{{"top", true}};
        return f.loadFirstPage(QJsonArray{threadJson("P1", "P1", QString(), top), threadJson("P2", "P2", QString(), top),
                                          threadJson("A", "A"), threadJson("B", "B", QString(), {{"isMuted", true}}),
                                          threadJson("C", "C")},
                               5, true);
    }
    ThreadListItem *row(const QString &uid) const
    {
        for (ThreadListItem *row : f.in->rows()) {
            if (row->thread()->uid == uid)
                return row;
        }
        return nullptr;
    }
    // Each thread's pin and mute as the list holds them and its row shows them, "uid:pm" with
    // "-" for a flag not set: "P1:p-".
    QStringList flags() const
    {
        QStringList shown;
        for (ThreadListItem *row : f.in->rows()) {
            const ThreadPtr t = row->thread();
            const bool pinMark = row->findChild<QLabel *>(QStringLiteral("pinnedLabel"))->isVisibleTo(row);
            const bool muteMark = row->findChild<QLabel *>(QStringLiteral("mutedLabel"))->isVisibleTo(row);
            shown << QStringLiteral("%1:%2%3%4").arg(t->uid, QLatin1String(t->top || t->isPinned ? "p" : "-"),
                                                      QLatin1String(t->isMuted ? "m" : "-"),
                                                      QLatin1String(pinMark == (t->top || t->isPinned)
                                                                            && muteMark == t->isMuted
                                                                        ? ""
                                                                        : " (row differs)"));
        }
        return shown;
    }
    void answer(const HttpReply &reply)
    {
        f.server.route("POST", "/api/v1/thread/update/top", reply);
        f.server.route("POST", "/api/v1/thread/update/mute", reply);
    }
    // The held answers go, and so does that to a request sent again (as one closed unanswered is).
    void letGo(const HttpReply &reply)
    {
        answer(reply);
        f.server.releaseAll();
    }
    // The page heard of the failure (it logs it) and said so (a box, once it read what the service
    // holds when the failure came without an answer), and had a turn to show what follows of it.
    bool waitForFailure(const QString &title, const QString &uid) const
    {
        const QString line = QStringLiteral("%1: %2, ").arg(title, uid);
        const bool heard = QTest::qWaitFor([&] { return !f.log().filter(line).isEmpty() && !user.boxes().isEmpty(); },
                                           10000);
        QCoreApplication::processEvents();
        return heard;
    }
    // Chooses the entry on the thread's row, asking nothing of the peer.
    bool pick(const QString &uid, const QString &entry) { return row(uid) && chooseFromRowMenu(row(uid), entry); }
    // Chooses the entry on the thread's row; waits until the service was asked.
    bool choose(const QString &uid, const QString &entry)
    {
        const int before = f.server.heldCount();
        const bool asked = pick(uid, entry)
                           && QTest::qWaitFor([&] { return f.server.heldCount() > before; }, 10000);
        if (asked)
            heldChoices << chosen++;
        return asked;
    }
    // The answers the thread API read and handed on: taken, refused or lost.
    int answersRead() const
    {
        return int(taken->size()) + apiLines.count(QtWarningMsg, QStringLiteral("Failed to update thread"))
               + apiLines.count(QtWarningMsg, QStringLiteral("network error:"));
    }
    // The held answer to that choice goes; waits until the page had it and a turn to show it.
    bool answerChoice(int choice)
    {
        const qsizetype at = heldChoices.indexOf(choice);
        if (at < 0)
            return false;
        const int before = answersRead();
        heldChoices.removeAt(at);
        f.server.release(int(at));
        const bool read = QTest::qWaitFor([&] { return answersRead() > before; }, 10000);
        QCoreApplication::processEvents();
        return read;
    }
    // The entries of the row's menu, as a right click shows them.
    QStringList menuOf(const QString &uid)
    {
        bool heldTheClick = false;
        QMenu *menu = row(uid) ? openRowMenu(row(uid), &heldTheClick) : nullptr;
        QStringList entries;
        if (!menu)
            return entries;
        for (QAction *action : menu->actions())
            entries << action->text();
        menu->close();
        QCoreApplication::processEvents();
        return entries;
    }
    // A left click where the list draws its item at that index; the thread open afterwards.
    QString clickItemAt(int index)
    {
        QListWidget *list = f.in->threadList();
        const QPoint at = list->viewport()->mapTo(list->window(), list->visualItemRect(list->item(index)).center());
        QTest::mouseClick(list->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        QCoreApplication::processEvents();
        return f.in->currentThread() ? f.in->currentThread()->uid : QString();
    }
    // The record the list holds for that uid.
    ThreadPtr held(const QString &uid) const
    {
        for (const ThreadPtr &thread : f.in->threads()) {
            if (thread->uid == uid)
                return thread;
        }
        return ThreadPtr();
    }
    // The list in that order, and the thread's pin (or mute) `value` in its record, its row's mark,
    // its menu's entry and, for a mute, the page's flag.
    void checkShows(const QString &uid, bool pin, bool value, const QStringList &order)
    {
        QCOMPARE(f.in->rowUids(), order);
        const ThreadPtr thread = held(uid);
        QVERIFY(thread);
        QCOMPARE(pin ? thread->top : thread->isMuted, value);
        const QString mark = pin ? QStringLiteral("pinnedLabel") : QStringLiteral("mutedLabel");
        QCOMPARE(row(uid)->findChild<QLabel *>(mark)->isVisibleTo(row(uid)), value);
        QVERIFY2(!flags().join(' ').contains(QStringLiteral("differs")), qPrintable(flags().join(' ')));
        if (!pin)
            QCOMPARE(f.page->isThreadMuted(uid), value);
        const QString offered = pin ? (value ? QStringLiteral("取消置顶") : QStringLiteral("置顶会话"))
                                    : (value ? QStringLiteral("取消免打扰") : QStringLiteral("消息免打扰"));
        QVERIFY2(menuOf(uid).contains(offered), qPrintable(menuOf(uid).join(' ')));
    }
    // The records of the page the window's 刷新会话 brings: as at the start.
    static QList<ThreadPtr> refreshedPage()
    {
        const QJsonObject top{{"top", true}};
        QList<ThreadPtr> page;
        for (const QJsonValue &json :
             QJsonArray{threadJson("P1", "P1", QString(), top), threadJson("P2", "P2", QString(), top),
                        threadJson("A", "A"), threadJson("B", "B", QString(), {{"isMuted", true}}), threadJson("C", "C")})
            page << ThreadPtr::create(Thread::fromJson(json.toObject()));
        return page;
    }
};

const QStringList PinsOrder{"P1", "P2", "A", "B", "C"};
const QStringList PinsFlags{"P1:p-", "P2:p-", "A:--", "B:-m", "C:--"};

// A service that applies each pin or mute as it takes the request in, and is slow to take one of
// them in: held for seconds, or until a later request overtakes it on another connection.
struct ApplyingService
{
    static constexpr int TakingInMs = 2000;

    HttpTestServer &server;
    int slowArrival = -1;    // the request (in arrival order) taken in late
    int refusedArrival = -1; // the request (in arrival order) refused
    int arrivals = 0;
    // The values applied, in the order taken in.
    QList<bool> applied;
    std::optional<bool> slow; // the late one's value until it is taken in
    bool slowRefused = false;
    QTimer takingIn;

    explicit ApplyingService(HttpTestServer &server) : server(server)
    {
        takingIn.setSingleShot(true);
        QObject::connect(&takingIn, &QTimer::timeout, [this] { takeInTheSlowOne(); });
        server.setHandler([this](const HttpRequestRecord &request) { return take(request); });
    }
    ~ApplyingService() { server.setHandler({}); }

    std::optional<HttpReply> take(const HttpRequestRecord &request)
    {
        const bool top = request.path == QLatin1String("/api/v1/thread/update/top");
        if (!top && request.path != QLatin1String("/api/v1/thread/update/mute"))
            return std::nullopt;
        const int arrival = arrivals++;
        const bool value = request.jsonBody().value(top ? "top" : "mute").toBool();
        const bool refused = arrival == refusedArrival;
        HttpReply reply = refused ? HttpReply::envelope(500, QJsonValue::Null, QStringLiteral("i18n.error"))
                                  : HttpReply::envelope(200, QJsonObject{});
        if (arrival == slowArrival) {
            slow = value;
            slowRefused = refused;
            takingIn.start(TakingInMs);
            return reply.held();
        }
        if (!refused)
            applied << value;
        if (slow)
            QTimer::singleShot(0, &takingIn, [this] { takeInTheSlowOne(); });
        return reply;
    }
    void takeInTheSlowOne()
    {
        if (!slow)
            return;
        takingIn.stop();
        if (!slowRefused)
            applied << *slow;
        slow.reset();
        server.release(0);
    }
};

// A service that keeps one thread's pin and mute and does with each request for them what its
// script says, one letter a request in the order they come: (a)nswer, (s)ilent: apply it and send
// nothing, (c)lose the connection without a byte once the test lets it, having applied it, (l)ose
// it: the same without applying it, (r)efuse it. The network layer sends a request closed without a
// byte again: that one meets the same fate at once. The thread read answers what the service
// holds (held until the test lets it go when `holdRead`), or fails when `readFails`.
struct ScriptedService
{
    HttpTestServer &server;
    QString uid;
    QString script;
    bool readFails = false;
    bool holdRead = false;
    bool top = false;
    bool muted = false;
    QString sent; // the values of the requests taken, 1 or 0, a request sent again not counted
    int arrivals = 0;
    int reads = 0;
    QByteArray closed; // the request last closed without a byte, taken again as the same ...
    QChar closedFate;  // ... with the same fate

    ScriptedService(HttpTestServer &server, const QString &uid, const QString &script, bool readFails)
        : server(server)
        , uid(uid)
        , script(script)
        , readFails(readFails)
    {
        top = uid.startsWith(QLatin1Char('P'));
        muted = uid == QLatin1String("B");
        server.setHandler([this](const HttpRequestRecord &request) { return take(request); });
    }
    ~ScriptedService() { server.setHandler({}); }

    std::optional<HttpReply> take(const HttpRequestRecord &request)
    {
        if (request.path == ThreadDetailPath) {
            ++reads;
            if (readFails)
                return HttpReply::json(503, QJsonObject{{"message", "busy"}});
            HttpReply reply =
                HttpReply::envelope(200, threadJson(uid, uid, QString(), {{"top", top}, {"isMuted", muted}}));
            return holdRead ? reply.held() : reply;
        }
        const bool pin = request.path == QLatin1String("/api/v1/thread/update/top");
        if (!pin && request.path != QLatin1String("/api/v1/thread/update/mute"))
            return std::nullopt;
        ++arrivals;
        const bool again = !closed.isEmpty() && request.body == closed;
        const QChar fate = again ? closedFate : script.at(sent.size());
        const bool value = request.jsonBody().value(pin ? "top" : "mute").toBool();
        if (!again)
            sent += QLatin1Char(value ? '1' : '0');
        if (fate != QLatin1Char('l') && fate != QLatin1Char('r'))
            (pin ? top : muted) = value;
        closed = fate == QLatin1Char('c') || fate == QLatin1Char('l') ? request.body : QByteArray();
        closedFate = fate;
        if (fate == QLatin1Char('r'))
            return HttpReply::envelope(500, QJsonValue::Null, QStringLiteral("i18n.error"));
        if (fate == QLatin1Char('s'))
            return HttpReply::envelope(200, QJsonObject{}).delayed(10 * 60 * 1000);
        if (fate == QLatin1Char('a'))
            return HttpReply::envelope(200, QJsonObject{});
        return again ? HttpReply::closeWithoutAnswer() : HttpReply::closeWithoutAnswer().held();
    }
};

} // namespace

class ChatThreadsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void firstAndFurtherPagesFollowThePagingTable();
    void scrollNearTheEndAsksForOnePage_data();
    void scrollNearTheEndAsksForOnePage();
    void lateFirstPageForAnotherUserIsIgnored();
    void lateFurtherPageForAnotherUserIsIgnored();
    void reloadDropsFurtherPagesOnTheirWay_data();
    void reloadDropsFurtherPagesOnTheirWay();
    void aPageNeverListsAThreadTwice();
    void refusedOrFailedPages_data();
    void refusedOrFailedPages();
    void filterMatchesRawFieldsLowerCaseUntrimmed_data();
    void filterMatchesRawFieldsLowerCaseUntrimmed();
    void rebuildsKeepTheScrollPositionAndAskForNothing();
    void pendingThreadStaysFirstUntilAPageHoldsIt();
    void clicksOnAThenBWithRepliesReversedKeepB();
    void refusedDetailKeepsTheListRecord();
    void hugeNamesAreLoggedBounded();
    void headerAvatarComesFromTheWebAndTheLatestRequest();
    void aBurstMovesTheRowsItHasOncePerTurn();
    void aLastPageShortOfTheTotalAsksAgain_data();
    void aLastPageShortOfTheTotalAsksAgain();
    void aMessageForAThreadNotListedListsIt();
    void pinnedThreadsStayOnTop_data();
    void pinnedThreadsStayOnTop();
    void openingAThreadByAnyRouteHighlightsItsRowAlone();
    void aHeaderAvatarThatCannotBeFetchedStaysAsItWas_data();
    void aHeaderAvatarThatCannotBeFetchedStaysAsItWas();
    void theHeaderShowsTheLetterUntilTheFaceComes_data();
    void theHeaderShowsTheLetterUntilTheFaceComes();
    void aThreadWithoutAnAvatarShowsItsLetterInTheHeader_data();
    void aThreadWithoutAnAvatarShowsItsLetterInTheHeader();
    void pinAndMuteToggles_data();
    void pinAndMuteToggles();
    void aRefusedPinOrMuteChangesNothingAndSaysSo_data();
    void aRefusedPinOrMuteChangesNothingAndSaysSo();
    void aRefusedPinGoesBackAmongWhatMovedMeanwhile_data();
    void aRefusedPinGoesBackAmongWhatMovedMeanwhile();
    void aRowShowsWhatTheServiceKeeps_data();
    void aRowShowsWhatTheServiceKeeps();
    void aChoiceOnItsWayOutlivesARefreshedPage_data();
    void aChoiceOnItsWayOutlivesARefreshedPage();
    void anAnswerAfterAChangeOfUserLeavesNoTrace_data();
    void anAnswerAfterAChangeOfUserLeavesNoTrace();
    void aChoiceReachesTheServiceInTheOrderMade_data();
    void aChoiceReachesTheServiceInTheOrderMade();
    void aLaterChoiceGoesWhateverBecameOfTheOneBefore_data();
    void aLaterChoiceGoesWhateverBecameOfTheOneBefore();
    void aReadAfterAChangeOfUserLeavesNoTrace();
    void avatarIsFetchedOnceAcrossRowUpdates();
    void aFailedAvatarIsAskedForOnceAWhile_data();
    void aFailedAvatarIsAskedForOnceAWhile();
    void aReopenedThreadJoinsTheStalledAvatar();
    void aLeftThreadsTrickledAvatarsEndAfterTheGrace();
    void changeOfUserEmptiesThePageButKeepsPaging();
    void thePromptComesBackWhenTheOpenThreadGoes_data();
    void thePromptComesBackWhenTheOpenThreadGoes();
    void activationReloadsTheList();
    void reloadShowsNoBadgeOnTheOpenThread_data();
    void reloadShowsNoBadgeOnTheOpenThread();
    void aThreadTheServiceCountsUnreadWhileOpenIsMarkedReadAgain_data();
    void aThreadTheServiceCountsUnreadWhileOpenIsMarkedReadAgain();
    void aThreadTheServiceCountsUnreadIsMarkedReadAgainWhenOpened_data();
    void aThreadTheServiceCountsUnreadIsMarkedReadAgainWhenOpened();
    void aRowMenuActsWithoutOpeningItsThread();
    void aRowMenuStaysWhileItsRowMoves_data();
    void aRowMenuStaysWhileItsRowMoves();
    void aRowMenuClosesOnlyWhenItsThreadLeaves_data();
    void aRowMenuClosesOnlyWhenItsThreadLeaves();
    void aRowIsNotHighlightedOnceItsMenuCloses_data();
    void aRowIsNotHighlightedOnceItsMenuCloses();
    void theKeyboardMovesAndOpensTheCurrentRow_data();
    void theKeyboardMovesAndOpensTheCurrentRow();

private:
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void ChatThreadsTest::initTestCase()
{
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    prepare();
}

void ChatThreadsTest::firstAndFurtherPagesFollowThePagingTable()
{
    Page f;
    QVERIFY(f.start());
    QSignalSpy loaded(f.page.get(), &ChatPage::threadsLoaded);
    f.server.setHandler(pagesByNumber({{0, threadPage(threadRange("a", 50), 0, 70, false)},
                                       {1, threadPage(threadRange("b", 20), 1, 70, true)}}));

    QVERIFY(f.in->isLastPage());
    f.in->loadThreads();
    QCOMPARE(f.in->currentPage(), 0);
    QVERIFY(f.in->isLoadingMore());
    QVERIFY(!f.in->isLastPage());
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 10000);
    QCOMPARE(loaded.at(0), (QVariantList{50, 70}));
    QCOMPARE(f.requestsTo(ThreadQueryPath).at(0).rawQuery, QByteArray("page=0&size=50&mergeByTopic=true"));
    QCOMPARE(f.in->rowUids(), range("a", 50));
    QVERIFY(!f.in->isLoadingMore());
    QCOMPARE(f.in->totalThreads(), 70);
    // The load-more row ends the list and is neither selectable nor enabled.
    QVERIFY(f.in->loadMoreItem());
    QCOMPARE(f.in->threadList()->row(f.in->loadMoreItem()), 50);
    QCOMPARE(f.in->loadMoreItem()->flags(), Qt::NoItemFlags);
    QCOMPARE(f.in->loadMoreButton()->text(), QStringLiteral("点击加载更多"));

    // Its button asks for the next page and turns into "加载中..." meanwhile.
    f.in->loadMoreButton()->click();
    QVERIFY(f.in->isLoadingMore());
    QVERIFY(f.in->loadingLabel());
    QCOMPARE(f.in->loadingLabel()->text(), QStringLiteral("加载中..."));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, 10000);
    QCOMPARE(f.requestsTo(ThreadQueryPath).at(1).rawQuery, QByteArray("page=1&size=50&mergeByTopic=true"));
    QCOMPARE(loaded.at(1), (QVariantList{70, 70}));
    QCOMPARE(f.in->rowUids(), range("a", 50) + range("b", 20));
    QCOMPARE(f.in->currentPage(), 1);
    QVERIFY(f.in->isLastPage());
    QVERIFY(!f.in->loadMoreItem());

    // After the last page nothing more is asked for.
    f.in->loadMoreThreads();
    QTest::qWait(100);
    QCOMPARE(f.requestsTo(ThreadQueryPath).size(), 2);
    QVERIFY(f.log().contains("DEBUG 不满足加载更多条件: m_threadApi=1, m_isLoadingMore=0, m_isLastPage=1"));
}

void ChatThreadsTest::scrollNearTheEndAsksForOnePage_data()
{
    QTest::addColumn<int>("distance");
    QTest::addColumn<int>("requests");
    QTest::newRow("150 pixels from the end loads") << 150 << 1;
    QTest::newRow("151 pixels from the end does not") << 151 << 0;
}

void ChatThreadsTest::scrollNearTheEndAsksForOnePage()
{
    QFETCH(int, distance);
    QFETCH(int, requests);
    Page f;
    QVERIFY(startOnScreen(f));
    QVERIFY(f.loadFirstPage(threadRange("a", 50), 120, false));
    QScrollBar *bar = f.in->threadList()->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 1000);
    f.server.setHandler(pagesByNumber({{1, threadPage(threadRange("b", 50), 1, 120, false).held()}}));

    bar->setValue(bar->maximum() - distance);
    if (requests == 0) {
        QTest::qWait(150);
        QCOMPARE(f.requestsTo(ThreadQueryPath).size(), 1);
        return;
    }
    QVERIFY(f.server.waitForHeld(1));
    // While that page is on its way, scrolling further asks for nothing more.
    bar->setValue(bar->maximum());
    bar->setValue(bar->maximum() - 10);
    QTest::qWait(150);
    QCOMPARE(f.requestsTo(ThreadQueryPath).size(), 2);
    f.server.releaseAll();
    QTRY_COMPARE_WITH_TIMEOUT(f.in->rowUids().size(), 100, 10000);
}

void ChatThreadsTest::lateFirstPageForAnotherUserIsIgnored()
{
    Page f;
    QVERIFY(f.start());
    QSignalSpy loaded(f.page.get(), &ChatPage::threadsLoaded);
    QSignalSpy failed(f.page.get(), &ChatPage::threadLoadFailed);
    f.server.route("GET", ThreadQueryPath, threadPage(threadRange("old", 3), 0, 3, true).held());
    f.in->loadThreads();
    QVERIFY(f.server.waitForHeld(1));

    f.page->setCurrentUser(user(QStringLiteral("u-2")));
    f.server.route("GET", ThreadQueryPath, threadPage(threadRange("new", 2), 0, 2, true));
    const int read = apiLines(QStringLiteral("成功查询会话"));
    f.server.release(0);
    QTRY_COMPARE_WITH_TIMEOUT(apiLines(QStringLiteral("成功查询会话")), read + 1, 10000);
    QTest::qWait(50);
    QCOMPARE(loaded.size(), 0);
    QCOMPARE(failed.size(), 0);
    QVERIFY(f.in->rowUids().isEmpty());
    // The new user's list waits for no page of the previous user: the window may hand it its
    // first page itself, and paging goes on from there.
    QVERIFY(!f.in->isLoadingMore());

    f.in->loadThreads();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 10000);
    QCOMPARE(f.in->rowUids(), range("new", 2));
    QVERIFY(!f.in->isLoadingMore());
}

void ChatThreadsTest::lateFurtherPageForAnotherUserIsIgnored()
{
    Page f;
    QVERIFY(f.start());
    QVERIFY(f.loadFirstPage(threadRange("a", 5), 100, false));
    QSignalSpy loaded(f.page.get(), &ChatPage::threadsLoaded);
    f.server.setHandler(pagesByNumber({{1, threadPage(threadRange("b", 5), 1, 100, true).held()}}));
    f.in->loadMoreThreads();
    QVERIFY(f.server.waitForHeld(1));

    f.page->setCurrentUser(user(QStringLiteral("u-2")));
    // The page on its way is the previous user's: the new user's list is not left loading.
    QVERIFY(!f.in->isLoadingMore());
    const int read = apiLines(QStringLiteral("成功查询会话"));
    f.server.release(0);
    QTRY_COMPARE_WITH_TIMEOUT(apiLines(QStringLiteral("成功查询会话")), read + 1, 10000);
    QTest::qWait(50);
    QCOMPARE(loaded.size(), 0);
    QVERIFY(f.in->rowUids().isEmpty());
    QCOMPARE(f.in->currentPage(), 0);
    QVERIFY(!f.in->isLastPage());
    QVERIFY(!f.in->isLoadingMore());

    // As the window does after a sign-in: it hands over its first page and that page's state,
    // and the list pages on from there. The two pages hold all the threads they count, so the
    // list is whole and asks for nothing more.
    QList<ThreadPtr> first;
    for (const QJsonValue &v : threadRange("w", 5))
        first << ThreadPtr::create(Thread::fromJson(v.toObject()));
    f.page->setThreads(first);
    f.server.setHandler(pagesByNumber({{1, threadPage(threadRange("e", 5), 1, 10, true)}}));
    f.page->setPaginationState(0, 10, false);
    f.in->loadMoreThreads();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 10000);
    QCOMPARE(f.in->rowUids(), range("w", 5) + range("e", 5));

    // The new user pages normally from the first page on.
    f.server.setHandler(pagesByNumber({{0, threadPage(threadRange("c", 5), 0, 15, false)},
                                       {1, threadPage(threadRange("d", 10), 1, 15, true)}}));
    f.in->loadThreads();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, 10000);
    f.in->loadMoreThreads();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 3, 10000);
    QCOMPARE(f.in->rowUids(), range("c", 5) + range("d", 10));
    QCOMPARE(loaded.at(2), (QVariantList{15, 15}));
}

void ChatThreadsTest::reloadDropsFurtherPagesOnTheirWay_data()
{
    QTest::addColumn<QString>("reload"); // "tab": the page asks itself; "window": handed its first page
    QTest::addColumn<int>("oldPageAt");  // 0 before the new page 0, 1 after it, 2 while the new page 1
                                         // is on its way, 3 after the new page 1
    QTest::newRow("tab, old page before the new first page") << "tab" << 0;
    QTest::newRow("tab, old page after the new first page") << "tab" << 1;
    QTest::newRow("tab, old page overtaking the new page 1") << "tab" << 2;
    QTest::newRow("tab, old page after the new page 1") << "tab" << 3;
    QTest::newRow("window, old page after the new first page") << "window" << 1;
    QTest::newRow("window, old page after the new page 1") << "window" << 3;
}

// Pages 0, 1 and 2 were asked for; a reload comes while page 2 is on its way.
void ChatThreadsTest::reloadDropsFurtherPagesOnTheirWay()
{
    QFETCH(QString, reload);
    QFETCH(int, oldPageAt);
    Page f;
    QVERIFY(f.start());
    QSignalSpy loaded(f.page.get(), &ChatPage::threadsLoaded);
    f.server.setHandler(pagesByNumber({{0, threadPage(threadRange("a", 5), 0, 15, false).held()},
                                       {1, threadPage(threadRange("b", 5), 1, 15, false).held()},
                                       {2, threadPage(threadRange("c", 5), 2, 15, true).held()}}));
    // Releases the held reply of that page asked for at that turn (0 the first), and waits until it was read.
    const auto release = [&f](int number, int turn = 0) {
        int seen = 0;
        for (int i = 0; i < f.server.heldCount(); ++i) {
            if (f.server.heldRequest(i).query.queryItemValue("page").toInt() == number && seen++ == turn) {
                const int read = apiLines(QStringLiteral("成功查询会话"));
                f.server.release(i);
                return QTest::qWaitFor([read] { return apiLines(QStringLiteral("成功查询会话")) > read; }, 10000);
            }
        }
        return false;
    };
    const auto askMore = [&f] {
        const int held = f.server.heldCount() + 1;
        f.in->loadMoreThreads();
        return f.server.waitForHeld(held);
    };
    f.in->loadThreads();
    QVERIFY(f.server.waitForHeld(1));
    QVERIFY(release(0));
    QVERIFY(askMore());
    QVERIFY(release(1));
    QVERIFY(askMore());
    QCOMPARE(f.in->rowUids(), range("a", 5) + range("b", 5));

    if (reload == "tab") {
        f.page->onPageActivated();
        QVERIFY(f.server.waitForHeld(2));
        if (oldPageAt == 0)
            QVERIFY(release(2));
        QVERIFY(release(0));
    } else {
        QList<ThreadPtr> first;
        for (const QJsonValue &v : threadRange("a", 5))
            first << ThreadPtr::create(Thread::fromJson(v.toObject()));
        f.page->setThreads(first);
        f.page->setPaginationState(0, 15, false);
    }
    QCOMPARE(f.in->rowUids(), range("a", 5));
    if (oldPageAt == 1)
        QVERIFY(release(2));
    QVERIFY(askMore());
    if (oldPageAt == 2)
        QVERIFY(release(2));
    QVERIFY(release(1));
    if (oldPageAt == 3)
        QVERIFY(release(2));
    QCOMPARE(f.in->rowUids(), range("a", 5) + range("b", 5));
    QCOMPARE(f.in->currentPage(), 1);
    QVERIFY(!f.in->isLastPage());
    QVERIFY(!f.in->isLoadingMore());

    QVERIFY(askMore());
    QVERIFY(release(2));
    QCOMPARE(f.in->rowUids(), range("a", 5) + range("b", 5) + range("c", 5));
    QVERIFY(f.in->isLastPage());
    QCOMPARE(f.server.heldCount(), 0);
    QCOMPARE(loaded.last(), (QVariantList{15, 15}));
}

void ChatThreadsTest::aPageNeverListsAThreadTwice()
{
    Page f;
    QVERIFY(f.start());
    QVERIFY(f.loadFirstPage(threadRange("a", 3), 9, false));
    // Opened from the contacts page before its page came.
    auto opened = ThreadPtr::create(QStringLiteral("b1"));
    opened->title = QStringLiteral("从通讯录打开");
    f.page->openThread(opened);
    // A new thread came in at the service: offset paging gives a2 again.
    QJsonArray second = threadRange("b", 3);
    second.prepend(threadJson("a2"));
    f.server.setHandler(pagesByNumber({{1, threadPage(second, 1, 9, true)}}));
    QSignalSpy loaded(f.page.get(), &ChatPage::threadsLoaded);
    f.in->loadMoreThreads();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 10000);
    QCOMPARE(f.in->rowUids(), (QStringList{"b1", "a0", "a1", "a2", "b0", "b2"}));
    // The opened thread keeps its record and alone is selected.
    QCOMPARE(f.in->threads().at(0), opened);
    int selected = 0;
    for (ThreadListItem *row : f.in->rows())
        selected += row->isSelected() ? 1 : 0;
    QCOMPARE(selected, 1);
}

void ChatThreadsTest::refusedOrFailedPages_data()
{
    QTest::addColumn<bool>("firstPage");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("error"); // empty: the transport's text, whatever it is
    const HttpReply refused = HttpReply::json(200, QJsonObject{{"code", 500}, {"message", "busy"}});
    const HttpReply refusedSilently = HttpReply::json(200, QJsonObject{{"code", 500}});
    QTest::newRow("first page refused") << true << refused << QStringLiteral("busy");
    QTest::newRow("first page refused without a word") << true << refusedSilently << ThreadApi::RefusedWithoutMessage;
    QTest::newRow("first page lost in transport") << true << HttpReply::closeWithoutAnswer() << QString();
    QTest::newRow("further page refused") << false << refused << QStringLiteral("busy");
    QTest::newRow("further page lost in transport") << false << HttpReply::closeWithoutAnswer() << QString();
}

void ChatThreadsTest::refusedOrFailedPages()
{
    QFETCH(bool, firstPage);
    QFETCH(HttpReply, reply);
    QFETCH(QString, error);
    Page f;
    QVERIFY(f.start());
    QVERIFY(f.loadFirstPage(threadRange("a", 5), 80, false));
    QSignalSpy loaded(f.page.get(), &ChatPage::threadsLoaded);
    QSignalSpy failed(f.page.get(), &ChatPage::threadLoadFailed);
    f.server.setHandler(pagesByNumber({{firstPage ? 0 : 1, reply}}));

    if (firstPage) {
        f.in->loadThreads();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        const QString reported = failed.at(0).at(0).toString();
        QVERIFY(!reported.isEmpty());
        if (!error.isEmpty())
            QCOMPARE(reported, error);
        QVERIFY(f.log().contains("ERROR 加载会话列表失败: " + reported));
    } else {
        f.in->loadMoreThreads();
        QTRY_VERIFY_WITH_TIMEOUT(!f.in->isLoadingMore(), 10000);
        QCOMPARE(failed.size(), 0);
        if (!error.isEmpty())
            QVERIFY(f.log().contains("ERROR 加载更多会话失败: " + error));
        // The page number stays, so the next try asks for the same page again.
        QCOMPARE(f.in->currentPage(), 0);
        QVERIFY(f.in->loadMoreButton());
        QCOMPARE(f.in->threadList()->row(f.in->loadMoreItem()), 5);
    }
    QCOMPARE(loaded.size(), 0);
    QVERIFY(!f.in->isLoadingMore());
    QCOMPARE(f.in->rowUids(), range("a", 5)); // kept, nothing twice

    if (!firstPage) {
        const int before = f.requestsTo(ThreadQueryPath).size();
        f.server.setHandler(pagesByNumber({{1, threadPage(threadRange("b", 5), 1, 10, true)}}));
        f.in->loadMoreThreads();
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 10000);
        QCOMPARE(f.requestsTo(ThreadQueryPath).mid(before).first().query.queryItemValue("page"), "1");
        QCOMPARE(f.in->rowUids(), range("a", 5) + range("b", 5));
    }
}

void ChatThreadsTest::filterMatchesRawFieldsLowerCaseUntrimmed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("empty shows all in order") << QString() << QStringList{"t0", "t1", "t2", "t3"};
    QTest::newRow("topic in another case") << QStringLiteral("ab") << QStringList{"t0", "t2"};
    QTest::newRow("upper-case search") << QStringLiteral("AB") << QStringList{"t0", "t2"};
    QTest::newRow("leading blank is searched too") << QStringLiteral(" ab") << QStringList{"t2"};
    QTest::newRow("title") << QStringLiteral("beta") << QStringList{"t1"};
    QTest::newRow("nickname alone does not match") << QStringLiteral("nick") << QStringList{};
}

void ChatThreadsTest::filterMatchesRawFieldsLowerCaseUntrimmed()
{
    QFETCH(QString, text);
    QFETCH(QStringList, shown);
    Page f;
    QVERIFY(f.start());
    QJsonArray threads{threadJson("t0", "Alpha", "org/AB/1"),
                       threadJson("t1", "Beta", "org/x/1", QJsonObject{{"userNickname", "ab nick"}}),
                       threadJson("t2", "Gamma", "org/y/1", QJsonObject{{"description", "Some ab desc"}}),
                       threadJson("t3", "Delta", "org/z/1")};
    QVERIFY(f.loadFirstPage(threads, 4, true));

    f.in->searchEdit()->setText(text);
    QCOMPARE(f.in->rowUids(), shown);
    f.in->searchEdit()->clear();
    QCOMPARE(f.in->rowUids(), (QStringList{"t0", "t1", "t2", "t3"}));
}

void ChatThreadsTest::rebuildsKeepTheScrollPositionAndAskForNothing()
{
    Page f;
    QVERIFY(startOnScreen(f));
    QVERIFY(f.loadFirstPage(threadRange("a", 50), 100, false));
    QScrollBar *bar = f.in->threadList()->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 1000);
    bar->setValue(600);
    const int requests = f.server.requestCount();

    f.in->updateThreadList();
    QCOMPARE(bar->value(), 600);
    f.in->filterThreads(QString());
    QCOMPARE(bar->value(), 600);
    f.page->setThreads(f.in->threads());
    QCOMPARE(bar->value(), 600);
    // Emptying the list on the way is no scroll to its end.
    QTest::qWait(100);
    QCOMPARE(f.server.requestCount(), requests);
}

void ChatThreadsTest::pendingThreadStaysFirstUntilAPageHoldsIt()
{
    Page f;
    QVERIFY(f.start());
    auto opened = ThreadPtr::create(QStringLiteral("p-1"));
    opened->title = QStringLiteral("新会话");
    f.in->searchEdit()->setText(QStringLiteral("zzz"));
    f.page->openThread(opened);
    QVERIFY(f.in->searchEdit()->text().isEmpty());
    QCOMPARE(f.in->pendingThread(), opened);
    QCOMPARE(f.in->currentThread(), opened);
    QCOMPARE(f.in->rowUids(), QStringList{"p-1"});
    QCOMPARE(f.in->threadList()->currentRow(), 0);

    QVERIFY(f.loadFirstPage(threadRange("a", 2), 2, true));
    QCOMPARE(f.in->rowUids(), (QStringList{"p-1", "a0", "a1"}));
    QCOMPARE(f.in->pendingThread(), opened);

    QVERIFY(f.loadFirstPage(QJsonArray{threadJson("a0"), threadJson("p-1")}, 2, true));
    QCOMPARE(f.in->rowUids(), (QStringList{"a0", "p-1"}));
    QVERIFY(!f.in->pendingThread());
}

void ChatThreadsTest::clicksOnAThenBWithRepliesReversedKeepB()
{
    Page f;
    QVERIFY(startOnScreen(f));
    QVERIFY(f.loadFirstPage(QJsonArray{threadJson("A", "Title A"), threadJson("B", "Title B")}, 2, true));
    QSignalSpy selected(f.page.get(), &ChatPage::threadSelected);
    f.server.setHandler([](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        const QString uid = r.query.queryItemValue(r.path == ThreadDetailPath ? "uid" : "threadUid");
        if (r.path == ThreadDetailPath)
            return HttpReply::envelope(200, threadJson(uid, "Title " + uid, QString(),
                                                       QJsonObject{{"userNickname", "<b>" + uid + "</b>"}}))
                .held();
        return std::nullopt;
    });

    const QList<ThreadListItem *> rows = f.in->rows();
    QTest::mouseClick(rows.at(0), Qt::LeftButton);
    QTest::mouseClick(rows.at(1), Qt::LeftButton);
    QVERIFY(f.server.waitForHeld(2));
    QCOMPARE(selected.size(), 2);
    QCOMPARE(f.in->chatTitleLabel()->text(), QStringLiteral("Title B"));
    QVERIFY(!f.in->rows().at(0)->isSelected());
    QVERIFY(f.in->rows().at(1)->isSelected());

    // B's details first, then A's late ones.
    QCOMPARE(f.server.heldRequest(1).query.queryItemValue("uid"), QStringLiteral("B"));
    f.server.release(1);
    QTRY_COMPARE_WITH_TIMEOUT(f.in->chatTitleLabel()->text(), QStringLiteral("<b>B</b>"), 10000);
    const ThreadPtr detailB = f.in->currentThread();
    const int read = apiLines(QStringLiteral("成功获取会话详情: uid=A"));
    f.server.release(0);
    QTRY_COMPARE_WITH_TIMEOUT(apiLines(QStringLiteral("成功获取会话详情: uid=A")), read + 1, 10000);
    QTest::qWait(50);
    QCOMPARE(f.in->currentThread(), detailB);
    QCOMPARE(f.in->currentThread()->uid, QStringLiteral("B"));
    // A peer's markup is shown as typed.
    QCOMPARE(f.in->chatTitleLabel()->text(), QStringLiteral("<b>B</b>"));
    QCOMPARE(f.in->chatTitleLabel()->textFormat(), Qt::PlainText);
    QVERIFY(f.in->rows().at(1)->isSelected());
    // The list keeps its own record.
    QVERIFY(f.in->threads().at(1) != detailB);
}

void ChatThreadsTest::refusedDetailKeepsTheListRecord()
{
    Page f;
    QVERIFY(f.start());
    QVERIFY(f.loadFirstPage(QJsonArray{threadJson("A", "Title A")}, 1, true));
    f.server.route("GET", ThreadDetailPath, HttpReply::json(200, QJsonObject{{"code", 500}, {"message", "busy"}}));
    emit f.in->rows().at(0)->clicked();
    QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("ERROR 加载会话详情失败: busy"), 10000);
    QCOMPARE(f.in->currentThread(), f.in->threads().at(0));
    QCOMPARE(f.in->chatTitleLabel()->text(), QStringLiteral("Title A"));
    QVERIFY(f.in->inputEdit()->isEnabled());
}

void ChatThreadsTest::hugeNamesAreLoggedBounded()
{
    // 1 MB each: a click that logged them whole would write megabyte lines to the log viewer.
    const QString nickname = QString(350000, QChar(u'名'));
    const QString title = QString(350000, QChar(u'题'));
    const QJsonObject thread = threadJson("A", title, QString(), QJsonObject{{"userNickname", nickname}});
    Page f;
    QVERIFY(f.start());
    QVERIFY(f.loadFirstPage(QJsonArray{thread}, 1, true));
    f.server.route("GET", ThreadDetailPath, HttpReply::envelope(200, thread));
    LogSink::clear();
    emit f.in->rows().at(0)->clicked();
    QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("INFO 会话详情加载成功: A"), 10000);
    QVERIFY(f.log().filter(QString(QChar(u'名'))).size() >= 3);
    for (const QString &line : f.log())
        QVERIFY2(line.size() < 7000, qPrintable(line.left(80) + " … " + QString::number(line.size())));
}

void ChatThreadsTest::headerAvatarComesFromTheWebAndTheLatestRequest()
{
    Page f;
    QVERIFY(f.start());
    // 128 x 64 in three bands: the header shows the middle of the green one.
    QImage wide(128, 64, QImage::Format_ARGB32);
    wide.fill(Qt::red);
    QPainter(&wide).fillRect(32, 0, 64, 64, Qt::green);
    QImage tall(50, 100, QImage::Format_ARGB32);
    tall.fill(Qt::blue);
    f.server.route("GET", "/avatar/wide.png", HttpReply::raw(200, png(wide), "image/png").held());
    f.server.route("GET", "/avatar/tall.png", HttpReply::raw(200, png(tall), "image/png"));
    QTemporaryDir folder;
    const QString localFile = folder.filePath("local.png");
    QVERIFY(tall.save(localFile));
    // Opened directly: list rows would fetch their own pictures.
    const QString base = f.server.baseUrl();
    QList<ThreadPtr> threads;
    for (const QString &avatar : {base + "avatar/wide.png", base + "avatar/tall.png",
                                  QUrl::fromLocalFile(localFile).toString(), QStringLiteral("/avatar/tall.png")}) {
        threads << ThreadPtr::create(QString::number(threads.size()));
        threads.last()->userAvatar = avatar;
    }
    QLabel *label = f.in->headerAvatarLabel();
    const auto avatarRequests = [&] {
        return f.requestsTo("/avatar/wide.png").size() + f.requestsTo("/avatar/tall.png").size();
    };

    f.in->selectThread(threads.at(0));
    QVERIFY(f.server.waitForHeld(1));
    QVERIFY(!label->isHidden());
    f.in->selectThread(threads.at(1));
    QTRY_VERIFY_WITH_TIMEOUT(!label->pixmap().isNull(), 10000);
    // 50 x 100 covers 36 x 72, whose centred square fills the label.
    QCOMPARE(label->pixmap().size(), label->size() * label->devicePixelRatioF());
    QCOMPARE(label->pixmap().toImage().pixelColor(18, 18), QColor(Qt::blue));

    // The earlier thread's late picture does not replace the open one's.
    f.server.releaseAll();
    QTRY_COMPARE_WITH_TIMEOUT(avatarRequests(), 2, 10000);
    QTest::qWait(200);
    QCOMPARE(label->pixmap().toImage().pixelColor(18, 18), QColor(Qt::blue));

    // Opened again and answered: the centred square, corners rounded off.
    f.server.route("GET", "/avatar/wide.png", HttpReply::raw(200, png(wide), "image/png"));
    f.in->selectThread(threads.at(0));
    QTRY_VERIFY_WITH_TIMEOUT(label->pixmap().toImage().pixelColor(18, 18).green() > 200, 10000);
    const QImage shown = label->pixmap().toImage();
    for (const QPoint &point : {QPoint(18, 18), QPoint(2, 18), QPoint(33, 18)}) {
        const QColor colour = shown.pixelColor(point);
        QVERIFY2(colour.green() > 200 && colour.red() < 60 && colour.alpha() == 255, qPrintable(colour.name(QColor::HexArgb)));
    }
    QCOMPARE(shown.pixelColor(0, 0).alpha(), 0);

    // A local file is not fetched and shows no picture, only the letter.
    const int before = avatarRequests();
    f.in->selectThread(threads.at(2));
    QVERIFY(!label->isHidden());
    QVERIFY(label->pixmap().isNull());
    QTest::qWait(100);
    QCOMPARE(avatarRequests(), before);
    // A server path is asked of the service on the API base, as every avatar address is.
    f.in->selectThread(threads.at(3));
    QVERIFY(!label->isHidden());
}

// Messages for many listed threads in one turn of the event loop: each thread goes first in
// its group, the latest first, its row widget with it (no row is made again), and every row
// shows what came for it.
void ChatThreadsTest::aBurstMovesTheRowsItHasOncePerTurn()
{
    Page f;
    QVERIFY(startOnScreen(f));
    QJsonArray threads{threadJson("P", "置顶", QString(), {{"top", true}})};
    for (const QJsonValue &t : threadRange("t", 120))
        threads.append(t);
    QVERIFY(f.loadFirstPage(threads, 121, true));
    emit f.in->rows().at(1)->clicked(); // t0 is open: its messages count nothing
    QHash<QString, ThreadListItem *> before;
    for (ThreadListItem *row : f.in->rows())
        before.insert(row->thread()->uid, row);

    // The odd threads from the bottom up, then the pinned one, t5 again, the open t0, and t5 a
    // third time, last of all.
    QStringList arrived;
    for (int i = 119; i >= 0; i -= 2)
        arrived << QStringLiteral("t%1").arg(i);
    arrived << "P" << "t5" << "t0" << "t5";
    for (int i = 0; i < arrived.size(); ++i)
        f.in->followThreadMessage(peerText(QStringLiteral("m%1").arg(i), arrived.at(i), "第 " + QString::number(i) + " 条"));
    // Nothing moves before the turn ends.
    QCOMPARE(f.in->rowUids().mid(0, 3), (QStringList{"P", "t0", "t1"}));
    QCoreApplication::processEvents();

    // Latest first: the odd threads arrived from t119 down to t1, so t1 was last of them.
    QStringList expected{"P", "t5", "t0"};
    for (int i = 1; i <= 119; i += 2) {
        if (i != 5)
            expected << QStringLiteral("t%1").arg(i);
    }
    for (int i = 2; i < 120; i += 2)
        expected << QStringLiteral("t%1").arg(i);
    QCOMPARE(f.in->rowUids(), expected);
    QCOMPARE(f.in->filteredThreads().size(), 121);
    for (ThreadListItem *row : f.in->rows())
        QCOMPARE(row, before.value(row->thread()->uid));
    QVERIFY(rowsStandOnTheirItems(*f.in));
    QCOMPARE(f.in->threadList()->currentItem()->data(Qt::UserRole).toString(), QStringLiteral("t0"));

    const auto shown = [&f](const QString &uid, const char *name) {
        for (ThreadListItem *row : f.in->rows()) {
            if (row->thread()->uid == uid) {
                auto *label = row->findChild<QLabel *>(QLatin1String(name));
                return label->isVisibleTo(row) ? label->text() : QStringLiteral("(none)");
            }
        }
        return QStringLiteral("(no row)");
    };
    const int last = int(arrived.size()) - 1;
    QCOMPARE(shown("t5", "messageLabel"), "第 " + QString::number(last) + " 条");
    QCOMPARE(shown("t5", "unreadBadge"), QStringLiteral("3"));
    QCOMPARE(shown("t0", "unreadBadge"), QStringLiteral("(none)"));
    QCOMPARE(shown("t119", "unreadBadge"), QStringLiteral("1"));
    QCOMPARE(shown("t2", "messageLabel"), QStringLiteral("暂无消息"));

    // Scrolled to the end, a later burst keeps the view where it is.
    QScrollBar *bar = f.in->threadList()->verticalScrollBar();
    bar->setValue(bar->maximum());
    const int position = bar->value();
    f.in->followThreadMessage(peerText("m-late", "t118", "再来一条"));
    QCoreApplication::processEvents();
    QCOMPARE(f.in->rowUids().at(1), QStringLiteral("t118"));
    QCOMPARE(bar->value(), position);
    QVERIFY(rowsStandOnTheirItems(*f.in));
}

void ChatThreadsTest::aLastPageShortOfTheTotalAsksAgain_data()
{
    QTest::addColumn<QJsonArray>("firstAgain"); // page 0 when asked again
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("pagesAsked"); // after the first page
    QTest::newRow("the thread that moved up is on the first page")
        << QJsonArray{threadJson("a5"), threadJson("a0"), threadJson("a1")}
        << QStringList{"a5", "a0", "a1", "a2", "a3", "a4"} << QStringList{"1", "0"};
    // The service counts one it never lists: the pages are read once more, then the list stops.
    QTest::newRow("a total the pages never reach")
        << QJsonArray{threadJson("a0"), threadJson("a1"), threadJson("a2")}
        << QStringList{"a0", "a1", "a2", "a3", "a4"} << QStringList{"1", "0", "1"};
}

// a5 had a message while page 0 was shown: the service moved it up to page 0, and page 1 gives
// a2 again instead.
void ChatThreadsTest::aLastPageShortOfTheTotalAsksAgain()
{
    QFETCH(QJsonArray, firstAgain);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, pagesAsked);
    Page f;
    QVERIFY(f.start());
    QVERIFY(f.loadFirstPage(threadRange("a", 3), 6, false));
    QSignalSpy loaded(f.page.get(), &ChatPage::threadsLoaded);
    f.server.setHandler(pagesByNumber(
        {{0, threadPage(firstAgain, 0, 6, false)},
         {1, threadPage(QJsonArray{threadJson("a2"), threadJson("a3"), threadJson("a4")}, 1, 6, true)}}));
    f.in->loadMoreThreads();
    QTRY_COMPARE_WITH_TIMEOUT(f.in->rowUids(), rows, 10000);
    QTest::qWait(300);
    QStringList asked;
    for (const HttpRequestRecord &r : f.requestsTo(ThreadQueryPath))
        asked << r.query.queryItemValue("page");
    QCOMPARE(asked, QStringList{"0"} + pagesAsked);
    QCOMPARE(f.in->rowUids(), rows);
    QCOMPARE(loaded.last(), (QVariantList{int(rows.size()), 6}));
    // The last page was read: no load-more row, and paging stays where it was.
    QVERIFY(!f.in->loadMoreItem());
    QCOMPARE(f.in->currentPage(), 1);
    QVERIFY(f.in->isLastPage());
    QVERIFY(!f.in->isLoadingMore());
}

// A message for a thread the list does not hold (its page not read yet): the first page, where
// the service now lists it, is asked again and the thread is listed with the message.
void ChatThreadsTest::aMessageForAThreadNotListedListsIt()
{
    Page f;
    QVERIFY(f.start());
    QVERIFY(f.loadFirstPage(QJsonArray{threadJson("P", "置顶", QString(), {{"top", true}}), threadJson("a0"),
                                       threadJson("a1")},
                            60, false));
    f.server.setHandler(pagesByNumber({{0, threadPage(QJsonArray{threadJson("P", "置顶", QString(), {{"top", true}}),
                                                                  threadJson("x", "新来的", QString(),
                                                                             {{"content", "旧的预览"}}),
                                                                  threadJson("a0")},
                                                       0, 61, false)}}));
    f.in->followThreadMessage(peerText("m-1", "x", "在吗"));
    f.in->followThreadMessage(peerText("m-2", "x", "想问一下订单"));
    QTRY_COMPARE_WITH_TIMEOUT(f.in->rowUids(), (QStringList{"P", "x", "a0", "a1"}), 10000);
    ThreadListItem *row = f.in->rows().at(1);
    QCOMPARE(row->findChild<QLabel *>("messageLabel")->text(), QStringLiteral("想问一下订单"));
    QCOMPARE(row->findChild<QLabel *>("unreadBadge")->text(), QStringLiteral("2"));
    QCOMPARE(f.requestsTo(ThreadQueryPath).size(), 2);

    // One the service does not list on the pages read: asked for once, and let go.
    f.in->followThreadMessage(peerText("m-3", "nowhere", "?"));
    QVERIFY(f.waitForRequestsTo(ThreadQueryPath, 3));
    QTest::qWait(300);
    QCOMPARE(f.requestsTo(ThreadQueryPath).size(), 3);
    QCOMPARE(f.in->rowUids(), (QStringList{"P", "x", "a0", "a1"}));

    // Right after a pass that listed nothing, a thread the service now lists is listed all the
    // same, with its message, once the pause after that pass is over.
    f.server.setHandler(pagesByNumber({{0, threadPage(QJsonArray{threadJson("P", "置顶", QString(), {{"top", true}}),
                                                                  threadJson("y", "又一个"), threadJson("x"),
                                                                  threadJson("a0")},
                                                       0, 62, false)}}));
    f.in->followThreadMessage(peerText("m-4", "y", "你好"));
    QTRY_COMPARE_WITH_TIMEOUT(f.in->rowUids(), (QStringList{"P", "y", "x", "a0", "a1"}),
                              ChatPageAccess::CatchUpPauseMs + 10000);
    QCOMPARE(f.requestsTo(ThreadQueryPath).size(), 4);
    QCOMPARE(f.in->rows().at(1)->findChild<QLabel *>("unreadBadge")->text(), QStringLiteral("1"));
}

void ChatThreadsTest::pinnedThreadsStayOnTop_data()
{
    QTest::addColumn<QJsonArray>("page");   // the first page, as the service sends it
    QTest::addColumn<QString>("action");    // "pin", "unpin", "message" or "more" (a last page)
    QTest::addColumn<QString>("uid");       // the thread acted on
    QTest::addColumn<QJsonArray>("more");   // the further page of "more"
    QTest::addColumn<QStringList>("order");
    const QJsonObject top{{"top", true}};
    const QJsonObject pinned{{"isPinned", true}};
    const QJsonArray twoPinned{threadJson("A", "A", QString(), top), threadJson("B", "B", QString(), pinned),
                               threadJson("C"), threadJson("D")};
    QTest::newRow("a page's pinned threads lead")
        << QJsonArray{threadJson("C"), threadJson("A", "A", QString(), top), threadJson("D"),
                      threadJson("B", "B", QString(), pinned)}
        << "" << "" << QJsonArray{} << QStringList{"A", "B", "C", "D"};
    QTest::newRow("pinning moves the row to the head") << twoPinned << "pin" << "D" << QJsonArray{}
                                                       << QStringList{"D", "A", "B", "C"};
    QTest::newRow("unpinning moves it below the pinned rows") << twoPinned << "unpin" << "A" << QJsonArray{}
                                                              << QStringList{"B", "A", "C", "D"};
    QTest::newRow("a message stays below the pinned rows") << twoPinned << "message" << "D" << QJsonArray{}
                                                           << QStringList{"A", "B", "D", "C"};
    QTest::newRow("a message for a pinned row takes it to the head") << twoPinned << "message" << "B"
                                                                     << QJsonArray{} << QStringList{"B", "A", "C", "D"};
    QTest::newRow("a later page's pinned thread goes up among the pinned")
        << twoPinned << "more" << "" << QJsonArray{threadJson("E"), threadJson("F", "F", QString(), top)}
        << QStringList{"A", "B", "F", "C", "D", "E"};
}

// The list's order is the one the service's next page would give: pinned threads first.
void ChatThreadsTest::pinnedThreadsStayOnTop()
{
    QFETCH(QJsonArray, page);
    QFETCH(QString, action);
    QFETCH(QString, uid);
    QFETCH(QJsonArray, more);
    QFETCH(QStringList, order);
    Page f;
    QVERIFY(f.start());
    QVERIFY(f.loadFirstPage(page, int(page.size() + more.size()), more.isEmpty()));
    f.server.route("POST", "/api/v1/thread/update/top", HttpReply::envelope(200, QJsonValue(true)));
    QHash<QString, ThreadListItem *> before;
    for (ThreadListItem *row : f.in->rows())
        before.insert(row->thread()->uid, row);
    const auto held = [&f](const QString &uid) {
        for (const ThreadPtr &thread : f.in->threads()) {
            if (thread->uid == uid)
                return thread;
        }
        return ThreadPtr();
    };

    if (action == "pin" || action == "unpin") {
        const ThreadPtr thread = held(uid);
        thread->isPinned = false; // the row's flag alone decides
        f.in->toggleThreadTop(thread);
        QVERIFY(f.waitForRequestsTo("/api/v1/thread/update/top", 1));
        QCOMPARE(f.requestsTo("/api/v1/thread/update/top").at(0).jsonBody().value("top").toBool(), action == "pin");
    } else if (action == "message") {
        f.in->followThreadMessage(peerText("m-1", uid, "新消息"));
        QCoreApplication::processEvents();
    } else if (action == "more") {
        QSignalSpy loaded(f.page.get(), &ChatPage::threadsLoaded);
        f.server.setHandler(pagesByNumber({{1, threadPage(more, 1, int(page.size() + more.size()), true)}}));
        f.in->loadMoreThreads();
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 10000);
    }
    QCOMPARE(f.in->rowUids(), order);
    QCOMPARE(f.in->filteredThreads().size(), order.size());
    if (action != "more") {
        // Moved, not made again.
        for (ThreadListItem *row : f.in->rows())
            QCOMPARE(row, before.value(row->thread()->uid));
    }
}

// Whatever opened a thread (a click, the contacts page, a new conversation), its row is the one
// highlighted, and the list's current one.
void ChatThreadsTest::openingAThreadByAnyRouteHighlightsItsRowAlone()
{
    Page f;
    QVERIFY(f.start());
    QVERIFY(f.loadFirstPage(threadRange("t", 4), 4, true));
    const auto highlighted = [&f] {
        QStringList uids;
        for (ThreadListItem *row : f.in->rows()) {
            if (row->isSelected())
                uids << row->thread()->uid;
        }
        return uids;
    };
    const auto current = [&f] {
        QListWidgetItem *item = f.in->threadList()->currentItem();
        return item ? item->data(Qt::UserRole).toString() : QString();
    };

    emit f.in->rows().at(2)->clicked();
    QCOMPARE(highlighted(), QStringList{"t2"});
    QCOMPARE(current(), QStringLiteral("t2"));

    // From 通讯录, "发消息" to a listed conversation: the service's own record of it.
    f.page->openThread(ThreadPtr::create(Thread::fromJson(threadJson("t1"))));
    QCOMPARE(f.in->currentThread()->uid, QStringLiteral("t1"));
    QCOMPARE(highlighted(), QStringList{"t1"});
    QCOMPARE(current(), QStringLiteral("t1"));

    // A conversation the list did not hold.
    f.page->openThread(ThreadPtr::create(Thread::fromJson(threadJson("new"))));
    QCOMPARE(f.in->rowUids().first(), QStringLiteral("new"));
    QCOMPARE(highlighted(), QStringList{"new"});
    QCOMPARE(current(), QStringLiteral("new"));

    // Back by a click.
    emit f.in->rows().at(3)->clicked();
    QCOMPARE(highlighted(), QStringList{f.in->rowUids().at(3)});
}

void ChatThreadsTest::aHeaderAvatarThatCannotBeFetchedStaysAsItWas_data()
{
    QTest::addColumn<HttpReply>("failure");
    QTest::newRow("refused") << HttpReply::raw(404, "gone");
    QTest::newRow("not a picture") << HttpReply::raw(200, "<html></html>", "text/html");
    QTest::newRow("lost in transport") << HttpReply::closeWithoutAnswer();
}

void ChatThreadsTest::aHeaderAvatarThatCannotBeFetchedStaysAsItWas()
{
    QFETCH(HttpReply, failure);
    Page f;
    QVERIFY(f.start());
    QImage face(40, 40, QImage::Format_ARGB32);
    face.fill(Qt::green);
    f.server.route("GET", "/avatar/a.png", HttpReply::raw(200, png(face), "image/png"));
    auto thread = ThreadPtr::create(QStringLiteral("a"));
    thread->userAvatar = f.server.baseUrl() + "avatar/a.png";
    QLabel *label = f.in->headerAvatarLabel();
    f.in->selectThread(thread);
    QTRY_VERIFY_WITH_TIMEOUT(!label->pixmap().isNull(), 10000);
    const QImage shown = label->pixmap().toImage();

    // Opened again while the service fails: the face stays, not even a turn blank.
    f.server.route("GET", "/avatar/a.png", failure);
    f.in->selectThread(thread);
    QCOMPARE(label->pixmap().toImage(), shown);
    QTest::qWait(300);
    QVERIFY(!label->isHidden());
    QCOMPARE(label->pixmap().toImage(), shown);

    // Another address that fails shows its thread's letter rather than this thread's face.
    f.server.route("GET", "/avatar/b.png", failure);
    auto other = ThreadPtr::create(QStringLiteral("b"));
    other->title = QStringLiteral("乙方客服");
    other->userAvatar = f.server.baseUrl() + "avatar/b.png";
    f.in->selectThread(other);
    QVERIFY(label->pixmap().isNull());
    QCOMPARE(label->text(), QStringLiteral("乙"));
    QVERIFY(f.waitForRequestsTo("/avatar/b.png", 1));
    QTest::qWait(200);
    QVERIFY(label->pixmap().isNull());
    QVERIFY(!label->isHidden());
    QCOMPARE(label->text(), QStringLiteral("乙"));
}

void ChatThreadsTest::theHeaderShowsTheLetterUntilTheFaceComes_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("letter");
    QTest::newRow("a name") << QStringLiteral("小王") << QStringLiteral("小");
    QTest::newRow("behind a direction mark") << QStringLiteral("\u202E\u200Bwang") << QStringLiteral("w");
    QTest::newRow("nothing that shows") << QStringLiteral("\u200B") << QStringLiteral("澜");
}

// A stalled avatar: the header shows the title's letter while the face is held back, and the
// face takes its place when it comes.
void ChatThreadsTest::theHeaderShowsTheLetterUntilTheFaceComes()
{
    QFETCH(QString, title);
    QFETCH(QString, letter);
    Page f;
    QVERIFY(f.start());
    QImage face(40, 40, QImage::Format_ARGB32);
    face.fill(Qt::green);
    f.server.route("GET", "/avatar/slow.png", HttpReply::raw(200, png(face), "image/png").held());
    auto thread = ThreadPtr::create(QStringLiteral("s"));
    thread->title = title;
    thread->userAvatar = f.server.baseUrl() + "avatar/slow.png";
    QLabel *label = f.in->headerAvatarLabel();
    f.in->selectThread(thread);
    QVERIFY(f.server.waitForHeld(1));
    QTest::qWait(100);
    QVERIFY(!label->isHidden());
    QVERIFY(label->pixmap().isNull());
    QCOMPARE(label->text(), letter);

    f.server.releaseAll();
    QTRY_VERIFY_WITH_TIMEOUT(!label->pixmap().isNull(), 10000);
    QCOMPARE(label->pixmap().toImage().pixelColor(18, 18), QColor(Qt::green));
}

void ChatThreadsTest::aThreadWithoutAnAvatarShowsItsLetterInTheHeader_data()
{
    QTest::addColumn<QString>("avatar");
    QTest::newRow("no address") << QString();
    QTest::newRow("only blanks") << QStringLiteral("  ");
    QTest::newRow("an address that is refused") << QStringLiteral("javascript:alert(1)");
}

// Opened after a thread whose face showed: the header shows this thread's letter, not nothing
// and not the other face.
void ChatThreadsTest::aThreadWithoutAnAvatarShowsItsLetterInTheHeader()
{
    QFETCH(QString, avatar);
    Page f;
    QVERIFY(f.start());
    QImage face(40, 40, QImage::Format_ARGB32);
    face.fill(Qt::green);
    f.server.route("GET", "/avatar/a.png", HttpReply::raw(200, png(face), "image/png"));
    auto withFace = ThreadPtr::create(QStringLiteral("a"));
    withFace->userAvatar = f.server.baseUrl() + "avatar/a.png";
    QLabel *label = f.in->headerAvatarLabel();
    f.in->selectThread(withFace);
    QTRY_VERIFY_WITH_TIMEOUT(!label->pixmap().isNull(), 10000);

    auto faceless = ThreadPtr::create(QStringLiteral("b"));
    faceless->title = QStringLiteral("乙方客服");
    faceless->userAvatar = avatar;
    f.in->selectThread(faceless);
    QVERIFY(!label->isHidden());
    QVERIFY(label->pixmap().isNull());
    QCOMPARE(label->text(), QStringLiteral("乙"));
    QTest::qWait(100);
    QVERIFY(label->pixmap().isNull());
    QCOMPARE(label->text(), QStringLiteral("乙"));
}

void ChatThreadsTest::pinAndMuteToggles_data()
{
    QTest::addColumn<bool>("mute");
    QTest::addColumn<bool>("flag");     // top, or isMuted
    QTest::addColumn<bool>("isPinned");
    QTest::addColumn<bool>("asked");    // the value the request carries
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<bool>("kept");     // the request's value stays
    const HttpReply accepted = HttpReply::envelope(200, QJsonObject{});
    const HttpReply refused = HttpReply::json(200, QJsonObject{{"code", 500}, {"message", "busy"}});
    const HttpReply lost = HttpReply::closeWithoutAnswer();
    QTest::newRow("pin: neither set asks true") << false << false << false << true << accepted << true;
    QTest::newRow("pin: top set asks false") << false << true << false << false << accepted << true;
    QTest::newRow("pin: pinned by the service asks false") << false << false << true << false << accepted << true;
    QTest::newRow("pin refused is taken back") << false << false << false << true << refused << false;
    QTest::newRow("pin lost in transport is taken back") << false << false << false << true << lost << false;
    QTest::newRow("mute asks the opposite") << true << false << false << true << accepted << true;
    QTest::newRow("unmute refused is taken back") << true << true << false << false << refused << false;
    QTest::newRow("mute lost in transport is taken back") << true << false << false << true << lost << false;
}

void ChatThreadsTest::pinAndMuteToggles()
{
    QFETCH(bool, mute);
    QFETCH(bool, flag);
    QFETCH(bool, isPinned);
    QFETCH(bool, asked);
    QFETCH(HttpReply, reply);
    QFETCH(bool, kept);
    Page f;
    QVERIFY(f.start());
    ChatActions::Prompts user;
    f.page->setPrompts(user.make());
    QVERIFY(f.loadFirstPage(QJsonArray{threadJson("A"), threadJson("B")}, 2, true));
    const ThreadPtr thread = f.in->threads().at(0);
    (mute ? thread->isMuted : thread->top) = flag;
    thread->isPinned = isPinned;
    const QString path = mute ? QStringLiteral("/api/v1/thread/update/mute") : QStringLiteral("/api/v1/thread/update/top");
    f.server.route("POST", path, reply);
    QSignalSpy updated(f.threadApi.get(), &ThreadApi::threadUpdated);

    if (mute)
        f.in->toggleThreadMute(thread);
    else
        f.in->toggleThreadTop(thread);
    // Shown at once, on a new row over the same record.
    const auto shownFlag = [&] {
        const ThreadPtr shown = f.in->rows().at(0)->thread();
        return mute ? shown->isMuted : shown->top;
    };
    QCOMPARE(f.in->rows().at(0)->thread(), thread);
    QCOMPARE(shownFlag(), asked);
    QCOMPARE(thread->isPinned, isPinned);
    QVERIFY(f.waitForRequestsTo(path, 1));
    QCOMPARE(f.requestsTo(path).at(0).jsonBody(), (QJsonObject{{"uid", "A"}, {mute ? "mute" : "top", asked}}));

    if (kept) {
        QTRY_COMPARE_WITH_TIMEOUT(updated.size(), 1, 10000);
        QCOMPARE(shownFlag(), asked);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(shownFlag(), flag, 10000);
        QVERIFY(!f.log().filter(QRegularExpression(mute ? "^WARN 会话免打扰更新失败: A, " : "^WARN 会话置顶更新失败: A, ")).isEmpty());
    }
    QCOMPARE(user.boxes().size(), kept ? 0 : 1);
    QCOMPARE(f.in->rowUids(), (QStringList{"A", "B"}));
}

void ChatThreadsTest::aRefusedPinOrMuteChangesNothingAndSaysSo_data()
{
    QTest::addColumn<QString>("entry"); // chosen on the row of uid
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QStringList>("shownAtOnce");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("said"); // the box's text; empty: whatever the network said
    const HttpReply withReason = HttpReply::envelope(500, QJsonValue::Null, QStringLiteral("i18n.error"));
    const HttpReply withoutReason = HttpReply::json(200, QJsonObject{{"code", 403}});
    const HttpReply lost = HttpReply::closeWithoutAnswer();
    const struct
    {
        const char *name;
        const char *entry;
        const char *uid;
        QStringList shownAtOnce;
    } entries[] = {
        {"pin", "置顶会话", "C", {"C", "P1", "P2", "A", "B"}},
        {"unpin", "取消置顶", "P2", {"P1", "P2", "A", "B", "C"}},
        {"mute", "消息免打扰", "A", PinsOrder},
        {"unmute", "取消免打扰", "B", PinsOrder},
    };
    for (const auto &e : entries) {
        QTest::addRow("%s refused with a reason", e.name)
            << e.entry << e.uid << e.shownAtOnce << withReason << QStringLiteral("操作失败，请稍后重试");
        QTest::addRow("%s refused without one", e.name)
            << e.entry << e.uid << e.shownAtOnce << withoutReason << QStringLiteral("服务器拒绝了请求");
        QTest::addRow("%s lost in transport", e.name) << e.entry << e.uid << e.shownAtOnce << lost << QString();
    }
}

// The row shows the choice at once; refused, or never answered, the list is as it was (order,
// flags, marks) and a box says why, in the service's words through the catalogue.
void ChatThreadsTest::aRefusedPinOrMuteChangesNothingAndSaysSo()
{
    QFETCH(QString, entry);
    QFETCH(QString, uid);
    QFETCH(QStringList, shownAtOnce);
    QFETCH(HttpReply, reply);
    QFETCH(QString, said);
    PinsPage p;
    QVERIFY(p.start(reply));
    QCOMPARE(p.f.in->rowUids(), PinsOrder);
    QCOMPARE(p.flags(), PinsFlags);

    QVERIFY(p.choose(uid, entry));
    QCOMPARE(p.f.in->rowUids(), shownAtOnce);
    QVERIFY(p.flags() != PinsFlags);
    QVERIFY(p.user.boxes().isEmpty());
    p.letGo(reply);

    const QString title = entry.contains(QStringLiteral("置顶")) ? QStringLiteral("会话置顶更新失败")
                                                                 : QStringLiteral("会话免打扰更新失败");
    QVERIFY(p.waitForFailure(title, uid));
    QCOMPARE(p.f.in->rowUids(), PinsOrder);
    QCOMPARE(p.f.in->filteredThreads().size(), PinsOrder.size());
    QCOMPARE(p.flags(), PinsFlags);
    QCOMPARE(p.user.boxes().size(), 1);
    const QStringList box = p.user.boxes().constFirst().split(QLatin1Char('|'));
    QCOMPARE(box.value(1), title);
    if (said.isEmpty())
        QVERIFY2(!box.value(2).isEmpty(), qPrintable(p.user.boxes().constFirst()));
    else
        QCOMPARE(box.value(2), said);
}

void ChatThreadsTest::aRefusedPinGoesBackAmongWhatMovedMeanwhile_data()
{
    QTest::addColumn<QString>("entry"); // chosen on the row of uid
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("meanwhile"); // a message for that thread
    QTest::addColumn<QStringList>("before"); // the list just before the refusal
    QTest::addColumn<QStringList>("after");
    QTest::newRow("pin C, then a message moves B up")
        << "置顶会话" << "C" << "B" << QStringList{"C", "P1", "P2", "B", "A"} << QStringList{"P1", "P2", "B", "A", "C"};
    QTest::newRow("pin A, then a message moves C up")
        << "置顶会话" << "A" << "C" << QStringList{"A", "P1", "P2", "C", "B"} << QStringList{"P1", "P2", "C", "A", "B"};
    QTest::newRow("pin B, then a message for B itself")
        << "置顶会话" << "B" << "B" << QStringList{"B", "P1", "P2", "A", "C"} << QStringList{"P1", "P2", "B", "A", "C"};
    QTest::newRow("unpin P2, then a message moves A up")
        << "取消置顶" << "P2" << "A" << QStringList{"P1", "A", "P2", "B", "C"} << QStringList{"P1", "P2", "A", "B", "C"};
}

// What the refused change did is put back, and only that: a row a message moved meanwhile keeps
// its new place.
void ChatThreadsTest::aRefusedPinGoesBackAmongWhatMovedMeanwhile()
{
    QFETCH(QString, entry);
    QFETCH(QString, uid);
    QFETCH(QString, meanwhile);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    PinsPage p;
    const HttpReply refused = HttpReply::envelope(500, QJsonValue::Null, QStringLiteral("i18n.error"));
    QVERIFY(p.start(refused));
    QVERIFY(p.choose(uid, entry));

    p.f.in->followThreadMessage(peerText(QStringLiteral("m-1"), meanwhile, QStringLiteral("新消息")));
    QCoreApplication::processEvents();
    QCOMPARE(p.f.in->rowUids(), before);
    p.letGo(refused);

    QVERIFY(p.waitForFailure(QStringLiteral("会话置顶更新失败"), uid));
    QCOMPARE(p.f.in->rowUids(), after);
    QCOMPARE(p.user.boxes().size(), 1);
    QCOMPARE(p.f.in->filteredThreads().size(), after.size());
    for (const QString &pinned : {QStringLiteral("P1"), QStringLiteral("P2")})
        QVERIFY(p.row(pinned)->thread()->top);
    QVERIFY(!p.row(QStringLiteral("A"))->thread()->top && !p.row(QStringLiteral("B"))->thread()->top
            && !p.row(QStringLiteral("C"))->thread()->top);
}

void ChatThreadsTest::aRowShowsWhatTheServiceKeeps_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QStringList>("choices"); // chosen on the row one after the other, the first unanswered
    QTest::addColumn<QString>("answers");     // one a request that goes, in turn: (a)ccepted or (r)efused
    QTest::addColumn<QString>("sent");        // the values those requests carry: 1 or 0
    QTest::addColumn<bool>("kept");           // what the service keeps
    QTest::addColumn<QStringList>("order");   // the list once all is answered
    const QString pin = QStringLiteral("置顶会话");
    const QString unpin = QStringLiteral("取消置顶");
    const QString mute = QStringLiteral("消息免打扰");
    const QString unmute = QStringLiteral("取消免打扰");
    const QStringList pinnedC{"C", "P1", "P2", "A", "B"};
    const QStringList cFirstUnpinned{"P1", "P2", "C", "A", "B"};
    QTest::newRow("pin taken") << "C" << QStringList{pin} << "a" << "1" << true << pinnedC;
    QTest::newRow("pin refused") << "C" << QStringList{pin} << "r" << "1" << false << PinsOrder;
    QTest::newRow("pin taken, unpin refused") << "C" << QStringList{pin, unpin} << "ar" << "10" << true << pinnedC;
    QTest::newRow("pin and unpin taken") << "C" << QStringList{pin, unpin} << "aa" << "10" << false << cFirstUnpinned;
    QTest::newRow("pin refused, the unpin meanwhile is what the service holds")
        << "C" << QStringList{pin, unpin} << "r" << "1" << false << cFirstUnpinned;
    QTest::newRow("pin refused, the pin chosen again goes") << "C" << QStringList{pin, unpin, pin} << "ra" << "11"
                                                           << true << pinnedC;
    QTest::newRow("pin refused twice") << "C" << QStringList{pin, unpin, pin} << "rr" << "11" << false << PinsOrder;
    QTest::newRow("pin, unpin, pin: the last is what the service took")
        << "C" << QStringList{pin, unpin, pin} << "a" << "1" << true << pinnedC;
    QTest::newRow("unpin refused") << "P2" << QStringList{unpin} << "r" << "0" << true << PinsOrder;
    QTest::newRow("unpin taken, pin refused") << "P1" << QStringList{unpin, pin} << "ar" << "01" << false
                                              << QStringList{"P2", "P1", "A", "B", "C"};
    QTest::newRow("mute taken") << "A" << QStringList{mute} << "a" << "1" << true << PinsOrder;
    QTest::newRow("mute taken, unmute refused") << "A" << QStringList{mute, unmute} << "ar" << "10" << true
                                                << PinsOrder;
    QTest::newRow("mute, unmute, mute: the last is what the service took")
        << "A" << QStringList{mute, unmute, mute} << "a" << "1" << true << PinsOrder;
    QTest::newRow("mute and unmute taken") << "A" << QStringList{mute, unmute} << "aa" << "10" << false << PinsOrder;
    QTest::newRow("mute refused, the unmute meanwhile is what the service holds")
        << "A" << QStringList{mute, unmute} << "r" << "1" << false << PinsOrder;
    QTest::newRow("unmute taken, mute refused") << "B" << QStringList{unmute, mute} << "ar" << "01" << false
                                                << PinsOrder;
}

// Choices made one after the other on a row while the first is unanswered: they go one at a time,
// the ones made meanwhile as the latest. Once all is answered, the mark, the menu, the row's place
// and the page's flag say what the service keeps, and stay so as messages move the rows; the top
// row is the one a click there opens.
void ChatThreadsTest::aRowShowsWhatTheServiceKeeps()
{
    QFETCH(QString, uid);
    QFETCH(QStringList, choices);
    QFETCH(QString, answers);
    QFETCH(QString, sent);
    QFETCH(bool, kept);
    QFETCH(QStringList, order);
    const bool pin = choices.constFirst().contains(QStringLiteral("置顶"));
    const QString path = pin ? QStringLiteral("/api/v1/thread/update/top") : QStringLiteral("/api/v1/thread/update/mute");
    const HttpReply accepted = HttpReply::envelope(200, QJsonObject{});
    const HttpReply refused = HttpReply::envelope(500, QJsonValue::Null, QStringLiteral("i18n.error"));
    PinsPage p;
    QVERIFY(p.start(accepted));
    // Unread messages show as a count, or as a dot on a muted thread.
    p.held(uid)->unreadCount = 3;
    p.f.in->updateThreadList();

    // Each request is held with the answer it gets, that answer chosen before it goes.
    const auto replyTo = [&](qsizetype request) {
        return HttpReply(request < answers.size() && answers.at(request) == QLatin1Char('r') ? refused : accepted).held();
    };
    p.answer(replyTo(0));
    QVERIFY(p.choose(uid, choices.constFirst()));
    for (qsizetype i = 1; i < choices.size(); ++i)
        QVERIFY2(p.pick(uid, choices.at(i)), qPrintable(choices.at(i)));
    for (qsizetype request = 0; request < answers.size(); ++request) {
        QVERIFY(p.f.server.waitForHeld(1, 10000));
        p.answer(replyTo(request + 1));
        QVERIFY(p.answerChoice(int(request)));
        if (request + 1 < answers.size())
            p.heldChoices << int(request + 1);
    }
    const ThreadFlagRequests::Flag flag = pin ? ThreadFlagRequests::Flag::Top : ThreadFlagRequests::Flag::Mute;
    QVERIFY(!p.f.in->flagGoingOn(flag, uid));
    QStringList carried;
    for (const HttpRequestRecord &request : p.f.requestsTo(path))
        carried << QString::number(int(request.jsonBody().value(pin ? "top" : "mute").toBool()));
    QCOMPARE(carried.join(QString()), sent);

    const auto checkRows = [&](const QStringList &expected) {
        QCOMPARE(p.f.in->rowUids(), expected);
        QCOMPARE(p.f.in->filteredThreads().size(), expected.size());
        const ThreadPtr thread = p.held(uid);
        QVERIFY(thread);
        QCOMPARE(p.row(uid)->thread(), thread);
        QCOMPARE(pin ? thread->top : thread->isMuted, kept);
        const QString mark = pin ? QStringLiteral("pinnedLabel") : QStringLiteral("mutedLabel");
        QCOMPARE(p.row(uid)->findChild<QLabel *>(mark)->isVisibleTo(p.row(uid)), kept);
        QVERIFY2(!p.flags().join(' ').contains(QStringLiteral("differs")), qPrintable(p.flags().join(' ')));
        if (!pin) {
            QCOMPARE(p.f.page->isThreadMuted(uid), kept);
            QCOMPARE(badgeOf(*p.f.in, uid), kept ? QString() : QStringLiteral("3"));
        }
    };
    checkRows(order);
    if (QTest::currentTestFailed())
        return;
    const QString offered = pin ? (kept ? QStringLiteral("取消置顶") : QStringLiteral("置顶会话"))
                                : (kept ? QStringLiteral("取消免打扰") : QStringLiteral("消息免打扰"));
    QVERIFY2(p.menuOf(uid).contains(offered), qPrintable(p.menuOf(uid).join(' ')));
    QCOMPARE(p.user.boxes().size(), int(answers.count(QLatin1Char('r'))));

    // A message moves another thread up to the head of those not pinned; the rest stay.
    const QString mover = uid == QLatin1String("B") ? QStringLiteral("A") : QStringLiteral("B");
    QStringList moved = order;
    moved.removeAll(mover);
    qsizetype pinnedCount = 0;
    for (const QString &other : std::as_const(moved)) {
        const bool pinned = other == uid && pin ? kept : other.startsWith(QLatin1Char('P'));
        pinnedCount += pinned ? 1 : 0;
    }
    moved.insert(pinnedCount, mover);
    p.f.in->followThreadMessage(peerText(QStringLiteral("m-1"), mover, QStringLiteral("新消息")));
    QCoreApplication::processEvents();
    checkRows(moved);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(rowsStandOnTheirItems(*p.f.in));
    QCOMPARE(p.clickItemAt(int(moved.size()) - 1), moved.constLast());
    QCOMPARE(p.clickItemAt(0), moved.constFirst());
}

void ChatThreadsTest::aChoiceOnItsWayOutlivesARefreshedPage_data()
{
    QTest::addColumn<QString>("entry"); // chosen on the row of uid
    QTest::addColumn<QString>("uid");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QStringList>("meanwhile"); // the list once the page came
    QTest::addColumn<QStringList>("order");     // once the answer came
    QTest::addColumn<bool>("kept");
    // Pinned on a page, a thread goes where the page has it among the pinned ones.
    const QStringList pinnedC{"P1", "P2", "C", "A", "B"};
    QTest::newRow("pin taken") << "置顶会话" << "C" << true << pinnedC << pinnedC << true;
    QTest::newRow("pin refused") << "置顶会话" << "C" << false << pinnedC << PinsOrder << false;
    QTest::newRow("unpin taken") << "取消置顶" << "P1" << true << QStringList{"P2", "P1", "A", "B", "C"}
                                 << QStringList{"P2", "P1", "A", "B", "C"} << false;
    QTest::newRow("mute taken") << "消息免打扰" << "A" << true << PinsOrder << PinsOrder << true;
    QTest::newRow("unmute refused") << "取消免打扰" << "B" << false << PinsOrder << PinsOrder << true;
}

// The window's 刷新会话 brings a page that lists the thread as it was before the choice: the row
// shows the choice still on its way, and the answer applies to the record the list holds now.
void ChatThreadsTest::aChoiceOnItsWayOutlivesARefreshedPage()
{
    QFETCH(QString, entry);
    QFETCH(QString, uid);
    QFETCH(bool, taken);
    QFETCH(QStringList, meanwhile);
    QFETCH(QStringList, order);
    QFETCH(bool, kept);
    const bool pin = entry.contains(QStringLiteral("置顶"));
    const HttpReply reply = taken ? HttpReply::envelope(200, QJsonObject{})
                                  : HttpReply::envelope(500, QJsonValue::Null, QStringLiteral("i18n.error"));
    PinsPage p;
    QVERIFY(p.start(reply));
    const ThreadPtr before = p.held(uid);
    const bool chosen = !(pin ? before->top : before->isMuted);
    QVERIFY(p.choose(uid, entry));

    p.f.page->setThreads(PinsPage::refreshedPage());
    QVERIFY(p.held(uid) != before);
    const auto check = [&](const QStringList &expected, bool value) {
        QCOMPARE(p.f.in->rowUids(), expected);
        QCOMPARE(pin ? p.held(uid)->top : p.held(uid)->isMuted, value);
        QVERIFY2(!p.flags().join(' ').contains(QStringLiteral("differs")), qPrintable(p.flags().join(' ')));
        const QString offered = pin ? (value ? QStringLiteral("取消置顶") : QStringLiteral("置顶会话"))
                                    : (value ? QStringLiteral("取消免打扰") : QStringLiteral("消息免打扰"));
        QVERIFY2(p.menuOf(uid).contains(offered), qPrintable(offered));
        if (!pin)
            QCOMPARE(p.f.page->isThreadMuted(uid), value);
    };
    check(meanwhile, chosen);
    if (QTest::currentTestFailed())
        return;

    QVERIFY(p.answerChoice(0));
    check(order, kept);
    QCOMPARE(p.user.boxes().size(), taken ? 0 : 1);
}

void ChatThreadsTest::anAnswerAfterAChangeOfUserLeavesNoTrace_data()
{
    QTest::addColumn<QString>("entry"); // chosen on the row of uid
    QTest::addColumn<QString>("uid");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("then"); // chosen on the row too before the change, waiting its turn
    const HttpReply withReason = HttpReply::envelope(500, QJsonValue::Null, QStringLiteral("i18n.error"));
    const HttpReply withoutReason = HttpReply::json(200, QJsonObject{{"code", 403}});
    const HttpReply lost = HttpReply::closeWithoutAnswer();
    const HttpReply taken = HttpReply::envelope(200, QJsonObject{});
    QTest::newRow("pin taken") << "置顶会话" << "C" << taken << QString();
    QTest::newRow("pin refused with a reason") << "置顶会话" << "C" << withReason << QString();
    QTest::newRow("pin refused without one") << "置顶会话" << "C" << withoutReason << QString();
    QTest::newRow("pin lost in transport") << "置顶会话" << "C" << lost << QString();
    QTest::newRow("mute refused") << "消息免打扰" << "A" << withReason << QString();
    QTest::newRow("unmute lost in transport") << "取消免打扰" << "B" << lost << QString();
    QTest::newRow("pin taken, an unpin waiting") << "置顶会话" << "C" << taken << "取消置顶";
    QTest::newRow("mute refused, an unmute waiting") << "消息免打扰" << "A" << withReason << "取消免打扰";
}

// A pin or mute of the previous user answered after another signed in: the new user's list is not
// touched, no box shows, and the log, emptied at the change, holds nothing of it.
void ChatThreadsTest::anAnswerAfterAChangeOfUserLeavesNoTrace()
{
    QFETCH(QString, entry);
    QFETCH(QString, uid);
    QFETCH(HttpReply, reply);
    QFETCH(QString, then);
    PinsPage p;
    QVERIFY(p.start(reply));
    QVERIFY(p.choose(uid, entry));
    if (!then.isEmpty())
        QVERIFY(p.pick(uid, then));
    p.f.page->setCurrentUser(user(QStringLiteral("u-2")));
    LogSink::clear();
    QVERIFY(p.f.loadFirstPage(QJsonArray{threadJson("X", "X"), threadJson(uid, uid)}, 2, true));
    const QStringList flags = p.flags();
    p.letGo(reply);

    QVERIFY(QTest::qWaitFor([&] { return p.answersRead() > 0; }, 10000));
    QCoreApplication::processEvents();
    QCOMPARE(p.f.in->rowUids(), (QStringList{"X", uid}));
    QCOMPARE(p.flags(), flags);
    QVERIFY(p.user.boxes().isEmpty());
    const QStringList lines = ZvTest::sinkMessages(QStringLiteral("ChatPage"));
    QVERIFY2(lines.filter(QStringLiteral("更新失败")).isEmpty(), qPrintable(lines.filter(QStringLiteral("更新失败")).join('\n')));
    // Nothing waits to go for the previous user: the peer was asked the first choice alone (sent
    // again by the network layer when its connection closed unanswered).
    const bool pin = entry.contains(QStringLiteral("置顶"));
    QVERIFY(!p.f.in->flagGoingOn(pin ? ThreadFlagRequests::Flag::Top : ThreadFlagRequests::Flag::Mute, uid));
    const QString path = pin ? QStringLiteral("/api/v1/thread/update/top") : QStringLiteral("/api/v1/thread/update/mute");
    const QJsonObject first = p.f.requestsTo(path).constFirst().jsonBody();
    for (const HttpRequestRecord &request : p.f.requestsTo(path))
        QCOMPARE(request.jsonBody(), first);
}

void ChatThreadsTest::aChoiceReachesTheServiceInTheOrderMade_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QStringList>("choices"); // on the row in turn; "|": once all is answered
    QTest::addColumn<int>("slowArrival");
    QTest::addColumn<int>("refusedArrival");
    QTest::addColumn<bool>("kept");         // the user's last choice the service took
    QTest::addColumn<QStringList>("order"); // the list once all is answered
    const QString pin = QStringLiteral("置顶会话");
    const QString unpin = QStringLiteral("取消置顶");
    QTest::newRow("pin then unpin, the pin slow") << "C" << QStringList{pin, unpin} << 0 << -1 << false
                                                  << QStringList{"P1", "P2", "C", "A", "B"};
    QTest::newRow("unpin then pin, the unpin slow") << "P2" << QStringList{unpin, pin} << 0 << -1 << true
                                                    << QStringList{"P2", "P1", "A", "B", "C"};
    QTest::newRow("mute then unmute, the mute slow")
        << "A" << QStringList{QStringLiteral("消息免打扰"), QStringLiteral("取消免打扰")} << 0 << -1 << false << PinsOrder;
    QTest::newRow("pin, unpin, pin, the unpin slow") << "C" << QStringList{pin, unpin, pin} << 1 << -1 << true
                                                     << QStringList{"C", "P1", "P2", "A", "B"};
    QTest::newRow("pin then unpin, the pin slow, then a pin refused")
        << "C" << QStringList{pin, unpin, QStringLiteral("|"), pin} << 0 << 2 << false
        << QStringList{"P1", "P2", "C", "A", "B"};
}

// Two connections give no order: whatever the service takes in late, the row's mark, menu and place
// and the page's flag end as what it applied last, the user's last choice unless refused.
void ChatThreadsTest::aChoiceReachesTheServiceInTheOrderMade()
{
    QFETCH(QString, uid);
    QFETCH(QStringList, choices);
    QFETCH(int, slowArrival);
    QFETCH(int, refusedArrival);
    QFETCH(bool, kept);
    QFETCH(QStringList, order);
    const bool pin = choices.constFirst().contains(QStringLiteral("置顶"));
    const ThreadFlagRequests::Flag flag = pin ? ThreadFlagRequests::Flag::Top : ThreadFlagRequests::Flag::Mute;
    PinsPage p;
    QVERIFY(p.start(HttpReply::envelope(200, QJsonObject{})));
    ApplyingService service(p.f.server);
    service.slowArrival = slowArrival;
    service.refusedArrival = refusedArrival;
    const auto answeredRead = [&] {
        return p.answersRead() == service.arrivals - (service.slow ? 1 : 0);
    };
    const auto allAnswered = [&] {
        return QTest::qWaitFor([&] { return answeredRead() && !service.slow && !p.f.in->flagGoingOn(flag, uid); },
                               3 * ApplyingService::TakingInMs + 10000);
    };

    for (const QString &choice : std::as_const(choices)) {
        if (choice == QLatin1String("|")) {
            QVERIFY(allAnswered());
            continue;
        }
        // A choice made while the service is slow goes at once or waits; any other reaches it.
        QVERIFY(QTest::qWaitFor(answeredRead, 10000));
        const int before = service.arrivals;
        QVERIFY2(p.pick(uid, choice), qPrintable(choice));
        if (!service.slow)
            QVERIFY(QTest::qWaitFor([&] { return service.arrivals > before; }, 10000));
    }
    QVERIFY(allAnswered());
    QCoreApplication::processEvents();

    QVERIFY(!service.applied.isEmpty());
    QCOMPARE(service.applied.constLast(), kept);
    p.checkShows(uid, pin, kept, order);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(p.user.boxes().size(), refusedArrival < 0 ? 0 : 1);
}

void ChatThreadsTest::aLaterChoiceGoesWhateverBecameOfTheOneBefore_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QStringList>("choices"); // on the row in turn, the later ones while the first is on its way
    QTest::addColumn<QString>("script");      // see ScriptedService
    QTest::addColumn<bool>("readFails");
    QTest::addColumn<QString>("duringRead"); // chosen on the row while the thread is read
    QTest::addColumn<QString>("sent");       // the values the service took in, in turn
    QTest::addColumn<bool>("held");          // what the service holds in the end
    QTest::addColumn<bool>("shown");         // what the row shows in the end
    QTest::addColumn<QStringList>("order");  // the list in the end
    QTest::addColumn<int>("reads");          // of the thread, for what the service holds
    QTest::addColumn<int>("boxes");
    const QString pin = QStringLiteral("置顶会话");
    const QString unpin = QStringLiteral("取消置顶");
    const QString mute = QStringLiteral("消息免打扰");
    const QString unmute = QStringLiteral("取消免打扰");
    const QStringList p2First{"P2", "P1", "A", "B", "C"};
    const QStringList cFirstUnpinned{"P1", "P2", "C", "A", "B"};
    const QStringList pinnedC{"C", "P1", "P2", "A", "B"};
    QTest::newRow("unpin taken, no answer; the pin meanwhile goes")
        << "P2" << QStringList{unpin, pin} << "sa" << false << QString() << "01" << true << true << p2First << 0 << 0;
    QTest::newRow("pin taken, no answer; the unpin meanwhile goes")
        << "C" << QStringList{pin, unpin} << "sa" << false << QString() << "10" << false << false << cFirstUnpinned << 0 << 0;
    QTest::newRow("mute taken, no answer; the unmute meanwhile goes")
        << "A" << QStringList{mute, unmute} << "sa" << false << QString() << "10" << false << false << PinsOrder << 0 << 0;
    QTest::newRow("pin taken, closed without a byte; the unpin meanwhile goes")
        << "C" << QStringList{pin, unpin} << "ca" << false << QString() << "10" << false << false << cFirstUnpinned << 0 << 0;
    QTest::newRow("unpin lost, closed without a byte; the pin meanwhile goes")
        << "P2" << QStringList{unpin, pin} << "la" << false << QString() << "01" << true << true << p2First << 0 << 0;
    QTest::newRow("unpin taken, no answer; the pin meanwhile refused")
        << "P2" << QStringList{unpin, pin} << "sr" << false << QString() << "01" << false << false << PinsOrder << 1 << 1;
    QTest::newRow("pin taken, no answer, nothing after")
        << "C" << QStringList{pin} << "s" << false << QString() << "1" << true << true << pinnedC << 1 << 0;
    QTest::newRow("unmute taken, no answer, nothing after")
        << "B" << QStringList{unmute} << "s" << false << QString() << "0" << false << false << PinsOrder << 1 << 0;
    QTest::newRow("pin taken, closed without a byte, nothing after")
        << "C" << QStringList{pin} << "c" << false << QString() << "1" << true << true << pinnedC << 1 << 0;
    QTest::newRow("pin lost, nothing after")
        << "C" << QStringList{pin} << "l" << false << QString() << "1" << false << false << PinsOrder << 1 << 1;
    QTest::newRow("mute lost, nothing after")
        << "A" << QStringList{mute} << "l" << false << QString() << "1" << false << false << PinsOrder << 1 << 1;
    QTest::newRow("pin taken, no answer; the unpin chosen while the thread is read goes")
        << "C" << QStringList{pin} << "sa" << false << unpin << "10" << false << false << cFirstUnpinned << 1 << 0;
    QTest::newRow("pin lost; the unpin chosen while the thread is read is what the service holds")
        << "C" << QStringList{pin} << "l" << false << unpin << "1" << false << false << cFirstUnpinned << 1 << 0;
    // Nothing tells what the service did: the row shows what it last said, and a box says so.
    QTest::newRow("pin taken, no answer, the read fails too")
        << "C" << QStringList{pin} << "s" << true << QString() << "1" << true << false << PinsOrder << 1 << 1;
}

// A change that ended without the service's answer leaves what it holds unknown: a choice made
// meanwhile goes whatever it is, and with none the thread is read from the service. The mark, the
// menu, the row's place and the page's flag end as the service holds.
void ChatThreadsTest::aLaterChoiceGoesWhateverBecameOfTheOneBefore()
{
    QFETCH(QString, uid);
    QFETCH(QStringList, choices);
    QFETCH(QString, script);
    QFETCH(bool, readFails);
    QFETCH(QString, duringRead);
    QFETCH(QString, sent);
    QFETCH(bool, held);
    QFETCH(bool, shown);
    QFETCH(QStringList, order);
    QFETCH(int, reads);
    QFETCH(int, boxes);
    const bool pin = choices.constFirst().contains(QStringLiteral("置顶"));
    const ThreadFlagRequests::Flag flag = pin ? ThreadFlagRequests::Flag::Top : ThreadFlagRequests::Flag::Mute;
    PinsPage p;
    QVERIFY(p.start(HttpReply::envelope(200, QJsonObject{})));
    ScriptedService service(p.f.server, uid, script, readFails);
    service.holdRead = !duringRead.isEmpty();
    // What sends nothing ends as the client's timeout says.
    p.f.client.setTimeout(4000);

    QVERIFY(p.pick(uid, choices.constFirst()));
    QVERIFY(QTest::qWaitFor([&] { return service.arrivals > 0; }, 10000));
    for (qsizetype i = 1; i < choices.size(); ++i)
        QVERIFY2(p.pick(uid, choices.at(i)), qPrintable(choices.at(i)));
    QCOMPARE(service.sent.size(), 1);
    p.f.server.releaseAll();
    if (!duringRead.isEmpty()) {
        QVERIFY(QTest::qWaitFor([&] { return service.reads > 0 && p.f.server.heldCount() == 1; }, 30000));
        QVERIFY2(p.pick(uid, duringRead), qPrintable(duringRead));
        p.f.server.releaseAll();
    }
    QVERIFY(QTest::qWaitFor([&] { return !p.f.in->flagGoingOn(flag, uid); }, 30000));
    QCoreApplication::processEvents();

    QCOMPARE(service.sent, sent);
    QCOMPARE(pin ? service.top : service.muted, held);
    p.checkShows(uid, pin, shown, order);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(p.user.boxes().size(), boxes);
    QCOMPARE(service.reads, reads);
    const QString failure = pin ? QStringLiteral("会话置顶更新失败") : QStringLiteral("会话免打扰更新失败");
    for (const QString &box : p.user.boxes())
        QCOMPARE(box.split(QLatin1Char('|')).value(1), failure);
}

// A pin that got no answer has the thread read; that read answered after another user signed in
// touches nothing of the new user's list, and no box shows.
void ChatThreadsTest::aReadAfterAChangeOfUserLeavesNoTrace()
{
    PinsPage p;
    QVERIFY(p.start(HttpReply::closeWithoutAnswer()));
    p.f.server.route("GET", ThreadDetailPath,
                     HttpReply::envelope(200, threadJson("C", "C", QString(), {{"top", true}})).held());
    QVERIFY(p.choose(QStringLiteral("C"), QStringLiteral("置顶会话")));
    p.letGo(HttpReply::closeWithoutAnswer());
    QVERIFY(QTest::qWaitFor([&] { return p.f.server.heldCount() == 1; }, 10000));
    QCOMPARE(p.f.requestsTo(ThreadDetailPath).size(), 1);

    // As the window does at a change of user: what work begun before logs is dropped.
    p.f.page->setCurrentUser(user(QStringLiteral("u-2")));
    LogSink::startAfresh();
    QVERIFY(p.f.loadFirstPage(QJsonArray{threadJson("X", "X"), threadJson("C", "C")}, 2, true));
    const QStringList flags = p.flags();
    p.f.server.releaseAll();
    QVERIFY(QTest::qWaitFor([&] { return p.f.server.heldCount() == 0 && p.f.server.openConnections() == 0; }, 10000));
    QTest::qWait(100);

    QCOMPARE(p.f.in->rowUids(), (QStringList{"X", "C"}));
    QCOMPARE(p.flags(), flags);
    QVERIFY(p.user.boxes().isEmpty());
    QVERIFY(p.f.log().filter(QStringLiteral("更新失败")).isEmpty());
    QVERIFY(!p.f.in->flagGoingOn(ThreadFlagRequests::Flag::Top, QStringLiteral("C")));
    QCOMPARE(apiLines(QStringLiteral("会话详情")), 0);
}

// Messages that redraw or move a row, search keystrokes that make the rows anew, a pin and a mute
// all show the photo kept from the first download: the peer is asked for nothing more.
void ChatThreadsTest::avatarIsFetchedOnceAcrossRowUpdates()
{
    Page f;
    QVERIFY(f.start());
    QImage face(64, 64, QImage::Format_ARGB32);
    face.fill(QColor("#2A9D8F"));
    const QString avatarPath = QStringLiteral("/avatar/visitor.png");
    const QString topPath = QStringLiteral("/api/v1/thread/update/top");
    const QString mutePath = QStringLiteral("/api/v1/thread/update/mute");
    f.server.route("GET", avatarPath, HttpReply::raw(200, png(face), "image/png"));
    f.server.route("POST", topPath, HttpReply::envelope(200, QJsonObject{}));
    f.server.route("POST", mutePath, HttpReply::envelope(200, QJsonObject{}));
    const QString avatar = f.server.baseUrl() + avatarPath.mid(1);
    const QJsonObject visitor{{"uid", "visitor-1"}, {"nickname", "访客"}, {"avatar", avatar}};
    QVERIFY(f.loadFirstPage(QJsonArray{threadJson("A", "会话 A", QString(), {{"user", visitor}}),
                                       threadJson("B", "会话 B", QString(), {{"user", visitor}}),
                                       threadJson("C", "会话 C")},
                            3, true));
    Zorvanta::MqttMessageHandler handler(nullptr);
    f.page->setMessageHandler(&handler);
    emit f.in->rows().at(0)->clicked();
    QCOMPARE(f.in->currentThread()->uid, QStringLiteral("A"));

    int count = 0;
    // As the main window passes a message on: to the open thread's view, and to its row.
    const auto arrive = [&](const QString &thread) {
        auto message = MessagePtr::create(QStringLiteral("m-%1").arg(++count));
        message->setContent(QStringLiteral("第 %1 条").arg(count));
        message->threadUid = thread;
        message->userUid = QStringLiteral("visitor-1");
        message->userName = QStringLiteral("访客");
        message->userAvatar = avatar;
        message->createdAt = QDateTime::currentDateTime();
        if (f.in->currentThread() && f.in->currentThread()->uid == thread)
            f.page->appendMessage(message);
        emit handler.messageReceived(message);
    };
    // Every row of the visitor shows the photo; the one without an avatar its letter.
    const auto photosShown = [&] {
        for (ThreadListItem *row : f.in->rows()) {
            const bool photo = !row->findChild<QLabel *>(QStringLiteral("avatarLabel"))->pixmap().isNull();
            if (photo != (row->thread()->uid != QLatin1String("C")))
                return false;
        }
        for (MessageBubble *bubble : f.in->bubbles()) {
            if (MessageBubbleAccess(*bubble).avatarLabel()->pixmap().isNull())
                return false;
        }
        return !f.in->headerAvatarLabel()->pixmap().isNull();
    };
    arrive(QStringLiteral("A"));
    QTRY_VERIFY_WITH_TIMEOUT(photosShown(), 10000);
    // One download for each shape shown: row, header and bubble, fewer when they overlapped.
    const int first = int(f.requestsTo(avatarPath).size());
    QVERIFY(first >= 1 && first <= 3);

    for (const char *thread : {"B", "A", "C", "B", "A"})
        arrive(QString::fromLatin1(thread));
    QCOMPARE(f.in->bubbles().size(), 3);
    QCOMPARE(f.in->rowUids(), (QStringList{"A", "B", "C"}));
    QVERIFY(photosShown());
    for (const QString &text : {QStringLiteral("会"), QStringLiteral("会话"), QString()})
        f.in->searchEdit()->setText(text);
    QVERIFY(photosShown());
    const ThreadPtr b = f.in->threads().at(1);
    QCOMPARE(b->uid, QStringLiteral("B"));
    f.in->toggleThreadTop(b);
    QVERIFY(f.waitForRequestsTo(topPath, 1));
    f.in->toggleThreadMute(b);
    QVERIFY(f.waitForRequestsTo(mutePath, 1));
    QTRY_VERIFY_WITH_TIMEOUT(b->top && b->isMuted, 10000);
    QTest::qWait(100);
    QVERIFY(photosShown());
    QCOMPARE(f.requestsTo(avatarPath).size(), first);
}

void ChatThreadsTest::aFailedAvatarIsAskedForOnceAWhile_data()
{
    QTest::addColumn<HttpReply>("failure");
    QTest::newRow("not found") << HttpReply::raw(404, "gone");
    QTest::newRow("not a picture, 2 MiB") << HttpReply::raw(200, QByteArray(2 * 1024 * 1024, 'x'), "image/png");
}

// Ten rows, the open thread's header and its bubbles share an avatar the peer cannot serve.
// Messages that redraw the rows and add bubbles, and search keystrokes that make the rows anew,
// ask the peer nothing for a while; after it the next of them asks once more.
void ChatThreadsTest::aFailedAvatarIsAskedForOnceAWhile()
{
    QFETCH(HttpReply, failure);
    qint64 now = 0;
    PeerFetcher::shared()->setClock([&now] { return now; });
    const auto realClock = qScopeGuard([] { PeerFetcher::shared()->setClock({}); });
    Page f;
    QVERIFY(f.start());
    const QString avatarPath = QStringLiteral("/avatar/missing.png");
    f.server.route("GET", avatarPath, failure);
    const QString avatar = f.server.baseUrl() + avatarPath.mid(1);
    const QJsonObject visitor{{"uid", "visitor-1"}, {"nickname", "访客"}, {"avatar", avatar}};
    QJsonArray threads;
    for (int i = 0; i < 10; ++i)
        threads.append(threadJson(QStringLiteral("T%1").arg(i), QStringLiteral("会话 %1").arg(i), QString(),
                                  {{"user", visitor}}));
    QVERIFY(f.loadFirstPage(threads, 10, true));
    QVERIFY(f.waitForRequestsTo(avatarPath, 1));
    const auto lettersShown = [&] {
        for (ThreadListItem *row : f.in->rows()) {
            auto *label = row->findChild<QLabel *>(QStringLiteral("avatarLabel"));
            if (!label->pixmap().isNull() || label->text() != QStringLiteral("访"))
                return false;
        }
        return f.in->rows().size() == 10;
    };
    QTRY_VERIFY_WITH_TIMEOUT(lettersShown(), 10000);
    Zorvanta::MqttMessageHandler handler(nullptr);
    f.page->setMessageHandler(&handler);
    emit f.in->rows().at(0)->clicked();

    int count = 0;
    const auto arrive = [&](const QString &thread) {
        ++count;
        auto message = peerText(QStringLiteral("m-%1").arg(count), thread, QStringLiteral("第 %1 条").arg(count));
        message->userName = QStringLiteral("访客");
        message->userAvatar = avatar;
        if (f.in->currentThread() && f.in->currentThread()->uid == thread)
            f.page->appendMessage(message);
        emit handler.messageReceived(message);
    };
    // Each one after the last has had its answer, as a user's messages and keystrokes come.
    const auto settled = [] {
        QTest::qWait(50);
        return QTest::qWaitFor([] { return PeerFetcher::shared()->downloadsInFlight() == 0; }, 10000);
    };
    for (const char *thread : {"T0", "T3", "T0", "T7", "T0"}) {
        arrive(QString::fromLatin1(thread));
        QVERIFY(settled());
    }
    for (const QString &text : {QStringLiteral("会"), QStringLiteral("会话"), QString()}) {
        f.in->searchEdit()->setText(text);
        QVERIFY(settled());
    }
    QVERIFY(lettersShown());
    QCOMPARE(f.in->bubbles().size(), 3);
    for (MessageBubble *bubble : f.in->bubbles())
        QCOMPARE(MessageBubbleAccess(*bubble).avatarLabel()->text(), QStringLiteral("访"));
    QCOMPARE(f.requestsTo(avatarPath).size(), 1);

    // After the while: one message, and one request for all that show the address.
    now += PeerFetcher::FailureMemory;
    arrive(QStringLiteral("T0"));
    QVERIFY(f.waitForRequestsTo(avatarPath, 2));
    f.in->searchEdit()->setText(QStringLiteral("会"));
    QTest::qWait(300);
    QVERIFY(lettersShown());
    QCOMPARE(f.requestsTo(avatarPath).size(), 2);
}

// A thread opened again while its sender's avatar stalls shows the new bubbles' faces from the
// download already under way: the peer sees one connection for it.
void ChatThreadsTest::aReopenedThreadJoinsTheStalledAvatar()
{
    Page f;
    QVERIFY(f.start());
    const QString avatarPath = QStringLiteral("/avatar/stalled.png");
    QImage face(40, 40, QImage::Format_ARGB32);
    face.fill(QColor("#E76F51"));
    f.server.route("GET", avatarPath, HttpReply::raw(200, png(face), "image/png").held());
    QJsonArray history;
    for (int i = 0; i < 10; ++i) {
        QJsonObject message = messageJson(QStringLiteral("h-%1").arg(i), QStringLiteral("第 %1 条").arg(i),
                                          QDateTime::currentDateTime().addSecs(i - 60).toString(Qt::ISODate),
                                          QStringLiteral("visitor-1"), QStringLiteral("A"));
        message.insert("userAvatar", f.server.baseUrl() + avatarPath.mid(1));
        history.append(message);
    }
    f.server.route("GET", HistoryPath, historyPage(history));
    QVERIFY(f.loadFirstPage(QJsonArray{threadJson("A"), threadJson("B")}, 2, true));

    emit f.in->rows().at(0)->clicked();
    QTRY_COMPARE_WITH_TIMEOUT(f.in->bubbles().size(), 10, 10000);
    QVERIFY(f.server.waitForHeld(1));
    emit f.in->rows().at(1)->clicked();
    emit f.in->rows().at(0)->clicked();
    QVERIFY(f.waitForRequestsTo(HistoryPath, 3));
    QTRY_VERIFY_WITH_TIMEOUT(f.in->bubbles().size() == 10 && f.in->currentThread()->uid == "A", 10000);
    QTest::qWait(300);
    QCOMPARE(f.requestsTo(avatarPath).size(), 1);

    f.server.releaseAll();
    const auto facesShown = [&] {
        const QList<MessageBubble *> bubbles = f.in->bubbles();
        return std::all_of(bubbles.cbegin(), bubbles.cend(), [](MessageBubble *bubble) {
            return !MessageBubbleAccess(*bubble).avatarLabel()->pixmap().isNull();
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(facesShown(), 10000);
    QCOMPARE(f.requestsTo(avatarPath).size(), 1);
}

// A peer names an avatar of its own for each message and sends them a byte every 200 ms. The
// bubbles show the letter meanwhile; once the thread is left and the grace has passed, the peer
// sees every connection closed.
void ChatThreadsTest::aLeftThreadsTrickledAvatarsEndAfterTheGrace()
{
    PeerFetcher::shared()->setGrace(500);
    const auto realGrace = qScopeGuard([] { PeerFetcher::shared()->setGrace(PeerFetcher::Grace); });
    Page f;
    QVERIFY(f.start());
    HttpTestServer peer;
    QVERIFY(peer.listen());
    peer.setHandler([](const ZvTest::HttpRequestRecord &) {
        return std::optional<HttpReply>(
            HttpReply::raw(200, QByteArray(64 * 1024, 'p'), "image/png").trickled(1, 200));
    });
    QJsonArray history;
    for (int i = 0; i < 10; ++i) {
        QJsonObject message = messageJson(QStringLiteral("h-%1").arg(i), QStringLiteral("第 %1 条").arg(i),
                                          QDateTime::currentDateTime().addSecs(i - 60).toString(Qt::ISODate),
                                          QStringLiteral("visitor-1"), QStringLiteral("A"));
        message.insert("userAvatar", peer.baseUrl() + QStringLiteral("face-%1.png").arg(i));
        history.append(message);
    }
    f.server.route("GET", HistoryPath, historyPage(history));
    QVERIFY(f.loadFirstPage(QJsonArray{threadJson("A"), threadJson("B")}, 2, true));

    emit f.in->rows().at(0)->clicked();
    QTRY_COMPARE_WITH_TIMEOUT(f.in->bubbles().size(), 10, 10000);
    // One host: the client opens six connections to it and queues the rest.
    QTRY_COMPARE_WITH_TIMEOUT(peer.openConnections(), 6, 10000);
    for (MessageBubble *bubble : f.in->bubbles()) {
        const QLabel *label = MessageBubbleAccess(*bubble).avatarLabel();
        QCOMPARE(label->text(), QStringLiteral("访"));
        QVERIFY(label->pixmap().isNull());
    }

    // Thread B says nothing yet.
    f.server.route("GET", HistoryPath, historyPage(QJsonArray()));
    emit f.in->rows().at(1)->clicked();
    QVERIFY(f.waitForRequestsTo(HistoryPath, 2));
    QTRY_VERIFY_WITH_TIMEOUT(f.in->bubbles().isEmpty() && f.in->currentThread()->uid == "B", 10000);
    QTRY_COMPARE_WITH_TIMEOUT(peer.openConnections(), 0, 10000);
    QCOMPARE(PeerFetcher::shared()->downloadsInFlight(), 0);
    QCOMPARE(peer.requestCount(), 6);
}

void ChatThreadsTest::changeOfUserEmptiesThePageButKeepsPaging()
{
    Page f;
    QVERIFY(f.start());
    QVERIFY(f.loadFirstPage(threadRange("a", 5), 90, false));
    emit f.in->rows().at(3)->clicked();
    QVERIFY(f.in->currentThread());
    QVERIFY(f.in->inputEdit()->isEnabled());
    f.in->inputEdit()->setPlainText(QStringLiteral("draft"));
    auto quoted = MessagePtr::create(QStringLiteral("m-1"));
    f.in->startQuoteReply(quoted);

    // The same user again changes nothing.
    f.page->setCurrentUser(user(QStringLiteral("u-1")));
    QCOMPARE(f.in->rowUids().size(), 5);

    f.page->setCurrentUser(user(QStringLiteral("u-2")));
    QVERIFY(f.in->rowUids().isEmpty());
    QVERIFY(!f.in->loadMoreItem());
    QVERIFY(!f.in->currentThread());
    QVERIFY(f.in->inputEdit()->toPlainText().isEmpty());
    QVERIFY(!f.in->inputEdit()->isEnabled());
    QVERIFY(!f.in->sendButton()->isEnabled());
    QVERIFY(f.in->chatTitleLabel()->text().isEmpty());
    QVERIFY(f.in->headerAvatarLabel()->isHidden());
    QVERIFY(!f.in->quotedMessage());
    QVERIFY(f.in->quoteBar()->isHidden());
    QCOMPARE(f.in->currentUser()->uid, QStringLiteral("u-2"));
    QCOMPARE(f.in->currentPage(), 0);
    QCOMPARE(f.in->totalThreads(), 90);
    QVERIFY(!f.in->isLastPage());
}

void ChatThreadsTest::thePromptComesBackWhenTheOpenThreadGoes_data()
{
    QTest::addColumn<QString>("leaving");
    QTest::newRow("the group is left") << "group left";
    QTest::newRow("signed out") << "signed out";
    QTest::newRow("another user signs in") << "another user";
}

// With the open thread gone the chat view is as before any thread was opened: the prompt alone,
// shown in the middle, and it stays when the view is closed again with nothing open.
void ChatThreadsTest::thePromptComesBackWhenTheOpenThreadGoes()
{
    QFETCH(QString, leaving);
    Page f;
    QVERIFY(f.start());
    f.page->resize(1000, 700);
    f.page->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.page.get()));
    QVERIFY(f.loadFirstPage({threadJson("t-a"), threadJson("t-g", "售后群", "org/group/g-1")}, 2, true));
    f.server.route("GET", HistoryPath,
                   historyPage({messageJson("m-1", "群里的消息", "2025-06-18 14:00:00", "visitor-1", "t-g")}));
    const auto row = [&f](const QString &uid) -> ThreadListItem * {
        for (ThreadListItem *item : f.in->rows()) {
            if (item->thread()->uid == uid)
                return item;
        }
        return nullptr;
    };
    QVERIFY(row("t-g"));
    emit row("t-g")->clicked();
    QTRY_VERIFY_WITH_TIMEOUT(f.in->bubble("m-1") && f.in->bubble("m-1")->isVisible(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!f.in->emptyStateLabel(), 5000);

    const auto showsThePromptAlone = [&f] {
        // What the view let go of is gone before it is looked at.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QLabel *prompt = f.in->emptyStateLabel();
        QVERIFY(prompt);
        QTRY_VERIFY_WITH_TIMEOUT(prompt->isVisible(), 5000);
        QCOMPARE(prompt->text(), QStringLiteral("选择会话开始聊天"));
        QVBoxLayout *messages = f.in->messagesLayout();
        QCOMPARE(messages->count(), 2);
        QCOMPARE(messages->itemAt(0)->widget(), prompt);
        QVERIFY(messages->itemAt(1)->spacerItem());
        QCOMPARE(f.in->messagesContainer()->findChildren<QLabel *>().size(), 1);
        QVERIFY(f.in->bubblesByUid().isEmpty());
        // In the middle of the view, as before any thread was opened.
        QWidget *view = f.in->chatScrollArea()->viewport();
        const QPoint centre = prompt->mapTo(view, prompt->rect().center());
        QVERIFY2(qAbs(centre.x() - view->width() / 2) <= 2, qPrintable(QString::number(centre.x())));
        QVERIFY2(qAbs(centre.y() - view->height() / 2) <= 40, qPrintable(QString::number(centre.y())));
    };
    if (leaving == QLatin1String("group left"))
        f.page->removeThreadsOfTopic(QStringLiteral("org/group/g-1"));
    else
        f.page->setCurrentUser(leaving == QLatin1String("signed out") ? UserPtr() : user(QStringLiteral("u-2")));
    QVERIFY(!f.in->currentThread());
    showsThePromptAlone();
    if (QTest::currentTestFailed())
        return;
    // Closed again with nothing open: one prompt still.
    f.page->setCurrentUser(user(QStringLiteral("u-3")));
    showsThePromptAlone();
}

void ChatThreadsTest::activationReloadsTheList()
{
    Page f;
    QVERIFY(f.start());
    f.server.route("GET", ThreadQueryPath, threadPage(threadRange("a", 2), 0, 2, true));
    QSignalSpy loaded(f.page.get(), &ChatPage::threadsLoaded);
    f.page->onPageActivated();
    f.page->onPageActivated();
    QVERIFY(f.waitForRequestsTo(ThreadQueryPath, 2));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, 10000);
    QCOMPARE(f.log().filter("INFO 会话页面被激活").size(), 2);

    // Without a thread API the list cannot load and says so.
    ChatPage bare;
    QSignalSpy failed(&bare, &ChatPage::threadLoadFailed);
    bare.onPageActivated();
    QCOMPARE(failed.size(), 0);
    ChatPageAccess(bare).loadThreads();
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("ThreadApi 未设置"));
}

void ChatThreadsTest::reloadShowsNoBadgeOnTheOpenThread_data()
{
    QTest::addColumn<QString>("reload");
    QTest::newRow("the chat tab") << "activation";
    QTest::newRow("the window's list (刷新会话, sign-in)") << "window";
    QTest::newRow("a further page") << "more";
}

// The service may still count the open thread unread (its read mark on the way, or refused):
// whatever page brings it, its row shows no badge, while the others keep theirs.
void ChatThreadsTest::reloadShowsNoBadgeOnTheOpenThread()
{
    QFETCH(QString, reload);
    Page f;
    QVERIFY(f.start());
    const auto counted = [](const QString &uid, int unread) {
        return threadJson(uid, QString(), QString(), QJsonObject{{"unreadCount", unread}});
    };
    const auto badge = [&f](const QString &uid) {
        for (ThreadListItem *row : f.in->rows()) {
            if (row->thread()->uid != uid)
                continue;
            auto *label = row->findChild<QLabel *>(QStringLiteral("unreadBadge"));
            return label->isVisibleTo(row) ? label->text() : QStringLiteral("(none)");
        }
        return QStringLiteral("(no row)");
    };
    QVERIFY(f.loadFirstPage(QJsonArray{counted("A", 4), counted("B", 2)}, 2, true));
    QCOMPARE(badge("A"), QStringLiteral("4"));
    // Where the user sees it: only then is the open thread read.
    f.page->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.page.get()));
    emit f.in->rows().at(0)->clicked();
    QCOMPARE(f.in->currentThread()->uid, QStringLiteral("A"));
    QCOMPARE(badge("A"), QStringLiteral("(none)"));

    const QJsonArray reloaded{counted("B", 2), counted("A", 5)};
    if (reload == QLatin1String("activation")) {
        f.server.route("GET", ThreadQueryPath, threadPage(reloaded, 0, 2, true));
        const int asked = int(f.requestsTo(ThreadQueryPath).size());
        f.page->onPageActivated();
        QVERIFY(f.waitForRequestsTo(ThreadQueryPath, asked + 1));
        QTRY_VERIFY_WITH_TIMEOUT(!f.in->isLoadingMore(), 10000);
    } else if (reload == QLatin1String("window")) {
        QList<ThreadPtr> threads;
        for (const QJsonValue &thread : reloaded)
            threads << ThreadPtr::create(Thread::fromJson(thread.toObject()));
        f.page->setThreads(threads);
    } else {
        // A moved to the second page: the first no longer holds the open thread.
        QVERIFY(f.loadFirstPage(QJsonArray{reloaded.at(0)}, 2, false));
        f.server.setHandler(pagesByNumber({{1, threadPage(QJsonArray{reloaded.at(1)}, 1, 2, true)}}));
        f.in->loadMoreThreads();
        QTRY_VERIFY_WITH_TIMEOUT(f.in->isLastPage(), 10000);
    }
    QCOMPARE(f.in->rowUids(), (QStringList{"B", "A"}));
    QCOMPARE(badge("A"), QStringLiteral("(none)"));
    QCOMPARE(badge("B"), QStringLiteral("2"));
}

void ChatThreadsTest::aThreadTheServiceCountsUnreadWhileOpenIsMarkedReadAgain_data()
{
    QTest::addColumn<QString>("says");
    QTest::addColumn<int>("unread");
    QTest::newRow("a first page says 5") << "page" << 5;
    QTest::newRow("the window's list (刷新会话) says 5") << "window" << 5;
    QTest::newRow("a further page says 5") << "more" << 5;
    QTest::newRow("its reading says 5") << "reading" << 5;
    QTest::newRow("a first page says 0") << "page" << 0;
    QTest::newRow("its reading says 0") << "reading" << 0;
}

// The service took the read mark of the open thread and still counts it unread (the mark came
// before the message it names): told so by a page or a reading while the thread is open, the
// page marks it read again up to its newest message, once for what said so; told 0, it says
// nothing more.
void ChatThreadsTest::aThreadTheServiceCountsUnreadWhileOpenIsMarkedReadAgain()
{
    QFETCH(QString, says);
    QFETCH(int, unread);
    Page f;
    QVERIFY(startOnScreen(f));
    auto service = std::make_shared<CountingService>();
    f.server.setHandler(countingService(service));
    QVERIFY(f.loadFirstPage(QJsonArray{countedThread("A", 4), countedThread("B", 0)}, 2, true));
    QVERIFY(openFromRow(f, "A"));
    QVERIFY(f.waitForRequestsTo(ReadPath, 1));
    QCOMPARE(readMarks(f), QStringList{"A/a-2"});

    const QJsonArray counted{countedThread("A", unread), countedThread("B", 0)};
    if (says == QLatin1String("page")) {
        QVERIFY(f.loadFirstPage(counted, 2, true));
    } else if (says == QLatin1String("window")) {
        QList<ThreadPtr> threads;
        for (const QJsonValue &thread : counted)
            threads << ThreadPtr::create(Thread::fromJson(thread.toObject()));
        f.page->setThreads(threads);
    } else if (says == QLatin1String("more")) {
        QVERIFY(f.loadFirstPage(QJsonArray{counted.at(1)}, 2, false));
        service->furtherPage = threadPage(QJsonArray{counted.at(0)}, 1, 2, true);
        f.in->loadMoreThreads();
        QTRY_VERIFY_WITH_TIMEOUT(f.in->isLastPage(), 10000);
    } else {
        // Opened again from its row: its details are read anew.
        service->detailUnread = unread;
        QVERIFY(openFromRow(f, "A"));
        QVERIFY(f.waitForRequestsTo(HistoryPath, 2));
    }
    QCOMPARE(f.in->currentThread()->uid, QStringLiteral("A"));
    const QStringList expected = unread > 0 ? QStringList{"A/a-2", "A/a-2"} : QStringList{"A/a-2"};
    QVERIFY(f.waitForRequestsTo(ReadPath, int(expected.size())));
    // Given the time another mark would take to come, none comes.
    QTest::qWait(300);
    QCOMPARE(readMarks(f), expected);
    QCOMPARE(badgeOf(*f.in, "A"), QStringLiteral("(none)"));
}

void ChatThreadsTest::aThreadTheServiceCountsUnreadIsMarkedReadAgainWhenOpened_data()
{
    QTest::addColumn<int>("unread");
    QTest::newRow("its row counts 5") << 5;
    QTest::newRow("its row counts 0") << 0;
}

// A thread read, left, and listed again with 5 unread: opening it marks it read again up to its
// newest message, which its mark named before; listed with none, opening it marks nothing.
void ChatThreadsTest::aThreadTheServiceCountsUnreadIsMarkedReadAgainWhenOpened()
{
    QFETCH(int, unread);
    Page f;
    QVERIFY(startOnScreen(f));
    f.server.setHandler(countingService(std::make_shared<CountingService>()));
    QVERIFY(f.loadFirstPage(QJsonArray{countedThread("A", 4), countedThread("B", 0)}, 2, true));
    QVERIFY(openFromRow(f, "A"));
    QVERIFY(f.waitForRequestsTo(ReadPath, 1));
    QVERIFY(openFromRow(f, "B"));
    QVERIFY(f.waitForRequestsTo(ReadPath, 2));
    QCOMPARE(readMarks(f), (QStringList{"A/a-2", "B/b-1"}));

    QVERIFY(f.loadFirstPage(QJsonArray{countedThread("A", unread), countedThread("B", 0)}, 2, true));
    QCOMPARE(badgeOf(*f.in, "A"), unread > 0 ? QString::number(unread) : QStringLiteral("(none)"));
    QVERIFY(openFromRow(f, "A"));
    QVERIFY(f.waitForRequestsTo(HistoryPath, 3));
    QStringList expected{"A/a-2", "B/b-1"};
    if (unread > 0)
        expected << "A/a-2";
    QVERIFY(f.waitForRequestsTo(ReadPath, int(expected.size())));
    QTest::qWait(300);
    QCOMPARE(readMarks(f), expected);
    QCOMPARE(badgeOf(*f.in, "A"), QStringLiteral("(none)"));
}

// Pinning or muting from a row's menu changes that thread alone: the open thread stays open,
// the row keeps its unread count, and the service hears of no reading.
void ChatThreadsTest::aRowMenuActsWithoutOpeningItsThread()
{
    Page f;
    QVERIFY(startOnScreen(f));
    const auto counted = [](const QString &uid, int unread) {
        return threadJson(uid, QString(), QString(), QJsonObject{{"unreadCount", unread}});
    };
    QVERIFY(f.loadFirstPage(QJsonArray{counted("A", 3), counted("B", 0)}, 2, true));
    f.server.route("GET", HistoryPath, historyPage({}));
    f.server.route("POST", "/api/v1/thread/update/mute", HttpReply::envelope(200, QJsonObject{}));
    f.server.route("POST", "/api/v1/thread/update/top", HttpReply::envelope(200, QJsonObject{}));
    QTest::mouseClick(f.in->rows().at(1), Qt::LeftButton);
    QCOMPARE(f.in->currentThread()->uid, QStringLiteral("B"));
    QVERIFY(f.waitForRequestsTo(HistoryPath, 1));
    QSignalSpy selected(f.page.get(), &ChatPage::threadSelected);

    QVERIFY(chooseFromRowMenu(f.in->rows().at(0), QStringLiteral("消息免打扰")));
    QVERIFY(f.waitForRequestsTo("/api/v1/thread/update/mute", 1));
    QVERIFY(chooseFromRowMenu(f.in->rows().at(0), QStringLiteral("置顶会话")));
    QVERIFY(f.waitForRequestsTo("/api/v1/thread/update/top", 1));
    QTest::qWait(200);

    const ThreadPtr a = f.in->threads().at(0);
    QCOMPARE(a->uid, QStringLiteral("A"));
    QVERIFY(a->isMuted);
    QVERIFY(a->top);
    QCOMPARE(selected.size(), 0);
    QCOMPARE(f.in->currentThread()->uid, QStringLiteral("B"));
    QCOMPARE(f.in->chatTitleLabel()->text(), QStringLiteral("会话 B"));
    QCOMPARE(a->unreadCount, 3);
    // Muted, the count shows as a dot.
    QCOMPARE(badgeOf(*f.in, "A"), QString());
    QVERIFY(!f.in->rows().at(0)->isSelected());
    QVERIFY(f.in->rows().at(1)->isSelected());
    QCOMPARE(f.requestsTo(HistoryPath).size(), 1);
    QCOMPARE(f.requestsTo(ThreadDetailPath).size(), 1);
    QVERIFY(f.requestsTo("/api/v1/message/read").isEmpty());
}

// 产品讨论组, A, B, 王强 and C on screen, nothing open; a thread opened answers with a visitor's
// message and takes read marks and mutes.
bool startBusyDesk(Page &f)
{
    if (!startOnScreen(f)
        || !f.loadFirstPage(QJsonArray{threadJson("group", "产品讨论组"), threadJson("A"), threadJson("B"),
                                       threadJson("wq", "王强"), threadJson("C")},
                            5, true))
        return false;
    f.server.route("GET", HistoryPath,
                   historyPage(QJsonArray{messageJson("h-1", "在吗", "2025-06-18 10:00:00", "visitor-1")}));
    f.server.route("POST", ReadPath, HttpReply::envelope(200, true));
    f.server.route("POST", "/api/v1/thread/update/mute", HttpReply::envelope(200, QJsonObject{}));
    return true;
}

ThreadListItem *rowOf(ChatPageAccess &in, const QString &uid)
{
    for (ThreadListItem *row : in.rows()) {
        if (row->thread()->uid == uid)
            return row;
    }
    return nullptr;
}

void ChatThreadsTest::aRowMenuStaysWhileItsRowMoves_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("order"); // the rows once it is made
    QTest::addColumn<QString>("entry");     // the menu's second entry then
    QTest::addColumn<bool>("mute");         // what choosing it asks of the service
    const QString mute = QStringLiteral("消息免打扰");
    QTest::newRow("200 messages move its row up") << "burst wq 200" << QStringList{"wq", "group", "A", "B", "C"} << mute << true;
    QTest::newRow("a message below moves its row down")
        << "burst C 1" << QStringList{"C", "group", "A", "B", "wq"} << mute << true;
    QTest::newRow("a busy desk: three rounds to all five threads")
        << "busy" << QStringList{"B", "C", "group", "A", "wq"} << mute << true;
    QTest::newRow("control: a row above it moves, it stays put")
        << "burst B 3" << QStringList{"B", "group", "A", "wq", "C"} << mute << true;
    QTest::newRow("a search makes its row again") << "search" << QStringList{"wq"} << mute << true;
    QTest::newRow("a new list puts it first") << "list" << QStringList{"wq", "C", "B", "A", "group"} << mute << true;
    QTest::newRow("a new list has it muted: the entry says so")
        << "list muted" << QStringList{"wq", "C", "B", "A", "group"} << QStringLiteral("取消免打扰") << false;
}

// 王强's menu is open while messages move his row, a search or a new list makes it again: the
// menu stays where it opened, its entry says what choosing it does now, and the user's click on it
// (as the window system hands a click to the window under the pointer) is the menu's, not the row
// now under it: no thread opens, none is marked read, and 王强's thread alone is asked once.
void ChatThreadsTest::aRowMenuStaysWhileItsRowMoves()
{
    QFETCH(QString, change);
    QFETCH(QStringList, order);
    QFETCH(QString, entry);
    QFETCH(bool, mute);
    Page f;
    QVERIFY(startBusyDesk(f));
    const QString mutePath = QStringLiteral("/api/v1/thread/update/mute");
    QSignalSpy selected(f.page.get(), &ChatPage::threadSelected);

    bool heldTheClick = false;
    QPointer<QMenu> menu = openRowMenu(rowOf(*f.in, "wq"), &heldTheClick);
    QVERIFY2(!heldTheClick, "the right-click returned only once its menu closed");
    QVERIFY(menu);
    const auto cleanup = qScopeGuard([&menu] {
        if (menu)
            menu->close();
    });
    const QPoint entryAt = menu->mapToGlobal(menu->actionGeometry(menu->actions().at(1)).center());

    const QStringList words = change.split(QLatin1Char(' '));
    if (words.first() == QLatin1String("burst")) {
        for (int i = 0; i < words.at(2).toInt(); ++i)
            f.in->followThreadMessage(peerText(QStringLiteral("m%1").arg(i), words.at(1), QStringLiteral("第 %1 条").arg(i)));
    } else if (change == QLatin1String("busy")) {
        int sent = 0;
        for (int round = 0; round < 3; ++round) {
            for (const char *uid : {"wq", "A", "group", "C", "B"})
                f.in->followThreadMessage(peerText(QStringLiteral("m%1").arg(sent++), uid, QStringLiteral("在吗")));
            QTest::qWait(20);
        }
    } else if (change == QLatin1String("search")) {
        f.in->searchEdit()->setText(QStringLiteral("王强"));
    } else {
        const QJsonObject muted = words.size() > 1 ? QJsonObject{{"isMuted", true}} : QJsonObject{};
        QVERIFY(f.loadFirstPage(QJsonArray{threadJson("wq", "王强", QString(), muted), threadJson("C"), threadJson("B"),
                                           threadJson("A"), threadJson("group", "产品讨论组")},
                                5, true));
    }
    QTest::qWait(50);
    QCOMPARE(f.in->rowUids(), order);
    if (menu)
        QCOMPARE(menu->actions().at(1)->text(), entry);

    QWindow *window = f.page->windowHandle();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, f.page->mapFromGlobal(entryAt));
    QTRY_VERIFY(!f.requestsTo(mutePath).isEmpty() || !selected.isEmpty());
    // A thread the click opened is read: its mark goes once its history has come.
    if (!selected.isEmpty())
        f.waitForRequestsTo(ReadPath, 1);
    QTest::qWait(200);
    QStringList elsewhere; // what the click did besides the menu's choice
    for (const QList<QVariant> &signal : std::as_const(selected))
        elsewhere << QStringLiteral("opened ") + signal.at(0).value<ThreadPtr>()->uid;
    for (const QString &mark : readMarks(f))
        elsewhere << QStringLiteral("marked read ") + mark;
    QCOMPARE(elsewhere.join(QStringLiteral(", ")), QString());
    QVERIFY(!f.in->currentThread());
    QVERIFY(f.requestsTo(HistoryPath).isEmpty());
    QStringList asked;
    for (const HttpRequestRecord &r : f.requestsTo(mutePath))
        asked << r.jsonBody().value("uid").toString() + (r.jsonBody().value("mute").toBool() ? ":mute" : ":unmute");
    QCOMPARE(asked, QStringList{QStringLiteral("wq") + (mute ? ":mute" : ":unmute")});
    QStringList muted;
    for (const ThreadPtr &thread : f.in->threads()) {
        if (thread->isMuted)
            muted << thread->uid;
    }
    QCOMPARE(muted, mute ? QStringList{"wq"} : QStringList());
    QTRY_VERIFY(menu.isNull());
    QVERIFY(!QApplication::activePopupWidget());
}

void ChatThreadsTest::aRowMenuClosesOnlyWhenItsThreadLeaves_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("a new list without it") << "list";
    QTest::newRow("its group left") << "left";
    QTest::newRow("a search leaves its row out") << "search";
    QTest::newRow("another user signs in") << "user";
}

// 王强's menu is open when his thread leaves the list (or the rows shown), or another user signs
// in: the menu closes and nothing it offered goes.
void ChatThreadsTest::aRowMenuClosesOnlyWhenItsThreadLeaves()
{
    QFETCH(QString, change);
    Page f;
    QVERIFY(startBusyDesk(f));
    const QString mutePath = QStringLiteral("/api/v1/thread/update/mute");
    bool heldTheClick = false;
    QPointer<QMenu> menu = openRowMenu(rowOf(*f.in, "wq"), &heldTheClick);
    QVERIFY(menu);
    const auto cleanup = qScopeGuard([&menu] {
        if (menu)
            menu->close();
    });

    if (change == QLatin1String("list"))
        QVERIFY(f.loadFirstPage(QJsonArray{threadJson("group", "产品讨论组"), threadJson("A"), threadJson("B"), threadJson("C")}, 4, true));
    else if (change == QLatin1String("left"))
        f.page->removeThreadsOfTopic(QStringLiteral("org/agent/wq"));
    else if (change == QLatin1String("search"))
        f.in->searchEdit()->setText(QStringLiteral("产品"));
    else
        f.page->setCurrentUser(ChatFlow::user(QStringLiteral("u-2")));
    QTRY_VERIFY(menu.isNull());
    QVERIFY(!QApplication::activePopupWidget());
    QTest::qWait(100);
    QVERIFY(f.requestsTo(mutePath).isEmpty());
}

void ChatThreadsTest::aRowIsNotHighlightedOnceItsMenuCloses_data()
{
    QTest::addColumn<QString>("entry"); // empty: the menu is dismissed
    QTest::newRow("dismissed") << QString();
    QTest::newRow("消息免打扰 chosen") << QStringLiteral("消息免打扰");
}

// t1 open, t2 right-clicked: once its menu closes, with the pointer still where it was, t2 looks
// like any row that is neither open nor hovered, though the window system hands the pointer back
// to it (an Enter); it is highlighted again once the pointer moves over it, and no longer once
// it leaves. Only the open row stays marked throughout.
void ChatThreadsTest::aRowIsNotHighlightedOnceItsMenuCloses()
{
    QFETCH(QString, entry);
    Page f;
    QVERIFY(startOnScreen(f));
    QVERIFY(f.loadFirstPage(threadRange("t", 4), 4, true));
    f.server.route("GET", HistoryPath, historyPage({}));
    f.server.route("POST", "/api/v1/thread/update/mute", HttpReply::envelope(200, QJsonObject{}));
    QTest::mouseClick(f.in->rows().at(1), Qt::LeftButton);
    QCOMPARE(f.in->currentThread()->uid, QStringLiteral("t1"));

    QWindow *window = f.page->windowHandle();
    ThreadListItem *row = f.in->rows().at(2);
    ThreadListItem *plainRow = f.in->rows().at(3);
    const QPoint pointer = row->mapTo(row->window(), QPoint(100, 30));
    // The row's own ground, in its right margin, beside that of a row nobody points at.
    const auto ground = [](ThreadListItem *r) {
        return r->grab().toImage().pixelColor(r->width() - 6, r->height() / 2);
    };
    // From the chat view, wherever an earlier test left the pointer.
    QTest::mouseMove(window, QPoint(700, 400));
    const QColor plain = ground(plainRow);
    QTest::mouseMove(window, pointer);
    QTRY_VERIFY(ground(row) != plain);

    bool looked = false;
    QTimer::singleShot(0, [entry, &looked] {
        looked = true;
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            if (action->text() == entry)
                action->trigger();
        }
        menu->close();
    });
    QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, pointer);
    QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, pointer);
    QTRY_VERIFY(looked);
    QVERIFY(!QApplication::activePopupWidget());
    if (!entry.isEmpty())
        QVERIFY(f.waitForRequestsTo("/api/v1/thread/update/mute", 1));
    // The menu's grab over, the window system reports the pointer over the row again.
    const QPointF local = row->mapFromGlobal(window->mapToGlobal(pointer));
    QEnterEvent back(local, local, QPointF(window->mapToGlobal(pointer)));
    QCoreApplication::sendEvent(row, &back);
    QTest::qWait(50);
    QCOMPARE(ground(row), plain);
    const auto marked = [&f] {
        QStringList uids;
        for (ThreadListItem *r : f.in->rows()) {
            if (r->isSelected() || r->isCurrent())
                uids << r->thread()->uid;
        }
        return uids;
    };
    QCOMPARE(marked(), QStringList{"t1"});

    QTest::mouseMove(window, pointer + QPoint(6, 2));
    QTRY_VERIFY(ground(row) != plain);
    QTest::mouseMove(window, plainRow->mapTo(plainRow->window(), QPoint(100, 30)));
    QTRY_COMPARE(ground(row), plain);
    QCOMPARE(marked(), QStringList{"t1"});
}

void ChatThreadsTest::theKeyboardMovesAndOpensTheCurrentRow_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter (keypad)") << int(Qt::Key_Enter);
}

// Up and Down move a visible mark over the rows without opening them; Return or Enter opens the
// marked row, which is then the one highlighted.
void ChatThreadsTest::theKeyboardMovesAndOpensTheCurrentRow()
{
    QFETCH(int, key);
    Page f;
    QVERIFY(startOnScreen(f));
    QVERIFY(f.loadFirstPage(threadRange("t", 4), 4, true));
    f.server.route("GET", HistoryPath, historyPage({}));
    QTest::mouseClick(f.in->rows().at(0), Qt::LeftButton);
    QCOMPARE(f.in->currentThread()->uid, QStringLiteral("t0"));
    QListWidget *list = f.in->threadList();
    list->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(list->hasFocus());
    // An unmarked row's look, to compare the marked one with.
    const QImage plain = f.in->rows().at(2)->grab().toImage();

    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    const QList<ThreadListItem *> rows = f.in->rows();
    QCOMPARE(list->currentItem()->data(Qt::UserRole).toString(), QStringLiteral("t2"));
    QVERIFY(rows.at(2)->isCurrent());
    QVERIFY(!rows.at(1)->isCurrent());
    QVERIFY2(rows.at(2)->grab().toImage() != plain, "the current row looks like any other");
    // Moving is not opening.
    QCOMPARE(f.in->currentThread()->uid, QStringLiteral("t0"));
    QVERIFY(rows.at(0)->isSelected());

    QTest::keyClick(list, Qt::Key(key));
    QCOMPARE(f.in->currentThread()->uid, QStringLiteral("t2"));
    QCOMPARE(f.in->chatTitleLabel()->text(), QStringLiteral("会话 t2"));
    QVERIFY(f.waitForRequestsTo(HistoryPath, 2));
    QStringList highlighted;
    for (ThreadListItem *row : f.in->rows()) {
        if (row->isSelected())
            highlighted << row->thread()->uid;
    }
    QCOMPARE(highlighted, QStringList{"t2"});
    QVERIFY(list->hasFocus());

    // Up from there, and the focus elsewhere: the mark goes with the focus.
    QTest::keyClick(list, Qt::Key_Up);
    QVERIFY(f.in->rows().at(1)->isCurrent());
    f.in->inputEdit()->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(!f.in->rows().at(1)->isCurrent());
}

QTEST_MAIN(ChatThreadsTest)
#include "tst_chat_threads.moc"
