/*
 * Declares a client whose request methods return nothing and hand their outcome to std::function
 * callbacks. The page queries take a single callback, because a PageResult carries its own failed
 * flag and errorMessage. getMessage, recallMessage and getUnreadCount take a second callback for
 * the error text instead. The signals carry message events to objects other than the one that made
 * the request.
 */
#pragma once

#include "core/Message.h"
#include "network/ApiBase.h"
#include "network/PageRequest.h"
#include "network/PageResult.h"
#include "network/SendMessageRequest.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrlQuery>

#include <functional>

namespace Zorvanta {

// Client of the service's message endpoints under "/api/v1/message".
class MessageApi : public ApiBase
{
    Q_OBJECT
public:
    using PageCallback = std::function<void(const PageResult &)>;
    using MessageCallback = std::function<void(const MessagePtr &)>;
    using BoolCallback = std::function<void(bool)>;
    using IntCallback = std::function<void(int)>;
    using ErrorCallback = std::function<void(const QString &)>;

    // Handed to the error callback when the service refuses without saying why.
    static const QString RefusedWithoutMessage;
    // Handed to the error callback of getMessage for "." and "..", which no path can carry.
    static const QString InvalidMessageUid;

    MessageApi(HttpClient *client, QObject *parent = nullptr);
    ~MessageApi() override;

    void queryMessages(const PageRequest &request, PageCallback callback);
    void queryMessagesByTopic(const QString &topic, const PageRequest &request, PageCallback callback);
    void searchMessages(const QString &threadUid, const QString &searchText, int page, int size,
                        PageCallback callback);
    // There is no error callback, so the MessagePtr is all that the callback can learn of the
    // outcome.
    void sendMessage(const SendMessageRequest &request, MessageCallback callback);
    void getMessage(const QString &uid, MessageCallback onSuccess, ErrorCallback onError);
    void recallMessage(const QString &messageUid, BoolCallback onSuccess, ErrorCallback onError);
    // The bool is the whole answer here; no text giving a reason comes with it.
    void markAsRead(const QString &threadUid, const QString &messageUid, BoolCallback callback);
    void getUnreadCount(IntCallback onSuccess, ErrorCallback onError);

signals:
    void messageReceived(MessagePtr message);
    void messageSent(MessagePtr message);
    void messageRecalled(QString messageUid);

private:
    // The labels are plain pointers that own nothing, so their text must live as long as they are
    // used, as string literals do.
    void queryPage(const QString &subPath, const QUrlQuery &query, const char *successLabel,
                   const char *failureLabel, const char *networkLabel, PageCallback callback);
    static MessagePtr messageFromJsonValue(const QJsonValue &value);

    QString m_prefix;
};

} // namespace Zorvanta
