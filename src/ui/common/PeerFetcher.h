#pragma once

#include "network/PeerAddress.h"
#include "ui/common/PictureShape.h"

#include <QByteArray>
#include <QCache>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QTimer;

namespace Zorvanta {
class DownloadBody;
}

// Fetches everything a peer names for the widgets: avatars, pictures and files, over one
// network manager and through the one address rule (peerAddress). Requests for one address in
// flight together share one download. One nobody waits for any more is abandoned at once while
// it is still queued; once its request has gone out it is kept for a short grace, so a widget made
// anew for the address (a thread opened again) joins it instead of asking the peer on another
// connection, and is then abandoned; no more than MaxUnwaited such downloads stay in flight (the
// longest unwaited goes first).
//
// A picture download holds a place from the moment it is handed to the network: no more than
// MaxRunning across all hosts, and no more than MaxPerHost on one host (scheme, host and port),
// less the files saved from it, so that the network stack never holds one back unsent. A
// redirect is followed by the fetcher: the request to the new address takes a place on its
// host, and waits for one there like any other. The others wait their turn unasked and bear no
// bound meanwhile; one nobody waits for any more is dropped. What the user clicked or opened
// goes first, then what the user sees (a widget on screen), then what the user was shown, then
// the rest; within each, addresses failed and forgotten go after the others, and an address keeps
// the turn of when it was first asked, stopped before it ended or not, while it is remembered:
// hosts take turns (a host waits from when it was last given a place, or from when its address
// was first asked, if later).
//
// A download nobody waits for any more gives its place up to any that waits. What the user clicked,
// opened or sees takes the place of one that ran ContendedTime, long enough to tell its pace, the
// slowest first, which waits its turn again, not taken as failed. The party is who waits for the
// picture on screen, else the party it last had, at first who named it (a message's sender; one
// party for all that name none): a picture two senders name counts for the one shown. What the user
// sees takes the place of one off screen that the user was never shown or that is of its own party
// (it only passed through the view); failing that, of another party holding more places than its
// own, or, on screen, more than PartyShare. Neither takes its place back, so a peer naming pictures
// on many hosts under many parties holds no more than one party that waits for something on screen.
// One the user was shown that gave its place up waits as on screen, in its turn, taking only the
// places of what the user was never shown. A click takes, failing that, the place of the download
// asked latest. No picture gives its place up more than MaxGiveUps times, and none of its own party
// or never shown gives it up while one that may not has brought less. What is off screen never
// takes a place from a download someone waits for.
//
// A download fails for everyone who waits on it when it exchanges no data for the REST client's
// timeout, or, once its request went out, is not whole within WholeTime (its requests' times
// summed) or brings less than LowSpeed bytes a second over LowSpeedTime. Each failed address that
// someone still waits for is logged once, with why; one nobody waits for any more (its widget
// gone with the thread or the user it was shown for) fails unheard.
//
// An address whose download failed after its request went out (an error, a refusal, no data in
// time, too slow, a body that is no picture) is answered from memory, with no request, for
// FailureMemory; the first ask after that asks the peer again.
//
// Each context waits for one picture at a time: asking again for the same context, or
// forget(), drops what it waited for, so a reply for a widget that has moved on (another
// thread, another user, a newer request) never reaches it. Nothing is delivered once the
// context is destroyed, and nothing before the call that asked returns.
//
// Pictures decoded for a shape are kept (by address and shape, bounded in bytes): asked for
// again, a row made anew or a message repeated gets the kept one with no request. A context
// that was given a picture and asks for it again keeps it when the download fails.
//
// Pictures are decoded, at the size they are shown, and drawn on threads of their own, so the
// window answers while they come; only the finished picture reaches the window's thread. Those
// who ask while a picture is decoded wait for that decode. A context that moves on or goes
// meanwhile gets nothing; the picture is kept all the same. A decode nobody waits for any more
// is dropped before it starts, its bytes kept for the next to ask. What the user opened or saves
// goes first, then avatars, then pictures in bubbles, hosts taking turns within each; pictures
// in bubbles leave one of the MaxDecoding threads to the others, so an avatar or the preview
// never waits behind a peer's queue of large pictures.
class PeerFetcher : public QObject
{
    Q_OBJECT

public:
    // The picture in its shape, or a null pixmap with the reply's error text.
    using PictureDone = std::function<void(const QPixmap &picture, const QString &error)>;
    // The picture, with the bytes it came in; both empty when it cannot be had.
    using FullDone = std::function<void(const QImage &picture, const QByteArray &bytes)>;
    // Empty on success, else why the file was not saved.
    using FileDone = std::function<void(const QString &error)>;

    // A picture whose header announces more pixels is refused before it is decoded.
    static constexpr qint64 MaxPixels = 50'000'000;
    // Bytes of shown pictures kept for their preview, in KiB.
    static constexpr int KeptKiB = 32 * 1024;
    // Pictures kept in their shapes, in KiB of pixels.
    static constexpr int KeptShapesKiB = 32 * 1024;
    // How long a failed address is answered from memory, in milliseconds.
    static constexpr qint64 FailureMemory = 3 * 60 * 1000;
    // What is remembered of addresses for a while (those that failed, those stopped before they
    // ended), in each table: peers choose the addresses and their length. An address longer than
    // the bytes is not remembered; a failure's text is cut to what its address leaves.
    static constexpr int RememberedAddresses = 256;
    static constexpr qsizetype RememberedAddressBytes = 1024 * 1024;
    // A peer that trickles a byte now and then never meets the no-data bound: the whole
    // download has this bound too, in milliseconds from when its request went out.
    static constexpr int WholeTime = 2 * 60 * 1000;
    // How long a download nobody waits for any more is kept for someone to join, in milliseconds.
    static constexpr int Grace = 10 * 1000;
    // Downloads nobody waits for that may stay in flight meanwhile: peers choose the addresses,
    // and each holds a connection.
    static constexpr int MaxUnwaited = 8;
    // Picture downloads under way at once, across all hosts: each holds a descriptor and up to
    // MaxPictureBytes.
    static constexpr int MaxRunning = 16;
    // Picture downloads under way at once on one host: the network stack opens no more
    // connections to one scheme, host and port, and holds any further request back unsent.
    static constexpr int MaxPerHost = 6;
    // A download whose body comes slower than this many bytes a second over LowSpeedTime
    // milliseconds ends as stalled.
    static constexpr int LowSpeed = 1024;
    static constexpr int LowSpeedTime = 15 * 1000;
    // How long a download's request has been out, in milliseconds, before it may give its place
    // up to one the user sees: long enough to tell its pace.
    static constexpr int ContendedTime = 3 * 1000;
    // Places a party holds on screen before it gives one up to another party's picture on screen.
    static constexpr int PartyShare = MaxRunning / 2;
    // Times a picture gives its place up: past them it keeps the place it gets, so no host is
    // asked for one picture again and again.
    static constexpr int MaxGiveUps = 2;
    // How long an address stopped before it ended carries its give-ups and the time it ran, in
    // milliseconds; its turn is kept while the table holds it.
    static constexpr qint64 ReaskMemory = 3 * 60 * 1000;
    // Redirects followed for one picture.
    static constexpr int MaxRedirects = 8;
    // Pictures decoded at once: a decode may hold a picture of MaxPixels for a while. Pictures in
    // bubbles take no more than MaxDecoding - 1 of them.
    static constexpr int MaxDecoding = 3;

    // Milliseconds on a clock that never goes back.
    using Clock = std::function<qint64()>;

    static PeerFetcher *shared();

    // A fetcher over a network manager that it does not own.
    explicit PeerFetcher(QNetworkAccessManager *manager, QObject *parent = nullptr,
                         int keptShapesKiB = KeptShapesKiB);
    ~PeerFetcher() override;

    // peerAddress() on the configured API base.
    static QUrl address(const QString &reference, Zorvanta::PeerContent content);

    // Fetches what `reference` names and calls `done` once with the picture decoded at the
    // shape's size; a kept one comes on the next turn of the event loop, with no request.
    // False at once, with no request and no call, when the address is refused. `party` names who
    // named the picture (a message's sender, an avatar's own): places are shared by party.
    bool picture(const QString &reference, Zorvanta::PeerContent content, const PictureShape &shape,
                 QObject *context, PictureDone done, const QString &party = QString());
    // The picture kept for `reference` in this shape, else a null pixmap: for a widget made
    // anew to show at once what picture() hands it a turn later.
    QPixmap kept(const QString &reference, Zorvanta::PeerContent content, const PictureShape &shape) const;
    // The picture at `url` (an address picture() gave) at the size forScreen() gives for a screen
    // of `screen` device pixels (an empty one: whole), with its bytes: decoded from the kept
    // bytes, else downloaded again.
    bool fullPicture(const QUrl &url, const QSize &screen, QObject *context, FullDone done);
    // The bytes kept for `url` (an address picture() gave), else empty: a preview saves them
    // before it has decoded its own copy.
    QByteArray keptBytes(const QUrl &url) const;
    // `name` for a picture of `format` (as formatOf() names it; empty: PNG) with that format's
    // suffix added where its own suffix names no format a picture is written in, its file name
    // then cut to what a file system holds, the suffix whole. "meeting 12.16" of a JPEG is saved
    // as "meeting 12.16.jpg": a save would otherwise fail for want of an encoder.
    static QString withPictureSuffix(const QString &name, const QByteArray &format);
    // Writes the picture that `bytes` hold into `path`, turned clockwise by `quarterTurns`, in the
    // format the path's suffix names (PNG without one): the bytes themselves when the picture is
    // not turned and they are in that format, else decoded whole and encoded anew, off the
    // window's thread. What stood at the path is replaced only by a complete file. The save runs
    // to its end; `done` is not called once the context has gone.
    bool savePicture(const QByteArray &bytes, int quarterTurns, const QString &path, QObject *context,
                     FileDone done);
    // Streams what `reference` names into `path`, which is replaced only by a complete download.
    // A download whose context goes is abandoned and leaves the path as it was.
    bool saveFile(const QString &reference, const QString &path, QObject *context, FileDone done);
    // The context waits for nothing any more.
    void forget(QObject *context);
    // What the context waits for goes first, as what the user opened does: a click on a picture
    // still on its way.
    void raise(QObject *context);
    // The no-data bound of downloads started later.
    void setTimeout(int milliseconds) { m_timeout = milliseconds; }
    // The whole-time bound of pictures requested later, and the grace of those left unwaited later.
    void setWholeTime(int milliseconds) { m_wholeTime = milliseconds; }
    void setGrace(int milliseconds) { m_grace = milliseconds; }
    // The low-speed window of downloads sent later, and how long a slow one keeps a place wanted.
    void setLowSpeedTime(int milliseconds) { m_lowSpeedTime = milliseconds; }
    void setContendedTime(int milliseconds) { m_contendedTime = milliseconds; }
    // The clock the memory of failed and stopped addresses reads; empty: the steady clock.
    void setClock(Clock clock);

    // Decodes a PNG, JPEG, GIF, WebP or BMP picture for a shape (or whole without one); null
    // for any other format, past MaxPixels, or when decoding would take more than the header
    // announced.
    static QImage decode(const QByteArray &bytes, const PictureShape *shape);
    // The format the bytes' header names, as QImageReader names it ("png", "jpeg"); empty when
    // none is known.
    static QByteArray formatOf(const QByteArray &bytes);
    // Whether decode() draws pictures of `format` (as formatOf() names it).
    static bool draws(const QByteArray &format);
    // The file suffixes (lower case) of the formats decode() draws: what may go as a picture.
    static QStringList pictureSuffixes();
    // The same at forScreen() of its size.
    static QImage decodeForScreen(const QByteArray &bytes, const QSize &screen);
    // The size a picture of `source` size is shown at most on a screen of `screen` pixels, upright
    // or turned a quarter: the larger of the two fits, never larger than the picture.
    static QSize forScreen(const QSize &source, const QSize &screen);

    int downloadsInFlight() const { return int(m_downloads.size() + m_files.size()); }
    // Decodes and picture saves under way or waiting for a thread.
    int decodesInFlight() const { return m_decodesInFlight; }
    // Whether the context still waits for a picture.
    bool isWaiting(QObject *context) const { return m_waiting.contains(context) || m_ready.contains(context); }
    // Picture downloads in flight that nobody waits for.
    int unwaitedInFlight() const { return int(m_unwaited.size()); }
    // Picture downloads whose requests the network says went out; its word comes a turn after
    // the peer may have read them.
    int sentPictures() const;
    // Picture downloads asked for that wait for a place.
    int queuedPictures() const { return int(m_queued.size()); }
    // Decodes of pictures in bubbles on a thread now.
    int picturesDecoding() const { return m_picturesDecoding; }
    int keptPictures() const { return m_kept.count(); }
    int keptShapes() const { return m_shapes.count(); }
    // Bytes of the addresses (and their failures' texts) remembered, in the larger table.
    qsizetype rememberedAddressBytes() const;

private:
    // What a decode is for, most pressing first: what the user opened or saves, faces, pictures.
    enum class Urgency { Opened, Face, Picture };
    // What the user asks of a download, most pressing first: clicked or opened, on screen, shown
    // before, never shown.
    enum class Sight { Clicked, OnScreen, Shown, Unseen };
    struct Waiter
    {
        QPointer<QObject> context;
        Urgency urgency = Urgency::Picture;
        std::optional<PictureShape> shape; // none: the whole picture, at most for `screen`
        QSize screen;
        PictureDone done;
        FullDone fullDone;
        bool keep = false;
        // Clicked or opened: its download goes before all that are not.
        bool raised = false;
        QString party;
    };
    struct Download
    {
        // Guarded: the shared manager deletes its replies before the fetcher, its child. None
        // while it waits its turn.
        QPointer<QNetworkReply> reply;
        QList<Waiter> waiters;
        // The shapes it was asked in, decoded and kept when it ends, even for no one.
        QList<PictureShape> shapes;
        bool keep = false;
        // What the network stack keeps connections per: its places are counted there.
        QString host;
        // Who waits for it on screen, else who did last, at first who named it: places are shared
        // by party.
        QString party;
        // Where a redirect sent it; empty: its own address.
        QUrl target;
        int redirects = 0;
        // When its request went out, on m_uptime, once `sent`.
        qint64 sentAt = 0;
        bool sent = false;
        // Its address failed before and was forgotten: it waits behind the others.
        bool failedBefore = false;
        // A request for it went out, now or before it was stopped: it is remembered when stopped.
        bool wentOut = false;
        // The user saw it while it was asked: it waits as on screen once it gave its place up.
        bool shown = false;
        // It gave its place up while the user had seen it: it waits as one on screen does.
        bool displaced = false;
        // Places it gave up.
        int gaveUp = 0;
        // How long its earlier requests ran, counted against the whole-time bound.
        qint64 ranMs = 0;
        // When its address was first asked, by m_serial: its turn, kept while it is remembered.
        quint64 named = 0;
        // Ended by one of the fetcher's bounds: failed with this text.
        QString overdue;
        // Set while nobody waits: tells its grace from a later one.
        quint64 unwaited = 0;
    };
    // What one decode makes of the bytes: a picture in a shape, or one for a screen.
    struct Target
    {
        std::optional<PictureShape> shape;
        QSize screen;
        bool operator==(const Target &other) const { return shape == other.shape && screen == other.screen; }
    };
    // Downloaded bytes on a decoding thread; those waiting for them wait here.
    struct Decoding
    {
        QByteArray bytes;
        QList<Waiter> waiters;
        // Made by the decode under way.
        QList<Target> targets;
        bool keep = false;
        // The bytes came from a request that went out.
        bool sent = false;
        // On a thread now; else waiting for one.
        bool running = false;
    };
    // Work waiting for a decoding thread: a decode of an address's bytes, for the targets of
    // those who wait when it starts, or else `start`.
    struct DecodeJob
    {
        QUrl url;
        std::function<void()> start;
        QString host;
        quint64 order = 0;
    };
    struct Failure
    {
        qint64 at = 0;
        QString error;
        // What it holds of the address and the text, as the remembered tables count it.
        qsizetype bytes = 0;
    };
    // What a download stopped before it ended leaves for the next ask of its address.
    struct Earlier
    {
        qint64 at = 0;
        quint64 named = 0;
        int gaveUp = 0;
        qint64 ranMs = 0;
        qsizetype bytes = 0;
    };
    struct FileJob;
    struct ShapeKey
    {
        QUrl url;
        PictureShape shape;
        bool operator==(const ShapeKey &other) const { return url == other.url && shape == other.shape; }
        // Only the exactly compared fields: equal keys hash alike.
        friend size_t qHash(const ShapeKey &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.url, key.shape.box.width(), key.shape.box.height(), key.shape.cover);
        }
    };
    // A kept picture, or a remembered failure, on its way to a context that asked for it.
    struct Ready
    {
        quint64 serial = 0;
        QUrl url;
        Waiter waiter;
        QPixmap picture;
        QString error;
    };
    // The picture a context was last given.
    struct Shown
    {
        QUrl url;
        PictureShape shape;
        QPixmap picture;
    };

    void wait(const QUrl &url, Waiter waiter);
    void handOver(const QUrl &url, Waiter waiter, const QPixmap &picture, const QString &error = QString());
    void deliver(const Waiter &waiter, const QUrl &url, QPixmap picture, const QString &error);
    // Drops what the context waited for; its download goes unless others wait or it is `next`.
    void drop(QObject *context, const QUrl &next);
    void finish(const QUrl &url);
    static Target targetOf(const Waiter &waiter) { return Target{waiter.shape, waiter.screen}; }
    // Downloaded bytes go to be decoded; those who wait for them wait for the decode.
    void startDecoding(const QUrl &url, Download download, const QByteArray &bytes);
    // The waiter waits for a decode of the address under way, or of its kept bytes; false when
    // neither is at hand.
    bool joinDecoding(const QUrl &url, Waiter &waiter);
    // Decodes the bytes for the targets of those who wait, when a thread is theirs.
    void decodeRound(const QUrl &url);
    // Starts the waiting work that goes first while threads are free.
    void startDecodes();
    void runDecode(const QUrl &url, Urgency urgency);
    // The most pressing of those who wait for the address's decode; none when nobody waits.
    std::optional<Urgency> urgencyOf(const QUrl &url) const;
    // Drops the address's decode when it has not started and nobody waits for it.
    void dropUnwaitedDecode(const QUrl &url);
    void decoded(const QUrl &url, const QList<QImage> &pictures);
    // Runs `work` on the pool now and `then` with its result on this thread, unless the fetcher went.
    template<typename Result>
    void offThread(Urgency urgency, std::function<Result()> work, std::function<void(const Result &)> then);
    // Sends queued downloads while places are free, on the next turn of the event loop, so the
    // widgets of a thread left all drop theirs first.
    void startSoon();
    void startQueued();
    void place(const QUrl &url);
    // What the user asks of the download now; notes that the user sees it, and for which party.
    Sight sightOf(Download &download);
    // Where the queued download stands, first first: its sight, a forgotten failure after the
    // rest, then its host's turn and its own.
    std::tuple<Sight, bool, quint64, quint64> orderOf(const QUrl &url, Sight sight) const;
    // Whether the user sees the context now.
    static bool inView(const QObject *context);
    QString hostOf(const QUrl &url) const;
    // Places held per host: picture downloads handed to the network, and files.
    QHash<QString, int> placesByHost() const;
    // Frees the places queued downloads wait for, from downloads nobody waits for, or for what the
    // user sees from the slowest the user does not, and gives each to the download it was freed for.
    void yieldPlaces(QHash<QString, int> held, const QHash<QUrl, Sight> &sights);
    // The download gives its place up and waits its turn again.
    void requeue(const QUrl &url);
    // How long the download's current request has run, once it went out.
    qint64 running(const Download &download) const;
    // Sends the download on to where its reply redirects it; false when the reply is no
    // redirect, or one refused (the download then fails with `refused`).
    bool redirect(const QUrl &url, QString &refused);
    // Ends the sent download when it brings less than LowSpeed a second in a window of `window`
    // ms from `from` bytes; else watches the next window.
    void watchPace(const QUrl &url, QNetworkReply *reply, qint64 from, int window);
    // Ends the download as too slow, after `overMs` ms.
    void stall(const QUrl &url, qint64 overMs);
    // Starts the grace of a sent download nobody waits for, within the bound on their number.
    void leaveUnwaited(const QUrl &url);
    void abandon(const QUrl &url);
    void sent(const QUrl &url);
    void finishFile(QNetworkReply *reply);
    void watch(QObject *context);
    void contextGone(QObject *context);
    static void stop(QNetworkReply *reply, QObject *listener);
    // The failure remembered for the address, while it is remembered.
    std::optional<Failure> recentFailure(const QUrl &url);
    void rememberFailure(const QUrl &url, const QString &error);
    // One line for each address that could not be had, while any of `waiters` still waits.
    static void logFailure(const QUrl &url, const QString &error, const QList<Waiter> &waiters);
    QNetworkRequest request(const QUrl &url) const;
    // Why the reply failed, in the REST client's words where it ended the reply itself.
    static QString failure(const QNetworkReply *reply);

    QNetworkAccessManager *m_manager = nullptr;
    int m_timeout;
    int m_wholeTime = WholeTime;
    int m_grace = Grace;
    int m_lowSpeedTime = LowSpeedTime;
    int m_contendedTime = ContendedTime;
    QHash<QUrl, Download> m_downloads;
    QHash<QUrl, Decoding> m_decoding;
    int m_decodesInFlight = 0;
    QList<DecodeJob> m_decodeQueue;
    int m_decodesRunning = 0;
    int m_picturesDecoding = 0;
    // When each host's bytes were last given a thread, by m_serial.
    QHash<QString, quint64> m_decodeTurns;
    // Sent downloads nobody waits for, longest unwaited first.
    QList<QUrl> m_unwaited;
    // Downloads waiting their turn, oldest first; they are in m_downloads too.
    QList<QUrl> m_queued;
    bool m_startPending = false;
    // When each host was last given a place, by m_serial: the host given one longest ago goes next.
    QHash<QString, quint64> m_turns;
    // Looks again, while a download waits for a place, for one that has come into view or has held
    // its place long enough to give it up.
    QTimer *m_recheck = nullptr;
    QElapsedTimer m_uptime;
    // The address each context waits on.
    QHash<QObject *, QUrl> m_waiting;
    QHash<QObject *, QMetaObject::Connection> m_watches;
    QHash<QNetworkReply *, std::shared_ptr<FileJob>> m_files;
    QCache<QUrl, QByteArray> m_kept;
    QCache<ShapeKey, QPixmap> m_shapes;
    QHash<QObject *, Ready> m_ready;
    QHash<QObject *, Shown> m_shown;
    QHash<QUrl, Failure> m_failed;
    // Addresses stopped before they ended, on m_clock.
    QHash<QUrl, Earlier> m_earlier;
    Clock m_clock;
    quint64 m_serial = 0;
    // Destroyed first: what waits for a thread is dropped, what runs ends before the fetcher goes.
    QThreadPool m_pool;
};
