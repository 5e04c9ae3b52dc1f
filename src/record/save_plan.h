#pragma once
// What a save writes, decided without widgets. A page reads what the user typed, asks the
// planner, and then only asks the user (a conflict) or writes what the plan says. The two rules
// of every save live here, for the patient's record and for a drug entry alike:
// - another workstation changed the record since the page opened it: it is not overwritten
//   unasked, unless the server already holds what is being saved (this save's own earlier try,
//   whose answer was lost);
// - an add sent earlier whose answer never came may be stored: saving the same entries again
//   takes the stored row instead of adding it a second time.

#include "client/rest_client.h"
#include "record/drug_entries.h"
#include "schema/records.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QStringList>
#include <optional>

namespace ketrilon {

enum class SaveStep {
    Write,         // send `record` (an add, or a change over the server's record)
    AlreadyStored, // the earlier add is stored: `record` is the stored row, nothing is sent
    Conflict,      // changed elsewhere: `record` is the server's, `differences` the user's values
    Failed,        // the server could not be asked: `result` says why (cancelled() when abandoned)
};

template <class Record>
struct SavePlan
{
    SaveStep step = SaveStep::Write;
    Record record;
    QStringList differences;
    RestResult result;
};

// After an add was sent: remembered as perhaps stored when no answer came back (a lost
// connection, the time-out, a cancel), forgotten when one did.
template <class Record>
void NoteAdd(std::optional<Record>& unanswered, const Record& sent, const RestResult& result)
{
    if (result.response.answered())
        unanswered.reset();
    else
        unanswered = sent;
}

// What the record pages hold, apart from any record: the fields the pages write and the MO
// chosen in "Медицинская организация" beside the user's own.
struct RecordEntries
{
    TSQLRecs fields;
    qint64 chosenMO = 0; // 0: none chosen
    qint64 userMO = 0;
    // The entries into a record: the fields the pages write, and the MO rule of saving.
    void ApplyTo(TSQLRecs& record) const;
};

// A new patient. `registered`: the patient the duplicate check found with the typed SNILS (ID 0
// for none). When it is the add sent earlier without an answer (`unanswered`, with the same
// values as typed now): AlreadyStored with it; otherwise Write with the typed record.
SavePlan<TSQLRecs> PlanRecordAdd(const RecordEntries& typed, const std::optional<TSQLRecs>& unanswered,
                                 const TSQLRecs& registered);

// A change of the patient `opened` (as the pages opened it): the server's record now with the
// typed entries over it, or Conflict when another workstation changed it and not to what is
// typed. `ownWrites`: the form's own drug pages wrote the patient since it was opened, so its
// modification time moved by our own hand and only its values tell another change. A record
// gone from the server or no answer: Failed.
QCoro::Task<SavePlan<TSQLRecs>> PlanRecordChange(TSQLRestClient& client, TSQLRecs opened, RecordEntries typed,
                                                 bool ownWrites);

// A drug entry of a page of `kind`. An add (`typed.ID` 0, `typed.Source` the patient): when
// `unanswered` holds the same panel, the patient's entries are read and one the grid does not
// list (`listed`) with those values is AlreadyStored; otherwise Write. A change (`typed.ID` the
// entry's): Conflict when the entry differs on the server from `shown` (as the page showed it)
// and from what is typed; Write otherwise, also for an entry gone meanwhile (the write then
// changes nothing, which the page finds and says). No answer: Failed.
QCoro::Task<SavePlan<TSQLRecsLS>> PlanEntrySave(TSQLRestClient& client, DrugPageKind kind, TSQLRecsLS shown,
                                                TSQLRecsLS typed, std::optional<TSQLRecsLS> unanswered,
                                                QSet<TID> listed);

} // namespace ketrilon
