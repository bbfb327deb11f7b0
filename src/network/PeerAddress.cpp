/*
 * Decides which addresses may be fetched and brings them to a comparable form. A peer's text is
 * trimmed, parsed and, without a scheme, resolved on the API base; the scheme check comes last, so
 * it judges the resolved address too. Refusals are empty results, not errors.
 */
#include "network/PeerAddress.h"

namespace Zorvanta {

namespace {

int webPort(const QUrl &url)
{
    // A port written in the URL wins; otherwise https gives 443 and anything else 80. Callers
    // check isWebAddress first, so "anything else" is http.
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// The form two spellings of one web address share; an empty URL for anything else.
QUrl comparableWebAddress(const QString &text)
{
    QUrl url(text.trimmed());
    if (!isWebAddress(url))
        return QUrl();
    url = url.adjusted(QUrl::NormalizePathSegments | QUrl::RemoveFragment);
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path);
    url.setPort(webPort(url));
    return url;
}

} // namespace

QString resolveOnApiBase(const QString &reference, const QString &apiBase)
{
    if (apiBase.isEmpty())
        return QString();
    QString base = apiBase;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return QUrl::fromUserInput(base).resolved(QUrl(reference)).toString();
}

bool namesNothing(const QString &reference)
{
    const QString text = reference.trimmed();
    return text.isEmpty() || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0
        || text.compare(QLatin1String("undefined"), Qt::CaseInsensitive) == 0;
}

QUrl peerAddress(const QString &reference, PeerContent content, const QString &apiBase)
{
    if (namesNothing(reference))
        return QUrl();
    const QString text = reference.trimmed();
    QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return QUrl();
    if (url.scheme().isEmpty()) {
        const QString resolved = resolveOnApiBase(text, apiBase);
        if (resolved.isEmpty())
            return QUrl();
        url = QUrl(resolved, QUrl::TolerantMode);
    }
    if (url.scheme() == QLatin1String("data"))
        return content == PeerContent::Avatar ? url : QUrl();
    return isWebAddress(url) ? url : QUrl();
}

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

QString webOrigin(const QUrl &url)
{
    if (!isWebAddress(url))
        return QString();
    return url.scheme() + QLatin1String("://") + url.host() + QLatin1Char(':') + QString::number(webPort(url));
}

bool isSameWebAddress(const QString &a, const QString &b)
{
    const QUrl first = comparableWebAddress(a);
    // Two texts that are no web address both become empty URLs, which compare equal; the isEmpty()
    // test keeps them from matching.
    return !first.isEmpty() && first == comparableWebAddress(b);
}

} // namespace Zorvanta
