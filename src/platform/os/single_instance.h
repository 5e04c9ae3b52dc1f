#pragma once
// Lets one copy of the program run per user session: a named mutex on Windows; elsewhere a
// lock file that a crashed copy does not leave behind (the lock of a process that no longer
// runs is taken over).

#include <QString>
#include <memory>

namespace os {

class SingleInstanceGuard
{
public:
    explicit SingleInstanceGuard(const QString& name);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // True when another copy holds the name; this one then holds nothing.
    bool anotherCopyRuns() const { return !held_; }

private:
    bool held_ = false;
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace os
