#include "storage.h"
#include "sql_functions.h"

#include "platform/rest/json_text.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QVariant>
#include <charconv>
#include <cmath>
#include <sqlite3.h>

namespace server {

namespace {

struct Statement
{
    sqlite3_stmt* st = nullptr;
    ~Statement()
    {
        if (st)
            sqlite3_finalize(st);
    }
};

// The authorizer of statements composed by clients. Every table read is reported; what
// could reach beyond the register's tables, change a shared connection or leak the process's
// memory is refused.
struct AuthorizerContext
{
    const TSQLModel* model = nullptr;
    bool administrator = false;
    std::set<QString>* tablesRead = nullptr;
    int refusal = 0;
};

int clientAuthorizer(void* data, int action, const char* a, const char* b, const char*, const char*)
{
    auto* ctx = static_cast<AuthorizerContext*>(data);
    auto deny = [ctx](int status) {
        if (!ctx->refusal)
            ctx->refusal = status;
        return SQLITE_DENY;
    };
    switch (action) {
    case SQLITE_READ:
        if (a) {
            const QString table = QString::fromUtf8(a);
            ctx->tablesRead->insert(table.toLower());
            // sqlite_master, dbstat, pragma tables, the audit trail: administrators only
            if (!ctx->administrator && ctx->model->TableIndex(table) < 0)
                return deny(405);
            // an account's password hash signs in as well as the password: administrators
            // only; for everyone else the column reads as NULL, in the answer and in a WHERE
            if (!ctx->administrator && b && table.compare(QLatin1String("User"), Qt::CaseInsensitive) == 0 &&
                QByteArray(b).compare("PasswordHashHexa", Qt::CaseInsensitive) == 0)
                return SQLITE_IGNORE;
        }
        return SQLITE_OK;
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_TRANSACTION: // a transaction left open would pin a pooled connection
    case SQLITE_SAVEPOINT:
        return deny(403);
    case SQLITE_PRAGMA:
        // a value changes the connection or the file; without one, schema and state reads
        if (!ctx->administrator || b)
            return deny(403);
        return SQLITE_OK;
    // Raw statements change data tables only: no trigger or view (either could act on every
    // later write, e.g. delete each new audit row), no table outside the model made, changed,
    // dropped or written (the audit trail is append-only, by the server alone). The schema
    // table itself is written by the DDL judged here.
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
        return deny(403);
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
        return ctx->model->TableIndex(QString::fromUtf8(a ? a : "")) < 0 ? deny(403) : SQLITE_OK;
    case SQLITE_ALTER_TABLE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TEMP_INDEX:
        return ctx->model->TableIndex(QString::fromUtf8(b ? b : "")) < 0 ? deny(403) : SQLITE_OK;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE: {
        const QByteArray table = QByteArray(a ? a : "");
        const bool schema = table.compare("sqlite_master", Qt::CaseInsensitive) == 0 ||
                            table.compare("sqlite_temp_master", Qt::CaseInsensitive) == 0;
        return schema || ctx->model->TableIndex(QString::fromUtf8(table)) >= 0 ? SQLITE_OK : deny(403);
    }
    case SQLITE_FUNCTION: {
        const QByteArray name = QByteArray(b ? b : "").toLower();
        if (name == "fts3_tokenizer" || name == "load_extension" || name.startsWith("sqlite_compileoption"))
            return deny(403);
        return SQLITE_OK;
    }
    default:
        return SQLITE_OK;
    }
}

int progressCheck(void* data)
{
    const auto* c = static_cast<SqlConnection*>(data);
    const qint64 deadline = c->deadlineNs.load(std::memory_order_relaxed);
    if (deadline == 0)
        return 0;
    return std::chrono::steady_clock::now().time_since_epoch().count() > deadline ? 1 : 0;
}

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

// Sets the statement deadline of a connection for the time of one call.
class Deadline
{
public:
    Deadline(SqlConnection& c, int ms) : c_(c)
    {
        if (ms > 0)
            c_.deadlineNs = (std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)).time_since_epoch().count();
    }
    ~Deadline() { c_.deadlineNs = 0; }
    bool passed() const { return progressCheck(&c_) != 0; }

private:
    SqlConnection& c_;
};

bool onlyBlanks(const char* p)
{
    for (; p && *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != ';')
            return false;
    return true;
}

QString quoted(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

// Prepares a statement with one "?" for an ID and steps to its first row; false when there is
// none.
bool rowById(sqlite3* db, const QString& sql, qint64 id, Statement& s)
{
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s.st, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_int64(s.st, 1, id);
    return sqlite3_step(s.st) == SQLITE_ROW;
}

const char kBlobMarker[] = "\xEF\xBF\xB0";

bool IsIntegerField(FieldType t)
{
    return t != FieldType::Text && t != FieldType::DateTime && t != FieldType::Blob && t != FieldType::Many;
}

} // namespace

void BindInlineValues(sqlite3_stmt* st, const std::vector<SqlBoundValue>& values)
{
    for (size_t i = 0; i < values.size(); ++i) {
        const int index = int(i) + 1;
        const SqlBoundValue& v = values[i];
        switch (v.kind) {
        case SqlBoundValue::Null: sqlite3_bind_null(st, index); break;
        case SqlBoundValue::Integer: sqlite3_bind_int64(st, index, v.integer); break;
        case SqlBoundValue::Float: sqlite3_bind_double(st, index, v.number); break;
        case SqlBoundValue::Text:
            sqlite3_bind_text(st, index, v.bytes.constData(), int(v.bytes.size()), SQLITE_TRANSIENT);
            break;
        case SqlBoundValue::Blob:
            sqlite3_bind_blob(st, index, v.bytes.constData(), int(v.bytes.size()), SQLITE_TRANSIENT);
            break;
        }
    }
}

void AppendCellJson(QByteArray& out, sqlite3_stmt* st, int col)
{
    switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER: {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(st, col)).ptr;
        out.append(digits, end - digits);
        break;
    }
    case SQLITE_FLOAT:
        out += rest::DoubleToShort(sqlite3_column_double(st, col));
        break;
    case SQLITE_TEXT: {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
        rest::AppendJsonString(out, QByteArrayView(text, sqlite3_column_bytes(st, col)));
        break;
    }
    case SQLITE_BLOB: {
        const int n = sqlite3_column_bytes(st, col);
        if (n == 0) {
            out += "null";
            break;
        }
        const QByteArray bytes(static_cast<const char*>(sqlite3_column_blob(st, col)), n);
        rest::AppendJsonString(out, QByteArray(kBlobMarker) + bytes.toBase64());
        break;
    }
    default:
        out += "null";
    }
}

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
    QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoted(table.tableName) +
                  QStringLiteral("(ID INTEGER PRIMARY KEY AUTOINCREMENT");
    for (const FieldInfo& f : table.fields)
        if (f.hasColumn())
            sql += QStringLiteral(", ") + f.name + QLatin1Char(' ') + ColumnType(f.type);
    return sql + QLatin1Char(')');
}

bool Storage::Open(const QString& path, QString* error, int readers, qint64 maxValueBytes)
{
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : "cannot open");
        return false;
    }
    writer_.db = db_;
    hardenConnection(db_);
    sqlite3_progress_handler(db_, 1000, progressCheck, &writer_);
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
    sqlite3_progress_handler(c->db, 1000, progressCheck, c.get());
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

QueryResult Storage::Query(const QByteArray& sql, bool expanded,
                           const std::function<bool(const QueryResult&)>& run)
{
    return QueryOn(writer_, sql, expanded, SqlPolicy{}, run);
}

QueryResult Storage::QueryOn(SqlConnection& c, const QByteArray& sql, bool expanded, const SqlPolicy& policy,
                             const std::function<bool(const QueryResult&)>& run)
{
    QueryResult r;
    std::vector<SqlBoundValue> values;
    const QByteArray bound = ExtractInlineParameters(sql, values);
    Statement s;
    const char* tail = nullptr;
    AuthorizerContext auth{model_.get(), policy.administrator, &r.tablesRead, 0};
    const bool outsideTransaction = sqlite3_get_autocommit(c.db) != 0;
    Deadline deadline(c, policy.timeLimitMs);
    sqlite3_set_authorizer(c.db, clientAuthorizer, &auth);
    const int rc = sqlite3_prepare_v2(c.db, bound.constData(), int(bound.size()), &s.st, &tail);
    sqlite3_set_authorizer(c.db, nullptr, nullptr);
    if (rc != SQLITE_OK || !s.st) {
        r.refusal = auth.refusal;
        r.timedOut = rc == SQLITE_INTERRUPT && deadline.passed();
        r.outOfMemory = rc == SQLITE_NOMEM;
        r.error = QString::fromUtf8(sqlite3_errmsg(c.db));
        return r;
    }
    if (!onlyBlanks(tail)) {
        r.error = QStringLiteral("more than one statement");
        return r;
    }
    if (sqlite3_bind_parameter_count(s.st) != int(values.size())) {
        r.error = QStringLiteral("parameter count mismatch");
        return r;
    }
    BindInlineValues(s.st, values);
    r.readOnly = sqlite3_stmt_readonly(s.st) != 0;
    if (!run(r))
        return r;
    r.json = rowsToJson(s.st, expanded, policy.maxAnswerBytes, &r);
    if (!r.ok)
        r.timedOut = deadline.passed();
    s.st = (sqlite3_finalize(s.st), nullptr);
    if (outsideTransaction && !sqlite3_get_autocommit(c.db))
        sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return r;
}

bool Storage::ExecuteClientSql(const QByteArray& sql, const SqlPolicy& policy, QueryResult* outcome)
{
    // every statement of the text under the authorizer, one after the other
    std::vector<SqlBoundValue> values;
    const QByteArray bound = ExtractInlineParameters(sql, values);
    const char* next = bound.constData();
    const char* end = next + bound.size();
    size_t used = 0;
    Deadline deadline(writer_, policy.timeLimitMs);
    while (next < end && !onlyBlanks(next)) {
        Statement s;
        const char* tail = nullptr;
        AuthorizerContext auth{model_.get(), policy.administrator, &outcome->tablesRead, 0};
        sqlite3_set_authorizer(db_, clientAuthorizer, &auth);
        const int rc = sqlite3_prepare_v2(db_, next, int(end - next), &s.st, &tail);
        sqlite3_set_authorizer(db_, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            outcome->refusal = auth.refusal;
            outcome->error = QString::fromUtf8(sqlite3_errmsg(db_));
            return false;
        }
        next = tail;
        if (!s.st)
            continue;
        const size_t count = size_t(sqlite3_bind_parameter_count(s.st));
        if (used + count > values.size()) {
            outcome->error = QStringLiteral("parameter count mismatch");
            return false;
        }
        BindInlineValues(s.st, std::vector<SqlBoundValue>(values.begin() + long(used),
                                                          values.begin() + long(used + count)));
        used += count;
        int step;
        while ((step = sqlite3_step(s.st)) == SQLITE_ROW) {
        }
        if (step != SQLITE_DONE) {
            outcome->timedOut = deadline.passed();
            outcome->outOfMemory = step == SQLITE_NOMEM;
            outcome->error = QString::fromUtf8(sqlite3_errmsg(db_));
            return false;
        }
    }
    if (used != values.size()) {
        outcome->error = QStringLiteral("parameter count mismatch");
        return false;
    }
    outcome->ok = true;
    return true;
}

QByteArray Storage::rowsToJson(sqlite3_stmt* st, bool expanded, qint64 maxBytes, QueryResult* r)
{
    const int cols = sqlite3_column_count(st);
    QList<QByteArray> names;
    for (int c = 0; c < cols; ++c) {
        QByteArray n;
        rest::AppendJsonString(n, QByteArrayView(sqlite3_column_name(st, c)));
        names << n;
    }
    QByteArray rows = expanded ? QByteArray("[") : QByteArray();
    rows.reserve(64 * 1024);
    int rowCount = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (expanded) {
            rows += rowCount ? ",{" : "{";
            if (rows.capacity() - rows.size() < 4096)
                rows.reserve(rows.capacity() * 2);
            for (int c = 0; c < cols; ++c) {
                if (c)
                    rows += ',';
                rows += names[c];
                rows += ':';
                AppendCellJson(rows, st, c);
                if (maxBytes > 0 && rows.size() > maxBytes)
                    break;
            }
            rows += '}';
        } else {
            for (int c = 0; c < cols && !(maxBytes > 0 && rows.size() > maxBytes); ++c) {
                rows += ',';
                AppendCellJson(rows, st, c);
            }
        }
        ++rowCount;
        // counted value by value, so that a row of many large values stops at the first
        // one past the cap
        if (maxBytes > 0 && rows.size() > maxBytes) {
            r->ok = false;
            r->tooLarge = true;
            r->error = QStringLiteral("answer over %1 bytes").arg(maxBytes);
            return QByteArray();
        }
    }
    if (rc != SQLITE_DONE) {
        r->ok = false;
        r->tooLarge = rc == SQLITE_TOOBIG;
        r->outOfMemory = rc == SQLITE_NOMEM;
        r->error = QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(st)));
        return QByteArray();
    }
    r->ok = true;
    if (cols == 0)
        return expanded ? QByteArray("[]\n") : QByteArray("{\"FieldCount\":0}");
    if (expanded && rowCount > 0) {
        rows += "]\n";
        return rows;
    }
    QByteArray out = "{\"fieldCount\":" + QByteArray::number(cols) + ",\"values\":[" + names.join(',');
    if (!expanded)
        out += rows;
    else
        rows.clear();
    out += "],\"rowCount\":" + QByteArray::number(expanded ? 0 : rowCount) + "}\n";
    return out;
}

bool Storage::ExecuteRaw(const QByteArray& sql, QString* error)
{
    std::vector<SqlBoundValue> values;
    const QByteArray bound = ExtractInlineParameters(sql, values);
    const char* next = bound.constData();
    const char* end = next + bound.size();
    size_t used = 0;
    while (next < end && !onlyBlanks(next)) {
        Statement s;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db_, next, int(end - next), &s.st, &tail) != SQLITE_OK) {
            if (error)
                *error = QString::fromUtf8(sqlite3_errmsg(db_));
            return false;
        }
        next = tail;
        if (!s.st)
            continue; // a comment
        // each statement takes its own share of the inline values
        const size_t count = size_t(sqlite3_bind_parameter_count(s.st));
        if (used + count > values.size()) {
            if (error)
                *error = QStringLiteral("parameter count mismatch");
            return false;
        }
        BindInlineValues(s.st, std::vector<SqlBoundValue>(values.begin() + long(used),
                                                          values.begin() + long(used + count)));
        used += count;
        int rc;
        while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            if (error)
                *error = QString::fromUtf8(sqlite3_errmsg(db_));
            return false;
        }
    }
    if (used != values.size()) {
        if (error)
            *error = QStringLiteral("parameter count mismatch");
        return false;
    }
    return true;
}

QByteArray Storage::RetrieveJson(const TSQLRecordInfo& table, qint64 id)
{
    return RetrieveJsonOn(writer_, table, id);
}

QByteArray Storage::RetrieveJsonOn(SqlConnection& c, const TSQLRecordInfo& table, qint64 id)
{
    const QString sql = QStringLiteral("SELECT ") + table.SelectList() + QStringLiteral(" FROM ") +
                        quoted(table.tableName) + QStringLiteral(" WHERE ID=?");
    Statement s;
    if (!rowById(c.db, sql, id, s))
        return QByteArray();
    QByteArray out("{");
    for (int c = 0; c < sqlite3_column_count(s.st); ++c) {
        if (c)
            out += ',';
        rest::AppendJsonString(out, QByteArrayView(sqlite3_column_name(s.st, c)));
        out += ':';
        AppendCellJson(out, s.st, c);
    }
    return out + '}';
}

int Storage::stepWithId(const QString& sql, qint64 id)
{
    Statement s;
    if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &s.st, nullptr) != SQLITE_OK)
        return SQLITE_ERROR;
    sqlite3_bind_int64(s.st, 1, id);
    return sqlite3_step(s.st);
}

bool Storage::Exists(const TSQLRecordInfo& table, qint64 id)
{
    return stepWithId(QStringLiteral("SELECT 1 FROM ") + quoted(table.tableName) + QStringLiteral(" WHERE ID=?"), id) == SQLITE_ROW;
}

bool Storage::bindJsonValue(sqlite3_stmt* st, int index, const FieldInfo& field, const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return sqlite3_bind_null(st, index) == SQLITE_OK;
    case QJsonValue::Bool:
        return sqlite3_bind_int(st, index, v.toBool() ? 1 : 0) == SQLITE_OK;
    case QJsonValue::Double: {
        const QVariant n = v.toVariant();
        if (n.userType() == QMetaType::LongLong || n.userType() == QMetaType::Int)
            return sqlite3_bind_int64(st, index, n.toLongLong()) == SQLITE_OK;
        const double d = v.toDouble();
        if (IsIntegerField(field.type)) {
            // an integer field takes whole numbers only: 3.4 is no MO, nor rounded into one
            if (d != std::floor(d) || std::abs(d) >= 9.2e18)
                return false;
            return sqlite3_bind_int64(st, index, qint64(d)) == SQLITE_OK;
        }
        return sqlite3_bind_double(st, index, d) == SQLITE_OK;
    }
    case QJsonValue::String: {
        const QByteArray text = v.toString().toUtf8();
        if (text.startsWith(kBlobMarker)) {
            const QByteArray bytes = QByteArray::fromBase64(text.mid(3));
            if (bytes.isEmpty())
                return sqlite3_bind_null(st, index) == SQLITE_OK;
            return sqlite3_bind_blob(st, index, bytes.constData(), int(bytes.size()),
                                     SQLITE_TRANSIENT) == SQLITE_OK;
        }
        bool number = false;
        const double d = text.toDouble(&number);
        if (IsIntegerField(field.type) && number && d != std::floor(d))
            return false; // "3.4" would be stored as a REAL too
        return sqlite3_bind_text(st, index, text.constData(), int(text.size()), SQLITE_TRANSIENT) ==
               SQLITE_OK;
    }
    default:
        return false; // arrays and objects are no field values
    }
}

qint64 Storage::Insert(const TSQLRecordInfo& table, const QJsonObject& values, QString* error)
{
    QStringList columns;
    std::vector<std::pair<const FieldInfo*, QJsonValue>> bound;
    qint64 forcedId = 0;
    static const FieldInfo idField{QStringLiteral("ID"), FieldType::Int64, {}, {}};
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it.key().compare(QLatin1String("RowID"), Qt::CaseInsensitive) == 0 ||
            it.key().compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0) {
            forcedId = it.value().toVariant().toLongLong();
            continue;
        }
        const FieldInfo* f = table.Field(it.key());
        if (!f || !f->hasColumn()) {
            if (error)
                *error = QStringLiteral("no field %1 in %2").arg(it.key(), table.tableName);
            return 0;
        }
        columns << f->name;
        bound.emplace_back(f, it.value());
    }
    if (forcedId > 0) {
        columns.prepend(QStringLiteral("ID"));
        bound.insert(bound.begin(), {&idField, QJsonValue(forcedId)});
    }
    QString sql = QStringLiteral("INSERT INTO ") + quoted(table.tableName);
    if (columns.isEmpty()) {
        sql += QStringLiteral(" DEFAULT VALUES");
    } else {
        sql += QLatin1Char('(') + columns.join(QLatin1Char(',')) + QStringLiteral(") VALUES (") +
               QString(QStringLiteral("?,")).repeated(int(columns.size())).chopped(1) +
               QLatin1Char(')');
    }
    Statement s;
    if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &s.st, nullptr) != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(db_));
        return 0;
    }
    for (size_t i = 0; i < bound.size(); ++i)
        if (!bindJsonValue(s.st, int(i) + 1, *bound[i].first, bound[i].second)) {
            if (error)
                *error = QStringLiteral("bad value for %1").arg(bound[i].first->name);
            return 0;
        }
    if (sqlite3_step(s.st) != SQLITE_DONE) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(db_));
        return 0;
    }
    return sqlite3_last_insert_rowid(db_);
}

qint64 Storage::InsertSimple(const TSQLRecordInfo& table, const QJsonArray& values, QString* error)
{
    const std::vector<const FieldInfo*> simple = table.SimpleFields();
    if (size_t(values.size()) != simple.size()) {
        if (error)
            *error = QStringLiteral("SIMPLE with %1 values for %2 fields")
                         .arg(values.size())
                         .arg(simple.size());
        return 0;
    }
    QJsonObject o;
    for (size_t i = 0; i < simple.size(); ++i)
        o.insert(simple[i]->name, values.at(qsizetype(i)));
    return Insert(table, o, error);
}

bool Storage::Update(const TSQLRecordInfo& table, qint64 id, const QJsonObject& values,
                     QString* error)
{
    QStringList sets;
    std::vector<std::pair<const FieldInfo*, QJsonValue>> bound;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it.key().compare(QLatin1String("RowID"), Qt::CaseInsensitive) == 0 ||
            it.key().compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0)
            continue;
        const FieldInfo* f = table.Field(it.key());
        if (!f || !f->hasColumn()) {
            if (error)
                *error = QStringLiteral("no field %1 in %2").arg(it.key(), table.tableName);
            return false;
        }
        sets << f->name + QStringLiteral("=?");
        bound.emplace_back(f, it.value());
    }
    if (sets.isEmpty())
        return true;
    const QString sql = QStringLiteral("UPDATE ") + quoted(table.tableName) + QStringLiteral(" SET ") +
                        sets.join(QLatin1Char(',')) + QStringLiteral(" WHERE ID=?");
    Statement s;
    if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &s.st, nullptr) != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(db_));
        return false;
    }
    for (size_t i = 0; i < bound.size(); ++i)
        if (!bindJsonValue(s.st, int(i) + 1, *bound[i].first, bound[i].second)) {
            if (error)
                *error = QStringLiteral("bad value for %1").arg(bound[i].first->name);
            return false;
        }
    sqlite3_bind_int64(s.st, int(bound.size()) + 1, id);
    if (sqlite3_step(s.st) != SQLITE_DONE) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(db_));
        return false;
    }
    return true;
}

bool Storage::Delete(const TSQLRecordInfo& table, qint64 id)
{
    return stepWithId(QStringLiteral("DELETE FROM ") + quoted(table.tableName) + QStringLiteral(" WHERE ID=?"), id) == SQLITE_DONE;
}

QByteArray Storage::BlobField(const TSQLRecordInfo& table, qint64 id, const QString& field,
                              bool* found)
{
    return BlobFieldOn(writer_, table, id, field, found);
}

QByteArray Storage::BlobFieldOn(SqlConnection& c, const TSQLRecordInfo& table, qint64 id, const QString& field,
                                bool* found)
{
    *found = false;
    const FieldInfo* f = table.Field(field);
    if (!f || f->type != FieldType::Blob)
        return QByteArray();
    const QString sql = QStringLiteral("SELECT ") + f->name + QStringLiteral(" FROM ") +
                        quoted(table.tableName) + QStringLiteral(" WHERE ID=?");
    Statement s;
    if (!rowById(c.db, sql, id, s))
        return QByteArray();
    *found = true;
    return QByteArray(static_cast<const char*>(sqlite3_column_blob(s.st, 0)),
                      sqlite3_column_bytes(s.st, 0));
}

bool Storage::SetBlobField(const TSQLRecordInfo& table, qint64 id, const QString& field,
                           const QByteArray& bytes)
{
    const FieldInfo* f = table.Field(field);
    if (!f || f->type != FieldType::Blob)
        return false;
    const QString sql = QStringLiteral("UPDATE ") + quoted(table.tableName) + QStringLiteral(" SET ") +
                        f->name + QStringLiteral("=? WHERE ID=?");
    Statement s;
    if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &s.st, nullptr) != SQLITE_OK)
        return false;
    if (bytes.isEmpty())
        sqlite3_bind_null(s.st, 1);
    else
        sqlite3_bind_blob(s.st, 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s.st, 2, id);
    return sqlite3_step(s.st) == SQLITE_DONE;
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

bool Storage::AddAudit(qint64 userId, const QString& login, const QString& table, qint64 rowId,
                       const QString& action, const QByteArray& changesJson)
{
    Statement s;
    const QByteArray sql = QByteArray("INSERT INTO ") + kAuditTable +
                           "(Time, UserID, LogonName, TableName, RowID, Action, Changes) VALUES (?,?,?,?,?,?,?)";
    if (sqlite3_prepare_v2(db_, sql.constData(), -1, &s.st, nullptr) != SQLITE_OK)
        return false;
    const QByteArray time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
    const QByteArray loginText = login.toUtf8();
    const QByteArray tableText = table.toUtf8();
    const QByteArray actionText = action.toUtf8();
    sqlite3_bind_text(s.st, 1, time.constData(), int(time.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s.st, 2, userId);
    sqlite3_bind_text(s.st, 3, loginText.constData(), int(loginText.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s.st, 4, tableText.constData(), int(tableText.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s.st, 5, rowId);
    sqlite3_bind_text(s.st, 6, actionText.constData(), int(actionText.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s.st, 7, changesJson.constData(), int(changesJson.size()), SQLITE_TRANSIENT);
    return sqlite3_step(s.st) == SQLITE_DONE;
}

QByteArray Storage::ListIdsJson(const TSQLRecordInfo& table, bool expanded)
{
    return ListIdsJsonOn(writer_, table, expanded);
}

QByteArray Storage::ListIdsJsonOn(SqlConnection& c, const TSQLRecordInfo& table, bool expanded)
{
    QueryResult r = QueryOn(c, ("SELECT ID FROM " + quoted(table.tableName)).toUtf8(), expanded, SqlPolicy{},
                            [](const QueryResult&) { return true; });
    return r.json;
}

bool BackupDatabase(const QString& source, const QString& target, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    const QString temporary = target + QStringLiteral(".part");
    QFile::remove(temporary);
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    auto closeBoth = [&] {
        if (from)
            sqlite3_close_v2(from);
        if (to)
            sqlite3_close_v2(to);
        from = to = nullptr;
    };
    if (sqlite3_open_v2(source.toUtf8().constData(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const QString e = QString::fromUtf8(from ? sqlite3_errmsg(from) : "cannot open");
        closeBoth();
        return fail(e);
    }
    sqlite3_busy_timeout(from, 10000);
    if (sqlite3_open_v2(temporary.toUtf8().constData(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        const QString e = QString::fromUtf8(to ? sqlite3_errmsg(to) : "cannot create");
        closeBoth();
        return fail(e);
    }
    // one step copies every page under one read transaction: a consistent snapshot, and in
    // WAL mode the server's writer goes on meanwhile
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    if (!b) {
        const QString e = QString::fromUtf8(sqlite3_errmsg(to));
        closeBoth();
        QFile::remove(temporary);
        return fail(e);
    }
    int rc;
    do {
        rc = sqlite3_backup_step(b, -1);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            sqlite3_sleep(50);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) {
        const QString e = QString::fromUtf8(sqlite3_errstr(rc));
        closeBoth();
        QFile::remove(temporary);
        return fail(e);
    }
    // the copy in rollback-journal mode: one self-contained file
    sqlite3_exec(to, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    sqlite3_stmt* check = nullptr;
    QByteArray verdict;
    if (sqlite3_prepare_v2(to, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
        sqlite3_step(check) == SQLITE_ROW)
        verdict = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
    sqlite3_finalize(check);
    closeBoth();
    if (verdict != "ok") {
        QFile::remove(temporary);
        return fail(QStringLiteral("the copy fails its integrity check: %1").arg(QString::fromUtf8(verdict)));
    }
    QFile::remove(target);
    if (!QFile::rename(temporary, target))
        return fail(QStringLiteral("cannot rename %1 to %2").arg(temporary, target));
    return true;
}

} // namespace server
