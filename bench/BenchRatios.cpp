#include "BenchRatios.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>
#include <map>
#include <set>
#include <string>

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
            if (run.error_occurred)
                continue;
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

int runWithRatios(int argc, char **argv, const std::vector<Comparison> &comparisons)
{
    // By default five repetitions in random order, shown as their statistics, so a busy spell
    // of a shared machine spreads over all benchmarks instead of landing on one. Flags on the
    // command line come later and so win.
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    std::string aggregatesOnly = "--benchmark_display_aggregates_only=true";
    std::vector<char *> args{argv[0], repetitions.data(), interleaving.data(), aggregatesOnly.data()};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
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

    std::printf("\n%-52s %12s %14s %14s %8s\n", "ratio (figure / baseline figure)", "measure", "figure",
                "baseline", "ratio");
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
            if (!counterOf(c.subject, &subject) || !counterOf(c.baseline, &baseline))
                continue;
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", subject);
            shownSubject = text;
            std::snprintf(text, sizeof text, "%.1f", baseline);
            shownBaseline = text;
        } else {
            const std::map<std::string, double> &times = c.wallTime ? reporter.wallTimeNs : reporter.cpuTimeNs;
            const auto s = times.find(c.subject);
            const auto b = times.find(c.baseline);
            // A filter may have left one side out.
            if (s == times.end() || b == times.end())
                continue;
            subject = s->second;
            baseline = b->second;
            shownSubject = humanTime(subject);
            shownBaseline = humanTime(baseline);
        }
        const std::string measure = !c.counter.empty() ? c.counter : c.wallTime ? "wall time" : "CPU time";
        std::printf("%-52s %12s %14s %14s %8.2f\n", c.label.c_str(), measure.c_str(), shownSubject.c_str(),
                    shownBaseline.c_str(), subject / baseline);
    }
    std::fflush(stdout);
    return 0;
}

} // namespace ZvBench
