/*
 * Sends requests with HttpClient to servers in the same process and checks what crosses the wire,
 * how a reply is sorted into success or error, and what signals and log say about it. Most tests
 * give the server a handler, start a request with the two callbacks of a RequestOutcome, wait in
 * settle and then compare. Client and server are created anew for each table row, but the log sink
 * is shared by the whole process, so tests that search it for a request's lines clear it first.
 * Further groups cover redirects to another origin, silent servers and replies over the size
 * limit.
 */
#include "core/LogSink.h"
#include "core/PeerText.h"
#include "network/HttpClient.h"
#include "support/ApiFixture.h"
#include "support/HttpTestServer.h"
#include "support/LiveHeap.h"
#include "support/QtMessageCapture.h"
#include "support/SinkMessages.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace Zorvanta;
using ZvTest::HttpReply;
using ZvTest::HttpTestServer;

namespace {

using QueryItems = QList<QPair<QString, QString>>;

// Answers one request with a chunked JSON body of the given size, produced as the socket takes it
// (so the peer holds little itself), and counts what has left for the client.
class ChunkedFlood : public QTcpServer
{
public:
    // The size counts JSON bytes only. It is rounded up to whole pieces, and the chunk framing
    // comes on top.
    explicit ChunkedFlood(qint64 bodyBytes)
        : m_bodyBytes(bodyBytes)
    {
    }
    // Bytes the socket has passed on to the system, response header and chunk framing included, so
    // it can run slightly ahead of the body size.
    qint64 written() const { return m_written; }

protected:
    // Taking the descriptor here bypasses the server's queue of pending connections. The socket is
    // a child of the server and is deleted with it.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // The request header may come in several pieces, so they are collected until the blank
            // line that ends it.
            m_request += socket->readAll();
            // The flag keeps bytes that arrive later from starting a second response in the middle
            // of the first.
            if (m_answering || !m_request.contains("\r\n\r\n"))
                return;
            m_answering = true;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
            pump(socket);
        });
        // Each write that leaves the socket asks for more. That is the whole flow control: when
        // the client stops reading, these signals stop, and so does the production of data.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket](qint64 n) {
            m_written += n;
            pump(socket);
        });
    }

private:
    // Tops the socket's buffer up to about two pieces. Calling it again at any time is harmless,
    // as both the amount queued and the end marker are remembered.
    void pump(QTcpSocket *socket)
    {
        const QByteArray piece(1 << 20, '7');
        // A piece is added while less than 2 MiB waits, so the buffer stays below 3 MiB plus
        // framing, however large the body is.
        while (socket->bytesToWrite() < 2 * piece.size() && m_queued < m_bodyBytes) {
            // The bracket replaces the first digit instead of being added, so the first piece is 1
            // MiB like the others. The body is the start of an array holding one endless number.
            const QByteArray data = m_queued == 0 ? "[" + piece.mid(1) : piece;
            // A chunk is its length in hexadecimal, a line break, the data and another line break;
            // 1048576 bytes are announced as "100000".
            socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
            m_queued += data.size();
        }
        // The zero-length chunk ends the body. Writing it triggers bytesWritten and so another
        // call, which must not write it twice.
        if (m_queued >= m_bodyBytes && !m_ended) {
            m_ended = true;
            socket->write("0\r\n\r\n");
        }
    }

    qint64 m_bodyBytes;
    // Body bytes handed to the socket, as opposed to m_written, which follows what has really left
    // it.
    qint64 m_queued = 0;
    qint64 m_written = 0;
    QByteArray m_request;
    bool m_answering = false;
    bool m_ended = false;
};

} // namespace

// QtTest calls init and cleanup around each table row, so a token, timeout or size limit set on
// the client in one row doesn't reach the next.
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

    void tokenNeverFollowsARedirectToAnotherOrigin_data();
    void tokenNeverFollowsARedirectToAnotherOrigin();
    void silentServerEndsWithANetworkError_data();
    void silentServerEndsWithANetworkError();
    void replyOverTheBoundIsRefused_data();
    void replyOverTheBoundIsRefused();
    void chunkedReplyIsRefusedWhileTheBoundIsHeld();
    void aHugeRefusalIsLoggedWithItsWholeLength();

private:
    HttpTestServer *m_server = nullptr;
    HttpClient *m_client = nullptr;
};

void HttpClientTest::init()
{
    // The server has to listen before its base URL is read, because that URL contains the port it
    // was given.
    m_server = new HttpTestServer;
    QVERIFY2(m_server->listen(), qPrintable(m_server->errorString()));
    m_client = new HttpClient;
    m_client->setBaseUrl(m_server->baseUrl());
}

void HttpClientTest::cleanup()
{
    // The client goes first, so its open requests end before the server they talk to disappears.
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

// Uses a client of its own and sends nothing, so the address need not lead anywhere.
void HttpClientTest::baseUrlGetsOneTrailingSlash()
{
    QFETCH(QString, given);
    QFETCH(QString, stored);
    HttpClient client;
    client.setBaseUrl(given);
    QCOMPARE(client.baseUrl(), stored);
    // The log must show the stored form, with the slash, and not the address as it was given.
    QVERIFY(LogSink::lines().last().contains("Base URL set to: " + stored));
}

void HttpClientTest::urlJoinsPathAndEncodesQuery_data()
{
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QueryItems>("items");
    // The path and query as they stand in the request line, still encoded, whereas the logged
    // column holds the more readable form.
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("logged"); // after "GET request: " and the base URL
    using Items = QueryItems;
    QTest::newRow("leading slash") << "" << "/api/v1/x" << Items{} << QByteArray("/api/v1/x") << "api/v1/x";
    QTest::newRow("no leading slash") << "" << "api/v1/x" << Items{} << QByteArray("/api/v1/x") << "api/v1/x";
    // "svc" has no slash at its end and the path has one at its start; exactly one must be left
    // between them.
    QTest::newRow("base with path") << "svc" << "/api/v1/x" << Items{} << QByteArray("/svc/api/v1/x")
                                    << "svc/api/v1/x";
    QTest::newRow("query items in order")
        << "" << "/q" << Items{{"page", "0"}, {"size", "50"}} << QByteArray("/q?page=0&size=50")
        << "q?page=0&size=50";
    // The character takes the three UTF-8 bytes E4 BD A0. The log shows it and the space decoded.
    QTest::newRow("space and non-ascii encoded")
        << "" << "/q" << Items{{"searchText", "a b 你"}}
        << QByteArray("/q?searchText=a%20b%20%E4%BD%A0") << "q?searchText=a b 你";
    // Left bare, the ampersand would split the value into k=a and a second item b=c. It stays
    // encoded in the log as well, where the line would otherwise mislead the reader.
    QTest::newRow("ampersand in value") << "" << "/q" << Items{{"k", "a&b=c"}}
                                        << QByteArray("/q?k=a%26b%3Dc") << "q?k=a%26b%3Dc";
    // A server reads a bare "+" in a query as a space.
    QTest::newRow("plus in value") << "" << "/q" << Items{{"searchText", "c++ 1+1"}}
                                   << QByteArray("/q?searchText=c%2B%2B%201%2B1") << "q?searchText=c++ 1+1";
}

void HttpClientTest::urlJoinsPathAndEncodesQuery()
{
    QFETCH(QString, basePath);
    QFETCH(QString, path);
    QFETCH(QueryItems, items);
    QFETCH(QByteArray, target);
    QFETCH(QString, logged);
    m_client->setBaseUrl(m_server->baseUrl() + basePath);
    // Cleared after setBaseUrl, which writes a line of its own.
    LogSink::clear();
    // The route needs the decoded path without the query: "/q?page=0&size=50" is registered as
    // "/q".
    m_server->route("GET", QString::fromUtf8(QUrl::fromPercentEncoding(target.split('?').first()).toUtf8()),
                    HttpReply::json(200, QJsonObject{{"code", 200}}));
    QUrlQuery query;
    for (const auto &item : items)
        query.addQueryItem(item.first, item.second);
    ZvTest::RequestOutcome outcome;
    m_client->get(path, query, outcome.onSuccess(), outcome.onError());
    QVERIFY(outcome.settle());
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(m_server->lastRequest().target, target);
    QCOMPARE(outcome.successes, 1);
    // The helper returns the first expected line it can't find, so an empty string means that
    // nothing is lacking, and a failure prints the line.
    QCOMPARE(ZvTest::firstMissingLogLine("I GET request: " + m_server->baseUrl() + logged, "HTTP",
                                         LogSink::lines()),
             QString());
}

// One client sends the same request before, during and after holding a token, which shows that the
// header is decided anew for each request.
void HttpClientTest::headersFollowTheToken()
{
    m_server->setHandler([](const ZvTest::HttpRequestRecord &) {
        return HttpReply::json(200, QJsonObject{{"code", 200}});
    });
    ZvTest::RequestOutcome first, second, third;
    m_client->get("/a", {}, first.onSuccess(), first.onError());
    // Waiting for each answer before the token changes keeps the recorded requests in a known
    // order for the index checks below.
    QVERIFY(first.settle());
    m_client->setAccessToken("tok-123");
    m_client->get("/a", {}, second.onSuccess(), second.onError());
    QVERIFY(second.settle());
    m_client->clearAccessToken();
    m_client->get("/a", {}, third.onSuccess(), third.onError());
    QVERIFY(third.settle());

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
    ZvTest::RequestOutcome post, put, del;
    // The three requests are under way together and may arrive in any order, so they are looked up
    // by method rather than by position.
    m_client->post("/p", body, post.onSuccess(), post.onError());
    m_client->put("/u", body, put.onSuccess(), put.onError());
    m_client->deleteResource("/d", del.onSuccess(), del.onError());
    QVERIFY(post.settle());
    QVERIFY(put.settle());
    QVERIFY(del.settle());
    QCOMPARE(m_server->requestCount(), 3);
    QHash<QByteArray, ZvTest::HttpRequestRecord> byMethod;
    for (const auto &r : m_server->requests())
        byMethod.insert(r.method, r);
    QCOMPARE(byMethod.value("POST").path, QString("/p"));
    QCOMPARE(byMethod.value("PUT").path, QString("/u"));
    QCOMPARE(byMethod.value("DELETE").path, QString("/d"));
    for (const QByteArray m : {"POST", "PUT"}) {
        QCOMPARE(byMethod.value(m).header("Content-Type"), QByteArray("application/json"));
        // QJsonObject keeps its keys sorted, so writing the same object again in compact form
        // gives the same bytes.
        QCOMPARE(byMethod.value(m).body, QJsonDocument(body).toJson(QJsonDocument::Compact));
    }
    QVERIFY(byMethod.value("DELETE").body.isEmpty());
}

// The 401 makes the request take the error path as well, which adds its own lines to those for the
// new token and the request.
void HttpClientTest::tokenNeverReachesTheLog()
{
    m_server->setHandler([](const ZvTest::HttpRequestRecord &) {
        return HttpReply::json(401, QJsonObject{{"message", "expired"}});
    });
    LogSink::clear();
    m_client->setAccessToken("very-secret-token-value");
    ZvTest::RequestOutcome outcome;
    m_client->post("/x", QJsonObject{{"a", 1}}, outcome.onSuccess(), outcome.onError());
    QVERIFY(outcome.settle());
    const QString log = LogSink::lines().join('\n');
    // These two lines show that the log was really written; without them the search for the token
    // would also pass on an empty log.
    QVERIFY(log.contains("Access token updated"));
    QVERIFY(log.contains("POST request: "));
    QVERIFY(!log.contains("very-secret-token-value"));
}

void HttpClientTest::replyClassification_data()
{
    QTest::addColumn<HttpReply>("reply");
    // Says which callback is expected. It can differ from finishedOk below, which is about the
    // HTTP exchange: a 200 whose body isn't JSON calls the error callback, yet requestFinished
    // reports true.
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
    // Callers receive an object in each successful case, so an array at the top level arrives
    // under the key "data".
    QTest::newRow("200 array wrapped in data")
        << HttpReply::json(200, QJsonDocument(QJsonArray{1, "a"})) << true
        << QJsonObject{{"data", QJsonArray{1, "a"}}} << "" << true << success;
    QTest::newRow("200 non-JSON body") << HttpReply::raw(200, "<html>ok</html>") << false
                                       << QJsonObject() << "Failed to parse response: *" << true
                                       << success + "|E Failed to parse response: ";
    // An empty body is no JSON document, so even a correct 204 ends in the error callback.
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
    // The "error" text is used when the envelope has no "message".
    QTest::newRow("500 with error only")
        << HttpReply::json(500, QJsonObject{{"error", "Internal"}}) << false << QJsonObject()
        << "Internal" << false << "E Response error: {url} - Status: 500 - Error: Internal";
    // A message of the wrong type still counts as present: the text is empty and "error" isn't
    // consulted.
    QTest::newRow("500 message not a string")
        << HttpReply::json(500, QJsonObject{{"message", 12}, {"error", "unused"}}) << false
        << QJsonObject() << "" << false
        << R"(E Response error: {url} - Status: 500 - Error: |W Error response body: {"error":"unused","message":12})";
    QTest::newRow("500 without envelope")
        << HttpReply::raw(500, "") << false << QJsonObject() << "*" << false
        << "E Response error: {url} - Status: 500 - Error: ";
    // An array can't carry a message, so the caller gets the text of the network layer instead.
    QTest::newRow("404 JSON array body")
        << HttpReply::json(404, QJsonDocument(QJsonArray{"x"})) << false << QJsonObject() << "*"
        << false << "E Response error: {url} - Status: 404 - Error: ";
    QTest::newRow("connection cut mid-body") << HttpReply::cutMidBody() << false << QJsonObject()
                                             << "*" << false << "E Response error: {url} - Status: ";
    // No response header arrived, which the log shows as status 0.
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

    // The reply is captured by value, so the handler has its own copy however often it is called.
    m_server->setHandler([reply](const ZvTest::HttpRequestRecord &) { return reply; });
    LogSink::clear();
    // Both spies must exist before the request starts, as the counts below cover its whole life.
    QSignalSpy finished(m_client, &HttpClient::requestFinished);
    QSignalSpy networkError(m_client, &HttpClient::networkErrorOccurred);
    ZvTest::RequestOutcome outcome;
    m_client->get("/api/v1/x", {}, outcome.onSuccess(), outcome.onError());
    QVERIFY(outcome.settle());

    QCOMPARE(outcome.total(), 1);
    QCOMPARE(outcome.successes, succeeds ? 1 : 0);
    // The lone "*" has to be tested before the prefix form, since it ends in "*" too and would
    // otherwise be taken for an empty prefix that fits any text.
    if (succeeds) {
        QCOMPARE(outcome.object, object);
    } else if (message == "*") {
        QVERIFY2(!outcome.message.isEmpty(), "network text expected");
    } else if (message.endsWith('*')) {
        QVERIFY2(outcome.message.startsWith(message.chopped(1)), qPrintable(outcome.message));
        // Something must follow the prefix: without its star the expected text is one character
        // shorter, and the message has to be longer than that.
        QVERIFY(outcome.message.size() > message.size() - 1);
    } else {
        QCOMPARE(outcome.message, message);
    }
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(1).toBool(), finishedOk);
    // networkErrorOccurred follows the exchange and not the callback, so a parse failure after a
    // 200 doesn't raise it.
    QCOMPARE(networkError.size(), finishedOk ? 0 : 1);
    if (!finishedOk)
        QCOMPARE(networkError.at(0).at(0).toString(), outcome.message);
    // The server's base URL already ends in a slash, so the path is added without one.
    logs.replace("{url}", m_server->baseUrl() + "api/v1/x");
    QCOMPARE(ZvTest::firstMissingLogLine(logs, "HTTP", LogSink::lines()), QString());
}

// The handler would answer 200, so a client that accepted the certificate would report success and
// the request count would not be 0.
void HttpClientTest::untrustedCertificateIsAnError()
{
    HttpTestServer tls;
    QVERIFY2(tls.listenTls(), qPrintable("TLS setup failed: " + tls.errorString()));
    tls.setHandler([](const ZvTest::HttpRequestRecord &) {
        return HttpReply::json(200, QJsonObject{{"code", 200}});
    });
    HttpClient client;
    client.setBaseUrl(tls.baseUrl());
    QSignalSpy finished(&client, &HttpClient::requestFinished);
    QSignalSpy networkError(&client, &HttpClient::networkErrorOccurred);
    ZvTest::QtMessageCapture capture;
    ZvTest::RequestOutcome outcome;
    client.get("/secure", {}, outcome.onSuccess(), outcome.onError());
    QVERIFY(outcome.settle());
    QCOMPARE(outcome.successes, 0);
    QCOMPARE(outcome.errors, 1);
    QVERIFY(!outcome.message.isEmpty());
    QCOMPARE(tls.requestCount(), 0); // the request never left the client
    // The certificate problem is printed through Qt's message handler, which is why a capture is
    // used here and not the log sink.
    QVERIFY(capture.contains(QtWarningMsg, "SSL errors:"));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(1).toBool(), false);
    QCOMPARE(networkError.size(), 1);
}

// Sends a success, an HTTP error and an unreadable body to a caller that passed no callbacks.
// Calling an empty std::function throws, so each of the three paths has to test it first.
void HttpClientTest::emptyCallbacksAreSkipped()
{
    m_server->enqueue(HttpReply::json(200, QJsonObject{{"code", 200}}));
    m_server->enqueue(HttpReply::json(500, QJsonObject{{"message", "x"}}));
    m_server->enqueue(HttpReply::raw(200, "not json"));
    QSignalSpy finished(m_client, &HttpClient::requestFinished);
    for (int i = 0; i < 3; ++i) {
        m_client->get("/e", {}, {}, {});
        QVERIFY(m_server->waitForRequests(i + 1));
        // With no callback to wait for, requestFinished marks the end. Going one by one also pairs
        // each request with its queued reply.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), i + 1, 10000);
    }
}

// Runs one success and one failure and writes signals and callbacks into the same list, so their
// order can be compared.
void HttpClientTest::signalsBracketTheCallback()
{
    for (const HttpReply &reply : {HttpReply::json(200, QJsonObject{{"code", 200}}),
                                   HttpReply::json(500, QJsonObject{{"message", "m"}})}) {
        m_server->enqueue(reply);
        ZvTest::RequestOutcome outcome;
        connect(m_client, &HttpClient::requestStarted, this, [&](const QString &url) {
            outcome.events << "started " + url;
        });
        connect(m_client, &HttpClient::requestFinished, this, [&](const QString &, bool ok) {
            outcome.events << QString("finished %1").arg(ok);
        });
        connect(m_client, &HttpClient::networkErrorOccurred, this,
                [&](const QString &) { outcome.events << "networkError"; });
        m_client->get("/order", {}, outcome.onSuccess(), outcome.onError());
        // Compared before the event loop runs again: requestStarted comes during the call itself,
        // and nothing else may.
        QCOMPARE(outcome.events, QStringList{"started " + m_server->baseUrl() + "order"});
        QVERIFY(outcome.settle());
        // The handlers hold references to this iteration's outcome, so they must go before it
        // does; they would also record the next request twice.
        disconnect(m_client, nullptr, this, nullptr);
        // The callback comes before requestFinished in both cases, and networkErrorOccurred comes
        // last. Code that relies on the callback's effects in a requestFinished handler depends on
        // this order.
        if (outcome.successes)
            QCOMPARE(outcome.events.mid(1), (QStringList{"success", "finished 1"}));
        else
            QCOMPARE(outcome.events.mid(1), (QStringList{"error", "finished 0", "networkError"}));
    }
}

void HttpClientTest::heldRepliesFinishInReleaseOrder()
{
    m_server->setHandler([](const ZvTest::HttpRequestRecord &r) {
        // The path is echoed in the reply, so the order list shows which request each callback
        // belongs to.
        return HttpReply::json(200, QJsonObject{{"path", r.path}}).held();
    });
    QStringList order;
    for (const QString path : {"/one", "/two", "/three"}) {
        m_client->get(path, {}, [&order](const QJsonObject &o) { order << o.value("path").toString(); },
                      [&order](const QString &m) { order << "error " + m; });
    }
    // The three requests may reach the server in any order, so releasing starts only when all of
    // them are held.
    QVERIFY(m_server->waitForHeld(3));
    // Searches by path, because a request's index among the held ones depends on arrival and can't
    // be written down in advance.
    auto releasePath = [this](const QString &path) {
        for (int i = 0; i < m_server->heldCount(); ++i) {
            if (m_server->heldRequest(i).path == path)
                return m_server->release(i);
        }
        // QFAIL leaves only the lambda; the wait that follows each call then fails too and ends
        // the test.
        QFAIL("not held");
    };
    releasePath("/three");
    // Waiting after each release keeps a later reply from overtaking an earlier one on its own
    // connection.
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 1, 5000);
    releasePath("/one");
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 5000);
    releasePath("/two");
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, 5000);
    QCOMPARE(order, (QStringList{"/three", "/one", "/two"}));
}

void HttpClientTest::tokenNeverFollowsARedirectToAnotherOrigin_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("sameOrigin");
    QTest::addColumn<bool>("protocolRelative"); // Location: //host:port/path
    // 302 and 307 are both tried because they treat the request differently: 307 requires the
    // method and body to be kept, while after a 302 a POST is commonly repeated as a GET.
    for (const char *operation : {"get", "post", "put", "delete", "upload", "download"}) {
        QTest::addRow("%s, 302 to another origin", operation) << operation << 302 << false << false;
        QTest::addRow("%s, 307 to another origin", operation) << operation << 307 << false << false;
    }
    QTest::newRow("get, 302 protocol-relative to another origin") << "get" << 302 << false << true;
    QTest::newRow("download, 307 protocol-relative to another origin") << "download" << 307 << false << true;
    // The rows on the same origin guard the other side: a client that refused every redirect would
    // pass the rows above them.
    QTest::newRow("get, 302 on the same origin is followed") << "get" << 302 << true << false;
    QTest::newRow("download, 307 on the same origin is followed") << "download" << 307 << true << false;
}

void HttpClientTest::tokenNeverFollowsARedirectToAnotherOrigin()
{
    QFETCH(QString, operation);
    QFETCH(int, status);
    QFETCH(bool, sameOrigin);
    QFETCH(bool, protocolRelative);
    // A second server has a port of its own, and a different port is enough to make it another
    // origin.
    HttpTestServer other;
    QVERIFY2(other.listen(), qPrintable(other.errorString()));
    const QJsonObject accepted{{"code", 200}};
    other.setHandler([&](const ZvTest::HttpRequestRecord &) { return HttpReply::json(200, accepted); });
    QString target = (sameOrigin ? m_server->baseUrl() : other.baseUrl()) + "landed";
    if (protocolRelative)
        target.remove(0, target.indexOf(QLatin1String("//")));
    m_server->setHandler([&](const ZvTest::HttpRequestRecord &r) {
        // In the same-origin rows the redirected request comes back to this server, so its target
        // needs a plain answer; redirecting it again would make a loop.
        if (r.path == "/landed")
            return HttpReply::json(200, accepted);
        return HttpReply::raw(status, "", "").withHeader("Location", target.toUtf8());
    });
    m_client->setAccessToken("tok-redirect");

    QTemporaryDir dir;
    const QString upload = dir.filePath("up.bin");
    QFile file(upload);
    // The check for 5 confirms that the whole word was written; the file is used by the upload row
    // alone.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("bytes") == 5);
    file.close();
    ZvTest::RequestOutcome outcome;
    // The operations differ in their arguments but fill the same outcome. Download hands over a
    // path instead of an object, so it counts its success itself.
    if (operation == "get")
        m_client->get("/r", {}, outcome.onSuccess(), outcome.onError());
    else if (operation == "post")
        m_client->post("/r", QJsonObject{{"secret", "body"}}, outcome.onSuccess(), outcome.onError());
    else if (operation == "put")
        m_client->put("/r", QJsonObject{{"secret", "body"}}, outcome.onSuccess(), outcome.onError());
    else if (operation == "delete")
        m_client->deleteResource("/r", outcome.onSuccess(), outcome.onError());
    else if (operation == "upload")
        m_client->upload("/r", "file", upload, {}, outcome.onSuccess(), outcome.onError());
    else
        m_client->download("/r", dir.filePath("down.json"), [&](const QString &) { ++outcome.successes; },
                           outcome.onError(), {});
    QVERIFY(outcome.settle());
    QCOMPARE(outcome.total(), 1);

    if (sameOrigin) {
        QCOMPARE(outcome.successes, 1);
        QCOMPARE(m_server->lastRequest().path, QString("/landed"));
        // Within one origin the token has to go along, or a redirected request would arrive
        // without its login.
        QCOMPARE(m_server->lastRequest().header("Authorization"), QByteArray("Bearer tok-redirect"));
        return;
    }
    // Refusing means not contacting the other server at all, which is stricter than sending the
    // request without the token.
    QCOMPARE(other.requestCount(), 0);
    // The base URL loses its closing slash, since the message names just the origin and not the
    // path.
    const QString refused = "Redirect to another origin refused: " + other.baseUrl().chopped(1);
    QCOMPARE(outcome.message, operation == "download" ? "Download failed: " + refused : refused);
}

void HttpClientTest::silentServerEndsWithANetworkError_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("accepted and never answered") << HttpReply::json(200, QJsonObject{{"code", 200}}).held() << false;
    // Getting the header must not switch the limit off: a body that stops halfway counts as
    // silence too.
    QTest::newRow("headers, then the body stalls")
        << HttpReply::json(200, QJsonObject{{"code", 200}, {"data", "0123456789"}}).heldAfter(5) << false;
    // Every piece comes well within the limit, the whole well after it.
    QTest::newRow("a slow body that keeps coming is not cut")
        << HttpReply::json(200, QJsonObject{{"code", 200}, {"data", "0123456789abcdef"}}).trickled(3, 150) << true;
}

void HttpClientTest::silentServerEndsWithANetworkError()
{
    QFETCH(HttpReply, reply);
    QFETCH(bool, succeeds);
    // Half a second, which the error text repeats as "0.5 s".
    m_client->setTimeout(500);
    m_server->setHandler([reply](const ZvTest::HttpRequestRecord &) { return reply; });
    QSignalSpy finished(m_client, &HttpClient::requestFinished);
    QSignalSpy networkError(m_client, &HttpClient::networkErrorOccurred);
    ZvTest::RequestOutcome outcome;
    QElapsedTimer clock;
    clock.start();
    m_client->post("/slow", QJsonObject{{"a", 1}}, outcome.onSuccess(), outcome.onError());
    QVERIFY(outcome.settle(5000));
    QCOMPARE(outcome.total(), 1);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(1).toBool(), succeeds);
    if (succeeds) {
        // The reply took more than twice the limit and still succeeded, so the limit measures the
        // silence between pieces and not the whole duration.
        QVERIFY(clock.elapsed() > 1000);
        QCOMPARE(outcome.object.value("data").toString(), QString("0123456789abcdef"));
        return;
    }
    QCOMPARE(outcome.message, QString("Request timed out: no data for 0.5 s"));
    QCOMPARE(networkError.size(), 1);
    // Lets go of the replies still held after the client has given up on them.
    m_server->releaseAll();
}

void HttpClientTest::replyOverTheBoundIsRefused_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<bool>("succeeds");
    // Builds valid JSON of exactly the wanted size. The head has 20 characters and the end 2, so
    // 65536 bytes need 65514 times "x".
    const auto bodyOf = [](qsizetype size) {
        const QByteArray head = R"({"code":200,"data":")";
        return head + QByteArray(size - head.size() - 2, 'x') + "\"}";
    };
    const qsizetype bound = 64 * 1024;
    // The limit is inclusive: 65536 bytes pass, and the next row's 65537 are refused.
    QTest::newRow("at the bound") << HttpReply::raw(200, bodyOf(bound), "application/json") << true;
    QTest::newRow("announced over the bound") << HttpReply::raw(200, bodyOf(bound + 1), "application/json") << false;
    // With no announced length the client can notice the excess only by counting what it receives.
    QTest::newRow("no length, over the bound")
        << HttpReply::raw(200, bodyOf(4 * bound), "application/json").withoutLength() << false;
    // The limit holds for error replies too, and its message replaces the one from the envelope or
    // the network layer.
    QTest::newRow("error reply over the bound") << HttpReply::raw(500, bodyOf(4 * bound), "application/json")
                                                << false;
}

void HttpClientTest::replyOverTheBoundIsRefused()
{
    QFETCH(HttpReply, reply);
    QFETCH(bool, succeeds);
    // Lowered from the default so that the bodies stay small; it must agree with the bound in the
    // data table.
    m_client->setMaxReplySize(64 * 1024);
    m_server->setHandler([reply](const ZvTest::HttpRequestRecord &) { return reply; });
    LogSink::clear();
    QSignalSpy finished(m_client, &HttpClient::requestFinished);
    QSignalSpy networkError(m_client, &HttpClient::networkErrorOccurred);
    ZvTest::RequestOutcome outcome;
    m_client->get("/big", {}, outcome.onSuccess(), outcome.onError());
    QVERIFY(outcome.settle());
    QCOMPARE(outcome.total(), 1);
    QCOMPARE(outcome.successes, succeeds ? 1 : 0);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(1).toBool(), succeeds);
    if (succeeds)
        return;
    // The text names the limit and not the size received, so it is the same for the three refused
    // rows.
    QCOMPARE(outcome.message, QString("Reply too large: more than 65536 bytes"));
    QCOMPARE(networkError.size(), 1);
    QVERIFY(!LogSink::lines().join('\n').contains("xxxxxxxx")); // no part of the body in the log
}

// A chunked body has no length to refuse it by: the client must stop reading at the bound
// rather than take in the whole body first.
void HttpClientTest::chunkedReplyIsRefusedWhileTheBoundIsHeld()
{
    // Uses the default limit unchanged, and the next check makes sure that a fresh client really
    // has it.
    const qint64 bound = HttpClient::DefaultMaxReplySize;
    QCOMPARE(m_client->maxReplySize(), bound);
    // Six times the limit leaves a wide gap between a client that stops early and one that takes
    // in everything, so the two thresholds at the end can be generous.
    const qint64 body = 6 * bound;
    ChunkedFlood flood(body);
    QVERIFY(flood.listen(QHostAddress::LocalHost));
    m_client->setBaseUrl(QStringLiteral("http://127.0.0.1:%1/").arg(flood.serverPort()));

    // Taken after client and server are set up, so the difference below is what the transfer
    // itself adds.
    const qint64 before = ZvTest::liveHeapBytes();
    qint64 peak = before;
    // The timer runs in the same event loop as client and server, so it samples the heap between
    // their steps every millisecond or so.
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] { peak = qMax(peak, ZvTest::liveHeapBytes()); });
    sampler.start(1);
    ZvTest::RequestOutcome outcome;
    m_client->get("/flood", {}, outcome.onSuccess(), outcome.onError());
    // Allows up to 30 seconds, as there is far more data to move here than in the other tests.
    QVERIFY(QTest::qWaitFor([&] { return outcome.total() >= 1; }, 30000));
    // One more sample, in case the heap grew after the timer's last turn.
    peak = qMax(peak, ZvTest::liveHeapBytes());
    sampler.stop();

    QCOMPARE(outcome.successes, 0);
    QCOMPARE(outcome.message, QStringLiteral("Reply too large: more than %1 bytes").arg(bound));
    // Half the body is three times the limit. The slack is needed because bytes count as written
    // once the system has them, even if the client hasn't read them.
    QVERIFY2(flood.written() < body / 2, qPrintable(QString::number(flood.written())));
    // The flood runs in this process, so its own waiting pieces are part of the figure and share
    // the allowance with the client's buffer.
    QVERIFY2(peak - before < 2 * bound, qPrintable(QString::number(peak - before)));
}

// A refusal whose message is a mebibyte reaches the caller cut for showing; the log cuts its own
// line and names the whole length, never the cut text's.
void HttpClientTest::aHugeRefusalIsLoggedWithItsWholeLength()
{
    // Four characters times 262144 make 1048576 characters, and about three times as many bytes in
    // UTF-8.
    const QString huge = QStringLiteral("服务繁忙").repeated(1 << 18);
    m_server->setHandler([huge](const ZvTest::HttpRequestRecord &) {
        return HttpReply::json(500, QJsonObject{{"message", huge}});
    });
    LogSink::clear();
    ZvTest::RequestOutcome outcome;
    m_client->get("/busy", {}, outcome.onSuccess(), outcome.onError());
    QVERIFY(outcome.settle());
    // The caller's text must equal what PeerText makes of the full message, so the two can't drift
    // apart.
    QCOMPARE(outcome.message, PeerText::bounded(huge));

    const QStringList errors = ZvTest::sinkMessages("HTTP").filter(QRegularExpression("^ERROR Response error: "));
    // One line exactly, which also makes the calls to first() below valid.
    QCOMPARE(errors.size(), 1);
    // Matches the ending of a cut line, which states in Chinese how many characters there were in
    // total, and captures that number.
    static const QRegularExpression whole(QStringLiteral("…（共 (\\d+) 字符）$"));
    const QRegularExpressionMatch named = whole.match(errors.first());
    QVERIFY2(named.hasMatch(), qPrintable(errors.first().right(80)));
    const qsizetype length = named.captured(1).toLongLong();
    // The number counts the whole log line: the message plus the URL and status text in front of
    // it. It must therefore exceed the message's length, but by less than 200. Had the log been
    // given the text already cut for the caller, it would fall far below.
    QVERIFY2(length > huge.size() && length < huge.size() + 200, qPrintable(QString::number(length)));
}

// The client needs just an event loop, so a main without a GUI application is enough.
QTEST_GUILESS_MAIN(HttpClientTest)
#include "tst_http_client.moc"
