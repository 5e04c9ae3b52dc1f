#pragma once
// The register server's storage: the model's tables in one SQLite file, with the column types
// and stored forms of the framework's SQLite storage (time-log integers, ISO 8601 texts with ""
// for no date, integers, texts, blobs). The file is in WAL mode: one writer connection, every
// write serialised by Mutex(), and a pool of read-only connections that readers lease, so
// that readers wait neither for each other nor for the writer.

#include "schema/records.h"
#include "schema/sql_model.h"
#include "schema/sql_params.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ketrilon::server {

// What SQL composed by a client may do, and how long and how large it may run.
struct SqlPolicy
{
    bool administrator = true;  // false: only the model's tables, no pragmas
    int timeLimitMs = 0;        // 0: no limit
    qint64 maxAnswerBytes = 0;  // 0: no limit
    qint64 maxMemoryBytes = 0;  // what SQLite may allocate for one statement; 0: no budget
};

// The result of a statement run for a list query.
struct QueryResult
{
    bool ok = false;
    bool readOnly = true;
    std::set<QString> tablesRead; // as SQLite's authorizer reported them, lower case
    QByteArray json;
    QString error;   // SQLite's message, for the server log only
    int refusal = 0; // the authorizer refused: 403 (an action), 405 (a table)
    bool timedOut = false;   // stopped by the statement time limit
    bool tooLarge = false;   // the answer passed the size cap
    bool outOfMemory = false; // SQLite's memory limit stopped it
    bool overStatementMemory = false; // that was the statement's own budget (SqlPolicy)
};

// The most columns an answer of a read-only connection may have.
inline constexpr int kMaxAnswerColumns = 256;

// One SQLite connection with its statement deadline (checked by a progress handler).
struct SqlConnection
{
    sqlite3* db = nullptr;
    std::atomic<qint64> deadlineNs{0}; // steady clock; 0: none
    // The thread whose statement the deadline belongs to (none between statements) and whether
    // that statement was cut short. They change with the deadline under the lock, so that a
    // deadline cut short never outlives its own statement.
    std::mutex runMutex;
    std::thread::id runner;
    bool cutShort = false;
};

class Storage
{
public:
    Storage();
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Opens (creating when missing) the database and its tables, and `readers` read-only
    // connections (0: none; reads then need the writer). `maxValueBytes` > 0 caps the size of
    // one text or blob a reader makes.
    bool Open(const QString& path, QString* error = nullptr, int readers = 0, qint64 maxValueBytes = 0);
    const TSQLModel& Model() const { return *model_; }
    // The writer's lock.
    std::mutex& Mutex() { return mutex_; }

    // A read-only connection leased from the pool (waits while every one is busy).
    class Reader
    {
    public:
        Reader(Storage& s, size_t index) : storage_(&s), index_(index) {}
        Reader(Reader&& o) noexcept : storage_(o.storage_), index_(o.index_) { o.storage_ = nullptr; }
        Reader(const Reader&) = delete;
        ~Reader();
        SqlConnection& connection() const;
    private:
        Storage* storage_;
        size_t index_;
    };
    Reader LeaseReader();

    // Brings the deadline of the statement that `thread` is running (on any connection) to at
    // most `ms` from now, never later than its own; once it ends, its connection gives back the
    // memory it still caches. False when the thread runs no statement. Thread-safe.
    bool CutShort(std::thread::id thread, int ms);
    // Interrupts the statement that `thread` is running when it was cut short and its deadline
    // has passed: the progress handler looks at the deadline only every thousand VM
    // instructions, which for a statement of heavy rows at the lowest priority on a busy
    // machine is seconds, while SQLite sees an interrupt at its next row. False when there is
    // no such statement. Thread-safe.
    bool InterruptCut(std::thread::id thread);

    // A statement composed by a client, on any connection (a leased reader, or the writer
    // with Mutex() held): prepared under the policy's authorizer (which also reports the
    // tables it reads), run when `run` allows it, with the policy's time and size limits.
    QueryResult QueryOn(SqlConnection& c, const QByteArray& sql, bool expanded, const SqlPolicy& policy,
                        const std::function<bool(const QueryResult&)>& run);
    // Runs a raw SQL text of an administrator on the writer under the policy.
    bool ExecuteClientSql(const QByteArray& sql, const SqlPolicy& policy, QueryResult* outcome);

    // A record as a JSON object on a reader.
    QByteArray RetrieveJsonOn(SqlConnection& c, const TSQLRecordInfo& table, qint64 id);
    // The IDs of a table, for the REST list form.
    QByteArray ListIdsJsonOn(SqlConnection& c, const TSQLRecordInfo& table, bool expanded);
    QByteArray BlobFieldOn(SqlConnection& c, const TSQLRecordInfo& table, qint64 id, const QString& field, bool* found);

    // Everything below expects the caller to hold Mutex() and works on the writer.

    // Prepares the first statement of `sql` (inline parameters bound), tells whether it only
    // reads and which tables it reads, and, when `run` allows it, runs it and writes the rows
    // as JSON (expanded: array of objects; else fieldCount/values/rowCount; zero rows always
    // in the second form). Trailing text after the first statement fails the call.
    QueryResult Query(const QByteArray& sql, bool expanded,
                      const std::function<bool(const QueryResult&)>& run);

    // Runs every statement of a raw SQL text (inline parameters bound). False on any error.
    bool ExecuteRaw(const QByteArray& sql, QString* error = nullptr);

    // One record as a JSON object: "ID" then every simple field. Empty when not found.
    QByteArray RetrieveJson(const TSQLRecordInfo& table, qint64 id);

    // Insert/update from a JSON object of field values ("RowID"/"ID" forces the ID on insert).
    // Unknown members fail. Returns the new ID (insert) or true.
    qint64 Insert(const TSQLRecordInfo& table, const QJsonObject& values, QString* error = nullptr);
    bool Update(const TSQLRecordInfo& table, qint64 id, const QJsonObject& values,
                QString* error = nullptr);
    bool Delete(const TSQLRecordInfo& table, qint64 id);

    bool SetBlobField(const TSQLRecordInfo& table, qint64 id, const QString& field,
                      const QByteArray& bytes);

    // Nested transactions of one write and its audit rows, inside a Transaction or on their own.
    bool Savepoint();
    bool Release();
    void RollbackToSavepoint();

    // The audit trail: one row per written record.
    bool AddAudit(qint64 userId, const QString& login, const QString& table, qint64 rowId,
                  const QString& action, const QByteArray& changesJson);

    // The SQL type of a field in the table definitions.
    static QString ColumnType(FieldType type);
    static QString CreateTableSql(const TSQLRecordInfo& table);

    SqlConnection& Writer() { return writer_; }

private:
    friend class Transaction;
    bool Begin();
    bool Commit();
    void Rollback();

    // Every statement of an SQL text on the writer, one after the other: under the policy's
    // authorizer and time limit, or (no policy) as the server's own SQL.
    bool runStatements(const QByteArray& sql, const SqlPolicy* policy, QueryResult* outcome);
    using BoundFields = std::vector<std::pair<const FieldInfo*, QJsonValue>>;
    // The fields of a JSON object of values ("RowID"/"ID" goes to `forcedId`); false with the
    // reason for a member that is no column of the table.
    bool collectFields(const TSQLRecordInfo& table, const QJsonObject& values, BoundFields* bound,
                       qint64* forcedId, QString* error);
    // Runs a statement of "?"s for the bound values, and for `id` after them.
    bool runBound(const QString& sql, const BoundFields& bound, std::optional<qint64> id, QString* error);
    bool bindJsonValue(sqlite3_stmt* st, int index, const FieldInfo& field, const QJsonValue& v);
    QByteArray rowsToJson(sqlite3_stmt* st, bool expanded, qint64 maxBytes, QueryResult* r);
    bool openReader(const QString& path, qint64 maxValueBytes, QString* error);
    // Calls `act` with the connection's lock held for each connection on which `thread` runs a
    // statement; false when there is none.
    bool onStatementOf(std::thread::id thread, const std::function<void(SqlConnection&)>& act);

    std::unique_ptr<TSQLModel> model_;
    sqlite3* db_ = nullptr;
    SqlConnection writer_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<SqlConnection>> readers_;
    std::vector<size_t> freeReaders_;
    std::mutex poolMutex_;
    std::condition_variable poolFree_;
};

// A transaction of the writer (its Mutex() held) that is rolled back when it ends without
// Commit(): a write that returns early, for whatever reason, leaves nothing behind.
class Transaction
{
public:
    explicit Transaction(Storage& storage) : storage_(storage), open_(storage.Begin()) {}
    ~Transaction()
    {
        if (open_)
            storage_.Rollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Whether the transaction began (false: nothing may be written under it).
    bool IsOpen() const { return open_; }
    // Makes its writes lasting. False when it was not open or SQLite could not commit; what it
    // wrote is then rolled back.
    bool Commit()
    {
        if (!open_)
            return false;
        if (storage_.Commit())
            open_ = false;
        return !open_;
    }

private:
    Storage& storage_;
    bool open_;
};

// The name of the audit table (not a table of the model: MO users never read it).
inline constexpr const char* kAuditTable = "AuditTrail";

// Copies the database at `source` into `target` with SQLite's online backup (a consistent
// snapshot while a server keeps writing), through a temporary file renamed into place, and
// checks the copy. False with the reason on failure.
bool BackupDatabase(const QString& source, const QString& target, QString* error);

// Binds the values taken out of inline parameters.
void BindInlineValues(sqlite3_stmt* st, const std::vector<SqlBoundValue>& values);

// Appends a cell of the current row of `st` as JSON.
void AppendCellJson(QByteArray& out, sqlite3_stmt* st, int col);

} // namespace ketrilon::server
