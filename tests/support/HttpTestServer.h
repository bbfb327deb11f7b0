#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <optional>

class QTcpSocket;

namespace ZvTest {

// One request as the server saw it.
struct HttpRequestRecord
{
    QByteArray method;               // "GET", "POST", ...
    QByteArray target;               // raw request target, e.g. "/api/v1/x?a=1"
    QString path;                    // target before "?", percent-decoded
    QByteArray rawPath;              // target before "?", as sent
    QByteArray rawQuery;             // target after "?", as sent
    QUrlQuery query;                 // rawQuery parsed ("+" is not turned into a space)
    QList<QPair<QByteArray, QByteArray>> headers; // in arrival order, names as sent
    QByteArray body;                 // de-chunked when sent chunked

    // Case-insensitive header lookup; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    QJsonObject jsonBody() const { return QJsonDocument::fromJson(body).object(); }
};

// One part of a multipart/form-data body.
struct MultipartPart
{
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray name;        // from Content-Disposition, unescaped
    QByteArray fileName;    // likewise; empty when the part carries no filename
    bool hasFileName = false;
    QByteArray contentDisposition;
    QByteArray contentType; // empty when the part has no Content-Type header
    QByteArray body;
};

// What the server does with one request.
struct HttpReply
{
    enum class Fault {
        None,
        CutMidBody,        // announce the full Content-Length (or send chunks), send half of the body
                           // (chunked: cut inside the middle chunk), close
        CloseWithoutAnswer // read the request, close the connection without a byte
    };

    int status = 200;
    QByteArray reason;    // derived from the status when empty
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Fault fault = Fault::None;
    int delayMs = 0;      // wait this long before answering
    bool hold = false;    // park the reply until release()/releaseAll()
    bool omitLength = false; // no Content-Length: the body ends when the connection closes
    int holdAfterBytes = -1; // >= 0: send the headers and this much body, park the rest
    int tricklePieceBytes = 0; // > 0: send the body in pieces of this size ...
    int trickleIntervalMs = 0; // ... one every this many milliseconds
    int chunkBytes = 0;    // > 0: the body goes out chunked, in chunks of this size, and no length

    static HttpReply json(int status, const QJsonObject &object);
    static HttpReply json(int status, const QJsonDocument &document);
    // {"code": code, "message": message, "data": data}, served with HTTP 200.
    static HttpReply envelope(int code, const QJsonValue &data, const QString &message = QString());
    static HttpReply raw(int status, const QByteArray &body,
                         const QByteArray &contentType = "text/plain; charset=utf-8");
    static HttpReply cutMidBody(const QByteArray &body = R"({"code":200,"message":"truncated body ok"})");
    static HttpReply closeWithoutAnswer();
    // The bytes of a gzip stream that holds `body` (one member).
    static QByteArray gzip(const QByteArray &body);

    HttpReply &delayed(int ms) { delayMs = ms; return *this; }
    HttpReply &held() { hold = true; return *this; }
    HttpReply &withoutLength() { omitLength = true; return *this; }
    // The rest of the body follows on release()/releaseAll(); heldCount() counts such a reply.
    HttpReply &heldAfter(int bytes) { holdAfterBytes = bytes; return *this; }
    // A slow but live peer: the body goes out pieceBytes at a time, one piece every intervalMs.
    HttpReply &trickled(int pieceBytes, int intervalMs)
    {
        tricklePieceBytes = pieceBytes;
        trickleIntervalMs = intervalMs;
        return *this;
    }
    HttpReply &chunked(int bytes)
    {
        chunkBytes = bytes;
        return *this;
    }
    HttpReply &withHeader(const QByteArray &name, const QByteArray &value)
    {
        headers.append({name, value});
        return *this;
    }
};

// A local HTTP/1.1 peer for REST tests: listens on 127.0.0.1 on a free port, records every
// request and answers from a per-test script, with fault control (delay, hold and release in
// any order, a body held part-way or trickled, no Content-Length, chunked, cut mid-body, non-JSON bodies,
// close without answering, a slowly read request). listenTls() serves
// HTTPS with a self-signed certificate made at test time, which clients do not trust.
//
// Reply selection for each request, first match wins:
//   1. the handler set with setHandler(), when it returns a reply;
//   2. a route set with route(method, path) (persistent, matched on the decoded path);
//   3. the next reply queued with enqueue() (used once);
//   4. 404 with {"message":"no route"}.
// Every connection answers one request and is then closed ("Connection: close"), so held
// replies of concurrent requests can be released in any order.
class HttpTestServer : public QTcpServer
{
    Q_OBJECT
public:
    using Handler = std::function<std::optional<HttpReply>(const HttpRequestRecord &)>;

    explicit HttpTestServer(QObject *parent = nullptr);
    ~HttpTestServer() override;

    bool listen();
    // Generates a self-signed certificate for 127.0.0.1 with the openssl command.
    // Returns false (with errorString()) when TLS is not available here.
    bool listenTls();
    void close();

    bool isTls() const { return m_tls; }
    quint16 port() const;
    // "http://127.0.0.1:<port>/" or "https://..."
    QString baseUrl() const;
    QString errorString() const { return m_error; }
    QSslCertificate certificate() const { return m_certificate; }

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // A slow reader: each later connection takes at most bytes of its request every intervalMs,
    // so a large upload trickles in over time. 0 reads everything at once (the default).
    void setReadPace(qint64 bytes, int intervalMs)
    {
        m_paceBytes = bytes;
        m_paceIntervalMs = intervalMs;
    }
    void route(const QByteArray &method, const QString &path, const HttpReply &reply);
    void enqueue(const HttpReply &reply) { m_queue.append(reply); }
    void clearScript();

    QList<HttpRequestRecord> requests() const { return m_requests; }
    int requestCount() const { return m_requests.size(); }
    HttpRequestRecord lastRequest() const;
    void clearRequests() { m_requests.clear(); }
    // Spins the event loop until at least n requests were recorded; bounded by timeoutMs.
    bool waitForRequests(int n, int timeoutMs = 5000);

    // Connections accepted and not yet closed by either side.
    int openConnections() const { return int(m_connections.size()); }

    // Held replies still on an open connection: one whose connection the client closed holds nothing.
    int heldCount() const;
    HttpRequestRecord heldRequest(int index) const;
    bool waitForHeld(int n, int timeoutMs = 20000);
    // Sends the held reply at index (arrival order among those held, their connections open or not).
    void release(int index);
    void releaseAll();

    static QList<MultipartPart> parseMultipart(const HttpRequestRecord &request);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    struct Connection
    {
        QPointer<QTcpSocket> socket;
        QByteArray buffer;
        bool answered = false;
    };
    struct Held
    {
        QPointer<QTcpSocket> socket;
        HttpReply reply;
        HttpRequestRecord request;
        qsizetype bodySent = -1; // -1: nothing sent yet; else the headers and this much body went out
    };

    void onReadyRead(QTcpSocket *socket, qint64 maxBytes = -1);
    void sendTrickled(QTcpSocket *socket, const QByteArray &head, const QByteArray &body, int piece, int intervalMs);
    bool tryParse(QByteArray &buffer, HttpRequestRecord &out) const;
    HttpReply chooseReply(const HttpRequestRecord &request);
    void send(QTcpSocket *socket, const HttpReply &reply, const HttpRequestRecord &request);

    QHash<QTcpSocket *, Connection> m_connections;
    QList<HttpRequestRecord> m_requests;
    QList<Held> m_held;
    QList<HttpReply> m_queue;
    QList<QPair<QPair<QByteArray, QString>, HttpReply>> m_routes;
    Handler m_handler;

    bool m_tls = false;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QTemporaryDir m_certDir;
    QString m_error;
    qint64 m_paceBytes = 0;
    int m_paceIntervalMs = 0;
};

} // namespace ZvTest

Q_DECLARE_METATYPE(ZvTest::HttpReply)
