#include "MainWindowFixture.h"

#include "core/LogWindow.h"
#include "core/Theme.h"
#include "support/TextContrast.h"
#include "support/SettingsSandbox.h"
#include "ui/login/LoginDialog.h"
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QtTest>

using namespace Zorvanta;

namespace {

// Records the mouse presses that reach a widget after the application's filters.
class PressWitness : public QObject
{
public:
    int presses = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        return false;
    }
};

QStringList pressLines()
{
    return windowLog().filter("mousePress: ");
}

// The title label of the chat page's header (a drag zone, beside the message search button);
// the label takes no press.
QLabel *chatTitle(MainWindowAccess &in)
{
    auto *search = in.chatPage()->findChild<QWidget *>(QStringLiteral("messageSearchButton"));
    QWidget *header = search ? search->parentWidget() : nullptr;
    if (!header || !header->property("windowDragZone").toBool())
        return nullptr;
    for (QLabel *label : header->findChildren<QLabel *>()) {
        if (label->isVisible())
            return label;
    }
    return nullptr;
}

// A mouse event at a place on the screen, whatever the window has done since.
void sendMouse(QWidget *widget, QEvent::Type type, const QPoint &global, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, widget->mapFromGlobal(QPointF(global)), QPointF(global), button, buttons, {});
    QCoreApplication::sendEvent(widget, &event);
}

// Counts the window system's moves through the window's seam, which answers whether it moves.
void countSystemMoves(MainWindowAccess &in, int &count, bool moves)
{
    in.windowDrag().setSystemMove([&count, moves](QWindow *, const QPoint &) {
        ++count;
        return moves;
    });
}

// Runs the application's event loop until something ends it, bounded; returns its exit code.
// 77 means nothing did.
// Closes every top-level window when the application is asked to quit and cancels the quit when
// one refuses, as Qt does from 6.5 on (earlier releases skip windows that hid themselves).
// Install it before the windows are built, so it sees the quit after their own watch.
class QuitClosesEveryWindow : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit)
            return false;
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (window->handle() && !window->close()) {
                event->ignore();
                return true;
            }
        }
        return false;
    }
};

int runEventLoop(const std::function<void()> &action, int boundMs = 3000)
{
    QTimer::singleShot(0, action);
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(77); });
    bound.start(boundMs);
    return QCoreApplication::exec();
}

} // namespace

class MainWindowTrayTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void trayMadeOnceOnTheFirstSignIn_data();
    void trayMadeOnceOnTheFirstSignIn();
    void noTrayWhereTheDesktopHasNone();
    void trayMenuEntries();
    void menuIconsShowOnTheMenuGround();
    void closing_data();
    void closing();
    void trayActivation_data();
    void trayActivation();
    void quitting_data();
    void quitting();
    void aboutBox();
    void logWindowMadeOnlyWhenMissing();
    void dragZones_data();
    void dragZones();
    void aClickNeverMovesTheWindow_data();
    void aClickNeverMovesTheWindow();
    void theWindowSystemTakesOverWithTheTravelMadeGood_data();
    void theWindowSystemTakesOverWithTheTravelMadeGood();
    void aReleaseElsewhereEndsTheDrag_data();
    void aReleaseElsewhereEndsTheDrag();

private:
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void MainWindowTrayTest::initTestCase()
{
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    prepareWindowTests();
    // The sign-in dialog asks for its captchas at once: at a closed local port.
    Config::instance()->setApiUrl(QStringLiteral("http://127.0.0.1:9"));
}

void MainWindowTrayTest::trayMadeOnceOnTheFirstSignIn_data()
{
    QTest::addColumn<QString>("route");

    QTest::newRow("automatic sign-in") << "session";
    QTest::newRow("sign-in dialog at start-up") << "start-up dialog";
    QTest::newRow("sign-in dialog of the window") << "window dialog";
}

void MainWindowTrayTest::trayMadeOnceOnTheFirstSignIn()
{
    QFETCH(QString, route);

    WindowFixture f;
    QVERIFY(!f.in->trayIcon());
    f.user.dialogScript = [](QDialog *dialog) {
        emit qobject_cast<LoginDialog *>(dialog)->loginSuccess(makeUser("alice"));
        return int(QDialog::Accepted);
    };
    // As the start-up signs in: an automatic sign-in reports to the window and hands it the
    // user; the start-up's dialog only hands it the user.
    if (route == "session")
        f.in->loginSuccess(makeUser("alice"));
    if (route == "session" || route == "start-up dialog")
        f.window->setCurrentUser(makeUser("alice"));
    else
        f.window->showLoginDialog();

    QSystemTrayIcon *tray = f.in->trayIcon();
    QVERIFY(tray);
    QVERIFY(tray->isVisible());
    QCOMPARE(tray->toolTip(), QString("澜雀"));
    QVERIFY(!tray->icon().isNull());
    QVERIFY(tray->contextMenu()->actions().contains(f.in->trayQuitAction()));
    QVERIFY(f.in->isLoggedIn());
    QCOMPARE(windowLog().filter("系统托盘"), QStringList{"INFO 系统托盘图标已创建"});

    // Later sign-ins, by any route, keep that one tray.
    f.in->loginSuccess(makeUser("alice"));
    f.window->setCurrentUser(makeUser("alice"));
    f.window->showLoginDialog();
    QCOMPARE(f.in->trayIcon(), tray);
    QCOMPARE(f.window->findChildren<QSystemTrayIcon *>().size(), 1);
    QCOMPARE(windowLog().filter("系统托盘").size(), 1);
}

void MainWindowTrayTest::noTrayWhereTheDesktopHasNone()
{
    WindowFixture f(false);
    f.in->loginSuccess(makeUser("alice"));
    QVERIFY(!f.in->trayIcon());
    QVERIFY(f.in->isLoggedIn());
    QCOMPARE(windowLog().filter("系统托盘"), QStringList{"WARN 系统托盘不可用"});
}

void MainWindowTrayTest::trayMenuEntries()
{
    WindowFixture f;
    f.in->loginSuccess(makeUser("alice"));
    QMenu *menu = f.in->trayIcon()->contextMenu();
    QVERIFY(menu);
    QStringList entries;
    for (QAction *action : menu->actions()) {
        QVERIFY(action->isSeparator() || !action->icon().isNull());
        if (action->isVisible())
            entries << (action->isSeparator() ? QString("-") : action->text());
    }
    QCOMPARE(entries, (QStringList{"显示窗口", "-", "退出登录", "-", "查看日志", "-", "退出"}));
    QCOMPARE(f.in->trayShowAction()->text(), QString("显示窗口"));
    QCOMPARE(f.in->trayLogoutAction()->text(), QString("退出登录"));
    QCOMPARE(f.in->trayQuitAction()->text(), QString("退出"));

    f.window->hide();
    f.in->trayShowAction()->trigger();
    QVERIFY(f.window->isVisible());
    QVERIFY(windowLog().contains("DEBUG 通过托盘显示窗口"));

    menu->actions().at(5)->trigger();
    QCOMPARE(menu->actions().at(5)->text(), QString("查看日志"));
    QVERIFY(f.in->logWindow()->isVisible());
}

namespace {

// For each entry of the window's tray and gear menus, drawn open: the share of its icon's pixels
// that stand out (3:1, as a graphic must) from the ground the menu shows, and the icon itself.
struct MenuIcons
{
    QMap<QString, double> standing;
    QMap<QString, QImage> pictures;
};

MenuIcons menuIcons(MainWindowAccess &in)
{
    MenuIcons seen;
    for (QMenu *menu : {in.trayIcon()->contextMenu(), in.settingsMenu()}) {
        menu->popup(QPoint(100, 100));
        if (!QTest::qWaitForWindowExposed(menu))
            return {};
        const QColor ground = ZvTest::colourBehind(menu, menu, menu->grab().toImage());
        menu->hide();
        for (QAction *action : menu->actions()) {
            if (action->isSeparator() || !action->isVisible())
                continue;
            const QImage icon = action->icon().pixmap(QSize(16, 16), menu->devicePixelRatio()).toImage();
            int drawn = 0;
            int standing = 0;
            for (int y = 0; y < icon.height(); ++y) {
                for (int x = 0; x < icon.width(); ++x) {
                    const QColor pixel = icon.pixelColor(x, y);
                    const float a = pixel.alphaF();
                    if (a < 0.5f)
                        continue;
                    ++drawn;
                    const QColor over = QColor::fromRgbF(pixel.redF() * a + ground.redF() * (1 - a),
                                                         pixel.greenF() * a + ground.greenF() * (1 - a),
                                                         pixel.blueF() * a + ground.blueF() * (1 - a));
                    standing += ZvTest::contrastRatio(over, ground) >= 3.0 ? 1 : 0;
                }
            }
            const QString key = menu->title() + QLatin1Char('/') + action->text();
            seen.standing.insert(key, drawn ? double(standing) / drawn : -1);
            seen.pictures.insert(key, icon);
        }
    }
    return seen;
}

} // namespace

// The menus' icons are the style's, drawn for a light ground. On the dark theme's menus each shows
// at least as much of itself as on the light theme's, whether the window was built dark or
// switched to it, and switched back they are the style's own again.
void MainWindowTrayTest::menuIconsShowOnTheMenuGround()
{
    Theme::setTheme(Light);
    WindowFixture f;
    f.in->loginSuccess(makeUser("alice"));
    const MenuIcons onLight = menuIcons(*f.in);
    QCOMPARE(onLight.standing.size(), 8);
    Theme::setTheme(Dark);
    const MenuIcons switched = menuIcons(*f.in);
    WindowFixture builtDark;
    builtDark.in->loginSuccess(makeUser("alice"));
    const MenuIcons built = menuIcons(*builtDark.in);
    for (const MenuIcons &onDark : {switched, built}) {
        QCOMPARE(onDark.standing.keys(), onLight.standing.keys());
        for (auto it = onLight.standing.cbegin(); it != onLight.standing.cend(); ++it) {
            QVERIFY2(onDark.standing.value(it.key()) >= it.value() && it.value() >= 0,
                     qPrintable(QStringLiteral("%1: %2 of its pixels stand out on the dark menu, %3 on the light one")
                                    .arg(it.key()).arg(onDark.standing.value(it.key())).arg(it.value())));
        }
    }
    Theme::setTheme(Light);
    const MenuIcons back = menuIcons(*f.in);
    for (auto it = onLight.pictures.cbegin(); it != onLight.pictures.cend(); ++it)
        QVERIFY2(back.pictures.value(it.key()) == it.value(), qPrintable(it.key()));
}

void MainWindowTrayTest::closing_data()
{
    QTest::addColumn<QString>("signIn");   // "none", "dialog" (setCurrentUser) or "session" (onLoginSuccess)
    QTest::addColumn<bool>("trayAvailable");
    QTest::addColumn<QString>("afterwards"); // "", "hide tray" or "sign out"
    QTest::addColumn<bool>("hidesToTray");

    QTest::newRow("signed out") << "none" << true << "" << false;
    QTest::newRow("signed in through the dialog") << "dialog" << true << "" << true;
    QTest::newRow("signed in with a tray") << "session" << true << "" << true;
    QTest::newRow("signed in, desktop without tray") << "session" << false << "" << false;
    QTest::newRow("signed in, tray hidden") << "session" << true << "hide tray" << false;
    QTest::newRow("signed out, tray kept") << "session" << true << "sign out" << false;
}

void MainWindowTrayTest::closing()
{
    QFETCH(QString, signIn);
    QFETCH(bool, trayAvailable);
    QFETCH(QString, afterwards);
    QFETCH(bool, hidesToTray);

    WindowFixture f(trayAvailable);
    if (signIn == "dialog")
        f.window->setCurrentUser(makeUser("alice"));
    else if (signIn == "session")
        f.in->loginSuccess(makeUser("alice"));
    if (afterwards == "hide tray")
        f.in->trayIcon()->hide();
    else if (afterwards == "sign out")
        f.in->isLoggedIn() = false;
    QVERIFY(f.showWindow());

    QCOMPARE(f.window->close(), !hidesToTray);
    QVERIFY(!f.window->isVisible());
    QCOMPARE(windowLog().contains("INFO 窗口隐藏到托盘"), hidesToTray);
}

void MainWindowTrayTest::trayActivation_data()
{
    QTest::addColumn<QString>("start"); // "shown", "hidden" or "minimised"
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("shownAfter");
    QTest::addColumn<QString>("line");

    QTest::newRow("click hides a shown window") << "shown" << int(QSystemTrayIcon::Trigger) << false
                                                << "DEBUG 通过托盘隐藏窗口";
    QTest::newRow("click shows a hidden window") << "hidden" << int(QSystemTrayIcon::Trigger) << true
                                                 << "DEBUG 通过托盘显示窗口";
    QTest::newRow("double click hides") << "shown" << int(QSystemTrayIcon::DoubleClick) << false
                                        << "DEBUG 通过托盘隐藏窗口";
    QTest::newRow("double click shows") << "hidden" << int(QSystemTrayIcon::DoubleClick) << true
                                        << "DEBUG 通过托盘显示窗口";
    QTest::newRow("click restores a minimised window") << "minimised" << int(QSystemTrayIcon::Trigger) << true
                                                       << "DEBUG 通过托盘显示窗口";
    QTest::newRow("menu request leaves it shown") << "shown" << int(QSystemTrayIcon::Context) << true << "";
    QTest::newRow("menu request leaves it hidden") << "hidden" << int(QSystemTrayIcon::Context) << false << "";
    QTest::newRow("middle click") << "shown" << int(QSystemTrayIcon::MiddleClick) << true << "";
    QTest::newRow("unknown") << "hidden" << int(QSystemTrayIcon::Unknown) << false << "";
}

void MainWindowTrayTest::trayActivation()
{
    QFETCH(QString, start);
    QFETCH(int, reason);
    QFETCH(bool, shownAfter);
    QFETCH(QString, line);

    WindowFixture f;
    f.in->loginSuccess(makeUser("alice")); // shows the window and makes the tray
    if (start == "hidden")
        f.window->hide();
    else if (start == "minimised")
        f.window->showMinimized();
    QTRY_COMPARE(f.window->isMinimized(), start == "minimised");
    LogSink::clear();

    emit f.in->trayIcon()->activated(QSystemTrayIcon::ActivationReason(reason));
    QCOMPARE(f.window->isVisible(), shownAfter);
    QVERIFY(!f.window->isMinimized() || (start == "minimised" && line.isEmpty()));
    QCOMPARE(windowLog(), line.isEmpty() ? QStringList() : QStringList{line});
}

void MainWindowTrayTest::quitting_data()
{
    QTest::addColumn<QString>("signIn");
    QTest::addColumn<bool>("trayAvailable");
    QTest::addColumn<bool>("viewerFromTheTray"); // window closed to the tray, then 查看日志
    QTest::addColumn<QString>("command");        // "tray" 退出, "form" 退出, or "app": any other quit
    QTest::addColumn<bool>("ends");
    QTest::newRow("tray quit while signed in") << "session" << true << false << "tray" << true;
    QTest::newRow("form exit while signed in with a tray") << "session" << true << false << "form" << false;
    QTest::newRow("form exit signed in through the dialog") << "dialog" << true << false << "form" << false;
    QTest::newRow("form exit signed in without a tray") << "dialog" << false << false << "form" << true;
    // The viewer and the window only hide when closed; a quit must not wait for them.
    QTest::newRow("tray quit with the log viewer open and the window in the tray")
        << "session" << true << true << "tray" << true;
    QTest::newRow("application quit while signed in with a tray") << "session" << true << false << "app" << true;
    QTest::newRow("application quit with the log viewer open") << "session" << true << true << "app" << true;
}

void MainWindowTrayTest::quitting()
{
    QFETCH(QString, signIn);
    QFETCH(bool, trayAvailable);
    QFETCH(bool, viewerFromTheTray);
    QFETCH(QString, command);
    QFETCH(bool, ends);

    QuitClosesEveryWindow closer;
    qApp->installEventFilter(&closer);
    WindowFixture f(trayAvailable);
    if (signIn == "session")
        f.in->loginSuccess(makeUser("alice"));
    else
        f.window->setCurrentUser(makeUser("alice"));
    QVERIFY(f.showWindow());
    if (viewerFromTheTray) {
        QVERIFY(!f.window->close());
        f.window->findChild<QAction *>("actionShowLog")->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(f.in->logWindow()));
    }

    const int code = runEventLoop([&] {
        if (command == "tray")
            f.in->trayQuitAction()->trigger();
        else if (command == "form")
            f.window->findChild<QAction *>("actionExit")->trigger();
        else
            QCoreApplication::quit();
    }, ends ? 5000 : 300);
    qApp->removeEventFilter(&closer);
    QCOMPARE(code, ends ? 0 : 77);
    QVERIFY(!f.window->isVisible());
    QVERIFY(!f.in->logWindow()->isVisible());
    QCOMPARE(windowLog().contains("INFO 通过托盘退出应用"), command == "tray");
    // Only a window that stays behind goes to the tray.
    QCOMPARE(windowLog().count("INFO 窗口隐藏到托盘"), (viewerFromTheTray ? 1 : 0) + (ends ? 0 : 1));
}

void MainWindowTrayTest::aboutBox()
{
    WindowFixture f;
    f.window->findChild<QAction *>("actionAbout")->trigger();
    QCOMPARE(f.user.shown.size(), 1);
    const QStringList parts = f.user.shown.first().split('|');
    QCOMPARE(parts.value(0), QString("about"));
    QCOMPARE(parts.value(1), QString("关于澜雀Qt客户端"));
    const QString text = parts.value(2);
    QVERIFY(text.startsWith("<h3>澜雀</h3>"));
    for (const char *piece : {"<b>新特性：</b>", "<li>左侧边栏导航</li>", "<li>消息气泡</li>", "<li>会话列表与消息视图</li>",
                              "<li>联系人管理</li>", "<li>发现页功能</li>", "<b>技术栈：</b>", "Qt 6", "MQTT 3.1.1",
                              "<b>状态：</b>ZorVanta UI已完成，核心功能已实现"})
        QVERIFY2(text.contains(QString::fromUtf8(piece)), piece);
    QCOMPARE(text.count("<li>"), 6);
}

void MainWindowTrayTest::logWindowMadeOnlyWhenMissing()
{
    WindowFixture f;
    QPointer<LogWindow> first = f.in->logWindow();
    QAction *showLog = f.window->findChild<QAction *>("actionShowLog");
    showLog->trigger();
    QVERIFY(first->isVisible());
    first->close();
    QVERIFY(!first->isVisible());
    showLog->trigger();
    QCOMPARE(f.in->logWindow(), first.data());
    QVERIFY(first->isVisible());
    QCOMPARE(windowLog().filter("日志窗口"), (QStringList{"DEBUG 显示日志窗口", "DEBUG 显示日志窗口"}));

    delete first;
    showLog->trigger();
    QVERIFY(f.in->logWindow());
    QVERIFY(f.in->logWindow()->isVisible());
    QCOMPARE(f.in->logWindow()->parent(), f.window.get());
    QCOMPARE(windowLog().filter("日志窗口").mid(2), (QStringList{"INFO 日志窗口已创建", "DEBUG 显示日志窗口"}));
}

void MainWindowTrayTest::dragZones_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("button");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("consumed");

    QTest::newRow("sidebar's empty area")
        << "sidebar" << int(Qt::LeftButton) << QStringList{"DEBUG mousePress: QWidget (sideBar) dragZone=1 y=400"}
        << true;
    QTest::newRow("page title")
        << "title" << int(Qt::LeftButton) << QStringList{"DEBUG mousePress: QLabel (pageTitleLabel) dragZone=1 y=30"}
        << true;
    QTest::newRow("navigation button")
        << "button" << int(Qt::LeftButton) << QStringList{"DEBUG mousePress: QToolButton (navButton) dragZone=0 y=28"}
        << false;
    QTest::newRow("right press") << "sidebar" << int(Qt::RightButton) << QStringList() << false;
    // The press reaches the header, which takes it, after the label: one line all the same.
    QTest::newRow("label in the chat header")
        << "chat title" << int(Qt::LeftButton) << QStringList{"DEBUG mousePress: ElidedLabel () dragZone=0 y=10"}
        << false;
    // Taken by no widget, the press passes a dozen on its way to the window.
    QTest::newRow("empty chat view") << "chat view" << int(Qt::LeftButton)
                                     << QStringList{"DEBUG mousePress: QLabel () dragZone=0 y=40"} << false;
    QTest::newRow("drag zone of the log window")
        << "log window" << int(Qt::LeftButton)
        << QStringList{"DEBUG mousePress: QPushButton (logDragProbe) dragZone=1 y=5.5"} << false;
}

void MainWindowTrayTest::dragZones()
{
    QFETCH(QString, target);
    QFETCH(int, button);
    QFETCH(QStringList, lines);
    QFETCH(bool, consumed);

    WindowFixture f;
    QVERIFY(f.showWindow());
    QWidget *widget = nullptr;
    QPointF at;
    if (target == "sidebar") {
        widget = f.in->sideBar();
        at = QPointF(32, 400);
    } else if (target == "title") {
        QTest::mouseClick(f.in->navButton(2), Qt::LeftButton); // the notes page shows its title
        widget = f.in->discoverPage()->findChild<QLabel *>("pageTitleLabel");
        at = QPointF(50, 30);
    } else if (target == "button") {
        widget = f.in->navButton(1);
        at = QPointF(28, 28);
    } else if (target == "chat title") {
        widget = chatTitle(*f.in);
        at = QPointF(10, 10);
    } else if (target == "chat view") {
        for (QLabel *label : f.in->chatPage()->findChildren<QLabel *>()) {
            if (label->text() == QStringLiteral("选择会话开始聊天"))
                widget = label;
        }
        at = QPointF(30, 40);
    } else {
        f.window->findChild<QAction *>("actionShowLog")->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(f.in->logWindow()));
        auto *probe = new QPushButton("probe", f.in->logWindow());
        probe->setObjectName("logDragProbe");
        probe->setProperty("windowDragZone", true);
        probe->setGeometry(10, 10, 80, 20);
        probe->show();
        widget = probe;
        at = QPointF(20, 5.5);
    }
    QVERIFY(widget && widget->isVisible());
    PressWitness witness;
    widget->installEventFilter(&witness);
    LogSink::clear();

    const auto mouseButton = Qt::MouseButton(button);
    if (at.y() == qRound(at.y())) {
        QTest::mousePress(widget, mouseButton, {}, at.toPoint());
        QTest::mouseRelease(widget, mouseButton, {}, at.toPoint());
    } else {
        // A position between pixels, as a scaled screen gives; QTest only places whole pixels.
        QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), mouseButton, mouseButton, {});
        QCoreApplication::sendEvent(widget, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), mouseButton, {}, {});
        QCoreApplication::sendEvent(widget, &release);
    }
    QCoreApplication::processEvents();

    QCOMPARE(pressLines(), lines);
    QCOMPARE(witness.presses, consumed ? 0 : 1);
    if (target == "button") {
        QVERIFY(f.in->navButton(1)->isChecked());
        QCOMPARE(f.in->pageStack()->currentIndex(), 1);
    }
}

void MainWindowTrayTest::aClickNeverMovesTheWindow_data()
{
    QTest::addColumn<QString>("zone");
    QTest::newRow("chat header's title") << "chat title";
    QTest::newRow("notes page title") << "notes title";
    QTest::newRow("sidebar") << "sidebar";
}

// The suite's display moves no window by itself: the window system's move is counted through the
// window's seam, which answers that it cannot, so the window follows the pointer itself.
void MainWindowTrayTest::aClickNeverMovesTheWindow()
{
    QFETCH(QString, zone);
    WindowFixture f;
    QVERIFY(f.showWindow());
    int systemMoves = 0;
    countSystemMoves(*f.in, systemMoves, false);
    QWidget *widget = nullptr;
    if (zone == "chat title") {
        widget = chatTitle(*f.in);
    } else if (zone == "notes title") {
        QTest::mouseClick(f.in->navButton(2), Qt::LeftButton);
        widget = f.in->discoverPage()->findChild<QLabel *>("pageTitleLabel");
    } else {
        widget = f.in->sideBar();
    }
    QVERIFY(widget && widget->isVisible());
    const QPoint start = f.window->pos();
    const QPoint at = widget->mapToGlobal(QPoint(10, 10));
    const Qt::MouseButton left = Qt::LeftButton;

    // A tap: press and release at once, then the pointer moves on with no button held.
    sendMouse(widget, QEvent::MouseButtonPress, at, left, left);
    sendMouse(widget, QEvent::MouseButtonRelease, at, left, Qt::NoButton);
    for (const QPoint step : {QPoint(40, 30), QPoint(120, 90), QPoint(-200, 10)})
        sendMouse(widget, QEvent::MouseMove, at + step, Qt::NoButton, Qt::NoButton);
    QCOMPARE(f.window->pos(), start);
    QCOMPARE(systemMoves, 0);

    // A click that wobbles within the drag distance is a click too.
    const int near = QApplication::startDragDistance() - 1;
    sendMouse(widget, QEvent::MouseButtonPress, at, left, left);
    sendMouse(widget, QEvent::MouseMove, at + QPoint(near, 0), Qt::NoButton, left);
    sendMouse(widget, QEvent::MouseButtonRelease, at + QPoint(near, 0), left, Qt::NoButton);
    sendMouse(widget, QEvent::MouseMove, at + QPoint(90, 90), Qt::NoButton, Qt::NoButton);
    QCOMPARE(f.window->pos(), start);
    QCOMPARE(systemMoves, 0);

    // A drag: past the distance with the button held the window is moved, by as much as the
    // pointer; the release ends it.
    sendMouse(widget, QEvent::MouseButtonPress, at, left, left);
    sendMouse(widget, QEvent::MouseMove, at + QPoint(30, 20), Qt::NoButton, left);
    QCOMPARE(systemMoves, 1);
    sendMouse(widget, QEvent::MouseMove, at + QPoint(70, 45), Qt::NoButton, left);
    QCOMPARE(f.window->pos(), start + QPoint(70, 45));
    sendMouse(widget, QEvent::MouseButtonRelease, at + QPoint(70, 45), left, Qt::NoButton);
    sendMouse(widget, QEvent::MouseMove, at + QPoint(200, 150), Qt::NoButton, Qt::NoButton);
    QCOMPARE(f.window->pos(), start + QPoint(70, 45));
    QCOMPARE(systemMoves, 1);

    // Where the window system moves it, it is asked past the drag distance, the window placed
    // for the travel so far. A move that still reaches the window came before the window system
    // took the pointer: the window follows it and the window system is asked again from there.
    countSystemMoves(*f.in, systemMoves, true);
    const QPoint moved = f.window->pos();
    const QPoint from = widget->mapToGlobal(QPoint(10, 10));
    sendMouse(widget, QEvent::MouseButtonPress, from, left, left);
    sendMouse(widget, QEvent::MouseMove, from + QPoint(0, 40), Qt::NoButton, left);
    QCOMPARE(systemMoves, 2);
    QCOMPARE(f.window->pos(), moved + QPoint(0, 40));
    sendMouse(widget, QEvent::MouseMove, from + QPoint(0, 80), Qt::NoButton, left);
    QCOMPARE(systemMoves, 3);
    QCOMPARE(f.window->pos(), moved + QPoint(0, 80));
    sendMouse(widget, QEvent::MouseButtonRelease, from + QPoint(0, 80), left, Qt::NoButton);
    sendMouse(widget, QEvent::MouseMove, from + QPoint(0, 120), Qt::NoButton, Qt::NoButton);
    QCOMPARE(systemMoves, 3);
    QCOMPARE(f.window->pos(), moved + QPoint(0, 80));
}

void MainWindowTrayTest::theWindowSystemTakesOverWithTheTravelMadeGood_data()
{
    QTest::addColumn<QPoint>("firstMotion");
    QTest::newRow("a slow start") << QPoint(20, 12);
    QTest::newRow("a quick start") << QPoint(80, 50);
    QTest::newRow("just past the drag distance") << QPoint(QApplication::startDragDistance(), 0);
    QTest::newRow("up and to the left") << QPoint(-45, -30);
}

// The window system moves the window by what the pointer travels once it has taken over, so the
// travel before must be made good by then: at the hand-over the window already stands where the
// pointer's travel from the press puts it, the grabbed point under the pointer.
void MainWindowTrayTest::theWindowSystemTakesOverWithTheTravelMadeGood()
{
    QFETCH(QPoint, firstMotion);
    WindowFixture f;
    QVERIFY(f.showWindow());
    QWidget *zone = f.in->sideBar();
    QPoint handedOverAt;
    QPoint pointerThen;
    int systemMoves = 0;
    f.in->windowDrag().setSystemMove([&](QWindow *, const QPoint &pointer) {
        ++systemMoves;
        handedOverAt = f.window->pos();
        pointerThen = pointer;
        return true;
    });
    const QPoint start = f.window->pos();
    const QPoint grabbed(32, 400);
    const QPoint at = zone->mapToGlobal(grabbed);
    const Qt::MouseButton left = Qt::LeftButton;

    sendMouse(zone, QEvent::MouseButtonPress, at, left, left);
    sendMouse(zone, QEvent::MouseMove, at + firstMotion, Qt::NoButton, left);
    QCOMPARE(systemMoves, 1);
    QCOMPARE(handedOverAt, start + firstMotion);
    QCOMPARE(pointerThen, at + firstMotion);
    QCOMPARE(zone->mapToGlobal(grabbed), at + firstMotion);
    sendMouse(zone, QEvent::MouseButtonRelease, at + firstMotion, left, Qt::NoButton);
    QCOMPARE(f.window->pos(), start + firstMotion);
}

void MainWindowTrayTest::aReleaseElsewhereEndsTheDrag_data()
{
    QTest::addColumn<bool>("pointerMovesOn"); // with no button held, past the drag distance
    QTest::addColumn<QString>("next");        // where the next press lands
    QTest::addColumn<QPoint>("held");         // the held move after it
    QTest::addColumn<bool>("drags");

    QTest::newRow("moved on, then a button held and moved")
        << true << "button" << QPoint(60, 40) << false;
    // Travel measured from the lost press would be far past the drag distance already.
    QTest::newRow("a button pressed next, a few pixels held")
        << false << "button" << QPoint(3, 0) << false;
    QTest::newRow("a plain area pressed next, a few pixels held")
        << false << "chat view" << QPoint(3, 0) << false;
    QTest::newRow("a plain area pressed next, held far")
        << false << "chat view" << QPoint(80, 50) << false;
    // The press reaches the header's zone through its label and drags from its own place.
    QTest::newRow("another zone pressed next, dragged")
        << false << "chat title" << QPoint(40, 25) << true;
}

// A press on a drag zone whose release went to another window (or was never delivered) leaves no
// drag behind: neither the pointer moving on with no button held nor a later press elsewhere and
// its held moves move the window; a later press on a zone drags from where it was pressed.
void MainWindowTrayTest::aReleaseElsewhereEndsTheDrag()
{
    QFETCH(bool, pointerMovesOn);
    QFETCH(QString, next);
    QFETCH(QPoint, held);
    QFETCH(bool, drags);

    WindowFixture f;
    QVERIFY(f.showWindow());
    int systemMoves = 0;
    countSystemMoves(*f.in, systemMoves, false);
    QWidget *zone = f.in->sideBar();
    QWidget *target = nullptr;
    if (next == "button") {
        target = f.in->navButton(1);
    } else if (next == "chat title") {
        target = chatTitle(*f.in);
    } else {
        for (QLabel *label : f.in->chatPage()->findChildren<QLabel *>()) {
            if (label->text() == QStringLiteral("选择会话开始聊天"))
                target = label;
        }
    }
    QVERIFY(target && target->isVisible());
    const QPoint start = f.window->pos();
    const QPoint at = zone->mapToGlobal(QPoint(32, 400));
    const Qt::MouseButton left = Qt::LeftButton;
    const int past = QApplication::startDragDistance() + 5;

    sendMouse(zone, QEvent::MouseButtonPress, at, left, left);
    if (pointerMovesOn) {
        for (const QPoint step : {QPoint(past, 0), QPoint(2 * past, past), QPoint(150, 90)})
            sendMouse(zone, QEvent::MouseMove, at + step, Qt::NoButton, Qt::NoButton);
        QCOMPARE(f.window->pos(), start);
        QCOMPARE(systemMoves, 0);
    }

    const QPoint pressedAt = target->mapToGlobal(QPoint(10, 10));
    QVERIFY((pressedAt - at).manhattanLength() > 100);
    sendMouse(target, QEvent::MouseButtonPress, pressedAt, left, left);
    sendMouse(target, QEvent::MouseMove, pressedAt + held, Qt::NoButton, left);
    QCOMPARE(f.window->pos(), drags ? start + held : start);
    QCOMPARE(systemMoves, drags ? 1 : 0);
    sendMouse(target, QEvent::MouseButtonRelease, pressedAt + held, left, Qt::NoButton);
    QCOMPARE(f.window->pos(), drags ? start + held : start);
}

QTEST_MAIN(MainWindowTrayTest)
#include "tst_main_window_tray.moc"
