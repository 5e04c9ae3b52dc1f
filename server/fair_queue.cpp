#include "fair_queue.h"

#include <algorithm>

namespace server {

FairQueue::FairQueue(int threads, int perAccount) : perAccount_(qMax(1, perAccount))
{
    for (int i = 0; i < qMax(1, threads); ++i)
        threads_.emplace_back([this] { run(); });
}

FairQueue::~FairQueue()
{
    Stop();
}

void FairQueue::Post(qint64 account, std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::deque<std::function<void()>>& queue = waiting_[account];
        if (queue.empty())
            turn_.push_back(account);
        queue.push_back(std::move(work));
    }
    ready_.notify_one();
}

void FairQueue::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ && threads_.empty())
            return;
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable())
            t.join();
    threads_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.clear();
    turn_.clear();
}

// The first account in turn that is under its share of the threads gives its oldest work; it
// goes to the back of the turn while it has more. Called with the mutex held.
bool FairQueue::takeNext(std::function<void()>* work, qint64* account)
{
    for (auto it = turn_.begin(); it != turn_.end(); ++it) {
        if (running_[*it] >= perAccount_)
            continue;
        *account = *it;
        turn_.erase(it);
        std::deque<std::function<void()>>& queue = waiting_[*account];
        *work = std::move(queue.front());
        queue.pop_front();
        if (queue.empty())
            waiting_.erase(*account);
        else
            turn_.push_back(*account);
        ++running_[*account];
        return true;
    }
    return false;
}

void FairQueue::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        std::function<void()> work;
        qint64 account = 0;
        ready_.wait(lock, [&] { return stopping_ || takeNext(&work, &account); });
        if (stopping_ && !work)
            return;
        lock.unlock();
        work();
        work = nullptr; // what the work holds goes before the next is taken
        lock.lock();
        if (--running_[account] <= 0)
            running_.erase(account);
        // an account that was at its share may have waiting work
        ready_.notify_all();
    }
}

} // namespace server
