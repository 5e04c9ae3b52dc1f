#pragma once
// The register server's storage: the model's tables in one SQLite file, with the column types
// and stored forms of the framework's SQLite storage (time-log integers, ISO 8601 texts with ""
// for no date, integers, texts, blobs). One connection, every call serialised by a mutex.

#include "schema/records.h"
#include "schema/sql_model.h"
#include "schema/sql_params.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace server {

// The result of a statement run for a list query.
struct QueryResult
{
    bool ok = false;
    bool readOnly = true;
    std::set<QString> tablesRead; // as SQLite's authorizer reported them, lower case
    QByteArray json;
    QString error; // SQLite's message, for the server log only
};

class Storage
{
public:
    Storage();
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Opens (creating when missing) the database and its tables.
    bool Open(const QString& path, QString* error = nullptr);
    const TSQLModel& Model() const { return *model_; }
    std::mutex& Mutex() { return mutex_; }

    // Everything below expects the caller to hold Mutex().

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
    bool Exists(const TSQLRecordInfo& table, qint64 id);

    // Insert/update from a JSON object of field values ("RowID"/"ID" forces the ID on insert).
    // Unknown members fail. Returns the new ID (insert) or true.
    qint64 Insert(const TSQLRecordInfo& table, const QJsonObject& values, QString* error = nullptr);
    bool Update(const TSQLRecordInfo& table, qint64 id, const QJsonObject& values,
                QString* error = nullptr);
    bool Delete(const TSQLRecordInfo& table, qint64 id);
    // A SIMPLE batch row: every simple field's value in declared order.
    qint64 InsertSimple(const TSQLRecordInfo& table, const QJsonArray& values, QString* error);

    QByteArray BlobField(const TSQLRecordInfo& table, qint64 id, const QString& field, bool* found);
    bool SetBlobField(const TSQLRecordInfo& table, qint64 id, const QString& field,
                      const QByteArray& bytes);

    bool Begin();
    bool Commit();
    void Rollback();

    // The IDs of a table, for the REST list form.
    QByteArray ListIdsJson(const TSQLRecordInfo& table, bool expanded);

    // The SQL type of a field in the table definitions.
    static QString ColumnType(FieldType type);
    static QString CreateTableSql(const TSQLRecordInfo& table);

    sqlite3* Handle() { return db_; }

private:
    bool bindJsonValue(sqlite3_stmt* st, int index, const FieldInfo& field, const QJsonValue& v);
    // Prepares a statement with one "?" for an ID and steps it once; the step's result code.
    int stepWithId(const QString& sql, qint64 id);
    QByteArray rowsToJson(sqlite3_stmt* st, bool expanded, bool* ok, QString* error);

    std::unique_ptr<TSQLModel> model_;
    sqlite3* db_ = nullptr;
    std::mutex mutex_;
};

// Binds the values taken out of inline parameters.
void BindInlineValues(sqlite3_stmt* st, const std::vector<SqlBoundValue>& values);

// Appends a cell of the current row of `st` as JSON.
void AppendCellJson(QByteArray& out, sqlite3_stmt* st, int col);

} // namespace server
