#pragma once

#include "core/Thread.h"
#include "network/ApiBase.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrlQuery>

#include <functional>

namespace Zorvanta {

// The organisation-side calls of the contacts and profile pages: directory pages, group
// members and actions, opening member and group conversations, favourites. Every error text
// reaches the caller translated; replies that arrive after the object is gone are dropped.
class WorkspaceApi : public ApiBase
{
public:
    using DataCallback = std::function<void(const QJsonValue &)>;
    using ThreadCallback = std::function<void(const ThreadPtr &)>;
    using ErrorCallback = std::function<void(const QString &)>;

    WorkspaceApi(HttpClient *client, QObject *parent = nullptr);

    // kind is one of "member", "group", "favorite".
    void query(const QString &kind, int pageNumber, int pageSize, const QString &searchText,
               DataCallback onSuccess, ErrorCallback onError);
    void groupMembers(const QString &groupUid, DataCallback onSuccess, ErrorCallback onError);
    // action is one of "create", "invite", "remove", "update", "leave", "dismiss".
    void groupAction(const QString &action, const QJsonObject &body, DataCallback onSuccess,
                     ErrorCallback onError);
    void openMemberChat(const QJsonObject &member, const QString &currentUserUid,
                        ThreadCallback onSuccess, ErrorCallback onError);
    void openGroupChat(const QString &groupUid, ThreadCallback onSuccess, ErrorCallback onError);
    void createGroupChat(const QJsonObject &group, ThreadCallback onSuccess, ErrorCallback onError);
    void deleteFavorite(const QString &favoriteUid, DataCallback onSuccess, ErrorCallback onError);

    static bool isKnownKind(const QString &kind);
    static bool isKnownGroupAction(const QString &action);

private:
    void request(const QString &path, const QUrlQuery &query, const QJsonObject &body, bool post,
                 DataCallback onSuccess, ErrorCallback onError);
    void requestThread(const QString &path, const QUrlQuery &query, const QJsonObject &body,
                       bool post, const QString &noThreadText, ThreadCallback onSuccess,
                       ErrorCallback onError);
};

} // namespace Zorvanta
