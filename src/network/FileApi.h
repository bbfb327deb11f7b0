#pragma once

#include "network/ApiBase.h"
#include "network/FileUploadResult.h"

#include <QString>

#include <functional>

namespace Zorvanta {

// Uploads one local file per call to "/api/v1/file/upload" as a multipart form. Unlike the
// other APIs it sends no bearer token and counts "code" 0 as success.
class FileApi : public ApiBase
{
    Q_OBJECT
public:
    using UploadCallback = std::function<void(const FileUploadResult &, bool)>;

    static constexpr qint64 MaxFileSize = 104857600; // 100 MiB; a file of exactly this size passes

    FileApi(HttpClient *client, QObject *parent = nullptr);
    ~FileApi() override;

    void uploadFile(const QString &filePath, const QString &type, const UploadCallback &callback);
    void uploadImage(const QString &filePath, const UploadCallback &callback);
    void uploadVideo(const QString &filePath, const UploadCallback &callback);
    // The duration is accepted for the callers' sake; the service is not told it.
    void uploadVoice(const QString &filePath, int duration, const UploadCallback &callback);
    void uploadAttachment(const QString &filePath, const UploadCallback &callback);

    QString getMimeType(const QString &filePath) const;

signals:
    void uploadProgress(QString filePath, qint64 bytesSent, qint64 bytesTotal);
    void uploadFinished(QString filePath, Zorvanta::FileUploadResult result, bool success);

private:
    void performUpload(const QString &filePath, const QString &type, const UploadCallback &callback);
    void finish(const QString &filePath, const UploadCallback &callback,
                const FileUploadResult &result, bool success);
};

} // namespace Zorvanta
