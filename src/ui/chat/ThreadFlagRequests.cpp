#include "ui/chat/ThreadFlagRequests.h"

#include <algorithm>

quint64 ThreadFlagRequests::send(Flag flag, const QString &uid, bool value, bool shown)
{
    auto requests = of(flag).find(uid);
    if (requests == of(flag).end()) {
        requests = of(flag).insert(uid, {});
        requests->taken = shown;
    }
    const quint64 number = ++m_lastNumber;
    requests->onTheWay.append({number, value});
    return number;
}

std::optional<bool> ThreadFlagRequests::answer(Flag flag, const QString &uid, quint64 number, bool taken)
{
    const auto requests = of(flag).find(uid);
    if (requests == of(flag).end())
        return std::nullopt;
    QList<std::pair<quint64, bool>> &onTheWay = requests->onTheWay;
    const auto sent = std::find_if(onTheWay.begin(), onTheWay.end(),
                                   [number](const std::pair<quint64, bool> &r) { return r.first == number; });
    if (sent == onTheWay.end())
        return std::nullopt;
    if (taken && number > requests->takenBy) {
        requests->taken = sent->second;
        requests->takenBy = number;
    }
    onTheWay.erase(sent);
    const bool now = requests->shown();
    if (onTheWay.isEmpty())
        of(flag).erase(requests);
    return now;
}

std::optional<bool> ThreadFlagRequests::shown(Flag flag, const QString &uid) const
{
    const auto requests = of(flag).constFind(uid);
    if (requests == of(flag).cend() || requests->onTheWay.isEmpty())
        return std::nullopt;
    return requests->shown();
}

bool ThreadFlagRequests::Requests::shown() const
{
    // Sent before the last one taken, a request was applied before it: it decides nothing more.
    if (!onTheWay.isEmpty() && onTheWay.constLast().first > takenBy)
        return onTheWay.constLast().second;
    return taken;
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
