/*
 * Reads the audit table of a register database and turns its rows into lines of text. AuditLines
 * opens the database read-only with its own SQLite connection, filters in SQL and formats each
 * row; AuditChangesText renders the stored JSON of old and new values. The connection lives for
 * one call and is closed on each way out.
 */
#include "audit_report.h"

#include "storage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <sqlite3.h>

namespace ketrilon::server {

namespace {

// A missing value and an empty string must look different in a report, so one becomes "(пусто)"
// and the other a pair of quotes.
QString valueText(const QJsonValue& v)
{
    if (v.isNull() || v.isUndefined())
        return QStringLiteral("(пусто)");
    if (v.isString())
        return v.toString().isEmpty() ? QStringLiteral("\"\"") : v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 17);
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
}

// The text is fetched before its byte count, as SQLite may convert the value on the first call. It
// is copied because SQLite's buffer lasts only until the next step. NULL becomes an empty string.
QString column(sqlite3_stmt* s, int i)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(s, i)) : QString();
}

} // namespace

// Each member holds a pair of old and new value: {"MO":[3,5]} becomes "MO 3 → 5". Text that is not
// a JSON object comes back unchanged.
QString AuditChangesText(const QString& changes)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(changes.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return changes;
    QStringList parts;
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QJsonArray pair = it.value().toArray();
        // A pair that is too short yields an undefined value, shown as "(пусто)". Passing all
        // three texts in one arg() call keeps a "%1" inside a value from being replaced.
        parts << QStringLiteral("%1 %2 → %3").arg(it.key(), valueText(pair.at(0)), valueText(pair.at(1)));
    }
    return parts.join(QStringLiteral("; "));
}

// Lines are appended to what the list already holds, highest audit ID first.
bool AuditLines(const QString& dbPath, const AuditFilter& filter, QStringList* lines, QString* error)
{
    sqlite3* db = nullptr;
    // Percent-encoding keeps a '?' or '#' in the path from being read as the start of the URI's
    // parameters.
    const QByteArray uri = "file:" + QUrl::toPercentEncoding(dbPath, "/") + "?mode=ro";
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        *error = QString::fromUtf8(db ? sqlite3_errmsg(db) : "cannot open");
        // SQLite can hand out a handle even when opening fails, so it is closed here too; closing
        // null does nothing.
        sqlite3_close_v2(db);
        return false;
    }
    // Each condition has a part that switches it off, so one statement serves every mix of
    // filters; an id of 0, for example, matches all rows.
    const QByteArray sql = QByteArray("SELECT Time, LogonName, Action, TableName, RowID, Changes FROM ") + kAuditTable +
                           " WHERE (?1 = '' OR TableName = ?1 COLLATE NOCASE) AND (?2 = 0 OR RowID = ?2)"
                           " AND (?3 = '' OR Time >= ?3) AND (?4 = '' OR LogonName = ?4 COLLATE NOCASE)"
                           " ORDER BY ID DESC";
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr) != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close_v2(db);
        return false;
    }
    const QByteArray table = filter.table.toUtf8(), since = filter.since.toUtf8(), account = filter.account.toUtf8();
    sqlite3_bind_text(s, 1, table.constData(), int(table.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 2, filter.id);
    sqlite3_bind_text(s, 3, since.constData(), int(since.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 4, account.constData(), int(account.size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        const QString action = column(s, 2);
        // The "sql" action keeps its Changes text as stored instead of having it read as value
        // pairs.
        const QString what = action == QLatin1String("sql") ? column(s, 5) : AuditChangesText(column(s, 5));
        lines->append(QStringLiteral("%1  %2  %3 %4 %5: %6")
                          .arg(column(s, 0), column(s, 1), action, column(s, 3))
                          .arg(sqlite3_column_int64(s, 4))
                          .arg(what));
    }
    // The loop also ends on an error; only SQLITE_DONE means that all rows were read. Lines
    // gathered before an error stay in the list.
    const bool ok = rc == SQLITE_DONE;
    if (!ok)
        *error = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(s);
    sqlite3_close_v2(db);
    return ok;
}

} // namespace ketrilon::server
