#pragma once

#include <QString>
#include <QUrl>

namespace Zorvanta {

// What an address a peer names is fetched for: inline pictures are taken for avatars only.
enum class PeerContent { Avatar, Picture, File };

// The address a peer's reference is fetched from, or an invalid URL when it must not be fetched.
// http and https with a host are taken; a reference without a scheme is resolved on the REST API
// base (none without a base); data: only for avatars. Every other scheme (file:, blob:, ftp:,
// javascript:, qrc:...) is refused, so a peer can never make the client read local data.
// A reference that names nothing: empty, or the service's "null" and "undefined" placeholders;
// peerAddress() refuses it.
bool namesNothing(const QString &reference);

QUrl peerAddress(const QString &reference, PeerContent content, const QString &apiBase);

// http or https with a host: what the client sends requests to and fetches from.
bool isWebAddress(const QUrl &url);

// The scheme, host and port of a web address, the scheme's port written: what the network stack
// keeps its connections per. Empty for anything else.
QString webOrigin(const QUrl &url);

// Whether two texts name the same web address: scheme and host in any letter case, the scheme's
// port written or not, and trailing slashes alike. Text that is no web address matches nothing.
bool isSameWebAddress(const QString &a, const QString &b);

// A server path resolved on the REST API base: empty when the base is empty. A base without a
// trailing "/" gets one, so "a.png" lands below the base's path and "/a.png" at its root.
QString resolveOnApiBase(const QString &reference, const QString &apiBase);

} // namespace Zorvanta
