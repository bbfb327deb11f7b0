// Incoming MQTT framing: a stream of PUBLISH packets cut into reads of a fixed size and
// taken apart by the stream decoder, as the client does with every socket read.
#include "BenchRatios.h"

#include "mqtt/MqttPacket.h"
#include "mqtt/MqttStreamDecoder.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include <cstdlib>

using Zorvanta::MqttPacket;
using Zorvanta::MqttStreamDecoder;

namespace {

// Times the splitting of a byte stream into PUBLISH packets by MqttStreamDecoder, with the topic
// and payload of each packet then parsed out. The stream is built before the clock starts and fed
// in chunks of the size given by the benchmark's first argument. main pairs each read size at N
// and 2N packets: if the cost grows in line with the stream the ratio is about 2, while a decoder
// that moved its whole buffer for each packet would go well above it.
constexpr int PayloadSize = 200;
const int Packets = ZvBench::sized(20000, 200);
constexpr int OneBuffer = 0; // read size meaning "the whole stream in one read"

// Encodes one packet and repeats it, so the reserved size is exact and the stream grows without
// reallocation.
QByteArray publishStream(int count)
{
    const QString topic = QStringLiteral("org/agent/0f8b6c2e4d1a4b7e9c3d5e6f7a8b9c0d");
    QByteArray payload(PayloadSize, 'x');
    QByteArray stream;
    const QByteArray one = MqttPacket::publish(topic, payload, 0, false, 0);
    stream.reserve(one.size() * count);
    for (int i = 0; i < count; ++i)
        stream.append(one);
    return stream;
}

void BM_Framing(benchmark::State &state)
{
    const qsizetype readSize = qsizetype(state.range(0));
    const int count = int(state.range(1));
    const QByteArray stream = publishStream(count);

    for (auto _ : state) {
        // A new decoder for each iteration, so no buffered bytes carry over from the last one.
        MqttStreamDecoder decoder;
        int packets = 0;
        qsizetype payloadBytes = 0;
        qsizetype offset = 0;
        while (offset < stream.size()) {
            // The last chunk is cut to what is left: 2500 bytes in reads of 1024 give 1024, 1024
            // and 452. OneBuffer is 0 and needs its own case, as a chunk of 0 would never move the
            // offset on.
            const qsizetype chunk = readSize == OneBuffer ? stream.size() : qMin(readSize, stream.size() - offset);
            decoder.append(stream.constData() + offset, chunk);
            offset += chunk;
            // One read can complete several packets or none, so the decoder is drained until it
            // returns something other than a packet.
            for (;;) {
                MqttStreamDecoder::Result result = decoder.next();
                if (result.status != MqttStreamDecoder::Status::Packet)
                    break;
                QString topic;
                QByteArray payload;
                MqttPacket::parsePublish(result.packet.body, &topic, &payload);
                payloadBytes += payload.size();
                ++packets;
            }
        }
        // A status other than Packet ends the inner loop without a word, so this count is what
        // reveals a packet that did not come out.
        if (packets != count) {
            state.SkipWithError("decoder lost packets");
            return;
        }
        benchmark::DoNotOptimize(payloadBytes);
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["packets/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate);
}

// Read size, then packet count: N and 2N for every read size.
BENCHMARK(BM_Framing)
    ->ArgNames({"read", "packets"})
    ->Args({1024, Packets})
    ->Args({1024, 2 * Packets})
    ->Args({64 * 1024, Packets})
    ->Args({64 * 1024, 2 * Packets})
    ->Args({OneBuffer, Packets})
    ->Args({OneBuffer, 2 * Packets})
    ->Unit(benchmark::kMillisecond);

// Must match the name the library builds from ArgNames and Args, such as
// "BM_Framing/read:1024/packets:20000".
std::string name(int readSize, int count)
{
    return "BM_Framing/read:" + std::to_string(readSize) + "/packets:" + std::to_string(count);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<ZvBench::Comparison> comparisons;
    for (int readSize : {1024, 64 * 1024, OneBuffer}) {
        const std::string reads = readSize == OneBuffer ? "one buffer" : std::to_string(readSize / 1024) + " KiB reads";
        comparisons.push_back({"framing, " + reads + ": 2N vs N (expect 2)", name(readSize, 2 * Packets),
                               name(readSize, Packets)});
    }
    comparisons.push_back({"framing, 1 KiB reads vs one buffer", name(1024, Packets), name(OneBuffer, Packets)});
    return ZvBench::runWithRatios(argc, argv, comparisons);
}
