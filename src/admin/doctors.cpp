/*
 * Reads and writes doctor rows over REST as coroutines, judging the texts locally before anything
 * is sent. The page's writes run in one order: normalise, check with DoctorProblem, open a service
 * session, look for a row with the same five values, write, close the session. The file import
 * applies the same check to each line but finds duplicates through an index of the whole directory
 * and sends the new rows as a batch. Page writes end in a DoctorWrite whose outcome tells a local
 * refusal from a server failure; the import ends in an ImportReport.
 */
#include "admin/doctors.h"

#include "record/checks.h"

#include "admin/admin_texts.h"
#include "admin/import.h"
#include "admin/maintenance.h"
#include "client/connection.h"
#include "client/session.h"
#include "record/lookups.h"
#include "schema/records.h"
#include "schema/sql_table.h"

#include <QFileInfo>
#include <QSet>

namespace ketrilon {

const QString DoctorsFileName = QStringLiteral("vrach.csv");

namespace {

// Drives both the parsing of the data file and the match keys in seedDoctors, so existing and
// parsed rows are compared on the same fields in the same order.
const QStringList kDoctorFields = {QStringLiteral("MO"), QStringLiteral("Fam"), QStringLiteral("Im"),
                                   QStringLiteral("Ot"), QStringLiteral("Spec")};

// The parameters are positional: callers pass mo, fam, im, ot, spec in this order. correctDoctor
// appends one more condition and therefore a sixth value, the ID.
const QString kSameDoctorWhere = QStringLiteral("mo = ? and fam = ? and im = ? and ot = ? and spec = ?");

Doctor fromRecord(const TSQLVrach& v)
{
    return Doctor{v.ID, v.MO, v.Fam, v.Im, v.Ot, v.Spec};
}

// Trimmed and upper-cased, as the directory's edits give them; the MO is the user's.
Doctor normalised(Doctor d, qint64 mo)
{
    // Whatever MO the caller put in the doctor is overwritten here, which keeps the page's writes
    // inside the session's MO.
    d.mo = mo;
    // The loop runs over pointers so that the fields of d itself change: " иванов " becomes
    // "ИВАНОВ". DoctorProblem compares the speciality exactly, so this has to come before it.
    for (QString* s : {&d.fam, &d.im, &d.ot, &d.spec})
        *s = s->trimmed().toUpper();
    return d;
}

DoctorWrite written(DoctorOutcome outcome, TID id)
{
    DoctorWrite w;
    w.outcome = outcome;
    w.id = id;
    return w;
}

// The five values of a doctor on a record.
void setValues(TSQLVrach& v, const Doctor& d)
{
    // The record holds the MO as an int, so d.mo must fit in one. The ID is not touched: a fetched
    // record keeps its own and Update still addresses the same row.
    v.MO = int(d.mo);
    v.Fam = d.fam;
    v.Im = d.im;
    v.Ot = d.ot;
    v.Spec = d.spec;
}

DoctorWrite refused(const QString& message)
{
    DoctorWrite w;
    w.outcome = DoctorOutcome::Refused;
    w.message = message;
    return w;
}

DoctorWrite failed(const QString& what, const rest::RestResponse& response)
{
    DoctorWrite w;
    w.outcome = DoctorOutcome::Failed;
    // Gives, for example, "Врач не добавлен: " followed by the reason from FailureText.
    w.message = what + QStringLiteral(": ") + FailureText(response);
    w.response = response;
    return w;
}

const QString kNoSurname = QStringLiteral("Укажите фамилию врача.");
const QString kNoSession = QStringLiteral("Справочник врачей не изменён");

} // namespace

QString Doctor::displayName() const
{
    return DoctorDisplayName(fam, im, ot, spec);
}

const QStringList& KnownSpecialities()
{
    // Built once, on the first call; later calls return the same list. Removing an entry makes
    // DoctorProblem refuse every later write of a doctor who has that speciality, even a
    // correction of the name alone.
    static const QStringList list = {
        QStringLiteral("ТЕРАПЕВТ"),         QStringLiteral("ОНКОЛОГ"),         QStringLiteral("ХИРУРГ"),
        QStringLiteral("ВРАЧ"),             QStringLiteral("АКУШЕР-ГИНЕКОЛОГ"), QStringLiteral("ГИНЕКОЛОГ"),
        QStringLiteral("НЕВРОЛОГ"),         QStringLiteral("ОТОЛАРИНГОЛОГ"),   QStringLiteral("УРОЛОГ"),
        QStringLiteral("ОФТАЛЬМОЛОГ"),      QStringLiteral("ЭНДОКРИНОЛОГ"),    QStringLiteral("ПЕДИАТР"),
        QStringLiteral("СТОМАТОЛОГ"),       QStringLiteral("ТРАВМАТОЛОГ"),     QStringLiteral("ФЕЛЬДШЕР"),
        QStringLiteral("АНЕСТЕЗИОЛОГ"),     QStringLiteral("РАДИОЛОГ"),        QStringLiteral("ЛОР"),
        QStringLiteral("КАРДИОЛОГ"),        QStringLiteral("ОФТОЛЬМОЛОГ"),     QStringLiteral("ДЕРМАТОВЕНЕРОЛОГ"),
        QStringLiteral("РЕНТГЕНОЛОГ"),      QStringLiteral("ИНФЕКЦИОНИСТ"),    QStringLiteral("ОКУЛИСТ"),
        QStringLiteral("ФТИЗИАТР"),         QStringLiteral("РЕВМАТОЛОГ"),      QStringLiteral("ГАСТРОЭНТЕРОЛОГ"),
        QStringLiteral("ПУЛЬМОНОЛОГ"),      QStringLiteral("ПРОФПОТОЛОГ"),     QStringLiteral("ОТОЛЯРИНГОЛОГ"),
        QStringLiteral("РЕНГЕНОЛОГ"),       QStringLiteral("НЕВРОПАТОЛОГ"),    QStringLiteral("НЕЙРОХИРУРГ"),
        QStringLiteral("ОНКОЛОГ-ХИРУРГ"),   QStringLiteral("ХИМИОТЕРАПЕВТ"),
    };
    return list;
}

QString DoctorProblem(const Doctor& doctor)
{
    if (doctor.fam.trimmed().isEmpty())
        return kNoSurname;
    // a doctor's names as a patient's are: never a name the search and the pickers cannot read
    const QPair<const char*, const QString*> names[] = {{"Фамилия", &doctor.fam}, {"Имя", &doctor.im}, {"Отчество", &doctor.ot}};
    // The first name with a problem ends the check, so the user sees one message at a time, in the
    // order surname, first name, patronymic.
    for (const auto& [caption, value] : names)
        if (const QString why = NameProblem(*value); !why.isEmpty())
            return QStringLiteral("%1 врача: %2.").arg(QString::fromUtf8(caption), why);
    if (doctor.spec.trimmed().isEmpty())
        return QStringLiteral("Укажите специальность врача.");
    // An exact, case-sensitive match: "терапевт" or "ТЕРАПЕВТ " with a trailing space is refused,
    // although the emptiness tests above ignore surrounding blanks.
    if (!KnownSpecialities().contains(doctor.spec))
        return QStringLiteral("Специальность «%1» не из справочника специальностей.").arg(doctor.spec);
    return QString();
}

// The texts are taken by value because the coroutine still needs them after it suspends; client is
// a reference and must outlive the task.
QCoro::Task<DoctorWrite> AddDoctorIfMissing(TSQLRestClient& client, qint64 mo, QString fam, QString im, QString ot,
                                            QString spec)
{
    const QVariantList params{mo, fam, im, ot, spec};
    const Fetched<TSQLVrach> same = co_await client.Retrieve<TSQLVrach>(kSameDoctorWhere, params);
    if (same)
        co_return written(DoctorOutcome::AlreadyPresent, same.record.ID);
    // Only an answer that no such row exists may lead to the insert. After a failed read the
    // doctor might already be there, and adding would risk a duplicate.
    if (same.result.failed())
        co_return failed(QStringLiteral("Справочник врачей не прочитан"), same.result.response);
    TSQLVrach v;
    setValues(v, Doctor{0, mo, fam, im, ot, spec});
    const AddResult added = co_await client.Add(v);
    if (!added)
        co_return failed(QStringLiteral("Врач не добавлен"), added.response);
    co_return written(DoctorOutcome::Added, added.id);
}

QCoro::Task<DoctorList> ListDoctors(TSQLRestClient& client, qint64 mo)
{
    DoctorList out;
    const QVariantList params{mo};
    TableResult t = co_await client.FillPrepare(TSQLVrach::Info(), QStringLiteral("MO = ? order by fam, im, ot, spec"),
                                                params);
    out.result.response = t.response;
    // An answer without a table is not a success, so an unreadable directory is not taken for an
    // empty one.
    out.result.ok = t.ok && t.table;
    if (!t.table)
        co_return out;
    // Data rows are numbered from 1 up to and including RowCount().
    for (int r = 1; r <= t.table->RowCount(); ++r) {
        TSQLVrach v;
        v.FillFrom(*t.table, r);
        out.doctors.append(fromRecord(v));
    }
    // Moved only after the loop has read the rows, since t.table is null from here on.
    out.table = std::move(t.table);
    co_return out;
}

QCoro::Task<DoctorWrite> AddDoctor(const Session& session, Doctor doctor)
{
    const Doctor d = normalised(std::move(doctor), session.CurrentMO);
    if (const QString problem = DoctorProblem(d); !problem.isEmpty())
        co_return refused(problem);
    ServiceSession service = co_await OpenServiceSession(session);
    if (!service.client)
        co_return failed(kNoSession, service.response);
    DoctorWrite w = co_await AddDoctorIfMissing(*service.client, d.mo, d.fam, d.im, d.ot, d.spec);
    // Reached whether the write succeeded or not, so the session opened above does not stay open
    // after a failure.
    co_await service.client->SessionClose();
    co_return w;
}

namespace {

// The correction itself, on the service session.
QCoro::Task<DoctorWrite> correctDoctor(TSQLRestClient& client, Doctor d, qint64 currentMO)
{
    Fetched<TSQLVrach> fetched = co_await client.Retrieve<TSQLVrach>(d.id);
    const RestResult& read = fetched.result;
    TSQLVrach& stored = fetched.record;
    // A missing row is a refusal the user can understand, any other unsuccessful read a failure
    // with the server's response.
    if (!read)
        co_return read.notFound() ? refused(QStringLiteral("Врач не найден на сервере."))
                                  : failed(QStringLiteral("Врач не прочитан"), read.response);
    // The test for a positive MO matters by itself: with a session MO of 0, a stored row whose MO
    // is 0 would otherwise pass as the user's own.
    if (currentMO <= 0 || stored.MO != currentMO)
        co_return refused(QStringLiteral("Врач другой МО не может быть изменён."));
    // The last value excludes the row being corrected. Without it, saving a doctor with unchanged
    // values would find that same row and be refused as a duplicate.
    const QVariantList params{d.mo, d.fam, d.im, d.ot, d.spec, d.id};
    const Fetched<TSQLVrach> same =
        co_await client.Retrieve<TSQLVrach>(kSameDoctorWhere + QStringLiteral(" and ID <> ?"), params);
    const RestResult& duplicate = same.result;
    // The sense is reversed here: a successful read means another doctor has these values. Not
    // found is the wanted result and passes both tests.
    if (duplicate)
        co_return refused(QStringLiteral("Такой врач уже есть в справочнике."));
    if (duplicate.failed())
        co_return failed(QStringLiteral("Справочник врачей не прочитан"), duplicate.response);
    // The edit goes onto the fetched record, so its ID is kept. Its MO stays the same too, as d.mo
    // and stored.MO both equal the session's MO.
    setValues(stored, d);
    const RestResult updated = co_await client.Update(stored);
    if (!updated)
        co_return failed(QStringLiteral("Врач не изменён"), updated.response);
    co_return written(DoctorOutcome::Updated, stored.ID);
}

} // namespace

QCoro::Task<DoctorWrite> CorrectDoctor(const Session& session, Doctor doctor)
{
    const Doctor d = normalised(std::move(doctor), session.CurrentMO);
    if (const QString problem = DoctorProblem(d); !problem.isEmpty())
        co_return refused(problem);
    // Checked before a session is opened, because 0 marks a doctor not yet stored and there would
    // be no row to correct.
    if (d.id <= 0)
        co_return refused(QStringLiteral("Выберите врача в списке."));
    ServiceSession service = co_await OpenServiceSession(session);
    if (!service.client)
        co_return failed(kNoSession, service.response);
    // The steps with several early exits are in a function of their own, so that each of them
    // still comes back to the SessionClose below.
    DoctorWrite w = co_await correctDoctor(*service.client, d, session.CurrentMO);
    co_await service.client->SessionClose();
    co_return w;
}

namespace {

QCoro::Task<ImportReport> seedDoctors(TSQLRestClient& client, QString path)
{
    ImportReport report;
    report.file = QFileInfo(path).fileName();
    report.table = TSQLVrach::Info().tableName;
    csv::ReadResult read = csv::ReadFile(path);
    if (!read.ok()) {
        report.error = read.error;
        co_return report;
    }
    ParsedFile parsed = ParseReferenceFile(read.file, TSQLVrach::Info(), kDoctorFields, false);
    report.linesRead = parsed.linesRead;
    report.refused = parsed.refused;
    // With no usable line the server is not asked at all; the report still carries the lines
    // refused by the parser.
    if (parsed.records.empty())
        co_return report;

    // The whole directory is read, not one MO's, because the lines of the file may name different
    // MOs.
    const TableResult existing = co_await client.FillPrepare(TSQLVrach::Info(), QStringLiteral("ORDER BY ID"));
    if (!existing.table) {
        report.error = QStringLiteral("справочник врачей не прочитан: ") + FailureText(existing.response);
        co_return report;
    }
    const TableResult mos = co_await client.ExecuteList(QStringLiteral("SELECT ID FROM MO"));
    if (!mos.table) {
        report.error = QStringLiteral("медицинские организации не прочитаны: ") + FailureText(mos.response);
        co_return report;
    }
    QSet<qint64> moIds;
    for (int r = 1; r <= mos.table->RowCount(); ++r)
        moIds.insert(mos.table->GetAsInt64(r, 0));
    // One index replaces a query per line. It uses the same fields as MatchKey below, so equal
    // doctors get equal keys.
    QHash<QString, int> present = IndexExistingRows(*existing.table, kDoctorFields);
    TSQLRestBatch batch(client, &TSQLVrach::Info(), 100);
    std::vector<BatchLine> lines;
    for (ParsedRecord& r : parsed.records) {
        const Doctor d = fromRecord(static_cast<const TSQLVrach&>(*r.record));
        QString problem = DoctorProblem(d);
        // The MO is looked up only when the texts are in order, so a line gets one reason for its
        // refusal, not two.
        if (problem.isEmpty() && !moIds.contains(d.mo))
            problem = QStringLiteral("МО %1 нет в регистре.").arg(d.mo);
        if (!problem.isEmpty()) {
            report.refused.append({r.line, problem});
            continue;
        }
        // the stored values decide: the MO as a number, the texts upper-cased
        const QString key = MatchKey(*r.record, kDoctorFields);
        if (present.contains(key)) {
            ++report.unchanged;
            continue;
        }
        present.insert(key, 0); // a repeated entry of the file is added once
        batch.Add(*r.record);
        // One entry per record added to the batch, in the same order, which ties the batch's rows
        // to their line numbers in the file.
        lines.push_back({r.line, true});
    }
    co_await SendImportBatch(client, batch, std::move(lines), report);
    // Refusals by the parser were listed first and those of the loop after them, so the list is
    // put in order once the batch is done.
    SortRefusedLines(report);
    co_return report;
}

} // namespace

QCoro::Task<ImportReport> SeedDoctors(const Session& session, QString path, QString adminPassword)
{
    ServiceSession admin = co_await OpenAdminSession(session, adminPassword);
    if (!admin.client) {
        // The report is filled here as seedDoctors would fill it, so a failed sign-in also names
        // the file and the table.
        ImportReport report;
        report.file = QFileInfo(path).fileName();
        report.table = TSQLVrach::Info().tableName;
        report.error = QStringLiteral("вход под учётной записью %1 не удался: ").arg(AdminLogin) +
                       FailureText(admin.response);
        co_return report;
    }
    ImportReport report = co_await seedDoctors(*admin.client, path);
    // Closed before the report is logged, also when the import ended early with an error in the
    // report.
    co_await admin.client->SessionClose();
    LogImportReport(report);
    co_return report;
}

} // namespace ketrilon
