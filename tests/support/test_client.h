#pragma once
// The ORM client as the tests drive it: each call waits for its answer in a local event loop
// and keeps the last answer, so a test reads top to bottom. Tests only; the program's flows
// co_await the asynchronous calls of TSQLRestClient, which this class runs underneath.

#include "app/blocking.h"
#include "client/rest_client.h"

namespace ketrilon {

class TestClient : public TSQLRestClient
{
public:
    using TSQLRestClient::TSQLRestClient;

    const rest::RestResponse& lastResponse() const { return last_; }

    bool ServerTimestampSynchronize()
    {
        last_ = WaitFor(TSQLRestClient::ServerTimestampSynchronize());
        return Connection().isClockSynchronized();
    }
    bool SetUser(const QString& logonName, const QString& password, bool hashed = false)
    {
        last_ = WaitFor(TSQLRestClient::SetUser(logonName, password, hashed));
        return HasSession();
    }
    void SessionClose() { WaitFor(TSQLRestClient::SessionClose()); }

    std::unique_ptr<TSQLTable> ExecuteList(const QString& sql) { return table(TSQLRestClient::ExecuteList(sql)); }
    // The single number a query answers (a count), -1 without one.
    qint64 Count(const QString& sql)
    {
        const auto t = ExecuteList(sql);
        return t && t->RowCount() == 1 ? t->GetAsInt64(1, 0) : -1;
    }
    // (a blocking call: the record is filled before it returns)
    bool Retrieve(TID id, TSQLRecord& rec) { return keep(WaitFor(RetrieveInto(id, rec))); }
    bool Retrieve(const QString& where, TSQLRecord& rec, const QVariantList& params = {}, const QVariantList& args = {})
    {
        return keep(WaitFor(RetrieveInto(where, rec, params, args)));
    }
    std::unique_ptr<TSQLTable> FillPrepare(const TSQLRecordInfo& info, const QString& where = {},
                                           const QVariantList& params = {})
    {
        return table(TSQLRestClient::FillPrepare(info, where, params));
    }
    TID Add(TSQLRecord& rec)
    {
        const AddResult r = WaitFor(TSQLRestClient::Add(rec));
        last_ = r.response;
        return r.ok ? r.id : 0;
    }
    bool Update(TSQLRecord& rec, const QStringList& fields = {}) { return keep(WaitFor(TSQLRestClient::Update(rec, fields))); }
    bool Delete(const TSQLRecordInfo& table, TID id) { return keep(WaitFor(TSQLRestClient::Delete(table, id))); }
    int BatchSend(const TSQLRestBatch& batch, std::vector<qint64>* results = nullptr)
    {
        BatchResult r = WaitFor(TSQLRestClient::BatchSend(batch));
        last_ = r.response;
        if (results)
            *results = r.results;
        return r.status;
    }
    bool ManyAdd(TSQLRecord& pivot, TID sourceId, TID destId, bool noDuplicates = false)
    {
        const AddResult r = WaitFor(TSQLRestClient::ManyAdd(pivot, sourceId, destId, noDuplicates));
        last_ = r.response;
        return r.ok;
    }
    bool DestGetJoined(const TSQLRecordInfo& pivot, const TSQLRecordInfo& dest, const QString& where, TID sourceId,
                       std::vector<TID>& ids)
    {
        IdsResult r = WaitFor(TSQLRestClient::DestGetJoined(pivot, dest, where, sourceId));
        last_ = r.response;
        ids = r.ids;
        return r.ok;
    }
    int CallBack(const QByteArray& verb, const QString& method, const TSQLRecordInfo& table, TID id,
                 QByteArray* answer = nullptr)
    {
        last_ = WaitFor(TSQLRestClient::CallBack(verb, method, table, id));
        if (answer)
            *answer = last_.body;
        return last_.status;
    }
    // One raw request on the connection, signed when a session is open.
    rest::RestResponse Request(const QByteArray& method, const QByteArray& target, const QByteArray& body = {})
    {
        last_ = WaitFor(Connection().request(method, target, body));
        return last_;
    }
    bool Execute(const QString& sql) { return keep(WaitFor(TSQLRestClient::Execute(sql))); }

private:
    bool keep(const RestResult& r)
    {
        last_ = r.response;
        return r.ok;
    }
    std::unique_ptr<TSQLTable> table(QCoro::Task<TableResult>&& task)
    {
        TableResult r = WaitFor(std::move(task));
        last_ = r.response;
        return std::move(r.table);
    }
    rest::RestResponse last_;
};

} // namespace ketrilon
