#pragma once
// Threads that run queued work fairly between accounts: each account's work in its order,
// accounts in turn, and no account on more than a share of the threads at once, so that one
// account's slow statements never hold every thread while others wait.

#include <QtGlobal>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace server {

class FairQueue
{
public:
    // `threads` threads; one account runs on at most `perAccount` of them at once.
    FairQueue(int threads, int perAccount);
    ~FairQueue();
    FairQueue(const FairQueue&) = delete;
    FairQueue& operator=(const FairQueue&) = delete;

    void Post(qint64 account, std::function<void()> work);
    // Ends the threads once their current work is done; work still queued is dropped.
    void Stop();

private:
    void run();
    bool takeNext(std::function<void()>* work, qint64* account);

    const int perAccount_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::map<qint64, std::deque<std::function<void()>>> waiting_;
    std::map<qint64, int> running_;
    std::deque<qint64> turn_; // accounts with waiting work, the next in turn first
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace server
