#pragma once
// The figures of the dashboard on the "Статистика" page: how fast the referred patients of the
// period reached the dispensary, per MO and per month, and who is still waiting. Computed from
// the rows of one list query (DashboardStatement) without widgets, so that a test gives it rows
// of known dates and a worker thread may run it.

#include <QDate>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>
#include <array>
#include <memory>
#include <optional>

namespace ketrilon {

class TSQLTable;

// The statement of the dashboard: every MO's patients entered in the period (the first day from
// 00:00:00, the last to 23:59:59), only the columns the figures read. Only the register table:
// an MO user may read it whole.
QString DashboardStatement(const QDate& begin, const QDate& end);
// The register's lowest and highest row ID (read from the primary key, at once).
QString DashboardIdRangeStatement();
// DashboardStatement split into `pages` statements by ranges of row ID, given the answer of
// DashboardIdRangeStatement: asked at once, the client reads one page while the server still
// writes the next, and never holds the whole answer. The first range is open below and the
// last above, so that every row is in exactly one page; the last page is a third the size of
// the others (what the client still has to read after the server's last answer is short). The
// statement whole when the register is empty or the range unknown.
QStringList DashboardPageStatements(const QDate& begin, const QDate& end, const TSQLTable* idRange, int pages);
// How many pages the dashboard asks for.
constexpr int DashboardPages = 4;
// The names of the MOs (one more list query, of the MO table).
QString DashboardMONamesStatement();

// Where a patient stands, as the register list's colours tell it: status first (refused, died),
// then the visit, then how long the patient has been waiting. A patient who has not come, is
// neither refused nor dead and has no referral date is waiting without a date.
enum class DashboardSegment { Came, WaitingUpTo30, WaitingOver30, Refused, Died, NoReferralDate };
constexpr int DashboardSegmentCount = 6;
// The register list's category (its filter's index) that shows the patients of a segment; the
// list has no category for patients without a referral date (-1).
int DashboardSegmentCategory(DashboardSegment segment);
QString DashboardSegmentCaption(DashboardSegment segment);
// The segment's colour as the list paints such a row (RGB).
quint32 DashboardSegmentRgb(DashboardSegment segment);

// The days from referral to visit of the patients who came, in one group.
struct DayFigures
{
    int count = 0;                 // patients who came with both dates, the visit not before
    std::optional<double> median;  // none without patients
    std::optional<double> p90;     // 90th percentile, linear between the ranks
    int within30 = 0;              // of `count`, the visits at most 30 days after the referral
};

struct MOFigures
{
    qint64 mo = 0;
    QString name;               // the MO's name, or "МО №<id>" when the MO table has none
    int referred = 0;           // patients of the MO entered in the period
    int came = 0;               // with a visit date (the list's category "Явившиеся в ООД")
    int visitBeforeReferral = 0; // visit dated before the referral: counted apart, no days
    int noReferralDate = 0;     // no referral date (no days)
    int notCameRefusedOrDied = 0; // not come and refused or dead
    DayFigures days;
    std::array<int, DashboardSegmentCount> segments{}; // by DashboardSegment
};

struct MonthFigures
{
    QDate month;           // the first day of the month
    int referrals = 0;     // referral dates in the month
    int visits = 0;        // visit dates in the month
    int visitsWithDays = 0; // of those, with a referral date not after the visit
    int visitsWithin30 = 0; // of those, at most 30 days after the referral
    // share of the month's visits with days that came within 30 days, 0..1; none without any
    std::optional<double> shareWithin30() const
    {
        if (visitsWithDays == 0)
            return std::nullopt;
        return double(visitsWithin30) / visitsWithDays;
    }
};

struct DashboardFigures
{
    QDate begin, end, today;
    int referred = 0;
    int came = 0;
    int visitBeforeReferral = 0;
    int noReferralDate = 0;
    int waitingOver30 = 0;     // not come, not refused or dead, referred more than 30 days ago
    DayFigures days;           // over all MOs
    QVector<MOFigures> mos;    // worst first: see SortWorstFirst
    QVector<MonthFigures> months; // every month of the period, in order

    bool empty() const { return referred == 0; }
    // share of the visits within 30 days, 0..1; none without visits
    std::optional<double> shareWithin30() const
    {
        if (days.count == 0)
            return std::nullopt;
        return double(days.within30) / days.count;
    }
    const MOFigures* find(qint64 mo) const;
};

// The median and the 90th percentile of `values` (sorted in place): the value at rank
// p·(n−1) of the sorted values, linear between its two neighbours.
std::optional<double> Percentile(QVector<int>& values, double p);

// The figures of the period from the rows of DashboardStatement (columns mo, DateMO, DateKOD,
// status, Created, read by name) and the MO names by ID. `today` decides who has waited more
// than 30 days, as the list's category does. Rows entered outside the period are left out;
// an empty date text counts as no date.
DashboardFigures ComputeDashboardFigures(const TSQLTable& rows, const QMap<qint64, QString>& moNames,
                                         const QDate& begin, const QDate& end, const QDate& today);

// The same figures gathered page by page, as the answers of DashboardStatement's pages come
// in: each page's rows are counted while the next page is still on its way, and its table may
// go at once. Finish() once, after the last page.
class DashboardGatherer
{
public:
    DashboardGatherer(const QDate& begin, const QDate& end, const QDate& today);
    ~DashboardGatherer();
    DashboardGatherer(const DashboardGatherer&) = delete;
    DashboardGatherer& operator=(const DashboardGatherer&) = delete;

    void Add(const TSQLTable& rows);
    DashboardFigures Finish(const QMap<qint64, QString>& moNames);

private:
    struct Columns;
    struct Slots;
    void addRow(const TSQLTable& rows, const Columns& c, int r);

    DashboardFigures f_;
    qint64 from_, to_; // the period as creation times
    qint64 today_;     // as a Julian day
    int firstMonth_ = 0; // the period's first month as year * 12 + month - 1
    std::unique_ptr<Slots> slots_;
};

// The order of the charts: the longest median first, then the longest 90th percentile, then
// the most patients; MOs without days after those with, by name.
void SortWorstFirst(QVector<MOFigures>& mos);

// The line of totals above the charts.
QString DashboardTotalsText(const DashboardFigures& f);
// "1,5" for days, "–" for none.
QString DaysText(const std::optional<double>& days);
QString ShareText(const std::optional<double>& share);
// The title of the saved charts: the period and the date of the report.
QString DashboardTitle(const QDate& begin, const QDate& end, const QDate& reportDate);

} // namespace ketrilon
