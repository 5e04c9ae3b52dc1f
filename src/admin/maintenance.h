#pragma once
// The one-off maintenance commands on the register's data: turning the doctor references of
// the register records from list positions into doctor IDs, and applying the data
// corrections of the corrections file. Each works in a server session of its own and reports
// what it changed.

#include "admin/import_rules.h"
#include "client/connection.h"
#include "client/rest_client.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

namespace ketrilon {

class Session;

extern const QString AdminLogin;                      // "Admin", the framework's administrator
extern const QString DoctorPositionsConvertedOption; // the global option that records the conversion
extern const QString CorrectionsFileName;            // "corrections.csv"

// --- ConvertDoctorPositions

// The doctor at 1-based position `position` of a doctor list; 0 when the position is 0 or
// past the list.
TID DoctorAtPosition(const QList<TID>& orderedDoctors, qint64 position);

// One record's doctor references turned from positions into IDs: VrachMO by the list of the
// record's MO, VrachKOD by the dispensary's list. A value that is already the ID of a doctor
// of that list is left alone (counted in *alreadyIds), as is a position that matches no
// doctor. True when either changed.
bool ConvertRecordPositions(TSQLRecs& record, const QList<TID>& moDoctors, const QList<TID>& dispensaryDoctors,
                            int* alreadyIds = nullptr);

struct ConversionReport
{
    int recordsRead = 0;
    int recordsConverted = 0; // records with at least one reference changed
    int vrachMOConverted = 0;
    int vrachKODConverted = 0;
    int alreadyIds = 0;            // references that were doctor IDs of their list already
    bool nothingToConvert = false; // no reference held a position: nothing written
    QList<TID> refusedRecords; // records the server did not update
    QString alreadyDone;       // when the register records an earlier conversion: its value
    QString error;             // why nothing was converted

    bool done() const { return error.isEmpty() && alreadyDone.isEmpty(); }
};
QString FormatConversionReport(const ConversionReport& report);

// What ConvertDoctorPositions will do, for the confirmation asked before it runs.
extern const QString ConvertDoctorPositionsWarning;

// Signs in as the framework's administrator (AdminLogin) with the password typed for this
// action: it is asked for each time and never stored on a workstation.
QCoro::Task<ServiceSession> OpenAdminSession(const Session& session, QString adminPassword);

// Signs in as the framework's administrator (OpenAdminSession), refuses
// when the register records that the conversion was done, reads every register record and
// the doctor lists ("MO = ? order by fam, substr(im, 1), substr(ot, 1)", numbered from 1),
// and writes the changed references together with the record of the conversion in one
// batch, applied as one transaction: either all of it is stored or none.
QCoro::Task<ConversionReport> ConvertDoctorPositions(const Session& session, qint64 dispensaryMO,
                                                     QString adminPassword);

// --- ApplyDataCorrections

// One correction: UPDATE table SET field = value WHERE whereField = whereValue, with the
// names checked against the model and the values bound. It is sent as what it means for each
// row, so that the server checks and audits every row it changes: the rows are found
// (`rowsStatement`) and each gets the field's new value, all of them in one batch.
struct Correction
{
    int line = 0;
    QString statement;     // the correction as one statement, for the log and the reader
    QString rowsStatement; // SELECT ID FROM table WHERE whereField = whereValue
    const TSQLRecordInfo* table = nullptr;
    QString field;
    QVariant value;
};
struct CorrectionsFile
{
    int linesRead = 0;
    QList<Correction> corrections; // in file order
    QList<RefusedLine> refused;    // lines that make no correction
};
// The corrections file: a header, then per line "Table;Field;Value;WhereField;WhereValue".
// Values are taken as written (no change of case, blanks kept); a value of a number field
// must be an integer, of a date field a date.
CorrectionsFile ParseCorrections(const csv::File& file, const TSQLModel& model);

struct CorrectionsReport
{
    QString file;
    int linesRead = 0;
    int applied = 0;
    QList<RefusedLine> refused; // lines not understood, and statements the server refused
    QString error;              // why none was run

    bool done() const { return error.isEmpty(); }
};
QString FormatCorrectionsReport(const CorrectionsReport& report);

// Runs the corrections of the file one after the other, in order, as the administrator; a
// refused correction is reported (nothing of it written) and the next one runs.
QCoro::Task<CorrectionsReport> ApplyDataCorrections(const Session& session, QString path, QString adminPassword);

} // namespace ketrilon
