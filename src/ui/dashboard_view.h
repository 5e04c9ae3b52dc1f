#pragma once
// TDashboard: the dashboard of the "Статистика" page, below its period frame. "Показать
// диаграммы" asks the server for the period's patients of every MO (two list queries sent at
// once, the window's busy sign with "Отмена" while they wait), computes the figures
// (reports/dashboard_figures.h) and shows the line of totals and the three charts; hovering a
// bar or a point shows its figures; a click on a bar of the user's own MO opens the register
// list filtered to that category. "Сохранить диаграммы" writes the charts into the export
// folder: one PDF (A4 landscape, a page per chart) and a PNG per chart, under names no earlier
// file has.

#include "reports/dashboard_figures.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QStringList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QChartView;
class QLabel;
class QPushButton;
class QScrollArea;

namespace ketrilon {

class TPageHost;

class TDashboard : public QWidget
{
    Q_OBJECT
public:
    using PeriodFunction = std::function<std::pair<QDate, QDate>()>;
    TDashboard(TPageHost& host, PeriodFunction period, QWidget* parent);
    ~TDashboard() override { delete retired_.data(); }

    // The two buttons, for the page's row of buttons.
    QPushButton* ShowButton() const { return btnDashboard; }
    QPushButton* SaveButton() const { return btnSaveCharts; }
    QList<QWidget*> BusyControls() const;

    // "Показать диаграммы": the figures of the period, then the charts.
    QCoro::Task<> btnDashboardClick();
    // "Сохранить диаграммы": the saved files (the PDF first), or an empty list when nothing was
    // written (the reason is shown).
    QStringList SaveCharts();
    // On opening the page: no charts of an earlier period stay.
    void Clear();

    // The figures shown; none before the first answer.
    const std::optional<DashboardFigures>& Figures() const { return figures_; }

    // The names of the saved files: "диаграммы dd.mm.yyyy" with " (2)", " (3)"... when a file of
    // the day is there already; the PDF and the chart numbers' PNGs share the base.
    static QString SaveBaseName(const QDate& day, int attempt);

Q_SIGNALS:
    // The charts of a new answer are on the page (or the page says there is no data).
    void chartsShown();

private:
    void ShowFigures(const DashboardFigures& f);
    void SettleCharts();
    void ConnectCharts(const DashboardFigures& f);
    void OpenListCategory(int moIndex, int category);
    void SetState(const QString& text);
    // The charts of the last answer go (their deletion posted: after the next paint).
    void RetireOldCharts();

    TPageHost& host_;
    PeriodFunction period_;
    std::optional<DashboardFigures> figures_;
    qint64 ownMO_ = 0;
    QPushButton* btnDashboard;
    QPushButton* btnSaveCharts;
    QLabel* lblDashboardTotals;
    QLabel* lblDashboardState;
    QScrollArea* sbCharts;
    QList<QChartView*> charts_;
    QPointer<QWidget> retired_; // the charts of the last answer, until the next are painted
};

} // namespace ketrilon
