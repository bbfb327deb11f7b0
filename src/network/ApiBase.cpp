/*
 * Gives the API classes their shared way to send a request and to read the JSON envelope that
 * comes back. send() forwards to HttpClient and wraps both handlers so that they do nothing once
 * this object is gone. Inside a reply handler, isResponseSuccess() judges the envelope,
 * getResponseData() takes out its payload and getResponseMessage() a text short enough to show.
 */
#include "network/ApiBase.h"

#include "core/LogSink.h"
#include "core/PeerText.h"
#include "network/HttpClient.h"

#include <QDebug>
#include <QJsonValue>
#include <QPointer>

namespace Zorvanta {

ApiBase::ApiBase(HttpClient *client, QObject *parent)
    : QObject(parent)
    , m_httpClient(client)
{
}

bool ApiBase::isResponseSuccess(const QJsonObject &response) const
{
    // "code" takes precedence: {"code": 500, "statusCode": 200} is a failure. toInt() gives 0 for
    // a value that is not a number, so "code": "200" as a string fails too.
    if (response.contains(QLatin1String("code")))
        return response.value(QLatin1String("code")).toInt() == 200;
    if (response.contains(QLatin1String("statusCode"))) {
        const int status = response.value(QLatin1String("statusCode")).toInt();
        return status >= 200 && status <= 299;
    }
    return false;
}

QString ApiBase::getResponseMessage(const QJsonObject &response) const
{
    if (!response.contains(QLatin1String("message")))
        return QString();
    const QJsonValue value = response.value(QLatin1String("message"));
    if (!value.isString())
        return QStringLiteral("");
    const QString message = value.toString();
    // Cut like any peer text: every page shows it on a status line, and logs it as it shows it.
    // The log's own cut of this line names the whole length, once.
    if (message.size() > PeerText::ShownUnits)
        LogSink::warning(QStringLiteral("API"), QStringLiteral("Response message: %1").arg(message));
    return PeerText::bounded(message);
}

QJsonObject ApiBase::getResponseData(const QJsonObject &response) const
{
    const QJsonValue value = response.value(QLatin1String("data"));
    return value.isObject() ? value.toObject() : QJsonObject();
}

// Stops at the first bad field and names it in errorMessage, which stays unchanged on success.
// Zero, false and empty arrays count as present.
bool ApiBase::validateRequired(const QJsonObject &object, const QList<QString> &requiredFields,
                               QString &errorMessage) const
{
    for (const QString &field : requiredFields) {
        if (!object.contains(field)) {
            errorMessage = QStringLiteral("Missing required field: %1").arg(field);
            return false;
        }
        const QJsonValue value = object.value(field);
        if (value.isNull()) {
            errorMessage = QStringLiteral("Field '%1' cannot be null").arg(field);
            return false;
        }
        if (value.isString() && value.toString().isEmpty()) {
            errorMessage = QStringLiteral("Field '%1' cannot be empty").arg(field);
            return false;
        }
    }
    return true;
}

void ApiBase::send(Method method, const QString &path, const QUrlQuery &query,
                   const QJsonObject &body, ReplyHandler onReply, NetworkErrorHandler onNetworkError)
{
    // QPointer turns null when this object is destroyed, so a late reply is dropped. The templated
    // send() relies on this check, as its handlers hold a plain pointer to the same object.
    QPointer<ApiBase> self(this);
    auto replyHandler = [self, onReply = std::move(onReply)](const QJsonObject &reply) {
        if (self && onReply)
            onReply(reply);
    };
    auto errorHandler = [self, onNetworkError = std::move(onNetworkError)](const QString &error) {
        if (self && onNetworkError)
            onNetworkError(error);
    };
    switch (method) {
    case Method::Get:
        m_httpClient->get(path, query, std::move(replyHandler), std::move(errorHandler));
        break;
    case Method::Post:
        m_httpClient->post(path, body, std::move(replyHandler), std::move(errorHandler));
        break;
    case Method::Put:
        m_httpClient->put(path, body, std::move(replyHandler), std::move(errorHandler));
        break;
    }
}

// This and handleNetworkError() just log; telling the user is left to the caller.
void ApiBase::handleApiError(const QString &message)
{
    qWarning() << "API Error:" << message;
}

void ApiBase::handleNetworkError(const QString &message)
{
    qWarning() << "Network Error:" << message;
}

} // namespace Zorvanta
