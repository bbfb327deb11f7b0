#pragma once

#include "core/Message.h"

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

namespace Zorvanta {

// One page of messages. A default-constructed value is the empty page.
class PageResult
{
public:
    int totalPages = 0;
    qint64 totalElements = 0;
    int number = 0;
    int size = 0;
    bool hasNext = false;
    bool hasPrevious = false;
    QList<MessagePtr> content;

    // Set on every failure, so an empty history can be told from a refused or failed query.
    bool failed = false;
    QString errorMessage;

    static PageResult fromJson(const QJsonObject &object);
};

} // namespace Zorvanta

Q_DECLARE_METATYPE(Zorvanta::PageResult)
