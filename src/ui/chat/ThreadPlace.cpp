#include "ui/chat/ThreadPlace.h"

#include <algorithm>

using namespace Zorvanta;

ThreadPlace::ThreadPlace(const QList<ThreadPtr> &threads, const ThreadPtr &thread)
    : m_uid(thread ? thread->uid : QString())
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
        if (thread->uid == m_uid)
            m_movedItself = true;
        else
            m_stayedBelow.remove(thread->uid);
    }
}

void ThreadPlace::putBack(QList<ThreadPtr> &threads, const std::function<bool(const ThreadPtr &)> &pinned) const
{
    const auto held = std::find_if(threads.cbegin(), threads.cend(),
                                   [this](const ThreadPtr &t) { return t && !m_uid.isEmpty() && t->uid == m_uid; });
    if (held == threads.cend())
        return;
    const ThreadPtr thread = *held;
    threads.erase(held);
    const bool group = pinned(thread);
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
    threads.insert(after, thread);
}
