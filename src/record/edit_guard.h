#pragma once
// What the record pages ask before a save beyond the checks: a namesake already in the
// register (advisory, never blocking), and what another workstation changed meanwhile.

#include "client/rest_client.h"
#include "record/lookup.h"
#include "schema/records.h"

#include <QCoro/QCoroTask>
#include <QStringList>

namespace ketrilon {

struct Namesake
{
    QString message; // empty: no namesake
};
using NamesakeCheck = Lookup<Namesake>;

// A patient of any MO with the same surname, first name and birth date (another or no SNILS):
// "В регистре уже есть пациент ... <MO>, дата направления dd.mm.yyyy". Nothing when a value is
// missing.
QCoro::Task<NamesakeCheck> NamesakeMessage(TSQLRestClient& client, QString fam, QString im, QDateTime dr, QString ss);

// The fields the record pages write that differ between what the user entered and what the
// server holds now, one line each: "Фамилия: ваше «…», сейчас «…»" (a reference field:
// "Врач МО: изменено").
QStringList RecordDifferences(const TSQLRecs& mine, const TSQLRecs& current);
// The same, only for the fields the user changed since the record was opened (`opened`):
// what the user would lose, never a value the user did not touch.
QStringList OwnChanges(const TSQLRecs& opened, const TSQLRecs& mine, const TSQLRecs& current);

// The same for a drug entry: the fields a drug page writes ("Дозировка: ваше «…», сейчас «…»";
// the drug itself: "Препарат: изменено").
QStringList EntryDifferences(const TSQLRecsLS& mine, const TSQLRecsLS& current, const QStringList& fields);

} // namespace ketrilon
