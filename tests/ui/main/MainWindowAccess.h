/*
 * Opens a main window to tests in two ways: reading its widgets and state, and calling its private
 * slots directly, without clicks or signals. The login flag, current user and current thread come
 * out as writable references, so a test can set up a session by assignment. The wrapper owns
 * nothing and must not be used once the window is gone.
 */
#pragma once

#include "ui/main/MainWindow.h"

#include "ui/chat/ChatPage.h"
#include "ui/main/ContactsPage.h"
#include "ui/main/DiscoverPage.h"
#include "ui/main/MePage.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

// Reaches the main window's members and private slots for tests; the window names this class
// its friend.
class MainWindowAccess
{
public:
    explicit MainWindowAccess(MainWindow &window) : m_window(window) {}

    QStackedWidget *pageStack() const { return m_window.m_pageStack; }
    QWidget *sideBar() const { return m_window.m_sideBar; }
    QVBoxLayout *sideBarLayout() const { return m_window.m_sideBarLayout; }
    QButtonGroup *navGroup() const { return m_window.m_navGroup; }
    QAbstractButton *navButton(int id) const { return m_window.m_navGroup->button(id); }
    // Tells the settings button from the others in the side bar by its not being checkable; the
    // search covers nested children too and stops at the first match, or gives nullptr if there is
    // none.
    QToolButton *settingsButton() const
    {
        for (QToolButton *button : m_window.m_sideBar->findChildren<QToolButton *>())
            if (!button->isCheckable())
                return button;
        return nullptr;
    }
    QMenu *settingsMenu() const { return m_window.m_settingsMenu; }
    QLabel *sidebarAvatar() const { return m_window.m_sidebarAvatar; }
    ChatPage *chatPage() const { return m_window.m_chatPage; }
    ContactsPage *contactsPage() const { return m_window.m_contactsPage; }
    DiscoverPage *discoverPage() const { return m_window.m_discoverPage; }
    MePage *mePage() const { return m_window.m_mePage; }
    Zorvanta::LogWindow *logWindow() const { return m_window.m_logWindow; }
    WindowDrag &windowDrag() { return m_window.m_windowDrag; }
    QSystemTrayIcon *trayIcon() const { return m_window.m_trayIcon; }
    QAction *trayShowAction() const { return m_window.m_trayShowAction; }
    QAction *trayLogoutAction() const { return m_window.m_trayLogoutAction; }
    QAction *trayQuitAction() const { return m_window.m_trayQuitAction; }
    // Reads the temporary message being shown, so it is empty once that message is cleared or
    // times out.
    QString statusText() const { return m_window.statusBar()->currentMessage(); }

    Zorvanta::MqttMessageHandler *messageHandler() const { return m_window.m_messageHandler; }
    // A reference to the live list: copy it first to compare the threads before and after a
    // change.
    const QList<Zorvanta::ThreadPtr> &threads() const { return m_window.m_threads; }

    // Assigning through this reference changes the flag alone; onLoginSuccess does not run.
    bool &isLoggedIn() { return m_window.m_isLoggedIn; }
    Zorvanta::UserPtr &currentUser() { return m_window.m_currentUser; }
    Zorvanta::ThreadPtr &currentThread() { return m_window.m_currentThread; }

    // What the session manager's signals do.
    void loginSuccess(const Zorvanta::UserPtr &user) { m_window.onLoginSuccess(user); }
    // The settings menu's and the tray's "退出登录".
    void logout() { m_window.on_actionLogout_triggered(); }
    void trayLogout() { m_window.onTrayLogout(); }
    void trayActivated(QSystemTrayIcon::ActivationReason reason) { m_window.onTrayIconActivated(reason); }

private:
    MainWindow &m_window;
};
