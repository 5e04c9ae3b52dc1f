#pragma once
// What the benchmarks report: the median and best of their runs, the peak memory.

#include <algorithm>
#include <sys/resource.h>
#include <vector>

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline double best(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// The peak resident memory in KB of this process (RUSAGE_SELF) or of its ended children
// (RUSAGE_CHILDREN: the largest of them).
inline long peakKb(int who = RUSAGE_SELF)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_maxrss;
}
