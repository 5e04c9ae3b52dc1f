// The statistics and export pages.
#include "ui/report_pages.h"

#include "client/session.h"
#include "client/settings.h"
#include "platform/rest/iso8601.h"
#include "register/register_list.h"
#include "reports/export_job.h"
#include "ui/dashboard_view.h"
#include "ui/date_edit.h"
#include "ui/execute_file.h"
#include "ui/frames.h"
#include "ui/message_dialog.h"
#include "ui/widgets.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace ketrilon {

namespace {

// Runs the exports started from the two report pages and shows how far each has got. A click reads
// the period from the page's own frame, wraps the export call in a lambda and passes it to
// RunExport(), which creates the job, starts a polling timer and gives the task to the host. The
// timer keeps reading the job's counters into the progress panel until FinishExport() drops the
// job and reports the result. The state behind all this is job_, non-null from RunExport() to
// FinishExport(); the panel must have been built before either is called.
std::function<void(int, int)>& progressHook()
{
    static std::function<void(int, int)> hook;
    return hook;
}

// Clears the list before adding the one entry, so calling Init() again does not leave a duplicate.
void initSelector(TfrOP* f)
{
    f->cbbOPSelector->clear();
    f->cbbOPSelector->addItem(QStringLiteral("ПО ДАТЕ ВВОДА ЗАПИСИ"));
    f->cbbOPSelector->setCurrentIndex(0);
}

// Formats a row count with Russian digit grouping, so 12345 is shown with a gap after the 12.
QString rows(int n)
{
    return QLocale(QLocale::Russian).toString(n);
}

// A row of the page: a panel of its own (named as the system names it) holding `widgets`.
QFrame* pageRow(QWidget* page, QBoxLayout* l, const char* name, const QList<QWidget*>& widgets)
{
    // The widgets come in with some other parent and are moved under the row, which from then on
    // owns them and hides or shows them as one; TExportPage relies on this to hide a whole row.
    auto* row = new QFrame(page);
    row->setObjectName(QLatin1String(name));
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(12, 6, 12, 6);
    rl->setSpacing(12);
    for (QWidget* w : widgets) {
        w->setParent(row);
        rl->addWidget(w);
    }
    // The trailing stretch takes up the spare width, so the widgets stay together at the left.
    rl->addStretch(1);
    l->addWidget(row);
    return row;
}

QPushButton* reportButton(const QString& caption, const char* name, QWidget* page)
{
    QPushButton* b = BarButton(caption, name, page, 21);
    b->setMinimumHeight(50);
    // The rule is appended to the style BarButton() has set, since setStyleSheet() alone would
    // replace it.
    b->setStyleSheet(b->styleSheet() + QStringLiteral("QPushButton { border: 1px solid #B4B4B4; padding: 0 24px; }"));
    return b;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TReportPage

TReportPage::TReportPage(TPageHost& host, const char* name, const QString& caption) : TPage(host, name, caption)
{
    // AddPeriodFrame(), AddProgressPanel() and the derived constructors cast layout() to
    // QBoxLayout without a check, so the page's layout must stay a box layout.
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(100);
    connect(progressTimer_, &QTimer::timeout, this, &TReportPage::ShowProgress);
}

// Only cancels, without waiting for the export to stop. The job is shared with the running task,
// so it outlives the page for as long as the task holds it.
TReportPage::~TReportPage()
{
    // a page that goes away leaves nothing running behind it
    if (job_)
        job_->Cancel();
}

void TReportPage::SetProgressHook(std::function<void(int, int)> hook)
{
    progressHook() = std::move(hook);
}

TfrOP* TReportPage::AddPeriodFrame(const char* name)
{
    auto* f = new TfrOP(this);
    f->setObjectName(QLatin1String(name));
    f->setMaximumWidth(990);
    static_cast<QBoxLayout*>(layout())->addWidget(f, 0, Qt::AlignLeft);
    return f;
}

// Builds the panel hidden and appends it to the page, so the place of this call in a derived
// constructor decides where the panel sits. The other progress methods use its widgets unchecked,
// so each page has to call it once while being constructed.
void TReportPage::AddProgressPanel(bool stretch)
{
    auto* l = static_cast<QBoxLayout*>(layout());
    pnlProgress = new QFrame(this);
    pnlProgress->setObjectName(QStringLiteral("pnlProgress"));
    pnlProgress->setAttribute(Qt::WA_StyledBackground, true);
    // The #pnlProgress selector keeps the border and background on the panel itself; a plain
    // QFrame rule would also reach the label inside it, because QLabel is a QFrame.
    pnlProgress->setStyleSheet(QStringLiteral("QFrame#pnlProgress { background-color: #F5F5F5; border: 1px solid #C8C8C8; }"));
    pnlProgress->setMaximumWidth(990);
    auto* pl = new QHBoxLayout(pnlProgress);
    pl->setContentsMargins(16, 8, 8, 8);
    pl->setSpacing(16);
    auto* texts = new QVBoxLayout;
    lblProgress = SelectableLabel(pnlProgress, "lblProgress", 17);
    texts->addWidget(lblProgress);
    pbProgress = new QProgressBar(pnlProgress);
    pbProgress->setObjectName(QStringLiteral("pbProgress"));
    pbProgress->setMinimumWidth(480);
    texts->addWidget(pbProgress);
    pl->addLayout(texts, 1);
    btnProgressCancel = reportButton(QStringLiteral("Отмена"), "btnProgressCancel", pnlProgress);
    pl->addWidget(btnProgressCancel, 0, Qt::AlignVCenter);
    connect(btnProgressCancel, &QPushButton::clicked, this, [this] {
        if (!job_)
            return;
        job_->Cancel();
        // Redraws at once, so the cancel text and the disabled button do not wait for the next
        // timer tick. The job itself ends later, through FinishExport().
        ShowProgress();
    });
    pnlProgress->hide();
    l->addWidget(pnlProgress);
    if (stretch)
        l->addStretch(1);
}

QDate TReportPage::PeriodDate(const QDate& date)
{
    return date.isValid() ? date : rest::ZeroDay();
}

// Leaves the panel alone while an export is running, so returning to the page still shows its
// progress; otherwise the last outcome is cleared away.
void TReportPage::ResetProgress()
{
    if (!job_)
        pnlProgress->hide();
}

// Called directly when an export starts or is cancelled, and every 100 ms by the timer in between.
// It reads the job's counters rather than being told of each row, so the drawing cost does not
// grow with the number of rows.
void TReportPage::ShowProgress()
{
    if (!job_)
        return;
    const int received = job_->Received();
    const int written = job_->Written();
    // ShowOutcome() hid the bar and the button at the end of the previous export, so they are made
    // visible again here.
    btnProgressCancel->setVisible(true);
    btnProgressCancel->setEnabled(!job_->Cancelled());
    pbProgress->setVisible(true);
    // Cancellation is tested first, so its text stays up even if the counters go on moving until
    // the job stops.
    if (job_->Cancelled()) {
        lblProgress->setText(QStringLiteral("Отмена…"));
    } else if (received < 0) {
        lblProgress->setText(QStringLiteral("Запрос данных у сервера…"));
        pbProgress->setRange(0, 0); // moving: how long the answer takes is not known
    } else {
        // A range of 0 to 0 would turn the bar into the moving kind, so an answer with no rows
        // gets 0 to 1 and stands still at 0.
        pbProgress->setRange(0, qMax(received, 1));
        pbProgress->setValue(written);
        // Once every row is written the file still has to be saved: 500 of 500 adds the saving
        // text, 499 of 500 does not. Zero received rows never counts as complete.
        lblProgress->setText(written >= received && received > 0
                                 ? QStringLiteral("Записано строк: %1 из %2. Сохранение файла…").arg(rows(written), rows(received))
                                 : QStringLiteral("Записано строк: %1 из %2").arg(rows(written), rows(received)));
    }
}

void TReportPage::ShowOutcome(const ExportOutcome& outcome)
{
    pbProgress->hide();
    btnProgressCancel->hide();
    const ExportResult& r = outcome.result;
    switch (r.status) {
    case ExportResult::Saved:
        // Both values go into a single arg() call, which replaces the markers in one pass, so a
        // path that itself contains %1 is left as it is.
        lblProgress->setText(QStringLiteral("Файл сохранён (строк: %1):\n%2").arg(rows(r.rows), QDir::toNativeSeparators(r.path)));
        break;
    case ExportResult::NoRows:
        lblProgress->setText(NoDataText);
        break;
    case ExportResult::Cancelled:
        lblProgress->setText(QStringLiteral("Отменено, файл не записан."));
        break;
    case ExportResult::Failed:
        lblProgress->setText(r.detail.isEmpty() ? QStringLiteral("Файл не записан.")
                                                : QStringLiteral("Файл не записан. ") + r.detail);
        break;
    }
}

// Returns silently when an export is already running or the host is busy. Otherwise job_ is set
// before the export function is called, so Exporting() is already true when the task starts.
void TReportPage::RunExport(ExportFunction exportFunction)
{
    if (job_ || host_.IsBusy())
        return; // one export at a time, and none while another flow waits for the server
    auto job = std::make_shared<ExportJob>();
    // The job gets its own copy of the hook before it starts, so a later SetProgressHook() affects
    // only the exports that follow.
    job->onProgress = progressHook();
    job_ = job;
    pnlProgress->show();
    ShowProgress();
    progressTimer_->start();
    // The export runs on its own (its requests and its worker thread, which the window cannot
    // end at once): it is handed over under a busy scope whose own cancel is the job's, so that
    // the rest of the window starts no other export or flow meanwhile and leaving the page or
    // closing the window cancels it; the page shows the outcome while it is there.
    host_.Hand(exportFunction(job), this, [this](const ExportOutcome& outcome) { FinishExport(outcome); },
               [job] { job->Cancel(); });
}

// Stops the timer and releases the job before any message appears, so no late tick can overwrite
// the outcome text and the page no longer counts as exporting. The panel is filled in first, then
// the file is opened or a message shown.
void TReportPage::FinishExport(const ExportOutcome& outcome)
{
    progressTimer_->stop();
    job_.reset();
    ShowOutcome(outcome);
    const ExportResult& r = outcome.result;
    switch (r.status) {
    case ExportResult::Saved:
        if (!ExecuteFile(r.path)) {
            const QFileInfo saved(r.path);
            // The file is saved even though it could not be opened, so this replaces the text
            // ShowOutcome() has just set with one giving the folder and file name separately.
            lblProgress->setText(QStringLiteral("Файл сохранён (строк: %1), но программа для таблиц не запустилась. "
                                                "Откройте его сами:\nпапка %2\nфайл %3")
                                     .arg(rows(r.rows), QDir::toNativeSeparators(saved.absolutePath()), saved.fileName()));
            ShowModalForm(msgtError, QStringLiteral("Ошибка!"), ExecuteFileFailureText(r.path));
        }
        break;
    case ExportResult::NoRows:
        ShowPlainMessage(NoDataText);
        break;
    case ExportResult::Cancelled:
        break;
    case ExportResult::Failed:
        // A failed request is passed to the host together with its result; a failure elsewhere,
        // with no request to explain, gets a plain error message.
        if (outcome.requestFailed)
            host_.ShowRequestFailure(r.error, outcome.request);
        else
            ShowModalForm(msgtError, QStringLiteral("Ошибка!"), r.error);
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// "Статистика"

TStatisticsPage::TStatisticsPage(TPageHost& host) : TReportPage(host, "tsStatistics", QStringLiteral("Статистика"))
{
    frStatOP = AddPeriodFrame("frStatOP");
    btnStatRep = reportButton(QStringLiteral("Общий отчёт"), "btnStatRep", this);
    // the dashboard below the buttons, its own buttons beside "Общий отчёт"
    dashboard_ = new TDashboard(host, [this] {
        // The dates are read each time the dashboard asks, so it follows the frame's current
        // period. The frame has to exist before the dashboard is given this function.
        return std::pair(PeriodDate(frStatOP->dedtBegin->date()), PeriodDate(frStatOP->dedtEnd->date()));
    }, this);
    // The dashboard's two buttons are taken out of it and placed in this row, which is why it is
    // created first although it is added to the layout last.
    pageRow(this, static_cast<QBoxLayout*>(layout()), "pnlStatRep",
            {btnStatRep, dashboard_->ShowButton(), dashboard_->SaveButton()});
    // No stretch here: the dashboard added next takes the remaining height.
    AddProgressPanel(false);
    static_cast<QBoxLayout*>(layout())->addWidget(dashboard_, 1);
    exportControls_ = {btnStatRep};
    // The dashboard's controls join the list, so BusyControls() reports them along with the report
    // button.
    exportControls_ += dashboard_->BusyControls();
    connect(btnStatRep, &QPushButton::clicked, this, [this] { btnStatRepClick(); });
}

void TStatisticsPage::Init()
{
    initSelector(frStatOP);
}

void TStatisticsPage::Prepare()
{
    SetPeriodDefaults(frStatOP->dedtBegin, frStatOP->dedtEnd);
    ResetProgress();
    dashboard_->Clear();
}

void TStatisticsPage::btnStatRepClick()
{
    // The dates are copied before the export starts, so editing the frame during the run does not
    // change the report. The session is captured by reference and has to outlive the task.
    const QDate begin = PeriodDate(frStatOP->dedtBegin->date());
    const QDate end = PeriodDate(frStatOP->dedtEnd->date());
    Session& session = host_.CurrentSession();
    RunExport([&session, begin, end](std::shared_ptr<ExportJob> job) {
        return ExportSummaryReport(session, begin, end, std::move(job));
    });
}

// ---------------------------------------------------------------------------------------------
// "Экспорт"

TExportPage::TExportPage(TPageHost& host) : TReportPage(host, "tsExport", QStringLiteral("Экспорт"))
{
    frExportOP = AddPeriodFrame("frExportOP");
    auto* l = static_cast<QBoxLayout*>(layout());

    cbbExportReg = new QComboBox(this);
    cbbExportReg->setObjectName(QStringLiteral("cbbExportReg"));
    cbbExportReg->setMinimumSize(480, 40);
    QFont shown = pixelFont(QStringLiteral("Tahoma"), 17);
    // Only the display changes; the item texts keep their own case.
    shown.setCapitalization(QFont::AllUppercase); // the categories are shown in upper case
    cbbExportReg->setFont(shown);
    btnExportReg = reportButton(QStringLiteral("Сформировать"), "btnExportReg", this);
    pnlExportReg = pageRow(this, l, "pnlExportReg", {cbbExportReg, btnExportReg});

    btnExportExcelNSPV = reportButton(QStringLiteral("Список в Excel назначений НС и ПВ"), "btnExportExcelNSPV", this);
    btnExportExcelNSPV->setProperty("Tag", 7);
    pnlExportExcelNSPV = pageRow(this, l, "pnlExportExcelNSPV", {btnExportExcelNSPV});
    btnExportExcelNSPVUnik =
        reportButton(QStringLiteral("Список в Excel уникальных назначений НС и ПВ"), "btnExportExcelNSPVUnik", this);
    btnExportExcelNSPVUnik->setProperty("Tag", 9);
    pnlExportExcelNSPVUnik = pageRow(this, l, "pnlExportExcelNSPVUnik", {btnExportExcelNSPVUnik});
    // the two lists hold every MO's patients: only a workstation whose setting allows it
    // shows them
    const bool lists = Settings::PrescriptionListsEnabled();
    // The setting is read once, when the page is built, so a change shows only after the page is
    // created again. The hidden buttons are still created and connected.
    pnlExportExcelNSPV->setVisible(lists);
    pnlExportExcelNSPVUnik->setVisible(lists);

    AddProgressPanel();
    exportControls_ = {cbbExportReg, btnExportReg, btnExportExcelNSPV, btnExportExcelNSPVUnik};
    // The position in the combo box is itself the mode, sharing one number range with the tags 7
    // and 9, so reordering FilterCategories() changes what each entry exports.
    connect(btnExportReg, &QPushButton::clicked, this, [this] { ExportByMode(cbbExportReg->currentIndex()); });
    for (QPushButton* b : {btnExportExcelNSPV, btnExportExcelNSPVUnik})
        connect(b, &QPushButton::clicked, this, [this, b] { ExportByMode(b->property("Tag").toInt()); });
}

void TExportPage::Init()
{
    initSelector(frExportOP);
    cbbExportReg->clear();
    cbbExportReg->addItems(FilterCategories());
    cbbExportReg->setCurrentIndex(0);
}

void TExportPage::Prepare()
{
    SetPeriodDefaults(frExportOP->dedtBegin, frExportOP->dedtEnd);
    ResetProgress();
}

// Reads the period and the responsible person's setting afresh on each click and copies them into
// the lambda, so the running export keeps the values it began with. The responsible person is
// passed for every mode, not just the two lists.
void TExportPage::ExportByMode(int mode)
{
    const QDate begin = PeriodDate(frExportOP->dedtBegin->date());
    const QDate end = PeriodDate(frExportOP->dedtEnd->date());
    const QString responsible = Settings::PrescriptionListResponsible();
    Session& session = host_.CurrentSession();
    RunExport([&session, mode, begin, end, responsible](std::shared_ptr<ExportJob> job) {
        return ExportRegister(session, mode, begin, end, responsible, std::move(job));
    });
}

} // namespace ketrilon
