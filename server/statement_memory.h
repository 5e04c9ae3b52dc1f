#pragma once
// A memory budget for one client statement, below SQLite's heap limit for all statements
// (sqlite3_hard_heap_limit64): a statement that needs more than its budget fails alone with
// SQLITE_NOMEM, while the others keep the rest of the heap. SQLite's allocator is wrapped once
// per process; while a StatementMemory scope is open on a thread, what SQLite allocates on that
// thread is charged to it and what it frees there is credited. Memory taken outside a scope
// (the server's own statements, caches kept between statements, the schema) is not charged.

#include <QtGlobal>

namespace ketrilon::server {

class StatementMemory
{
public:
    // Wraps SQLite's allocator; must come before SQLite is initialised (any sqlite3_open and
    // sqlite3_hard_heap_limit64 initialise it). Called again, tells whether the first call
    // succeeded. False when SQLite was already initialised: budgets then limit nothing.
    static bool Install();

    // Charges this thread's SQLite allocations to a budget of `bytes` until it ends (0: none,
    // nothing charged). Scopes do not nest: an inner one leaves the outer one in force.
    explicit StatementMemory(qint64 bytes);
    ~StatementMemory();
    StatementMemory(const StatementMemory&) = delete;
    StatementMemory& operator=(const StatementMemory&) = delete;

    // Bytes charged and not yet credited; below 0 when the statement freed memory taken
    // before it, at most what its connection held.
    qint64 charged() const { return charged_; }
    // The most that was charged at once.
    qint64 peak() const { return peak_; }
    // Whether an allocation was refused for passing the budget.
    bool refused() const { return refused_; }

private:
    friend struct StatementMemoryHooks;
    const qint64 budget_;
    qint64 charged_ = 0;
    qint64 peak_ = 0;
    bool refused_ = false;
    bool active_ = false;
};

} // namespace ketrilon::server
