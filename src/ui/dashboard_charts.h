#pragma once
// The three charts of the dashboard, made from its figures: the time to the dispensary by MO,
// who is still waiting by MO, and the months of the period. The signed-in user's MO is marked
// in the MO charts (its name with "►", its bars in a darker shade).

#include "reports/dashboard_figures.h"

#include <QChart>
#include <QString>

namespace ketrilon {

// The caption of an MO in the charts: its name and, for the first chart, the patients behind
// its bars.
QString DashboardMOLabel(const MOFigures& m, bool own, bool withCount);

// The MOs from the top of a chart down; the bar series hold them in the opposite order (Qt
// draws the first category at the bottom), so that the worst is at the top.
QChart* MakeDaysChart(const DashboardFigures& f, qint64 ownMO);
QChart* MakeWaitingChart(const DashboardFigures& f, qint64 ownMO);
QChart* MakeMonthsChart(const DashboardFigures& f);

// The chart's category of the i-th MO of `f.mos` and back.
inline int DashboardCategoryIndex(const DashboardFigures& f, int moIndex) { return int(f.mos.size()) - 1 - moIndex; }
inline int DashboardMOIndex(const DashboardFigures& f, int categoryIndex) { return int(f.mos.size()) - 1 - categoryIndex; }

// What hovering shows.
QString DaysTooltip(const MOFigures& m);
QString SegmentTooltip(const MOFigures& m, DashboardSegment segment);
QString MonthTooltip(const MonthFigures& m);
QString MonthCaption(const QDate& month);

} // namespace ketrilon
