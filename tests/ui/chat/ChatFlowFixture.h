#pragma once

#include "ChatPageAccess.h"
#include "MessageBubbleAccess.h"

#include "core/Config.h"
#include "core/LogSink.h"
#include "network/HttpClient.h"
#include "network/MessageApi.h"
#include "network/ThreadApi.h"
#include "platform/MemoryCredentialStore.h"
#include "support/HttpTestServer.h"
#include "support/SinkMessages.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <memory>

// Pieces of the chat page suites: the page behind real APIs talking to the local HTTP peer.
namespace ChatFlow {

// Once per test program: settings in a sandbox folder (made by the caller first), tokens in memory.
// The service addresses point at a closed local port: pictures the bubbles fetch on their own (a
// default avatar on the API base) must not look a name up or leave the machine.
inline void prepare()
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-chat-flow-test"));
    Zorvanta::Config::useCredentialStore(std::make_shared<Zorvanta::Platform::MemoryCredentialStore>());
    Zorvanta::Config::instance()->setApiUrl(QStringLiteral("http://127.0.0.1:9/api"));
    Zorvanta::Config::instance()->setMqttUrl(QStringLiteral("mqtt://127.0.0.1:9"));
}

inline Zorvanta::UserPtr user(const QString &uid, const QString &nickname = QStringLiteral("客服小王"),
                              const QString &username = QStringLiteral("agent.wang"))
{
    auto u = Zorvanta::UserPtr::create(uid);
    u->nickname = nickname;
    u->username = username;
    u->avatar = QStringLiteral("http://127.0.0.1:9/agent.png");
    u->setType(QStringLiteral("AGENT"));
    return u;
}

// One thread as the service sends it.
inline QJsonObject threadJson(const QString &uid, const QString &title = QString(),
                              const QString &topic = QString(), const QJsonObject &more = {})
{
    QJsonObject o{{"uid", uid},
                  {"title", title.isEmpty() ? QStringLiteral("会话 ") + uid : title},
                  {"topic", topic.isEmpty() ? QStringLiteral("org/agent/") + uid : topic},
                  {"type", "AGENT"}};
    for (auto it = more.begin(); it != more.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

// Threads "<prefix>0" .. "<prefix>(count-1)".
inline QJsonArray threadRange(const QString &prefix, int count)
{
    QJsonArray threads;
    for (int i = 0; i < count; ++i)
        threads.append(threadJson(prefix + QString::number(i)));
    return threads;
}

inline ZvTest::HttpReply threadPage(const QJsonArray &threads, int number, int total, bool last)
{
    return ZvTest::HttpReply::envelope(
        200, QJsonObject{{"content", threads}, {"totalElements", total}, {"number", number}, {"last", last}});
}

// One message as the service sends it.
inline QJsonObject messageJson(const QString &uid, const QString &text, const QString &createdAt,
                               const QString &senderUid = QStringLiteral("visitor-1"),
                               const QString &threadUid = QStringLiteral("t-1"))
{
    return QJsonObject{{"uid", uid},           {"type", "TEXT"},         {"status", "SENT"},
                       {"content", text},      {"createdAt", createdAt}, {"threadUid", threadUid},
                       {"userUid", senderUid}, {"userName", "访客"}};
}

inline ZvTest::HttpReply historyPage(const QJsonArray &messages)
{
    return ZvTest::HttpReply::envelope(200, QJsonObject{{"content", messages},
                                                        {"totalElements", messages.size()},
                                                        {"number", 0},
                                                        {"size", 50}});
}

// The delivery mark a bubble shows.
inline QString statusMark(MessageBubble *bubble)
{
    return MessageBubbleAccess(*bubble).statusLabel()->text();
}

inline const QString ThreadQueryPath = QStringLiteral("/api/v1/thread/query");
inline const QString ThreadDetailPath = QStringLiteral("/api/v1/thread/query/uid");
inline const QString HistoryPath = QStringLiteral("/api/v1/message/thread/uid");
inline const QString RestSendPath = QStringLiteral("/api/v1/message/rest/send");

// The chat page with a signed-in user, its thread and message APIs on the local HTTP peer.
struct Page
{
    ZvTest::HttpTestServer server;
    Zorvanta::HttpClient client;
    std::unique_ptr<Zorvanta::ThreadApi> threadApi;
    std::unique_ptr<Zorvanta::MessageApi> messageApi;
    std::unique_ptr<ChatPage> page;
    std::unique_ptr<ChatPageAccess> in;

    bool start(const QString &userUid = QStringLiteral("u-1"))
    {
        Zorvanta::LogSink::clear();
        if (!server.listen())
            return false;
        client.setBaseUrl(server.baseUrl());
        client.setAccessToken(QStringLiteral("tok"));
        threadApi = std::make_unique<Zorvanta::ThreadApi>(&client);
        messageApi = std::make_unique<Zorvanta::MessageApi>(&client);
        page = std::make_unique<ChatPage>();
        in = std::make_unique<ChatPageAccess>(*page);
        page->setThreadApi(threadApi.get());
        page->setMessageApi(messageApi.get());
        page->setCurrentUser(user(userUid));
        return true;
    }
    ~Page()
    {
        // The page first: its pending replies must not outlive the APIs' owner.
        in.reset();
        page.reset();
    }

    // Requests the peer saw on one path, in arrival order.
    QList<ZvTest::HttpRequestRecord> requestsTo(const QString &path) const
    {
        QList<ZvTest::HttpRequestRecord> seen;
        for (const ZvTest::HttpRequestRecord &r : server.requests()) {
            if (r.path == path)
                seen << r;
        }
        return seen;
    }
    bool waitForRequestsTo(const QString &path, int count, int timeoutMs = 10000) const
    {
        return QTest::qWaitFor([&] { return requestsTo(path).size() >= count; }, timeoutMs);
    }

    // Serves the first page and waits until the page took it.
    bool loadFirstPage(const QJsonArray &threads, int total, bool last)
    {
        server.route("GET", ThreadQueryPath, threadPage(threads, 0, total, last));
        in->loadThreads();
        return QTest::qWaitFor([&] { return !in->isLoadingMore(); }, 10000);
    }

    QStringList log() const { return ZvTest::sinkMessages(QStringLiteral("ChatPage")); }
};

} // namespace ChatFlow
