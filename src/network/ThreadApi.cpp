#include "network/ThreadApi.h"

#include "core/LogSink.h"
#include "network/HttpClient.h"

#include <QDebug>
#include <QJsonArray>

namespace Zorvanta {

namespace {

const QString kCategory = QStringLiteral("ThreadApi");

void logInfo(const QString &message)
{
    LogSink::info(kCategory, message);
}

void logDebug(const QString &message)
{
    LogSink::debug(kCategory, message);
}

void logError(const QString &message)
{
    LogSink::error(kCategory, message);
}

ThreadPtr readThread(const QJsonObject &object)
{
    return ThreadPtr::create(Thread::fromJson(object));
}

ThreadPageResult refusedPage(const QString &message)
{
    ThreadPageResult page;
    page.failed = true;
    page.errorMessage = message;
    return page;
}

} // namespace

const QString ThreadApi::RefusedWithoutMessage = QStringLiteral("服务器拒绝了请求");

ThreadApi::ThreadApi(HttpClient *client, QObject *parent)
    : ApiBase(client, parent)
    , m_prefix(QStringLiteral("/api/v1/thread"))
{
    logInfo(QStringLiteral("ThreadApi 已初始化"));
}

ThreadApi::~ThreadApi() = default;

void ThreadApi::createThread(const CreateThreadRequest &request, ThreadCallback callback)
{
    logInfo(QStringLiteral("创建会话: type=%1, uid=%2, topic=%3")
                .arg(request.type, request.uid, request.topic));
    send<ThreadApi>(
        Method::Post, m_prefix + QStringLiteral("/create"), QUrlQuery(), request.toJson(),
        [callback](ThreadApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                logError(QStringLiteral("创建会话失败: %1").arg(api->getResponseMessage(reply)));
                if (callback)
                    callback(ThreadPtr());
                return;
            }
            const ThreadPtr thread = readThread(api->getResponseData(reply));
            logInfo(QStringLiteral("会话创建成功: uid=%1").arg(thread->uid));
            emit api->threadCreated(thread);
            if (callback)
                callback(thread);
        },
        [callback](ThreadApi *api, const QString &error) {
            logError(QStringLiteral("创建会话网络错误: %1").arg(error));
            api->handleNetworkError(error);
            if (callback)
                callback(ThreadPtr());
        });
}

void ThreadApi::closeThread(const QString &threadUid, BoolCallback onSuccess, ErrorCallback onError)
{
    qDebug() << "Close thread:" << threadUid;
    send<ThreadApi>(
        Method::Post, m_prefix + QStringLiteral("/close"), QUrlQuery(), QJsonObject{{QStringLiteral("uid"), threadUid}},
        [onSuccess, threadUid](ThreadApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                qWarning() << "Failed to close thread:" << api->getResponseMessage(reply);
                if (onSuccess)
                    onSuccess(false);
                return;
            }
            qDebug() << "Thread closed successfully:" << threadUid;
            emit api->threadClosed(threadUid);
            if (onSuccess)
                onSuccess(true);
        },
        [onError](ThreadApi *api, const QString &error) {
            qWarning() << "Close thread network error:" << error;
            api->handleNetworkError(error);
            if (onError)
                onError(error);
        });
}

void ThreadApi::reopenThread(const QString &threadUid, BoolCallback onSuccess, ErrorCallback onError)
{
    qDebug() << "Reopen thread:" << threadUid;
    send<ThreadApi>(
        Method::Post, m_prefix + QStringLiteral("/reopen"), QUrlQuery(), QJsonObject{{QStringLiteral("uid"), threadUid}},
        [onSuccess](ThreadApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                qWarning() << "Failed to reopen thread:" << api->getResponseMessage(reply);
                if (onSuccess)
                    onSuccess(false);
                return;
            }
            qDebug() << "Thread reopened successfully";
            if (onSuccess)
                onSuccess(true);
        },
        [onError](ThreadApi *api, const QString &error) {
            qWarning() << "Reopen thread network error:" << error;
            api->handleNetworkError(error);
            if (onError)
                onError(error);
        });
}

void ThreadApi::getThread(const QString &threadUid, ThreadCallback onSuccess, ErrorCallback onError)
{
    logInfo(QStringLiteral("获取会话详情: uid=%1").arg(threadUid));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("uid"), threadUid);
    send<ThreadApi>(
        Method::Get, m_prefix + QStringLiteral("/query/uid"), query, QJsonObject(),
        [onSuccess, onError](ThreadApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                const QString message = api->getResponseMessage(reply);
                logError(QStringLiteral("获取会话详情失败: %1").arg(message));
                // A refusal is an outcome too: the caller must hear of it.
                if (onError)
                    onError(message.isEmpty() ? RefusedWithoutMessage : message);
                return;
            }
            const ThreadPtr thread = readThread(api->getResponseData(reply));
            logInfo(QStringLiteral("成功获取会话详情: uid=%1, title=%2, type=%3")
                        .arg(thread->uid, thread->title, thread->getTypeString()));
            if (onSuccess)
                onSuccess(thread);
        },
        [onError](ThreadApi *api, const QString &error) {
            logError(QStringLiteral("获取会话详情网络错误: %1").arg(error));
            api->handleNetworkError(error);
            if (onError)
                onError(error);
        });
}

QList<ThreadPtr> ThreadApi::parseThreadList(const QJsonObject &data, bool verbose) const
{
    QList<ThreadPtr> threads;
    if (data.contains(QLatin1String("content"))) {
        const QJsonArray content = data.value(QLatin1String("content")).toArray();
        if (verbose)
            logDebug(QStringLiteral("解析会话数据: content数组长度=%1").arg(content.size()));
        for (const QJsonValue &element : content) {
            const ThreadPtr thread = readThread(element.toObject());
            if (verbose)
                logDebug(QStringLiteral("会话: uid=%1, title=%2, type=%3, unreadCount=%4")
                             .arg(thread->uid, thread->title, thread->getTypeString())
                             .arg(thread->unreadCount));
            threads.append(thread);
        }
    }
    if (verbose)
        logInfo(QStringLiteral("成功获取 %1 个会话").arg(threads.size()));
    return threads;
}

void ThreadApi::getThreads(ThreadListCallback onSuccess, ErrorCallback onError)
{
    logInfo(QStringLiteral("开始获取会话列表"));
    logDebug(QStringLiteral("请求参数: page=0, size=50, url=%1").arg(m_prefix + QStringLiteral("/query")));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page"), QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("size"), QStringLiteral("50"));
    send<ThreadApi>(
        Method::Get, m_prefix + QStringLiteral("/query"), query, QJsonObject(),
        [onSuccess](ThreadApi *api, const QJsonObject &reply) {
            logDebug(QStringLiteral("收到响应: code=%1").arg(reply.value(QLatin1String("code")).toInt()));
            if (!api->isResponseSuccess(reply)) {
                logError(QStringLiteral("获取会话列表失败: %1").arg(api->getResponseMessage(reply)));
                if (onSuccess)
                    onSuccess({});
                return;
            }
            const QList<ThreadPtr> threads = api->parseThreadList(api->getResponseData(reply), true);
            if (onSuccess)
                onSuccess(threads);
        },
        [onError](ThreadApi *api, const QString &error) {
            logError(QStringLiteral("获取会话列表网络错误: %1").arg(error));
            api->handleNetworkError(error);
            if (onError)
                onError(error);
        });
}

void ThreadApi::queryThreads(const ThreadQueryRequest &request, PageCallback onSuccess,
                             ErrorCallback onError)
{
    logInfo(QStringLiteral("查询会话: page=%1, size=%2, orgUid=%3")
                .arg(request.pageNumber)
                .arg(request.pageSize)
                .arg(request.orgUid));
    logDebug(QStringLiteral("请求参数: page=%1, size=%2, url=%3")
                 .arg(request.pageNumber)
                 .arg(request.pageSize)
                 .arg(m_prefix + QStringLiteral("/query")));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page"), QString::number(request.pageNumber));
    query.addQueryItem(QStringLiteral("size"), QString::number(request.pageSize));
    const auto addText = [&query](const char *key, const QString &value) {
        if (!value.isEmpty())
            query.addQueryItem(QLatin1String(key), value);
    };
    addText("orgUid", request.orgUid);
    addText("searchText", request.searchText);
    addText("sortBy", request.sortBy);
    addText("sortDirection", request.sortDirection);
    query.addQueryItem(QStringLiteral("mergeByTopic"),
                       request.mergeByTopic ? QStringLiteral("true") : QStringLiteral("false"));
    send<ThreadApi>(
        Method::Get, m_prefix + QStringLiteral("/query"), query, QJsonObject(),
        [onSuccess](ThreadApi *api, const QJsonObject &reply) {
            logDebug(QStringLiteral("收到响应: code=%1").arg(reply.value(QLatin1String("code")).toInt()));
            if (!api->isResponseSuccess(reply)) {
                const QString message = api->getResponseMessage(reply);
                logError(QStringLiteral("查询会话失败: %1").arg(message));
                if (onSuccess)
                    onSuccess(refusedPage(message));
                return;
            }
            const ThreadPageResult page = parsePageResult(api->getResponseData(reply));
            logInfo(QStringLiteral("成功查询会话: count=%1, total=%2, isFirst=%3, isLast=%4")
                        .arg(page.threads.size())
                        .arg(page.totalElements)
                        .arg(page.first ? 1 : 0)
                        .arg(page.last ? 1 : 0));
            if (onSuccess)
                onSuccess(page);
        },
        [onError](ThreadApi *api, const QString &error) {
            logError(QStringLiteral("查询会话网络错误: %1").arg(error));
            api->handleNetworkError(error);
            if (onError)
                onError(error);
        });
}

void ThreadApi::getJoinedThreads(PageCallback onSuccess, ErrorCallback onError)
{
    logInfo(QStringLiteral("获取已加入的会话"));
    send<ThreadApi>(
        Method::Get, m_prefix + QStringLiteral("/user/topics"), QUrlQuery(), QJsonObject(),
        [onSuccess](ThreadApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                const QString message = api->getResponseMessage(reply);
                logError(QStringLiteral("获取已加入会话失败: %1").arg(message));
                if (onSuccess)
                    onSuccess(refusedPage(message));
                return;
            }
            const ThreadPageResult page = parsePageResult(api->getResponseData(reply));
            logInfo(QStringLiteral("成功获取已加入会话: count=%1, total=%2")
                        .arg(page.threads.size())
                        .arg(page.totalElements));
            if (onSuccess)
                onSuccess(page);
        },
        [onError](ThreadApi *api, const QString &error) {
            logError(QStringLiteral("获取已加入会话网络错误: %1").arg(error));
            api->handleNetworkError(error);
            if (onError)
                onError(error);
        });
}

void ThreadApi::getQueuingThreads(const ThreadQueryRequest &request, PageCallback onSuccess,
                                  ErrorCallback onError)
{
    logInfo(QStringLiteral("获取排队中的会话: page=%1, size=%2").arg(request.pageNumber).arg(request.pageSize));
    send<ThreadApi>(
        Method::Post, m_prefix + QStringLiteral("/queuing"), QUrlQuery(), request.toJson(),
        [onSuccess](ThreadApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                const QString message = api->getResponseMessage(reply);
                logError(QStringLiteral("获取排队会话失败: %1").arg(message));
                if (onSuccess)
                    onSuccess(refusedPage(message));
                return;
            }
            const ThreadPageResult page = parsePageResult(api->getResponseData(reply));
            logInfo(QStringLiteral("成功获取排队会话: count=%1, total=%2")
                        .arg(page.threads.size())
                        .arg(page.totalElements));
            if (onSuccess)
                onSuccess(page);
        },
        [onError](ThreadApi *api, const QString &error) {
            logError(QStringLiteral("获取排队会话网络错误: %1").arg(error));
            api->handleNetworkError(error);
            if (onError)
                onError(error);
        });
}

void ThreadApi::getThreadsByType(const QString &type, ThreadListCallback onSuccess, ErrorCallback onError)
{
    qDebug() << "Get threads by type:" << type;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page"), QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("size"), QStringLiteral("50"));
    query.addQueryItem(QStringLiteral("type"), type);
    send<ThreadApi>(
        Method::Get, m_prefix + QStringLiteral("/query"), query, QJsonObject(),
        [onSuccess](ThreadApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                qWarning() << "Failed to get threads by type:" << api->getResponseMessage(reply);
                if (onSuccess)
                    onSuccess({});
                return;
            }
            const QList<ThreadPtr> threads = api->parseThreadList(api->getResponseData(reply), false);
            qDebug() << "Got threads by type, count:" << threads.size();
            if (onSuccess)
                onSuccess(threads);
        },
        [onError](ThreadApi *api, const QString &error) {
            qWarning() << "Get threads by type network error:" << error;
            api->handleNetworkError(error);
            if (onError)
                onError(error);
        });
}

void ThreadApi::transferThread(const QString &threadUid, const QString &toAgentUid,
                               BoolCallback onSuccess, ErrorCallback onError)
{
    qDebug() << "Transfer thread:" << threadUid << "to agent:" << toAgentUid;
    send<ThreadApi>(
        Method::Post, m_prefix + QStringLiteral("/transfer"), QUrlQuery(),
        QJsonObject{{QStringLiteral("threadUid"), threadUid}, {QStringLiteral("toAgentUid"), toAgentUid}},
        [onSuccess](ThreadApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                qWarning() << "Failed to transfer thread:" << api->getResponseMessage(reply);
                if (onSuccess)
                    onSuccess(false);
                return;
            }
            qDebug() << "Thread transferred successfully";
            if (onSuccess)
                onSuccess(true);
        },
        [onError](ThreadApi *api, const QString &error) {
            qWarning() << "Transfer thread network error:" << error;
            api->handleNetworkError(error);
            if (onError)
                onError(error);
        });
}

void ThreadApi::getUnreadCount(IntCallback onSuccess, ErrorCallback onError)
{
    qDebug() << "Get thread unread count";
    send<ThreadApi>(
        Method::Get, m_prefix + QStringLiteral("/unread/count"), QUrlQuery(), QJsonObject(),
        [onSuccess, onError](ThreadApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                const QString message = api->getResponseMessage(reply);
                qWarning() << "Failed to get thread unread count:" << message;
                if (onError)
                    onError(message.isEmpty() ? RefusedWithoutMessage : message);
                return;
            }
            const int count = api->getResponseData(reply).value(QLatin1String("count")).toInt();
            qDebug() << "Thread unread count:" << count;
            if (onSuccess)
                onSuccess(count);
        },
        [onError](ThreadApi *api, const QString &error) {
            qWarning() << "Get thread unread count network error:" << error;
            api->handleNetworkError(error);
            if (onError)
                onError(error);
        });
}

void ThreadApi::updateTop(const QString &threadUid, bool top, BoolCallback onSuccess, ErrorCallback onError)
{
    send<ThreadApi>(
        Method::Post, m_prefix + QStringLiteral("/update/top"), QUrlQuery(),
        QJsonObject{{QStringLiteral("uid"), threadUid}, {QStringLiteral("top"), top}},
        [onSuccess](ThreadApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                qWarning() << "Failed to update thread top:" << api->getResponseMessage(reply);
                if (onSuccess)
                    onSuccess(false);
                return;
            }
            emit api->threadUpdated(ThreadPtr());
            qDebug() << "Thread top updated";
            if (onSuccess)
                onSuccess(true);
        },
        [onError](ThreadApi *api, const QString &error) {
            qWarning() << "Update thread top network error:" << error;
            api->handleNetworkError(error);
            if (onError)
                onError(error);
        });
}

void ThreadApi::updateMute(const QString &threadUid, bool mute, BoolCallback onSuccess,
                           ErrorCallback onError)
{
    send<ThreadApi>(
        Method::Post, m_prefix + QStringLiteral("/update/mute"), QUrlQuery(),
        QJsonObject{{QStringLiteral("uid"), threadUid}, {QStringLiteral("mute"), mute}},
        [onSuccess](ThreadApi *api, const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                qWarning() << "Failed to update thread mute:" << api->getResponseMessage(reply);
                if (onSuccess)
                    onSuccess(false);
                return;
            }
            emit api->threadUpdated(ThreadPtr());
            qDebug() << "Thread mute updated";
            if (onSuccess)
                onSuccess(true);
        },
        [onError](ThreadApi *api, const QString &error) {
            qWarning() << "Update thread mute network error:" << error;
            api->handleNetworkError(error);
            if (onError)
                onError(error);
        });
}

ThreadPageResult ThreadApi::parsePageResult(const QJsonObject &data)
{
    ThreadPageResult page;
    if (data.contains(QLatin1String("content"))) {
        const QJsonArray content = data.value(QLatin1String("content")).toArray();
        for (const QJsonValue &element : content)
            page.threads.append(readThread(element.toObject()));
    }
    if (data.contains(QLatin1String("totalElements")))
        page.totalElements = data.value(QLatin1String("totalElements")).toInt();
    if (data.contains(QLatin1String("totalPages")))
        page.totalPages = data.value(QLatin1String("totalPages")).toInt();
    if (data.contains(QLatin1String("number")))
        page.number = data.value(QLatin1String("number")).toInt();
    else if (data.contains(QLatin1String("pageNumber")))
        page.number = data.value(QLatin1String("pageNumber")).toInt();
    if (data.contains(QLatin1String("first")))
        page.first = data.value(QLatin1String("first")).toBool();
    if (data.contains(QLatin1String("last")))
        page.last = data.value(QLatin1String("last")).toBool();
    page.empty = page.threads.isEmpty();
    return page;
}

} // namespace Zorvanta
