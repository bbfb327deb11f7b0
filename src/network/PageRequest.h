#pragma once

#include <QString>
#include <QUrlQuery>

namespace Zorvanta {

// A query for one page of a thread's messages.
class PageRequest
{
public:
    int page = 0;
    int size = 20;
    QString threadUid;
    QString sort = QStringLiteral("createdAt,desc");

    QUrlQuery toQuery() const;
};

} // namespace Zorvanta
