/*
 * Fills an empty register with demo reference tables, accounts and synthetic patients, or adds
 * generated patients to one that already holds reference data. SeedDemo loads the files and
 * accounts first, reads the stored IDs back into a References object, then has addDemoPatients
 * write the patients, in one transaction; GeneratePatients starts from the stored tables and
 * commits in batches. Both paths end in addPatient, which draws a patient's fields to suit a Fate
 * and, for a prescribed one, goes on to addPrescriptions. The draws share one seeded generator
 * passed by reference, so adding, removing or reordering a draw changes the patients that follow.
 */
#include "demo_seed.h"

#include "accounts.h"
#include "platform/rest/auth.h"
#include "platform/rest/iso8601.h"
#include "platform/rest/timelog.h"
#include "schema/sql_table.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringDecoder>
#include <algorithm>
#include <iterator>
#include <random>

namespace ketrilon::server {

namespace {

// Null when the statement fails, so callers test the pointer before reading. In the parsed table
// data rows count from 1 and columns from 0, which is why the loops over it start at row 1.
std::unique_ptr<TSQLTable> select(Storage& storage, const QByteArray& sql)
{
    const QueryResult r = storage.Query(sql, true, [](const QueryResult&) { return true; });
    return r.ok ? TSQLTable::Parse(r.json) : nullptr;
}

// First column of the first row as a number. A failed statement and an empty result both give 0,
// so a caller cannot tell them from a real zero.
qint64 scalar(Storage& storage, const QByteArray& sql)
{
    const auto t = select(storage, sql);
    return t && t->RowCount() > 0 ? t->GetAsInt64(1, 0) : 0;
}

// One reference file into its table: the values in the table's field order, upper-cased as
// the import does it; dates of the drug file read as dd.mm.yyyy.
bool loadReference(Storage& storage, const QString& folder, const QString& file,
                   const TSQLRecordInfo& table, QString* error)
{
    // ReadSemicolonFile clears *error before it reads, so a text in it afterwards means this read
    // failed; an empty list alone may just be a file with a header and no rows.
    const QList<QStringList> rows = ReadSemicolonFile(QDir(folder).filePath(file), error);
    if (!error->isEmpty())
        return false;
    // Columns are matched to fields by position, not by the header's names: reordering the table's
    // fields without reordering the file would put values under the wrong names.
    const std::vector<const FieldInfo*> fields = table.SimpleFields();
    for (const QStringList& values : rows) {
        QJsonObject o;
        for (size_t i = 0; i < fields.size(); ++i) {
            // value() gives an empty string past the end of the row, so a short row still fills
            // its remaining fields: empty text, an empty date or 0. Columns beyond the table's
            // fields are ignored.
            const QString v = values.value(int(i)).trimmed();
            if (fields[i]->type == FieldType::DateTime) {
                const QDate d = QDate::fromString(v, QStringLiteral("dd.MM.yyyy"));
                // A date that does not parse is stored as an empty string rather than failing the
                // load; "05.03.2014" becomes "2014-03-05".
                o.insert(fields[i]->name, d.isValid() ? d.toString(Qt::ISODate) : QString());
            } else if (fields[i]->type == FieldType::Text) {
                o.insert(fields[i]->name, v.toUpper());
            } else {
                o.insert(fields[i]->name, v.toLongLong());
            }
        }
        if (storage.Insert(table, o, error) <= 0)
            return false;
    }
    return true;
}

// A valid SNILS for a nine-digit number: "123-456-789 01".
QString snilsFor(quint32 number)
{
    // Padded to nine digits, because the weights below go by position: 1001000 becomes
    // "001001000".
    const QString d = QStringLiteral("%1").arg(number % 1000000000u, 9, 10, QLatin1Char('0'));
    int sum = 0;
    for (int i = 0; i < 9; ++i)
        sum += d[i].digitValue() * (9 - i);
    // The weights run from 9 for the first digit down to 1 for the last. "001001000" sums to 7 + 4
    // = 11 and gives "001-001-000 11"; "998999999" sums to 398, and 398 % 101 = 95 gives
    // "998-999-999 95".
    int check = sum;
    if (sum > 101)
        check = sum % 101;
    // The check number has two digits, so 100 becomes 00. It can come from a sum of exactly 100 or
    // as a remainder, as 201 % 101 does; 101 is reached only by a sum of 101, which the step above
    // leaves alone.
    if (check == 100 || check == 101)
        check = 0;
    return QStringLiteral("%1-%2-%3 %4").arg(d.mid(0, 3), d.mid(3, 3), d.mid(6, 3)).arg(check, 2, 10, QLatin1Char('0'));
}

// patientFields makes the female form by adding "А", so a surname put here must take that ending,
// as those in -ОВ, -ЕВ and -ИН do. The length of a list also matters: changing it changes what a
// given seed draws.
const char* const kMaleSurnames[] = {"ИВАНОВ", "ПЕТРОВ", "СМИРНОВ", "КУЗНЕЦОВ", "ПОПОВ", "ВАСИЛЬЕВ", "СОКОЛОВ", "МИХАЙЛОВ", "НОВИКОВ", "ФЕДОРОВ", "МОРОЗОВ", "ВОЛКОВ", "АЛЕКСЕЕВ", "ЛЕБЕДЕВ", "СЕМЕНОВ", "ЕГОРОВ", "ПАВЛОВ", "КОЗЛОВ", "СТЕПАНОВ", "НИКОЛАЕВ", "ОРЛОВ", "АНДРЕЕВ", "МАКАРОВ", "НИКИТИН", "ЗАХАРОВ", "ЗАЙЦЕВ", "СОЛОВЬЕВ", "БОРИСОВ", "ЯКОВЛЕВ", "ГРИГОРЬЕВ"};
const char* const kMaleNames[] = {"АЛЕКСАНДР", "СЕРГЕЙ", "ВЛАДИМИР", "НИКОЛАЙ", "ИВАН", "АЛЕКСЕЙ", "ВИКТОР", "ЮРИЙ", "АНАТОЛИЙ", "ПЕТР", "МИХАИЛ", "ГЕННАДИЙ", "ВАСИЛИЙ", "АНДРЕЙ", "ДМИТРИЙ"};
const char* const kFemaleNames[] = {"ЕЛЕНА", "ТАТЬЯНА", "НАТАЛЬЯ", "ОЛЬГА", "ГАЛИНА", "ЛЮДМИЛА", "ВАЛЕНТИНА", "НИНА", "ИРИНА", "СВЕТЛАНА", "ЛЮБОВЬ", "МАРИЯ", "АННА", "ЗИНАИДА", "ТАМАРА"};
// Stems to which patientFields adds "ИЧ" or "НА": "ПЕТРОВ" gives "ПЕТРОВИЧ" or "ПЕТРОВНА". A stem
// that forms its patronymic otherwise does not fit here.
const char* const kPatronymicStems[] = {"АЛЕКСАНДРОВ", "СЕРГЕЕВ", "ВЛАДИМИРОВ", "НИКОЛАЕВ", "ИВАНОВ", "ПЕТРОВ", "ВИКТОРОВ", "МИХАЙЛОВ", "АНДРЕЕВ", "ДМИТРИЕВ", "ВАСИЛЬЕВ", "ФЕДОРОВ"};
const char* const kLocalities[] = {"Г. ЗАРЕЧНЫЙ", "С. ВЕРХНЕЕ", "П. ЛЕСНОЙ", "Д. ПОЛЯНА", "С. ЗАОВРАЖЬЕ", "Г. СОСНОВСК"};
const char* const kStreets[] = {"ЛЕНИНА", "САДОВАЯ", "МИРА", "ШКОЛЬНАЯ", "СОВЕТСКАЯ", "МОЛОДЕЖНАЯ", "ЦЕНТРАЛЬНАЯ", "ЛЕСНАЯ"};
const char* const kRegions[] = {"ЗАРЕЧНЫЙ", "ВЕРХНЕВСКИЙ", "ЛЕСНОЙ", "ПРИОЗЕРНЫЙ"};
const char* const kStages[] = {"I", "II", "III", "IV", "IIA", "IIB", "IIIA"};

// N is deduced from the array, so a longer list is drawn from in full without a count to maintain.
// The mapping from generator to index is left to the standard library, so one seed may pick
// differently under another library.
template <size_t N>
QString pick(std::mt19937& rng, const char* const (&list)[N])
{
    return QString::fromUtf8(list[std::uniform_int_distribution<size_t>(0, N - 1)(rng)]);
}

// What one synthetic patient turns out to be.
enum class Fate { Waiting, Overdue, Visited, Refused, Died, Prescribed };

// IDs and dose texts that the patient draws choose from, filled once by loadReferences and
// read-only after that. Keeping them in memory spares a query per drawn field.
struct References
{
    std::vector<qint64> mos;
    std::vector<qint64> diagnoses;
    std::vector<qint64> dispensaryDoctors;
    std::map<qint64, std::vector<qint64>> doctorsByMO;
    std::vector<qint64> drugs;
    std::map<qint64, QString> drugForms;                // drug ID -> its dosage form
    std::map<QString, std::vector<QString>> formDoses; // dosage form -> its doses
    // Row counts, not lists: patientFields draws a number from 1 to the count and stores it as the
    // ID, which hits a row only while the IDs run from 1 without gaps.
    qint64 podtvCount = 0;
    qint64 napravCount = 0;
};

bool loadReferences(Storage& storage, References& refs, QString* error)
{
    // A failed query leaves the list empty, just as a table without rows does. The ORDER BY in the
    // statements keeps the lists in a fixed order, so the same seed picks the same rows.
    auto ids = [&](const QByteArray& sql) {
        std::vector<qint64> out;
        if (const auto t = select(storage, sql))
            for (int r = 1; r <= t->RowCount(); ++r)
                out.push_back(t->GetAsInt64(r, 0));
        return out;
    };
    refs.mos = ids("SELECT ID FROM MO ORDER BY ID");
    // Restricts the drawn diagnoses to the codes under C, where ICD-10 keeps malignant tumours.
    refs.diagnoses = ids("SELECT ID FROM Diagnose WHERE Code LIKE 'C%' ORDER BY ID");
    // MO 15 is the dispensary throughout this code: its doctors see the visiting patients, and
    // patientFields writes 15 as MOCreator for those it created.
    refs.dispensaryDoctors = ids("SELECT ID FROM Vrach WHERE MO = 15 ORDER BY ID");
    refs.drugs = ids("SELECT ID FROM LS ORDER BY ID");
    if (const auto t = select(storage, "SELECT ID, MO FROM Vrach ORDER BY ID"))
        for (int r = 1; r <= t->RowCount(); ++r)
            refs.doctorsByMO[t->GetAsInt64(r, 1)].push_back(t->GetAsInt64(r, 0));
    if (const auto t = select(storage, "SELECT ID, Form FROM LS ORDER BY ID"))
        for (int r = 1; r <= t->RowCount(); ++r)
            refs.drugForms[t->GetAsInt64(r, 0)] = t->Get(r, 1);
    // Doses hang on the dosage form, not on the drug: addPrescriptions goes from the drug's ID to
    // its form and from there to the doses, so the form texts of LS and LSDoz must match exactly.
    if (const auto t = select(storage, "SELECT Form, Doz FROM LSDoz ORDER BY ID"))
        for (int r = 1; r <= t->RowCount(); ++r)
            refs.formDoses[t->Get(r, 0)].push_back(t->Get(r, 1));
    refs.podtvCount = scalar(storage, "SELECT count(*) FROM Podtv");
    refs.napravCount = scalar(storage, "SELECT count(*) FROM Naprav");
    // Callers index refs.mos by size() - 1 or modulo size(), which an empty list would turn into a
    // wrapped range or a division by zero. The other lists may be empty: Dice::any then yields 0,
    // and addPatient writes no prescriptions without drugs.
    if (refs.mos.empty() || refs.diagnoses.empty()) {
        *error = QStringLiteral("the reference tables are empty: seed the demo register first");
        return false;
    }
    return true;
}

// The random draws of the synthetic patients.
struct Dice
{
    // A reference, so a Dice made for one patient goes on with the caller's sequence; a copy would
    // give each patient the same draws.
    std::mt19937& rng;
    bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; }
    int between(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); }
    qint64 any(const std::vector<qint64>& v) { return v.empty() ? 0 : v[size_t(between(0, int(v.size()) - 1))]; }
};

// The fields of one patient with the given fate, referred on `referred`, and the day of the
// patient's visit to the dispensary (none when not visited).
QJsonObject patientFields(Dice& dice, const References& refs, qint64 mo, QDate referred, Fate fate,
                          bool createdByDispensary, const QDate& today, QDate* visitDay)
{
    std::mt19937& rng = dice.rng;
    const bool male = dice.chance(50);
    QString fam = pick(rng, kMaleSurnames);
    if (!male)
        fam += QStringLiteral("А");
    const QString stem = pick(rng, kPatronymicStems);
    const QString patronymic = stem + (male ? QStringLiteral("ИЧ") : QStringLiteral("НА"));

    QJsonObject o;
    // Created and Modified get the same moment on the referral day, between 08:00:00 and 17:59:59,
    // so the row is dated by its referral and not by the time of seeding.
    const QDateTime createdAt = rest::MakeDateTime(referred, QTime(dice.between(8, 17), dice.between(0, 59), dice.between(0, 59)));
    const qint64 created = rest::TimeLogFromDateTime(createdAt);
    o.insert(QStringLiteral("Created"), created);
    o.insert(QStringLiteral("Modified"), created);
    o.insert(QStringLiteral("SS"), snilsFor(quint32(dice.between(1001000, 998999999))));
    // Sixteen digits from two eight-digit halves, since the whole number would not fit the int
    // that between() returns.
    o.insert(QStringLiteral("Polis"), QStringLiteral("%1%2").arg(dice.between(10000000, 99999999)).arg(dice.between(10000000, 99999999)));
    o.insert(QStringLiteral("Fam"), fam);
    o.insert(QStringLiteral("Im"), male ? pick(rng, kMaleNames) : pick(rng, kFemaleNames));
    o.insert(QStringLiteral("Ot"), patronymic);
    o.insert(QStringLiteral("Sex"), male ? QStringLiteral("М") : QStringLiteral("Ж"));
    // Days stop at 28, which makes the date valid in February too; an invalid one would be stored
    // as empty text.
    o.insert(QStringLiteral("Dr"), QDate(dice.between(1935, 1985), dice.between(1, 12), dice.between(1, 28)).toString(Qt::ISODate));
    o.insert(QStringLiteral("Region"), pick(rng, kRegions));
    o.insert(QStringLiteral("Locality"), pick(rng, kLocalities));
    o.insert(QStringLiteral("Street"), pick(rng, kStreets));
    o.insert(QStringLiteral("House"), QString::number(dice.between(1, 120)));
    o.insert(QStringLiteral("Flat"), dice.chance(60) ? QString::number(dice.between(1, 90)) : QString());
    o.insert(QStringLiteral("MO"), mo);
    o.insert(QStringLiteral("DateMO"), referred.toString(Qt::ISODate));
    // An MO without doctors of its own borrows the dispensary's. Both branches are lvalues of the
    // same type, so the reference binds to the list in refs without copying it.
    const auto& own = refs.doctorsByMO.count(mo) ? refs.doctorsByMO.at(mo) : refs.dispensaryDoctors;
    o.insert(QStringLiteral("VrachMO"), dice.any(own));
    o.insert(QStringLiteral("DSPred"), dice.any(refs.diagnoses));
    o.insert(QStringLiteral("Podtv"), refs.podtvCount ? dice.between(1, int(refs.podtvCount)) : 0);
    // Each examination is independently present in 40% of patients, dated 1 to 20 days before the
    // referral.
    for (const char* exam : {"ObslRG", "ObslUzi", "ObslFGDS", "ObslKalon", "ObslFLG"})
        o.insert(QString::fromLatin1(exam), dice.chance(40) ? referred.addDays(-dice.between(1, 20)).toString(Qt::ISODate) : QString());
    o.insert(QStringLiteral("CommentMO"), dice.chance(20) ? QStringLiteral("ПОВТОРНОЕ ОБСЛЕДОВАНИЕ") : QString());

    // Waiting and Overdue give the same kind of fields here; what sets them apart is the age of
    // the referral, which the caller chooses. Refused and dead patients have been to the
    // dispensary in about half the cases. The later fields test visit.isValid(), so one without a
    // visit has no dispensary doctor, final diagnosis or stage.
    const bool visited = fate == Fate::Visited || fate == Fate::Prescribed ||
                         ((fate == Fate::Refused || fate == Fate::Died) && dice.chance(50));
    QDate visit;
    if (visited) {
        // The cap keeps a recent referral from getting a visit in the future: referred 10 days ago
        // with 25 drawn, the visit is today.
        visit = referred.addDays(dice.between(2, 25));
        if (visit > today)
            visit = today;
    }
    o.insert(QStringLiteral("DateKOD"), visit.isValid() ? visit.toString(Qt::ISODate) : QString());
    o.insert(QStringLiteral("VrachKOD"), visit.isValid() ? dice.any(refs.dispensaryDoctors) : 0);
    o.insert(QStringLiteral("DSOkon"), visit.isValid() ? dice.any(refs.diagnoses) : 0);
    o.insert(QStringLiteral("Naprav"), visit.isValid() && refs.napravCount ? dice.between(1, int(refs.napravCount)) : 0);
    o.insert(QStringLiteral("Stad"), visit.isValid() ? pick(rng, kStages) : QString());
    o.insert(QStringLiteral("CommentKOD"), visit.isValid() && dice.chance(30) ? QStringLiteral("ДИАГНОЗ ПОДТВЕРЖДЕН") : QString());
    o.insert(QStringLiteral("MOCreator"), createdByDispensary ? 15 : 0);
    QDate ended;
    // Treatment ends 30 to 60 days after the visit, and the test is made with the full 60, so
    // whatever is drawn the end lies before today. A visit 60 days ago does not qualify, one 61
    // days ago does.
    if (visit.isValid() && dice.chance(35) && visit.addDays(60) < today)
        ended = visit.addDays(dice.between(30, 60));
    o.insert(QStringLiteral("DateKODOkon"), ended.isValid() ? ended.toString(Qt::ISODate) : QString());
    o.insert(QStringLiteral("LechHar"), ended.isValid() ? dice.between(1, 3) : 0);
    o.insert(QStringLiteral("LechMesto"), ended.isValid() ? dice.between(1, 2) : 0);
    o.insert(QStringLiteral("LechMetod"), ended.isValid() ? dice.between(1, 5) : 0);
    o.insert(QStringLiteral("Rekomend"), ended.isValid() ? QStringLiteral("НАБЛЮДЕНИЕ ОНКОЛОГА ПО МЕСТУ ЖИТЕЛЬСТВА") : QString());
    // Left empty here; addPrescriptions updates both dates once it knows the latest ones.
    o.insert(QStringLiteral("DateLSLastNazn"), QString());
    o.insert(QStringLiteral("DateLSLastVipis"), QString());
    o.insert(QStringLiteral("Status"), fate == Fate::Refused ? 1 : fate == Fate::Died ? 2 : 0);
    *visitDay = visit;
    return o;
}

// Prescriptions of patient `id` from the dispensary, some written out by the MO since
// (`severalEntries`: three prescriptions, each written out, the first twice), and the
// patient's dates of the last ones.
bool addPrescriptions(Storage& storage, Dice& dice, const References& refs, qint64 id, QDate referred, QDate visit,
                      const QDate& today, bool severalEntries, QString* error)
{
    // Latest dates seen so far. The days are drawn at random, so the last entry written need not
    // be the latest and the maximum has to be tracked.
    QDate lastNazn, lastVipis;
    const int entries = severalEntries ? 3 : dice.between(1, 3);
    for (int i = 0; i < entries; ++i) {
        // addPatient comes here only for Prescribed, which patientFields always gives a visit; the
        // referral day is the fallback for a caller without one.
        QDate nazn = (visit.isValid() ? visit : referred).addDays(dice.between(0, 20));
        if (nazn > today)
            nazn = today;
        const qint64 drug = dice.any(refs.drugs);
        // a dose of the drug's own form (none for a form without doses)
        QString dose;
        const auto form = refs.drugForms.find(drug);
        if (form != refs.drugForms.end()) {
            const auto doses = refs.formDoses.find(form->second);
            if (doses != refs.formDoses.end() && !doses->second.empty())
                dose = doses->second[size_t(dice.between(0, int(doses->second.size()) - 1))];
        }
        QJsonObject p;
        p.insert(QStringLiteral("Source"), id);
        p.insert(QStringLiteral("Dest"), drug);
        p.insert(QStringLiteral("DateNazn"), nazn.toString(Qt::ISODate));
        p.insert(QStringLiteral("DateOkon"), dice.chance(25) ? nazn.addDays(dice.between(20, 90)).toString(Qt::ISODate) : QString());
        p.insert(QStringLiteral("Count"), dice.between(1, 5));
        p.insert(QStringLiteral("Doz"), dose);
        // An empty DateVipis marks the prescription itself. A dispensing is a further row of the
        // same table with the date filled in.
        p.insert(QStringLiteral("DateVipis"), QString());
        p.insert(QStringLiteral("Comment"), QString());
        if (storage.Insert(TSQLRecsLS::Info(), p, error) <= 0)
            return false;
        if (!lastNazn.isValid() || nazn > lastNazn)
            lastNazn = nazn;
        // With severalEntries the three prescriptions get 2, 1 and 1 dispensings, so the patient
        // ends up with 3 + 4 = 7 rows. Otherwise 60% of prescriptions have one and the others
        // none.
        const int dispensings = severalEntries ? (i == 0 ? 2 : 1) : (dice.chance(60) ? 1 : 0);
        for (int k = 0; k < dispensings; ++k) {
            // The first dispensing falls 1 to 14 days after the prescription, the second 15 to 28,
            // so they keep their order; when both are cut back to today they share a date.
            QDate vipis = nazn.addDays(dice.between(1, 14) + 14 * k);
            if (vipis > today)
                vipis = today;
            // The same object is reused, so the row keeps the patient, drug, dose and dates of its
            // prescription; the count is drawn anew and may differ from the prescribed one.
            p.insert(QStringLiteral("DateVipis"), vipis.toString(Qt::ISODate));
            p.insert(QStringLiteral("Count"), dice.between(1, 5));
            p.insert(QStringLiteral("Comment"), k > 0 ? QStringLiteral("ПОВТОРНАЯ ВЫПИСКА") : QString());
            if (storage.Insert(TSQLRecsLS::Info(), p, error) <= 0)
                return false;
            if (!lastVipis.isValid() || vipis > lastVipis)
                lastVipis = vipis;
        }
    }
    QJsonObject u;
    u.insert(QStringLiteral("DateLSLastNazn"), lastNazn.toString(Qt::ISODate));
    u.insert(QStringLiteral("DateLSLastVipis"), lastVipis.isValid() ? lastVipis.toString(Qt::ISODate) : QString());
    return storage.Update(TSQLRecs::Info(), id, u, error);
}

// Writes one patient with the given fate, referred on `referred`; drug entries as needed
// (`severalEntries`: see addPrescriptions).
bool addPatient(Storage& storage, std::mt19937& rng, const References& refs, qint64 mo, QDate referred,
                Fate fate, bool createdByDispensary, const QDate& today, QString* error,
                bool severalEntries = false)
{
    Dice dice{rng};
    QDate visit;
    // patientFields sets `visit` while the arguments are evaluated, before Insert runs, so it is
    // ready for addPrescriptions below. The row must go in first, because the prescriptions refer
    // to its ID.
    const qint64 id = storage.Insert(TSQLRecs::Info(),
                                     patientFields(dice, refs, mo, referred, fate, createdByDispensary, today, &visit), error);
    if (id <= 0)
        return false;
    if (fate != Fate::Prescribed || refs.drugs.empty())
        return true;
    return addPrescriptions(storage, dice, refs, id, referred, visit, today, severalEntries, error);
}

// Out of 100: 40 visited, 15 prescribed, 10 refused, 7 died and 28 overdue. Waiting is not drawn
// here; addRandomPatient turns an overdue patient into one when the referral is too recent.
Fate randomFate(std::mt19937& rng)
{
    const int r = std::uniform_int_distribution<int>(0, 99)(rng);
    if (r < 40)
        return Fate::Visited;
    if (r < 55)
        return Fate::Prescribed;
    if (r < 65)
        return Fate::Refused;
    if (r < 72)
        return Fate::Died;
    return Fate::Overdue;
}

// A referral date in `year`, not after today.
QDate dateIn(std::mt19937& rng, int year, const QDate& today)
{
    const QDate first(year, 1, 1);
    // Both ends are included, so on 1 January the current year still has one possible day. A year
    // after today's is not cut back, so callers pass none later than the current one.
    const QDate last = year == today.year() ? today : QDate(year, 12, 31);
    return first.addDays(std::uniform_int_distribution<qint64>(0, first.daysTo(last))(rng));
}

// One patient of a random fate, referred in `year` (overdue only once its 30 days are up).
bool addRandomPatient(Storage& storage, std::mt19937& rng, const References& refs, qint64 mo, int year,
                      bool createdByDispensary, const QDate& today, QString* error)
{
    const QDate referred = dateIn(rng, year, today);
    Fate fate = randomFate(rng);
    // Day 30 still counts as waiting and day 31 as overdue, the same border that the fixed
    // patients of addDemoPatients sit on.
    if (fate == Fate::Overdue && referred.daysTo(today) <= 30)
        fate = Fate::Waiting;
    return addPatient(storage, rng, refs, mo, referred, fate, createdByDispensary, today, error);
}

} // namespace

// The first folder that holds MO.csv wins: beside the program, then the installed share folder,
// then the source tree. With none found the source path is returned all the same, and the read
// that follows reports it in its error.
QString DefaultDemoFolder()
{
    const QDir exe(QCoreApplication::applicationDirPath());
    for (const QString& candidate : {exe.filePath(QStringLiteral("resources/demo")),
                                     exe.filePath(QStringLiteral("../share/ketrilon/data")),
                                     QStringLiteral(KETRILON_SOURCE_DIR "/resources/demo")})
        if (QFile::exists(QDir(candidate).filePath(QStringLiteral("MO.csv"))))
            return QDir(candidate).absolutePath();
    return QStringLiteral(KETRILON_SOURCE_DIR "/resources/demo");
}

// The rows after the header line, split at semicolons. There is no quoting, so a value cannot
// contain a semicolon, and values are returned untrimmed. Failure shows in *error, which is
// cleared at the start; an empty list by itself is no error.
QList<QStringList> ReadSemicolonFile(const QString& path, QString* error)
{
    error->clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return {};
    }
    QString text = QString::fromUtf8(f.readAll());
    // Left in place, a byte order mark would become part of the first line's first value.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    QList<QStringList> rows;
    // Starts at 1 to skip the header. Blank lines are dropped, including the empty piece after a
    // final line break, but a line of semicolons alone is kept as a row of empty values.
    for (int i = 1; i < lines.size(); ++i)
        if (!lines[i].trimmed().isEmpty())
            rows << lines[i].split(QLatin1Char(';'));
    return rows;
}

namespace {

// accounts: display name; login; password; group; MO; role. The package ships no account
// file (nor any password): a demo register seeded from it has no accounts but those made
// with --add-user.
bool addDemoAccounts(Storage& storage, const QString& folder, QString* error)
{
    const QString accounts = QDir(folder).filePath(QStringLiteral("logins.csv"));
    // A missing file is no error and gives no rows. ReadSemicolonFile is not called then, so
    // *error keeps what it held on entry and must come in empty.
    const QList<QStringList> users = QFile::exists(accounts) ? ReadSemicolonFile(accounts, error) : QList<QStringList>();
    if (!error->isEmpty())
        return false;
    for (const QStringList& u : users) {
        if (u.size() < 6)
            continue;
        QJsonObject o;
        o.insert(QStringLiteral("LogonName"), u[1].trimmed());
        o.insert(QStringLiteral("DisplayName"), u[0].trimmed());
        o.insert(QStringLiteral("PasswordHashHexa"), QString::fromLatin1(rest::PasswordHashHexa(u[2].trimmed())));
        o.insert(QStringLiteral("GroupRights"), u[3].trimmed().toLongLong());
        o.insert(QStringLiteral("MO"), u[4].trimmed().toLongLong());
        o.insert(QStringLiteral("Role"), u[5].trimmed().toInt());
        o.insert(QStringLiteral("MOReadOnly"), 0);
        o.insert(QStringLiteral("DateB"), QStringLiteral("2014-01-01"));
        o.insert(QStringLiteral("DateE"), QString());
        if (storage.Insert(TSQLUser::Info(), o, error) <= 0)
            return false;
    }
    // Written whether or not there were accounts, under MO 0.
    QJsonObject version;
    version.insert(QStringLiteral("MO"), 0);
    version.insert(QStringLiteral("Name"), QStringLiteral("version"));
    version.insert(QStringLiteral("Value"), QStringLiteral("2.4"));
    return storage.Insert(TSQLOptions::Info(), version, error) > 0;
}

// The MOs of the demo accounts get one patient of every kind, so that every category and
// every colour of the list shows there; the rest is spread at random.
bool addDemoPatients(Storage& storage, const References& refs, QString* error)
{
    // A fixed seed repeats the same sequence of draws, but the dates are reckoned from today, so a
    // register seeded on another day differs.
    std::mt19937 rng(20151201);
    const QDate today = QDate::currentDate();
    std::vector<qint64> demoMOs;
    // Reads the accounts just stored, so addDemoAccounts has to run first. The dispensary is added
    // below if no account brought it in, which keeps demoMOs from being empty for the modulo
    // further down.
    if (const auto t = select(storage, "SELECT DISTINCT MO FROM User WHERE Role = 1 AND MO > 0 ORDER BY MO"))
        for (int r = 1; r <= t->RowCount(); ++r)
            demoMOs.push_back(t->GetAsInt64(r, 0));
    if (std::find(demoMOs.begin(), demoMOs.end(), 15) == demoMOs.end())
        demoMOs.push_back(15);
    for (qint64 mo : demoMOs) {
        const struct
        {
            Fate fate;
            int daysAgo;
            bool byDispensary;
        } kinds[] = {
            {Fate::Waiting, 5, false},    {Fate::Waiting, 30, false},   {Fate::Overdue, 31, false},
            {Fate::Overdue, 90, false},   {Fate::Visited, 45, false},   {Fate::Visited, 60, true},
            {Fate::Prescribed, 70, false}, {Fate::Refused, 20, false},  {Fate::Died, 100, false},
            {Fate::Waiting, 12, true},     {Fate::Prescribed, 50, false},
        };
        // the last prescribed patient has several prescriptions and dispensings to browse
        for (const auto& k : kinds)
            if (!addPatient(storage, rng, refs, mo, today.addDays(-k.daysAgo), k.fate, k.byDispensary, today, error,
                            &k == &kinds[std::size(kinds) - 1]))
                return false;
    }
    // the rest, 2015 to this year, mostly in the demo accounts' MOs
    const int firstYear = 2015;
    // The 11 is the number of rows in `kinds` and must change with it. One demo MO leaves 300 - 11
    // = 289 random patients; from 28 MOs on the result is negative and the loop does not run.
    const int rest = 300 - int(demoMOs.size()) * 11;
    for (int i = 0; i < rest; ++i) {
        // Walks the years in turn, so they are filled evenly: with 2026 as the current year there
        // are 12, i = 11 falls in 2026 and i = 12 is back in 2015.
        const int year = firstYear + int(i % (today.year() - firstYear + 1));
        // Two patients out of three go to the demo accounts' MOs, the third to one from the whole
        // list.
        const qint64 mo = (i % 3 != 2) ? demoMOs[size_t(i) % demoMOs.size()]
                                       : refs.mos[size_t(i) % refs.mos.size()];
        if (!addRandomPatient(storage, rng, refs, mo, year, mo != 15 && i % 11 == 0, today, error))
            return false;
    }
    return true;
}

} // namespace

bool SeedDemo(Storage& storage, const QString& folder, QString* error)
{
    // Either table having rows is enough to refuse, since seeding over existing data would mix
    // demo rows with it.
    if (scalar(storage, "SELECT count(*) FROM Recs") > 0 || scalar(storage, "SELECT count(*) FROM MO") > 0) {
        *error = QStringLiteral("the database already holds a register; --seed-demo wants an empty one");
        return false;
    }
    // Spans the whole seeding: the early returns below leave without a commit.
    Transaction transaction(storage);
    if (!loadReference(storage, folder, QStringLiteral("MO.csv"), TSQLMO::Info(), error) ||
        !loadReference(storage, folder, QStringLiteral("MKB10.csv"), TSQLDiagnose::Info(), error) ||
        !loadReference(storage, folder, QStringLiteral("ls.csv"), TSQLLS::Info(), error) ||
        !loadReference(storage, folder, QStringLiteral("doz.csv"), TSQLLSDoz::Info(), error) ||
        !loadReference(storage, folder, QStringLiteral("podtv.csv"), TSQLPodtv::Info(), error) ||
        !loadReference(storage, folder, QStringLiteral("naprav.csv"), TSQLNaprav::Info(), error) ||
        !loadReference(storage, folder, QStringLiteral("vrach.csv"), TSQLVrach::Info(), error) ||
        !addDemoAccounts(storage, folder, error))
        return false;
    // The IDs are read only now because the rows they come from were inserted just above, in the
    // same transaction.
    References refs;
    if (!loadReferences(storage, refs, error) || !addDemoPatients(storage, refs, error))
        return false;
    return transaction.Commit();
}

// Needs the reference tables filled, by SeedDemo or otherwise, and fails if there are no MOs or
// diagnoses. A count of 0 or less adds nothing and succeeds.
bool GeneratePatients(Storage& storage, int count, QString* error, quint32 seed)
{
    References refs;
    if (!loadReferences(storage, refs, error))
        return false;
    // Adding the number of stored patients gives a repeated run other draws: seed 7 starts from 7
    // on an empty table and from 307 once 300 patients are there.
    std::mt19937 rng(seed + quint32(scalar(storage, "SELECT count(*) FROM Recs")));
    const QDate today = QDate::currentDate();
    // a transaction per 5000 patients: what came before a failure stays
    for (int first = 0; first < count; first += 5000) {
        // Declared inside the loop, so one batch's transaction is gone before the next begins. A
        // count of 12000 makes batches of 5000, 5000 and 2000.
        Transaction transaction(storage);
        for (int i = first; i < std::min(count, first + 5000); ++i) {
            const int year = 2015 + std::uniform_int_distribution<int>(0, today.year() - 2015)(rng);
            const qint64 mo = refs.mos[std::uniform_int_distribution<size_t>(0, refs.mos.size() - 1)(rng)];
            if (!addRandomPatient(storage, rng, refs, mo, year, mo != 15 && i % 13 == 0, today, error))
                return false;
        }
        if (!transaction.Commit()) {
            *error = QStringLiteral("the patients cannot be stored");
            return false;
        }
    }
    return true;
}

} // namespace ketrilon::server
