/*
 * Makes the decisions of the import that need no server: turning lines into records, building
 * match keys, comparing rows and wording the report. A parser walks the file's lines, appends a
 * record or a refusal for each, and gives a record the key MatchKey makes from the line's raw
 * values. IndexExistingRows builds its keys from the table's rows with the same function, so a
 * lookup by key ties a line to a row; both sides must go on using it. SameValues then tells
 * whether an update is needed, and the remaining functions order, print and grade the finished
 * report.
 */
#include "admin/import_rules.h"

#include "admin/maintenance.h"

#include "platform/rest/auth.h"
#include "platform/rest/iso8601.h"
#include "record/text_functions.h"
#include "schema/records.h"
#include "schema/sql_table.h"

#include <QRegularExpression>

#include <algorithm>
#include <climits>

namespace ketrilon {

const QString UsersFileName = QStringLiteral("logins.csv");

namespace {

// Stands between the parts of a composite key, so that ("AB", "C") and ("A", "BC") give different
// keys.
const QChar kKeySeparator(0x1F);

QString quoted(const QString& value)
{
    return QStringLiteral("«") + value + QStringLiteral("»");
}

QString valuesCountReason(qsizetype got, qsizetype needed)
{
    return QStringLiteral("значений %1, нужно %2").arg(got).arg(needed);
}

const QString kBlankLine = QStringLiteral("пустая строка");

bool isIntegerField(FieldType t)
{
    return t == FieldType::Integer || t == FieldType::Int64 || t == FieldType::RecordRef || t == FieldType::Role ||
           t == FieldType::CreateTime || t == FieldType::ModTime;
}

std::optional<qint64> readInteger(const QString& value)
{
    bool ok = false;
    const qint64 v = value.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

// Fills one field of `rec` from a value of the file; an error text when it does not read.
QString setField(TSQLRecord& rec, const FieldInfo& field, const QString& value)
{
    if (field.type == FieldType::DateTime) {
        const std::optional<QDateTime> date = ReadImportDate(value);
        if (!date)
            return QStringLiteral("%1 в поле %2 не читается как дата").arg(quoted(value), field.name);
        // An empty value arrives here as a null QDateTime inside a filled optional, so the field
        // is set to no date instead of the line being refused.
        field.set(rec, *date);
        return QString();
    }
    if (isIntegerField(field.type)) {
        const std::optional<qint64> number = readInteger(value);
        // The int range is checked for Integer fields alone: 3000000000 is refused there, yet
        // passes for the other integer types, which are read as 64-bit numbers.
        if (!number || (field.type == FieldType::Integer && (*number < INT_MIN || *number > INT_MAX)))
            return QStringLiteral("%1 в поле %2 не читается как целое число").arg(quoted(value), field.name);
        field.set(rec, *number);
        return QString();
    }
    field.set(rec, value.toUpper());
    return QString();
}

} // namespace

const QList<ReferenceFileSpec>& ReferenceFiles()
{
    // Built at the first call and kept for the program's life, so the returned reference stays
    // valid. The order of the entries is the import order, and the key names must be simple fields
    // of their table, because ParseReferenceFile finds the key columns by them.
    static const QList<ReferenceFileSpec> files = {
        {&TSQLMO::Info(), QStringLiteral("MO.csv"), {QStringLiteral("Name")}, false, 100},
        {&TSQLDiagnose::Info(), QStringLiteral("MKB10.csv"), {QStringLiteral("Code")}, false, 100},
        // one drug comes in several forms (ТРАМАДОЛ capsules and solution): a line per form
        {&TSQLLS::Info(), QStringLiteral("ls.csv"), {QStringLiteral("Name"), QStringLiteral("Form")}, false, 100},
        {&TSQLLSDoz::Info(), QStringLiteral("doz.csv"), {QStringLiteral("Form"), QStringLiteral("Doz")}, false, 100},
        {&TSQLPodtv::Info(), QStringLiteral("podtv.csv"), {QStringLiteral("Name")}, false, 100},
        {&TSQLNaprav::Info(), QStringLiteral("naprav.csv"), {QStringLiteral("Name")}, false, 100},
    };
    return files;
}

std::optional<QDateTime> ReadImportDate(const QString& value)
{
    const QString text = value.trimmed();
    if (text.isEmpty())
        return QDateTime();
    // The pattern chooses which reader is used. A text that starts like 2014-03-05 but fails as
    // ISO 8601 is refused without being tried as dd.mm.yyyy, while 05.03.14 goes to StringToDate.
    static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}"));
    if (iso.match(text).hasMatch()) {
        const QDateTime dt = rest::Iso8601ToDateTime(text);
        if (dt.isValid())
            return dt;
        return std::nullopt;
    }
    bool ok = false;
    const QDateTime dt = StringToDate(text, &ok);
    if (!ok)
        return std::nullopt;
    return dt;
}

QString MatchKey(const QStringList& values)
{
    QString key;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i)
            key += kKeySeparator;
        key += values[i].toUpper();
    }
    return key;
}

QString MatchKey(const TSQLRecord& record, const QStringList& keyFields)
{
    QStringList values;
    for (const QString& f : keyFields)
        values << record.GetFieldValue(f).toString();
    return MatchKey(values);
}

ParsedFile ParseReferenceFile(const csv::File& file, const TSQLRecordInfo& table, const QStringList& keyFields,
                              bool stripQuotes)
{
    ParsedFile out;
    const std::vector<const FieldInfo*> fields = table.SimpleFields();
    // Values are assigned to fields by position, so the index of a key field in SimpleFields() is
    // also its column in the line. The columns follow the order of `keyFields`, which
    // IndexExistingRows keeps as well: for "Form", "Doz" both sides put the form first.
    std::vector<int> keyColumns;
    for (const QString& k : keyFields)
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i]->name.compare(k, Qt::CaseInsensitive) == 0)
                keyColumns.push_back(int(i));
    for (const csv::Line& line : file.records) {
        ++out.linesRead;
        if (line.text.trimmed().isEmpty()) {
            out.refused.append({line.number, kBlankLine});
            continue;
        }
        const QStringList values = csv::SplitValues(line.text, stripQuotes);
        if (size_t(values.size()) < fields.size()) {
            out.refused.append({line.number, valuesCountReason(values.size(), qsizetype(fields.size()))});
            continue;
        }
        std::unique_ptr<TSQLRecord> rec = table.create();
        QString error;
        // Stops at the first value that does not read, so a line is refused with one reason even
        // when several values are wrong.
        for (size_t i = 0; i < fields.size() && error.isEmpty(); ++i)
            error = setField(*rec, *fields[i], values[qsizetype(i)]);
        if (!error.isEmpty()) {
            out.refused.append({line.number, error});
            continue;
        }
        QStringList keyValues;
        for (int c : keyColumns)
            keyValues << values[c];
        out.records.push_back({line.number, std::move(rec), MatchKey(keyValues)});
    }
    return out;
}

ParsedFile ParseUsersFile(const csv::File& file)
{
    ParsedFile out;
    constexpr int columns = 6;
    for (const csv::Line& line : file.records) {
        ++out.linesRead;
        if (line.text.trimmed().isEmpty()) {
            out.refused.append({line.number, kBlankLine});
            continue;
        }
        const QStringList v = csv::SplitValues(line.text);
        if (v.size() < columns) {
            out.refused.append({line.number, valuesCountReason(v.size(), columns)});
            continue;
        }
        if (v[1].isEmpty()) {
            out.refused.append({line.number, QStringLiteral("пустой логин")});
            continue;
        }
        // the sign-in dialog sends the logon name upper-cased; the framework's administrator
        // signs in by its own name from the command line's maintenance commands
        if (v[1] != v[1].toUpper() && v[1] != AdminLogin) {
            out.refused.append({line.number, QStringLiteral("логин %1 со строчными буквами: с ним нельзя войти "
                                                            "(окно входа передаёт логин заглавными)")
                                                 .arg(quoted(v[1]))});
            continue;
        }
        // The three numbers are read up front but judged in column order, so the first that fails
        // gives the reason. The role's range is checked before the cast to TUserRole below, which
        // would accept a number such as 9 without complaint.
        const std::optional<qint64> group = readInteger(v[3]);
        const std::optional<qint64> mo = readInteger(v[4]);
        const std::optional<qint64> role = readInteger(v[5]);
        QString error;
        if (!group)
            error = QStringLiteral("группа %1 не читается как целое число").arg(quoted(v[3]));
        else if (!mo)
            error = QStringLiteral("МО %1 не читается как целое число").arg(quoted(v[4]));
        else if (!role || *role < urNone || *role > urProvizor)
            error = QStringLiteral("роль %1 не число от 0 до 4").arg(quoted(v[5]));
        if (!error.isEmpty()) {
            out.refused.append({line.number, error});
            continue;
        }
        auto user = std::make_unique<TSQLUser>();
        user->DisplayName = v[0];
        user->LogonName = v[1];
        user->PasswordHashHexa = QString::fromLatin1(rest::PasswordHashHexa(v[2]));
        user->GroupRights = *group;
        user->MO = *mo;
        user->Role = TUserRole(*role);
        user->MOReadOnly = 0;
        user->DateB = rest::MakeDateTime(2014, 1, 1);
        // The key folds letter case although the login was just required to be upper-case, because
        // "Admin" is let through as written: that line and one with ADMIN share a key.
        const QString key = MatchKey(QStringList{v[1]});
        out.records.push_back({line.number, std::move(user), key});
    }
    return out;
}

QHash<QString, int> IndexExistingRows(const TSQLTable& table, const QStringList& keyFields)
{
    QHash<QString, int> index;
    std::vector<int> columns;
    for (const QString& k : keyFields)
        columns.push_back(table.FieldIndex(k));
    const int idColumn = table.FieldIndexID();
    // first row by ID: the answer's order is not relied on
    std::vector<std::pair<qint64, int>> rows;
    rows.reserve(size_t(table.RowCount()));
    for (int r = 1; r <= table.RowCount(); ++r)
        rows.emplace_back(idColumn >= 0 ? table.GetAsInt64(r, idColumn) : r, r);
    // Pairs sort by ID, then by row. With row 1 holding ID 7 and row 2 holding ID 3 under the same
    // key, row 2 comes first and is indexed; the contains() test below keeps row 1 from replacing
    // it.
    std::sort(rows.begin(), rows.end());
    for (const auto& [id, r] : rows) {
        QStringList values;
        for (int c : columns)
            values << (c >= 0 ? table.Get(r, c) : QString());
        const QString key = MatchKey(values);
        if (!index.contains(key))
            index.insert(key, r);
    }
    return index;
}

bool SameValues(const TSQLRecord& a, const TSQLRecord& b)
{
    for (const FieldInfo* f : a.RecordInfo().SimpleFields()) {
        if (f->type == FieldType::CreateTime || f->type == FieldType::ModTime)
            continue;
        // Values are compared in the JSON form AppendFieldJson gives them, so two values that are
        // written alike count as equal and cause no update.
        QByteArray x, y;
        AppendFieldJson(x, *f, f->get(a));
        AppendFieldJson(y, *f, f->get(b));
        if (x != y)
            return false;
    }
    return true;
}

void SortRefusedLines(ImportReport& report)
{
    std::stable_sort(report.refused.begin(), report.refused.end(),
                     [](const RefusedLine& a, const RefusedLine& b) { return a.line < b.line; });
}

QString FormatImportReport(const ImportReport& r)
{
    QString out = r.file;
    if (!r.table.isEmpty())
        out += QStringLiteral(" → ") + r.table;
    out += QStringLiteral(": ");
    // A file that could not be read shows the error alone. One that failed later, with linesRead
    // above 0, still gets its counts and refused lines under the error.
    if (!r.imported()) {
        out += QStringLiteral("НЕ ИМПОРТИРОВАН: ") + r.error + QLatin1Char('\n');
        if (r.linesRead == 0)
            return out;
        out += QStringLiteral("  ");
    }
    out += QStringLiteral("строк %1, добавлено %2, обновлено %3, без изменений %4, отклонено %5\n")
               .arg(r.linesRead)
               .arg(r.added)
               .arg(r.updated)
               .arg(r.unchanged)
               .arg(r.refused.size());
    for (const RefusedLine& l : r.refused)
        out += QStringLiteral("  строка %1: %2\n").arg(l.line).arg(l.reason);
    return out;
}

int ImportExitCode(const QList<ImportReport>& reports)
{
    // A failed file returns 1 at once and outranks refused lines: reports of refused, failed,
    // complete give 1, while refused, complete give 2. An empty list gives 0.
    int code = 0;
    for (const ImportReport& r : reports) {
        if (!r.imported())
            return 1;
        if (!r.refused.isEmpty())
            code = 2;
    }
    return code;
}

} // namespace ketrilon
