#include "ui/chat/ThreadSessionState.h"

#include "core/LogSink.h"

#include <utility>

using namespace Zorvanta;

namespace {

// Only the writer of a message takes it back. Whom a recall comes from is what its sender
// declares: the broker does not vouch for it.
bool writerOf(const Message &message, const QString &recallerUid)
{
    return !recallerUid.isEmpty() && recallerUid == message.userUid;
}

void logRefusal(const QString &threadUid, const QString &messageUid, const QString &writerUid,
                const QString &recallerUid)
{
    LogSink::warning(QStringLiteral("ChatPage"),
                       QStringLiteral("忽略撤回: 会话 %1 的消息 %2 由 %3 发出, 撤回来自 %4")
                           .arg(threadUid, messageUid, writerUid, recallerUid));
}

} // namespace

void ThreadSessionState::keepArrival(const QString &threadUid, const MessagePtr &message)
{
    if (threadUid.isEmpty() || !message || message->uid.isEmpty())
        return;
    ThreadState &state = m_threads[threadUid];
    if (findArrival(state, message->uid))
        return;
    state.arrivals.append(message);
    if (state.arrivals.size() > ArrivalsKept)
        state.arrivals.removeFirst();
}

QList<MessagePtr> ThreadSessionState::arrivals(const QString &threadUid) const
{
    return m_threads.value(threadUid).arrivals;
}

MessagePtr ThreadSessionState::arrival(const QString &threadUid, const QString &messageUid) const
{
    const auto state = m_threads.constFind(threadUid);
    return state == m_threads.cend() ? MessagePtr() : findArrival(*state, messageUid);
}

MessagePtr ThreadSessionState::findArrival(const ThreadState &state, const QString &messageUid)
{
    for (const MessagePtr &message : state.arrivals) {
        if (message->uid == messageUid)
            return message;
    }
    return {};
}

QList<MessagePtr> ThreadSessionState::historyView(const QString &threadUid, const QList<MessagePtr> &page,
                                                  const QList<MessagePtr> &shown) const
{
    QList<MessagePtr> view;
    QSet<QString> uids;
    QDateTime oldest;
    for (const MessagePtr &message : page) {
        if (!message || (!message->uid.isEmpty() && uids.contains(message->uid)))
            continue;
        uids.insert(message->uid);
        view.append(message);
        if (message->createdAt.isValid() && (!oldest.isValid() || message->createdAt < oldest))
            oldest = message->createdAt;
    }
    const auto add = [&view, &uids](const MessagePtr &message) {
        if (!message || (!message->uid.isEmpty() && uids.contains(message->uid)))
            return;
        uids.insert(message->uid);
        view.append(message);
    };
    for (const MessagePtr &message : arrivals(threadUid)) {
        if (!oldest.isValid() || !message->createdAt.isValid() || message->createdAt >= oldest)
            add(message);
    }
    // What the user saw since opening the thread stays, whatever its time says.
    for (const MessagePtr &message : shown)
        add(message);
    return view;
}

ThreadSessionState::Recall ThreadSessionState::hearRecall(const QString &threadUid, const QString &messageUid,
                                                          const QString &recallerUid, const MessagePtr &known)
{
    if (threadUid.isEmpty() || messageUid.isEmpty())
        return Recall::Refused;
    ThreadState &state = m_threads[threadUid];
    const MessagePtr heard = findArrival(state, messageUid);
    const MessagePtr message = known ? known : heard;
    if (!message) {
        // A later recall of the same message from someone else does not take the place of this one.
        if (!state.waitingRecalls.contains(messageUid)) {
            state.waitingRecalls.insert(messageUid, recallerUid);
            state.waitingOrder.enqueue(messageUid);
            if (state.waitingOrder.size() > WaitingRecallsKept)
                state.waitingRecalls.remove(state.waitingOrder.dequeue());
        }
        return Recall::Waiting;
    }
    if (!writerOf(*message, recallerUid)) {
        logRefusal(threadUid, messageUid, message->userUid, recallerUid);
        return Recall::Refused;
    }
    addRecalled(state, messageUid);
    markRecalled(*message);
    if (heard)
        markRecalled(*heard);
    return Recall::Applied;
}

void ThreadSessionState::noteOwnRecall(const QString &threadUid, const QString &messageUid)
{
    if (!threadUid.isEmpty() && !messageUid.isEmpty())
        addRecalled(m_threads[threadUid], messageUid);
}

void ThreadSessionState::withdrawRecall(const QString &threadUid, const QString &messageUid)
{
    const auto state = m_threads.find(threadUid);
    if (state == m_threads.end())
        return;
    state->recalled.remove(messageUid);
    state->recalledUnread.remove(messageUid);
    state->recalledOrder.removeOne(messageUid);
}

bool ThreadSessionState::isRecalled(const QString &threadUid, const QString &messageUid) const
{
    const auto state = m_threads.constFind(threadUid);
    return state != m_threads.cend() && state->recalled.contains(messageUid);
}

bool ThreadSessionState::settle(const QString &threadUid, const MessagePtr &message)
{
    if (!message)
        return false;
    const auto state = m_threads.find(threadUid);
    if (state == m_threads.end() || message->uid.isEmpty())
        return readsRecalled(*message);
    if (state->recalled.contains(message->uid)) {
        markRecalled(*message);
        return true;
    }
    const auto waiting = state->waitingRecalls.find(message->uid);
    if (waiting != state->waitingRecalls.end()) {
        const QString recallerUid = waiting.value();
        state->waitingRecalls.erase(waiting);
        state->waitingOrder.removeOne(message->uid);
        if (writerOf(*message, recallerUid)) {
            addRecalled(*state, message->uid);
            markRecalled(*message);
            return true;
        }
        logRefusal(threadUid, message->uid, message->userUid, recallerUid);
    }
    return readsRecalled(*message);
}

bool ThreadSessionState::settleThread(Thread &thread)
{
    const MessagePtr last = thread.lastMessage;
    if (!last)
        return false;
    // One the service sends recalled is no longer in its count.
    const bool lagging = !readsRecalled(*last);
    if (!settle(thread.uid, last))
        return false;
    const auto state = m_threads.constFind(thread.uid);
    if (lagging && state != m_threads.cend() && state->recalledUnread.contains(last->uid))
        thread.unreadCount = qMax(0, thread.unreadCount - 1);
    return true;
}

void ThreadSessionState::noteRecalledUnread(const QString &threadUid, const QString &messageUid)
{
    const auto state = m_threads.find(threadUid);
    if (state != m_threads.end() && state->recalled.contains(messageUid))
        state->recalledUnread.insert(messageUid);
}

void ThreadSessionState::markRecalled(Message &message)
{
    message.type = MessageType::RECALL;
    message.status = MessageStatus::RECALLED;
}

bool ThreadSessionState::readsRecalled(const Message &message)
{
    return message.type == MessageType::RECALL;
}

void ThreadSessionState::addRecalled(ThreadState &state, const QString &messageUid)
{
    if (state.recalled.contains(messageUid))
        return;
    state.recalled.insert(messageUid);
    state.recalledOrder.enqueue(messageUid);
    if (state.recalledOrder.size() > RecalledKept) {
        const QString dropped = state.recalledOrder.dequeue();
        state.recalled.remove(dropped);
        state.recalledUnread.remove(dropped);
    }
}

void ThreadSessionState::noteSeen(const QString &threadUid, const QString &messageUid)
{
    if (!threadUid.isEmpty())
        m_threads[threadUid].seenUpTo = messageUid;
}

QString ThreadSessionState::seenUpTo(const QString &threadUid) const
{
    return m_threads.value(threadUid).seenUpTo;
}

void ThreadSessionState::keepDraft(const QString &threadUid, const Draft &draft)
{
    if (threadUid.isEmpty())
        return;
    if (draft.isEmpty())
        dropDraft(threadUid);
    else
        m_threads[threadUid].draft = draft;
}

ThreadSessionState::Draft ThreadSessionState::takeDraft(const QString &threadUid)
{
    const auto state = m_threads.find(threadUid);
    if (state == m_threads.end())
        return {};
    Draft draft = std::exchange(state->draft, {});
    if (draft.quoted && settle(threadUid, draft.quoted))
        draft.quoted.reset();
    return draft;
}

ThreadSessionState::Draft ThreadSessionState::draft(const QString &threadUid) const
{
    return m_threads.value(threadUid).draft;
}

void ThreadSessionState::dropDraft(const QString &threadUid)
{
    const auto state = m_threads.find(threadUid);
    if (state != m_threads.end())
        state->draft = {};
}

void ThreadSessionState::clear()
{
    m_threads.clear();
}
