/*
 * File transfers go through one object that picks a target path, hands the work to a downloader or
 * an uploader, and passes their signals on with the ids unchanged. The id's prefix later tells
 * which worker a cancel belongs to. The folders are set up in the constructor, before a transfer
 * can ask for one, and files in the cache stay until cleanCache is called.
 */
#include "files/FileManager.h"

#include "core/Helpers.h"
#include "files/FileDownloader.h"
#include "files/FileUploader.h"
#include "network/SaveFileWriter.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

namespace Zorvanta {

FileManager *FileManager::s_instance = nullptr;

FileManager *FileManager::instance()
{
    // Made on the first call, on whose thread the manager and its child workers then live. It has
    // no parent, and nothing here deletes it.
    if (!s_instance)
        s_instance = new FileManager();
    return s_instance;
}

FileManager::FileManager(QObject *parent)
    : QObject(parent)
    , m_downloader(new FileDownloader(this))
    , m_uploader(new FileUploader(this))
{
    initializePaths();

    // Signals are chained directly, so a failure the downloader reports while starting reaches
    // listeners before downloadFile returns.
    connect(m_downloader, &FileDownloader::downloadProgress, this, &FileManager::downloadProgress);
    connect(m_downloader, &FileDownloader::downloadFinished, this, &FileManager::downloadFinished);
    connect(m_downloader, &FileDownloader::downloadError, this, &FileManager::downloadError);
    connect(m_uploader, &FileUploader::uploadProgress, this, &FileManager::uploadProgress);
    connect(m_uploader, &FileUploader::uploadFinished, this, &FileManager::uploadFinished);
    connect(m_uploader, &FileUploader::uploadError, this, &FileManager::uploadError);
}

void FileManager::initializePaths()
{
    // This location is built from the organisation and application names, so they must be set
    // before the manager is first made.
    const QDir appData(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    m_cacheDir = appData.absoluteFilePath(QStringLiteral("cache"));
    m_saveDir = appData.absoluteFilePath(QStringLiteral("files"));
    m_tempDir = appData.absoluteFilePath(QStringLiteral("temp"));
    for (const QString &folder : {m_cacheDir, m_saveDir, m_tempDir}) {
        if (!QDir(folder).exists())
            QDir().mkpath(folder);
    }
    qDebug() << "File manager initialized - Cache:" << m_cacheDir << "Save:" << m_saveDir
             << "Temp:" << m_tempDir;
}

QString FileManager::cachePathFor(const QString &url) const
{
    // Decoded before the last segment is cut, so an encoded slash separates too: "a%2Fb.txt" gives
    // "b.txt". The query is not part of the path, and a path ending in a slash gives an empty
    // name, which leads to the fallback.
    const QString path = QUrl(url, QUrl::TolerantMode).path(QUrl::FullyDecoded);
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // Decoding can bring in control characters, such as a line break from %0A.
    name.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    name = Helpers::sanitizeFileName(name);

    const QDir cache(m_cacheDir);
    const QString fallback =
        cache.filePath(QStringLiteral("download_%1").arg(QDateTime::currentMSecsSinceEpoch()));
    // A server's name the file system cannot hold would fail the download.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || !SaveFileWriter::nameFits(name))
        return fallback;
    // A name taken from a URL must never lead out of the cache folder.
    const QString savePath = cache.filePath(name);
    if (QFileInfo(savePath).absolutePath() != cache.absolutePath())
        return fallback;
    return savePath;
}

QString FileManager::downloadFile(const QString &url, const QString &savePath)
{
    // A path given by the caller is used as it is; the name checks apply only to one made from the
    // URL.
    return m_downloader->download(url, savePath.isEmpty() ? cachePathFor(url) : savePath);
}

QString FileManager::uploadFile(const QString &filePath, const QString &uploadArgument)
{
    return m_uploader->upload(filePath, uploadArgument);
}

void FileManager::cancelTask(const QString &taskId)
{
    // The prefixes are those written by generateDownloadId and generateUploadId; an id with
    // neither is ignored.
    if (taskId.startsWith(QLatin1String("download_")))
        m_downloader->cancel(taskId);
    else if (taskId.startsWith(QLatin1String("upload_")))
        m_uploader->cancel(taskId);
}

QString FileManager::getTempFilePath(const QString &fileName) const
{
    // Builds the path without creating a file. An absolute fileName comes back unchanged, as
    // QDir::filePath leaves those alone.
    return QDir(m_tempDir).filePath(fileName);
}

int FileManager::cleanCache(int days)
{
    const QDir cache(m_cacheDir);
    if (!cache.exists())
        return 0;
    // With 7 days, a file changed exactly at the cutoff stays and an older one goes. 0 puts the
    // cutoff at the present moment, so files changed before the call are removed.
    const QDateTime cutoff = QDateTime::currentDateTime().addDays(-days);
    int removed = 0;
    // Lists plain files directly in the folder: subfolders are not entered, and hidden files are
    // left out.
    const QFileInfoList files = cache.entryInfoList(QDir::Files, QDir::Unsorted);
    for (const QFileInfo &file : files) {
        if (file.lastModified() >= cutoff)
            continue;
        // A file that cannot be removed is logged and left out of the returned count, and the loop
        // goes on.
        if (QFile::remove(file.absoluteFilePath()))
            ++removed;
        else
            qWarning().noquote() << "Failed to remove cache file:" << file.absoluteFilePath();
    }
    qDebug() << "Cleaned" << removed << "cache files older than" << days << "days";
    return removed;
}

} // namespace Zorvanta
