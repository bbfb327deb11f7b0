// Rows read again once their thread is subscribed: a page is the service's word at the moment it
// was read, and the thread's topic is heard only from its subscription on; what came in between
// is read from the service, once per thread, a few threads at a time.
#include "ui/chat/ChatPage.h"

#include "core/LogWindow.h"
#include "mqtt/MqttClient.h"
#include "network/ThreadApi.h"
#include "ui/chat/ThreadListItem.h"

#include <QPointer>

using namespace Zorvanta;

namespace {

const QString Category = QStringLiteral("ChatPage");

} // namespace

void ChatPage::rereadOnceSubscribed(const ThreadPtr &thread)
{
    if (!m_threadApi || !thread || m_rereads.contains(thread->uid))
        return;
    m_rereads.insert(thread->uid, {});
    m_rereadQueue.append(thread->uid);
    sendRereads();
}

void ChatPage::sendRereads()
{
    // Disconnected, the topic is not subscribed at the broker yet: the connection asks again.
    if (!m_threadApi || (m_mqttClient && !m_mqttClient->isConnected()))
        return;
    while (m_rereadsInFlight < RereadsAtOnce && !m_rereadQueue.isEmpty()) {
        const QString uid = m_rereadQueue.takeFirst();
        const auto reread = m_rereads.find(uid);
        if (reread == m_rereads.end() || reread->asked)
            continue;
        // A list that came meanwhile no longer holds it: no row waits for it.
        if (!m_threadsByUid.contains(uid)) {
            m_rereads.erase(reread);
            continue;
        }
        reread->asked = true;
        ++m_rereadsInFlight;
        const quint64 generation = m_rereadGeneration;
        QPointer<ChatPage> self(this);
        // False for an answer asked under another user; else it frees its place.
        const auto current = [self, generation] {
            if (!self || self->m_rereadGeneration != generation)
                return false;
            --self->m_rereadsInFlight;
            return true;
        };
        m_threadApi->getThread(
            uid,
            [self, uid, current](const ThreadPtr &fresh) {
                if (!current())
                    return;
                if (fresh && fresh->uid == uid)
                    self->takeRereadRecord(fresh);
                else
                    self->m_rereads.remove(uid);
                self->sendRereads();
            },
            [self, uid, current](const QString &error) {
                if (!current())
                    return;
                LogWindow::warning(Category, QStringLiteral("重新读取会话失败: %1, %2").arg(uid, error));
                self->m_rereads.remove(uid);
                self->sendRereads();
            });
    }
}

void ChatPage::takeRereadRecord(const ThreadPtr &fresh)
{
    const Reread reread = m_rereads.take(fresh->uid);
    const ThreadPtr held = m_threadsByUid.value(fresh->uid);
    if (!held)
        return;
    takeThreadRecord(fresh);
    // The record knows what was heard up to its newest message; what was heard after it is newer.
    // One whose newest was not heard here took it in before the subscription: all that was
    // heard is newer.
    qsizetype known = fresh->lastMessage ? reread.heard.lastIndexOf(fresh->lastMessage->uid) : -1;
    const QStringList newer = reread.heard.mid(known + 1);
    int counted = 0;
    for (const QString &uid : reread.read ? reread.heard : newer) {
        if (m_session.isCountedUnread(held->uid, uid))
            ++counted;
    }
    // Read meanwhile, only what came since counts.
    held->unreadCount = reread.read ? counted : fresh->unreadCount + counted;
    // The record counts its newest already: handed back by the broker later, it is no news.
    if (fresh->lastMessage)
        m_session.noteFollowed(held->uid, fresh->lastMessage->uid);
    const bool changesNewest = newer.isEmpty()
        && (fresh->lastMessage ? !held->lastMessage || held->lastMessage->uid != fresh->lastMessage->uid
                               : held->content != fresh->content);
    if (changesNewest) {
        held->lastMessage = fresh->lastMessage;
        held->content = fresh->content;
        held->updatedAt = fresh->updatedAt;
        moveThreadUp(held);
        return;
    }
    if (ThreadListItem *row = threadRow(held->uid))
        row->setThread(row->thread());
}

void ChatPage::noteHeardBeforeReread(const QString &threadUid, const QString &messageUid)
{
    const auto reread = m_rereads.find(threadUid);
    if (reread == m_rereads.end() || messageUid.isEmpty())
        return;
    reread->heard.append(messageUid);
    if (reread->heard.size() > ThreadSessionState::ArrivalsKept)
        reread->heard.removeFirst();
}

void ChatPage::restartRereads()
{
    for (Reread &reread : m_rereads)
        reread.heard.clear();
}

void ChatPage::restartReread(const QString &threadUid)
{
    const auto reread = m_rereads.find(threadUid);
    if (reread == m_rereads.end())
        return;
    reread->heard.clear();
    reread->read = true;
}

void ChatPage::dropRereads()
{
    m_rereads.clear();
    m_rereadQueue.clear();
    m_rereadsInFlight = 0;
    ++m_rereadGeneration;
}
