#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// Fetches the pictures widgets show (avatars, message images). Requests for one address that
// are in flight together share one download and one decode; nothing is kept once delivered.
// Only http, https and data addresses are fetched: never a local file or any other scheme.
class PictureLoader : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(const QImage &picture)>;

    // One loader, over one network manager, for the whole application.
    static PictureLoader *shared();

    // A loader over a given network manager, which it does not own.
    explicit PictureLoader(QNetworkAccessManager *manager, QObject *parent = nullptr);
    ~PictureLoader() override;

    // Fetches `url` and later calls `done` once: with the decoded picture, or with a null image
    // when the download fails or its bytes are no picture. `done` never runs once `context` is
    // destroyed, and a download nobody waits for any more is abandoned. An address that is not
    // fetchable gives false at once: no request, and `done` is never called.
    bool load(const QUrl &url, QObject *context, Done done);

    static bool isFetchable(const QUrl &url);
    // A server path resolved on the REST API base: empty when the base is empty. A base without
    // a trailing "/" gets one, so "a.png" lands below the base's path and "/a.png" at its root.
    static QString resolveOnApiBase(const QString &reference, const QString &apiBase);

    int downloadsInFlight() const { return int(m_downloads.size()); }
    // The network manager under the loader, for other downloads of the same widgets.
    QNetworkAccessManager *networkManager() const { return m_manager; }

private:
    struct Waiter
    {
        QPointer<QObject> context;
        Done done;
        QMetaObject::Connection watch;
    };
    struct Download
    {
        // Guarded: the shared manager deletes its replies before the loader, its child.
        QPointer<QNetworkReply> reply;
        QList<Waiter> waiters;
    };

    void finish(const QUrl &url);
    void dropGoneWaiters(const QUrl &url, QObject *gone);

    QNetworkAccessManager *m_manager = nullptr;
    QHash<QUrl, Download> m_downloads;
};
