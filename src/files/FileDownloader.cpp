/*
 * Each URL is streamed into a file, with progress and outcome signalled under the download's id. A
 * started download has a record in m_downloads; its reply feeds the file as data arrives,
 * onFinished settles the outcome, and cleanupDownload lets go of reply and file. The reply's data,
 * progress and finish callbacks pass through held(), which turns them away once the record has
 * dropped that reply. The record outlives the transfer briefly, so status and progress can still
 * be asked for.
 */
#include "files/FileDownloader.h"

#include "network/PeerAddress.h"
#include "network/DownloadBody.h"
#include "network/HttpClient.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace Zorvanta {

namespace {

// How long a settled record still answers getStatus and getProgress.
constexpr int kRemovalDelayMs = 1000;

// Shared by the instances of the class, so ids made within the same millisecond still differ.
quint64 s_downloadCounter = 0;

} // namespace

// Defined here, where DownloadBody is a complete type: the unique_ptr member cannot delete the
// type that the header only declares.
FileDownloader::DownloadInfo::DownloadInfo() = default;
FileDownloader::DownloadInfo::~DownloadInfo() = default;

FileDownloader::FileDownloader(QObject *parent)
    : QObject(parent)
    , m_networkManager(new QNetworkAccessManager(this))
    , m_timeout(HttpClient::DefaultTimeout)
{
}

FileDownloader::~FileDownloader()
{
    // Running transfers end silently; their writers remove what they had written.
    for (const QSharedPointer<DownloadInfo> &info : std::as_const(m_downloads)) {
        if (info->reply) {
            // Must come before abort(), which emits finished at once and would run onFinished, and
            // its signals, from an object being destroyed.
            info->reply->disconnect(this);
            info->reply->abort();
            delete info->reply;
            info->reply = nullptr;
        }
        info->file.reset();
    }
    m_downloads.clear();
}

QString FileDownloader::generateDownloadId()
{
    // FileManager::cancelTask picks the worker by the "download_" prefix, so the two must change
    // together.
    return QStringLiteral("download_%1_%2")
        .arg(QDateTime::currentMSecsSinceEpoch())
        .arg(++s_downloadCounter);
}

// A refused address or a file that cannot be opened is signalled before this returns, so handlers
// may see an id the caller does not hold yet. Such a download gets no record, and getStatus
// answers 0 for it.
QString FileDownloader::download(const QString &url, const QString &savePath)
{
    const QString id = generateDownloadId();
    auto info = QSharedPointer<DownloadInfo>::create();
    info->id = id;
    info->url = url;
    info->savePath = savePath;

    // The one rule for addresses a peer names; with no base, a relative URL is refused too.
    const QUrl target = peerAddress(url, PeerContent::File, QString());
    if (!target.isValid()) {
        qWarning().noquote() << "Unsupported URL scheme:" << QUrl(url, QUrl::TolerantMode).scheme() << "for" << id;
        fail(id, savePath, QStringLiteral("Unsupported URL scheme"));
        return id;
    }

    const QString folder = QFileInfo(savePath).absolutePath();
    // The result of mkpath is not looked at; whether the file can be written is decided by open()
    // below.
    if (!QDir(folder).exists())
        QDir().mkpath(folder);

    info->file = std::make_unique<DownloadBody>(savePath);
    if (!info->file->open()) {
        qWarning().noquote() << "Failed to open file for writing:" << savePath;
        fail(id, savePath, QStringLiteral("Failed to open file"));
        return id;
    }

    QNetworkRequest request(target);
    DownloadBody::prepare(request);
    request.setTransferTimeout(m_timeout);
    QNetworkReply *reply = m_networkManager->get(request);
    info->reply = reply;

    connect(reply, &QNetworkReply::readyRead, this, [this, id, reply] {
        const auto held = this->held(id, reply);
        // Nothing more can be kept once the body failed: it ends now, and the reply goes with it.
        if (held && !held->file->take(reply))
            onFinished(id, reply);
    });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, id, reply](qint64 received, qint64 total) {
                const auto held = this->held(id, reply);
                if (!held)
                    return;
                // The network stack's last report of a reply without a length gives the
                // received count as the total; the server never gave one.
                if (!reply->header(QNetworkRequest::ContentLengthHeader).isValid())
                    total = -1;
                // An unknown length is stored as -1, for which getProgress answers 0.
                held->bytesReceived = received;
                held->bytesTotal = total;
                emit downloadProgress(id, received, total);
            });
    connect(reply, &QNetworkReply::finished, this, [this, id, reply] { onFinished(id, reply); });
    // Only logs. The outcome comes from finished, which follows an error, so reporting here too
    // would give the caller two.
    connect(reply, &QNetworkReply::errorOccurred, this, [id](QNetworkReply::NetworkError code) {
        qWarning().noquote() << "Download error:"
                             << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code)
                             << "for" << id;
    });

    // Needed before the first callback, since held() finds the reply through this map.
    m_downloads.insert(id, info);
    return id;
}

QSharedPointer<FileDownloader::DownloadInfo> FileDownloader::held(const QString &downloadId,
                                                                 const QNetworkReply *reply) const
{
    const auto info = m_downloads.value(downloadId);
    // cleanupDownload sets the record's reply to null, so a late or nested callback for a settled
    // download gets null here and stops.
    return info && info->reply == reply ? info : nullptr;
}

// A failure gives both signals, the error text first, so downloadFinished closes failed and
// successful downloads alike.
void FileDownloader::fail(const QString &id, const QString &savePath, const QString &errorString)
{
    emit downloadError(id, errorString);
    emit downloadFinished(id, false, savePath);
}

void FileDownloader::onFinished(const QString &downloadId, QNetworkReply *reply)
{
    const auto info = held(downloadId, reply);
    if (!info)
        return;

    QString failure;
    // A body that has failed takes precedence over the reply's error: when the file could not be
    // written, finish() is asked instead, and the text comes from the body.
    if (reply->error() != QNetworkReply::NoError && !info->file->hasFailed()) {
        failure = HttpClient::refusalText(reply);
        if (failure.isEmpty())
            failure = reply->errorString();
        info->file->discard();
    } else {
        if (!info->file->finish(reply)) {
            failure = info->file->errorString();
            qWarning().noquote() << "Failed to save download:" << info->savePath << "-" << failure;
        }
    }

    if (failure.isEmpty()) {
        // Set before the signal, so that a handler asking getStatus reads the outcome, and a
        // cancel from it finds nothing running to report.
        info->status = Completed;
        emit downloadFinished(downloadId, true, info->savePath);
    } else {
        info->status = Failed;
        fail(downloadId, info->savePath, failure);
    }
    cleanupDownload(downloadId);
}

void FileDownloader::cancel(const QString &downloadId)
{
    const auto info = m_downloads.value(downloadId);
    if (!info)
        return;
    // The abort finishes the reply, so the failure is reported inside this call; should a
    // reply not report it, it is reported here so that the caller still gets one outcome.
    // A download whose outcome is being reported (a cancel from its own handler) has had it.
    if (QNetworkReply *reply = info->reply; reply && info->status == Running) {
        HttpClient::cancel(reply);
        // If the abort already ran onFinished, cleanup has set the stored reply to null and this
        // does not match.
        if (info->reply == reply)
            onFinished(downloadId, reply);
    }
    // Replaces the Failed left by onFinished: the signals told of a failure, but getStatus now
    // reads 4. A cancel on a settled record that is still kept has the same effect.
    info->status = Cancelled;
    cleanupDownload(downloadId);
}

// Logs only; the transfer runs on and its status stays as it was.
void FileDownloader::pause(const QString &downloadId)
{
    Q_UNUSED(downloadId);
    qWarning() << "Pause not implemented yet";
}

void FileDownloader::resume(const QString &downloadId)
{
    Q_UNUSED(downloadId);
    qWarning() << "Resume not implemented yet";
}

void FileDownloader::cleanupDownload(const QString &downloadId)
{
    const auto info = m_downloads.value(downloadId);
    if (!info)
        return;
    if (info->reply) {
        info->reply->disconnect(this);
        // This can run inside one of the reply's own signals, where deleting it directly would
        // destroy the sender while it is still emitting.
        info->reply->deleteLater();
        info->reply = nullptr;
    }
    info->file.reset();
    // A cancel after the outcome starts a second timer, which is harmless: ids are not reused, and
    // removing an absent one does nothing.
    QTimer::singleShot(kRemovalDelayMs, this, [this, downloadId] { m_downloads.remove(downloadId); });
}

int FileDownloader::getProgress(const QString &downloadId) const
{
    const auto info = m_downloads.value(downloadId);
    if (!info || info->bytesTotal <= 0)
        return 0;
    // Multiplied first, because the division drops fractions: 512 of 2048 bytes gives 25, where
    // dividing first would give 0.
    return int(info->bytesReceived * 100 / info->bytesTotal);
}

int FileDownloader::getStatus(const QString &downloadId) const
{
    const auto info = m_downloads.value(downloadId);
    // 0 is no Status value; it means the id is unknown or its record has been removed.
    return info ? info->status : 0;
}

} // namespace Zorvanta
