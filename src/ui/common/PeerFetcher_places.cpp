// Which picture download holds a place when: the bounds on downloads under way, the hosts'
// turns, and who gives a place up to whom.
#include "ui/common/PeerFetcher.h"

#include "network/ReplySizeLimit.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTimer>

#include <algorithm>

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

} // namespace

void PeerFetcher::startQueued()
{
    QHash<QString, int> held = placesByHost();
    int kept = placesKept();
    // The queued downloads of each host, oldest first, those never sent before the re-asks.
    QHash<QString, QList<QUrl>> byHost;
    QStringList hosts;
    for (const bool reasked : {false, true}) {
        for (const QUrl &url : std::as_const(m_queued)) {
            if (m_downloads.constFind(url)->reasked != reasked)
                continue;
            const QString host = hostOf(url);
            QList<QUrl> &queued = byHost[host];
            if (queued.isEmpty())
                hosts.append(host);
            queued.append(url);
        }
    }
    // Those never sent first; then the host that waited longest, from its last place or, asking
    // after it, from its ask: a host a peer names later does not go first for being new.
    const auto rank = [&](const QString &host) {
        const Download &first = *m_downloads.constFind(byHost.value(host).constFirst());
        return std::make_pair(first.reasked, std::max(m_turns.value(host), first.queuedTurn));
    };
    QSet<QUrl> started;
    qsizetype running = m_downloads.size() - m_queued.size();
    while (running < MaxRunning) {
        // The host with room that waited longest; of equals, the one asked first.
        qsizetype next = -1;
        for (qsizetype i = 0; i < hosts.size(); ++i) {
            QList<QUrl> &queued = byHost[hosts.at(i)];
            // A re-ask that gave its place up too often waits for a place it keeps.
            while (!queued.isEmpty() && !placeable(*m_downloads.constFind(queued.constFirst()), kept))
                queued.removeFirst();
            if (queued.isEmpty() || !hasRoom(held, hosts.at(i)))
                continue;
            if (next < 0 || rank(hosts.at(i)) < rank(hosts.at(next)))
                next = i;
        }
        if (next < 0)
            break;
        const QUrl url = byHost[hosts.at(next)].takeFirst();
        const bool keeps = m_downloads.constFind(url)->reasked && kept < MaxRunning - KeptForNew;
        kept += keeps ? 1 : 0;
        ++held[hosts.at(next)];
        ++running;
        started.insert(url);
        place(url, keeps);
    }
    m_queued.removeIf([&started](const QUrl &url) { return started.contains(url); });
    // Peers choose the hosts: only those with a place or a turn to come are remembered.
    if (m_turns.size() > 4 * MaxRunning) {
        QSet<QString> present;
        for (const Download &download : std::as_const(m_downloads))
            present.insert(download.host);
        m_turns.removeIf([&present](const auto &it) { return !present.contains(it.key()); });
    }
    yieldPlaces(std::move(held));
}

void PeerFetcher::place(const QUrl &url, bool keepsPlace)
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
    it->placedAt = m_uptime.elapsed();
    it->keepsPlace = keepsPlace;
    m_turns.insert(it->host, ++m_serial);
}

int PeerFetcher::placesKept() const
{
    return int(std::count_if(m_downloads.cbegin(), m_downloads.cend(),
                             [](const Download &download) { return download.reply && download.keepsPlace; }));
}

bool PeerFetcher::placeable(const Download &download, int kept) const
{
    return !download.reasked || download.gaveUp < MaxGiveUps || kept < MaxRunning - KeptForNew;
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
    // Called once all that could go went: a queued download with room on its host waits for the
    // bound across hosts.
    if (m_queued.isEmpty())
        return;
    const qint64 now = m_uptime.elapsed();
    const int keptBound = MaxRunning - KeptForNew;
    int kept = placesKept();
    // Held long in their current request, slowest first; re-asks that keep their places are not
    // among them.
    QList<QPair<double, QUrl>> settled;
    for (auto it = m_downloads.cbegin(); it != m_downloads.cend(); ++it) {
        const Download &download = it.value();
        const qint64 heldMs = now - download.placedAt;
        if (!download.reply || download.keepsPlace || download.unwaited || !download.overdue.isEmpty()
            || heldMs < m_contendedTime)
            continue;
        const double pace = double(download.reply->bytesAvailable()) / double(std::max<qint64>(heldMs, 1));
        settled.append({pace, it.key()});
    }
    std::sort(settled.begin(), settled.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    // Of the places held long or kept, no more than keptBound stay while one never sent waits. A
    // re-ask taking the place of one held long leaves this as it was.
    qsizetype spare = settled.size() + kept - keptBound;
    QList<QUrl> unwaited = m_unwaited;
    QList<QUrl> abandoned;
    QList<QUrl> yielding;
    // Each place freed goes to the download it was freed for.
    QList<QPair<QUrl, bool>> placed;
    bool waiting = false;
    for (const bool reasked : {false, true}) {
        for (const QUrl &url : std::as_const(m_queued)) {
            const Download &download = *m_downloads.constFind(url);
            if (download.reasked != reasked || !placeable(download, kept))
                continue;
            const QString host = download.host;
            const bool room = hasRoom(held, host);
            const bool keeps = reasked && kept < keptBound;
            // A place nobody waits for goes first: on its host when the host is full, else anywhere.
            const auto free = std::find_if(unwaited.cbegin(), unwaited.cend(), [&](const QUrl &candidate) {
                return room || hostOf(candidate) == host;
            });
            QUrl freed;
            if (free != unwaited.cend()) {
                freed = *free;
                unwaited.erase(free);
                abandoned.append(freed);
            } else if (room && !reasked && spare > 0) {
                // Only the bound across hosts keeps it out; a host's own downloads keep their places.
                freed = settled.takeFirst().second;
                --spare;
                yielding.append(freed);
            } else if (room && keeps && !settled.isEmpty() && now - download.queuedAt >= m_contendedTime) {
                // It gave its place up a while ago: it gets one back, and keeps it.
                freed = settled.takeFirst().second;
                yielding.append(freed);
            } else {
                waiting = waiting || (room && (!reasked || keeps));
                continue;
            }
            kept += keeps ? 1 : 0;
            --held[hostOf(freed)];
            ++held[host];
            placed.append({url, keeps});
        }
    }
    for (const QUrl &url : std::as_const(abandoned))
        abandon(url);
    for (const QUrl &url : std::as_const(yielding))
        requeue(url);
    // Those it called may have dropped what they waited for meanwhile.
    for (const auto &[url, keeps] : std::as_const(placed)) {
        if (m_queued.removeOne(url))
            place(url, keeps);
    }
    // Another may come to have held its place long, or a re-ask to have waited, meanwhile.
    if (waiting && !m_recheck->isActive())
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
    it->keepsPlace = false;
    it->queuedAt = m_uptime.elapsed();
    it->queuedTurn = ++m_serial;
    m_queued.append(url);
    // Asked anew from its first byte; its time so far counts against its bound.
    stop(reply, this);
}
