#pragma once
// The answer of a look-up behind a picker or a check: what was found (the fields of `Found`,
// their defaults when nothing was) and, when the server could not be asked (no answer, a
// refusal, a cancel), the request that failed, to say why. "Not found" is an answer, never a
// failure: an outage is never shown as "no such row".

#include "client/rest_client.h"
#include "schema/records.h"

#include <optional>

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
};

// A record fetched by its ID, returned by value with the request's result: nothing the caller
// holds is filled while the flow waits.
template <class Record>
struct Fetched
{
    Record record; // its defaults when none came
    RestResult result;
};

template <class Record>
QCoro::Task<Fetched<Record>> Fetch(TSQLRestClient& client, TID id)
{
    Fetched<Record> out;
    out.result = co_await client.Retrieve(id, out.record);
    co_return out;
}
