#pragma once
// The rules of the reference-data import as functions of plain values: which files, in which
// order, into which tables; how a line of a file becomes a record or is refused with its line
// number; how existing rows are matched; and the per-file report.

#include "platform/csv/semicolon_file.h"
#include "schema/record.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace ketrilon {

class TSQLTable;

// A line that was not imported, and why (in Russian, for the administrator).
struct RefusedLine
{
    int line = 0; // as an editor shows it: the header is line 1
    QString reason;
};

// What the import did with one file.
struct ImportReport
{
    QString file;      // the file's name, e.g. "MKB10.csv"
    QString table;     // the table it went into
    int linesRead = 0; // lines after the header
    int added = 0;
    int updated = 0;
    int unchanged = 0; // found with the same values: nothing sent
    QList<RefusedLine> refused;
    QString error; // why the file could not be imported; empty when it was
    bool declined = false; // the administrator did not confirm it: nothing was sent

    bool imported() const { return error.isEmpty(); }
};

// Puts the refused lines in file order, however they were found (parse, checks, answers).
void SortRefusedLines(ImportReport& report);

// "MKB10.csv → Diagnose: строк 15000, добавлено 7500, ..." and one indented line per refused
// line (or the error), each line ending in "\n".
QString FormatImportReport(const ImportReport& report);
// 0 when every line of every file was imported, 2 when files were imported but lines were
// refused, 1 when a file could not be imported.
int ImportExitCode(const QList<ImportReport>& reports);

// One reference file of the import.
struct ReferenceFileSpec
{
    const TSQLRecordInfo* table = nullptr;
    QString fileName;
    QStringList keyFields; // matched against existing rows
    bool stripQuotes = false;
    int rowsPerTransaction = 100;
};

extern const QString UsersFileName; // "logins.csv"
constexpr int UsersPerTransaction = 1000;
// The six reference files after "logins.csv", in import order. Drugs are keyed by the pair
// (Name, Form), doses by (Form, Doz); the others by their first column.
const QList<ReferenceFileSpec>& ReferenceFiles();

// A line that became a record.
struct ParsedRecord
{
    int line = 0;
    std::unique_ptr<TSQLRecord> record;
    QString key; // the match key (see MatchKey); empty for files without one
};

struct ParsedFile
{
    int linesRead = 0;
    std::vector<ParsedRecord> records;
    QList<RefusedLine> refused;
};

// The values of a reference line in the table's field order: texts upper-cased (Cyrillic
// included), dates read as "dd.mm.yyyy" (also two-digit years) or ISO 8601 (an empty value
// is no date), numbers as integers. A line with fewer values than the table has fields (a
// blank line included), or with a value that does not read as its field's type, is refused;
// values past the last field are ignored.
ParsedFile ParseReferenceFile(const csv::File& file, const TSQLRecordInfo& table, const QStringList& keyFields,
                              bool stripQuotes);
// Users: display name; logon name; password (stored as its hash); group ID; MO ID; role
// (0 to 4). Texts as written; a logon name with lower-case letters is refused (the sign-in
// dialog sends upper case only, so that account could never sign in), but for the framework's
// administrator "Admin", whom the maintenance commands sign in by that name. Every user gets MOReadOnly 0 and DateB 01.01.2014. The key is
// the logon name.
ParsedFile ParseUsersFile(const csv::File& file);

// A value of a date field: "dd.mm.yyyy" (or "dd.mm.yy"), or ISO 8601; an empty value is no
// date. nullopt when it reads as neither.
std::optional<QDateTime> ReadImportDate(const QString& value);

// The key rows are matched by: the key fields' values as the file writes them, compared
// without regard to letter case (an imported value is stored upper-cased, so the same file
// finds its rows again; Cyrillic letters fold as Latin ones do).
QString MatchKey(const QStringList& values);
QString MatchKey(const TSQLRecord& record, const QStringList& keyFields);

// The existing rows of a table (a result table of ID and every field), by match key: the
// row number of the first row by ID for each key.
QHash<QString, int> IndexExistingRows(const TSQLTable& table, const QStringList& keyFields);

// True when the two records hold the same value in every simple field but the times.
bool SameValues(const TSQLRecord& a, const TSQLRecord& b);

} // namespace ketrilon
