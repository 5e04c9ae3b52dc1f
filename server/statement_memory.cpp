#include "statement_memory.h"

#include <atomic>
#include <mutex>
#include <sqlite3.h>

namespace ketrilon::server {

namespace {

// SQLite's own allocator, which the hooks below pass everything on to.
sqlite3_mem_methods base{};
std::atomic<bool> installed{false};
// The scope open on this thread, if any: the only thing an allocation outside a statement
// looks at.
constinit thread_local StatementMemory* current = nullptr;

} // namespace

struct StatementMemoryHooks
{
    // Whether `more` bytes fit in the budget; a refusal is remembered for the answer.
    static bool fits(StatementMemory& m, qint64 more)
    {
        if (m.charged_ + more <= m.budget_)
            return true;
        m.refused_ = true;
        return false;
    }
    static void charge(StatementMemory& m, qint64 bytes)
    {
        m.charged_ += bytes;
        if (m.charged_ > m.peak_)
            m.peak_ = m.charged_;
    }

    static void* malloc(int n)
    {
        StatementMemory* m = current;
        if (!m)
            return base.xMalloc(n);
        if (!fits(*m, n))
            return nullptr;
        void* p = base.xMalloc(n);
        if (p)
            charge(*m, base.xSize(p));
        return p;
    }
    static void free(void* p)
    {
        if (StatementMemory* m = current; m && p)
            m->charged_ -= base.xSize(p);
        base.xFree(p);
    }
    // SQLite never reallocates a null block; on failure the old block stays as it was.
    static void* realloc(void* p, int n)
    {
        StatementMemory* m = current;
        if (!m)
            return base.xRealloc(p, n);
        const int before = base.xSize(p);
        if (!fits(*m, qint64(n) - before))
            return nullptr;
        void* q = base.xRealloc(p, n);
        if (q)
            charge(*m, qint64(base.xSize(q)) - before);
        return q;
    }
};

bool StatementMemory::Install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // both fail with SQLITE_MISUSE once SQLite is initialised
        if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &base) != SQLITE_OK)
            return;
        sqlite3_mem_methods wrapped = base;
        wrapped.xMalloc = &StatementMemoryHooks::malloc;
        wrapped.xFree = &StatementMemoryHooks::free;
        wrapped.xRealloc = &StatementMemoryHooks::realloc;
        installed.store(sqlite3_config(SQLITE_CONFIG_MALLOC, &wrapped) == SQLITE_OK);
    });
    return installed.load();
}

StatementMemory::StatementMemory(qint64 bytes) : budget_(bytes)
{
    if (bytes > 0 && installed.load(std::memory_order_relaxed) && !current) {
        current = this;
        active_ = true;
    }
}

StatementMemory::~StatementMemory()
{
    if (active_)
        current = nullptr;
}

} // namespace ketrilon::server
