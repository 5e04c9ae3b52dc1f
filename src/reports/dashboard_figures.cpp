/*
 * Builds the dashboard's queries, reduces their rows to counts and waiting-time statistics, and
 * formats the results as Russian text. A gatherer takes one result table after another: it
 * resolves the columns by name, turns the stored dates into day numbers, and adds each accepted
 * row to its MO's slot, to the months of its dates and to the pooled list of days. Percentiles
 * need the complete lists, so they are computed only in Finish, which also names the MOs, adds up
 * the totals and sorts. Finish empties the gatherer, so it has to follow the last Add. The
 * one-table entry point runs the same gatherer, so both ways count by the same rules.
 */
#include "reports/dashboard_figures.h"

#include "platform/rest/iso8601.h"
#include "platform/rest/timelog.h"
#include "record/text_functions.h"
#include "register/sql_text.h"
#include "schema/sql_table.h"

#include <QHash>
#include <QLocale>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <vector>

namespace ketrilon {

namespace {

constexpr int kWaitDays = 30; // the list's "30 days after the referral"

// Reads `count` ASCII digits in place and gives -1 at the first other character, so "2x" is no
// number rather than 2. It does no bounds check: the caller has to make sure that from + count
// lies within the view.
int digits(QByteArrayView v, qsizetype from, qsizetype count)
{
    int n = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char c = v[i];
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// A stored date as the figures use it: its Julian day and its month (year * 12 + month - 1).
struct Day
{
    qint64 julian = 0;
    int month = 0;
};

// The Julian day of a day of the proleptic Gregorian calendar, as QDate::toJulianDay counts.
constexpr qint64 julianDay(const std::chrono::year_month_day& date)
{
    constexpr qint64 unixEpoch = 2440588; // 1970-01-01
    return unixEpoch + std::chrono::sys_days(date).time_since_epoch().count();
}

// Kept as a Julian day so that the fast path of storedDate compares two integers instead of
// building a QDate for each row.
const qint64 kZeroDay = rest::ZeroDay().toJulianDay();

// A stored date: none for null, an empty text, the zero day or a text that is no date. The
// stored form "YYYY-MM-DD..." is read in place, its digits straight into the day (tens of
// thousands of rows; QDate costs several times as much); any other form through the ISO 8601
// reader.
std::optional<Day> storedDate(const TSQLTable& t, int row, int col)
{
    // A negative column means the table has no such field; its date then counts as absent.
    if (col < 0 || t.IsNull(row, col))
        return std::nullopt;
    const QByteArrayView v = t.Utf8View(row, col);
    // The length test comes first, because the positions after it are read unchecked. "2024-03-15"
    // and "2024-03-15T10:20:00" both take this path; the time of day is ignored.
    if (v.size() >= 10 && v[4] == '-' && v[7] == '-' && (v.size() == 10 || v[10] == 'T' || v[10] == ' ')) {
        const int y = digits(v, 0, 4), m = digits(v, 5, 2), d = digits(v, 8, 2);
        // the calendar of std::chrono has a year 0, QDate's has none
        if (y <= 0 || m < 0 || d < 0)
            return std::nullopt;
        // The casts to unsigned need the negative results of digits() to be gone by now. A month
        // or day of 0, or 30 February, still gets this far and is turned away by ok().
        const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(unsigned(m)),
                                               std::chrono::day(unsigned(d))};
        if (!date.ok())
            return std::nullopt;
        const qint64 julian = julianDay(date);
        if (julian == kZeroDay)
            return std::nullopt;
        // Months become consecutive numbers, so a difference counts months across a year's end:
        // March 2024 is 2024 * 12 + 2 = 24290, and January 2025 is 24300, ten later.
        return Day{julian, y * 12 + m - 1};
    }
    QDate date;
    if (!v.isEmpty())
        date = rest::Iso8601ToDateTime(QString::fromUtf8(v)).date();
    if (!date.isValid() || date == rest::ZeroDay())
        return std::nullopt;
    return Day{date.toJulianDay(), date.year() * 12 + date.month() - 1};
}

// The order of the tests decides: a refused or dead patient stays in that segment even with a
// visit date, so the Came segment can be smaller than the `came` count. Exactly 30 days is still
// the shorter wait: referred on 1 March, a patient is in WaitingUpTo30 on 31 March and in
// WaitingOver30 from 1 April.
DashboardSegment segmentOf(const std::optional<Day>& referral, bool came, qint64 status, qint64 today)
{
    if (status == 1)
        return DashboardSegment::Refused;
    if (status == 2)
        return DashboardSegment::Died;
    if (came)
        return DashboardSegment::Came;
    if (!referral)
        return DashboardSegment::NoReferralDate;
    return referral->julian + kWaitDays < today ? DashboardSegment::WaitingOver30 : DashboardSegment::WaitingUpTo30;
}

// The days of one group, as they are gathered.
struct DayList
{
    QVector<int> days;
    // Sorts `days` as a side effect, through Percentile. An empty list gives zero counts and no
    // percentiles.
    DayFigures figures()
    {
        DayFigures f;
        f.count = int(days.size());
        f.within30 = int(std::count_if(days.begin(), days.end(), [](int d) { return d <= kWaitDays; }));
        f.median = Percentile(days, 0.5);
        f.p90 = Percentile(days, 0.9);
        return f;
    }
};

// Starts at the first day of the month of `begin`, so partly covered months are included: 15
// January to 10 March gives January, February and March. An invalid or reversed period gives no
// months, and monthOf then finds none for any date.
QVector<MonthFigures> monthsOf(const QDate& begin, const QDate& end)
{
    QVector<MonthFigures> months;
    if (!begin.isValid() || !end.isValid() || begin > end)
        return months;
    for (QDate m(begin.year(), begin.month(), 1); m <= end; m = m.addMonths(1)) {
        MonthFigures f;
        f.month = m;
        months.append(f);
    }
    return months;
}

// The month of `d` among `months`, whose first is `first` (year * 12 + month - 1).
MonthFigures* monthOf(QVector<MonthFigures>& months, int first, const Day& d)
{
    // With `first` at November 2023 (24286), a day in January 2024 (24288) gives index 2. Dates
    // before or after the period's months fall outside the range and give null. The pointer holds
    // only while the vector is not resized.
    const int i = d.month - first;
    return i >= 0 && i < months.size() ? &months[i] : nullptr;
}

} // namespace

// The column positions of one table, looked up once per table rather than once per row.
struct DashboardGatherer::Columns
{
    int mo, dateMO, dateKOD, status, created;
    explicit Columns(const TSQLTable& t)
        : mo(t.FieldIndex(u"mo")), dateMO(t.FieldIndex(u"DateMO")), dateKOD(t.FieldIndex(u"DateKOD")),
          status(t.FieldIndex(u"status")), created(t.FieldIndex(u"Created"))
    {
    }
};

QString DashboardStatement(const QDate& begin, const QDate& end)
{
    return SqlAppendCondition(QStringLiteral("select r.mo, r.DateMO, r.DateKOD, r.status, r.Created FROM Recs r "),
                              SqlPeriodCondition(begin, end));
}

QString DashboardIdRangeStatement()
{
    // one aggregate per SELECT: SQLite reads a lone min() or max() of the key from its end
    return QStringLiteral("select (select min(ID) FROM Recs), (select max(ID) FROM Recs)");
}

QStringList DashboardPageStatements(const QDate& begin, const QDate& end, const TSQLTable* idRange, int pages)
{
    const QString whole = DashboardStatement(begin, end);
    bool okMin = false, okMax = false;
    const qint64 first = idRange && idRange->RowCount() >= 1 ? idRange->GetAsInt64(1, 0, &okMin) : 0;
    const qint64 last = idRange && idRange->RowCount() >= 1 ? idRange->GetAsInt64(1, 1, &okMax) : 0;
    // The range is left whole unless it spans at least `pages` IDs. That makes each step longer
    // than one ID, so the bounds computed below rise from page to page and no range is empty by
    // construction.
    if (!okMin || !okMax || pages <= 1 || __int128(last) - first < pages)
        return {whole};
    // the first page open below and the last open above: a row added meanwhile is in one
    QStringList statements;
    qint64 after = 0;
    // the last page is a third of the others: what is left to read and count once the server
    // has answered them all is short
    const qint64 units = 3 * (pages - 1) + 1;
    // For IDs 1 to 1000 and four pages, units is 10 and the upper bounds are 300, 600 and 900; the
    // last page takes what is above 900. The ranges divide IDs, not rows, so gaps in the IDs make
    // the pages uneven.
    for (int p = 0; p < pages; ++p) {
        // in 128 bits: the register's IDs may lie anywhere in 64
        const qint64 upTo = qint64(first + (__int128(last) - first) * 3 * (p + 1) / units);
        // The lower bound is exclusive and the upper one inclusive, both at the same ID, so a row
        // on a boundary belongs to the earlier page only.
        QString condition = p == 0 ? QString() : QStringLiteral("r.ID > %1").arg(after);
        if (p < pages - 1)
            condition += (condition.isEmpty() ? QString() : QStringLiteral(" AND ")) + QStringLiteral("r.ID <= %1").arg(upTo);
        statements << SqlAppendCondition(whole, condition);
        after = upTo;
    }
    return statements;
}

QString DashboardMONamesStatement()
{
    return QStringLiteral("select ID, Name FROM MO");
}

// The numbers have to stay in step with the register list's filter; the enumerators' own order is
// not what is returned.
int DashboardSegmentCategory(DashboardSegment segment)
{
    switch (segment) {
    case DashboardSegment::Came: return 1;
    case DashboardSegment::WaitingUpTo30: return 2;
    case DashboardSegment::WaitingOver30: return 3;
    case DashboardSegment::Refused: return 4;
    case DashboardSegment::Died: return 5;
    case DashboardSegment::NoReferralDate: return -1;
    }
    return -1;
}

QString DashboardSegmentCaption(DashboardSegment segment)
{
    switch (segment) {
    case DashboardSegment::Came: return QStringLiteral("Явились");
    case DashboardSegment::WaitingUpTo30: return QStringLiteral("Ждут до 30 дн.");
    case DashboardSegment::WaitingOver30: return QStringLiteral("Ждут более 30 дн.");
    case DashboardSegment::Refused: return QStringLiteral("Отказ");
    case DashboardSegment::Died: return QStringLiteral("Умерли");
    case DashboardSegment::NoReferralDate: return QStringLiteral("Нет даты направления");
    }
    return {};
}

quint32 DashboardSegmentRgb(DashboardSegment segment)
{
    switch (segment) {
    case DashboardSegment::Came: return 0x64FA64;          // visited
    case DashboardSegment::WaitingUpTo30: return 0xC0C0C0; // no colour of its own in the list: silver
    case DashboardSegment::WaitingOver30: return 0xFA6464; // overdue
    case DashboardSegment::Refused: return 0xF4A460;       // refused treatment
    case DashboardSegment::Died: return 0x808080;          // died
    case DashboardSegment::NoReferralDate: return 0xE6E6FA;
    }
    return 0;
}

// The pointer refers into `mos` and is good only until that vector is changed or destroyed; null
// means that no row of this MO was counted.
const MOFigures* DashboardFigures::find(qint64 mo) const
{
    for (const MOFigures& m : mos)
        if (m.mo == mo)
            return &m;
    return nullptr;
}

// `p` has to lie in 0..1, or the ranks leave the list. For 3, 10, 20, 40 and p = 0.9 the rank is
// 2.7, so the result is 20 + 0.7 * (40 - 20) = 34; the median has rank 1.5 and is 15. A single
// value is its own percentile.
std::optional<double> Percentile(QVector<int>& values, double p)
{
    if (values.isEmpty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const double rank = p * double(values.size() - 1);
    const auto lo = qsizetype(std::floor(rank));
    const auto hi = qsizetype(std::ceil(rank));
    return values[lo] + (rank - double(lo)) * double(values[hi] - values[lo]);
}

// What has been gathered so far. `mos` and `days` run in parallel, and `index` maps an MO's ID to
// its position in both, so an entry may be added only to all three together.
struct DashboardGatherer::Slots
{
    QVector<MOFigures> mos;
    std::vector<DayList> days;
    QHash<qint64, int> index;
    DayList all;

    // Returns a position, not a reference, since adding another MO may move the vectors' elements.
    int slotOf(qint64 mo)
    {
        const auto it = index.constFind(mo);
        if (it != index.cend())
            return it.value();
        MOFigures m;
        m.mo = mo;
        mos.append(m);
        days.emplace_back();
        index.insert(mo, int(mos.size() - 1));
        return int(mos.size() - 1);
    }
};

// Both ends of the period are inclusive and are held in the form of the Created column, so that a
// row is tested by comparing integers.
DashboardGatherer::DashboardGatherer(const QDate& begin, const QDate& end, const QDate& today)
    : from_(rest::TimeLogFromDateTime(rest::MakeDateTime(begin))),
      to_(rest::TimeLogFromDateTime(rest::MakeDateTime(end, QTime(23, 59, 59)))), today_(today.toJulianDay()),
      slots_(std::make_unique<Slots>())
{
    f_.begin = begin;
    f_.end = end;
    f_.today = today;
    f_.months = monthsOf(begin, end);
    if (!f_.months.isEmpty())
        firstMonth_ = f_.months.front().month.year() * 12 + f_.months.front().month.month() - 1;
}

// Defined here because destroying the unique_ptr needs the complete Slots, which the header only
// declares.
DashboardGatherer::~DashboardGatherer() = default;

// The table's rows are numbered from 1. Nothing gathered refers back to the table afterwards.
void DashboardGatherer::Add(const TSQLTable& rows)
{
    const Columns c(rows);
    for (int r = 1; r <= rows.RowCount(); ++r)
        addRow(rows, c, r);
}

void DashboardGatherer::addRow(const TSQLTable& rows, const Columns& c, int r)
{
    // A table without a Created column is taken whole, with no check against the period.
    if (c.created >= 0) {
        const rest::TTimeLog created = rows.GetAsInt64(r, c.created);
        if (created < from_ || created > to_)
            return;
    }
    // The slot is found before the reference is taken; another slotOf call while `m` is in use
    // could leave it dangling.
    const int slot = slots_->slotOf(rows.GetAsInt64(r, c.mo));
    MOFigures& m = slots_->mos[slot];
    ++m.referred;
    const std::optional<Day> referral = storedDate(rows, r, c.dateMO);
    const std::optional<Day> visit = storedDate(rows, r, c.dateKOD);
    const qint64 status = c.status >= 0 ? rows.GetAsInt64(r, c.status) : 0;
    ++m.segments[size_t(segmentOf(referral, bool(visit), status, today_))];
    // Kept apart from the segments, because Refused and Died there also hold patients who did
    // come.
    if (!visit && (status == 1 || status == 2))
        ++m.notCameRefusedOrDied;
    if (visit)
        ++m.came;
    if (!referral)
        ++m.noReferralDate;
    // Months are counted by the referral's and the visit's own dates, not by the entry date. A
    // visit after the period's last month is therefore in no month, yet still counts in `came` and
    // in the waiting days.
    if (referral)
        if (MonthFigures* month = monthOf(f_.months, firstMonth_, *referral))
            ++month->referrals;
    MonthFigures* visitMonth = visit ? monthOf(f_.months, firstMonth_, *visit) : nullptr;
    if (visitMonth)
        ++visitMonth->visits;
    if (!visit || !referral)
        return;
    const qint64 days = visit->julian - referral->julian;
    // A visit before its referral would pull the median down with a negative wait. It remains in
    // `came` and in the month's visits, but not in the lists of days or in visitsWithDays. A visit
    // on the day of the referral is a valid wait of 0.
    if (days < 0) {
        ++m.visitBeforeReferral;
        return;
    }
    // The days go into the overall list too, since the median over all MOs cannot be derived from
    // the medians of each.
    slots_->days[size_t(slot)].days.append(int(days));
    slots_->all.days.append(int(days));
    if (visitMonth) {
        ++visitMonth->visitsWithDays;
        if (days <= kWaitDays)
            ++visitMonth->visitsWithin30;
    }
}

DashboardFigures DashboardGatherer::Finish(const QMap<qint64, QString>& moNames)
{
    // by ID, so that MOs of equal figures keep one order whatever order the pages came in
    std::vector<int> order(size_t(slots_->mos.size()));
    // Positions are sorted instead of the slots themselves, so that `mos` and `days` stay matched.
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [this](int a, int b) { return slots_->mos[a].mo < slots_->mos[b].mo; });
    for (const int i : order) {
        MOFigures& m = slots_->mos[i];
        m.name = moNames.value(m.mo, QStringLiteral("МО №%1").arg(m.mo));
        m.days = slots_->days[size_t(i)].figures();
        f_.referred += m.referred;
        f_.came += m.came;
        f_.visitBeforeReferral += m.visitBeforeReferral;
        f_.noReferralDate += m.noReferralDate;
        f_.waitingOver30 += m.segments[size_t(DashboardSegment::WaitingOver30)];
        f_.mos.append(m);
    }
    f_.days = slots_->all.figures();
    SortWorstFirst(f_.mos);
    // The fresh Slots drops the gathered days. f_ is moved out with its period and months, so
    // further rows need a new gatherer.
    slots_ = std::make_unique<Slots>();
    return std::move(f_);
}

DashboardFigures ComputeDashboardFigures(const TSQLTable& rows, const QMap<qint64, QString>& moNames,
                                         const QDate& begin, const QDate& end, const QDate& today)
{
    DashboardGatherer gather(begin, end, today);
    gather.Add(rows);
    return gather.Finish(moNames);
}

// An MO with a median of 20 comes before one with 12, and equal medians are decided by the 90th
// percentile. Reading b's percentile after testing only a's relies on median and p90 being set
// together, as DayList::figures does. MOs equal in all respects keep the order they came in.
void SortWorstFirst(QVector<MOFigures>& mos)
{
    std::stable_sort(mos.begin(), mos.end(), [](const MOFigures& a, const MOFigures& b) {
        if (bool(a.days.median) != bool(b.days.median))
            return bool(a.days.median);
        if (a.days.median && *a.days.median != *b.days.median)
            return *a.days.median > *b.days.median;
        if (a.days.p90 && *a.days.p90 != *b.days.p90)
            return *a.days.p90 > *b.days.p90;
        if (a.days.count != b.days.count)
            return a.days.count > b.days.count;
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
}

QString DaysText(const std::optional<double>& days)
{
    if (!days)
        return QStringLiteral("–");
    // Whole numbers lose the decimal: 12 gives "12" and 1.5 gives "1,5". One decimal is enough, as
    // percentiles of whole days at 0.5 and 0.9 fall on tenths.
    return QLocale(QLocale::Russian).toString(*days, 'f', std::floor(*days) == *days ? 0 : 1);
}

// The share is a fraction, shown as a whole percentage: 0.754 gives "75 %".
QString ShareText(const std::optional<double>& share)
{
    if (!share)
        return QStringLiteral("–");
    return QLocale(QLocale::Russian).toString(*share * 100.0, 'f', 0) + QStringLiteral(" %");
}

QString DashboardTotalsText(const DashboardFigures& f)
{
    const QLocale ru(QLocale::Russian);
    // The values go in through one arg() call, which does not search the inserted texts for
    // markers. Chained calls would scan the "%" that ShareText brings along.
    QString text = QStringLiteral("Направлено: %1   Явились в ООД: %2   Медиана дней до явки: %3   "
                                  "Явились в течение 30 дней: %4   Ожидают более 30 дней: %5")
                       .arg(ru.toString(f.referred), ru.toString(f.came), DaysText(f.days.median),
                            ShareText(f.shareWithin30()), ru.toString(f.waitingOver30));
    // The two counts of irregular dates appear only when there are any.
    if (f.visitBeforeReferral > 0)
        text += QStringLiteral("   Дата явки раньше направления: %1").arg(ru.toString(f.visitBeforeReferral));
    if (f.noReferralDate > 0)
        text += QStringLiteral("   Без даты направления: %1").arg(ru.toString(f.noReferralDate));
    return text;
}

QString DashboardTitle(const QDate& begin, const QDate& end, const QDate& reportDate)
{
    return QStringLiteral("Направленные в ООД с %1 по %2 (отчёт от %3)")
        .arg(DateText(false, rest::MakeDateTime(begin)), DateText(false, rest::MakeDateTime(end)),
             DateText(false, rest::MakeDateTime(reportDate)));
}

} // namespace ketrilon
