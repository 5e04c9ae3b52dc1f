#pragma once
// The record pages' look-ups on the register server: picker contents, doctors, MOs,
// diagnoses, and the duplicate-SNILS text.

#include "record/lookup.h"
#include "client/rest_client.h"
#include "schema/records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

namespace ketrilon {

// Each look-up is asynchronous; a server that does not answer is told apart from a value that
// does not exist where the caller must act on the difference.

// Values of one column ("distinct trim(field) as field" when distinct), empty ones left out,
// in the server's order; empty when the server gives no answer.
QCoro::Task<QStringList> FillDistinctValues(TSQLRestClient& client, const TSQLRecordInfo& table, QString field,
                                            bool distinct, QString condition = QString());

QString DoctorDisplayName(const QString& fam, const QString& im, const QString& ot, const QString& spec);

// One doctor entry of a picker: the text shown and the doctor it stands for.
struct DoctorEntry
{
    QString text;
    qint64 id;
};
QCoro::Task<QList<DoctorEntry>> FillDoctorList(TSQLRestClient& client, qint64 mo);

struct Diagnosis
{
    qint64 id = -1; // -1: no such diagnosis (or no answer)
    QString text;   // its description, "Данного диагноза не существует", or DiagnosisUnknownText
};
using DiagnosisLookup = Lookup<Diagnosis>;
QCoro::Task<DiagnosisLookup> LookupDiagnosis(TSQLRestClient& client, QString code);

// A patient's two diagnoses, code and description, by their IDs (0: none, left empty; one gone
// from the server as well); failed when the server could not be asked.
struct RecordDiagnoses
{
    TSQLDiagnose pred;
    TSQLDiagnose okon;
};
QCoro::Task<Lookup<RecordDiagnoses>> FetchDiagnoses(TSQLRestClient& client, qint64 pred, qint64 okon);
extern const QString NoSuchDiagnosisText;
extern const QString DiagnosisUnknownText; // shown instead when the server does not answer

// "Пациент с таким СНИЛС уже присутствует в <MO>\n\rДата ввода записи: <date>", or empty.
// Failed: the check could not be made, and the save must not go on blindly.
struct Duplicate
{
    QString message;
    TSQLRecs registered; // the patient registered with that SNILS, when there is one
};
using DuplicateCheck = Lookup<Duplicate>;
QCoro::Task<DuplicateCheck> DuplicateSnilsMessage(TSQLRestClient& client, QString snils);

// The fixed treatment-result lists (1-based codes).
const QStringList& LechMestoItems();
const QStringList& LechHarItems();
const QStringList& LechMetodItems();

// The MO rule of saving: another MO chosen stores it in MO and the user's MO in MOCreator;
// otherwise MO is the user's and MOCreator stays.
void ApplyMOChoice(qint64 chosenMO, qint64 currentMO, int& mo, int& moCreator);

} // namespace ketrilon
