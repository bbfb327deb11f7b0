#pragma once

#include "network/HttpClient.h"
#include "support/HttpTestServer.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <type_traits>

namespace ZvTest {

// How a value handed to a callback is written into a CallRecorder; specialise it in a suite for
// its result types.
template <typename T>
struct Describe;

template <>
struct Describe<bool>
{
    static QString text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
};

template <>
struct Describe<int>
{
    static QString text(int value) { return QString::number(value); }
};

// Every callback (and any signal a suite notes) of API calls as text, in arrival order:
// "ok <value>" for a success or result callback, "error <message>" for an error callback.
class CallRecorder
{
public:
    QStringList events;

    template <typename T>
    std::function<void(T)> ok()
    {
        return [this](T value) {
            events << QStringLiteral("ok ") + Describe<std::decay_t<T>>::text(value);
        };
    }
    std::function<void(const QString &)> error();
    void note(const QString &event) { events << event; }

    // Number of callback events so far (signals not counted).
    int outcomes() const;
    // Waits for the first callback, then a little longer so a second one would be seen too.
    bool settle(int timeoutMs = 10000) const;
    QString joined() const { return events.join(QLatin1Char('|')); }
};

// The three ways a call can end, for request tables: an accepted envelope, a refused one
// ({"code":500,"message":"busy"}), and a connection closed without an answer.
enum class ReplyKind { Accepted, Refused, TransportFailure };

// Adds the columns "index" (int), "reply" (HttpReply) and "kind" (int, a ReplyKind) and three
// rows per operation name: "<name> accepted", "<name> refused", "<name> transport failure".
void addReplyKindRows(const QList<const char *> &operationNames, const QJsonObject &acceptedReply);

class QtMessageCapture;

// Checks expected log lines, given as "L text" joined by '|'. L is the log-sink level (D, I, W
// or E, in the given category, looked up in sinkLines) or a Qt stream (d for debug, w for
// warning); a line matches when it contains the text. Returns the first expected line not
// found, or an empty text.
QString firstMissingLogLine(const QString &expected, const QString &category,
                            const QStringList &sinkLines, const QtMessageCapture &capture);

// A local HTTP server, an HTTP client pointed at it with the bearer token "tok", and one API
// object of the suite's class on that client. Header-only, so only suites that link the
// network library instantiate it.
template <typename Api>
class ApiFixture
{
public:
    bool start()
    {
        server = std::make_unique<HttpTestServer>();
        if (!server->listen())
            return false;
        client = std::make_unique<Zorvanta::HttpClient>();
        client->setBaseUrl(server->baseUrl());
        client->setAccessToken(QStringLiteral("tok"));
        api = std::make_unique<Api>(client.get());
        return true;
    }
    void stop()
    {
        api.reset();
        client.reset();
        server.reset();
    }

    std::unique_ptr<HttpTestServer> server;
    std::unique_ptr<Zorvanta::HttpClient> client;
    std::unique_ptr<Api> api;
};

} // namespace ZvTest
