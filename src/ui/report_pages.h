#pragma once
// The reporting pages: "Статистика" (the summary report by MO) and "Экспорт" (the register and
// the prescription lists), each with its period frame, its buttons and the progress of a
// running export.

#include "ui/page_host.h"

#include <functional>
#include <memory>

class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace ketrilon {

class ExportJob;

class TDashboard;
class TfrOP;
struct ExportOutcome;

// What the two pages share: an export run from a button of the page with its progress shown
// on the page ("rows written of rows received") and an "Отмена" that stops it.
class TReportPage : public TPage
{
    Q_OBJECT
public:
    TReportPage(TPageHost& host, const char* name, const QString& caption);
    ~TReportPage() override;

    // The export buttons: a running export (of either page) keeps them disabled.
    QList<QWidget*> BusyControls() const override { return exportControls_; }
    bool Exporting() const { return bool(job_); }

    using ExportFunction = std::function<QCoro::Task<ExportOutcome>(std::shared_ptr<ExportJob>)>;

    // The export runner: runs the export while the window goes on (the rest of the window
    // cannot start another one), shows its progress, then opens the saved workbook with the
    // desktop's spreadsheet program, or says "Данные отсутствуют", or shows why nothing was
    // written. A cancelled export says nothing.
    void RunExport(ExportFunction exportFunction);

    // Tests: called on the export's worker thread with each step of its progress.
    static void SetProgressHook(std::function<void(int written, int total)> hook);

protected:
    TfrOP* AddPeriodFrame(const char* name);
    // Adds the progress panel below what the page has so far (and, with `stretch`, the room
    // below it).
    void AddProgressPanel(bool stretch = true);
    // The period of the frame as the exports take it: an empty date is the zero date, as a
    // cleared date edit gives it.
    static QDate PeriodDate(const QDate& date);
    // The progress panel returns to its resting state (on opening the page).
    void ResetProgress();

    QList<QWidget*> exportControls_;

private:
    void ShowProgress();
    void ShowOutcome(const ExportOutcome& outcome);
    // The export's outcome, on the page: the file opened, or what went wrong said.
    void FinishExport(const ExportOutcome& outcome);

    std::shared_ptr<ExportJob> job_;
    QFrame* pnlProgress;
    QLabel* lblProgress;
    QProgressBar* pbProgress;
    QPushButton* btnProgressCancel;
    QTimer* progressTimer_;
};

class TStatisticsPage : public TReportPage
{
    Q_OBJECT
public:
    explicit TStatisticsPage(TPageHost& host);
    // The period selector's one choice (start-up).
    void Init();
    // On opening: the period from 1 January to today.
    void Prepare();

    // "Общий отчёт": the summary report over the frame's period.
    void btnStatRepClick();
    TDashboard* Dashboard() const { return dashboard_; }

private:
    TfrOP* frStatOP;
    QPushButton* btnStatRep;
    TDashboard* dashboard_;
};

class TExportPage : public TReportPage
{
    Q_OBJECT
public:
    explicit TExportPage(TPageHost& host);
    // The period selector's one choice and the categories (start-up).
    void Init();
    // On opening: the period from 1 January to today.
    void Prepare();

    // "Сформировать" (the mode is the category chosen) and the prescription-list buttons (the
    // mode is the button's tag: 7 the list, 9 the unique list), over the frame's period.
    void ExportByMode(int mode);

private:
    TfrOP* frExportOP;
    QFrame* pnlExportReg;
    QComboBox* cbbExportReg;
    QPushButton* btnExportReg;
    QFrame* pnlExportExcelNSPV;
    QPushButton* btnExportExcelNSPV;
    QFrame* pnlExportExcelNSPVUnik;
    QPushButton* btnExportExcelNSPVUnik;
};

} // namespace ketrilon
