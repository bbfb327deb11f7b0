#pragma once

#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace Zorvanta {

class DownloadBody;

// Fetches http and https URLs into files through its own network access, so no bearer token
// of the REST client ever travels with a download. Each download is reported under its id; one
// that exchanges no data for the REST client's timeout fails.
class FileDownloader : public QObject
{
    Q_OBJECT
public:
    enum Status { Running = 1, Completed = 2, Failed = 3, Cancelled = 4 };

    struct DownloadInfo
    {
        QString id;
        QString url;
        QString savePath;
        int status = Running;
        qint64 bytesReceived = 0;
        qint64 bytesTotal = 0;
        QNetworkReply *reply = nullptr;
        std::unique_ptr<DownloadBody> file;

        DownloadInfo();
        ~DownloadInfo();
    };

    explicit FileDownloader(QObject *parent = nullptr);
    ~FileDownloader() override;

    QString download(const QString &url, const QString &savePath);
    void cancel(const QString &downloadId);
    void pause(const QString &downloadId);
    void resume(const QString &downloadId);
    int getProgress(const QString &downloadId) const;
    int getStatus(const QString &downloadId) const;
    // The no-data bound of downloads started later.
    void setTimeout(int milliseconds) { m_timeout = milliseconds; }

signals:
    void downloadProgress(QString downloadId, qint64 bytesReceived, qint64 bytesTotal);
    void downloadFinished(QString downloadId, bool success, QString savePath);
    void downloadError(QString downloadId, QString errorString);

private:
    static QString generateDownloadId();
    QSharedPointer<DownloadInfo> held(const QString &downloadId, const QNetworkReply *reply) const;
    void fail(const QString &id, const QString &savePath, const QString &errorString);
    void onFinished(const QString &downloadId, QNetworkReply *reply);
    void cleanupDownload(const QString &downloadId);

    QNetworkAccessManager *m_networkManager = nullptr;
    int m_timeout;
    QMap<QString, QSharedPointer<DownloadInfo>> m_downloads;
};

} // namespace Zorvanta
