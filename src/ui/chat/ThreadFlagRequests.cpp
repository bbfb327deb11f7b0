/*
 * Keeps an entry per thread and flag for just as long as a request for it is on its way. A choice
 * opens the entry or queues in it, and the caller sends whatever request comes back. The end of
 * that request returns through answer or read under the same number, and both finish in settle,
 * which puts a further request on its way or erases the entry.
 */
#include "ui/chat/ThreadFlagRequests.h"

std::optional<ThreadFlagRequests::Request> ThreadFlagRequests::choose(Flag flag, const QString &uid, bool value,
                                                                      bool shown)
{
    const auto requests = of(flag).find(uid);
    if (requests != of(flag).end()) {
        // With true on its way, choosing false and then true leaves only true here; if the first
        // is taken, nothing more goes.
        requests->next = value;
        return std::nullopt;
    }
    const Request request{++m_lastNumber, value, false};
    of(flag).insert(uid, {shown, true, request, std::nullopt, std::nullopt});
    return request;
}

std::optional<ThreadFlagRequests::Answered> ThreadFlagRequests::answer(Flag flag, const QString &uid, quint64 number,
                                                                       Outcome outcome)
{
    const auto requests = of(flag).find(uid);
    if (requests == of(flag).end() || requests->onItsWay.number != number || requests->onItsWay.read)
        return std::nullopt;
    // A refusal changes neither field, so an entry left unknown by an earlier unanswered change
    // stays unknown and settle still asks for a read.
    if (outcome == Outcome::Taken) {
        requests->held = requests->onItsWay.value;
        requests->known = true;
    } else if (outcome == Outcome::Unanswered) {
        requests->known = false;
    }
    return settle(flag, requests, true);
}

std::optional<ThreadFlagRequests::Answered> ThreadFlagRequests::read(Flag flag, const QString &uid, quint64 number,
                                                                     std::optional<bool> held)
{
    const auto requests = of(flag).find(uid);
    if (requests == of(flag).end() || requests->onItsWay.number != number || !requests->onItsWay.read)
        return std::nullopt;
    if (held) {
        requests->held = *held;
        requests->known = true;
    }
    // A failed read must not start another, or reads would repeat for as long as they fail.
    return settle(flag, requests, false);
}

ThreadFlagRequests::Answered ThreadFlagRequests::settle(Flag flag, Table::iterator requests, bool mayRead)
{
    // Not knowing what the service holds, the latest choice goes even when it is what it held.
    if (requests->next && (!requests->known || *requests->next != requests->held)) {
        requests->onItsWay = {++m_lastNumber, *requests->next, false};
        requests->next.reset();
        return Answered{requests->onItsWay.value, requests->onItsWay};
    }
    if (!requests->known && mayRead) {
        // The read carries the value already shown, so shown() does not change meanwhile.
        requests->onItsWay = {++m_lastNumber, requests->onItsWay.value, true};
        return Answered{requests->onItsWay.value, requests->onItsWay};
    }
    // Copied first, since erasing invalidates the iterator.
    const bool held = requests->held;
    of(flag).erase(requests);
    return Answered{held, std::nullopt};
}

std::optional<bool> ThreadFlagRequests::shown(Flag flag, const QString &uid) const
{
    const auto requests = of(flag).constFind(uid);
    if (requests == of(flag).cend())
        return std::nullopt;
    return requests->next.value_or(requests->onItsWay.value);
}

void ThreadFlagRequests::keepPlace(const QString &uid, const Place &place)
{
    const auto requests = of(Flag::Top).find(uid);
    if (requests != of(Flag::Top).end())
        requests->place = place;
}

std::optional<ThreadFlagRequests::Place> ThreadFlagRequests::place(const QString &uid) const
{
    // An absent thread gives a default entry without a place. The place goes with its entry, so
    // fetch it before the answer that settles the pin.
    return of(Flag::Top).value(uid).place;
}

void ThreadFlagRequests::noteMovedUp(const QList<Zorvanta::ThreadPtr> &moved)
{
    for (Requests &requests : of(Flag::Top)) {
        if (requests.place)
            requests.place->place.noteMovedUp(moved);
    }
}

void ThreadFlagRequests::clear()
{
    m_requests[0].clear();
    m_requests[1].clear();
}
