#pragma once

#include "core/Thread.h"
#include "network/ApiBase.h"
#include "network/CreateThreadRequest.h"
#include "network/ThreadPageResult.h"
#include "network/ThreadQueryRequest.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <functional>

namespace Zorvanta {

// Client of the service's thread endpoints under "/api/v1/thread".
class ThreadApi : public ApiBase
{
    Q_OBJECT
public:
    using ThreadCallback = std::function<void(const ThreadPtr &)>;
    using ThreadListCallback = std::function<void(const QList<ThreadPtr> &)>;
    using PageCallback = std::function<void(const ThreadPageResult &)>;
    using BoolCallback = std::function<void(bool)>;
    using IntCallback = std::function<void(int)>;
    using ErrorCallback = std::function<void(const QString &)>;
    // The service's answer to a change: taken, or refused with its words (RefusedWithoutMessage
    // when it gives none).
    using AnswerCallback = std::function<void(bool taken, const QString &refusal)>;

    // Handed to the error callback when the service refuses without saying why.
    static const QString RefusedWithoutMessage;

    ThreadApi(HttpClient *client, QObject *parent = nullptr);
    ~ThreadApi() override;

    void createThread(const CreateThreadRequest &request, ThreadCallback callback);
    void closeThread(const QString &threadUid, BoolCallback onSuccess, ErrorCallback onError);
    void reopenThread(const QString &threadUid, BoolCallback onSuccess, ErrorCallback onError);
    void getThread(const QString &threadUid, ThreadCallback onSuccess, ErrorCallback onError);
    void getThreads(ThreadListCallback onSuccess, ErrorCallback onError);
    void queryThreads(const ThreadQueryRequest &request, PageCallback onSuccess, ErrorCallback onError);
    void getJoinedThreads(PageCallback onSuccess, ErrorCallback onError);
    void getQueuingThreads(const ThreadQueryRequest &request, PageCallback onSuccess,
                           ErrorCallback onError);
    void getThreadsByType(const QString &type, ThreadListCallback onSuccess, ErrorCallback onError);
    void transferThread(const QString &threadUid, const QString &toAgentUid, BoolCallback onSuccess,
                        ErrorCallback onError);
    void getUnreadCount(IntCallback onSuccess, ErrorCallback onError);
    // A change that got no answer of the service's reaches the error callback: no data for the
    // client's timeout, a connection closed, an HTTP error, a body that is no envelope. Whether the
    // service applied it is unknown then.
    void updateTop(const QString &threadUid, bool top, AnswerCallback onAnswer, ErrorCallback onError);
    void updateMute(const QString &threadUid, bool mute, AnswerCallback onAnswer, ErrorCallback onError);

    static ThreadPageResult parsePageResult(const QJsonObject &data);

signals:
    void threadCreated(ThreadPtr thread);
    void threadClosed(QString threadUid);
    void threadUpdated(ThreadPtr thread);

private:
    // The log lines of one page operation; "failed" and "network" take the message as %1.
    struct PageLines
    {
        QString failed;
        QString network;
        std::function<QString(const ThreadPageResult &)> succeeded;
        bool logsReplyCode = false;
    };

    void requestPage(Method method, const QString &subPath, const QUrlQuery &query,
                     const QJsonObject &body, PageLines lines, PageCallback onSuccess,
                     ErrorCallback onError);
    // A POST whose envelope is the answer: taken (after onAccepted) or refused; anything else
    // reaches the error callback. Both lines go to Qt's streams.
    void postAction(const QString &subPath, const QJsonObject &body, const char *failedLabel,
                    const char *networkLabel, std::function<void(ThreadApi *)> onAccepted,
                    AnswerCallback onAnswer, ErrorCallback onError);
    QList<ThreadPtr> parseThreadList(const QJsonObject &data, bool verbose) const;

    QString m_prefix;
};

} // namespace Zorvanta
