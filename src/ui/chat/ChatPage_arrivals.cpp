// Thread rows that follow messages: preview, time and place of a row, its unread count, and
// what the service hears of reading. A burst of messages costs in proportion to its size:
// threads and rows are found by uid, and the moves and redraws of one turn of the event loop
// are applied together, once.
#include "ui/chat/ChatPage.h"

#include "network/MessageApi.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/MessagePreview.h"
#include "ui/chat/ThreadListItem.h"
#include "ui/chat/ThreadRowItem.h"

#include <QListWidget>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <utility>

using namespace Zorvanta;

namespace {

bool pinned(const ThreadPtr &thread)
{
    return thread && (thread->isPinned || thread->top);
}

// The threads ranked in `moved` go first in their group, the highest rank first; the pinned
// group leads, and every other thread keeps its place within its group.
void bringUp(QList<ThreadPtr> &threads, const QHash<const Thread *, qsizetype> &moved)
{
    QList<ThreadPtr> movedPinned, movedOthers, restPinned, restOthers;
    for (const ThreadPtr &thread : std::as_const(threads)) {
        const bool isMoved = thread && moved.contains(thread.get());
        if (pinned(thread))
            (isMoved ? movedPinned : restPinned).append(thread);
        else
            (isMoved ? movedOthers : restOthers).append(thread);
    }
    const auto latestFirst = [&moved](const ThreadPtr &a, const ThreadPtr &b) {
        return moved.value(a.get()) > moved.value(b.get());
    };
    std::sort(movedPinned.begin(), movedPinned.end(), latestFirst);
    std::sort(movedOthers.begin(), movedOthers.end(), latestFirst);
    threads = movedPinned + restPinned + movedOthers + restOthers;
}

} // namespace

ThreadListItem *ChatPage::threadRow(const QString &uid) const
{
    ThreadRowItem *item = m_rowItems.value(uid);
    return item ? qobject_cast<ThreadListItem *>(m_threadList->itemWidget(item)) : nullptr;
}

void ChatPage::followThreadMessage(const MessagePtr &message)
{
    if (!message || message->threadUid.isEmpty())
        return;
    // A recall heard before it was waiting for it: it arrives recalled, and counts for nothing.
    const bool recalled = m_session.settle(message->threadUid, message);
    m_session.keepArrival(message->threadUid, message);
    const bool ours = m_currentUser && message->userUid == m_currentUser->uid;
    const bool open = m_currentThread && m_currentThread->uid == message->threadUid;
    // Shown in the open thread while the user sees it, it is read there.
    if (open && !ours && isOpenThreadSeen())
        markThreadRead(message->threadUid, message->uid);
    const ThreadPtr thread = m_threadsByUid.value(message->threadUid);
    if (!thread) {
        listUnlistedThread(message);
        return;
    }
    if (followedBefore(*thread, message))
        return;
    if (!recalled && countsUnread(*thread, *message)) {
        ++thread->unreadCount;
        m_session.noteCountedUnread(thread->uid, *message);
    }
    showLastMessage(*thread, message);
    moveThreadUp(thread);
    noteHeardBeforeReread(thread->uid, message->uid);
}

void ChatPage::takeArrivals(const ThreadPtr &thread, const QList<MessagePtr> &messages)
{
    int counted = 0;
    for (const MessagePtr &message : messages) {
        if (followedBefore(*thread, message))
            continue;
        if (countsUnread(*thread, *message)) {
            ++counted;
            m_session.noteCountedUnread(thread->uid, *message);
        }
        showLastMessage(*thread, message);
    }
    thread->unreadCount = qMax(thread->unreadCount, counted);
    moveThreadUp(thread);
}

bool ChatPage::countsUnread(const Thread &thread, const Message &message) const
{
    const bool ours = m_currentUser && message.userUid == m_currentUser->uid;
    const bool open = m_currentThread && m_currentThread->uid == thread.uid;
    return !ours && !(open && isOpenThreadSeen());
}

void ChatPage::showLastMessage(Thread &thread, const MessagePtr &message)
{
    // A message that carries no time of its own is dated by its arrival, so that the row does
    // not lose its time while it moves up.
    MessagePtr last = message;
    if (!message->createdAt.isValid()) {
        last = MessagePtr::create(*message);
        last->createdAt = QDateTime::currentDateTime();
    }
    thread.updateLastMessage(last);
}

void ChatPage::recallInThreadList(const QString &threadUid, const QString &messageUid)
{
    const ThreadPtr thread = m_threadsByUid.value(threadUid);
    if (!thread)
        return;
    bool changed = false;
    if (m_session.takeCountedUnread(threadUid, messageUid)) {
        thread->unreadCount = qMax(0, thread->unreadCount - 1);
        m_session.noteRecalledUnread(threadUid, messageUid);
        changed = true;
    }
    if (thread->lastMessage && thread->lastMessage->uid == messageUid) {
        // The bubble's message too, when the thread is open: both read as recalled.
        ThreadSessionState::markRecalled(*thread->lastMessage);
        thread->content = MessagePreview::line(*thread->lastMessage);
        changed = true;
    }
    if (!changed)
        return;
    if (ThreadListItem *row = threadRow(threadUid))
        row->setThread(row->thread());
}

QString ChatPage::threadOf(const Message &message) const
{
    return message.threadUid;
}

// A broker hands a retained publication back at every subscription, and our own publications
// come back to us: a message the row or the open thread already has is not shown or counted again.
bool ChatPage::followedBefore(const Thread &thread, const MessagePtr &message)
{
    const QString &uid = message->uid;
    if (uid.isEmpty())
        return false;
    if (m_session.followed(uid) || (thread.lastMessage && thread.lastMessage->uid == uid))
        return true;
    // The open thread shows it already, from its history or an earlier arrival (this very arrival
    // was appended with this record).
    if (const MessagePtr shown = viewMessage(uid); shown && shown != message)
        return true;
    m_session.noteFollowed(thread.uid, uid);
    return false;
}

void ChatPage::moveThreadUp(const ThreadPtr &thread)
{
    m_threadsToMove.append(thread);
    m_rowsToRedraw.insert(thread->uid);
    if (m_threadRowsSettleQueued)
        return;
    m_threadRowsSettleQueued = true;
    QMetaObject::invokeMethod(this, &ChatPage::settleThreadRows, Qt::QueuedConnection);
}

void ChatPage::settleThreadRows()
{
    m_threadRowsSettleQueued = false;
    if (!m_threadsToMove.isEmpty()) {
        // A thread asked for twice ranks by its last time.
        QHash<const Thread *, qsizetype> moved;
        for (qsizetype i = 0; i < m_threadsToMove.size(); ++i)
            moved.insert(m_threadsToMove.at(i).get(), i);
        // A pin the service refuses later goes back below what moved meanwhile.
        m_flagRequests.noteMovedUp(m_threadsToMove);
        m_threadsToMove.clear();
        bringUp(m_threads, moved);
        bringUp(m_filteredThreads, moved);
        placeThreadRows();
    }
    const QSet<QString> redraw = std::exchange(m_rowsToRedraw, {});
    for (const QString &uid : redraw) {
        if (ThreadListItem *row = threadRow(uid))
            row->setThread(row->thread());
    }
}

void ChatPage::putPinnedFirst(QList<ThreadPtr> &threads)
{
    std::stable_partition(threads.begin(), threads.end(), pinned);
}

void ChatPage::holdAtGroupHead(const ThreadPtr &thread)
{
    qsizetype at = 0;
    if (!pinned(thread)) {
        while (at < m_threads.size() && pinned(m_threads.at(at)))
            ++at;
    }
    m_threads.insert(at, thread);
}

void ChatPage::markOpenRow(const QString &previousUid)
{
    if (ThreadListItem *row = threadRow(previousUid))
        row->setSelected(false);
    const QString uid = m_currentThread ? m_currentThread->uid : QString();
    ThreadRowItem *item = m_rowItems.value(uid);
    if (!item)
        return;
    if (ThreadListItem *row = threadRow(uid))
        row->setSelected(true);
    m_threadList->setCurrentItem(item);
}

void ChatPage::placeThreadRows()
{
    QScrollBar *bar = m_threadList->verticalScrollBar();
    const int position = bar->value();
    m_rebuildingThreadList = true;
    for (qsizetype i = 0; i < m_filteredThreads.size(); ++i) {
        const ThreadPtr &thread = m_filteredThreads.at(i);
        if (ThreadRowItem *item = thread ? m_rowItems.value(thread->uid) : nullptr)
            item->order = int(i);
    }
    m_threadList->sortItems(Qt::AscendingOrder);
    m_threadList->doItemsLayout();
    bar->setValue(position);
    m_rebuildingThreadList = false;
}

void ChatPage::putThreadBack(const ThreadPlace &place)
{
    place.putBack(m_threads, pinned);
    place.putBack(m_filteredThreads, pinned);
    placeThreadRows();
}

void ChatPage::clearUnread(const ThreadPtr &thread)
{
    m_session.dropCountedUnread(thread->uid);
    restartReread(thread->uid);
    // The list's own record too, when the opened one is another copy of the thread.
    bool changed = thread->unreadCount != 0;
    thread->unreadCount = 0;
    const ThreadPtr held = m_threadsByUid.value(thread->uid);
    if (held && held->unreadCount != 0) {
        held->unreadCount = 0;
        changed = true;
    }
    // Counted unread when it is read: the service hears of it, whatever it was told before.
    if (changed)
        m_session.noteUnreadAtService(thread->uid);
    ThreadListItem *row = threadRow(thread->uid);
    if (changed && row)
        row->setThread(row->thread());
}

void ChatPage::takeThreadRecord(const ThreadPtr &thread)
{
    if (!thread)
        return;
    // A page that lags behind a recall heard in this session does not bring the text back.
    if (m_session.settleThread(*thread))
        thread->content = MessagePreview::line(*thread->lastMessage);
    const bool readHere = m_currentThread && thread->uid == m_currentThread->uid && isOpenThreadSeen();
    if (!readHere || thread->unreadCount == 0)
        return;
    thread->unreadCount = 0;
    // The service may have taken the read mark before the message it names, and count what came
    // before that message for ever: it is told again, once for each page that says so.
    m_session.noteUnreadAtService(thread->uid);
    markOpenThreadRead();
}

bool ChatPage::isOpenThreadSeen() const
{
    // A minimised window keeps its widgets visible; they are only hidden from the screen.
    return isVisible() && !window()->isMinimized();
}

void ChatPage::readOpenThread()
{
    if (!m_currentThread || !isOpenThreadSeen())
        return;
    clearUnread(m_currentThread);
    markOpenThreadRead();
}

void ChatPage::markOpenThreadRead()
{
    // Read up to the newest message shown that a read mark can name, newest as the service
    // orders the thread, which counts unread what came after the mark; where the view places a
    // message by its time plays no part. One the service was told of already is named again only
    // when the service still counted the thread unread since.
    const QString threadUid = m_currentThread->uid;
    const QString seen = m_session.owesReadMark(threadUid) ? QString() : m_session.seenUpTo(threadUid);
    for (const MessagePtr &message : m_session.newestFirst(threadUid, m_historyPage)) {
        const QString &uid = message->uid;
        if (!viewMessage(uid))
            continue;
        if (uid == seen || markThreadRead(threadUid, uid))
            return;
    }
}

bool ChatPage::markThreadRead(const QString &threadUid, const QString &messageUid)
{
    // A uid that no message can have is a peer's filler: the service is not told of it.
    if (!m_session.noteSeen(threadUid, messageUid))
        return false;
    // A burst in the open thread costs one request, for its newest message.
    if (m_readMarks.isEmpty())
        QTimer::singleShot(0, this, &ChatPage::sendReadMarks);
    m_readMarks.insert(threadUid, messageUid);
    return true;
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
