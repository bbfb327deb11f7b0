// Thread rows that follow messages: preview, time and place of a row, its unread count, and
// what the service hears of reading.
#include "ui/chat/ChatPage.h"

#include "network/MessageApi.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/ThreadListItem.h"

#include <QListWidget>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <utility>

using namespace Zorvanta;

namespace {

// Enough for the duplicates a reconnect or an echo brings, bounded for a day-long session.
constexpr qsizetype FollowedUidsKept = 2000;

bool pinned(const ThreadPtr &thread)
{
    return thread->isPinned || thread->top;
}

// Where a thread moved up goes: first of all for a pinned one, else first after the pinned
// threads at the head of the list. -1 when the list does not hold it.
std::pair<qsizetype, qsizetype> moveUp(QList<ThreadPtr> &threads, const ThreadPtr &thread)
{
    const qsizetype from = threads.indexOf(thread);
    if (from < 0)
        return {-1, -1};
    threads.removeAt(from);
    qsizetype to = 0;
    if (!pinned(thread)) {
        while (to < threads.size() && pinned(threads.at(to)))
            ++to;
    }
    threads.insert(to, thread);
    return {from, to};
}

} // namespace

ThreadListItem *ChatPage::threadRow(const QString &uid) const
{
    for (int i = 0; i < m_threadList->count(); ++i) {
        QListWidgetItem *item = m_threadList->item(i);
        if (item->data(Qt::UserRole).toString() == uid)
            return qobject_cast<ThreadListItem *>(m_threadList->itemWidget(item));
    }
    return nullptr;
}

void ChatPage::followThreadMessage(const MessagePtr &message)
{
    if (!message || message->threadUid.isEmpty())
        return;
    const bool ours = m_currentUser && message->userUid == m_currentUser->uid;
    const bool open = m_currentThread && m_currentThread->uid == message->threadUid;
    // Shown in the open thread, it is read there.
    if (open && !ours)
        markThreadRead(message->threadUid, message->uid);
    const auto held = std::find_if(m_threads.cbegin(), m_threads.cend(),
                                   [&message](const ThreadPtr &t) { return t && t->uid == message->threadUid; });
    if (held == m_threads.cend())
        return;
    const ThreadPtr thread = *held;
    if (followedBefore(*thread, message))
        return;
    if (!ours && !open)
        ++thread->unreadCount;
    // A message that carries no time of its own is dated by its arrival, so that the row does
    // not lose its time while it moves up.
    MessagePtr last = message;
    if (!message->createdAt.isValid()) {
        last = MessagePtr::create(*message);
        last->createdAt = QDateTime::currentDateTime();
    }
    if (ThreadListItem *row = threadRow(thread->uid))
        row->updateLastMessage(last);
    else
        thread->updateLastMessage(last);
    moveThreadUp(thread);
}

// A broker hands a retained publication back at every subscription, and our own publications
// come back to us: a message the row or the open thread already has is not shown or counted again.
bool ChatPage::followedBefore(const Thread &thread, const MessagePtr &message)
{
    const QString &uid = message->uid;
    if (uid.isEmpty())
        return false;
    if (m_followedUids.contains(uid) || (thread.lastMessage && thread.lastMessage->uid == uid))
        return true;
    // The open thread shows it already, from its history or an earlier arrival (this very arrival
    // was appended with this record).
    if (const MessageBubble *shown = m_bubblesByUid.value(uid); shown && shown->message() != message)
        return true;
    m_followedUids.insert(uid);
    m_followedOrder.enqueue(uid);
    if (m_followedOrder.size() > FollowedUidsKept)
        m_followedUids.remove(m_followedOrder.dequeue());
    return false;
}

void ChatPage::moveThreadUp(const ThreadPtr &thread)
{
    moveUp(m_threads, thread);
    const auto [from, to] = moveUp(m_filteredThreads, thread);
    // Rows stand in the filtered order; only the moved one is made again.
    if (from < 0 || from == to || from >= m_threadList->count())
        return;
    QScrollBar *bar = m_threadList->verticalScrollBar();
    const int position = bar->value();
    m_rebuildingThreadList = true;
    QListWidgetItem *item = m_threadList->item(int(from));
    const bool current = m_threadList->currentItem() == item;
    m_threadList->takeItem(int(from));
    m_threadList->insertItem(int(to), item);
    m_threadList->setItemWidget(item, makeThreadRow(thread));
    if (current)
        m_threadList->setCurrentItem(item);
    m_threadList->doItemsLayout();
    bar->setValue(position);
    m_rebuildingThreadList = false;
}

void ChatPage::clearUnread(const ThreadPtr &thread)
{
    // The list's own record too, when the opened one is another copy of the thread.
    bool changed = thread->unreadCount != 0;
    thread->unreadCount = 0;
    for (const ThreadPtr &held : std::as_const(m_threads)) {
        if (held && held->uid == thread->uid && held->unreadCount != 0) {
            held->unreadCount = 0;
            changed = true;
        }
    }
    ThreadListItem *row = threadRow(thread->uid);
    if (changed && row)
        row->setThread(row->thread());
}

void ChatPage::keepReadIfOpen(const ThreadPtr &thread)
{
    if (thread && m_currentThread && thread->uid == m_currentThread->uid)
        thread->unreadCount = 0;
}

void ChatPage::markThreadRead(const QString &threadUid, const QString &messageUid)
{
    if (threadUid.isEmpty() || messageUid.isEmpty())
        return;
    // A burst in the open thread costs one request, for its newest message.
    if (m_readMarks.isEmpty())
        QTimer::singleShot(0, this, &ChatPage::sendReadMarks);
    m_readMarks.insert(threadUid, messageUid);
}

void ChatPage::sendReadMarks()
{
    const QHash<QString, QString> marks = std::exchange(m_readMarks, {});
    if (!m_messageApi)
        return;
    // The message API logs a refusal; the badge stays cleared, and a reload keeps the open one so.
    for (auto it = marks.cbegin(); it != marks.cend(); ++it)
        m_messageApi->markAsRead(it.key(), it.value(), {});
}
