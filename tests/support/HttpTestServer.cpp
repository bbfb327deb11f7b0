/*
 * Accepts loopback connections, reads one request from each and answers it from the test's script.
 * incomingConnection registers the socket in m_connections, and onReadyRead gathers its bytes
 * until tryParse finds a whole request. chooseReply then picks the reply, which goes out at once,
 * after a delay, or when release() takes it from m_held. send() builds the bytes and applies the
 * faults, part-way holds, chunking and trickling. Delayed and held replies keep a QPointer,
 * because the client may be gone before they are due.
 */
#include "support/HttpTestServer.h"


#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

#include <zlib.h>

namespace ZvTest {

namespace {

QByteArray reasonFor(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool bodyAllowed(int status)
{
    // HTTP gives these statuses no body, so send() leaves out both the body and its length header.
    return status != 204 && status != 304 && !(status >= 100 && status < 200);
}

QByteArray findHeader(const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &name)
{
    // The first match wins when a header is repeated. An empty result can also mean an empty
    // value; hasHeader() tells the two apart.
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

// The body in chunked framing; `cut` gets the offset of a point inside the middle chunk's data.
QByteArray chunkedFraming(const QByteArray &body, int chunkBytes, qsizetype *cut)
{
    QByteArray out;
    // Rounds up: 10 bytes in chunks of 4 make (10 + 3) / 4 = 3 chunks of 4, 4 and 2. An empty body
    // makes none, leaving just the final zero chunk and *cut as the caller set it.
    const qsizetype chunks = (body.size() + chunkBytes - 1) / chunkBytes;
    for (qsizetype i = 0; i < chunks; ++i) {
        const QByteArray chunk = body.mid(i * chunkBytes, chunkBytes);
        out += QByteArray::number(chunk.size(), 16) + "\r\n";
        if (i == chunks / 2)
            *cut = out.size() + chunk.size() / 2;
        out += chunk + "\r\n";
    }
    out += "0\r\n\r\n";
    return out;
}

} // namespace

QByteArray HttpReply::gzip(const QByteArray &body)
{
    z_stream stream{};
    // 15 + 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound() is the worst case for this stream, so a single deflate() call with Z_FINISH
    // has room for everything.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(body.size()))) + 32, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.constData()));
    stream.avail_in = uInt(body.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    // Even an empty body gives a gzip stream with a header and trailer, so an empty result always
    // means failure.
    return status == Z_STREAM_END ? out : QByteArray();
}

QByteArray HttpRequestRecord::header(const QByteArray &name) const
{
    return findHeader(headers, name);
}

bool HttpRequestRecord::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

HttpReply HttpReply::json(int status, const QJsonObject &object)
{
    return json(status, QJsonDocument(object));
}

HttpReply HttpReply::json(int status, const QJsonDocument &document)
{
    return raw(status, document.toJson(QJsonDocument::Compact), "application/json");
}

HttpReply HttpReply::envelope(int code, const QJsonValue &data, const QString &message)
{
    QJsonObject o{{"code", code}};
    // A null string leaves the key out, while an empty but non-null one is written as "".
    // Likewise, undefined data is left out and a JSON null is written.
    if (!message.isNull())
        o.insert("message", message);
    if (!data.isUndefined())
        o.insert("data", data);
    return json(200, o);
}

HttpReply HttpReply::raw(int status, const QByteArray &body, const QByteArray &contentType)
{
    HttpReply r;
    r.status = status;
    r.body = body;
    if (!contentType.isEmpty())
        r.headers.append({"Content-Type", contentType});
    return r;
}

HttpReply HttpReply::cutMidBody(const QByteArray &body)
{
    HttpReply r = raw(200, body, "application/json");
    r.fault = Fault::CutMidBody;
    return r;
}

HttpReply HttpReply::closeWithoutAnswer()
{
    HttpReply r;
    r.fault = Fault::CloseWithoutAnswer;
    return r;
}

HttpTestServer::HttpTestServer(QObject *parent)
    : QTcpServer(parent)
{
}

HttpTestServer::~HttpTestServer()
{
    // Must run while m_connections still exists, since aborting a socket fires the disconnected
    // handler, which edits that hash.
    close();
}

bool HttpTestServer::listen()
{
    m_tls = false;
    if (!QTcpServer::listen(QHostAddress::LocalHost, 0)) {
        m_error = QTcpServer::errorString();
        return false;
    }
    return true;
}

bool HttpTestServer::listenTls()
{
    if (!QSslSocket::supportsSsl()) {
        m_error = QStringLiteral("no TLS backend");
        return false;
    }
    if (!m_certDir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString keyPath = m_certDir.filePath("key.pem");
    const QString certPath = m_certDir.filePath("cert.pem");
    QProcess openssl;
    // The key is written without a passphrase so that QSslKey can load it directly, and the
    // address is also put in subjectAltName, where clients look when they check the host.
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyPath,
                              "-out", certPath, "-days", "1", "-subj", "/CN=127.0.0.1",
                              "-addext", "subjectAltName=IP:127.0.0.1"});
    // waitForFinished() also returns false when the program could not be started, so a machine
    // without openssl ends here too.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
        return false;
    }
    QFile keyFile(keyPath);
    QFile certFile(certPath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read generated certificate");
        return false;
    }
    m_key = QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    m_certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    if (m_key.isNull() || m_certificate.isNull()) {
        m_error = QStringLiteral("generated certificate does not load");
        return false;
    }
    if (!QTcpServer::listen(QHostAddress::LocalHost, 0)) {
        m_error = QTcpServer::errorString();
        return false;
    }
    // Set only after listening has succeeded; it selects the socket class for new connections and
    // the scheme in baseUrl().
    m_tls = true;
    return true;
}

void HttpTestServer::close()
{
    QTcpServer::close();
    // A copy is walked because abort() makes the disconnected handler remove entries from
    // m_connections during the loop.
    const auto connections = m_connections;
    for (const Connection &c : connections) {
        if (c.socket)
            c.socket->abort();
    }
    m_connections.clear();
    m_held.clear();
}

quint16 HttpTestServer::port() const
{
    return serverPort();
}

QString HttpTestServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2/").arg(m_tls ? "https" : "http").arg(serverPort());
}

void HttpTestServer::route(const QByteArray &method, const QString &path, const HttpReply &reply)
{
    // chooseReply takes the first match, so a second reply for the same method and path has to
    // replace the old one; appended, it would not be reached.
    for (auto &r : m_routes) {
        if (r.first.first == method && r.first.second == path) {
            r.second = reply;
            return;
        }
    }
    m_routes.append({{method, path}, reply});
}

void HttpTestServer::clearScript()
{
    // Only the script goes; recorded requests and held replies stay.
    m_handler = nullptr;
    m_routes.clear();
    m_queue.clear();
}

HttpRequestRecord HttpTestServer::lastRequest() const
{
    return m_requests.isEmpty() ? HttpRequestRecord() : m_requests.last();
}

bool HttpTestServer::waitForRequests(int n, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The 20 ms cap on each pass lets the deadline be checked even when events keep coming.
    while (m_requests.size() < n && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return m_requests.size() >= n;
}

int HttpTestServer::heldCount() const
{
    // A connection leaves m_connections when it closes, before its socket is deleted.
    return int(std::count_if(m_held.cbegin(), m_held.cend(), [this](const Held &held) {
        return held.socket && m_connections.contains(held.socket.data());
    }));
}

bool HttpTestServer::waitForHeld(int n, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (heldCount() < n && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return heldCount() >= n;
}

HttpRequestRecord HttpTestServer::heldRequest(int index) const
{
    // An index out of range gives an empty record. Indexes count entries whose connection has
    // closed, as in release(), so they can run past heldCount().
    return m_held.value(index).request;
}

void HttpTestServer::release(int index)
{
    if (index < 0 || index >= m_held.size())
        return;
    // Taking an entry moves the later ones down: calling release(0) twice sends the first two held
    // replies. A delayMs set on a held reply is not applied here.
    Held h = m_held.takeAt(index);
    h.reply.hold = false;
    if (!h.socket)
        return;
    // The headers and bodySent bytes are already out. send() stored the body in its final form,
    // chunk framing included, so the rest is a plain tail: with 4 of 10 bytes sent, bytes 4 to 9
    // follow.
    if (h.bodySent >= 0) {
        h.socket->write(h.reply.body.mid(h.bodySent));
        h.socket->disconnectFromHost();
        return;
    }
    send(h.socket, h.reply, h.request);
}

void HttpTestServer::releaseAll()
{
    // A reply with both hold and holdAfterBytes goes back into m_held through send(), so the loop
    // meets it again and then sends its rest.
    while (!m_held.isEmpty())
        release(0);
}

void HttpTestServer::incomingConnection(qintptr socketDescriptor)
{
    QTcpSocket *socket = nullptr;
    if (m_tls) {
        auto *ssl = new QSslSocket(this);
        if (!ssl->setSocketDescriptor(socketDescriptor)) {
            delete ssl;
            return;
        }
        ssl->setLocalCertificate(m_certificate);
        ssl->setPrivateKey(m_key);
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        // A client that refuses the certificate just drops the handshake.
        connect(ssl, &QSslSocket::sslErrors, ssl, [] {});
        // The certificate, key and verify mode have to be set before the handshake starts.
        ssl->startServerEncryption();
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(socketDescriptor)) {
            delete socket;
            return;
        }
    }
    // Registered before the signals are connected, because onReadyRead ignores a socket it cannot
    // find here.
    m_connections.insert(socket, Connection{socket, {}, false});
    if (m_paceBytes > 0) {
        // Qt stops reading from the kernel when its buffer is full, so the client sees the
        // upload advance only as fast as the timer reads.
        socket->setReadBufferSize(m_paceBytes);
        // The timer takes the place of readyRead and, as a child of the socket, ends with it. A
        // pace of 1000 bytes every 10 ms reads at most about 100,000 bytes a second.
        auto *pace = new QTimer(socket);
        const qint64 bytes = m_paceBytes;
        connect(pace, &QTimer::timeout, this, [this, socket, bytes] { onReadyRead(socket, bytes); });
        pace->start(m_paceIntervalMs);
    } else {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    }
    // The entry goes at once, so a late read or heldCount() no longer sees the connection. The
    // socket itself is deleted later because it is still emitting this signal.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_connections.remove(socket);
        socket->deleteLater();
    });
}

void HttpTestServer::onReadyRead(QTcpSocket *socket, qint64 maxBytes)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->buffer += maxBytes < 0 ? socket->readAll() : socket->read(maxBytes);
    // Bytes that arrive after the first request are read but not parsed, since each connection
    // gets one answer.
    if (it->answered)
        return;
    HttpRequestRecord request;
    if (!tryParse(it->buffer, request))
        return;
    // Marked and recorded before the reply is chosen, so a handler already finds its own request
    // in requests().
    it->answered = true;
    m_requests.append(request);

    HttpReply reply = chooseReply(request);
    // Hold is tested first, so a reply with both hold and a delay waits for release() alone.
    if (reply.hold) {
        m_held.append(Held{socket, reply, request});
        return;
    }
    if (reply.delayMs > 0) {
        // The guard turns null if the socket is deleted during the delay, and the reply is then
        // dropped.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(reply.delayMs, this, [this, guard, reply, request] {
            if (guard)
                send(guard, reply, request);
        });
        return;
    }
    send(socket, reply, request);
}

bool HttpTestServer::tryParse(QByteArray &buffer, HttpRequestRecord &out) const
{
    // Returns false while the request is incomplete and leaves the buffer as it is, so the caller
    // can add bytes and try again. On success the bytes of the request are removed from the
    // buffer.
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    HttpRequestRecord r;
    r.method = requestLine.value(0);
    r.target = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        r.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    const int q = r.target.indexOf('?');
    r.rawPath = q < 0 ? r.target : r.target.left(q);
    r.rawQuery = q < 0 ? QByteArray() : r.target.mid(q + 1);
    // "/a%20b" becomes "/a b" here, while rawPath keeps the escapes for tests that check the
    // encoding.
    r.path = QUrl::fromPercentEncoding(r.rawPath);
    r.query = QUrlQuery(QString::fromLatin1(r.rawQuery));

    const int bodyStart = headerEnd + 4;
    // No position is kept between calls: the chunks are decoded from the start each time until the
    // last one has arrived.
    if (r.header("Transfer-Encoding").toLower().contains("chunked")) {
        int pos = bodyStart;
        QByteArray body;
        for (;;) {
            const int lineEnd = buffer.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return false;
            bool ok = false;
            // The size is hexadecimal and anything after a semicolon is an extension: "1a;x=1"
            // gives 26.
            const int size = buffer.mid(pos, lineEnd - pos).split(';').value(0).trimmed().toInt(&ok, 16);
            if (!ok)
                return false;
            pos = lineEnd + 2;
            if (size == 0) {
                const int trailerEnd = buffer.indexOf("\r\n", pos);
                if (trailerEnd < 0)
                    return false;
                buffer.remove(0, trailerEnd + 2);
                break;
            }
            // The two extra bytes are the line end after the chunk data; it must have arrived
            // before pos can step over it.
            if (buffer.size() < pos + size + 2)
                return false;
            body += buffer.mid(pos, size);
            pos += size + 2;
        }
        r.body = body;
    } else {
        // A missing Content-Length reads as 0, so such a request is complete as soon as its
        // headers are.
        const qsizetype length = r.header("Content-Length").toLongLong();
        if (buffer.size() - bodyStart < length)
            return false;
        r.body = buffer.mid(bodyStart, length);
        buffer.remove(0, bodyStart + length);
    }
    out = r;
    return true;
}

HttpReply HttpTestServer::chooseReply(const HttpRequestRecord &request)
{
    if (m_handler) {
        // A handler that returns no value passes the request on to the routes and the queue.
        if (std::optional<HttpReply> reply = m_handler(request))
            return *reply;
    }
    for (const auto &r : m_routes) {
        if (r.first.first == request.method && r.first.second == request.path)
            return r.second;
    }
    // The queue is reached only when no route matches, so a routed request does not use up a
    // queued reply.
    if (!m_queue.isEmpty())
        return m_queue.takeFirst();
    return HttpReply::json(404, QJsonObject{{"message", "no route"}});
}

void HttpTestServer::send(QTcpSocket *socket, const HttpReply &reply, const HttpRequestRecord &request)
{
    if (reply.fault == HttpReply::Fault::CloseWithoutAnswer) {
        socket->disconnectFromHost();
        return;
    }
    const bool withBody = bodyAllowed(reply.status);
    const bool chunked = withBody && reply.chunkBytes > 0;
    // What follows the headers: the body, or its chunked framing.
    qsizetype chunkCut = 0;
    const QByteArray body = !withBody ? QByteArray()
                            : chunked ? chunkedFraming(reply.body, reply.chunkBytes, &chunkCut)
                                      : reply.body;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
                     + (reply.reason.isEmpty() ? reasonFor(reply.status) : reply.reason) + "\r\n";
    for (const auto &h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    // With omitLength neither header is written, and the client learns the end of the body from
    // the close.
    if (chunked)
        out += "Transfer-Encoding: chunked\r\n";
    else if (withBody && !reply.omitLength)
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (reply.holdAfterBytes >= 0) {
        // Counts bytes as they go on the wire, chunk framing included. 0 sends just the headers; a
        // value beyond the body sends all of it, and release() then only closes. This branch comes
        // before the cut and the trickle, so neither applies to such a reply.
        const qsizetype first = qMin<qsizetype>(reply.holdAfterBytes, body.size());
        socket->write(out + body.left(first));
        socket->flush();
        HttpReply rest = reply;
        rest.body = body;
        m_held.append(Held{socket, rest, request, first});
        return;
    }
    if (reply.fault == HttpReply::Fault::CutMidBody) {
        // A 10-byte body is announced as 10 but stops after 5; a chunked one stops at the offset
        // from chunkedFraming(), inside a chunk.
        out += body.left(chunked ? chunkCut : body.size() / 2);
        socket->write(out);
        socket->flush();
        // Give the peer the headers and the first half before the connection drops.
        QPointer<QTcpSocket> guard(socket);
        // abort() discards whatever is still unsent, so the event loop gets 50 ms to write it out
        // first.
        QTimer::singleShot(50, this, [guard] {
            if (guard)
                guard->abort();
        });
        return;
    }
    if (reply.tricklePieceBytes > 0) {
        sendTrickled(socket, out, body, reply.tricklePieceBytes, reply.trickleIntervalMs);
        return;
    }
    out += body;
    socket->write(out);
    // disconnectFromHost() closes only after the pending bytes are written, so the reply is not
    // cut short.
    socket->disconnectFromHost();
}

void HttpTestServer::sendTrickled(QTcpSocket *socket, const QByteArray &head, const QByteArray &body, int piece,
                                  int intervalMs)
{
    socket->write(head);
    socket->flush();
    auto *timer = new QTimer(socket);
    // Shared so that the count carries over from one timer tick to the next inside the lambda.
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, body, piece, sent] {
        socket->write(body.mid(*sent, piece));
        socket->flush();
        *sent += piece;
        // With 10 bytes in pieces of 4 the ticks write 4, 4 and 2, and the count ends at 12. An
        // empty body closes on the first tick.
        if (*sent >= body.size()) {
            // Stopped first, because the socket can stay alive while it writes its last bytes and
            // another tick would write to it again.
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(intervalMs);
}

} // namespace ZvTest
