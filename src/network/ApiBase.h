#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrlQuery>

#include <functional>

namespace Zorvanta {

class HttpClient;

// Common base of the REST API classes: the shared transport and the envelope readers
// ("code"/"statusCode", "message", "data").
class ApiBase : public QObject
{
    Q_OBJECT
public:
    explicit ApiBase(HttpClient *client, QObject *parent = nullptr);

    HttpClient *httpClient() const { return m_httpClient; }

    bool isResponseSuccess(const QJsonObject &response) const;
    QString getResponseMessage(const QJsonObject &response) const;
    QJsonObject getResponseData(const QJsonObject &response) const;
    bool validateRequired(const QJsonObject &object, const QList<QString> &requiredFields,
                          QString &errorMessage) const;

    void handleApiError(const QString &message);
    void handleNetworkError(const QString &message);

protected:
    enum class Method { Get, Post, Put };
    using ReplyHandler = std::function<void(const QJsonObject &)>;
    using NetworkErrorHandler = std::function<void(const QString &)>;

    // The one guarded request of every API class: GET sends the query, POST and PUT the body.
    // A reply that arrives after this object is gone calls neither handler, so callers may
    // drop an API object with calls in flight.
    void send(Method method, const QString &path, const QUrlQuery &query, const QJsonObject &body,
              ReplyHandler onReply, NetworkErrorHandler onNetworkError);

    // As above, handing the handlers this object as its own class: send<ThreadApi>(...).
    template <typename Api>
    void send(Method method, const QString &path, const QUrlQuery &query, const QJsonObject &body,
              std::function<void(Api *, const QJsonObject &)> onReply,
              std::function<void(Api *, const QString &)> onNetworkError)
    {
        Api *api = static_cast<Api *>(this);
        send(
            method, path, query, body,
            [api, onReply = std::move(onReply)](const QJsonObject &reply) {
                if (onReply)
                    onReply(api, reply);
            },
            [api, onNetworkError = std::move(onNetworkError)](const QString &error) {
                if (onNetworkError)
                    onNetworkError(api, error);
            });
    }

    HttpClient *m_httpClient = nullptr;
};

} // namespace Zorvanta
