#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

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
    HttpClient *m_httpClient = nullptr;
};

} // namespace Zorvanta
