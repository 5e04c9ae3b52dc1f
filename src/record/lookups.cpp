#include "record/lookups.h"

#include "client/app_state.h"
#include "schema/records.h"
#include "schema/sql_params.h"
#include "record/text_functions.h"

const QString NoSuchDiagnosisText = QStringLiteral("Данного диагноза не существует");

QStringList FillDistinctValues(const TSQLRecordInfo& table, const QString& field, bool distinct, const QString& condition)
{
    QStringList out;
    if (!Client)
        return out;
    const QString expression = distinct ? QStringLiteral("distinct trim(%1) as %1").arg(field) : field;
    QString sql = QStringLiteral("SELECT ") + expression + QStringLiteral(" FROM ") + table.tableName;
    if (!condition.isEmpty())
        sql += QStringLiteral(" WHERE ") + condition;
    const auto t = Client->ExecuteList(sql);
    if (!t)
        return out;
    const int col = t->FieldIndex(field);
    for (int r = 1; r <= t->RowCount(); ++r) {
        const QString v = t->Get(r, col < 0 ? 0 : col);
        if (!v.isEmpty())
            out << v;
    }
    return out;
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

QList<DoctorEntry> FillDoctorList(qint64 mo)
{
    QList<DoctorEntry> out;
    if (!Client)
        return out;
    const auto t = Client->FillPrepare(TSQLVrach::Info(), QStringLiteral("MO = ?"), {mo});
    if (!t)
        return out;
    for (int r = 1; r <= t->RowCount(); ++r) {
        TSQLVrach v;
        v.FillFrom(*t, r);
        const QString text = DoctorDisplayName(v.Fam, v.Im, v.Ot, v.Spec);
        if (!text.isEmpty())
            out << DoctorEntry{text, v.ID};
    }
    return out;
}

QString MONameById(qint64 id)
{
    TSQLMO m;
    if (!Client || !Client->Retrieve(QStringLiteral("ID = ?"), m, {id}))
        return QString();
    return m.Name;
}

qint64 MOIdByName(const QString& name)
{
    TSQLMO m;
    if (!Client || !Client->Retrieve(QStringLiteral("name = ?"), m, {name}))
        return 0;
    return m.ID == CurrentMO ? 0 : m.ID;
}

qint64 DoctorIdByName(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.size() < 3 || !Client)
        return 0;
    TSQLVrach v;
    Client->Retrieve(QStringLiteral("mo = ? and fam = ? and substr(im, 1, 1) = ? and substr(ot, 1, 1) = ?"), v,
                     {CurrentMO, parts[0], parts[1].left(1), parts[2].left(1)});
    return v.ID;
}

DiagnosisLookup LookupDiagnosis(const QString& code)
{
    DiagnosisLookup out;
    out.text = NoSuchDiagnosisText;
    TSQLDiagnose d;
    if (Client && Client->Retrieve(QStringLiteral("Code = ?"), d, {code})) {
        out.id = d.ID;
        out.text = d.Desc;
    }
    return out;
}

QString DiagnosisCode(qint64 id)
{
    TSQLDiagnose d;
    if (id <= 0 || !Client || !Client->Retrieve(id, d))
        return QString();
    return d.Code;
}

QString DuplicateSnilsMessage(const QString& snils)
{
    if (snils.isEmpty() || !Client)
        return QString();
    TSQLRecs r;
    if (!Client->Retrieve(QStringLiteral("ss = ?"), r, {snils}))
        return QString();
    TSQLMO m;
    Client->Retrieve(r.MO, m);
    return QStringLiteral("Пациент с таким СНИЛС уже присутствует в ") + m.Name + QStringLiteral("\n\r") +
           QStringLiteral("Дата ввода записи: ") + DateText(false, r.DateMO);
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
