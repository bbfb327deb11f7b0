#include "ui/chat/ThreadPlace.h"

using namespace Zorvanta;

ThreadPlace::ThreadPlace(const QList<ThreadPtr> &threads, const ThreadPtr &thread)
    : m_thread(thread)
{
    const qsizetype at = threads.indexOf(thread);
    if (at < 0)
        return;
    for (qsizetype i = at + 1; i < threads.size(); ++i) {
        if (threads.at(i))
            m_stayedBelow.insert(threads.at(i)->uid);
    }
}

void ThreadPlace::noteMovedUp(const QList<ThreadPtr> &moved)
{
    for (const ThreadPtr &thread : moved) {
        if (!thread)
            continue;
        if (thread == m_thread)
            m_movedItself = true;
        else
            m_stayedBelow.remove(thread->uid);
    }
}

void ThreadPlace::putBack(QList<ThreadPtr> &threads, const std::function<bool(const ThreadPtr &)> &pinned) const
{
    const qsizetype at = m_thread ? threads.indexOf(m_thread) : -1;
    if (at < 0)
        return;
    threads.removeAt(at);
    const bool group = pinned(m_thread);
    qsizetype groupHead = -1;
    qsizetype after = -1;
    for (qsizetype i = 0; i < threads.size(); ++i) {
        const ThreadPtr &other = threads.at(i);
        if (pinned(other) != group)
            continue;
        if (groupHead < 0)
            groupHead = i;
        // Moved up itself since, it heads its group as any thread a message moves.
        if (!m_movedItself && other && !m_stayedBelow.contains(other->uid))
            after = i + 1;
    }
    if (after < 0)
        after = groupHead >= 0 ? groupHead : (group ? 0 : threads.size());
    threads.insert(after, m_thread);
}
