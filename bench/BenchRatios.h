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

// Runs the selected benchmarks with the console reporter, then prints one line per
// comparison: both times per iteration (CPU, or wall where asked) or both counter values, and
// subject / baseline. Returns main's exit code.
int runWithRatios(int argc, char **argv, const std::vector<Comparison> &comparisons);

} // namespace ZvBench
