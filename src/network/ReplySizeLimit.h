#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <functional>

class QNetworkReply;

namespace Zorvanta {

// Pictures come from addresses that peers choose; a body past this size is no picture we show.
constexpr qint64 MaxPictureBytes = 16 * 1024 * 1024;

using ReplyPieceSink = std::function<void(const QByteArray &)>;

// Aborts the reply as soon as its announced length or the bytes received pass maxBytes, so a
// peer cannot make it grow without end. The reply then finishes with OperationCanceledError,
// and replyWasTooLarge tells it. Without a sink the body stays in the reply, to be read once it
// has finished. With one, the body is taken out as it arrives and handed to the sink in pieces,
// the last on finished before later connections to it run; Qt then holds little of it at a time.
void limitReplySize(QNetworkReply *reply, qint64 maxBytes = MaxPictureBytes, ReplyPieceSink sink = {});
bool replyWasTooLarge(const QNetworkReply *reply);
// The maxBytes the reply was limited to; 0 when it was not limited.
qint64 replySizeBound(const QNetworkReply *reply);

} // namespace Zorvanta
