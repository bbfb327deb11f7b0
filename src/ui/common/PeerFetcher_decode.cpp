// Decoding pictures off the window's thread, at the size they are shown, and saving one.
#include "ui/common/PeerFetcher.h"

#include "network/SaveFileWriter.h"

#include <QBuffer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentRun>

#include <QSet>

#include <algorithm>
#include <tuple>

using namespace Zorvanta;

namespace {

// The raster formats a chat picture comes in, as QImageReader names them, with the file
// suffixes that name them. Anything else is refused before it is read: an SVG above all, whose
// renderer reads every local file its markup names.
const QList<std::pair<QByteArray, QStringList>> &pictureFormats()
{
    static const QList<std::pair<QByteArray, QStringList>> formats{
        {"png", {QStringLiteral("png")}},
        {"jpeg", {QStringLiteral("jpg"), QStringLiteral("jpeg")}},
        {"gif", {QStringLiteral("gif")}},
        {"webp", {QStringLiteral("webp")}},
        {"bmp", {QStringLiteral("bmp")}},
    };
    return formats;
}

qint64 pixels(const QSize &size)
{
    return qint64(size.width()) * size.height();
}

int costKiB(const QPixmap &picture)
{
    return int(std::max<qint64>(1, pixels(picture.size()) * picture.depth() / 8 / 1024));
}

const QString NotAPicture = QStringLiteral("The body is no picture the client decodes");

// Reads the picture at the size `wanted` gives for the size its header announces.
QImage read(const QByteArray &bytes, const std::function<QSize(const QSize &)> &wanted)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Told by the first bytes alone, before the header is read.
    if (!PeerFetcher::draws(reader.format()))
        return QImage();
    const QSize announced = reader.size();
    if (!announced.isValid() || pixels(announced) > PeerFetcher::MaxPixels)
        return QImage();
    const QSize size = wanted(announced);
    // The decoder may allocate no more than the header announced, at the deepest pixels a
    // picture decodes to (four 16-bit channels): a GIF announcing one pixel on a screen of 6900
    // squared is refused instead of filling 181 MiB, and a PNG of 16 bits a channel within
    // MaxPixels is decoded.
    const qint64 bytesAnnounced = std::max(pixels(announced), pixels(size)) * 8;
    const qint64 boundMiB = PeerFetcher::MaxPixels * 8 / (1024 * 1024) + 1;
    reader.setAllocationLimit(int(std::min(boundMiB, bytesAnnounced / (1024 * 1024) + 1)));
    if (size != announced)
        reader.setScaledSize(size);
    QImage image;
    if (!reader.read(&image))
        return QImage();
    return image;
}

// The format a file name's suffix names, as formatOf() names it ("jpeg" for ".JPG").
QByteArray suffixFormat(const QString &suffix)
{
    const QString lower = suffix.toLower();
    for (const auto &[format, suffixes] : pictureFormats()) {
        if (suffixes.contains(lower))
            return format;
    }
    return lower.toLatin1();
}

// Writes the picture a save asks for; empty on success, else why not.
QString writePicture(const QByteArray &bytes, int quarterTurns, const QString &path)
{
    QByteArray format = suffixFormat(QFileInfo(path).suffix());
    if (format.isEmpty())
        format = "png";
    const int turns = ((quarterTurns % 4) + 4) % 4;
    QByteArray file;
    if (turns == 0 && PeerFetcher::formatOf(bytes) == format) {
        file = bytes;
    } else {
        QImage picture = PeerFetcher::decode(bytes, nullptr);
        if (picture.isNull())
            return NotAPicture;
        if (turns != 0)
            picture = picture.transformed(QTransform().rotate(90 * turns), Qt::SmoothTransformation);
        QBuffer buffer(&file);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format.toUpper());
        if (!writer.write(picture))
            return writer.errorString();
    }
    SaveFileWriter writer(path);
    if (!writer.open() || !writer.append(file) || !writer.commit())
        return writer.errorString();
    return QString();
}

} // namespace

QString PeerFetcher::withPictureSuffix(const QString &name, const QByteArray &format)
{
    const QByteArray own = format.isEmpty() ? QByteArrayLiteral("png") : format.toLower();
    // Its own format is written as it came, even one Qt has no encoder for (a GIF).
    const QByteArray named = suffixFormat(QFileInfo(name).suffix());
    if (!named.isEmpty() && (named == own || QImageWriter::supportedImageFormats().contains(named)))
        return name;
    const QString suffix = QString::fromLatin1(own == "jpeg" ? QByteArrayLiteral("jpg") : own);
    const qsizetype folderEnds = name.lastIndexOf(QLatin1Char('/')) + 1;
    return name.left(folderEnds) + SaveFileWriter::fittingName(name.mid(folderEnds) + QLatin1Char('.') + suffix);
}

QByteArray PeerFetcher::formatOf(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return QByteArray();
    return QImageReader::imageFormat(&buffer);
}

bool PeerFetcher::draws(const QByteArray &format)
{
    const auto &formats = pictureFormats();
    return std::any_of(formats.cbegin(), formats.cend(), [&format](const auto &known) { return known.first == format; });
}

QStringList PeerFetcher::pictureSuffixes()
{
    QStringList suffixes;
    for (const auto &format : pictureFormats())
        suffixes += format.second;
    return suffixes;
}

QImage PeerFetcher::decode(const QByteArray &bytes, const PictureShape *shape)
{
    return read(bytes, [shape](const QSize &announced) { return shape ? shape->decodeSize(announced) : announced; });
}

QImage PeerFetcher::decodeForScreen(const QByteArray &bytes, const QSize &screen)
{
    return read(bytes, [&screen](const QSize &announced) { return forScreen(announced, screen); });
}

QSize PeerFetcher::forScreen(const QSize &source, const QSize &screen)
{
    if (source.isEmpty() || screen.isEmpty())
        return source;
    const QSize upright = PictureShape::fitting(screen, 0).decodeSize(source);
    const QSize turned = PictureShape::fitting(screen.transposed(), 0).decodeSize(source);
    const QSize larger = pixels(upright) >= pixels(turned) ? upright : turned;
    return pixels(larger) < pixels(source) ? larger : source;
}

template<typename Result>
void PeerFetcher::offThread(Urgency urgency, std::function<Result()> work, std::function<void(const Result &)> then)
{
    const bool picture = urgency == Urgency::Picture;
    ++m_decodesRunning;
    m_picturesDecoding += picture ? 1 : 0;
    // A child: gone with the fetcher, and with it the report; the work ends on its own.
    auto *watcher = new QFutureWatcher<Result>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, picture, then = std::move(then)] {
        --m_decodesInFlight;
        --m_decodesRunning;
        m_picturesDecoding -= picture ? 1 : 0;
        watcher->deleteLater();
        then(watcher->result());
        startDecodes();
    });
    watcher->setFuture(QtConcurrent::run(&m_pool, std::move(work)));
}

std::optional<PeerFetcher::Urgency> PeerFetcher::urgencyOf(const QUrl &url) const
{
    const auto it = m_decoding.constFind(url);
    if (it == m_decoding.cend())
        return std::nullopt;
    std::optional<Urgency> most;
    for (const Waiter &waiter : it->waiters) {
        if (waiter.context && (!most || waiter.urgency < *most))
            most = waiter.urgency;
    }
    return most;
}

void PeerFetcher::dropUnwaitedDecode(const QUrl &url)
{
    const auto it = m_decoding.find(url);
    if (it == m_decoding.end() || it->running || urgencyOf(url))
        return;
    const auto job = std::find_if(m_decodeQueue.cbegin(), m_decodeQueue.cend(),
                                  [&url](const DecodeJob &queued) { return queued.url == url; });
    if (job != m_decodeQueue.cend()) {
        m_decodeQueue.erase(job);
        --m_decodesInFlight;
    }
    // The bytes stay at hand: the next to ask has them decoded, with no request.
    if (!m_kept.contains(url))
        m_kept.insert(url, new QByteArray(it->bytes), int(qMax<qint64>(1, it->bytes.size() / 1024)));
    m_decoding.erase(it);
}

void PeerFetcher::startDecodes()
{
    while (m_decodesRunning < MaxDecoding) {
        qsizetype next = -1;
        Urgency nextUrgency = Urgency::Picture;
        std::tuple<int, quint64, quint64> best;
        QList<QUrl> unwaited;
        for (qsizetype i = 0; i < m_decodeQueue.size(); ++i) {
            const DecodeJob &job = m_decodeQueue.at(i);
            Urgency urgency = Urgency::Opened;
            if (!job.url.isEmpty()) {
                const std::optional<Urgency> wanted = urgencyOf(job.url);
                if (!wanted) {
                    unwaited.append(job.url);
                    continue;
                }
                urgency = *wanted;
            }
            if (urgency == Urgency::Picture && m_picturesDecoding >= MaxDecoding - 1)
                continue;
            // The most pressing; of equals, the host given a thread longest ago, then the oldest.
            const std::tuple<int, quint64, quint64> rank{int(urgency), m_decodeTurns.value(job.host), job.order};
            if (next < 0 || rank < best) {
                next = i;
                best = rank;
                nextUrgency = urgency;
            }
        }
        DecodeJob job;
        if (next >= 0)
            job = m_decodeQueue.takeAt(next);
        for (const QUrl &url : std::as_const(unwaited))
            dropUnwaitedDecode(url);
        if (next < 0)
            break;
        m_decodeTurns.insert(job.host, ++m_serial);
        if (job.url.isEmpty())
            job.start();
        else
            runDecode(job.url, nextUrgency);
    }
    // Peers choose the hosts: only those with work waiting are remembered.
    if (m_decodeTurns.size() > 64) {
        QSet<QString> present;
        for (const DecodeJob &job : std::as_const(m_decodeQueue))
            present.insert(job.host);
        m_decodeTurns.removeIf([&present](const auto &it) { return !present.contains(it.key()); });
    }
}

void PeerFetcher::startDecoding(const QUrl &url, Download download, const QByteArray &bytes)
{
    Decoding decoding;
    decoding.bytes = bytes;
    decoding.keep = download.keep;
    decoding.sent = download.sent;
    // Every shape it was asked in, for whoever asks next too.
    for (const PictureShape &shape : std::as_const(download.shapes))
        decoding.targets.append(Target{shape, QSize()});
    for (const Waiter &waiter : std::as_const(download.waiters)) {
        if (!decoding.targets.contains(targetOf(waiter)))
            decoding.targets.append(targetOf(waiter));
    }
    decoding.waiters = std::move(download.waiters);
    m_decoding.insert(url, std::move(decoding));
    decodeRound(url);
}

bool PeerFetcher::joinDecoding(const QUrl &url, Waiter &waiter)
{
    auto decoding = m_decoding.find(url);
    if (decoding == m_decoding.end()) {
        const QByteArray *kept = m_downloads.contains(url) ? nullptr : m_kept.object(url);
        if (!kept || recentFailure(url))
            return false;
        // The bytes are at hand: decoded again, nothing asked of the peer.
        Decoding fromKept;
        fromKept.bytes = *kept;
        fromKept.keep = true;
        fromKept.sent = true;
        fromKept.targets.append(targetOf(waiter));
        fromKept.waiters.append(std::move(waiter));
        const Waiter &joined = fromKept.waiters.constLast();
        watch(joined.context);
        m_waiting.insert(joined.context, url);
        m_decoding.insert(url, std::move(fromKept));
        decodeRound(url);
        return true;
    }
    // A target the decode under way does not make is made when it ends.
    watch(waiter.context);
    m_waiting.insert(waiter.context, url);
    decoding->waiters.append(std::move(waiter));
    return true;
}

void PeerFetcher::decodeRound(const QUrl &url)
{
    ++m_decodesInFlight;
    m_decodeQueue.append(DecodeJob{url, {}, webOrigin(url), ++m_serial});
    startDecodes();
}

void PeerFetcher::runDecode(const QUrl &url, Urgency urgency)
{
    Decoding &decoding = m_decoding[url];
    decoding.running = true;
    // Whoever joined while it waited is served by this round.
    for (const Waiter &waiter : std::as_const(decoding.waiters)) {
        if (!decoding.targets.contains(targetOf(waiter)))
            decoding.targets.append(targetOf(waiter));
    }
    offThread<QList<QImage>>(
        urgency, [bytes = decoding.bytes, targets = decoding.targets] {
            QList<QImage> pictures;
            for (const Target &target : targets) {
                pictures.append(target.shape ? target.shape->draw(decode(bytes, &*target.shape))
                                             : decodeForScreen(bytes, target.screen));
            }
            return pictures;
        },
        [this, url](const QList<QImage> &pictures) { decoded(url, pictures); });
}

void PeerFetcher::decoded(const QUrl &url, const QList<QImage> &pictures)
{
    const auto it = m_decoding.find(url);
    if (it == m_decoding.end())
        return;
    it->running = false;
    const QList<Target> targets = it->targets;
    const QByteArray bytes = it->bytes;
    bool failed = false;
    QList<QPixmap> shaped;
    for (qsizetype i = 0; i < targets.size(); ++i) {
        const QImage &picture = pictures.value(i);
        QPixmap pixmap;
        if (picture.isNull()) {
            failed = true;
        } else if (targets.at(i).shape) {
            pixmap = QPixmap::fromImage(picture);
            m_shapes.insert(ShapeKey{url, *targets.at(i).shape}, new QPixmap(pixmap), costKiB(pixmap));
        }
        shaped.append(pixmap);
    }
    if (failed) {
        logFailure(url, NotAPicture, it->waiters);
        // Bytes that never went out (an inline avatar) say nothing of the peer.
        if (it->sent)
            rememberFailure(url, NotAPicture);
    } else {
        m_failed.remove(url);
        if (it->keep)
            m_kept.insert(url, new QByteArray(bytes), int(qMax<qint64>(1, bytes.size() / 1024)));
    }

    // Those who joined for another target wait for the next round, unless the bytes are no picture.
    QList<Waiter> answered;
    QList<Waiter> later;
    QList<Target> laterTargets;
    for (Waiter &waiter : it->waiters) {
        const Target target = targetOf(waiter);
        if (failed || targets.contains(target)) {
            answered.append(std::move(waiter));
        } else {
            if (!laterTargets.contains(target))
                laterTargets.append(target);
            later.append(std::move(waiter));
        }
    }
    if (later.isEmpty()) {
        m_decoding.erase(it);
    } else {
        it->waiters = std::move(later);
        it->targets = std::move(laterTargets);
        decodeRound(url);
    }

    for (const Waiter &waiter : std::as_const(answered)) {
        if (waiter.context && m_waiting.value(waiter.context) == url)
            m_waiting.remove(waiter.context);
    }
    for (const Waiter &waiter : std::as_const(answered)) {
        // A waiter may destroy another waiter's context; the guarded pointer skips it.
        if (!waiter.context)
            continue;
        const qsizetype made = targets.indexOf(targetOf(waiter));
        if (waiter.shape) {
            deliver(waiter, url, made < 0 ? QPixmap() : shaped.at(made), NotAPicture);
            continue;
        }
        const QImage picture = made < 0 ? QImage() : pictures.value(made);
        waiter.fullDone(picture, picture.isNull() ? QByteArray() : bytes);
    }
}

bool PeerFetcher::savePicture(const QByteArray &bytes, int quarterTurns, const QString &path, QObject *context,
                              FileDone done)
{
    if (!context || path.isEmpty())
        return false;
    const QPointer<QObject> guard(context);
    // What the user asked for goes before any picture waiting for a thread.
    const auto start = [this, bytes, quarterTurns, path, guard, done = std::move(done)] {
        offThread<QString>(Urgency::Opened, [bytes, quarterTurns, path] { return writePicture(bytes, quarterTurns, path); },
                           [guard, done](const QString &error) {
                               if (guard)
                                   done(error);
                           });
    };
    ++m_decodesInFlight;
    m_decodeQueue.append(DecodeJob{QUrl(), start, QString(), ++m_serial});
    startDecodes();
    return true;
}
