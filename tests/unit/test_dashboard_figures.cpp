// The dashboard's figures from rows of known dates: medians and percentiles, the categories of
// each MO, the months, the period's bounds, and the order of the charts.

#include "platform/rest/timelog.h"
#include "reports/dashboard_figures.h"
#include "schema/sql_table.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace ketrilon;

// Lets QtTest carry the type in a data column, where an empty optional stands for a figure that
// does not exist.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// The period includes both of its end days, as periodBounds checks to the second.
const QDate kBegin(2024, 1, 1);
const QDate kEnd(2024, 6, 30);
// Waiting days are counted up to this fixed day, not the clock's, so the figures stay the same
// whenever the test runs: a referral of 25 June waits 5 days, one of 1 May 60.
const QDate kToday(2024, 6, 30);

// Noon by default, well away from the midnights where the period begins and ends.
qint64 createdAt(const QDate& d, const QTime& t = QTime(12, 0))
{
    return rest::TimeLogFromFields(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

// A row: MO, referral, visit ("" stored as an empty text, a null QString as null), status (0: null).
QJsonObject row(qint64 mo, const QString& referral, const QString& visit, int status = 0,
                qint64 created = createdAt(QDate(2024, 3, 1)))
{
    QJsonObject o;
    o[QStringLiteral("mo")] = mo;
    // A null QString becomes a JSON null and an empty one stays an empty text. The fixture uses
    // both, since either must count as no date.
    o[QStringLiteral("DateMO")] = referral.isNull() ? QJsonValue() : QJsonValue(referral);
    o[QStringLiteral("DateKOD")] = visit.isNull() ? QJsonValue() : QJsonValue(visit);
    o[QStringLiteral("status")] = status == 0 ? QJsonValue() : QJsonValue(status);
    o[QStringLiteral("Created")] = created;
    return o;
}

// The rows go through the same JSON parser as in pageStatements. A fixture that does not parse
// ends the whole run, since no figure from it would mean anything.
std::unique_ptr<TSQLTable> table(const QJsonArray& rows)
{
    QString error;
    auto t = TSQLTable::Parse(QJsonDocument(rows).toJson(QJsonDocument::Compact), &error);
    if (!t)
        qFatal("fixture table: %s", qPrintable(error));
    return t;
}

const QString none; // null: no value

// The fixture register: MO 1 with an odd number of waits and every kind of patient, MO 2 with
// an even number, MO 3 with one patient, MO 4 with nobody who came (and a record entered the
// day after the period).
QJsonArray fixtureRows()
{
    // Fourteen rows, of which thirteen count: the last was created at midnight after the period's
    // end. Changing a row shifts the expected numbers in perMO_data, totalsAndOrder and months,
    // and the split in pagesGatherAsOne.
    return {
        row(1, QStringLiteral("2024-01-10"), QStringLiteral("2024-01-20")),          // 10 days
        row(1, QStringLiteral("2024-02-01"), QStringLiteral("2024-03-12T09:30:00")), // 40 days
        row(1, QStringLiteral("2024-03-01T15:00:00"), QStringLiteral("2024-03-06")), // 5 days
        row(1, QStringLiteral("2024-06-25"), none),                                  // waiting 5 days
        row(1, QStringLiteral("2024-05-01"), none),                                  // waiting 60 days
        row(1, QStringLiteral(""), QStringLiteral("")),                              // no referral date
        row(1, QStringLiteral("2024-04-10"), QStringLiteral("2024-04-01")),          // visit before referral
        row(1, QStringLiteral("2024-04-01"), none, 1),                               // refused, not come
        row(2, QStringLiteral("2024-01-01"), QStringLiteral("2024-01-03")),          // 2 days
        row(2, QStringLiteral("2024-01-01"), QStringLiteral("2024-01-09")),          // 8 days
        row(2, none, QStringLiteral("2024-02-02"), 2),                               // died after coming
        row(3, QStringLiteral("2024-05-01"), QStringLiteral("2024-06-14")),          // 44 days
        row(4, QStringLiteral("2024-06-29"), none),
        row(4, QStringLiteral("2024-01-01"), QStringLiteral("2024-01-02"), 0, createdAt(QDate(2024, 7, 1), QTime(0, 0))),
    };
}

// MO 4 is left out on purpose: its figures must then carry a name made from its number.
QMap<qint64, QString> names()
{
    return {{1, QStringLiteral("ГБУЗ ПЕРВАЯ")}, {2, QStringLiteral("ГБУЗ ВТОРАЯ")}, {3, QStringLiteral("ГБУЗ ТРЕТЬЯ")}};
}

using Segments = std::array<int, DashboardSegmentCount>;

} // namespace

// The alias is needed here: the comma in std::array<int, DashboardSegmentCount> would split the
// macro's argument in two.
Q_DECLARE_METATYPE(Segments)

class TestDashboardFigures : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void percentiles_data();
    void percentiles();
    void perMO_data();
    void perMO();
    void totalsAndOrder();
    void months();
    void periodBounds_data();
    void periodBounds();
    void emptyPeriod();
    void statement();
    void pagesGatherAsOne();
    void pageStatements_data();
    void pageStatements();
    void storedDates_data();
    void storedDates();
};

void TestDashboardFigures::percentiles_data()
{
    QTest::addColumn<QVector<int>>("values");
    QTest::addColumn<std::optional<double>>("median");
    QTest::addColumn<std::optional<double>>("p90");
    QTest::newRow("none") << QVector<int>{} << std::optional<double>() << std::optional<double>();
    QTest::newRow("one") << QVector<int>{7} << std::optional<double>(7) << std::optional<double>(7);
    // The percentile is interpolated between neighbours at position p * (n - 1) of the sorted
    // values. For 1 and 3 the 90th lies at 0.9, which gives 1 + 0.9 * 2 = 2.8.
    QTest::newRow("two") << QVector<int>{3, 1} << std::optional<double>(2) << std::optional<double>(2.8);
    // Sorted 5, 10, 40, position 1.8 gives 10 + 0.8 * 30 = 34. Without sorting, the median would
    // come out as 5.
    QTest::newRow("odd, unsorted") << QVector<int>{40, 5, 10} << std::optional<double>(10) << std::optional<double>(34);
    // Position 4.5 gives 5.5, position 8.1 gives 9 + 0.1 = 9.1.
    QTest::newRow("even, ten") << QVector<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1} << std::optional<double>(5.5)
                               << std::optional<double>(9.1);
    // Position 2.7 lies between the last 0 and 30: 0.7 * 30 = 21.
    QTest::newRow("ties") << QVector<int>{0, 0, 0, 30} << std::optional<double>(0) << std::optional<double>(21);
}

void TestDashboardFigures::percentiles()
{
    QFETCH(QVector<int>, values);
    QFETCH(std::optional<double>, median);
    QFETCH(std::optional<double>, p90);
    // Each call gets a list of its own, so the second result cannot depend on what the first call
    // did to its argument.
    QVector<int> a = values, b = values;
    const std::optional<double> m = Percentile(a, 0.5);
    const std::optional<double> p = Percentile(b, 0.9);
    // Presence is compared first, because reading an empty optional is undefined.
    QCOMPARE(bool(m), bool(median));
    QCOMPARE(bool(p), bool(p90));
    if (median) {
        // A tolerance, since interpolated values such as 2.8 have no exact binary form.
        QVERIFY2(qAbs(*m - *median) < 1e-9, qPrintable(QString::number(*m)));
        QVERIFY2(qAbs(*p - *p90) < 1e-9, qPrintable(QString::number(*p)));
    }
}

void TestDashboardFigures::perMO_data()
{
    QTest::addColumn<qint64>("mo");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("referred");
    QTest::addColumn<int>("came");
    QTest::addColumn<int>("withDays");
    QTest::addColumn<std::optional<double>>("median");
    QTest::addColumn<std::optional<double>>("p90");
    QTest::addColumn<int>("within30");
    QTest::addColumn<int>("visitBeforeReferral");
    QTest::addColumn<int>("noReferralDate");
    QTest::addColumn<int>("notCameRefusedOrDied");
    // came, waiting up to 30, over 30, refused, died, no referral date
    QTest::addColumn<Segments>("segments");
    // Four came, but the visit before its referral gives no days, which leaves 5, 10 and 40. Of
    // those, two are within 30. The segments add up to the 8 referred: 4 came, 1 waits 5 days, 1
    // waits 60, 1 refused, 1 has no referral date.
    QTest::newRow("odd count, every kind") << qint64(1) << QStringLiteral("ГБУЗ ПЕРВАЯ") << 8 << 4 << 3
                                           << std::optional<double>(10) << std::optional<double>(34) << 2 << 1 << 1 << 1
                                           << Segments{4, 1, 1, 1, 0, 1};
    // Waits of 2 and 8 days give a median of 5 and a 90th percentile of 2 + 0.9 * 6 = 7.4. The
    // patient who died after coming counts among those who came, yet stands in the segment of the
    // dead, so each patient is in one segment only.
    QTest::newRow("even count, died after coming") << qint64(2) << QStringLiteral("ГБУЗ ВТОРАЯ") << 3 << 3 << 2
                                                   << std::optional<double>(5) << std::optional<double>(7.4) << 2 << 0
                                                   << 1 << 0 << Segments{2, 0, 0, 0, 1, 0};
    QTest::newRow("one patient") << qint64(3) << QStringLiteral("ГБУЗ ТРЕТЬЯ") << 1 << 1 << 1 << std::optional<double>(44)
                                 << std::optional<double>(44) << 0 << 0 << 0 << 0 << Segments{1, 0, 0, 0, 0, 0};
    // Of two rows only one is in the period, and its patient has waited one day. With no waits to
    // measure, median and percentile are absent rather than 0.
    QTest::newRow("nobody came, name unknown, a record after the period")
        << qint64(4) << QStringLiteral("МО №4") << 1 << 0 << 0 << std::optional<double>() << std::optional<double>() << 0
        << 0 << 0 << 0 << Segments{0, 1, 0, 0, 0, 0};
}

void TestDashboardFigures::perMO()
{
    QFETCH(qint64, mo);
    const auto t = table(fixtureRows());
    const DashboardFigures f = ComputeDashboardFigures(*t, names(), kBegin, kEnd, kToday);
    // The pointer leads into f, so f has to outlive it. It is null for an MO without figures.
    const MOFigures* m = f.find(mo);
    QVERIFY(m);
    QTEST(m->name, "name");
    QTEST(m->referred, "referred");
    QTEST(m->came, "came");
    QTEST(m->days.count, "withDays");
    QTEST(m->days.median, "median");
    // Fetched by hand because the interpolated percentile needs a tolerance, while QTEST compares
    // the other values directly with the column of the given name.
    QFETCH(std::optional<double>, p90);
    QCOMPARE(bool(m->days.p90), bool(p90));
    if (p90)
        QVERIFY2(qAbs(*m->days.p90 - *p90) < 1e-9, qPrintable(QString::number(*m->days.p90)));
    QTEST(m->days.within30, "within30");
    QTEST(m->visitBeforeReferral, "visitBeforeReferral");
    QTEST(m->noReferralDate, "noReferralDate");
    QTEST(m->notCameRefusedOrDied, "notCameRefusedOrDied");
    QTEST(m->segments, "segments");
}

void TestDashboardFigures::totalsAndOrder()
{
    const auto t = table(fixtureRows());
    const DashboardFigures f = ComputeDashboardFigures(*t, names(), kBegin, kEnd, kToday);
    // 8 + 3 + 1 + 1 patients of the four MOs.
    QCOMPARE(f.referred, 13);
    QCOMPARE(f.came, 8);
    QCOMPARE(f.visitBeforeReferral, 1);
    QCOMPARE(f.noReferralDate, 2);
    QCOMPARE(f.waitingOver30, 1);
    // waits 2, 5, 8, 10, 40, 44: never a negative one
    QCOMPARE(f.days.count, 6);
    // Taken from all six waits, between 8 and 10. It cannot be derived from the medians of the
    // MOs, which are 10, 5 and 44.
    QCOMPARE(f.days.median, std::optional<double>(9));
    // 2, 5, 8 and 10 out of six. The visits without days are not in the divisor.
    QCOMPARE(f.shareWithin30(), std::optional<double>(4.0 / 6.0));
    QList<qint64> order;
    for (const MOFigures& m : f.mos)
        order << m.mo;
    // Medians of 44, 10 and 5, then the MO that has none.
    QCOMPARE(order, (QList<qint64>{3, 1, 2, 4})); // the longest median first, nobody came last
    QCOMPARE(DashboardTotalsText(f), QStringLiteral("Направлено: 13   Явились в ООД: 8   Медиана дней до явки: 9   "
                                                    "Явились в течение 30 дней: 67 %   Ожидают более 30 дней: 1   "
                                                    "Дата явки раньше направления: 1   Без даты направления: 2"));
}

void TestDashboardFigures::months()
{
    const auto t = table(fixtureRows());
    const DashboardFigures f = ComputeDashboardFigures(*t, names(), kBegin, kEnd, kToday);
    QCOMPARE(f.months.size(), 6);
    struct Expected { int referrals, visits, withDays, within30; };
    // A referral counts in the month of its date and a visit in its own month: the one referred on
    // 1 February and seen on 12 March adds to both. April's visit came before its referral, so it
    // counts as a visit but has no days.
    const Expected expected[6] = {{3, 3, 3, 3}, {1, 1, 0, 0}, {1, 2, 2, 1}, {2, 1, 0, 0}, {2, 0, 0, 0}, {2, 1, 1, 0}};
    for (int i = 0; i < 6; ++i) {
        const MonthFigures& m = f.months[i];
        QCOMPARE(m.month, QDate(2024, i + 1, 1));
        QCOMPARE(m.referrals, expected[i].referrals);
        QCOMPARE(m.visits, expected[i].visits);
        QCOMPARE(m.visitsWithDays, expected[i].withDays);
        QCOMPARE(m.visitsWithin30, expected[i].within30);
    }
    // No share at all rather than 0, as there is nothing to divide by.
    QCOMPARE(f.months[1].shareWithin30(), std::optional<double>()); // a visit without days only
    QCOMPARE(f.months[2].shareWithin30(), std::optional<double>(0.5));
    // a period from the middle of one month to the middle of another takes both months whole
    const DashboardFigures mid = ComputeDashboardFigures(*t, names(), QDate(2023, 12, 15), QDate(2024, 2, 3), kToday);
    // The months follow from the period, not from the rows: the fixture's records were all created
    // in March or later, so none of them counts here.
    QCOMPARE(mid.months.size(), 3);
    QCOMPARE(mid.months.front().month, QDate(2023, 12, 1));
    QCOMPARE(mid.months.back().month, QDate(2024, 2, 1));
}

void TestDashboardFigures::periodBounds_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<bool>("counted");
    QTest::newRow("the first day at midnight") << kBegin << QTime(0, 0) << true;
    QTest::newRow("the day before, 23:59:59") << kBegin.addDays(-1) << QTime(23, 59, 59) << false;
    QTest::newRow("the last day, 23:59:59") << kEnd << QTime(23, 59, 59) << true;
    QTest::newRow("the day after at midnight") << kEnd.addDays(1) << QTime(0, 0) << false;
}

void TestDashboardFigures::periodBounds()
{
    QFETCH(QDate, day);
    QFETCH(QTime, time);
    QFETCH(bool, counted);
    // Referral and visit are fixed, so only the time of creation decides whether the row counts.
    const auto t = table({row(7, QStringLiteral("2024-03-01"), QStringLiteral("2024-03-02"), 0, createdAt(day, time))});
    const DashboardFigures f = ComputeDashboardFigures(*t, {}, kBegin, kEnd, kToday);
    QCOMPARE(f.referred, counted ? 1 : 0);
    QCOMPARE(f.empty(), !counted);
}

void TestDashboardFigures::emptyPeriod()
{
    const auto t = table({});
    const DashboardFigures f = ComputeDashboardFigures(*t, names(), kBegin, kEnd, kToday);
    QVERIFY(f.empty());
    QVERIFY(f.mos.isEmpty());
    QVERIFY(!f.days.median);
    QVERIFY(!f.shareWithin30());
    QCOMPARE(f.months.size(), 6); // the axis of the period stays, with nothing on it
    // Figures without a value show a dash. The two remarks on visits before the referral and
    // missing referral dates, which totalsAndOrder expects at the end, are left out when their
    // counts are zero.
    QCOMPARE(DashboardTotalsText(f), QStringLiteral("Направлено: 0   Явились в ООД: 0   Медиана дней до явки: –   "
                                                    "Явились в течение 30 дней: –   Ожидают более 30 дней: 0"));
}

void TestDashboardFigures::statement()
{
    // every MO, the period as the summary report takes it (the last day to 23:59:59)
    const QString sql = DashboardStatement(QDate(2018, 1, 1), QDate(2018, 12, 14));
    QVERIFY2(!sql.contains(QStringLiteral("r.mo =")), qPrintable(sql));
    // BETWEEN includes both bounds, so the upper one must be the last second of the last day. With
    // its midnight, the records of that day would be lost.
    QVERIFY2(sql.contains(QStringLiteral("r.Created BETWEEN :(%1): AND :(%2):")
                              .arg(rest::TimeLogFromFields(2018, 1, 1, 0, 0, 0))
                              .arg(rest::TimeLogFromFields(2018, 12, 14, 23, 59, 59))),
             qPrintable(sql));
    QCOMPARE(DashboardTitle(QDate(2018, 1, 1), QDate(2018, 12, 14), QDate(2018, 12, 15)),
             QStringLiteral("Направленные в ООД с 01.01.2018 по 14.12.2018 (отчёт от 15.12.2018)"));
}

void TestDashboardFigures::pagesGatherAsOne()
{
    // the rows dealt out into pages in another order: the same figures as from one table
    const QJsonArray rows = fixtureRows();
    QJsonArray odd, even;
    // Walks backwards and deals by index, so the rows of MO 1 are split over both pages and
    // reversed.
    for (qsizetype i = rows.size() - 1; i >= 0; --i)
        (i % 2 ? odd : even).append(rows[i]);
    const auto whole = table(rows);
    const auto first = table(odd), second = table(even);
    const DashboardFigures one = ComputeDashboardFigures(*whole, names(), kBegin, kEnd, kToday);
    // Pages are added one by one, and Finish comes after the last. Medians of pages cannot be
    // merged: for MO 1 one page holds waits of 5 and 10, the other 40, while the median of all
    // three is 10.
    DashboardGatherer gather(kBegin, kEnd, kToday);
    gather.Add(*first);
    gather.Add(*second);
    const DashboardFigures paged = gather.Finish(names());
    QCOMPARE(DashboardTotalsText(paged), DashboardTotalsText(one));
    QCOMPARE(paged.mos.size(), one.mos.size());
    for (qsizetype i = 0; i < one.mos.size(); ++i) {
        QCOMPARE(paged.mos[i].mo, one.mos[i].mo);
        QCOMPARE(paged.mos[i].name, one.mos[i].name);
        QCOMPARE(paged.mos[i].segments, one.mos[i].segments);
        QCOMPARE(paged.mos[i].days.median, one.mos[i].days.median);
        QCOMPARE(paged.mos[i].days.p90, one.mos[i].days.p90);
    }
    for (qsizetype i = 0; i < one.months.size(); ++i) {
        QCOMPARE(paged.months[i].referrals, one.months[i].referrals);
        QCOMPARE(paged.months[i].visitsWithin30, one.months[i].visitsWithin30);
    }
}

void TestDashboardFigures::pageStatements_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<QStringList>("conditions"); // what each page adds to the whole statement
    // The answer to the query for the range: the names of two columns, then one row with the
    // smallest and the largest ID.
    const QByteArray head = R"({"fieldCount":2,"values":["a","b",)";
    // three units of the range a page, the last one unit
    QTest::newRow("four pages, the ends open, the last short") << head + R"(1,100],"rowCount":1})"
                                               << QStringList{QStringLiteral(" AND r.ID <= 30"),
                                                              QStringLiteral(" AND r.ID > 30 AND r.ID <= 60"),
                                                              QStringLiteral(" AND r.ID > 60 AND r.ID <= 90"),
                                                              QStringLiteral(" AND r.ID > 90")};
    // A page is three tenths of the range, rounded down, and the bounds are its multiples. Three
    // times this range does not fit in a signed 64-bit number, and neither does a fourth bound, so
    // the arithmetic must avoid both.
    QTest::newRow("IDs up to the largest") << head + R"(1,9223372036854775807],"rowCount":1})"
                                           << QStringList{QStringLiteral(" AND r.ID <= 2767011611056432742"),
                                                          QStringLiteral(" AND r.ID > 2767011611056432742 AND r.ID <= 5534023222112865484"),
                                                          QStringLiteral(" AND r.ID > 5534023222112865484 AND r.ID <= 8301034833169298226"),
                                                          QStringLiteral(" AND r.ID > 8301034833169298226")};
    // A table without rows has no smallest or largest ID. One statement without a condition then
    // does the whole work.
    QTest::newRow("an empty register: whole") << head + R"(null,null],"rowCount":1})" << QStringList{QString()};
    // 7 to 9 are three IDs, too few for four pages.
    QTest::newRow("fewer IDs than pages: whole") << head + R"(7,9],"rowCount":1})" << QStringList{QString()};
    QTest::newRow("no answer row: whole") << QByteArray(R"({"fieldCount":2,"values":["a","b"],"rowCount":0})")
                                          << QStringList{QString()};
}

void TestDashboardFigures::pageStatements()
{
    QFETCH(QByteArray, range);
    QFETCH(QStringList, conditions);
    const auto ids = TSQLTable::Parse(range);
    QVERIFY(ids);
    const QString whole = DashboardStatement(kBegin, kEnd);
    const QStringList pages = DashboardPageStatements(kBegin, kEnd, ids.get(), 4);
    // Compared before the loop, which uses the index of a page to look up its condition.
    QCOMPARE(pages.size(), conditions.size());
    // Each page is the whole statement with its condition at the end, so that statement must end
    // where a further AND can follow. Differences in blanks are ignored.
    for (qsizetype i = 0; i < pages.size(); ++i)
        QCOMPARE(pages[i].simplified(), (whole + conditions[i]).simplified());
}

void TestDashboardFigures::storedDates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("date"); // invalid: the text is no date
    QTest::newRow("plain") << QStringLiteral("2024-03-01") << QDate(2024, 3, 1);
    QTest::newRow("with a time") << QStringLiteral("2024-03-01T15:00:00") << QDate(2024, 3, 1);
    QTest::newRow("with a time after a space") << QStringLiteral("2024-03-01 15:00") << QDate(2024, 3, 1);
    QTest::newRow("leap day") << QStringLiteral("2024-02-29") << QDate(2024, 2, 29);
    // A year divisible by 100 is a leap year only if 400 divides it too: 2000 is one, 1900 below
    // is not.
    QTest::newRow("leap day of a 400th year") << QStringLiteral("2000-02-29") << QDate(2000, 2, 29);
    QTest::newRow("no leap day") << QStringLiteral("2023-02-29") << QDate();
    QTest::newRow("no leap day of a 100th year") << QStringLiteral("1900-02-29") << QDate();
    QTest::newRow("the 31st of a short month") << QStringLiteral("2024-04-31") << QDate();
    QTest::newRow("the last day of the year") << QStringLiteral("2024-12-31") << QDate(2024, 12, 31);
    QTest::newRow("month 13") << QStringLiteral("2024-13-01") << QDate();
    QTest::newRow("month 0") << QStringLiteral("2024-00-10") << QDate();
    QTest::newRow("day 0") << QStringLiteral("2024-01-00") << QDate();
    QTest::newRow("year 0") << QStringLiteral("0000-01-01") << QDate();
    QTest::newRow("year 1") << QStringLiteral("0001-01-01") << QDate(1, 1, 1);
    QTest::newRow("year 9999") << QStringLiteral("9999-12-31") << QDate(9999, 12, 31);
    // A real calendar day, but as a stored value it means that no date was entered, with or
    // without a time.
    QTest::newRow("the zero day") << QStringLiteral("1899-12-30") << QDate();
    QTest::newRow("the zero day with a time") << QStringLiteral("1899-12-30T10:00:00") << QDate();
    QTest::newRow("the day after the zero day") << QStringLiteral("1899-12-31") << QDate(1899, 12, 31);
    QTest::newRow("a letter among the digits") << QStringLiteral("20x4-01-01") << QDate();
    // Each position must be a digit: a lenient number conversion would read "+1" as 1.
    QTest::newRow("a sign among the digits") << QStringLiteral("2024-+1-01") << QDate();
    QTest::newRow("a time only") << QStringLiteral("T10:00:00") << QDate();
    // Eight digits without separators are a date as well.
    QTest::newRow("another form") << QStringLiteral("20240301") << QDate(2024, 3, 1);
    QTest::newRow("cut short") << QStringLiteral("2024-03-0") << QDate();
}

// A stored date text as a referral (the visit on a fixed day) and as a visit (the referral on a
// fixed day): its days when it is a date, no date otherwise.
void TestDashboardFigures::storedDates()
{
    QFETCH(QString, text);
    QFETCH(QDate, date);
    // The ends of the accepted range, so that no valid text gives a negative wait, which would be
    // left out of the days.
    const QDate lastDay(9999, 12, 31), firstDay(1, 1, 1);
    // The same text is tried in both roles, under MO 1 as the referral and under MO 2 as the
    // visit. Both rows have the default creation day, which is inside the period.
    const auto t = table({row(1, text, lastDay.toString(Qt::ISODate)), row(2, firstDay.toString(Qt::ISODate), text)});
    const DashboardFigures f = ComputeDashboardFigures(*t, names(), kBegin, kEnd, kToday);
    const MOFigures *asReferral = f.find(1), *asVisit = f.find(2);
    QVERIFY(asReferral && asVisit);
    QCOMPARE(asReferral->noReferralDate, date.isValid() ? 0 : 1);
    QCOMPARE(asVisit->came, date.isValid() ? 1 : 0);
    // With a single wait the median is that wait itself: for the text 9999-12-31 it is 0 days
    // here, and for 0001-01-01 it is 0 as a visit.
    QCOMPARE(asReferral->days.median, date.isValid() ? std::optional<double>(date.daysTo(lastDay)) : std::nullopt);
    QCOMPARE(asVisit->days.median, date.isValid() ? std::optional<double>(firstDay.daysTo(date)) : std::nullopt);
}

// Runs without a GUI application. The .moc file is included below because the class with Q_OBJECT
// is declared in this source, not in a header.
QTEST_GUILESS_MAIN(TestDashboardFigures)
#include "test_dashboard_figures.moc"
