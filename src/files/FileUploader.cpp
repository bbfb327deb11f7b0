/*
 * An upload request is settled inside upload() itself: uploadError, then uploadFinished with
 * success false, and only then is the id returned. Handlers therefore see an id the caller does
 * not hold yet. A record is kept for an existing file until cancel() removes it, so getStatus
 * answers 3 for that and 0 for a missing file.
 */
#include "files/FileUploader.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>

namespace Zorvanta {

namespace {
quint64 s_uploadCounter = 0;
}

FileUploader::FileUploader(QObject *parent)
    : QObject(parent)
{
}

QString FileUploader::generateUploadId()
{
    // FileManager::cancelTask routes by the "upload_" prefix; the counter keeps ids of the same
    // millisecond apart.
    return QStringLiteral("upload_%1_%2").arg(QDateTime::currentMSecsSinceEpoch()).arg(++s_uploadCounter);
}

QString FileUploader::upload(const QString &filePath, const QString &uploadArgument)
{
    const QString id = generateUploadId();
    auto info = QSharedPointer<UploadInfo>::create();
    info->id = id;
    info->filePath = filePath;
    info->uploadArgument = uploadArgument;

    const QFileInfo file(filePath);
    if (file.exists()) {
        info->bytesTotal = file.size();
        m_uploads.insert(id, info);
        qWarning() << "FileUploader not fully implemented yet - FileApi needs HttpClient";
        // Set before the signal, so a handler asking getStatus reads Failed rather than Created.
        info->status = Failed;
        emit uploadError(id, QStringLiteral("FileUploader not initialized with HttpClient"));
    } else {
        qWarning().noquote() << "File does not exist:" << filePath;
        info->status = Failed;
        emit uploadError(id, QStringLiteral("File does not exist"));
    }
    emit uploadFinished(id, false, FileUploadResult());
    return id;
}

void FileUploader::cancel(const QString &uploadId)
{
    const auto info = m_uploads.value(uploadId);
    if (!info)
        return;
    info->status = Cancelled;
    // The record goes at once and no signal is sent, so getStatus answers 0 straight after a
    // cancel, not 4.
    m_uploads.remove(uploadId);
}

int FileUploader::getProgress(const QString &uploadId) const
{
    const auto info = m_uploads.value(uploadId);
    // Also keeps an empty file, whose total is 0, from causing a division by zero.
    if (!info || info->bytesTotal <= 0)
        return 0;
    return int(info->bytesSent * 100 / info->bytesTotal);
}

int FileUploader::getStatus(const QString &uploadId) const
{
    const auto info = m_uploads.value(uploadId);
    return info ? info->status : 0;
}

} // namespace Zorvanta
