/*
 * Runs a download in a child process whose files cannot grow past 16 KiB, and checks how two
 * different clients fail there. The parent process only starts the child and passes on its failure
 * text; the child runs the same test function and does the real work. One helper drives either
 * client against a local HTTP server and folds their different callbacks into a single outcome, so
 * the same checks serve both.
 */
#include "files/FileDownloader.h"
#include "files/FolderFixture.h"
#include "network/HttpClient.h"
#include "support/FileSizeLimit.h"
#include "support/HttpTestServer.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

using namespace Zorvanta;
using ZvTest::folderListing;
using ZvTest::HttpReply;
using ZvTest::HttpTestServer;
using ZvTest::readBytes;
using ZvTest::writeBytes;

namespace {

// Files of the limited child stop growing here, as a disk that fills up would.
constexpr qint64 kDiskRoom = 16 * 1024;
const QByteArray kOriginal = "the user's own report\n";

// Rows carry the route as an int column, and the test casts it back.
enum Route { Downloader, Client };

// done stays false until a final callback arrives, which tells a timeout from a reported failure.
struct Outcome
{
    bool done = false;
    bool ok = false;
    QString error;
};

Outcome downloadThrough(Route route, HttpTestServer &server, const QString &savePath)
{
    // Declared before the two clients, so it outlives the callbacks that hold a reference to it.
    Outcome outcome;
    FileDownloader downloader;
    HttpClient client;
    if (route == Downloader) {
        QObject::connect(&downloader, &FileDownloader::downloadError, &downloader,
                         [&](const QString &, const QString &text) { outcome.error = text; });
        QObject::connect(&downloader, &FileDownloader::downloadFinished, &downloader,
                         [&](const QString &, bool ok, const QString &) {
                             // Only the finish signal ends the wait. The error signal comes before
                             // it and just leaves its text.
                             outcome.done = true;
                             outcome.ok = ok;
                         });
        // The path has no leading slash because it is simply appended to the base URL.
        downloader.download(server.baseUrl() + QStringLiteral("files/report.bin"), savePath);
    } else {
        client.setBaseUrl(server.baseUrl());
        client.download(
            QStringLiteral("/files/report.bin"), savePath,
            [&](const QString &) { outcome.done = outcome.ok = true; },
            [&](const QString &text) {
                outcome.done = true;
                outcome.error = text;
            },
            {});
    }
    (void)QTest::qWaitFor([&] { return outcome.done; }, 20000);
    // If 20 seconds pass without an outcome, done is still false and the caller's check on it
    // fails.
    return outcome;
}

} // namespace

// Downloads onto a disk that fills up mid-write: the download fails with the system's reason
// and whatever stood at the save path stays as it was.
class DownloadFullDiskTest : public QObject
{
    Q_OBJECT

private slots:
    void fullDiskFailsTheDownload_data();
    void fullDiskFailsTheDownload();
};

void DownloadFullDiskTest::fullDiskFailsTheDownload_data()
{
    QTest::addColumn<int>("route");
    QTest::addColumn<int>("bodyBytes");
    QTest::addColumn<int>("pieceBytes"); // 0: the body in one piece, so one write crosses the limit
    // A small body comes in one read, so its one write is short and no write follows to fail.
    QTest::newRow("downloader, one short write") << int(Downloader) << 24 * 1024 << 0;
    // The 16 KiB limit is used up after about two pieces of 8 KiB, so there are later writes that
    // fail outright.
    QTest::newRow("downloader, many writes") << int(Downloader) << 256 * 1024 << 8 * 1024;
    QTest::newRow("http client, one short write") << int(Client) << 24 * 1024 << 0;
    QTest::newRow("http client, many writes") << int(Client) << 256 * 1024 << 8 * 1024;
}

void DownloadFullDiskTest::fullDiskFailsTheDownload()
{
    // The size limit holds for a whole process, so the parent must return here without running the
    // checks itself.
    if (!ZvTest::FileSizeLimit::inChild()) {
        const QString failure = ZvTest::FileSizeLimit::runCurrentTestInChild(kDiskRoom);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        return;
    }
    QFETCH(int, route);
    QFETCH(int, bodyBytes);
    QFETCH(int, pieceBytes);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString savePath = dir.filePath(QStringLiteral("report.bin"));
    // These 22 bytes fit under the limit, so preparing the file works in the child too.
    QVERIFY(writeBytes(savePath, kOriginal));

    HttpTestServer server;
    QVERIFY2(server.listen(), qPrintable(server.errorString()));
    HttpReply reply = HttpReply::raw(200, QByteArray(bodyBytes, 'z'), "application/octet-stream");
    if (pieceBytes > 0)
        reply.trickled(pieceBytes, 2);
    server.route("GET", QStringLiteral("/files/report.bin"), reply);

    const Outcome outcome = downloadThrough(Route(route), server, savePath);
    QVERIFY(outcome.done);
    QVERIFY(!outcome.ok);
    // A file size limit fails with EFBIG, unlike a full disk, so the expected text is built from
    // that code.
    const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));
    QVERIFY2(outcome.error.contains(reason), qPrintable(outcome.error));
    QCOMPARE(readBytes(savePath), kOriginal);
    // The listing includes hidden entries, so a leftover partial file under another name would
    // show up here.
    QCOMPARE(folderListing(dir.path()), QStringList{QStringLiteral("report.bin")});
}

QTEST_GUILESS_MAIN(DownloadFullDiskTest)
#include "tst_download_full_disk.moc"
