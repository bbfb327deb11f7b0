/*
 * Drives uploads and downloads of HttpClient over real sockets and checks both ends: the bytes and
 * headers the server received, and the files and callbacks the client produced. A test first sets
 * the server's reply, then starts the transfer, and then lets the event loop run until a callback
 * has fired. Server and client are created anew for each test function and data row, while the
 * temporary folder is shared by the whole run. Replies marked as held stay back until releaseAll,
 * which lets a test act while a transfer is known to be in flight.
 */
#include "network/HttpClient.h"
#include "support/ApiFixture.h"
#include "support/HttpTestServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Zorvanta;
using ZvTest::HttpReply;
using ZvTest::HttpTestServer;

namespace {

// Returns a marker instead of an empty array when the file can't be opened, so a comparison tells
// a missing file from an empty one.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A short write counts as failure too, so a test doesn't go on with a truncated input file.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

// Multipart uploads and file downloads of the HTTP client against the local server.
class HttpTransferTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Qt Test pairs a slot ending in _data with the slot of the same base name and runs the latter
    // once per row, with init and cleanup around each row.
    void uploadSendsFileAndMetadataParts_data();
    void uploadSendsFileAndMetadataParts();
    void uploadFileNameCannotInjectHeaderLines();
    void uploadOfMissingFileSendsNothing();
    void uploadErrorReplyUsesMessage();
    void uploadInFlightWhenClientIsDestroyed();

    void downloadWritesFileAndReportsProgress();
    void twoDownloadsKeepTheirOwnFiles();
    void downloadIntoMissingFolderFails();
    void failedDownloadKeepsExistingFile_data();
    void failedDownloadKeepsExistingFile();
    void downloadInFlightWhenClientIsDestroyed();

    void transferTimeoutCutsOnlyStalledTransfers_data();
    void transferTimeoutCutsOnlyStalledTransfers();
    void downloadIsNotBoundedByTheReplySize();

private:
    HttpTestServer *m_server = nullptr;
    HttpClient *m_client = nullptr;
    // Lives as long as the test object, so files left by one test or row are still there for the
    // next. Tests that list a folder's contents use a QTemporaryDir of their own.
    QTemporaryDir m_dir;
};

void HttpTransferTest::init()
{
    m_server = new HttpTestServer;
    QVERIFY2(m_server->listen(), qPrintable(m_server->errorString()));
    m_client = new HttpClient;
    // The server has to be listening before its base URL is taken. Tests then pass only paths to
    // the client.
    m_client->setBaseUrl(m_server->baseUrl());
}

void HttpTransferTest::cleanup()
{
    // Both pointers are reset because init can return early when listening fails; a later delete
    // then meets null instead of an object already freed.
    delete m_client;
    m_client = nullptr;
    delete m_server;
    m_server = nullptr;
}

void HttpTransferTest::uploadSendsFileAndMetadataParts_data()
{
    QTest::addColumn<QJsonObject>("metadata");
    QTest::newRow("no metadata") << QJsonObject();
    QTest::newRow("with metadata") << QJsonObject{{"kind", "voice"}, {"size", 3}};
}

void HttpTransferTest::uploadSendsFileAndMetadataParts()
{
    QFETCH(QJsonObject, metadata);
    // The pattern runs through the values 0 to 250, so the body holds zero bytes, CR, LF and
    // dashes that multipart handling must carry unchanged. The period of 251 is no divisor of a
    // usual block size, so a lost or repeated block shifts the pattern and fails the comparison.
    QByteArray bytes;
    for (int i = 0; i < 70000; ++i)
        bytes += char(i % 251);
    // The space and the non-ASCII characters check that the name arrives as UTF-8.
    const QString path = m_dir.filePath("语音 clip.bin");
    QVERIFY(writeFile(path, bytes));
    m_server->route("POST", "/api/v1/upload/file",
                    HttpReply::json(200, QJsonObject{{"code", 200}, {"data", QJsonObject{{"url", "u"}}}}));
    m_client->setAccessToken("t");
    QSignalSpy started(m_client, &HttpClient::requestStarted);
    ZvTest::RequestOutcome outcome;
    m_client->upload("/api/v1/upload/file", "file", path, metadata, outcome.onSuccess(), outcome.onError());
    // Checked before the event loop runs again: the signal has to be emitted within the upload
    // call itself.
    QCOMPARE(started.size(), 1);
    QVERIFY(outcome.settle());
    QCOMPARE(outcome.successes, 1);
    QCOMPARE(outcome.object.value("data").toObject().value("url").toString(), QString("u"));

    const auto request = m_server->lastRequest();
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer t"));
    QVERIFY(request.header("Content-Type").startsWith("multipart/form-data; boundary="));
    const auto parts = HttpTestServer::parseMultipart(request);
    // Empty metadata must leave out the second part altogether, not send an empty object. QCOMPARE
    // returns on failure, so the indexing below stays in range.
    QCOMPARE(parts.size(), metadata.isEmpty() ? 1 : 2);
    QCOMPARE(parts[0].name, QByteArray("file"));
    QVERIFY(parts[0].hasFileName);
    QCOMPARE(QString::fromUtf8(parts[0].fileName), QString("语音 clip.bin"));
    QVERIFY(parts[0].contentType.isEmpty());
    QCOMPARE(parts[0].body, bytes);
    if (!metadata.isEmpty()) {
        QCOMPARE(parts[1].contentDisposition, QByteArray("form-data; name=\"metadata\""));
        QVERIFY(!parts[1].hasFileName);
        // The part holds compact JSON; QJsonObject keeps its keys sorted, giving
        // {"kind":"voice","size":3} for the second row.
        QCOMPARE(parts[1].body, QJsonDocument(metadata).toJson(QJsonDocument::Compact));
    }
}

void HttpTransferTest::uploadFileNameCannotInjectHeaderLines()
{
    // Quotes and backslashes gain a backslash, while CR and LF are dropped. The would-be header
    // X-Evil thus stays as plain text inside the quoted value, on the same line.
    QCOMPARE(HttpClient::quoteHeaderParameter("a\"b\\c\r\nX-Evil: 1"),
             QByteArray("\"a\\\"b\\\\cX-Evil: 1\""));
    QCOMPARE(HttpClient::quoteHeaderParameter("plain.png"), QByteArray("\"plain.png\""));

    const QString path = m_dir.filePath("we\"ird\\name.txt");
    QVERIFY(writeFile(path, "abc"));
    m_server->route("POST", "/up", HttpReply::json(200, QJsonObject{{"code", 200}}));
    ZvTest::RequestOutcome outcome;
    m_client->upload("/up", "file", path, {}, outcome.onSuccess(), outcome.onError());
    QVERIFY(outcome.settle());
    const auto parts = HttpTestServer::parseMultipart(m_server->lastRequest());
    QCOMPARE(parts.size(), 1);
    // A single header means that nothing in the file name broke out into a line of its own. The
    // name compared below is the original one, with the escaping undone.
    QCOMPARE(parts[0].headers.size(), 1);
    QCOMPARE(parts[0].name, QByteArray("file"));
    QCOMPARE(parts[0].fileName, QByteArray("we\"ird\\name.txt"));
    QCOMPARE(parts[0].body, QByteArray("abc"));
}

void HttpTransferTest::uploadOfMissingFileSendsNothing()
{
    QSignalSpy started(m_client, &HttpClient::requestStarted);
    const QString path = m_dir.filePath("absent.bin");
    ZvTest::RequestOutcome outcome;
    m_client->upload("/up", "file", path, {}, outcome.onSuccess(), outcome.onError());
    // No waiting here: the error callback must have run before upload returns.
    QCOMPARE(outcome.errors, 1);
    QCOMPARE(outcome.message, "Failed to open file: " + path);
    // Gives a late second callback or a stray request time to show up before the counts are
    // checked.
    QTest::qWait(100);
    QCOMPARE(outcome.total(), 1);
    QCOMPARE(started.size(), 0);
    QCOMPARE(m_server->requestCount(), 0);
}

void HttpTransferTest::uploadErrorReplyUsesMessage()
{
    const QString path = m_dir.filePath("big.bin");
    QVERIFY(writeFile(path, QByteArray(1000, 'x')));
    m_server->route("POST", "/up", HttpReply::json(413, QJsonObject{{"message", "too large"}}));
    QSignalSpy networkError(m_client, &HttpClient::networkErrorOccurred);
    ZvTest::RequestOutcome outcome;
    m_client->upload("/up", "file", path, {}, outcome.onSuccess(), outcome.onError());
    QVERIFY(outcome.settle());
    QCOMPARE(outcome.errors, 1);
    // The text comes from the "message" field of the JSON body, not from the status code 413.
    QCOMPARE(outcome.message, QString("too large"));
    QCOMPARE(networkError.size(), 1);
}

// The form and its open file must go with the client; LeakSanitizer reports them otherwise.
void HttpTransferTest::uploadInFlightWhenClientIsDestroyed()
{
    const QString path = m_dir.filePath("pending.bin");
    QVERIFY(writeFile(path, QByteArray(5000, 'p')));
    m_server->route("POST", "/up", HttpReply::json(200, QJsonObject{{"code", 200}}).held());
    // A separate client, so the test can destroy it mid-request while m_client is left to cleanup.
    auto *client = new HttpClient;
    client->setBaseUrl(m_server->baseUrl());
    ZvTest::RequestOutcome outcome;
    client->upload("/up", "file", path, {}, outcome.onSuccess(), outcome.onError());
    // Without this wait the client could be deleted before the request had even reached the
    // server, and the test would prove nothing about transfers in flight.
    QVERIFY(m_server->waitForHeld(1));
    delete client;
    m_server->releaseAll();
    QTest::qWait(100);
    // Destroying the client must drop the request silently: neither callback may run, even after
    // the server lets its reply go.
    QCOMPARE(outcome.total(), 0);
}

void HttpTransferTest::downloadWritesFileAndReportsProgress()
{
    const QByteArray payload(300000, 'z');
    m_server->route("GET", "/files/a.bin", HttpReply::raw(200, payload, "application/octet-stream"));
    const QString savePath = m_dir.filePath("a.bin");
    QSignalSpy started(m_client, &HttpClient::requestStarted);
    QSignalSpy finished(m_client, &HttpClient::requestFinished);
    QString saved;
    QString error;
    // Neither start value matches the payload size, so the checks below fail if progress is never
    // reported.
    qint64 lastReceived = -1;
    qint64 lastTotal = 0;
    m_client->download("/files/a.bin", savePath, [&](const QString &p) { saved = p; },
                       [&](const QString &m) { error = m; },
                       [&](qint64 received, qint64 total) {
                           lastReceived = received;
                           lastTotal = total;
                       });
    QCOMPARE(started.size(), 1);
    // Waits for either callback, so a failed download shows its error text at once instead of
    // running into the time limit.
    QTRY_VERIFY_WITH_TIMEOUT(!saved.isEmpty() || !error.isEmpty(), 10000);
    QCOMPARE(error, QString());
    QCOMPARE(saved, savePath);
    QCOMPARE(fileBytes(savePath), payload);
    QCOMPARE(lastReceived, qint64(payload.size()));
    QCOMPARE(lastTotal, qint64(payload.size()));
    // Downloads emit requestStarted but not requestFinished; completion is told through the
    // callbacks alone.
    QCOMPARE(finished.size(), 0);
}

void HttpTransferTest::twoDownloadsKeepTheirOwnFiles()
{
    // Different sizes and fill bytes make any mix-up between the two transfers visible in the
    // files. Both replies are held so that the downloads overlap.
    m_server->route("GET", "/f/1", HttpReply::raw(200, QByteArray(5000, '1')).held());
    m_server->route("GET", "/f/2", HttpReply::raw(200, QByteArray(7000, '2')).held());
    const QString p1 = m_dir.filePath("one"), p2 = m_dir.filePath("two");
    QStringList done;
    qint64 progress1 = 0, progress2 = 0;
    m_client->download("/f/1", p1, [&](const QString &p) { done << p; }, {},
                       [&](qint64 r, qint64) { progress1 = r; });
    // No progress callback on the second one.
    m_client->download("/f/2", p2, [&](const QString &p) { done << p; }, {}, {});
    QVERIFY(m_server->waitForHeld(2));
    m_server->releaseAll();
    // Only the number of finished downloads is checked, since either may complete first.
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 10000);
    QCOMPARE(fileBytes(p1), QByteArray(5000, '1'));
    QCOMPARE(fileBytes(p2), QByteArray(7000, '2'));
    // The last value must be the first file's own size; 7000 here would mean that progress of the
    // second download had reached this callback.
    QCOMPARE(progress1, 5000);
    QCOMPARE(progress2, 0);
}

void HttpTransferTest::downloadIntoMissingFolderFails()
{
    const QString savePath = m_dir.filePath("no/such/folder/x.bin");
    QSignalSpy started(m_client, &HttpClient::requestStarted);
    QString error;
    // Counts both callbacks, so a total of 1 together with the error text shows that success was
    // not reported as well.
    int calls = 0;
    m_client->download("/x", savePath, [&](const QString &) { ++calls; },
                       [&](const QString &m) {
                           ++calls;
                           error = m;
                       },
                       {});
    QTest::qWait(200);
    QCOMPARE(calls, 1);
    QCOMPARE(error, "Failed to create file: " + savePath);
    QCOMPARE(started.size(), 0);
    QVERIFY(!QFile::exists(savePath));
}

void HttpTransferTest::failedDownloadKeepsExistingFile_data()
{
    // Covers an error status, a body that breaks off and a connection closed without a reply, the
    // first two also with no file at the target.
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<bool>("existing");
    QTest::newRow("404 with body") << HttpReply::json(404, QJsonObject{{"message", "gone"}}) << true;
    QTest::newRow("cut mid-body") << HttpReply::cutMidBody(QByteArray(20000, 'n')) << true;
    QTest::newRow("closed without answer") << HttpReply::closeWithoutAnswer() << true;
    QTest::newRow("404, no file before") << HttpReply::json(404, QJsonObject{{"message", "gone"}}) << false;
    QTest::newRow("cut mid-body, no file before") << HttpReply::cutMidBody(QByteArray(20000, 'n')) << false;
}

void HttpTransferTest::failedDownloadKeepsExistingFile()
{
    QFETCH(HttpReply, reply);
    QFETCH(bool, existing);
    // A folder of its own, so the listing at the end shows only what this download left behind.
    QTemporaryDir dir;
    const QString savePath = dir.filePath("keep.txt");
    const QByteArray original = "the user's own bytes\n";
    if (existing)
        QVERIFY(writeFile(savePath, original));
    m_server->setHandler([reply](const ZvTest::HttpRequestRecord &) { return reply; });
    int successes = 0;
    QString error;
    m_client->download("/keep", savePath, [&](const QString &) { ++successes; },
                       [&](const QString &m) { error = m; }, {});
    QTRY_VERIFY_WITH_TIMEOUT(successes || !error.isEmpty(), 10000);
    QTest::qWait(100);
    QCOMPARE(successes, 0);
    // Only the prefix is fixed; the rest depends on how the row fails.
    QVERIFY2(error.startsWith("Download failed: "), qPrintable(error));
    if (existing) {
        QCOMPARE(fileBytes(savePath), original);
        // Hidden files are listed too, so a partial file left beside the target under a dot name
        // also fails the test.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.txt"});
    } else {
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
}

void HttpTransferTest::downloadInFlightWhenClientIsDestroyed()
{
    QTemporaryDir dir;
    const QString savePath = dir.filePath("keep.txt");
    QVERIFY(writeFile(savePath, "mine"));
    m_server->route("GET", "/slow", HttpReply::raw(200, QByteArray(4000, 's')).held());
    auto *client = new HttpClient;
    client->setBaseUrl(m_server->baseUrl());
    int calls = 0;
    client->download("/slow", savePath, [&](const QString &) { ++calls; }, [&](const QString &) { ++calls; },
                     {});
    QVERIFY(m_server->waitForHeld(1));
    delete client;
    m_server->releaseAll();
    QTest::qWait(100);
    QCOMPARE(calls, 0);
    // The old content must survive an aborted download, and no partial file may stay next to it.
    QCOMPARE(fileBytes(savePath), QByteArray("mine"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.txt"});
}

void HttpTransferTest::transferTimeoutCutsOnlyStalledTransfers_data()
{
    QTest::addColumn<int>("uploadBytes"); // 0: a download
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<qint64>("readPace"); // bytes the server reads every 20 ms; 0: all at once
    QTest::addColumn<bool>("succeeds");
    // The size and fill byte are repeated in the final file comparison of the test, so change them
    // together.
    const QByteArray payload(6000, 'd');
    const HttpReply accepted = HttpReply::json(200, QJsonObject{{"code", 200}});
    // Rows that succeed must last longer than 1.5 times the timeout yet never pause for a whole
    // timeout; rows that fail go quiet for good.
    QTest::newRow("download that keeps coming")
        << 0 << HttpReply::raw(200, payload, "application/octet-stream").trickled(500, 200) << qint64(0) << true;
    QTest::newRow("download that stalls")
        << 0 << HttpReply::raw(200, payload, "application/octet-stream").heldAfter(1000) << qint64(0) << false;
    // The server takes in about 1.5 MB a second here: some two seconds of steady progress.
    QTest::newRow("upload read slowly") << 3 * 1024 * 1024 << accepted << qint64(64 * 1024) << true;
    QTest::newRow("upload never answered") << 1024 << HttpReply(accepted).held() << qint64(0) << false;
}

void HttpTransferTest::transferTimeoutCutsOnlyStalledTransfers()
{
    QFETCH(int, uploadBytes);
    QFETCH(HttpReply, reply);
    QFETCH(qint64, readPace);
    QFETCH(bool, succeeds);
    // In milliseconds. The expected error text spells this out as "1 s", so changing the value
    // means changing that text.
    const int timeout = 1000;
    m_client->setTimeout(timeout);
    m_server->setReadPace(readPace, 20);
    m_server->setHandler([reply](const ZvTest::HttpRequestRecord &) { return reply; });

    QElapsedTimer clock;
    clock.start();
    ZvTest::RequestOutcome outcome;
    const QString savePath = m_dir.filePath("slow.bin");
    // All rows share m_dir, and the row with the steady download leaves slow.bin behind. Without
    // the removal, the stalled row would find that file and fail its check that none exists.
    QFile::remove(savePath);
    if (uploadBytes > 0) {
        const QString path = m_dir.filePath("large.bin");
        QVERIFY(writeFile(path, QByteArray(uploadBytes, 'u')));
        m_client->upload("/up", "file", path, {}, outcome.onSuccess(), outcome.onError());
    } else {
        // The download's success callback receives a path, so the success is counted by hand to
        // let settle and total work as they do for uploads.
        m_client->download("/down", savePath, [&](const QString &) { ++outcome.successes; }, outcome.onError(), {});
    }
    QVERIFY(outcome.settle(30000));
    QCOMPARE(outcome.total(), 1);
    m_server->releaseAll();
    if (!succeeds) {
        const QString timedOut = QStringLiteral("Request timed out: no data for 1 s");
        QCOMPARE(outcome.message, uploadBytes > 0 ? timedOut : "Download failed: " + timedOut);
        QVERIFY(!QFile::exists(savePath));
        return;
    }
    QVERIFY2(outcome.successes == 1, qPrintable(outcome.message));
    // More than 1500 ms must have passed with a timeout of 1000 ms. This proves that the limit
    // applies to silence on the connection and not to the total duration.
    QVERIFY2(clock.elapsed() > 1.5 * timeout, qPrintable(QString::number(clock.elapsed())));
    // The request body also holds the boundaries and part headers, so a complete upload is larger
    // than the file alone.
    if (uploadBytes > 0)
        QVERIFY(m_server->lastRequest().body.size() > uploadBytes);
    else
        QCOMPARE(fileBytes(savePath), QByteArray(6000, 'd'));
}

void HttpTransferTest::downloadIsNotBoundedByTheReplySize()
{
    // The payload of 256 KiB is four times this limit and must still arrive whole, as the limit
    // doesn't apply to downloads saved to a file. The setting ends with the client in cleanup.
    m_client->setMaxReplySize(64 * 1024);
    const QByteArray payload(256 * 1024, 'b');
    m_server->route("GET", "/files/big.bin", HttpReply::raw(200, payload, "application/octet-stream"));
    const QString savePath = m_dir.filePath("big.bin");
    QString saved;
    QString error;
    m_client->download("/files/big.bin", savePath, [&](const QString &p) { saved = p; },
                       [&](const QString &m) { error = m; }, {});
    QTRY_VERIFY_WITH_TIMEOUT(!saved.isEmpty() || !error.isEmpty(), 10000);
    QCOMPARE(error, QString());
    QCOMPARE(fileBytes(savePath), payload);
}

// Sets up a QCoreApplication, which gives the network code its event loop without needing a
// display. The moc file is included because the Q_OBJECT class is declared in a source file, not
// in a header.
QTEST_GUILESS_MAIN(HttpTransferTest)
#include "tst_http_transfer.moc"
