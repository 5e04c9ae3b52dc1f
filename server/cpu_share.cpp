#include "cpu_share.h"

#include <chrono>

namespace ketrilon::server {

namespace {

qint64 floorSecond(qint64 ms)
{
    return ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
}

size_t slot(qint64 second)
{
    const qint64 n = CpuShare::windowSeconds;
    return size_t(((second % n) + n) % n);
}

} // namespace

void CpuShare::Add(qint64 account, double ms, qint64 nowMs)
{
    const qint64 second = floorSecond(nowMs);
    std::lock_guard<std::mutex> lock(mutex_);
    if (accounts_.size() >= maxAccounts && !accounts_.count(account)) {
        for (auto it = accounts_.begin(); it != accounts_.end();)
            it = second - it->second.second >= windowSeconds ? accounts_.erase(it) : std::next(it);
    }
    Recent& r = accounts_[account];
    if (second > r.second) {
        // the seconds since the last addition start empty
        if (second - r.second >= windowSeconds)
            r.ms.fill(0);
        else
            for (qint64 s = r.second + 1; s <= second; ++s)
                r.ms[slot(s)] = 0;
        r.second = second;
    }
    // a statement that ended a moment before the last one added (on another thread) counts in
    // its own second while that is still kept
    r.ms[slot(qMax(second, r.second - windowSeconds + 1))] += qMax(0.0, ms);
}

double CpuShare::sum(const Recent& r, qint64 second)
{
    if (second - r.second >= windowSeconds)
        return 0;
    double total = 0;
    // the seconds of the window that were added to: from the later of the window's start and
    // the oldest second kept, to the last one added
    for (qint64 s = qMax(second - windowSeconds + 1, r.second - windowSeconds + 1); s <= r.second; ++s)
        total += r.ms[slot(s)];
    return total;
}

double CpuShare::Used(qint64 account, qint64 nowMs) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = accounts_.find(account);
    return it == accounts_.end() ? 0 : sum(it->second, floorSecond(nowMs));
}

qint64 CpuShare::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace ketrilon::server
