#pragma once

#include "core/LogSink.h"
#include "network/HttpClient.h"
#include "support/HttpTestServer.h"
#include "support/QtMessageCapture.h"

#include <QJsonObject>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <functional>
#include <memory>
#include <type_traits>

// Shared pieces of the REST API suites. Header-only: it needs the network and core libraries,
// which only these suites link.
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

// What one HTTP client request reported, in the order it happened.
struct RequestOutcome
{
    int successes = 0;
    int errors = 0;
    QJsonObject object;
    QString message;
    QStringList events;

    int total() const { return successes + errors; }
    Zorvanta::HttpClient::SuccessCallback onSuccess()
    {
        return [this](const QJsonObject &o) {
            ++successes;
            object = o;
            events << QStringLiteral("success");
        };
    }
    Zorvanta::HttpClient::ErrorCallback onError()
    {
        return [this](const QString &m) {
            ++errors;
            message = m;
            events << QStringLiteral("error");
        };
    }
    // Waits for the first outcome, then a little longer so a second one would be seen too.
    bool settle(int timeoutMs = 10000) const
    {
        if (!QTest::qWaitFor([this] { return total() >= 1; }, timeoutMs))
            return false;
        QTest::qWait(100);
        return true;
    }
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
    std::function<void(const QString &)> error()
    {
        return [this](const QString &message) { events << QStringLiteral("error ") + message; };
    }
    void note(const QString &event) { events << event; }

    // Number of callback events so far (signals not counted).
    int outcomes() const
    {
        static const QRegularExpression callback(QStringLiteral("^(ok|error)( |$)"));
        return int(events.filter(callback).size());
    }
    // Waits for the first callback, then a little longer so a second one would be seen too.
    bool settle(int timeoutMs = 10000) const
    {
        if (!QTest::qWaitFor([this] { return outcomes() >= 1; }, timeoutMs))
            return false;
        QTest::qWait(100);
        return true;
    }
    QString joined() const { return events.join(QLatin1Char('|')); }
};

// The three ways a call can end, for request tables: an accepted envelope, a refused one
// ({"code":500,"message":"busy"}), and a connection closed without an answer.
enum class ReplyKind { Accepted, Refused, TransportFailure };

// Adds the columns "index" (int), "reply" (HttpReply) and "kind" (int, a ReplyKind) and three
// rows per operation name: "<name> accepted", "<name> refused", "<name> transport failure".
inline void addReplyKindRows(const QList<const char *> &operationNames,
                             const QJsonObject &acceptedReply)
{
    QTest::addColumn<int>("index");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<int>("kind");
    const HttpReply accepted = HttpReply::json(200, acceptedReply);
    const HttpReply refused = HttpReply::json(200, QJsonObject{{"code", 500}, {"message", "busy"}});
    for (int i = 0; i < operationNames.size(); ++i) {
        const char *name = operationNames.at(i);
        QTest::addRow("%s accepted", name) << i << accepted << int(ReplyKind::Accepted);
        QTest::addRow("%s refused", name) << i << refused << int(ReplyKind::Refused);
        QTest::addRow("%s transport failure", name)
            << i << HttpReply::closeWithoutAnswer() << int(ReplyKind::TransportFailure);
    }
}

// Checks expected log lines, given as "L text" joined by '|'. L is the log-sink level (D, I, W
// or E, in the given category, looked up in sinkLines) or a Qt stream (d for debug, w for
// warning, looked up in capture); a line matches when it contains the text. Returns the first
// expected line not found, or an empty text.
inline QString firstMissingLogLine(const QString &expected, const QString &category,
                                   const QStringList &sinkLines,
                                   const QtMessageCapture *capture = nullptr)
{
    for (const QString &line : expected.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        const QChar where = line.at(0);
        const QString text = line.mid(2);
        bool found = false;
        if (where == QLatin1Char('d') || where == QLatin1Char('w')) {
            found = capture
                    && capture->contains(where == QLatin1Char('d') ? QtDebugMsg : QtWarningMsg, text);
        } else {
            const QString level = where == QLatin1Char('D')   ? QStringLiteral("[DEBUG]")
                                  : where == QLatin1Char('I') ? QStringLiteral("[INFO]")
                                  : where == QLatin1Char('W') ? QStringLiteral("[WARN]")
                                                              : QStringLiteral("[ERROR]");
            const QString tag = QLatin1Char('[') + category + QLatin1Char(']');
            const QString escaped = text.toHtmlEscaped();
            for (const QString &sinkLine : sinkLines) {
                if (sinkLine.contains(level) && sinkLine.contains(tag) && sinkLine.contains(escaped)) {
                    found = true;
                    break;
                }
            }
        }
        if (!found)
            return line;
    }
    return QString();
}

// The request a table row must make the server see.
struct ExpectedRequest
{
    QByteArray method;
    QByteArray rawPath;
    QByteArray rawQuery; // exact query string
    QByteArray body;     // exact compact JSON; empty for none
};

// Compares a request with its row (QtTest failures; check QTest::currentTestFailed() after).
inline void verifyRequest(const HttpRequestRecord &seen, const ExpectedRequest &expected)
{
    QCOMPARE(seen.method, expected.method);
    QCOMPARE(seen.rawPath, expected.rawPath);
    QCOMPARE(seen.rawQuery, expected.rawQuery);
    QCOMPARE(seen.header("Authorization"), QByteArray("Bearer tok"));
    if (expected.body.isEmpty())
        QVERIFY(seen.body.isEmpty());
    else
        QCOMPARE(QJsonDocument::fromJson(seen.body).toJson(QJsonDocument::Compact), expected.body);
}

// One row of an API suite's request table: the call, the request, and per ReplyKind the
// callback events ("*" stands for the transport's message) and the log lines after sentLog.
template <typename Api>
struct ApiOperation
{
    const char *name;
    std::function<void(Api &, CallRecorder &)> call;
    ExpectedRequest request;
    QString events[3];
    QString sentLog;
    QString logs[3];
};

template <typename Api>
void addReplyKindRows(const QList<ApiOperation<Api>> &operations, const QJsonObject &acceptedReply)
{
    QList<const char *> names;
    for (const ApiOperation<Api> &op : operations)
        names << op.name;
    addReplyKindRows(names, acceptedReply);
}

// A local HTTP server, an HTTP client pointed at it with the bearer token "tok", and one API
// object of the suite's class on that client.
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

    // Runs one table row against the given reply and checks the request, the events in the
    // recorder (into which the suite may already note its signals) and the log lines.
    void run(const ApiOperation<Api> &op, const HttpReply &reply, ReplyKind kind,
             CallRecorder &recorder, const QString &logCategory)
    {
        server->setHandler([reply](const HttpRequestRecord &) { return reply; });
        QString transportMessage;
        QObject context;
        QObject::connect(client.get(), &Zorvanta::HttpClient::networkErrorOccurred, &context,
                         [&transportMessage](const QString &m) { transportMessage = m; });
        Zorvanta::LogSink::clear();
        QtMessageCapture capture;

        op.call(*api, recorder);
        QVERIFY2(recorder.events.isEmpty(), "an outcome arrived before the call returned");
        QVERIFY(recorder.settle());

        // Qt sends a request again once when the peer closed without a byte, so only the
        // first one is checked.
        QVERIFY(server->requestCount() >= 1);
        verifyRequest(server->requests().first(), op.request);
        if (QTest::currentTestFailed())
            return;

        QString expected = op.events[int(kind)];
        if (kind == ReplyKind::TransportFailure) {
            QVERIFY(!transportMessage.isEmpty());
            expected.replace(QLatin1Char('*'), transportMessage);
        }
        QCOMPARE(recorder.joined(), expected);

        QString logged = op.sentLog + QLatin1Char('|') + op.logs[int(kind)];
        if (kind == ReplyKind::TransportFailure)
            logged += QStringLiteral("|w Network Error:");
        QCOMPARE(firstMissingLogLine(logged, logCategory, Zorvanta::LogSink::lines(), &capture),
                 QString());
    }

    std::unique_ptr<HttpTestServer> server;
    std::unique_ptr<Zorvanta::HttpClient> client;
    std::unique_ptr<Api> api;
};

} // namespace ZvTest
