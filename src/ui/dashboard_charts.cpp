// The dashboard's charts.
#include "ui/dashboard_charts.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QCategoryAxis>
#include <QHorizontalBarSeries>
#include <QHorizontalStackedBarSeries>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QPen>
#include <QScatterSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace ketrilon {

namespace {

// Also the colour of the referrals line in MakeMonthsChart, so a change here shows in two charts.
const QColor kMedian(70, 130, 180);
const QColor kP90(176, 196, 222);
const QColor kLimit(200, 50, 50);

QString count(int n)
{
    return QLocale(QLocale::Russian).toString(n);
}

// The chart is returned without an owner; the caller has to put it into a view or scene, which
// then deletes it.
QChart* newChart(const QString& title)
{
    auto* chart = new QChart;
    // The chart takes its size from its view alone. Left to itself, a chart shown in its scene
    // takes its preferred size (or at least its minimum) and is laid out at it, every label
    // measured, before the view gives it its size; so it asks for no size of its own and counts
    // as sized: its first layout is at the view's size.
    chart->setMinimumSize(0, 0);
    chart->setAttribute(Qt::WA_Resized);
    chart->setTitle(title);
    QFont f = chart->titleFont();
    f.setPixelSize(16);
    f.setBold(true);
    chart->setTitleFont(f);
    chart->legend()->setAlignment(Qt::AlignTop);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setMargins(QMargins(4, 4, 4, 4));
    return chart;
}

QBarSet* barSet(const QString& caption, const QColor& colour)
{
    auto* set = new QBarSet(caption);
    set->setColor(colour);
    set->setBorderColor(colour.darker(115));
    // The shade that markOwn brings out by selecting a bar. darker(160) divides the brightness by
    // 1.6, so kMedian goes from 180 to about 112.
    set->setSelectedColor(colour.darker(160));
    return set;
}

// Walks the MOs backwards, as the loops filling the bar sets do; labels and bars match by position
// alone. With three MOs, f.mos[0] becomes category 2, the topmost.
QBarCategoryAxis* moAxis(const DashboardFigures& f, qint64 ownMO, bool withCount)
{
    QStringList labels;
    for (int i = int(f.mos.size()) - 1; i >= 0; --i)
        labels << DashboardMOLabel(f.mos[i], f.mos[i].mo == ownMO, withCount);
    auto* axis = new QBarCategoryAxis;
    axis->append(labels);
    QFont font = axis->labelsFont();
    font.setPixelSize(11);
    axis->setLabelsFont(font);
    return axis;
}

// Marks the bars of the user's MO in every set.
void markOwn(const DashboardFigures& f, qint64 ownMO, const QList<QBarSet*>& sets)
{
    // Goes through DashboardCategoryIndex because the sets are filled in reverse: of three MOs,
    // the first has bar 2. If the user's MO is not in the figures, no bar is marked.
    for (int i = 0; i < f.mos.size(); ++i)
        if (f.mos[i].mo == ownMO)
            for (QBarSet* s : sets)
                s->selectBar(DashboardCategoryIndex(f, i));
}

// Upper end of a value axis: 8 % of headroom, then rounded up to a whole multiple of the value's
// power of ten. For 87 the step is 10, and 93.96 becomes 100; for 250 the step is 100, and 270
// becomes 300. Zero and below have no usable logarithm and get 10.
double niceTop(double value)
{
    if (value <= 0)
        return 10;
    const double step = std::pow(10.0, std::floor(std::log10(value)));
    return std::ceil(value * 1.08 / step) * step;
}

} // namespace

QString DashboardMOLabel(const MOFigures& m, bool own, bool withCount)
{
    QString label = m.name;
    // A name of 40 characters stays whole; one of 41 becomes 39 and an ellipsis. The mark and the
    // count are added afterwards, so they are never cut off, though the label may then exceed 40.
    if (label.size() > 40)
        label = label.left(39) + QChar(0x2026);
    if (own)
        label = QStringLiteral("► ") + label;
    if (withCount)
        label += QStringLiteral(" (%1)").arg(count(m.days.count));
    return label;
}

QString DaysTooltip(const MOFigures& m)
{
    // All values go in through a single arg call, so a percent sign followed by a digit in an MO's
    // name is not taken for a placeholder.
    QString text = QStringLiteral("%1\nМедиана: %2 дн.\n90-й процентиль: %3 дн.\nЯвились (с датами направления и явки): %4\n"
                                  "Из них в течение 30 дней: %5")
                       .arg(m.name, DaysText(m.days.median), DaysText(m.days.p90), count(m.days.count),
                            count(m.days.within30));
    if (m.visitBeforeReferral > 0)
        text += QStringLiteral("\nДата явки раньше направления: %1").arg(count(m.visitBeforeReferral));
    if (m.noReferralDate > 0)
        text += QStringLiteral("\nБез даты направления: %1").arg(count(m.noReferralDate));
    return text;
}

QString SegmentTooltip(const MOFigures& m, DashboardSegment segment)
{
    QString text = QStringLiteral("%1\n%2: %3 из %4").arg(m.name, DashboardSegmentCaption(segment),
                                                         count(m.segments[size_t(segment)]), count(m.referred));
    // One figure covers refusals and deaths together, and it appears in both tooltips; the two
    // must not be added up.
    if ((segment == DashboardSegment::Refused || segment == DashboardSegment::Died) && m.notCameRefusedOrDied > 0)
        text += QStringLiteral("\nНе явились в ООД в связи с отказом/смертью: %1").arg(count(m.notCameRefusedOrDied));
    return text;
}

// The standalone form gives the nominative, as Russian needs for a month without a day. The year
// keeps captions distinct over a long period, since a category axis needs unique labels.
QString MonthCaption(const QDate& month)
{
    return QLocale(QLocale::Russian).standaloneMonthName(month.month(), QLocale::ShortFormat) + QLatin1Char(' ') +
           QString::number(month.year());
}

QString MonthTooltip(const MonthFigures& m)
{
    return QStringLiteral("%1\nНаправлено: %2\nЯвились: %3\nЯвились в течение 30 дней: %4")
        .arg(QLocale(QLocale::Russian).standaloneMonthName(m.month.month()) + QLatin1Char(' ') + QString::number(m.month.year()),
             count(m.referrals), count(m.visits),
             ShareText(m.shareWithin30()));
}

QChart* MakeDaysChart(const DashboardFigures& f, qint64 ownMO)
{
    QChart* chart = newChart(QStringLiteral("Дней от направления до явки в ООД"));
    auto* median = barSet(QStringLiteral("Медиана"), kMedian);
    auto* p90 = barSet(QStringLiteral("90-й процентиль"), kP90);
    // Starts at 30 so that the limit line fits even when the values are small; the axis then ends
    // at niceTop(30) = 40.
    double top = 30;
    for (int i = int(f.mos.size()) - 1; i >= 0; --i) {
        const DayFigures& d = f.mos[i].days;
        // A missing median or percentile still gets a bar of length zero; skipping it would shift
        // the later bars against their labels.
        median->append(d.median.value_or(0));
        p90->append(d.p90.value_or(0));
        top = std::max(top, d.p90.value_or(0));
    }
    markOwn(f, ownMO, {median, p90});
    auto* series = new QHorizontalBarSeries;
    series->setObjectName(QStringLiteral("daysSeries"));
    // Sets stack upwards within a category, so the median, added second, lies above the
    // percentile.
    series->append(p90);
    series->append(median);
    series->setBarWidth(0.8);
    // Added before the limit line: TDashboard::ConnectCharts takes the chart's first series for
    // the bars.
    chart->addSeries(series);
    auto* categories = moAxis(f, ownMO, true);
    // An axis has to be in the chart before a series can be attached to it.
    chart->addAxis(categories, Qt::AlignLeft);
    series->attachAxis(categories);
    auto* days = new QValueAxis;
    days->setRange(0, niceTop(top));
    days->setLabelFormat(QStringLiteral("%d"));
    days->setTitleText(QStringLiteral("дней"));
    chart->addAxis(days, Qt::AlignBottom);
    series->attachAxis(days);

    // the 30-day line across the bars
    auto* limit = new QLineSeries;
    limit->setName(QStringLiteral("30 дней"));
    QPen pen(kLimit);
    pen.setWidth(2);
    pen.setStyle(Qt::DashLine);
    limit->setPen(pen);
    // Category i covers i - 0.5 to i + 0.5, so for three MOs the line runs from -0.5 to 2.5, past
    // the outer bars' edges.
    limit->append(30, -0.5);
    limit->append(30, double(f.mos.size()) - 0.5);
    chart->addSeries(limit);
    // The line needs numeric heights, which the category axis does not offer; this hidden axis
    // supplies them over the same span. Sharing the days axis keeps the line at 30 on the bars'
    // scale.
    auto* rows = new QValueAxis;
    rows->setRange(-0.5, double(f.mos.size()) - 0.5);
    rows->setVisible(false);
    chart->addAxis(rows, Qt::AlignRight);
    limit->attachAxis(days);
    limit->attachAxis(rows);
    return chart;
}

QChart* MakeWaitingChart(const DashboardFigures& f, qint64 ownMO)
{
    QChart* chart = newChart(QStringLiteral("Кто явился и кто ещё ожидает"));
    auto* series = new QHorizontalStackedBarSeries;
    series->setObjectName(QStringLiteral("waitingSeries"));
    QList<QBarSet*> sets;
    int top = 1;
    // One set per segment, in the order of the enum: ConnectCharts turns a set's position back
    // into a DashboardSegment.
    for (int s = 0; s < DashboardSegmentCount; ++s) {
        const auto segment = DashboardSegment(s);
        auto* set = barSet(DashboardSegmentCaption(segment), QColor::fromRgb(DashboardSegmentRgb(segment)));
        for (int i = int(f.mos.size()) - 1; i >= 0; --i)
            set->append(f.mos[i].segments[size_t(s)]);
        sets << set;
    }
    for (const MOFigures& m : f.mos)
        top = std::max(top, m.referred);
    markOwn(f, ownMO, sets);
    series->append(sets);
    series->setBarWidth(0.8);
    chart->addSeries(series);
    auto* categories = moAxis(f, ownMO, false);
    chart->addAxis(categories, Qt::AlignLeft);
    series->attachAxis(categories);
    auto* patients = new QValueAxis;
    patients->setRange(0, niceTop(top));
    patients->setLabelFormat(QStringLiteral("%d"));
    patients->setTitleText(QStringLiteral("пациентов"));
    chart->addAxis(patients, Qt::AlignBottom);
    series->attachAxis(patients);
    // a segment nobody is in takes no room in the legend
    const QList<QLegendMarker*> markers = chart->legend()->markers(series);
    for (int s = 0; s < DashboardSegmentCount && s < markers.size(); ++s) {
        bool any = false;
        for (const MOFigures& m : f.mos)
            any = any || m.segments[size_t(s)] > 0;
        markers[s]->setVisible(any);
    }
    return chart;
}

QChart* MakeMonthsChart(const DashboardFigures& f)
{
    QChart* chart = newChart(QStringLiteral("По месяцам: направлено, явились и доля явок в течение 30 дней"));
    auto* referrals = new QLineSeries;
    referrals->setObjectName(QStringLiteral("referralsSeries"));
    referrals->setName(QStringLiteral("Направлено"));
    referrals->setColor(kMedian);
    auto* visits = new QLineSeries;
    visits->setObjectName(QStringLiteral("visitsSeries"));
    visits->setName(QStringLiteral("Явились"));
    visits->setColor(QColor(50, 160, 50));
    auto* share = new QLineSeries;
    share->setObjectName(QStringLiteral("shareSeries"));
    share->setName(QStringLiteral("Доля явок в течение 30 дней, %"));
    QPen sharePen(QColor(230, 120, 30));
    sharePen.setWidth(2);
    sharePen.setStyle(Qt::DashLine);
    share->setPen(sharePen);
    // a caption under every month, or under every k-th of a long period (at most 12)
    auto* months = new QCategoryAxis;
    months->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    months->setStartValue(-0.5);
    months->setRange(-0.5, double(f.months.size()) - 0.5);
    // Division rounded up: 12 months give 1, 13 give 2, and 30 give 3, which makes ten captions.
    const int every = std::max(1, int((f.months.size() + 11) / 12));
    int top = 1;
    for (int i = 0; i < f.months.size(); ++i) {
        const MonthFigures& m = f.months[i];
        if (i % every == 0)
            months->append(MonthCaption(m.month), i);
        referrals->append(i, m.referrals);
        visits->append(i, m.visits);
        // A month without a share gets no point rather than a zero, and the line joins its
        // neighbours. Since x stays the month's index, the hover handler still finds the right
        // month by rounding it.
        if (const auto s = m.shareWithin30())
            share->append(i, *s * 100.0);
        top = std::max({top, m.referrals, m.visits});
    }
    for (QLineSeries* s : {referrals, visits, share}) {
        // With a single month there is no line to draw, and only the points show the figures.
        s->setPointsVisible(true);
        chart->addSeries(s);
    }
    chart->addAxis(months, Qt::AlignBottom);
    auto* patients = new QValueAxis;
    patients->setRange(0, niceTop(top));
    patients->setLabelFormat(QStringLiteral("%d"));
    patients->setTitleText(QStringLiteral("пациентов"));
    chart->addAxis(patients, Qt::AlignLeft);
    auto* percent = new QValueAxis;
    percent->setRange(0, 100);
    percent->setLabelFormat(QStringLiteral("%d %%"));
    chart->addAxis(percent, Qt::AlignRight);
    for (QLineSeries* s : {referrals, visits, share})
        s->attachAxis(months);
    // The counts share the left axis, while the share, already multiplied by 100, is read off the
    // fixed 0 to 100 scale on the right.
    referrals->attachAxis(patients);
    visits->attachAxis(patients);
    share->attachAxis(percent);
    return chart;
}

} // namespace ketrilon
