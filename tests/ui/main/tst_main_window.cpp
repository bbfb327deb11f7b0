/*
 * Runs the main window through Qt Test: builds it with a fixture, clicks and triggers as a user
 * would, and compares widgets, drawn pixels, log lines and request counts with expected values.
 * Avatar pictures come from a local HTTP server that is set up once and keeps its routes between
 * tests, while the recorded requests, the theme and the picture fetcher are renewed before each
 * test. The avatar tests hand the window a user with a picture address, wait in the event loop for
 * the label to change, and then read single pixels. The generated pictures are coloured so that
 * one pixel tells which picture arrived and which part of it was kept.
 */
#include "MainWindowFixture.h"

#include "core/LogWindow.h"
#include "core/Theme.h"
#include "support/HttpTestServer.h"
#include "support/SettingsSandbox.h"
#include "network/HttpClient.h"
#include "network/MessageApi.h"
#include "network/ThreadApi.h"
#include "ui/common/PeerFetcher.h"
#include "ui/main/MainWindow.h"
#include "support/ImageBytes.h"

#include <QJsonArray>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

using namespace Zorvanta;
using ZvTest::HttpReply;

namespace {

// The expected icon tints: white for the checked page button, grey for the other page buttons and
// for the settings button.
const QColor Grey("#9C9C9C");
const QColor White("#FFFFFF");

// The colour of the fully opaque pixels of a button's icon: its tint.
QColor iconTint(const QAbstractButton *button)
{
    // The icon is drawn at the size the button uses. Pixels along the edges of a shape are partly
    // transparent, so the first pixel with alpha 255 is taken as the plain tint.
    const QImage image = button->icon().pixmap(button->iconSize()).toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() == 255)
                return image.pixelColor(x, y);
    // An icon without an opaque pixel gives an invalid colour. It equals neither Grey nor White,
    // so the comparison fails instead of matching by chance.
    return QColor();
}

QByteArray png(const QImage &image)
{
    const QByteArray bytes = ZvTest::encoded(image);
    return bytes;
}

// 100 x 50: a red quarter, a green half, a blue quarter. Covering 40 x 40 scales it to 80 x 40,
// whose middle square (from x = 20) is all green.
QImage wideImage()
{
    // RGB32 has no alpha channel, so transparency found later in the label comes from how the
    // window draws the picture, not from the picture itself.
    QImage image(100, 50, QImage::Format_RGB32);
    for (int x = 0; x < 100; ++x)
        for (int y = 0; y < 50; ++y)
            image.setPixelColor(x, y, x < 25 ? Qt::red : x < 75 ? Qt::green : Qt::blue);
    return image;
}

// 40 x 40 in four coloured quarters.
QImage squareImage()
{
    QImage image(40, 40, QImage::Format_RGB32);
    // Top left red, top right green, bottom left blue, bottom right yellow. The picture already
    // has the label's size, so the label's point (10, 30) must come out blue.
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 40; ++y)
            image.setPixelColor(x, y, y < 20 ? (x < 20 ? Qt::red : Qt::green) : (x < 20 ? Qt::blue : Qt::yellow));
    return image;
}

QImage avatarImage(QLabel *label)
{
    // One fixed format makes the alpha readable and lets two avatars be compared as whole images,
    // since images of different formats count as different.
    return label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

bool near(const QColor &a, const QColor &b)
{
    // A channel may be off by at most 15, which leaves room for rounding when a picture is scaled.
    // For Qt::green a green value of 240 passes and 239 does not. A translucent pixel is refused
    // even if its colour fits.
    return qAbs(a.red() - b.red()) < 16 && qAbs(a.green() - b.green()) < 16 && qAbs(a.blue() - b.blue()) < 16
           && a.alpha() == 255;
}

} // namespace

// One object runs all the slots, so what its members hold is carried from test to test unless
// init() renews it.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void buildsHiddenWithChatPageAndHiddenFormBars();
    void formActionsAreConnectedByName();
    void sidebarLayoutAndButtons();
    void styleSheetFollowsTheThemeAtConstructionOnly_data();
    void styleSheetFollowsTheThemeAtConstructionOnly();
    void navigationSwitchesPagesAndReTints();
    void navigationRunsTheShownPagesActivation();
    void everyChatClickReloadsTheThreadList();
    void idsOutsideThePagesChangeNothing();
    void settingsButtonOpensItsMenuBelowAndStaysUnchecked();
    void statusTextsFromTheChatPage_data();
    void statusTextsFromTheChatPage();
    void avatarInitial_data();
    void avatarInitial();
    void avatarAddressesThatAreNotFetched_data();
    void avatarAddressesThatAreNotFetched();
    void avatarPictureIsTheCentredSquareInACircle_data();
    void avatarPictureIsTheCentredSquareInACircle();
    void avatarFailureKeepsWhatTheLabelShowed_data();
    void avatarFailureKeepsWhatTheLabelShowed();
    void staleAvatarReplyIsIgnored();

private:
    // A pointer, so that the sandbox comes into being in initTestCase(), ahead of the first
    // window, and lasts until the test object is gone.
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    ZvTest::HttpTestServer m_server;
};

void MainWindowTest::initTestCase()
{
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    prepareWindowTests();
    // When a check in initTestCase() fails, Qt Test skips the test functions, so none of them runs
    // without the server.
    QVERIFY(m_server.listen());
    m_server.route("GET", "/avatar/wide.png", HttpReply::raw(200, png(wideImage()), "image/png"));
    m_server.route("GET", "/avatar/square.png", HttpReply::raw(200, png(squareImage()), "image/png"));
    m_server.route("GET", "/avatar/with space.png", HttpReply::raw(200, png(squareImage()), "image/png"));
    // Two ways to fail: here the transfer succeeds but the bytes are no picture, while the next
    // route fails the transfer itself with 404.
    m_server.route("GET", "/avatar/text", HttpReply::raw(200, "not a picture"));
    m_server.route("GET", "/avatar/missing.png", HttpReply::raw(404, "gone"));
}

void MainWindowTest::init()
{
    // The theme belongs to the whole process, and the style sheet test ends with the opposite
    // theme set. Without this line its choice would colour the windows of later tests.
    Theme::setTheme(Light);
    // Counts such as "one request" in the tests below mean requests of the running test or data
    // row, so the record starts empty.
    m_server.clearRequests();
    // A fresh fetcher (it goes with its network manager): tests count the requests for pictures
    // an earlier test fetched, which would be handed over kept.
    delete PeerFetcher::shared()->parent();
}

void MainWindowTest::buildsHiddenWithChatPageAndHiddenFormBars()
{
    WindowFixture f;
    MainWindow &w = *f.window;
    QVERIFY(!w.isVisible());
    QCOMPARE(w.windowTitle(), QString("澜雀"));
    QCOMPARE(w.size(), QSize(1080, 720));
    QCOMPARE(w.minimumSize(), QSize(840, 600));
    // isHidden() is asked and not isVisible(): the window is not shown yet, so its children are
    // invisible anyway, and the hidden flag is what proves that the bars stay away once it is
    // shown.
    QVERIFY(w.menuBar()->isHidden());
    QVERIFY(w.findChild<QToolBar *>("toolBar")->isHidden());
    QVERIFY(w.statusBar()->isHidden());
    QCOMPARE(w.centralWidget(), f.in->sideBar()->parentWidget()); // in place of the form's own

    QCOMPARE(f.in->pageStack()->count(), 4);
    QCOMPARE(f.in->pageStack()->widget(0), f.in->chatPage());
    QCOMPARE(f.in->pageStack()->widget(1), f.in->contactsPage());
    QCOMPARE(f.in->pageStack()->widget(2), f.in->discoverPage());
    QCOMPARE(f.in->pageStack()->widget(3), f.in->mePage());
    QCOMPARE(f.in->pageStack()->currentIndex(), 0);
    QVERIFY(f.in->navButton(0)->isChecked());
    // The first page's button has to be tinted by the constructor already, since nothing has been
    // clicked.
    QCOMPARE(iconTint(f.in->navButton(0)), White);
    QCOMPARE(f.in->sidebarAvatar()->text(), QString("澜"));
    QVERIFY(f.in->logWindow());
    QVERIFY(!f.in->logWindow()->isVisible());
    QCOMPARE(f.in->logWindow()->parent(), &w);
    QVERIFY(!f.in->isLoggedIn());
    QVERIFY(!f.in->trayIcon());
    QCOMPARE(f.in->statusText(), QString("欢迎使用澜雀Qt客户端"));
    // The list is compared as a whole, so a second line from the window during construction would
    // fail here.
    QCOMPARE(windowLog(), QStringList{"INFO 主窗口已创建"});

    // The form's menus and tool bar, though never shown, carry the window's commands.
    const QStringList menus = {"菜单", "查看", "帮助"};
    QStringList titles;
    for (QAction *action : w.menuBar()->actions())
        titles << action->text();
    QCOMPARE(titles, menus);
    QCOMPARE(w.findChild<QAction *>("actionLogin")->toolTip(), QString("登录到服务器"));
    QCOMPARE(w.findChild<QAction *>("actionShowLog")->toolTip(), QString("查看系统日志"));
    QStringList toolTexts;
    // A separator is written as a dash, which checks its place as well as the texts: third of five
    // entries.
    for (QAction *action : w.findChild<QToolBar *>("toolBar")->actions())
        toolTexts << (action->isSeparator() ? QString("-") : action->text());
    QCOMPARE(toolTexts, (QStringList{"登录", "登出", "-", "刷新会话", "查看日志"}));
}

void MainWindowTest::formActionsAreConnectedByName()
{
    WindowFixture f;
    QVERIFY(f.showWindow());
    // The action is looked up by its object name and triggered directly, which works although its
    // menu is hidden. Renaming the object in the form makes findChild() return null here.
    f.window->findChild<QAction *>("actionAbout")->trigger();
    QCOMPARE(f.user.shown.size(), 1);
    // Recorded boxes read kind|title|text. The comparison stops after the title, so the wording of
    // the about text may change freely.
    QVERIFY(f.user.shown.first().startsWith("about|关于澜雀Qt客户端|"));

    f.window->findChild<QAction *>("actionShowLog")->trigger();
    QVERIFY(f.in->logWindow()->isVisible());

    // This comes last because it closes the window that the steps before it need.
    f.window->findChild<QAction *>("actionExit")->trigger();
    QVERIFY(!f.window->isVisible());
}

void MainWindowTest::sidebarLayoutAndButtons()
{
    WindowFixture f;
    QWidget *bar = f.in->sideBar();
    QCOMPARE(bar->objectName(), QString("sideBar"));
    QCOMPARE(bar->minimumWidth(), 64);
    QCOMPARE(bar->maximumWidth(), 64);
    // A dynamic property is read by name. If it were not set, the invalid variant would convert to
    // false and the check would fail.
    QCOMPARE(bar->property("windowDragZone").toBool(), true);
    QVBoxLayout *layout = f.in->sideBarLayout();
    // The side margins of 4 leave 64 - 2 * 4 = 56 pixels, exactly the width of the page buttons
    // checked below. A wider margin or button would no longer fit the fixed bar.
    QCOMPARE(layout->contentsMargins(), QMargins(4, 40, 4, 12));
    QCOMPARE(layout->spacing(), 4);

    QLabel *avatar = f.in->sidebarAvatar();
    QCOMPARE(avatar->objectName(), QString("sidebarAvatar"));
    QCOMPARE(avatar->size(), QSize(40, 40));
    QCOMPARE(avatar->alignment(), Qt::AlignCenter);

    // Top to bottom: avatar, 12 pixels, the four page buttons, the stretch, settings.
    QCOMPARE(layout->count(), 8);
    QCOMPARE(layout->itemAt(0)->widget(), avatar);
    QCOMPARE(layout->itemAt(1)->spacerItem()->sizeHint().height(), 12);
    const QStringList tips = {"聊天", "通讯录", "收藏", "我"};
    for (int id = 0; id < 4; ++id) {
        auto *button = qobject_cast<QToolButton *>(f.in->navButton(id));
        QVERIFY(button);
        // The id is the page index and also fixes the place in the layout: items 0 and 1 are the
        // avatar and the gap, so id 3 sits at item 5.
        QCOMPARE(layout->itemAt(2 + id)->widget(), button);
        QCOMPARE(layout->itemAt(2 + id)->alignment(), Qt::AlignHCenter);
        // The four page buttons and the settings button share this object name, so one style rule
        // covers them. They can therefore not be told apart by findChild().
        QCOMPARE(button->objectName(), QString("navButton"));
        QCOMPARE(button->toolTip(), tips.at(id));
        QVERIFY(button->isCheckable());
        QCOMPARE(button->size(), QSize(56, 56));
        QCOMPARE(button->iconSize(), QSize(26, 26));
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(iconTint(button), id == 0 ? White : Grey);
    }
    QVERIFY(f.in->navGroup()->exclusive());
    QVERIFY(layout->itemAt(6)->spacerItem());
    QToolButton *settings = f.in->settingsButton();
    QCOMPARE(layout->itemAt(7)->widget(), settings);
    QCOMPARE(settings->objectName(), QString("navButton"));
    QCOMPARE(settings->toolTip(), QString("设置"));
    // A button group answers -1 for a button it does not hold. Inside the exclusive group, the
    // settings button could take the check mark away from the page that is shown.
    QCOMPARE(f.in->navGroup()->id(settings), -1);
    QCOMPARE(iconTint(settings), Grey);

    // The settings button sits at the bottom, the page buttons at the top.
    QVERIFY(f.showWindow());
    // Positions are read after showing, when the layout has placed the widgets. bottom() is the
    // last row inside the widget, hence the extra 1: in a bar 720 high with a margin of 12 it is
    // 707.
    QCOMPARE(settings->geometry().bottom(), bar->height() - 12 - 1);
    QCOMPARE(avatar->geometry().top(), 40);
    // The avatar covers rows 40 to 79, so the first button may not begin above 79 + 12 = 91. The
    // comparison leaves room for layout spacing on top of the gap.
    QVERIFY(f.in->navButton(0)->geometry().top() >= avatar->geometry().bottom() + 12);
}

void MainWindowTest::styleSheetFollowsTheThemeAtConstructionOnly_data()
{
    QTest::addColumn<int>("theme");
    QTest::addColumn<QString>("sideBar");
    QTest::addColumn<QString>("button");
    // The theme travels as int, which a test data column can hold without registering the enum as
    // a meta type.
    QTest::newRow("light") << int(Light) << "#2E2E2E" << "#3A3A3A";
    QTest::newRow("dark") << int(Dark) << "#1A1A1A" << "#333333";
}

void MainWindowTest::styleSheetFollowsTheThemeAtConstructionOnly()
{
    QFETCH(int, theme);
    QFETCH(QString, sideBar);
    QFETCH(QString, button);

    // The theme must be set before the fixture is built, because the window takes its colours
    // while it is constructed.
    Theme::setTheme(ThemeType(theme));
    WindowFixture f;
    QVERIFY(f.showWindow());
    const QString sheet = f.window->styleSheet();
    QVERIFY(sheet.contains("QWidget#sideBar { background-color: " + sideBar + "; }"));
    QVERIFY(sheet.contains("QToolButton#navButton:hover { background-color: " + button + "; }"));
    QVERIFY(sheet.contains("QToolButton#navButton:checked { background-color: " + button + "; }"));
    // What is drawn: the bar's colour below the settings button, the checked button's behind its icon.
    const QImage shot = f.window->grab().toImage();
    QCOMPARE(shot.pixelColor(f.in->sideBar()->mapTo(f.window.get(), QPoint(32, 300))), QColor(sideBar));
    // An icon of 26 in a button of 56 leaves 15 pixels around it, so a point 4 below the top edge
    // shows the button's background and not the icon.
    QCOMPARE(shot.pixelColor(f.in->navButton(0)->mapTo(f.window.get(), QPoint(28, 4))), QColor(button));

    // A theme change does not reach a window that already exists. Whoever wants the new colours
    // needs a new window.
    Theme::setTheme(theme == Light ? Dark : Light);
    QCOMPARE(f.window->styleSheet(), sheet);
}

// The path 0, 1, 3, 0 checks at each step that the button left behind turns grey, also on the way
// back to the first page. iconTint() asks the icon for its default state, so a white kept for the
// checked state alone would not be seen.
void MainWindowTest::navigationSwitchesPagesAndReTints()
{
    WindowFixture f;
    QVERIFY(f.showWindow());
    QTest::mouseClick(f.in->navButton(1), Qt::LeftButton);
    QCOMPARE(f.in->pageStack()->currentIndex(), 1);
    QCOMPARE(iconTint(f.in->navButton(1)), White);
    QCOMPARE(iconTint(f.in->navButton(0)), Grey);
    QVERIFY(!f.in->navButton(0)->isChecked());

    QTest::mouseClick(f.in->navButton(3), Qt::LeftButton);
    QCOMPARE(f.in->pageStack()->currentIndex(), 3);
    QCOMPARE(iconTint(f.in->navButton(1)), Grey);
    QCOMPARE(iconTint(f.in->navButton(3)), White);

    QTest::mouseClick(f.in->navButton(0), Qt::LeftButton);
    QCOMPARE(f.in->pageStack()->currentIndex(), 0);
    QCOMPARE(iconTint(f.in->navButton(0)), White);
    QCOMPARE(iconTint(f.in->navButton(3)), Grey);
}

void MainWindowTest::navigationRunsTheShownPagesActivation()
{
    // The notes page says when it is opened; it is opened by every click on its button.
    WindowFixture f;
    QVERIFY(f.showWindow());
    // The page's own building lines are not part of this.
    LogSink::clear();
    QTest::mouseClick(f.in->navButton(2), Qt::LeftButton);
    // The second click changes no page and must still activate it, so activation hangs on the
    // click and not on a change of the stack.
    QTest::mouseClick(f.in->navButton(2), Qt::LeftButton);
    QCOMPARE(f.in->pageStack()->currentIndex(), 2);
    QCOMPARE(ZvTest::sinkMessages("DiscoverPage"), (QStringList{"INFO 收藏页面被激活", "INFO 收藏页面被激活"}));

    // switchPage only shows the page.
    f.window->switchPage(0);
    // Going to page 0 and back is a real page change, so an activation tied to the stack would
    // raise the count to 3.
    f.window->switchPage(2);
    QCOMPARE(ZvTest::sinkMessages("DiscoverPage").size(), 2);
}

void MainWindowTest::everyChatClickReloadsTheThreadList()
{
    WindowFixture f;
    QVERIFY(f.showWindow());
    HttpClient client;
    client.setBaseUrl(m_server.baseUrl());
    ThreadApi threadApi(&client);
    MessageApi messageApi(&client);
    // An empty list marked as the last page leaves nothing further to load, so the queries counted
    // below stem from the clicks.
    m_server.route("GET", "/api/v1/thread/query",
                   HttpReply::envelope(200, QJsonObject{{"content", QJsonArray()}, {"last", true}}));
    f.window->setHttpClient(&client);
    f.window->setApis(&messageApi, &threadApi);
    const auto threadQueries = [this] {
        int count = 0;
        for (const ZvTest::HttpRequestRecord &r : m_server.requests())
            count += r.path == QLatin1String("/api/v1/thread/query");
        return count;
    };

    // Also when the chat page is already the one shown.
    QTest::mouseClick(f.in->navButton(0), Qt::LeftButton);
    // The first query has to arrive before the second click. Otherwise two queries could not be
    // assigned to their clicks.
    QTRY_COMPARE_WITH_TIMEOUT(threadQueries(), 1, 10000);
    QTest::mouseClick(f.in->navButton(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(threadQueries(), 2, 10000);
    QCOMPARE(ZvTest::sinkMessages("ChatPage").filter("INFO 会话页面被激活").size(), 2);
    // The client and both APIs are declared after the fixture and would be destroyed before it.
    // The window was given their addresses, so it has to go first.
    f.window.reset();
}

void MainWindowTest::idsOutsideThePagesChangeNothing()
{
    WindowFixture f;
    // With pages 0 to 3 these are one below the range, one above it and one far outside.
    for (int index : {-1, 4, 99}) {
        f.window->switchPage(index);
        QCOMPARE(f.in->pageStack()->currentIndex(), 0);
    }
    // No button carries id 4, so the slot is called by name. The call with 3 that follows does
    // switch, which shows that such calls arrive and that 4 was turned down by the slot.
    QMetaObject::invokeMethod(f.window.get(), "onNavigationClicked", Q_ARG(int, 4));
    QCOMPARE(f.in->pageStack()->currentIndex(), 0);
    QMetaObject::invokeMethod(f.window.get(), "onNavigationClicked", Q_ARG(int, 3));
    QCOMPARE(f.in->pageStack()->currentIndex(), 3);
}

void MainWindowTest::settingsButtonOpensItsMenuBelowAndStaysUnchecked()
{
    WindowFixture f;
    QVERIFY(f.showWindow());
    QToolButton *settings = f.in->settingsButton();
    QTest::mouseClick(settings, Qt::LeftButton);
    QMenu *menu = f.in->settingsMenu();
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(menu->pos(), settings->mapToGlobal(QPoint(0, settings->height())));
    QCOMPARE(menu->title(), QString("设置"));
    // Hidden actions are left out and separators become dashes. An entry without an icon adds a
    // marker to the list, so the comparison of texts fails for it too.
    const auto shownEntries = [menu] {
        QStringList entries;
        for (QAction *action : menu->actions()) {
            if (!action->isVisible())
                continue;
            entries << (action->isSeparator() ? QString("-") : action->text());
            if (!action->isSeparator() && action->icon().isNull())
                entries << QString("(no icon)");
        }
        return entries;
    };
    // Nobody signed in yet: no thread list to refresh either, from the menu or the form.
    QCOMPARE(shownEntries(), (QStringList{"登录", "查看日志", "-", "关于"}));
    QAction *formRefresh = f.window->findChild<QAction *>("actionRefreshThreads");
    QVERIFY(!formRefresh->isVisible());
    QVERIFY(!formRefresh->isEnabled());
    menu->hide();
    QVERIFY(!settings->isChecked());
    QCOMPARE(f.in->pageStack()->currentIndex(), 0);
    QVERIFY(f.in->navButton(0)->isChecked());
    f.window->setCurrentUser(makeUser("alice"));
    // The menu is closed at this point, so its entries have to follow the user at once and not
    // just when it is opened next.
    QCOMPARE(shownEntries(), (QStringList{"退出登录", "刷新会话", "查看日志", "-", "关于"}));
    QVERIFY(formRefresh->isEnabled());

    // Its entries reach the window's commands.
    const auto entry = [menu](const QString &text) {
        for (QAction *action : menu->actions()) {
            if (action->isVisible() && action->text() == text)
                return action;
        }
        return static_cast<QAction *>(nullptr);
    };
    entry("关于")->trigger();
    QCOMPARE(f.user.shown.size(), 1);
    QVERIFY(f.user.shown.first().startsWith("about|"));
    entry("查看日志")->trigger();
    QVERIFY(f.in->logWindow()->isVisible());
}

void MainWindowTest::statusTextsFromTheChatPage_data()
{
    QTest::addColumn<QString>("signal");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("status");
    QTest::newRow("part of the threads") << "loaded" << 50 << 120 << "已加载 50 / 120 个会话";
    QTest::newRow("all threads") << "loaded" << 7 << 7 << "加载了 7 个会话";
    // A total of 0 must not be shown as "7 / 0": the short wording with the count alone is used.
    QTest::newRow("no total") << "loaded" << 7 << 0 << "加载了 7 个会话";
    QTest::newRow("empty page") << "loaded" << 0 << 0 << "加载了 0 个会话";
    QTest::newRow("failure") << "failed" << 0 << 0 << "加载会话失败: 网络错误";
    // The title contains %1 on purpose. If the text were built with a further arg() call after the
    // title went in, that call would replace part of the title.
    QTest::newRow("thread opened") << "selected" << 0 << 0 << "已切换到会话: 客服 %1 小王";
}

void MainWindowTest::statusTextsFromTheChatPage()
{
    QFETCH(QString, signal);
    QFETCH(int, count);
    QFETCH(int, total);
    QFETCH(QString, status);

    WindowFixture f;
    ChatPage *page = f.in->chatPage();
    auto thread = ThreadPtr::create("t-1");
    thread->title = "客服 %1 小王";
    // The signals are emitted from the page itself and the window reacts within the call, so the
    // status can be compared without waiting.
    if (signal == "loaded")
        emit page->threadsLoaded(count, total);
    else if (signal == "failed")
        emit page->threadLoadFailed("网络错误");
    else
        emit page->threadSelected(thread);
    QCOMPARE(f.in->statusText(), status);
    // Loading or failing must not select a thread: for those rows the window's current thread
    // stays null.
    QCOMPARE(f.in->currentThread(), signal == "selected" ? thread : ThreadPtr());
}

void MainWindowTest::avatarInitial_data()
{
    QTest::addColumn<bool>("hasUser");
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("initial");
    QTest::newRow("nickname") << true << "alice" << "al" << "A";
    QTest::newRow("username when no nickname") << true << "" << "bob" << "B";
    QTest::newRow("Chinese nickname") << true << "张三" << "" << "张";
    // This letter takes two UTF-16 units. Cutting after the first would leave half a surrogate
    // pair, which is no character.
    QTest::newRow("character outside the BMP stays whole") << true << "𝒶lice" << "" << "𝒶";
    QTest::newRow("emoji stays whole") << true << "😀 smile" << "" << "😀";
    QTest::newRow("markup is text") << true << "<b>x</b>" << "" << "<";
    QTest::newRow("no names") << true << "" << "" << "澜";
    // The override mark is invisible, so the initial is the first visible character after it, in
    // upper case. The next row has nothing visible left and falls back to the product's own
    // character.
    QTest::newRow("after a direction override") << true << "\u202Ealice" << "" << "A";
    QTest::newRow("only invisible marks") << true << "\u200B\u200E" << "" << "澜";
    QTest::newRow("no user") << false << "" << "" << "澜";
}

void MainWindowTest::avatarInitial()
{
    QFETCH(bool, hasUser);
    QFETCH(QString, nickname);
    QFETCH(QString, username);
    QFETCH(QString, initial);

    WindowFixture f;
    f.window->setCurrentUser(hasUser ? makeUser(nickname, username) : UserPtr());
    QLabel *avatar = f.in->sidebarAvatar();
    QCOMPARE(avatar->text(), initial);
    QCOMPARE(avatar->textFormat(), Qt::PlainText);
    QVERIFY(avatar->pixmap().isNull());
    // Being handed over is what counts as signed in: this holds for the row with a null user as
    // well.
    QVERIFY(f.in->isLoggedIn());
    QCOMPARE(f.in->currentUser(), hasUser ? f.in->currentUser() : UserPtr());
}

void MainWindowTest::avatarAddressesThatAreNotFetched_data()
{
    QTest::addColumn<QString>("address");
    // The placeholders are filled in by the test, because the port and the temporary folder are
    // known only while it runs.
    QTest::newRow("file URL of a real picture") << "file://%picture%";
    QTest::newRow("FILE in capitals") << "FILE://%picture%";
    QTest::newRow("ftp to the peer") << "ftp://127.0.0.1:%port%/avatar/square.png";
    QTest::newRow("scheme-less host") << "127.0.0.1:%port%/avatar/square.png";
    QTest::newRow("httpx") << "httpx://127.0.0.1:%port%/avatar/square.png";
    QTest::newRow("http without host") << "http:///avatar/square.png";
    QTest::newRow("spaces only") << "   ";
}

void MainWindowTest::avatarAddressesThatAreNotFetched()
{
    QFETCH(QString, address);
    QTemporaryDir dir;
    const QString picture = dir.filePath("avatar.png");
    // The file has to exist and be readable. With a wrong path the picture would stay away for
    // that reason, and the test would prove nothing.
    QVERIFY(squareImage().save(picture));
    address.replace("%picture%", picture).replace("%port%", QString::number(m_server.port()));

    WindowFixture f;
    f.window->setCurrentUser(makeUser("alice", "", address));
    QCOMPARE(f.in->sidebarAvatar()->text(), QString("A"));

    // A later web address is the only request the peer sees, and the only picture shown.
    const QString sentinel = m_server.baseUrl() + "avatar/wide.png";
    f.window->setCurrentUser(makeUser("alice", "", sentinel));
    // That a request is not sent cannot be waited for. Waiting for this later picture gives a
    // forbidden fetch time to show up in the count.
    QTRY_VERIFY(!f.in->sidebarAvatar()->pixmap().isNull());
    QCOMPARE(m_server.requestCount(), 1);
    QCOMPARE(m_server.lastRequest().path, QString("/avatar/wide.png"));
    // Green at the centre identifies the wide picture, as the square one is yellow at (20, 20).
    QVERIFY(near(avatarImage(f.in->sidebarAvatar()).pixelColor(20, 20), Qt::green));
}

void MainWindowTest::avatarPictureIsTheCentredSquareInACircle_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QList<QPoint>>("points");
    QTest::addColumn<QList<QColor>>("colours");
    // The label shows columns 20 to 59 of the picture scaled to 80 x 40. Its point x = 3 is scaled
    // column 23, about 29 in the source, which is green. If the picture were squeezed to 40 wide
    // instead, x = 3 would fall on about 8, which is red.
    QTest::newRow("wide picture, capitals and spaces")
        << "  HTTP://127.0.0.1:%port%/avatar/wide.png  " << QList<QPoint>{{20, 20}, {3, 20}, {36, 20}}
        << QList<QColor>{Qt::green, Qt::green, Qt::green};
    QTest::newRow("space in the path")
        << "http://127.0.0.1:%port%/avatar/with space.png" << QList<QPoint>{{10, 10}, {30, 30}}
        << QList<QColor>{Qt::red, Qt::yellow};
    QTest::newRow("square picture whole")
        << "http://127.0.0.1:%port%/avatar/square.png" << QList<QPoint>{{10, 10}, {30, 10}, {10, 30}, {30, 30}}
        << QList<QColor>{Qt::red, Qt::green, Qt::blue, Qt::yellow};
}

void MainWindowTest::avatarPictureIsTheCentredSquareInACircle()
{
    QFETCH(QString, address);
    QFETCH(QList<QPoint>, points);
    QFETCH(QList<QColor>, colours);
    address.replace("%port%", QString::number(m_server.port()));

    WindowFixture f;
    f.window->setCurrentUser(makeUser("alice", "", address));
    QLabel *avatar = f.in->sidebarAvatar();
    QCOMPARE(avatar->text(), QString("澜")); // unchanged until the picture is there
    QTRY_VERIFY(!avatar->pixmap().isNull());
    QCOMPARE(m_server.requestCount(), 1);
    // An avatar address may name any host, so the request for the picture carries no token.
    QVERIFY(!m_server.lastRequest().hasHeader("Authorization"));
    QVERIFY(avatar->text().isEmpty());
    const QImage shown = avatarImage(avatar);
    // The circle has radius 20 around the middle. The point (3, 20) is about 17 away and inside,
    // while a corner is about 28 away and outside.
    QCOMPARE(shown.size(), QSize(40, 40));
    for (int i = 0; i < points.size(); ++i)
        QVERIFY2(near(shown.pixelColor(points.at(i)), colours.at(i)), qPrintable(QString::number(i)));
    // Outside the circle nothing is drawn.
    for (const QPoint corner : {QPoint(0, 0), QPoint(39, 0), QPoint(0, 39), QPoint(39, 39)})
        QCOMPARE(shown.pixelColor(corner).alpha(), 0);
}

void MainWindowTest::avatarFailureKeepsWhatTheLabelShowed_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("not a picture") << "avatar/text";
    QTest::newRow("404") << "avatar/missing.png";
}

void MainWindowTest::avatarFailureKeepsWhatTheLabelShowed()
{
    QFETCH(QString, path);
    WindowFixture f;
    QLabel *avatar = f.in->sidebarAvatar();

    // The first call draws the initial, the second asks for a picture that fails. The label must
    // still show what the first one left.
    f.window->setCurrentUser(makeUser("bob"));
    f.window->setCurrentUser(makeUser("bob", "", m_server.baseUrl() + path));
    QVERIFY(m_server.waitForRequests(1));
    QTest::qWait(50); // the reply's handling follows the request within the event loop
    QCOMPARE(avatar->text(), QString("B"));
    QVERIFY(avatar->pixmap().isNull());

    // An earlier picture stays too.
    f.window->setCurrentUser(makeUser("bob", "", m_server.baseUrl() + "avatar/square.png"));
    QTRY_VERIFY(!avatar->pixmap().isNull());
    const QImage before = avatarImage(avatar);
    // The failed address is answered from memory.
    f.window->setCurrentUser(makeUser("bob", "", m_server.baseUrl() + path));
    QTest::qWait(100);
    // The failed address made the first request and the square picture the second. Asking for the
    // failed address again adds none, and the 100 ms before give a repeated request time to
    // appear.
    QCOMPARE(m_server.requestCount(), 2);
    QCOMPARE(avatarImage(avatar), before);
}

void MainWindowTest::staleAvatarReplyIsIgnored()
{
    WindowFixture f;
    QLabel *avatar = f.in->sidebarAvatar();
    // A held reply stays with the server until the test releases it, so the test decides which of
    // two pictures arrives last.
    m_server.route("GET", "/avatar/slow.png", HttpReply::raw(200, png(wideImage()), "image/png").held());

    // A picture asked for earlier, answered after a newer one: the newer stays.
    f.window->setCurrentUser(makeUser("alice", "", m_server.baseUrl() + "avatar/slow.png"));
    QVERIFY(m_server.waitForHeld(1));
    // Read by the peer, and then the fetcher hears it went out.
    QTRY_COMPARE(PeerFetcher::shared()->sentPictures(), 1);
    f.window->setCurrentUser(makeUser("alice", "", m_server.baseUrl() + "avatar/square.png"));
    QTRY_VERIFY(!avatar->pixmap().isNull());
    // Nobody waits for the earlier picture any more; sent, it runs to its end for no one.
    QCOMPARE(PeerFetcher::shared()->downloadsInFlight(), 1);
    m_server.release(0);
    QTRY_COMPARE(PeerFetcher::shared()->downloadsInFlight(), 0);
    QTest::qWait(100);
    // Red at (10, 10) is the square picture. The late wide one would be green there.
    QVERIFY(near(avatarImage(avatar).pixelColor(10, 10), Qt::red));

    // A late picture does not replace the initial of a newer user without one.
    m_server.route("GET", "/avatar/slower.png", HttpReply::raw(200, png(wideImage()), "image/png").held());
    f.window->setCurrentUser(makeUser("alice", "", m_server.baseUrl() + "avatar/slower.png"));
    QVERIFY(m_server.waitForHeld(1));
    // The new user has no address, so no newer download exists that could replace the earlier one.
    // The change of user alone has to make the late answer worthless.
    f.window->setCurrentUser(makeUser("carol"));
    m_server.release(0);
    QTest::qWait(100);
    QCOMPARE(avatar->text(), QString("C"));
    QVERIFY(avatar->pixmap().isNull());
    // Routes outlive the test. Held ones would leave a later request for these paths without an
    // answer, so both are replaced by plain failures.
    m_server.route("GET", "/avatar/slow.png", HttpReply::raw(404, ""));
    m_server.route("GET", "/avatar/slower.png", HttpReply::raw(404, ""));
}

// QTEST_MAIN supplies main() with a QApplication. The moc output is included below because the
// class with Q_OBJECT is defined in this source file.
QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
