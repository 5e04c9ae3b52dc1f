#pragma once
// The record pages' look-ups on the register server: picker contents, doctors, MOs,
// diagnoses, and the duplicate-SNILS text.

#include <QList>
#include <QString>
#include <QStringList>

class TSQLRecordInfo;
class TSQLRestClient;

// Values of one column ("distinct trim(field) as field" when distinct), empty ones left out,
// in the server's order; empty when the server gives no answer.
QStringList FillDistinctValues(const TSQLRecordInfo& table, const QString& field, bool distinct,
                               const QString& condition = QString());

QString DoctorDisplayName(const QString& fam, const QString& im, const QString& ot, const QString& spec);

// One doctor entry of a picker: the text shown and the doctor it stands for.
struct DoctorEntry
{
    QString text;
    qint64 id;
};
QList<DoctorEntry> FillDoctorList(qint64 mo);

QString MONameById(qint64 id);  // empty when none
qint64 MOIdByName(const QString& name); // 0 when none, or when it is CurrentMO
// The doctor of a display text in CurrentMO (surname, initials); 0 when none.
qint64 DoctorIdByName(const QString& text);

struct DiagnosisLookup
{
    qint64 id = -1; // -1: no such diagnosis
    QString text;   // its description, or "Данного диагноза не существует"
};
DiagnosisLookup LookupDiagnosis(const QString& code);
extern const QString NoSuchDiagnosisText;
QString DiagnosisCode(qint64 id); // empty when none

// "Пациент с таким СНИЛС уже присутствует в <MO>\n\rДата ввода записи: <date>", or empty.
QString DuplicateSnilsMessage(const QString& snils);

// The fixed treatment-result lists (1-based codes).
const QStringList& LechMestoItems();
const QStringList& LechHarItems();
const QStringList& LechMetodItems();

// The MO rule of saving: another MO chosen stores it in MO and the user's MO in MOCreator;
// otherwise MO is the user's and MOCreator stays.
void ApplyMOChoice(qint64 chosenMO, qint64 currentMO, int& mo, int& moCreator);
