#pragma once

#include <string>
#include <vector>

namespace ZvBench {

// A figure and the baseline it is judged against, both by their full benchmark names
// (for example "BM_Framing/1024/20000").
struct Comparison
{
    std::string label;
    std::string subject;
    std::string baseline;
    // Wall time instead of CPU time, for work that waits (a commit waiting for the disk).
    bool wallTime = false;
    // A user counter of both benchmarks instead of a time (for example "KiB_per_item").
    std::string counter = {};
};

// The suite's short run (ZV_BENCH_SHORT set in the environment, which child processes inherit):
// every benchmark runs once on small sizes, so a benchmark that no longer runs to its end fails
// the suite. Its figures mean nothing.
bool shortRun();
// `full` in a real run, `small` in the short run. Read at static initialisation too, where the
// sizes are registered.
int sized(int full, int small);

// Runs the selected benchmarks with the console reporter, then prints one line per
// comparison: both times per iteration (CPU, or wall where asked) or both counter values, and
// subject / baseline. Returns main's exit code: 1 when a benchmark reported an error, or when
// no filter was given and a comparison lacks a figure, each named on standard output.
int runWithRatios(int argc, char **argv, const std::vector<Comparison> &comparisons);

} // namespace ZvBench
