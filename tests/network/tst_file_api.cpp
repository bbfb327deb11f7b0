/*
 * Uploads small files through FileApi to a local HTTP test server and checks the multipart form
 * that arrives, the callback and signal that come back, and the warnings printed on the way.
 * QtTest runs init and cleanup around each table row, so a reply queued for one row is gone with
 * the fixture before the next. Most upload tests queue the server's reply first and then go
 * through uploadAndWait, which writes callback and signal into one list of text events, so that
 * one comparison covers content, count and order. The temporary directory, in contrast, lives as
 * long as the test object, and files written by earlier rows stay in it.
 */
#include "network/FileApi.h"
#include "network/HttpClient.h"
#include "support/ApiFixture.h"
#include "support/HttpTestServer.h"
#include "support/QtMessageCapture.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include <unistd.h>
#ifdef Q_OS_LINUX
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

using namespace Zorvanta;
using ZvTest::HttpReply;
using ZvTest::HttpRequestRecord;
using ZvTest::MultipartPart;

namespace {

// The PNG signature and an IHDR chunk: enough for content sniffing.
const QByteArray kPng = QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de");

// Flattens a result into one line, so a single QCOMPARE covers its fields and a failure prints the
// whole difference. The expected texts in the tables are written in this format and must change
// with it.
QString describe(const FileUploadResult &r, bool ok)
{
    // The first arg call fills %1 to %5 in one pass. The lowest place left is then %6, which takes
    // the size, and the last call fills %7 and %8.
    return QString("%1 uid=%2 name=%3 url=%4 type=%5 size=%6 thumb=%7 hash=%8")
        .arg(ok ? "ok" : "failed", r.uid, r.fileName, r.fileUrl, r.fileType)
        .arg(r.fileSize)
        .arg(r.thumbnailUrl, r.hash);
}

// What describe gives for a default-constructed result, without the leading "ok" or "failed";
// tests put that word in front themselves.
const QString kEmpty = "uid= name= url= type= size=0 thumb= hash=";

#ifdef Q_OS_LINUX
// Root (as on CI) opens any file. While this lives, the calling thread works without the
// capabilities that pass over file permissions; they stay permitted, so they come back after.
class FileAccessOverrideDropped
{
public:
    // Lowers the capabilities in three steps: save the current sets, clear two bits in a copy,
    // install the copy. If either system call fails, dropped() stays false and the caller has to
    // check it.
    FileAccessOverrideDropped()
    {
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        // Version 3 of the capability interface has 64 bits split over two 32-bit structs, so both
        // halves are copied and handed back together.
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        // CAP_TO_INDEX picks the half and CAP_TO_MASK the bit in it. CAP_DAC_OVERRIDE is 1 and
        // CAP_DAC_READ_SEARCH is 2, so both fall in element 0, with masks 2 and 4. Clearing just
        // the effective set is what lets the destructor raise them again.
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            lowered[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
        m_dropped = syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~FileAccessOverrideDropped()
    {
        // After a failed capget m_saved is still all zero, and installing that would strip the
        // thread of its capabilities; hence the check.
        if (m_dropped)
            syscall(SYS_capset, &m_header, m_saved);
    }
    // A copy would restore the saved sets when it died, while the first object still counts on
    // them being lowered.
    FileAccessOverrideDropped(const FileAccessOverrideDropped &) = delete;
    FileAccessOverrideDropped &operator=(const FileAccessOverrideDropped &) = delete;
    bool dropped() const { return m_dropped; }

private:
    // Process id 0 stands for the calling thread, so other threads keep their capabilities.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2] = {};
    bool m_dropped = false;
};
#endif

} // namespace

// Slots ending in _data fill the table for the slot of the same name, which then runs once per row
// and reads its columns with QFETCH.
class FileApiTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void uploadForm_data();
    void uploadForm();
    void replies_data();
    void replies();
    void checksBeforeSending_data();
    void checksBeforeSending();
    void fileOfExactlyTheLimitIsSent();
    void progressIsReported();
    void fileNameCannotBreakTheFormHeader();
    void mimeType_data();
    void mimeType();
    void apiGoneBeforeReplyCallsNothing();

private:
    QString makeFile(const QString &name, const QByteArray &content);
    // Starts the upload and waits for the callback; the signal is recorded beside it.
    QStringList uploadAndWait(const std::function<void(const FileApi::UploadCallback &)> &start);

    // Made once for the whole run. A file left by one row is still there for the next, which
    // makeFile copes with by truncating.
    QTemporaryDir m_dir;
    ZvTest::ApiFixture<FileApi> m_fx;
};

void FileApiTest::init()
{
    // A failed check in init makes QtTest skip the test body, so the tests can use the directory
    // and the fixture without checking them again.
    QVERIFY(m_dir.isValid());
    QVERIFY(m_fx.start()); // the client holds a token, which this endpoint must not get
}

void FileApiTest::cleanup()
{
    m_fx.stop();
}

// Returns the full path, or an empty string when the file can't be created. The QFile closes as
// the function returns, so the content is flushed before the caller uses the path.
QString FileApiTest::makeFile(const QString &name, const QByteArray &content)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(content);
    return path;
}

// Takes the upload as a function, so the same waiting code serves the different upload methods.
// Callback and signal write into the same list, which makes their order visible to the caller.
QStringList FileApiTest::uploadAndWait(const std::function<void(const FileApi::UploadCallback &)> &start)
{
    QStringList events;
    bool called = false;
    connect(m_fx.api.get(), &FileApi::uploadFinished, m_fx.api.get(),
            [&events](const QString &path, const FileUploadResult &r, bool ok) {
                // Only the last part of the path goes into the event, since the temporary
                // directory has a different name on every run.
                events << "signal " + QFileInfo(path).fileName() + " " + describe(r, ok);
            });
    start([&](const FileUploadResult &r, bool ok) {
        events << "callback " + describe(r, ok);
        called = true;
    });
    // After ten seconds the wait ends without an error of its own; the list then lacks its
    // callback entry and the caller's comparison fails.
    QDeadlineTimer deadline(10000);
    while (!called && !deadline.hasExpired())
        QTest::qWait(5);
    // Leaves time for a signal that follows the callback, and for a surplus second one, which
    // would show up where the whole list is compared.
    QTest::qWait(20);
    // The signal handler writes to the local list by reference, so it has to be gone before this
    // function returns.
    disconnect(m_fx.api.get(), &FileApi::uploadFinished, m_fx.api.get(), nullptr);
    return events;
}

void FileApiTest::uploadForm_data()
{
    // The number selects the case in uploadForm's switch; kind is the body expected in the form's
    // "type" part.
    QTest::addColumn<int>("operation");
    QTest::addColumn<QByteArray>("kind");

    // The non-ASCII kind goes in as a QString and must arrive as the same UTF-8 bytes.
    QTest::newRow("uploadFile keeps the caller's kind") << 0 << QByteArray("文档 doc");
    QTest::newRow("uploadImage") << 1 << QByteArray("image");
    QTest::newRow("uploadVideo") << 2 << QByteArray("video");
    QTest::newRow("uploadVoice, duration not sent") << 3 << QByteArray("voice");
    QTest::newRow("uploadAttachment") << 4 << QByteArray("file");
}

void FileApiTest::uploadForm()
{
    QFETCH(int, operation);
    QFETCH(QByteArray, kind);
    // The file lies two folders deep, so the later check for plain "photo.png" shows that the form
    // carries no directory names.
    QDir().mkpath(m_dir.filePath("sub/dir"));
    const QString path = makeFile("sub/dir/photo.png", kPng);
    // Queued before the upload starts, as the server must have its answer ready when the request
    // arrives. With no "data" in it, the result fields stay empty.
    m_fx.server->enqueue(HttpReply::json(200, QJsonObject{{"code", 0}}));

    const QStringList events = uploadAndWait([&](const FileApi::UploadCallback &cb) {
        switch (operation) {
        case 0: m_fx.api->uploadFile(path, QString::fromUtf8(kind), cb); break;
        case 1: m_fx.api->uploadImage(path, cb); break;
        case 2: m_fx.api->uploadVideo(path, cb); break;
        // 4711 is an easily found duration; the last check of this test looks for it in the
        // request body.
        case 3: m_fx.api->uploadVoice(path, 4711, cb); break;
        default: m_fx.api->uploadAttachment(path, cb); break;
        }
    });
    QCOMPARE(events, (QStringList{"callback ok " + kEmpty, "signal photo.png ok " + kEmpty}));

    QCOMPARE(m_fx.server->requestCount(), 1);
    const HttpRequestRecord seen = m_fx.server->lastRequest();
    QCOMPARE(seen.method, QByteArray("POST"));
    QCOMPARE(seen.path, QString("/api/v1/file/upload"));
    QVERIFY(seen.rawQuery.isEmpty());
    QVERIFY2(!seen.hasHeader("Authorization"), "the file endpoint is posted without the bearer token");
    QCOMPARE(seen.header("User-Agent"), QByteArray("Zorvanta-Qt/1.0"));
    QCOMPARE(seen.header("Accept"), QByteArray("application/json"));
    QVERIFY(seen.header("Content-Type").startsWith("multipart/form-data; boundary="));

    const QList<MultipartPart> parts = ZvTest::HttpTestServer::parseMultipart(seen);
    // The parts are compared by position: the file comes first, then the kind as a plain form
    // field, which has neither a file name nor a content type.
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts.at(0).name, QByteArray("file"));
    QCOMPARE(parts.at(0).fileName, QByteArray("photo.png"));
    QCOMPARE(parts.at(0).contentType, QByteArray("image/png"));
    QCOMPARE(parts.at(0).body, kPng);
    QCOMPARE(parts.at(1).name, QByteArray("type"));
    QVERIFY(!parts.at(1).hasFileName);
    QVERIFY(parts.at(1).contentType.isEmpty());
    QCOMPARE(parts.at(1).body, kind);
    QVERIFY(!seen.body.contains("4711"));
}

void FileApiTest::replies_data()
{
    // The outcome is the text from describe. An empty warning means that no warning at all may be
    // printed, not that warnings are ignored.
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("warning");

    const QJsonObject full{{"uid", "f1"}, {"fileName", "photo.png"}, {"fileUrl", "https://cdn.example.invalid/f1"},
                           {"fileType", "image"}, {"fileSize", 34}, {"thumbnailUrl", "https://cdn.example.invalid/t1"},
                           {"hash", "ab12"}};
    const QString fullText = "ok uid=f1 name=photo.png url=https://cdn.example.invalid/f1 type=image size=34 "
                             "thumb=https://cdn.example.invalid/t1 hash=ab12";
    QTest::newRow("code 0 with every field") << HttpReply::json(200, QJsonObject{{"code", 0}, {"data", full}})
                                             << fullText << "";
    // The size may come as a string of digits: "2048" must be read as the number 2048.
    QJsonObject stringSize = full;
    stringSize["fileSize"] = "2048";
    QTest::newRow("size as a numeric string")
        << HttpReply::json(200, QJsonObject{{"code", 0}, {"data", stringSize}}) << QString(fullText).replace("size=34", "size=2048") << "";
    QTest::newRow("code 0 without data") << HttpReply::json(200, QJsonObject{{"code", 0}}) << "ok " + kEmpty << "";
    QTest::newRow("data not an object") << HttpReply::json(200, QJsonObject{{"code", 0}, {"data", "f1"}})
                                        << "ok " + kEmpty << "";
    // A number for uid and a word for fileSize don't fail the upload; they read as an empty string
    // and 0.
    QTest::newRow("wrong field types read as empty")
        << HttpReply::json(200, QJsonObject{{"code", 0}, {"data", QJsonObject{{"uid", 5}, {"fileSize", "big"}}}})
        << "ok " + kEmpty << "";
    // The data is complete here, yet the expected result is empty: fields of a refused reply must
    // not reach the caller.
    QTest::newRow("no code, with data") << HttpReply::json(200, QJsonObject{{"data", full}}) << "failed " + kEmpty
                                        << "Upload failed with code:";
    QTest::newRow("code 200 is not this endpoint's success")
        << HttpReply::json(200, QJsonObject{{"code", 200}, {"message", "ok?"}, {"data", full}})
        << "failed " + kEmpty << "Upload failed with code: \"ok?\"";
    QTest::newRow("codeThatIsNotANumberIsNotSuccess, string")
        << HttpReply::json(200, QJsonObject{{"code", "500"}, {"data", full}}) << "failed " + kEmpty
        << "Upload failed with code:";
    QTest::newRow("codeThatIsNotANumberIsNotSuccess, null")
        << HttpReply::json(200, QJsonObject{{"code", QJsonValue::Null}, {"data", full}}) << "failed " + kEmpty
        << "Upload failed with code:";
    // 4294967296 is 2 to the power of 32. Cut to 32 bits it would become 0 and pass for success.
    QTest::newRow("code beyond 32 bits is not 0")
        << HttpReply::json(200, QJsonObject{{"code", 4294967296.0}, {"data", full}}) << "failed " + kEmpty
        << "Upload failed with code:";
    QTest::newRow("array body") << HttpReply::raw(200, "[{\"code\":0}]", "application/json") << "failed " + kEmpty
                                << "Invalid response format";
    QTest::newRow("not JSON") << HttpReply::raw(200, "<html>ok</html>") << "failed " + kEmpty
                              << "Invalid response format";
    // The body claims code 0, but the HTTP status decides first.
    QTest::newRow("server error status") << HttpReply::json(500, QJsonObject{{"code", 0}, {"data", full}})
                                         << "failed " + kEmpty << "Upload failed:";
    QTest::newRow("connection closed") << HttpReply::closeWithoutAnswer() << "failed " + kEmpty << "Upload failed:";
    QTest::newRow("never answered") << HttpReply::json(200, QJsonObject{{"code", 0}, {"data", full}}).held()
                                    << "failed " + kEmpty << "Upload failed:";
}

void FileApiTest::replies()
{
    QFETCH(HttpReply, reply);
    QFETCH(QString, outcome);
    QFETCH(QString, warning);
    const QString path = makeFile("photo.png", kPng);
    m_fx.server->enqueue(reply);
    // The row that is never answered ends only through this limit; half a second keeps it well
    // inside the ten seconds of uploadAndWait.
    m_fx.client->setTimeout(500);
    ZvTest::QtMessageCapture capture;
    const QStringList events = uploadAndWait([&](const FileApi::UploadCallback &cb) { m_fx.api->uploadImage(path, cb); });
    QCOMPARE(events, (QStringList{"callback " + outcome, "signal photo.png " + outcome}));
    if (warning.isEmpty())
        QCOMPARE(capture.texts(QtWarningMsg), QStringList());
    else
        QVERIFY2(capture.contains(QtWarningMsg, warning), qPrintable(capture.texts(QtWarningMsg).join('\n')));
}

void FileApiTest::checksBeforeSending_data()
{
    QTest::addColumn<int>("problem"); // 0 missing, 1 too large, 2 unreadable, 3 folder
    QTest::addColumn<QString>("warning");

    QTest::newRow("missing file") << 0 << "File does not exist:";
    // 100 * 1024 * 1024 is 104857600, so the first refused size is 104857601.
    QTest::newRow("one byte over 100 MiB") << 1 << "File too large: 104857601";
    QTest::newRow("unreadable file") << 2 << "Failed to open file:";
    QTest::newRow("a folder") << 3 << "Failed to open file:";
}

// Calls the upload directly instead of through uploadAndWait, because these refusals must be
// complete when the call returns, without any turn of the event loop.
void FileApiTest::checksBeforeSending()
{
    QFETCH(int, problem);
    QFETCH(QString, warning);
    // Row 0 uses this path as it is and needs the file to be absent. Row 1 creates it in the
    // shared directory, so the missing-file row has to stay ahead of it.
    QString path = m_dir.filePath("big.bin");
    if (problem == 1) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(FileApi::MaxFileSize + 1)); // sparse: no 100 MiB written
    }
#ifdef Q_OS_LINUX
    // Optional, so that the capabilities are lowered for the unreadable row alone and can be given
    // back before the end of the function.
    std::optional<FileAccessOverrideDropped> asUser;
#endif
    if (problem == 2) {
        path = makeFile("locked.bin", "x");
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        // For an ordinary user the cleared permission bits are enough; root would open the file in
        // spite of them.
        if (::geteuid() == 0) {
#ifdef Q_OS_LINUX
            asUser.emplace();
            QVERIFY2(asUser->dropped(), "root could not drop its file-access capabilities");
#else
            QSKIP("root can open any file");
#endif
        }
    } else if (problem == 3) {
        // A folder passes the existence check and is refused at the opening step, hence the same
        // warning as for the unreadable file.
        path = m_dir.filePath("folder.d");
        QVERIFY(QDir().mkpath(path));
    }

    ZvTest::QtMessageCapture capture;
    QStringList events;
    connect(m_fx.api.get(), &FileApi::uploadFinished, m_fx.api.get(), [&events](const QString &p, const FileUploadResult &r, bool ok) {
        events << "signal " + p + " " + describe(r, ok);
    });
    m_fx.api->uploadAttachment(path, [&events](const FileUploadResult &r, bool ok) { events << "callback " + describe(r, ok); });
#ifdef Q_OS_LINUX
    // Ends the lowered state right after the call under test, so the checks below run with the
    // usual rights.
    asUser.reset();
#endif
    // Both before the call returns.
    QCOMPARE(events, (QStringList{"callback failed " + kEmpty, "signal " + path + " failed " + kEmpty}));
    QVERIFY2(capture.contains(QtWarningMsg, warning), qPrintable(capture.texts(QtWarningMsg).join('\n')));
    // The size warning must not name the path, while the other three must.
    if (problem == 1)
        QVERIFY(!capture.contains(QtWarningMsg, path));
    else
        QVERIFY(capture.contains(QtWarningMsg, path));
    // Gives a stray request or a late second report time to arrive before both are counted.
    QTest::qWait(50);
    QCOMPARE(m_fx.server->requestCount(), 0);
    QCOMPARE(events.size(), 2);
}

// Counterpart of the row with one byte more: the limit itself is still accepted. A failed
// connection proves it, since only a file that passed the size check gets that far.
void FileApiTest::fileOfExactlyTheLimitIsSent()
{
    const QString path = m_dir.filePath("limit.bin");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(FileApi::MaxFileSize));
    }
    // A port nobody listens on: the upload gets as far as the network and no further.
    QTcpServer probe;
    // Listening once makes the system hand out a free port; closing the probe then leaves that
    // number with nobody behind it.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    m_fx.client->setBaseUrl(QString("http://127.0.0.1:%1").arg(port));

    ZvTest::QtMessageCapture capture;
    const QStringList events = uploadAndWait([&](const FileApi::UploadCallback &cb) { m_fx.api->uploadAttachment(path, cb); });
    QCOMPARE(events.first(), "callback failed " + kEmpty);
    QVERIFY(!capture.contains(QtWarningMsg, "File too large:"));
    QVERIFY(capture.contains(QtWarningMsg, "Upload failed:"));
}

void FileApiTest::progressIsReported()
{
    const QString path = makeFile("clip.mp4", QByteArray(256 * 1024, 'v'));
    m_fx.server->enqueue(HttpReply::json(200, QJsonObject{{"code", 0}}));
    // Attached before the upload starts, so that early reports are counted too.
    QSignalSpy progress(m_fx.api.get(), &FileApi::uploadProgress);
    const QStringList events = uploadAndWait([&](const FileApi::UploadCallback &cb) { m_fx.api->uploadVideo(path, cb); });
    QCOMPARE(events.first(), "callback ok " + kEmpty);
    bool complete = false;
    for (const QList<QVariant> &report : progress) {
        QCOMPARE(report.at(0).toString(), path);
        // The file has 262144 bytes and the form adds headers and boundaries, so a finished report
        // must show more than that, with bytes sent equal to the total.
        complete = complete || (report.at(1).toLongLong() > 256 * 1024 && report.at(1) == report.at(2));
    }
    QVERIFY2(complete, "no report of the whole form sent");
}

void FileApiTest::fileNameCannotBreakTheFormHeader()
{
    // A quote could end the quoted file name and a line break could end the header, so the name
    // holds both.
    const QString path = makeFile("a\"b\r\nX-Injected: 1.txt", "hello");
    QVERIFY(!path.isEmpty());
    m_fx.server->enqueue(HttpReply::json(200, QJsonObject{{"code", 0}}));
    const QStringList events = uploadAndWait([&](const FileApi::UploadCallback &cb) { m_fx.api->uploadAttachment(path, cb); });
    QCOMPARE(events.first(), "callback ok " + kEmpty);

    const QList<MultipartPart> parts = ZvTest::HttpTestServer::parseMultipart(m_fx.server->lastRequest());
    QCOMPARE(parts.size(), 2);
    for (const auto &header : parts.at(0).headers)
        QVERIFY2(header.first.compare("X-Injected", Qt::CaseInsensitive) != 0, "file name started a header");
    QCOMPARE(parts.at(0).name, QByteArray("file"));
    // Carriage return and line feed are dropped and the quote is kept, which leaves "X-Injected:
    // 1.txt" as harmless text inside the name.
    QCOMPARE(parts.at(0).fileName, QByteArray("a\"bX-Injected: 1.txt"));
    QCOMPARE(parts.at(0).body, QByteArray("hello"));
}

void FileApiTest::mimeType_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("type");

    QTest::newRow("png") << "a.png" << kPng << "image/png";
    // Without an extension the type has to come from the PNG signature in the content.
    QTest::newRow("png content without extension") << "picture" << kPng << "image/png";
    QTest::newRow("text") << "notes.txt" << QByteArray("hello\n") << "text/plain";
    // The length is given because the content starts with a zero byte; a QByteArray made from the
    // bare literal would be empty.
    QTest::newRow("unknown binary") << "blob" << QByteArray("\x00\x01\x02\xff\xfe", 5) << "application/octet-stream";
}

void FileApiTest::mimeType()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, type);
    QCOMPARE(m_fx.api->getMimeType(makeFile(name, content)), type);
}

// The order carries the test: wait until the server holds the request, destroy the API object,
// then release the reply. Released earlier, the reply could call back while the object still
// lived.
void FileApiTest::apiGoneBeforeReplyCallsNothing()
{
    const QString path = makeFile("photo.png", kPng);
    m_fx.server->enqueue(HttpReply::json(200, QJsonObject{{"code", 0}}).held());
    bool called = false;
    m_fx.api->uploadImage(path, [&called](const FileUploadResult &, bool) { called = true; });
    QVERIFY(m_fx.server->waitForHeld(1));
    // The network manager belongs to the client, which outlives the API object, so its signal can
    // still tell when the reply has ended.
    QSignalSpy finished(m_fx.client->networkManager(), &QNetworkAccessManager::finished);
    m_fx.api.reset();
    m_fx.server->releaseAll();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    QTest::qWait(20);
    QVERIFY(!called);
}

// Provides a main with a QCoreApplication, so the tests need no display. The moc output is
// included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(FileApiTest)
#include "tst_file_api.moc"
