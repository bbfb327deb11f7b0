#include "FetcherTest.h"

#include "core/LogSink.h"
#include "network/PeerAddress.h"
#include "network/ReplySizeLimit.h"
#include "support/AnnouncingPng.h"
#include "support/CostComparison.h"
#include "support/OwnPeers.h"
#include "support/SinkMessages.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Zorvanta;
using ZvTest::announcingPng;
using ZvTest::HttpReply;
using ZvTest::HttpTestServer;
using ZvTest::OwnPeers;

namespace {

QByteArray encoded(const QImage &image, const char *format = "PNG")
{
    const QByteArray bytes = ZvTest::encoded(image, format);
    return bytes;
}

// A small JPEG whose frame header announces another size: what a decoder that honours only
// Qt's own allocation limit decodes for a thumbnail, at the small size, from the header alone.
QByteArray announcingJpeg(int width, int height)
{
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::darkCyan);
    QByteArray bytes = encoded(small, "JPEG");
    const qsizetype frame = bytes.indexOf(QByteArray("\xff\xc0", 2));
    if (frame < 0)
        qFatal("no baseline frame header");
    qToBigEndian(quint16(height), bytes.data() + frame + 5);
    qToBigEndian(quint16(width), bytes.data() + frame + 7);
    return bytes;
}

// A GIF of one 1 x 1 frame on a logical screen of the given size: the frame's size is what the
// reader announces, the screen what it decodes.
QByteArray gifOnScreen(int width, int height)
{
    QByteArray gif("GIF89a");
    const auto word = [&gif](int value) {
        gif.append(char(value & 0xff));
        gif.append(char((value >> 8) & 0xff));
    };
    word(width);
    word(height);
    gif.append("\x80\x00\x00", 3); // a global colour table of two entries
    gif.append("\x00\x00\x00\xff\xff\xff", 6);
    gif.append(',');
    word(0);
    word(0);
    word(1);
    word(1);
    gif.append('\x00');
    gif.append("\x02\x02\x4c\x01\x00", 5); // the frame's one pixel
    gif.append(';');
    return gif;
}

QByteArray svgShowing(const QString &path)
{
    return QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                          "width='40' height='40'><image width='40' height='40' xlink:href='%1'/></svg>")
        .arg(path)
        .toUtf8();
}

} // namespace

class PeerFetcherTest : public FetcherTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void addressRule_data();
    void addressRule();

    void decodesAtTheShownSizeWithinThePixelBound_data();
    void decodesAtTheShownSizeWithinThePixelBound();
    void decodesOnlyRasterFormats_data();
    void decodesOnlyRasterFormats();
    void vectorPictureNamingALocalFileIsNeitherDrawnNorRead();
    void aSentDownloadOutlivesItsWaitersAndAQueuedOneGoes();
    void aStalledDownloadNobodyWaitsForIsRememberedAsFailed();
    void trickledDownloadsNobodyWaitsForEndAfterTheirGrace();
    void waitedDownloadsTakeTurnsWithinTheBoundOnRunning_data();
    void waitedDownloadsTakeTurnsWithinTheBoundOnRunning();
    void aGoodHostIsServedWhileAPeerTricklesFromOneHostOrMany_data();
    void aGoodHostIsServedWhileAPeerTricklesFromOneHostOrMany();
    void anAvatarIsNotHeldBehindPicturesTrickledOnManyHosts_data();
    void anAvatarIsNotHeldBehindPicturesTrickledOnManyHosts();
    void aSlowPictureThatGaveItsPlaceUpStillComes();
    void whatTheUserSeesOrClickedGoesFirst();
    void aPictureOnScreenTakesThePlaceOfOnesThatPassedThroughTheView();
    void aWaitingPictureKeepsItsTurn_data();
    void aWaitingPictureKeepsItsTurn();
    void anAddressFailedAndForgottenGoesAfterNewOnes_data();
    void anAddressFailedAndForgottenGoesAfterNewOnes();
    void aPictureGivesItsPlaceUpAtMostTwiceWithinOneWholeTime();
    void aHostNamedLaterDoesNotGoFirst();
    void aFreedPlaceGoesToThePictureAskedFirst_data();
    void aFreedPlaceGoesToThePictureAskedFirst();
    void aPlaceIsTimedFromWhenItsRequestGoesOut();
    void anUnwaitedDownloadGivesItsPlaceUpAtOnce();
    void redirectsWaitForAPlaceOnTheHostTheyGoTo();
    void redirectsAreBoundedAndKeepTheirScheme_data();
    void redirectsAreBoundedAndKeepTheirScheme();
    void aRequestThatNeverWentOutIsAskedAgain();
    void aFileSavedFromAHostTakesOneOfItsPlaces();
    void aDownloadSlowerThanTheLowSpeedEndsAsStalled_data();
    void aDownloadSlowerThanTheLowSpeedEndsAsStalled();
    void aSlowDownloadSomeoneWaitsForEndsWholeOrAtItsBound_data();
    void aSlowDownloadSomeoneWaitsForEndsWholeOrAtItsBound();
    void aFailedAddressIsAnsweredFromMemoryForAWhile_data();
    void aFailedAddressIsAnsweredFromMemoryForAWhile();
    void askingAgainDropsWhatTheContextWaitedFor();
    void rememberedAddressesAreBoundedInBytes();
    void rememberedAddressesKeepTheirBoundAtItsEdges_data();
    void rememberedAddressesKeepTheirBoundAtItsEdges();
    void neverAnswersBeforeReturning();
    void keptPictureComesAgainWithoutARequest();
    void keptPicturesAreBoundedInBytes();
    void failedFetchKeepsTheShownPhoto();
    void givesUpAPictureBeyondTheByteBound_data();
    void givesUpAPictureBeyondTheByteBound();
    void wholePictureFromKeptBytesElseDownloadedAgain();
    void previewPictureIsAsLargeAsTheScreenShowsIt_data();
    void previewPictureIsAsLargeAsTheScreenShowsIt();
    void aDecodeUnderWayReachesOnlyThoseStillWaiting();
    void anAvatarThePreviewAndASaveDoNotWaitBehindAPeersLargePictures();
    void picturesInBubblesTakeTurnsByHostAndLeaveAThread();
    void savedFileIsStreamedAndReplacedOnlyWhenComplete_data();
    void savedFileIsStreamedAndReplacedOnlyWhenComplete();
    void savedFileIsAbandonedWithItsContext();

private:
    QTemporaryDir m_dir;
};

void PeerFetcherTest::initTestCase()
{
    startPeer(QStringLiteral("zorvanta-peer-fetcher-test"));
    QFile file(m_dir.filePath(QStringLiteral("real.png")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(m_png);
}

void PeerFetcherTest::init()
{
    renewFetcher();
}

void PeerFetcherTest::addressRule_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<int>("content");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("address"); // empty: refused

    const int avatar = int(PeerContent::Avatar);
    const int picture = int(PeerContent::Picture);
    const int file = int(PeerContent::File);
    const QString base = QStringLiteral("http://h.test:1/api");
    QTest::newRow("http") << "http://127.0.0.1:9/a.png" << picture << base << "http://127.0.0.1:9/a.png";
    QTest::newRow("https, padded") << " https://cdn.test/a.png?x=1 " << file << base << "https://cdn.test/a.png?x=1";
    QTest::newRow("scheme in capitals") << "HTTP://cdn.test/a.png" << avatar << base << "http://cdn.test/a.png";
    QTest::newRow("http without host") << "http:/a.png" << picture << base << "";
    QTest::newRow("relative, below the base path") << "a/b.png" << picture << base << "http://h.test:1/api/a/b.png";
    QTest::newRow("relative, base with its slash") << "a.png" << avatar << base + "/" << "http://h.test:1/api/a.png";
    QTest::newRow("relative, base read as user input") << "a.png" << avatar << "h.test/api"
                                                        << "http://h.test/api/a.png";
    QTest::newRow("relative without a base") << "a/b.png" << picture << "" << "";
    QTest::newRow("network path keeps the base's scheme") << "//cdn.test/a.png" << picture << "https://h.test/api"
                                                          << "https://cdn.test/a.png";
    QTest::newRow("absolute path of a real PNG: on the server") << "%FILE%" << picture << base
                                                                << "http://h.test:1%FILE%";
    QTest::newRow("absolute path of a real PNG, no base") << "%FILE%" << avatar << "" << "";
    QTest::newRow("file address of a real PNG") << "file://%FILE%" << avatar << base << "";
    QTest::newRow("file address for a file") << "file://%FILE%" << file << base << "";
    QTest::newRow("drive path") << "C:\\pictures\\a.png" << picture << base << "";
    QTest::newRow("ftp") << "ftp://127.0.0.1/a.png" << file << base << "";
    QTest::newRow("javascript") << "javascript:alert(1)" << avatar << base << "";
    QTest::newRow("blob") << "blob:http://h.test/5f1c" << picture << base << "";
    QTest::newRow("qrc") << "qrc:/icons/app/chat.svg" << avatar << base << "";
    QTest::newRow("data for an avatar") << "data:image/png;base64,AAAA" << avatar << base
                                        << "data:image/png;base64,AAAA";
    QTest::newRow("data for a picture") << "data:image/png;base64,AAAA" << picture << base << "";
    QTest::newRow("data for a file") << "data:text/plain,x" << file << base << "";
    QTest::newRow("empty") << "  " << avatar << base << "";
    QTest::newRow("null, padded") << " NULL " << avatar << base << "";
    QTest::newRow("undefined") << "Undefined" << picture << base << "";
    const QString longPath = QStringLiteral("http://127.0.0.1:9/") + QString(2000, QLatin1Char('a')) + ".png";
    QTest::newRow("2000 characters") << longPath << picture << base << longPath;
}

// The one rule every caller's address goes through.
void PeerFetcherTest::addressRule()
{
    QFETCH(QString, reference);
    QFETCH(int, content);
    QFETCH(QString, base);
    QFETCH(QString, address);
    const QString file = m_dir.filePath(QStringLiteral("real.png"));
    reference.replace(QLatin1String("%FILE%"), file);
    address.replace(QLatin1String("%FILE%"), file);
    QCOMPARE(peerAddress(reference, PeerContent(content), base).toString(), address);

    // The fetcher asks nothing for a refused address, and never calls back.
    Config::instance()->setApiUrl(base);
    QObject context;
    bool called = false;
    const bool asked = m_fetcher->picture(reference, PeerContent(content), PictureShape::covering(36, 6), &context,
                                          [&called](const QPixmap &, const QString &) { called = true; });
    QCOMPARE(asked, !address.isEmpty());
    if (!asked) {
        QCOMPARE(m_fetcher->downloadsInFlight(), 0);
        QTest::qWait(20);
        QVERIFY(!called);
    }
}

void PeerFetcherTest::decodesAtTheShownSizeWithinThePixelBound_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("shaped");
    QTest::addColumn<QSize>("decoded"); // empty: refused

    QImage huge(5700, 5700, QImage::Format_Mono);
    huge.fill(0);
    const QByteArray hugePng = encoded(huge);
    QImage photo(1200, 900, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    const QByteArray jpeg = encoded(photo, "JPEG");
    QTest::newRow("5700 square, shown as a thumbnail") << hugePng << true << QSize(240, 240);
    QTest::newRow("JPEG, shown as a thumbnail") << jpeg << true << QSize(240, 180);
    QTest::newRow("JPEG, whole") << jpeg << false << QSize(1200, 900);
    QTest::newRow("just within the bound") << announcingPng(10000, 5000, true) << true << QSize(240, 120);
    // Qt's own allocation limit refuses this one as well: it counts at least four bytes a
    // pixel, 244 MiB here.
    QTest::newRow("past the bound") << announcingPng(8000, 8000, true) << true << QSize();
    QTest::newRow("30000 square, whole") << announcingPng(30000, 30000) << false << QSize();
    // Eight bytes a pixel, past what four bytes a pixel of the bound take.
    const QByteArray deepPng = announcingPng(7000, 7000, true, ZvTest::PngPixels::SixteenBitRgb);
    QTest::newRow("7000 square, 16 bits a channel, shown as a thumbnail") << deepPng << true << QSize(240, 240);
    QTest::newRow("7000 square, 16 bits a channel, whole") << deepPng << false << QSize(7000, 7000);
    QTest::newRow("16 bits a channel, just past the bound")
        << announcingPng(10000, 5001, false, ZvTest::PngPixels::SixteenBitRgb) << true << QSize();
    // Only the bound refuses these: 191 MiB at four bytes a pixel is within Qt's limit, and a
    // JPEG is decoded straight at the thumbnail's size.
    QTest::newRow("just past the bound, whole") << announcingPng(10000, 5001, true) << false << QSize();
    QTest::newRow("JPEG past the bound, shown as a thumbnail") << announcingJpeg(8000, 8000) << true << QSize();
    QTest::newRow("JPEG just past the bound, shown as a thumbnail")
        << announcingJpeg(10000, 5001) << true << QSize();
    // The bound holds for what is decoded, not only for what the header says.
    QTest::newRow("GIF of one pixel on a screen of 6900 squared") << gifOnScreen(6900, 6900) << false << QSize();
    QTest::newRow("the same GIF shown as a thumbnail") << gifOnScreen(6900, 6900) << true << QSize();
    QTest::newRow("GIF of one pixel on a screen of one") << gifOnScreen(1, 1) << false << QSize(1, 1);
    QTest::newRow("no picture") << QByteArray("<html>") << true << QSize();
}

void PeerFetcherTest::decodesAtTheShownSizeWithinThePixelBound()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, shaped);
    QFETCH(QSize, decoded);
    const PictureShape shape = PictureShape::fitting(QSize(240, 240), 8);
    const QImage image = PeerFetcher::decode(bytes, shaped ? &shape : nullptr);
    QCOMPARE(image.size(), decoded.isEmpty() ? QImage().size() : decoded);
}

void PeerFetcherTest::decodesOnlyRasterFormats_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("decoded");

    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    for (const char *format : {"PNG", "JPEG", "WEBP", "BMP"})
        QTest::newRow(format) << encoded(picture, format) << true;
    QTest::newRow("GIF") << gifOnScreen(1, 1) << true;
    for (const char *format : {"TIFF", "ICO", "PPM", "XPM"})
        QTest::newRow(format) << encoded(picture, format) << false;
    QTest::newRow("SVG") << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
                                       "<rect width='40' height='20' fill='green'/></svg>")
                         << false;
}

void PeerFetcherTest::decodesOnlyRasterFormats()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, decoded);
    QVERIFY(!bytes.isEmpty());
    QCOMPARE(!PeerFetcher::decode(bytes, nullptr).isNull(), decoded);
}

// A peer's SVG avatar or picture that names a local file must not draw it, nor open it: a FIFO
// (or the terminal's standard input) would block the window for good.
void PeerFetcherTest::vectorPictureNamingALocalFileIsNeitherDrawnNorRead()
{
    const QString png = m_dir.filePath(QStringLiteral("real.png"));
    m_server->route("GET", QStringLiteral("/local.svg"), HttpReply::raw(200, svgShowing(png), "image/svg+xml"));
    QObject avatar;
    QObject bubble;
    std::optional<QPixmap> face;
    std::optional<QPixmap> picture;
    const QString inline_ = QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(svgShowing(png).toBase64());
    QVERIFY(m_fetcher->picture(inline_, PeerContent::Avatar, PictureShape::covering(36, 6), &avatar,
                               [&face](const QPixmap &pixmap, const QString &) { face = pixmap; }));
    QVERIFY(m_fetcher->picture(url("local.svg"), PeerContent::Picture, PictureShape::fitting(QSize(240, 240), 8),
                               &bubble, [&picture](const QPixmap &pixmap, const QString &) { picture = pixmap; }));
    QTRY_VERIFY(face && picture);
    QVERIFY(face->isNull());
    QVERIFY(picture->isNull());

    QTemporaryDir folder;
    const QString fifo = folder.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Decoded on a thread of its own, so that a read of the FIFO cannot hang the suite.
    auto decoding = std::async(std::launch::async, [bytes = svgShowing(fifo)] {
        return PeerFetcher::decode(bytes, nullptr);
    });
    const bool blocked = decoding.wait_for(std::chrono::seconds(5)) == std::future_status::timeout;
    if (blocked) {
        // A writer that comes and goes ends the reader's wait.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    const QImage image = decoding.get();
    QVERIFY2(!blocked, "the decoder opened the FIFO");
    QVERIFY(image.isNull());
}

// A widget that goes while its picture is on the way (a thread closed and opened again) leaves
// the download to run: the one made anew joins it, and the peer sees one connection. A download
// still queued behind others goes with its last waiter.
void PeerFetcherTest::aSentDownloadOutlivesItsWaitersAndAQueuedOneGoes()
{
    m_server->route("GET", QStringLiteral("/held.png"), HttpReply::raw(200, m_png, "image/png").held());
    auto first = std::make_unique<QObject>();
    auto second = std::make_unique<QObject>();
    int calls = 0;
    const auto count = [&calls](const QPixmap &, const QString &) { ++calls; };
    const PictureShape shape = PictureShape::covering(36, 6);
    QVERIFY(m_fetcher->picture(url("held.png"), PeerContent::Avatar, shape, first.get(), count));
    QVERIFY(m_fetcher->picture(url("held.png"), PeerContent::Avatar, shape, second.get(), count));
    QVERIFY(m_server->waitForHeld(1));
    QCOMPARE(m_fetcher->downloadsInFlight(), 1);
    // Read by the peer, and then the fetcher hears it went out.
    QTRY_COMPARE(m_fetcher->sentPictures(), 1);
    first.reset();
    second.reset();
    QCOMPARE(m_fetcher->downloadsInFlight(), 1);

    QObject remade;
    QPixmap shown;
    QVERIFY(m_fetcher->picture(url("held.png"), PeerContent::Avatar, shape, &remade,
                               [&shown](const QPixmap &picture, const QString &) { shown = picture; }));
    m_server->releaseAll();
    QTRY_VERIFY(!shown.isNull());
    QCOMPARE(calls, 0);
    QCOMPARE(m_server->requestCount(), 1);

    // Nobody waits when it ends: it is not decoded for no one, but its bytes are kept for the
    // next to ask, who has them with no request.
    m_server->route("GET", QStringLiteral("/alone.png"), HttpReply::raw(200, m_png, "image/png").held());
    auto gone = std::make_unique<QObject>();
    QVERIFY(m_fetcher->picture(url("alone.png"), PeerContent::Avatar, shape, gone.get(), count));
    QVERIFY(m_server->waitForHeld(1));
    gone.reset();
    m_server->releaseAll();
    QTRY_COMPARE(m_fetcher->downloadsInFlight() + m_fetcher->decodesInFlight(), 0);
    QCOMPARE(calls, 0);
    QVERIFY(m_fetcher->kept(url("alone.png"), PeerContent::Avatar, shape).isNull());
    QObject later;
    QPixmap alone;
    QVERIFY(m_fetcher->picture(url("alone.png"), PeerContent::Avatar, shape, &later,
                               [&alone](const QPixmap &picture, const QString &) { alone = picture; }));
    QTRY_VERIFY(!alone.isNull());
    QCOMPARE(m_server->requestCount(), 2);

    // Six connections to the peer are busy: the seventh request waits in the queue, unsent.
    m_server->clearRequests();
    std::vector<std::unique_ptr<QObject>> waiting;
    for (int i = 0; i < 7; ++i) {
        const QString path = QStringLiteral("/busy-%1.png").arg(i);
        m_server->route("GET", path, HttpReply::raw(200, m_png, "image/png").held());
        waiting.push_back(std::make_unique<QObject>());
        QVERIFY(m_fetcher->picture(url(path.mid(1)), PeerContent::Avatar, shape, waiting.back().get(), count));
    }
    QVERIFY(m_server->waitForHeld(6));
    QCOMPARE(m_fetcher->downloadsInFlight(), 7);
    waiting.back().reset();
    QCOMPARE(m_fetcher->downloadsInFlight(), 6);
    waiting.clear();
    m_server->releaseAll();
    QTRY_COMPARE(m_fetcher->downloadsInFlight(), 0);
    QTest::qWait(100);
    QCOMPARE(m_server->requestCount(), 6);
    QCOMPARE(calls, 0);
}

// A peer that never answers is given up after the no-data bound also when nobody waits any more,
// and is then not asked again for a while.
void PeerFetcherTest::aStalledDownloadNobodyWaitsForIsRememberedAsFailed()
{
    m_fetcher->setTimeout(300);
    m_server->route("GET", QStringLiteral("/stalled.png"), HttpReply::raw(200, m_png, "image/png").held());
    auto bubble = std::make_unique<QObject>();
    const PictureShape shape = PictureShape::covering(36, 6);
    QVERIFY(m_fetcher->picture(url("stalled.png"), PeerContent::Avatar, shape, bubble.get(),
                               [](const QPixmap &, const QString &) {}));
    QVERIFY(m_server->waitForHeld(1));
    // The network says the request went out a turn after the peer read it.
    QTRY_COMPARE_WITH_TIMEOUT(m_fetcher->sentPictures(), 1, 10000);
    bubble.reset();
    QTRY_COMPARE_WITH_TIMEOUT(m_fetcher->downloadsInFlight(), 0, 10000);

    QObject remade;
    std::optional<QPixmap> shown;
    QVERIFY(m_fetcher->picture(url("stalled.png"), PeerContent::Avatar, shape, &remade,
                               [&shown](const QPixmap &picture, const QString &) { shown = picture; }));
    QTRY_VERIFY(shown);
    QVERIFY(shown->isNull());
    QCOMPARE(m_server->requestCount(), 1);
    m_server->releaseAll();
}

// A peer names pictures on 24 addresses of its own and sends each a byte every 200 ms, so no
// download ever meets the no-data bound. MaxRunning of them go out, the rest wait their turn.
// Once the widgets that asked are gone, the waiting ones are dropped, no more than MaxUnwaited
// sent downloads stay, and after the grace none: the peer sees every connection closed. A widget
// that asks within the grace joins the download under way, which then stays.
void PeerFetcherTest::trickledDownloadsNobodyWaitsForEndAfterTheirGrace()
{
    const int grace = 1500;
    const int peerCount = 24;
    const int running = PeerFetcher::MaxRunning;
    QVERIFY(peerCount > running && running > PeerFetcher::MaxUnwaited);
    m_fetcher->setGrace(grace);
    // The queued ones do not take the places of the slow ones here: the grace alone ends them.
    m_fetcher->setContendedTime(60000);
    OwnPeers peers;
    const PictureShape shape = PictureShape::fitting(QSize(240, 240), 8);
    std::vector<std::unique_ptr<QObject>> bubbles;
    int calls = 0;
    const auto count = [&calls](const QPixmap &, const QString &) { ++calls; };
    for (int i = 0; i < peerCount; ++i) {
        const QString address =
            peers.add(HttpReply::raw(200, QByteArray(64 * 1024, 'p'), "image/png").trickled(1, 200));
        QVERIFY(!address.isEmpty());
        bubbles.push_back(std::make_unique<QObject>());
        QVERIFY(m_fetcher->picture(address, PeerContent::Picture, shape, bubbles.back().get(), count));
    }
    QTRY_COMPARE_WITH_TIMEOUT(peers.open(), running, 10000);
    for (int i = 0; i < running; ++i)
        QVERIFY(peers.at(i).waitForRequests(1));
    QTRY_COMPARE(m_fetcher->sentPictures(), running);
    QCOMPARE(m_fetcher->downloadsInFlight(), peerCount);
    QCOMPARE(m_fetcher->queuedPictures(), peerCount - running);
    QCOMPARE(m_fetcher->unwaitedInFlight(), 0);

    // The thread is left: the queued ones go, and the bound holds at once, the longest unwaited
    // gone first; the last MaxUnwaited sent stay.
    bubbles.clear();
    QCOMPARE(m_fetcher->queuedPictures(), 0);
    QCOMPARE(m_fetcher->downloadsInFlight(), PeerFetcher::MaxUnwaited);
    QCOMPARE(m_fetcher->unwaitedInFlight(), PeerFetcher::MaxUnwaited);
    QTRY_COMPARE_WITH_TIMEOUT(peers.open(), PeerFetcher::MaxUnwaited, 5000);
    const int lastSent = running - 1;
    for (int i = 0; i < peerCount; ++i) {
        const bool kept = i > lastSent - PeerFetcher::MaxUnwaited && i <= lastSent;
        QCOMPARE(peers.at(i).openConnections(), kept ? 1 : 0);
    }

    // Opened again within the grace: the bubble made anew joins the last sent download.
    HttpTestServer &last = peers.at(lastSent);
    QObject remade;
    QVERIFY(m_fetcher->picture(last.baseUrl() + QStringLiteral("slow.png"), PeerContent::Picture, shape, &remade,
                               count));
    QCOMPARE(m_fetcher->unwaitedInFlight(), PeerFetcher::MaxUnwaited - 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_fetcher->downloadsInFlight(), 1, grace + 10000);
    QTRY_COMPARE_WITH_TIMEOUT(peers.open(), 1, 5000);
    QTest::qWait(grace);
    QCOMPARE(m_fetcher->downloadsInFlight(), 1);
    QCOMPARE(last.openConnections(), 1);
    QCOMPARE(last.requestCount(), 1);

    // Left again: its grace starts anew, and after it nothing of the peers is held.
    m_fetcher->forget(&remade);
    QCOMPARE(m_fetcher->unwaitedInFlight(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_fetcher->downloadsInFlight(), 0, grace + 10000);
    QTRY_COMPARE_WITH_TIMEOUT(peers.open(), 0, 5000);
    QCOMPARE(m_fetcher->unwaitedInFlight(), 0);
    QCOMPARE(calls, 0);
}

void PeerFetcherTest::waitedDownloadsTakeTurnsWithinTheBoundOnRunning_data()
{
    QTest::addColumn<bool>("whole");
    QTest::newRow("each whole in about a second") << true;
    QTest::newRow("each cut at the whole-time bound") << false;
}

// A thread names pictures on 40 addresses of their own, each trickled, and a bubble waits for
// every one: no more than MaxRunning connections are open at the peers at once, and the others
// go out as those end, each once. One that nobody waits for any more while it waits its turn
// is dropped at once and never asked.
void PeerFetcherTest::waitedDownloadsTakeTurnsWithinTheBoundOnRunning()
{
    QFETCH(bool, whole);
    const int peerCount = 40;
    const int bound = 1500;
    m_fetcher->setWholeTime(bound);
    // Each waits for a place to free, not for a slow one to give its place up.
    m_fetcher->setContendedTime(60000);
    OwnPeers peers;
    // A connection the client has just closed still counts at its peer until the peer reads the
    // close, maybe after the next one arrived: a count is taken as held when two samples 5 ms
    // apart agree on it.
    int mostOpen = 0;
    int before = 0;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] {
        const int now = peers.open();
        mostOpen = std::max(mostOpen, std::min(now, before));
        before = now;
    });
    sampler.start(5);

    const HttpReply reply = whole ? HttpReply::raw(200, m_png, "image/png").trickled(m_png.size() / 8 + 1, 100)
                                  : HttpReply::raw(200, m_png + QByteArray(64 * 1024, '\0'), "image/png")
                                        .trickled(1, 200);
    const PictureShape shape = PictureShape::fitting(QSize(240, 240), 8);
    std::vector<std::unique_ptr<QObject>> bubbles;
    int shown = 0;
    int failed = 0;
    QStringList errors;
    for (int i = 0; i < peerCount; ++i) {
        const QString address = peers.add(reply);
        QVERIFY(!address.isEmpty());
        bubbles.push_back(std::make_unique<QObject>());
        QVERIFY(m_fetcher->picture(address, PeerContent::Picture, shape, bubbles.back().get(),
                                   [&](const QPixmap &picture, const QString &error) {
                                       ++(picture.isNull() ? failed : shown);
                                       if (!error.isEmpty())
                                           errors.append(error);
                                   }));
    }
    QCOMPARE(m_fetcher->downloadsInFlight(), peerCount);
    QTRY_COMPARE_WITH_TIMEOUT(m_fetcher->queuedPictures(), peerCount - PeerFetcher::MaxRunning, 5000);
    // The last bubble goes before its turn.
    bubbles.pop_back();
    QCOMPARE(m_fetcher->downloadsInFlight(), peerCount - 1);
    QCOMPARE(m_fetcher->queuedPictures(), peerCount - 1 - PeerFetcher::MaxRunning);

    // Three turns, each within the whole-time bound.
    QTRY_COMPARE_WITH_TIMEOUT(shown + failed, peerCount - 1, 3 * bound + 20000);
    sampler.stop();
    QVERIFY2(mostOpen <= PeerFetcher::MaxRunning, qPrintable(QString::number(mostOpen)));
    QVERIFY2(mostOpen >= PeerFetcher::MaxRunning - 2, qPrintable(QString::number(mostOpen)));
    QCOMPARE(m_fetcher->downloadsInFlight(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(peers.open(), 0, 5000);
    for (int i = 0; i < peerCount - 1; ++i)
        QCOMPARE(peers.at(i).requestCount(), 1);
    QCOMPARE(peers.at(peerCount - 1).requestCount(), 0);
    if (whole) {
        QVERIFY2(failed == 0, qPrintable(errors.join(QLatin1Char('\n'))));
        return;
    }
    QCOMPARE(shown, 0);
    QCOMPARE(errors.filter(QStringLiteral("not whole within 1.5 s")).size(), peerCount - 1);
}

void PeerFetcherTest::aGoodHostIsServedWhileAPeerTricklesFromOneHostOrMany_data()
{
    QTest::addColumn<int>("hosts");
    QTest::newRow("16 pictures from one host") << 1;
    QTest::newRow("16 pictures from 16 ports") << 16;
}

// A peer names 16 pictures and sends each a byte every 200 ms, on one host or on 16 ports, which
// the network stack takes for 16 hosts. One host gets no more places than its connections serve,
// and the others wait unasked, dying of no bound meanwhile; many hosts hold every place until the
// slowest gives its place up to an avatar in view, to be asked again once a place is free, not
// taken as failed. Either way the avatar, on another host that answers at once, comes within
// seconds, not at the bound on a download's whole time. One that never went out is asked for when shown again.
void PeerFetcherTest::aGoodHostIsServedWhileAPeerTricklesFromOneHostOrMany()
{
    QFETCH(int, hosts);
    const int pictures = 16;
    // Shorter than the wait below: a request held back unsent would meet it.
    const int noData = 1500;
    m_fetcher->setTimeout(noData);
    OwnPeers peers;
    for (int i = 0; i < hosts; ++i)
        QVERIFY(peers.addPeer());
    const HttpReply trickled = HttpReply::raw(200, QByteArray(64 * 1024, 'p'), "image/png").trickled(1, 200);
    const PictureShape shape = PictureShape::fitting(QSize(240, 240), 8);
    std::vector<std::unique_ptr<QObject>> bubbles;
    QStringList paths;
    QStringList addresses;
    std::vector<std::optional<QString>> ends(pictures);
    int ended = 0;
    for (int i = 0; i < pictures; ++i) {
        HttpTestServer &peer = peers.at(i % hosts);
        paths << QStringLiteral("/slow-%1.png").arg(i);
        addresses << peer.baseUrl() + paths.last().mid(1);
        peer.route("GET", paths.last(), trickled);
        bubbles.push_back(std::make_unique<QObject>());
        QVERIFY(m_fetcher->picture(addresses.last(), PeerContent::Picture, shape, bubbles.back().get(),
                                   [&ends, &ended, i](const QPixmap &, const QString &error) {
                                       ends[i] = error;
                                       ++ended;
                                   }));
    }
    const int served = std::min(pictures, hosts * PeerFetcher::MaxPerHost);
    QTRY_COMPARE_WITH_TIMEOUT(peers.open(), served, 10000);

    m_server->route("GET", QStringLiteral("/face.png"), HttpReply::raw(200, m_png, "image/png"));
    QLabel avatar;
    avatar.show();
    QPixmap face;
    int endedBeforeFace = -1;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_fetcher->picture(url("face.png"), PeerContent::Avatar, PictureShape::covering(36, 6), &avatar,
                               [&](const QPixmap &picture, const QString &) {
                                   face = picture;
                                   endedBeforeFace = ended;
                               }));
    // Far short of the low-speed window, let alone the whole-time bound it waited for before.
    QTRY_VERIFY_WITH_TIMEOUT(!face.isNull(), PeerFetcher::ContendedTime + 9000);
    const qint64 faceAfter = clock.elapsed();
    QVERIFY2(faceAfter < PeerFetcher::LowSpeedTime, qPrintable(QString::number(faceAfter)));
    // On one host the avatar's own host had room; of 16 hosts, the slowest gave its place up.
    QCOMPARE(endedBeforeFace, 0);
    const auto asked = [&peers, &paths, hosts](int i) {
        int count = 0;
        for (const ZvTest::HttpRequestRecord &request : peers.at(i % hosts).requests())
            count += request.path == paths.at(i) ? 1 : 0;
        return count;
    };
    const auto askedTwice = [&] {
        int twice = 0;
        for (int i = 0; i < pictures; ++i)
            twice += asked(i) == 2 ? 1 : 0;
        return twice;
    };
    // The one that gave its place up is asked again once the avatar's place is free.
    if (hosts > 1)
        QTRY_COMPARE_WITH_TIMEOUT(askedTwice(), 1, 10000);

    // Past the no-data bound nothing ended: the queued ones were never sent.
    QTest::qWait(noData + 1000);
    QCOMPARE(ended, 0);
    QTRY_COMPARE_WITH_TIMEOUT(peers.open(), served, 5000);
    QCOMPARE(m_fetcher->queuedPictures(), pictures - served);
    for (int i = 0; i < pictures; ++i)
        QVERIFY(asked(i) == (i < served ? 1 : 0) || (hosts > 1 && asked(i) == 2));
    if (hosts > 1)
        return;

    // The peer now serves every picture whole. The thread is left and shown again.
    bubbles.clear();
    QCOMPARE(m_fetcher->queuedPictures(), 0);
    for (int i = 0; i < pictures; ++i)
        peers.at(i % hosts).route("GET", paths.at(i), HttpReply::raw(200, m_png, "image/png"));
    const auto askAgain = [&](int i) -> std::optional<QPixmap> {
        QObject bubble;
        std::optional<QPixmap> shown;
        if (!m_fetcher->picture(addresses.at(i), PeerContent::Picture, shape, &bubble,
                                [&shown](const QPixmap &picture, const QString &) { shown = picture; }))
            return std::nullopt;
        if (!QTest::qWaitFor([&shown] { return shown.has_value(); }, 10000))
            return std::nullopt;
        return shown;
    };
    // The last was queued from the start: it is asked for, through a place the ones left
    // behind give up, and shown.
    const std::optional<QPixmap> shown = askAgain(pictures - 1);
    QVERIFY(shown);
    QVERIFY(!shown->isNull());
    QCOMPARE(asked(pictures - 1), 1);
}

void PeerFetcherTest::anAvatarIsNotHeldBehindPicturesTrickledOnManyHosts_data()
{
    QTest::addColumn<int>("hosts");
    QTest::addColumn<bool>("busy");
    QTest::newRow("24 ports") << 24 << false;
    QTest::newRow("40 ports") << 40 << false;
    QTest::newRow("40 ports, asked anew, more named meanwhile") << 40 << true;
}

// A peer names a picture on each of many ports and sends each body at 1.6 KB/s, above the
// low-speed bound, so no bound ends them for minutes. An avatar in view on an idle host, asked
// once every picture has gone out, comes about as soon as it does beside ports that serve their
// pictures at once; once its place is free a picture that waited goes out, and none
// is taken as failed. Busy: the bubbles are made anew and ask again, the avatar's host has just
// served another picture, and the peer names new pictures on new ports faster than places turn
// over while the avatar waits; it still goes before all of them.
void PeerFetcherTest::anAvatarIsNotHeldBehindPicturesTrickledOnManyHosts()
{
    QFETCH(int, hosts);
    QFETCH(bool, busy);
    // How long a download holds its place before it may give it up, shortened for the test.
    const int slice = 300;
    const int missed = 60000;
    m_server->route("GET", QStringLiteral("/face.png"), HttpReply::raw(200, m_png, "image/png"));
    m_server->route("GET", QStringLiteral("/other.png"), HttpReply::raw(200, m_png, "image/png"));
    const PictureShape shape = PictureShape::fitting(QSize(240, 240), 8);
    int failed = 0;
    int askedAgain = 0;
    int round = 0;
    const auto side = [&](bool trickled) -> qint64 {
        ++round;
        QNetworkAccessManager manager;
        PeerFetcher fetcher(&manager);
        fetcher.setContendedTime(slice);
        OwnPeers peers;
        std::vector<std::unique_ptr<QObject>> bubbles;
        QStringList addresses;
        const HttpReply reply = trickled
            ? HttpReply::raw(200, m_png + QByteArray(64 * 1024, '\0'), "image/png").trickled(160, 100)
            : HttpReply::raw(200, m_png, "image/png");
        const auto ask = [&](const QString &address) {
            bubbles.push_back(std::make_unique<QObject>());
            fetcher.picture(address, PeerContent::Picture, shape, bubbles.back().get(),
                            [&failed, trickled](const QPixmap &picture, const QString &) {
                                failed += trickled || picture.isNull() ? 1 : 0;
                            });
        };
        for (int i = 0; i < hosts; ++i) {
            addresses << peers.add(reply);
            if (addresses.last().isEmpty())
                return missed;
            ask(addresses.last());
        }
        const auto requests = [&peers] {
            int count = 0;
            for (const auto &peer : peers.peers)
                count += peer->requestCount();
            return count;
        };
        // Every place is taken; the rest wait behind the trickled ones.
        (void)QTest::qWaitFor([&] { return requests() >= std::min(hosts, PeerFetcher::MaxRunning); }, 20000);
        QTest::qWait(2 * slice);
        QTimer namer;
        if (busy) {
            // The avatar's host is given a place after every port was.
            QLabel row;
            row.show();
            bool other = false;
            fetcher.picture(url(QStringLiteral("other.png?round=%1").arg(round)), PeerContent::Avatar,
                            PictureShape::covering(36, 6), &row,
                            [&other](const QPixmap &, const QString &) { other = true; });
            if (!QTest::qWaitFor([&other] { return other; }, 15000))
                return missed;
            // Bubbles made anew: each picture asked again by a bubble of its own.
            bubbles.clear();
            for (const QString &address : std::as_const(addresses))
                ask(address);
            connect(&namer, &QTimer::timeout, this, [&] {
                const QString address = peers.add(reply);
                if (!address.isEmpty())
                    ask(address);
            });
        }
        QLabel avatar;
        avatar.show();
        bool face = false;
        const int before = requests();
        QElapsedTimer clock;
        clock.start();
        fetcher.picture(url(QStringLiteral("face.png?round=%1").arg(round)), PeerContent::Avatar,
                        PictureShape::covering(36, 6), &avatar,
                        [&face](const QPixmap &picture, const QString &) { face = !picture.isNull(); });
        namer.start(slice / 8);
        const bool came = QTest::qWaitFor([&face] { return face; }, 15000);
        namer.stop();
        if (!came)
            return missed;
        const qint64 took = clock.elapsed();
        if (trickled) {
            // A place is free again: a picture that waited for one, or gave its own up, goes out.
            (void)QTest::qWaitFor([&] { return requests() > before; }, 10000);
            askedAgain += requests() > before ? 1 : 0;
        }
        bubbles.clear();
        return took;
    };
    // The avatar may wait until some download has held its place for the slice.
    const ZvTest::Costs costs =
        ZvTest::compareInterleaved(3, 3, slice + 500, [&] { return side(false); }, [&] { return side(true); });
    QVERIFY2(costs.held(), qPrintable(costs.describe("beside idle ports", "beside trickling ports")));
    QCOMPARE(failed, 0);
    QVERIFY(askedAgain > 0);
}

// Every place is held by pictures the user does not see that come four times faster than one a
// bubble in view waits for, and the peer names another picture on a host of its own four times a
// slice, faster than places turn over. The slow one gets a place within a slice or two and keeps
// it: it ends about as soon as it would alone, and its host is not asked for it again and again.
void PeerFetcherTest::aSlowPictureThatGaveItsPlaceUpStillComes()
{
    const int slice = 400;
    m_fetcher->setContendedTime(slice);
    OwnPeers peers;
    const PictureShape shape = PictureShape::fitting(QSize(240, 240), 8);
    // 8 KB/s each, for minutes.
    const HttpReply rival =
        HttpReply::raw(200, m_png + QByteArray(1024 * 1024, '\0'), "image/png").trickled(800, 100);
    std::vector<std::unique_ptr<QObject>> bubbles;
    const auto askRival = [&] {
        const QString address = peers.add(rival);
        bubbles.push_back(std::make_unique<QObject>());
        return !address.isEmpty()
            && m_fetcher->picture(address, PeerContent::Picture, shape, bubbles.back().get(),
                                  [](const QPixmap &, const QString &) {});
    };
    for (int i = 0; i < PeerFetcher::MaxRunning; ++i)
        QVERIFY(askRival());
    QTRY_COMPARE_WITH_TIMEOUT(peers.open(), PeerFetcher::MaxRunning, 10000);

    // 2 KB/s, above the low-speed bound: whole in about 3.3 s alone.
    const QByteArray body = m_png + QByteArray(6 * 1024, '\0');
    const qint64 alone = body.size() * 100 / 200;
    HttpTestServer *wanted = peers.addPeer();
    QVERIFY(wanted);
    wanted->route("GET", QStringLiteral("/wanted.png"), HttpReply::raw(200, body, "image/png").trickled(200, 100));
    QLabel bubble;
    bubble.show();
    std::optional<QPixmap> shown;
    QString error;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_fetcher->picture(wanted->baseUrl() + QStringLiteral("wanted.png"), PeerContent::Picture, shape, &bubble,
                               [&](const QPixmap &picture, const QString &why) {
                                   shown = picture;
                                   error = why;
                               }));
    QTimer namer;
    connect(&namer, &QTimer::timeout, this, [&] { (void)askRival(); });
    namer.start(slice / 4);
    // Asked again on every give-up, for ever, it never ends: the wait is bounded.
    const qint64 bound = 2 * alone + 8 * slice + 5000;
    (void)QTest::qWaitFor([&] { return shown.has_value(); }, int(bound));
    namer.stop();
    const QString figures = QStringLiteral("%1 ms (alone about %2 ms), its host asked %3 times, %4 pictures named")
                                .arg(clock.elapsed())
                                .arg(alone)
                                .arg(wanted->requestCount())
                                .arg(bubbles.size());
    QVERIFY2(shown.has_value(), qPrintable(figures));
    QVERIFY2(!shown->isNull(), qPrintable(error));
    QVERIFY2(wanted->requestCount() <= 1 + PeerFetcher::MaxGiveUps, qPrintable(figures));
    bubbles.clear();
}

// Pictures on one host wait for its places, held by pictures the user does not see. A label
// in view gets a place, one scrolled away waits until the window shows it. Once every place is
// held by what the user sees, a click on a picture on its way still brings it at once: it takes
// the place of the one asked latest, which waits in its turn, before one asked after it.
void PeerFetcherTest::whatTheUserSeesOrClickedGoesFirst()
{
    const int slice = 300;
    m_fetcher->setContendedTime(slice);
    const PictureShape shape = PictureShape::fitting(QSize(240, 240), 8);
    const HttpReply trickled =
        HttpReply::raw(200, m_png + QByteArray(1024 * 1024, '\0'), "image/png").trickled(160, 100);
    const HttpReply held = HttpReply::raw(200, m_png, "image/png").held();
    std::vector<std::unique_ptr<QObject>> unseen;
    for (int i = 0; i < PeerFetcher::MaxPerHost; ++i) {
        m_server->route("GET", QStringLiteral("/unseen-%1.png").arg(i), trickled);
        unseen.push_back(std::make_unique<QObject>());
        QVERIFY(m_fetcher->picture(url(QStringLiteral("unseen-%1.png").arg(i)), PeerContent::Picture, shape,
                                   unseen.back().get(), [](const QPixmap &, const QString &) {}));
    }
    QVERIFY(m_server->waitForRequests(PeerFetcher::MaxPerHost));

    // A thread of two pictures, the upper scrolled away.
    QScrollArea area;
    area.resize(300, 200);
    auto *column = new QWidget;
    column->resize(280, 2000);
    auto *above = new QLabel(column);
    above->setGeometry(0, 0, 240, 240);
    auto *below = new QLabel(column);
    below->setGeometry(0, 1700, 240, 240);
    area.setWidget(column);
    area.show();
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    QVERIFY(!below->visibleRegion().isEmpty());
    QVERIFY(above->visibleRegion().isEmpty());
    for (const QString &path : {QStringLiteral("/above.png"), QStringLiteral("/below.png")})
        m_server->route("GET", path, held);
    const auto asked = [this](const QString &path) {
        const QList<ZvTest::HttpRequestRecord> requests = m_server->requests();
        return std::count_if(requests.cbegin(), requests.cend(),
                             [&path](const ZvTest::HttpRequestRecord &request) { return request.path == path; });
    };
    QVERIFY(m_fetcher->picture(url("above.png"), PeerContent::Picture, shape, above,
                               [](const QPixmap &, const QString &) {}));
    QVERIFY(m_fetcher->picture(url("below.png"), PeerContent::Picture, shape, below,
                               [](const QPixmap &, const QString &) {}));
    QTRY_COMPARE_WITH_TIMEOUT(asked(QStringLiteral("/below.png")), 1, slice + 5000);
    QTest::qWait(3 * slice);
    QCOMPARE(asked(QStringLiteral("/above.png")), 0);
    // The window grows to show the whole thread.
    area.resize(300, 2100);
    QVERIFY(!above->visibleRegion().isEmpty() && !below->visibleRegion().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(asked(QStringLiteral("/above.png")), 1, slice + 5000);

    // Every place is now held by what the user sees: two wait, until one is clicked.
    std::vector<std::unique_ptr<QLabel>> seen;
    for (int i = 0; i < PeerFetcher::MaxPerHost - 2; ++i) {
        m_server->route("GET", QStringLiteral("/seen-%1.png").arg(i), held);
        seen.push_back(std::make_unique<QLabel>());
        seen.back()->show();
        QVERIFY(m_fetcher->picture(url(QStringLiteral("seen-%1.png").arg(i)), PeerContent::Picture, shape,
                                   seen.back().get(), [](const QPixmap &, const QString &) {}));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_server->heldCount(), PeerFetcher::MaxPerHost, 4 * slice + 10000);
    QLabel first;
    QLabel clicked;
    for (QLabel *label : {&first, &clicked}) {
        label->show();
        m_server->route("GET", QStringLiteral("/%1.png").arg(label == &first ? "first" : "clicked"), held);
    }
    QVERIFY(m_fetcher->picture(url("first.png"), PeerContent::Picture, shape, &first,
                               [](const QPixmap &, const QString &) {}));
    QVERIFY(m_fetcher->picture(url("clicked.png"), PeerContent::Picture, shape, &clicked,
                               [](const QPixmap &, const QString &) {}));
    QTest::qWait(3 * slice);
    QCOMPARE(asked(QStringLiteral("/first.png")) + asked(QStringLiteral("/clicked.png")), 0);
    m_fetcher->raise(&clicked);
    QTRY_COMPARE_WITH_TIMEOUT(asked(QStringLiteral("/clicked.png")), 1, 5000);
    const QString latest = QStringLiteral("/seen-%1.png").arg(PeerFetcher::MaxPerHost - 3);
    // In the place of another: the host holds no more connections than before.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), PeerFetcher::MaxPerHost, 5000);
    QCOMPARE(asked(latest), 1);
    QTest::qWait(3 * slice);
    QCOMPARE(asked(QStringLiteral("/first.png")), 0);
    // A place frees: the one that gave its place up goes before the one asked after it.
    m_server->release(0);
    QTRY_COMPARE_WITH_TIMEOUT(asked(latest), 2, 5000);
    QTest::qWait(3 * slice);
    QCOMPARE(asked(QStringLiteral("/first.png")), 0);
    m_server->releaseAll();
    unseen.clear();
}

// Pictures the user does not see hold a host's places. In a thread, six pictures in view take
// them; one asked before them, scrolled away, waits. Scrolled back to the top, it takes the place
// of one of the six, now off screen, at once, and so does one asked after the six, in view beside
// it: the six only passed through the view. The first place that frees goes back to one of them.
void PeerFetcherTest::aPictureOnScreenTakesThePlaceOfOnesThatPassedThroughTheView()
{
    const int slice = 300;
    m_fetcher->setContendedTime(slice);
    const PictureShape shape = PictureShape::fitting(QSize(240, 240), 8);
    const HttpReply trickled =
        HttpReply::raw(200, m_png + QByteArray(1024 * 1024, '\0'), "image/png").trickled(160, 100);
    std::vector<std::unique_ptr<QObject>> unseen;
    for (int i = 0; i < PeerFetcher::MaxPerHost; ++i) {
        m_server->route("GET", QStringLiteral("/unseen-%1.png").arg(i), trickled);
        unseen.push_back(std::make_unique<QObject>());
        QVERIFY(m_fetcher->picture(url(QStringLiteral("unseen-%1.png").arg(i)), PeerContent::Picture, shape,
                                   unseen.back().get(), [](const QPixmap &, const QString &) {}));
    }
    QVERIFY(m_server->waitForRequests(PeerFetcher::MaxPerHost));

    // Bubbles 40 px high: the earlier two at the top, the six far below, in view.
    QScrollArea area;
    area.resize(300, 300);
    auto *column = new QWidget;
    column->resize(280, 1400);
    const auto bubble = [column](int y) {
        auto *label = new QLabel(column);
        label->setGeometry(0, y, 240, 40);
        return label;
    };
    QLabel *earlier = bubble(0);
    QLabel *later = bubble(40);
    QList<QLabel *> six;
    for (int i = 0; i < PeerFetcher::MaxPerHost; ++i)
        six << bubble(1000 + 40 * i);
    area.setWidget(column);
    area.show();
    area.verticalScrollBar()->setValue(1000);
    QVERIFY(!six.constLast()->visibleRegion().isEmpty());
    QVERIFY(earlier->visibleRegion().isEmpty());
    const auto asked = [this](const QString &path) {
        const QList<ZvTest::HttpRequestRecord> requests = m_server->requests();
        return int(std::count_if(requests.cbegin(), requests.cend(),
                                 [&path](const ZvTest::HttpRequestRecord &request) { return request.path == path; }));
    };
    const auto askedSix = [&] {
        int count = 0;
        for (int i = 0; i < PeerFetcher::MaxPerHost; ++i)
            count += asked(QStringLiteral("/six-%1.png").arg(i));
        return count;
    };
    // Whole about a second after it goes out.
    m_server->route("GET", QStringLiteral("/earlier.png"),
                    HttpReply::raw(200, m_png, "image/png").trickled(int(m_png.size()) / 4 + 1, 250));
    m_server->route("GET", QStringLiteral("/later.png"), HttpReply::raw(200, m_png, "image/png").held());
    bool earlierShown = false;
    QVERIFY(m_fetcher->picture(url("earlier.png"), PeerContent::Picture, shape, earlier,
                               [&earlierShown](const QPixmap &picture, const QString &) { earlierShown = !picture.isNull(); }));
    for (int i = 0; i < PeerFetcher::MaxPerHost; ++i) {
        m_server->route("GET", QStringLiteral("/six-%1.png").arg(i), HttpReply::raw(200, m_png, "image/png").heldAfter(0));
        QVERIFY(m_fetcher->picture(url(QStringLiteral("six-%1.png").arg(i)), PeerContent::Picture, shape, six.at(i),
                                   [](const QPixmap &, const QString &) {}));
    }
    QTRY_COMPARE_WITH_TIMEOUT(askedSix(), PeerFetcher::MaxPerHost, 4 * slice + 10000);
    QCOMPARE(asked(QStringLiteral("/earlier.png")), 0);

    // Back to the top.
    area.verticalScrollBar()->setValue(0);
    QVERIFY(!earlier->visibleRegion().isEmpty() && six.constFirst()->visibleRegion().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(asked(QStringLiteral("/earlier.png")), 1, slice + 5000);
    QVERIFY(m_fetcher->picture(url("later.png"), PeerContent::Picture, shape, later,
                               [](const QPixmap &, const QString &) {}));
    QTRY_COMPARE_WITH_TIMEOUT(asked(QStringLiteral("/later.png")), 1, slice + 5000);
    QTRY_VERIFY_WITH_TIMEOUT(earlierShown, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(askedSix(), PeerFetcher::MaxPerHost + 1, 5000);
    QTest::qWait(3 * slice);
    QCOMPARE(askedSix(), PeerFetcher::MaxPerHost + 1);
    QCOMPARE(asked(QStringLiteral("/later.png")), 1);
    m_server->releaseAll();
    unseen.clear();
}

void PeerFetcherTest::aWaitingPictureKeepsItsTurn_data()
{
    QTest::addColumn<QString>("kept");
    QTest::newRow("one the user was shown goes before one never shown asked before it") << "shown";
    QTest::newRow("asked again by a second widget") << "asked again";
    QTest::newRow("after giving its place up") << "gave up";
}

// Every place is held by a picture in view, each on a host of its own, so none gives its place
// up. Two pictures wait, each on a host of its own too; the one that keeps its turn gets the place
// that frees first: one the user was shown goes before one never shown asked before it, one asked
// again by another widget keeps the turn of its first ask, and one that gave its place up to a
// click keeps its own turn before one asked after it.
void PeerFetcherTest::aWaitingPictureKeepsItsTurn()
{
    QFETCH(QString, kept);
    const PictureShape shape = PictureShape::fitting(QSize(240, 240), 8);
    const HttpReply held = HttpReply::raw(200, m_png, "image/png").held();
    OwnPeers peers;
    const auto ask = [&](QObject *context) {
        const QString address = peers.add(held);
        return !address.isEmpty()
            && m_fetcher->picture(address, PeerContent::Picture, shape, context, [](const QPixmap &, const QString &) {});
    };
    const auto askAgain = [&](int peer, QObject *context) {
        return m_fetcher->picture(peers.at(peer).baseUrl() + QStringLiteral("slow.png"), PeerContent::Picture, shape,
                                  context, [](const QPixmap &, const QString &) {});
    };
    std::vector<std::unique_ptr<QLabel>> holders;
    for (int i = 0; i < PeerFetcher::MaxRunning; ++i) {
        holders.push_back(std::make_unique<QLabel>());
        holders.back()->show();
        QVERIFY(ask(holders.back().get()));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_fetcher->sentPictures(), PeerFetcher::MaxRunning, 10000);
    const auto asked = [&peers](int peer) { return peers.at(peer).requestCount(); };

    const int askedFirst = PeerFetcher::MaxRunning;
    QObject one;
    QObject other;
    QLabel label;
    QLabel clicked;
    int first = askedFirst;
    int second = askedFirst + 1;
    if (kept == QLatin1String("shown")) {
        QVERIFY(ask(&one));
        label.show();
        QVERIFY(ask(&label));
        // The turn on which the fetcher looks at what waits, then the user scrolls it away.
        QCoreApplication::sendPostedEvents(m_fetcher.get(), QEvent::MetaCall);
        label.hide();
        std::swap(first, second);
    } else if (kept == QLatin1String("asked again")) {
        QVERIFY(ask(&one));
        QVERIFY(ask(&other));
        QVERIFY(askAgain(askedFirst, &label));
    } else {
        label.show();
        QVERIFY(ask(&label));
        clicked.show();
        QVERIFY(ask(&clicked));
        m_fetcher->raise(&clicked);
        // In the place of the holder asked latest.
        QTRY_COMPARE_WITH_TIMEOUT(asked(askedFirst + 1), 1, 5000);
        first = PeerFetcher::MaxRunning - 1;
        second = askedFirst;
    }
    QTest::qWait(300);
    const int before = asked(first);
    QCOMPARE(asked(second), 0);
    peers.at(0).release(0);
    QTRY_COMPARE_WITH_TIMEOUT(asked(first) + asked(second), before + 1, 5000);
    QCOMPARE(asked(first), before + 1);
    holders.clear();
}

void PeerFetcherTest::anAddressFailedAndForgottenGoesAfterNewOnes_data()
{
    QTest::addColumn<bool>("inView");
    QTest::newRow("out of view") << false;
    QTest::newRow("in view") << true;
}

// A thread of 40 pictures that failed is shown again after their failures were forgotten,
// with a new sender's avatar and a new picture, all on the thread's host: the new ones are asked
// within 2 s, and the old ones wait behind them.
void PeerFetcherTest::anAddressFailedAndForgottenGoesAfterNewOnes()
{
    QFETCH(bool, inView);
    qint64 now = 1000;
    m_fetcher->setClock([&now] { return now; });
    const int old = 40;
    const PictureShape shape = PictureShape::fitting(QSize(240, 240), 8);
    const auto context = [inView] {
        auto label = std::make_unique<QLabel>();
        if (inView)
            label->show();
        return label;
    };
    std::vector<std::unique_ptr<QLabel>> bubbles;
    int failed = 0;
    for (int i = 0; i < old; ++i) {
        m_server->route("GET", QStringLiteral("/old-%1.png").arg(i), HttpReply::raw(503, "busy", "text/plain"));
        bubbles.push_back(context());
        QVERIFY(m_fetcher->picture(url(QStringLiteral("old-%1.png").arg(i)), PeerContent::Picture, shape,
                                   bubbles.back().get(),
                                   [&failed](const QPixmap &picture, const QString &) { failed += picture.isNull(); }));
    }
    QTRY_COMPARE_WITH_TIMEOUT(failed, old, 20000);
    bubbles.clear();

    // Forgotten; the peer now trickles each for minutes.
    now += PeerFetcher::FailureMemory;
    const HttpReply trickled =
        HttpReply::raw(200, m_png + QByteArray(1024 * 1024, '\0'), "image/png").trickled(160, 100);
    for (int i = 0; i < old; ++i) {
        m_server->route("GET", QStringLiteral("/old-%1.png").arg(i), trickled);
        bubbles.push_back(context());
        QVERIFY(m_fetcher->picture(url(QStringLiteral("old-%1.png").arg(i)), PeerContent::Picture, shape,
                                   bubbles.back().get(), [](const QPixmap &, const QString &) {}));
    }
    m_server->route("GET", QStringLiteral("/new-face.png"), HttpReply::raw(200, m_png, "image/png"));
    m_server->route("GET", QStringLiteral("/new.png"), HttpReply::raw(200, m_png, "image/png"));
    const auto avatar = context();
    const auto picture = context();
    bool face = false;
    bool shown = false;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_fetcher->picture(url("new-face.png"), PeerContent::Avatar, PictureShape::covering(36, 6), avatar.get(),
                               [&face](const QPixmap &picture, const QString &) { face = !picture.isNull(); }));
    QVERIFY(m_fetcher->picture(url("new.png"), PeerContent::Picture, shape, picture.get(),
                               [&shown](const QPixmap &picture, const QString &) { shown = !picture.isNull(); }));
    QTRY_VERIFY_WITH_TIMEOUT(face && shown, 2000);
    QVERIFY2(clock.elapsed() <= 2000, qPrintable(QString::number(clock.elapsed())));
    bubbles.clear();
}

// Six pictures the user does not see hold their host's places, one slower than the rest, and
// the user looks at a picture on the host three times. The slowest gives its place up twice, then
// keeps it: the third waits for a place to free. Its whole-time bound counts every request it
// made, so it fails at the bound from its first request, not from its last.
void PeerFetcherTest::aPictureGivesItsPlaceUpAtMostTwiceWithinOneWholeTime()
{
    const int slice = 1000;
    const int bound = 7000;
    m_fetcher->setContendedTime(slice);
    m_fetcher->setWholeTime(bound);
    const PictureShape shape = PictureShape::fitting(QSize(240, 240), 8);
    const QByteArray endless = m_png + QByteArray(1024 * 1024, '\0');
    // 1.2 KB/s, and 2.4 KB/s for the others: all above the low-speed bound.
    m_server->route("GET", QStringLiteral("/slowest.png"), HttpReply::raw(200, endless, "image/png").trickled(120, 100));
    std::vector<std::unique_ptr<QObject>> unseen;
    QElapsedTimer clock;
    clock.start();
    std::optional<QString> slowestEnd;
    qint64 slowestEndedAt = 0;
    unseen.push_back(std::make_unique<QObject>());
    QVERIFY(m_fetcher->picture(url("slowest.png"), PeerContent::Picture, shape, unseen.back().get(),
                               [&](const QPixmap &, const QString &error) {
                                   slowestEnd = error;
                                   slowestEndedAt = clock.elapsed();
                               }));
    for (int i = 1; i < PeerFetcher::MaxPerHost; ++i) {
        m_server->route("GET", QStringLiteral("/other-%1.png").arg(i),
                        HttpReply::raw(200, endless, "image/png").trickled(240, 100));
        unseen.push_back(std::make_unique<QObject>());
        QVERIFY(m_fetcher->picture(url(QStringLiteral("other-%1.png").arg(i)), PeerContent::Picture, shape,
                                   unseen.back().get(), [](const QPixmap &, const QString &) {}));
    }
    const auto asked = [this](const QString &path) {
        const QList<ZvTest::HttpRequestRecord> requests = m_server->requests();
        return int(std::count_if(requests.cbegin(), requests.cend(),
                                 [&path](const ZvTest::HttpRequestRecord &request) { return request.path == path; }));
    };
    QVERIFY(m_server->waitForRequests(PeerFetcher::MaxPerHost));
    std::vector<std::unique_ptr<QLabel>> seen;
    std::vector<qint64> cameAt;
    for (int round = 1; round <= PeerFetcher::MaxGiveUps + 1; ++round) {
        // Once its current request has gone out long enough to tell its pace.
        QTRY_COMPARE_WITH_TIMEOUT(asked(QStringLiteral("/slowest.png")), round, 10000);
        QTest::qWait(slice * 3 / 2);
        const QString path = QStringLiteral("/seen-%1.png").arg(round);
        m_server->route("GET", path, HttpReply::raw(200, m_png, "image/png"));
        seen.push_back(std::make_unique<QLabel>());
        seen.back()->show();
        cameAt.push_back(-1);
        QVERIFY(m_fetcher->picture(url(path.mid(1)), PeerContent::Picture, shape, seen.back().get(),
                                   [&cameAt, round, &clock](const QPixmap &picture, const QString &) {
                                       cameAt[round - 1] = picture.isNull() ? -2 : clock.elapsed();
                                   }));
        if (round <= PeerFetcher::MaxGiveUps)
            QTRY_VERIFY_WITH_TIMEOUT(cameAt.back() >= 0, 5000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(slowestEnd.has_value(), 2 * bound + 10000);
    QTRY_VERIFY_WITH_TIMEOUT(cameAt.back() >= 0, bound + 10000);
    const QString figures = QStringLiteral("asked %1 times, failed at %2 ms: %3")
                                .arg(asked(QStringLiteral("/slowest.png")))
                                .arg(slowestEndedAt)
                                .arg(slowestEnd.value_or(QString()));
    QVERIFY2(asked(QStringLiteral("/slowest.png")) == 1 + PeerFetcher::MaxGiveUps, qPrintable(figures));
    QVERIFY2(slowestEnd->contains(QStringLiteral("not whole within 7 s")), qPrintable(figures));
    // Its requests ran the bound between them; it waited little for its places back.
    QVERIFY2(slowestEndedAt < bound + slice, qPrintable(figures));
    unseen.clear();
}

// A place that frees goes to the host that waited longest, from its last place or from when it
// asked: pictures a peer names on new hosts, however many, do not go before an avatar asked
// earlier on a host that had a place before them.
void PeerFetcherTest::aHostNamedLaterDoesNotGoFirst()
{
    // Places free only as downloads end.
    m_fetcher->setContendedTime(600000);
    m_server->route("GET", QStringLiteral("/first.png"), HttpReply::raw(200, m_png, "image/png"));
    // Held, so that its place does not free for the next.
    m_server->route("GET", QStringLiteral("/face.png"), HttpReply::raw(200, m_png, "image/png").held());
    const PictureShape avatarShape = PictureShape::covering(36, 6);
    QObject row;
    bool first = false;
    QVERIFY(m_fetcher->picture(url("first.png"), PeerContent::Avatar, avatarShape, &row,
                               [&first](const QPixmap &, const QString &) { first = true; }));
    QTRY_VERIFY(first);

    OwnPeers peers;
    const HttpReply held = HttpReply::raw(200, m_png, "image/png").heldAfter(0);
    const PictureShape shape = PictureShape::fitting(QSize(240, 240), 8);
    std::vector<std::unique_ptr<QObject>> bubbles;
    const auto ask = [&] {
        const QString address = peers.add(held);
        bubbles.push_back(std::make_unique<QObject>());
        return !address.isEmpty()
            && m_fetcher->picture(address, PeerContent::Picture, shape, bubbles.back().get(),
                                  [](const QPixmap &, const QString &) {});
    };
    for (int i = 0; i < PeerFetcher::MaxRunning; ++i)
        QVERIFY(ask());
    QTRY_COMPARE_WITH_TIMEOUT(peers.open(), PeerFetcher::MaxRunning, 10000);
    QObject avatar;
    bool face = false;
    QVERIFY(m_fetcher->picture(url("face.png"), PeerContent::Avatar, avatarShape, &avatar,
                               [&face](const QPixmap &picture, const QString &) { face = !picture.isNull(); }));
    const int named = 8;
    for (int i = 0; i < named; ++i)
        QVERIFY(ask());
    QTest::qWait(100);
    QCOMPARE(m_server->requestCount(), 1);

    peers.at(0).releaseAll();
    QVERIFY(m_server->waitForRequests(2, 10000));
    QTest::qWait(100);
    for (int i = PeerFetcher::MaxRunning; i < PeerFetcher::MaxRunning + named; ++i)
        QCOMPARE(peers.at(i).requestCount(), 0);
    m_server->releaseAll();
    QTRY_VERIFY(face);
}

void PeerFetcherTest::aFreedPlaceGoesToThePictureAskedFirst_data()
{
    QTest::addColumn<bool>("gaveUp");
    QTest::addColumn<int>("stoppedFor");
    QTest::newRow("after giving their places up") << true << 0;
    QTest::newRow("after being dropped and asked anew") << false << 0;
    QTest::newRow("dropped 25 minutes before and asked anew after a new one") << false << 25;
}

// Sixteen pictures the user does not see hold every place; four of them are stopped and wait to
// be asked again, having given their places up to four in view, or having been dropped and asked
// anew, maybe long after and after a new one. A place that frees goes to one of them, asked
// before the new one, not to the new one, whose host waited longer.
void PeerFetcherTest::aFreedPlaceGoesToThePictureAskedFirst()
{
    QFETCH(bool, gaveUp);
    QFETCH(int, stoppedFor);
    qint64 now = 1000;
    m_fetcher->setClock([&now] { return now; });
    const int stopped = 4;
    m_fetcher->setContendedTime(gaveUp ? 1000 : 600000);
    m_fetcher->setGrace(600000);
    OwnPeers peers;
    const PictureShape shape = PictureShape::fitting(QSize(240, 240), 8);
    // Headers, then nothing until released: a place that only its release frees.
    const HttpReply held = HttpReply::raw(200, m_png, "image/png").heldAfter(0);
    std::vector<std::unique_ptr<QObject>> bubbles;
    QStringList addresses;
    const auto ask = [&](int i) {
        auto bubble = std::make_unique<QLabel>();
        if (i >= PeerFetcher::MaxRunning)
            bubble->show();
        bubbles.at(i) = std::move(bubble);
        return m_fetcher->picture(addresses.at(i), PeerContent::Picture, shape, bubbles.at(i).get(),
                                  [](const QPixmap &, const QString &) {});
    };
    for (int i = 0; i < PeerFetcher::MaxRunning + stopped; ++i) {
        addresses << peers.add(held);
        QVERIFY(!addresses.last().isEmpty());
        bubbles.emplace_back();
    }
    for (int i = 0; i < PeerFetcher::MaxRunning; ++i)
        QVERIFY(ask(i));
    QTRY_COMPARE(m_fetcher->sentPictures(), PeerFetcher::MaxRunning);
    if (!gaveUp) {
        // Rows made anew: their downloads give their places up to the next four, and are asked again.
        for (int i = 0; i < stopped; ++i)
            bubbles.at(i).reset();
    }
    for (int i = PeerFetcher::MaxRunning; i < PeerFetcher::MaxRunning + stopped; ++i)
        QVERIFY(ask(i));
    for (int i = PeerFetcher::MaxRunning; i < PeerFetcher::MaxRunning + stopped; ++i)
        QVERIFY(peers.at(i).waitForHeld(1, 20000));
    m_fetcher->setContendedTime(600000);
    const auto askStopped = [&] {
        for (int i = 0; i < stopped; ++i) {
            if (!ask(i))
                return false;
        }
        return true;
    };
    if (!gaveUp && stoppedFor == 0)
        QVERIFY(askStopped());
    now += qint64(stoppedFor) * 60 * 1000;

    // Never asked before, on the host given a place last.
    HttpTestServer &latest = peers.at(PeerFetcher::MaxRunning + stopped - 1);
    latest.route("GET", QStringLiteral("/fresh.png"), HttpReply::raw(200, m_png, "image/png").held());
    QObject fresh;
    QVERIFY(m_fetcher->picture(latest.baseUrl() + QStringLiteral("fresh.png"), PeerContent::Picture, shape, &fresh,
                               [](const QPixmap &, const QString &) {}));
    if (stoppedFor > 0)
        QVERIFY(askStopped());
    QTest::qWait(100);
    QCOMPARE(latest.requestCount(), 1);
    QCOMPARE(m_fetcher->queuedPictures(), stopped + 1);

    const auto askedBefore = [&peers] {
        int count = 0;
        for (int i = 0; i < PeerFetcher::MaxRunning; ++i)
            count += peers.at(i).requestCount();
        return count;
    };
    peers.at(PeerFetcher::MaxRunning).releaseAll();
    QTRY_COMPARE_WITH_TIMEOUT(askedBefore(), PeerFetcher::MaxRunning + 1, 10000);
    QTest::qWait(300);
    QCOMPARE(askedBefore(), PeerFetcher::MaxRunning + 1);
    QCOMPARE(latest.requestCount(), 1);
    QCOMPARE(m_fetcher->queuedPictures(), stopped);
}

// A picture that waited for a place longer than a download may hold one is timed from when it
// went out: scrolled away, it is not the one to give its place up to a picture asked after it,
// though no other has brought less; one that has held its own long is.
void PeerFetcherTest::aPlaceIsTimedFromWhenItsRequestGoesOut()
{
    const int slice = 1000;
    m_fetcher->setContendedTime(slice);
    OwnPeers peers;
    const HttpReply trickled =
        HttpReply::raw(200, m_png + QByteArray(64 * 1024, '\0'), "image/png").trickled(160, 100);
    const PictureShape shape = PictureShape::fitting(QSize(240, 240), 8);
    std::vector<std::unique_ptr<QLabel>> bubbles;
    int ended = 0;
    const auto ask = [&](const QString &address, bool seen) {
        bubbles.push_back(std::make_unique<QLabel>());
        if (seen)
            bubbles.back()->show();
        return m_fetcher->picture(address, PeerContent::Picture, shape, bubbles.back().get(),
                                  [&ended](const QPixmap &, const QString &) { ++ended; });
    };
    for (int i = 0; i < PeerFetcher::MaxRunning; ++i)
        QVERIFY(ask(peers.add(trickled), false));
    QTRY_COMPARE_WITH_TIMEOUT(peers.open(), PeerFetcher::MaxRunning, 10000);
    // In view, it waits, and goes out once they have held their places for the slice. Its peer
    // sends nothing past the headers: timed from when it was asked, it would be held long at
    // once, and the slowest.
    const QString waitedAddress = peers.add(HttpReply::raw(200, m_png, "image/png").heldAfter(0));
    HttpTestServer &waited = peers.at(PeerFetcher::MaxRunning);
    QVERIFY(ask(waitedAddress, true));
    QCOMPARE(waited.requestCount(), 0);
    QVERIFY(waited.waitForHeld(1, slice + 10000));
    // The one that gave its place up is dropped: only the next asks for a place.
    QTRY_VERIFY_WITH_TIMEOUT(std::count_if(peers.peers.cbegin(), peers.peers.cbegin() + PeerFetcher::MaxRunning,
                                           [](const auto &peer) { return peer->openConnections() == 0; })
                                 == 1,
                             5000);
    for (int i = 0; i < PeerFetcher::MaxRunning; ++i) {
        if (peers.at(i).openConnections() == 0)
            bubbles.at(i).reset();
    }
    QCOMPARE(m_fetcher->queuedPictures(), 0);
    // Scrolled away; a picture asked now in view takes the place of one that went out a slice ago.
    bubbles.at(PeerFetcher::MaxRunning)->hide();
    const QString laterAddress = peers.add(trickled);
    HttpTestServer &later = peers.at(PeerFetcher::MaxRunning + 1);
    QVERIFY(ask(laterAddress, true));
    QVERIFY(later.waitForRequests(1, 10000));
    QTest::qWait(200);
    QCOMPARE(waited.openConnections(), 1);
    QCOMPARE(waited.requestCount(), 1);
    QCOMPARE(ended, 0);
}

// A download nobody waits for any more gives its place up to one someone waits for at once,
// long before its grace ends.
void PeerFetcherTest::anUnwaitedDownloadGivesItsPlaceUpAtOnce()
{
    m_fetcher->setGrace(60000);
    // Only the downloads nobody waits for may give their places up here.
    m_fetcher->setContendedTime(60000);
    OwnPeers peers;
    const HttpReply trickled =
        HttpReply::raw(200, m_png + QByteArray(64 * 1024, '\0'), "image/png").trickled(160, 100);
    const PictureShape shape = PictureShape::fitting(QSize(240, 240), 8);
    std::vector<std::unique_ptr<QObject>> bubbles;
    for (int i = 0; i < PeerFetcher::MaxRunning; ++i) {
        bubbles.push_back(std::make_unique<QObject>());
        QVERIFY(m_fetcher->picture(peers.add(trickled), PeerContent::Picture, shape, bubbles.back().get(),
                                   [](const QPixmap &, const QString &) {}));
    }
    for (int i = 0; i < PeerFetcher::MaxRunning; ++i)
        QVERIFY(peers.at(i).waitForRequests(1, 10000));
    // The network thread's word that each request went out reaches the fetcher a turn later.
    QTRY_COMPARE(m_fetcher->sentPictures(), PeerFetcher::MaxRunning);
    // Half of the thread leaves: those downloads run on for someone who may come back.
    bubbles.resize(PeerFetcher::MaxUnwaited);
    QCOMPARE(m_fetcher->unwaitedInFlight(), PeerFetcher::MaxRunning - PeerFetcher::MaxUnwaited);

    m_server->route("GET", QStringLiteral("/face.png"), HttpReply::raw(200, m_png, "image/png"));
    QObject avatar;
    QPixmap face;
    QVERIFY(m_fetcher->picture(url("face.png"), PeerContent::Avatar, PictureShape::covering(36, 6), &avatar,
                               [&face](const QPixmap &picture, const QString &) { face = picture; }));
    QTRY_VERIFY_WITH_TIMEOUT(!face.isNull(), 5000);
    QCOMPARE(m_fetcher->unwaitedInFlight(), PeerFetcher::MaxRunning - PeerFetcher::MaxUnwaited - 1);
}

// Pictures on ten hosts that each redirect to one host that trickles them: no more go to that
// host than its connections serve, and the others wait their turn unsent, dying of no bound,
// and are asked for once a place there is free. None is taken as failed.
void PeerFetcherTest::redirectsWaitForAPlaceOnTheHostTheyGoTo()
{
    const int window = 1000;
    // A request held back unsent would meet these bounds.
    m_fetcher->setLowSpeedTime(window);
    m_fetcher->setTimeout(window);
    const int pictures = 10;
    OwnPeers peers;
    HttpTestServer *target = peers.addPeer();
    QVERIFY(target);
    // Whole in about a second and a half, never slower than the low-speed bound.
    const QByteArray body = m_png + QByteArray(2400, '\0');
    std::vector<std::unique_ptr<QObject>> bubbles;
    int shown = 0;
    QStringList errors;
    for (int i = 0; i < pictures; ++i) {
        const QString path = QStringLiteral("/pic-%1.png").arg(i);
        target->route("GET", path, HttpReply::raw(200, body, "image/png").trickled(160, 100));
        const QString address =
            peers.add(HttpReply::raw(302, QByteArray(), "text/plain")
                          .withHeader("Location", (target->baseUrl() + path.mid(1)).toUtf8()));
        QVERIFY(!address.isEmpty());
        bubbles.push_back(std::make_unique<QObject>());
        QVERIFY(m_fetcher->picture(address, PeerContent::Picture, PictureShape::fitting(QSize(240, 240), 8),
                                   bubbles.back().get(), [&](const QPixmap &picture, const QString &error) {
                                       if (picture.isNull())
                                           errors << error;
                                       else
                                           ++shown;
                                   }));
    }
    int mostOpen = 0;
    int before = 0;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] {
        const int now = target->openConnections();
        mostOpen = std::max(mostOpen, std::min(now, before));
        before = now;
    });
    sampler.start(5);
    QTRY_COMPARE_WITH_TIMEOUT(target->requestCount(), PeerFetcher::MaxPerHost, 10000);
    QCOMPARE(m_fetcher->queuedPictures(), pictures - PeerFetcher::MaxPerHost);
    QTRY_VERIFY_WITH_TIMEOUT(shown + errors.size() == pictures, 30000);
    sampler.stop();
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    QCOMPARE(target->requestCount(), pictures);
    for (int i = 1; i <= pictures; ++i)
        QCOMPARE(peers.at(i).requestCount(), 1);
    QVERIFY2(mostOpen <= PeerFetcher::MaxPerHost, qPrintable(QString::number(mostOpen)));
}

void PeerFetcherTest::redirectsAreBoundedAndKeepTheirScheme_data()
{
    // {plain} and {secure}: the addresses of an http and an https peer; {closed}: a port nothing
    // listens on.
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("plainAsked");
    QTest::addColumn<int>("secureAsked");
    QTest::addColumn<QString>("failure"); // empty: the picture is shown

    const int hops = PeerFetcher::MaxRedirects;
    QTest::newRow("http to https") << "{plain}to-secure" << 1 << 1 << QString();
    QTest::newRow("https to https") << "{secure}to-secure" << 0 << 2 << QString();
    QTest::newRow("https to http") << "{secure}to-plain" << 0 << 1 << "Redirect refused: {plain}face.png";
    QTest::newRow("as many hops as followed") << QStringLiteral("{plain}hop/%1").arg(hops) << hops + 1 << 0
                                              << QString();
    QTest::newRow("one hop more") << QStringLiteral("{plain}hop/%1").arg(hops + 1) << hops + 1 << 0
                                  << "Too many redirects";
    QTest::newRow("to itself") << "{plain}loop" << hops + 1 << 0 << "Too many redirects";
    QTest::newRow("to an address Qt cannot read") << "{plain}to-unreadable" << 1 << 0
                                                  << "Redirect refused: http://[127.0.0.1/face.png";
    QTest::newRow("to a local file") << "{plain}to-file" << 1 << 0 << "Redirect refused: file:///etc/hostname";
    QTest::newRow("nothing listens") << "{closed}face.png" << 0 << 0 << "Connection refused";
}

// The fetcher follows redirects itself: never from https to anything less, nor to anything but
// the web, and no more than MaxRedirects for one picture, so a peer redirecting to itself holds
// no place for ever. A picture that cannot be had, three bubbles waiting for it, leaves one line
// in the log that names its address and why.
void PeerFetcherTest::redirectsAreBoundedAndKeepTheirScheme()
{
    QFETCH(QString, address);
    QFETCH(int, plainAsked);
    QFETCH(int, secureAsked);
    QFETCH(QString, failure);
    HttpTestServer plain;
    HttpTestServer secure;
    QVERIFY(plain.listen());
    QVERIFY2(secure.listenTls(), qPrintable("TLS setup failed: " + secure.errorString()));
    HttpTestServer closed;
    QVERIFY(closed.listen());
    const QString closedBase = closed.baseUrl();
    closed.close();
    // The peer's certificate is made for this test; only the test trusts it.
    const QSslCertificate certificate = secure.certificate();
    connect(m_manager.get(), &QNetworkAccessManager::sslErrors, this,
            [certificate](QNetworkReply *reply, const QList<QSslError> &errors) {
                for (const QSslError &error : errors) {
                    if (error.certificate() != certificate)
                        return;
                }
                reply->ignoreSslErrors(errors);
            });
    const auto fill = [&](QString text) {
        return text.replace("{plain}", plain.baseUrl()).replace("{secure}", secure.baseUrl()).replace("{closed}", closedBase);
    };
    const auto redirect = [](const QString &location) {
        return HttpReply::raw(302, QByteArray(), "text/plain").withHeader("Location", location.toUtf8());
    };
    const HttpReply picture = HttpReply::raw(200, m_png, "image/png");
    for (HttpTestServer *peer : {&plain, &secure}) {
        peer->setHandler([&, peer](const ZvTest::HttpRequestRecord &request) -> std::optional<HttpReply> {
            const QString path = request.path;
            if (path == QLatin1String("/face.png"))
                return picture;
            if (path == QLatin1String("/to-secure"))
                return redirect(fill("{secure}face.png"));
            if (path == QLatin1String("/to-plain"))
                return redirect(fill("{plain}face.png"));
            if (path == QLatin1String("/loop"))
                return redirect(peer->baseUrl() + QStringLiteral("loop"));
            if (path == QLatin1String("/to-unreadable"))
                return redirect(QStringLiteral("http://[127.0.0.1/face.png"));
            if (path == QLatin1String("/to-file"))
                return redirect(QStringLiteral("file:///etc/hostname"));
            if (path.startsWith(QLatin1String("/hop/"))) {
                const int left = path.mid(5).toInt();
                return redirect(left > 1 ? QStringLiteral("/hop/%1").arg(left - 1) : QStringLiteral("/face.png"));
            }
            return std::nullopt;
        });
    }

    LogSink::clear();
    const PictureShape shape = PictureShape::fitting(QSize(240, 240), 8);
    std::vector<std::unique_ptr<QObject>> bubbles;
    QList<std::optional<QString>> ends(3);
    for (int i = 0; i < 3; ++i) {
        bubbles.push_back(std::make_unique<QObject>());
        QVERIFY(m_fetcher->picture(fill(address), PeerContent::Picture, shape, bubbles.back().get(),
                                   [&ends, i](const QPixmap &shown, const QString &error) {
                                       ends[i] = shown.isNull() ? error : QString();
                                   }));
    }
    QTRY_VERIFY_WITH_TIMEOUT(ends.at(0) && ends.at(1) && ends.at(2), 20000);
    const QString expected = fill(failure);
    for (const std::optional<QString> &end : std::as_const(ends)) {
        if (expected.isEmpty())
            QCOMPARE(*end, QString());
        else
            QVERIFY2(end->contains(expected), qPrintable(*end));
    }
    QCOMPARE(plain.requestCount(), plainAsked);
    QCOMPARE(secure.requestCount(), secureAsked);
    QCOMPARE(m_fetcher->downloadsInFlight(), 0);

    const QStringList logged = ZvTest::sinkMessages(QStringLiteral("Picture"));
    if (expected.isEmpty()) {
        QCOMPARE(logged, QStringList());
        return;
    }
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.first().startsWith(QStringLiteral("WARN ")), qPrintable(logged.first()));
    QVERIFY2(logged.first().contains(fill(address)) && logged.first().contains(expected), qPrintable(logged.first()));
}

// A request that failed before it went out (nothing listened on the port) says nothing of the
// peer: it is asked again at the next showing, not answered from memory.
void PeerFetcherTest::aRequestThatNeverWentOutIsAskedAgain()
{
    HttpTestServer peer;
    QVERIFY(peer.listen());
    const quint16 port = peer.port();
    const QString address = peer.baseUrl() + QStringLiteral("face.png");
    peer.close();
    const PictureShape shape = PictureShape::covering(36, 6);
    QObject row;
    std::optional<QString> error;
    QVERIFY(m_fetcher->picture(address, PeerContent::Avatar, shape, &row,
                               [&error](const QPixmap &, const QString &why) { error = why; }));
    QTRY_VERIFY_WITH_TIMEOUT(error.has_value(), 10000);
    QVERIFY(!error->isEmpty());

    if (!peer.QTcpServer::listen(QHostAddress::LocalHost, port))
        QSKIP("the port was taken meanwhile");
    peer.route("GET", QStringLiteral("/face.png"), HttpReply::raw(200, m_png, "image/png"));
    QObject remade;
    QPixmap face;
    QVERIFY(m_fetcher->picture(address, PeerContent::Avatar, shape, &remade,
                               [&face](const QPixmap &picture, const QString &) { face = picture; }));
    QTRY_VERIFY_WITH_TIMEOUT(!face.isNull(), 10000);
    QCOMPARE(peer.requestCount(), 1);
}

// The file card's save shares the host's connections: with a file on the way, five pictures go
// out and the sixth waits its turn in the fetcher, where no bound meets it, instead of waiting
// unsent for a connection until the no-data bound ends it.
void PeerFetcherTest::aFileSavedFromAHostTakesOneOfItsPlaces()
{
    const int noData = 1000;
    m_fetcher->setTimeout(noData);
    m_server->route("GET", QStringLiteral("/report.bin"),
                    HttpReply::raw(200, QByteArray(32 * 1024, 'f'), "application/octet-stream").trickled(1024, 200));
    QTemporaryDir folder;
    QObject card;
    std::optional<QString> saved;
    QVERIFY(m_fetcher->saveFile(url("report.bin"), folder.filePath(QStringLiteral("report.bin")), &card,
                                [&saved](const QString &error) { saved = error; }));
    QVERIFY(m_server->waitForRequests(1));
    const PictureShape shape = PictureShape::covering(36, 6);
    // Each comes slowly enough to outlast the wait below, steadily enough to meet no bound.
    const QByteArray slowFace = m_png + QByteArray(400, '\0');
    std::vector<std::unique_ptr<QObject>> rows;
    int shown = 0;
    int failed = 0;
    for (int i = 0; i < PeerFetcher::MaxPerHost; ++i) {
        const QString path = QStringLiteral("/face-%1.png").arg(i);
        m_server->route("GET", path, HttpReply::raw(200, slowFace, "image/png").trickled(16, 100));
        rows.push_back(std::make_unique<QObject>());
        QVERIFY(m_fetcher->picture(url(path.mid(1)), PeerContent::Avatar, shape, rows.back().get(),
                                   [&](const QPixmap &picture, const QString &) { ++(picture.isNull() ? failed : shown); }));
    }
    QVERIFY(m_server->waitForRequests(PeerFetcher::MaxPerHost));
    QTest::qWait(noData + 1000);
    QCOMPARE(shown + failed, 0);
    QCOMPARE(m_fetcher->queuedPictures(), 1);
    QCOMPARE(m_server->requestCount(), PeerFetcher::MaxPerHost);

    QTRY_COMPARE_WITH_TIMEOUT(shown, PeerFetcher::MaxPerHost, 20000);
    QCOMPARE(failed, 0);
    QTRY_VERIFY_WITH_TIMEOUT(saved.has_value(), 20000);
    QCOMPARE(*saved, QString());
}

void PeerFetcherTest::aDownloadSlowerThanTheLowSpeedEndsAsStalled_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<int>("windows"); // after how many windows it is stalled; 0: it ends whole
    const QByteArray padded = m_png + QByteArray(24 * 1024, '\0');
    QTest::newRow("a byte every 200 ms") << HttpReply::raw(200, padded, "image/png").trickled(1, 200) << 1;
    QTest::newRow("2 KiB at once, then nothing") << HttpReply::raw(200, padded, "image/png").heldAfter(2048) << 2;
    QTest::newRow("2 KiB every 200 ms") << HttpReply::raw(200, padded, "image/png").trickled(2048, 200) << 0;
}

// A peer that sends a little now and then meets neither the no-data bound nor, for long, the
// whole-time bound: below a kibibyte a second over the low-speed window the download ends as
// stalled, for everyone who waits on it, and the address is then answered from memory. A body
// that keeps the pace is not cut.
void PeerFetcherTest::aDownloadSlowerThanTheLowSpeedEndsAsStalled()
{
    QFETCH(HttpReply, reply);
    QFETCH(int, windows);
    const int window = 1000;
    m_fetcher->setLowSpeedTime(window);
    m_fetcher->setTimeout(60000);
    m_server->route("GET", QStringLiteral("/slow.png"), reply);
    const PictureShape shape = PictureShape::fitting(QSize(240, 240), 8);
    QObject bubble;
    QObject other;
    std::optional<QPixmap> shown;
    std::optional<QPixmap> joined;
    QString error;
    QElapsedTimer clock;
    clock.start();
    qint64 endedAt = 0;
    QVERIFY(m_fetcher->picture(url("slow.png"), PeerContent::Picture, shape, &bubble,
                               [&](const QPixmap &picture, const QString &why) {
                                   shown = picture;
                                   error = why;
                                   endedAt = clock.elapsed();
                               }));
    QVERIFY(m_fetcher->picture(url("slow.png"), PeerContent::Picture, shape, &other,
                               [&joined](const QPixmap &picture, const QString &) { joined = picture; }));
    QTRY_VERIFY_WITH_TIMEOUT(shown && joined, 5 * window + 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), 0, 5000);
    if (!windows) {
        QVERIFY2(!shown->isNull(), qPrintable(error));
        QVERIFY(!joined->isNull());
        return;
    }
    QVERIFY(shown->isNull());
    QVERIFY(joined->isNull());
    QVERIFY2(error.contains(QStringLiteral("slower than 1 KiB/s over 1 s")), qPrintable(error));
    QVERIFY2(endedAt >= windows * window * 9 / 10, qPrintable(QString::number(endedAt)));

    QObject later;
    std::optional<QPixmap> remembered;
    QVERIFY(m_fetcher->picture(url("slow.png"), PeerContent::Picture, shape, &later,
                               [&remembered](const QPixmap &picture, const QString &) { remembered = picture; }));
    QTRY_VERIFY(remembered);
    QVERIFY(remembered->isNull());
    QCOMPARE(m_server->requestCount(), 1);
    m_server->releaseAll();
}

void PeerFetcherTest::aSlowDownloadSomeoneWaitsForEndsWholeOrAtItsBound_data()
{
    QTest::addColumn<bool>("whole");
    QTest::newRow("whole within the bound") << true;
    QTest::newRow("a byte every 200 ms") << false;
}

// A slow but live peer meets no no-data bound. A picture someone waits for is not cut while it
// comes (the grace is for downloads nobody waits for): it ends whole, or fails at the bound on
// its whole time, and the connection closes.
void PeerFetcherTest::aSlowDownloadSomeoneWaitsForEndsWholeOrAtItsBound()
{
    QFETCH(bool, whole);
    const int bound = 3000;
    m_fetcher->setTimeout(1000);
    m_fetcher->setWholeTime(bound);
    m_fetcher->setGrace(100);
    QVERIFY(m_png.size() > 64);
    HttpReply reply = whole ? HttpReply::raw(200, m_png, "image/png").trickled(16, 100)
                            : HttpReply::raw(200, m_png + QByteArray(64 * 1024, '\0'), "image/png").trickled(1, 200);
    m_server->route("GET", QStringLiteral("/slow.png"), reply);
    QObject bubble;
    std::optional<QPixmap> shown;
    QString error;
    QElapsedTimer clock;
    clock.start();
    qint64 endedAt = 0;
    QVERIFY(m_fetcher->picture(url("slow.png"), PeerContent::Picture, PictureShape::fitting(QSize(240, 240), 8),
                               &bubble, [&](const QPixmap &picture, const QString &why) {
                                   shown = picture;
                                   error = why;
                                   endedAt = clock.elapsed();
                               }));
    QTRY_VERIFY_WITH_TIMEOUT(shown.has_value(), bound + 10000);
    QCOMPARE(m_fetcher->downloadsInFlight(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), 0, 5000);
    QCOMPARE(m_server->requestCount(), 1);
    if (whole) {
        QVERIFY2(!shown->isNull(), qPrintable(error));
        QCOMPARE(shown->size(), QSize(240, 120));
        return;
    }
    QVERIFY(shown->isNull());
    QVERIFY2(error.contains(QStringLiteral("not whole within 3 s")), qPrintable(error));
    QVERIFY2(endedAt >= bound * 9 / 10, qPrintable(QString::number(endedAt)));
}

void PeerFetcherTest::aFailedAddressIsAnsweredFromMemoryForAWhile_data()
{
    QTest::addColumn<HttpReply>("failure");
    QTest::addColumn<int>("content");
    const int avatar = int(PeerContent::Avatar);
    const int picture = int(PeerContent::Picture);
    QTest::newRow("not found") << HttpReply::raw(404, "gone", "text/plain") << avatar;
    QTest::newRow("not a picture, 2 MiB") << HttpReply::raw(200, QByteArray(2 * 1024 * 1024, 'x'), "image/png")
                                          << picture;
    QTest::newRow("refused by the server") << HttpReply::raw(503, "busy", "text/plain") << picture;
}

// Ten widgets that show one address the peer cannot serve, asking again at every redraw: one
// request, then none for a while, whoever asks; the first ask after it asks the peer again.
void PeerFetcherTest::aFailedAddressIsAnsweredFromMemoryForAWhile()
{
    QFETCH(HttpReply, failure);
    QFETCH(int, content);
    qint64 now = 1000;
    m_fetcher->setClock([&now] { return now; });
    m_server->route("GET", QStringLiteral("/missing.png"), failure);
    const PictureShape shape = content == int(PeerContent::Avatar) ? PictureShape::covering(40, 6)
                                                                   : PictureShape::fitting(QSize(240, 240), 8);
    std::vector<std::unique_ptr<QObject>> rows;
    for (int i = 0; i < 10; ++i)
        rows.push_back(std::make_unique<QObject>());
    int failures = 0;
    int pictures = 0;
    // Answers come after askAll returns: what they touch lives as long as the test.
    bool asking = false;
    int answeredWhileAsking = 0;
    const auto askAll = [&] {
        asking = true;
        for (const auto &row : rows) {
            QVERIFY(m_fetcher->picture(url("missing.png"), PeerContent(content), shape, row.get(),
                                       [&](const QPixmap &picture, const QString &) {
                                           answeredWhileAsking += asking ? 1 : 0;
                                           ++(picture.isNull() ? failures : pictures);
                                       }));
        }
        asking = false;
        // Never before the call returns, from memory too.
        QCOMPARE(answeredWhileAsking, 0);
    };
    askAll();
    QTRY_COMPARE_WITH_TIMEOUT(failures, 10, 10000);
    QCOMPARE(m_server->requestCount(), 1);

    for (const qint64 later : {qint64(0), qint64(60 * 1000), PeerFetcher::FailureMemory - 1}) {
        now = 1000 + later;
        failures = 0;
        askAll();
        // Another widget, another shape: the address is what failed.
        QObject newcomer;
        QVERIFY(m_fetcher->picture(url("missing.png"), PeerContent(content), PictureShape::covering(36, 6),
                                   &newcomer, [&](const QPixmap &picture, const QString &) {
                                       ++(picture.isNull() ? failures : pictures);
                                   }));
        QTRY_COMPARE(failures, 11);
        QCOMPARE(m_fetcher->downloadsInFlight(), 0);
    }
    QCOMPARE(m_server->requestCount(), 1);

    // Past the while the next ask goes to the peer, once for all; now it serves the picture.
    now = 1000 + PeerFetcher::FailureMemory;
    m_server->route("GET", QStringLiteral("/missing.png"), HttpReply::raw(200, m_png, "image/png"));
    failures = 0;
    askAll();
    QTRY_COMPARE_WITH_TIMEOUT(pictures, 10, 10000);
    QCOMPARE(failures, 0);
    QCOMPARE(m_server->requestCount(), 2);
}

// Peers choose the addresses and their length: what is remembered of those that failed stays
// within its bytes however long they are, the newest still answered from memory.
void PeerFetcherTest::rememberedAddressesAreBoundedInBytes()
{
    const QString padding(16 * 1024, QLatin1Char('a'));
    const int addresses = 100; // 1.6 MB of addresses
    std::vector<std::unique_ptr<QObject>> rows;
    int failures = 0;
    const auto ask = [&](int i) {
        rows.push_back(std::make_unique<QObject>());
        return m_fetcher->picture(url(QStringLiteral("missing-%1.png?%2").arg(i).arg(padding)), PeerContent::Picture,
                                  PictureShape::covering(36, 6), rows.back().get(),
                                  [&failures](const QPixmap &picture, const QString &) { failures += picture.isNull(); });
    };
    for (int i = 0; i < addresses; ++i)
        QVERIFY(ask(i));
    QTRY_COMPARE_WITH_TIMEOUT(failures, addresses, 30000);
    QCOMPARE(m_server->requestCount(), addresses);
    QVERIFY2(m_fetcher->rememberedAddressBytes() <= PeerFetcher::RememberedAddressBytes,
             qPrintable(QString::number(m_fetcher->rememberedAddressBytes())));
    QVERIFY(m_fetcher->rememberedAddressBytes() > PeerFetcher::RememberedAddressBytes / 2);

    // The newest is answered from memory; the oldest made room and is asked again.
    QVERIFY(ask(addresses - 1));
    QTRY_COMPARE(failures, addresses + 1);
    QCOMPARE(m_server->requestCount(), addresses);
    QVERIFY(ask(0));
    QTRY_COMPARE_WITH_TIMEOUT(failures, addresses + 2, 10000);
    QCOMPARE(m_server->requestCount(), addresses + 1);
}

void PeerFetcherTest::rememberedAddressesKeepTheirBoundAtItsEdges_data()
{
    QTest::addColumn<bool>("failed");      // else stopped before it ended
    QTest::addColumn<int>("roomFor");      // the newest of three short entries the long one leaves room for
    QTest::addColumn<int>("past");         // bytes it has past the bound less that room
    QTest::addColumn<bool>("addressPast"); // the address alone has them, without its failure's text
    QTest::addColumn<int>("shortKept");    // the newest short entries still remembered
    QTest::addColumn<bool>("longKept");
    for (const bool failed : {true, false}) {
        const char *table = failed ? "failed" : "stopped early";
        QTest::addRow("%s: beside all three", table) << failed << 3 << 0 << false << 3 << true;
        QTest::addRow("%s: beside the two newest", table) << failed << 2 << 0 << false << 2 << true;
        QTest::addRow("%s: just under the bound", table) << failed << 0 << -1 << false << 0 << true;
        QTest::addRow("%s: at the bound", table) << failed << 0 << 0 << false << 0 << true;
        // A failure's text is cut to what its address leaves; a longer address is not remembered.
        QTest::addRow("%s: just over the bound", table) << failed << 0 << 1 << false << (failed ? 0 : 3) << failed;
    }
    QTest::newRow("failed: the address alone just over the bound") << true << 0 << 1 << true << 3 << false;
}

// Three short addresses are remembered, then one long one: it pushes out no more of them than
// it needs, and one longer than the bound pushes out none and is not remembered whole.
void PeerFetcherTest::rememberedAddressesKeepTheirBoundAtItsEdges()
{
    QFETCH(bool, failed);
    QFETCH(int, roomFor);
    QFETCH(int, past);
    QFETCH(bool, addressPast);
    QFETCH(int, shortKept);
    QFETCH(bool, longKept);
    qint64 now = 1000;
    m_fetcher->setClock([&now] { return now; });
    m_fetcher->setGrace(0);
    // Each address fails alike, its body no picture, or is held until it is stopped.
    m_server->setHandler([failed](const ZvTest::HttpRequestRecord &) -> std::optional<HttpReply> {
        return failed ? HttpReply::raw(200, "<html>", "text/html") : HttpReply::raw(200, "", "image/png").held();
    });
    const auto bytesOfAddress = [](const QString &reference) {
        return qsizetype(PeerFetcher::address(reference, PeerContent::Picture).toEncoded().size());
    };
    const auto enter = [&](const QString &reference) {
        const qsizetype before = m_fetcher->rememberedAddressBytes();
        auto row = std::make_unique<QObject>();
        bool answered = false;
        if (!m_fetcher->picture(reference, PeerContent::Picture, PictureShape::covering(36, 6), row.get(),
                                [&answered](const QPixmap &, const QString &) { answered = true; }))
            return qsizetype(-1);
        if (failed) {
            if (!QTest::qWaitFor([&] { return answered; }, 10000))
                return qsizetype(-1);
            now += 10;
        } else {
            // Stopped once its request went out; apart in time from the next, so the oldest is known.
            if (!QTest::qWaitFor([&] { return m_fetcher->sentPictures() == 1; }, 10000))
                return qsizetype(-1);
            row.reset();
            if (!QTest::qWaitFor([&] { return m_fetcher->downloadsInFlight() == 0; }, 10000))
                return qsizetype(-1);
            now += 10;
        }
        return m_fetcher->rememberedAddressBytes() - before;
    };

    const QStringList shorts{url("s0.png"), url("s1.png?b"), url("s2.png?cc")};
    QList<qsizetype> shortBytes;
    for (const QString &reference : shorts) {
        shortBytes << enter(reference);
        QVERIFY(shortBytes.constLast() > 0);
    }
    // What a failure's text adds to its address.
    const qsizetype text = shortBytes.at(0) - bytesOfAddress(shorts.at(0));
    QCOMPARE(shortBytes.at(2) - bytesOfAddress(shorts.at(2)), text);

    qsizetype entry = PeerFetcher::RememberedAddressBytes + past;
    for (int i = 3 - roomFor; i < 3; ++i)
        entry -= shortBytes.at(i);
    const QString stem = url("long.png?");
    const QString longOne = stem + QString(entry - (addressPast ? 0 : text) - bytesOfAddress(stem), QLatin1Char('a'));
    QCOMPARE(bytesOfAddress(longOne) + (addressPast ? 0 : text), entry);
    QVERIFY(enter(longOne) != -1);
    QVERIFY2(m_fetcher->rememberedAddressBytes() <= PeerFetcher::RememberedAddressBytes,
             qPrintable(QString::number(m_fetcher->rememberedAddressBytes())));

    if (!failed) {
        // The table holds the newest short ones it kept, and the long one when it kept it.
        qsizetype held = longKept ? entry : 0;
        for (int i = 3 - shortKept; i < 3; ++i)
            held += shortBytes.at(i);
        m_server->releaseAll();
        QCOMPARE(m_fetcher->rememberedAddressBytes(), held);
        return;
    }
    // Those remembered are answered from memory; the others are asked again.
    m_server->clearRequests();
    QStringList all = shorts;
    all << longOne;
    int answers = 0;
    std::vector<std::unique_ptr<QObject>> rows;
    for (const QString &reference : std::as_const(all)) {
        rows.push_back(std::make_unique<QObject>());
        QVERIFY(m_fetcher->picture(reference, PeerContent::Picture, PictureShape::covering(36, 6), rows.back().get(),
                                   [&answers](const QPixmap &, const QString &) { ++answers; }));
    }
    QTRY_COMPARE_WITH_TIMEOUT(answers, 4, 10000);
    QStringList asked;
    for (const ZvTest::HttpRequestRecord &request : m_server->requests())
        asked << request.path;
    QStringList expected;
    for (int i = 0; i < 3 - shortKept; ++i)
        expected << QStringLiteral("/s%1.png").arg(i);
    if (!longKept)
        expected << QStringLiteral("/long.png");
    asked.sort();
    QCOMPARE(asked, expected);
}

void PeerFetcherTest::askingAgainDropsWhatTheContextWaitedFor()
{
    m_server->route("GET", QStringLiteral("/old.png"), HttpReply::raw(200, m_png, "image/png").held());
    m_server->route("GET", QStringLiteral("/new.png"), HttpReply::raw(200, m_png, "image/png"));
    QObject context;
    QObject bystander;
    QStringList delivered;
    const auto note = [&delivered](const QString &name) {
        return [&delivered, name](const QPixmap &picture, const QString &) {
            if (!picture.isNull())
                delivered << name;
        };
    };
    const PictureShape shape = PictureShape::covering(36, 6);
    QVERIFY(m_fetcher->picture(url("old.png"), PeerContent::Avatar, shape, &context, note("old")));
    QVERIFY(m_fetcher->picture(url("old.png"), PeerContent::Avatar, shape, &bystander, note("bystander")));
    QVERIFY(m_server->waitForHeld(1));
    QVERIFY(m_fetcher->picture(url("new.png"), PeerContent::Avatar, shape, &context, note("new")));
    QTRY_COMPARE(delivered, QStringList{"new"});
    // Someone else still waits for the old one, so it keeps coming; only for them.
    m_server->releaseAll();
    QTRY_COMPARE(delivered, (QStringList{"new", "bystander"}));

    // forget() and a refused address drop the wait as well (old.png is kept by now: another).
    m_server->route("GET", QStringLiteral("/later.png"), HttpReply::raw(200, m_png, "image/png").held());
    QVERIFY(m_fetcher->picture(url("later.png"), PeerContent::Avatar, shape, &context, note("late")));
    QVERIFY(m_server->waitForHeld(1));
    QTRY_COMPARE(m_fetcher->sentPictures(), 1);
    QVERIFY(!m_fetcher->picture(QStringLiteral("file:///etc/passwd"), PeerContent::Avatar, shape, &context,
                                note("refused")));
    // The request went out: it runs to its end for no one.
    QCOMPARE(m_fetcher->downloadsInFlight(), 1);
    m_server->releaseAll();
    QTRY_COMPARE(m_fetcher->downloadsInFlight(), 0);
    QTest::qWait(100);
    QCOMPARE(delivered, (QStringList{"new", "bystander"}));
}

void PeerFetcherTest::neverAnswersBeforeReturning()
{
    QObject context;
    QPixmap received;
    bool called = false;
    const QString inline_ = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(m_png.toBase64());
    QVERIFY(m_fetcher->picture(inline_, PeerContent::Avatar, PictureShape::covering(36, 6), &context,
                               [&](const QPixmap &picture, const QString &) {
                                   called = true;
                                   received = picture;
                               }));
    QVERIFY(!called);
    QTRY_VERIFY(called);
    QCOMPARE(received.size(), QSize(36, 36));
}

// Asked again for the same address and shape, by the same widget or a new one: the kept picture,
// a turn later, and nothing asked of the peer.
void PeerFetcherTest::keptPictureComesAgainWithoutARequest()
{
    m_server->route("GET", QStringLiteral("/face.png"), HttpReply::raw(200, m_png, "image/png"));
    const PictureShape shape = PictureShape::covering(40, 6);
    QObject row;
    QPixmap first;
    QVERIFY(m_fetcher->picture(url("face.png"), PeerContent::Avatar, shape, &row,
                               [&first](const QPixmap &picture, const QString &) { first = picture; }));
    QVERIFY(m_fetcher->kept(url("face.png"), PeerContent::Avatar, shape).isNull());
    QTRY_VERIFY(!first.isNull());
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(m_fetcher->kept(url("face.png"), PeerContent::Avatar, shape).cacheKey(), first.cacheKey());

    auto remade = std::make_unique<QObject>();
    QPixmap again;
    QVERIFY(m_fetcher->picture(url("face.png"), PeerContent::Avatar, shape, remade.get(),
                               [&again](const QPixmap &picture, const QString &) { again = picture; }));
    QVERIFY(again.isNull());
    QTRY_VERIFY(!again.isNull());
    QCOMPARE(again.cacheKey(), first.cacheKey());
    QCOMPARE(m_fetcher->downloadsInFlight(), 0);

    // A hand-over is dropped like a download: asked again, forgotten, or its widget gone.
    int late = 0;
    const auto count = [&late](const QPixmap &, const QString &) { ++late; };
    QVERIFY(m_fetcher->picture(url("face.png"), PeerContent::Avatar, shape, &row, count));
    m_fetcher->forget(&row);
    QVERIFY(m_fetcher->picture(url("face.png"), PeerContent::Avatar, shape, remade.get(), count));
    remade.reset();
    QTest::qWait(50);
    QCOMPARE(late, 0);

    // Another shape is decoded from a download of its own.
    QPixmap small;
    QVERIFY(m_fetcher->picture(url("face.png"), PeerContent::Avatar, PictureShape::covering(36, 6), &row,
                               [&small](const QPixmap &picture, const QString &) { small = picture; }));
    QTRY_COMPARE(small.size(), QSize(36, 36));
    QCOMPARE(m_server->requestCount(), 2);
    QCOMPARE(m_fetcher->keptShapes(), 2);
}

void PeerFetcherTest::keptPicturesAreBoundedInBytes()
{
    // 40 x 40 at four bytes a pixel is 6.25 KiB: a budget of 8 KiB keeps the latest one.
    PeerFetcher fetcher(m_manager.get(), nullptr, 8);
    const PictureShape shape = PictureShape::covering(40, 6);
    for (const char *name : {"/a.png", "/b.png"}) {
        m_server->route("GET", QString::fromLatin1(name), HttpReply::raw(200, m_png, "image/png"));
        QObject row;
        bool done = false;
        QVERIFY(fetcher.picture(url(QString::fromLatin1(name + 1)), PeerContent::Avatar, shape, &row,
                                [&done](const QPixmap &, const QString &) { done = true; }));
        QTRY_VERIFY(done);
    }
    QCOMPARE(fetcher.keptShapes(), 1);
    QVERIFY(fetcher.kept(url("a.png"), PeerContent::Avatar, shape).isNull());
    QVERIFY(!fetcher.kept(url("b.png"), PeerContent::Avatar, shape).isNull());
}

// A fetch that fails while a widget shows the photo of that address leaves the photo; where no
// photo of it is shown, the failure comes through.
void PeerFetcherTest::failedFetchKeepsTheShownPhoto()
{
    // Nothing kept, so every request goes to the peer.
    PeerFetcher fetcher(m_manager.get(), nullptr, 0);
    m_server->route("GET", QStringLiteral("/face.png"), HttpReply::raw(200, m_png, "image/png"));
    m_server->route("GET", QStringLiteral("/other.png"), HttpReply::raw(500, "down", "text/plain"));
    const PictureShape shape = PictureShape::covering(40, 6);
    QObject row;
    QObject newcomer;
    std::optional<QPixmap> shown;
    std::optional<QPixmap> fresh;
    const auto into = [](std::optional<QPixmap> &slot) {
        return [&slot](const QPixmap &picture, const QString &) { slot = picture; };
    };
    QVERIFY(fetcher.picture(url("face.png"), PeerContent::Avatar, shape, &row, into(shown)));
    QTRY_VERIFY(shown);
    const QPixmap photo = *shown;
    QVERIFY(!photo.isNull());

    m_server->route("GET", QStringLiteral("/face.png"), HttpReply::raw(503, "busy", "text/plain"));
    shown.reset();
    QVERIFY(fetcher.picture(url("face.png"), PeerContent::Avatar, shape, &row, into(shown)));
    QVERIFY(fetcher.picture(url("face.png"), PeerContent::Avatar, shape, &newcomer, into(fresh)));
    QTRY_VERIFY(shown && fresh);
    QCOMPARE(shown->cacheKey(), photo.cacheKey());
    QVERIFY(fresh->isNull());
    QCOMPARE(m_server->requestCount(), 2);

    // Once the row has shown another address's failure, it no longer shows the photo.
    shown.reset();
    QVERIFY(fetcher.picture(url("other.png"), PeerContent::Avatar, shape, &row, into(shown)));
    QTRY_VERIFY(shown);
    QVERIFY(shown->isNull());
    shown.reset();
    QVERIFY(fetcher.picture(url("face.png"), PeerContent::Avatar, shape, &row, into(shown)));
    QTRY_VERIFY(shown);
    QVERIFY(shown->isNull());
}

void PeerFetcherTest::givesUpAPictureBeyondTheByteBound_data()
{
    QTest::addColumn<bool>("announced");
    QTest::newRow("length announced") << true;
    QTest::newRow("no length") << false;
}

// A peer's address that streams without end must not fill the client's memory.
void PeerFetcherTest::givesUpAPictureBeyondTheByteBound()
{
    QFETCH(bool, announced);
    const QByteArray body(int(MaxPictureBytes + 1024 * 1024), 'x');
    HttpReply reply = HttpReply::raw(200, body, "image/png").heldAfter(int(MaxPictureBytes + 256 * 1024));
    if (!announced)
        reply.withoutLength();
    m_server->route("GET", QStringLiteral("/endless.png"), reply);
    QObject context;
    bool called = false;
    QPixmap received(1, 1);
    QVERIFY(m_fetcher->picture(url("endless.png"), PeerContent::Picture, PictureShape::fitting(QSize(240, 240), 8),
                               &context, [&](const QPixmap &picture, const QString &) {
                                   called = true;
                                   received = picture;
                               }));
    // The server still holds the rest of the body: only the bound ends the download.
    QTRY_VERIFY_WITH_TIMEOUT(called, 60000);
    QVERIFY(received.isNull());
    QCOMPARE(m_fetcher->downloadsInFlight(), 0);
    m_server->releaseAll();
}

void PeerFetcherTest::wholePictureFromKeptBytesElseDownloadedAgain()
{
    QImage photo(1200, 900, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    const QByteArray jpeg = encoded(photo, "JPEG");
    m_server->route("GET", QStringLiteral("/photo.jpg"), HttpReply::raw(200, jpeg, "image/jpeg"));
    m_server->route("GET", QStringLiteral("/face.png"), HttpReply::raw(200, m_png, "image/png"));
    QObject bubble;
    QPixmap thumbnail;
    QVERIFY(m_fetcher->picture(url("photo.jpg"), PeerContent::Picture, PictureShape::fitting(QSize(240, 240), 8),
                               &bubble, [&](const QPixmap &picture, const QString &) { thumbnail = picture; }));
    QTRY_COMPARE(thumbnail.size(), QSize(240, 180));
    QCOMPARE(m_fetcher->keptPictures(), 1);

    // The preview's picture is decoded from the kept bytes, a turn later, and comes with them.
    QObject preview;
    QImage whole;
    QByteArray bytes;
    const auto into = [&](const QImage &picture, const QByteArray &body) {
        whole = picture;
        bytes = body;
    };
    QVERIFY(m_fetcher->fullPicture(QUrl(url("photo.jpg")), QSize(), &preview, into));
    QVERIFY(whole.isNull());
    QTRY_COMPARE(whole.size(), QSize(1200, 900));
    QCOMPARE(bytes, jpeg);
    // For a screen, no larger than it shows the picture, upright or turned.
    QVERIFY(m_fetcher->fullPicture(QUrl(url("photo.jpg")), QSize(600, 800), &preview, into));
    QTRY_COMPARE(whole.size(), QSize(800, 600));
    QCOMPARE(bytes, jpeg);
    QCOMPARE(m_server->requestCount(), 1);

    // An avatar's bytes are not kept, only its shape: its whole picture is downloaded again.
    bool face = false;
    QVERIFY(m_fetcher->picture(url("face.png"), PeerContent::Avatar, PictureShape::covering(36, 6), &bubble,
                               [&face](const QPixmap &, const QString &) { face = true; }));
    QTRY_VERIFY(face);
    QCOMPARE(m_server->requestCount(), 2);
    whole = QImage();
    QVERIFY(m_fetcher->fullPicture(QUrl(url("face.png")), QSize(), &preview, into));
    QVERIFY(whole.isNull());
    QTRY_COMPARE(whole.size(), QSize(80, 40));
    QCOMPARE(bytes, m_png);
    QCOMPARE(m_server->requestCount(), 3);
}

void PeerFetcherTest::previewPictureIsAsLargeAsTheScreenShowsIt_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("decoded");

    const QSize screen(192, 108);
    QTest::newRow("wide, on a wide screen") << QSize(700, 300) << screen << QSize(192, 82);
    // Turned, it fills the screen's width.
    QTest::newRow("tall, on a wide screen") << QSize(300, 700) << screen << QSize(82, 192);
    QTest::newRow("square") << QSize(700, 700) << screen << QSize(108, 108);
    QTest::newRow("smaller than the screen: as it is") << QSize(100, 60) << screen << QSize(100, 60);
    QTest::newRow("no screen: whole") << QSize(700, 300) << QSize() << QSize(700, 300);
}

void PeerFetcherTest::previewPictureIsAsLargeAsTheScreenShowsIt()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, screen);
    QFETCH(QSize, decoded);
    QCOMPARE(PeerFetcher::decodeForScreen(ZvTest::flatPicture(picture), screen).size(), decoded);
}

// Pictures decode on threads of their own. Those who ask while one decodes wait for that decode,
// in its shape or in another one made after it, with one download; one that has asked for another
// picture meanwhile, or has gone, gets nothing of it, and what it makes is kept all the same.
void PeerFetcherTest::aDecodeUnderWayReachesOnlyThoseStillWaiting()
{
    // Decoding 49 megapixels takes the decoder a while, on any machine.
    m_server->route("GET", QStringLiteral("/huge.png"),
                    HttpReply::raw(200, ZvTest::flatPicture(QSize(7000, 7000)), "image/png"));
    m_server->route("GET", QStringLiteral("/other.png"), HttpReply::raw(200, m_png, "image/png"));
    const PictureShape thumbnail = PictureShape::fitting(QSize(240, 240), 8);
    const PictureShape avatar = PictureShape::covering(36, 6);
    QMap<QString, QList<QSize>> delivered;
    const auto note = [&delivered](const QString &who) {
        return [&delivered, who](const QPixmap &picture, const QString &) { delivered[who] << picture.size(); };
    };
    QObject movesOn;
    auto goes = std::make_unique<QObject>();
    QObject joins;
    QObject otherShape;
    QVERIFY(m_fetcher->picture(url("huge.png"), PeerContent::Picture, thumbnail, &movesOn, note("movesOn")));
    QVERIFY(m_fetcher->picture(url("huge.png"), PeerContent::Picture, thumbnail, goes.get(), note("goes")));
    QTRY_VERIFY_WITH_TIMEOUT(m_fetcher->downloadsInFlight() == 0, 20000);
    QCOMPARE(m_fetcher->decodesInFlight(), 1);
    QVERIFY(m_fetcher->isWaiting(&movesOn));

    QVERIFY(m_fetcher->picture(url("other.png"), PeerContent::Picture, thumbnail, &movesOn, note("movesOn")));
    goes.reset();
    QVERIFY(m_fetcher->picture(url("huge.png"), PeerContent::Picture, thumbnail, &joins, note("joins")));
    QVERIFY(m_fetcher->picture(url("huge.png"), PeerContent::Avatar, avatar, &otherShape, note("otherShape")));
    QTRY_VERIFY_WITH_TIMEOUT(delivered.contains("otherShape"), 60000);
    QCOMPARE(delivered.value("joins"), QList<QSize>{QSize(240, 240)});
    QCOMPARE(delivered.value("otherShape"), QList<QSize>{QSize(36, 36)});
    QTRY_COMPARE(delivered.value("movesOn"), QList<QSize>{QSize(240, 120)});
    QVERIFY(!delivered.contains("goes"));
    QCOMPARE(m_fetcher->decodesInFlight(), 0);
    QCOMPARE(m_server->requestCount(), 2);
    QVERIFY(!m_fetcher->isWaiting(&joins));

    // A decode whose only waiter moved on is kept for the next to ask.
    QObject last;
    QVERIFY(m_fetcher->picture(url("huge.png"), PeerContent::Picture, PictureShape::fitting(QSize(120, 120), 0),
                               &last, note("last")));
    QTRY_COMPARE(m_fetcher->decodesInFlight(), 1);
    m_fetcher->forget(&last);
    QTRY_COMPARE_WITH_TIMEOUT(m_fetcher->decodesInFlight(), 0, 60000);
    QVERIFY(!delivered.contains("last"));
    QVERIFY(!m_fetcher->kept(url("huge.png"), PeerContent::Picture, PictureShape::fitting(QSize(120, 120), 0))
                 .isNull());
    QCOMPARE(m_server->requestCount(), 2);
}

// A peer sends 20 PNGs of 7000 x 7000, each slow to decode, and the thread is shown. An avatar
// from another host, the preview of a picture shown and a save of it come about as soon as they
// do beside 20 small pictures; once the bubbles go, their decodes not yet started are dropped.
void PeerFetcherTest::anAvatarThePreviewAndASaveDoNotWaitBehindAPeersLargePictures()
{
    const int pictures = 20;
    const QByteArray large = ZvTest::flatPicture(QSize(7000, 7000));
    const QByteArray small = ZvTest::flatPicture(QSize(1000, 1000));
    m_server->route("GET", QStringLiteral("/large.png"), HttpReply::raw(200, large, "image/png"));
    m_server->route("GET", QStringLiteral("/small.png"), HttpReply::raw(200, small, "image/png"));
    m_server->route("GET", QStringLiteral("/photo.png"), HttpReply::raw(200, m_png, "image/png"));
    HttpTestServer faces;
    QVERIFY(faces.listen());
    faces.route("GET", QStringLiteral("/face.png"), HttpReply::raw(200, m_png, "image/png"));
    const PictureShape thumbnail = PictureShape::fitting(QSize(240, 240), 8);

    // A picture shown, its bytes kept for its preview.
    QObject photo;
    QPixmap shown;
    QVERIFY(m_fetcher->picture(url("photo.png"), PeerContent::Picture, thumbnail, &photo,
                               [&shown](const QPixmap &picture, const QString &) { shown = picture; }));
    QTRY_VERIFY(!shown.isNull());

    const int missed = 120000;
    int round = 0;
    int mostLeft = 0;
    QTemporaryDir folder;
    const auto side = [&](const QString &path) -> qint64 {
        ++round;
        std::vector<std::unique_ptr<QObject>> bubbles;
        for (int i = 0; i < pictures; ++i) {
            bubbles.push_back(std::make_unique<QObject>());
            m_fetcher->picture(url(QStringLiteral("%1?round=%2&i=%3").arg(path).arg(round).arg(i)),
                               PeerContent::Picture, thumbnail, bubbles.back().get(),
                               [](const QPixmap &, const QString &) {});
        }
        // Every picture has come and waits for its decode.
        if (!QTest::qWaitFor([this] { return m_fetcher->downloadsInFlight() == 0; }, 20000))
            return missed;
        QObject row;
        QObject preview;
        QObject save;
        bool face = false;
        bool opened = false;
        bool saved = false;
        QElapsedTimer clock;
        clock.start();
        m_fetcher->picture(faces.baseUrl() + QStringLiteral("face.png?round=%1").arg(round), PeerContent::Avatar,
                           PictureShape::covering(36, 6), &row,
                           [&face](const QPixmap &picture, const QString &) { face = !picture.isNull(); });
        m_fetcher->fullPicture(QUrl(url("photo.png")), QSize(800, 800), &preview,
                               [&opened](const QImage &picture, const QByteArray &) { opened = !picture.isNull(); });
        m_fetcher->savePicture(m_png, 1, folder.filePath(QStringLiteral("saved-%1.png").arg(round)), &save,
                               [&saved](const QString &error) { saved = error.isEmpty(); });
        const bool came = QTest::qWaitFor([&] { return face && opened && saved; }, 60000);
        const qint64 took = came ? clock.elapsed() : missed;
        // The thread is left: what has not started is dropped.
        bubbles.clear();
        mostLeft = std::max(mostLeft, m_fetcher->decodesInFlight());
        if (!QTest::qWaitFor([this] { return m_fetcher->decodesInFlight() == 0; }, 60000))
            return missed;
        return took;
    };
    const ZvTest::Costs costs = ZvTest::compareInterleaved(
        3, [&] { return side(QStringLiteral("small.png")); }, [&] { return side(QStringLiteral("large.png")); });
    QVERIFY2(costs.within(3, 300), qPrintable(costs.describe("beside small pictures", "beside large pictures")));
    QVERIFY2(mostLeft <= PeerFetcher::MaxDecoding, qPrintable(QString::number(mostLeft)));
}

// A peer sends 20 PNGs of 7000 x 7000 from one host, each slow to decode, for bubbles. They
// decode on no more than two threads, leaving the third to avatars and the preview; a picture
// from another host, asked once all 20 have come, is decoded before those not yet begun.
void PeerFetcherTest::picturesInBubblesTakeTurnsByHostAndLeaveAThread()
{
    const int pictures = 20;
    m_server->route("GET", QStringLiteral("/large.png"),
                    HttpReply::raw(200, ZvTest::flatPicture(QSize(7000, 7000)), "image/png"));
    HttpTestServer other;
    QVERIFY(other.listen());
    other.route("GET", QStringLiteral("/photo.png"), HttpReply::raw(200, m_png, "image/png"));
    const PictureShape thumbnail = PictureShape::fitting(QSize(240, 240), 8);
    std::vector<std::unique_ptr<QObject>> bubbles;
    int largeShown = 0;
    for (int i = 0; i < pictures; ++i) {
        bubbles.push_back(std::make_unique<QObject>());
        QVERIFY(m_fetcher->picture(url(QStringLiteral("large.png?i=%1").arg(i)), PeerContent::Picture, thumbnail,
                                   bubbles.back().get(), [&largeShown](const QPixmap &, const QString &) { ++largeShown; }));
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_fetcher->downloadsInFlight() == 0, 20000);
    QVERIFY2(m_fetcher->decodesInFlight() > PeerFetcher::MaxDecoding,
             qPrintable(QString::number(m_fetcher->decodesInFlight())));
    QCOMPARE(m_fetcher->picturesDecoding(), PeerFetcher::MaxDecoding - 1);

    // Before it: those under way, and those that began while it came.
    const int ahead = 2 * (PeerFetcher::MaxDecoding - 1);
    QObject photo;
    int shownBefore = -1;
    QVERIFY(m_fetcher->picture(other.baseUrl() + QStringLiteral("photo.png"), PeerContent::Picture, thumbnail, &photo,
                               [&](const QPixmap &, const QString &) { shownBefore = largeShown; }));
    QVERIFY(QTest::qWaitFor([&] { return shownBefore >= 0 || largeShown > ahead; }, 120000));
    QVERIFY2(shownBefore >= 0 && shownBefore <= ahead,
             qPrintable(QStringLiteral("%1 large ones shown first").arg(largeShown)));
    bubbles.clear();
    QTRY_COMPARE_WITH_TIMEOUT(m_fetcher->decodesInFlight(), 0, 60000);
}

void PeerFetcherTest::savedFileIsStreamedAndReplacedOnlyWhenComplete_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<bool>("saved");
    // Past the picture bound: a file is not held to it.
    const QByteArray large(int(MaxPictureBytes + 512 * 1024), 'f');
    QTest::newRow("larger than any picture") << HttpReply::raw(200, large, "application/octet-stream") << true;
    QTest::newRow("not found") << HttpReply::raw(404, "gone", "text/plain") << false;
    QTest::newRow("cut mid-body") << HttpReply::cutMidBody(large) << false;
}

void PeerFetcherTest::savedFileIsStreamedAndReplacedOnlyWhenComplete()
{
    QFETCH(HttpReply, reply);
    QFETCH(bool, saved);
    m_server->route("GET", QStringLiteral("/api/files/a.bin"), reply);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("a.bin"));
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();

    QObject card;
    std::optional<QString> outcome;
    QVERIFY(m_fetcher->saveFile(QStringLiteral("files/a.bin"), path, &card,
                                [&outcome](const QString &error) { outcome = error; }));
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 20000);
    QCOMPARE(outcome->isEmpty(), saved);
    QFile result(path);
    QVERIFY(result.open(QIODevice::ReadOnly));
    QCOMPARE(result.readAll(), saved ? reply.body : QByteArray("earlier"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"a.bin"});
    QCOMPARE(m_fetcher->downloadsInFlight(), 0);
}

void PeerFetcherTest::savedFileIsAbandonedWithItsContext()
{
    m_server->route("GET", QStringLiteral("/slow.bin"),
                    HttpReply::raw(200, QByteArray(64 * 1024, 's'), "application/octet-stream").heldAfter(1024));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("slow.bin"));
    auto card = std::make_unique<QObject>();
    bool called = false;
    QVERIFY(m_fetcher->saveFile(url("slow.bin"), path, card.get(), [&called](const QString &) { called = true; }));
    QVERIFY(m_server->waitForHeld(1));
    QCOMPARE(m_fetcher->downloadsInFlight(), 1);
    card.reset();
    QCOMPARE(m_fetcher->downloadsInFlight(), 0);
    m_server->releaseAll();
    QTest::qWait(100);
    QVERIFY(!called);
    QVERIFY(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

QTEST_MAIN(PeerFetcherTest)
#include "tst_peer_fetcher.moc"
