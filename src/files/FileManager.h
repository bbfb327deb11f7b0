#pragma once

#include "network/FileUploadResult.h"

#include <QObject>
#include <QString>

namespace Zorvanta {

class FileDownloader;
class FileUploader;

// The process-wide front of file transfer: one downloader and one uploader, the cache, saved
// files and temporary folders under the application data location, and the workers' signals
// under its own name.
class FileManager : public QObject
{
    Q_OBJECT
public:
    static FileManager *instance();

    explicit FileManager(QObject *parent = nullptr);

    // An empty savePath saves into the cache folder under the URL's last path segment.
    QString downloadFile(const QString &url, const QString &savePath);
    QString uploadFile(const QString &filePath, const QString &uploadArgument);
    void cancelTask(const QString &taskId);

    QString getCacheDir() const { return m_cacheDir; }
    QString getSaveDir() const { return m_saveDir; }
    QString getTempFilePath(const QString &fileName) const;
    int cleanCache(int days);

signals:
    void downloadProgress(QString taskId, qint64 bytesReceived, qint64 bytesTotal);
    void downloadFinished(QString taskId, bool success, QString savePath);
    void downloadError(QString taskId, QString errorString);
    void uploadProgress(QString taskId, qint64 bytesSent, qint64 bytesTotal);
    void uploadFinished(QString taskId, bool success, Zorvanta::FileUploadResult result);
    void uploadError(QString taskId, QString errorString);

private:
    void initializePaths();
    QString cachePathFor(const QString &url) const;

    static FileManager *s_instance;

    FileDownloader *m_downloader = nullptr;
    FileUploader *m_uploader = nullptr;
    QString m_cacheDir;
    QString m_saveDir;
    QString m_tempDir;
};

} // namespace Zorvanta
