/*
 * Fetches the pictures and files that peers' addresses name. Contexts asking for one picture share
 * a single download: picture() and fullPicture() first drop what the context waited for, then
 * wait() joins the decode or download under way or queues a new one, and finish() takes the ended
 * reply, follows a redirect, passes the bytes to decoding or reports the failure. The tables are
 * keyed by the address first asked for, and m_waiting ties a context to the one address it waits
 * for. Files go apart, through saveFile() and finishFile(), straight to disk. Callbacks may ask
 * again or destroy contexts, so tables are settled before they run.
 */
#include "ui/common/PeerFetcher.h"

#include "core/Config.h"
#include "core/LogSink.h"
#include "network/DownloadBody.h"
#include "network/HttpClient.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <chrono>

using namespace Zorvanta;

// One file on its way to disk. It is shared, so the queued error call and finishFile() can still
// use it when no table holds it.
struct PeerFetcher::FileJob
{
    QPointer<QObject> context;
    QString host;
    // Released before done is called, so the caller hears of the end only once the writer is gone.
    std::unique_ptr<DownloadBody> file;
    FileDone done;
};

PeerFetcher *PeerFetcher::shared()
{
    // A guarded pointer: when the application has destroyed the instance it reads null, and a
    // later call builds a new one instead of returning a dangling address.
    static QPointer<PeerFetcher> instance;
    if (!instance) {
        // Owned by the application, so it goes before the network stack is torn down.
        auto *manager = new QNetworkAccessManager(QCoreApplication::instance());
        instance = new PeerFetcher(manager, manager);
    }
    return instance;
}

PeerFetcher::PeerFetcher(QNetworkAccessManager *manager, QObject *parent, int keptShapesKiB)
    : QObject(parent)
    , m_manager(manager)
    , m_timeout(HttpClient::DefaultTimeout)
    , m_kept(KeptKiB)
    , m_shapes(keptShapesKiB)
{
    setClock({});
    // Send times are read from this timer; the ages of remembered failures and stopped requests
    // come from the replaceable m_clock.
    m_uptime.start();
    m_recheck = new QTimer(this);
    m_recheck->setSingleShot(true);
    connect(m_recheck, &QTimer::timeout, this, &PeerFetcher::startQueued);
    m_pool.setMaxThreadCount(MaxDecoding);
}

// An empty clock brings back the default, a steady one that does not jump when the system time is
// set. Only differences between its readings are used, so its starting point does not matter.
void PeerFetcher::setClock(Clock clock)
{
    if (!clock) {
        clock = [] {
            return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
        };
    }
    m_clock = std::move(clock);
}

// Answers with a copy, and erases a failure that has outlived its memory. An age of exactly
// FailureMemory already counts as forgotten, as it does in makeRoom().
std::optional<PeerFetcher::Failure> PeerFetcher::recentFailure(const QUrl &url)
{
    const auto it = m_failed.find(url);
    if (it == m_failed.end())
        return std::nullopt;
    if (m_clock() - it->at < FailureMemory)
        return *it;
    m_failed.erase(it);
    return std::nullopt;
}

namespace {

// Peers choose the addresses a table remembers: one of `adding` bytes joins it only within its
// bound in bytes, and makes room for itself alone: the forgotten go, then the oldest, until the
// table holds no more than its bounds with it. False, and nothing goes, when it cannot join.
template <typename Entry>
bool makeRoom(QHash<QUrl, Entry> &table, qint64 now, qint64 memory, qsizetype adding)
{
    if (adding > PeerFetcher::RememberedAddressBytes)
        return false;
    // Summed anew on each call, so no running total has to be kept in step with the inserts and
    // erasures made elsewhere.
    qsizetype bytes = 0;
    for (const Entry &entry : std::as_const(table))
        bytes += entry.bytes;
    if (table.size() < PeerFetcher::RememberedAddresses && bytes + adding <= PeerFetcher::RememberedAddressBytes)
        return true;
    table.removeIf([&](const auto &it) {
        const bool forgotten = now - it.value().at >= memory;
        bytes -= forgotten ? it.value().bytes : 0;
        return forgotten;
    });
    // With a bound of 100 bytes, 90 held and 30 to add, the oldest go one by one until at most 70
    // remain. An empty table ends the loop, and the new entry fits it, having passed the first
    // check.
    while (!table.isEmpty()
           && (table.size() >= PeerFetcher::RememberedAddresses || bytes + adding > PeerFetcher::RememberedAddressBytes)) {
        const auto oldest = std::min_element(table.begin(), table.end(),
                                             [](const Entry &a, const Entry &b) { return a.at < b.at; });
        // Taken off before the erase, which ends the iterator.
        bytes -= oldest->bytes;
        table.erase(oldest);
    }
    return true;
}

// The address in its encoded form plus two bytes for each UTF-16 unit of the text: an address of
// 40 bytes with a text of 10 units counts 60.
qsizetype bytesOf(const QUrl &url, const QString &text = QString())
{
    return url.toEncoded().size() + text.size() * qsizetype(sizeof(QChar));
}

template <typename Entry>
qsizetype bytesIn(const QHash<QUrl, Entry> &table)
{
    qsizetype bytes = 0;
    for (const Entry &entry : table)
        bytes += entry.bytes;
    return bytes;
}

} // namespace

void PeerFetcher::rememberFailure(const QUrl &url, const QString &error)
{
    const qint64 now = m_clock();
    // The older entry goes first, so its bytes are not counted against the one that replaces it.
    m_failed.remove(url);
    // The text often names the address again: past the bound it is cut to what the address
    // leaves, so that an address the table holds is still answered from memory.
    QString text = error;
    if (bytesOf(url, text) > RememberedAddressBytes) {
        // With a bound of 1000 bytes and an address of 900, 100 bytes are left and the text is cut
        // to 50 units. An address past the bound by itself leaves 0, and makeRoom() then refuses
        // it.
        text.truncate(std::max<qsizetype>(0, RememberedAddressBytes - bytesOf(url)) / qsizetype(sizeof(QChar)));
        if (!text.isEmpty() && text.back().isHighSurrogate())
            text.chop(1);
    }
    // Measured again, since the text may have been cut. The entry carries this figure, and
    // makeRoom() relies on it.
    const qsizetype bytes = bytesOf(url, text);
    if (makeRoom(m_failed, now, FailureMemory, bytes))
        m_failed.insert(url, Failure{now, text, bytes});
}

// The fuller of the two tables, not their sum: each has the bound to itself.
qsizetype PeerFetcher::rememberedAddressBytes() const
{
    return std::max(bytesIn(m_failed), bytesIn(m_earlier));
}

void PeerFetcher::logFailure(const QUrl &url, const QString &error, const QList<Waiter> &waiters)
{
    // A download that ran on with no living context waiting for it fails without a log line.
    if (std::none_of(waiters.cbegin(), waiters.cend(), [](const Waiter &waiter) { return waiter.context; }))
        return;
    LogSink::warning(QStringLiteral("Picture"),
                     QStringLiteral("Fetch failed: %1: %2").arg(url.toDisplayString(QUrl::RemoveUserInfo), error));
}

PeerFetcher::~PeerFetcher()
{
    m_pool.clear();
    // Ended here by hand: the base class would do it only after the tables that contextGone() uses
    // are destroyed.
    for (const QMetaObject::Connection &connection : std::as_const(m_watches))
        disconnect(connection);
    for (const Download &download : std::as_const(m_downloads))
        stop(download.reply, this);
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        stop(it.key(), this);
}

// Ends a reply without its listener hearing of it. A null reply is accepted, which is what a
// queued download has.
void PeerFetcher::stop(QNetworkReply *reply, QObject *listener)
{
    if (!reply)
        return;
    // Must come before abort(), which emits finished() at once: finish() or finishFile() would
    // otherwise run in the middle of the caller's work on the same tables.
    reply->disconnect(listener);
    reply->abort();
    reply->deleteLater();
}

QNetworkRequest PeerFetcher::request(const QUrl &url) const
{
    QNetworkRequest request(url);
    // Bounds only the time in which no bytes move. A reply that trickles is caught by the bounds
    // that sent() sets.
    request.setTransferTimeout(m_timeout);
    return request;
}

QString PeerFetcher::failure(const QNetworkReply *reply)
{
    const QString refusal = HttpClient::refusalText(reply);
    return refusal.isEmpty() ? reply->errorString() : refusal;
}

QUrl PeerFetcher::address(const QString &reference, PeerContent content)
{
    return peerAddress(reference, content, Config::instance()->getApiUrl());
}

// True means the address was accepted, not that a picture exists. A shape already kept still goes
// through handOver(), so done does not run inside this call.
bool PeerFetcher::picture(const QString &reference, PeerContent content, const PictureShape &shape,
                          QObject *context, PictureDone done, const QString &party)
{
    if (!context)
        return false;
    const QUrl url = address(reference, content);
    // Done before the address is checked, so a refused one also ends the context's earlier wait.
    // Passing the new address keeps a download of that same address going.
    drop(context, url);
    if (!url.isValid())
        return false;
    Waiter waiter;
    waiter.context = context;
    waiter.urgency = content == PeerContent::Avatar ? Urgency::Face : Urgency::Picture;
    waiter.shape = shape;
    waiter.done = std::move(done);
    waiter.keep = content == PeerContent::Picture;
    waiter.party = party;
    if (const QPixmap *kept = m_shapes.object(ShapeKey{url, shape}))
        handOver(url, std::move(waiter), *kept);
    else
        wait(url, std::move(waiter));
    return true;
}

// Only looks, and starts no request: null when the address is refused or this exact shape is not
// held.
QPixmap PeerFetcher::kept(const QString &reference, PeerContent content, const PictureShape &shape) const
{
    const QUrl url = address(reference, content);
    const QPixmap *picture = url.isValid() ? m_shapes.object(ShapeKey{url, shape}) : nullptr;
    return picture ? *picture : QPixmap();
}

void PeerFetcher::handOver(const QUrl &url, Waiter waiter, const QPixmap &picture, const QString &error)
{
    QObject *context = waiter.context;
    // m_ready is keyed by a bare pointer. The watch clears the entry when the context is
    // destroyed, so a new object at the same address cannot inherit it.
    watch(context);
    const quint64 serial = ++m_serial;
    m_ready.insert(context, Ready{serial, url, std::move(waiter), picture, error});
    // The serial tells this hand-over from a later one to a context at the same address.
    QMetaObject::invokeMethod(
        this,
        [this, context, serial] {
            const auto it = m_ready.find(context);
            if (it == m_ready.end() || it->serial != serial)
                return;
            // Taken out before the callback, which may ask again and put a new entry under the
            // same context.
            Ready ready = std::move(*it);
            m_ready.erase(it);
            if (!ready.waiter.context)
                return;
            // Only picture() sets a shape, so its presence tells which of the two callbacks the
            // waiter has. A full picture is handed over here only for a remembered failure, hence
            // the empty image and bytes.
            if (ready.waiter.shape)
                deliver(ready.waiter, ready.url, ready.picture, ready.error);
            else
                ready.waiter.fullDone(QImage(), QByteArray());
        },
        Qt::QueuedConnection);
}

void PeerFetcher::deliver(const Waiter &waiter, const QUrl &url, QPixmap picture, const QString &error)
{
    QObject *context = waiter.context;
    if (picture.isNull()) {
        // A failed fetch never takes away the photo the context shows of this picture.
        const auto shown = m_shown.constFind(context);
        if (shown != m_shown.cend() && shown->url == url && shown->shape == *waiter.shape)
            picture = shown->picture;
        else
            m_shown.remove(context);
    }
    // Recorded before the callback, which may destroy the context or ask for something else.
    if (!picture.isNull())
        m_shown.insert(context, Shown{url, *waiter.shape, picture});
    // The callback gets a picture or an error, not both: if a refetch fails while the same address
    // and shape is shown, it gets the old picture and an empty error.
    waiter.done(picture, picture.isNull() ? error : QString());
}

bool PeerFetcher::fullPicture(const QUrl &url, const QSize &screen, QObject *context, FullDone done)
{
    if (!context)
        return false;
    drop(context, url);
    if (!peerAddress(url.toString(), PeerContent::Picture, QString()).isValid())
        return false;
    Waiter waiter;
    waiter.context = context;
    waiter.urgency = Urgency::Opened;
    waiter.screen = screen;
    waiter.fullDone = std::move(done);
    waiter.keep = true;
    waiter.raised = true;
    wait(url, std::move(waiter));
    return true;
}

// An empty array when the address is not held. The array is returned by value, so it outlasts its
// eviction from the cache.
QByteArray PeerFetcher::keptBytes(const QUrl &url) const
{
    const QByteArray *kept = m_kept.object(url);
    return kept ? *kept : QByteArray();
}

// Expects the caller to have dropped the context's earlier wait, since m_waiting holds one address
// for a context. The waiter joins a decode, joins a download, gets a remembered failure or starts
// a new entry in the queue, tried in that order.
void PeerFetcher::wait(const QUrl &url, Waiter waiter)
{
    if (joinDecoding(url, waiter))
        return;
    auto it = m_downloads.find(url);
    if (it == m_downloads.end()) {
        // Failed before, and forgotten since: it is asked again, after the others.
        const bool failedBefore = m_failed.contains(url);
        // recentFailure() erases an expired entry, so failedBefore has to be read first: the other
        // way round it would be false for just the addresses it is meant to mark.
        if (const std::optional<Failure> failure = recentFailure(url)) {
            handOver(url, std::move(waiter), QPixmap(), failure->error);
            return;
        }
        Download download;
        download.host = webOrigin(url);
        download.party = waiter.party;
        download.named = ++m_serial;
        download.failedBefore = failedBefore;
        if (const auto earlier = m_earlier.constFind(url); earlier != m_earlier.cend()) {
            // Asked before and stopped: it keeps its turn among those asked after it.
            download.named = earlier->named;
            // True though this entry has sent nothing yet: if it is abandoned while still queued,
            // abandon() remembers its turn once more.
            download.wentOut = true;
            // The turn is kept for as long as the entry exists, but the give-ups and the time used
            // count only within ReaskMemory. Later than that the address starts with its full
            // time.
            if (m_clock() - earlier->at < ReaskMemory) {
                download.gaveUp = earlier->gaveUp;
                download.ranMs = earlier->ranMs;
            }
            m_earlier.erase(earlier);
        }
        it = m_downloads.insert(url, std::move(download));
        m_queued.append(url);
        startSoon();
    } else if (it->unwaited) {
        // Joined within its grace.
        it->unwaited = 0;
        m_unwaited.removeOne(url);
    }
    if (waiter.shape && !it->shapes.contains(*waiter.shape))
        it->shapes.append(*waiter.shape);
    // One waiter that wants the bytes kept is enough, and a later one that does not cannot undo
    // it.
    it->keep = it->keep || waiter.keep;
    watch(waiter.context);
    m_waiting.insert(waiter.context, url);
    it->waiters.append(std::move(waiter));
}

// Counts requests under way, not queued ones. A redirected download counts for the host it was
// sent on to, as redirect() changes its host.
QHash<QString, int> PeerFetcher::placesByHost() const
{
    QHash<QString, int> held;
    for (const Download &download : std::as_const(m_downloads)) {
        if (download.reply)
            ++held[download.host];
    }
    for (const std::shared_ptr<FileJob> &job : std::as_const(m_files))
        ++held[job->host];
    return held;
}

// True when the download was queued again for its new address, and the caller must then leave it
// alone. False with `refused` filled means a redirect that is not followed; false with it empty
// means the reply is to be handled as it is.
bool PeerFetcher::redirect(const QUrl &url, QString &refused)
{
    const auto it = m_downloads.find(url);
    if (it == m_downloads.end() || !it->reply || it->reply->error() != QNetworkReply::NoError)
        return false;
    QNetworkReply *reply = it->reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A 3xx status without a Location, such as 304, names nowhere to go and is treated as an
    // ordinary end.
    if (status < 300 || status >= 400 || !reply->hasRawHeader("Location"))
        return false;
    // Parsed from the raw header: Qt's parsed Location loses the host of "//host/path".
    const QUrl location(QString::fromUtf8(reply->rawHeader("Location")), QUrl::TolerantMode);
    const QUrl from = reply->url();
    const QUrl next = from.resolved(location);
    if (it->redirects >= MaxRedirects) {
        refused = QStringLiteral("Too many redirects");
        return false;
    }
    // As the network stack would: never from https to anything less.
    if (!isWebAddress(next) || (from.scheme() == QLatin1String("https") && next.scheme() != from.scheme())) {
        // An address Qt cannot read is named as it came.
        const QString named = next.isValid() ? next.toDisplayString(QUrl::RemoveUserInfo)
                                             : QString::fromUtf8(reply->rawHeader("Location"));
        refused = QStringLiteral("Redirect refused: %1").arg(named);
        return false;
    }
    // Added while the entry still describes the request that just ended; the next lines clear
    // that. Without it a chain of redirects would get the whole time anew at each hop.
    it->ranMs += running(*it);
    it->reply = nullptr;
    it->sent = false;
    // Only the target and host change. The entry stays under the address first asked for, where
    // its waiters look for it.
    it->target = next;
    it->host = webOrigin(next);
    ++it->redirects;
    // Asked before those queued after it, on the host it goes to.
    m_queued.prepend(url);
    stop(reply, this);
    startSoon();
    return true;
}

void PeerFetcher::watch(QObject *context)
{
    // One connection for a context, however often it asks; contextGone() removes the entry.
    if (m_watches.contains(context))
        return;
    m_watches.insert(context, connect(context, &QObject::destroyed, this,
                                      [this](QObject *gone) { contextGone(gone); }));
}

// The empty address equals none that is waited for, so nothing is spared as the next ask. The
// picture recorded as shown stays until the context is destroyed.
void PeerFetcher::forget(QObject *context)
{
    drop(context, QUrl());
}

void PeerFetcher::raise(QObject *context)
{
    const auto waiting = m_waiting.constFind(context);
    if (waiting == m_waiting.cend())
        return;
    const auto it = m_downloads.find(*waiting);
    if (it == m_downloads.end())
        return;
    for (Waiter &waiter : it->waiters) {
        if (waiter.context.data() == context)
            waiter.raised = true;
    }
    startSoon();
}

// Ends the context's pending hand-over and its wait. `next` is the address it is about to ask for:
// when that is the one it waited for, the decode or download stays for wait() to join.
void PeerFetcher::drop(QObject *context, const QUrl &next)
{
    m_ready.remove(context);
    const auto waiting = m_waiting.constFind(context);
    if (waiting == m_waiting.cend())
        return;
    // Copied, because the erase below destroys the value it is read from.
    const QUrl url = *waiting;
    m_waiting.erase(waiting);
    if (const auto decoding = m_decoding.find(url); decoding != m_decoding.end()) {
        // One under way runs on for no one: what it makes is kept for the next to ask.
        decoding->waiters.removeIf([context](const Waiter &waiter) {
            return waiter.context.isNull() || waiter.context.data() == context;
        });
        if (url != next)
            dropUnwaitedDecode(url);
        return;
    }
    auto it = m_downloads.find(url);
    if (it == m_downloads.end())
        return;
    // A widget announces its destruction while guarded pointers to it still hold it.
    it->waiters.removeIf([context](const Waiter &waiter) {
        return waiter.context.isNull() || waiter.context.data() == context;
    });
    // A context asking again for the same address keeps its download going. A request that went
    // out is kept for a while: closed now, the next ask would open another connection to the peer.
    if (!it->waiters.isEmpty() || url == next)
        return;
    // Only a request that went out earns the grace. One still queued cost the peer nothing and is
    // given up at once.
    if (it->sent)
        leaveUnwaited(url);
    else
        abandon(url);
}

void PeerFetcher::sent(const QUrl &url)
{
    const auto it = m_downloads.find(url);
    // Only the first call for a request counts, so its timers are set once. A redirect clears the
    // mark for the next request.
    if (it == m_downloads.end() || it->sent || !it->reply)
        return;
    it->sent = true;
    it->wentOut = true;
    it->sentAt = m_uptime.elapsed();
    const QPointer<QNetworkReply> reply = it->reply;
    const int bound = m_wholeTime;
    // What its earlier requests ran counts: asked anew, it does not start its bound again.
    const int left = int(std::max<qint64>(0, bound - it->ranMs));
    // With a bound of 60 s and 45 s already run, 15 s are left; with 70 s run, 0, and the timer
    // fires on the next turn of the event loop. The reply is the timer's context, so the timer
    // ends with it.
    QTimer::singleShot(left, reply, [this, url, reply, bound] {
        const auto overdue = m_downloads.find(url);
        // The reply is compared because a redirect or a new ask may have put another one under the
        // same address. A reason already set stays, so the first bound to be broken is the one
        // reported.
        if (overdue == m_downloads.end() || overdue->reply != reply || !overdue->overdue.isEmpty())
            return;
        // Set before abort(), which can run finish() at once: finish() would otherwise report the
        // abort's own error text.
        overdue->overdue = QStringLiteral("Request timed out: not whole within %1 s").arg(bound / 1000.0);
        reply->abort(); // finish() tells everyone who waits
    });
    watchPace(url, reply, reply->bytesAvailable(), m_lowSpeedTime);
}

// Judges each window by itself, so a quick start does not make up for a later stall. The
// comparison is multiplied out instead of divided: at 1024 bytes a second over 20000 ms, 20480
// bytes pass and 20479 do not.
void PeerFetcher::watchPace(const QUrl &url, QNetworkReply *reply, qint64 from, int window)
{
    const QPointer<QNetworkReply> guarded = reply;
    QTimer::singleShot(window, reply, [this, url, guarded, from, window] {
        const auto it = m_downloads.find(url);
        if (it == m_downloads.end() || it->reply != guarded || !it->overdue.isEmpty())
            return;
        // The body stays in the reply until it ends: what is available is what came.
        const qint64 received = guarded->bytesAvailable();
        if ((received - from) * 1000 < qint64(LowSpeed) * window)
            stall(url, window);
        else
            watchPace(url, guarded, received, window);
    });
}

void PeerFetcher::stall(const QUrl &url, qint64 overMs)
{
    const auto it = m_downloads.find(url);
    if (it == m_downloads.end() || !it->reply)
        return;
    // Whole division first cuts the time to tenths of a second: 20550 ms becomes 205, then 20.5.
    it->overdue = QStringLiteral("Request timed out: slower than %1 KiB/s over %2 s")
                      .arg(LowSpeed / 1024)
                      .arg(double(overMs / 100) / 10);
    QNetworkReply *reply = it->reply;
    reply->abort(); // finish() tells everyone who waits
}

void PeerFetcher::leaveUnwaited(const QUrl &url)
{
    const auto it = m_downloads.find(url);
    // A download already in its grace keeps the end it was given.
    if (it == m_downloads.end() || it->unwaited)
        return;
    // The serial marks this grace. If someone joins and leaves again, a new serial is set, and the
    // older timer finds a different one and does nothing.
    const quint64 turn = it->unwaited = ++m_serial;
    m_unwaited.append(url);
    QTimer::singleShot(m_grace, this, [this, url, turn] {
        const auto left = m_downloads.find(url);
        if (left != m_downloads.end() && left->unwaited == turn)
            abandon(url);
    });
    while (m_unwaited.size() > MaxUnwaited)
        abandon(m_unwaited.constFirst());
}

void PeerFetcher::abandon(const QUrl &url)
{
    m_unwaited.removeOne(url);
    m_queued.removeOne(url);
    const auto it = m_downloads.find(url);
    if (it == m_downloads.end())
        return;
    // Its request went out: asked for again, it keeps its turn, its give-ups and its time.
    if (it->wentOut) {
        const qint64 now = m_clock();
        // As with failures, the older entry goes first so that it does not use up room.
        m_earlier.remove(url);
        const qsizetype bytes = bytesOf(url);
        if (makeRoom(m_earlier, now, ReaskMemory, bytes))
            m_earlier.insert(url, Earlier{now, it->named, it->gaveUp, it->ranMs + running(*it), bytes});
    }
    // Read out before the erase, which destroys the entry that holds it. The reply is stopped only
    // after the table no longer names it.
    QNetworkReply *reply = it->reply;
    m_downloads.erase(it);
    stop(reply, this);
    startSoon();
}

// The pointer serves only as a key and for comparison: the object behind it is being destroyed and
// must not be used.
void PeerFetcher::contextGone(QObject *context)
{
    m_watches.remove(context);
    m_shown.remove(context);
    forget(context);
    for (auto it = m_files.begin(); it != m_files.end();) {
        if (it.value()->context.isNull() || it.value()->context.data() == context) {
            stop(it.key(), this);
            it = m_files.erase(it); // the writer leaves the path as it was
        } else {
            ++it;
        }
    }
}

void PeerFetcher::finish(const QUrl &url)
{
    auto it = m_downloads.find(url);
    if (it == m_downloads.end())
        return;
    QString refused;
    // A reply ended by one of the time bounds is not followed, even if it carries a redirect. A
    // followed one has its entry queued again, so nothing below may run for it.
    if (it->overdue.isEmpty() && redirect(url, refused))
        return;
    // Kept as the reason, so the checks below treat the refused redirect as a failure although the
    // reply itself reports no error.
    if (!refused.isEmpty())
        it->overdue = refused;
    // Out of the tables before anyone is called, so a waiter asking again starts afresh.
    Download download = std::move(*it);
    m_downloads.erase(it);
    if (download.unwaited)
        m_unwaited.removeOne(url);
    startSoon();

    const bool received = download.reply->error() == QNetworkReply::NoError && download.overdue.isEmpty();
    const QString error = download.overdue.isEmpty() ? failure(download.reply) : download.overdue;
    const QByteArray bytes = received ? download.reply->readAll() : QByteArray();
    download.reply->deleteLater();
    if (received) {
        // The waiters move along with the download and stay in m_waiting, which is how drop()
        // still finds them among the decodes.
        startDecoding(url, std::move(download), bytes);
        return;
    }

    // Cleared for all waiters before the first callback: one that asks again sets a new wait, and
    // clearing afterwards would remove it.
    for (const Waiter &waiter : std::as_const(download.waiters)) {
        if (waiter.context && m_waiting.value(waiter.context) == url)
            m_waiting.remove(waiter.context);
    }
    // Before the callbacks, since they may destroy the contexts whose being alive decides whether
    // it is logged.
    logFailure(url, error, download.waiters);
    // One that never went out says nothing of the peer.
    if (download.sent)
        rememberFailure(url, error);
    // This list is local, so callbacks may change the tables freely. The failure is noted by now,
    // so a waiter that asks again at once is normally answered from memory instead of sending a
    // new request.
    for (const Waiter &waiter : std::as_const(download.waiters)) {
        // A waiter may destroy another waiter's context; the guarded pointer skips it.
        if (!waiter.context)
            continue;
        if (waiter.shape)
            deliver(waiter, url, QPixmap(), error);
        else
            waiter.fullDone(QImage(), QByteArray());
    }
}

// Each call makes a request of its own; files are not shared as pictures are. True promises one
// call of done while the context lives, also when the path cannot be opened; an empty error means
// the file was saved.
bool PeerFetcher::saveFile(const QString &reference, const QString &path, QObject *context, FileDone done)
{
    if (!context)
        return false;
    const QUrl url = address(reference, PeerContent::File);
    if (!url.isValid())
        return false;
    auto job = std::make_shared<FileJob>();
    job->context = context;
    job->host = webOrigin(url);
    job->done = std::move(done);
    job->file = std::make_unique<DownloadBody>(path);
    if (!job->file->open()) {
        const QString error = job->file->errorString();
        job->file.reset();
        // Queued, so done does not run before the caller has its return value.
        QMetaObject::invokeMethod(this, [job, error] {
            if (job->context)
                job->done(error);
        }, Qt::QueuedConnection);
        return true;
    }
    // Files are not bounded as pictures are: their bytes go to disk as they come.
    QNetworkRequest fileRequest = request(url);
    DownloadBody::prepare(fileRequest);
    QNetworkReply *reply = m_manager->get(fileRequest);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        // A body that cannot be kept ends the download now.
        if (const auto held = m_files.value(reply); held && !held->file->take(reply))
            finishFile(reply);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finishFile(reply); });
    watch(context);
    m_files.insert(reply, job);
    return true;
}

void PeerFetcher::finishFile(QNetworkReply *reply)
{
    // Taking the job out makes the end count once: if a failed write led here first, the reply's
    // later finished() finds no job and returns.
    const std::shared_ptr<FileJob> job = m_files.take(reply);
    reply->deleteLater();
    if (!job)
        return;
    QString error;
    // A writer that failed earlier explains the end better than the reply does, so its own error
    // is given through the other branch. A network error alone discards what was written.
    if (reply->error() != QNetworkReply::NoError && !job->file->hasFailed()) {
        error = failure(reply);
        job->file->discard();
    } else if (!job->file->finish(reply)) {
        error = job->file->errorString();
    }
    job->file.reset();
    if (job->context)
        job->done(error);
}
