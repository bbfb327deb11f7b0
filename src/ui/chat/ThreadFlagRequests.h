#pragma once

#include "ui/chat/ThreadPlace.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The pins and mutes of each thread on their way to the service, one request at a time: separate
// connections give no order, so the next goes only once the one before has ended. Choices made
// meanwhile collapse into the latest, which goes then unless the service holds it by then. A
// change that ends without the service's answer leaves what it holds unknown: the latest choice
// goes whatever it is, and with none to send, the service is asked what it holds. A thread shows
// the latest choice while any of this is going on.
class ThreadFlagRequests
{
public:
    enum class Flag { Top, Mute };
    // How a change ended: taken, refused, or without an answer (applied or not, nobody knows).
    enum class Outcome { Taken, Refused, Unanswered };

    // Where a row stood while it showed `value`; it goes back there when it shows that again.
    struct Place
    {
        ThreadPlace place;
        bool value = false;
    };

    // A change to `value`, or a read of what the service holds while the thread shows `value`.
    struct Request
    {
        quint64 number = 0;
        bool value = false;
        bool read = false;
    };

    // The user's choice; `shown` is what the thread showed before it (the service's word when
    // nothing was going on). The request to send now; none while one is on its way.
    std::optional<Request> choose(Flag flag, const QString &uid, bool value, bool shown);

    struct Answered
    {
        bool shown = false;          // what the thread shows now
        std::optional<Request> next; // to send now: the latest choice, or a read
    };
    // The end of the change on its way; none when it is not that one (asked before a clear).
    std::optional<Answered> answer(Flag flag, const QString &uid, quint64 number, Outcome outcome);
    // What the read on its way found the service to hold; `held` is none when the read failed too,
    // and with no choice to send the thread shows what the service was last known to hold.
    std::optional<Answered> read(Flag flag, const QString &uid, quint64 number, std::optional<bool> held);
    // What the thread shows while something is going on for it; none when nothing is.
    std::optional<bool> shown(Flag flag, const QString &uid) const;

    // Kept while a pin is going on for the thread.
    void keepPlace(const QString &uid, const Place &place);
    std::optional<Place> place(const QString &uid) const;
    // These threads went up since, each to its group's head.
    void noteMovedUp(const QList<Zorvanta::ThreadPtr> &moved);

    // A change of user: nothing going on counts any more, and nothing queued goes.
    void clear();

private:
    struct Requests
    {
        bool held = false; // what the service holds as far as its answers tell; else held last
        bool known = true; // false from a change without an answer until an answer or a read
        Request onItsWay;
        std::optional<bool> next; // the latest choice made while that one was on its way
        std::optional<Place> place;
    };
    using Table = QHash<QString, Requests>;
    // The request on its way once one ended; the thread is done with when there is none.
    Answered settle(Flag flag, Table::iterator requests, bool mayRead);

    Table &of(Flag flag) { return m_requests[flag == Flag::Top ? 0 : 1]; }
    const Table &of(Flag flag) const { return m_requests[flag == Flag::Top ? 0 : 1]; }

    Table m_requests[2];
    // Never restarts: an answer to a request asked before a clear finds no number of its own.
    quint64 m_lastNumber = 0;
};
