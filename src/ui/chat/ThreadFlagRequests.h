#pragma once

#include "ui/chat/ThreadPlace.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The pins and mutes asked of the service and not answered yet, per thread uid, and what the
// service last took of each. The service applies requests in the order they were sent, so a
// taken answer to an earlier request that comes after a later one was taken changes nothing.
// What a thread shows is the latest choice still on its way, else what the service last took
// (a choice sent before the last one taken is no longer on its way: the service applied it).
class ThreadFlagRequests
{
public:
    enum class Flag { Top, Mute };

    // Where a row stood while it showed `value`; it goes back there when it shows that again.
    struct Place
    {
        ThreadPlace place;
        bool value = false;
    };

    // A choice sent; `shown` is what the thread showed before it (the service's word when nothing
    // was on its way). Returns the request's number.
    quint64 send(Flag flag, const QString &uid, bool value, bool shown);
    // The answer to a request: what the thread shows now; none when no such request is on its way
    // (it was asked before everything was dropped).
    std::optional<bool> answer(Flag flag, const QString &uid, quint64 number, bool taken);
    // What the thread shows while something is on its way for it; none when nothing is.
    std::optional<bool> shown(Flag flag, const QString &uid) const;

    // Kept while a pin is on its way for the thread.
    void keepPlace(const QString &uid, const Place &place);
    std::optional<Place> place(const QString &uid) const;
    // These threads went up since, each to its group's head.
    void noteMovedUp(const QList<Zorvanta::ThreadPtr> &moved);

    // A change of user: no answer on its way counts any more.
    void clear();

private:
    struct Requests
    {
        bool taken = false;
        quint64 takenBy = 0;
        // Number and value, in the order sent.
        QList<std::pair<quint64, bool>> onTheWay;
        std::optional<Place> place;

        bool shown() const;
    };
    QHash<QString, Requests> &of(Flag flag) { return m_requests[flag == Flag::Top ? 0 : 1]; }
    const QHash<QString, Requests> &of(Flag flag) const { return m_requests[flag == Flag::Top ? 0 : 1]; }

    QHash<QString, Requests> m_requests[2];
    // Never restarts: an answer to a request asked before a clear finds no number of its own.
    quint64 m_lastNumber = 0;
};
