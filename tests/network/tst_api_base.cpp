/*
 * Tests how the API base class reads reply envelopes, checks required fields and sends requests
 * whose handlers are tied to the life of the API object. Envelope and validation tests call it
 * directly with JSON literals and use no network. Send tests go through a probe subclass and a
 * real HTTP client to a local test server, and the handlers append what they receive to a list
 * owned by the test. Replies arrive asynchronously, so these tests spin the event loop until the
 * list or a signal spy fills.
 */
#include "core/LogSink.h"
#include "core/PeerText.h"
#include "network/ApiBase.h"
#include "network/HttpClient.h"
#include "support/HttpTestServer.h"
#include "support/SinkMessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace Zorvanta;
using ZvTest::HttpReply;
using ZvTest::HttpRequestRecord;
using ZvTest::HttpTestServer;

namespace {
// Text that does not parse, or whose root is not an object, becomes an empty object without any
// error, so a typo in a row looks like a reply with no keys.
QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// An API class that exposes the guarded send and records what its handlers were given.
class ProbeApi : public ApiBase
{
public:
    using ApiBase::ApiBase;
    using ApiBase::Method;

    // The handlers keep the raw events pointer, so the list must outlive any reply still under
    // way.
    void call(Method method, const QString &path, const QUrlQuery &query, const QJsonObject &body,
              QStringList *events)
    {
        // Both handlers receive the API object as an argument instead of capturing this. Each adds
        // one entry containing the object's name, which shows which handler ran and on which
        // object.
        send<ProbeApi>(
            method, path, query, body,
            [events](ProbeApi *api, const QJsonObject &reply) {
                *events << QString("reply %1 %2").arg(api->objectName()).arg(reply.value("code").toInt());
            },
            [events](ProbeApi *api, const QString &) { *events << "network error " + api->objectName(); });
    }

    // The message a refusal hands on: the envelope's, or the client's failure text.
    void callForMessage(const QString &path, QStringList *messages)
    {
        // Both handlers write to the same list, so a test sees the text whichever way the refusal
        // arrives.
        send<ProbeApi>(
            Method::Get, path, {}, {},
            [messages](ProbeApi *api, const QJsonObject &reply) { *messages << api->getResponseMessage(reply); },
            [messages](ProbeApi *, const QString &message) { *messages << message; });
    }
};
// The probe on a client of the local peer, which answers every request with one reply.
struct ProbePeer
{
    // Order matters: api is built with the address of client, so client must be constructed before
    // it and destroyed after it.
    HttpTestServer server;
    HttpClient client;
    ProbeApi api{&client};

    // Returns false if the server cannot listen; callers must check this before sending. The base
    // URL is read after listen() has succeeded.
    bool serve(const HttpReply &reply)
    {
        if (!server.listen())
            return false;
        // The reply is captured by value because the handler runs later, when the argument no
        // longer exists.
        server.setHandler([reply](const HttpRequestRecord &) { return reply; });
        client.setBaseUrl(server.baseUrl());
        return true;
    }
};
} // namespace

// Makes the enum usable as a test data column, and has to stand outside any namespace.
Q_DECLARE_METATYPE(ProbeApi::Method)

class ApiBaseTest : public QObject
{
    Q_OBJECT

private slots:
    void envelopeSuccess_data();
    void envelopeSuccess();
    void envelopeMessageAndData();
    void validateRequired_data();
    void validateRequired();
    void guardedSendUsesTheMethod_data();
    void guardedSendUsesTheMethod();
    void guardedSendDropsRepliesAfterTheApiIsGone();
    void refusalMessageIsBounded_data();
    void refusalMessageIsBounded();
    void aHugeMessageIsLoggedWithItsWholeLength();

private:
    // Declared before m_api, which takes its address. Tests using this pair only parse objects, so
    // no base URL is set.
    HttpClient m_client;
    ApiBase m_api{&m_client};
};

// A numeric code must be exactly 200. Without a code, statusCode decides: 200 and 204 pass, 300
// does not.
void ApiBaseTest::envelopeSuccess_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("success");
    QTest::newRow("code 200") << QByteArray(R"({"code":200})") << true;
    QTest::newRow("code 0") << QByteArray(R"({"code":0})") << false;
    QTest::newRow("code as text") << QByteArray(R"({"code":"200"})") << false;
    // A fraction must not be truncated to 200 and pass as success.
    QTest::newRow("code 200.5") << QByteArray(R"({"code":200.5})") << false;
    QTest::newRow("statusCode 204") << QByteArray(R"({"statusCode":204})") << true;
    QTest::newRow("statusCode 200") << QByteArray(R"({"statusCode":200})") << true;
    QTest::newRow("statusCode 300") << QByteArray(R"({"statusCode":300})") << false;
    // When both keys are present code decides, so the 200 in statusCode cannot rescue a 500.
    QTest::newRow("code wins over statusCode") << QByteArray(R"({"code":500,"statusCode":200})") << false;
    QTest::newRow("neither key") << QByteArray(R"({"message":"ok"})") << false;
    // An object with nothing but data has no status key and therefore does not count as success.
    QTest::newRow("array reply wrapped by the client") << QByteArray(R"({"data":[1,2]})") << false;
}

void ApiBaseTest::envelopeSuccess()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, success);
    QCOMPARE(m_api.isResponseSuccess(obj(json)), success);
}

void ApiBaseTest::envelopeMessageAndData()
{
    QCOMPARE(m_api.getResponseMessage(obj(R"({"message":"i18n.x"})")), QString("i18n.x"));
    const QString notText = m_api.getResponseMessage(obj(R"({"message":12})"));
    // A message that is present but not text gives an empty, non-null string, while a missing one
    // gives a null string. Callers can tell the two apart with isNull().
    QVERIFY(notText.isEmpty() && !notText.isNull());
    QVERIFY(m_api.getResponseMessage(obj(R"({"code":1})")).isNull());

    QCOMPARE(m_api.getResponseData(obj(R"({"data":{"a":1}})")), obj(R"({"a":1})"));
    // Data that is an array, a string or absent gives an empty object, so the result alone does
    // not show which case occurred.
    QVERIFY(m_api.getResponseData(obj(R"({"data":[1,2]})")).isEmpty());
    QVERIFY(m_api.getResponseData(obj(R"({"data":"x"})")).isEmpty());
    QVERIFY(m_api.getResponseData(obj(R"({})")).isEmpty());
}

void ApiBaseTest::validateRequired_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("message");
    // Keys are checked in list order and the first problem is reported: b is missing too, but the
    // message names a.
    QTest::newRow("first null, second missing") << QByteArray(R"({"a":null})") << QStringList{"a", "b"}
                                                << false << "Field 'a' cannot be null";
    QTest::newRow("first empty") << QByteArray(R"({"a":"","b":null})") << QStringList{"a", "b"} << false
                                 << "Field 'a' cannot be empty";
    QTest::newRow("missing") << QByteArray(R"({"a":"x"})") << QStringList{"a", "b"} << false
                             << "Missing required field: b";
    // 0 and false are real values, not empty ones. On success the message argument is left as it
    // was.
    QTest::newRow("zero and false pass") << QByteArray(R"({"a":0,"b":false})") << QStringList{"a", "b"}
                                         << true << "untouched";
    QTest::newRow("empty list") << QByteArray("{}") << QStringList{} << true << "untouched";
}

void ApiBaseTest::validateRequired()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, keys);
    QFETCH(bool, valid);
    QFETCH(QString, message);
    // The preset text reveals any write to the message on success.
    QString out = "untouched";
    QCOMPARE(m_api.validateRequired(obj(json), keys, out), valid);
    QCOMPARE(out, message);
}

void ApiBaseTest::guardedSendUsesTheMethod_data()
{
    QTest::addColumn<ProbeApi::Method>("method");
    QTest::addColumn<QByteArray>("seenMethod");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("event");
    // Query a=1 and body {"k":"v"} are passed to each call, so the rows show what each method
    // leaves out: GET drops the body, while POST and PUT drop the query.
    const HttpReply ok = HttpReply::json(200, QJsonObject{{"code", 200}});
    QTest::newRow("GET sends the query, no body")
        << ProbeApi::Method::Get << QByteArray("GET") << QByteArray("/p/x?a=1") << QByteArray() << ok
        << "reply probe 200";
    QTest::newRow("POST sends the body")
        << ProbeApi::Method::Post << QByteArray("POST") << QByteArray("/p/x") << QByteArray(R"({"k":"v"})")
        << ok << "reply probe 200";
    QTest::newRow("PUT sends the body")
        << ProbeApi::Method::Put << QByteArray("PUT") << QByteArray("/p/x") << QByteArray(R"({"k":"v"})")
        << ok << "reply probe 200";
    // The server records the request before closing the connection, so method and target can still
    // be compared.
    QTest::newRow("transport failure reaches the error handler")
        << ProbeApi::Method::Get << QByteArray("GET") << QByteArray("/p/x?a=1") << QByteArray()
        << HttpReply::closeWithoutAnswer() << "network error probe";
}

void ApiBaseTest::guardedSendUsesTheMethod()
{
    QFETCH(ProbeApi::Method, method);
    QFETCH(QByteArray, seenMethod);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(HttpReply, reply);
    QFETCH(QString, event);
    ProbePeer peer;
    QVERIFY(peer.serve(reply));
    peer.api.setObjectName("probe");
    QStringList events;
    QUrlQuery query;
    query.addQueryItem("a", "1");
    peer.api.call(method, "/p/x", query, QJsonObject{{"k", "v"}}, &events);
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1, 10000);
    // The wait above ends at the first event; this pause gives a wrongly repeated handler call
    // time to show up in the list.
    QTest::qWait(50);
    QCOMPARE(events, QStringList{event});
    // value(0) returns a default record if nothing was received, so the comparisons fail instead
    // of an index going out of range.
    const HttpRequestRecord seen = peer.server.requests().value(0);
    QCOMPARE(seen.method, seenMethod);
    QCOMPARE(seen.target, target);
    QCOMPARE(seen.body, body);
}

void ApiBaseTest::guardedSendDropsRepliesAfterTheApiIsGone()
{
    HttpTestServer server;
    QVERIFY(server.listen());
    // Both replies are held back, one a success and one an HTTP 500, so that each of the two
    // handler paths is pending when the API object goes away.
    server.setHandler([](const HttpRequestRecord &r) {
        return HttpReply::json(r.path == "/ok" ? 200 : 500, QJsonObject{{"code", 200}}).held();
    });
    HttpClient client;
    client.setBaseUrl(server.baseUrl());
    // The spy watches the client, which outlives the API object, because the handlers themselves
    // are expected to stay silent.
    QSignalSpy finished(&client, &HttpClient::requestFinished);
    QStringList events;
    auto *api = new ProbeApi(&client);
    api->call(ProbeApi::Method::Get, "/ok", {}, {}, &events);
    api->call(ProbeApi::Method::Post, "/fail", {}, {}, &events);
    // Deleting before both requests have reached the server would not test replies in flight. The
    // order has to be wait, delete, release.
    QVERIFY(server.waitForHeld(2));
    delete api;
    server.releaseAll();
    QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 2, 10000);
    // Two finished requests show that the replies came in; the pause then leaves time for a stray
    // handler before the list is checked for being empty.
    QTest::qWait(50);
    QCOMPARE(events, QStringList());
}

// A service's message reaches the caller cut like any peer text, however it refuses.
void ApiBaseTest::refusalMessageIsBounded_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QString>("message");
    // 1 << 19 is 524288 characters of one UTF-16 unit each, and at two bytes per unit that makes 1
    // MiB in a QString.
    const QString mebibyte = QStringLiteral("拒").repeated(1 << 19);
    // The cut keeps ShownUnits units and adds an ellipsis, so the result is one unit longer than
    // the bound.
    const QString bounded = mebibyte.left(PeerText::ShownUnits) + QStringLiteral("…");
    QTest::newRow("envelope refusal, 1 MiB message") << HttpReply::envelope(500, QJsonValue::Undefined, mebibyte) << bounded;
    QTest::newRow("HTTP 500, 1 MiB message") << HttpReply::json(500, QJsonObject{{"message", mebibyte}}) << bounded;
    QTest::newRow("HTTP 400, 1 MiB error") << HttpReply::json(400, QJsonObject{{"error", mebibyte}}) << bounded;
    // A text of exactly ShownUnits units must come through whole and without an ellipsis, which
    // catches an off-by-one in the cut.
    const QString edge = QStringLiteral("x").repeated(PeerText::ShownUnits);
    QTest::newRow("envelope refusal, message at the bound") << HttpReply::envelope(500, QJsonValue::Undefined, edge) << edge;
}

void ApiBaseTest::refusalMessageIsBounded()
{
    QFETCH(HttpReply, reply);
    QFETCH(QString, message);
    ProbePeer peer;
    QVERIFY(peer.serve(reply));
    QStringList messages;
    peer.api.callForMessage("/p/refused", &messages);
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 10000);
    // Sizes are compared first, so a message that was not cut fails with two short numbers.
    QCOMPARE(messages.first().size(), message.size());
    QCOMPARE(messages.first(), message);
}

// A page logs the message as it shows it, cut; the log names the message's whole length once,
// never the cut text's.
void ApiBaseTest::aHugeMessageIsLoggedWithItsWholeLength()
{
    const QString mebibyte = QStringLiteral("拒").repeated(1 << 20);
    // The sink outlives single tests, so earlier lines are cleared before counting.
    LogSink::clear();
    const QString shown = m_api.getResponseMessage(QJsonObject{{"code", 500}, {"message", mebibyte}});
    QCOMPARE(shown, PeerText::bounded(mebibyte));
    const QStringList lines = ZvTest::sinkMessages(QStringLiteral("API"));
    QCOMPARE(lines.size(), 1);
    // Matches a line ending in an ellipsis and a note giving the total number of characters, and
    // captures that number.
    static const QRegularExpression whole(QStringLiteral("…（共 (\\d+) 字符）$"));
    const QRegularExpressionMatch named = whole.match(lines.first());
    QVERIFY2(named.hasMatch(), qPrintable(lines.first().right(80)));
    // The total covers the whole log line: 18 units of prefix plus 1048576 of message give
    // 1048594. Both sides are converted to 64-bit integers because QCOMPARE needs matching types.
    QCOMPARE(named.captured(1).toLongLong(), qlonglong(QStringLiteral("Response message: ").size() + mebibyte.size()));

    // A message within the bound is the page's to log: nothing more is said of it.
    LogSink::clear();
    m_api.getResponseMessage(QJsonObject{{"code", 500}, {"message", QStringLiteral("拒绝")}});
    QCOMPARE(ZvTest::sinkMessages(QStringLiteral("API")), QStringList());
}

QTEST_GUILESS_MAIN(ApiBaseTest)
#include "tst_api_base.moc"
