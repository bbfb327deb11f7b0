// Which picture download holds a place when: the bounds on downloads under way, the hosts'
// turns, and who gives a place up to whom.
#include "ui/common/PeerFetcher.h"

#include "network/ReplySizeLimit.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <tuple>

using namespace Zorvanta;

void PeerFetcher::startSoon()
{
    if (m_startPending)
        return;
    m_startPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_startPending = false;
            startQueued();
        },
        Qt::QueuedConnection);
}

namespace {

// An inline picture needs no connection.
bool hasRoom(const QHash<QString, int> &held, const QString &host)
{
    return host.isEmpty() || held.value(host) < PeerFetcher::MaxPerHost;
}

// Ranks: clicked or opened, seen, the rest, each never asked before asked again.
constexpr int UnseenRank = 4;

} // namespace

bool PeerFetcher::inView(const QObject *context)
{
    const auto *widget = qobject_cast<const QWidget *>(context);
    // Clipped by the scroll areas and windows it is in: a bubble scrolled away is not seen.
    return widget && widget->isVisible() && !widget->visibleRegion().isEmpty();
}

int PeerFetcher::rankOf(const Download &download) const
{
    int sight = 2;
    for (const Waiter &waiter : download.waiters) {
        if (!waiter.context)
            continue;
        if (waiter.raised) {
            sight = 0;
            break;
        }
        if (sight > 1 && inView(waiter.context))
            sight = 1;
    }
    return 2 * sight + (download.reasked ? 1 : 0);
}

void PeerFetcher::startQueued()
{
    QHash<QString, int> held = placesByHost();
    QHash<QUrl, int> ranks;
    for (const QUrl &url : std::as_const(m_queued))
        ranks.insert(url, rankOf(*m_downloads.constFind(url)));
    // First by rank; then the host that waited longest, from its last place or, asking after
    // it, from its ask: a host a peer names later does not go first for being new.
    const auto key = [&](const QUrl &url) {
        const Download &download = *m_downloads.constFind(url);
        return std::make_tuple(ranks.value(url), std::max(m_turns.value(download.host), download.queuedTurn),
                               download.queuedTurn);
    };
    QList<QUrl> waiting = m_queued;
    qsizetype running = m_downloads.size() - m_queued.size();
    while (running < MaxRunning) {
        qsizetype next = -1;
        for (qsizetype i = 0; i < waiting.size(); ++i) {
            if (hasRoom(held, hostOf(waiting.at(i))) && (next < 0 || key(waiting.at(i)) < key(waiting.at(next))))
                next = i;
        }
        if (next < 0)
            break;
        const QUrl url = waiting.takeAt(next);
        ++held[hostOf(url)];
        ++running;
        m_queued.removeOne(url);
        place(url);
    }
    // Peers choose the hosts: only those with a place or a turn to come are remembered.
    if (m_turns.size() > 4 * MaxRunning) {
        QSet<QString> present;
        for (const Download &download : std::as_const(m_downloads))
            present.insert(download.host);
        m_turns.removeIf([&present](const auto &it) { return !present.contains(it.key()); });
    }
    yieldPlaces(std::move(held));
}

void PeerFetcher::place(const QUrl &url)
{
    const auto it = m_downloads.find(url);
    if (it == m_downloads.end())
        return;
    QNetworkRequest outgoing = request(it->target.isEmpty() ? url : it->target);
    // Followed here, so that the request to the new address waits for a place on its host.
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_manager->get(outgoing);
    limitReplySize(reply);
    connect(reply, &QNetworkReply::finished, this, [this, url] { finish(url); });
    connect(reply, &QNetworkReply::requestSent, this, [this, url] { sent(url); });
    it->reply = reply;
    m_turns.insert(it->host, ++m_serial);
}

int PeerFetcher::sentPictures() const
{
    return int(std::count_if(m_downloads.cbegin(), m_downloads.cend(),
                             [](const Download &download) { return download.sent && download.reply; }));
}

QString PeerFetcher::hostOf(const QUrl &url) const
{
    const auto it = m_downloads.constFind(url);
    return it == m_downloads.cend() ? QString() : it->host;
}

void PeerFetcher::yieldPlaces(QHash<QString, int> held)
{
    // Called once all that could go went: what waits now waits for its host or the bound across hosts.
    if (m_queued.isEmpty())
        return;
    // Downloads the user does not see whose requests went out long enough ago to tell their pace,
    // slowest first; those that gave their places up MaxGiveUps times are among them, and keep them.
    struct Held
    {
        double pace;
        QUrl url;
        QString host;
        bool keeps;
    };
    QList<Held> settled;
    for (auto it = m_downloads.cbegin(); it != m_downloads.cend(); ++it) {
        const Download &download = it.value();
        if (!download.reply || download.unwaited || !download.overdue.isEmpty() || running(download) < m_contendedTime
            || rankOf(download) < UnseenRank)
            continue;
        const double pace = double(download.reply->bytesAvailable()) / double(running(download));
        settled.append({pace, it.key(), download.host, download.gaveUp >= MaxGiveUps});
    }
    std::sort(settled.begin(), settled.end(), [](const Held &a, const Held &b) { return a.pace < b.pace; });
    QList<QPair<int, QUrl>> queued;
    for (const QUrl &url : std::as_const(m_queued))
        queued.append({rankOf(*m_downloads.constFind(url)), url});
    std::stable_sort(queued.begin(), queued.end(), [](const auto &a, const auto &b) { return a.first < b.first; });

    QList<QUrl> unwaited = m_unwaited;
    QList<QUrl> abandoned;
    QList<QUrl> yielding;
    // Each place freed goes to the download it was freed for.
    QList<QUrl> placed;
    for (const auto &[rank, url] : std::as_const(queued)) {
        const QString host = hostOf(url);
        const bool room = hasRoom(held, host);
        // A place nobody waits for goes first: on its host when the host is full, else anywhere.
        const auto free = std::find_if(unwaited.cbegin(), unwaited.cend(), [&](const QUrl &candidate) {
            return room || hostOf(candidate) == host;
        });
        QUrl freed;
        if (free != unwaited.cend()) {
            freed = *free;
            unwaited.erase(free);
            abandoned.append(freed);
        } else if (rank < UnseenRank) {
            // The slowest that may be given up, unless one that keeps its place is slower still.
            const auto slowest = std::find_if(settled.cbegin(), settled.cend(),
                                              [&](const Held &candidate) { return room || candidate.host == host; });
            if (slowest == settled.cend() || slowest->keeps)
                continue;
            freed = slowest->url;
            settled.erase(slowest);
            yielding.append(freed);
        } else {
            continue;
        }
        --held[hostOf(freed)];
        ++held[host];
        placed.append(url);
    }
    for (const QUrl &url : std::as_const(abandoned))
        abandon(url);
    for (const QUrl &url : std::as_const(yielding))
        requeue(url);
    // Those it called may have dropped what they waited for meanwhile.
    for (const QUrl &url : std::as_const(placed)) {
        if (m_queued.removeOne(url))
            place(url);
    }
    // Another may come into view, or to have held its place long, meanwhile.
    if (!m_queued.isEmpty() && !m_recheck->isActive())
        m_recheck->start(std::clamp(m_contendedTime / 4, 50, 500));
}

qint64 PeerFetcher::running(const Download &download) const
{
    return download.sent ? m_uptime.elapsed() - download.sentAt : 0;
}

void PeerFetcher::requeue(const QUrl &url)
{
    const auto it = m_downloads.find(url);
    if (it == m_downloads.end() || !it->reply)
        return;
    QNetworkReply *reply = it->reply;
    it->ranMs += running(*it);
    it->reply = nullptr;
    it->sent = false;
    it->reasked = true;
    ++it->gaveUp;
    it->queuedTurn = ++m_serial;
    m_queued.append(url);
    // Asked anew from its first byte; its time so far counts against its bound.
    stop(reply, this);
}
