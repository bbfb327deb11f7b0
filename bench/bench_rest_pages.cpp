// REST page decode: a reply body of 50 messages or 50 threads turned into records, as the
// message and thread APIs do with every page, against parsing the body alone.
#include "BenchRatios.h"

#include "network/PageResult.h"
#include "network/ThreadApi.h"
#include "network/ThreadPageResult.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

using namespace Zorvanta;

namespace {

// Times the step from a REST reply body to a page of records, for messages and for threads. The
// two body builders make 50 entries each and wrap them with envelope, and dataOf takes the
// wrapping off again as part of the timed work. The parse-only benchmarks run QJsonDocument on the
// same bytes, so the ratios in main show how much the building of records adds to parsing. The
// bodies are built before the loops and are not timed.
constexpr int PageSize = 50;

// Pads the index to eight digits: kind "msg" and 7 give "msg-00000007-4c5d-8e9f-0a1b2c3d4e5f".
QString uidFor(const char *kind, int i)
{
    return QStringLiteral("%1-%2-4c5d-8e9f-0a1b2c3d4e5f").arg(QLatin1String(kind)).arg(i, 8, 10, QLatin1Char('0'));
}

// Seven users repeat over the page, so entries 0, 7 and 14 carry the same one.
QJsonObject user(int i)
{
    return QJsonObject{{"uid", uidFor("user", i % 7)},
                       {"nickname", QStringLiteral("访客 %1").arg(i % 7)},
                       {"avatar", QStringLiteral("https://cdn.example.test/avatars/%1.png").arg(i % 7)},
                       {"type", "VISITOR"}};
}

// The page sits under "data", the key that dataOf reads back; the two have to agree.
QByteArray envelope(const QJsonObject &data)
{
    const QJsonObject body{{"code", 200}, {"message", "success"}, {"data", data}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// Text messages with a few images among them, content sent as JSON text as the service does.
QByteArray messagePageBody()
{
    QJsonArray content;
    for (int i = 0; i < PageSize; ++i) {
        // Picks 4, 9 and so on up to 49: 10 pictures and 40 texts in a page of 50.
        const bool image = i % 5 == 4;
        const QJsonObject body = image
            ? QJsonObject{{"url", QStringLiteral("https://cdn.example.test/images/%1.jpg").arg(i)}}
            : QJsonObject{{"text", QStringLiteral("第 %1 条消息：您好，请问我的订单什么时候发货？").arg(i)}};
        // The content is a JSON document stored as a string, so its quotes are escaped in the body
        // and parsing the body alone leaves it unparsed. The index gives the seconds of createdAt:
        // entry 7 gets 14:10:07.
        content.append(QJsonObject{
            {"uid", uidFor("msg", i)},
            {"type", image ? "IMAGE" : "TEXT"},
            {"status", "READ"},
            {"content", QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact))},
            {"createdAt", QStringLiteral("2024-03-05 14:%1:%2").arg(i / 60 + 10).arg(i % 60, 2, 10, QLatin1Char('0'))},
            {"threadUid", uidFor("thread", 1)},
            {"user", user(i)},
            {"extra", "{}"},
        });
    }
    // The totals fit together: 187 messages at 50 a page make 4 pages, and page 0 has a next page
    // but none before it.
    return envelope(QJsonObject{{"content", content},
                                {"totalPages", 4},
                                {"totalElements", 187},
                                {"number", 0},
                                {"size", PageSize},
                                {"hasNext", true},
                                {"hasPrevious", false}});
}

QByteArray threadPageBody()
{
    QJsonArray content;
    for (int i = 0; i < PageSize; ++i) {
        // The remainders keep the dates valid: the day runs from 1 to 9 behind its fixed 0, and
        // the minute from 10 to 59. The unread flag is set exactly when unreadCount is above 0.
        content.append(QJsonObject{
            {"uid", uidFor("thread", i)},
            {"type", i % 3 == 0 ? "WORKGROUP" : "AGENT"},
            {"status", i % 4 == 0 ? "QUEUEING" : "SERVICING"},
            {"topic", QStringLiteral("org/agent/%1").arg(uidFor("thread", i))},
            {"avatar", QStringLiteral("https://cdn.example.test/threads/%1.png").arg(i)},
            {"createdAt", QStringLiteral("2024-03-0%1 09:15:00").arg(i % 9 + 1)},
            {"updatedAt", QStringLiteral("2024-03-05 14:%1:00").arg(i % 50 + 10)},
            {"content", QStringLiteral("第 %1 个会话的最后一条消息").arg(i)},
            {"unreadCount", i % 4},
            {"unread", i % 4 != 0},
            {"top", i == 0},
            {"star", 0},
            {"agentUid", uidFor("agent", 1)},
            {"user", user(i)},
            {"tagList", QJsonArray{"售后", "VIP"}},
        });
    }
    // 123 threads make 3 pages of 50. This page tells its place with "first" and "last", where the
    // message page uses "hasNext" and "hasPrevious".
    return envelope(QJsonObject{{"content", content},
                                {"totalElements", 123},
                                {"totalPages", 3},
                                {"number", 0},
                                {"first", true},
                                {"last", false}});
}

// Qt returns an empty object when the body does not parse or "data" is missing, so a broken body
// does not stop here but shows up in the callers' size checks.
QJsonObject dataOf(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object().value(QLatin1String("data")).toObject();
}

// The document is created and destroyed in each iteration, so freeing it counts too, as it does in
// the full decodes.
void parseOnly(benchmark::State &state, const QByteArray &body)
{
    for (auto _ : state) {
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        benchmark::DoNotOptimize(doc.isObject());
    }
    // The bytes of all iterations together, from which the library works out the throughput.
    state.SetBytesProcessed(state.iterations() * body.size());
    state.counters["pages/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_JsonParse_MessagePage(benchmark::State &state)
{
    parseOnly(state, messagePageBody());
}
BENCHMARK(BM_JsonParse_MessagePage);

void BM_MessagePage(benchmark::State &state)
{
    const QByteArray body = messagePageBody();
    for (auto _ : state) {
        // The time covers parsing, unwrapping and building the records. Parsing has to stay inside
        // the loop, since the baseline measures it as well.
        const PageResult page = PageResult::fromJson(dataOf(body));
        // Compares against the number of entries written, so a page that lost entries is reported
        // as an error and not as a good time.
        if (page.content.size() != PageSize) {
            state.SkipWithError("page did not decode");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * body.size());
    state.counters["pages/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MessagePage);

void BM_JsonParse_ThreadPage(benchmark::State &state)
{
    parseOnly(state, threadPageBody());
}
BENCHMARK(BM_JsonParse_ThreadPage);

void BM_ThreadPage(benchmark::State &state)
{
    const QByteArray body = threadPageBody();
    for (auto _ : state) {
        // The thread page goes through the static parser of ThreadApi, so no API object is needed.
        const ThreadPageResult page = ThreadApi::parsePageResult(dataOf(body));
        if (page.threads.size() != PageSize) {
            state.SkipWithError("page did not decode");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * body.size());
    state.counters["pages/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ThreadPage);

} // namespace

int main(int argc, char **argv)
{
    // Each pair decodes the same body on both sides. A ratio of 1.5 would mean that unwrapping and
    // building the records take half as long again as parsing.
    return ZvBench::runWithRatios(argc, argv,
                                  {
                                      {"50-message page vs QJsonDocument", "BM_MessagePage", "BM_JsonParse_MessagePage"},
                                      {"50-thread page vs QJsonDocument", "BM_ThreadPage", "BM_JsonParse_ThreadPage"},
                                  });
}
