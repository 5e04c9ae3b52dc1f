/*
 * Repairs the register's data under the administrator's account in two ways: turning doctor
 * references from list positions into IDs, and applying the corrections of a CSV file. Both open
 * an admin session of their own, put their changes into batches sized for a single transaction,
 * judge the server's answers and close the session. The conversion looks for a marker option first
 * and writes it together with the updates, since a second run could take IDs for positions.
 * Corrections are resolved against the model before sign-in and applied one after another, each in
 * its own batch.
 */
#include "admin/maintenance.h"

#include "admin/admin_texts.h"
#include "client/clock.h"
#include "client/connection.h"
#include "client/session.h"
#include "client/support_log.h"
#include "platform/rest/iso8601.h"
#include "schema/records.h"
#include "schema/sql_model.h"
#include "schema/sql_params.h"
#include "schema/sql_table.h"

#include <QFileInfo>
#include <map>

namespace ketrilon {

const QString AdminLogin = QStringLiteral("Admin");
// Name of the option row, stored with MO 0, that marks the conversion as done. Renaming it would
// hide the marker of an earlier run from convert().
const QString DoctorPositionsConvertedOption = QStringLiteral("DoctorPositionsConverted");
const QString CorrectionsFileName = QStringLiteral("corrections.csv");

const QString ConvertDoctorPositionsWarning = QStringLiteral(
    "Ссылки на врачей во всех записях регистра (VrachMO, VrachKOD) будут переведены из номеров в списке врачей "
    "МО в идентификаторы врачей. Это делается один раз: регистр запомнит, что перевод выполнен, и повторный "
    "запуск будет отклонён.");

// Positions count from 1: in the list {12, 15, 40} position 2 is 15, while 0, negative numbers and
// 4 give 0, which convertReference takes as no match.
TID DoctorAtPosition(const QList<TID>& orderedDoctors, qint64 position)
{
    if (position < 1 || position > orderedDoctors.size())
        return 0;
    return orderedDoctors[qsizetype(position - 1)];
}

namespace {
// One reference: its doctor's ID when it holds a position of `doctors`; unchanged when it is
// the ID of one of them already (a register converted before, or never numbered).
bool convertReference(int& reference, const QList<TID>& doctors, int* alreadyIds)
{
    // The ID test comes before the position test, so a number that is both counts as an ID: with
    // doctors {12, 15, 3}, 2 becomes 15, but 3 stays 3 although the list has a third position. The
    // test for 0 keeps a zero reference out of the alreadyIds count.
    if (reference != 0 && doctors.contains(TID(reference))) {
        if (alreadyIds)
            ++*alreadyIds;
        return false;
    }
    const TID id = DoctorAtPosition(doctors, reference);
    if (!id || id == reference)
        return false;
    reference = int(id);
    return true;
}
} // namespace

bool ConvertRecordPositions(TSQLRecs& record, const QList<TID>& moDoctors, const QList<TID>& dispensaryDoctors,
                            int* alreadyIds)
{
    // Two separate calls, so that a converted VrachMO does not short-circuit the || and leave
    // VrachKOD as it was. The two references are looked up in different lists: the record's own MO
    // and the dispensary.
    const bool mo = convertReference(record.VrachMO, moDoctors, alreadyIds);
    const bool kod = convertReference(record.VrachKOD, dispensaryDoctors, alreadyIds);
    return mo || kod;
}

QString FormatConversionReport(const ConversionReport& r)
{
    if (!r.alreadyDone.isEmpty())
        return QStringLiteral("Перевод ссылок на врачей уже выполнен (%1); повторный запуск заменил бы верные "
                              "ссылки неверными. Ничего не изменено.\n")
            .arg(r.alreadyDone);
    if (!r.error.isEmpty())
        return QStringLiteral("Перевод ссылок на врачей не выполнен: %1. Ничего не изменено.\n").arg(r.error);
    if (r.nothingToConvert)
        return QStringLiteral("Переводить нечего: в записях регистра (%1) нет ссылок на врачей по номеру в списке "
                              "(уже идентификаторов врачей: %2). Ничего не изменено.\n")
            .arg(r.recordsRead)
            .arg(r.alreadyIds);
    QString out = QStringLiteral("Перевод ссылок на врачей: записей %1, изменено %2 (VrachMO %3, VrachKOD %4), "
                                 "уже идентификаторов врачей %5 (не изменены)\n")
                      .arg(r.recordsRead)
                      .arg(r.recordsConverted)
                      .arg(r.vrachMOConverted)
                      .arg(r.vrachKODConverted)
                      .arg(r.alreadyIds);
    for (TID id : r.refusedRecords)
        out += QStringLiteral("  запись %1: сервер не записал изменение\n").arg(id);
    return out;
}

namespace {

// A position means a place in this order, so the order must stay that of the list the numbers were
// taken from: `fam`, then the first letter of `im`, then that of `ot`. Sorting by the whole of
// `im` could move doctors and tie references to the wrong ones.
const QString kDoctorOrder = QStringLiteral("MO = ? order by fam, substr(im, 1), substr(ot, 1)");

// The doctor IDs of one MO in the order of its list.
QCoro::Task<std::optional<QList<TID>>> doctorList(TSQLRestClient& client, qint64 mo, rest::RestResponse& failure)
{
    const QVariantList params{mo};
    const TableResult t = co_await client.FillPrepare(TSQLVrach::Info(), kDoctorOrder, params);
    if (!t.table) {
        failure = t.response;
        co_return std::nullopt;
    }
    QList<TID> ids;
    const int idColumn = t.table->FieldIndexID();
    for (int r = 1; r <= t.table->RowCount(); ++r)
        ids << t.table->GetAsInt64(r, idColumn);
    co_return ids;
}

using DoctorLists = std::map<qint64, QList<TID>>;

// The doctor list of every MO of the records and of the dispensary, each once; none, with
// report.error, when one could not be read.
QCoro::Task<std::optional<DoctorLists>> doctorLists(TSQLRestClient& client, const TSQLTable& records,
                                                    qint64 dispensaryMO, ConversionReport* report)
{
    DoctorLists lists;
    // The dispensary goes in first, so its list is there even if no record belongs to it.
    // addConversions fetches lists with at(), which throws for a missing MO, and relies on this
    // function having covered them.
    std::vector<qint64> mos{dispensaryMO};
    const int moColumn = records.FieldIndex(u"MO");
    for (int r = 1; r <= records.RowCount(); ++r)
        mos.push_back(records.GetAsInt64(r, moColumn));
    for (qint64 mo : mos) {
        if (lists.count(mo))
            continue;
        rest::RestResponse failure;
        std::optional<QList<TID>> ids = co_await doctorList(client, mo, failure);
        if (!ids) {
            report->error = QStringLiteral("список врачей МО %1 не прочитан: ").arg(mo) + FailureText(failure);
            co_return std::nullopt;
        }
        lists.emplace(mo, std::move(*ids));
    }
    co_return lists;
}

// Puts the update of every record that holds a position into the batch, counted in the
// report; the IDs of the records updated, in the batch's order.
std::vector<TID> addConversions(TSQLRestBatch& batch, const TSQLTable& records, const DoctorLists& lists,
                                qint64 dispensaryMO, ConversionReport& report)
{
    std::vector<TID> updated;
    // The records come from a query of four columns, so the update is limited to these two fields;
    // sending the rest would overwrite stored values with defaults.
    const QStringList fields{QStringLiteral("VrachMO"), QStringLiteral("VrachKOD")};
    report.recordsRead = records.RowCount();
    for (int r = 1; r <= records.RowCount(); ++r) {
        TSQLRecs rec;
        rec.FillFrom(records, r);
        // The conversion rewrites the record in place, so the old values are kept to tell
        // afterwards which of the two references changed.
        const int vrachMO = rec.VrachMO;
        const int vrachKOD = rec.VrachKOD;
        if (!ConvertRecordPositions(rec, lists.at(rec.MO), lists.at(dispensaryMO), &report.alreadyIds))
            continue;
        report.vrachMOConverted += rec.VrachMO != vrachMO;
        report.vrachKODConverted += rec.VrachKOD != vrachKOD;
        batch.Update(rec, fields);
        updated.push_back(rec.ID);
    }
    return updated;
}

QCoro::Task<ConversionReport> convert(TSQLRestClient& client, qint64 dispensaryMO)
{
    ConversionReport report;
    const QVariantList markerParams{DoctorPositionsConvertedOption, 0};
    const Fetched<TSQLOptions> marker =
        co_await client.Retrieve<TSQLOptions>(QStringLiteral("Name = ? and MO = ?"), markerParams);
    const RestResult& found = marker.result;
    if (found) {
        report.alreadyDone = marker.record.Value;
        co_return report;
    }
    // A lookup that found nothing falls through to the conversion, but one that failed must stop
    // here: it says nothing about whether the marker exists, and going on could convert twice.
    if (found.failed()) {
        report.error = QStringLiteral("отметка о переводе не прочитана: ") + FailureText(found.response);
        co_return report;
    }

    const TableResult records =
        co_await client.ExecuteList(QStringLiteral("SELECT ID, MO, VrachMO, VrachKOD FROM Recs ORDER BY ID"));
    if (!records.table) {
        report.error = QStringLiteral("записи регистра не прочитаны: ") + FailureText(records.response);
        co_return report;
    }
    const std::optional<DoctorLists> lists = co_await doctorLists(client, *records.table, dispensaryMO, &report);
    if (!lists)
        co_return report;

    // The last argument is the number of rows per transaction. 500 records give at most 500
    // updates and one marker, so 501 keeps them in one transaction; a split could leave updates
    // stored without the marker if the later part failed. The table is nullptr because the batch
    // carries both TSQLRecs and TSQLOptions records.
    TSQLRestBatch batch(client, nullptr, records.table->RowCount() + 1);
    const std::vector<TID> updated = addConversions(batch, *records.table, *lists, dispensaryMO, report);
    if (updated.empty()) { // no position anywhere: not even the record of a conversion
        report.nothingToConvert = true;
        co_return report;
    }
    TSQLOptions converted;
    converted.MO = 0;
    converted.Name = DoctorPositionsConvertedOption;
    converted.Value = Clock::Now().toString(Qt::ISODate);
    // Added after the updates, so that results[i] still matches updated[i] in the loop below. Its
    // Value is the time a later run shows when it declines to convert again.
    batch.Add(converted);

    const BatchResult sent = co_await client.BatchSend(batch);
    if (!sent.ok) {
        report.error = QStringLiteral("пакет изменений не принят: ") + FailureText(sent.response);
        // These counters were raised while the batch was being built, so they are taken back when
        // the server does not accept it.
        report.vrachMOConverted = report.vrachKODConverted = 0;
        co_return report;
    }
    for (size_t i = 0; i < updated.size(); ++i) {
        if (sent.results[i] == 200)
            ++report.recordsConverted;
        else
            report.refusedRecords << updated[i];
    }
    co_return report;
}

} // namespace

QCoro::Task<ServiceSession> OpenAdminSession(const Session& session, QString adminPassword)
{
    co_return co_await OpenSessionAs(session, AdminLogin, adminPassword, false);
}

QCoro::Task<ConversionReport> ConvertDoctorPositions(const Session& session, qint64 dispensaryMO,
                                                     QString adminPassword)
{
    ServiceSession admin = co_await OpenAdminSession(session, adminPassword);
    ConversionReport report;
    // Without a client there is no session to close. convert() hands its failures back in the
    // report, so the close in the other branch is reached after those too.
    if (!admin.client) {
        report.error = QStringLiteral("вход под учётной записью %1 не удался: ").arg(AdminLogin) +
                       FailureText(admin.response);
    } else {
        report = co_await convert(*admin.client, dispensaryMO);
        co_await admin.client->SessionClose();
    }
    SupportLog::Write(QStringLiteral("doctor positions: %1 records read, %2 converted%3")
                          .arg(report.recordsRead)
                          .arg(report.recordsConverted)
                          .arg(!report.alreadyDone.isEmpty() ? QStringLiteral(", refused: done before")
                               : report.error.isEmpty()      ? QString()
                                                             : QStringLiteral(", failed")));
    co_return report;
}

// --- corrections

namespace {

// The bound value of a correction for `field`; an error text when it does not read.
QString correctionValue(const FieldInfo* field, bool isId, const QString& text, QVariant& value)
{
    // A whole number is required for the ID, where `field` is null, and for fields that are
    // neither text nor date. Text is kept just as the file has it, neither trimmed nor
    // upper-cased, unlike in the reference import.
    if (isId || (field && field->type != FieldType::Text && field->type != FieldType::DateTime)) {
        bool ok = false;
        const qint64 n = text.trimmed().toLongLong(&ok);
        if (!ok)
            return QStringLiteral("«%1» не целое число").arg(text);
        value = n;
        return QString();
    }
    if (field && field->type == FieldType::DateTime) {
        const std::optional<QDateTime> date = ReadImportDate(text);
        if (!date)
            return QStringLiteral("«%1» не дата").arg(text);
        value = rest::DateTimeToIso8601(*date);
        return QString();
    }
    value = text;
    return QString();
}

} // namespace

CorrectionsFile ParseCorrections(const csv::File& file, const TSQLModel& model)
{
    CorrectionsFile out;
    for (const csv::Line& line : file.records) {
        ++out.linesRead;
        // A line holds the table, the field to set, its new value, the field to match and the
        // value to match. Recs;VrachMO;15;ID;42 sets VrachMO to 15 in the row with ID 42.
        const QStringList v = csv::SplitValues(line.text);
        if (v.size() < 5) {
            out.refused.append({line.number, QStringLiteral("значений %1, нужно 5").arg(v.size())});
            continue;
        }
        const TSQLRecordInfo* table = model.Table(v[0].trimmed());
        if (!table) {
            out.refused.append({line.number, QStringLiteral("нет таблицы «%1»").arg(v[0])});
            continue;
        }
        // Turns a name from the file into the model's own spelling, or into an empty string when
        // the table has no such simple field. Names become part of the SQL text, while values are
        // bound to the ? places. The ID is accepted for matching but not for setting, and comes
        // back with a null field pointer.
        auto column = [table](const QString& name, bool allowId, const FieldInfo** field) {
            *field = table->Field(name.trimmed());
            if (*field && (*field)->isSimple())
                return (*field)->name;
            *field = nullptr;
            return allowId && name.trimmed().compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0
                       ? QStringLiteral("ID")
                       : QString();
        };
        const FieldInfo* setField = nullptr;
        const FieldInfo* whereField = nullptr;
        const QString setName = column(v[1], false, &setField);
        const QString whereName = column(v[3], true, &whereField);
        if (setName.isEmpty() || whereName.isEmpty()) {
            out.refused.append({line.number, QStringLiteral("нет поля «%1» в таблице %2")
                                                 .arg(setName.isEmpty() ? v[1] : v[3], table->tableName)});
            continue;
        }
        QVariant setValue, whereValue;
        QString error = correctionValue(setField, false, v[2], setValue);
        // Both names were resolved above, so a null whereField can mean nothing but the ID, and
        // that is what the second argument passes on.
        if (error.isEmpty())
            error = correctionValue(whereField, !whereField, v[4], whereValue);
        if (!error.isEmpty()) {
            out.refused.append({line.number, error});
            continue;
        }
        out.corrections.append({line.number,
                                FormatSql(QStringLiteral("update % set % = ? WHERE % = ?"),
                                          {table->tableName, setName, whereName}, {setValue, whereValue}),
                                FormatSql(QStringLiteral("SELECT ID FROM % WHERE % = ? ORDER BY ID"),
                                          {table->tableName, whereName}, {whereValue}),
                                table, setName, setValue});
    }
    return out;
}

QString FormatCorrectionsReport(const CorrectionsReport& r)
{
    QString out = QStringLiteral("Исправления данных (%1): ").arg(r.file);
    if (!r.error.isEmpty())
        return out + QStringLiteral("не выполнены: ") + r.error + QLatin1Char('\n');
    out += QStringLiteral("строк %1, выполнено %2, отклонено %3\n").arg(r.linesRead).arg(r.applied).arg(r.refused.size());
    for (const RefusedLine& l : r.refused)
        out += QStringLiteral("  строка %1: %2\n").arg(l.line).arg(l.reason);
    return out;
}

namespace {

// One correction: its rows found, then each row's new value in one batch, applied as one
// transaction. Empty when it was done; else why not (nothing of it written).
QCoro::Task<QString> applyCorrection(TSQLRestClient& client, const Correction& c)
{
    const TableResult rows = co_await client.ExecuteList(c.rowsStatement);
    if (!rows.table)
        co_return FailureText(rows.response);
    // No matching row is a success: there is nothing to change, and the correction is counted as
    // applied.
    if (rows.table->RowCount() == 0)
        co_return QString();
    TSQLRestBatch batch(client, c.table, rows.table->RowCount());
    for (int r = 1; r <= rows.table->RowCount(); ++r) {
        // A fresh record carries the ID and the one corrected field; naming that field in Update
        // keeps the defaults of the others from being written.
        std::unique_ptr<TSQLRecord> rec = c.table->create();
        rec->ID = rows.table->GetAsInt64(r, 0);
        rec->SetFieldValue(c.field, c.value);
        batch.Update(*rec, {c.field});
    }
    const BatchResult sent = co_await client.BatchSend(batch);
    if (!sent.ok)
        co_return FailureText(sent.response);
    // 304 is accepted along with 200, so a row the server reports as not modified does not fail
    // the correction; SendImportBatch, by contrast, refuses such a line.
    for (qint64 status : sent.results)
        if (status != 200 && status != 304)
            co_return QStringLiteral("сервер не принял изменение строки (%1)").arg(status);
    co_return QString();
}

} // namespace

QCoro::Task<CorrectionsReport> ApplyDataCorrections(const Session& session, QString path, QString adminPassword)
{
    CorrectionsReport report;
    report.file = QFileInfo(path).fileName();
    const csv::ReadResult read = csv::ReadFile(path);
    if (!read.ok() || !session.Model) {
        report.error = read.ok() ? QStringLiteral("нет соединения с сервером") : read.error;
        co_return report;
    }
    const CorrectionsFile parsed = ParseCorrections(read.file, *session.Model);
    report.linesRead = parsed.linesRead;
    report.refused = parsed.refused;
    ServiceSession admin = co_await OpenAdminSession(session, adminPassword);
    if (!admin.client) {
        report.error = QStringLiteral("вход под учётной записью %1 не удался: ").arg(AdminLogin) +
                       FailureText(admin.response);
        co_return report;
    }
    for (const Correction& c : parsed.corrections) {
        const QString failure = co_await applyCorrection(*admin.client, c);
        if (failure.isEmpty())
            ++report.applied;
        else
            report.refused.append({c.line, failure});
    }
    co_await admin.client->SessionClose();
    // Parsing refusals are in the list before the server's are appended, so 3, 9 followed by 5 has
    // to become 3, 5, 9.
    std::sort(report.refused.begin(), report.refused.end(),
              [](const RefusedLine& a, const RefusedLine& b) { return a.line < b.line; });
    SupportLog::Write(QStringLiteral("data corrections of %1: %2 applied, %3 refused")
                          .arg(report.file)
                          .arg(report.applied)
                          .arg(report.refused.size()));
    co_return report;
}

} // namespace ketrilon
