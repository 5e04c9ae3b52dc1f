#include "fair_queue.h"

#include <algorithm>
#if defined(__linux__)
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

namespace ketrilon::server {

FairQueue::FairQueue(int threads, int perAccount) : FairQueue(threads, perAccount, Demotion())
{
}

FairQueue::FairQueue(int threads, int perAccount, Demotion demotion)
    : perAccount_(qMax(1, perAccount)), demotion_(std::move(demotion))
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < qMax(1, threads); ++i)
        startThread();
    if (demotion_.afterMs > 0 && demotion_.over)
        watcher_ = std::thread([this] { watch(); });
}

FairQueue::~FairQueue()
{
    Stop();
}

void FairQueue::startThread()
{
    Slot& slot = slots_.emplace_back();
    slot.thread = std::thread([this, s = &slot] { run(s); });
}

// The slot's work goes on at the lowest priority, counted apart from the account's share of the
// ordinary threads; a fresh thread at the ordinary priority takes its place in the pool.
void FairQueue::move(Slot& slot)
{
    slot.demoted = true;
    ++demoted_;
    if (--running_[slot.account] <= 0)
        running_.erase(slot.account);
    ++movedRunning_[slot.account];
    startThread();
    ready_.notify_all();
}

void FairQueue::Post(qint64 account, std::function<void()> work, Start start)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::deque<Queued>& queue = waiting_[account];
        if (queue.empty())
            turn_.push_back(account);
        queue.push_back({std::move(work), start});
        if (start == Start::Paced)
            ++paced_;
    }
    ready_.notify_one();
}

void FairQueue::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_)
            return;
        stopping_ = true;
    }
    ready_.notify_all();
    watcherWake_.notify_all();
    if (watcher_.joinable())
        watcher_.join();
    // no thread starts any more: the list is only read
    for (Slot& slot : slots_)
        if (slot.thread.joinable())
            slot.thread.join();
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.clear();
    waiting_.clear();
    paced_ = 0;
    turn_.clear();
    stopped_ = true;
}

int FairQueue::Demoted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return demoted_;
}

// The first account in turn that is under its share of the threads gives its oldest work that
// may run; it goes to the back of the turn while it has more. An account's moved work leaves its
// share at the ordinary priority: a colleague at the same login still gets her list while the
// heavy statements run, and passes its paced work while it is over its share. Called with the
// mutex held.
bool FairQueue::takeNext(Queued* item, qint64* account)
{
    for (auto it = turn_.begin(); it != turn_.end(); ++it) {
        // at most its share of the threads at the ordinary priority, and as much again in all
        // with its work moved to the lowest
        const int ordinary = running_.count(*it) ? running_[*it] : 0;
        const int moved = movedRunning_.count(*it) ? movedRunning_[*it] : 0;
        if (ordinary >= perAccount_ || ordinary + moved >= 2 * perAccount_)
            continue;
        std::deque<Queued>& queue = waiting_[*it];
        auto next = queue.begin();
        if (next->start == Start::Paced && demotion_.over && demotion_.over(*it, 0))
            next = std::find_if(queue.begin(), queue.end(), [](const Queued& q) { return q.start != Start::Paced; });
        if (next == queue.end())
            continue;
        *account = *it;
        turn_.erase(it);
        *item = std::move(*next);
        queue.erase(next);
        if (item->start == Start::Paced)
            --paced_;
        if (queue.empty())
            waiting_.erase(*account);
        else
            turn_.push_back(*account);
        ++running_[*account];
        return true;
    }
    return false;
}

void FairQueue::run(Slot* slot)
{
    std::unique_lock<std::mutex> lock(mutex_);
    slot->threadId = CurrentThreadId();
    for (;;) {
        Queued item;
        qint64 account = 0;
        while (!stopping_ && !takeNext(&item, &account)) {
            // paced work becomes due with time alone, as its account's use leaves the window
            if (paced_ > 0)
                ready_.wait_for(lock, std::chrono::milliseconds(50));
            else
                ready_.wait(lock);
        }
        if (stopping_ && !item.work)
            break;
        slot->busy = true;
        slot->account = account;
        slot->check = std::chrono::steady_clock::now() + std::chrono::milliseconds(demotion_.afterMs);
        if (watcher_.joinable()) {
            slot->cpuAtStart = ThreadCpuMs(slot->thread);
            watcherWake_.notify_one();
        }
        lock.unlock();
        item.work();
        item.work = nullptr; // what the work holds goes before the next is taken
        lock.lock();
        slot->busy = false;
        std::map<qint64, int>& counted = slot->demoted ? movedRunning_ : running_;
        if (--counted[account] <= 0)
            counted.erase(account);
        // an account that was at its share may have waiting work
        ready_.notify_all();
        if (slot->demoted)
            break; // at the lowest priority for good: a fresh thread has taken its place
    }
    slot->ended = true;
    watcherWake_.notify_one();
}

// Looks at each running piece of work when it has run for afterMs, and again every afterMs
// while it runs: work that has taken afterMs of processor time, of an account over its share
// with it, is moved to the lowest priority. The processor time, not the time that passed: on a
// busy machine a short list takes longer but no more processor.
void FairQueue::watch()
{
    const auto after = std::chrono::milliseconds(demotion_.afterMs);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        const auto now = std::chrono::steady_clock::now();
        auto wake = std::chrono::steady_clock::time_point::max();
        for (auto it = slots_.begin(); it != slots_.end();) {
            Slot& slot = *it;
            if (slot.ended && slot.demoted) { // a thread that left the pool
                slot.thread.join();
                it = slots_.erase(it);
                continue;
            }
            if (slot.busy && !slot.demoted) {
                if (slot.check <= now) {
                    const double cpu = ThreadCpuMs(slot.thread);
                    const double running = cpu >= 0 && slot.cpuAtStart >= 0 ? cpu - slot.cpuAtStart : -1;
                    if (running >= demotion_.afterMs && demotion_.over(slot.account, running) &&
                        LowerPriority(slot.threadId)) {
                        move(slot);
                        if (demotion_.moved)
                            demotion_.moved(slot.thread.get_id());
                    } else {
                        slot.check = now + after;
                    }
                }
                if (!slot.demoted)
                    wake = std::min(wake, slot.check);
            }
            ++it;
        }
        if (wake == std::chrono::steady_clock::time_point::max())
            watcherWake_.wait(lock);
        else
            watcherWake_.wait_until(lock, wake);
    }
}

bool FairQueue::LowerPriority(long threadId)
{
#if defined(__linux__)
    // on Linux the nice value is each thread's own
    return threadId > 0 && setpriority(PRIO_PROCESS, id_t(threadId), 19) == 0;
#else
    Q_UNUSED(threadId);
    return false;
#endif
}

double FairQueue::ThreadCpuMs(std::thread& thread)
{
#if defined(__linux__)
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &t) != 0)
        return -1;
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
#else
    Q_UNUSED(thread);
    return -1;
#endif
}

long FairQueue::CurrentThreadId()
{
#if defined(__linux__)
    return long(syscall(SYS_gettid));
#else
    return 0;
#endif
}

} // namespace ketrilon::server
