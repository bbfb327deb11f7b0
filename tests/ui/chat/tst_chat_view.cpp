// The chat view: time texts and separators, the history page with its stale and failed replies,
// messages shown once, and the forward-only status of a shown message.
#include "ChatFlowFixture.h"
#include "ModalPlayer.h"

#include "core/Theme.h"
#include "support/CostComparison.h"
#include "support/SettingsSandbox.h"
#include "support/ImageBytes.h"
#include "ui/chat/BubbleRender.h"
#include "ui/chat/DetailDialogBase.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTextDocument>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <limits>
#include <optional>

using namespace Zorvanta;
using ZvTest::HttpReply;
using ZvTest::HttpRequestRecord;

namespace {

using namespace ChatFlow;

// A time of the local today.
QDateTime today(int hour, int minute, int second = 0)
{
    return QDateTime(QDate::currentDate(), QTime(hour, minute, second));
}

MessagePtr textMessage(const QString &uid, const QDateTime &createdAt, const QString &sender = QStringLiteral("visitor-1"))
{
    auto message = MessagePtr::create(uid);
    message->setContent(QStringLiteral("text of ") + uid);
    message->createdAt = createdAt;
    message->userUid = sender;
    message->userName = QStringLiteral("访客");
    message->status = MessageStatus::SENT;
    return message;
}

QString serverTime(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

MessagePtr imageMessage(const QString &uid, const QDateTime &createdAt, const QString &url)
{
    MessagePtr message = textMessage(uid, createdAt);
    message->type = MessageType::IMAGE;
    message->setContent(QStringLiteral(R"({"url":"%1"})").arg(url));
    return message;
}

QByteArray pngBytes(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QByteArray bytes = ZvTest::encoded(image);
    return bytes;
}

// Where the newest bubble is, in the chat view's viewport.
QRect lastBubbleInViewport(ChatPageAccess &in)
{
    MessageBubble *last = in.bubbles().last();
    return QRect(last->mapTo(in.chatScrollArea()->viewport(), QPoint(0, 0)), last->size());
}

// The scroll bar at its end and the newest bubble's bottom inside the viewport, for good: still
// so once whatever the last change set off has settled.
bool showsItsEnd(ChatPageAccess &in)
{
    QScrollBar *bar = in.chatScrollArea()->verticalScrollBar();
    const auto atEnd = [&] {
        const QRect last = lastBubbleInViewport(in);
        return bar->maximum() > 0 && bar->value() == bar->maximum() && last.bottom() >= 0
            && last.bottom() < in.chatScrollArea()->viewport()->height();
    };
    if (!QTest::qWaitFor(atEnd, 5000))
        return false;
    QTest::qWait(150);
    return atEnd();
}

// The page shown at a window size, with an open thread whose history is empty.
bool showEmptyThread(Page &f, const QSize &window)
{
    f.page->resize(window);
    f.page->show();
    if (!QTest::qWaitForWindowExposed(f.page.get()))
        return false;
    f.server.route("GET", HistoryPath, historyPage(QJsonArray()));
    f.in->selectThread(ThreadPtr::create(QStringLiteral("t-1")));
    return QTest::qWaitFor([&f] { return f.log().contains("WARN 加载消息失败或无消息"); }, 10000);
}

// t-1 (会话一) and t-2 (王强) listed, t-1 open with an empty history.
bool showFirstOfTwoThreads(Page &f)
{
    return f.loadFirstPage(QJsonArray{threadJson("t-1", "会话一"), threadJson("t-2", "王强")}, 2, true)
        && showEmptyThread(f, QSize(900, 640));
}

// Messages of the open thread as the main window and the page's own handler take them, from
// `first` on, one a minute; every fifth is the user's own.
void hearMessages(Page &f, int first, int count)
{
    for (int i = first; i < first + count; ++i) {
        MessagePtr message = textMessage(QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0')),
                                         today(0, 0).addSecs(60 * i), i % 5 == 0 ? QStringLiteral("u-1") : QStringLiteral("visitor-1"));
        message->threadUid = QStringLiteral("t-1");
        f.in->followThreadMessage(message);
        f.page->appendMessage(message);
    }
}

// Until every message appended is in the view and shown.
bool viewSettled(Page &f, const QString &newest)
{
    return QTest::qWaitFor([&] {
        const QList<MessageBubble *> bubbles = f.in->bubbles();
        return !bubbles.isEmpty() && bubbles.last()->message()->uid == newest && bubbles.last()->isVisible();
    }, 120000);
}


const QString PictureUid = QStringLiteral("pic");
const QString PictureWriter = QStringLiteral("visitor-1");

// A 2:1 picture from visitor-1, served at /pic.png and shown in the open thread; null when it
// does not show.
MessageBubble *showPicture(Page &f)
{
    QImage image(QSize(400, 200), QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QByteArray png = ZvTest::encoded(image);
    f.server.setHandler([png](const HttpRequestRecord &request) -> std::optional<HttpReply> {
        if (request.path == QLatin1String("/pic.png"))
            return HttpReply::raw(200, png, "image/png");
        return std::nullopt;
    });
    MessagePtr message = imageMessage(PictureUid, today(0, 0), f.server.baseUrl() + QStringLiteral("pic.png"));
    message->threadUid = QStringLiteral("t-1");
    f.in->followThreadMessage(message);
    f.page->appendMessage(message);
    MessageBubble *bubble = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        bubble = f.in->bubble(PictureUid);
        return bubble && bubble->isVisible() && !MessageBubbleAccess(*bubble).contentLabel()->pixmap().isNull();
    }, 10000);
    return shown ? bubble : nullptr;
}

QPushButton *previewButton(QWidget *preview, const QString &text)
{
    for (QPushButton *button : preview->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

QLabel *previewPicture(QWidget *preview)
{
    auto *area = preview->findChild<QScrollArea *>();
    return area ? qobject_cast<QLabel *>(area->widget()) : nullptr;
}

bool isPreview(QWidget *modal)
{
    return modal->windowTitle() == QStringLiteral("图片预览");
}

// The message of the open thread "t-1" heard and shown; its bubble, null when it does not show.
MessageBubble *showMessage(Page &f, const MessagePtr &message)
{
    message->threadUid = QStringLiteral("t-1");
    f.in->followThreadMessage(message);
    f.page->appendMessage(message);
    MessageBubble *bubble = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        bubble = f.in->bubble(message->uid);
        return bubble && bubble->isVisible();
    }, 10000);
    return shown ? bubble : nullptr;
}

// A text of visitor-1 in the open thread "t-1", shown; null when it does not show.
MessageBubble *showText(Page &f, const QString &uid)
{
    return showMessage(f, textMessage(uid, today(0, 0)));
}

// A goods or order card of visitor-1 in the open thread "t-1", shown, its detail opened by a
// click; null when either does not show.
DetailDialogBase *openCardDetail(Page &f, const QString &uid, MessageType type, MessagePtr *card = nullptr)
{
    MessagePtr message = textMessage(uid, today(0, 0));
    message->type = type;
    message->setContent(QStringLiteral(R"({"title":"保温杯","orderTitle":"订单一","uid":"g-1"})"));
    message->threadUid = QStringLiteral("t-1");
    f.in->followThreadMessage(message);
    f.page->appendMessage(message);
    if (card)
        *card = message;
    MessageBubble *bubble = nullptr;
    if (!QTest::qWaitFor([&] {
            bubble = f.in->bubble(uid);
            return bubble && bubble->isVisible();
        }, 10000))
        return nullptr;
    QTest::mouseClick(MessageBubbleAccess(*bubble).contentLabel(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    const QList<DetailDialogBase *> opened = f.page->window()->findChildren<DetailDialogBase *>();
    if (opened.size() != 1 || !QTest::qWaitForWindowExposed(opened.first()))
        return nullptr;
    return opened.first();
}

// Right-clicks the bubble as the window system delivers it (the press, then the context menu it
// brings); `onMenu` gets its menu once it shows (null when none shows).
void rightClick(MessageBubble *bubble, const std::function<void(QMenu *)> &onMenu)
{
    QTimer::singleShot(0, [onMenu] { onMenu(qobject_cast<QMenu *>(QApplication::activePopupWidget())); });
    QWindow *window = bubble->window()->windowHandle();
    const QPoint at = bubble->mapTo(bubble->window(), bubble->rect().center());
    QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, at);
    QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, at);
}

// The bubble's menu as a right-click opens it; closed, if still open, when it goes out of scope.
struct OpenMenu
{
    explicit OpenMenu(MessageBubble *bubble)
    {
        rightClick(bubble, [this](QMenu *opened) { menu = opened; });
        if (!QTest::qWaitFor([this] { return !menu.isNull(); }, 5000))
            menu.clear();
    }
    ~OpenMenu()
    {
        if (menu)
            menu->close();
    }
    QPointer<QMenu> menu;
};

QAction *menuEntry(QMenu *menu, const QString &text)
{
    for (QAction *action : menu ? menu->actions() : QList<QAction *>()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}
} // namespace

class ChatViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void chatTimeText_data();
    void chatTimeText();
    void separatorsEveryFiveMinutesAndEveryDay_data();
    void separatorsEveryFiveMinutesAndEveryDay();
    void historyIsTheNewestPageShownOldestFirst();
    void lateHistoryForAnotherThreadOrUserIsDropped();
    void aFailedHistorySaysSo_data();
    void aFailedHistorySaysSo();
    void aMessageIsShownOnce();
    void statusOnlyMovesForward_data();
    void statusOnlyMovesForward();
    void theViewReachesItsEnd();
    void rowsKeepTheirNaturalHeight_data();
    void rowsKeepTheirNaturalHeight();
    void bubblesAreAsWideAsTheirText_data();
    void bubblesAreAsWideAsTheirText();
    void longNamesAndQuotesKeepTheViewsWidth();
    void hugeNamesAreBoundedBeforeTheirLabels();
    void theViewKeepsItsNewestRows();
    void aBurstIsBuiltASliceAtATurn();
    void aThreadOpenedDuringABurstShowsItInTimeOrder_data();
    void aThreadOpenedDuringABurstShowsItInTimeOrder();
    void aBurstSaysOnceHowManyItSkipped_data();
    void aBurstSaysOnceHowManyItSkipped();
    void aThemeSwitchCostsWhatTheViewShows();
    void hugePicturesArrivingLeaveTheWindowAnswering();
    void thePreviewStaysOpenWhileTheThreadGoesOn_data();
    void thePreviewStaysOpenWhileTheThreadGoesOn();
    void aPicturesDialogsOutliveItsBubble_data();
    void aPicturesDialogsOutliveItsBubble();
    void aCardsDetailStaysOpenWhileTheThreadGoesOn_data();
    void aCardsDetailStaysOpenWhileTheThreadGoesOn();
    void aBubblesMenuStaysWhenItsBubbleLeavesTheView_data();
    void aBubblesMenuStaysWhenItsBubbleLeavesTheView();
    void aBubblesMenuClosesOnlyWithItsMessageOrUser_data();
    void aBubblesMenuClosesOnlyWithItsMessageOrUser();
    void theForwardChooserOutlivesItsBubble_data();
    void theForwardChooserOutlivesItsBubble();
    void aRecallActsOnlyInItsOwnThread_data();
    void aRecallActsOnlyInItsOwnThread();
    void aRecallClosesOnlyItsOwnThreadsWindows_data();
    void aRecallClosesOnlyItsOwnThreadsWindows();

private:
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void ChatViewTest::initTestCase()
{
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    prepare();
}

void ChatViewTest::chatTimeText_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("text");
    // Now: Wednesday 18 June 2025, 15:00 in Shanghai (the suite's zone).
    const auto at = [](int y, int m, int d, int h, int min) { return QDateTime(QDate(y, m, d), QTime(h, min)); };
    QTest::newRow("same day") << at(2025, 6, 18, 9, 5) << QStringLiteral("09:05");
    QTest::newRow("yesterday") << at(2025, 6, 17, 23, 59) << QStringLiteral("昨天 23:59");
    QTest::newRow("Monday before") << at(2025, 6, 16, 8, 0) << QStringLiteral("星期一 08:00");
    QTest::newRow("six days ago") << at(2025, 6, 12, 10, 0) << QStringLiteral("星期四 10:00");
    QTest::newRow("exactly a week ago") << at(2025, 6, 11, 10, 0) << QStringLiteral("6月11日 10:00");
    QTest::newRow("earlier this year") << at(2025, 1, 2, 7, 30) << QStringLiteral("1月2日 07:30");
    QTest::newRow("another year") << at(2024, 12, 31, 10, 0) << QStringLiteral("2024年12月31日 10:00");
    // Days to come are not this week's weekdays.
    QTest::newRow("tomorrow") << at(2025, 6, 19, 10, 0) << QStringLiteral("6月19日 10:00");
    QTest::newRow("next week") << at(2025, 6, 23, 8, 0) << QStringLiteral("6月23日 08:00");
    QTest::newRow("next year") << at(2026, 1, 5, 10, 0) << QStringLiteral("2026年1月5日 10:00");
    QTest::newRow("a year on, same weekday") << at(2026, 6, 18, 8, 0) << QStringLiteral("2026年6月18日 08:00");
    QTest::newRow("a UTC reading shown in local time")
        << QDateTime(QDate(2025, 6, 17), QTime(16, 30), Qt::UTC) << QStringLiteral("00:30");
    QTest::newRow("invalid") << QDateTime() << QStringLiteral("");
}

void ChatViewTest::chatTimeText()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, text);
    QCOMPARE(ChatPage::formatChatTime(time, QDateTime(QDate(2025, 6, 18), QTime(15, 0))), text);
}

void ChatViewTest::separatorsEveryFiveMinutesAndEveryDay_data()
{
    QTest::addColumn<QList<QDateTime>>("times");
    QTest::addColumn<QStringList>("outline");
    QTest::newRow("4:59 apart: one") << QList<QDateTime>{today(10, 0), today(10, 4, 59)}
                                     << QStringList{"| 10:00", "m0", "m1"};
    QTest::newRow("5:00 apart: two") << QList<QDateTime>{today(10, 0), today(10, 5)}
                                     << QStringList{"| 10:00", "m0", "| 10:05", "m1"};
    QTest::newRow("an invalid time adds none and moves nothing")
        << QList<QDateTime>{today(10, 0), QDateTime(), today(10, 4)} << QStringList{"| 10:00", "m0", "m1", "m2"};
    QTest::newRow("an older message adds none") << QList<QDateTime>{today(10, 10), today(10, 0)}
                                                << QStringList{"| 10:10", "m0", "m1"};
    QTest::newRow("invalid first: none until a valid one")
        << QList<QDateTime>{QDateTime(), today(10, 0)} << QStringList{"m0", "| 10:00", "m1"};
    // No message reads as written on another day than its own, whatever date a peer gives it.
    const QDateTime future(QDate(2099, 12, 31), QTime(23, 0));
    QTest::newRow("a day to come, then today")
        << QList<QDateTime>{today(10, 0), future, today(10, 1)}
        << QStringList{"| 10:00", "m0", "| 2099年12月31日 23:00", "m1", "| 10:01", "m2"};
    QTest::newRow("an older day, then today")
        << QList<QDateTime>{today(10, 0), QDateTime(QDate(2001, 1, 1), QTime(10, 0)), today(10, 1)}
        << QStringList{"| 10:00", "m0", "| 2001年1月1日 10:00", "m1", "| 10:01", "m2"};
    QTest::newRow("past midnight within five minutes")
        << QList<QDateTime>{today(0, 0).addSecs(-120), today(0, 1)} << QStringList{"| 昨天 23:58", "m0", "| 00:01", "m1"};
}

void ChatViewTest::separatorsEveryFiveMinutesAndEveryDay()
{
    QFETCH(QList<QDateTime>, times);
    QFETCH(QStringList, outline);
    Page f;
    QVERIFY(f.start());
    f.in->selectThread(ThreadPtr::create(QStringLiteral("t-1")));
    for (int i = 0; i < times.size(); ++i)
        f.page->appendMessage(textMessage(QStringLiteral("m%1").arg(i), times.at(i)));
    QCOMPARE(f.in->chatOutline(), outline);

    // Separators are centred 12-pixel labels, which the theme switch finds again.
    const QList<QLabel *> labels = f.in->messagesContainer()->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    for (QLabel *label : labels) {
        if (label->text().startsWith(QLatin1String("10:"))) {
            QCOMPARE(label->alignment(), Qt::AlignCenter);
            QCOMPARE(label->styleSheet(), ChatPage::timeSeparatorStyleSheet(false));
        }
    }
}

void ChatViewTest::historyIsTheNewestPageShownOldestFirst()
{
    Page f;
    QVERIFY(f.start());
    f.page->resize(800, 500);
    f.page->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.page.get()));
    // The page's messages were written before the text sent while it comes, which is placed by
    // its time.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-13 * 400);
    QJsonArray newestFirst;
    for (int i = 12; i >= 1; --i)
        newestFirst.append(messageJson(QStringLiteral("h%1").arg(i), QStringLiteral("消息 %1").arg(i),
                                       serverTime(start.addSecs(i * 400))));
    // A preview cut at 20 units keeps the emoji that straddles the cut whole, or drops it.
    newestFirst[0] = messageJson("h12", QString(19, QLatin1Char('x')) + QStringLiteral("😀tail"),
                                 serverTime(start.addSecs(12 * 400)));
    f.server.route("GET", HistoryPath, historyPage(newestFirst).held());
    f.server.route("POST", RestSendPath, HttpReply::envelope(200, messageJson("srv-1", "x", serverTime(today(11, 0)))));
    auto thread = ThreadPtr::create(QStringLiteral("t-1"));
    f.in->selectThread(thread);
    QVERIFY(f.server.waitForHeld(1));
    const HttpRequestRecord asked = f.server.heldRequest(0);
    QCOMPARE(asked.query.queryItemValue("page"), QStringLiteral("0"));
    QCOMPARE(asked.query.queryItemValue("size"), QStringLiteral("50"));
    QCOMPARE(asked.query.queryItemValue("sort"), QStringLiteral("createdAt,desc"));
    QCOMPARE(asked.query.queryItemValue("threadUid"), QStringLiteral("t-1"));

    // Before the page comes: a message received live that the page repeats, and a text sent.
    f.page->appendMessage(textMessage("h12", start.addSecs(12 * 400)));
    f.in->inputEdit()->setPlainText(QStringLiteral("sent early"));
    QMetaObject::invokeMethod(f.page.get(), "onSendMessage");
    QCOMPARE(f.in->bubbles().size(), 2);
    const QString sentUid = f.in->bubbles().at(1)->message()->uid;

    f.server.releaseAll();
    QTRY_COMPARE_WITH_TIMEOUT(f.in->bubbles().size(), 13, 10000);
    QStringList uids;
    for (MessageBubble *bubble : f.in->bubbles())
        uids << bubble->message()->uid;
    QStringList expected;
    for (int i = 1; i <= 12; ++i)
        expected << QStringLiteral("h%1").arg(i);
    QCOMPARE(uids, expected << sentUid);
    QVERIFY(f.in->chatOutline().first().startsWith(QLatin1String("| ")));
    const QStringList log = f.log();
    QVERIFY(log.contains("DEBUG 显示消息 1: uid=h1, type=0, content=消息 1"));
    QVERIFY(log.contains("DEBUG 显示消息 12: uid=h12, type=0, content=" + QString(19, QLatin1Char('x'))));
    QVERIFY(log.contains("INFO 成功加载 12 条消息，开始显示"));
    // Scrolled to the newest.
    QScrollBar *bar = f.in->chatScrollArea()->verticalScrollBar();
    QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0 && bar->value() == bar->maximum(), 5000);
    // The text sent early still takes its outcome.
    QTRY_COMPARE_WITH_TIMEOUT(statusMark(f.in->bubble(sentUid)), QStringLiteral("✓"), 10000);
}

void ChatViewTest::lateHistoryForAnotherThreadOrUserIsDropped()
{
    Page f;
    QVERIFY(f.start());
    QVERIFY(f.loadFirstPage(QJsonArray{threadJson("A", "Title A"), threadJson("B", "Title B")}, 2, true));
    f.server.setHandler([](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.path != HistoryPath)
            return std::nullopt;
        const QString uid = r.query.queryItemValue("threadUid");
        return historyPage(QJsonArray{messageJson(uid + "-1", "from " + uid, serverTime(today(8, 0)), "v", uid)}).held();
    });
    emit f.in->rows().at(0)->clicked();
    emit f.in->rows().at(1)->clicked();
    QVERIFY(f.server.waitForHeld(2));

    // B's history first, then A's late one.
    f.server.release(1);
    QTRY_COMPARE_WITH_TIMEOUT(f.in->chatOutline(), (QStringList{"| 08:00", "B-1"}), 10000);
    const int read = int(f.log().filter("=== queryMessages 回调").size());
    f.server.release(0);
    QTRY_VERIFY_WITH_TIMEOUT(f.server.heldCount() == 0, 5000);
    QTest::qWait(200);
    QCOMPARE(f.log().filter("=== queryMessages 回调").size(), read);
    QCOMPARE(f.in->chatOutline(), (QStringList{"| 08:00", "B-1"}));
    QCOMPARE(f.in->chatTitleLabel()->text(), QStringLiteral("Title B"));

    // A history that arrives after another user signed in shows nothing: the view keeps its prompt.
    emit f.in->rows().at(0)->clicked();
    QVERIFY(f.server.waitForHeld(1));
    f.page->setCurrentUser(user(QStringLiteral("u-2")));
    f.server.releaseAll();
    QTest::qWait(300);
    QCOMPARE(f.in->chatOutline(), QStringList{QStringLiteral("| 选择会话开始聊天")});
}

void ChatViewTest::aFailedHistorySaysSo_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QStringList>("outline");
    const QStringList live{"| 10:00", "live-1"};
    const QStringList failed = live + QStringList{"| 加载消息失败"};
    QTest::newRow("no message: nothing more") << historyPage(QJsonArray()) << live;
    QTest::newRow("refused") << HttpReply::json(200, QJsonObject{{"code", 500}, {"message", "busy"}}) << failed;
    QTest::newRow("refused by status") << HttpReply::json(503, QJsonObject{{"message", "down"}}) << failed;
    QTest::newRow("lost in transport") << HttpReply::closeWithoutAnswer() << failed;
}

void ChatViewTest::aFailedHistorySaysSo()
{
    QFETCH(HttpReply, reply);
    QFETCH(QStringList, outline);
    Page f;
    QVERIFY(f.start());
    f.server.route("GET", HistoryPath, HttpReply(reply).held());
    f.in->selectThread(ThreadPtr::create(QStringLiteral("t-1")));
    QVERIFY(f.server.waitForHeld(1));
    f.page->appendMessage(textMessage("live-1", today(10, 0)));
    f.server.route("GET", HistoryPath, reply);
    f.server.releaseAll();
    QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("WARN 加载消息失败或无消息"), 10000);
    QCOMPARE(f.in->chatOutline(), outline);
    // A message that comes after the failure still comes after its line.
    f.page->appendMessage(textMessage("live-2", today(10, 1)));
    QCOMPARE(f.in->chatOutline(), outline << "live-2");
}

void ChatViewTest::aMessageIsShownOnce()
{
    Page f;
    QVERIFY(f.start());
    f.in->selectThread(ThreadPtr::create(QStringLiteral("t-1")));
    const MessagePtr first = textMessage("m-1", today(10, 0));
    f.page->appendMessage(first);
    f.page->appendMessage(first);
    f.page->appendMessage(textMessage("m-1", today(10, 30))); // the broker's copy of it
    f.page->appendMessage(MessagePtr());
    QCOMPARE(f.in->chatOutline(), (QStringList{"| 10:00", "m-1"}));
    QCOMPARE(f.in->bubble("m-1")->message(), first);
    QCOMPARE(f.in->lastMessageTime(), today(10, 0));
    QVERIFY(f.log().contains("WARN 尝试添加空消息"));

    // Without a uid nothing tells two messages apart: both are shown.
    f.page->appendMessage(textMessage(QString(), today(10, 1)));
    f.page->appendMessage(textMessage(QString(), today(10, 2)));
    QCOMPARE(f.in->bubbles().size(), 3);
}

void ChatViewTest::statusOnlyMovesForward_data()
{
    QTest::addColumn<MessageStatus>("from");
    QTest::addColumn<MessageStatus>("to");
    QTest::addColumn<MessageStatus>("result");
    QTest::addColumn<QString>("shownMark");
    QTest::newRow("sending to sent") << MessageStatus::SENDING << MessageStatus::SENT << MessageStatus::SENT << QStringLiteral("✓");
    QTest::newRow("sent to read") << MessageStatus::SENT << MessageStatus::READ << MessageStatus::READ << QStringLiteral("✓✓");
    QTest::newRow("read stays read") << MessageStatus::READ << MessageStatus::DELIVERED << MessageStatus::READ << QStringLiteral("✓✓");
    QTest::newRow("failed takes delivered") << MessageStatus::FAILED << MessageStatus::DELIVERED << MessageStatus::DELIVERED << QStringLiteral("✓✓");
    QTest::newRow("sent does not fail") << MessageStatus::SENT << MessageStatus::FAILED << MessageStatus::SENT << QStringLiteral("✓");
    QTest::newRow("the same again") << MessageStatus::SENDING << MessageStatus::SENDING << MessageStatus::SENDING << QStringLiteral("⏳");
}

void ChatViewTest::statusOnlyMovesForward()
{
    QFETCH(MessageStatus, from);
    QFETCH(MessageStatus, to);
    QFETCH(MessageStatus, result);
    QFETCH(QString, shownMark);
    Page f;
    QVERIFY(f.start());
    f.in->selectThread(ThreadPtr::create(QStringLiteral("t-1")));
    const MessagePtr own = textMessage("own-1", today(10, 0), QStringLiteral("u-1"));
    own->status = from;
    f.page->appendMessage(own);
    f.in->updateMessageStatusLocally("own-1", to);
    QCOMPARE(own->status, result);
    QCOMPARE(statusMark(f.in->bubble("own-1")), shownMark);
    f.in->updateMessageStatusLocally("not-shown", MessageStatus::READ);
}

void ChatViewTest::theViewReachesItsEnd()
{
    Page f;
    QVERIFY(f.start());
    f.page->resize(900, 640);
    f.page->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.page.get()));
    f.server.route("GET", HistoryPath, historyPage(QJsonArray()));
    const QByteArray png = pngBytes(QSize(320, 240));
    f.server.route("GET", "/pictures/late-1.png", HttpReply::raw(200, png, "image/png").held());
    f.server.route("GET", "/pictures/late-2.png", HttpReply::raw(200, png, "image/png").held());
    f.in->selectThread(ThreadPtr::create(QStringLiteral("t-1")));
    QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("WARN 加载消息失败或无消息"), 10000);
    for (int i = 0; i < 8; ++i)
        f.page->appendMessage(textMessage(QStringLiteral("short-%1").arg(i), today(9, i)));
    QVERIFY(showsItsEnd(*f.in));

    // A text that wraps to many lines is as tall as its lines at the column's width.
    const MessagePtr longText = textMessage(QStringLiteral("long"), today(9, 10));
    longText->setContent(QStringLiteral("一段需要折行的很长的留言，").repeated(30));
    f.page->appendMessage(longText);
    QVERIFY(showsItsEnd(*f.in));
    QVERIFY(lastBubbleInViewport(*f.in).height() > 150);

    // A picture that comes after the scroll makes its bubble taller: the view follows.
    f.page->appendMessage(imageMessage("picture-1", today(9, 11), f.server.baseUrl() + "pictures/late-1.png"));
    QVERIFY(f.server.waitForHeld(1));
    QVERIFY(showsItsEnd(*f.in));
    const int before = lastBubbleInViewport(*f.in).height();
    f.server.releaseAll();
    QTRY_VERIFY_WITH_TIMEOUT(!MessageBubbleAccess(*f.in->bubble("picture-1")).imageUrl().isEmpty(), 10000);
    QVERIFY(showsItsEnd(*f.in));
    QVERIFY(lastBubbleInViewport(*f.in).height() > before + 100);

    // Once the user scrolls away, a picture that lands leaves the view where the user put it.
    f.page->appendMessage(imageMessage("picture-2", today(9, 12), f.server.baseUrl() + "pictures/late-2.png"));
    QVERIFY(f.server.waitForHeld(1));
    QVERIFY(showsItsEnd(*f.in));
    QScrollBar *bar = f.in->chatScrollArea()->verticalScrollBar();
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    const int away = bar->value();
    QVERIFY(away < bar->maximum());
    f.server.releaseAll();
    QTRY_VERIFY_WITH_TIMEOUT(!MessageBubbleAccess(*f.in->bubble("picture-2")).imageUrl().isEmpty(), 10000);
    QTest::qWait(150);
    QCOMPARE(bar->value(), away);
}

void ChatViewTest::rowsKeepTheirNaturalHeight_data()
{
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("windowHeight");
    for (int count : {1, 3, 30}) {
        for (int height : {720, 1000})
            QTest::addRow("%d messages, %d high", count, height) << count << height;
    }
}

// Rows are packed from the top at the height their content needs; the spare room stays below
// the last one, and a received row's name sits beside its avatar with the bubble under it.
void ChatViewTest::rowsKeepTheirNaturalHeight()
{
    QFETCH(int, messages);
    QFETCH(int, windowHeight);
    Page f;
    QVERIFY(f.start());
    QVERIFY(showEmptyThread(f, QSize(1080, windowHeight)));
    for (int i = 0; i < messages; ++i) {
        // Every third is the agent's own; the others come from the visitor.
        f.page->appendMessage(textMessage(QStringLiteral("m%1").arg(i), today(9, 0).addSecs(i * 30),
                                          i % 3 == 2 ? QStringLiteral("u-1") : QStringLiteral("visitor-1")));
    }
    QTRY_VERIFY_WITH_TIMEOUT(f.in->bubbles().size() == messages && f.in->bubbles().last()->isVisible(), 5000);
    QTest::qWait(50);

    QVBoxLayout *column = f.in->messagesLayout();
    const QMargins margins = column->contentsMargins();
    int expectedTop = margins.top();
    for (int i = 0; i < column->count(); ++i) {
        QWidget *widget = column->itemAt(i)->widget();
        if (!widget)
            continue;
        QCOMPARE(widget->y(), expectedTop);
        const int natural = widget->hasHeightForWidth() ? widget->heightForWidth(widget->width())
                                                        : widget->sizeHint().height();
        QCOMPARE(widget->height(), natural);
        expectedTop = widget->geometry().bottom() + 1 + column->spacing();
    }
    QVERIFY(expectedTop - column->spacing() + margins.bottom() <= f.in->messagesContainer()->height());

    for (MessageBubble *bubble : f.in->bubbles()) {
        if (bubble->isSent())
            continue;
        MessageBubbleAccess row(*bubble);
        const QRect avatar = row.avatarLabel()->geometry();
        const QRect name = row.nicknameLabel()->geometry();
        const QRect body = row.bubbleWidget()->geometry();
        QCOMPARE(avatar.top(), row.mainLayout()->contentsMargins().top());
        QCOMPARE(name.top() - avatar.top(), 2);
        QCOMPARE(name.height(), row.nicknameLabel()->sizeHint().height());
        QCOMPARE(body.top() - (name.bottom() + 1), 4);
        QVERIFY(name.left() > avatar.right());
        QCOMPARE(body.left(), name.left());
    }
}

void ChatViewTest::bubblesAreAsWideAsTheirText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<bool>("wraps");
    const QList<std::tuple<const char *, QString, bool>> texts = {
        {"short Latin", QStringLiteral("hello, test message 1"), false},
        {"short Chinese", QStringLiteral("张伟，下午三点的需求评审别忘了。"), false},
        {"one long line", QStringLiteral("这是一段很长的说明文字，").repeated(8), true},
        {"several lines", QStringLiteral("订单已发货\n预计明天上午送达，请留意查收\n谢谢"), false},
        {"emoji line", QStringLiteral("好的👍 收到了，谢谢🙏😀🎉"), false},
    };
    for (int width : {1080, 1600}) {
        for (const auto &[name, text, wraps] : texts)
            QTest::addRow("%s, %d wide", name, width) << text << width << wraps;
    }
}

// A bubble takes its longest line's width; only a line longer than the width rule's maximum wraps.
void ChatViewTest::bubblesAreAsWideAsTheirText()
{
    QFETCH(QString, text);
    QFETCH(int, windowWidth);
    QFETCH(bool, wraps);
    Page f;
    QVERIFY(f.start());
    QVERIFY(showEmptyThread(f, QSize(windowWidth, 720)));
    for (const QString &sender : {QStringLiteral("visitor-1"), QStringLiteral("u-1")}) {
        MessagePtr message = textMessage(sender + QStringLiteral("-text"), today(9, 0), sender);
        message->setContent(text);
        f.page->appendMessage(message);
    }
    QTRY_VERIFY_WITH_TIMEOUT(f.in->bubbles().size() == 2 && f.in->bubbles().last()->isVisible(), 5000);
    QTest::qWait(50);

    for (MessageBubble *bubble : f.in->bubbles()) {
        MessageBubbleAccess row(*bubble);
        const int maximum = row.bubbleWidget()->maximumWidth();
        QCOMPARE(maximum, std::clamp(int(0.6 * f.in->messagesContainer()->width()), 280, 560));
        QLabel *content = row.contentLabel();
        const int unwrapped = content->heightForWidth(5000);
        if (wraps) {
            QCOMPARE(row.bubbleWidget()->width(), maximum);
            QVERIFY(content->height() > unwrapped);
        } else {
            QCOMPARE(content->height(), unwrapped);
            QVERIFY(row.bubbleWidget()->width() < maximum);
            int longest = 0;
            for (const QString &line : text.split(QLatin1Char('\n')))
                longest = std::max(longest, content->fontMetrics().horizontalAdvance(line));
            // The text's own width and the label's padding, give or take rounding.
            QVERIFY2(content->width() <= longest + 28 + 4, qPrintable(QString::number(content->width())));
        }
        QCOMPARE(content->text(), text);
    }
}

// A peer whose name is 2000 units long, quoted with a long number, and a notice of that number:
// the message column stays the view's width and the agent's own bubbles inside it; the name is
// cut with "…" where it has room, and the quote bar and the sent quotation show whole lines, the
// cut quote ending with "…".
void ChatViewTest::longNamesAndQuotesKeepTheViewsWidth()
{
    Page f;
    QVERIFY(f.start());
    QVERIFY(showEmptyThread(f, QSize(1000, 720)));
    f.in->currentThread()->topic = QStringLiteral("org/agent/t-1");
    f.server.route("POST", RestSendPath, HttpReply::envelope(200, messageJson("srv-1", "x", "2025-06-18 15:00:00")));

    const QString name = QStringLiteral("名").repeated(2000);
    const QString number = QStringLiteral("4000123456789").repeated(20);
    // A text that wraps under the name, and the number alone, which the agent quotes.
    MessagePtr words = textMessage(QStringLiteral("peer-1"), today(9, 0));
    words->userName = name;
    words->setContent(QStringLiteral("运单号：77001234567890127700123456789012，麻烦帮我查一下物流到哪里了，"
                                     "已经三天没有更新了，我这边比较着急，明天之前一定要收到，谢谢！"));
    f.page->appendMessage(words);
    MessagePtr peer = textMessage(QStringLiteral("peer-2"), today(9, 0));
    peer->userName = name;
    peer->setContent(number);
    f.page->appendMessage(peer);
    f.page->appendMessage(textMessage(QStringLiteral("own-1"), today(9, 1), QStringLiteral("u-1")));
    // The service's notice with the same unbroken run.
    MessagePtr notice = textMessage(QStringLiteral("notice-1"), today(9, 2));
    notice->type = MessageType::NOTICE;
    notice->setContent(QStringLiteral(R"({"title":"%1"})").arg(number));
    f.page->appendMessage(notice);

    f.in->onBubbleQuoteRequested(peer);
    f.in->inputEdit()->setPlainText(QStringLiteral("收到"));
    QMetaObject::invokeMethod(f.page.get(), "onSendMessage");
    f.in->onBubbleQuoteRequested(peer);
    QTRY_VERIFY_WITH_TIMEOUT(f.in->bubbles().size() == 5 && f.in->bubbles().last()->isVisible(), 5000);
    QTest::qWait(50);

    QWidget *viewport = f.in->chatScrollArea()->viewport();
    QCOMPARE(f.in->messagesContainer()->width(), viewport->width());
    for (MessageBubble *bubble : f.in->bubbles()) {
        MessageBubbleAccess row(*bubble);
        QWidget *body = bubble->isSystem() ? static_cast<QWidget *>(row.contentLabel()) : row.bubbleWidget();
        const QRect shown(body->mapTo(viewport, QPoint(0, 0)), body->size());
        QVERIFY2(shown.left() >= 0 && shown.right() < viewport->width(), qPrintable(bubble->message()->uid));
        // Laid out whole: the text as tall as its width needs.
        QLabel *content = row.contentLabel();
        QVERIFY2(content->height() >= content->heightForWidth(content->width()), qPrintable(bubble->message()->uid));
    }

    auto *nickname = qobject_cast<ElidedLabel *>(MessageBubbleAccess(*f.in->bubbles().first()).nicknameLabel());
    QVERIFY2(nickname, "the peer's name label is no ElidedLabel");
    QCOMPARE(nickname->text(), name);
    QVERIFY(nickname->shownText().endsWith(QStringLiteral("…")));
    QVERIFY(nickname->width() <= MessageBubbleAccess(*f.in->bubbles().first()).bubbleWidget()->maximumWidth());

    // The quote bar holds two whole lines, the room taken from the chat view: the name cut to
    // half of the first, the quote beside it and on, the whole preview.
    ElidedLabel *quote = f.in->quoteLabel();
    QVERIFY(quote->isVisible());
    QCOMPARE(quote->text(), name + QStringLiteral(": ") + number.left(60) + QStringLiteral("..."));
    const QFontMetrics metrics = quote->fontMetrics();
    const auto shownLines = [&] {
        const QStringList lines = quote->shownText().split(QLatin1Char('\n'));
        for (const QString &line : lines)
            [&] { QVERIFY2(metrics.horizontalAdvance(line) <= quote->contentsRect().width(), qPrintable(line)); }();
        [&] { QVERIFY(quote->contentsRect().height() >= lines.size() * metrics.lineSpacing() - metrics.leading()); }();
        return lines;
    };
    QTRY_COMPARE(quote->shownText().count(QLatin1Char('\n')), 1);
    const QStringList lines = shownLines();
    QVERIFY2(lines.first().startsWith(QStringLiteral("名名")) && lines.first().contains(QStringLiteral("…: ")),
             qPrintable(lines.first()));
    QVERIFY2(lines.last().startsWith(QStringLiteral("4000")), qPrintable(lines.last()));
    QVERIFY(quote->mapTo(f.page.get(), QPoint(quote->width(), 0)).x() <= f.page->width());
    QVERIFY2(lines.last().endsWith(number.left(60).right(4) + QStringLiteral("...")), qPrintable(lines.last()));

    // The sent quotation: its quote wraps inside the bubble and ends with "…".
    QLabel *sent = MessageBubbleAccess(*f.in->bubbles().last()).contentLabel();
    QCOMPARE(sent->textFormat(), Qt::RichText);
    QTextDocument laidOut;
    laidOut.setDefaultFont(sent->font());
    laidOut.setDocumentMargin(0);
    laidOut.setHtml(sent->text());
    QTextOption wrap = laidOut.defaultTextOption();
    wrap.setWrapMode(QTextOption::WordWrap);
    laidOut.setDefaultTextOption(wrap);
    laidOut.setTextWidth(sent->contentsRect().width());
    QVERIFY2(laidOut.idealWidth() <= sent->contentsRect().width(), qPrintable(QString::number(laidOut.idealWidth())));
    const QString quoteLine = laidOut.toPlainText().section(QLatin1Char('\n'), 0, 0).remove(QChar(0x200B));
    QCOMPARE(quoteLine, number.left(80) + QStringLiteral("…"));
}

// A peer whose name is 1 MB (350,000 characters) as the thread's nickname, a sender and a quoted
// sender: the header, the name above the bubble and the quote bar hold it bounded like any
// other peer value, and show it cut with "…".
void ChatViewTest::hugeNamesAreBoundedBeforeTheirLabels()
{
    Page f;
    QVERIFY(f.start());
    f.page->resize(1000, 720);
    f.page->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.page.get()));
    const QString name = QStringLiteral("名字").repeated(175000);
    const QString bounded = BubbleRender::bounded(name);
    f.server.route("GET", HistoryPath, historyPage(QJsonArray()));
    ThreadPtr thread = ThreadPtr::create(QStringLiteral("t-1"));
    thread->userNickname = name;
    f.in->selectThread(thread);

    auto *title = static_cast<ElidedLabel *>(f.in->chatTitleLabel());
    QCOMPARE(title->text(), bounded);
    QVERIFY(title->shownText().endsWith(QStringLiteral("…")));

    MessagePtr message = textMessage(QStringLiteral("peer-1"), today(9, 0));
    message->userName = name;
    f.page->appendMessage(message);
    QTRY_VERIFY_WITH_TIMEOUT(f.in->bubbles().size() == 1 && f.in->bubbles().last()->isVisible(), 5000);
    auto *sender = static_cast<ElidedLabel *>(MessageBubbleAccess(*f.in->bubbles().last()).nicknameLabel());
    QCOMPARE(sender->text(), bounded);
    QVERIFY(sender->shownText().endsWith(QStringLiteral("…")));

    f.in->onBubbleQuoteRequested(message);
    ElidedLabel *quote = f.in->quoteLabel();
    QVERIFY(quote->text().startsWith(bounded + QStringLiteral(": ")));
    QVERIFY(quote->text().size() < bounded.size() + 100);
    QVERIFY2(quote->shownText().contains(QStringLiteral("…: ")), qPrintable(quote->shownText()));
}


// However many messages arrive, the view keeps the newest rows it can hold, the oldest leaving
// it first: what leaves also leaves the index, is not shown again when heard again, and a recall
// of it holds when the thread is shown again.
void ChatViewTest::theViewKeepsItsNewestRows()
{
    Page f;
    QVERIFY(f.start());
    QVERIFY(showEmptyThread(f, QSize(900, 640)));
    const int kept = ChatPageAccess::BubblesKept;
    hearMessages(f, 0, kept + 40);
    const QString newest = QStringLiteral("m%1").arg(kept + 39, 4, 10, QLatin1Char('0'));
    QVERIFY(viewSettled(f, newest));

    QStringList shown;
    for (MessageBubble *bubble : f.in->bubbles())
        shown << bubble->message()->uid;
    QCOMPARE(shown.size(), kept);
    QCOMPARE(shown.first(), QStringLiteral("m0040"));
    QStringList indexed = f.in->bubblesByUid().keys();
    indexed.sort();
    QCOMPARE(indexed, shown);
    // The first row kept still says when it was written.
    QVERIFY2(f.in->chatOutline().first().startsWith(QLatin1String("| ")), qPrintable(f.in->chatOutline().first()));

    // Heard again (a broker's copy), the oldest does not come back at the end.
    MessagePtr again = textMessage(QStringLiteral("m0000"), today(0, 0), QStringLiteral("u-1"));
    again->threadUid = QStringLiteral("t-1");
    f.page->appendMessage(again);
    QTest::qWait(50);
    QCOMPARE(f.in->bubbles().last()->message()->uid, newest);
    QCOMPARE(f.in->bubbles().size(), kept);

    // A recall of a message no longer shown, by its writer, holds when the thread is shown again.
    f.page->onMessageRecalled(QStringLiteral("t-1"), QStringLiteral("m0001"), QStringLiteral("visitor-1"));
    f.server.route("GET", HistoryPath,
                   historyPage(QJsonArray{messageJson("m0001", "text of m0001", serverTime(today(0, 1)), "visitor-1", "t-1"),
                                          messageJson("m0000", "text of m0000", serverTime(today(0, 0)), "u-1", "t-1")}));
    f.in->selectThread(ThreadPtr::create(QStringLiteral("t-1")));
    QTRY_VERIFY_WITH_TIMEOUT(f.in->bubble(QStringLiteral("m0001")), 10000);
    QCOMPARE(f.in->bubble(QStringLiteral("m0001"))->message()->type, MessageType::RECALL);
}

// Makes every widget put in the chat view cost a few milliseconds, so a slice holds a known
// number of bubbles whatever the machine's pace.
class CostlyChildren : public QObject
{
public:
    explicit CostlyChildren(int ms) : m_ms(ms) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded)
            QThread::msleep(m_ms);
        return false;
    }

private:
    int m_ms;
};

// A burst into the open thread is built a slice at a time, the window answering between slices:
// neither the turn the burst comes in nor any later one builds the whole burst.
void ChatViewTest::aBurstIsBuiltASliceAtATurn()
{
    Page f;
    QVERIFY(f.start());
    QVERIFY(showEmptyThread(f, QSize(900, 640)));
    // Each bubble costs more than a slice's time shared by its least number of bubbles: a slice
    // ends after that number, and load only ends it sooner.
    CostlyChildren costly(ChatPageAccess::SliceMs / ChatPageAccess::MinBubblesPerSlice + 1);
    f.in->messagesContainer()->installEventFilter(&costly);
    const int burst = ChatPageAccess::BubblesKept;
    for (int i = 0; i < burst; ++i)
        f.page->appendMessage(textMessage(QStringLiteral("b%1").arg(i, 3, 10, QLatin1Char('0')), today(10, 0).addSecs(i)));
    QList<int> slices{int(f.in->bubbles().size())};
    for (int turns = 0; f.in->arrivingCount() > 0 && turns < 10 * burst; ++turns) {
        const int before = int(f.in->bubbles().size());
        QCoreApplication::processEvents();
        if (f.in->bubbles().size() > before)
            slices << int(f.in->bubbles().size()) - before;
    }
    f.in->messagesContainer()->removeEventFilter(&costly);
    QCOMPARE(f.in->arrivingCount(), 0);
    const auto largest = *std::max_element(slices.cbegin(), slices.cend());
    const QString built = QStringLiteral("bubbles built a turn: %1").arg([&] {
        QStringList numbers;
        for (int n : std::as_const(slices))
            numbers << QString::number(n);
        return numbers.join(QLatin1Char(' '));
    }());
    QVERIFY2(largest <= 2 * ChatPageAccess::MinBubblesPerSlice, qPrintable(built));
    QVERIFY(viewSettled(f, QStringLiteral("b%1").arg(burst - 1, 3, 10, QLatin1Char('0'))));
    QCOMPARE(f.in->bubbles().size(), burst);
    QCOMPARE(f.in->bubbles().first()->message()->uid, QStringLiteral("b000"));
}

// The widgets that hear of a new style while it lives.
class StyleNotices : public QObject
{
public:
    StyleNotices() { qApp->installEventFilter(this); }
    int widgets() const { return int(m_widgets.size()); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::StyleChange && watched->isWidgetType())
            m_widgets.insert(watched);
        return false;
    }

private:
    QSet<QObject *> m_widgets;
};

void ChatViewTest::aThreadOpenedDuringABurstShowsItInTimeOrder_data()
{
    // The history page the service answers with, once it answers: messages from..to of the burst.
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("the service has the whole burst") << 150 << 199;
    QTest::newRow("the service lags behind it") << 50 << 99;
    QTest::newRow("the service has its start only") << 0 << 9;
}

// A thread opened as a burst arrives, its history page held back meanwhile: once the page
// comes, the view holds the newest messages it keeps, every one in the order of its time, the
// page's among them, and no older message below a newer one.
void ChatViewTest::aThreadOpenedDuringABurstShowsItInTimeOrder()
{
    QFETCH(int, from);
    QFETCH(int, to);
    Page f;
    QVERIFY(f.start());
    f.page->resize(900, 640);
    f.page->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.page.get()));
    const auto uidOf = [](int i) { return QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0')); };
    QJsonArray newestFirst;
    for (int i = to; i >= from; --i)
        newestFirst.append(messageJson(uidOf(i), "text of " + uidOf(i), serverTime(today(0, 0).addSecs(60 * i)),
                                       i % 5 == 0 ? "u-1" : "visitor-1"));
    HttpReply page = historyPage(newestFirst);
    page.held();
    f.server.route("GET", HistoryPath, page);
    f.in->selectThread(ThreadPtr::create(QStringLiteral("t-1")));
    QVERIFY(f.waitForRequestsTo(HistoryPath, 1));

    const int burst = 200;
    for (int round = 0; round < 4; ++round) {
        hearMessages(f, round * burst / 4, burst / 4);
        QCoreApplication::processEvents();
    }
    f.server.releaseAll();
    QTRY_VERIFY_WITH_TIMEOUT(f.log().filter(QStringLiteral("=== loadMessages 完成 ===")).size() == 1, 10000);
    // Every arrival built and shown.
    QTRY_VERIFY_WITH_TIMEOUT(f.in->arrivingCount() == 0 && !f.in->bubbles().isEmpty()
                                 && f.in->bubbles().last()->isVisible(),
                             30000);

    QStringList shown;
    QDateTime previous;
    for (MessageBubble *bubble : f.in->bubbles()) {
        const MessagePtr message = bubble->message();
        QVERIFY2(!previous.isValid() || message->createdAt > previous,
                 qPrintable(QStringLiteral("%1 below a newer message, after %2").arg(message->uid, shown.join(' ').right(60))));
        previous = message->createdAt;
        shown << message->uid;
    }
    QCOMPARE(shown.size(), ChatPageAccess::BubblesKept);
    QCOMPARE(shown.last(), uidOf(burst - 1));
    // The page's messages within what the view keeps are all there.
    for (int i = from; i <= to; ++i) {
        if (uidOf(i) > shown.first())
            QVERIFY2(shown.contains(uidOf(i)), qPrintable(uidOf(i)));
    }
}

void ChatViewTest::aBurstSaysOnceHowManyItSkipped_data()
{
    QTest::addColumn<int>("rounds");
    QTest::addColumn<int>("perRound");
    QTest::newRow("in one turn") << 1 << 1000;
    QTest::newRow("over many turns, the view behind all along") << 10 << 100;
}

// A burst larger than the view skips its oldest unbuilt; the log says so in one line, which
// counts every one skipped, and leaves room for the lines logged before it.
void ChatViewTest::aBurstSaysOnceHowManyItSkipped()
{
    QFETCH(int, rounds);
    QFETCH(int, perRound);
    Page f;
    QVERIFY(f.start());
    QVERIFY(showEmptyThread(f, QSize(900, 640)));
    // Each bubble costs more than a slice's time shared by its least number of bubbles, so a slice
    // builds that number and the view stays behind however quick the machine is.
    CostlyChildren costly(ChatPageAccess::SliceMs / ChatPageAccess::MinBubblesPerSlice + 1);
    f.in->messagesContainer()->installEventFilter(&costly);
    for (int round = 0; round < rounds; ++round) {
        hearMessages(f, round * perRound, perRound);
        // One turn of the event loop: a slice, not the whole burst.
        QCoreApplication::processEvents();
        if (round + 1 < rounds)
            QVERIFY2(f.in->arrivingCount() > 0, "the view caught up: this is no longer one burst");
    }
    f.in->messagesContainer()->removeEventFilter(&costly);
    const int total = rounds * perRound;
    QVERIFY(viewSettled(f, QStringLiteral("m%1").arg(total - 1, 4, 10, QLatin1Char('0'))));

    const QStringList log = f.log();
    const QStringList said = log.filter(QStringLiteral("消息过多"));
    QCOMPARE(said.size(), 1);
    static const QRegularExpression line(QStringLiteral("^DEBUG 消息过多，只显示最新的 (\\d+) 条，跳过 (\\d+) 条$"));
    const QRegularExpressionMatch match = line.match(said.first());
    QVERIFY2(match.hasMatch(), qPrintable(said.first()));
    QCOMPARE(match.captured(1).toInt(), ChatPageAccess::BubblesKept);
    const int built = int(log.filter(QRegularExpression(QStringLiteral("^DEBUG 添加消息: uid=m"))).size());
    QCOMPARE(match.captured(2).toInt() + built, total);
}

// A theme switch restyles the rows the view keeps: after 650 messages it restyles about as many
// widgets as after 50, as the view shows about as much, and each costs what it costs there.
void ChatViewTest::aThemeSwitchCostsWhatTheViewShows()
{
    // One side: a page shown after `messages` arrivals, switched to dark and back; the widgets the
    // switch to dark restyled in `restyled`, and what a switch cost per widget it restyled, in
    // microseconds of this thread's CPU time, the lesser of the two. Both sides build their page
    // anew each round: a sheet reaches every widget alive, so the other side's page cannot stay.
    const auto switchAfter = [](int messages, int *restyled) -> qint64 {
        Page f;
        if (!f.start() || !showEmptyThread(f, QSize(1080, 720))) {
            QTest::qFail("the page did not open its thread", __FILE__, __LINE__);
            return 0;
        }
        // Fifty at a time, each shown: every message has had its bubble, most of them gone again.
        for (int first = 0; first < messages; first += 50) {
            hearMessages(f, first, 50);
            if (!viewSettled(f, QStringLiteral("m%1").arg(first + 49, 4, 10, QLatin1Char('0')))) {
                QTest::qFail(qPrintable(QStringLiteral("%1 messages never showed").arg(first + 50)), __FILE__, __LINE__);
                return 0;
            }
        }
        QTest::qWait(50);
        const auto switchTo = [](ThemeType theme, int *restyled) {
            StyleNotices notices;
            const qint64 start = ZvTest::threadCpuMicroseconds();
            Theme::setTheme(theme);
            QCoreApplication::processEvents();
            const qint64 took = ZvTest::threadCpuMicroseconds() - start;
            *restyled = notices.widgets();
            return took / std::max(1, *restyled);
        };
        const qint64 toDark = switchTo(Dark, restyled);
        int back = 0;
        return std::min(toDark, switchTo(Light, &back));
    };
    Theme::setTheme(Light);
    int few = 0;
    int many = 0;
    // Each restyled widget costs about what it costs beside fewer: no widget's restyle polishes
    // or lays out the whole view again.
    const ZvTest::Costs costs = ZvTest::compareInterleaved(3, 1.5, 100, [&] { return switchAfter(50, &few); },
                                                           [&] { return switchAfter(650, &many); });
    if (QTest::currentTestFailed())
        return;
    const QString figures = QStringLiteral("after 650: %1 widgets restyled at %2 µs each, after 50: %3 at %4 µs each "
                                           "(least of %5 interleaved runs each)")
                                .arg(many)
                                .arg(costs.measured)
                                .arg(few)
                                .arg(costs.baseline)
                                .arg(costs.rounds);
    QVERIFY2(few > 50 && many < 4 * few, qPrintable(figures));
    QVERIFY2(costs.held(), qPrintable(figures));
}

// Ten pictures of 7000 x 7000 (under 200 KB each on the wire, 49 megapixels each decoded) arrive in
// the open thread: while they come the window's thread works no longer between two turns of its
// event loop than while ten small ones come, and each bubble shows its picture at the size of its
// thumbnail.
void ChatViewTest::hugePicturesArrivingLeaveTheWindowAnswering()
{
    Page f;
    QVERIFY(f.start());
    QVERIFY(showEmptyThread(f, QSize(900, 640)));
    const QByteArray huge = ZvTest::flatPicture(QSize(7000, 7000));
    const QByteArray small = ZvTest::flatPicture(QSize(320, 240));
    QVERIFY(huge.size() < 256 * 1024);
    f.server.setHandler([&](const HttpRequestRecord &request) -> std::optional<HttpReply> {
        if (request.path.startsWith(QLatin1String("/huge-")))
            return HttpReply::raw(200, huge, "image/png");
        if (request.path.startsWith(QLatin1String("/small-")))
            return HttpReply::raw(200, small, "image/png");
        return std::nullopt;
    });

    // The longest stretch of its own CPU time the window's thread spent between two turns of a
    // 10 ms timer, from the ten arrivals to the last picture shown, in ms: a decode on that thread
    // shows in it, a moment the machine gives to other work does not.
    int minute = 0;
    const auto longestStall = [&](const QString &kind, QSize *thumbnail) -> qint64 {
        QStringList uids;
        for (int i = 0; i < 10; ++i) {
            uids << QStringLiteral("%1-%2").arg(kind).arg(i);
            f.page->appendMessage(
                imageMessage(uids.last(), today(10, minute++), f.server.baseUrl() + uids.last() + ".png"));
        }
        qint64 last = ZvTest::threadCpuMicroseconds();
        qint64 longest = 0;
        const auto turn = [&] {
            const qint64 now = ZvTest::threadCpuMicroseconds();
            longest = std::max(longest, now - last);
            last = now;
        };
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, turn);
        tick.start(10);
        const auto allShown = [&] {
            return std::all_of(uids.cbegin(), uids.cend(), [&](const QString &uid) {
                MessageBubble *bubble = f.in->bubble(uid);
                return bubble && !MessageBubbleAccess(*bubble).contentLabel()->pixmap().isNull();
            });
        };
        if (!QTest::qWaitFor(allShown, 120000))
            return -1;
        turn();
        *thumbnail = MessageBubbleAccess(*f.in->bubble(uids.first())).contentLabel()->pixmap().size();
        return longest / 1000;
    };
    QSize smallThumbnail;
    QSize hugeThumbnail;
    // Small and huge bursts in turn, each on addresses of its own.
    int round = 0;
    const auto burst = [&](const char *kind, QSize *thumbnail) -> qint64 {
        const qint64 stall = longestStall(QStringLiteral("%1-%2").arg(QLatin1String(kind)).arg(round), thumbnail);
        if (stall < 0)
            QTest::qFail(qPrintable(QStringLiteral("the %1 pictures never showed").arg(QLatin1String(kind))), __FILE__, __LINE__);
        return stall;
    };
    const ZvTest::Costs stalls = ZvTest::compareInterleaved(
        5, 5, 250, [&] { return burst("small", &smallThumbnail); },
        [&] {
            const qint64 stall = burst("huge", &hugeThumbnail);
            ++round;
            return stall;
        });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(smallThumbnail, QSize(240, 180));
    QCOMPARE(hugeThumbnail, QSize(240, 240));
    QVERIFY2(stalls.held(),
             qPrintable(QStringLiteral("the window's thread worked without a turn: ") + stalls.describe("small pictures", "huge pictures")));
}


void ChatViewTest::thePreviewStaysOpenWhileTheThreadGoesOn_data()
{
    QTest::addColumn<bool>("byHistory");
    QTest::newRow("160 newer messages") << false;
    QTest::newRow("a history page") << true;
}

// The preview of a picture, turned, stays open and turned while its bubble leaves the view; a
// recall by anyone but the writer leaves it open, the writer's closes it.
void ChatViewTest::thePreviewStaysOpenWhileTheThreadGoesOn()
{
    QFETCH(bool, byHistory);
    Page f;
    QVERIFY(f.start());
    QVERIFY(showEmptyThread(f, QSize(900, 640)));
    MessageBubble *bubble = showPicture(f);
    QVERIFY(bubble);
    const QPointer<MessageBubble> row(bubble);
    QPointer<QWidget> preview;
    bool checked = false;
    ModalPlayer user([&](QWidget *modal) {
        if (!isPreview(modal))
            return;
        preview = modal;
        QTRY_VERIFY(!previewPicture(preview)->pixmap().isNull());
        previewButton(preview, QStringLiteral("旋转"))->click();
        if (byHistory) {
            f.server.route("GET", HistoryPath,
                           historyPage(QJsonArray{messageJson("h1", "older", serverTime(today(0, 0)))}));
            f.in->selectThread(ThreadPtr::create(QStringLiteral("t-1")));
        } else {
            hearMessages(f, 1, 160);
        }
        QTRY_VERIFY_WITH_TIMEOUT(row.isNull(), 120000);
        QTest::qWait(50);
        QVERIFY(preview && preview->isVisible());
        const QSize shown = previewPicture(preview)->pixmap().size();
        QVERIFY2(shown.height() > shown.width(), qPrintable(QStringLiteral("%1x%2").arg(shown.width()).arg(shown.height())));

        f.page->onMessageRecalled(QStringLiteral("t-1"), PictureUid, QStringLiteral("intruder"));
        QTest::qWait(50);
        QVERIFY(preview && preview->isVisible());
        f.page->onMessageRecalled(QStringLiteral("t-1"), PictureUid, PictureWriter);
        QTRY_VERIFY(!preview || !preview->isVisible());
        checked = true;
    });
    QTest::mouseClick(MessageBubbleAccess(*bubble).contentLabel(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTRY_VERIFY_WITH_TIMEOUT(checked, 180000);
    QTRY_VERIFY(preview.isNull());
}

void ChatViewTest::aCardsDetailStaysOpenWhileTheThreadGoesOn_data()
{
    QTest::addColumn<MessageType>("type");
    QTest::addColumn<QString>("ends"); // what closes it: "recall" by its writer, or "session"
    QTest::newRow("goods, its writer's recall") << MessageType::GOODS << "recall";
    QTest::newRow("order, the signed-in user changes") << MessageType::ORDER << "session";
}

// The detail of a goods or order card stays open while its bubble leaves the view; a recall by
// anyone but the writer leaves it open, the writer's closes it, and so does another user.
void ChatViewTest::aCardsDetailStaysOpenWhileTheThreadGoesOn()
{
    QFETCH(MessageType, type);
    QFETCH(QString, ends);
    Page f;
    QVERIFY(f.start());
    QVERIFY(showEmptyThread(f, QSize(900, 640)));
    const QString cardUid = QStringLiteral("card");
    const QPointer<DetailDialogBase> dialog(openCardDetail(f, cardUid, type));
    QVERIFY(dialog);
    const QPointer<MessageBubble> row(f.in->bubble(cardUid));

    hearMessages(f, 1, 160);
    QTRY_VERIFY_WITH_TIMEOUT(row.isNull(), 120000);
    QTest::qWait(50);
    QVERIFY(dialog && dialog->isVisible());

    f.page->onMessageRecalled(QStringLiteral("t-1"), cardUid, QStringLiteral("intruder"));
    QTest::qWait(50);
    QVERIFY(dialog && dialog->isVisible());
    if (ends == QLatin1String("recall"))
        f.page->onMessageRecalled(QStringLiteral("t-1"), cardUid, QStringLiteral("visitor-1"));
    else
        f.page->setCurrentUser(UserPtr::create(QStringLiteral("u-2")));
    QTRY_VERIFY(dialog.isNull());
}

void ChatViewTest::aBubblesMenuStaysWhenItsBubbleLeavesTheView_data()
{
    QTest::addColumn<QString>("meanwhile"); // what drops the bubble while its menu is open
    QTest::addColumn<QString>("entry");     // what the user then chooses there
    QTest::newRow("160 newer messages") << "bound" << "引用回复";
    QTest::newRow("a history page makes it again") << "history" << "引用回复";
    for (const QString &entry : {QStringLiteral("撤回"), QStringLiteral("收藏"), QStringLiteral("转发"), QStringLiteral("引用回复")})
        QTest::addRow("another thread opened, %s", qPrintable(entry)) << "thread" << entry;
    QTest::newRow("another thread opened, 引用回复, its message recalled then") << "thread, recall" << "引用回复";
    QTest::newRow("another thread opened, 引用回复, its own gone from the list") << "thread, gone" << "引用回复";
}

// The user's own message of a moment ago in t-1, its menu open, something typed in t-1's input;
// meanwhile the view drops its bubble. The menu stays where it opened, and the user's click on its
// entry (as the window system hands a click to the window under the pointer) acts once on that
// message, t-2 staying open when it was opened: the quote names it in t-1's input, or in t-1's draft
// beside what was typed there, shown when t-1 opens again; the recall goes to the service; the
// favourite names the message and t-1; the chooser leaves t-1 out and the copy goes to t-2. Once
// t-1 leaves the list, the menu closes and nothing it offered runs.
void ChatViewTest::aBubblesMenuStaysWhenItsBubbleLeavesTheView()
{
    QFETCH(QString, meanwhile);
    QFETCH(QString, entry);
    Page f;
    QVERIFY(f.start());
    QVERIFY(showFirstOfTwoThreads(f));
    f.page->setHttpClient(&f.client);
    const QString recallPath = QStringLiteral("/api/v1/message/recall");
    const QString favoritePath = QStringLiteral("/api/v1/favorite/create");
    f.server.route("POST", recallPath, HttpReply::envelope(200, true));
    f.server.route("POST", favoritePath, HttpReply::envelope(200, QJsonObject{{"uid", "f-1"}}));
    f.server.route("POST", RestSendPath, HttpReply::envelope(200, QJsonObject{{"uid", "srv-1"}}));
    // Were the chooser to open, the user would forward to its first row.
    QStringList targets;
    ModalPlayer user([&](QWidget *modal) {
        auto *list = modal->findChild<QListWidget *>();
        if (modal->windowTitle() != QStringLiteral("选择转发会话") || !list)
            return;
        for (int i = 0; i < list->count(); ++i)
            targets << list->item(i)->data(Qt::UserRole).toString();
        if (list->count() > 0)
            emit list->itemDoubleClicked(list->item(0));
    });
    const QString uid = QStringLiteral("own");
    MessageBubble *bubble = showMessage(f, textMessage(uid, QDateTime::currentDateTime(), QStringLiteral("u-1")));
    QVERIFY(bubble);
    const QString typed = QStringLiteral("稍等，我查一下");
    f.in->inputEdit()->setPlainText(typed);
    const OpenMenu open(bubble);
    const QPointer<QMenu> &shown = open.menu;
    QVERIFY(shown);
    QAction *chosen = menuEntry(shown, entry);
    QVERIFY(chosen && chosen->isEnabled());
    const QPoint entryAt = shown->mapToGlobal(shown->actionGeometry(chosen).center());

    const bool elsewhere = meanwhile.startsWith(QLatin1String("thread"));
    if (meanwhile == QLatin1String("bound")) {
        hearMessages(f, 1, 160);
        QVERIFY(viewSettled(f, QStringLiteral("m0160")));
    } else if (meanwhile == QLatin1String("history")) {
        f.server.route("GET", HistoryPath, historyPage(QJsonArray{messageJson(uid, "text of own", serverTime(QDateTime::currentDateTime()), "u-1", "t-1")}));
        f.in->selectThread(f.in->threads().at(0));
        QVERIFY(QTest::qWaitFor([&] { return f.in->bubble(uid) && f.in->bubble(uid) != bubble; }, 10000));
    } else {
        f.in->selectThread(f.in->threads().at(1));
        QVERIFY(!f.in->bubble(uid));
        if (meanwhile.endsWith(QLatin1String("gone"))) {
            // Its thread gone from the list, the menu goes with it and nothing it offered runs.
            f.page->removeThreadsOfTopic(QStringLiteral("org/agent/t-1"));
            QTRY_VERIFY(shown.isNull());
            QTest::qWait(50);
            QVERIFY(!f.in->quotedMessage());
            QVERIFY(f.in->session().draft(QStringLiteral("t-1")).isEmpty());
            QVERIFY(!f.log().contains(QStringLiteral("INFO 引用回复消息: ") + uid));
            return;
        }
    }
    // The user's click comes a moment later.
    QTest::qWait(50);
    QVERIFY(!f.in->chatOutline().contains(uid) || meanwhile == QLatin1String("history"));
    QSignalSpy selected(f.page.get(), &ChatPage::threadSelected);
    const QString openBefore = f.in->currentThread()->uid;

    QTest::mouseClick(f.page->windowHandle(), Qt::LeftButton, Qt::NoModifier, f.page->mapFromGlobal(entryAt));
    QTest::qWait(200);
    QCOMPARE(selected.size(), 0);
    QCOMPARE(f.in->currentThread()->uid, openBefore);
    QVERIFY(!f.in->quotedMessage() || entry == QStringLiteral("引用回复"));
    if (entry == QStringLiteral("引用回复") && !elsewhere) {
        QVERIFY(f.in->quotedMessage());
        QCOMPARE(f.in->quotedMessage()->uid, uid);
        QCOMPARE(f.in->inputEdit()->toPlainText(), typed);
    } else if (entry == QStringLiteral("引用回复")) {
        // Never in t-2's input: in t-1's draft, beside what was typed there, its row saying so.
        QVERIFY(!f.in->quotedMessage());
        QVERIFY(!f.in->quoteBar() || !f.in->quoteBar()->isVisibleTo(f.page.get()));
        QCOMPARE(f.in->inputEdit()->toPlainText(), QString());
        const ThreadSessionState::Draft draft = f.in->session().draft(QStringLiteral("t-1"));
        QVERIFY(draft.quoted);
        QCOMPARE(draft.quoted->uid, uid);
        QCOMPARE(draft.text, typed);
        QCOMPARE(f.in->rowPreview(QStringLiteral("t-1")), QStringLiteral("[草稿] ") + typed);
        const bool recalled = meanwhile.endsWith(QLatin1String("recall"));
        if (recalled)
            f.page->onMessageRecalled(QStringLiteral("t-1"), uid, QStringLiteral("u-1"));
        f.in->selectThread(f.in->threads().at(0));
        QCOMPARE(f.in->inputEdit()->toPlainText(), typed);
        QVERIFY(f.in->quoteBar()->isVisibleTo(f.page.get()));
        if (recalled) {
            QVERIFY(!f.in->quotedMessage());
            QCOMPARE(f.in->quoteLabel()->text(), QStringLiteral("引用的消息已撤回"));
        } else {
            QVERIFY(f.in->quotedMessage());
            QCOMPARE(f.in->quotedMessage()->uid, uid);
        }
    } else if (entry == QStringLiteral("收藏")) {
        QVERIFY(f.waitForRequestsTo(favoritePath, 1));
        const QJsonObject body = f.requestsTo(favoritePath).first().jsonBody();
        QCOMPARE(body.value("originalMessageUid").toString(), uid);
        QCOMPARE(body.value("originalThreadUid").toString(), QStringLiteral("t-1"));
        QCOMPARE(body.value("content").toString(), QStringLiteral("text of own"));
    } else if (entry == QStringLiteral("转发")) {
        QVERIFY(f.waitForRequestsTo(RestSendPath, 1));
        QCOMPARE(targets, QStringList{"t-2"});
        const QJsonObject sent = QJsonDocument::fromJson(
            f.requestsTo(RestSendPath).first().jsonBody().value("json").toString().toUtf8()).object();
        QCOMPARE(sent.value("threadUid").toString(), QStringLiteral("t-2"));
        QCOMPARE(sent.value("content"), QJsonValue(Message::textContent(QStringLiteral("text of own"))));
    } else {
        QVERIFY(f.waitForRequestsTo(recallPath, 1));
        QCOMPARE(f.requestsTo(recallPath).first().jsonBody().value("uid").toString(), uid);
    }
    // Once.
    QTest::qWait(100);
    for (const QString &path : {recallPath, favoritePath, RestSendPath})
        QVERIFY(f.requestsTo(path).size() <= 1);
    QTRY_VERIFY(shown.isNull());
    QVERIFY(!QApplication::activePopupWidget());
}

void ChatViewTest::aBubblesMenuClosesOnlyWithItsMessageOrUser_data()
{
    QTest::addColumn<bool>("inView");  // the bubble is still in the view when it ends
    // "recall" by its writer, "intruder" (a recall by another), "user", "unlisted" (a new list
    // without its thread)
    QTest::addColumn<QString>("ends");
    QTest::newRow("its writer's recall") << true << "recall";
    QTest::newRow("its writer's recall, its bubble gone from the view") << false << "recall";
    QTest::newRow("a recall by another stays") << false << "intruder";
    QTest::newRow("another user signs in") << false << "user";
    QTest::newRow("its thread left the list") << true << "unlisted";
    QTest::newRow("its thread left the list, its bubble gone from the view") << false << "unlisted";
}

// A visitor's message with its menu open: it closes, and nothing it offered runs, when its writer
// recalls the message (wherever its bubble is), its thread leaves the list or another user signs
// in; a recall by anyone else leaves it.
void ChatViewTest::aBubblesMenuClosesOnlyWithItsMessageOrUser()
{
    QFETCH(bool, inView);
    QFETCH(QString, ends);
    Page f;
    QVERIFY(f.start());
    QVERIFY(showFirstOfTwoThreads(f));
    MessageBubble *bubble = showText(f, QStringLiteral("menu"));
    QVERIFY(bubble);
    QSignalSpy quotes(bubble, &MessageBubble::quoteRequested);
    const OpenMenu open(bubble);
    const QPointer<QMenu> &shown = open.menu;
    QVERIFY(shown);
    if (!inView) {
        hearMessages(f, 1, 160);
        QVERIFY(viewSettled(f, QStringLiteral("m0160")));
        QVERIFY(!f.in->bubble(QStringLiteral("menu")));
        QVERIFY(shown && shown->isVisible());
    }

    if (ends == QLatin1String("user"))
        f.page->setCurrentUser(ChatFlow::user(QStringLiteral("u-2")));
    else if (ends == QLatin1String("unlisted"))
        QVERIFY(f.loadFirstPage(QJsonArray{threadJson("t-2", "王强")}, 1, true));
    else
        f.page->onMessageRecalled(QStringLiteral("t-1"), QStringLiteral("menu"),
                                  ends == QLatin1String("recall") ? QStringLiteral("visitor-1") : QStringLiteral("intruder"));
    if (ends == QLatin1String("intruder")) {
        QTest::qWait(50);
        QVERIFY(shown && shown->isVisible());
        return;
    }
    QTRY_VERIFY(shown.isNull());
    QVERIFY(!QApplication::activePopupWidget());
    QTest::qWait(50);
    QCOMPARE(quotes.size(), 0);
    QVERIFY(!f.in->quotedMessage());
}

void ChatViewTest::theForwardChooserOutlivesItsBubble_data()
{
    QTest::addColumn<QString>("meanwhile"); // what happens while the chooser is open
    QTest::newRow("160 newer messages") << "bound";
    QTest::newRow("a history page") << "history";
    QTest::newRow("another user signs in") << "user";
}

// 转发 chosen from a bubble's own menu opens the chooser; while it is open the bubble leaves the
// view, or another user signs in: the program goes on. The chooser stays for the user who opened
// it and forwards the message once, or closes with that user and sends nothing.
void ChatViewTest::theForwardChooserOutlivesItsBubble()
{
    QFETCH(QString, meanwhile);
    Page f;
    QVERIFY(f.start());
    QVERIFY(showFirstOfTwoThreads(f));
    f.server.route("POST", RestSendPath, HttpReply::envelope(200, QJsonObject{{"uid", "srv-1"}}));
    MessageBubble *bubble = showText(f, QStringLiteral("fwd"));
    QVERIFY(bubble);
    const QPointer<MessageBubble> row(bubble);
    QPointer<QDialog> chooser;
    QPointer<QMenu> opened;
    bool menuGone = false;
    bool answered = false;
    ModalPlayer user([&](QWidget *modal) {
        if (modal->windowTitle() != QStringLiteral("选择转发会话"))
            return;
        chooser = qobject_cast<QDialog *>(modal);
        // The menu's own loop is over: the chooser does not run inside it.
        menuGone = row && (!opened || !opened->isVisible());
        if (meanwhile == QLatin1String("bound")) {
            hearMessages(f, 1, 160);
        } else if (meanwhile == QLatin1String("history")) {
            f.server.route("GET", HistoryPath, historyPage(QJsonArray{messageJson("h1", "older", serverTime(today(0, 0)))}));
            f.in->selectThread(ThreadPtr::create(QStringLiteral("t-1")));
        } else {
            f.page->setCurrentUser(ChatFlow::user(QStringLiteral("u-2")));
        }
        QTRY_VERIFY_WITH_TIMEOUT(row.isNull(), 120000);
        QTest::qWait(50);
        if (chooser && chooser->isVisible()) {
            auto *list = chooser->findChild<QListWidget *>();
            emit list->itemDoubleClicked(list->item(0));
        }
        answered = true;
    });
    // Clicked as the window system delivers a click, so that the menu's own handling runs around
    // the choice.
    rightClick(bubble, [&opened](QMenu *menu) {
        opened = menu;
        if (QAction *forward = menuEntry(menu, QStringLiteral("转发")))
            QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(forward).center());
    });
    QTRY_VERIFY_WITH_TIMEOUT(answered, 180000);
    QVERIFY(menuGone);
    QTRY_VERIFY(!chooser || !chooser->isVisible());
    if (meanwhile == QLatin1String("user")) {
        QTest::qWait(100);
        QVERIFY(f.requestsTo(RestSendPath).isEmpty());
        return;
    }
    QVERIFY(f.waitForRequestsTo(RestSendPath, 1));
    QTest::qWait(100);
    QCOMPARE(f.requestsTo(RestSendPath).size(), 1);
    const QJsonObject sent =
        QJsonDocument::fromJson(f.requestsTo(RestSendPath).first().jsonBody().value("json").toString().toUtf8()).object();
    QCOMPARE(sent.value("threadUid").toString(), QStringLiteral("t-2"));
    QCOMPARE(sent.value("userUid").toString(), QStringLiteral("u-1"));
    QCOMPARE(sent.value("content"), QJsonValue("text of fwd"));
}

void ChatViewTest::aRecallActsOnlyInItsOwnThread_data()
{
    QTest::addColumn<bool>("inView"); // the card's bubble is still in the view
    QTest::newRow("its bubble shown") << true;
    QTest::newRow("its bubble gone from the view") << false;
}

// Thread t-1 is open with a card's detail showing; the card's writer's recall of it heard on
// thread t-2 changes nothing anywhere; heard on t-1 it takes the card back.
void ChatViewTest::aRecallActsOnlyInItsOwnThread()
{
    QFETCH(bool, inView);
    Page f;
    QVERIFY(f.start());
    QVERIFY(showFirstOfTwoThreads(f));
    const QString cardUid = QStringLiteral("card");
    MessagePtr card;
    const QPointer<DetailDialogBase> dialog(openCardDetail(f, cardUid, MessageType::GOODS, &card));
    QVERIFY(dialog);
    if (!inView) {
        const QPointer<MessageBubble> row(f.in->bubble(cardUid));
        hearMessages(f, 1, 160);
        QTRY_VERIFY_WITH_TIMEOUT(row.isNull(), 120000);
        QVERIFY(viewSettled(f, QStringLiteral("m0160")));
    }
    const QStringList outline = f.in->chatOutline();

    f.page->onMessageRecalled(QStringLiteral("t-2"), cardUid, QStringLiteral("visitor-1"));
    QTest::qWait(50);
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(card->type, MessageType::GOODS);
    QCOMPARE(f.in->chatOutline(), outline);
    if (inView)
        QVERIFY(!f.in->bubble(cardUid)->isSystem());
    QVERIFY(!f.in->session().isRecalled(QStringLiteral("t-1"), cardUid));
    QVERIFY(!f.in->session().isRecalled(QStringLiteral("t-2"), cardUid));
    QVERIFY(f.log().contains(QStringLiteral("WARN 忽略其他会话的撤回: card (会话 t-2，消息属于会话 t-1)")));

    f.page->onMessageRecalled(QStringLiteral("t-1"), cardUid, QStringLiteral("visitor-1"));
    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(card->type, MessageType::RECALL);
    QVERIFY(f.in->session().isRecalled(QStringLiteral("t-1"), cardUid));
    if (inView)
        QTRY_VERIFY(f.in->bubble(cardUid) && f.in->bubble(cardUid)->isSystem());
}

void ChatViewTest::aRecallClosesOnlyItsOwnThreadsWindows_data()
{
    QTest::addColumn<QString>("recalledIn");
    QTest::addColumn<bool>("namesItsThread"); // the history's messages carry their thread's uid
    QTest::addColumn<QStringList>("visits");  // the threads opened in turn; t-2 stays open
    const QStringList inTurn{"t-1", "t-2"};
    for (const bool names : {true, false}) {
        const QByteArray how = names ? "messages name their thread" : "messages without a thread uid";
        QTest::newRow("in the open thread, " + how) << "t-2" << names << inTurn;
        QTest::newRow("in the thread left, " + how) << "t-1" << names << inTurn;
    }
    QTest::newRow("in the thread left, its window opened last") << "t-1" << true << QStringList{"t-2", "t-1", "t-2"};
}

// Threads t-1 and t-2 each hold a goods card of the same uid, each card's detail opened from
// its own history the first time its thread was open; t-2 is open. The writer's recall in one thread
// closes that thread's detail only, however the service's pages name the thread.
void ChatViewTest::aRecallClosesOnlyItsOwnThreadsWindows()
{
    QFETCH(QString, recalledIn);
    QFETCH(bool, namesItsThread);
    QFETCH(QStringList, visits);
    Page f;
    QVERIFY(f.start());
    QVERIFY(f.loadFirstPage(QJsonArray{threadJson("t-1", "会话一"), threadJson("t-2", "王强")}, 2, true));
    f.page->resize(900, 640);
    f.page->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.page.get()));
    const QString cardUid = QStringLiteral("card");
    QHash<QString, QPointer<DetailDialogBase>> details;
    for (const QString &thread : visits) {
        QJsonObject card = messageJson(cardUid, QStringLiteral(R"({"title":"保温杯 %1","uid":"g-1"})").arg(thread),
                                       serverTime(today(0, 0)), QStringLiteral("visitor-1"), thread);
        card.insert("type", "GOODS");
        if (!namesItsThread)
            card.remove("threadUid");
        f.server.route("GET", HistoryPath, historyPage(QJsonArray{card}));
        LogSink::clear();
        f.in->selectThread(ThreadPtr::create(thread));
        QVERIFY(QTest::qWaitFor([&f] { return f.log().contains(QStringLiteral("INFO === loadMessages 完成 ===")); }, 10000));
        MessageBubble *bubble = nullptr;
        QVERIFY(QTest::qWaitFor([&] {
            bubble = f.in->bubble(cardUid);
            return bubble && bubble->isVisible();
        }, 10000));
        if (details.contains(thread))
            continue;
        const QList<DetailDialogBase *> before = f.page->window()->findChildren<DetailDialogBase *>();
        QTest::mouseClick(MessageBubbleAccess(*bubble).contentLabel(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        for (DetailDialogBase *opened : f.page->window()->findChildren<DetailDialogBase *>()) {
            if (!before.contains(opened))
                details.insert(thread, opened);
        }
        QVERIFY(details.value(thread) && QTest::qWaitForWindowExposed(details.value(thread)));
    }
    QCOMPARE(f.in->currentThread()->uid, QStringLiteral("t-2"));

    f.page->onMessageRecalled(recalledIn, cardUid, QStringLiteral("visitor-1"));
    const QString other = recalledIn == QLatin1String("t-1") ? QStringLiteral("t-2") : QStringLiteral("t-1");
    QTRY_VERIFY(details.value(recalledIn).isNull());
    QTest::qWait(50);
    QVERIFY(details.value(other) && details.value(other)->isVisible());
    QVERIFY(f.in->session().isRecalled(recalledIn, cardUid));
    QVERIFY(!f.in->session().isRecalled(other, cardUid));
    // The open thread's card shows as it should: taken back only by its own thread's recall.
    QTRY_COMPARE(f.in->bubble(cardUid)->isSystem(), recalledIn == QLatin1String("t-2"));
}

void ChatViewTest::aPicturesDialogsOutliveItsBubble_data()
{
    QTest::addColumn<bool>("box"); // the 保存失败 box, else the save dialog
    QTest::addColumn<QString>("leave");
    QTest::addColumn<bool>("stays"); // the dialog stays open: its preview stays
    QTest::newRow("save dialog, recall") << false << "recall" << false;
    QTest::newRow("save dialog, the view's bound") << false << "bound" << true;
    QTest::newRow("save dialog, the session ends") << false << "session" << false;
    QTest::newRow("box, recall") << true << "recall" << false;
    QTest::newRow("box, the view's bound") << true << "bound" << true;
}

// The real save dialog of a picture's preview, or the real box saying its save failed, is open
// when the view deletes the picture's bubble: the program goes on. Where the preview stays, so
// does the dialog, and a path chosen then is saved; where the preview closes (a recall, the
// session's end), the dialog goes with it once and nothing is written.
void ChatViewTest::aPicturesDialogsOutliveItsBubble()
{
    QFETCH(bool, box);
    QFETCH(QString, leave);
    QFETCH(bool, stays);
    Page f;
    QVERIFY(f.start());
    QVERIFY(showEmptyThread(f, QSize(900, 640)));
    MessageBubble *bubble = showPicture(f);
    QVERIFY(bubble);
    const QPointer<MessageBubble> row(bubble);
    QTemporaryDir folder;
    // No picture is written under a file as if it were a folder: that save fails, and the box
    // says so.
    QFile blocker(folder.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = folder.filePath(box ? QStringLiteral("blocker/p.png") : QStringLiteral("p.png"));
    QPointer<QWidget> preview;
    bool left = false;
    bool stayed = false;
    const auto leaveNow = [&] {
        if (leave == QLatin1String("recall"))
            f.page->onMessageRecalled(QStringLiteral("t-1"), PictureUid, PictureWriter);
        else if (leave == QLatin1String("bound"))
            hearMessages(f, 1, 160);
        else
            f.page->setCurrentUser(UserPtr());
        const bool gone = QTest::qWaitFor([&] { return row.isNull(); }, 120000);
        QTest::qWait(50);
        return gone;
    };
    ModalPlayer user([&](QWidget *modal) {
        if (isPreview(modal)) {
            preview = modal;
            // Outside this call, so that the dialog it opens is played too.
            QTimer::singleShot(0, modal, [modal] { previewButton(modal, QStringLiteral("下载"))->click(); });
            return;
        }
        if (auto *chooser = qobject_cast<QFileDialog *>(modal)) {
            const QPointer<QFileDialog> dialog(chooser);
            if (!box) {
                left = leaveNow() && row.isNull();
                stayed = dialog && dialog->isVisible();
            }
            if (dialog)
                ModalPlayer::choose(dialog, path);
            return;
        }
        if (auto *warning = qobject_cast<QMessageBox *>(modal)) {
            const QPointer<QMessageBox> dialog(warning);
            left = leaveNow() && row.isNull();
            stayed = dialog && dialog->isVisible();
            if (dialog)
                dialog->accept();
        }
    });
    QTest::mouseClick(MessageBubbleAccess(*bubble).contentLabel(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTRY_VERIFY_WITH_TIMEOUT(left, 180000);
    QCOMPARE(stayed, stays);
    QCOMPARE(!preview.isNull() && preview->isVisible(), stays);
    if (stays && !box)
        QTRY_VERIFY(QFile::exists(path));
    QTest::qWait(100);
    QCOMPARE(QFile::exists(path), stays && !box);
    if (preview)
        preview->close();
    QTRY_VERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(ChatViewTest)
#include "tst_chat_view.moc"
