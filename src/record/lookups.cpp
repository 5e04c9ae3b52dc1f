#include "record/lookups.h"

#include "client/rest_client.h"
#include "schema/records.h"
#include "schema/sql_params.h"
#include "record/text_functions.h"
#include "platform/rest/timelog.h"

const QString NoSuchDiagnosisText = QStringLiteral("Данного диагноза не существует");
const QString DiagnosisUnknownText = QStringLiteral("Сервер не отвечает: диагноз не проверен");

QCoro::Task<QStringList> FillDistinctValues(TSQLRestClient& client, const TSQLRecordInfo& table, QString field,
                                            bool distinct, QString condition)
{
    QStringList out;
    const QString expression = distinct ? QStringLiteral("distinct trim(%1) as %1").arg(field) : field;
    QString sql = QStringLiteral("SELECT ") + expression + QStringLiteral(" FROM ") + table.tableName;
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

QCoro::Task<QString> MONameById(TSQLRestClient& client, qint64 id)
{
    TSQLMO m;
    const QVariantList params{id};
    if (!co_await client.Retrieve(QStringLiteral("ID = ?"), m, params))
        co_return QString();
    co_return m.Name;
}

QCoro::Task<qint64> MOIdByName(TSQLRestClient& client, QString name, qint64 currentMO)
{
    TSQLMO m;
    const QVariantList params{name};
    if (!co_await client.Retrieve(QStringLiteral("name = ?"), m, params))
        co_return 0;
    co_return m.ID == currentMO ? 0 : m.ID;
}

QCoro::Task<qint64> DoctorIdByName(TSQLRestClient& client, qint64 mo, QString text)
{
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.size() < 3)
        co_return 0;
    TSQLVrach v;
    const QVariantList params{mo, parts[0], parts[1].left(1), parts[2].left(1)};
    co_await client.Retrieve(QStringLiteral("mo = ? and fam = ? and substr(im, 1, 1) = ? and substr(ot, 1, 1) = ?"), v,
                             params);
    co_return v.ID;
}

QCoro::Task<DiagnosisLookup> LookupDiagnosis(TSQLRestClient& client, QString code)
{
    DiagnosisLookup out;
    out.text = NoSuchDiagnosisText;
    TSQLDiagnose d;
    const QVariantList params{code};
    const RestResult found = co_await client.Retrieve(QStringLiteral("Code = ?"), d, params);
    if (found) {
        out.id = d.ID;
        out.text = d.Desc;
    } else if (found.failed()) {
        out.failed = true;
        out.cancelled = found.cancelled();
        out.text = DiagnosisUnknownText;
        out.answer = found;
    }
    co_return out;
}

QCoro::Task<QString> DiagnosisCode(TSQLRestClient& client, qint64 id)
{
    TSQLDiagnose d;
    if (id <= 0 || !co_await client.Retrieve(id, d))
        co_return QString();
    co_return d.Code;
}

QCoro::Task<DuplicateCheck> DuplicateSnilsMessage(TSQLRestClient& client, QString snils)
{
    DuplicateCheck out;
    if (snils.isEmpty())
        co_return out;
    TSQLRecs r;
    const QVariantList params{snils};
    const RestResult found = co_await client.Retrieve(QStringLiteral("ss = ?"), r, params);
    if (!found) {
        out.failed = found.failed();
        out.cancelled = found.cancelled();
        out.answer = found;
        co_return out;
    }
    out.registered = r;
    TSQLMO m;
    co_await client.Retrieve(r.MO, m);
    out.message = QStringLiteral("Пациент с таким СНИЛС уже присутствует в ") + m.Name + QStringLiteral("\n\r") +
                  QStringLiteral("Дата ввода записи: ") + DateText(false, rest::TimeLogToDateTime(r.Created));
    co_return out;
}

const QStringList& LechMestoItems()
{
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

void ApplyMOChoice(qint64 chosenMO, qint64 currentMO, int& mo, int& moCreator)
{
    if (chosenMO != 0) {
        mo = int(chosenMO);
        moCreator = int(currentMO);
    } else {
        mo = int(currentMO);
    }
}
