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

// Runs go in rounds, so that the client and its peer (curl) meet the same machine: `runs`
// client runs in blocks of `block`, each block followed by the peer's round. The first client
// run of a block is not counted (it pays for what came before it). `clientRun(counted)` is one
// client run, `peerRound()` one round of the peer; each says false when it failed.
template <class ClientRun, class PeerRound>
bool runRounds(int runs, int block, ClientRun&& clientRun, PeerRound&& peerRound)
{
    for (int done = 0; done < runs; done += block) {
        for (int i = 0; i <= block; ++i)
            if (!clientRun(i > 0))
                return false;
        if (!peerRound())
            return false;
    }
    return true;
}

// The peak resident memory in KB of this process (RUSAGE_SELF) or of its ended children
// (RUSAGE_CHILDREN: the largest of them).
inline long peakKb(int who = RUSAGE_SELF)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_maxrss;
}
