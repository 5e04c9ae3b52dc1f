#pragma once
// The doctor directory (table Vrach): adding a doctor unless the same one is there, the
// doctors of an MO for the directory page, adding and correcting one from that page, and
// adding the doctors of the doctor data file. Writes go through a session of the service
// account of their own, opened for the work and closed after it; the user's session stays.

#include "admin/import_rules.h"
#include "client/rest_client.h"
#include "schema/sql_table.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>

namespace ketrilon {

class Session;

// The doctor data file in the data folder: a header line, then MO ID; surname; first name;
// patronymic; speciality per line (texts are stored upper-cased).
extern const QString DoctorsFileName; // "vrach.csv"

// One doctor as the directory shows and edits it.
struct Doctor
{
    TID id = 0; // 0 for a doctor not yet stored
    qint64 mo = 0;
    QString fam;
    QString im;
    QString ot;
    QString spec;

    // "ФАМИЛИЯ И. О., СПЕЦИАЛЬНОСТЬ", the doctor pickers' text.
    QString displayName() const;
};

enum class DoctorOutcome {
    Added,          // a new row
    AlreadyPresent, // the same five values were there: nothing written
    Updated,        // the row was corrected
    Refused,        // not sent: see message (an empty surname, another MO's doctor, a duplicate)
    Failed,         // the server did not answer or refused: see message and response
};

struct DoctorWrite
{
    DoctorOutcome outcome = DoctorOutcome::Failed;
    TID id = 0;      // the doctor's row: new, found or corrected
    QString message; // for the user when neither added, present nor updated (Russian)
    rest::RestResponse response;

    bool done() const { return outcome == DoctorOutcome::Added || outcome == DoctorOutcome::AlreadyPresent ||
                               outcome == DoctorOutcome::Updated; }
};

// The specialities a doctor may have, upper case, each spelt as the register writes it
// (variant spellings are separate values).
const QStringList& KnownSpecialities();
// Why a doctor of the directory's writes and of the doctor data file is refused, or empty: a
// surname is required and the speciality must be known. Texts as they are stored (upper case).
QString DoctorProblem(const Doctor& doctor);

// Adds the doctor unless a row with the same MO, surname, first name, patronymic and
// speciality exists; texts are taken as they are. `client` must be allowed to write Vrach
// (a service session).
QCoro::Task<DoctorWrite> AddDoctorIfMissing(TSQLRestClient& client, qint64 mo, QString fam, QString im, QString ot,
                                            QString spec);

struct DoctorList
{
    QList<Doctor> doctors;
    // The same rows as the server's answer (ID, MO, Fam, Im, Ot, Spec), for a grid over a
    // result table; null when the server did not answer.
    std::unique_ptr<TSQLTable> table;
    RestResult result; // not ok: the server did not answer (never shown as "no doctors")
};
// The doctors of one MO, ordered by surname, first name, patronymic and speciality; the
// user's own session reads them.
QCoro::Task<DoctorList> ListDoctors(TSQLRestClient& client, qint64 mo);

// The directory page's writes, in the signed-in user's MO (session.CurrentMO) only. Texts are
// trimmed and upper-cased; a surname is required.
// Adds the doctor (doctor.mo is ignored) through AddDoctorIfMissing.
QCoro::Task<DoctorWrite> AddDoctor(const Session& session, Doctor doctor);
// Corrects the stored doctor doctor.id: refused when it belongs to another MO or when the new
// values are those of another doctor of the MO.
QCoro::Task<DoctorWrite> CorrectDoctor(const Session& session, Doctor doctor);

// Adds every doctor of the doctor data file that the directory lacks (the same five values),
// each once however often it runs: "Добавить пользователя". A line is refused, with its
// number, by the directory's rules (DoctorProblem) and when its MO is not in the register.
// The report counts the added doctors and, as unchanged, those already there. A bulk change
// of every MO's directory: it runs as the administrator (OpenAdminSession), whose password
// is asked for each time.
QCoro::Task<ImportReport> SeedDoctors(const Session& session, QString path, QString adminPassword);

} // namespace ketrilon
