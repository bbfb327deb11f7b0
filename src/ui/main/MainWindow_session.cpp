// Services, sign-in and sign-out, the thread list and incoming messages.
#include "ui/main/MainWindow.h"

#include "core/LogWindow.h"
#include "ui/chat/ChatPage.h"
#include "ui/main/MePage.h"

using namespace Zorvanta;

namespace {

const QString Category = QStringLiteral("MainWindow");

} // namespace

void MainWindow::setAuthManager(AuthManager *manager)
{
    m_authManager = manager;
    setupConnections();
}

void MainWindow::setHttpClient(HttpClient *client)
{
    m_httpClient = client;
    if (m_chatPage) {
        m_chatPage->setHttpClient(client);
        LogWindow::info(Category, QStringLiteral("HttpClient 已设置到 ChatPage"));
    }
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

void MainWindow::setCurrentUser(const UserPtr &user)
{
    m_currentUser = user;
    m_isLoggedIn = true;
    m_chatPage->setCurrentUser(user);
    m_mePage->setCurrentUser(user);
    loadSidebarAvatar(user ? user->avatar : QString());
    loadThreads();
}

void MainWindow::onLoginSuccess(const UserPtr &user)
{
    m_isLoggedIn = true;
    m_currentUser = user;
    if (!m_trayIcon)
        setupSystemTray();
    m_chatPage->setCurrentUser(user);
    m_mePage->setCurrentUser(user);
    loadThreads();
    show();
    raise();
    activateWindow();
}

void MainWindow::onThreadSelected(const ThreadPtr &thread)
{
    m_currentThread = thread;
    updateStatusBar(QStringLiteral("已切换到会话: %1").arg(thread ? thread->title : QString()));
}

void MainWindow::on_actionLogin_triggered()
{
    showLoginDialog();
}

void MainWindow::on_actionRefreshThreads_triggered()
{
    loadThreads();
}

// Placeholders until the session wiring is built.
void MainWindow::setupConnections() {}
void MainWindow::setMqttClient(MqttClient *client)
{
    m_mqttClient = client;
}
void MainWindow::loadThreads() {}
void MainWindow::updateUIForLoginState(bool) {}
void MainWindow::showLoginDialog() {}
void MainWindow::onLoginFailed(const QString &) {}
void MainWindow::onMessageReceived(const MessagePtr &) {}
void MainWindow::onMqttConnected() {}
void MainWindow::onMqttDisconnected() {}
void MainWindow::onThreadsLoaded(const QList<ThreadPtr> &) {}
void MainWindow::on_actionLogout_triggered() {}
void MainWindow::onTrayLogout() {}
