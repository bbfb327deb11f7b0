// Payload decode: an MQTT payload turned into a message record by the handler (protobuf,
// and the JSON fallback), against the generated protobuf parser alone.
#include "BenchRatios.h"

#include "mqtt/MqttMessageHandler.h"
#include "mqtt/ProtobufWrapper.h"
#include "proto/message.pb.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

using namespace Zorvanta;

namespace {

// Times the decoding of one chat message from its MQTT payload, once as protobuf and once as JSON.
// Both payloads are built from the constants below, so the two formats carry the same message. The
// handler benchmarks share runHandlerDecode and differ only in the bytes they pass, and the raw
// ones run the bare parsers on the same bytes. main divides the first by the second to show what
// the handler adds to parsing.
const QString Uid = QStringLiteral("5f0c1d2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f");
const QString Content = QStringLiteral(R"({"text":"您好，请问我的订单什么时候发货？订单号 20240305-118842"})");
const QString CreatedAt = QStringLiteral("2024-03-05 14:22:10");
const QString ThreadUid = QStringLiteral("7c6b5a49-3827-4615-a4b3-c2d1e0f9a8b7");
const QString Topic = QStringLiteral("org/agent/7c6b5a4938274615a4b3c2d1e0f9a8b7");
const QString UserUid = QStringLiteral("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d");
const QString Avatar = QStringLiteral("https://cdn.example.test/avatars/1a2b3c4d.png");

// The arguments are matched by position and nearly all are strings, so the compiler would not
// notice two that were swapped.
QByteArray protobufPayload()
{
    ProtobufWrapper wrapper;
    return wrapper.serializeMessage(Uid, QStringLiteral("TEXT"), Content, QStringLiteral("SENT"), CreatedAt,
                                    ThreadUid, Topic, QStringLiteral("AGENT"), UserUid, QStringLiteral("访客 0412"),
                                    Avatar, QStringLiteral("VISITOR"), QStringLiteral("WEB"), QString());
}

// Here the thread and user fields sit in nested objects, and the values are those given to
// serializeMessage above.
QByteArray jsonPayload()
{
    const QJsonObject json{
        {"uid", Uid},
        {"type", "TEXT"},
        {"status", "SENT"},
        {"createdAt", CreatedAt},
        {"channel", "WEB"},
        {"content", Content},
        {"thread", QJsonObject{{"uid", ThreadUid}, {"topic", Topic}, {"type", "AGENT"}}},
        {"user", QJsonObject{{"uid", UserUid}, {"nickname", QStringLiteral("访客 0412")}, {"avatar", Avatar},
                             {"type", "VISITOR"}}},
    };
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

void BM_RawParseFromArray(benchmark::State &state)
{
    const QByteArray payload = protobufPayload();
    for (auto _ : state) {
        // Created inside the loop, so every parse pays for a new message object and its strings.
        zorvanta::protobuf::Message message;
        const bool ok = message.ParseFromArray(payload.constData(), int(payload.size()));
        benchmark::DoNotOptimize(ok);
        // Uses a parsed field, so the compiler cannot treat the result as unused.
        benchmark::DoNotOptimize(message.uid().data());
    }
    state.counters["msgs/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RawParseFromArray);

void BM_RawJsonParse(benchmark::State &state)
{
    const QByteArray payload = jsonPayload();
    for (auto _ : state) {
        const QJsonDocument doc = QJsonDocument::fromJson(payload);
        benchmark::DoNotOptimize(doc.isObject());
    }
    state.counters["msgs/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RawJsonParse);

// Building the handler and the payload stays outside the loop, so only deserializeMessage is
// timed.
void runHandlerDecode(benchmark::State &state, const QByteArray &payload)
{
    MqttMessageHandler handler(nullptr);
    for (auto _ : state) {
        const MessagePtr message = handler.deserializeMessage(payload);
        // Both payloads carry Uid, so one comparison shows that a message came out of either
        // format. Without it a failed decode could pass for a fast one.
        if (message->uid != Uid) {
            state.SkipWithError("payload did not decode");
            return;
        }
    }
    // One message per iteration, so the rate is simply iterations per second.
    state.counters["msgs/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_HandlerDecode_Protobuf(benchmark::State &state)
{
    runHandlerDecode(state, protobufPayload());
}
BENCHMARK(BM_HandlerDecode_Protobuf);

// Makes the same call as the protobuf case, with no hint of the format: the handler has to find
// out from the bytes.
void BM_HandlerDecode_JsonFallback(benchmark::State &state)
{
    runHandlerDecode(state, jsonPayload());
}
BENCHMARK(BM_HandlerDecode_JsonFallback);

} // namespace

int main(int argc, char **argv)
{
    // The JSON decode appears twice: against ParseFromArray it shows the price of the format,
    // against QJsonDocument the part that is not JSON parsing.
    return ZvBench::runWithRatios(
        argc, argv,
        {
            {"handler decode, protobuf vs ParseFromArray", "BM_HandlerDecode_Protobuf", "BM_RawParseFromArray"},
            {"handler decode, JSON vs ParseFromArray", "BM_HandlerDecode_JsonFallback", "BM_RawParseFromArray"},
            {"handler decode, JSON vs QJsonDocument", "BM_HandlerDecode_JsonFallback", "BM_RawJsonParse"},
        });
}
