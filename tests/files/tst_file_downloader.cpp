/*
 * Checks what FileDownloader reports, what it stores and what it leaves behind when a download
 * succeeds, fails, is cancelled or is refused. Each test gets a fresh server, downloader, folder
 * and report log from init, and cleanup drops the first three. Signals enter the log as text in
 * arrival order, so tests compare whole sequences: a failure is an error followed by a finish, a
 * success is a finish alone. Several replies stop after part of the body, which gives a test time
 * to act mid-download before it releases the rest.
 */
#include "files/FileDownloader.h"
#include "files/FolderFixture.h"
#include "support/HttpTestServer.h"
#include "support/QtMessageCapture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using ZvTest::folderListing;
using ZvTest::HttpReply;
using ZvTest::HttpTestServer;
using ZvTest::readBytes;
using ZvTest::writeBytes;

namespace {

const QByteArray kOriginal = "the user's own bytes\n";

// The bytes count from 0 to 250 and start again. As 251 divides no power of two, blocks of such
// sizes do not line up with the pattern: offset 4096 holds 80, not 0, so a lost or swapped block
// changes the result.
QByteArray payload(int size)
{
    QByteArray bytes;
    bytes.reserve(size);
    for (int i = 0; i < size; ++i)
        bytes += char(i % 251);
    return bytes;
}

// What one downloader reported, in order: "<id> error <text>", "<id> finished <ok> <path>".
struct Reports
{
    QStringList events;
    // Pairs of bytes received and total size, where the total is -1 if the reply gave no length.
    QList<QPair<qint64, qint64>> progress;
    // Stays -1 until a finish signal arrives.
    int statusAtFinish = -1;
    QElapsedTimer sinceFinish;

    // The handlers keep a pointer to this object, so it must stay at its address while the
    // downloader can still emit. The downloader is the context of each connection, so the
    // connections end with it.
    void attach(FileDownloader *downloader)
    {
        QObject::connect(downloader, &FileDownloader::downloadProgress, downloader,
                         [this](const QString &, qint64 received, qint64 total) {
                             progress.append({received, total});
                         });
        QObject::connect(downloader, &FileDownloader::downloadError, downloader,
                         [this](const QString &id, const QString &text) {
                             events << id + " error " + text;
                         });
        QObject::connect(downloader, &FileDownloader::downloadFinished, downloader,
                         [this, downloader](const QString &id, bool ok, const QString &path) {
                             // Read inside the signal because the status can change right after
                             // it: a cancelled download shows Failed here and Cancelled once
                             // cancel returns.
                             statusAtFinish = downloader->getStatus(id);
                             sinceFinish.start();
                             events << QStringLiteral("%1 finished %2 %3").arg(id, ok ? "true" : "false", path);
                         });
    }
    // Looks for the finish and not the error, so that a wait on it ends with both events of a
    // failure in the log.
    bool finished() const
    {
        return !events.isEmpty() && events.last().contains(QLatin1String(" finished "));
    }
    qint64 received() const { return progress.isEmpty() ? 0 : progress.last().first; }
};

// Must build exactly the text that the finish handler in Reports writes, as tests compare the two
// strings.
QString finished(const QString &id, bool ok, const QString &path)
{
    return QStringLiteral("%1 finished %2 %3").arg(id, ok ? "true" : "false", path);
}

} // namespace

// FileDownloader against the local HTTP peer, with real files in temporary folders.
class FileDownloaderTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void completeDownload_data();
    void completeDownload();
    void failedDownloadKeepsExistingFile_data();
    void failedDownloadKeepsExistingFile();
    void failedCommitIsAFailure();
    void cancelMidBody();
    void cancelFromTheOutcomeAddsNoSecondOutcome_data();
    void cancelFromTheOutcomeAddsNoSecondOutcome();
    void destroyedMidBodyReportsNothingAndLeavesNoFile();
    void unsupportedSchemeIsRefusedBeforeAnyRead_data();
    void unsupportedSchemeIsRefusedBeforeAnyRead();
    void redirectToLocalFileCopiesNothing();
    void saveFolders_data();
    void saveFolders();
    void idsAreUniqueAndUnheldIdsChangeNothing();

private:
    // Give the path without a leading slash and already escaped; it is appended as it stands.
    QString url(const QString &path) const { return m_server->baseUrl() + path; }

    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<FileDownloader> m_downloader;
    std::unique_ptr<QTemporaryDir> m_dir;
    Reports m_reports;
};

void FileDownloaderTest::init()
{
    m_server = std::make_unique<HttpTestServer>();
    // A failed check in init makes Qt Test skip the test function, so tests can rely on a
    // listening server and a valid folder.
    QVERIFY2(m_server->listen(), qPrintable(m_server->errorString()));
    m_downloader = std::make_unique<FileDownloader>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Cleared before attaching, so that events of the previous test or row do not count in this
    // one.
    m_reports = Reports();
    m_reports.attach(m_downloader.get());
}

// The downloader goes first, so that a download still running is dropped while its server and
// folder exist. It may already be null when a test destroyed it itself.
void FileDownloaderTest::cleanup()
{
    m_downloader.reset();
    m_server.reset();
    m_dir.reset();
}

void FileDownloaderTest::completeDownload_data()
{
    QTest::addColumn<bool>("withLength");
    QTest::addColumn<bool>("existing");
    QTest::newRow("with length") << true << false;
    QTest::newRow("without length") << false << false;
    QTest::newRow("replaces an existing file") << true << true;
}

void FileDownloaderTest::completeDownload()
{
    QFETCH(bool, withLength);
    QFETCH(bool, existing);
    const QByteArray body = payload(200000);
    // Late enough for the network stack to report progress on the first part.
    HttpReply reply = HttpReply::raw(200, body, "application/octet-stream").delayed(300).heldAfter(50000);
    if (!withLength)
        reply.withoutLength();
    // The route is registered under the decoded path, with a real space, while the request below
    // sends it as %20.
    m_server->route("GET", "/files/report v2.bin", reply);
    const QString savePath = m_dir->filePath("saved.bin");
    if (existing)
        QVERIFY(writeBytes(savePath, kOriginal));

    // The escaped space and the escaped plus are compared in raw form further down, so a URL that
    // is decoded and encoded again on the way would be caught if its bytes change.
    const QString id = m_downloader->download(url("files/report%20v2.bin?sig=a%2Bb"), savePath);
    QCOMPARE(m_downloader->getStatus(id), int(FileDownloader::Running));
    QTRY_VERIFY_WITH_TIMEOUT(m_reports.received() > 0, 10000);
    const qint64 received = m_reports.received();
    // No events run between reading the received count and this call, so both describe the same
    // moment. With the first 50000 of 200000 bytes in, the result is 25; without a length there is
    // no total to divide by and it stays 0.
    QCOMPARE(m_downloader->getProgress(id), withLength ? int(received * 100 / body.size()) : 0);
    QCOMPARE(m_downloader->getStatus(id), int(FileDownloader::Running));
    m_server->releaseAll();
    QTRY_VERIFY_WITH_TIMEOUT(m_reports.finished(), 10000);

    QCOMPARE(m_reports.events, QStringList{finished(id, true, savePath)});
    QCOMPARE(m_reports.statusAtFinish, int(FileDownloader::Completed));
    QCOMPARE(readBytes(savePath), body);
    QCOMPARE(folderListing(m_dir->path()), QStringList{"saved.bin"});
    const qint64 total = withLength ? body.size() : -1;
    QCOMPARE(m_reports.progress.last(), qMakePair(qint64(body.size()), total));
    // At least one report comes from before the hold and one from after the release.
    QVERIFY(m_reports.progress.size() >= 2);
    for (const auto &step : std::as_const(m_reports.progress))
        QCOMPARE(step.second, total);
    QCOMPARE(m_downloader->getStatus(id), int(FileDownloader::Completed));
    // Without a length the percentage is still 0 after success, so callers have to use the status
    // to detect completion.
    QCOMPARE(m_downloader->getProgress(id), withLength ? 100 : 0);

    // The full URL, as given, and nothing of the REST client's.
    QCOMPARE(m_server->requestCount(), 1);
    const auto request = m_server->lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.rawPath, QByteArray("/files/report%20v2.bin"));
    QCOMPARE(request.rawQuery, QByteArray("sig=a%2Bb"));
    QVERIFY(!request.hasHeader("Authorization"));

    // A finished id stays readable for a while and is then forgotten, which turns its status to 0.
    QTRY_COMPARE_WITH_TIMEOUT(m_downloader->getStatus(id), 0, 5000);
    // The lower bound of 900 ms makes sure that a listener has time to query the result after the
    // finish signal.
    QVERIFY2(m_reports.sinceFinish.elapsed() >= 900, qPrintable(QString::number(m_reports.sinceFinish.elapsed())));
    QCOMPARE(m_downloader->getProgress(id), 0);
}

void FileDownloaderTest::failedDownloadKeepsExistingFile_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("errorPart");
    QTest::newRow("404") << HttpReply::json(404, QJsonObject{{"message", "gone"}})
                         << "server replied: Not Found";
    QTest::newRow("500 without length") << HttpReply::raw(500, "broken").withoutLength()
                                        << "server replied: Internal Server Error";
    QTest::newRow("cut mid-body") << HttpReply::cutMidBody(payload(40000)) << "";
    QTest::newRow("closed without answer") << HttpReply::closeWithoutAnswer() << "";
}

void FileDownloaderTest::failedDownloadKeepsExistingFile()
{
    QFETCH(HttpReply, reply);
    QFETCH(QString, errorPart);
    // The handler answers whatever path is requested. It holds its own copy of the reply, since it
    // lives in the server until cleanup, longer than the local variable.
    m_server->setHandler([reply](const ZvTest::HttpRequestRecord &) { return reply; });
    const QString savePath = m_dir->filePath("keep.txt");
    QVERIFY(writeBytes(savePath, kOriginal));

    const QString id = m_downloader->download(url("keep"), savePath);
    QTRY_VERIFY_WITH_TIMEOUT(m_reports.finished(), 10000);
    // Leaves time for a stray second outcome to arrive; the count below would otherwise be checked
    // too early to see it.
    QTest::qWait(50);

    QCOMPARE(m_reports.events.size(), 2);
    QVERIFY2(m_reports.events[0].startsWith(id + " error "), qPrintable(m_reports.events[0]));
    // The text " error " has 7 characters, so this skips the id and that word and leaves the
    // message alone.
    const QString text = m_reports.events[0].mid(id.size() + 7);
    QVERIFY(!text.isEmpty());
    QVERIFY2(text.contains(errorPart), qPrintable(text));
    QCOMPARE(m_reports.events[1], finished(id, false, savePath));
    QCOMPARE(m_reports.statusAtFinish, int(FileDownloader::Failed));
    QCOMPARE(m_downloader->getStatus(id), int(FileDownloader::Failed));
    QCOMPARE(readBytes(savePath), kOriginal);
    QCOMPARE(folderListing(m_dir->path()), QStringList{"keep.txt"});
}

// The body arrives whole, but the save path has become a folder: moving the bytes over it fails.
void FileDownloaderTest::failedCommitIsAFailure()
{
    // Sends 1000 of 3000 bytes and then waits, so the save path can be changed while the download
    // is running.
    m_server->route("GET", "/late", HttpReply::raw(200, payload(3000)).delayed(300).heldAfter(1000));
    const QString savePath = m_dir->filePath("late.bin");
    const QString id = m_downloader->download(url("late"), savePath);
    QTRY_VERIFY_WITH_TIMEOUT(m_reports.received() > 0, 10000);
    // Making a folder here works only because nothing stands at the save path yet: the received
    // bytes are kept elsewhere until the body is complete.
    QVERIFY(QDir().mkpath(savePath));
    // Gives the folder some content, whose survival is checked at the end.
    QVERIFY(writeBytes(savePath + "/inner.txt", kOriginal));
    m_server->releaseAll();
    QTRY_VERIFY_WITH_TIMEOUT(m_reports.finished(), 10000);

    QCOMPARE(m_reports.events.size(), 2);
    QVERIFY2(m_reports.events[0].startsWith(id + " error "), qPrintable(m_reports.events[0]));
    // More than the id and the 7 characters of " error " means that the message is not empty.
    QVERIFY(m_reports.events[0].size() > id.size() + 7);
    QCOMPARE(m_reports.events[1], finished(id, false, savePath));
    QCOMPARE(m_downloader->getStatus(id), int(FileDownloader::Failed));
    // The bytes that could not be moved into place must be gone as well, not left beside the
    // folder.
    QCOMPARE(folderListing(m_dir->path()), (QStringList{"late.bin", "late.bin/inner.txt"}));
    QCOMPARE(readBytes(savePath + "/inner.txt"), kOriginal);
}

void FileDownloaderTest::cancelMidBody()
{
    m_server->route("GET", "/big", HttpReply::raw(200, payload(50000)).delayed(300).heldAfter(1000));
    const QString savePath = m_dir->filePath("keep.txt");
    QVERIFY(writeBytes(savePath, kOriginal));
    const QString id = m_downloader->download(url("big"), savePath);
    QTRY_VERIFY_WITH_TIMEOUT(m_reports.received() > 0, 10000);
    // With 1000 of 50000 bytes received this is 1000 * 100 / 50000 = 2.
    QCOMPARE(m_downloader->getProgress(id), int(m_reports.received() * 100 / 50000));

    ZvTest::QtMessageCapture log;
    // Both calls only log a warning: the download goes on running and no event is reported.
    m_downloader->pause(id);
    m_downloader->resume(id);
    QVERIFY(log.contains(QtWarningMsg, "Pause not implemented yet"));
    QVERIFY(log.contains(QtWarningMsg, "Resume not implemented yet"));
    QCOMPARE(m_downloader->getStatus(id), int(FileDownloader::Running));
    QVERIFY(m_reports.events.isEmpty());

    m_downloader->cancel(id);
    // No event loop runs between cancel and this check, so both events must be emitted before
    // cancel returns.
    QCOMPARE(m_reports.events.size(), 2);
    QVERIFY2(m_reports.events[0].startsWith(id + " error "), qPrintable(m_reports.events[0]));
    QCOMPARE(m_reports.events[1], finished(id, false, savePath));
    QCOMPARE(m_reports.statusAtFinish, int(FileDownloader::Failed));
    // Differs from the status seen during the finish signal, which was still Failed.
    QCOMPARE(m_downloader->getStatus(id), int(FileDownloader::Cancelled));
    QCOMPARE(readBytes(savePath), kOriginal);
    QCOMPARE(folderListing(m_dir->path()), QStringList{"keep.txt"});

    // Neither the rest of the body nor a second cancel may add an event or touch the file, even up
    // to the time the id is forgotten.
    m_server->releaseAll();
    m_downloader->cancel(id);
    QTRY_COMPARE_WITH_TIMEOUT(m_downloader->getStatus(id), 0, 5000);
    QCOMPARE(m_reports.events.size(), 2);
    QCOMPARE(readBytes(savePath), kOriginal);
}

// A caller that cancels while it is being told the outcome gets that outcome only.
void FileDownloaderTest::cancelFromTheOutcomeAddsNoSecondOutcome_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("completed") << HttpReply::raw(200, payload(3000)) << true;
    QTest::newRow("failed") << HttpReply::json(404, QJsonObject{{"message", "gone"}}) << false;
}

void FileDownloaderTest::cancelFromTheOutcomeAddsNoSecondOutcome()
{
    QFETCH(HttpReply, reply);
    QFETCH(bool, succeeds);
    m_server->setHandler([reply](const ZvTest::HttpRequestRecord &) { return reply; });
    const QString savePath = m_dir->filePath("outcome.bin");
    QVERIFY(writeBytes(savePath, kOriginal));
    FileDownloader *downloader = m_downloader.get();
    // Qt calls handlers in the order they were connected. The log was attached in init, so it
    // records the outcome before this handler cancels.
    connect(downloader, &FileDownloader::downloadFinished, downloader,
            [downloader](const QString &id) { downloader->cancel(id); });

    const QString id = downloader->download(url("outcome"), savePath);
    QTRY_VERIFY_WITH_TIMEOUT(m_reports.finished(), 10000);
    QTest::qWait(50);

    // A success has only its finish, a failure has an error before it. A cancel that reported
    // again would raise either count.
    QCOMPARE(m_reports.events.size(), succeeds ? 1 : 2);
    QCOMPARE(m_reports.events.last(), finished(id, succeeds, savePath));
    // The late cancel still changes the status, though the reported outcome stands and, after a
    // success, the new file stays in place.
    QCOMPARE(downloader->getStatus(id), int(FileDownloader::Cancelled));
    QCOMPARE(readBytes(savePath), succeeds ? payload(3000) : kOriginal);
    QCOMPARE(folderListing(m_dir->path()), QStringList{"outcome.bin"});
}

void FileDownloaderTest::destroyedMidBodyReportsNothingAndLeavesNoFile()
{
    m_server->route("GET", "/big", HttpReply::raw(200, payload(50000)).delayed(300).heldAfter(1000));
    const QString savePath = m_dir->filePath("keep.txt");
    QVERIFY(writeBytes(savePath, kOriginal));
    // Lies in a folder that does not exist yet, to cover a target without an earlier file.
    const QString other = m_dir->filePath("sub/new.bin");
    m_downloader->download(url("big"), savePath);
    m_downloader->download(url("big"), other);
    // Both requests must have reached the server, so that two downloads are open when the
    // downloader is destroyed.
    QVERIFY(m_server->waitForHeld(2, 10000));
    QTRY_VERIFY_WITH_TIMEOUT(m_reports.progress.size() >= 2, 10000);

    m_downloader.reset();
    m_server->releaseAll();
    // Runs the event loop so that a callback surviving the downloader would have its chance to
    // report.
    QTest::qWait(100);
    QCOMPARE(m_reports.events, QStringList());
    QCOMPARE(readBytes(savePath), kOriginal);
    // The folder made for the second download remains, but no file is left in it.
    QCOMPARE(folderListing(m_dir->path()), (QStringList{"keep.txt", "sub"}));
}

void FileDownloaderTest::unsupportedSchemeIsRefusedBeforeAnyRead_data()
{
    QTest::addColumn<QString>("source"); // "{peer}" is the local server, "{file}" a local file
    QTest::newRow("file") << "file://{file}";
    QTest::newRow("upper-case file") << "FILE://{file}";
    QTest::newRow("qrc") << "qrc:/icons/app/chat.svg";
    QTest::newRow("data") << "data:text/plain,stolen";
    QTest::newRow("ftp") << "ftp://{peer}/x";
    QTest::newRow("no scheme") << "//{peer}/x";
    QTest::newRow("relative") << "report.pdf";
}

void FileDownloaderTest::unsupportedSchemeIsRefusedBeforeAnyRead()
{
    QFETCH(QString, source);
    const QString localFile = m_dir->filePath("secret.txt");
    QVERIFY(writeBytes(localFile, "secret"));
    // The placeholders are filled in here because the data function runs before init, when neither
    // the port nor the folder exists.
    source.replace("{peer}", QStringLiteral("127.0.0.1:%1").arg(m_server->port()));
    source.replace("{file}", localFile);
    const QString savePath = m_dir->filePath("out/keep.txt");
    QVERIFY(QDir().mkpath(m_dir->filePath("out")));
    QVERIFY(writeBytes(savePath, kOriginal));

    const QString id = m_downloader->download(source, savePath);
    // Checked without waiting: the refusal is reported inside download, before the caller has
    // received the id. A listener must therefore cope with events for an id it does not know yet.
    QCOMPARE(m_reports.events,
             (QStringList{id + " error Unsupported URL scheme", finished(id, false, savePath)}));
    // A refused download is not kept, so its status is 0 at once and not Failed.
    QCOMPARE(m_downloader->getStatus(id), 0);
    QTest::qWait(100);
    QCOMPARE(m_reports.events.size(), 2);
    // Matters most for the rows that point at the local server, where an attempted connection
    // could show up as a request.
    QCOMPARE(m_server->requestCount(), 0);
    QCOMPARE(readBytes(savePath), kOriginal);
    QCOMPARE(folderListing(m_dir->path()), (QStringList{"out", "out/keep.txt", "secret.txt"}));
}

void FileDownloaderTest::redirectToLocalFileCopiesNothing()
{
    const QString localFile = m_dir->filePath("secret.txt");
    QVERIFY(writeBytes(localFile, "secret"));
    // The first URL is plain HTTP and passes the check on the scheme, so the local file must be
    // refused when the redirect is followed.
    m_server->route("GET", "/moved",
                    HttpReply::raw(302, "").withHeader("Location", QUrl::fromLocalFile(localFile).toEncoded()));
    const QString savePath = m_dir->filePath("keep.txt");
    QVERIFY(writeBytes(savePath, kOriginal));

    const QString id = m_downloader->download(url("moved"), savePath);
    QTRY_VERIFY_WITH_TIMEOUT(m_reports.finished(), 10000);
    QCOMPARE(m_reports.events.size(), 2);
    QVERIFY2(m_reports.events[0].startsWith(id + " error "), qPrintable(m_reports.events[0]));
    QCOMPARE(m_reports.events[1], finished(id, false, savePath));
    // Had the redirect been followed, the save path would now hold the bytes of the local file.
    QCOMPARE(readBytes(savePath), kOriginal);
    QCOMPARE(folderListing(m_dir->path()), (QStringList{"keep.txt", "secret.txt"}));
    QCOMPARE(m_server->requestCount(), 1);
}

void FileDownloaderTest::saveFolders_data()
{
    QTest::addColumn<QString>("savePath");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QStringList>("listing");
    // The folder "target" is in both listings because the test creates it for each row.
    QTest::newRow("missing folders are made") << "a/b/c.bin" << true
                                              << QStringList{"a", "a/b", "a/b/c.bin", "target"};
    QTest::newRow("a folder as save path") << "target" << false << QStringList{"target"};
}

void FileDownloaderTest::saveFolders()
{
    QFETCH(QString, savePath);
    QFETCH(bool, succeeds);
    QFETCH(QStringList, listing);
    QVERIFY(QDir().mkpath(m_dir->filePath("target")));
    m_server->route("GET", "/f", HttpReply::raw(200, "content"));
    const QString path = m_dir->filePath(savePath);

    // Must exist before the download starts, since the warning is logged during that call.
    ZvTest::QtMessageCapture log;
    const QString id = m_downloader->download(url("f"), path);
    if (succeeds) {
        QTRY_VERIFY_WITH_TIMEOUT(m_reports.finished(), 10000);
        QCOMPARE(m_reports.events, QStringList{finished(id, true, path)});
        QCOMPARE(readBytes(path), QByteArray("content"));
    } else {
        // Like an unsupported scheme, a file that cannot be opened is reported before download
        // returns, and no request is sent.
        QCOMPARE(m_reports.events, (QStringList{id + " error Failed to open file", finished(id, false, path)}));
        QCOMPARE(m_downloader->getStatus(id), 0);
        QVERIFY(log.contains(QtWarningMsg, "Failed to open file for writing: " + path));
        QTest::qWait(100);
        QCOMPARE(m_server->requestCount(), 0);
    }
    QCOMPARE(folderListing(m_dir->path()), listing);
}

void FileDownloaderTest::idsAreUniqueAndUnheldIdsChangeNothing()
{
    // The first number is the time in milliseconds and the second a counter. Ids made within the
    // same millisecond differ only by the counter.
    static const QRegularExpression form(QStringLiteral("^download_(\\d+)_(\\d+)$"));
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QStringList ids;
    // This scheme is refused at once, so twenty ids are handed out without any request.
    for (int i = 0; i < 20; ++i)
        ids << m_downloader->download(QStringLiteral("qrc:/x"), m_dir->filePath("x"));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    qint64 previousCounter = -1;
    for (const QString &id : std::as_const(ids)) {
        const auto match = form.match(id);
        QVERIFY2(match.hasMatch(), qPrintable(id));
        QVERIFY(match.captured(1).toLongLong() >= before && match.captured(1).toLongLong() <= after);
        // Skipped for the first id, as the counter need not start at a fixed value.
        if (previousCounter >= 0)
            QCOMPARE(match.captured(2).toLongLong(), previousCounter + 1);
        previousCounter = match.captured(2).toLongLong();
    }

    // Drops the error and finish of the twenty refusals, 40 events, so that an event caused by the
    // calls below stands out.
    m_reports.events.clear();
    // This id was really issued but is no longer held after its refusal; the ones below were not
    // issued by this downloader.
    m_downloader->cancel(ids.first());
    m_downloader->cancel(QStringLiteral("download_0_0"));
    m_downloader->pause(QStringLiteral("nothing"));
    m_downloader->resume(QStringLiteral("nothing"));
    QCOMPARE(m_reports.events, QStringList());
    QCOMPARE(m_downloader->getStatus(ids.first()), 0);
    QCOMPARE(m_downloader->getProgress(QStringLiteral("nothing")), 0);
}

// Runs the tests without a GUI application. The moc file has to be included below because the
// Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(FileDownloaderTest)
#include "tst_file_downloader.moc"
