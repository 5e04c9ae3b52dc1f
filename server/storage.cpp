// The storage's connections: the writer and its schema, the pool of read-only connections
// with their limits, and the writer's transactions.
#include "storage_internal.h"
#include "sql_functions.h"
#include "statement_memory.h"

#include <QtGlobal>

namespace ketrilon::server {

namespace {

// Settings every connection gets: no extension loading, defensive mode (no writes to the
// schema or the file's internals through SQL), no functions of untrusted schema objects.
void hardenConnection(sqlite3* db)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    sqlite3_busy_timeout(db, 5000);
    BoundFormatting(db);
}

} // namespace

Storage::Storage() : model_(CreateModel()) {}

Storage::~Storage()
{
    for (auto& r : readers_)
        sqlite3_close_v2(r->db);
    if (db_)
        sqlite3_close_v2(db_);
}

QString Storage::ColumnType(FieldType type)
{
    switch (type) {
    case FieldType::Text: return QStringLiteral("TEXT COLLATE NOCASE");
    case FieldType::DateTime: return QStringLiteral("TEXT");
    case FieldType::Blob: return QStringLiteral("BLOB");
    default: return QStringLiteral("INTEGER");
    }
}

QString Storage::CreateTableSql(const TSQLRecordInfo& table)
{
    // AUTOINCREMENT: an ID is never given twice, not even after its row (the last one) is
    // deleted, so the audit trail never mixes two rows under one ID. (A table made before
    // keeps SQLite's plain rowid: its next ID is one past the highest one present.)
    QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + detail::quoted(table.tableName) +
                  QStringLiteral("(ID INTEGER PRIMARY KEY AUTOINCREMENT");
    for (const FieldInfo& f : table.fields)
        if (f.hasColumn())
            sql += QStringLiteral(", ") + f.name + QLatin1Char(' ') + ColumnType(f.type);
    return sql + QLatin1Char(')');
}

bool Storage::Open(const QString& path, QString* error, int readers, qint64 maxValueBytes)
{
    // the first open of the process, unless the server's start-up came before
    if (!StatementMemory::Install())
        qWarning("SQLite was initialised before its allocator could be wrapped: statements have no memory budget");
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : "cannot open");
        return false;
    }
    writer_.db = db_;
    hardenConnection(db_);
    sqlite3_progress_handler(db_, 1000, detail::progressCheck, &writer_);
    QString e;
    if (!ExecuteRaw("PRAGMA journal_mode=WAL", &e) || !ExecuteRaw("PRAGMA synchronous=NORMAL", &e)) {
        if (error)
            *error = e;
        return false;
    }
    for (const TSQLRecordInfo* t : model_->Tables()) {
        if (!ExecuteRaw(CreateTableSql(*t).toUtf8(), &e)) {
            if (error)
                *error = e;
            return false;
        }
    }
    // the lookups every session makes
    ExecuteRaw("CREATE INDEX IF NOT EXISTS IndexUserLogonName ON \"User\"(LogonName)");
    // The register list, its filters and its searches read only these columns of one MO's
    // patients. Reading them from this index takes about a hundred pages per MO instead of
    // nearly every page of the table: a reader's page cache is dropped after every write of
    // any workstation, so the list would otherwise read the table anew on each load. It also
    // serves every lookup by MO, which had an index of its own before.
    ExecuteRaw("DROP INDEX IF EXISTS IndexRecsMO");
    ExecuteRaw("CREATE INDEX IF NOT EXISTS IndexRecsList ON Recs(MO, ID, Fam, Im, Ot, SS, Sex, Dr, Region, "
               "Locality, DateMO, DateKOD, DSPred, MOCreator, DateLSLastNazn, DateLSLastVipis, Status)");
    ExecuteRaw("CREATE INDEX IF NOT EXISTS IndexRecsSS ON Recs(SS)");
    ExecuteRaw("CREATE INDEX IF NOT EXISTS IndexRecsLSSource ON RecsLS(Source)");
    ExecuteRaw("CREATE INDEX IF NOT EXISTS IndexOptionsName ON Options(Name)");
    // who changed what: one row per written record, in the transaction of the write
    ExecuteRaw(QByteArray("CREATE TABLE IF NOT EXISTS ") + kAuditTable +
               "(ID INTEGER PRIMARY KEY AUTOINCREMENT, Time TEXT, UserID INTEGER, LogonName TEXT, TableName TEXT, "
               "RowID INTEGER, Action TEXT, Changes TEXT)");
    ExecuteRaw(QByteArray("CREATE INDEX IF NOT EXISTS IndexAuditRow ON ") + kAuditTable + "(TableName, RowID)");
    for (int i = 0; i < readers; ++i)
        if (!openReader(path, maxValueBytes, error))
            return false;
    return true;
}

bool Storage::openReader(const QString& path, qint64 maxValueBytes, QString* error)
{
    auto c = std::make_unique<SqlConnection>();
    if (sqlite3_open_v2(path.toUtf8().constData(), &c->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(c->db ? sqlite3_errmsg(c->db) : "cannot open");
        if (c->db)
            sqlite3_close_v2(c->db);
        return false;
    }
    hardenConnection(c->db);
    sqlite3_db_config(c->db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(c->db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    // No memory mapping of the file: a reader drops its pages whenever another connection has
    // written, and a mapped reader then also unmaps the whole file and faults every page in
    // again, which costs more than reading the few pages a statement needs into its cache.
    sqlite3_exec(c->db, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    if (maxValueBytes > 0)
        sqlite3_limit(c->db, SQLITE_LIMIT_LENGTH, int(qMin<qint64>(maxValueBytes, 1000000000)));
    sqlite3_limit(c->db, SQLITE_LIMIT_ATTACHED, 0);
    // a row is held whole before its first value is read: few columns, each value capped
    sqlite3_limit(c->db, SQLITE_LIMIT_COLUMN, kMaxAnswerColumns);
    sqlite3_progress_handler(c->db, 1000, detail::progressCheck, c.get());
    freeReaders_.push_back(readers_.size());
    readers_.push_back(std::move(c));
    return true;
}

Storage::Reader::~Reader()
{
    if (!storage_)
        return;
    {
        std::lock_guard<std::mutex> lock(storage_->poolMutex_);
        storage_->freeReaders_.push_back(index_);
    }
    storage_->poolFree_.notify_one();
}

SqlConnection& Storage::Reader::connection() const { return *storage_->readers_[index_]; }

Storage::Reader Storage::LeaseReader()
{
    std::unique_lock<std::mutex> lock(poolMutex_);
    poolFree_.wait(lock, [this] { return !freeReaders_.empty(); });
    const size_t index = freeReaders_.back();
    freeReaders_.pop_back();
    return Reader(*this, index);
}

bool Storage::onStatementOf(std::thread::id thread, const std::function<void(SqlConnection&)>& act)
{
    if (thread == std::thread::id())
        return false;
    bool found = false;
    auto on = [&](SqlConnection& c) {
        // under the lock the statement is either still running or its deadline already reset:
        // what is done here never reaches the next statement on the connection
        std::lock_guard<std::mutex> lock(c.runMutex);
        if (c.runner != thread)
            return;
        act(c);
        found = true;
    };
    // the pool's connections are all open before any statement runs: read without its lock
    on(writer_);
    for (const auto& r : readers_)
        on(*r);
    return found;
}

bool Storage::CutShort(std::thread::id thread, int ms)
{
    const qint64 cut = detail::deadlineIn(qMax(0, ms));
    return onStatementOf(thread, [cut](SqlConnection& c) {
        const qint64 own = c.deadlineNs;
        if (own == 0 || cut < own)
            c.deadlineNs = cut;
        c.cutShort = true;
    });
}

bool Storage::InterruptCut(std::thread::id thread)
{
    bool interrupted = false;
    onStatementOf(thread, [&](SqlConnection& c) {
        // a statement cut short whose deadline passed: one that merely has the same thread
        // (a thread ID is given again once its thread ended) is left alone
        if (c.cutShort && detail::progressCheck(&c)) {
            sqlite3_interrupt(c.db);
            interrupted = true;
        }
    });
    return interrupted;
}

bool Storage::Begin() { return ExecuteRaw("BEGIN IMMEDIATE"); }
bool Storage::Commit() { return ExecuteRaw("COMMIT"); }
void Storage::Rollback() { ExecuteRaw("ROLLBACK"); }

bool Storage::Savepoint() { return ExecuteRaw("SAVEPOINT write_op"); }
bool Storage::Release() { return ExecuteRaw("RELEASE write_op"); }
void Storage::RollbackToSavepoint()
{
    ExecuteRaw("ROLLBACK TO write_op");
    ExecuteRaw("RELEASE write_op");
}

} // namespace ketrilon::server
