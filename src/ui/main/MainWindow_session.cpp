// Services, sign-in and sign-out, the thread list and incoming messages.
#include "ui/main/MainWindow.h"

#include "core/Config.h"
#include "core/LogWindow.h"
#include "mqtt/MqttClient.h"
#include "mqtt/MqttMessageHandler.h"
#include "network/HttpClient.h"
#include "network/ThreadApi.h"
#include "network/ThreadPageResult.h"
#include "network/ThreadQueryRequest.h"
#include "session/AuthManager.h"
#include "ui/chat/BubbleRender.h"
#include "ui/chat/ChatPage.h"
#include "ui/login/LoginDialog.h"
#include "ui/main/ContactsPage.h"
#include "ui/main/MePage.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QTimer>

using namespace Zorvanta;

namespace {

const QString Category = QStringLiteral("MainWindow");
constexpr int SignInDialogDelayMs = 300;

} // namespace

void MainWindow::setAuthManager(AuthManager *manager)
{
    m_authManager = manager;
    setupConnections();
}

// Unique connections: whichever of the setters comes first, each signal reaches the window once.
void MainWindow::setupConnections()
{
    if (m_authManager) {
        connect(m_authManager, &AuthManager::loginSuccess, this, &MainWindow::onLoginSuccess, Qt::UniqueConnection);
        connect(m_authManager, &AuthManager::loginFailed, this, &MainWindow::onLoginFailed, Qt::UniqueConnection);
        connect(m_authManager, &AuthManager::logoutSuccess, this, &MainWindow::onLogoutSuccess, Qt::UniqueConnection);
    }
    if (m_mqttClient) {
        connect(m_mqttClient, &MqttClient::connected, this, &MainWindow::onMqttConnected, Qt::UniqueConnection);
        connect(m_mqttClient, &MqttClient::disconnected, this, &MainWindow::onMqttDisconnected, Qt::UniqueConnection);
    }
    if (m_messageHandler)
        connect(m_messageHandler, &MqttMessageHandler::messageReceived, this, &MainWindow::onMessageReceived,
                Qt::UniqueConnection);
}

void MainWindow::setHttpClient(HttpClient *client)
{
    m_httpClient = client;
    // Without the client these pages load nothing.
    m_contactsPage->setHttpClient(client);
    m_mePage->setHttpClient(client);
    if (m_chatPage) {
        m_chatPage->setHttpClient(client);
        LogWindow::info(Category, QStringLiteral("HttpClient 已设置到 ChatPage"));
    }
}

void MainWindow::setMqttClient(MqttClient *client)
{
    m_mqttClient = client;
    // A null client changes nothing else; a client that is replaced reports to the window no more.
    if (!client)
        return;
    if (m_wiredClient && m_wiredClient != client)
        disconnect(m_wiredClient, nullptr, this, nullptr);
    m_wiredClient = client;
    MqttMessageHandler *previous = m_messageHandler;
    m_messageHandler = new MqttMessageHandler(client, this);
    m_messageHandler->init();
    setupConnections();
    m_mePage->setMqttConnected(client->isConnected());
    if (m_chatPage) {
        m_chatPage->setMqttClient(client);
        // The page moves its subscriptions and receipt wiring to the new handler first.
        m_chatPage->setMessageHandler(m_messageHandler);
        LogWindow::info(Category, QStringLiteral("MqttClient 已设置到 ChatPage"));
    }
    delete previous;
}

void MainWindow::setApis(MessageApi *messageApi, ThreadApi *threadApi)
{
    m_messageApi = messageApi;
    m_threadApi = threadApi;
    if (!m_chatPage)
        return;
    if (m_httpClient)
        m_chatPage->setHttpClient(m_httpClient);
    if (threadApi) {
        m_chatPage->setThreadApi(threadApi);
        LogWindow::info(Category, QStringLiteral("ThreadApi 已设置到 ChatPage"));
    }
    if (messageApi) {
        m_chatPage->setMessageApi(messageApi);
        LogWindow::info(Category, QStringLiteral("MessageApi 已设置到 ChatPage"));
    }
}

void MainWindow::handUserToPages(const UserPtr &user)
{
    const auto handOver = [this](const UserPtr &to) {
        m_chatPage->setCurrentUser(to);
        m_mePage->setCurrentUser(to);
        m_contactsPage->setCurrentUser(to);
    };
    // At a sign-out or another user's sign-in, the log no longer tells of the previous user's
    // conversations: the viewer stays open, and neither it nor an export shows them. The pages
    // let the previous user go before the log starts afresh, and start the next user's work after.
    const QString uid = user ? user->uid : QString();
    const bool afresh = !m_logUserUid.isEmpty() && uid != m_logUserUid;
    if (afresh) {
        handOver(UserPtr());
        LogWindow::startAfresh(QStringLiteral("用户已变更，之前的日志已清空"));
    }
    if (user || !afresh)
        handOver(user);
    m_logUserUid = uid;
}

void MainWindow::setCurrentUser(const UserPtr &user)
{
    m_currentUser = user;
    m_isLoggedIn = true;
    setUpTrayOnFirstSignIn();
    showSessionCommands();
    handUserToPages(user);
    loadSidebarAvatar(user ? user->avatar : QString());
    loadThreads();
}

void MainWindow::onLoginSuccess(const UserPtr &user)
{
    m_isLoggedIn = true;
    m_currentUser = user;
    setUpTrayOnFirstSignIn();
    showSessionCommands();
    handUserToPages(user);
    loadThreads();
    show();
    raise();
    activateWindow();
}

void MainWindow::onLoginFailed(const QString &error)
{
    m_isLoggedIn = false;
    showSessionCommands();
    updateStatusBar(QStringLiteral("登录失败: ") + error);
    m_prompts.warn(this, QStringLiteral("登录失败"), error);
}

void MainWindow::loadThreads()
{
    if (!m_isLoggedIn) {
        LogWindow::warning(Category, QStringLiteral("未登录，无法加载会话"));
        return;
    }
    if (!m_threadApi || !m_chatPage) {
        LogWindow::error(Category, QStringLiteral("ThreadApi或ChatPage未设置，无法加载会话"));
        updateStatusBar(QStringLiteral("加载失败：缺少必要组件"));
        return;
    }
    LogWindow::info(Category, QStringLiteral("开始加载会话列表..."));
    updateStatusBar(QStringLiteral("正在加载会话列表..."));

    ThreadQueryRequest request;
    request.pageNumber = 0;
    request.pageSize = 50;
    request.mergeByTopic = true;
    // A reply counts only while the user it was asked for is still signed in.
    const QString uid = m_currentUser ? m_currentUser->uid : QString();
    const QPointer<MainWindow> self(this);
    m_threadApi->queryThreads(
        request,
        [self, uid](const ThreadPageResult &page) {
            if (!self || !self->isThreadReplyCurrent(uid))
                return;
            if (page.failed)
                self->showThreadLoadError(page.errorMessage);
            else
                self->applyThreadPage(page);
        },
        [self, uid](const QString &error) {
            if (self && self->isThreadReplyCurrent(uid))
                self->showThreadLoadError(error);
        });
}

bool MainWindow::isThreadReplyCurrent(const QString &uid) const
{
    if (m_isLoggedIn && m_currentUser && m_currentUser->uid == uid)
        return true;
    LogWindow::debug(Category, QStringLiteral("丢弃过期的会话列表响应"));
    return false;
}

void MainWindow::applyThreadPage(const ThreadPageResult &page)
{
    LogWindow::info(Category, QStringLiteral("成功加载 %1 个会话, total=%2, page=%3, last=%4")
                                  .arg(page.threads.size())
                                  .arg(page.totalElements)
                                  .arg(page.number)
                                  .arg(page.last ? 1 : 0));
    m_threads = page.threads;
    m_chatPage->setThreads(page.threads);
    m_chatPage->setPaginationState(page.number, page.totalElements, page.last);
    showThreadCount(int(page.threads.size()), page.totalElements);
}

void MainWindow::showThreadLoadError(const QString &error)
{
    LogWindow::error(Category, QStringLiteral("加载会话列表失败: %1").arg(error));
    updateStatusBar(QStringLiteral("加载会话失败: ") + error);
    m_prompts.warn(this, QStringLiteral("错误"), QStringLiteral("加载会话失败: ") + error);
}

void MainWindow::onThreadsLoaded(const QList<ThreadPtr> &threads)
{
    m_threads = threads;
    m_chatPage->setThreads(threads);
    updateStatusBar(QStringLiteral("已加载 %1 个会话").arg(threads.size()));
}

void MainWindow::updateUIForLoginState(bool signedIn)
{
    if (signedIn || !m_chatPage)
        return;
    // Nothing of the signed-out user stays in view. The chat page also closes its open thread
    // with the window's: signed in again as the same user, it would otherwise show a thread
    // whose messages the window no longer passes on. The list goes before the log starts afresh.
    m_chatPage->setThreads({});
    handUserToPages(UserPtr());
    loadSidebarAvatar(QString());
}

void MainWindow::onThreadSelected(const ThreadPtr &thread)
{
    m_currentThread = thread;
    updateStatusBar(QStringLiteral("已切换到会话: %1").arg(thread ? BubbleRender::bounded(thread->title) : QString()));
}

void MainWindow::onChatRequested(const ThreadPtr &thread)
{
    if (!thread)
        return;
    // Opened before the page shows: showing it reads the open thread, which must be this one and
    // not the one the user left behind it.
    m_chatPage->openThread(thread);
    m_navGroup->button(0)->setChecked(true);
    switchPage(0);
}

void MainWindow::onGroupLeft(const QString &groupUid)
{
    if (groupUid.isEmpty())
        return;
    const QString topic = MqttMessageHandler::TOPIC_ORG_GROUP_PREFIX + groupUid;
    m_chatPage->removeThreadsOfTopic(topic);
    // Its messages still on their way are not passed to the chat view.
    if (m_currentThread && m_currentThread->topic == topic)
        m_currentThread.reset();
}

void MainWindow::onMessageReceived(const MessagePtr &message)
{
    if (message && m_currentThread && message->threadUid == m_currentThread->uid)
        m_chatPage->appendMessage(message);
    updateStatusBar(QStringLiteral("收到新消息"));
}

void MainWindow::onMqttConnected()
{
    updateStatusBar(QStringLiteral("MQTT已连接"));
    m_mePage->setMqttConnected(true);
}

void MainWindow::onMqttDisconnected()
{
    updateStatusBar(QStringLiteral("MQTT已断开"));
    LogWindow::warning(QStringLiteral("MQTT"), QStringLiteral("MQTT连接已断开"));
    m_mePage->setMqttConnected(false);
}

void MainWindow::on_actionLogin_triggered()
{
    showLoginDialog();
}

void MainWindow::on_actionRefreshThreads_triggered()
{
    loadThreads();
}

void MainWindow::on_actionLogout_triggered()
{
    signOut(this, QStringLiteral("确定要登出吗？"));
}

void MainWindow::onTrayLogout()
{
    signOut(nullptr, QStringLiteral("确定要退出登录吗？"));
}

void MainWindow::signOut(QWidget *boxParent, const QString &question)
{
    // One at a time: a second sign-out would end after the sign-in that follows the first.
    // Nobody signed in, nothing to sign out: the menus offer "登录" then.
    if (m_signOut.pending || !m_isLoggedIn)
        return;
    if (!m_prompts.confirm(boxParent, QStringLiteral("确认登出"), question))
        return;
    QCoreApplication::processEvents();
    hide();
    // The dialog waits for the sign-out to be over as well, so that its completion (which
    // clears the saved session and MQTT) can never undo the sign-in made in the dialog.
    m_signOut = SignOutProgress{true, false, m_authManager == nullptr};
    if (m_authManager)
        m_authManager->logout();
    QTimer::singleShot(SignInDialogDelayMs, this, [this] {
        m_signOut.delayPassed = true;
        openSignInDialogAfterSignOut();
    });
}

void MainWindow::onLogoutSuccess()
{
    m_isLoggedIn = false;
    m_currentUser.reset();
    m_currentThread.reset();
    m_threads.clear();
    showSessionCommands();
    updateUIForLoginState(false);
    updateStatusBar(QStringLiteral("已登出"));
    m_signOut.completed = true;
    openSignInDialogAfterSignOut();
}

void MainWindow::openSignInDialogAfterSignOut()
{
    if (!m_signOut.pending || !m_signOut.delayPassed || !m_signOut.completed)
        return;
    m_signOut = SignOutProgress();
    QCoreApplication::processEvents();
    showLoginDialog();
}

void MainWindow::showLoginDialog()
{
    // A modal dialog does not block the tray menu: a second "登录" brings this one forward.
    if (m_signInDialog) {
        m_signInDialog->raise();
        m_signInDialog->activateWindow();
        return;
    }
    LoginDialog dialog;
    m_signInDialog = &dialog;
    // Cancelled while the window sits in the tray, it is not the application's last window.
    dialog.setAttribute(Qt::WA_QuitOnClose, false);
    dialog.setAuthManager(m_authManager);
    dialog.setHttpClient(m_httpClient);
    connect(
        &dialog, &LoginDialog::loginSuccess, this, [this](const UserPtr &user) { onDialogSignIn(user); },
        Qt::DirectConnection);
    const int result = m_prompts.runDialog ? m_prompts.runDialog(&dialog) : dialog.exec();
    // A hidden window that no tray icon can bring back would leave a process without a window.
    const bool reachable = isVisible() || (m_trayIcon && m_trayIcon->isVisible());
    if (result != QDialog::Accepted && !reachable) {
        LogWindow::info(Category, QStringLiteral("登录对话框已取消，退出应用"));
        QCoreApplication::exit(0);
    }
}

void MainWindow::onDialogSignIn(const UserPtr &user)
{
    if (!user)
        return;
    Config *config = Config::instance();
    config->setAccessToken(user->accessToken);
    config->setRefreshToken(user->refreshToken);
    config->setUserUid(user->uid);
    config->setUsername(user->username);
    config->setNickname(user->nickname);
    config->setAvatar(user->avatar);
    config->setUserType(user->getTypeString());
    config->setRememberPassword(true);
    config->setAutoLogin(true);
    config->save();
    if (m_httpClient)
        m_httpClient->setAccessToken(user->accessToken);
    if (m_authManager)
        m_authManager->adoptSession(*user);
    setCurrentUser(user);
    show();
    raise();
    activateWindow();
}
