#include "statement_costs.h"

#include "schema/sql_params.h"

#include <chrono>
#include <vector>
#if defined(__unix__) || defined(__APPLE__)
#include <time.h>
#endif

namespace server {

QByteArray StatementCosts::Shape(const QByteArray& sql)
{
    // the statement as it is prepared: every inline value a '?'
    std::vector<SqlBoundValue> values;
    return ExtractInlineParameters(sql, values);
}

bool StatementCosts::IsQuick(const QByteArray& shape) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = costs_.constFind(shape);
    return it != costs_.constEnd() && *it < quickMs;
}

void StatementCosts::Record(const QByteArray& shape, double ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = costs_.find(shape);
    if (it == costs_.end()) {
        if (costs_.size() >= maxShapes)
            costs_.clear(); // statements composed without end: start learning again
        costs_.insert(shape, ms);
        return;
    }
    // a run far over the line sends the shape to the SQL threads at once; otherwise the cost
    // follows the runs gradually, so that one run slowed by a busy machine does not
    *it = ms >= 10 * quickMs ? ms : 0.8 * *it + 0.2 * ms;
}

double StatementCosts::ThreadCpuMs()
{
#if defined(__unix__) || defined(__APPLE__)
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
#else
    // elsewhere the time that passed, which counts waiting too and errs towards the SQL threads
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
#endif
}

} // namespace server
