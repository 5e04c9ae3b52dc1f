/*
 * Describes in lines for the user how two versions of a record differ, and looks for a patient
 * with the same name and birth date. The comparisons walk fixed tables of field names and captions
 * and read the values by name, so the tables decide what counts as a difference. The save planning
 * also takes an empty result to mean that two versions match.
 */
#include "record/edit_guard.h"

#include "record/text_functions.h"

namespace ketrilon {

namespace {

// `field` is the name handed to GetFieldValue. A field that a page writes but its table lacks goes
// unnoticed by the conflict checks in PlanRecordChange and PlanEntrySave.
struct Shown
{
    const char* field;
    const char* caption;
    bool reference; // an ID of another table: only "changed" is said
};

// The fields the record pages write, with the captions the user sees.
const Shown kShown[] = {
    {"MO", "МО", true},
    {"Status", "Статус больного", false},
    {"Fam", "Фамилия", false},
    {"Im", "Имя", false},
    {"Ot", "Отчество", false},
    {"Dr", "Дата рождения", false},
    {"Sex", "Пол", false},
    {"SS", "СНИЛС", false},
    {"Polis", "Полис", false},
    {"Region", "Район", false},
    {"Locality", "Населенный пункт", false},
    {"Street", "Улица", false},
    {"House", "Дом", false},
    {"Flat", "Квартира", false},
    {"DateMO", "Дата направления", false},
    {"VrachMO", "Врач", true},
    {"DSPred", "Диагноз предварительный", true},
    {"Podtv", "Подтверждение", false},
    {"ObslRG", "Рентгенография", false},
    {"ObslUzi", "УЗИ", false},
    {"ObslFGDS", "ФГДС", false},
    {"ObslKalon", "Колоноскопия", false},
    {"ObslFLG", "Флюорография", false},
    {"CommentMO", "Комментарий", false},
};

// The fields of a drug entry that the drug pages write.
const Shown kEntryShown[] = {
    {"Dest", "Препарат", true},
    {"DateNazn", "Дата назначения", false},
    {"DateOkon", "Дата окончания", false},
    {"DateVipis", "Дата выписки", false},
    {"Count", "Количество", false},
    {"Doz", "Дозировка", false},
    {"Comment", "Комментарий", false},
};

// Values are compared as the text made here, so two that read the same count as equal.
QString shownValue(const QVariant& v)
{
    if (v.metaType().id() == QMetaType::QDateTime)
        return DateText(false, v.toDateTime());
    return v.toString();
}

template <size_t N>
QStringList differences(const TSQLRecord& mine, const TSQLRecord& current, const Shown (&shown)[N], const QStringList& only)
{
    QStringList out;
    for (const Shown& s : shown) {
        const QString name = QLatin1String(s.field);
        if (!only.isEmpty() && !only.contains(name, Qt::CaseInsensitive))
            continue;
        const QString a = shownValue(mine.GetFieldValue(name));
        const QString b = shownValue(current.GetFieldValue(name));
        if (a == b)
            continue;
        if (s.reference)
            out << QStringLiteral("%1: изменено").arg(QString::fromUtf8(s.caption));
        else
            out << QStringLiteral("%1: ваше «%2», сейчас «%3»").arg(QString::fromUtf8(s.caption), a, b);
    }
    return out;
}

} // namespace

QCoro::Task<NamesakeCheck> NamesakeMessage(TSQLRestClient& client, QString fam, QString im, QDateTime dr, QString ss)
{
    NamesakeCheck out;
    if (fam.trimmed().isEmpty() || im.trimmed().isEmpty() || !dr.isValid())
        co_return out;
    // the day of birth whatever time of day it was stored with
    const QVariantList params{fam, im, dr.date().toString(Qt::ISODate), ss};
    // A patient with the very same SNILS is left out here; DuplicateSnilsMessage looks for that
    // one.
    const Fetched<TSQLRecs> found = co_await client.Retrieve<TSQLRecs>(
        QStringLiteral("fam = ? and im = ? and date(Dr) = ? and (ss is null or ss <> ?)"), params);
    if (!out.Take(found))
        co_return out;
    const TSQLRecs& r = found.record;
    // Only supplies the name for the message. Its result is not taken into `out`, so a failure
    // here does not fail the check; with an empty name, MO 12 is shown as "МО №12".
    const Fetched<TSQLMO> mo = co_await client.Retrieve<TSQLMO>(r.MO);
    const TSQLMO& m = mo.record;
    out.message = QStringLiteral("В регистре уже есть пациент с такими фамилией, именем и датой рождения: ") +
                  (m.Name.isEmpty() ? QStringLiteral("МО №%1").arg(r.MO) : m.Name) + QStringLiteral(", дата направления ") +
                  (r.DateMO.isValid() ? DateText(false, r.DateMO) : QStringLiteral("не указана")) +
                  QStringLiteral(".\n\rЭто может быть тот же человек. Продолжить сохранение?");
    co_return out;
}

QStringList RecordDifferences(const TSQLRecs& mine, const TSQLRecs& current)
{
    return differences(mine, current, kShown, {});
}

// Example: the user changes House from 5 to 7 while another workstation changes Flat. Only House
// is touched, so the one line reads "Дом: ваше «7», сейчас «5»" and Flat is not mentioned.
QStringList OwnChanges(const TSQLRecs& opened, const TSQLRecs& mine, const TSQLRecs& current)
{
    QStringList touched;
    for (const Shown& s : kShown) {
        const QString name = QLatin1String(s.field);
        if (shownValue(opened.GetFieldValue(name)) != shownValue(mine.GetFieldValue(name)))
            touched << name;
    }
    // `differences` takes an empty list as "all fields", so without this test a user who changed
    // nothing would be shown every field changed elsewhere.
    return touched.isEmpty() ? QStringList() : differences(mine, current, kShown, touched);
}

QStringList EntryDifferences(const TSQLRecsLS& mine, const TSQLRecsLS& current, const QStringList& fields)
{
    return differences(mine, current, kEntryShown, fields);
}

} // namespace ketrilon
