#include "network/ReplySizeLimit.h"

#include <QNetworkReply>

#include <memory>

namespace Zorvanta {

namespace {
const char *const TooLarge = "zvTooLarge";
const char *const SizeBound = "zvSizeBound";
// What Qt may hold of a body that is taken out as it comes.
constexpr qint64 PieceBufferBytes = 1024 * 1024;
}

void limitReplySize(QNetworkReply *reply, qint64 maxBytes, ReplyPieceSink sink)
{
    reply->setProperty(SizeBound, maxBytes);
    const auto refuse = [reply] {
        reply->setProperty(TooLarge, true);
        if (!reply->isFinished())
            reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, refuse] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes)
            refuse();
    });
    // Progress reports are held back for 100 ms at a time; every arrival is not.
    if (!sink) {
        // The body stays in the reply until it has finished, so what is buffered is what came.
        // No read buffer bound here: Qt stops reading short of a full buffer, and a body without
        // a length would then wait for ever just under the bound.
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, maxBytes, refuse] {
            if (reply->bytesAvailable() > maxBytes)
                refuse();
        });
        return;
    }
    // Qt's network thread stops reading while the read buffer is full, so a body that comes
    // faster than it is taken out (chunked, or without a length) never piles up behind it.
    reply->setReadBufferSize(qMin(maxBytes + 1, PieceBufferBytes));
    auto taken = std::make_shared<qint64>(0);
    const auto take = [reply, maxBytes, refuse, sink, taken] {
        const qint64 available = reply->bytesAvailable();
        if (available <= 0 || replyWasTooLarge(reply))
            return;
        if (*taken + available > maxBytes) {
            refuse();
            return;
        }
        // Sized exactly: a piece read the usual way may take twice its size.
        QByteArray piece(available, Qt::Uninitialized);
        piece.resize(qMax<qint64>(reply->read(piece.data(), available), 0));
        *taken += piece.size();
        sink(piece);
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    QObject::connect(reply, &QNetworkReply::finished, reply, take);
}

bool replyWasTooLarge(const QNetworkReply *reply)
{
    return reply->property(TooLarge).toBool();
}

qint64 replySizeBound(const QNetworkReply *reply)
{
    return reply->property(SizeBound).toLongLong();
}

} // namespace Zorvanta
