// Tray icon and its menu, the window's commands, closing, and moving the window by its drag zones.
#include "ui/main/MainWindow.h"

#include "ui_MainWindow.h"

#include "core/ApplicationQuit.h"
#include "core/LogWindow.h"
#include "core/Theme.h"
#include "core/TintedSvgIcon.h"
#include "platform/SystemTray.h"
#include "ui/main/MePage.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QWindow>

using namespace Zorvanta;

namespace {

const QString Category = QStringLiteral("MainWindow");

// Which of the style's standard icons a menu entry shows, so it can be drawn again for a theme.
const char *const StandardIconProperty = "zorvantaStandardIcon";

const char *const AboutText =
    "<h3>澜雀</h3>"
    "<p>基于 Qt 与 MQTT 构建的跨平台即时通讯客户端。</p>"
    "<p><b>新特性：</b></p>"
    "<ul>"
    "<li>澜雀风格的简洁界面</li>"
    "<li>左侧边栏导航</li>"
    "<li>消息气泡</li>"
    "<li>会话列表与消息视图</li>"
    "<li>联系人管理</li>"
    "<li>发现页功能</li>"
    "</ul>"
    "<p><b>技术栈：</b>Qt 6、C++17、MQTT 3.1.1、Protocol Buffers、SQLite</p>"
    "<p><b>状态：</b>ZorVanta UI已完成，核心功能已实现</p>";

} // namespace

void MainWindow::setUpTrayOnFirstSignIn()
{
    // Whichever way the first sign-in came: the session manager's report (automatic sign-in)
    // or a session the sign-in dialog handed over.
    if (m_trayChecked)
        return;
    // Set before the attempt, not after it: on a desktop without a tray the check runs once and is
    // not repeated at later sign-ins, and where a tray exists no second icon or menu is made.
    m_trayChecked = true;
    setupSystemTray();
}

void MainWindow::setupSystemTray()
{
    // On this return m_trayIcon and the tray's actions are left unset, which is why closeEvent(),
    // restyleMenuIcons() and showSessionCommands() test them before use.
    if (!Platform::isSystemTrayAvailable()) {
        LogWindow::warning(Category, QStringLiteral("系统托盘不可用"));
        return;
    }
    m_trayIcon = new QSystemTrayIcon(this);
    QIcon icon = QApplication::windowIcon();
    // A tray icon needs an image to be seen, so an application without a window icon borrows the
    // style's computer picture.
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    m_trayIcon->setIcon(icon);

    // The window owns the menu, because setContextMenu() does not take ownership.
    auto *menu = new QMenu(this);
    m_trayShowAction = addMenuEntry(menu, QStyle::SP_TitleBarMaxButton, QStringLiteral("显示窗口"));
    connect(m_trayShowAction, &QAction::triggered, this, &MainWindow::onTrayShowWindow);
    menu->addSeparator();
    m_traySignInAction = addMenuEntry(menu, QStyle::SP_DialogOkButton, QStringLiteral("登录"));
    connect(m_traySignInAction, &QAction::triggered, this, &MainWindow::onTraySignIn);
    m_trayLogoutAction = addMenuEntry(menu, QStyle::SP_DialogCancelButton, QStringLiteral("退出登录"));
    connect(m_trayLogoutAction, &QAction::triggered, this, &MainWindow::onTrayLogout);
    menu->addSeparator();
    connect(addMenuEntry(menu, QStyle::SP_FileIcon, QStringLiteral("查看日志")), &QAction::triggered, this,
            &MainWindow::on_actionShowLog_triggered);
    menu->addSeparator();
    m_trayQuitAction = addMenuEntry(menu, QStyle::SP_DialogCloseButton, QStringLiteral("退出"));
    connect(m_trayQuitAction, &QAction::triggered, this, &MainWindow::onTrayQuit);
    m_trayIcon->setContextMenu(menu);
    // New actions start visible and enabled, so "登录" and "退出登录" would both be offered until this
    // matches them to m_isLoggedIn.
    showSessionCommands();

    m_trayIcon->setToolTip(QStringLiteral("澜雀"));
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::onTrayIconActivated);
    m_trayIcon->show();
    LogWindow::info(Category, QStringLiteral("系统托盘图标已创建"));
}

QAction *MainWindow::addMenuEntry(QMenu *menu, QStyle::StandardPixmap icon, const QString &text)
{
    QAction *action = menu->addAction(text);
    // Keeps the enum value, not the picture, so that restyleMenuIcons() can ask menuIcon() for the
    // same icon on another ground.
    action->setProperty(StandardIconProperty, int(icon));
    action->setIcon(menuIcon(icon));
    return action;
}

QIcon MainWindow::menuIcon(QStyle::StandardPixmap icon) const
{
    // The application sheet draws a menu on the field colour of the theme.
    const QColor ground(Theme::isDarkTheme() ? Theme::DarkColors::inputBackground : Theme::LightColors::inputBackground);
    return createIconForGround(style()->standardIcon(icon), ground, style()->pixelMetric(QStyle::PM_SmallIconSize));
}

void MainWindow::restyleMenuIcons()
{
    for (QMenu *menu : {m_settingsMenu, m_trayIcon ? m_trayIcon->contextMenu() : nullptr}) {
        if (!menu)
            continue;
        for (QAction *action : menu->actions()) {
            // Separators and entries made without addMenuEntry() lack the property; they give an
            // invalid variant and keep the icon they have.
            const QVariant icon = action->property(StandardIconProperty);
            if (icon.isValid())
                action->setIcon(menuIcon(QStyle::StandardPixmap(icon.toInt())));
        }
    }
}

bool MainWindow::event(QEvent *event)
{
    // Menu icons are drawn for one ground colour and do not follow a theme by themselves. The
    // event still goes on to the base class.
    if (event->type() == Theme::themeChangeEvent())
        restyleMenuIcons();
    return QMainWindow::event(event);
}

void MainWindow::onTrayShowWindow()
{
    show();
    raise();
    activateWindow();
    LogWindow::debug(Category, QStringLiteral("通过托盘显示窗口"));
}

void MainWindow::onTraySignIn()
{
    showLoginDialog();
}

void MainWindow::showSessionCommands()
{
    // Hidden and disabled: a hidden entry could still be triggered.
    for (QAction *action : {m_ui->actionLogin, m_signInAction, m_traySignInAction}) {
        // The tray's entries are null until setupSystemTray() has run, while this is also called
        // without a tray.
        if (action) {
            action->setVisible(!m_isLoggedIn);
            action->setEnabled(!m_isLoggedIn);
        }
    }
    // Refresh goes with the sign-out entries because loadThreads() refuses to work when nobody is
    // signed in.
    for (QAction *action : {m_ui->actionLogout, m_signOutAction, m_trayLogoutAction, m_ui->actionRefreshThreads,
                            m_refreshAction}) {
        if (action) {
            action->setVisible(m_isLoggedIn);
            action->setEnabled(m_isLoggedIn);
        }
    }
}

void MainWindow::onTrayQuit()
{
    LogWindow::info(Category, QStringLiteral("通过托盘退出应用"));
    // In Qt 6 quit() first asks the windows to close, so closeEvent() runs; it lets the close
    // through instead of hiding the window when ApplicationQuit::inProgress() is true.
    QCoreApplication::quit();
}

void MainWindow::onTrayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Other reasons are left alone, such as the right click that opens the context menu.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
        return;
    if (!isVisible() || isMinimized()) {
        // A minimized window can still count as visible, and show() would leave it minimized, so
        // it needs showNormal().
        if (isMinimized())
            showNormal();
        else
            show();
        raise();
        activateWindow();
        LogWindow::debug(Category, QStringLiteral("通过托盘显示窗口"));
    } else {
        hide();
        LogWindow::debug(Category, QStringLiteral("通过托盘隐藏窗口"));
    }
}

void MainWindow::on_actionExit_triggered()
{
    // Passes through closeEvent(), so while a user is signed in and the tray icon is visible this
    // hides the window and the application keeps running.
    close();
}

void MainWindow::on_actionAbout_triggered()
{
    m_prompts.about(this, QStringLiteral("关于澜雀Qt客户端"), QString::fromUtf8(AboutText));
}

void MainWindow::on_actionShowLog_triggered()
{
    // Created at the first request and reused from then on; the Me page is handed the same window,
    // so both work with one viewer.
    if (!m_logWindow) {
        m_logWindow = new LogWindow(this);
        m_mePage->setLogWindow(m_logWindow);
        LogWindow::info(Category, QStringLiteral("日志窗口已创建"));
    }
    m_logWindow->show();
    m_logWindow->raise();
    m_logWindow->activateWindow();
    LogWindow::debug(Category, QStringLiteral("显示日志窗口"));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Hiding needs all four conditions: without a visible tray icon the window could not be
    // brought back, and during a quit an ignored close would hold the application open. Signed
    // out, the window closes normally.
    if (m_isLoggedIn && m_trayIcon && m_trayIcon->isVisible() && !ApplicationQuit::inProgress()) {
        hide();
        event->ignore();
        LogWindow::info(Category, QStringLiteral("窗口隐藏到托盘"));
        return;
    }
    QMainWindow::closeEvent(event);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The casts below are valid only for widgets, and an event filter can be given any QObject. A
    // release clears m_pressLogged, so the next press is logged even at the same place.
    if (watched->isWidgetType()) {
        if (event->type() == QEvent::MouseButtonPress)
            logPress(static_cast<QWidget *>(watched), static_cast<const QMouseEvent *>(event));
        else if (event->type() == QEvent::MouseButtonRelease)
            m_pressLogged = false;
    }
    // A true result stops the event here, so the watched object does not receive it; the press has
    // been logged by then.
    if (m_windowDrag.filter(watched, event))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::logPress(QWidget *widget, const QMouseEvent *press)
{
    if (press->button() != Qt::LeftButton)
        return;
    // Its copies for the parents carry the whole-pixel place.
    const QPoint at = press->globalPosition().toPoint();
    // Qt offers a press that a widget ignores to its parents in turn, and this filter can see each
    // copy. A press at (100.4, 20.6) is kept as (100, 21); the parent's copy with the same
    // timestamp and place matches and is skipped, so the log names the innermost watched widget
    // only.
    if (m_pressLogged && press->timestamp() == m_loggedPressTime && at == m_loggedPressAt)
        return;
    m_pressLogged = true;
    m_loggedPressTime = press->timestamp();
    m_loggedPressAt = at;
    // Tells of this widget alone, not of its parents; a widget without the property reads as
    // false.
    const bool dragZone = widget->property("windowDragZone").toBool();
    LogWindow::debug(Category, QStringLiteral("mousePress: %1 (%2) dragZone=%3 y=%4")
                                   .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(),
                                        QString::number(dragZone ? 1 : 0),
                                        QString::number(press->position().y(), 'g', QLocale::FloatingPointShortest)));
}
