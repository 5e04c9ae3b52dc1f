#pragma once
// The ORM operations of the register server on top of one connection: list queries, record
// reads and writes, batches, the pivot helpers, the method service and raw statements.
// A failed call is a result (false, ID 0, no table); lastResponse() tells why.

#include "platform/rest/rest_connection.h"
#include "schema/records.h"
#include "schema/sql_table.h"

#include <QObject>
#include <QVariantList>
#include <memory>
#include <vector>

class TSQLModel;
class TSQLRestBatch;

class TSQLRestClient
{
public:
    TSQLRestClient(const TSQLModel& model, const QString& host, const QString& port);
    ~TSQLRestClient();

    rest::RestConnection& Connection() { return *conn_; }
    const TSQLModel& Model() const { return model_; }
    const rest::RestResponse& lastResponse() const { return conn_->lastResponse(); }

    void SetTimeouts(const rest::Timeouts& t) { conn_->setTimeouts(t); }
    bool ServerTimestampSynchronize() { return conn_->ServerTimestampSynchronize(); }
    TTimeLog ServerTimestamp() const { return conn_->ServerTimestamp(); }
    bool SetUser(const QString& logonName, const QString& password, bool hashed = false)
    {
        return conn_->SetUser(logonName, password, hashed);
    }
    void SessionClose() { conn_->SessionClose(); }
    bool HasSession() const { return conn_->hasSession(); }

    // A complete SELECT; nullptr unless the server answered 200 with a table.
    std::unique_ptr<TSQLTable> ExecuteList(const QString& sql);

    // One record by ID (ID <= 0 sends nothing). Not found or failed: false, rec.ID = 0 and
    // default fields.
    bool Retrieve(TID id, TSQLRecord& rec);
    // The first record matching a WHERE text, formatted with FormatSql(where, args, params).
    bool Retrieve(const QString& where, TSQLRecord& rec, const QVariantList& params = {},
                  const QVariantList& args = {});
    // The SELECT the two calls above and FillPrepare send.
    static QString SqlForSelect(const TSQLRecordInfo& info, const QString& where, bool limit1);

    // All records matching a WHERE text (or all when empty); FillRow reads one row.
    std::unique_ptr<TSQLTable> FillPrepare(const TSQLRecordInfo& info, const QString& where = {},
                                           const QVariantList& params = {});
    static void FillRow(const TSQLTable& table, int row, TSQLRecord& rec) { rec.FillFrom(table, row); }

    // Sets the creation and modification times to the server time and adds the record;
    // the new ID (also put into rec.ID), or 0.
    TID Add(TSQLRecord& rec);
    // Updates all simple fields, or only the named ones (plus the modification time).
    bool Update(TSQLRecord& rec, const QStringList& fields = {});
    bool Delete(const TSQLRecordInfo& table, TID id);

    // Sends a batch; the HTTP status (200 on success), results filled with one value per
    // command (new ID, or 200/304).
    int BatchSend(TSQLRestBatch& batch, std::vector<qint64>* results = nullptr);

    // The pivot: adds a RecsLS-like record with Source and Dest set. With noDuplicates, an
    // existing pair makes it return false without adding.
    bool ManyAdd(TSQLRecord& pivot, TID sourceId, TID destId, bool noDuplicates = false);
    // IDs of the Dest rows joined to one Source through the pivot, with an extra condition.
    // True only when at least one row matches.
    bool DestGetJoined(const TSQLRecordInfo& pivot, const TSQLRecordInfo& dest,
                       const QString& where, TID sourceId, std::vector<TID>& ids);

    // The method-based service `method` on one record, e.g. DELETE root/Recs/5/blob.
    // Returns the HTTP status (0 without an answer).
    int CallBack(const QByteArray& verb, const QString& method, const TSQLRecordInfo& table,
                 TID id, QByteArray* answer = nullptr);

    // A raw statement (POST root); true for 200 or 204.
    bool Execute(const QString& sql);

    QByteArray Root() const;

private:
    const TSQLModel& model_;
    std::unique_ptr<rest::RestConnection> conn_;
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
