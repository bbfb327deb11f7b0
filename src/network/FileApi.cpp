/*
 * Sends a local file as a multipart form and reports the outcome through both a callback and a
 * signal. The public upload methods differ only in the type string they pass to performUpload,
 * which checks the file, builds the form and posts it directly on the client's network manager
 * instead of through ApiBase::send. Each outcome passes through finish. Failures found before the
 * post are reported at once, so the callback can run before the upload method returns; later ones
 * arrive from the reply's finished signal.
 */
#include "network/FileApi.h"

#include "network/HttpClient.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace Zorvanta {

FileApi::FileApi(HttpClient *client, QObject *parent)
    : ApiBase(client, parent)
{
}

FileApi::~FileApi() = default;

void FileApi::uploadFile(const QString &filePath, const QString &type, const UploadCallback &callback)
{
    performUpload(filePath, type, callback);
}

// The type is a fixed label that is not compared with the file: a text file passed here is still
// sent as "image", with its own MIME type on the file part.
void FileApi::uploadImage(const QString &filePath, const UploadCallback &callback)
{
    performUpload(filePath, QStringLiteral("image"), callback);
}

void FileApi::uploadVideo(const QString &filePath, const UploadCallback &callback)
{
    performUpload(filePath, QStringLiteral("video"), callback);
}

void FileApi::uploadVoice(const QString &filePath, int duration, const UploadCallback &callback)
{
    Q_UNUSED(duration);
    performUpload(filePath, QStringLiteral("voice"), callback);
}

// The type sent for an attachment is "file".
void FileApi::uploadAttachment(const QString &filePath, const UploadCallback &callback)
{
    performUpload(filePath, QStringLiteral("file"), callback);
}

QString FileApi::getMimeType(const QString &filePath) const
{
    // Default matching may look at the content as well as the name, so the file should exist by
    // now; performUpload calls this after opening it.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(filePath);
    return type.isValid() ? type.name() : QStringLiteral("application/octet-stream");
}

void FileApi::finish(const QString &filePath, const UploadCallback &callback,
                     const FileUploadResult &result, bool success)
{
    // The callback runs before the signal is emitted, so it must not destroy this object.
    if (callback)
        callback(result, success);
    emit uploadFinished(filePath, result, success);
}

void FileApi::performUpload(const QString &filePath, const QString &type,
                            const UploadCallback &callback)
{
    // The checks run from cheap to costly, and each failure hands over an empty result with false.
    // A directory passes this test but is stopped when open fails.
    if (!QFile::exists(filePath)) {
        qWarning() << "File does not exist:" << filePath;
        finish(filePath, callback, FileUploadResult(), false);
        return;
    }
    const qint64 size = QFileInfo(filePath).size();
    // Exactly 104857600 bytes pass and 104857601 are refused. An empty file passes too.
    if (size > MaxFileSize) {
        qWarning() << "File too large:" << size;
        finish(filePath, callback, FileUploadResult(), false);
        return;
    }
    auto *file = new QFile(filePath);
    if (!file->open(QIODevice::ReadOnly)) {
        qWarning() << "Failed to open file:" << filePath;
        // The file has no parent yet, so it has to be deleted by hand on this path.
        delete file;
        finish(filePath, callback, FileUploadResult(), false);
        return;
    }

    // Ownership forms a chain: the file belongs to the multipart, and the multipart to the reply
    // once that exists. Deleting the reply then frees all three.
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    file->setParent(multiPart);

    QHttpPart filePart;
    // The file name is outside input: quoted so it cannot end the header or start another.
    filePart.setRawHeader("Content-Disposition",
                          "form-data; name=\"file\"; filename="
                              + HttpClient::quoteHeaderParameter(QFileInfo(filePath).fileName()));
    filePart.setRawHeader("Content-Type", getMimeType(filePath).toUtf8());
    // The part reads from the device while the request is being sent and does not own it, so the
    // file must stay open and alive until the reply is done.
    filePart.setBodyDevice(file);
    multiPart->append(filePart);

    QHttpPart typePart;
    typePart.setRawHeader("Content-Disposition", "form-data; name=\"type\"");
    typePart.setBody(type.toUtf8());
    multiPart->append(typePart);

    // Exactly one slash joins the two: a base ending in "/" gets "api/v1/file/upload", any other
    // base gets the path with its leading slash.
    QString url = m_httpClient->baseUrl();
    QString path = QStringLiteral("/api/v1/file/upload");
    if (url.endsWith(QLatin1Char('/')))
        path.remove(0, 1);
    url += path;

    // The mode argument also keeps this line a variable; with QUrl(url) alone it would declare a
    // function.
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Zorvanta-Qt/1.0"));
    request.setRawHeader("Accept", "application/json");
    // Like every request of the client: a server that stops answering ends the upload.
    request.setTransferTimeout(m_httpClient->timeout());

    // No Content-Type is set on the request, because this overload of post supplies the multipart
    // one with its boundary; a value set by hand would lack that boundary.
    QNetworkReply *reply = m_httpClient->networkManager()->post(request, multiPart);
    multiPart->setParent(reply);

    // The counts cover the whole form rather than the file alone. With this as the context object,
    // neither handler runs once the FileApi is gone.
    connect(reply, &QNetworkReply::uploadProgress, this,
            [this, filePath](qint64 bytesSent, qint64 bytesTotal) {
                emit uploadProgress(filePath, bytesSent, bytesTotal);
            });
    connect(reply, &QNetworkReply::finished, this, [this, filePath, reply, callback] {
        // Deferred because the reply is still emitting the signal that runs this handler; it also
        // covers each early return below.
        reply->deleteLater();
        // HTTP error statuses such as 404 count as errors here too, so their bodies are never
        // parsed.
        if (reply->error() != QNetworkReply::NoError) {
            qWarning() << "Upload failed:" << reply->errorString();
            finish(filePath, callback, FileUploadResult(), false);
            return;
        }
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
        // Malformed JSON gives a null document and a top-level array is no object, so both end
        // here.
        if (!document.isObject()) {
            qWarning() << "Invalid response format";
            finish(filePath, callback, FileUploadResult(), false);
            return;
        }
        const QJsonObject object = document.object();
        // This endpoint says success with "code" 0, not the 200 of the other APIs. A code that
        // is no whole number (a string, null, a fraction) has not said 0.
        const QJsonValue code = object.value(QLatin1String("code"));
        // A missing code is an undefined value, which isDouble rejects as well.
        if (!code.isDouble() || code.toDouble() != 0.0) {
            qWarning() << "Upload failed with code:"
                       << object.value(QLatin1String("message")).toString();
            finish(filePath, callback, FileUploadResult(), false);
            return;
        }
        // A success without "data" still reports true, with a default result, so callers should
        // check the fields they need.
        FileUploadResult result;
        if (object.contains(QLatin1String("data")))
            result = FileUploadResult::fromJson(object.value(QLatin1String("data")).toObject());
        finish(filePath, callback, result, true);
    });
}

} // namespace Zorvanta
