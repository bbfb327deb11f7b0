#pragma once

#include "core/Message.h"
#include "core/Thread.h"
#include "core/User.h"
#include "ui/main/WindowDrag.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QStyle>
#include <QSystemTrayIcon>

#include <functional>

class QAction;
class QButtonGroup;
class QCloseEvent;
class QDialog;
class QHBoxLayout;
class QLabel;
class QMenu;
class QMouseEvent;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

class ChatPage;
class ContactsPage;
class DiscoverPage;
class MePage;

namespace Ui {
class MainWindow;
}

namespace Zorvanta {
class AuthManager;
class HttpClient;
class LogWindow;
class MessageApi;
class MqttClient;
class MqttMessageHandler;
class ThreadApi;
class ThreadPageResult;
}

// The application's one main window: a narrow sidebar (avatar, four page buttons, settings)
// beside the stack of pages, the tray icon, and the hub between the session, the services and
// the chat page. One class, its implementation split by duty: MainWindow.cpp (frame, sidebar,
// avatar, navigation, status texts), MainWindow_session.cpp (services, sign-in and sign-out,
// thread list, messages) and MainWindow_tray.cpp (tray, menus, closing, window dragging).
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The modal boxes the window shows; tests replace them so that nothing blocks.
    struct Prompts
    {
        // A Yes/No question with No as the default; true only for Yes.
        std::function<bool(QWidget *parent, const QString &title, const QString &text)> confirm;
        std::function<void(QWidget *parent, const QString &title, const QString &text)> warn;
        // The about box; the text is rich text.
        std::function<void(QWidget *parent, const QString &title, const QString &text)> about;
        // Runs a modal dialog the window built (the sign-in dialog); returns its result.
        // Unset: the dialog's own exec().
        std::function<int(QDialog *dialog)> runDialog;
    };

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    void setPrompts(const Prompts &prompts);

    // Services and session (MainWindow_session.cpp), in the order the application hands them over.
    void setAuthManager(Zorvanta::AuthManager *manager);
    void setHttpClient(Zorvanta::HttpClient *client);
    void setMqttClient(Zorvanta::MqttClient *client);
    void setApis(Zorvanta::MessageApi *messageApi, Zorvanta::ThreadApi *threadApi);
    // A user has signed in: pages, sidebar avatar and thread list follow; the caller shows the window.
    void setCurrentUser(const Zorvanta::UserPtr &user);
    void loadThreads();
    void updateUIForLoginState(bool signedIn);
    void showLoginDialog();

    // Frame (MainWindow.cpp).
    void switchPage(int index);
    void updateStatusBar(const QString &text);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    // Form actions, connected by name.
    void on_actionLogin_triggered();
    void on_actionLogout_triggered();
    void on_actionExit_triggered();
    void on_actionRefreshThreads_triggered();
    void on_actionAbout_triggered();
    void on_actionShowLog_triggered();

    void onLoginSuccess(const Zorvanta::UserPtr &user);
    void onLoginFailed(const QString &error);
    void onThreadSelected(const Zorvanta::ThreadPtr &thread);
    void onMessageReceived(const Zorvanta::MessagePtr &message);
    void onMqttConnected();
    void onMqttDisconnected();
    void onThreadsLoaded(const QList<Zorvanta::ThreadPtr> &threads);
    void onNavigationClicked(int index);

    void onTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void onTrayShowWindow();
    void onTraySignIn();
    void onTrayLogout();
    void onTrayQuit();

private:
    // Frame (MainWindow.cpp)
    void setupUI();
    void setupSideBar();
    QToolButton *makeSidebarButton(const QString &iconFile, const QString &tooltip);
    void setupSettingsMenu(QToolButton *settingsButton);
    void applyWindowStyle();
    // Shows page index and runs its activation hook; ids outside the pages do nothing.
    void activatePage(int index);
    void loadSidebarAvatar(const QString &url);
    void showSidebarInitial();
    void showThreadCount(int count, int total);

    // Session (MainWindow_session.cpp)
    void setupConnections();
    void handUserToPages(const Zorvanta::UserPtr &user);
    bool isThreadReplyCurrent(const QString &uid) const;
    void applyThreadPage(const Zorvanta::ThreadPageResult &page);
    void showThreadLoadError(const QString &error);
    void onChatRequested(const Zorvanta::ThreadPtr &thread);
    // A group left or dismissed from 通讯录: its conversation leaves the chat page.
    void onGroupLeft(const QString &groupUid);
    void signOut(QWidget *boxParent, const QString &question);
    void onLogoutSuccess();
    void openSignInDialogAfterSignOut();
    void onDialogSignIn(const Zorvanta::UserPtr &user);

    // Tray, menus, closing (MainWindow_tray.cpp)
    void setUpTrayOnFirstSignIn();
    void setupSystemTray();
    // The menus offer "退出登录" and "刷新会话" while someone is signed in, "登录" while nobody is.
    void showSessionCommands();
    // A menu entry with one of the style's standard icons, drawn for the theme's menu ground.
    QAction *addMenuEntry(QMenu *menu, QStyle::StandardPixmap icon, const QString &text);
    QIcon menuIcon(QStyle::StandardPixmap icon) const;
    // Draws the icons of the menus' entries again for the theme now in force.
    void restyleMenuIcons();
    void logPress(QWidget *widget, const QMouseEvent *press);

    Ui::MainWindow *m_ui = nullptr;

    Zorvanta::HttpClient *m_httpClient = nullptr;
    Zorvanta::MessageApi *m_messageApi = nullptr;
    Zorvanta::ThreadApi *m_threadApi = nullptr;
    Zorvanta::MqttClient *m_mqttClient = nullptr;
    Zorvanta::MqttMessageHandler *m_messageHandler = nullptr;
    // The client whose signals reach the window; it outlives a null setMqttClient.
    QPointer<Zorvanta::MqttClient> m_wiredClient;
    Zorvanta::AuthManager *m_authManager = nullptr;

    QList<Zorvanta::ThreadPtr> m_threads;
    Zorvanta::ThreadPtr m_currentThread;
    Zorvanta::UserPtr m_currentUser;
    bool m_isLoggedIn = false;
    // The user whose session the log's lines may tell of, what they wrote and read among them.
    QString m_logUserUid;
    // A sign-out whose sign-in dialog is due once 300 ms have passed and the sign-out is over.
    struct SignOutProgress
    {
        bool pending = false;
        bool delayPassed = false;
        bool completed = false;
    };
    SignOutProgress m_signOut;

    // The sign-in dialog while it runs: asked for again, it comes to the front instead.
    QPointer<QDialog> m_signInDialog;

    // Guarded: "查看日志" makes a new viewer should this one ever be gone.
    QPointer<Zorvanta::LogWindow> m_logWindow;

    // Set by the first sign-in, which sets the tray up or finds the desktop without one.
    bool m_trayChecked = false;
    QSystemTrayIcon *m_trayIcon = nullptr;
    QAction *m_trayShowAction = nullptr;
    QAction *m_traySignInAction = nullptr;
    QAction *m_trayLogoutAction = nullptr;
    QAction *m_trayQuitAction = nullptr;

    QStackedWidget *m_pageStack = nullptr;
    QWidget *m_sideBar = nullptr;
    QButtonGroup *m_navGroup = nullptr;
    QVBoxLayout *m_sideBarLayout = nullptr;
    QLabel *m_sidebarAvatar = nullptr;
    QMenu *m_settingsMenu = nullptr;
    QAction *m_signInAction = nullptr;
    QAction *m_signOutAction = nullptr;
    QAction *m_refreshAction = nullptr;

    ChatPage *m_chatPage = nullptr;
    ContactsPage *m_contactsPage = nullptr;
    DiscoverPage *m_discoverPage = nullptr;
    MePage *m_mePage = nullptr;

    QHBoxLayout *m_mainLayout = nullptr;
    QWidget *m_centralWidget = nullptr;

    Prompts m_prompts;
    WindowDrag m_windowDrag{this};
    // The press last logged: a press no widget takes reaches each parent of the widget under
    // the pointer in turn, with its time and place, and is logged once.
    ulong m_loggedPressTime = 0;
    QPoint m_loggedPressAt;
    bool m_pressLogged = false;

    // Tests reach the members through this class (tests/ui/main/MainWindowAccess.h).
    friend class MainWindowAccess;
};
