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

} // namespace

bool PeerFetcher::inView(const QObject *context)
{
    const auto *widget = qobject_cast<const QWidget *>(context);
    // Clipped by the scroll areas and windows it is in: a bubble scrolled away is not seen.
    return widget && widget->isVisible() && !widget->visibleRegion().isEmpty();
}

PeerFetcher::Sight PeerFetcher::sightOf(Download &download)
{
    // It counts for the party of whoever waits for it on screen, the first such: who named it
    // first may have moved on.
    bool seen = false;
    for (const Waiter &waiter : std::as_const(download.waiters)) {
        if (!waiter.context)
            continue;
        if (waiter.raised) {
            download.shown = true;
            download.party = waiter.party;
            return Sight::Clicked;
        }
        if (!seen && inView(waiter.context)) {
            seen = true;
            download.party = waiter.party;
        }
    }
    download.shown = download.shown || seen;
    if (seen)
        return Sight::OnScreen;
    return download.shown ? Sight::Shown : Sight::Unseen;
}

std::tuple<PeerFetcher::Sight, bool, quint64, quint64> PeerFetcher::orderOf(const QUrl &url, Sight sight) const
{
    const Download &download = *m_downloads.constFind(url);
    if (!download.displaced) {
        // The host that waited longest, from its last place or, first asked after it, from that
        // ask: a host a peer names later does not go first for being new.
        return std::make_tuple(sight, download.failedBefore,
                               std::max(m_turns.value(download.host), download.named), download.named);
    }
    // One that gave its place up while the user had seen it waits as it did on screen, scrolled
    // away or not, in its own turn wherever its host stands.
    return std::make_tuple(std::min(sight, Sight::OnScreen), download.failedBefore, download.named, download.named);
}

void PeerFetcher::startQueued()
{
    QHash<QString, int> held = placesByHost();
    // Seen now or not, each time: the user scrolls, and notes what was shown while it runs.
    bool unnoted = false;
    QHash<QUrl, Sight> sights;
    for (auto it = m_downloads.begin(); it != m_downloads.end(); ++it) {
        sights.insert(it.key(), sightOf(it.value()));
        if (it->reply && !it->shown)
            unnoted = unnoted || std::any_of(it->waiters.cbegin(), it->waiters.cend(), [](const Waiter &waiter) {
                return qobject_cast<const QWidget *>(waiter.context.data());
            });
    }
    const auto key = [&](const QUrl &url) { return orderOf(url, sights.value(url, Sight::Unseen)); };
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
    yieldPlaces(std::move(held), sights);
    // A download the user may yet scroll past is looked at while it runs, so that it keeps its
    // place once the user has seen it.
    if (unnoted && !m_recheck->isActive())
        m_recheck->start(std::clamp(m_contendedTime / 4, 50, 500));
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
    it->displaced = false;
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

void PeerFetcher::yieldPlaces(QHash<QString, int> held, const QHash<QUrl, Sight> &sights)
{
    // Called once all that could go went: what waits now waits for its host or the bound across hosts.
    if (m_queued.isEmpty())
        return;
    // Downloads with a place that a click may take, slowest first, and the places each party
    // holds. Those whose requests went out long enough ago to tell their pace may give their
    // places up to what the user sees; those that gave their places up MaxGiveUps times are
    // among them, and keep them.
    struct Held
    {
        double pace;
        QUrl url;
        QString host;
        QString party;
        quint64 named;
        bool shown;
        bool onScreen;
        bool contended;
        bool keeps;
    };
    QList<Held> holders;
    QHash<QString, int> byParty;
    for (auto it = m_downloads.begin(); it != m_downloads.end(); ++it) {
        Download &download = it.value();
        if (!download.reply || download.unwaited || !download.overdue.isEmpty())
            continue;
        ++byParty[download.party];
        const Sight sight = sights.value(it.key(), Sight::Unseen);
        if (sight == Sight::Clicked)
            continue;
        const qint64 ran = running(download);
        const double pace = ran > 0 ? double(download.reply->bytesAvailable()) / double(ran) : 0.0;
        holders.append({pace, it.key(), download.host, download.party, download.named, download.shown,
                        sight == Sight::OnScreen, ran >= m_contendedTime, download.gaveUp >= MaxGiveUps});
    }
    std::sort(holders.begin(), holders.end(), [](const Held &a, const Held &b) { return a.pace < b.pace; });
    QList<QUrl> queued = m_queued;
    std::sort(queued.begin(), queued.end(), [&](const QUrl &a, const QUrl &b) {
        return orderOf(a, sights.value(a, Sight::Unseen)) < orderOf(b, sights.value(b, Sight::Unseen));
    });

    QList<QUrl> unwaited = m_unwaited;
    QList<QUrl> abandoned;
    QList<QUrl> yielding;
    // Each place freed goes to the download it was freed for.
    QList<QUrl> placed;
    for (const QUrl &url : std::as_const(queued)) {
        const Sight sight = sights.value(url, Sight::Unseen);
        const bool seen = sight == Sight::Clicked || sight == Sight::OnScreen;
        const QString host = hostOf(url);
        const Download &waiting = *m_downloads.constFind(url);
        const QString &party = waiting.party;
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
            ++byParty[party];
        } else if (seen || waiting.displaced) {
            const auto where = [&](const Held &candidate) { return room || candidate.host == host; };
            // The slowest off screen that the user was never shown or, for what the user sees, of
            // its own party, unless one that keeps its place is slower still. One scrolled away
            // that gave its place up takes none from what the user saw, which would give its own
            // up in turn.
            auto taken = std::find_if(holders.cbegin(), holders.cend(), [&](const Held &candidate) {
                return where(candidate) && candidate.contended && !candidate.onScreen
                    && (!candidate.shown || (seen && candidate.party == party));
            });
            if (taken != holders.cend() && taken->keeps)
                taken = holders.cend();
            // Failing that, the slowest of a party holding more places than its own, or, on
            // screen, more than its share: neither would take its place back.
            if (taken == holders.cend() && seen) {
                taken = std::find_if(holders.cbegin(), holders.cend(), [&](const Held &candidate) {
                    const int more = candidate.onScreen ? PartyShare : byParty.value(party);
                    return where(candidate) && candidate.contended && !candidate.keeps && candidate.party != party
                        && byParty.value(candidate.party) > more;
                });
            }
            // A click does not wait for what is on screen: it takes the place of the one asked latest.
            if (taken == holders.cend() && sight == Sight::Clicked) {
                for (auto it = holders.cbegin(); it != holders.cend(); ++it) {
                    if (where(*it) && !it->keeps && (taken == holders.cend() || it->named > taken->named))
                        taken = it;
                }
            }
            if (taken == holders.cend())
                continue;
            freed = taken->url;
            --byParty[taken->party];
            ++byParty[party];
            holders.erase(taken);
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
    it->displaced = it->shown;
    ++it->gaveUp;
    m_queued.append(url);
    // Asked anew from its first byte; its time so far counts against its bound.
    stop(reply, this);
}
