#include "storage.h"

#include "platform/rest/json_text.h"

#include <QJsonArray>
#include <QVariant>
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

int collectReads(void* data, int action, const char* a, const char*, const char*, const char*)
{
    if (action == SQLITE_READ && a)
        static_cast<std::set<QString>*>(data)->insert(QString::fromUtf8(a).toLower());
    return SQLITE_OK;
}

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
    case SQLITE_INTEGER:
        out += QByteArray::number(sqlite3_column_int64(st, col));
        break;
    case SQLITE_FLOAT:
        out += rest::DoubleToShort(sqlite3_column_double(st, col));
        break;
    case SQLITE_TEXT: {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
        rest::AppendJsonString(out, QByteArray(text, sqlite3_column_bytes(st, col)));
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
    QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoted(table.tableName) +
                  QStringLiteral("(ID INTEGER PRIMARY KEY");
    for (const FieldInfo& f : table.fields)
        if (f.hasColumn())
            sql += QStringLiteral(", ") + f.name + QLatin1Char(' ') + ColumnType(f.type);
    return sql + QLatin1Char(')');
}

bool Storage::Open(const QString& path, QString* error)
{
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : "cannot open");
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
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
    ExecuteRaw("CREATE INDEX IF NOT EXISTS IndexRecsMO ON Recs(MO)");
    ExecuteRaw("CREATE INDEX IF NOT EXISTS IndexRecsSS ON Recs(SS)");
    ExecuteRaw("CREATE INDEX IF NOT EXISTS IndexRecsLSSource ON RecsLS(Source)");
    ExecuteRaw("CREATE INDEX IF NOT EXISTS IndexOptionsName ON Options(Name)");
    return true;
}

QueryResult Storage::Query(const QByteArray& sql, bool expanded,
                           const std::function<bool(const QueryResult&)>& run)
{
    QueryResult r;
    std::vector<SqlBoundValue> values;
    const QByteArray bound = ExtractInlineParameters(sql, values);
    Statement s;
    const char* tail = nullptr;
    sqlite3_set_authorizer(db_, collectReads, &r.tablesRead);
    const int rc = sqlite3_prepare_v2(db_, bound.constData(), int(bound.size()), &s.st, &tail);
    sqlite3_set_authorizer(db_, nullptr, nullptr);
    if (rc != SQLITE_OK || !s.st) {
        r.error = QString::fromUtf8(sqlite3_errmsg(db_));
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
    bool ok = false;
    r.json = rowsToJson(s.st, expanded, &ok, &r.error);
    r.ok = ok;
    return r;
}

QByteArray Storage::rowsToJson(sqlite3_stmt* st, bool expanded, bool* ok, QString* error)
{
    const int cols = sqlite3_column_count(st);
    QList<QByteArray> names;
    for (int c = 0; c < cols; ++c) {
        QByteArray n;
        rest::AppendJsonString(n, QByteArray(sqlite3_column_name(st, c)));
        names << n;
    }
    QByteArray rows;
    int rowCount = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (expanded) {
            rows += rowCount ? ",{" : "{";
            for (int c = 0; c < cols; ++c) {
                if (c)
                    rows += ',';
                rows += names[c];
                rows += ':';
                AppendCellJson(rows, st, c);
            }
            rows += '}';
        } else {
            for (int c = 0; c < cols; ++c) {
                rows += ',';
                AppendCellJson(rows, st, c);
            }
        }
        ++rowCount;
    }
    if (rc != SQLITE_DONE) {
        *ok = false;
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(db_));
        return QByteArray();
    }
    *ok = true;
    if (cols == 0)
        return expanded ? QByteArray("[]\n") : QByteArray("{\"FieldCount\":0}");
    if (expanded && rowCount > 0)
        return '[' + rows + "]\n";
    QByteArray out = "{\"fieldCount\":" + QByteArray::number(cols) + ",\"values\":[" + names.join(',');
    if (!expanded)
        out += rows;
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
    const QString sql = QStringLiteral("SELECT ") + table.SelectList() + QStringLiteral(" FROM ") +
                        quoted(table.tableName) + QStringLiteral(" WHERE ID=?");
    Statement s;
    if (!rowById(db_, sql, id, s))
        return QByteArray();
    QByteArray out("{");
    for (int c = 0; c < sqlite3_column_count(s.st); ++c) {
        if (c)
            out += ',';
        rest::AppendJsonString(out, QByteArray(sqlite3_column_name(s.st, c)));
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
        return sqlite3_bind_double(st, index, v.toDouble()) == SQLITE_OK;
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
        Q_UNUSED(field);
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
    *found = false;
    const FieldInfo* f = table.Field(field);
    if (!f || f->type != FieldType::Blob)
        return QByteArray();
    const QString sql = QStringLiteral("SELECT ") + f->name + QStringLiteral(" FROM ") +
                        quoted(table.tableName) + QStringLiteral(" WHERE ID=?");
    Statement s;
    if (!rowById(db_, sql, id, s))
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

QByteArray Storage::ListIdsJson(const TSQLRecordInfo& table, bool expanded)
{
    QueryResult r = Query(("SELECT ID FROM " + quoted(table.tableName)).toUtf8(), expanded,
                          [](const QueryResult&) { return true; });
    return r.json;
}

} // namespace server
