/*
 * Builds the statements behind a patient's drug grids, checks an input panel and copies it into an
 * entry, and finds typed drugs and doses on the server. CheckDrugPanel only reports colours and
 * ReadDrugPanel copies without checking, so a caller that wants valid entries runs the check
 * first. A drug look-up makes two requests in turn, the drug and then the doses of its form, and
 * both outcomes end up in one DrugChoice.
 */
#include "record/drug_entries.h"

#include "client/rest_client.h"
#include "platform/rest/iso8601.h"
#include "record/checks.h"
#include "schema/records.h"
#include "schema/sql_params.h"
#include "schema/sql_table.h"

namespace ketrilon {

namespace {

// Two blanks before "where" in the first: the statements are sent as the register knows them.
const QString kNaznSelect = QStringLiteral(
    "select r.ID, Date(r.DateNazn), Date(r.DateOkon), ls.Name, Doz, Count from RecsLS r inner join ls on r.Dest = "
    "ls.ID  where r.Source = ? and DateVipis = ?");
// Takes its parameters in the same order as kNaznSelect and also has a date as its second column,
// so DrugGridStatement and LatestEntryDate work with either statement.
const QString kVipisSelect = QStringLiteral(
    "select r.ID, Date(r.DateVipis), ls.Name, Doz, Count from RecsLS r inner join ls on r.Dest = ls.ID where "
    "r.Source = ? and DateVipis <> ?");

// An unreadable text is passed on as 1 January of year 1, which DateColour's rule for 1900 or
// earlier turns red.
int dateColour(const DateEntry& d, bool optional, const QDate& today)
{
    if (d.empty)
        return optional ? ColourNeutral : ColourInvalid;
    // a text that is no date is as wrong as a date out of range
    return DateColour(d.date.isValid() ? d.date : QDate(1, 1, 1), optional, today);
}

QDateTime dateValue(const DateEntry& d)
{
    return !d.empty && d.date.isValid() ? rest::MakeDateTime(d.date) : QDateTime();
}

// A template because FindTyped yields an optional fetch and Retrieve a plain one; Lookup::Take has
// an overload for each. Without a row the defaults stay, drugId -1 among them.
template <class Found>
DrugChoice choiceOf(const Found& found)
{
    DrugChoice out;
    if (const TSQLLS* drug = out.Take(found)) {
        out.drugId = drug->ID;
        out.name = drug->Name;
        out.form = drug->Form;
    }
    return out;
}

// The dose list of the drug found, when one was.
QCoro::Task<DrugChoice> withDoses(TSQLRestClient& client, DrugChoice choice)
{
    if (!choice.found())
        co_return choice;
    const TableResult t = co_await client.ExecuteList(DoseListStatement(choice.form));
    if (t.table)
        choice.doses = DoseListFrom(*t.table);
    else // the drug is known, its doses are not: the caller says so instead of offering none
        choice.failure = static_cast<const RestResult&>(t);
    co_return choice;
}

} // namespace

QString DrugGridStatement(DrugPageKind kind, qint64 patient)
{
    return FormatSql(kind == DrugPageKind::Prescriptions ? kNaznSelect : kVipisSelect, {patient, QString()});
}

DrugPanelCheck CheckDrugPanel(DrugPageKind kind, const DrugPanel& panel, const QDate& today)
{
    DrugPanelCheck check;
    // The order of the calls decides firstInvalid: with an unknown drug and an empty dose both
    // turn red, but firstInvalid stays Drug.
    auto mark = [&check](DrugControl control, int colour) {
        check.colours.append({control, colour});
        if (colour == ColourInvalid && !check.firstInvalid)
            check.firstInvalid = control;
    };
    const bool prescriptions = kind == DrugPageKind::Prescriptions;
    if (!prescriptions)
        mark(DrugControl::DateVipis, dateColour(panel.dateVipis, false, today));
    int drug = TextColour(panel.drug, false);
    if (drug == ColourValid && panel.drugId <= 0)
        drug = ColourInvalid;
    mark(DrugControl::Drug, drug);
    mark(DrugControl::Dose, TextColour(panel.dose, false));
    mark(DrugControl::Comment, TextColour(panel.comment, !prescriptions));
    return check;
}

void ReadDrugPanel(DrugPageKind kind, const DrugPanel& panel, TSQLRecsLS& entry)
{
    if (kind == DrugPageKind::Prescriptions) {
        entry.DateNazn = dateValue(panel.dateNazn);
        entry.DateOkon = dateValue(panel.dateOkon);
    } else {
        entry.DateVipis = dateValue(panel.dateVipis);
    }
    if (panel.count >= 1 && panel.count <= 5)
        entry.Count = panel.count;
    entry.Doz = panel.dose;
    entry.Comment = panel.comment;
    if (panel.drugId > 0)
        entry.Dest = panel.drugId;
}

// Has to match what ReadDrugPanel assigns: PlanEntrySave compares just these fields, so one
// written but not listed would escape its conflict check.
QStringList DrugPanelFields(DrugPageKind kind)
{
    if (kind == DrugPageKind::Prescriptions)
        return {QStringLiteral("Dest"), QStringLiteral("DateNazn"), QStringLiteral("DateOkon"), QStringLiteral("Count"),
                QStringLiteral("Doz"), QStringLiteral("Comment")};
    return {QStringLiteral("Dest"), QStringLiteral("DateVipis"), QStringLiteral("Count"), QStringLiteral("Doz"),
            QStringLiteral("Comment")};
}

QString LastDateField(DrugPageKind kind)
{
    return kind == DrugPageKind::Prescriptions ? QStringLiteral("DateLSLastNazn") : QStringLiteral("DateLSLastVipis");
}

QDateTime LatestEntryDate(const TSQLTable& grid)
{
    QDate latest;
    for (int r = 1; r <= grid.RowCount(); ++r) {
        // Column 1 is the second one. Ten characters hold yyyy-MM-dd, so "2024-03-05T10:30:00" is
        // read as 2024-03-05; an empty or unreadable cell gives an invalid date and is skipped.
        const QDate d = QDate::fromString(grid.Get(r, 1).left(10), Qt::ISODate);
        if (d.isValid() && (!latest.isValid() || d > latest))
            latest = d;
    }
    return latest.isValid() ? rest::MakeDateTime(latest) : QDateTime();
}

void SetLastDate(DrugPageKind kind, TSQLRecs& patient, const QDateTime& date)
{
    (kind == DrugPageKind::Prescriptions ? patient.DateLSLastNazn : patient.DateLSLastVipis) = date;
}

QString DoseListStatement(const QString& form)
{
    return QStringLiteral("SELECT Doz FROM LSDoz WHERE ") + FormatSql(QStringLiteral("Form = ?"), {form});
}

QStringList DoseListFrom(const TSQLTable& answer)
{
    QStringList out;
    const int col = answer.FieldIndex(u"Doz");
    for (int r = 1; r <= answer.RowCount(); ++r) {
        // Without a column named Doz the first column is read, the only one DoseListStatement
        // selects.
        const QString v = answer.Get(r, col < 0 ? 0 : col);
        if (!v.isEmpty())
            out << v;
    }
    return out;
}

QCoro::Task<DrugChoice> LookupDrug(TSQLRestClient& client, QString name)
{
    // no drug has no name: nothing is asked for none
    const auto found = co_await FindTyped<TSQLLS>(client, QStringLiteral("Name = ?"), name);
    // For an empty name `found` is an empty optional: choiceOf returns the defaults and withDoses
    // hands them back without a request.
    co_return co_await withDoses(client, choiceOf(found));
}

QCoro::Task<DrugChoice> LookupDrugById(TSQLRestClient& client, qint64 id)
{
    if (id <= 0)
        co_return DrugChoice();
    const Fetched<TSQLLS> found = co_await client.Retrieve<TSQLLS>(id);
    co_return co_await withDoses(client, choiceOf(found));
}

QCoro::Task<DoseChoice> LookupDose(TSQLRestClient& client, QString dose)
{
    DoseChoice out;
    const auto found = co_await FindTyped<TSQLLSDoz>(client, QStringLiteral("Doz = ?"), dose);
    // doseId stays -1 both for an unknown dose and for a failed request; failed() tells the two
    // apart.
    if (const TSQLLSDoz* d = out.Take(found))
        out.doseId = d->ID;
    co_return out;
}

} // namespace ketrilon
