#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace Zorvanta {

// A query for one page of threads. Its query-string form is built by ThreadApi::queryThreads;
// toJson() gives the body form used for the waiting queue.
class ThreadQueryRequest
{
public:
    int pageNumber = 0;
    int pageSize = 50;
    QString orgUid;
    QString searchText;
    QString sortBy;
    QString sortDirection;
    bool mergeByTopic = true;
    QStringList inviteUids;
    QStringList monitorUids;
    QStringList ticketorUids;

    QJsonObject toJson() const;
};

} // namespace Zorvanta
