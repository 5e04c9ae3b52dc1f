// The exports without a server: cell references, the totals row, the statements to the
// character, the code and date texts, the file names, and each export written from a small
// answer into its shipped template, saved, and read back cell by cell by an independent reader
// (python3-xlrd, tests/support/xls_dump.py). Failures (cancel, row limit, unwritable target,
// missing template, no rows) must leave the export folder as it was.
#include "platform/xls/workbook.h"
#include "reports/export_texts.h"
#include "reports/export_writer.h"
#include "reports/workbook_helpers.h"
#include "schema/sql_table.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <thread>

#include "file_bytes.h"
#include "xls_reader.h"

using namespace ketrilon;

namespace {

// Parse returns null for text it cannot read, and the warning then shows its reason without
// quoting. The null is passed on, so a test should check the result with QVERIFY before using it.
std::unique_ptr<TSQLTable> table(const QByteArray& json)
{
    QString error;
    auto t = TSQLTable::Parse(json, &error);
    if (!t)
        qWarning().noquote() << "bad test table:" << error;
    return t;
}

// The prefixes cover DateMO, DateVkl and the other Date columns as well as the Obsl examination
// columns, which also hold dates. A new date column with another name must be added here, or
// generatedTable() would fill it with unreadable text.
bool isDate(const QString& column)
{
    return column == QLatin1String("Dr") || column.startsWith(QLatin1String("Date")) || column.startsWith(QLatin1String("Obsl"));
}

// An answer of n rows with the given columns, every cell the text "<column><row>" (dates are
// left empty so that every kind of export accepts them).
std::unique_ptr<TSQLTable> generatedTable(const QStringList& columns, int n)
{
    // The answer is one flat array: first the column names, then the cells row after row.
    // fieldCount tells where a row ends, and the names are there even for n = 0, so an answer
    // without rows still has its columns.
    QJsonArray values;
    for (const QString& c : columns)
        values.append(c);
    for (int r = 1; r <= n; ++r)
        for (const QString& c : columns)
            values.append(isDate(c) ? QString() : c + QString::number(r));
    QJsonObject o{{"fieldCount", int(columns.size())}, {"values", values}, {"rowCount", n}};
    return table(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The folder is set by a compile definition, so the tests fill the same templates the program
// ships and notice when their layout changes.
QString templatePath(ExportKind kind)
{
    return TemplatePath(QStringLiteral(KETRILON_TEMPLATES), kind);
}

// The 31 columns stand in the order of the sheet. Sheet column 1 holds the row number and column 2
// is hidden, so the k-th name here lands in sheet column k + 2: Fam in 3, DateMO in 13, Rekomend
// in 33.
const QStringList RegisterColumns = {
    "Fam", "Im", "Ot", "Dr", "Sex", "Region", "Locality", "Street", "House", "Flat", "DateMO",
    "VMO", "DSP", "PName", "ObslRG", "ObslUzi", "ObslFGDS", "ObslKalon", "ObslFLG", "CommentMO", "DateKOD",
    "VKOD", "DSO", "NName", "Stad", "CommentKOD", "DateKODOkon", "LechHar", "LechMesto", "LechMetod", "Rekomend"};

// From 01.01.2018 00:00:00 to 14.12.2018 23:59:59 as the register's time-log integers.
const QString Period = QStringLiteral("r.Created BETWEEN :(135425687552): AND :(135473626875):");

} // namespace

// Most tests write a file and read it back with the helpers in xls_reader.h, so writer and reader
// do not share code that could hide the same mistake twice. The _data slots feed the tests of the
// same name.
class TestReports : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cellReferences_data();
    void cellReferences();
    void totalsRow();
    void statements_data();
    void statements();
    void exportKindByMode_data();
    void exportKindByMode();
    void codeTexts_data();
    void codeTexts();
    void dateTexts_data();
    void dateTexts();
    void namesAndTitle();
    void resultNames_data();
    void resultNames();
    void resultNeverReplaces_data();
    void resultNeverReplaces();
    void summaryReport();
    void registerExport();
    void prescriptionList();
    void prescriptionListUnique();
    void failuresWriteNothing_data();
    void failuresWriteNothing();
    void cancelOnWorkerThread();
    void rowLimit();

private:
    // One folder serves the whole class and is deleted with it. An export never replaces a file,
    // so two tests using the same name here would clash: the second would be saved with (2), and
    // reading the wished path would show the first test's file. Each test therefore needs a name
    // or subfolder of its own.
    QTemporaryDir dir_;
};

void TestReports::initTestCase()
{
    QVERIFY(dir_.isValid());
    // A skip in initTestCase() skips the whole class, including the tests that only compare texts
    // and never use the reader.
    if (!haveXlrd())
        QSKIP("python3-xlrd is not installed (scripts/install-deps installs it): the independent reader is missing");
}

// Letters count in base 26 without a zero digit: 53 is 2 * 26 + 1, so BA, and 33, the last column
// of the register sheet, is AG. The last accepted column is 675 = 25 * 26 + 25, so YY. Outside 1
// to 675 both the letters and the reference are empty.
void TestReports::cellReferences_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("letters");
    QTest::addColumn<QString>("reference"); // in row 2
    QTest::newRow("1") << 1 << "A" << "A2";
    QTest::newRow("3") << 3 << "C" << "C2";
    QTest::newRow("26") << 26 << "Z" << "Z2";
    QTest::newRow("27") << 27 << "AA" << "AA2";
    QTest::newRow("33") << 33 << "AG" << "AG2";
    QTest::newRow("52") << 52 << "AZ" << "AZ2";
    QTest::newRow("53") << 53 << "BA" << "BA2";
    QTest::newRow("675") << 675 << "YY" << "YY2";
    QTest::newRow("676") << 676 << "" << "";
    QTest::newRow("0") << 0 << "" << "";
}

void TestReports::cellReferences()
{
    QFETCH(int, column);
    QFETCH(QString, letters);
    QFETCH(QString, reference);
    QCOMPARE(ColumnLetters(column), letters);
    // CellRef takes the row first and the column second, the reverse of how the reference is
    // written.
    QCOMPARE(CellRef(2, column), reference);
}

// Fills three rows by hand, adds the totals and checks them after saving. Working on the shipped
// template also shows that the new row does not depend on formats the test would have set itself.
void TestReports::totalsRow()
{
    // the summary template (title in A1, header in row 2) with data down to row 5, column 9
    xls::XlsWorkbook book;
    QVERIFY(book.open(templatePath(ExportKind::SummaryReport)));
    xls::XlsSheet& sheet = *book.firstWorksheet();
    for (int row = 3; row <= 5; ++row) {
        sheet.setInteger(row, 1, row - 2);
        sheet.setText(row, 2, QStringLiteral("МО %1").arg(row));
        for (int column = 3; column <= 9; ++column)
            sheet.setInteger(row, column, row * 10 + column); // column c sums to 120 + 3c
    }
    // AddTotalsRow() gets only the sheet, so what it sums depends on the used range. These two
    // checks make sure the range ends where the data does, and that the template has no stray
    // cells further out.
    QCOMPARE(sheet.usedRange().lastRow, 5);
    QCOMPARE(sheet.usedRange().lastColumn, 9);
    // The return value is the number of the new row, directly below the last used one.
    QCOMPARE(AddTotalsRow(sheet), 6);
    const QString path = dir_.filePath("totals.xls");
    QVERIFY2(book.saveAs(path), qPrintable(book.errorString()));

    const QJsonObject s = xlrd::FirstSheet(path);
    QCOMPARE(s["rows"].toInt(), 6);
    QCOMPARE(xlrd::Cell(s, 6, 1)["value"].toString(), QStringLiteral("Итого"));
    QVERIFY(xlrd::Cell(s, 6, 2)["type"].toInt() == xlrd::Blank); // formatted, no value
    for (int column = 1; column <= 9; ++column) {
        const QJsonObject cell = xlrd::Cell(s, 6, column);
        QVERIFY2(cell["bold"].toBool(), qPrintable(QString::number(column)));
        QCOMPARE(cell["fill"].toString(), QStringLiteral("FFFFE1"));
        // Columns 1 and 2 hold the label and an empty cell, so only columns from 3 on have a
        // formula to hide.
        QCOMPARE(cell["formula_hidden"].toBool(), column >= 3);
        if (column >= 3) {
            // Adding to 'A' works only up to column 26. It is enough here because the summary has
            // nine columns.
            const QString letter(QChar('A' + column - 1));
            // The range starts at row 2, which is the header, and SUM ignores text in a range. For
            // column 3 the data is 33 + 43 + 53 = 129, which equals 120 + 3 * 3.
            QCOMPARE(xlrd::Formula(s, 6, column), QStringLiteral("=SUM(%1:%2)").arg(letter + "2", letter + "5"));
            QCOMPARE(cell["type"].toInt(), int(xlrd::Number));
            // xlrd does not calculate formulas. A right number here means that the result was
            // stored in the file next to the formula.
            QCOMPARE(cell["value"].toDouble(), double(120 + 3 * column));
        }
    }
    QVERIFY(xlrd::Formula(s, 6, 1).isEmpty() && xlrd::Formula(s, 6, 2).isEmpty());
    QVERIFY(!xlrd::Cell(s, 5, 3)["bold"].toBool()); // the data rows keep their format
    QVERIFY(xlrd::Cell(s, 7, 1).isEmpty());
}

// The expected statements are written out in full, with every blank, because the comparison is
// exact. The statements under test are built while the rows are added, and statements() only
// compares.
void TestReports::statements_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("expected");
    // These dates must match the Period constant. Its upper end is the year 2018 << 26, plus 11 <<
    // 22 for December and 13 << 17 for the 14th, both counted from zero, plus 98043 for 23:59:59:
    // together 135473626875.
    const QDate begin(2018, 1, 1), end(2018, 12, 14);
    const qint64 mo = 15;
    // The index is the category, and for the register export also the mode. Date() gives null for
    // an empty text as well as for null, so a record with an empty DateKOD counts as not visited.
    const QString cat[7] = {
        QString(),
        " AND Date(DateKOD) is not null",
        " AND Date(DateKOD) is null AND Date(DateMO, '+30 day') >= date('now')  AND (status is null or not status in (1, 2))",
        " AND Date(DateKOD) is null AND Date(DateMO, '+30 day') < date('now')  AND (status is null or not status in (1, 2))",
        " AND status = 1",
        " AND status = 2",
        " AND Date(DateKOD) is null AND status in (1, 2)",
    };
    // Builds the count query for one category. The summary joins seven of them, from 0 for all
    // records to 6.
    auto count = [&](int c) {
        return "select mo, Count(id) as cnt  FROM Recs r  WHERE r.mo = :(15): AND " + Period + cat[c] + " GROUP BY mo";
    };
    // The query for all records leads, and the six categories are attached with LEFT JOIN. An
    // organisation without a record in a category therefore stays in the report with a null count,
    // which the sheet shows as 0; an inner join would drop the whole organisation.
    const QString summary =
        "select MO.Name as MOName, r_all.cnt as cnt_all, r_kod.cnt as cnt_kod, r_not_kod_do.cnt as cnt_not_kod_do, "
        "r_not_kod_posle.cnt as cnt_not_kod_posle, r_otkaz.cnt as cnt_otkaz, r_umer.cnt as cnt_umer, r_other.cnt as "
        "cnt_other FROM ("
        + count(0) + ") r_all INNER JOIN MO on r_all.MO = MO.ID "
        + "LEFT JOIN (" + count(1) + ") r_kod            on r_all.MO = r_kod.MO "
        + "LEFT JOIN (" + count(2) + ") r_not_kod_do     on r_all.MO = r_not_kod_do.MO "
        + "LEFT JOIN (" + count(3) + ") r_not_kod_posle  on r_all.MO = r_not_kod_posle.MO "
        + "LEFT JOIN (" + count(4) + ") r_otkaz          on r_all.MO = r_otkaz.MO "
        + "LEFT JOIN (" + count(5) + ") r_umer           on r_all.MO = r_umer.MO "
        + "LEFT JOIN (" + count(6) + ") r_other          on r_all.MO = r_other.MO "
        + " GROUP BY MOName";
    QTest::newRow("summary") << SummaryReportStatement(begin, end, mo) << summary;

    // The referral's doctor, diagnosis and confirmation are inner joins, while the three tables
    // for the visit are left joins. Records without a visit thus stay in the export with empty
    // cells in those columns.
    const QString reg =
        "select r.Fam, r.Im, r.Ot, r.Dr, r.Sex, r.Region, Locality, Street, House, Flat, DateMO,  (vm.Fam || \" \" || "
        "substr(vm.Im, 1, 1) || \".\" || substr(vm.Ot, 1, 1) || \"., \" || vm.Spec) as VMO,  dp.Code as DSP, p.Name as "
        "PName, ObslRG, ObslUzi, ObslFGDS, ObslKalon, ObslFLG, CommentMO , DateKOD, (vk.Fam || \" \" || substr(vk.Im, 1, "
        "1) || \".\" || substr(vk.Ot, 1, 1) || \"., \" || vk.Spec) as VKOD,  do.Code as DSO, n.Name as NName, Stad, "
        "CommentKOD , DateKODOkon, LechHar, LechMesto, LechMetod, Rekomend  FROM Recs r inner join Vrach vm on "
        "r.VrachMO  = vm.ID inner join Diagnose dp on r.DSPred = dp.ID inner join Podtv p  on r.Podtv  = p.ID left "
        "join Vrach vk on r.VrachKOD = vk.ID left join Diagnose do on r.DSOkon = do.ID left join Naprav n on r.Naprav "
        "= n.ID  WHERE r.mo = :(15): AND "
        + Period;
    // Modes 0 to 6 differ only in the category condition at the end, so one base text serves all
    // seven.
    for (int mode = 0; mode <= 6; ++mode)
        QTest::addRow("register, mode %d", mode) << ExportStatement(mode, begin, end, mo) << reg + cat[mode];
    QTest::newRow("register, mode 11: no category") << ExportStatement(11, begin, end, mo) << reg;
    QTest::newRow("register, another MO") << RegisterExportStatement(0, begin, end, 7)
                                         << QString(reg).replace(":(15):", ":(7):");

    // an empty date of last prescription is no date, like null
    const QString where = "  WHERE  r.DateLSLastNazn is not Null  AND r.DateLSLastNazn <> ''  AND " + Period;
    // An empty text sorts before every date, so min() would return it whenever one prescription
    // has no date. nullif turns it into null, which min() skips.
    const QString list =
        "select Fam, Im, Ot, Dr, Sex, Region, Locality, Street, House, Flat, do.Code as DSO, (SELECT min(nullif(DateNazn, '')) FROM "
        "RecsLS where Source = r.ID) as DateVkl, rl.DateNazn, rl.DateOkon, rl.Count, l.Name as LS, l.Form  FROM Recs r "
        "left join Diagnose do on r.DSOkon = do.ID inner join RecsLS rl on r.ID = rl.Source inner join LS l on l.ID = "
        "rl.Dest"
        + where;
    // The join gives one row per prescription, and distinct reduces these to one per person. It
    // works because no selected column differs between the prescriptions of one record.
    const QString unique =
        "select distinct SS, Fam, Im, Ot, Dr, (SELECT min(nullif(DateNazn, '')) FROM RecsLS where Source = r.ID) as DateVkl  FROM "
        "Recs r inner join RecsLS rl on r.ID = rl.Source"
        + where;
    QTest::newRow("prescription list, mode 7") << ExportStatement(7, begin, end, mo) << list;
    QTest::newRow("prescription list, mode 8") << ExportStatement(8, begin, end, mo) << list;
    QTest::newRow("unique list, mode 9") << ExportStatement(9, begin, end, mo) << unique;
    QTest::newRow("unique list, mode 10") << ExportStatement(10, begin, end, mo) << unique;
}

void TestReports::statements()
{
    QFETCH(QString, statement);
    QFETCH(QString, expected);
    QCOMPARE(statement, expected);
}

// Modes 7 to 10 choose the two prescription lists. All others tested, 255 included, fall back to
// the register, so an unknown mode still gives a valid kind.
void TestReports::exportKindByMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("kind");
    for (int mode : {0, 1, 6, 11, 255})
        QTest::addRow("%d", mode) << mode << int(ExportKind::Register);
    for (int mode : {7, 8})
        QTest::addRow("%d", mode) << mode << int(ExportKind::PrescriptionList);
    for (int mode : {9, 10})
        QTest::addRow("%d", mode) << mode << int(ExportKind::PrescriptionListUnique);
}

void TestReports::exportKindByMode()
{
    QFETCH(int, mode);
    QFETCH(int, kind);
    QCOMPARE(int(ExportKindForMode(mode)), kind);
}

// The codes count from 1 and the lists from 0, so code i + 1 belongs to texts[i]. Code 0, a code
// one past the list, an empty one, a negative one and one with letters all give an empty text, not
// an error.
void TestReports::codeTexts_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");
    const QStringList har = {"РАДИКАЛЬНОЕ", "ПАЛЛИАТИВНОЕ", "СИМПТОМАТИЧЕСКОЕ", "ОБСЛЕДОВАНИЕ"};
    const QStringList mesto = {"АМБУЛАТОРНО", "СТАЦИОНАРНО"};
    const QStringList metod = {"ХИРУРГИЧЕСКОЕ", "ЛУЧЕВОЕ", "ЛЕКАРСТВЕННОЕ", "КОМБИНИРОВАННОЕ", "КОМПЛЕКСНОЕ"};
    const std::pair<QString, QStringList> fields[] = {{"LechHar", har}, {"LechMesto", mesto}, {"LechMetod", metod}};
    for (const auto& [field, texts] : fields) {
        for (int i = 0; i < texts.size(); ++i)
            QTest::addRow("%s %d", qPrintable(field), i + 1) << field << QString::number(i + 1) << texts[i];
        QTest::addRow("%s past the table", qPrintable(field)) << field << QString::number(texts.size() + 1) << "";
        QTest::addRow("%s 0", qPrintable(field)) << field << "0" << "";
        QTest::addRow("%s empty", qPrintable(field)) << field << "" << "";
        QTest::addRow("%s -1", qPrintable(field)) << field << "-1" << "";
        QTest::addRow("%s not a number", qPrintable(field)) << field << "2x" << "";
    }
}

void TestReports::codeTexts()
{
    QFETCH(QString, field);
    QFETCH(QString, code);
    QFETCH(QString, text);
    // A field that is neither of the first two goes to LechMetodText, so a new field name needs
    // its own branch here.
    const QString got = field == "LechHar" ? LechHarText(code) : field == "LechMesto" ? LechMestoText(code) : LechMetodText(code);
    QCOMPARE(got, text);
}

// The two functions differ on purpose in three places. For an empty date one gives an empty text
// and the other "отсутствует"; a regional date is read only by the first; and an unreadable one is
// reported by the first through its flag, while the second again gives "отсутствует".
void TestReports::dateTexts_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("text");    // ExportDateText
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("isoText"); // IsoDateText, the unique list's rule
    QTest::newRow("empty") << "" << "" << true << "отсутствует";
    QTest::newRow("date and time") << "2018-03-05T14:07:00" << "05.03.2018" << true << "05.03.2018";
    QTest::newRow("date alone, as stored without time") << "2018-03-05" << "05.03.2018" << true << "05.03.2018";
    QTest::newRow("with milliseconds and Z") << "2018-03-05T23:59:59.999Z" << "05.03.2018" << true << "05.03.2018";
    // ExportDateText converts to UTC first: 01:00 on 6 March at +03:00 is 22:00 on 5 March.
    // IsoDateText keeps the date as written, so the two show different days.
    QTest::newRow("zone offset taken off") << "2018-03-06T01:00:00+03:00" << "05.03.2018" << true << "06.03.2018";
    QTest::newRow("regional date") << "05.03.2018" << "05.03.2018" << true << "отсутствует";
    QTest::newRow("zero date") << "1899-12-30" << "отсутствует" << true << "отсутствует";
    QTest::newRow("zero date with zero time") << "1899-12-30T00:00:00" << "отсутствует" << true << "отсутствует";
    // Day zero stands for no date only when its time is missing or midnight. With 08:00 it is
    // shown as an ordinary date.
    QTest::newRow("zero day with a time is not zero") << "1899-12-30T08:00:00" << "30.12.1899" << true << "30.12.1899";
    QTest::newRow("regional zero date") << "30.12.1899" << "отсутствует" << true << "отсутствует";
    QTest::newRow("unreadable") << "вчера" << "" << false << "отсутствует";
    QTest::newRow("unreadable with T") << "2018-13-45T00:00:00" << "" << false << "отсутствует";
}

void TestReports::dateTexts()
{
    QFETCH(QString, stored);
    QFETCH(QString, text);
    QFETCH(bool, readable);
    QFETCH(QString, isoText);
    // The flag starts as the opposite of what is expected, so the check also fails if the function
    // leaves it unset.
    bool ok = !readable;
    QCOMPARE(ExportDateText(stored, &ok), text);
    QCOMPARE(ok, readable);
    QCOMPARE(IsoDateText(stored), isoText);
}

// The paths are only built from text here. The folder /opt/k does not have to exist, and nothing
// is written.
void TestReports::namesAndTitle()
{
    const QDate day(2018, 3, 5);
    QCOMPARE(ResultPath("/opt/k/export", ExportKind::Register, day, 1),
             QStringLiteral("/opt/k/export/список Явившиеся в ООД 05.03.2018.xls"));
    QCOMPARE(TemplatePath("/opt/k/data", ExportKind::SummaryReport), QStringLiteral("/opt/k/data/отчет.xls"));
    QCOMPARE(TemplatePath("/opt/k/data", ExportKind::Register), QStringLiteral("/opt/k/data/список.xls"));
    QCOMPARE(TemplatePath("/opt/k/data", ExportKind::PrescriptionList), QStringLiteral("/opt/k/data/список НС и ПВ.xls"));
    QCOMPARE(TemplatePath("/opt/k/data", ExportKind::PrescriptionListUnique),
             QStringLiteral("/opt/k/data/список НС и ПВ уник.xls"));
    for (ExportKind kind : {ExportKind::SummaryReport, ExportKind::Register, ExportKind::PrescriptionList,
                            ExportKind::PrescriptionListUnique})
        QVERIFY2(QFile::exists(templatePath(kind)), qPrintable(templatePath(kind))); // every template is shipped
    QCOMPARE(SummaryReportTitle(QDate(2018, 1, 1), QDate(2018, 12, 14)), QStringLiteral("Отчет по ООД с 01.01.2018 по 14.12.2018"));
    // A sheet in this format has 65536 rows. With data starting in row 2 there is room for 65535.
    // The summary starts in row 3 and keeps one row for the totals, so 65536 - 2 - 1 = 65533.
    QCOMPARE(MaxAnswerRows(2), 65535);
    QCOMPARE(MaxAnswerRows(3, 1), 65533);
}

void TestReports::resultNames_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("category");
    QTest::addColumn<QString>("name");
    // The enum is stored as int so that it can be a column of test data without being registered
    // as a Qt type. resultNames() casts it back.
    const int reg = int(ExportKind::Register);
    QTest::newRow("summary: its template's name") << int(ExportKind::SummaryReport) << -1 << "отчет 05.03.2018.xls";
    // Only the register has a category in its name; the other kinds ignore the argument. -1 stands
    // for none.
    QTest::newRow("summary ignores a category") << int(ExportKind::SummaryReport) << 1 << "отчет 05.03.2018.xls";
    QTest::newRow("prescription list") << int(ExportKind::PrescriptionList) << -1 << "список НС и ПВ 05.03.2018.xls";
    QTest::newRow("unique list: a name of its own") << int(ExportKind::PrescriptionListUnique) << -1
                                                     << "список НС и ПВ уник 05.03.2018.xls";
    QTest::newRow("register, category 0") << reg << 0 << "список Все льготники 05.03.2018.xls";
    QTest::newRow("register, category 1") << reg << 1 << "список Явившиеся в ООД 05.03.2018.xls";
    QTest::newRow("register, category 3") << reg << 3 << "список Не явившиеся в ООД после 30 дней 05.03.2018.xls";
    QTest::newRow("register, category 5") << reg << 5 << "список Умерли 05.03.2018.xls";
    // the category's "/" would name a folder
    QTest::newRow("register, category 6") << reg << 6
                                          << "список Не явившиеся в ООД в связи с отказом-смертью 05.03.2018.xls";
    // Mode 11 has no category title, so the name goes straight from the kind to the date, without
    // a doubled blank.
    QTest::newRow("register, a mode without a category") << reg << 11 << "список 05.03.2018.xls";
}

void TestReports::resultNames()
{
    QFETCH(int, kind);
    QFETCH(int, category);
    QFETCH(QString, name);
    QCOMPARE(ResultFileName(ExportKind(kind), QDate(2018, 3, 5), category), name);
    QCOMPARE(ResultPath("/opt/k/export", ExportKind(kind), QDate(2018, 3, 5), category), "/opt/k/export/" + name);
    // Leaves out the last four characters, the ".xls", and checks that the rest has no slash,
    // since a slash would turn part of the name into a folder.
    QVERIFY(!name.mid(0, name.size() - 4).contains('/'));
}

// The first free name is taken: the wished one, then the same with (2), (3) and so on. Only the
// wished name and its numbered forms count as taken, so a file from another day changes nothing.
void TestReports::resultNeverReplaces_data()
{
    QTest::addColumn<QStringList>("present"); // files (and, ending in "/", folders) before the export
    QTest::addColumn<QString>("saved");       // the name the export takes
    const QString wished = QStringLiteral("список Явившиеся в ООД 14.12.2018.xls");
    QTest::newRow("a free name") << QStringList{} << wished;
    QTest::newRow("taken: the next number")
        << QStringList{wished} << "список Явившиеся в ООД 14.12.2018 (2).xls";
    QTest::newRow("taken twice: the third")
        << QStringList{wished, "список Явившиеся в ООД 14.12.2018 (2).xls"} << "список Явившиеся в ООД 14.12.2018 (3).xls";
    // The search starts from (2) every time and does not continue after the highest number in use,
    // so a deleted copy's number is used again.
    QTest::newRow("a gap is filled")
        << QStringList{wished, "список Явившиеся в ООД 14.12.2018 (3).xls"} << "список Явившиеся в ООД 14.12.2018 (2).xls";
    // what a workbook open in a spreadsheet program is on Windows: a name that cannot be replaced
    QTest::newRow("held by a folder") << QStringList{wished + "/"} << "список Явившиеся в ООД 14.12.2018 (2).xls";
    QTest::newRow("another day's file is no obstacle")
        << QStringList{"список Явившиеся в ООД 13.12.2018.xls"} << wished;
}

// Sets up the folder, runs one real export with category 1 and then compares the complete folder
// content. A wrong name, a changed earlier file and a forgotten temporary file would each fail the
// test.
void TestReports::resultNeverReplaces()
{
    QFETCH(QStringList, present);
    QFETCH(QString, saved);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QDir folder(work.path());
    QMap<QString, QByteArray> before;
    for (const QString& name : present) {
        // A trailing slash means that a folder is to be created under this name. It has no content
        // to remember, so it is not put into the map.
        if (name.endsWith('/')) {
            QVERIFY(folder.mkpath(name));
            continue;
        }
        // The content includes the file's own name, so two files that were swapped or copied over
        // each other would be noticed.
        before[name] = "earlier: " + name.toUtf8();
        QVERIFY(WriteBytes(folder.filePath(name), before[name]));
    }
    auto answer = generatedTable(RegisterColumns, 2);
    QVERIFY(answer);
    const QString wished = ResultPath(work.path(), ExportKind::Register, QDate(2018, 12, 14), 1);
    // The target holds the wished path. The path really used comes back in r.path, so callers must
    // show or open that one.
    const ExportResult r = WriteRegisterExport(*answer, {templatePath(ExportKind::Register), wished});
    QVERIFY2(r.saved(), qPrintable(r.error));
    QCOMPARE(r.path, folder.filePath(saved));
    // Two rows of data and the header make three.
    QCOMPARE(xlrd::FirstSheet(r.path)["rows"].toInt(), 3);
    // every earlier file as it was, and nothing else besides the result
    for (auto it = before.begin(); it != before.end(); ++it)
        QCOMPARE(ReadBytes(folder.filePath(it.key())), it.value());
    QStringList expected = present;
    // entryList gives folder names without the slash, so it has to go before the lists are
    // compared.
    for (QString& name : expected)
        if (name.endsWith('/'))
            name.chop(1);
    expected << saved;
    expected.sort();
    // Hidden entries are listed too, so that a leftover temporary file with a leading dot is
    // found.
    QStringList found = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    found.sort();
    QCOMPARE(found, expected);
    // Other users must be able to read the result. A file first created as a private temporary one
    // would fail here unless its permissions were widened before the end.
    QVERIFY(QFileInfo(r.path).permissions() & QFileDevice::ReadOther);
}

// Runs the whole summary: nulls become 0, the columns change their order, the totals follow the
// last organisation, and the file goes beside an earlier one of the same day. The quotes and the
// number sign in the first name check that such text arrives unchanged.
void TestReports::summaryReport()
{
    // two organisations, nulls where a category has no record
    auto answer = table(R"json([
        {"MOName":"ГБУЗ \"Кетринская ЦРБ\" (поликлиника № 2)","cnt_all":10,"cnt_kod":4,"cnt_not_kod_do":null,
         "cnt_not_kod_posle":3,"cnt_otkaz":null,"cnt_umer":null,"cnt_other":2},
        {"MOName":"МО Б","cnt_all":5,"cnt_kod":1,"cnt_not_kod_do":2,"cnt_not_kod_posle":null,"cnt_otkaz":1,
         "cnt_umer":7,"cnt_other":null}])json");
    QVERIFY(answer);
    const QString earlier = dir_.filePath("summary/отчет 14.12.2018.xls");
    QVERIFY(QDir().mkpath(dir_.filePath("summary")));
    QVERIFY(WriteBytes(earlier, "an earlier file of the day")); // kept: the report goes beside it
    const QString path = dir_.filePath("summary/отчет 14.12.2018 (2).xls");
    std::vector<std::pair<int, int>> progress;
    ExportControl control;
    // The callback runs during the export and adds to a vector outside it, so the vector has to
    // live until the call returns. The first report is 0 of 2 and the last is 2 of 2.
    control.progress = [&](int done, int total) { progress.emplace_back(done, total); };
    const ExportResult r = WriteSummaryReport(*answer, QDate(2018, 1, 1), QDate(2018, 12, 14),
                                              {templatePath(ExportKind::SummaryReport), earlier}, control);
    QVERIFY2(r.saved(), qPrintable(r.error));
    QCOMPARE(r.path, path);
    QCOMPARE(r.rows, 2);
    QCOMPARE(progress.front(), std::make_pair(0, 2));
    QCOMPARE(progress.back(), std::make_pair(2, 2));

    const QJsonObject s = xlrd::FirstSheet(path);
    // Title, header, two organisations and the totals row make five.
    QCOMPARE(s["rows"].toInt(), 5);
    QCOMPARE(xlrd::Cell(s, 1, 1)["value"].toString(), QStringLiteral("Отчет по ООД с 01.01.2018 по 14.12.2018"));
    QCOMPARE(xlrd::Cell(s, 2, 3)["value"].toString(), QStringLiteral("Всего направлено")); // the template's header stays
    // the sheet's order: other before refused and died
    QString mismatch = xlrd::RowMismatch(s, 3, {1, "ГБУЗ \"Кетринская ЦРБ\" (поликлиника № 2)", 10, 4, 0, 3, 2, 0, 0});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    mismatch = xlrd::RowMismatch(s, 4, {2, "МО Б", 5, 1, 2, 0, 0, 1, 7});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QVERIFY(xlrd::Cell(s, 3, 2)["wrap"].toBool());
    // Each total is the sum of the two rows above it: 10 + 5 = 15, 4 + 1 = 5, and so on to 0 + 7 =
    // 7. Column 2 has no value.
    mismatch = xlrd::RowMismatch(s, 5, {"Итого", QVariant(), 15, 5, 2, 3, 2, 1, 7});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    for (int column = 3; column <= 9; ++column) {
        const QString letter(QChar('A' + column - 1));
        // The data is in rows 3 and 4. As in totalsRow(), the range starts at the header row,
        // which adds nothing to the sum.
        QCOMPARE(xlrd::Formula(s, 5, column), QStringLiteral("=SUM(%1:%2)").arg(letter + "2", letter + "4"));
        QVERIFY(xlrd::Cell(s, 5, column)["bold"].toBool() && xlrd::Cell(s, 5, column)["formula_hidden"].toBool());
    }
    for (int column = 1; column <= 9; ++column)
        QCOMPARE(xlrd::Cell(s, 5, column)["fill"].toString(), QStringLiteral("FFFFE1"));
    QCOMPARE(QDir(dir_.filePath("summary")).entryList(QDir::Files),
             (QStringList{"отчет 14.12.2018 (2).xls", "отчет 14.12.2018.xls"}));
    QCOMPARE(ReadBytes(earlier), QByteArray("an earlier file of the day"));
}

// The first row has nearly every field filled, the second is mostly empty. Together they take the
// date and code rules through the real writer: dates with and without time, the zero date, null
// and empty cells, and codes inside and outside their lists.
void TestReports::registerExport()
{
    auto answer = table(R"json([
        {"Fam":"СМИРНОВ","Im":"ИВАН","Ot":"ПЕТРОВИЧ","Dr":"1950-03-05","Sex":"М","Region":"КЕТРИНСКИЙ",
         "Locality":"С. ВЕРХНЕЕ","Street":"ЛЕСНАЯ","House":"12А","Flat":"3","DateMO":"2018-02-01T10:20:00",
         "VMO":"ОРЛОВА А.Б., ТЕРАПЕВТ","DSP":"C18.5","PName":"УЗИ","ObslRG":"","ObslUzi":"2018-01-30",
         "ObslFGDS":"1899-12-30","ObslKalon":null,"ObslFLG":"2018-01-15T00:00:00",
         "CommentMO":"Жалобы на боли в животе в течение двух месяцев, направлен для уточнения диагноза",
         "DateKOD":"2018-02-10T09:00:00","VKOD":"ПЕТРОВ В.Г., ОНКОЛОГ","DSO":"C18.7","NName":"ХИРУРГИЯ",
         "Stad":"II","CommentKOD":"ОБСЛЕДОВАН","DateKODOkon":"","LechHar":4,"LechMesto":0,"LechMetod":6,
         "Rekomend":"Наблюдение онколога по месту жительства"},
        {"Fam":"ОРЛОВА","Im":"МАРИЯ","Ot":"","Dr":"1961-12-31T00:00:00","Sex":"Ж","Region":"","Locality":"",
         "Street":"","House":"","Flat":"","DateMO":"2018-12-14T23:59:59","VMO":"ОРЛОВА А.Б., ТЕРАПЕВТ",
         "DSP":"C50","PName":"МАММОГРАФИЯ","ObslRG":"","ObslUzi":"","ObslFGDS":"","ObslKalon":"","ObslFLG":"",
         "CommentMO":"","DateKOD":"","VKOD":null,"DSO":null,"NName":null,"Stad":"","CommentKOD":"",
         "DateKODOkon":"","LechHar":1,"LechMesto":2,"LechMetod":5,"Rekomend":""}])json");
    QVERIFY(answer);
    const QString path = dir_.filePath("список 14.12.2018.xls");
    const ExportResult r = WriteRegisterExport(*answer, {templatePath(ExportKind::Register), path});
    QVERIFY2(r.saved(), qPrintable(r.error));

    const QJsonObject s = xlrd::FirstSheet(path);
    QCOMPARE(s["rows"].toInt(), 3);
    // The reader counts columns from 0, so 1 is column B. The writer leaves that column empty,
    // which is why the second value in each expected row is empty too.
    QCOMPARE(s["hidden"].toArray(), QJsonArray{1}); // column B, and only it
    QCOMPARE(xlrd::Cell(s, 1, 3)["value"].toString(), QStringLiteral("Фамилия"));
    // An invalid QVariant stands for a cell without a value.
    const QVariant none;
    // The zero date becomes "отсутствует", while empty and null dates leave the cell empty.
    // LechHar 4 gives the fourth text; LechMesto 0 and LechMetod 6 are outside their lists, so
    // their cells stay empty.
    QString mismatch = xlrd::RowMismatch(
        s, 2,
        {1, none, "СМИРНОВ", "ИВАН", "ПЕТРОВИЧ", "05.03.1950", "М", "КЕТРИНСКИЙ", "С. ВЕРХНЕЕ", "ЛЕСНАЯ", "12А", "3",
         "01.02.2018", "ОРЛОВА А.Б., ТЕРАПЕВТ", "C18.5", "УЗИ", none, "30.01.2018", "отсутствует", none, "15.01.2018",
         "Жалобы на боли в животе в течение двух месяцев, направлен для уточнения диагноза", "10.02.2018",
         "ПЕТРОВ В.Г., ОНКОЛОГ", "C18.7", "ХИРУРГИЯ", "II", "ОБСЛЕДОВАН", none, "ОБСЛЕДОВАНИЕ", none, none,
         "Наблюдение онколога по месту жительства"});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    mismatch = xlrd::RowMismatch(s, 3,
                           {2, none, "ОРЛОВА", "МАРИЯ", none, "31.12.1961", "Ж", none, none, none, none, none,
                            "14.12.2018", "ОРЛОВА А.Б., ТЕРАПЕВТ", "C50", "МАММОГРАФИЯ", none, none, none, none, none,
                            none, none, none, none, none, none, none, none, "РАДИКАЛЬНОЕ", "СТАЦИОНАРНО",
                            "КОМПЛЕКСНОЕ", none});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // These three hold the long free texts CommentMO, CommentKOD and Rekomend. They must stay
    // unwrapped, unlike the organisation's name in the summary.
    for (int column : {22, 28, 33})
        QVERIFY2(!xlrd::Cell(s, 2, column)["wrap"].toBool(), qPrintable(QString::number(column)));
}

// The answer uses the flat form with fieldCount, while the other exports get an array of objects,
// so both forms the parser accepts reach a writer.
void TestReports::prescriptionList()
{
    auto answer = table(R"json({"fieldCount":17,"values":["Fam","Im","Ot","Dr","Sex","Region","Locality","Street",
        "House","Flat","DSO","DateVkl","DateNazn","DateOkon","Count","LS","Form",
        "СМИРНОВ","ИВАН","ПЕТРОВИЧ","","М","КЕТРИНСКИЙ","С. ВЕРХНЕЕ","ЛЕСНАЯ","12А","3","C18.7","2018-03-01",
        "2018-03-01","2018-03-31","30","МОРФИН","РАСТВОР ДЛЯ ИНЪЕКЦИЙ 1%",
        "СМИРНОВ","ИВАН","ПЕТРОВИЧ","","М","КЕТРИНСКИЙ","С. ВЕРХНЕЕ","ЛЕСНАЯ","12А","3",null,"2018-03-01",
        "2018-04-01T00:00:00","","2,5","ТРАМАДОЛ","КАПСУЛЫ"],"rowCount":2})json");
    QVERIFY(answer);
    const QString path = dir_.filePath("список НС и ПВ 14.12.2018.xls");
    const ExportResult r =
        WritePrescriptionList(*answer, QStringLiteral("ИВАНОВА А.А."), {templatePath(ExportKind::PrescriptionList), path});
    QVERIFY2(r.saved(), qPrintable(r.error));
    const QJsonObject s = xlrd::FirstSheet(path);
    QCOMPARE(s["rows"].toInt(), 3);
    QCOMPARE(s["hidden"].toArray(), QJsonArray());
    const QVariant none;
    // The sheet has 20 columns for 17 fields. It adds the row number in 1, the name passed to the
    // call in 16 and a constant 1 in 19. Count comes before LS in the answer but goes last, into
    // column 20, as text, so "2,5" keeps its comma.
    QString mismatch = xlrd::RowMismatch(s, 2,
                                   {1, "СМИРНОВ", "ИВАН", "ПЕТРОВИЧ", none, "М", "КЕТРИНСКИЙ", "С. ВЕРХНЕЕ", "ЛЕСНАЯ",
                                    "12А", "3", "C18.7", "01.03.2018", "01.03.2018", "31.03.2018", "ИВАНОВА А.А.",
                                    "МОРФИН", "РАСТВОР ДЛЯ ИНЪЕКЦИЙ 1%", 1, "30"});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    mismatch = xlrd::RowMismatch(s, 3,
                           {2, "СМИРНОВ", "ИВАН", "ПЕТРОВИЧ", none, "М", "КЕТРИНСКИЙ", "С. ВЕРХНЕЕ", "ЛЕСНАЯ", "12А", "3",
                            none, "01.03.2018", "01.04.2018", none, "ИВАНОВА А.А.", "ТРАМАДОЛ", "КАПСУЛЫ", 1, "2,5"});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // Nothing may be written to the right of the last column.
    QVERIFY(xlrd::Cell(s, 2, 21).isEmpty());
}

void TestReports::prescriptionListUnique()
{
    auto answer = table(R"json([
        {"SS":"123-456-789 64","Fam":"СМИРНОВ","Im":"ИВАН","Ot":"ПЕТРОВИЧ","Dr":"","DateVkl":"2018-03-01"},
        {"SS":"112-233-445 95","Fam":"ОРЛОВА","Im":"МАРИЯ","Ot":"","Dr":"1961-12-31T00:00:00","DateVkl":null}])json");
    QVERIFY(answer);
    // The file name is the one prescriptionList() already used, so this test has its own
    // subfolder. In the shared folder the export would take the name with (2), and the reader
    // would open the other list.
    const QString path = dir_.filePath("уник/список НС и ПВ 14.12.2018.xls");
    QVERIFY(QDir().mkpath(dir_.filePath("уник")));
    const ExportResult r = WritePrescriptionListUnique(*answer, {templatePath(ExportKind::PrescriptionListUnique), path});
    QVERIFY2(r.saved(), qPrintable(r.error));
    const QJsonObject s = xlrd::FirstSheet(path);
    QCOMPARE(s["rows"].toInt(), 3);
    // This list shows "отсутствует" for an empty Dr and a null DateVkl, where the full list leaves
    // the cell empty. Other empty fields, such as Ot in the second row, still give an empty cell.
    QString mismatch = xlrd::RowMismatch(s, 2, {1, "123-456-789 64", "СМИРНОВ", "ИВАН", "ПЕТРОВИЧ", "отсутствует", "01.03.2018"});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    mismatch = xlrd::RowMismatch(s, 3, {2, "112-233-445 95", "ОРЛОВА", "МАРИЯ", QVariant(), "31.12.1961", "отсутствует"});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QVERIFY(xlrd::Cell(s, 2, 8).isEmpty());
}

// Each row names a failure that failuresWriteNothing() sets up by comparing this text, so the
// texts in both places must match. A name without a branch there would simply run a normal export.
void TestReports::failuresWriteNothing_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("errorNamesPath"); // the error text holds the path of the file
    QTest::newRow("no rows") << "no rows" << int(ExportResult::NoRows) << false;
    QTest::newRow("cancelled before the start") << "cancel first" << int(ExportResult::Cancelled) << false;
    QTest::newRow("cancelled in the middle") << "cancel midway" << int(ExportResult::Cancelled) << false;
    // Cancelling at the last progress report must still stop the export, so the flag has to be
    // checked once more between the last row and saving.
    QTest::newRow("cancelled after the last row") << "cancel last" << int(ExportResult::Cancelled) << false;
    QTest::newRow("missing template") << "missing template" << int(ExportResult::Failed) << true;
    QTest::newRow("unreadable date") << "bad date" << int(ExportResult::Failed) << false;
    QTest::newRow("column missing from the answer") << "missing column" << int(ExportResult::Failed) << false;
    QTest::newRow("read-only folder") << "read-only folder" << int(ExportResult::Failed) << true;
    // unwritable for every user, an administrator included (a name held by a folder is no
    // failure: the export takes the next free name, see resultNeverReplaces)
    QTest::newRow("folder inside a file") << "inside a file" << int(ExportResult::Failed) << true;
    QTest::newRow("folder missing") << "folder missing" << int(ExportResult::Failed) << true;
}

// Every case starts with an earlier file under the wished name, and after the failure the folder
// must hold this file unchanged and nothing else. The branches change only what their case needs:
// the number of rows, the columns, the template, the target or the control.
void TestReports::failuresWriteNothing()
{
    QFETCH(QString, failure);
    QFETCH(int, status);
    QFETCH(bool, errorNamesPath);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString folder = work.filePath("export");
    QVERIFY(QDir().mkpath(folder));
    QString path = QDir(folder).filePath("список 14.12.2018.xls");
    const QByteArray earlier = "the earlier export of the day";
    QVERIFY(WriteBytes(path, earlier));

    QStringList columns = RegisterColumns;
    // More than two progress steps of 256 rows, so that cancelling at 256 happens well before the
    // end.
    int rows = 600;
    QString templ = templatePath(ExportKind::Register);
    // The control keeps only a pointer to the flag, so the flag must outlive the export. It is
    // atomic because cancelOnWorkerThread() shows that an export may run on another thread than
    // the one using the flag.
    std::atomic<bool> cancel{false};
    ExportControl control;
    control.cancel = &cancel;
    int lastProgress = -1;
    control.progress = [&](int done, int) { lastProgress = done; };
    if (failure == "no rows")
        rows = 0;
    else if (failure == "cancel first")
        cancel = true;
    else if (failure == "cancel midway")
        control.progress = [&](int done, int) {
            lastProgress = done;
            if (done >= 256)
                cancel = true;
        };
    else if (failure == "cancel last")
        control.progress = [&](int done, int total) {
            lastProgress = done;
            if (done == total)
                cancel = true;
        };
    else if (failure == "missing template")
        templ = work.filePath("data/список.xls");
    else if (failure == "missing column")
        columns.removeAll("Rekomend");
    else if (failure == "read-only folder") {
        // Without write permission no file can be created or renamed in the folder, while reading
        // and entering it still work.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                          | QFileDevice::ExeGroup);
        QFile probe(QDir(folder).filePath("probe"));
        if (probe.open(QIODevice::WriteOnly)) { // an administrator writes anyway
            probe.remove();
            // The permission has to be given back before the skip leaves the function, or the
            // temporary folder could not be removed.
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QSKIP("this user writes into read-only folders (root): the case cannot be made here");
        }
    } else if (failure == "inside a file") {
        // A plain file stands where the path needs a folder, which fails for every user whatever
        // the permissions are.
        QVERIFY(WriteBytes(work.filePath("a-file"), "a file"));
        path = work.filePath("a-file/список 14.12.2018.xls");
    } else if (failure == "folder missing")
        path = work.filePath("gone/список 14.12.2018.xls");

    auto answer = generatedTable(columns, rows);
    QVERIFY(answer);
    if (failure == "bad date") {
        // one unreadable date in the middle of the answer
        QJsonArray values;
        // Built by hand because generatedTable() leaves all dates empty. Only DateMO of row 2
        // holds a value, a day February does not have, so the error must come from that cell and
        // name both the text and the column.
        for (const QString& c : columns)
            values.append(c);
        for (int r = 1; r <= 3; ++r)
            for (const QString& c : columns)
                values.append(c == "DateMO" && r == 2 ? QStringLiteral("31.02.2018") : QString());
        answer = table(QJsonDocument(QJsonObject{{"fieldCount", int(columns.size())}, {"values", values}, {"rowCount", 3}})
                           .toJson(QJsonDocument::Compact));
    }

    const ExportResult r = WriteRegisterExport(*answer, {templ, path}, control);
    // Makes the folder writable again before the checks, since a failed check leaves the function
    // at once and the temporary folder must still be removable. In the other cases it has no
    // effect on the result.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(int(r.status), status);
    QVERIFY(r.path.isEmpty());
    // There is an error text exactly when the status is Failed. Having no rows and being cancelled
    // are results without a message.
    QCOMPARE(r.error.isEmpty(), status != int(ExportResult::Failed));
    // The path appears in the form the system uses, so the expected one is converted too. For a
    // missing template it is the template's path, otherwise the target's.
    if (errorNamesPath)
        QVERIFY2(r.error.contains(QDir::toNativeSeparators(failure == "missing template" ? templ : path)), qPrintable(r.error));
    if (failure == "missing template")
        QCOMPARE(r.error, "Ошибка при работе с excel файлом, возможно он открыть.\r\n" + QDir::toNativeSeparators(templ));
    // a failed save says its likely causes on the page, the message itself stays short
    QCOMPARE(!r.detail.isEmpty(), errorNamesPath && failure != "missing template");
    if (failure == "bad date")
        QVERIFY2(r.error.contains("31.02.2018") && r.error.contains("DateMO"), qPrintable(r.error));
    if (failure == "missing column")
        QVERIFY2(r.error.contains("Rekomend"), qPrintable(r.error));
    // After the flag is set at 256 there must be no further report, so the last number seen stays
    // 256.
    if (failure == "cancel midway")
        QCOMPARE(lastProgress, 256);

    // the earlier file is whole and nothing else was left in the folder
    QCOMPARE(ReadBytes(QDir(folder).filePath("список 14.12.2018.xls")), earlier);
    QStringList expected{"список 14.12.2018.xls"};
    QStringList present = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    present.sort();
    expected.sort();
    QCOMPARE(present, expected);
    // A missing target folder is an error and is not created by the export.
    QVERIFY(!QFile::exists(work.filePath("gone")));
    if (failure == "inside a file")
        QCOMPARE(ReadBytes(work.filePath("a-file")), QByteArray("a file"));
}

void TestReports::cancelOnWorkerThread()
{
    // the export runs off the calling thread; its progress callback comes from there, and a flag
    // set while it runs stops it before anything is written
    auto answer = generatedTable(RegisterColumns, 2000);
    QVERIFY(answer);
    const QString path = dir_.filePath("worker.xls");
    std::atomic<bool> cancel{false};
    std::atomic<int> calls{0};
    std::thread::id progressThread;
    ExportControl control;
    control.cancel = &cancel;
    control.progress = [&](int done, int) {
        // This is a plain variable written by the worker. Reading it below is allowed only because
        // join() comes first and orders the two accesses.
        progressThread = std::this_thread::get_id();
        ++calls;
        // The flag is set at 1024 of 2000 rows, so rows remain and the export has to notice it in
        // its loop.
        if (done >= 1024)
            cancel = true;
    };
    ExportResult r;
    std::thread worker([&] { r = WriteRegisterExport(*answer, {templatePath(ExportKind::Register), path}, control); });
    // Has to be read before join(), because a joined thread object returns an empty id and the
    // comparison below would fail.
    const std::thread::id workerId = worker.get_id();
    worker.join();
    QCOMPARE(int(r.status), int(ExportResult::Cancelled));
    QCOMPARE(progressThread, workerId);
    QCOMPARE(calls.load(), 5); // 0, 256, 512, 768, 1024
    QVERIFY(!QFile::exists(path));

    // the same answer without cancel, on a worker as well: every row is there
    cancel = false;
    // The old callback would set the flag again at 1024 and cancel this run too.
    control.progress = nullptr;
    std::thread again([&] { r = WriteRegisterExport(*answer, {templatePath(ExportKind::Register), path}, control); });
    again.join();
    QVERIFY2(r.saved(), qPrintable(r.error));
    QCOMPARE(r.rows, 2000);
    xls::XlsWorkbook book;
    QVERIFY(book.open(path));
    // 2000 rows and the header. This time the file is read with the program's own workbook class,
    // so only the last row is checked here.
    QCOMPARE(book.firstWorksheet()->usedRange().lastRow, 2001);
    // Sheet column 3 is Fam, after the row number and the hidden column, and "Fam2000" shows that
    // the last row of the answer reached the last row of the sheet.
    QCOMPARE(book.firstWorksheet()->value(2001, 3).text, QStringLiteral("Fam2000"));
}

void TestReports::rowLimit()
{
    // one row more than fits below the header: refused, nothing written
    const QString folder = dir_.filePath("limit");
    QVERIFY(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath("список НС и ПВ 14.12.2018.xls");
    const QStringList columns = {"SS", "Fam", "Im", "Ot", "Dr", "DateVkl"};
    auto over = generatedTable(columns, 65536);
    QVERIFY(over);
    ExportResult r = WritePrescriptionListUnique(*over, {templatePath(ExportKind::PrescriptionListUnique), path});
    QCOMPARE(int(r.status), int(ExportResult::Failed));
    // The message gives both the number of rows received and the number allowed, so that the user
    // knows by how much to narrow the selection.
    QVERIFY2(r.error.contains("65536") && r.error.contains("65535"), qPrintable(r.error));
    QVERIFY(QDir(folder).isEmpty());

    // the summary also keeps a row for its totals
    auto summaryOver = generatedTable({"MOName"}, 65534);
    r = WriteSummaryReport(*summaryOver, QDate(2018, 1, 1), QDate(2018, 1, 2),
                           {templatePath(ExportKind::SummaryReport), path});
    QCOMPARE(int(r.status), int(ExportResult::Failed));
    QVERIFY2(r.error.contains("65533"), qPrintable(r.error));
    QVERIFY(QDir(folder).isEmpty());

    // exactly as many as fit: the last one lands in the sheet's last row
    auto fits = generatedTable(columns, 65535);
    // The same path as in the first attempt is still free, because the refused exports left the
    // folder empty. The file therefore gets exactly this name and can be opened through path.
    r = WritePrescriptionListUnique(*fits, {templatePath(ExportKind::PrescriptionListUnique), path});
    QVERIFY2(r.saved(), qPrintable(r.error));
    xls::XlsWorkbook book;
    QVERIFY(book.open(path));
    // Row 1 is the header and rows 2 to 65536 hold the 65535 records, so the row number in column
    // 1 is one less than the sheet row.
    QCOMPARE(book.firstWorksheet()->usedRange().lastRow, 65536);
    QCOMPARE(book.firstWorksheet()->value(65536, 1).number, 65535.0);
    QCOMPARE(book.firstWorksheet()->value(65536, 2).text, QStringLiteral("SS65535"));
}

// The exports need no window, so a QCoreApplication is enough and the tests also run on a machine
// without a display.
QTEST_GUILESS_MAIN(TestReports)
#include "test_reports.moc"
