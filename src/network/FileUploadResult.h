#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

namespace Zorvanta {

// One uploaded file as the service describes it; a default record is what failures carry.
class FileUploadResult
{
public:
    QString uid;
    QString fileName;
    QString fileUrl;
    QString fileType;
    qint64 fileSize = 0;
    QString thumbnailUrl;
    QString hash;

    static FileUploadResult fromJson(const QJsonObject &object);
};

} // namespace Zorvanta

Q_DECLARE_METATYPE(Zorvanta::FileUploadResult)
