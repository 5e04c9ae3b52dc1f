#pragma once
// A patient's narcotic and psychotropic drug entries (RecsLS) without widgets: the statements of
// the prescription and dispensing grids, the check of a drug page's input panel, the entry and
// the patient's last date written from the panel, and the drug and dose look-ups behind the
// pickers. The window's drug pages are made of these.

#include "client/rest_client.h"
#include "record/lookup.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ketrilon {

class TSQLRecs;
class TSQLRecsLS;
class TSQLTable;

// The two pages: prescriptions (entries without a dispensing date, shown read-only) and
// dispensings (entries with one).
enum class DrugPageKind { Prescriptions, Dispensings };

// The grid's statement for one patient, with the patient's ID and the empty text inlined.
QString DrugGridStatement(DrugPageKind kind, qint64 patient);

// A date edit as typed: empty, or a text that is (or is not) a date.
struct DateEntry
{
    bool empty = true;
    QDate date; // invalid while not empty: the text is no date

    static DateEntry Of(const QDate& d) { return DateEntry{false, d}; }
};

// What the input panel of a drug page holds.
struct DrugPanel
{
    DateEntry dateNazn; // prescriptions: date of the prescription
    DateEntry dateOkon; // prescriptions: date it was cancelled
    DateEntry dateVipis; // dispensings: date of dispensing
    QString drug;        // the drug picker's text
    qint64 drugId = -1;  // the drug found for it (its tag), -1 when none
    QString dose;        // the dose picker's text
    int count = 1;       // the quantity toggle that is down, 1..5 (0: none)
    QString comment;
};

// The controls of a panel that the check colours, in the order it checks them.
enum class DrugControl { DateVipis, Drug, Dose, Comment };

struct DrugPanelCheck
{
    QList<QPair<DrugControl, int>> colours; // each checked control with its colour
    std::optional<DrugControl> firstInvalid;
    bool ok() const { return !firstInvalid; }
};

// The panel check: on the dispensing page the date (required, not before 1901, not after
// today), the drug, the dose (required) and the comment (optional); on the prescription page
// the drug, the dose and the comment (all required). A drug text without a drug found for it
// is refused as well: its entry would point at no drug.
DrugPanelCheck CheckDrugPanel(DrugPageKind kind, const DrugPanel& panel, const QDate& today);

// The panel's values into an entry: the page's dates, drug, dose, count (unchanged when no
// toggle is down) and comment. A change writes only these fields (DrugPanelFields).
void ReadDrugPanel(DrugPageKind kind, const DrugPanel& panel, TSQLRecsLS& entry);
QStringList DrugPanelFields(DrugPageKind kind);

// The patient's field that holds the date of the entry saved last on a page
// ("DateLSLastNazn" / "DateLSLastVipis").
QString LastDateField(DrugPageKind kind);
// The latest date of a page's grid (DrugGridStatement: the date in its second column), the
// patient's last date of that page; none (an invalid QDateTime) when no entry has one.
QDateTime LatestEntryDate(const TSQLTable& grid);
void SetLastDate(DrugPageKind kind, TSQLRecs& patient, const QDateTime& date);

// The drug picker: the first LS row the server returns for a name (or for an ID), and the dose
// list of that drug's dosage form: every non-empty Doz of LSDoz with that Form, duplicates
// included, in the server's order.
// Failed: the drug or its doses are not known.
struct Drug
{
    qint64 drugId = -1; // -1: no such drug (or no answer)
    QString name;
    QString form;
    QStringList doses;
    bool found() const { return drugId > 0; }
};
using DrugChoice = Lookup<Drug>;
QString DoseListStatement(const QString& form);
QStringList DoseListFrom(const TSQLTable& answer);
QCoro::Task<DrugChoice> LookupDrug(TSQLRestClient& client, QString name);
QCoro::Task<DrugChoice> LookupDrugById(TSQLRestClient& client, qint64 id);

// The dose picker: the first LSDoz row with that Doz, whatever its form.
struct Dose
{
    qint64 doseId = -1;
    bool found() const { return doseId > 0; }
};
using DoseChoice = Lookup<Dose>;
QCoro::Task<DoseChoice> LookupDose(TSQLRestClient& client, QString dose);

} // namespace ketrilon
