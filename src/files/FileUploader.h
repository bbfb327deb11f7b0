#pragma once

#include "network/FileUploadResult.h"

#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace Zorvanta {

// Accepts upload requests and answers each at once as failed: it has no REST client to send
// through. Records of existing files are kept so that they can be asked about and cancelled.
class FileUploader : public QObject
{
    Q_OBJECT
public:
    enum Status { Created = 1, Failed = 3, Cancelled = 4 };

    struct UploadInfo
    {
        QString id;
        QString filePath;
        QString uploadArgument; // kept as given; nothing reads it
        int status = Created;
        qint64 bytesSent = 0;
        qint64 bytesTotal = 0;
    };

    explicit FileUploader(QObject *parent = nullptr);

    QString upload(const QString &filePath, const QString &uploadArgument);
    void cancel(const QString &uploadId);
    int getProgress(const QString &uploadId) const;
    int getStatus(const QString &uploadId) const;

signals:
    void uploadProgress(QString uploadId, qint64 bytesSent, qint64 bytesTotal);
    void uploadFinished(QString uploadId, bool success, Zorvanta::FileUploadResult result);
    void uploadError(QString uploadId, QString errorString);

private:
    static QString generateUploadId();

    QMap<QString, QSharedPointer<UploadInfo>> m_uploads;
};

} // namespace Zorvanta
