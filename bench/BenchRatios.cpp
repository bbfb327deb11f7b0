#include "BenchRatios.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ZvBench {

namespace {

double toNanoseconds(double value, benchmark::TimeUnit unit)
{
    switch (unit) {
    case benchmark::kSecond: return value * 1e9;
    case benchmark::kMillisecond: return value * 1e6;
    case benchmark::kMicrosecond: return value * 1e3;
    case benchmark::kNanosecond: return value;
    }
    return value;
}

// Prints as the console reporter does and keeps each run's CPU time for the ratios: every
// benchmark here runs on one thread, and CPU time does not count the moments a busy machine
// gave to others.
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    explicit RecordingReporter(OutputOptions options)
        : ConsoleReporter(options)
    {
    }

    void ReportRuns(const std::vector<Run> &reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run &run : reports) {
            if (run.error_occurred) {
                failures.insert(run.benchmark_name() + ": " + run.error_message);
                continue;
            }
            // The median of the repetitions stands for the benchmark: one run disturbed by the
            // rest of a shared machine must not decide a ratio.
            const std::string name = run.run_name.str();
            const double cpuNs = toNanoseconds(run.GetAdjustedCPUTime(), run.time_unit);
            const double wallNs = toNanoseconds(run.GetAdjustedRealTime(), run.time_unit);
            const auto keep = [&] {
                cpuTimeNs[name] = cpuNs;
                wallTimeNs[name] = wallNs;
                for (const auto &[counterName, counter] : run.counters)
                    counters[name][counterName] = counter.value;
            };
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    keep();
                    fromMedian.insert(name);
                }
            } else if (!fromMedian.count(name)) {
                keep();
            }
        }
    }

    std::map<std::string, double> cpuTimeNs;
    std::map<std::string, double> wallTimeNs;
    std::map<std::string, std::map<std::string, double>> counters;
    std::set<std::string> fromMedian;
    std::set<std::string> failures; // once for all repetitions
};

std::string humanTime(double ns)
{
    char text[32];
    if (ns >= 1e9)
        std::snprintf(text, sizeof text, "%.3f s", ns / 1e9);
    else if (ns >= 1e6)
        std::snprintf(text, sizeof text, "%.3f ms", ns / 1e6);
    else if (ns >= 1e3)
        std::snprintf(text, sizeof text, "%.3f us", ns / 1e3);
    else
        std::snprintf(text, sizeof text, "%.1f ns", ns);
    return text;
}

} // namespace

bool shortRun()
{
    const char *value = std::getenv("ZV_BENCH_SHORT");
    return value && *value && std::strcmp(value, "0") != 0;
}

int sized(int full, int small)
{
    return shortRun() ? small : full;
}

int runWithRatios(int argc, char **argv, const std::vector<Comparison> &comparisons)
{
    // By default five repetitions in random order, shown as their statistics, so a busy spell
    // of a shared machine spreads over all benchmarks instead of landing on one; the short run
    // takes one iteration of each. Flags on the command line come later and so win.
    std::vector<std::string> defaults;
    if (shortRun())
        defaults = {"--benchmark_min_time=0", "--benchmark_repetitions=1"};
    else
        defaults = {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
                    "--benchmark_display_aggregates_only=true"};
    std::vector<char *> args{argv[0]};
    for (std::string &flag : defaults)
        args.push_back(flag.data());
    bool filtered = false;
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
        filtered = filtered || std::strncmp(argv[i], "--benchmark_filter", 18) == 0;
    }
    int count = int(args.size());
    args.push_back(nullptr);

    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;

    // Colour only on a terminal, so a saved run stays readable.
    RecordingReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                     : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    if (shortRun())
        std::printf("\nShort run: small sizes, one iteration each; the figures below mean nothing.\n");
    std::printf("\n%-52s %12s %14s %14s %8s\n", "ratio (figure / baseline figure)", "measure", "figure",
                "baseline", "ratio");
    std::vector<std::string> missing;
    for (const Comparison &c : comparisons) {
        double subject = 0;
        double baseline = 0;
        std::string shownSubject;
        std::string shownBaseline;
        if (!c.counter.empty()) {
            const auto counterOf = [&](const std::string &name, double *value) {
                const auto run = reporter.counters.find(name);
                if (run == reporter.counters.end() || !run->second.count(c.counter))
                    return false;
                *value = run->second.at(c.counter);
                return true;
            };
            if (!counterOf(c.subject, &subject) || !counterOf(c.baseline, &baseline)) {
                missing.push_back(c.label + " (" + c.subject + ", " + c.baseline + ")");
                continue;
            }
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", subject);
            shownSubject = text;
            std::snprintf(text, sizeof text, "%.1f", baseline);
            shownBaseline = text;
        } else {
            const std::map<std::string, double> &times = c.wallTime ? reporter.wallTimeNs : reporter.cpuTimeNs;
            const auto s = times.find(c.subject);
            const auto b = times.find(c.baseline);
            if (s == times.end() || b == times.end()) {
                missing.push_back(c.label + " (" + c.subject + ", " + c.baseline + ")");
                continue;
            }
            subject = s->second;
            baseline = b->second;
            shownSubject = humanTime(subject);
            shownBaseline = humanTime(baseline);
        }
        const std::string measure = !c.counter.empty() ? c.counter : c.wallTime ? "wall time" : "CPU time";
        std::printf("%-52s %12s %14s %14s %8.2f\n", c.label.c_str(), measure.c_str(), shownSubject.c_str(),
                    shownBaseline.c_str(), subject / baseline);
    }
    // On standard output, beside the table: the benchmark runs keep standard error for the
    // pages' log lines, which nobody reads.
    int result = 0;
    for (const std::string &failure : reporter.failures) {
        std::printf("FAILED %s\n", failure.c_str());
        result = 1;
    }
    // A filter may have left one side out; without one, a figure that never came is a benchmark
    // that failed or a row naming one that no longer exists.
    if (!filtered) {
        for (const std::string &row : missing) {
            std::printf("FAILED no figure for the row \"%s\"\n", row.c_str());
            result = 1;
        }
    }
    std::fflush(stdout);
    return result;
}

} // namespace ZvBench
