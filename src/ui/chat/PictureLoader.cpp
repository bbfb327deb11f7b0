/*
 * Downloads pictures with one request per address at a time and hands the decoded image to the
 * waiters still alive. load() starts an entry in m_downloads or joins the one there. The entry
 * leaves through finish() when the reply ends, or through dropGoneWaiters() when its last waiter
 * is destroyed. The table has no lock, so calls belong on the loader's own thread.
 */
#include "ui/chat/PictureLoader.h"

#include "network/ReplySizeLimit.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

PictureLoader *PictureLoader::shared()
{
    // A guarded pointer, since the loader dies with its manager: it then reads null instead of
    // dangling.
    static QPointer<PictureLoader> instance;
    if (!instance) {
        // Owned by the application, so it goes before the network stack is torn down.
        auto *manager = new QNetworkAccessManager(QCoreApplication::instance());
        instance = new PictureLoader(manager, manager);
    }
    return instance;
}

PictureLoader::PictureLoader(QNetworkAccessManager *manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{
}

PictureLoader::~PictureLoader()
{
    for (Download &download : m_downloads) {
        for (const Waiter &waiter : download.waiters)
            disconnect(waiter.watch);
        if (!download.reply)
            continue;
        // abort() emits finished at once; still connected, it would run finish() and change the
        // table under this loop.
        download.reply->disconnect(this);
        download.reply->abort();
        download.reply->deleteLater();
    }
}

bool PictureLoader::isFetchable(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("data"))
        return true;
    // QUrl stores the scheme in lower case, so "HTTP" passes as well.
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QString PictureLoader::resolveOnApiBase(const QString &reference, const QString &apiBase)
{
    if (apiBase.isEmpty())
        return QString();
    QString base = apiBase;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    // fromUserInput() supplies http for a base without a scheme. A reference that is already
    // absolute keeps its own scheme and host.
    return QUrl::fromUserInput(base).resolved(QUrl(reference)).toString();
}

bool PictureLoader::load(const QUrl &url, QObject *context, Done done)
{
    if (!context || !isFetchable(url))
        return false;
    auto it = m_downloads.find(url);
    if (it == m_downloads.end()) {
        QNetworkReply *reply = m_manager->get(QNetworkRequest(url));
        Zorvanta::limitReplySize(reply);
        connect(reply, &QNetworkReply::finished, this, [this, url] { finish(url); });
        it = m_downloads.insert(url, Download{reply, {}});
    }
    Waiter waiter{context, std::move(done), {}};
    waiter.watch = connect(context, &QObject::destroyed, this,
                           [this, url](QObject *gone) { dropGoneWaiters(url, gone); });
    it->waiters.append(std::move(waiter));
    return true;
}

void PictureLoader::finish(const QUrl &url)
{
    auto it = m_downloads.find(url);
    if (it == m_downloads.end())
        return;
    // Out of the table before anyone is called, so a waiter asking again starts afresh.
    Download download = std::move(*it);
    m_downloads.erase(it);

    QImage picture;
    // A failed download leaves the image null, just as undecodable bytes do, so waiters see one
    // kind of failure.
    if (download.reply->error() == QNetworkReply::NoError)
        picture.loadFromData(download.reply->readAll());
    download.reply->deleteLater();
    // Otherwise each delivered picture would leave a connection behind for as long as its context
    // lives.
    for (const Waiter &waiter : download.waiters)
        disconnect(waiter.watch);
    // A waiter may destroy another waiter's context; the guarded pointer skips it.
    for (const Waiter &waiter : download.waiters) {
        if (waiter.context)
            waiter.done(picture);
    }
}

void PictureLoader::dropGoneWaiters(const QUrl &url, QObject *gone)
{
    auto it = m_downloads.find(url);
    // A context waiting twice on one address is reported twice, and the first report may already
    // have removed the entry.
    if (it == m_downloads.end())
        return;
    // A widget announces its destruction while guarded pointers to it still hold it.
    it->waiters.removeIf([gone](const Waiter &waiter) {
        return waiter.context.isNull() || waiter.context.data() == gone;
    });
    if (!it->waiters.isEmpty())
        return;
    // Taken before the erase, which invalidates the iterator. The disconnect then precedes
    // abort(), so finish() is not called for an abandoned download.
    QNetworkReply *reply = it->reply;
    m_downloads.erase(it);
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}
