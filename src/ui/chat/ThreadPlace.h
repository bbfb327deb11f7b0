#pragma once

#include "core/Thread.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>

// Where a thread stood in the thread list before a change of its own moved it (a pin the service
// may still refuse). Taking the change back puts the thread below every thread that stood above
// it or moved up since, and above those that stood below it and stayed: what moved the others
// meanwhile (a message) keeps its effect. Threads are known by uid, so the place holds for a
// record of the same thread that replaced the one it was taken with.
class ThreadPlace
{
public:
    ThreadPlace() = default;
    // Taken before the thread moves.
    ThreadPlace(const QList<Zorvanta::ThreadPtr> &threads, const Zorvanta::ThreadPtr &thread);

    // These threads went up since, each to its group's head.
    void noteMovedUp(const QList<Zorvanta::ThreadPtr> &moved);

    // Puts the thread back among the threads of its group in `threads`, a list whose pinned
    // threads (as `pinned` tells) lead; nothing when the list holds no thread of its uid.
    void putBack(QList<Zorvanta::ThreadPtr> &threads,
                 const std::function<bool(const Zorvanta::ThreadPtr &)> &pinned) const;

private:
    QString m_uid;
    // Below it when it moved, and not moved up since.
    QSet<QString> m_stayedBelow;
    bool m_movedItself = false;
};
