#include "record/save_plan.h"

#include "record/edit_guard.h"
#include "record/lookups.h"

namespace ketrilon {

void RecordEntries::ApplyTo(TSQLRecs& r) const
{
    ApplyMOChoice(chosenMO == userMO ? 0 : chosenMO, userMO, r.MO, r.MOCreator);
    const TSQLRecs& f = fields;
    r.Status = f.Status;
    r.Fam = f.Fam;
    r.Im = f.Im;
    r.Ot = f.Ot;
    r.Dr = f.Dr;
    r.Sex = f.Sex;
    r.SS = f.SS;
    r.Polis = f.Polis;
    r.Region = f.Region;
    r.Locality = f.Locality;
    r.Street = f.Street;
    r.House = f.House;
    r.Flat = f.Flat;
    r.DateMO = f.DateMO;
    r.VrachMO = f.VrachMO;
    r.DSPred = f.DSPred;
    r.Podtv = f.Podtv;
    r.ObslRG = f.ObslRG;
    r.ObslUzi = f.ObslUzi;
    r.ObslFGDS = f.ObslFGDS;
    r.ObslKalon = f.ObslKalon;
    r.ObslFLG = f.ObslFLG;
    r.CommentMO = f.CommentMO;
}

SavePlan<TSQLRecs> PlanRecordAdd(const RecordEntries& typed, const std::optional<TSQLRecs>& unanswered,
                                 const TSQLRecs& registered)
{
    SavePlan<TSQLRecs> plan;
    typed.ApplyTo(plan.record);
    if (unanswered && registered.ID > 0 && RecordDifferences(*unanswered, registered).isEmpty() &&
        RecordDifferences(plan.record, registered).isEmpty()) {
        plan.step = SaveStep::AlreadyStored;
        plan.record = registered;
    }
    return plan;
}

QCoro::Task<SavePlan<TSQLRecs>> PlanRecordChange(TSQLRestClient& client, TSQLRecs opened, RecordEntries typed,
                                                 bool ownWrites)
{
    SavePlan<TSQLRecs> plan;
    // the stored record, with the fields the pages do not show
    Fetched<TSQLRecs> stored = co_await client.Retrieve<TSQLRecs>(opened.ID);
    plan.result = stored.result;
    const TSQLRecs& current = stored.record;
    if (!plan.result) {
        plan.step = SaveStep::Failed;
        co_return plan;
    }
    TSQLRecs mine = current;
    typed.ApplyTo(mine);
    // what the server holds now differs from what the pages opened with: another workstation
    // saved meanwhile, unless it already holds what is being saved
    const bool changedElsewhere =
        !RecordDifferences(opened, current).isEmpty() || (!ownWrites && current.Modified != opened.Modified);
    if (changedElsewhere && !RecordDifferences(mine, current).isEmpty()) {
        plan.step = SaveStep::Conflict;
        plan.differences = OwnChanges(opened, mine, current);
        plan.record = current;
        co_return plan;
    }
    plan.record = mine;
    co_return plan;
}

namespace {

// The earlier add of this panel, if the server holds it among the patient's entries the grid
// does not list: its ID, 0 when it does not.
QCoro::Task<TID> storedEntry(TSQLRestClient& client, QStringList fields, TSQLRecsLS typed, QSet<TID> listed,
                             RestResult& result)
{
    const QVariantList params{typed.Source}; // (no braced list across a suspension)
    const TableResult t = co_await client.FillPrepare(TSQLRecsLS::Info(), QStringLiteral("Source = ?"), params);
    result = t;
    if (!t.table)
        co_return TID(-1);
    for (int r = 1; r <= t.table->RowCount(); ++r) {
        TSQLRecsLS stored;
        stored.FillFrom(*t.table, r);
        if (!listed.contains(stored.ID) && stored.Dest == typed.Dest && EntryDifferences(typed, stored, fields).isEmpty())
            co_return stored.ID;
    }
    co_return TID(0);
}

} // namespace

QCoro::Task<SavePlan<TSQLRecsLS>> PlanEntrySave(TSQLRestClient& client, DrugPageKind kind, TSQLRecsLS shown,
                                                TSQLRecsLS typed, std::optional<TSQLRecsLS> unanswered,
                                                QSet<TID> listed)
{
    SavePlan<TSQLRecsLS> plan;
    plan.record = typed;
    const QStringList fields = DrugPanelFields(kind);
    if (typed.ID <= 0) {
        if (!unanswered || !EntryDifferences(*unanswered, typed, fields).isEmpty())
            co_return plan; // nothing sent without an answer, or another entry now
        const TID stored = co_await storedEntry(client, fields, typed, listed, plan.result);
        if (stored < 0) {
            plan.step = SaveStep::Failed; // not known whether it is stored: nothing is added
        } else if (stored > 0) {
            plan.step = SaveStep::AlreadyStored;
            plan.record.ID = stored;
        }
        co_return plan;
    }
    // the entry as the server holds it now
    const Fetched<TSQLRecsLS> stored = co_await client.Retrieve<TSQLRecsLS>(typed.ID);
    plan.result = stored.result;
    const TSQLRecsLS& current = stored.record;
    if (plan.result.failed()) {
        plan.step = SaveStep::Failed;
        co_return plan;
    }
    if (plan.result && shown.ID == typed.ID) {
        const QStringList changed = EntryDifferences(shown, current, fields);
        const QStringList mine = EntryDifferences(typed, current, fields);
        // changed since it was shown, and not to what is being saved
        if (!changed.isEmpty() && !mine.isEmpty()) {
            plan.step = SaveStep::Conflict;
            plan.differences = mine;
            plan.record = current;
        }
    }
    co_return plan;
}

} // namespace ketrilon
