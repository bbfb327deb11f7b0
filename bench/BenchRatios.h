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
};

// Runs the selected benchmarks with the console reporter, then prints one line per
// comparison: both CPU times per iteration and subject / baseline. Returns main's exit code.
int runWithRatios(int argc, char **argv, const std::vector<Comparison> &comparisons);

} // namespace ZvBench
