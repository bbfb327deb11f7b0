/*
 * Sends REST calls through one QNetworkAccessManager and reports how they ended through callbacks.
 * The JSON verbs and uploads build a request from the base URL, path and token, then hand the
 * reply to watchReply, which gathers the body and passes it to handleResponse at the end.
 * Downloads take another route: their state sits in m_downloads under the reply, a DownloadBody
 * receives the data, and finishDownload settles them. Both routes ask refusalText for the client's
 * own reason before they use Qt's error text. Base URL, token and timeout are read when a request
 * is built, so a change touches later requests only.
 */
#include "network/HttpClient.h"

#include "core/LogSink.h"
#include "core/PeerText.h"
#include "network/ReplySizeLimit.h"
#include "network/DownloadBody.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QUrl>

#include <memory>

namespace Zorvanta {

namespace {
const QString kCategory = QStringLiteral("HTTP");
// Name of the dynamic property that cancel() sets on a reply and refusalText() reads back; both
// must use the same name, or a cancelled reply is reported as timed out.
const char *const kCancelled = "zvCancelled";
}

HttpClient::HttpClient(QObject *parent)
    : QObject(parent)
    , m_networkManager(new QNetworkAccessManager(this))
    , m_timeout(DefaultTimeout)
{
    refuseRedirectsToOtherOrigins(m_networkManager);
}

void HttpClient::refuseRedirectsToOtherOrigins(QNetworkAccessManager *manager)
{
    // This is the manager's default, so createRequest need not set a policy on its requests. A
    // redirect stopped by it ends the reply with InsecureRedirectError, which refusalText turns
    // into a readable message.
    manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

HttpClient::~HttpClient()
{
    // Unfinished downloads are dropped; their temporary files go with their writers.
    for (auto it = m_downloads.begin(); it != m_downloads.end(); ++it) {
        // Disconnecting comes before the delete: a signal from the reply after this point would
        // otherwise reach finishDownload or take() with a body that is gone.
        disconnect(it.key(), nullptr, this, nullptr);
        delete it->body;
    }
    m_downloads.clear();
}

void HttpClient::setBaseUrl(const QString &baseUrl)
{
    m_baseUrl = baseUrl;
    // The stored base ends in a slash from here on, which joinedPath relies on when a path has no
    // leading slash. An empty base becomes "/".
    if (!m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl += QLatin1Char('/');
    LogSink::info(kCategory, QStringLiteral("Base URL set to: %1").arg(m_baseUrl));
}

void HttpClient::setAccessToken(const QString &token)
{
    m_accessToken = token;
    LogSink::debug(kCategory, QStringLiteral("Access token updated"));
}

void HttpClient::clearAccessToken()
{
    m_accessToken.clear();
}

// Joins base and path with a single slash between them: a base ending in "/" and the path
// "/api/v1/message" would otherwise give "//api". Until setBaseUrl has run the base is empty and
// the path comes back unchanged.
QString HttpClient::joinedPath(const QString &path) const
{
    if (path.startsWith(QLatin1Char('/')) && m_baseUrl.endsWith(QLatin1Char('/')))
        return m_baseUrl + path.mid(1);
    return m_baseUrl + path;
}

// The text built here is already percent-encoded where the query is concerned, so "a+b" as a query
// value travels as "a%2Bb". An empty query adds no "?".
QString HttpClient::getFullUrl(const QString &path, const QUrlQuery &query) const
{
    QString url = joinedPath(path);
    // "+" is left as it is by QUrlQuery, and servers read it as a space.
    if (!query.isEmpty())
        url += QLatin1Char('?') + query.toString(QUrl::FullyEncoded).replace(QLatin1Char('+'), QLatin1String("%2B"));
    return url;
}

QNetworkRequest HttpClient::createRequest(const QString &path, const QUrlQuery &query) const
{
    QNetworkRequest request(QUrl(getFullUrl(path, query), QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Zorvanta-Qt/1.0"));
    request.setRawHeader("Accept", "application/json");
    // Without a token the header is left out altogether, rather than sent with an empty bearer
    // value.
    if (!m_accessToken.isEmpty())
        request.setRawHeader("Authorization", QStringLiteral("Bearer %1").arg(m_accessToken).toUtf8());
    // Qt restarts this timer whenever data moves, so it limits silence and not the total duration.
    // A value of 0 turns it off.
    request.setTransferTimeout(m_timeout);
    return request;
}

// Size is tested before the error code, so an oversized reply is named as such whatever code it
// ended with. An empty result means that the caller should look elsewhere for the reason, usually
// in errorString().
QString HttpClient::refusalText(const QNetworkReply *reply)
{
    if (replyWasTooLarge(reply))
        return QStringLiteral("Reply too large: more than %1 bytes").arg(replySizeBound(reply));
    switch (reply->error()) {
    case QNetworkReply::OperationCanceledError: {
        // Aborted by its owner, or else by the transfer timeout.
        if (reply->property(kCancelled).toBool())
            return {};
        // The limit is taken from the reply's own request and not from m_timeout, which may have
        // changed since. Dividing by 1000.0 keeps fractions: 30000 gives "30 s" and 1500 gives
        // "1.5 s".
        const int ms = reply->request().transferTimeout();
        return QStringLiteral("Request timed out: no data for %1 s").arg(ms / 1000.0);
    }
    case QNetworkReply::InsecureRedirectError: {
        // Under the same-origin policy this is every redirect that leaves the origin.
        // Parsed from the raw header: Qt's parsed Location loses the host of "//host/path".
        const QUrl location(QString::fromUtf8(reply->rawHeader("Location")), QUrl::TolerantMode);
        // A Location header may be relative, so it is resolved against the reply's URL first. The
        // message then keeps only scheme, host and port, since the user info, path and query of a
        // redirect can hold private values.
        const QUrl target = reply->url().resolved(location);
        return QStringLiteral("Redirect to another origin refused: %1")
            .arg(target.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                     .toString());
    }
    default:
        return {};
    }
}

void HttpClient::cancel(QNetworkReply *reply)
{
    // The mark must be set before abort(), because abort() emits finished() at once and the
    // handlers call refusalText from inside that call.
    reply->setProperty(kCancelled, true);
    reply->abort();
}

// Takes over a reply that has just been started: its body, its outcome and its deletion. The
// client is the context object of the connections, so once it is destroyed neither callback runs.
void HttpClient::watchReply(QNetworkReply *reply, SuccessCallback onSuccess, ErrorCallback onError)
{
    // The bound holds for what is kept here; Qt itself holds only a small piece at a time.
    auto pieces = std::make_shared<QByteArrayList>();
    // The list is shared because two closures need it: the size limiter appends pieces while data
    // arrives, and the finished handler joins them once.
    limitReplySize(reply, m_maxReplySize, [pieces](const QByteArray &piece) { pieces->append(piece); });
    connect(reply, &QNetworkReply::sslErrors, this, &HttpClient::onSslErrors);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, pieces, era = LogSink::era(), onSuccess = std::move(onSuccess),
             onError = std::move(onError)] {
                // The era was captured when the request started, not when it finished. The guard
                // has to live through handleResponse so that it also covers whatever the callbacks
                // log.
                const LogSink::WorkOf work(era);
                handleResponse(reply, pieces->join(), onSuccess, onError);
                reply->deleteLater();
            });
    emit requestStarted(reply->request().url().toString());
}

void HttpClient::get(const QString &path, const QUrlQuery &query, SuccessCallback onSuccess,
                     ErrorCallback onError)
{
    // The logged form is kept apart from the URL that is sent: query.toString() is the readable
    // rendering, while createRequest uses the fully encoded one.
    QString shown = joinedPath(path);
    if (!query.isEmpty())
        shown += QLatin1Char('?') + query.toString();
    LogSink::info(kCategory, QStringLiteral("GET request: %1").arg(shown));
    QNetworkReply *reply = m_networkManager->get(createRequest(path, query));
    watchReply(reply, std::move(onSuccess), std::move(onError));
}

void HttpClient::post(const QString &path, const QJsonObject &body, SuccessCallback onSuccess,
                      ErrorCallback onError)
{
    LogSink::info(kCategory, QStringLiteral("POST request: %1").arg(joinedPath(path)));
    QNetworkRequest request = createRequest(path, QUrlQuery());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply =
        m_networkManager->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    watchReply(reply, std::move(onSuccess), std::move(onError));
}

void HttpClient::put(const QString &path, const QJsonObject &body, SuccessCallback onSuccess,
                     ErrorCallback onError)
{
    QNetworkRequest request = createRequest(path, QUrlQuery());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply =
        m_networkManager->put(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    watchReply(reply, std::move(onSuccess), std::move(onError));
}

void HttpClient::deleteResource(const QString &path, SuccessCallback onSuccess, ErrorCallback onError)
{
    QNetworkReply *reply = m_networkManager->deleteResource(createRequest(path, QUrlQuery()));
    watchReply(reply, std::move(onSuccess), std::move(onError));
}

// Settles a JSON reply: the log line comes first, then one callback, then the signals. Listeners
// of requestFinished and networkErrorOccurred therefore run after the caller has reacted. Either
// callback may be empty.
void HttpClient::handleResponse(QNetworkReply *reply, const QByteArray &received,
                                const SuccessCallback &onSuccess, const ErrorCallback &onError)
{
    // With no HTTP answer, as when the connection fails, the attribute is missing and the status
    // reads 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString url = reply->request().url().toString();
    const QString refusal = refusalText(reply);
    // A refused body is neither read nor logged: it may be huge, or meant for another origin.
    const QByteArray body = refusal.isEmpty() ? received : QByteArray();

    // The refusal is tested as well as the error code, so a refused reply cannot pass as a success
    // even if it carries NoError.
    if (reply->error() != QNetworkReply::NoError || !refusal.isEmpty()) {
        QString message;
        // The body may be HTML or empty; parsing then gives a null document, isObject() is false
        // and the text falls through to errorString(). The order is refusal, "message", "error",
        // Qt's text, so {"message":"a","error":"b"} yields "a".
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        const QJsonObject object = doc.object();
        if (!refusal.isEmpty())
            message = refusal;
        else if (doc.isObject() && object.contains(QLatin1String("message")))
            message = object.value(QLatin1String("message")).toString();
        else if (doc.isObject() && object.contains(QLatin1String("error")))
            message = object.value(QLatin1String("error")).toString();
        else
            message = reply->errorString();
        // The log cuts the line itself and names the message's whole length.
        LogSink::error(kCategory, QStringLiteral("Response error: %1 - Status: %2 - Error: %3")
                                      .arg(url)
                                      .arg(status)
                                      .arg(message));
        // Pages show this on a wrapping status line, so a huge one is cut here, once.
        message = PeerText::bounded(message);
        if (!body.isEmpty())
            LogSink::warning(kCategory,
                             QStringLiteral("Error response body: %1").arg(QString::fromUtf8(body)));
        if (onError)
            onError(message);
        emit requestFinished(url, false);
        emit networkErrorOccurred(message);
        return;
    }

    LogSink::info(kCategory, QStringLiteral("Response success: %1 - Status: %2").arg(url).arg(status));
    QJsonParseError parseError;
    // Success at the HTTP level still needs a JSON body: empty input is a parse error too and goes
    // to onError.
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        const QString message =
            QStringLiteral("Failed to parse response: %1").arg(parseError.errorString());
        LogSink::error(kCategory, message);
        if (onError)
            onError(message);
    } else if (doc.isArray()) {
        // The callback takes an object, so a bare array is wrapped: [1,2] arrives as
        // {"data":[1,2]}.
        if (onSuccess)
            onSuccess(QJsonObject{{QStringLiteral("data"), doc.array()}});
    } else if (onSuccess) {
        onSuccess(doc.object());
    }
    emit requestFinished(url, true);
}

QByteArray HttpClient::quoteHeaderParameter(const QString &value)
{
    QByteArray out = "\"";
    // Works on UTF-8 bytes, which is enough because the bytes of a multi-byte character are all
    // above 0x7F and never match the four tested here. The name a"b.txt becomes "a\"b.txt" with
    // its outer quotes.
    for (const char c : value.toUtf8()) {
        if (c == '\r' || c == '\n')
            continue;
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

void HttpClient::upload(const QString &path, const QString &fieldName, const QString &filePath,
                        const QJsonObject &metadata, SuccessCallback onSuccess, ErrorCallback onError)
{
    const QNetworkRequest request = createRequest(path, QUrlQuery());
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    auto *file = new QFile(filePath);
    // The file is opened before anything is sent. Nothing owns the file or the form yet, so both
    // are deleted by hand on this path.
    if (!file->open(QIODevice::ReadOnly)) {
        const QString message = QStringLiteral("Failed to open file: %1").arg(filePath);
        qWarning().noquote() << message;
        delete file;
        delete multiPart;
        if (onError)
            onError(message);
        return;
    }

    QHttpPart filePart;
    filePart.setRawHeader("Content-Disposition",
                          "form-data; name=" + quoteHeaderParameter(fieldName)
                              + "; filename=" + quoteHeaderParameter(QFileInfo(filePath).fileName()));
    // setBodyDevice does not take ownership, and the file is read while the upload runs. Making
    // the form its parent keeps it open and alive as long as the form.
    filePart.setBodyDevice(file);
    file->setParent(multiPart);
    multiPart->append(filePart);

    if (!metadata.isEmpty()) {
        QHttpPart metadataPart;
        metadataPart.setRawHeader("Content-Disposition", "form-data; name=\"metadata\"");
        metadataPart.setBody(QJsonDocument(metadata).toJson(QJsonDocument::Compact));
        multiPart->append(metadataPart);
    }

    // No Content-Type is set in this method: for a multipart body Qt adds the header itself, with
    // the boundary it generated.
    QNetworkReply *reply = m_networkManager->post(request, multiPart);
    // The form and its file go with the reply, also when the client is destroyed first.
    multiPart->setParent(reply);
    connect(reply, &QNetworkReply::uploadProgress, this, &HttpClient::onUploadProgress);
    watchReply(reply, std::move(onSuccess), std::move(onError));
}

void HttpClient::download(const QString &path, const QString &savePath,
                          DownloadSuccessCallback onSuccess, ErrorCallback onError,
                          ProgressCallback onProgress)
{
    QNetworkRequest request = createRequest(path, QUrlQuery());
    DownloadBody::prepare(request);
    QNetworkReply *reply = m_networkManager->get(request);

    auto *body = new DownloadBody(savePath);
    if (!body->open()) {
        const QString message = QStringLiteral("Failed to create file: %1").arg(savePath);
        qWarning().noquote() << message;
        delete body;
        reply->deleteLater();
        if (onError)
            onError(message);
        return;
    }

    // The entry must exist before control returns to the event loop, since the readyRead, progress
    // and finished handlers find their task by looking up the reply.
    m_downloads.insert(reply, DownloadTask{savePath, body, std::move(onSuccess), std::move(onError),
                                           std::move(onProgress), LogSink::era()});

    connect(reply, &QNetworkReply::downloadProgress, this, &HttpClient::onDownloadProgress);
    connect(reply, &QNetworkReply::sslErrors, this, &HttpClient::onSslErrors);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        auto it = m_downloads.find(reply);
        // A body that cannot be kept ends the download now; the reply goes with it.
        if (it != m_downloads.end() && !it->body->take(reply))
            finishDownload(reply);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finishDownload(reply); });
    emit requestStarted(reply->request().url().toString());
}

// Can be reached twice for one reply, from a failed take() and later from finished(). Removing the
// entry marks the download as settled, so the second call only schedules the deletion, which Qt
// tolerates more than once.
void HttpClient::finishDownload(QNetworkReply *reply)
{
    auto it = m_downloads.find(reply);
    if (it == m_downloads.end()) {
        reply->deleteLater();
        return;
    }
    // The task is copied out and its entry erased before any callback runs: erasing invalidates
    // the iterator, and a callback may start another download and change the hash.
    DownloadTask task = it.value();
    m_downloads.erase(it);
    const LogSink::WorkOf work(task.logEra);

    QString failure;
    // A body that has already failed is the real cause, whatever the reply reports, so that case
    // goes to finish() below and takes its error text. Otherwise a network error discards what was
    // received.
    if (reply->error() != QNetworkReply::NoError && !task.body->hasFailed()) {
        failure = refusalText(reply);
        if (failure.isEmpty())
            failure = reply->errorString();
        task.body->discard();
    } else if (!task.body->finish(reply)) {
        failure = task.body->errorString();
    }
    // The body is deleted on both outcomes and before the callbacks, so the writer no longer
    // exists when onSuccess is given the path.
    delete task.body;

    if (!failure.isEmpty()) {
        const QString message = QStringLiteral("Download failed: %1").arg(failure);
        qWarning().noquote() << message;
        if (task.onError)
            task.onError(message);
    } else {
        qDebug() << "Download completed:" << task.savePath;
        if (task.onSuccess)
            task.onSuccess(task.savePath);
    }
    reply->deleteLater();
}

void HttpClient::onReplyFinished()
{
}

void HttpClient::onReplyError(QNetworkReply::NetworkError error)
{
    Q_UNUSED(error);
}

// Only logs. Since ignoreSslErrors() is not called, Qt ends the connection with an error, and the
// caller hears of it through the finished handler.
void HttpClient::onSslErrors(QList<QSslError> errors)
{
    qWarning() << "SSL errors:" << errors;
}

void HttpClient::onUploadProgress(qint64 bytesSent, qint64 bytesTotal)
{
    qDebug() << "Upload progress:" << bytesSent << "/" << bytesTotal;
}

void HttpClient::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // sender() identifies the reply because the slot is shared by all downloads. Once a download
    // is settled its entry is gone and late progress is dropped. Qt passes -1 as bytesTotal when
    // the size is unknown.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    auto it = m_downloads.find(reply);
    if (it != m_downloads.end() && it->onProgress)
        it->onProgress(bytesReceived, bytesTotal);
}

} // namespace Zorvanta
