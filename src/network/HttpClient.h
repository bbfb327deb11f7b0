#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QUrlQuery>

#include <functional>

class QNetworkAccessManager;

namespace Zorvanta {

class DownloadBody;

// The one HTTP transport of the REST channel: base URL, bearer token, common headers, and
// exactly one outcome per request, delivered later on the event loop. An outcome that comes after
// the log started afresh (another user) writes nothing into it, nor does what its callbacks log.
class HttpClient : public QObject
{
    Q_OBJECT
public:
    using SuccessCallback = std::function<void(const QJsonObject &)>;
    using ErrorCallback = std::function<void(const QString &)>;
    using DownloadSuccessCallback = std::function<void(const QString &)>;
    using ProgressCallback = std::function<void(qint64, qint64)>;

    struct DownloadTask
    {
        QString savePath;
        DownloadBody *body = nullptr;
        DownloadSuccessCallback onSuccess;
        ErrorCallback onError;
        ProgressCallback onProgress;
        quint64 logEra = 0;
    };

    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    void setBaseUrl(const QString &baseUrl);
    QString baseUrl() const { return m_baseUrl; }
    void setAccessToken(const QString &token);
    void clearAccessToken();
    QString accessToken() const { return m_accessToken; }
    QNetworkAccessManager *networkManager() const { return m_networkManager; }
    // A request that exchanges no data for this long ends with a network error; one that keeps
    // making progress is never cut. Every request the client sends anywhere (fetches of what
    // peers name, file downloads, the sign-in window's) starts with this bound.
    static constexpr int DefaultTimeout = 30000;
    int timeout() const { return m_timeout; }
    void setTimeout(int milliseconds) { m_timeout = milliseconds; }

    // JSON replies are buffered whole: a body over this bound is refused with a network error.
    // The sign-in window's replies share it. Downloads go to their file and are not bounded.
    static constexpr qint64 DefaultMaxReplySize = 32 * 1024 * 1024;
    qint64 maxReplySize() const { return m_maxReplySize; }
    void setMaxReplySize(qint64 bytes) { m_maxReplySize = bytes; }

    void get(const QString &path, const QUrlQuery &query, SuccessCallback onSuccess,
             ErrorCallback onError);
    void post(const QString &path, const QJsonObject &body, SuccessCallback onSuccess,
              ErrorCallback onError);
    void put(const QString &path, const QJsonObject &body, SuccessCallback onSuccess,
             ErrorCallback onError);
    void deleteResource(const QString &path, SuccessCallback onSuccess, ErrorCallback onError);

    void upload(const QString &path, const QString &fieldName, const QString &filePath,
                const QJsonObject &metadata, SuccessCallback onSuccess, ErrorCallback onError);
    void download(const QString &path, const QString &savePath, DownloadSuccessCallback onSuccess,
                  ErrorCallback onError, ProgressCallback onProgress);

    // Every request of a manager so set stays with its origin: a redirect elsewhere ends it, so
    // neither a token nor a password in a body reaches a server it was not sent to.
    static void refuseRedirectsToOtherOrigins(QNetworkAccessManager *manager);

    // The client's own reason for ending a reply (too large, no data for its transfer timeout,
    // a redirect refused), or empty when the reply ended otherwise.
    static QString refusalText(const QNetworkReply *reply);
    // Aborts a reply at its owner's wish (a cancelled download), which refusalText then does not
    // take for a timeout.
    static void cancel(QNetworkReply *reply);

    // Quotes a value for a Content-Disposition parameter: escapes '"' and '\' and drops
    // CR/LF, so a file name cannot end the header or start another one.
    static QByteArray quoteHeaderParameter(const QString &value);

signals:
    void requestStarted(QString url);
    void requestFinished(QString url, bool success);
    void networkErrorOccurred(QString error);

private slots:
    void onReplyFinished();
    void onReplyError(QNetworkReply::NetworkError error);
    void onSslErrors(QList<QSslError> errors);
    void onUploadProgress(qint64 bytesSent, qint64 bytesTotal);
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);

private:
    QNetworkRequest createRequest(const QString &path, const QUrlQuery &query) const;
    QString getFullUrl(const QString &path, const QUrlQuery &query) const;
    QString joinedPath(const QString &path) const;
    void handleResponse(QNetworkReply *reply, const QByteArray &received, const SuccessCallback &onSuccess,
                        const ErrorCallback &onError);
    void watchReply(QNetworkReply *reply, SuccessCallback onSuccess, ErrorCallback onError);
    void finishDownload(QNetworkReply *reply);

    QNetworkAccessManager *m_networkManager = nullptr;
    QString m_baseUrl;
    QString m_accessToken;
    int m_timeout = 0;
    qint64 m_maxReplySize = DefaultMaxReplySize;
    QHash<QNetworkReply *, DownloadTask> m_downloads;
};

} // namespace Zorvanta
