// Thread list: paging, filter, rows, opening a thread, pin and mute, change of user.
#include "ui/chat/ChatPage.h"

#include "core/LogWindow.h"

using namespace Zorvanta;

void ChatPage::setThreadApi(ThreadApi *api)
{
    m_threadApi = api;
    LogWindow::info(QStringLiteral("ChatPage"), QStringLiteral("ThreadApi 已设置"));
}

void ChatPage::setMessageApi(MessageApi *api)
{
    m_messageApi = api;
    LogWindow::info(QStringLiteral("ChatPage"), QStringLiteral("MessageApi 已设置"));
}

void ChatPage::setMqttClient(MqttClient *client)
{
    m_mqttClient = client;
    LogWindow::info(QStringLiteral("ChatPage"), QStringLiteral("MqttClient 已设置"));
}

// Placeholders until the thread list is built.
void ChatPage::setCurrentUser(const UserPtr &) {}
void ChatPage::setThreads(const QList<ThreadPtr> &) {}
void ChatPage::setPaginationState(int, int, bool) {}
void ChatPage::appendThread(const ThreadPtr &) {}
void ChatPage::openThread(const ThreadPtr &) {}
bool ChatPage::isThreadMuted(const QString &) const { return false; }
void ChatPage::loadThreads() {}
void ChatPage::loadMoreThreads() {}
void ChatPage::selectThread(const ThreadPtr &) {}
void ChatPage::filterThreads(const QString &) {}
void ChatPage::updateThreadList() {}
void ChatPage::addLoadMoreButton() {}
void ChatPage::onThreadRowClicked(const ThreadPtr &) {}
void ChatPage::toggleThreadTop(const ThreadPtr &) {}
void ChatPage::toggleThreadMute(const ThreadPtr &) {}
void ChatPage::onSearchTextChanged(const QString &) {}
void ChatPage::onThreadItemClicked(QListWidgetItem *) {}
void ChatPage::onLoadMoreClicked() {}
