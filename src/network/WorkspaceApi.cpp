/*
 * Sends the directory, group, conversation and favourite calls through one private request(),
 * which unwraps the service's envelope and hands on its "data" member. Two layers narrow a success
 * further: pageChecked() insists on an object with a "content" array, and requestThread() turns
 * the data into a thread that must have a uid. An unknown kind or action, or a missing uid that a
 * conversation needs, is turned down before anything is sent, and the error callback then runs
 * inside the call itself. Either callback may be empty.
 */
#include "network/WorkspaceApi.h"

#include "core/Config.h"
#include "core/I18nManager.h"

#include <QJsonArray>
#include <QStringList>

namespace Zorvanta {

namespace {

const QString kChannel = QStringLiteral("HTTP");

// Local refusals come straight here and so reach the caller alone; failures seen by request() pass
// through handleApiError() first.
void fail(const WorkspaceApi::ErrorCallback &onError, const QString &message)
{
    if (onError)
        onError(message);
}

// A page is an object whose "content" is an array; anything else is the given text.
WorkspaceApi::DataCallback pageChecked(WorkspaceApi::DataCallback onSuccess,
                                       WorkspaceApi::ErrorCallback onError,
                                       const QString &invalidText)
{
    // The handler outlives the call that built it, so it owns its callbacks and text instead of
    // referring to them.
    return [onSuccess = std::move(onSuccess), onError = std::move(onError),
            invalidText](const QJsonValue &data) {
        // A missing "content" reads as undefined and fails the array test, while an empty array
        // passes: a page without entries is a success.
        if (!data.isObject() || !data.toObject().value(QLatin1String("content")).isArray()) {
            fail(onError, invalidText);
            return;
        }
        if (onSuccess)
            onSuccess(data);
    };
}

// Read anew for each request rather than kept in a member, so the uid sent is the one Config holds
// at that moment.
QString userUid()
{
    return Config::instance()->getUserUid();
}

} // namespace

WorkspaceApi::WorkspaceApi(HttpClient *client, QObject *parent)
    : ApiBase(client, parent)
{
}

// The kind and the action become part of the path: only the words the pages use may do so.
bool WorkspaceApi::isKnownKind(const QString &kind)
{
    static const QStringList kinds{QStringLiteral("member"), QStringLiteral("group"),
                                   QStringLiteral("favorite")};
    return kinds.contains(kind);
}

// Matching is exact, case included: "create" passes, "Create" does not. A new group action has to
// be listed here before groupAction() will send it.
bool WorkspaceApi::isKnownGroupAction(const QString &action)
{
    static const QStringList actions{QStringLiteral("create"), QStringLiteral("invite"),
                                     QStringLiteral("remove"), QStringLiteral("update"),
                                     QStringLiteral("leave"),  QStringLiteral("dismiss")};
    return actions.contains(action);
}

void WorkspaceApi::request(const QString &path, const QUrlQuery &query, const QJsonObject &body,
                           bool post, DataCallback onSuccess, ErrorCallback onError)
{
    // ApiBase::send drops replies once the owning page has replaced this object, so the
    // handlers may use it.
    auto reportError = [this, onError](const QString &message) {
        // Translated once, before both uses, so handleApiError() and the caller get the same
        // wording.
        const QString text = I18nManager::instance()->translateServerMessage(message);
        handleApiError(text);
        fail(onError, text);
    };
    // Captures its own copy of reportError, which is why the original can still be moved into
    // send() below as the handler for failed requests.
    auto replyHandler = [this, onSuccess, reportError](const QJsonObject &reply) {
        if (isResponseSuccess(reply)) {
            // A reply without "data" still counts as success and passes an undefined value on, so
            // a callback that needs a shape must test for it, as pageChecked() does.
            if (onSuccess)
                onSuccess(reply.value(QLatin1String("data")));
            return;
        }
        QString message = getResponseMessage(reply);
        // A refusal without words gets a general text, so the caller never has to show a blank
        // error.
        if (message.isEmpty())
            message = QObject::tr("服务器返回无效响应");
        reportError(message);
    };
    send(post ? Method::Post : Method::Get, path, query, body, std::move(replyHandler),
         std::move(reportError));
}

void WorkspaceApi::requestThread(const QString &path, const QUrlQuery &query,
                                 const QJsonObject &body, bool post, const QString &noThreadText,
                                 ThreadCallback onSuccess, ErrorCallback onError)
{
    request(
        path, query, body, post,
        [onSuccess, onError, noThreadText](const QJsonValue &data) {
            // toObject() gives an empty object when the data is null or no object, so such replies
            // end in the uid test below instead of needing a check of their own.
            const ThreadPtr thread = ThreadPtr::create(Thread::fromJson(data.toObject()));
            if (thread->uid.isEmpty()) {
                fail(onError, noThreadText);
                return;
            }
            if (onSuccess)
                onSuccess(thread);
        },
        onError);
}

void WorkspaceApi::query(const QString &kind, int pageNumber, int pageSize,
                         const QString &searchText, DataCallback onSuccess, ErrorCallback onError)
{
    // Must come before the path is put together, since kind is pasted into it: "member" becomes
    // /api/v1/member/query/org.
    if (!isKnownKind(kind)) {
        fail(onError, QObject::tr("不支持的查询类型"));
        return;
    }
    QUrlQuery items;
    items.addQueryItem(QStringLiteral("pageNumber"), QString::number(pageNumber));
    items.addQueryItem(QStringLiteral("pageSize"), QString::number(pageSize));
    // Blanks around the text are dropped, so " ann " searches for "ann" and a text of blanks alone
    // sends no searchText.
    const QString search = searchText.trimmed();
    if (!search.isEmpty())
        items.addQueryItem(QStringLiteral("searchText"), search);
    // Favourites are the one kind asked for with a user's uid; members and groups go without it.
    if (kind == QLatin1String("favorite"))
        items.addQueryItem(QStringLiteral("userUid"), userUid());
    // onError is needed twice here, by the page check and by request(), so it is copied; moving it
    // into one could leave the other with an empty callback.
    request(QStringLiteral("/api/v1/") + kind + QStringLiteral("/query/org"), items, QJsonObject(),
            false, pageChecked(std::move(onSuccess), onError, QObject::tr("服务器返回无效分页数据")),
            onError);
}

void WorkspaceApi::groupMembers(const QString &groupUid, DataCallback onSuccess,
                                ErrorCallback onError)
{
    QUrlQuery items;
    items.addQueryItem(QStringLiteral("uid"), groupUid);
    items.addQueryItem(QStringLiteral("channel"), kChannel);
    request(QStringLiteral("/api/v1/group/query/members"), items, QJsonObject(), false,
            pageChecked(std::move(onSuccess), onError, QObject::tr("服务器返回无效群成员数据")),
            onError);
}

void WorkspaceApi::groupAction(const QString &action, const QJsonObject &body,
                               DataCallback onSuccess, ErrorCallback onError)
{
    if (!isKnownGroupAction(action)) {
        fail(onError, QObject::tr("不支持的群组操作"));
        return;
    }
    // Works on a copy because body is const. insert() replaces an existing key, so a "channel"
    // supplied by the caller gives way to kChannel.
    QJsonObject sent = body;
    sent.insert(QStringLiteral("channel"), kChannel);
    request(QStringLiteral("/api/v1/group/") + action, QUrlQuery(), sent, true,
            std::move(onSuccess), std::move(onError));
}

void WorkspaceApi::openMemberChat(const QJsonObject &member, const QString &currentUserUid,
                                  ThreadCallback onSuccess, ErrorCallback onError)
{
    const QJsonObject user = member.value(QLatin1String("user")).toObject();
    const QString memberUid = user.value(QLatin1String("uid")).toString();
    // Both uids are parts of the topic below; with either one empty the topic would name no pair
    // of users.
    if (currentUserUid.isEmpty() || memberUid.isEmpty()) {
        fail(onError, QObject::tr("缺少用户账号，无法发起会话"));
        return;
    }
    // The member entry's own nickname and avatar win; those of the nested user fill in just where
    // the entry has none, each decided separately.
    QString nickname = member.value(QLatin1String("nickname")).toString();
    if (nickname.isEmpty())
        nickname = user.value(QLatin1String("nickname")).toString();
    QString avatar = member.value(QLatin1String("avatar")).toString();
    if (avatar.isEmpty())
        avatar = user.value(QLatin1String("avatar")).toString();

    // The topic puts the current user first: with "u1" opening a chat with "u2" it is
    // org/member/u1/u2. The order matters, as the other way round is a different string.
    const QJsonObject body{
        {QStringLiteral("user"), QJsonObject{{QStringLiteral("uid"), memberUid},
                                             {QStringLiteral("nickname"), nickname},
                                             {QStringLiteral("avatar"), avatar}}},
        {QStringLiteral("topic"),
         QStringLiteral("org/member/") + currentUserUid + QLatin1Char('/') + memberUid},
        {QStringLiteral("content"), QString()},
        {QStringLiteral("type"), QStringLiteral("MEMBER")},
        {QStringLiteral("extra"), QString()},
        {QStringLiteral("channel"), kChannel},
    };
    requestThread(QStringLiteral("/api/v1/thread/create"), QUrlQuery(), body, true,
                  QObject::tr("服务器未返回有效会话"), std::move(onSuccess), std::move(onError));
}

void WorkspaceApi::openGroupChat(const QString &groupUid, ThreadCallback onSuccess,
                                 ErrorCallback onError)
{
    QUrlQuery items;
    // Must keep the same form as the topic in createGroupChat(), since this lookup names the
    // group's conversation by that string.
    items.addQueryItem(QStringLiteral("topic"), QStringLiteral("org/group/") + groupUid);
    requestThread(QStringLiteral("/api/v1/thread/query/topic/owner"), items, QJsonObject(), false,
                  QObject::tr("服务器未返回有效群会话"), std::move(onSuccess), std::move(onError));
}

// Takes the group as a JSON object and opens a conversation for it; the group itself must exist
// already, which is why the failure text below says it was created.
void WorkspaceApi::createGroupChat(const QJsonObject &group, ThreadCallback onSuccess,
                                   ErrorCallback onError)
{
    const QString groupUid = group.value(QLatin1String("uid")).toString();
    if (groupUid.isEmpty()) {
        fail(onError, QObject::tr("服务器未返回有效群组"));
        return;
    }
    // The group stands in the "user" slot, its name sent as nickname. Absent keys stay absent
    // rather than being sent as null.
    QJsonObject user{{QStringLiteral("uid"), groupUid}};
    if (group.contains(QLatin1String("name")))
        user.insert(QStringLiteral("nickname"), group.value(QLatin1String("name")));
    if (group.contains(QLatin1String("avatar")))
        user.insert(QStringLiteral("avatar"), group.value(QLatin1String("avatar")));

    const QJsonObject body{
        {QStringLiteral("user"), user},
        {QStringLiteral("topic"), QStringLiteral("org/group/") + groupUid},
        {QStringLiteral("type"), QStringLiteral("GROUP")},
        {QStringLiteral("content"), QString()},
        {QStringLiteral("extra"), QString()},
        {QStringLiteral("channel"), kChannel},
    };
    requestThread(QStringLiteral("/api/v1/thread/create"), QUrlQuery(), body, true,
                  QObject::tr("群组已创建，但未返回有效会话；请在我的群组中重试打开"),
                  std::move(onSuccess), std::move(onError));
}

// Here the user's uid travels in the body next to the favourite's, whereas query() puts it in the
// query string.
void WorkspaceApi::deleteFavorite(const QString &favoriteUid, DataCallback onSuccess,
                                  ErrorCallback onError)
{
    const QJsonObject body{
        {QStringLiteral("uid"), favoriteUid},
        {QStringLiteral("userUid"), userUid()},
        {QStringLiteral("channel"), kChannel},
    };
    request(QStringLiteral("/api/v1/favorite/delete"), QUrlQuery(), body, true,
            std::move(onSuccess), std::move(onError));
}

} // namespace Zorvanta
