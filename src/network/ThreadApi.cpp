/*
 * Turns thread operations into requests under one path prefix, and their replies into callbacks
 * and signals. Each operation gives send() a reply handler and a network-error handler, and both
 * receive the ThreadApi as an argument. A reply handler tests isResponseSuccess before it reads
 * the data. Actions share postAction and paged queries share requestPage, while the remaining
 * operations call send() themselves. How a refusal is reported differs by operation: a null
 * thread, false, an empty list, a page marked failed, or the error callback.
 */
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

// The result is never null, even for an empty object, so callers read its fields without a test.
// That leaves a null ThreadPtr free to mean failure in createThread.
ThreadPtr readThread(const QJsonObject &object)
{
    return ThreadPtr::create(Thread::fromJson(object));
}

// The message may be empty, as no fallback text is put in here. Callers must therefore test
// failed, not errorMessage, to recognise a refusal.
ThreadPageResult refusedPage(const QString &message)
{
    ThreadPageResult page;
    page.failed = true;
    page.errorMessage = message;
    return page;
}

using FailureHandler = std::function<void(ThreadApi *, const QString &)>;

// The network-error handler of an operation that logs to the sink; line holds %1 for the message.
FailureHandler sinkNetworkError(const QString &line, ThreadApi::ErrorCallback onError)
{
    // The line and the callback are captured by value because the handler outlives this call. The
    // caller's onError runs last, after the base class has dealt with the error.
    return [line, onError = std::move(onError)](ThreadApi *api, const QString &error) {
        logError(line.arg(error));
        api->handleNetworkError(error);
        if (onError)
            onError(error);
    };
}

// The same for an operation that logs to Qt's warning stream.
FailureHandler streamNetworkError(const char *label, ThreadApi::ErrorCallback onError)
{
    // Only the pointer is captured, so label must point to text that lives until the reply comes.
    // The callers pass string literals.
    return [label, onError = std::move(onError)](ThreadApi *api, const QString &error) {
        qWarning() << label << error;
        api->handleNetworkError(error);
        if (onError)
            onError(error);
    };
}

// An action whose caller hears only whether it was taken.
ThreadApi::AnswerCallback takenOrNot(ThreadApi::BoolCallback onSuccess)
{
    // An empty callback has to stay empty: postAction tests onAnswer before calling it, and a
    // lambda wrapped around an empty function would pass that test and then throw
    // std::bad_function_call.
    if (!onSuccess)
        return {};
    return [onSuccess = std::move(onSuccess)](bool taken, const QString &) { onSuccess(taken); };
}

} // namespace

// Stands in for an empty refusal text in postAction, getThread and getUnreadCount, so that their
// callers get something to show. The list and page queries do not use it.
const QString ThreadApi::RefusedWithoutMessage = QStringLiteral("服务器拒绝了请求");

// Every request path is m_prefix followed by a sub-path that brings its own leading "/", so the
// prefix must not end in one.
ThreadApi::ThreadApi(HttpClient *client, QObject *parent)
    : ApiBase(client, parent)
    , m_prefix(QStringLiteral("/api/v1/thread"))
{
    logInfo(QStringLiteral("ThreadApi 已初始化"));
}

ThreadApi::~ThreadApi() = default;

// The one callback serves every outcome: it gets the new thread, or a null ThreadPtr after a
// refusal or a network error. The reason goes to the log and is not passed on.
void ThreadApi::createThread(const CreateThreadRequest &request, ThreadCallback callback)
{
    // arg() with three texts fills all places in one pass, so a topic that itself contains "%1" is
    // logged unchanged.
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
            // Emitted before the callback, so directly connected listeners already know the thread
            // when the caller hears of it.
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

// Shared path of the actions that answer yes or no. A refusal goes to onAnswer as false with a
// text, and onError hears of network errors only, so one request does not call both. onAccepted
// holds what the single action does on success, such as emitting its signal.
void ThreadApi::postAction(const QString &subPath, const QJsonObject &body, const char *failedLabel,
                           const char *networkLabel, std::function<void(ThreadApi *)> onAccepted,
                           AnswerCallback onAnswer, ErrorCallback onError)
{
    send<ThreadApi>(
        Method::Post, m_prefix + subPath, QUrlQuery(), body,
        [failedLabel, onAccepted = std::move(onAccepted), onAnswer = std::move(onAnswer)](ThreadApi *api,
                                                                                        const QJsonObject &reply) {
            if (!api->isResponseSuccess(reply)) {
                const QString message = api->getResponseMessage(reply);
                qWarning() << failedLabel << message;
                // For a refusal without a text, for example, onAnswer gets false and
                // RefusedWithoutMessage, never an empty reason.
                if (onAnswer)
                    onAnswer(false, message.isEmpty() ? RefusedWithoutMessage : message);
                return;
            }
            // Called without a test, so every caller must pass a function, even if it only logs.
            // It runs before onAnswer, which means signals go out before the caller is told.
            onAccepted(api);
            if (onAnswer)
                onAnswer(true, QString());
        },
        streamNetworkError(networkLabel, std::move(onError)));
}

// onSuccess is also called on a refusal, with false, and the refusal text is dropped by
// takenOrNot. threadClosed is emitted only once the service has accepted.
void ThreadApi::closeThread(const QString &threadUid, BoolCallback onSuccess, ErrorCallback onError)
{
    qDebug() << "Close thread:" << threadUid;
    postAction(
        QStringLiteral("/close"), QJsonObject{{QStringLiteral("uid"), threadUid}},
        "Failed to close thread:", "Close thread network error:",
        [threadUid](ThreadApi *api) {
            qDebug() << "Thread closed successfully:" << threadUid;
            emit api->threadClosed(threadUid);
        },
        takenOrNot(std::move(onSuccess)), std::move(onError));
}

// Unlike closing, reopening emits no signal: the caller's onSuccess is the only place where the
// acceptance can be acted on.
void ThreadApi::reopenThread(const QString &threadUid, BoolCallback onSuccess, ErrorCallback onError)
{
    qDebug() << "Reopen thread:" << threadUid;
    postAction(
        QStringLiteral("/reopen"), QJsonObject{{QStringLiteral("uid"), threadUid}},
        "Failed to reopen thread:", "Reopen thread network error:",
        [](ThreadApi *) { qDebug() << "Thread reopened successfully"; }, takenOrNot(std::move(onSuccess)),
        std::move(onError));
}

void ThreadApi::transferThread(const QString &threadUid, const QString &toAgentUid,
                               BoolCallback onSuccess, ErrorCallback onError)
{
    qDebug() << "Transfer thread:" << threadUid << "to agent:" << toAgentUid;
    // This body names the thread "threadUid", where the other actions here use "uid". As with
    // reopening, no signal follows.
    postAction(
        QStringLiteral("/transfer"),
        QJsonObject{{QStringLiteral("threadUid"), threadUid}, {QStringLiteral("toAgentUid"), toAgentUid}},
        "Failed to transfer thread:", "Transfer thread network error:",
        [](ThreadApi *) { qDebug() << "Thread transferred successfully"; }, takenOrNot(std::move(onSuccess)),
        std::move(onError));
}

// Takes an AnswerCallback rather than a BoolCallback, so the caller also gets the refusal text.
// The same holds for updateMute.
void ThreadApi::updateTop(const QString &threadUid, bool top, AnswerCallback onAnswer, ErrorCallback onError)
{
    postAction(
        QStringLiteral("/update/top"),
        QJsonObject{{QStringLiteral("uid"), threadUid}, {QStringLiteral("top"), top}},
        "Failed to update thread top:", "Update thread top network error:",
        [](ThreadApi *api) {
            // The reply's data is not read, so the signal carries a null thread. It says that some
            // thread changed, not which one, and listeners must test the pointer before using it.
            emit api->threadUpdated(ThreadPtr());
            qDebug() << "Thread top updated";
        },
        std::move(onAnswer), std::move(onError));
}

void ThreadApi::updateMute(const QString &threadUid, bool mute, AnswerCallback onAnswer, ErrorCallback onError)
{
    postAction(
        QStringLiteral("/update/mute"),
        QJsonObject{{QStringLiteral("uid"), threadUid}, {QStringLiteral("mute"), mute}},
        "Failed to update thread mute:", "Update thread mute network error:",
        [](ThreadApi *api) {
            // A null thread here too: listeners cannot tell a mute change from a top change by the
            // signal alone.
            emit api->threadUpdated(ThreadPtr());
            qDebug() << "Thread mute updated";
        },
        std::move(onAnswer), std::move(onError));
}

// onSuccess gets a thread only from an accepted reply. Refusals and network errors both end in
// onError, so it is captured by the reply handler and also copied into the network handler.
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
            // Reached only after the success test. An accepted reply with empty data still gives a
            // non-null thread, built from an empty object.
            const ThreadPtr thread = readThread(api->getResponseData(reply));
            logInfo(QStringLiteral("成功获取会话详情: uid=%1, title=%2, type=%3")
                        .arg(thread->uid, thread->title, thread->getTypeString()));
            if (onSuccess)
                onSuccess(thread);
        },
        sinkNetworkError(QStringLiteral("获取会话详情网络错误: %1"), onError));
}

// Refusals and network errors both reach onError, which lets the caller tell a failure from a true
// count of 0.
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
            // A missing or non-numeric "count" reads as 0, so accepted data of {} calls
            // onSuccess(0).
            const int count = api->getResponseData(reply).value(QLatin1String("count")).toInt();
            qDebug() << "Thread unread count:" << count;
            if (onSuccess)
                onSuccess(count);
        },
        streamNetworkError("Get thread unread count network error:", onError));
}

// Data without "content", or with a "content" that is no array, gives an empty list. verbose
// changes the logging only, not the result.
QList<ThreadPtr> ThreadApi::parseThreadList(const QJsonObject &data, bool verbose) const
{
    QList<ThreadPtr> threads;
    if (data.contains(QLatin1String("content"))) {
        const QJsonArray content = data.value(QLatin1String("content")).toArray();
        if (verbose)
            logDebug(QStringLiteral("解析会话数据: content数组长度=%1").arg(content.size()));
        // Each array element gives one entry in the same order. An element that is no object is
        // read as an empty one, not skipped, so the list is as long as the array.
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

// Asks for the first 50 threads only and does not follow further pages. A refusal reaches
// onSuccess as an empty list, just like an account without threads; onError hears of network
// errors only.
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
            // Logged before the success test so that refused replies show their code too. A reply
            // without a "code" is logged as 0.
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
        sinkNetworkError(QStringLiteral("获取会话列表网络错误: %1"), onError));
}

// The same endpoint and fixed first page of 50 as getThreads, narrowed by "type". Refusals are
// again reported as an empty list, but the threads are not logged one by one.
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
        streamNetworkError("Get threads by type network error:", onError));
}

// Shared path of the paged queries; lines supplies the log texts that differ between them. A
// refusal is handed to onSuccess as a page with failed set, so that callback must test the flag
// before it trusts the list. onError is for network errors.
void ThreadApi::requestPage(Method method, const QString &subPath, const QUrlQuery &query,
                            const QJsonObject &body, PageLines lines, PageCallback onSuccess,
                            ErrorCallback onError)
{
    // Copied before the call because lines is moved into the reply handler. Arguments are
    // evaluated in no fixed order, so reading lines.network beside that move could find it already
    // emptied.
    const QString networkLine = lines.network;
    send<ThreadApi>(
        method, m_prefix + subPath, query, body,
        [lines = std::move(lines), onSuccess](ThreadApi *api, const QJsonObject &reply) {
            if (lines.logsReplyCode)
                logDebug(QStringLiteral("收到响应: code=%1").arg(reply.value(QLatin1String("code")).toInt()));
            if (!api->isResponseSuccess(reply)) {
                const QString message = api->getResponseMessage(reply);
                logError(lines.failed.arg(message));
                if (onSuccess)
                    onSuccess(refusedPage(message));
                return;
            }
            const ThreadPageResult page = parsePageResult(api->getResponseData(reply));
            // succeeded is called without a test, so each set of lines must bring a function for
            // it.
            logInfo(lines.succeeded(page));
            if (onSuccess)
                onSuccess(page);
        },
        sinkNetworkError(networkLine, std::move(onError)));
}

// Reads its paging values from pageNumber and pageSize but sends them as "page" and "size". Pages
// count as the service counts them; nothing is shifted here.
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
    // Leaves empty texts out of the query instead of sending "orgUid=" with no value. It holds
    // query by reference, which is fine as it is used only inside this method.
    const auto addText = [&query](const char *key, const QString &value) {
        if (!value.isEmpty())
            query.addQueryItem(QLatin1String(key), value);
    };
    addText("orgUid", request.orgUid);
    addText("searchText", request.searchText);
    addText("sortBy", request.sortBy);
    addText("sortDirection", request.sortDirection);
    // Sent in both cases, so a false is stated outright and not left to the service's default.
    query.addQueryItem(QStringLiteral("mergeByTopic"),
                       request.mergeByTopic ? QStringLiteral("true") : QStringLiteral("false"));
    // The values are matched by position: refusal line, network line, success formatter, then the
    // switch that makes requestPage log the reply code.
    PageLines lines{QStringLiteral("查询会话失败: %1"), QStringLiteral("查询会话网络错误: %1"),
                    [](const ThreadPageResult &page) {
                        return QStringLiteral("成功查询会话: count=%1, total=%2, isFirst=%3, isLast=%4")
                            .arg(page.threads.size())
                            .arg(page.totalElements)
                            .arg(page.first ? 1 : 0)
                            .arg(page.last ? 1 : 0);
                    },
                    true};
    requestPage(Method::Get, QStringLiteral("/query"), query, QJsonObject(), std::move(lines),
                std::move(onSuccess), std::move(onError));
}

// Sends neither page nor size, so the service decides how much comes back. The log sets the count
// received beside the total for that reason.
void ThreadApi::getJoinedThreads(PageCallback onSuccess, ErrorCallback onError)
{
    logInfo(QStringLiteral("获取已加入的会话"));
    PageLines lines{QStringLiteral("获取已加入会话失败: %1"), QStringLiteral("获取已加入会话网络错误: %1"),
                    [](const ThreadPageResult &page) {
                        return QStringLiteral("成功获取已加入会话: count=%1, total=%2")
                            .arg(page.threads.size())
                            .arg(page.totalElements);
                    }};
    requestPage(Method::Get, QStringLiteral("/user/topics"), QUrlQuery(), QJsonObject(),
                std::move(lines), std::move(onSuccess), std::move(onError));
}

// The request travels as the JSON body of a POST, so toJson() decides its keys here, not the query
// items built in queryThreads.
void ThreadApi::getQueuingThreads(const ThreadQueryRequest &request, PageCallback onSuccess,
                                  ErrorCallback onError)
{
    logInfo(QStringLiteral("获取排队中的会话: page=%1, size=%2").arg(request.pageNumber).arg(request.pageSize));
    PageLines lines{QStringLiteral("获取排队会话失败: %1"), QStringLiteral("获取排队会话网络错误: %1"),
                    [](const ThreadPageResult &page) {
                        return QStringLiteral("成功获取排队会话: count=%1, total=%2")
                            .arg(page.threads.size())
                            .arg(page.totalElements);
                    }};
    requestPage(Method::Post, QStringLiteral("/queuing"), QUrlQuery(), request.toJson(),
                std::move(lines), std::move(onSuccess), std::move(onError));
}

// Fields whose keys are absent keep the defaults of ThreadPageResult. Failure is not judged here:
// requestPage calls this only for accepted replies.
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
    // Two names are understood for the page index and "number" wins: with number 2 and pageNumber
    // 3 the result is 2.
    if (data.contains(QLatin1String("number")))
        page.number = data.value(QLatin1String("number")).toInt();
    else if (data.contains(QLatin1String("pageNumber")))
        page.number = data.value(QLatin1String("pageNumber")).toInt();
    if (data.contains(QLatin1String("first")))
        page.first = data.value(QLatin1String("first")).toBool();
    if (data.contains(QLatin1String("last")))
        page.last = data.value(QLatin1String("last")).toBool();
    // Worked out from the threads actually read, not from the reply. If "content" is missing, the
    // page is empty even when totalElements says 7.
    page.empty = page.threads.isEmpty();
    return page;
}

} // namespace Zorvanta
