/*
 * Maps message operations onto REST endpoints below one prefix and hands the results back as typed
 * values. Each operation passes send() two handlers: one for a reply, which first tests whether
 * the service accepted it, and one for network errors, built by networkError(). The paged queries
 * share queryPage and differ only in path, query and log labels. How a failure reaches the caller
 * varies by operation: a failed page, a null message, false, or a separate error callback.
 */
#include "network/MessageApi.h"

#include "network/HttpClient.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimer>
#include <QUrl>

namespace Zorvanta {

namespace {

// Page callbacks have no error argument, so the failure travels inside the page: callers must test
// failed before they read an empty content list as "no messages".
PageResult failedPage(const QString &message)
{
    PageResult page;
    page.failed = true;
    page.errorMessage = message;
    return page;
}

// The network-error handler of every operation: its own warning, the base's line, then the
// report to the caller (skipped when empty).
std::function<void(MessageApi *, const QString &)> networkError(const char *label,
                                                                std::function<void(const QString &)> report)
{
    // The label is held as a bare pointer until the request ends, so it must be a string literal
    // or otherwise outlive the request.
    return [label, report = std::move(report)](MessageApi *api, const QString &error) {
        qWarning() << label << error;
        api->handleNetworkError(error);
        if (report)
            report(error);
    };
}

} // namespace

// Stands in when a refusal carries no text, so that the onError of getMessage and getUnreadCount
// is not called with an empty reason.
const QString MessageApi::RefusedWithoutMessage = QStringLiteral("服务器拒绝了请求");
const QString MessageApi::InvalidMessageUid = QStringLiteral("消息标识无效");

MessageApi::MessageApi(HttpClient *client, QObject *parent)
    : ApiBase(client, parent)
    , m_prefix(QStringLiteral("/api/v1/message"))
{
}

MessageApi::~MessageApi() = default;

// Runs one paged GET and calls back with either the parsed page or a failed one. The callback is
// copied into both handlers because only one of them will run and which one is not known here. The
// three labels are kept as pointers, so callers pass literals.
void MessageApi::queryPage(const QString &subPath, const QUrlQuery &query, const char *successLabel,
                           const char *failureLabel, const char *networkLabel, PageCallback callback)
{
    send<MessageApi>(
        Method::Get, m_prefix + subPath, query, QJsonObject(),
        [callback, successLabel, failureLabel](MessageApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                const QString message = api->getResponseMessage(reply);
                qWarning() << failureLabel << message;
                if (callback)
                    callback(failedPage(message));
                return;
            }
            const PageResult page = PageResult::fromJson(api->getResponseData(reply));
            qDebug() << successLabel << page.content.size();
            if (callback)
                callback(page);
        },
        networkError(networkLabel, [callback](const QString &error) {
            if (callback)
                callback(failedPage(error));
        }));
}

void MessageApi::queryMessages(const PageRequest &request, PageCallback callback)
{
    qDebug() << "Query messages, page:" << request.page << "size:" << request.size
             << "threadUid:" << request.threadUid;
    queryPage(QStringLiteral("/thread/uid"), request.toQuery(), "Query messages successful, count:",
              "Query messages failed:", "Query messages network error:", std::move(callback));
}

void MessageApi::queryMessagesByTopic(const QString &topic, const PageRequest &request,
                                      PageCallback callback)
{
    qDebug() << "Query messages by topic:" << topic;
    // Extends a local copy of the paging parameters, leaving the caller's request untouched.
    QUrlQuery query = request.toQuery();
    query.addQueryItem(QStringLiteral("topic"), topic);
    queryPage(QStringLiteral("/thread/topic"), query, "Query messages by topic successful, count:",
              "Query messages by topic failed:", "Query messages by topic network error:",
              std::move(callback));
}

// Builds its query by hand instead of through PageRequest. Page and size go out as given, without
// a range check, and the fixed sort order returns the oldest matches first.
void MessageApi::searchMessages(const QString &threadUid, const QString &searchText, int page, int size,
                                PageCallback callback)
{
    qDebug() << "Search messages, threadUid:" << threadUid << "searchText:" << searchText;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("threadUid"), threadUid);
    query.addQueryItem(QStringLiteral("searchText"), searchText);
    query.addQueryItem(QStringLiteral("pageNumber"), QString::number(page));
    query.addQueryItem(QStringLiteral("pageSize"), QString::number(size));
    query.addQueryItem(QStringLiteral("sortBy"), QStringLiteral("createdAt"));
    query.addQueryItem(QStringLiteral("sortDirection"), QStringLiteral("ascend"));
    queryPage(QStringLiteral("/query"), query, "Search messages successful, count:",
              "Search messages failed:", "Search messages network error:", std::move(callback));
}

// Accepts a message either as a JSON object or as a string that itself holds one. The string
// "{\"uid\":\"m1\"}" gives a message, while plain text such as "ok", or a JSON array in a string,
// gives a null pointer that callers must test.
MessagePtr MessageApi::messageFromJsonValue(const QJsonValue &value)
{
    if (value.isObject())
        return MessagePtr::create(Message::fromJson(value.toObject()));
    if (value.isString()) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(value.toString().toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && doc.isObject())
            return MessagePtr::create(Message::fromJson(doc.object()));
    }
    return MessagePtr();
}

// Reports by a single callback, where a null pointer stands for a refusal, a network error or a
// reply that could not be read. The messageSent signal is emitted only with a parsed message, and
// before the callback.
void MessageApi::sendMessage(const SendMessageRequest &request, MessageCallback callback)
{
    qDebug() << "Send message via REST fallback";
    send<MessageApi>(
        Method::Post, m_prefix + QStringLiteral("/rest/send"), QUrlQuery(), request.toJson(),
        [callback](MessageApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                qWarning() << "Send message failed:" << api->getResponseMessage(reply);
                if (callback)
                    callback(MessagePtr());
                return;
            }
            MessagePtr message;
            if (reply.contains(QLatin1String("data")))
                message = messageFromJsonValue(reply.value(QLatin1String("data")));
            // "message" is tried only when "data" gave nothing. It may hold ordinary status text:
            // {"message":"ok"} fails to parse as a message and leaves the pointer null.
            if (!message && reply.contains(QLatin1String("message")))
                message = messageFromJsonValue(reply.value(QLatin1String("message")));
            // The service has accepted the message at this point, yet the callback gets the same
            // null pointer as after a refusal; only the log tells the two apart.
            if (!message) {
                qWarning() << "Send message succeeded but response payload could not be parsed";
                if (callback)
                    callback(MessagePtr());
                return;
            }
            qDebug() << "Message sent successfully:" << message->uid;
            emit api->messageSent(message);
            if (callback)
                callback(message);
        },
        networkError("Send message network error:", [callback](const QString &) {
            if (callback)
                callback(MessagePtr());
        }));
}

void MessageApi::getMessage(const QString &uid, MessageCallback onSuccess, ErrorCallback onError)
{
    qDebug() << "Get message:" << uid;
    // The uid comes from service data: it must stay one path segment under the prefix, or the
    // bearer token could be sent to another endpoint. Dot segments cannot be made safe at all.
    if (uid == QLatin1String(".") || uid == QLatin1String("..")) {
        qWarning() << "Failed to get message:" << InvalidMessageUid;
        // The error is posted to the event loop, so it arrives after getMessage has returned, as a
        // network outcome would. With this object as context the call is dropped if the object is
        // destroyed first.
        QTimer::singleShot(0, this, [onError] {
            if (onError)
                onError(InvalidMessageUid);
        });
        return;
    }
    // Encoding turns "a/b" into "a%2Fb", which stays one segment. Dots are left as they are by
    // toPercentEncoding, which is why "." and ".." had to be turned away above.
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(uid));
    send<MessageApi>(
        Method::Get, m_prefix + QStringLiteral("/") + segment, QUrlQuery(), QJsonObject(),
        [onSuccess, onError](MessageApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                const QString message = api->getResponseMessage(reply);
                qWarning() << "Failed to get message:" << message;
                // A refusal is an outcome too: the caller must hear of it.
                if (onError)
                    onError(message.isEmpty() ? RefusedWithoutMessage : message);
                return;
            }
            const MessagePtr message = MessagePtr::create(Message::fromJson(api->getResponseData(reply)));
            qDebug() << "Got message:" << message->uid;
            if (onSuccess)
                onSuccess(message);
        },
        networkError("Get message network error:", onError));
}

// A refusal and a network error take different ways out: the first calls onSuccess with false, the
// second calls onError. A caller that passes only one callback misses the other case. The uid
// travels in the JSON body and so needs no path encoding.
void MessageApi::recallMessage(const QString &messageUid, BoolCallback onSuccess, ErrorCallback onError)
{
    qDebug() << "Recall message:" << messageUid;
    send<MessageApi>(
        Method::Post, m_prefix + QStringLiteral("/recall"), QUrlQuery(), QJsonObject{{QStringLiteral("uid"), messageUid}},
        [onSuccess, messageUid](MessageApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                qWarning() << "Failed to recall message:" << api->getResponseMessage(reply);
                if (onSuccess)
                    onSuccess(false);
                return;
            }
            qDebug() << "Message recalled successfully:" << messageUid;
            // Emitted only after the service accepted the recall, and before the callback, so
            // listeners have already updated when the caller continues.
            emit api->messageRecalled(messageUid);
            if (onSuccess)
                onSuccess(true);
        },
        networkError("Recall message network error:", onError));
}

// Has no error callback: false covers both a refusal and a network error, and the reason appears
// only in the log.
void MessageApi::markAsRead(const QString &threadUid, const QString &messageUid, BoolCallback callback)
{
    qDebug() << "Mark message as read:" << messageUid;
    send<MessageApi>(
        Method::Post, m_prefix + QStringLiteral("/read"), QUrlQuery(),
        QJsonObject{{QStringLiteral("threadUid"), threadUid}, {QStringLiteral("messageUid"), messageUid}},
        [callback](MessageApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                qWarning() << "Failed to mark message as read:" << api->getResponseMessage(reply);
                if (callback)
                    callback(false);
                return;
            }
            qDebug() << "Message marked as read";
            if (callback)
                callback(true);
        },
        networkError("Mark as read network error:", [callback](const QString &) {
            if (callback)
                callback(false);
        }));
}

void MessageApi::getUnreadCount(IntCallback onSuccess, ErrorCallback onError)
{
    qDebug() << "Get unread count";
    send<MessageApi>(
        Method::Get, m_prefix + QStringLiteral("/unread/count"), QUrlQuery(), QJsonObject(),
        [onSuccess, onError](MessageApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                const QString message = api->getResponseMessage(reply);
                qWarning() << "Failed to get unread count:" << message;
                if (onError)
                    onError(message.isEmpty() ? RefusedWithoutMessage : message);
                return;
            }
            // A missing or non-numeric "count" reads as 0 and is still delivered through
            // onSuccess.
            const int count = api->getResponseData(reply).value(QLatin1String("count")).toInt();
            qDebug() << "Unread count:" << count;
            if (onSuccess)
                onSuccess(count);
        },
        networkError("Get unread count network error:", onError));
}

} // namespace Zorvanta
