#include "network/ReplySizeLimit.h"

#include <QNetworkReply>

namespace Zorvanta {

void limitReplySize(QNetworkReply *reply, qint64 maxBytes)
{
    const auto refuseBeyond = [reply, maxBytes](qint64 size) {
        if (size > maxBytes && !reply->isFinished())
            reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, refuseBeyond] {
        refuseBeyond(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    // The body stays in the reply until it has finished, so what is buffered is what came.
    // Progress reports are held back for 100 ms at a time; every arrival is not.
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, refuseBeyond] { refuseBeyond(reply->bytesAvailable()); });
}

} // namespace Zorvanta
