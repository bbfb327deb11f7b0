/*
 * Downloads one address from a local HTTP server through several client paths and checks how each
 * download ends, on disk and in its reported outcome. One test serves whole, cut and undecodable
 * bodies and compares the target file with what it held before; the other serves headers followed
 * by silence and checks when and with what error each fetch gives up. A single server lives for
 * the whole run, and its routes and request log are cleared before each data row. The shared
 * PeerFetcher also outlives the rows, so a timeout or clock set on it must be put back.
 */
#include "core/Config.h"
#include "files/FileDownloader.h"
#include "network/HttpClient.h"
#include "platform/MemoryCredentialStore.h"
#include "support/HttpTestServer.h"
#include "support/SettingsSandbox.h"
#include "ui/common/PeerFetcher.h"
#include "support/ImageBytes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

using namespace Zorvanta;
using ZvTest::HttpReply;
using ZvTest::HttpTestServer;

namespace {

// The three ways a file is downloaded, and a picture fetched for a widget.
enum Receiver { FileCardSave, RestDownload, Downloader, Picture };

const char *receiverName(Receiver receiver)
{
    switch (receiver) {
    case FileCardSave: return "file card";
    case RestDownload: return "REST download";
    case Downloader: return "file downloader";
    case Picture: return "picture";
    }
    // The switch has no default, so a compiler can warn when a new Receiver lacks a name; this
    // line only gives the function a return on the remaining path.
    return "";
}

// One fetch in flight, with whatever it needs kept alive until it ends.
struct Ask
{
    // Receiver object for the fetcher's callbacks and the downloader's signal connections. The
    // REST download does not use it; there the client member keeps the request going.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    std::unique_ptr<HttpClient> client;
    std::unique_ptr<FileDownloader> downloader;
    std::optional<QString> error; // once ended: empty on success
    // Milliseconds on the clock passed to start(), not since this fetch began; -1 until it ends.
    qint64 endedAtMs = -1;
};

// A real PNG, because the picture receiver has to decode it in the final, successful fetch. The
// file receivers only store the bytes.
QByteArray samplePng()
{
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QByteArray bytes = ZvTest::encoded(image);
    return bytes;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that is gone or unreadable from comparing equal to an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A body that a cut shows in: no two of its kilobytes alike, yet it compresses.
QByteArray sampleBody(int bytes)
{
    // The text starts "0\n7919 15838 23757 ". The last number may run past the requested size, so
    // the truncation makes the length exact. For the 200010 bytes used here i stays near 34000,
    // and i * 7919 stays well inside an int; a much larger body would need a wider type.
    QByteArray body;
    body.reserve(bytes);
    for (int i = 0; body.size() < bytes; ++i)
        body += QByteArray::number(i * 7919 % 100003) + (i % 13 ? ' ' : '\n');
    body.truncate(bytes);
    return body;
}

} // namespace

// addColumn and QFETCH look the type up as a metatype. The macro has to stand at global scope,
// hence after the unnamed namespace closes.
Q_DECLARE_METATYPE(Receiver)

// Every file download proves its body whole or fails and leaves the chosen file as it was:
// the file card's save through the fetcher, the REST client's download and the file downloader.
class DownloadEndsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cutBodyNeverCountsAsComplete_data();
    void cutBodyNeverCountsAsComplete();
    void stalledFetchFailsEveryAsker_data();
    void stalledFetchFailsEveryAsker();

private:
    // Downloads the server's /files/report.bin into `path`; the outcome, or none in time.
    std::optional<bool> download(Receiver receiver, const QString &path);
    // Starts fetching /files/report.bin (into `path` for a file) with a no-data bound of
    // boundMs; `ask` records when and how it ended, on `clock`.
    void start(Receiver receiver, const QString &path, int boundMs, Ask &ask, const QElapsedTimer &clock);

    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    std::unique_ptr<HttpTestServer> m_server;
};

void DownloadEndsTest::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-download-ends-test"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    // Credentials stay in memory, and this is set before any test first touches
    // PeerFetcher::shared() or an HttpClient.
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
    m_server = std::make_unique<HttpTestServer>();
    QVERIFY(m_server->listen());
}

void DownloadEndsTest::init()
{
    m_server->clearScript();
    m_server->clearRequests();
}

void DownloadEndsTest::cleanup()
{
    // Runs after a failed row too, where an early return from the test may have left replies held
    // or the shared fetcher with a short timeout that the next row would inherit.
    m_server->releaseAll();
    PeerFetcher::shared()->setTimeout(HttpClient::DefaultTimeout);
}

std::optional<bool> DownloadEndsTest::download(Receiver receiver, const QString &path)
{
    const QString url = m_server->baseUrl() + QStringLiteral("files/report.bin");
    // Three results: true or false is what the receiver reported, and no value means the request
    // was refused or nothing came within 10 s. It is declared outside the switch so that it
    // outlives the receivers whose callbacks write to it.
    std::optional<bool> outcome;
    switch (receiver) {
    case FileCardSave: {
        QObject card;
        if (!PeerFetcher::shared()->saveFile(url, path, &card,
                                             [&outcome](const QString &error) { outcome = error.isEmpty(); }))
            return std::nullopt;
        (void)QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 10000);
        break;
    }
    case RestDownload: {
        HttpClient client;
        client.setBaseUrl(m_server->baseUrl());
        client.download(QStringLiteral("/files/report.bin"), path, [&outcome](const QString &) { outcome = true; },
                        [&outcome](const QString &) { outcome = false; }, {});
        (void)QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 10000);
        break;
    }
    // A picture has no target file, so it yields no outcome; the data for this test never passes
    // it.
    case Picture:
        break;
    case Downloader: {
        FileDownloader downloader;
        QSignalSpy finished(&downloader, &FileDownloader::downloadFinished);
        downloader.download(url, path);
        // The signal carries the success flag as its second argument, so a reported failure gives
        // false, while a missing signal leaves the outcome empty.
        if (QTest::qWaitFor([&finished] { return finished.size() == 1; }, 10000))
            outcome = finished.first().at(1).toBool();
        break;
    }
    }
    return outcome;
}

void DownloadEndsTest::cutBodyNeverCountsAsComplete_data()
{
    QTest::addColumn<Receiver>("receiver");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QByteArray>("saved"); // empty: the download fails

    const QByteArray body = sampleBody(200010);
    const QByteArray gzip = HttpReply::gzip(body);
    const QByteArray second = sampleBody(3000);
    const auto reply = [](const QByteArray &bytes) {
        return HttpReply::raw(200, bytes, "application/octet-stream");
    };
    const auto gzipped = [&reply](const QByteArray &bytes) {
        return reply(bytes).withHeader("Content-Encoding", "gzip");
    };
    // Eleven replies for each of three receivers make 33 rows. An empty third field means the
    // download must fail. With two gzip members the decoder must go on after the first one ends,
    // giving 200010 + 3000 bytes. Where the gzip stream is halved inside complete framing, the
    // length or the chunks are consistent, so only the decoder can notice the loss.
    const QList<std::tuple<const char *, HttpReply, QByteArray>> cases{
        {"complete, with its length", reply(body), body},
        {"complete, chunked", reply(body).chunked(8192), body},
        {"complete, without a length", reply(body).withoutLength(), body},
        {"complete, gzip sent though not asked for", gzipped(gzip), body},
        {"complete, two gzip members, chunked", gzipped(gzip + HttpReply::gzip(second)).chunked(4096), body + second},
        {"cut by length", HttpReply::cutMidBody(body), QByteArray()},
        {"cut inside a chunk", HttpReply::cutMidBody(body).chunked(8192), QByteArray()},
        {"gzip cut by the connection", HttpReply::cutMidBody(gzip).withHeader("Content-Encoding", "gzip"),
         QByteArray()},
        {"gzip stream cut inside complete framing", gzipped(gzip.left(gzip.size() / 2)), QByteArray()},
        {"gzip stream cut inside complete chunks", gzipped(gzip.left(gzip.size() / 2)).chunked(4096), QByteArray()},
        {"an encoding it cannot decode", reply(body).withHeader("Content-Encoding", "br"), QByteArray()},
    };
    for (const Receiver receiver : {FileCardSave, RestDownload, Downloader}) {
        for (const auto &[name, served, saved] : cases)
            QTest::addRow("%s: %s", receiverName(receiver), name) << receiver << served << saved;
    }
}

void DownloadEndsTest::cutBodyNeverCountsAsComplete()
{
    QFETCH(Receiver, receiver);
    QFETCH(HttpReply, reply);
    QFETCH(QByteArray, saved);
    m_server->route("GET", QStringLiteral("/files/report.bin"), reply);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("report.bin"));
    // Existing content makes both wrong endings visible: a failed download that truncates or
    // replaces the file, and a successful one that leaves it alone.
    const QByteArray earlier = "the user's own report\n";
    QFile existing(path);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write(earlier);
    existing.close();

    const std::optional<bool> succeeded = download(receiver, path);
    QVERIFY(succeeded.has_value());
    QCOMPARE(*succeeded, !saved.isEmpty());
    const QByteArray now = fileBytes(path);
    // On a mismatch only the size is printed, since the bodies run to 200 KB.
    QVERIFY2(now == (saved.isEmpty() ? earlier : saved),
             qPrintable(QStringLiteral("%1 bytes in the file").arg(now.size())));
    // Hidden files are listed as well, so a temporary file left beside the target fails the row
    // whether the download succeeded or not.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"report.bin"});
    // One request even for a cut body: the receivers must report the failure, not quietly retry.
    QCOMPARE(m_server->requestCount(), 1);
    // Unencoded, so the network stack holds the body to its framing.
    QCOMPARE(m_server->lastRequest().header("Accept-Encoding"), QByteArray("identity"));
}

void DownloadEndsTest::start(Receiver receiver, const QString &path, int boundMs, Ask &ask,
                             const QElapsedTimer &clock)
{
    const QString url = m_server->baseUrl() + QStringLiteral("files/report.bin");
    // Only the first ending counts, so a later signal cannot overwrite the error or its time. The
    // lambda holds references, so the Ask and the clock must outlive the fetch.
    const auto end = [&ask, &clock](const QString &error) {
        if (ask.error)
            return;
        ask.error = error;
        ask.endedAtMs = clock.elapsed();
    };
    switch (receiver) {
    case Picture:
        PeerFetcher::shared()->setTimeout(boundMs);
        // A failed QVERIFY returns from start() alone; the caller runs on and then fails at one of
        // its own waits.
        QVERIFY(PeerFetcher::shared()->picture(url, PeerContent::Picture, PictureShape::fitting(QSize(40, 40), 0),
                                               ask.context.get(),
                                               [end](const QPixmap &picture, const QString &error) {
                                                   // The prefix keeps the error from being empty when
                                                   // no picture came, because an empty error stands for
                                                   // success.
                                                   end(picture.isNull() ? "<no picture> " + error : QString());
                                               }));
        break;
    case FileCardSave:
        PeerFetcher::shared()->setTimeout(boundMs);
        QVERIFY(PeerFetcher::shared()->saveFile(url, path, ask.context.get(), end));
        break;
    case RestDownload:
        ask.client = std::make_unique<HttpClient>();
        ask.client->setBaseUrl(m_server->baseUrl());
        ask.client->setTimeout(boundMs);
        ask.client->download(QStringLiteral("/files/report.bin"), path, [end](const QString &) { end(QString()); },
                             end, {});
        break;
    case Downloader:
        ask.downloader = std::make_unique<FileDownloader>();
        ask.downloader->setTimeout(boundMs);
        QObject::connect(ask.downloader.get(), &FileDownloader::downloadError, ask.context.get(),
                         [end](const QString &, const QString &error) { end(error); });
        // A finish without success is ignored here, as it has no text; the message comes from
        // downloadError. A failure that sent no downloadError would leave the ask open until the
        // test's wait runs out.
        QObject::connect(ask.downloader.get(), &FileDownloader::downloadFinished, ask.context.get(),
                         [end](const QString &, bool success) {
                             if (success)
                                 end(QString());
                         });
        ask.downloader->download(url, path);
        break;
    }
}

void DownloadEndsTest::stalledFetchFailsEveryAsker_data()
{
    QTest::addColumn<Receiver>("receiver");
    for (const Receiver receiver : {Picture, FileCardSave, RestDownload, Downloader})
        QTest::newRow(receiverName(receiver)) << receiver;
}

// Headers and then silence, as a half-open connection after a network change gives: the fetch
// fails after the no-data bound, and so does a second ask made during the stall (for a picture,
// one that joins the same download). A later ask starts afresh; for a picture, once its address
// is no longer answered from memory.
void DownloadEndsTest::stalledFetchFailsEveryAsker()
{
    QFETCH(Receiver, receiver);
    qint64 now = 0;
    // The fetcher's memory of failures runs on this variable, so real time spent in the test
    // cannot expire it. The guard restores the default clock before the variable goes out of
    // scope, also on an early return.
    PeerFetcher::shared()->setClock([&now] { return now; });
    const auto realClock = qScopeGuard([] { PeerFetcher::shared()->setClock({}); });
    const int bound = 1000;
    // Room for a loaded machine to notice; far short of the 30 s a fetch otherwise waits.
    const int margin = 8000;
    const QString path = QStringLiteral("/files/report.bin");
    const QByteArray body = samplePng();
    m_server->route("GET", path, HttpReply::raw(200, body, "image/png").heldAfter(0));

    QTemporaryDir folder;
    QElapsedTimer clock;
    clock.start();
    Ask first;
    Ask second;
    start(receiver, folder.filePath(QStringLiteral("first.png")), bound, first, clock);
    // The first fetch must be stalled at the server before the second begins; only then does a
    // second picture ask join a download under way, giving one request where the other receivers
    // make two.
    QVERIFY(m_server->waitForHeld(1));
    start(receiver, folder.filePath(QStringLiteral("second.png")), bound, second, clock);
    const int downloads = receiver == Picture ? 1 : 2;
    QVERIFY(m_server->waitForRequests(downloads));

    QVERIFY2(QTest::qWaitFor([&] { return first.error && second.error; }, bound + margin),
             qPrintable(QStringLiteral("ended: %1, %2").arg(bool(first.error)).arg(bool(second.error))));
    for (const Ask *ask : {&first, &second}) {
        QVERIFY2(ask->error->contains(QStringLiteral("Request timed out: no data for 1 s")), qPrintable(*ask->error));
        // Not cut before its bound by anything else.
        QVERIFY2(ask->endedAtMs >= bound * 9 / 10, qPrintable(QString::number(ask->endedAtMs)));
    }
    QCOMPARE(m_server->requestCount(), downloads);
    // Neither target may exist, nor any temporary file, since no body byte ever arrived.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());

    m_server->releaseAll();
    // From here the server answers whole, so a failure seen below can only come from the fetcher's
    // memory.
    m_server->route("GET", path, HttpReply::raw(200, body, "image/png"));
    if (receiver == Picture) {
        Ask remembered;
        start(receiver, folder.filePath(QStringLiteral("remembered.png")), bound, remembered, clock);
        QVERIFY(QTest::qWaitFor([&remembered] { return remembered.error.has_value(); }, 10000));
        QVERIFY2(remembered.error->contains(QStringLiteral("Request timed out: no data for 1 s")),
                 qPrintable(*remembered.error));
        QCOMPARE(m_server->requestCount(), downloads);
        // Exactly FailureMemory after the failure the address counts as forgotten, so the next ask
        // goes to the server.
        now += PeerFetcher::FailureMemory;
    }
    Ask later;
    start(receiver, folder.filePath(QStringLiteral("later.png")), bound, later, clock);
    QVERIFY(QTest::qWaitFor([&later] { return later.error.has_value(); }, 10000));
    QCOMPARE(*later.error, QString());
    // One new request for the later ask: two in total for a picture, three for the others.
    QCOMPARE(m_server->requestCount(), downloads + 1);
}

QTEST_MAIN(DownloadEndsTest)
#include "tst_download_ends.moc"
