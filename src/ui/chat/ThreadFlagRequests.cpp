#include "ui/chat/ThreadFlagRequests.h"

std::optional<ThreadFlagRequests::Request> ThreadFlagRequests::choose(Flag flag, const QString &uid, bool value,
                                                                      bool shown)
{
    const auto requests = of(flag).find(uid);
    if (requests != of(flag).end()) {
        requests->next = value;
        return std::nullopt;
    }
    const Request request{++m_lastNumber, value};
    of(flag).insert(uid, {shown, request, std::nullopt, std::nullopt});
    return request;
}

std::optional<ThreadFlagRequests::Answered> ThreadFlagRequests::answer(Flag flag, const QString &uid, quint64 number,
                                                                       bool taken)
{
    const auto requests = of(flag).find(uid);
    if (requests == of(flag).end() || requests->onItsWay.number != number)
        return std::nullopt;
    if (taken)
        requests->held = requests->onItsWay.value;
    // A choice made meanwhile goes unless the service holds it already, whatever this answer was.
    if (requests->next && *requests->next != requests->held) {
        requests->onItsWay = {++m_lastNumber, *requests->next};
        requests->next.reset();
        return Answered{requests->onItsWay.value, requests->onItsWay};
    }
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
