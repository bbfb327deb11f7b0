#pragma once

#include <QtGlobal>

class QNetworkReply;

namespace Zorvanta {

// Pictures come from addresses that peers choose; a body past this size is no picture we show.
constexpr qint64 MaxPictureBytes = 16 * 1024 * 1024;

// Aborts the reply as soon as its announced length or the bytes received pass maxBytes, so a
// peer cannot make it grow without end. The reply then finishes with OperationCanceledError.
void limitReplySize(QNetworkReply *reply, qint64 maxBytes = MaxPictureBytes);

} // namespace Zorvanta
