#pragma once
// Threads that run queued work fairly between accounts: each account's work in its order,
// accounts in turn, and no account on more than a share of the threads at once, so that one
// account's slow statements never hold every thread while others wait.
//
// An account that has used far more than its share of processor time (the owner decides, see
// CpuShare) has its long work moved out of the way: once a piece of its work has taken `afterMs`
// of processor time, its thread is set to the lowest priority (nice 19), so that it takes a processor
// only when no one else needs it, and leaves the pool when the work ends, a fresh thread at the
// ordinary priority taking its place at once. A thread cannot raise its priority back without
// privileges, hence the new thread. The owner is told of each piece moved (Demotion::moved), so
// that it can cut it short: at the lowest priority it would hold what it took (SQLite's memory,
// shared by all statements) for longer. An account runs at most its share of the threads at the
// ordinary priority and as much again moved, so that a colleague signed in with the same login
// still gets her list while one heavy statement of the account runs at the lowest priority, and
// statements sent many at once do not multiply. Short work is never moved, whoever sends it: a
// workstation's list of tens of milliseconds keeps its priority even when its account sent heavy
// statements.
//
// Work may be posted paced (the owner's call: a statement of an account over its share that is
// not known to be light): it waits while its account is over its share (Demotion::over), the
// account's other work and every other account's passing it, and runs once the account's use
// has fallen back under its share. An account sending short statements without pause, each too
// short to be moved, so gets its share of a thread and no more, at the ordinary priority.

#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>

namespace ketrilon::server {

class FairQueue
{
public:
    struct Demotion
    {
        int afterMs = 0; // processor time of a piece of work before it may be moved; 0: never
        // Whether the account is over its share, counting the `runningMs` of processor time its
        // work in hand has taken so far.
        std::function<bool(qint64 account, double runningMs)> over;
        // Told of each piece of work just moved, with the thread that runs it (e.g. to give it
        // a short time limit of its own). Called with the pool's lock held: quick, and never
        // back into the pool.
        std::function<void(std::thread::id)> moved = nullptr;
    };

    // `threads` threads; one account runs on at most `perAccount` of them at once.
    FairQueue(int threads, int perAccount);
    FairQueue(int threads, int perAccount, Demotion demotion);
    ~FairQueue();
    FairQueue(const FairQueue&) = delete;
    FairQueue& operator=(const FairQueue&) = delete;

    enum class Start { Ordinary, Paced };
    void Post(qint64 account, std::function<void()> work, Start start = Start::Ordinary);
    // Ends the threads once their current work is done; work still queued is dropped.
    void Stop();

    // How many pieces of work were moved to the lowest priority so far.
    int Demoted() const;

    // Sets a thread (by its kernel ID) to the lowest priority; false where that is not possible.
    static bool LowerPriority(long threadId);
    static long CurrentThreadId();
    // The processor time a thread of the pool has used, in milliseconds; -1 where unknown.
    static double ThreadCpuMs(std::thread& thread);

private:
    struct Slot
    {
        std::thread thread;
        long threadId = 0;
        bool busy = false;
        qint64 account = 0;
        std::chrono::steady_clock::time_point check; // when the running work is looked at next
        double cpuAtStart = 0;                       // the thread's processor time, ms
        bool demoted = false;
        bool ended = false;
    };
    struct Queued
    {
        std::function<void()> work;
        Start start = Start::Ordinary;
    };
    // with the mutex held:
    void startThread();
    void move(Slot& slot); // the slot's thread is at the lowest priority now
    bool takeNext(Queued* item, qint64* account);

    void run(Slot* slot);
    void watch();

    const int perAccount_;
    const Demotion demotion_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable watcherWake_;
    std::map<qint64, std::deque<Queued>> waiting_;
    std::map<qint64, int> running_;      // work running at the ordinary priority, by account
    std::map<qint64, int> movedRunning_; // work running at the lowest priority, by account
    int paced_ = 0;                       // paced work waiting
    std::deque<qint64> turn_; // accounts with waiting work, the next in turn first
    bool stopping_ = false;
    bool stopped_ = false;
    int demoted_ = 0;
    std::list<Slot> slots_; // the threads, those that left the pool until they are joined
    std::thread watcher_;
};

} // namespace ketrilon::server
