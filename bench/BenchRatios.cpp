#include "BenchRatios.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>
#include <map>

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

// Prints as the console reporter does and keeps each run's real time for the ratios.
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
            // With repetitions the mean stands for the family; a single run stands for itself.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean")
                continue;
            std::string name = run.run_name.str();
            realTimeNs[name] = toNanoseconds(run.GetAdjustedRealTime(), run.time_unit);
        }
    }

    std::map<std::string, double> realTimeNs;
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    // Colour only on a terminal, so a saved run stays readable.
    RecordingReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                     : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-44s %14s %14s %8s\n", "ratio (time / baseline time)", "time", "baseline", "ratio");
    for (const Comparison &c : comparisons) {
        const auto subject = reporter.realTimeNs.find(c.subject);
        const auto baseline = reporter.realTimeNs.find(c.baseline);
        // A filter may have left one side out.
        if (subject == reporter.realTimeNs.end() || baseline == reporter.realTimeNs.end())
            continue;
        std::printf("%-44s %14s %14s %8.2f\n", c.label.c_str(), humanTime(subject->second).c_str(),
                    humanTime(baseline->second).c_str(), subject->second / baseline->second);
    }
    std::fflush(stdout);
    return 0;
}

} // namespace ZvBench
