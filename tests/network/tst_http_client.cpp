#include "core/LogSink.h"
#include "network/HttpClient.h"
#include "support/ApiFixture.h"
#include "support/HttpTestServer.h"
#include "support/QtMessageCapture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Zorvanta;
using ZvTest::HttpReply;
using ZvTest::HttpTestServer;

namespace {

using QueryItems = QList<QPair<QString, QString>>;

// Everything one request reported, in the order it happened.
struct Outcome
{
    int successes = 0;
    int errors = 0;
    QJsonObject object;
    QString message;
    QStringList events;

    int total() const { return successes + errors; }
    HttpClient::SuccessCallback onSuccess()
    {
        return [this](const QJsonObject &o) {
            ++successes;
            object = o;
            events << "success";
        };
    }
    HttpClient::ErrorCallback onError()
    {
        return [this](const QString &m) {
            ++errors;
            message = m;
            events << "error";
        };
    }
};

// Waits for the first outcome, then a little longer to catch a second one.
bool settle(const Outcome &outcome)
{
    if (!QTest::qWaitFor([&] { return outcome.total() >= 1; }, 10000))
        return false;
    QTest::qWait(100);
    return true;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class HttpClientTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void baseUrlGetsOneTrailingSlash_data();
    void baseUrlGetsOneTrailingSlash();
    void urlJoinsPathAndEncodesQuery_data();
    void urlJoinsPathAndEncodesQuery();
    void headersFollowTheToken();
    void methodsAndJsonBodies();
    void tokenNeverReachesTheLog();

    void replyClassification_data();
    void replyClassification();
    void untrustedCertificateIsAnError();
    void emptyCallbacksAreSkipped();
    void signalsBracketTheCallback();
    void heldRepliesFinishInReleaseOrder();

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

private:
    HttpTestServer *m_server = nullptr;
    HttpClient *m_client = nullptr;
    QTemporaryDir m_dir;
};

void HttpClientTest::init()
{
    m_server = new HttpTestServer;
    QVERIFY2(m_server->listen(), qPrintable(m_server->errorString()));
    m_client = new HttpClient;
    m_client->setBaseUrl(m_server->baseUrl());
}

void HttpClientTest::cleanup()
{
    delete m_client;
    m_client = nullptr;
    delete m_server;
    m_server = nullptr;
}

void HttpClientTest::baseUrlGetsOneTrailingSlash_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("stored");
    QTest::newRow("without slash") << "http://127.0.0.1:1/api" << "http://127.0.0.1:1/api/";
    QTest::newRow("with slash") << "http://127.0.0.1:1/api/" << "http://127.0.0.1:1/api/";
}

void HttpClientTest::baseUrlGetsOneTrailingSlash()
{
    QFETCH(QString, given);
    QFETCH(QString, stored);
    HttpClient client;
    client.setBaseUrl(given);
    QCOMPARE(client.baseUrl(), stored);
    QVERIFY(LogSink::lines().last().contains("Base URL set to: " + stored));
}

void HttpClientTest::urlJoinsPathAndEncodesQuery_data()
{
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QueryItems>("items");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("logged"); // after "GET request: " and the base URL
    using Items = QueryItems;
    QTest::newRow("leading slash") << "" << "/api/v1/x" << Items{} << QByteArray("/api/v1/x") << "api/v1/x";
    QTest::newRow("no leading slash") << "" << "api/v1/x" << Items{} << QByteArray("/api/v1/x") << "api/v1/x";
    QTest::newRow("base with path") << "svc" << "/api/v1/x" << Items{} << QByteArray("/svc/api/v1/x")
                                    << "svc/api/v1/x";
    QTest::newRow("query items in order")
        << "" << "/q" << Items{{"page", "0"}, {"size", "50"}} << QByteArray("/q?page=0&size=50")
        << "q?page=0&size=50";
    QTest::newRow("space and non-ascii encoded")
        << "" << "/q" << Items{{"searchText", "a b 你"}}
        << QByteArray("/q?searchText=a%20b%20%E4%BD%A0") << "q?searchText=a b 你";
    QTest::newRow("ampersand in value") << "" << "/q" << Items{{"k", "a&b=c"}}
                                        << QByteArray("/q?k=a%26b%3Dc") << "q?k=a%26b%3Dc";
}

void HttpClientTest::urlJoinsPathAndEncodesQuery()
{
    QFETCH(QString, basePath);
    QFETCH(QString, path);
    QFETCH(QueryItems, items);
    QFETCH(QByteArray, target);
    QFETCH(QString, logged);
    m_client->setBaseUrl(m_server->baseUrl() + basePath);
    LogSink::clear();
    m_server->route("GET", QString::fromUtf8(QUrl::fromPercentEncoding(target.split('?').first()).toUtf8()),
                    HttpReply::json(200, QJsonObject{{"code", 200}}));
    QUrlQuery query;
    for (const auto &item : items)
        query.addQueryItem(item.first, item.second);
    Outcome outcome;
    m_client->get(path, query, outcome.onSuccess(), outcome.onError());
    QVERIFY(settle(outcome));
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(m_server->lastRequest().target, target);
    QCOMPARE(outcome.successes, 1);
    QCOMPARE(ZvTest::firstMissingLogLine("I GET request: " + m_server->baseUrl() + logged, "HTTP",
                                         LogSink::lines()),
             QString());
}

void HttpClientTest::headersFollowTheToken()
{
    m_server->setHandler([](const ZvTest::HttpRequestRecord &) {
        return HttpReply::json(200, QJsonObject{{"code", 200}});
    });
    Outcome first, second, third;
    m_client->get("/a", {}, first.onSuccess(), first.onError());
    QVERIFY(settle(first));
    m_client->setAccessToken("tok-123");
    m_client->get("/a", {}, second.onSuccess(), second.onError());
    QVERIFY(settle(second));
    m_client->clearAccessToken();
    m_client->get("/a", {}, third.onSuccess(), third.onError());
    QVERIFY(settle(third));

    const auto requests = m_server->requests();
    QCOMPARE(requests.size(), 3);
    QVERIFY(!requests[0].hasHeader("Authorization"));
    QCOMPARE(requests[1].header("Authorization"), QByteArray("Bearer tok-123"));
    QVERIFY(!requests[2].hasHeader("Authorization"));
    for (const auto &r : requests) {
        QCOMPARE(r.header("User-Agent"), QByteArray("Zorvanta-Qt/1.0"));
        QCOMPARE(r.header("Accept"), QByteArray("application/json"));
    }
}

void HttpClientTest::methodsAndJsonBodies()
{
    m_server->setHandler([](const ZvTest::HttpRequestRecord &) {
        return HttpReply::json(200, QJsonObject{{"code", 200}});
    });
    const QJsonObject body{{"uid", "t 1"}, {"top", false}, {"n", 3}};
    Outcome post, put, del;
    m_client->post("/p", body, post.onSuccess(), post.onError());
    m_client->put("/u", body, put.onSuccess(), put.onError());
    m_client->deleteResource("/d", del.onSuccess(), del.onError());
    QVERIFY(settle(post));
    QVERIFY(settle(put));
    QVERIFY(settle(del));
    QCOMPARE(m_server->requestCount(), 3);
    QHash<QByteArray, ZvTest::HttpRequestRecord> byMethod;
    for (const auto &r : m_server->requests())
        byMethod.insert(r.method, r);
    QCOMPARE(byMethod.value("POST").path, QString("/p"));
    QCOMPARE(byMethod.value("PUT").path, QString("/u"));
    QCOMPARE(byMethod.value("DELETE").path, QString("/d"));
    for (const QByteArray m : {"POST", "PUT"}) {
        QCOMPARE(byMethod.value(m).header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(byMethod.value(m).body, QJsonDocument(body).toJson(QJsonDocument::Compact));
    }
    QVERIFY(byMethod.value("DELETE").body.isEmpty());
}

void HttpClientTest::tokenNeverReachesTheLog()
{
    m_server->setHandler([](const ZvTest::HttpRequestRecord &) {
        return HttpReply::json(401, QJsonObject{{"message", "expired"}});
    });
    LogSink::clear();
    m_client->setAccessToken("very-secret-token-value");
    Outcome outcome;
    m_client->post("/x", QJsonObject{{"a", 1}}, outcome.onSuccess(), outcome.onError());
    QVERIFY(settle(outcome));
    const QString log = LogSink::lines().join('\n');
    QVERIFY(log.contains("Access token updated"));
    QVERIFY(log.contains("POST request: "));
    QVERIFY(!log.contains("very-secret-token-value"));
}

void HttpClientTest::replyClassification_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QJsonObject>("object");
    // message expected by the error callback; a trailing '*' means "starts with"
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("finishedOk");
    // log-sink lines as for ZvTest::firstMissingLogLine; "{url}" stands for the request URL
    QTest::addColumn<QString>("logs");

    const QJsonObject envelope{{"code", 200}, {"data", QJsonObject{{"x", 1}}}};
    const QString success = "I Response success: {url} - Status: 200";
    QTest::newRow("200 object") << HttpReply::json(200, envelope) << true << envelope << "" << true << success;
    QTest::newRow("200 array wrapped in data")
        << HttpReply::json(200, QJsonDocument(QJsonArray{1, "a"})) << true
        << QJsonObject{{"data", QJsonArray{1, "a"}}} << "" << true << success;
    QTest::newRow("200 non-JSON body") << HttpReply::raw(200, "<html>ok</html>") << false
                                       << QJsonObject() << "Failed to parse response: *" << true
                                       << success + "|E Failed to parse response: ";
    QTest::newRow("204 empty body") << HttpReply::raw(204, "", "") << false << QJsonObject()
                                    << "Failed to parse response: *" << true
                                    << "I Response success: {url} - Status: 204|E Failed to parse response: ";
    QTest::newRow("401 with envelope message")
        << HttpReply::json(401, QJsonObject{{"code", 401}, {"message", "token expired"}}) << false
        << QJsonObject() << "token expired" << false
        << R"(E Response error: {url} - Status: 401 - Error: token expired|W Error response body: {"code":401,"message":"token expired"})";
    QTest::newRow("401 without envelope")
        << HttpReply::raw(401, "denied") << false << QJsonObject() << "*" << false
        << "E Response error: {url} - Status: 401 - Error: |W Error response body: denied";
    QTest::newRow("500 with envelope message")
        << HttpReply::json(500, QJsonObject{{"message", "boom"}, {"error", "ignored"}}) << false
        << QJsonObject() << "boom" << false << "E Response error: {url} - Status: 500 - Error: boom";
    QTest::newRow("500 with error only")
        << HttpReply::json(500, QJsonObject{{"error", "Internal"}}) << false << QJsonObject()
        << "Internal" << false << "E Response error: {url} - Status: 500 - Error: Internal";
    QTest::newRow("500 message not a string")
        << HttpReply::json(500, QJsonObject{{"message", 12}, {"error", "unused"}}) << false
        << QJsonObject() << "" << false
        << R"(E Response error: {url} - Status: 500 - Error: |W Error response body: {"error":"unused","message":12})";
    QTest::newRow("500 without envelope")
        << HttpReply::raw(500, "") << false << QJsonObject() << "*" << false
        << "E Response error: {url} - Status: 500 - Error: ";
    QTest::newRow("404 JSON array body")
        << HttpReply::json(404, QJsonDocument(QJsonArray{"x"})) << false << QJsonObject() << "*"
        << false << "E Response error: {url} - Status: 404 - Error: ";
    QTest::newRow("connection cut mid-body") << HttpReply::cutMidBody() << false << QJsonObject()
                                             << "*" << false << "E Response error: {url} - Status: ";
    QTest::newRow("closed without answer") << HttpReply::closeWithoutAnswer() << false
                                           << QJsonObject() << "*" << false
                                           << "E Response error: {url} - Status: 0 - Error: ";
}

void HttpClientTest::replyClassification()
{
    QFETCH(HttpReply, reply);
    QFETCH(bool, succeeds);
    QFETCH(QJsonObject, object);
    QFETCH(QString, message);
    QFETCH(bool, finishedOk);
    QFETCH(QString, logs);

    m_server->setHandler([reply](const ZvTest::HttpRequestRecord &) { return reply; });
    LogSink::clear();
    QSignalSpy finished(m_client, &HttpClient::requestFinished);
    QSignalSpy networkError(m_client, &HttpClient::networkErrorOccurred);
    Outcome outcome;
    m_client->get("/api/v1/x", {}, outcome.onSuccess(), outcome.onError());
    QVERIFY(settle(outcome));

    QCOMPARE(outcome.total(), 1);
    QCOMPARE(outcome.successes, succeeds ? 1 : 0);
    if (succeeds) {
        QCOMPARE(outcome.object, object);
    } else if (message == "*") {
        QVERIFY2(!outcome.message.isEmpty(), "network text expected");
    } else if (message.endsWith('*')) {
        QVERIFY2(outcome.message.startsWith(message.chopped(1)), qPrintable(outcome.message));
        QVERIFY(outcome.message.size() > message.size() - 1);
    } else {
        QCOMPARE(outcome.message, message);
    }
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(1).toBool(), finishedOk);
    QCOMPARE(networkError.size(), finishedOk ? 0 : 1);
    if (!finishedOk)
        QCOMPARE(networkError.at(0).at(0).toString(), outcome.message);
    logs.replace("{url}", m_server->baseUrl() + "api/v1/x");
    QCOMPARE(ZvTest::firstMissingLogLine(logs, "HTTP", LogSink::lines()), QString());
}

void HttpClientTest::untrustedCertificateIsAnError()
{
    HttpTestServer tls;
    if (!tls.listenTls())
        QSKIP(qPrintable("TLS not available: " + tls.errorString()));
    tls.setHandler([](const ZvTest::HttpRequestRecord &) {
        return HttpReply::json(200, QJsonObject{{"code", 200}});
    });
    HttpClient client;
    client.setBaseUrl(tls.baseUrl());
    QSignalSpy finished(&client, &HttpClient::requestFinished);
    QSignalSpy networkError(&client, &HttpClient::networkErrorOccurred);
    ZvTest::QtMessageCapture capture;
    Outcome outcome;
    client.get("/secure", {}, outcome.onSuccess(), outcome.onError());
    QVERIFY(settle(outcome));
    QCOMPARE(outcome.successes, 0);
    QCOMPARE(outcome.errors, 1);
    QVERIFY(!outcome.message.isEmpty());
    QCOMPARE(tls.requestCount(), 0); // the request never left the client
    QVERIFY(capture.contains(QtWarningMsg, "SSL errors:"));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(1).toBool(), false);
    QCOMPARE(networkError.size(), 1);
}

void HttpClientTest::emptyCallbacksAreSkipped()
{
    m_server->enqueue(HttpReply::json(200, QJsonObject{{"code", 200}}));
    m_server->enqueue(HttpReply::json(500, QJsonObject{{"message", "x"}}));
    m_server->enqueue(HttpReply::raw(200, "not json"));
    QSignalSpy finished(m_client, &HttpClient::requestFinished);
    for (int i = 0; i < 3; ++i) {
        m_client->get("/e", {}, {}, {});
        QVERIFY(m_server->waitForRequests(i + 1));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), i + 1, 10000);
    }
}

void HttpClientTest::signalsBracketTheCallback()
{
    for (const HttpReply &reply : {HttpReply::json(200, QJsonObject{{"code", 200}}),
                                   HttpReply::json(500, QJsonObject{{"message", "m"}})}) {
        m_server->enqueue(reply);
        Outcome outcome;
        connect(m_client, &HttpClient::requestStarted, this, [&](const QString &url) {
            outcome.events << "started " + url;
        });
        connect(m_client, &HttpClient::requestFinished, this, [&](const QString &, bool ok) {
            outcome.events << QString("finished %1").arg(ok);
        });
        connect(m_client, &HttpClient::networkErrorOccurred, this,
                [&](const QString &) { outcome.events << "networkError"; });
        m_client->get("/order", {}, outcome.onSuccess(), outcome.onError());
        QCOMPARE(outcome.events, QStringList{"started " + m_server->baseUrl() + "order"});
        QVERIFY(settle(outcome));
        disconnect(m_client, nullptr, this, nullptr);
        if (outcome.successes)
            QCOMPARE(outcome.events.mid(1), (QStringList{"success", "finished 1"}));
        else
            QCOMPARE(outcome.events.mid(1), (QStringList{"error", "finished 0", "networkError"}));
    }
}

void HttpClientTest::heldRepliesFinishInReleaseOrder()
{
    m_server->setHandler([](const ZvTest::HttpRequestRecord &r) {
        return HttpReply::json(200, QJsonObject{{"path", r.path}}).held();
    });
    QStringList order;
    for (const QString path : {"/one", "/two", "/three"}) {
        m_client->get(path, {}, [&order](const QJsonObject &o) { order << o.value("path").toString(); },
                      [&order](const QString &m) { order << "error " + m; });
    }
    QVERIFY(m_server->waitForHeld(3));
    auto releasePath = [this](const QString &path) {
        for (int i = 0; i < m_server->heldCount(); ++i) {
            if (m_server->heldRequest(i).path == path)
                return m_server->release(i);
        }
        QFAIL("not held");
    };
    releasePath("/three");
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 1, 5000);
    releasePath("/one");
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 5000);
    releasePath("/two");
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, 5000);
    QCOMPARE(order, (QStringList{"/three", "/one", "/two"}));
}

void HttpClientTest::uploadSendsFileAndMetadataParts_data()
{
    QTest::addColumn<QJsonObject>("metadata");
    QTest::newRow("no metadata") << QJsonObject();
    QTest::newRow("with metadata") << QJsonObject{{"kind", "voice"}, {"size", 3}};
}

void HttpClientTest::uploadSendsFileAndMetadataParts()
{
    QFETCH(QJsonObject, metadata);
    QByteArray bytes;
    for (int i = 0; i < 70000; ++i)
        bytes += char(i % 251);
    const QString path = m_dir.filePath("语音 clip.bin");
    QVERIFY(writeFile(path, bytes));
    m_server->route("POST", "/api/v1/upload/file",
                    HttpReply::json(200, QJsonObject{{"code", 200}, {"data", QJsonObject{{"url", "u"}}}}));
    m_client->setAccessToken("t");
    QSignalSpy started(m_client, &HttpClient::requestStarted);
    Outcome outcome;
    m_client->upload("/api/v1/upload/file", "file", path, metadata, outcome.onSuccess(), outcome.onError());
    QCOMPARE(started.size(), 1);
    QVERIFY(settle(outcome));
    QCOMPARE(outcome.successes, 1);
    QCOMPARE(outcome.object.value("data").toObject().value("url").toString(), QString("u"));

    const auto request = m_server->lastRequest();
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer t"));
    QVERIFY(request.header("Content-Type").startsWith("multipart/form-data; boundary="));
    const auto parts = HttpTestServer::parseMultipart(request);
    QCOMPARE(parts.size(), metadata.isEmpty() ? 1 : 2);
    QCOMPARE(parts[0].name, QByteArray("file"));
    QVERIFY(parts[0].hasFileName);
    QCOMPARE(QString::fromUtf8(parts[0].fileName), QString("语音 clip.bin"));
    QVERIFY(parts[0].contentType.isEmpty());
    QCOMPARE(parts[0].body, bytes);
    if (!metadata.isEmpty()) {
        QCOMPARE(parts[1].contentDisposition, QByteArray("form-data; name=\"metadata\""));
        QVERIFY(!parts[1].hasFileName);
        QCOMPARE(parts[1].body, QJsonDocument(metadata).toJson(QJsonDocument::Compact));
    }
}

void HttpClientTest::uploadFileNameCannotInjectHeaderLines()
{
    QCOMPARE(HttpClient::quoteHeaderParameter("a\"b\\c\r\nX-Evil: 1"),
             QByteArray("\"a\\\"b\\\\cX-Evil: 1\""));
    QCOMPARE(HttpClient::quoteHeaderParameter("plain.png"), QByteArray("\"plain.png\""));

    const QString path = m_dir.filePath("we\"ird\\name.txt");
    QVERIFY(writeFile(path, "abc"));
    m_server->route("POST", "/up", HttpReply::json(200, QJsonObject{{"code", 200}}));
    Outcome outcome;
    m_client->upload("/up", "file", path, {}, outcome.onSuccess(), outcome.onError());
    QVERIFY(settle(outcome));
    const auto parts = HttpTestServer::parseMultipart(m_server->lastRequest());
    QCOMPARE(parts.size(), 1);
    QCOMPARE(parts[0].headers.size(), 1);
    QCOMPARE(parts[0].name, QByteArray("file"));
    QCOMPARE(parts[0].fileName, QByteArray("we\"ird\\name.txt"));
    QCOMPARE(parts[0].body, QByteArray("abc"));
}

void HttpClientTest::uploadOfMissingFileSendsNothing()
{
    QSignalSpy started(m_client, &HttpClient::requestStarted);
    const QString path = m_dir.filePath("absent.bin");
    Outcome outcome;
    m_client->upload("/up", "file", path, {}, outcome.onSuccess(), outcome.onError());
    QCOMPARE(outcome.errors, 1);
    QCOMPARE(outcome.message, "Failed to open file: " + path);
    QTest::qWait(100);
    QCOMPARE(outcome.total(), 1);
    QCOMPARE(started.size(), 0);
    QCOMPARE(m_server->requestCount(), 0);
}

void HttpClientTest::uploadErrorReplyUsesMessage()
{
    const QString path = m_dir.filePath("big.bin");
    QVERIFY(writeFile(path, QByteArray(1000, 'x')));
    m_server->route("POST", "/up", HttpReply::json(413, QJsonObject{{"message", "too large"}}));
    QSignalSpy networkError(m_client, &HttpClient::networkErrorOccurred);
    Outcome outcome;
    m_client->upload("/up", "file", path, {}, outcome.onSuccess(), outcome.onError());
    QVERIFY(settle(outcome));
    QCOMPARE(outcome.errors, 1);
    QCOMPARE(outcome.message, QString("too large"));
    QCOMPARE(networkError.size(), 1);
}

// The form and its open file must go with the client; LeakSanitizer reports them otherwise.
void HttpClientTest::uploadInFlightWhenClientIsDestroyed()
{
    const QString path = m_dir.filePath("pending.bin");
    QVERIFY(writeFile(path, QByteArray(5000, 'p')));
    m_server->route("POST", "/up", HttpReply::json(200, QJsonObject{{"code", 200}}).held());
    auto *client = new HttpClient;
    client->setBaseUrl(m_server->baseUrl());
    Outcome outcome;
    client->upload("/up", "file", path, {}, outcome.onSuccess(), outcome.onError());
    QVERIFY(m_server->waitForHeld(1));
    delete client;
    m_server->releaseAll();
    QTest::qWait(100);
    QCOMPARE(outcome.total(), 0);
}

void HttpClientTest::downloadWritesFileAndReportsProgress()
{
    const QByteArray payload(300000, 'z');
    m_server->route("GET", "/files/a.bin", HttpReply::raw(200, payload, "application/octet-stream"));
    const QString savePath = m_dir.filePath("a.bin");
    QSignalSpy started(m_client, &HttpClient::requestStarted);
    QSignalSpy finished(m_client, &HttpClient::requestFinished);
    QString saved;
    QString error;
    qint64 lastReceived = -1;
    qint64 lastTotal = 0;
    m_client->download("/files/a.bin", savePath, [&](const QString &p) { saved = p; },
                       [&](const QString &m) { error = m; },
                       [&](qint64 received, qint64 total) {
                           lastReceived = received;
                           lastTotal = total;
                       });
    QCOMPARE(started.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!saved.isEmpty() || !error.isEmpty(), 10000);
    QCOMPARE(error, QString());
    QCOMPARE(saved, savePath);
    QCOMPARE(fileBytes(savePath), payload);
    QCOMPARE(lastReceived, qint64(payload.size()));
    QCOMPARE(lastTotal, qint64(payload.size()));
    QCOMPARE(finished.size(), 0);
}

void HttpClientTest::twoDownloadsKeepTheirOwnFiles()
{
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
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 10000);
    QCOMPARE(fileBytes(p1), QByteArray(5000, '1'));
    QCOMPARE(fileBytes(p2), QByteArray(7000, '2'));
    QCOMPARE(progress1, 5000);
    QCOMPARE(progress2, 0);
}

void HttpClientTest::downloadIntoMissingFolderFails()
{
    const QString savePath = m_dir.filePath("no/such/folder/x.bin");
    QSignalSpy started(m_client, &HttpClient::requestStarted);
    QString error;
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

void HttpClientTest::failedDownloadKeepsExistingFile_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<bool>("existing");
    QTest::newRow("404 with body") << HttpReply::json(404, QJsonObject{{"message", "gone"}}) << true;
    QTest::newRow("cut mid-body") << HttpReply::cutMidBody(QByteArray(20000, 'n')) << true;
    QTest::newRow("closed without answer") << HttpReply::closeWithoutAnswer() << true;
    QTest::newRow("404, no file before") << HttpReply::json(404, QJsonObject{{"message", "gone"}}) << false;
    QTest::newRow("cut mid-body, no file before") << HttpReply::cutMidBody(QByteArray(20000, 'n')) << false;
}

void HttpClientTest::failedDownloadKeepsExistingFile()
{
    QFETCH(HttpReply, reply);
    QFETCH(bool, existing);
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
    QVERIFY2(error.startsWith("Download failed: "), qPrintable(error));
    if (existing) {
        QCOMPARE(fileBytes(savePath), original);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.txt"});
    } else {
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
}

void HttpClientTest::downloadInFlightWhenClientIsDestroyed()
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
    QCOMPARE(fileBytes(savePath), QByteArray("mine"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.txt"});
}

QTEST_GUILESS_MAIN(HttpClientTest)
#include "tst_http_client.moc"
