#pragma once
// The ORM operations of the register server on top of one connection: list queries, record
// reads and writes, batches, the pivot helpers, the method service and raw statements.
// Each is asynchronous and returns its outcome as a value, with the answer that tells why.

#include "platform/rest/rest_connection.h"

#include <QCoro/QCoroTask>
#include "schema/records.h"
#include "schema/sql_table.h"

#include <QObject>
#include <QVariantList>
#include <memory>
#include <vector>

namespace ketrilon {

class TSQLModel;
class TSQLRestBatch;

// What became of a call, in the terms the user is told.
enum class Outcome {
    Done,
    NotFound,  // the server answered that the row is not there
    Outage,    // no answer, or one that cannot be read: the network, the server or the time-out
    Refused,   // the server answered and did not do it (a right refused, a server error)
    Cancelled  // abandoned by the user, or because its page went away
};

// The outcome of one ORM call: the answer as it came (transport, status, the server's error)
// and whether the call did what it asked.
struct RestResult
{
    rest::RestResponse response;
    bool ok = false;

    explicit operator bool() const { return ok; }
    bool cancelled() const { return response.cancelled(); }
    // The server answered, and the answer means that the row is not there: not an outage.
    bool notFound() const { return !ok && response.answered() && (response.status == 200 || response.status == 404); }
    // Neither done nor "not found": the server could not be reached, refused, or was cancelled.
    bool failed() const { return !ok && !notFound(); }
    Outcome outcome() const
    {
        if (ok)
            return Outcome::Done;
        if (cancelled())
            return Outcome::Cancelled;
        if (notFound())
            return Outcome::NotFound;
        // an answer of success that did not do what was asked cannot be read either
        if (!response.answered() || response.isSuccess())
            return Outcome::Outage;
        return Outcome::Refused;
    }
};

// The sentence, in Russian, that tells the user what became of a call that did not do its
// work; empty for one that did or that was cancelled (a cancel says nothing). The server's own
// error text and the transport's never appear in it: they go to the support log.
QString OutcomeText(const RestResult& result);

struct TableResult : RestResult
{
    std::unique_ptr<TSQLTable> table;
};

struct AddResult : RestResult
{
    TID id = 0;
};

struct IdsResult : RestResult
{
    std::vector<TID> ids;
};

struct BatchResult : RestResult
{
    int status = 0;               // the HTTP status (200 on success), 0 without an answer
    std::vector<qint64> results;  // one value per command: new ID, or 200/304
};

// A record fetched, returned by value with the request's result: nothing the caller holds is
// filled while the flow waits.
template <class Record>
struct Fetched
{
    Record record; // its defaults (ID 0) when none came
    RestResult result;

    explicit operator bool() const { return bool(result); }
};

// Every operation is a coroutine: `co_await client.Retrieve<TSQLRecs>(id)`; what the server
// answered comes back by value. A record passed in to be written (Add, Update) is read before
// the first await; Add also puts the new ID into it, so it must outlive that await.
//
// Cancelling: every request of a client carries its cancel token. The session's client has one
// that nothing cancels (CancelAll() is for closing the window); a piece of work that can be
// cancelled on its own (an export) works through WithCancel(token), a view of the same
// connection whose requests that token alone aborts.
class TSQLRestClient
{
public:
    TSQLRestClient(const TSQLModel& model, const QString& host, const QString& port);
    ~TSQLRestClient();
    TSQLRestClient(const TSQLRestClient&) = delete;
    TSQLRestClient& operator=(const TSQLRestClient&) = delete;

    // This client's connection and session, its requests made with `token`; a view that must
    // not outlive this client.
    TSQLRestClient WithCancel(rest::CancelToken token);
    const rest::CancelToken& Token() const { return token_; }

    rest::RestConnection& Connection() { return *conn_; }
    const TSQLModel& Model() const { return model_; }

    void SetTimeouts(const rest::Timeouts& t) { conn_->setTimeouts(t); }
    QCoro::Task<rest::RestResponse> ServerTimestampSynchronize() { return conn_->ServerTimestampSynchronize(token_); }
    TTimeLog ServerTimestamp() const { return conn_->ServerTimestamp(); }
    QCoro::Task<rest::RestResponse> SetUser(const QString& logonName, const QString& password, bool hashed = false)
    {
        return conn_->SetUser(logonName, password, hashed, token_);
    }
    // Goes out whatever the token (a sign-out is never cancelled).
    QCoro::Task<> SessionClose() { return conn_->SessionClose(); }
    bool HasSession() const { return conn_->hasSession(); }
    // Aborts every request in flight on the connection, whatever its token (they end as
    // cancelled): for closing the window.
    void CancelAll() { conn_->cancelAll(); }

    // A complete SELECT; ok when the server answered 200 with a table.
    QCoro::Task<TableResult> ExecuteList(QString sql);
    // The answer of a SELECT as it came, unread (the exports read theirs on a worker thread).
    QCoro::Task<rest::RestResponse> ListAnswer(QString sql);

    // One record by ID (ID <= 0 sends nothing). Not found or failed: not ok, and the record's
    // defaults (ID 0).
    template <class Record>
    QCoro::Task<Fetched<Record>> Retrieve(TID id)
    {
        Fetched<Record> out;
        out.result = co_await RetrieveInto(id, out.record);
        co_return out;
    }
    // The first record matching a WHERE text, formatted with FormatSql(where, args, params).
    template <class Record>
    QCoro::Task<Fetched<Record>> Retrieve(QString where, QVariantList params = {}, QVariantList args = {})
    {
        Fetched<Record> out;
        out.result = co_await RetrieveInto(std::move(where), out.record, std::move(params), std::move(args));
        co_return out;
    }
    // The SELECT the two calls above and FillPrepare send.
    static QString SqlForSelect(const TSQLRecordInfo& info, const QString& where, bool limit1);

    // All records matching a WHERE text (or all when empty); FillRow reads one row.
    QCoro::Task<TableResult> FillPrepare(const TSQLRecordInfo& info, QString where = {},
                                         QVariantList params = {});
    static void FillRow(const TSQLTable& table, int row, TSQLRecord& rec) { rec.FillFrom(table, row); }

    // Sets the creation and modification times to the server time and adds the record;
    // the new ID (also put into rec.ID), or not ok.
    QCoro::Task<AddResult> Add(TSQLRecord& rec);
    // Updates all simple fields, or only the named ones (plus the modification time).
    QCoro::Task<RestResult> Update(TSQLRecord& rec, QStringList fields = {});
    QCoro::Task<RestResult> Delete(const TSQLRecordInfo& table, TID id);

    // Sends a batch; ok with status 200 and one result per command.
    QCoro::Task<BatchResult> BatchSend(const TSQLRestBatch& batch);

    // The pivot: adds a RecsLS-like record with Source and Dest set. With noDuplicates, an
    // existing pair makes it end not ok without adding.
    QCoro::Task<AddResult> ManyAdd(TSQLRecord& pivot, TID sourceId, TID destId, bool noDuplicates = false);
    // IDs of the Dest rows joined to one Source through the pivot, with an extra condition.
    // ok only when at least one row matches.
    QCoro::Task<IdsResult> DestGetJoined(const TSQLRecordInfo& pivot, const TSQLRecordInfo& dest,
                                         QString where, TID sourceId);

    // The method-based service `method` on one record, e.g. DELETE root/Recs/5/blob.
    QCoro::Task<rest::RestResponse> CallBack(QByteArray verb, QString method, const TSQLRecordInfo& table, TID id);

    // A raw statement (POST root); ok for 200 or 204.
    QCoro::Task<RestResult> Execute(QString sql);

    QByteArray Root() const;

protected:
    // The two Retrieve calls filling a record the caller holds; it must outlive the await.
    QCoro::Task<RestResult> RetrieveInto(TID id, TSQLRecord& rec);
    QCoro::Task<RestResult> RetrieveInto(QString where, TSQLRecord& rec, QVariantList params = {},
                                         QVariantList args = {});

private:
    TSQLRestClient(TSQLRestClient& base, rest::CancelToken token);

    const TSQLModel& model_;
    std::unique_ptr<rest::RestConnection> owned_; // none in a view
    rest::RestConnection* conn_;
    rest::CancelToken token_;
};

// Commands collected for one BatchSend.
class TSQLRestBatch
{
public:
    // With a table: PUT root/<Table>/Batch {"<Table>":[...]}; without: PUT root/Batch [...].
    TSQLRestBatch(TSQLRestClient& client, const TSQLRecordInfo* table,
                  int automaticTransactionPerRow = 0);

    int Add(TSQLRecord& rec);   // SIMPLE; times set to the server time; returns the index
    int Update(TSQLRecord& rec); // PUT with RowID
    int Update(TSQLRecord& rec, const QStringList& fields); // PUT of the named fields only
    int Delete(const TSQLRecordInfo& table, TID id);
    int Count() const { return count_; }
    void Reset();

    const TSQLRecordInfo* Table() const { return table_; }
    QByteArray Body() const;

private:
    QByteArray command(const char* name, const TSQLRecordInfo& table) const;
    TSQLRestClient& client_;
    const TSQLRecordInfo* table_;
    int perRow_;
    QByteArray items_;
    int count_ = 0;
};

} // namespace ketrilon
