#include "statement_costs.h"

#include "schema/sql_params.h"

#include <chrono>
#include <vector>
#if defined(__unix__) || defined(__APPLE__)
#include <time.h>
#endif

namespace ketrilon::server {

QByteArray StatementCosts::Shape(const QByteArray& sql)
{
    // the statement as it is prepared: every inline value a '?'
    std::vector<SqlBoundValue> values;
    return ExtractInlineParameters(sql, values);
}

bool StatementCosts::IsQuick(const QByteArray& shape, qsizetype valueBytes) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = costs_.constFind(shape);
    return it != costs_.constEnd() && !it->ranLong && it->ms < quickMs && valueBytes <= it->quickValueBytes;
}

bool StatementCosts::IsLight(const QByteArray& shape, qsizetype valueBytes) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = costs_.constFind(shape);
    return it != costs_.constEnd() && !it->ranHeavy && valueBytes <= it->lightValueBytes;
}

void StatementCosts::Record(const QByteArray& shape, qsizetype valueBytes, double ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = costs_.find(shape);
    if (it == costs_.end()) {
        if (costs_.size() >= maxShapes)
            costs_.clear(); // statements composed without end: start learning again
        it = costs_.insert(shape, Cost{ms});
    } else {
        // the cost follows the runs gradually, so that one run slowed by a busy machine does
        // not send a quick search to the SQL threads
        it->ms = 0.8 * it->ms + 0.2 * ms;
    }
    // a run far over the line keeps the shape on the SQL threads for good
    if (ms >= 10 * quickMs)
        it->ranLong = true;
    if (ms < quickMs)
        it->quickValueBytes = qMax(it->quickValueBytes, valueBytes);
    if (ms >= lightMs)
        it->ranHeavy = true;
    else
        it->lightValueBytes = qMax(it->lightValueBytes, valueBytes);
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

} // namespace ketrilon::server
