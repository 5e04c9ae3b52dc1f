/*
 * Asks the register server for picker contents, diagnoses and an already registered SNILS, and
 * turns the answers into lists or ready texts. The list functions return an empty list when the
 * server gives no table, whereas those built on Lookup keep the failure, so their callers can tell
 * an outage from a missing row.
 */
#include "record/lookups.h"

#include "client/rest_client.h"
#include "schema/records.h"
#include "schema/sql_params.h"
#include "record/text_functions.h"
#include "platform/rest/timelog.h"

namespace ketrilon {

const QString NoSuchDiagnosisText = QStringLiteral("Данного диагноза не существует");
const QString DiagnosisUnknownText = QStringLiteral("Сервер не отвечает: диагноз не проверен");

QCoro::Task<QStringList> FillDistinctValues(TSQLRestClient& client, const TSQLRecordInfo& table, QString field,
                                            bool distinct, QString condition)
{
    QStringList out;
    // With `distinct`, the field "Street" gives "distinct trim(Street) as Street"; the alias keeps
    // the column's name, by which FieldIndex looks it up below.
    const QString expression = distinct ? QStringLiteral("distinct trim(%1) as %1").arg(field) : field;
    QString sql = QStringLiteral("SELECT ") + expression + QStringLiteral(" FROM ") + table.tableName;
    // The condition is appended as written, so it must be complete SQL with its values already in
    // it.
    if (!condition.isEmpty())
        sql += QStringLiteral(" WHERE ") + condition;
    const TableResult t = co_await client.ExecuteList(sql);
    if (!t.table)
        co_return out;
    const int col = t.table->FieldIndex(field);
    for (int r = 1; r <= t.table->RowCount(); ++r) {
        const QString v = t.table->Get(r, col < 0 ? 0 : col);
        if (!v.isEmpty())
            out << v;
    }
    co_return out;
}

// "Петров", "Иван", "Олегович" and "хирург" give "Петров И. О., хирург". An empty first name or
// patronymic drops its letter, but the dot stays.
QString DoctorDisplayName(const QString& fam, const QString& im, const QString& ot, const QString& spec)
{
    QString s = fam + QLatin1Char(' ');
    if (!im.isEmpty())
        s += im.left(1);
    s += QStringLiteral(". ");
    if (!ot.isEmpty())
        s += ot.left(1);
    return s + QStringLiteral("., ") + spec;
}

QCoro::Task<QList<DoctorEntry>> FillDoctorList(TSQLRestClient& client, qint64 mo)
{
    QList<DoctorEntry> out;
    const QVariantList params{mo};
    const TableResult t = co_await client.FillPrepare(TSQLVrach::Info(), QStringLiteral("MO = ?"), params);
    if (!t.table)
        co_return out;
    for (int r = 1; r <= t.table->RowCount(); ++r) {
        TSQLVrach v;
        v.FillFrom(*t.table, r);
        const QString text = DoctorDisplayName(v.Fam, v.Im, v.Ot, v.Spec);
        if (!text.isEmpty())
            out << DoctorEntry{text, v.ID};
    }
    co_return out;
}

QCoro::Task<DiagnosisLookup> LookupDiagnosis(TSQLRestClient& client, QString code)
{
    DiagnosisLookup out;
    // Stands when the server answers without a row; a row or a failure replaces it below.
    out.text = NoSuchDiagnosisText;
    const QVariantList params{code};
    const Fetched<TSQLDiagnose> found = co_await client.Retrieve<TSQLDiagnose>(QStringLiteral("Code = ?"), params);
    if (const TSQLDiagnose* d = out.Take(found)) {
        out.id = d->ID;
        out.text = d->Desc;
    } else if (out.failed()) {
        out.text = DiagnosisUnknownText;
    }
    co_return out;
}

QCoro::Task<Lookup<RecordDiagnoses>> FetchDiagnoses(TSQLRestClient& client, qint64 pred, qint64 okon)
{
    Lookup<RecordDiagnoses> out;
    if (pred > 0) {
        const Fetched<TSQLDiagnose> d = co_await client.Retrieve<TSQLDiagnose>(pred);
        out.Take(d.result);
        out.pred = d.record;
    }
    // A failure on the first diagnosis ends the look-up and is the one reported. A first diagnosis
    // that is merely not found does not stop the second request.
    if (okon > 0 && !out.failed()) {
        const Fetched<TSQLDiagnose> d = co_await client.Retrieve<TSQLDiagnose>(okon);
        out.Take(d.result);
        out.okon = d.record;
    }
    co_return out;
}

QCoro::Task<DuplicateCheck> DuplicateSnilsMessage(TSQLRestClient& client, QString snils)
{
    DuplicateCheck out;
    const auto found = co_await FindTyped<TSQLRecs>(client, QStringLiteral("ss = ?"), snils);
    const TSQLRecs* r = out.Take(found);
    if (!r)
        co_return out;
    // Copied because `r` points into `found`, which is gone once this coroutine ends.
    out.registered = *r;
    const Fetched<TSQLMO> mo = co_await client.Retrieve<TSQLMO>(r->MO);
    out.message = QStringLiteral("Пациент с таким СНИЛС уже присутствует в ") + mo.record.Name + QStringLiteral("\n\r") +
                  QStringLiteral("Дата ввода записи: ") + DateText(false, rest::TimeLogToDateTime(r->Created));
    co_return out;
}

const QStringList& LechMestoItems()
{
    // The position gives the code: "РАДИКАЛЬНОЕ" at index 0 is code 1. Inserting an item anywhere
    // but at the end shifts the codes after it.
    static const QStringList items = {QStringLiteral("РАДИКАЛЬНОЕ"), QStringLiteral("ПАЛЛИАТИВНОЕ"),
                                      QStringLiteral("СИМПТОМАТИЧЕСКОЕ"), QStringLiteral("ОБСЛЕДОВАНИЕ")};
    return items;
}

const QStringList& LechHarItems()
{
    static const QStringList items = {QStringLiteral("АМБУЛАТОРНО"), QStringLiteral("СТАЦИОНАРНО")};
    return items;
}

const QStringList& LechMetodItems()
{
    static const QStringList items = {QStringLiteral("ХИРУРГИЧЕСКОЕ"), QStringLiteral("ЛУЧЕВОЕ"), QStringLiteral("ЛЕКАРСТВЕННОЕ"),
                                      QStringLiteral("КОМБИНИРОВАННОЕ"), QStringLiteral("КОМПЛЕКСНОЕ")};
    return items;
}

// With user MO 3, choosing 7 gives mo 7 and moCreator 3; choosing 0 gives mo 3 and leaves
// moCreator alone. Only 0 means "no other MO", which is why RecordEntries::ApplyTo passes 0 when
// the user's own MO is chosen.
void ApplyMOChoice(qint64 chosenMO, qint64 currentMO, int& mo, int& moCreator)
{
    if (chosenMO != 0) {
        mo = int(chosenMO);
        moCreator = int(currentMO);
    } else {
        mo = int(currentMO);
    }
}

} // namespace ketrilon
