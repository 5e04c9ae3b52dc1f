/*
 * Turns the data folder's CSV files into batched writes to the server and reports what became of
 * their lines. ImportUsers and ImportReferenceFile follow one path: read the file, have it parsed
 * into records, fetch the table's present rows in one query, then sort the records into unchanged,
 * refused or pending. Pending commands go to SendImportBatch, which needs the batch and the
 * BatchLine vector filled in step, since an answer is tied to its line by index alone.
 * ImportDataFolder runs the users file first, because a declined administrator stops the rest, and
 * logs the reports at the end.
 */
#include "admin/import.h"

#include "admin/admin_texts.h"
#include "client/rest_client.h"
#include "client/support_log.h"
#include "schema/records.h"
#include "schema/sql_table.h"

#include <QDir>
#include <QFileInfo>

namespace ketrilon {

namespace {

// Reads and parses a file into the report; false when it could not be read.
bool readFile(const QString& path, ImportReport& report, csv::File& file)
{
    csv::ReadResult read = csv::ReadFile(path);
    if (!read.ok()) {
        report.error = read.error;
        return false;
    }
    file = std::move(read.file);
    return true;
}

// The refused lines in file order, however they were found.
ImportReport inFileOrder(ImportReport report)
{
    SortRefusedLines(report);
    return report;
}

// The second line of a key already seen in the file: the first line wins.
QString duplicateReason(int firstLine)
{
    // QString::arg replaces every occurrence of the lowest-numbered marker, so one argument fills
    // both %1 places.
    return QStringLiteral("повтор строки %1 (тот же ключ): оставлена строка %1").arg(firstLine);
}

// The account fields a users file sets that a re-import compares (the password's hash is
// never read back: an account found with these values is taken as the same).
bool sameAccount(const TSQLUser& user, const TSQLTable& existing, int row)
{
    // Values are looked up by column name, so the query that filled `existing` must select these
    // four columns, as the one in ImportUsers does.
    return existing.Get(row, existing.FieldIndex(QStringLiteral("DisplayName"))) == user.DisplayName &&
           existing.GetAsInt64(row, existing.FieldIndex(QStringLiteral("GroupRights"))) == user.GroupRights &&
           existing.GetAsInt64(row, existing.FieldIndex(QStringLiteral("MO"))) == user.MO &&
           existing.GetAsInt64(row, existing.FieldIndex(QStringLiteral("Role"))) == qint64(user.Role);
}

} // namespace

QCoro::Task<> SendImportBatch(TSQLRestClient& client, const TSQLRestBatch& batch, std::vector<BatchLine> lines,
                              ImportReport& report)
{
    if (lines.empty())
        co_return;
    const BatchResult sent = co_await client.BatchSend(batch);
    if (!sent.ok) {
        // Setting the error makes the whole file count as not imported. The added and updated
        // counts stay 0 even when earlier transactions of the batch were kept; those rows turn up
        // as existing ones in the next run.
        report.error = QStringLiteral("пакет не принят: ") + FailureText(sent.response) +
                       QStringLiteral("; записи транзакций до отказа могли сохраниться, повторный импорт их найдёт");
        SupportLog::Write(QStringLiteral("import of %1: batch failed: %2").arg(report.file, sent.response.describe()));
        co_return;
    }
    // Answers come in command order, so results[i] belongs to lines[i]. An insert answers with the
    // new row's ID and an update with an HTTP status: 57 means stored for an insert, while an
    // update needs exactly 200.
    for (size_t i = 0; i < lines.size(); ++i) {
        const qint64 answer = sent.results[i];
        const bool stored = lines[i].insert ? answer > 0 : answer == 200;
        if (!stored)
            report.refused.append({lines[i].line, QStringLiteral("сервер не записал строку")});
        else if (lines[i].insert)
            ++report.added;
        else
            ++report.updated;
    }
}

QCoro::Task<ImportReport> ImportUsers(TSQLRestClient& client, QString path, AdminConfirmation confirmAdmins)
{
    ImportReport report;
    report.file = QFileInfo(path).fileName();
    report.table = TSQLUser::Info().tableName;
    csv::File file;
    if (!readFile(path, report, file))
        co_return report;
    ParsedFile parsed = ParseUsersFile(file);
    report.linesRead = parsed.linesRead;
    report.refused = parsed.refused;

    const TableResult existing = co_await client.ExecuteList(
        QStringLiteral("SELECT ID, LogonName, DisplayName, GroupRights, MO, Role FROM User ORDER BY ID"));
    if (!existing.table) {
        report.error = QStringLiteral("пользователи регистра не прочитаны: ") + FailureText(existing.response);
        co_return report;
    }
    QHash<QString, int> known = IndexExistingRows(*existing.table, {QStringLiteral("LogonName")});
    QHash<QString, int> inFile;

    TSQLRestBatch batch(client, &TSQLUser::Info(), UsersPerTransaction);
    std::vector<BatchLine> pending;
    QStringList admins; // the administrators the batch would add
    for (ParsedRecord& r : parsed.records) {
        // The cast holds because ParseUsersFile creates nothing but TSQLUser records.
        const auto& user = static_cast<const TSQLUser&>(*r.record);
        // The register is checked before the file's own earlier lines, so two lines with the login
        // of an existing account are both compared with that account, and neither is reported as a
        // duplicate.
        if (const auto it = known.constFind(r.key); it != known.constEnd()) {
            if (sameAccount(user, *existing.table, *it))
                ++report.unchanged;
            else
                report.refused.append({r.line, QStringLiteral("логин %1 уже есть в регистре с другими данными (имя, группа, "
                                                              "МО или роль): учётная запись не изменена")
                                                    .arg(user.LogonName)});
            inFile.insert(r.key, r.line);
            continue;
        }
        if (const auto it = inFile.constFind(r.key); it != inFile.constEnd()) {
            report.refused.append({r.line, QStringLiteral("логин %1 уже был в строке %2").arg(user.LogonName).arg(*it)});
            continue;
        }
        inFile.insert(r.key, r.line);
        if (user.Role == urAdmin)
            admins << user.LogonName;
        batch.Add(*r.record);
        pending.push_back({r.line, true});
    }
    // An empty std::function tests false, so a caller that gave no callback gets the same result
    // as one whose callback said no. The question is put once, after the whole file was sorted
    // out, so it lists the administrators about to be added and leaves out those the register
    // already has.
    if (!admins.isEmpty() && !(confirmAdmins && confirmAdmins(admins))) {
        report.declined = true;
        report.error = QStringLiteral("не подтверждено добавление администраторов (%1): пользователи не добавлены")
                           .arg(admins.join(QStringLiteral(", ")));
        co_return inFileOrder(std::move(report));
    }
    co_await SendImportBatch(client, batch, std::move(pending), report);
    co_return inFileOrder(std::move(report));
}

QCoro::Task<ImportReport> ImportReferenceFile(TSQLRestClient& client, const TSQLRecordInfo& table, QString path,
                                              QStringList keyFields, bool stripQuotes, int rowsPerTransaction)
{
    ImportReport report;
    report.file = QFileInfo(path).fileName();
    report.table = table.tableName;
    csv::File file;
    if (!readFile(path, report, file))
        co_return report;
    ParsedFile parsed = ParseReferenceFile(file, table, keyFields, stripQuotes);
    report.linesRead = parsed.linesRead;
    report.refused = parsed.refused;
    if (parsed.records.empty())
        co_return report;

    // the table's rows, read once and matched in memory
    const TableResult existing = co_await client.FillPrepare(table, QStringLiteral("ORDER BY ID"));
    if (!existing.table) {
        report.error = QStringLiteral("строки таблицы %1 не прочитаны: ").arg(table.tableName) +
                       FailureText(existing.response);
        co_return report;
    }
    const QHash<QString, int> index = IndexExistingRows(*existing.table, keyFields);

    TSQLRestBatch batch(client, &table, rowsPerTransaction);
    std::vector<BatchLine> pending;
    pending.reserve(parsed.records.size());
    const std::unique_ptr<TSQLRecord> stored = table.create();
    QHash<QString, int> inFile; // key -> the line that has it first
    for (ParsedRecord& r : parsed.records) {
        // Here the file's own duplicates are checked first, so a repeated key is refused even if
        // its row exists in the table, the reverse of the order in ImportUsers.
        if (const auto first = inFile.constFind(r.key); first != inFile.constEnd()) {
            report.refused.append({r.line, duplicateReason(*first)});
            continue;
        }
        inFile.insert(r.key, r.line);
        const auto found = index.constFind(r.key);
        if (found == index.constEnd()) {
            batch.Add(*r.record);
            pending.push_back({r.line, true});
            continue;
        }
        // One record object is reused for the stored rows, so it is cleared first to keep values
        // of the previous row out of the comparison.
        stored->ClearFields();
        stored->FillFrom(*existing.table, *found);
        if (SameValues(*stored, *r.record)) {
            ++report.unchanged;
            continue;
        }
        // The match was made by key, so the ID has to be copied from the stored row for the update
        // to address it.
        r.record->ID = stored->ID;
        batch.Update(*r.record);
        pending.push_back({r.line, false});
    }
    co_await SendImportBatch(client, batch, std::move(pending), report);
    co_return inFileOrder(std::move(report));
}

QCoro::Task<QList<ImportReport>> ImportDataFolder(TSQLRestClient& client, QString folder,
                                                  AdminConfirmation confirmAdmins)
{
    QList<ImportReport> reports;
    const QDir dir(folder);
    reports.append(co_await ImportUsers(client, dir.filePath(UsersFileName), confirmAdmins));
    // The list holds just the users report at this point. A users file that merely failed to read
    // is not `declined`, so the reference files still follow.
    if (reports.first().declined) {
        LogImportReport(reports.first());
        co_return reports; // declined: nothing of the folder is imported
    }
    for (const ReferenceFileSpec& spec : ReferenceFiles())
        reports.append(co_await ImportReferenceFile(client, *spec.table, dir.filePath(spec.fileName), spec.keyFields,
                                                    spec.stripQuotes, spec.rowsPerTransaction));
    for (const ImportReport& r : reports)
        LogImportReport(r);
    co_return reports;
}

void LogImportReport(const ImportReport& r)
{
    SupportLog::Write(QStringLiteral("import of %1: %2 lines, %3 added, %4 updated, %5 unchanged, %6 refused%7")
                          .arg(r.file)
                          .arg(r.linesRead)
                          .arg(r.added)
                          .arg(r.updated)
                          .arg(r.unchanged)
                          .arg(r.refused.size())
                          .arg(r.imported() ? QString() : QStringLiteral(", not imported")));
}

} // namespace ketrilon
