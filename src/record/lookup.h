#pragma once
// The answer of a look-up behind a picker or a check: what was found (the fields of `Found`,
// their defaults when nothing was) and, when the server could not be asked (no answer, a
// refusal, a cancel), the request that failed, to say why. "Not found" is an answer, never a
// failure: an outage is never shown as "no such row".

#include "client/rest_client.h"
#include "schema/records.h"

#include <optional>

namespace ketrilon {

template <class Found>
struct Lookup : Found
{
    std::optional<RestResult> failure;

    bool failed() const { return failure.has_value(); }
    bool cancelled() const { return failure && failure->cancelled(); }
    // Takes a request's result: a failure is kept; true when a row came back.
    bool Take(const RestResult& result)
    {
        if (result.failed())
            failure = result;
        return bool(result);
    }
    // Takes a fetch: the record when one came back, else none (a failure is kept); none for a
    // look-up that asked nothing.
    template <class Record>
    const Record* Take(const Fetched<Record>& fetched)
    {
        return Take(fetched.result) ? &fetched.record : nullptr;
    }
    template <class Record>
    const Record* Take(const std::optional<Fetched<Record>>& fetched)
    {
        return fetched ? Take(*fetched) : nullptr;
    }
};

// The record a value typed into a field names: the first whose `where` (e.g. "Doz = ?")
// matches it. Nothing is asked for an empty value (none then).
template <class Record>
QCoro::Task<std::optional<Fetched<Record>>> FindTyped(TSQLRestClient& client, QString where, QString value)
{
    if (value.isEmpty())
        co_return std::nullopt;
    const QVariantList params{value};
    Fetched<Record> found = co_await client.Retrieve<Record>(std::move(where), params);
    co_return found;
}

} // namespace ketrilon
