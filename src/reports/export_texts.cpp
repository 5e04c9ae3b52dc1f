/*
 * Builds the texts the exports need: SQL statements, cell texts, the report title and file names.
 * No state is kept between calls. A mode goes through ExportKindForMode to one of three
 * statements, while the summary report has its own. The column names and aliases in the selects
 * are a contract with the export writer, which finds its fields by them. File names grow in steps
 * from base name to day to folder, and NumberedPath varies a finished path.
 */
#include "reports/export_texts.h"

#include "platform/rest/iso8601.h"
#include "record/text_functions.h"
#include "register/register_list.h"
#include "register/sql_text.h"

#include <QDir>
#include <QFileInfo>

namespace ketrilon {

ExportKind ExportKindForMode(int mode)
{
    switch (mode) {
    case 7:
    case 8:
        return ExportKind::PrescriptionList;
    case 9:
    case 10:
        return ExportKind::PrescriptionListUnique;
    default:
        return ExportKind::Register;
    }
}

// Category 0 is the set the rest hangs on: an organisation without a row in it gets no line.
// Categories 1 to 6 are left joins, so an organisation with no row in one of them keeps its line
// with a null count, which the writer puts down as 0.
QString SummaryReportStatement(const QDate& begin, const QDate& end, qint64 mo)
{
    auto query = [&](int category) { return CategoryCountQuery(category, begin, end, mo); };
    QString sql = QStringLiteral(
        "select MO.Name as MOName, r_all.cnt as cnt_all, r_kod.cnt as cnt_kod, r_not_kod_do.cnt as "
        "cnt_not_kod_do, r_not_kod_posle.cnt as cnt_not_kod_posle, r_otkaz.cnt as cnt_otkaz, r_umer.cnt as "
        "cnt_umer, r_other.cnt as cnt_other FROM (");
    sql += query(0) + QStringLiteral(") r_all ") + QStringLiteral("INNER JOIN MO on r_all.MO = MO.ID ");
    sql += QStringLiteral("LEFT JOIN (") + query(1) + QStringLiteral(") r_kod            on r_all.MO = r_kod.MO ");
    sql += QStringLiteral("LEFT JOIN (") + query(2) + QStringLiteral(") r_not_kod_do     on r_all.MO = r_not_kod_do.MO ");
    sql += QStringLiteral("LEFT JOIN (") + query(3) + QStringLiteral(") r_not_kod_posle  on r_all.MO = r_not_kod_posle.MO ");
    sql += QStringLiteral("LEFT JOIN (") + query(4) + QStringLiteral(") r_otkaz          on r_all.MO = r_otkaz.MO ");
    sql += QStringLiteral("LEFT JOIN (") + query(5) + QStringLiteral(") r_umer           on r_all.MO = r_umer.MO ");
    sql += QStringLiteral("LEFT JOIN (") + query(6) + QStringLiteral(") r_other          on r_all.MO = r_other.MO ");
    return sql + QStringLiteral(" GROUP BY ") + QStringLiteral("MOName");
}

// The inner joins drop a record whose VrachMO, DSPred or Podtv finds no partner; the left joins
// keep one without VrachKOD, DSOkon or Naprav. SQL's || gives null as soon as one part is null, so
// a record without VrachKOD has a null VKOD.
QString RegisterExportStatement(int category, const QDate& begin, const QDate& end, qint64 mo)
{
    QString sql = QStringLiteral(
        "select r.Fam, r.Im, r.Ot, r.Dr, r.Sex, r.Region, Locality, Street, House, Flat, DateMO,  "
        "(vm.Fam || \" \" || substr(vm.Im, 1, 1) || \".\" || substr(vm.Ot, 1, 1) || \"., \" || vm.Spec) as VMO,  "
        "dp.Code as DSP, p.Name as PName, ObslRG, ObslUzi, ObslFGDS, ObslKalon, ObslFLG, CommentMO ");
    sql += QStringLiteral(", DateKOD, ");
    sql += QStringLiteral(
        "(vk.Fam || \" \" || substr(vk.Im, 1, 1) || \".\" || substr(vk.Ot, 1, 1) || \"., \" || vk.Spec) as VKOD, ");
    sql += QStringLiteral(" do.Code as DSO, n.Name as NName, Stad, CommentKOD ");
    sql += QStringLiteral(", DateKODOkon, LechHar, LechMesto, LechMetod, Rekomend ");
    sql += QStringLiteral(" FROM Recs r ");
    sql += QStringLiteral("inner join Vrach vm on r.VrachMO  = vm.ID ");
    sql += QStringLiteral("inner join Diagnose dp on r.DSPred = dp.ID ");
    sql += QStringLiteral("inner join Podtv p  on r.Podtv  = p.ID ");
    sql += QStringLiteral("left join Vrach vk on r.VrachKOD = vk.ID ");
    sql += QStringLiteral("left join Diagnose do on r.DSOkon = do.ID ");
    sql += QStringLiteral("left join Naprav n on r.Naprav = n.ID ");
    sql += QStringLiteral(" WHERE ") + SqlMOCondition(mo) + QStringLiteral(" AND ") + SqlPeriodCondition(begin, end);
    return CategoryCondition(sql, category);
}

namespace {
// The register keeps an absent date as an empty text as well as null: both mean "none". A
// dispensing has no date of prescription (an empty text), so the date of inclusion is the
// earliest date of prescription that is there: min() over nullif(DateNazn, '').
const QString HasLastPrescription = QStringLiteral(" r.DateLSLastNazn is not Null  AND r.DateLSLastNazn <> ''  AND ");
}

// One row for each RecsLS entry that has its LS, so the person's columns repeat. DateVkl looks at
// all entries of the record: with DateNazn '', '2018-03-05' and '2018-01-24' all three rows get
// '2018-01-24'. Without nullif the empty text would sort first and win.
QString PrescriptionListStatement(const QDate& begin, const QDate& end)
{
    return QStringLiteral(
               "select Fam, Im, Ot, Dr, Sex, Region, Locality, Street, House, Flat, do.Code as DSO, "
               "(SELECT min(nullif(DateNazn, '')) FROM RecsLS where Source = r.ID) as DateVkl, rl.DateNazn, rl.DateOkon, "
               "rl.Count, l.Name as LS, l.Form  FROM Recs r left join Diagnose do on r.DSOkon = do.ID "
               "inner join RecsLS rl on r.ID = rl.Source inner join LS l on l.ID = rl.Dest  WHERE ")
        + HasLastPrescription + SqlPeriodCondition(begin, end);
}

// The join repeats a record for each of its RecsLS entries, and distinct folds the repeats. It
// compares the selected columns only: two records of one person fold as well if their DateVkl
// agrees, and stay two rows if it differs.
QString PrescriptionListUniqueStatement(const QDate& begin, const QDate& end)
{
    return QStringLiteral(
               "select distinct SS, Fam, Im, Ot, Dr, (SELECT min(nullif(DateNazn, '')) FROM RecsLS where Source = r.ID) as "
               "DateVkl  FROM Recs r inner join RecsLS rl on r.ID = rl.Source  WHERE ")
        + HasLastPrescription + SqlPeriodCondition(begin, end);
}

QString ExportStatement(int mode, const QDate& begin, const QDate& end, qint64 mo)
{
    switch (ExportKindForMode(mode)) {
    case ExportKind::PrescriptionList:
        return PrescriptionListStatement(begin, end);
    case ExportKind::PrescriptionListUnique:
        return PrescriptionListUniqueStatement(begin, end);
    default:
        return RegisterExportStatement(mode, begin, end, mo);
    }
}

QString SummaryReportTitle(const QDate& begin, const QDate& end)
{
    return QStringLiteral("Отчет по ООД с ") + DateText(false, rest::MakeDateTime(begin)) + QStringLiteral(" по ")
        + DateText(false, rest::MakeDateTime(end));
}

namespace {
// The code is the 1-based place in the list, so the order of the texts matters and a new one may
// only go at the end. With two texts, " 2 " is trimmed and gives the second, while "3", "0" and ""
// give an empty text.
QString CodeText(const QString& code, std::initializer_list<const char16_t*> texts)
{
    bool ok = false;
    const int n = code.trimmed().toInt(&ok);
    if (!ok || n < 1 || n > int(texts.size()))
        return QString();
    return QString::fromUtf16(texts.begin()[n - 1]);
}

bool IsZeroDate(const QDateTime& dt)
{
    return dt.date() == rest::ZeroDay() && dt.time() == QTime(0, 0);
}
} // namespace

QString LechHarText(const QString& code)
{
    return CodeText(code, {u"РАДИКАЛЬНОЕ", u"ПАЛЛИАТИВНОЕ", u"СИМПТОМАТИЧЕСКОЕ", u"ОБСЛЕДОВАНИЕ"});
}

QString LechMestoText(const QString& code)
{
    return CodeText(code, {u"АМБУЛАТОРНО", u"СТАЦИОНАРНО"});
}

QString LechMetodText(const QString& code)
{
    return CodeText(code, {u"ХИРУРГИЧЕСКОЕ", u"ЛУЧЕВОЕ", u"ЛЕКАРСТВЕННОЕ", u"КОМБИНИРОВАННОЕ", u"КОМПЛЕКСНОЕ"});
}

// `ok` may be null. An empty value is a success and is sorted out before parsing, because an
// unreadable one is a failure, on which the writer ends the export.
QString ExportDateText(const QString& stored, bool* ok)
{
    if (ok)
        *ok = true;
    if (stored.isEmpty())
        return QString();
    const QDateTime dt = StoredDateTime(stored);
    if (!dt.isValid()) {
        if (ok)
            *ok = false;
        return QString();
    }
    // An invalid QDateTime is how DateText is asked for the text of an absent date.
    return IsZeroDate(dt) ? DateText(false, QDateTime()) : DateText(false, dt);
}

// Has no way to report a failure: a bad date ends up as an absent one, where ExportDateText would
// refuse it.
QString IsoDateText(const QString& stored)
{
    const QDateTime dt = rest::Iso8601ToDateTime(stored);
    return DateText(false, dt.isValid() && !IsZeroDate(dt) ? dt : QDateTime());
}

QString TemplateBaseName(ExportKind kind)
{
    switch (kind) {
    case ExportKind::SummaryReport:
        return QStringLiteral("отчет");
    case ExportKind::Register:
        return QStringLiteral("список");
    case ExportKind::PrescriptionList:
        return QStringLiteral("список НС и ПВ");
    case ExportKind::PrescriptionListUnique:
        return QStringLiteral("список НС и ПВ уник");
    }
    return QString();
}

// Only the register's name depends on the category. An index outside the list, such as the default
// -1, gives the plain base name and never reaches the lookup.
QString ResultBaseName(ExportKind kind, int category)
{
    if (kind != ExportKind::Register)
        return TemplateBaseName(kind);
    const QStringList& names = FilterCategories();
    QString base = TemplateBaseName(kind);
    if (category < 0 || category >= names.size())
        return base;
    QString name = names[category];
    // "отказом/смертью": no separator of folders (nor any other character a file name cannot hold)
    for (QChar& c : name)
        if (QStringLiteral("\\/:*?\"<>|").contains(c))
            c = QLatin1Char('-');
    return base + QLatin1Char(' ') + name;
}

QString TemplatePath(const QString& dataFolder, ExportKind kind)
{
    return QDir(dataFolder).filePath(TemplateBaseName(kind) + QStringLiteral(".xls"));
}

QString ResultFileName(ExportKind kind, const QDate& day, int category)
{
    return ResultBaseName(kind, category) + QLatin1Char(' ') + day.toString(QStringLiteral("dd.MM.yyyy"))
        + QStringLiteral(".xls");
}

QString ResultPath(const QString& exportFolder, ExportKind kind, const QDate& day, int category)
{
    return QDir(exportFolder).filePath(ResultFileName(kind, day, category));
}

// For "out/отчет 24.01.2018.xls" and n = 2 the result is "out/отчет 24.01.2018 (2).xls". n = 1
// gives the path unchanged, so a caller can count from 1 and try the wished name first.
QString NumberedPath(const QString& path, int n)
{
    if (n < 2)
        return path;
    const QFileInfo wished(path);
    const QString suffix = wished.suffix();
    // Only the last suffix and its dot are cut, because the dots of the day belong to the name.
    const QString stem = suffix.isEmpty() ? wished.fileName() : wished.fileName().chopped(suffix.size() + 1);
    const QString name = stem + QStringLiteral(" (%1)").arg(n) + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    return path.left(path.size() - wished.fileName().size()) + name;
}

} // namespace ketrilon
