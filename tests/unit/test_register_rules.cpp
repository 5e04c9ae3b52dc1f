// The register list's SQL texts, categories, colours, column widths and cursor rule.
#include "client/session.h"
#include "client/clock.h"
#include "register/grid_rules.h"
#include "register/register_list.h"
#include "register/search.h"
#include "schema/sql_table.h"
#include "register/sql_text.h"
#include "record/text_functions.h"

#include <QtTest>

using namespace ketrilon;

namespace {

// One list row as the server sends it, from the values that matter to the colours.
QByteArray listRow(int id, const char* dateMO, const char* dateKOD, int mo, int creator, const char* nazn, int status)
{
    // The numbers after each % set the filling order: every arg() call replaces the lowest marker
    // still present. The two dates go in together through one call, so a % in the first could not
    // be taken for a marker. The result is UTF-8, so "Ф" takes two bytes, which columnWidths()
    // relies on. The 17 keys stand in the order the list uses, so their positions serve as column
    // indexes.
    return QStringLiteral("{\"id\":%1,\"SS\":\"\",\"Fam\":\"Ф\",\"Im\":\"И\",\"Ot\":\"О\",\"Sex\":\"М\",\"Dr\":\"1950-01-01\","
                          "\"Region\":\"\",\"Locality\":\"\",\"DateMO\":\"%2\",\"DateKOD\":\"%3\",\"DSPred\":\"C18\","
                          "\"mo\":%4,\"MOCreator\":%5,\"DateLSLastNazn\":\"%6\",\"DateLSLastVipis\":\"\",\"status\":%7}")
        .arg(id).arg(QString::fromLatin1(dateMO), QString::fromLatin1(dateKOD)).arg(mo).arg(creator)
        .arg(QString::fromLatin1(nazn)).arg(status).toUtf8();
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the rows for the slot of the same name without the ending, and init() runs again before
// each row. Renaming one half of such a pair breaks the link between them.
class TestRegisterRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void fragments_data();
    void fragments();
    void periodCondition();
    void listStatements_data();
    void listStatements();
    void countQuery();
    void yearItems();
    void colours_data();
    void colours();
    void emptyListRowIsOverdue();
    void prescriptionColours();
    void titlesAndVersion();
    void columnWidths();
    void cursorRule_data();
    void cursorRule();
    void searchStatements_data();
    void searchStatements();
};

// Freezes the clock at 15 March 2018, 14:00. The 30-day boundary rows in colours_data() are
// counted back from this day, so moving it means recomputing their dates.
void TestRegisterRules::init()
{
    Clock::SetFixed(QDateTime(QDate(2018, 3, 15), QTime(14, 0)));
}

// Each row calls the function under test while the table is being built, and fragments() only
// compares the two texts. Blanks count too: several expected texts hold doubled or trailing blanks
// that the larger statements repeat.
void TestRegisterRules::fragments_data()
{
    QTest::addColumn<QString>("got");
    QTest::addColumn<QString>("expected");
    QTest::newRow("MO") << SqlMOCondition(15) << "r.mo = :(15):";
    // The shift adds up to 26 bits: 6 for seconds, 6 for minutes, 5 for hours, 5 for days and 4
    // for months. What is left above them is the year, masked to 12 bits. In SQLite + binds
    // tighter than >>, and >> and & bind tighter than =, so the text needs no brackets.
    QTest::newRow("year expression") << SqlYearExpression("r.Created", "2018") << "r.Created >> 6+6+5+5+4 & 4095  = 2018";
    QTest::newRow("add year") << SqlAddYearCondition(SqlMOCondition(15), "2018") << "r.mo = :(15): AND r.Created >> 6+6+5+5+4 & 4095  = 2018";
    QTest::newRow("all years") << SqlAddYearCondition(SqlMOCondition(15), "Все года") << "r.mo = :(15):";
    // With no condition before it, the year must come without a leading AND, or the WHERE built
    // from it would not parse.
    QTest::newRow("year on empty") << SqlAddYearCondition("", "2017") << "r.Created >> 6+6+5+5+4 & 4095  = 2017";
    QTest::newRow("where") << SqlWhereClause("r.mo = :(15):") << " WHERE r.mo = :(15):";
    QTest::newRow("where of blanks") << SqlWhereClause("   ") << "   ";
    QTest::newRow("append to no where") << SqlAppendCondition("select id  FROM Recs r ", "status = 1") << "select id  FROM Recs r  WHERE status = 1";
    QTest::newRow("append to where") << SqlAppendCondition("x WHERE a", "b") << "x WHERE a AND b";
    QTest::newRow("where inside a value") << SqlAppendCondition("select 'somewhere'", "b") << "select 'somewhere' AND b";
    QTest::newRow("append nothing") << SqlAppendCondition("x", "") << "x";
    QTest::newRow("date equals") << SqlDateEquals("DateNazn", QDateTime(QDate(2018, 1, 24), QTime(0, 0)))
                                 << " AND DateNazn = :('2018-01-24T00:00:00.000Z'): ";
    // A null date is compared with the empty string, not with NULL, because = NULL is never true
    // in SQL.
    QTest::newRow("no date") << SqlDateEquals("DateNazn", QDateTime()) << " AND DateNazn = \"\" ";
    QTest::newRow("order from empty") << SqlToggleOrder("", " ORDER BY r.id ?") << " ORDER BY r.id ASC";
    QTest::newRow("order from ASC") << SqlToggleOrder(" ORDER BY r.id ASC", " ORDER BY r.id ?") << " ORDER BY r.id DESC";
    QTest::newRow("order from DESC") << SqlToggleOrder(" ORDER BY r.id DESC", " ORDER BY r.id ?") << " ORDER BY r.id ASC";
    // Only the upper-case ASC counts as ascending. The lower-case text is treated as not
    // ascending, so the toggle gives ASC and not DESC.
    QTest::newRow("lower-case asc") << SqlToggleOrder(" order by r.id asc", " ORDER BY r.id ?") << " ORDER BY r.id ASC";
}

void TestRegisterRules::fragments()
{
    QFETCH(QString, got);
    QFETCH(QString, expected);
    QCOMPARE(got, expected);
}

// The packed value of 1 January 2018 is exactly 2018 << 26 = 135425687552, so month and day are
// counted from zero. The end of the same day adds (23 << 12) + (59 << 6) + 59 = 98043, which makes
// both ends of BETWEEN fall inside the day.
void TestRegisterRules::periodCondition()
{
    // one day: 00:00:00 to 23:59:59
    QCOMPARE(SqlPeriodCondition(QDate(2018, 1, 1), QDate(2018, 1, 1)),
             QStringLiteral("r.Created BETWEEN :(%1): AND :(%2):").arg(135425687552LL).arg(135425687552LL + (23 << 12) + (59 << 6) + 59));
}

void TestRegisterRules::listStatements_data()
{
    QTest::addColumn<QString>("year");
    QTest::addColumn<int>("category");
    QTest::addColumn<QString>("tail");
    // The tail starts with the last word of the joins, which the startsWith check in
    // listStatements() also covers, so the two checks overlap there. The doubled blank comes from
    // the joins ending in one and the WHERE clause starting with another.
    const QString base = "dp.id  WHERE r.mo = :(15):";
    QTest::newRow("all years, all") << "Все года" << 0 << base + " ORDER BY r.id ASC";
    QTest::newRow("no selection") << "Все года" << -1 << base + " ORDER BY r.id ASC";
    QTest::newRow("2018 visited") << "2018" << 1 << base + " AND r.Created >> 6+6+5+5+4 & 4095  = 2018 AND Date(DateKOD) is not null ORDER BY r.id ASC";
    QTest::newRow("2017 refused") << "2017" << 4 << base + " AND r.Created >> 6+6+5+5+4 & 4095  = 2017 AND status = 1 ORDER BY r.id ASC";
    // The test for a null status is needed because "not status in (1, 2)" gives null for it, which
    // would drop the record. A referral exactly 30 days old is still waiting, as >= shows. The
    // overdue row below uses <, so no record can meet both conditions.
    QTest::newRow("waiting") << "Все года" << 2 << base + " AND Date(DateKOD) is null AND Date(DateMO, '+30 day') >= date('now')  AND (status is null or not status in (1, 2)) ORDER BY r.id ASC";
    QTest::newRow("overdue") << "Все года" << 3 << base + " AND Date(DateKOD) is null AND Date(DateMO, '+30 day') < date('now')  AND (status is null or not status in (1, 2)) ORDER BY r.id ASC";
    QTest::newRow("died") << "Все года" << 5 << base + " AND status = 2 ORDER BY r.id ASC";
    QTest::newRow("refused or died, no visit") << "Все года" << 6 << base + " AND Date(DateKOD) is null AND status in (1, 2) ORDER BY r.id ASC";
    // A category outside 0 to 6 adds no condition, so 7 and -1 give the same statement as 0.
    QTest::newRow("unknown category") << "Все года" << 7 << base + " ORDER BY r.id ASC";
}

void TestRegisterRules::listStatements()
{
    QFETCH(QString, year);
    QFETCH(int, category);
    QFETCH(QString, tail);
    // the list page starts with the ascending order
    const QString orderBy = SqlToggleOrder(QString(), " ORDER BY r.id ?");
    // Toggling an empty order must give the same text as the constant, otherwise the page's
    // starting order and its first toggle would not fit together.
    QCOMPARE(orderBy, DefaultListOrderBy);
    const QString sql = RegisterListStatement(15, year, category, orderBy);
    QVERIFY(sql.startsWith("select r.id, ss, Fam, Im, Ot, Sex, Dr, r.Region, Locality, DateMO, DateKOD, dp.Code as DSPred, r.mo, "
                           "MOCreator, DateLSLastNazn, DateLSLastVipis, status  FROM Recs r INNER JOIN MO on r.MO = MO.ID "
                           "INNER JOIN Diagnose dp on r.DSPred = dp.id "));
    QVERIFY2(sql.endsWith(tail), qPrintable(sql));
    // the district filter quotes its text
    QVERIFY(RegisterListStatement(15, "Все года", 0, orderBy, 1, "O'R").contains("AND r.Region = 'O''R' "));
}

void TestRegisterRules::countQuery()
{
    // The category condition comes after the MO and period conditions and before GROUP BY. The
    // summary report embeds this same query once for each category, so a change here also changes
    // the expected text in test_reports.cpp.
    QCOMPARE(CategoryCountQuery(1, QDate(2018, 1, 1), QDate(2018, 1, 1), 15),
             QStringLiteral("select mo, Count(id) as cnt  FROM Recs r  WHERE r.mo = :(15): AND r.Created BETWEEN :(135425687552): AND :(%1): AND Date(DateKOD) is not null GROUP BY mo")
                 .arg(135425687552LL + (23 << 12) + (59 << 6) + 59));
}

void TestRegisterRules::yearItems()
{
    // The entry for all years comes first, then the years from 2015 up to the one passed in. For
    // 2017 the list still runs to 2018, which gives 1 + 4 = 5 entries.
    QCOMPARE(YearItems(2026), QStringList({"Все года", "2015", "2016", "2017", "2018", "2019", "2020", "2021", "2022", "2023", "2024", "2025", "2026"}));
    QCOMPARE(YearItems(2017).size(), 5); // never fewer than the years up to 2018
    QCOMPARE(FilterCategories().size(), 7);
    // The position in this list is the category number the SQL takes: index 3 is the overdue text,
    // and category 3 is the overdue condition in listStatements_data(). Reordering the titles
    // would make the filter select other records.
    QCOMPARE(FilterCategories()[3], QString("Не явившиеся в ООД после 30 дней"));
}

// The rows pin the order of the rules: died and refused come before a prescription, a prescription
// before a visit, and a visit before the age of the referral. Each row has one colour for the
// current line and another for the rest, and -1 stands for no colour.
void TestRegisterRules::colours_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("other");
    // today is 2018-03-15 14:00
    QTest::newRow("refused") << listRow(1, "2018-03-10", "2018-03-11", 15, 0, "2018-03-12", 1) << 3373284 << 6333684;
    QTest::newRow("died beats everything") << listRow(1, "2018-01-01", "2018-01-05", 15, 15, "2018-01-06", 2) << 6908265 << 8421504;
    QTest::newRow("prescribed") << listRow(1, "2018-01-01", "2018-01-05", 3, 0, "2018-01-06", 0) << 13133000 << 16422650;
    QTest::newRow("dispensary record visited") << listRow(1, "2018-01-01", "2018-01-05", 15, 0, "", 0) << 45042 << 8248575;
    QTest::newRow("created by the dispensary, visited") << listRow(1, "2018-01-01", "2018-01-05", 3, 15, "", 0) << 45042 << 8248575;
    QTest::newRow("visited") << listRow(1, "2018-01-01", "2018-01-05", 3, 0, "", 0) << 3328050 << 6617700;
    // 12 February plus 30 days is 14 March, one day before the fixed date, so the row is overdue.
    // The next row's 13 February plus 30 days is 15 March itself and is not.
    QTest::newRow("31 days: overdue") << listRow(1, "2018-02-12", "", 3, 0, "", 0) << 3289800 << 6579450;
    QTest::newRow("30 days: not overdue") << listRow(2, "2018-02-13", "", 3, 0, "", 0) << 12632256 << 15790320;
    QTest::newRow("no referral date: overdue") << listRow(1, "", "", 3, 0, "", 0) << 3289800 << 6579450;
    QTest::newRow("dispensary, 10 days") << listRow(1, "2018-03-05", "", 15, 0, "", 0) << 16711935 << 12615935;
    QTest::newRow("dispensary, 40 days") << listRow(1, "2018-02-03", "", 15, 0, "", 0) << 3289800 << 6579450;
    // Being created by the dispensary matters only once there is a visit. Without one the row gets
    // the plain colours, unlike the row two lines up, whose mo is 15. The id of 2 puts it on an
    // even line, which has a background of its own, while an odd line has none.
    QTest::newRow("created by dispensary, no visit") << listRow(2, "2018-03-05", "", 3, 15, "", 0) << 12632256 << 15790320;
    QTest::newRow("unmatched odd row") << listRow(1, "2018-03-05", "", 3, 0, "", 0) << 12632256 << -1;
}

void TestRegisterRules::colours()
{
    QFETCH(QByteArray, row);
    QFETCH(int, current);
    QFETCH(int, other);
    // the row under test stands at the position its "id" names
    const int at = TSQLTable::Parse("[" + row + "]")->GetAsInteger(1, 0);
    QByteArray rows = "[";
    for (int i = 1; i < at; ++i)
        rows += listRow(100 + i, "2018-03-14", "", 3, 0, "", 0) + ",";
    auto table = TSQLTable::Parse(rows + row + "]");
    QVERIFY(table);
    const QDateTime now = Clock::Now();
    // The colour is optional, and value_or(-1) turns a missing one into the -1 used in the data
    // rows.
    QCOMPARE(ListRowColour(table.get(), at, true, now).value_or(-1), current);
    QCOMPARE(ListRowColour(table.get(), at, false, now).value_or(-1), other);
}

void TestRegisterRules::emptyListRowIsOverdue()
{
    // With no rows, or no table at all, row 1 reads as one without a visit or a referral date. It
    // gets the same colour as the row with an empty DateMO in colours_data(), and the call must
    // not fail on the null pointer.
    auto empty = TSQLTable::Parse("{\"fieldCount\":17,\"values\":[\"id\",\"SS\",\"Fam\",\"Im\",\"Ot\",\"Sex\",\"Dr\",\"Region\","
                                  "\"Locality\",\"DateMO\",\"DateKOD\",\"DSPred\",\"mo\",\"MOCreator\",\"DateLSLastNazn\","
                                  "\"DateLSLastVipis\",\"status\"],\"rowCount\":0}");
    QCOMPARE(ListRowColour(empty.get(), 1, true, Clock::Now()).value_or(-1), 3289800);
    QCOMPARE(ListRowColour(nullptr, 1, true, Clock::Now()).value_or(-1), 3289800);
}

void TestRegisterRules::prescriptionColours()
{
    // The first prescription has an end date and is coloured, the second has an empty one and gets
    // no colour even as the current row. The expected numbers are the ones overdue rows get in the
    // main list.
    auto t = TSQLTable::Parse("[{\"ID\":1,\"Date(r.DateNazn)\":\"2018-02-05\",\"Date(r.DateOkon)\":\"2018-03-05\",\"Name\":\"X\"},"
                              "{\"ID\":2,\"Date(r.DateNazn)\":\"2018-02-05\",\"Date(r.DateOkon)\":\"\",\"Name\":\"Y\"}]");
    QCOMPARE(NaznRowColour(t.get(), 1, true).value_or(-1), 3289800);
    QCOMPARE(NaznRowColour(t.get(), 1, false).value_or(-1), 6579450);
    QVERIFY(!NaznRowColour(t.get(), 2, true));
}

void TestRegisterRules::titlesAndVersion()
{
    // There are 18 titles but 17 fields in a row. Index 11 is the preliminary diagnosis in the
    // titles and DSPred in the data, so both use the same zero-based position up to there.
    QCOMPARE(ListColumnTitles().size(), 18);
    QCOMPARE(ListColumnTitles()[11], QString("Диагноз предварительный"));
    // 2.4f widened to double is slightly more than 2.4, so the text must be rounded to two
    // decimals. The leading blank is part of the result.
    QCOMPARE(VersionText(double(2.4f)), QString(" v2.40"));
}

void TestRegisterRules::columnWidths()
{
    auto t = TSQLTable::Parse(QByteArray("[") + listRow(1, "2018-01-01", "", 3, 0, "", 0) + "]");
    const std::vector<int> w = ColumnWidths(*t, ListColumnDecls(), 1000);
    QCOMPARE(int(w.size()), 17);
    // Indexes 12 to 16 are mo, MOCreator, the two DateLSLast columns and status. They must stay in
    // the answer because the colour rules read from them, and a width of 0 hides them.
    for (int c : {12, 13, 14, 15, 16})
        QCOMPARE(w[size_t(c)], 0); // the helper columns are hidden
    QVERIFY(w[0] > 0 && w[2] > 0);
    // Widths should relate as 8 to 3, but each is a whole number. Losing less than one pixel on
    // w[0] and w[1] shifts the difference by less than 8 and 3, hence the tolerance of 8.
    QVERIFY(qAbs(w[1] * 3 - w[0] * 8) <= 8); // declared sizes 3 and 8
    // Fam holds "Ф": 2 bytes of UTF-8, the minimum mean
    QVERIFY(qAbs(w[2] * 3 - w[0] * 2) <= 3);
    // an empty table sizes every column from its name: all visible
    auto empty = TSQLTable::Parse("{\"fieldCount\":3,\"values\":[\"id\",\"mo\",\"status\"],\"rowCount\":0}");
    // The names have 2, 2 and 6 letters, 10 together, so 1100 pixels split into 220, 220 and 660.
    // Here mo and status get a width, although they are hidden as soon as there is a row.
    const std::vector<int> e = ColumnWidths(*empty, ListColumnDecls(), 1100);
    QCOMPARE(e, (std::vector<int>{220, 220, 660}));
}

// Action 0 goes to the last row. The other actions keep the remembered row, limited to 1 up to the
// row count: 5 of 3 gives 3, and 0 gives 1. With an empty list the result is still 1, not 0.
void TestRegisterRules::cursorRule_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("remembered");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("row");
    QTest::newRow("after an add: last row") << 0 << 3 << 11 << 11;
    QTest::newRow("edit of row 5 of 10 stays") << 1 << 5 << 10 << 5;
    QTest::newRow("shorter list: last row") << 2 << 5 << 3 << 3;
    QTest::newRow("deleted the only record") << 2 << 1 << 0 << 1;
    QTest::newRow("row 0 counts as 1") << 3 << 0 << 10 << 1;
    QTest::newRow("filter change keeps the row") << 5 << 4 << 7 << 4;
}

void TestRegisterRules::cursorRule()
{
    QFETCH(int, action);
    QFETCH(int, remembered);
    QFETCH(int, rows);
    QFETCH(int, row);
    QCOMPARE(CursorRowAfterReload(action, remembered, rows), row);
    QCOMPARE(CountText(rows), QStringLiteral("Кол-во записей: %1").arg(rows));
}

// A digit anywhere makes the text a search by SS with the part before the first blank. Otherwise
// up to three parts split at single blanks become fam, im and ot. Each value gets a % at its end,
// so it matches from the start of the field.
void TestRegisterRules::searchStatements_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("statement");
    const QString head = QStringLiteral("select id  FROM Recs r  WHERE ");
    const QString year2018 = QStringLiteral(" AND r.mo = :(15): AND r.Created >> 6+6+5+5+4 & 4095  = 2018");
    QTest::newRow("worked example") << "АБ ВГ" << "2018"
                                    << head + "fam like :('АБ%'): AND im like :('ВГ%'):" + year2018;
    QTest::newRow("one letter") << "А" << "2018" << head + "fam like :('А%'):" + year2018;
    QTest::newRow("three parts, the fourth ignored") << "АБ ВГ ДЕ ЖЗ" << "2018"
        << head + "fam like :('АБ%'): AND im like :('ВГ%'): AND ot like :('ДЕ%'):" + year2018;
    // Two blanks give an empty middle part, whose pattern is a lone %. The second word therefore
    // moves on to ot instead of im.
    QTest::newRow("doubled blank: an empty part") << "АБ  ВГ" << "2018"
        << head + "fam like :('АБ%'): AND im like :('%'): AND ot like :('ВГ%'):" + year2018;
    QTest::newRow("snils") << "123-45" << "2018" << head + "ss like :('123-45%'):" + year2018;
    QTest::newRow("a digit makes it a snils search") << "АБВ 12" << "2018" << head + "ss like :('АБВ%'):" + year2018;
    QTest::newRow("snils with a blank: the text before it") << "123-456-789 01" << "2018"
        << head + "ss like :('123-456-789%'):" + year2018;
    QTest::newRow("blanks around are stripped") << "  АБ  " << "2018" << head + "fam like :('АБ%'):" + year2018;
    QTest::newRow("all years: no year condition") << "АБ" << "Все года" << head + "fam like :('АБ%'): AND r.mo = :(15):";
    // The quote is doubled inside the literal, so the value is written as an opening quote, two
    // quotes for the one typed, the % and the closing quote.
    QTest::newRow("a quote stays inside its value") << "'" << "2018" << head + "fam like :('''%'):" + year2018;
    QTest::newRow("blanks only: nothing") << "   " << "2018" << QString();
    QTest::newRow("empty: nothing") << "" << "2018" << QString();
}

void TestRegisterRules::searchStatements()
{
    QFETCH(QString, typed);
    QFETCH(QString, year);
    QFETCH(QString, statement);
    QCOMPARE(SearchStatement(typed, 15, year), statement);
}

// Starts the tests with a QCoreApplication, so no display is needed. The include after it is
// required because a class with Q_OBJECT defined in a source file needs its generated code
// compiled into the same file.
QTEST_GUILESS_MAIN(TestRegisterRules)
#include "test_register_rules.moc"
