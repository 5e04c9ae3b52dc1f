#pragma once
// The processor time each account's SQL statements took in the last seconds, so that an account
// that uses far more than its share of the SQL threads is told apart from the workstations that
// use them as workstations do. A workstation listing its register every few seconds uses well
// under 100 ms of processor in 20 s, an MO of ten such workstations at one login under a second;
// the default share of two seconds within twenty (a tenth of one SQL thread) is passed by one
// hostile statement that runs for seconds. What passing it costs is small for the others: the
// account's statements not known to be light wait until it is back under its share, and those
// that take 250 ms of processor or more are moved to the lowest priority (FairQueue); its lists
// and searches are never held back.

#include <QtGlobal>
#include <array>
#include <map>
#include <mutex>

namespace ketrilon::server {

class CpuShare
{
public:
    static constexpr int windowSeconds = 20;

    // An account is over its share once its statements took more than `shareMs` of processor
    // time within the last windowSeconds; 0: never.
    explicit CpuShare(double shareMs) : shareMs_(shareMs) {}

    // `ms` of processor time of one of the account's statements, ended at `nowMs`.
    void Add(qint64 account, double ms, qint64 nowMs);
    // The processor time of the account's statements that ended within the window before `nowMs`.
    double Used(qint64 account, qint64 nowMs) const;
    // Over its share, with `runningMs` more of a statement still running.
    bool Over(qint64 account, qint64 nowMs, double runningMs = 0) const
    {
        return shareMs_ > 0 && Used(account, nowMs) + runningMs > shareMs_;
    }

    // Milliseconds of a steady clock, for `nowMs`.
    static qint64 NowMs();

    static constexpr size_t maxAccounts = 4096; // past it, the accounts quiet for a window are forgotten

private:
    struct Recent
    {
        qint64 second = 0;                       // the last second anything was added
        std::array<double, windowSeconds> ms{}; // by second, modulo the window
    };
    static double sum(const Recent& r, qint64 second);

    const double shareMs_;
    mutable std::mutex mutex_;
    std::map<qint64, Recent> accounts_;
};

} // namespace ketrilon::server
