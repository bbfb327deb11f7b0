/*
 * Runs a real FileManager in a sandboxed data folder against a local HTTP server, and checks where
 * files land, which signals come out and how task ids are handled. init() builds sandbox, server
 * and manager afresh before each test function or data row, and cleanup() takes them down in
 * reverse. Downloads finish later through the event loop, so those tests wait on signal spies.
 * Uploads report inside the call, so their outcome is read straight after it. Where a test needs a
 * worker's own status or signals, it finds the worker as a child object of the manager.
 */
#include "files/FileDownloader.h"
#include "files/FileManager.h"
#include "files/FileUploader.h"
#include "files/FolderFixture.h"
#include "support/HttpTestServer.h"
#include "support/QtMessageCapture.h"
#include "support/SettingsSandbox.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using ZvTest::folderListing;
using ZvTest::HttpReply;
using ZvTest::HttpTestServer;
using ZvTest::readBytes;
using ZvTest::writeBytes;

namespace {

// Takes everything after the second underscore, so "upload_1700000000000_5" gives 5. Text that is
// no number gives 0.
qint64 counterOf(const QString &id)
{
    return id.section(QLatin1Char('_'), 2).toLongLong();
}

// Qt sets a file time through an open handle, hence the open first. ReadWrite keeps the existing
// content, and a failed open short-circuits to false.
bool setModified(const QString &path, const QDateTime &when)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

// One filled field is enough to make the result count as not empty, so a new field of
// FileUploadResult has to be added here to be covered.
bool isEmptyResult(const FileUploadResult &r)
{
    return r.uid.isEmpty() && r.fileName.isEmpty() && r.fileUrl.isEmpty() && r.fileType.isEmpty()
           && r.fileSize == 0 && r.thumbnailUrl.isEmpty() && r.hash.isEmpty();
}

} // namespace

// FileManager and its uploader in a sandboxed application data folder, against the local HTTP peer.
class FileManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void foldersLieUnderApplicationData();
    void derivedNameStaysInCache_data();
    void derivedNameStaysInCache();
    void callerSavePathIsUsedUnchanged();
    void workerSignalsAreRelayedUnchanged();
    void cancelTaskRoutesByPrefix_data();
    void cancelTaskRoutesByPrefix();
    void cleanCacheRemovesOldTopLevelFiles_data();
    void cleanCacheRemovesOldTopLevelFiles();
    void uploadsFailInsideTheCallAndReachNoPeer_data();
    void uploadsFailInsideTheCallAndReachNoPeer();
    void uploadCancelAndIds();

private:
    // Waits for the first downloadFinished in the spy and gives its path, or a bracketed marker
    // text on failure or timeout.
    QString finishedPath(QSignalSpy &spy);

    // Declared in order of construction: should cleanup() not run, the members are still destroyed
    // manager first and sandbox last.
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<FileManager> m_manager;
};

// The application data path ends in the application name, so it has to be set before init()
// creates a manager. The blank and the Chinese characters in it put every path of these tests
// through non-ASCII handling. Registering the result type lets signal spies record it as an
// argument.
void FileManagerTest::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Zorvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("Zorvanta 客户端"));
    qRegisterMetaType<FileUploadResult>();
}

// The sandbox comes first so that the manager finds its folders inside it. A server that cannot
// listen ends the run here, before a manager exists.
void FileManagerTest::init()
{
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    m_server = std::make_unique<HttpTestServer>();
    QVERIFY2(m_server->listen(), qPrintable(m_server->errorString()));
    m_manager = std::make_unique<FileManager>();
}

// The manager goes first, while the server and the folders its workers use are still there.
// Resetting a pointer that init() left empty does nothing.
void FileManagerTest::cleanup()
{
    m_manager.reset();
    m_server.reset();
    m_sandbox.reset();
}

// QVERIFY cannot be used in a function that returns a value, so trouble is reported as "<no
// finish>" or "<failed>". No expected path equals those, and the caller's comparison then prints
// the cause.
QString FileManagerTest::finishedPath(QSignalSpy &spy)
{
    // The condition is tested before any waiting, so a signal already in the spy counts as well.
    // The arguments are task id, success flag and saved path.
    if (!QTest::qWaitFor([&spy] { return spy.size() >= 1; }, 10000))
        return QStringLiteral("<no finish>");
    if (!spy.first().at(1).toBool())
        return QStringLiteral("<failed>");
    return spy.first().at(2).toString();
}

void FileManagerTest::foldersLieUnderApplicationData()
{
    const QString data = m_sandbox->dataDir();
    QVERIFY2(data.startsWith(m_sandbox->root()) && data.endsWith(QStringLiteral("/Zorvanta 客户端")),
             qPrintable(data));
    QCOMPARE(m_manager->getCacheDir(), data + "/cache");
    QCOMPARE(m_manager->getSaveDir(), data + "/files");
    QCOMPARE(m_manager->getTempFilePath("截图 1.png"), data + "/temp/截图 1.png");
    // The listing has the three folders and nothing else: asking for a temporary path creates the
    // folder but not the file named in it.
    QCOMPARE(folderListing(data), (QStringList{"cache", "files", "temp"}));
}

// Each path is appended to the server's base URL. The rows show that the last segment is taken
// without query or fragment, percent-decoded, and then cleaned of separators, control characters
// and leading dots.
void FileManagerTest::derivedNameStaysInCache_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name"); // empty: the "download_<ms>" fallback
    QTest::newRow("query and fragment") << "docs/report.pdf?x=1#y" << "report.pdf";
    QTest::newRow("percent-encoded CJK") << "%E6%8A%A5%E5%91%8A.pdf" << "报告.pdf";
    // Decoding gives "a/../../evil", so the split at slashes has to come after the decoding; what
    // remains is the last part, "evil".
    QTest::newRow("encoded separators") << "a/..%2F..%2Fevil" << "evil";
    // Backslashes are dropped rather than treated as separators: "a\..\..\evil" loses three
    // characters and becomes the harmless single name "a....evil".
    QTest::newRow("encoded backslashes") << "a%5C..%5C..%5Cevil" << "a....evil";
    QTest::newRow("dot-dot segment") << "a/.." << "";
    QTest::newRow("encoded dot-dot") << "%2e%2e" << "";
    QTest::newRow("root") << "" << "";
    QTest::newRow("hidden name") << ".bashrc" << "bashrc";
    QTest::newRow("control character") << "%0Aname" << "name";
    QTest::newRow("inner control character") << "na%07me.txt" << "name.txt";
    // 204 bytes, which is under the 255 bytes that common file systems allow for one name. The
    // next row has 304 and falls back instead of being cut short.
    QTest::newRow("long name that fits") << QString(200, 'n') + ".pdf" << QString(200, 'n') + ".pdf";
    QTest::newRow("name too long for the file system") << QString(300, 'n') + ".pdf" << "";
    // 86 characters, 258 bytes: the file system counts bytes.
    QTest::newRow("CJK name too long in bytes") << QString(86, QChar(0x62A5)) << "";
}

void FileManagerTest::derivedNameStaysInCache()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    // A handler rather than a route, because the request path differs from row to row and some
    // paths hold encoded or dot segments.
    m_server->setHandler([](const ZvTest::HttpRequestRecord &) { return HttpReply::raw(200, "payload"); });
    // The whole sandbox root is listed, not just the cache, so a file that lands outside the cache
    // shows up in the comparison at the end.
    const QStringList before = folderListing(m_sandbox->root());
    QSignalSpy finished(m_manager.get(), &FileManager::downloadFinished);

    m_manager->downloadFile(m_server->baseUrl() + path, QString());
    const QString savePath = finishedPath(finished);
    const QString cache = m_manager->getCacheDir();
    if (name.isEmpty()) {
        // Milliseconds since 1970 have had 13 digits since 2001, so a shorter number would not be
        // a current time stamp.
        static const QRegularExpression fallback(QStringLiteral("^download_\\d{13,}$"));
        QVERIFY2(savePath.startsWith(cache + "/") && fallback.match(savePath.mid(cache.size() + 1)).hasMatch(),
                 qPrintable(savePath));
    } else {
        QCOMPARE(savePath, cache + "/" + name);
    }
    QCOMPARE(readBytes(savePath), QByteArray("payload"));
    // Exactly one entry may be added to the earlier listing. A second file, such as a leftover
    // partial download, would fail the comparison just as a misplaced one would.
    QStringList expected = before;
    expected << QDir(m_sandbox->root()).relativeFilePath(savePath);
    expected.sort();
    QCOMPARE(folderListing(m_sandbox->root()), expected);
}

// The parent folder "new" does not exist beforehand, so the download has to create it. The chosen
// name wins over "report.pdf" from the URL, and the cache stays empty.
void FileManagerTest::callerSavePathIsUsedUnchanged()
{
    m_server->route("GET", "/a/report.pdf", HttpReply::raw(200, "given"));
    QTemporaryDir elsewhere;
    const QString savePath = elsewhere.filePath("new/chosen name.txt");
    QSignalSpy finished(m_manager.get(), &FileManager::downloadFinished);
    m_manager->downloadFile(m_server->baseUrl() + "a/report.pdf", savePath);
    QCOMPARE(finishedPath(finished), savePath);
    QCOMPARE(readBytes(savePath), QByteArray("given"));
    QCOMPARE(folderListing(m_manager->getCacheDir()), QStringList());
}

// Puts a spy on both ends of each relayed signal, provokes successes and failures, and then
// compares the two recordings call by call and argument by argument.
void FileManagerTest::workerSignalsAreRelayedUnchanged()
{
    auto *downloader = m_manager->findChild<FileDownloader *>();
    auto *uploader = m_manager->findChild<FileUploader *>();
    QVERIFY(downloader && uploader);
    struct Pair
    {
        std::unique_ptr<QSignalSpy> worker;
        std::unique_ptr<QSignalSpy> manager;
    };
    // The order matters further down: index 1 is downloadFinished and index 2 is downloadError.
    Pair pairs[] = {
        {std::make_unique<QSignalSpy>(downloader, &FileDownloader::downloadProgress),
         std::make_unique<QSignalSpy>(m_manager.get(), &FileManager::downloadProgress)},
        {std::make_unique<QSignalSpy>(downloader, &FileDownloader::downloadFinished),
         std::make_unique<QSignalSpy>(m_manager.get(), &FileManager::downloadFinished)},
        {std::make_unique<QSignalSpy>(downloader, &FileDownloader::downloadError),
         std::make_unique<QSignalSpy>(m_manager.get(), &FileManager::downloadError)},
        {std::make_unique<QSignalSpy>(uploader, &FileUploader::uploadFinished),
         std::make_unique<QSignalSpy>(m_manager.get(), &FileManager::uploadFinished)},
        {std::make_unique<QSignalSpy>(uploader, &FileUploader::uploadError),
         std::make_unique<QSignalSpy>(m_manager.get(), &FileManager::uploadError)},
    };
    // Has no partner in the table because these uploads report no progress; an empty worker spy
    // would fail the check that each pair saw traffic.
    QSignalSpy uploadProgress(m_manager.get(), &FileManager::uploadProgress);

    m_server->route("GET", "/ok.bin", HttpReply::raw(200, QByteArray(5000, 'o')));
    const QString ok = m_manager->downloadFile(m_server->baseUrl() + "ok.bin", QString());
    const QString missing = m_manager->downloadFile(m_server->baseUrl() + "missing.bin", QString());
    // A failed download finishes too, so two finishes mean both tasks are done. After that ok.bin
    // lies in the cache and can serve as the existing file to upload.
    QTRY_COMPARE_WITH_TIMEOUT(pairs[1].manager->size(), 2, 10000);
    const QString existingFile = m_manager->getCacheDir() + "/ok.bin";
    m_manager->uploadFile(existingFile, QStringLiteral("file"));
    m_manager->uploadFile(existingFile + ".absent", QString());

    for (const Pair &pair : pairs) {
        // Two empty recordings would match without proving anything, so each worker signal must
        // have fired at least once.
        QVERIFY(!pair.worker->isEmpty());
        QCOMPARE(pair.manager->size(), pair.worker->size());
        for (int i = 0; i < pair.worker->size(); ++i) {
            const QList<QVariant> &w = pair.worker->at(i);
            const QList<QVariant> &m = pair.manager->at(i);
            QCOMPARE(m.size(), w.size());
            for (int a = 0; a < w.size(); ++a) {
                // Upload results are checked field by field for emptiness, since both uploads
                // fail; other arguments are compared as variants.
                if (w[a].metaType() == QMetaType::fromType<FileUploadResult>())
                    QVERIFY(isEmptyResult(m[a].value<FileUploadResult>()));
                else
                    QCOMPARE(m[a], w[a]);
            }
        }
    }
    QCOMPARE(pairs[1].manager->at(0).at(0).toString(), ok);
    QCOMPARE(pairs[2].manager->at(0).at(0).toString(), missing);
    QCOMPARE(uploadProgress.size(), 0);
}

void FileManagerTest::cancelTaskRoutesByPrefix_data()
{
    QTest::addColumn<bool>("download");
    QTest::addColumn<QString>("prefix"); // replaces the id's own prefix; empty keeps it
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("download id") << true << "" << true;
    QTest::newRow("download id, other letter case") << true << "Download_" << false;
    QTest::newRow("download id without prefix") << true << "x" << false;
    QTest::newRow("upload id") << false << "" << true;
    QTest::newRow("upload id, other letter case") << false << "UPLOAD_" << false;
}

// Brings a task into a known state, cancels it under its own or an altered id, and then asks the
// worker about the original id to see whether the cancel arrived.
void FileManagerTest::cancelTaskRoutesByPrefix()
{
    QFETCH(bool, download);
    QFETCH(QString, prefix);
    QFETCH(bool, cancelled);
    auto *downloader = m_manager->findChild<FileDownloader *>();
    auto *uploader = m_manager->findChild<FileUploader *>();
    QString id;
    if (download) {
        // The held reply keeps the download Running for as long as the test needs. Waiting for the
        // held request makes sure it has reached the server before the cancel.
        m_server->route("GET", "/slow", HttpReply::raw(200, "late").held());
        id = m_manager->downloadFile(m_server->baseUrl() + "slow", QString());
        QVERIFY(m_server->waitForHeld(1, 10000));
    } else {
        const QString file = m_manager->getTempFilePath("up.txt");
        QVERIFY(writeBytes(file, "up"));
        id = m_manager->uploadFile(file, QString());
    }
    const int before = download ? downloader->getStatus(id) : uploader->getStatus(id);
    QCOMPARE(before, download ? int(FileDownloader::Running) : int(FileUploader::Failed));

    QString taskId = id;
    if (!prefix.isEmpty())
        taskId.replace(0, id.indexOf(QLatin1Char('_')) + 1, prefix);
    m_manager->cancelTask(taskId);
    const int after = download ? downloader->getStatus(id) : uploader->getStatus(id);
    if (!cancelled)
        QCOMPARE(after, before);
    else
        QCOMPARE(after, download ? int(FileDownloader::Cancelled) : 0);
}

void FileManagerTest::cleanCacheRemovesOldTopLevelFiles_data()
{
    QTest::addColumn<int>("days");
    QTest::addColumn<bool>("cacheFolder");
    QTest::addColumn<int>("removed");
    QTest::addColumn<QStringList>("left");
    // These stay at any age limit: the hidden file and the one in the subfolder are ten days old,
    // yet even a limit of 0 days leaves them.
    const QStringList kept{".hidden-old", "sub", "sub/old.bin"};
    QTest::newRow("0 days") << 0 << true << 2 << kept;
    // old.bin is ten days old and goes, while recent.bin is one hour old and stays.
    QTest::newRow("7 days") << 7 << true << 1 << (kept + QStringList{"recent.bin"});
    QTest::newRow("30 days") << 30 << true << 0 << (kept + QStringList{"old.bin", "recent.bin"});
    QTest::newRow("no cache folder") << 0 << false << 0 << QStringList();
}

void FileManagerTest::cleanCacheRemovesOldTopLevelFiles()
{
    QFETCH(int, days);
    QFETCH(bool, cacheFolder);
    QFETCH(int, removed);
    QFETCH(QStringList, left);
    const QDir cache(m_manager->getCacheDir());
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(cache.mkpath("sub"));
    const QList<QPair<QString, QDateTime>> files{{"old.bin", now.addDays(-10)},
                                                 {"recent.bin", now.addSecs(-3600)},
                                                 {".hidden-old", now.addDays(-10)},
                                                 {"sub/old.bin", now.addDays(-10)}};
    for (const auto &f : files) {
        // Content first, time second, because writing sets the modification time to now.
        QVERIFY(writeBytes(cache.filePath(f.first), "x"));
        QVERIFY(setModified(cache.filePath(f.first), f.second));
    }
    if (!cacheFolder)
        QVERIFY(QDir(cache).removeRecursively());

    ZvTest::QtMessageCapture log;
    QCOMPARE(m_manager->cleanCache(days), removed);
    QStringList sorted = left;
    sorted.sort();
    QCOMPARE(folderListing(cache.path()), sorted);
    // The summary line is logged even when nothing was removed, as in the 30-day row, but not when
    // there is no cache folder to go through.
    if (cacheFolder)
        QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Cleaned %1 cache files older than %2 days").arg(removed).arg(days)));
    else
        QVERIFY(!log.contains(QtDebugMsg, QStringLiteral("Cleaned")));
}

void FileManagerTest::uploadsFailInsideTheCallAndReachNoPeer_data()
{
    QTest::addColumn<QString>("target"); // under the temporary folder
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("warning");
    QTest::newRow("existing file") << "up.txt" << "FileUploader not initialized with HttpClient" << 3
                                   << "FileUploader not fully implemented yet - FileApi needs HttpClient";
    // An empty target names the temporary folder itself. It exists, so it gets past the existence
    // check and fails at the same later point as a file.
    QTest::newRow("existing folder") << "" << "FileUploader not initialized with HttpClient" << 3
                                     << "FileUploader not fully implemented yet - FileApi needs HttpClient";
    QTest::newRow("missing file") << "absent.txt" << "File does not exist" << 0 << "File does not exist: {path}";
}

// Slots connected in the same thread run directly, so both events are recorded before uploadFile()
// returns. Listeners therefore see the task id before the caller has it.
void FileManagerTest::uploadsFailInsideTheCallAndReachNoPeer()
{
    QFETCH(QString, target);
    QFETCH(QString, error);
    QFETCH(int, status);
    QFETCH(QString, warning);
    auto *uploader = m_manager->findChild<FileUploader *>();
    QVERIFY(writeBytes(m_manager->getTempFilePath("up.txt"), QByteArray(1234, 'u')));
    const QString path = m_manager->getTempFilePath(target);
    QStringList events;
    connect(m_manager.get(), &FileManager::uploadError, this,
            [&events](const QString &id, const QString &text) { events << id + " error " + text; });
    connect(m_manager.get(), &FileManager::uploadFinished, this,
            [&events](const QString &id, bool ok, const FileUploadResult &result) {
                events << QStringLiteral("%1 finished %2 %3")
                              .arg(id, ok ? "true" : "false", isEmptyResult(result) ? "empty" : "filled");
            });
    QSignalSpy progress(m_manager.get(), &FileManager::uploadProgress);

    ZvTest::QtMessageCapture log;
    const QString id = m_manager->uploadFile(path, m_server->baseUrl() + "api/v1/upload/file");
    // The order is part of the contract: the error text first, then the finish with false and an
    // empty result.
    QCOMPARE(events, (QStringList{id + " error " + error, id + " finished false empty"}));
    QCOMPARE(uploader->getStatus(id), status);
    QCOMPARE(uploader->getProgress(id), 0);
    QVERIFY2(log.contains(QtWarningMsg, QString(warning).replace("{path}", path)), qPrintable(log.texts(QtWarningMsg).join('\n')));
    // Gives the event loop time to deliver a late signal or request, so the three checks below
    // also cover what might follow the call.
    QTest::qWait(100);
    QCOMPARE(events.size(), 2);
    QCOMPARE(progress.size(), 0);
    QCOMPARE(m_server->requestCount(), 0);
}

void FileManagerTest::uploadCancelAndIds()
{
    auto *uploader = m_manager->findChild<FileUploader *>();
    const QString file = m_manager->getTempFilePath("up.txt");
    QVERIFY(writeBytes(file, "up"));

    const QString first = m_manager->uploadFile(file, QString());
    // A data URL needs no server. Placed between the two uploads, it shows that a download takes
    // no number from the upload counter, which must rise by exactly one.
    const QString download = m_manager->downloadFile(QStringLiteral("data:,x"), QString());
    const QString second = m_manager->uploadFile(file, QString());
    static const QRegularExpression form(QStringLiteral("^upload_\\d{13,}_\\d+$"));
    QVERIFY2(form.match(first).hasMatch(), qPrintable(first));
    QVERIFY(download.startsWith("download_"));
    QVERIFY(first != second);
    QCOMPARE(counterOf(second), counterOf(first) + 1);

    QCOMPARE(uploader->getStatus(first), int(FileUploader::Failed));
    m_manager->cancelTask(first);
    QCOMPARE(uploader->getStatus(first), 0);
    QCOMPARE(uploader->getStatus(second), int(FileUploader::Failed));
    // Cancelling an id a second time, or one that was not handed out, must leave the other task's
    // status as it was.
    uploader->cancel(first);
    uploader->cancel(QStringLiteral("upload_0_0"));
    QCOMPARE(uploader->getStatus(second), int(FileUploader::Failed));
}

QTEST_GUILESS_MAIN(FileManagerTest)
#include "tst_file_manager.moc"
