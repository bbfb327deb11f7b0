#include "network/FileUploadResult.h"

#include <QJsonValue>
#include <QVariant>

namespace Zorvanta {

FileUploadResult FileUploadResult::fromJson(const QJsonObject &object)
{
    FileUploadResult result;
    result.uid = object.value(QLatin1String("uid")).toString();
    result.fileName = object.value(QLatin1String("fileName")).toString();
    result.fileUrl = object.value(QLatin1String("fileUrl")).toString();
    result.fileType = object.value(QLatin1String("fileType")).toString();
    // Through a variant so that a size sent as a numeric string reads too.
    result.fileSize = object.value(QLatin1String("fileSize")).toVariant().toLongLong();
    result.thumbnailUrl = object.value(QLatin1String("thumbnailUrl")).toString();
    result.hash = object.value(QLatin1String("hash")).toString();
    return result;
}

} // namespace Zorvanta
