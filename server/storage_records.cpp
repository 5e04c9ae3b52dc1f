// The records of the model's tables on the storage's connections: read as JSON, written from
// JSON values, their blob fields, and the audit row of each write.
#include "storage_internal.h"

#include "platform/rest/json_text.h"

#include <QDateTime>
#include <QVariant>
#include <cmath>

namespace ketrilon::server {

using detail::quoted;
using detail::Statement;

namespace {

// Turns rows into JSON and JSON values into rows, one record at a time. Insert and Update share
// one path: collectFields matches the members to the model's fields, the SQL is built with one "?"
// per field in that same order, and runBound binds them through bindJsonValue and runs the
// statement. Table and column names in the SQL come from the model, while values are bound. Reads
// work on the connection they are given; writes use the writer, so the caller must hold Mutex().
bool IsIntegerField(FieldType t)
{
    return t != FieldType::Text && t != FieldType::DateTime && t != FieldType::Blob && t != FieldType::Many;
}

bool isIdKey(const QString& key)
{
    return key.compare(QLatin1String("RowID"), Qt::CaseInsensitive) == 0 ||
           key.compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0;
}

// Returns false so that a caller can report and leave in one statement; a null `error` drops the
// text.
bool failWith(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

namespace detail {

// The ID goes to parameter 1, so the SQL may hold no "?" before it. `s` must be fresh: a statement
// it already held would be overwritten without being finalised.
bool prepareWithId(sqlite3* db, const QString& sql, qint64 id, Statement& s)
{
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s.st, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_int64(s.st, 1, id);
    return true;
}

} // namespace detail

// Reading on the writer also shows what its open transaction has written but not yet committed.
QByteArray Storage::RetrieveJson(const TSQLRecordInfo& table, qint64 id)
{
    return RetrieveJsonOn(writer_, table, id);
}

// An empty result stands for a missing row as well as for a statement that failed.
QByteArray Storage::RetrieveJsonOn(SqlConnection& c, const TSQLRecordInfo& table, qint64 id)
{
    const QString sql = QStringLiteral("SELECT ") + table.SelectList() + QStringLiteral(" FROM ") +
                        quoted(table.tableName) + QStringLiteral(" WHERE ID=?");
    Statement s;
    if (!detail::prepareWithId(c.db, sql, id, s) || sqlite3_step(s.st) != SQLITE_ROW)
        return QByteArray();
    QByteArray out("{");
    // Inside this loop `c` is the column index and hides the connection.
    for (int c = 0; c < sqlite3_column_count(s.st); ++c) {
        if (c)
            out += ',';
        rest::AppendJsonString(out, QByteArrayView(sqlite3_column_name(s.st, c)));
        out += ':';
        AppendCellJson(out, s.st, c);
    }
    return out + '}';
}

QByteArray Storage::ListIdsJsonOn(SqlConnection& c, const TSQLRecordInfo& table, bool expanded)
{
    QueryResult r = QueryOn(c, ("SELECT ID FROM " + quoted(table.tableName)).toUtf8(), expanded, SqlPolicy{},
                            [](const QueryResult&) { return true; });
    return r.json;
}

// `index` counts from 1, as SQLite's parameters do. The JSON type picks the way of binding; the
// field's type only serves to refuse fractions in integer fields. False means a refused value or a
// failed bind.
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
        // Integers skip the double, which is exact only up to 2^53: 9007199254740993 would come
        // out as 9007199254740992.
        if (n.userType() == QMetaType::LongLong || n.userType() == QMetaType::Int)
            return sqlite3_bind_int64(st, index, n.toLongLong()) == SQLITE_OK;
        const double d = v.toDouble();
        // 3.4 fails because its floor is 3; 1e19 is whole but fails the range test. The bound
        // 9.2e18 lies just below the largest qint64 (about 9.223e18), which keeps the cast
        // defined.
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
        // The marker alone makes the text a blob, whatever the field's type. mid(3) drops its
        // three bytes, and "AQI=" after it gives the bytes 1 and 2. Nothing decoded is stored as
        // NULL, as in SetBlobField.
        if (text.startsWith(detail::kBlobMarker)) {
            const QByteArray bytes = QByteArray::fromBase64(text.mid(3));
            if (bytes.isEmpty())
                return sqlite3_bind_null(st, index) == SQLITE_OK;
            // SQLITE_TRANSIENT makes SQLite copy the bytes: the local array is gone before
            // runBound steps the statement.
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

// The order of `bound` becomes the order of columns and parameters. It keeps the model's
// FieldInfo, not the client's key, so no client text gets into the SQL as a column name.
bool Storage::collectFields(const TSQLRecordInfo& table, const QJsonObject& values, BoundFields* bound,
                            qint64* forcedId, QString* error)
{
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (isIdKey(it.key())) {
            // Update passes no `forcedId`, so an ID among its values is skipped. A value that is
            // no number gives 0, which Insert takes as no forced ID.
            if (forcedId)
                *forcedId = it.value().toVariant().toLongLong();
            continue;
        }
        const FieldInfo* f = table.Field(it.key());
        if (!f || !f->hasColumn())
            return failWith(error, QStringLiteral("no field %1 in %2").arg(it.key(), table.tableName));
        bound->emplace_back(f, it.value());
    }
    return true;
}

// The "?"s in `sql` must follow the order of `bound`, with the ID's last: two fields take
// parameters 1 and 2, the ID takes 3.
bool Storage::runBound(const QString& sql, const BoundFields& bound, std::optional<qint64> id, QString* error)
{
    Statement s;
    if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &s.st, nullptr) != SQLITE_OK)
        return failWith(error, QString::fromUtf8(sqlite3_errmsg(db_)));
    for (size_t i = 0; i < bound.size(); ++i)
        if (!bindJsonValue(s.st, int(i) + 1, *bound[i].first, bound[i].second))
            return failWith(error, QStringLiteral("bad value for %1").arg(bound[i].first->name));
    if (id)
        sqlite3_bind_int64(s.st, int(bound.size()) + 1, *id);
    // SQLITE_DONE also comes when an UPDATE matched no row, so true does not prove that the record
    // exists.
    if (sqlite3_step(s.st) != SQLITE_DONE)
        return failWith(error, QString::fromUtf8(sqlite3_errmsg(db_)));
    return true;
}

// Returns 0 on failure.
qint64 Storage::Insert(const TSQLRecordInfo& table, const QJsonObject& values, QString* error)
{
    BoundFields bound;
    qint64 forcedId = 0;
    if (!collectFields(table, values, &bound, &forcedId, error))
        return 0;
    // Static because `bound` keeps only a pointer to it. At the front, the ID becomes the first
    // column and parameter 1.
    static const FieldInfo idField{QStringLiteral("ID"), FieldType::Int64, {}, {}};
    if (forcedId > 0)
        bound.insert(bound.begin(), {&idField, QJsonValue(forcedId)});
    QStringList columns;
    for (const auto& [field, value] : bound)
        columns << field->name;
    QString sql = QStringLiteral("INSERT INTO ") + quoted(table.tableName);
    // SQLite accepts no empty column list, so a record without values needs this form.
    if (columns.isEmpty()) {
        sql += QStringLiteral(" DEFAULT VALUES");
    } else {
        // Three columns repeat to "?,?,?,", and chopped(1) takes off the last comma.
        sql += QLatin1Char('(') + columns.join(QLatin1Char(',')) + QStringLiteral(") VALUES (") +
               QString(QStringLiteral("?,")).repeated(int(columns.size())).chopped(1) +
               QLatin1Char(')');
    }
    if (!runBound(sql, bound, std::nullopt, error))
        return 0;
    // SQLite keeps this value per connection, so it must be read before another insert on the
    // writer, such as AddAudit's.
    return sqlite3_last_insert_rowid(db_);
}

bool Storage::Update(const TSQLRecordInfo& table, qint64 id, const QJsonObject& values,
                     QString* error)
{
    BoundFields bound;
    if (!collectFields(table, values, &bound, nullptr, error))
        return false;
    // With no field to set, the SQL would not parse; nothing to change counts as success.
    if (bound.empty())
        return true;
    QStringList sets;
    for (const auto& [field, value] : bound)
        sets << field->name + QStringLiteral("=?");
    const QString sql = QStringLiteral("UPDATE ") + quoted(table.tableName) + QStringLiteral(" SET ") +
                        sets.join(QLatin1Char(',')) + QStringLiteral(" WHERE ID=?");
    return runBound(sql, bound, id, error);
}

// True means that the statement ran, even when no row had this ID.
bool Storage::Delete(const TSQLRecordInfo& table, qint64 id)
{
    Statement s;
    return detail::prepareWithId(db_, QStringLiteral("DELETE FROM ") + quoted(table.tableName) + QStringLiteral(" WHERE ID=?"),
                                 id, s) &&
           sqlite3_step(s.st) == SQLITE_DONE;
}

// `found` tells an empty blob from a missing one: a NULL column gives an empty array with `found`
// true, while an unknown field, a field of another type or a missing row leaves it false.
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
    if (!detail::prepareWithId(c.db, sql, id, s) || sqlite3_step(s.st) != SQLITE_ROW)
        return QByteArray();
    *found = true;
    // Copies the bytes, since SQLite's buffer ends with the statement.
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

// Runs on the writer, so the row shares the fate of the write it records when both are in one
// transaction.
bool Storage::AddAudit(qint64 userId, const QString& login, const QString& table, qint64 rowId,
                       const QString& action, const QByteArray& changesJson)
{
    Statement s;
    const QByteArray sql = QByteArray("INSERT INTO ") + kAuditTable +
                           "(Time, UserID, LogonName, TableName, RowID, Action, Changes) VALUES (?,?,?,?,?,?,?)";
    if (sqlite3_prepare_v2(db_, sql.constData(), -1, &s.st, nullptr) != SQLITE_OK)
        return false;
    // UTC in ISO form with milliseconds, so the texts sort by time.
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

} // namespace ketrilon::server
