// Statements on the storage's connections: SQL composed by clients under the authorizer and
// the time and size limits of its policy, the server's own raw SQL, and rows written as JSON.
#include "storage_internal.h"
#include "sql_functions.h"
#include "statement_memory.h"

#include "platform/rest/json_text.h"

#include <charconv>
#include <optional>
#include <utility>

namespace ketrilon::server {

using detail::Statement;

namespace {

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

} // namespace

namespace detail {

int progressCheck(void* connection)
{
    const auto* c = static_cast<SqlConnection*>(connection);
    const qint64 deadline = c->deadlineNs.load(std::memory_order_relaxed);
    if (deadline == 0)
        return 0;
    return std::chrono::steady_clock::now().time_since_epoch().count() > deadline ? 1 : 0;
}

qint64 deadlineIn(int ms)
{
    return (std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)).time_since_epoch().count();
}

Deadline::Deadline(SqlConnection& c, int ms) : c_(c)
{
    std::lock_guard<std::mutex> lock(c_.runMutex);
    c_.runner = std::this_thread::get_id();
    c_.cutShort = false;
    c_.deadlineNs = ms > 0 ? deadlineIn(ms) : 0;
}

Deadline::~Deadline()
{
    bool cut = false;
    {
        std::lock_guard<std::mutex> lock(c_.runMutex);
        c_.runner = std::thread::id();
        c_.deadlineNs = 0;
        cut = std::exchange(c_.cutShort, false);
    }
    // A statement cut short was one of an account over its share, moved to the lowest
    // priority: the pages it left in its connection's cache go back to the heap limit that all
    // statements share, rather than waiting for the next write to drop them.
    if (cut)
        sqlite3_db_release_memory(c_.db);
}

bool onlyBlanks(const char* p)
{
    for (; p && *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != ';')
            return false;
    return true;
}

} // namespace detail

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

// The columns of `st` that it computes rather than reads from a table: those without a
// declared type.
static std::vector<int> computedColumns(sqlite3_stmt* st)
{
    std::vector<int> computed;
    for (int c = 0; c < sqlite3_column_count(st); ++c)
        if (!sqlite3_column_decltype(st, c))
            computed.push_back(c);
    return computed;
}

// The least bytes a cell of the current row of `st` takes as JSON.
static qint64 cellJsonBytesAtLeast(sqlite3_stmt* st, int col)
{
    // the lengths as SQLite keeps them: a zeroblob is not built to be measured
    switch (sqlite3_column_type(st, col)) {
    case SQLITE_TEXT:
        return qint64(sqlite3_column_bytes(st, col)) + 2;
    case SQLITE_BLOB: {
        const qint64 n = sqlite3_column_bytes(st, col);
        return n == 0 ? 4 : qint64(sizeof detail::kBlobMarker - 1) + (n + 2) / 3 * 4 + 2;
    }
    default:
        return 1;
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
        rest::AppendJsonString(out, QByteArray(detail::kBlobMarker) + bytes.toBase64());
        break;
    }
    default:
        out += "null";
    }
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
    // the deadline first: it ends after the statement is finalised
    detail::Deadline deadline(c, policy.timeLimitMs);
    // what the statement allocates, up to its finalisation, is charged to its budget
    StatementMemory memory(policy.maxMemoryBytes);
    Statement s;
    const char* tail = nullptr;
    AuthorizerContext auth{model_.get(), policy.administrator, &r.tablesRead, 0};
    const bool outsideTransaction = sqlite3_get_autocommit(c.db) != 0;
    sqlite3_set_authorizer(c.db, clientAuthorizer, &auth);
    const int rc = sqlite3_prepare_v2(c.db, bound.constData(), int(bound.size()), &s.st, &tail);
    sqlite3_set_authorizer(c.db, nullptr, nullptr);
    if (rc != SQLITE_OK || !s.st) {
        r.refusal = auth.refusal;
        r.timedOut = rc == SQLITE_INTERRUPT && deadline.passed();
        r.outOfMemory = rc == SQLITE_NOMEM;
        r.overStatementMemory = r.outOfMemory && memory.refused();
        r.error = QString::fromUtf8(sqlite3_errmsg(c.db));
        return r;
    }
    if (!detail::onlyBlanks(tail)) {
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
    if (!r.ok) {
        r.timedOut = deadline.passed();
        r.overStatementMemory = r.outOfMemory && memory.refused();
    }
    s.st = (sqlite3_finalize(s.st), nullptr);
    if (outsideTransaction && !sqlite3_get_autocommit(c.db))
        sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return r;
}

bool Storage::ExecuteClientSql(const QByteArray& sql, const SqlPolicy& policy, QueryResult* outcome)
{
    return runStatements(sql, &policy, outcome);
}

bool Storage::ExecuteRaw(const QByteArray& sql, QString* error)
{
    QueryResult outcome;
    const bool ok = runStatements(sql, nullptr, &outcome);
    if (!ok && error)
        *error = outcome.error;
    return ok;
}

bool Storage::runStatements(const QByteArray& sql, const SqlPolicy* policy, QueryResult* outcome)
{
    std::vector<SqlBoundValue> values;
    const QByteArray bound = ExtractInlineParameters(sql, values);
    const char* next = bound.constData();
    const char* end = next + bound.size();
    size_t used = 0;
    std::optional<detail::Deadline> deadline;
    std::optional<StatementMemory> memory;
    if (policy) {
        deadline.emplace(writer_, policy->timeLimitMs);
        memory.emplace(policy->maxMemoryBytes);
    }
    auto memoryStop = [&](int rc) {
        outcome->outOfMemory = rc == SQLITE_NOMEM;
        outcome->overStatementMemory = outcome->outOfMemory && memory && memory->refused();
    };
    while (next < end && !detail::onlyBlanks(next)) {
        Statement s;
        const char* tail = nullptr;
        AuthorizerContext auth{model_.get(), policy && policy->administrator, &outcome->tablesRead, 0};
        if (policy)
            sqlite3_set_authorizer(db_, clientAuthorizer, &auth);
        const int rc = sqlite3_prepare_v2(db_, next, int(end - next), &s.st, &tail);
        if (policy)
            sqlite3_set_authorizer(db_, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            outcome->refusal = auth.refusal;
            memoryStop(rc);
            outcome->error = QString::fromUtf8(sqlite3_errmsg(db_));
            return false;
        }
        next = tail;
        if (!s.st)
            continue; // a comment
        // each statement takes its own share of the inline values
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
            outcome->timedOut = deadline && deadline->passed();
            memoryStop(step);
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
    // The values a statement computes (rather than reads from a table) can be of any size:
    // their least size in a row is known from the lengths SQLite keeps before any of them is
    // built (a zeroblob of a row is built only when read; a constant one SQLite builds before
    // the first row, within the statement's memory), so a row of large computed values that
    // cannot fit is refused at once. Every row is still counted value by value as it is added.
    const std::vector<int> computed = computedColumns(st);
    auto rowOver = [&] {
        qint64 least = rows.size();
        for (size_t i = 0; i < computed.size() && least <= maxBytes; ++i)
            least += cellJsonBytesAtLeast(st, computed[i]);
        return least > maxBytes;
    };
    auto over = [&] { return maxBytes > 0 && rows.size() > maxBytes; };
    auto refuse = [&] {
        r->ok = false;
        r->tooLarge = true;
        r->error = QStringLiteral("answer over %1 bytes").arg(maxBytes);
        return QByteArray();
    };
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (maxBytes > 0 && !computed.empty() && rowOver())
            return refuse();
        if (expanded) {
            rows += rowCount ? ",{" : "{";
            if (rows.capacity() - rows.size() < 4096)
                rows.reserve(rows.capacity() * 2);
            for (int c = 0; c < cols && !over(); ++c) {
                if (c)
                    rows += ',';
                rows += names[c];
                rows += ':';
                AppendCellJson(rows, st, c);
            }
            rows += '}';
        } else {
            for (int c = 0; c < cols && !over(); ++c) {
                rows += ',';
                AppendCellJson(rows, st, c);
            }
        }
        ++rowCount;
        if (over())
            return refuse();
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

} // namespace ketrilon::server
