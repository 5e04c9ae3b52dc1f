// The dashboard of the statistics page.
#include "ui/dashboard_view.h"

#include "client/clock.h"
#include "client/rest_client.h"
#include "client/session.h"
#include "client/support_log.h"
#include "ui/dashboard_charts.h"
#include "ui/page_host.h"
#include "ui/widgets.h"

#include <QAbstractBarSeries>
#include <QBarSet>
#include <QChartView>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QGridLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>
#include <deque>
#include <optional>
#include <vector>

namespace ketrilon {

namespace {

QPushButton* dashboardButton(const QString& caption, const char* name, QWidget* parent)
{
    QPushButton* b = BarButton(caption, name, parent, 21);
    b->setMinimumHeight(50);
    b->setStyleSheet(b->styleSheet() + QStringLiteral("QPushButton { border: 1px solid #B4B4B4; padding: 0 24px; }"));
    return b;
}

QChartView* chartView(QChart* chart, const char* name, int minimumHeight, QWidget* parent)
{
    auto* view = new QChartView(chart, parent);
    view->setObjectName(QLatin1String(name));
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumHeight(minimumHeight);
    view->setMinimumWidth(420);
    return view;
}

// One saved page: the title of the report above the chart, the chart scaled into the rest.
void drawChartPage(QPainter& p, const QRect& page, const QString& title, QChartView* view)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(std::max(12, page.height() / 40));
    font.setBold(true);
    p.setFont(font);
    const int band = p.fontMetrics().height() * 2;
    p.setPen(Qt::black);
    p.drawText(QRect(page.left(), page.top(), page.width(), band), Qt::AlignLeft | Qt::AlignVCenter, title);
    // the chart laid out afresh in the page's proportions (widened or heightened from what the
    // view shows, never narrowed, so that no caption is cut), drawn, and put back as it was
    const QRectF target(page.left(), page.top() + band, page.width(), page.height() - band);
    QChart* chart = view->chart();
    const QSizeF shown = chart->size();
    const double aspect = target.width() / target.height();
    chart->resize(shown.width() / shown.height() < aspect ? QSizeF(shown.height() * aspect, shown.height())
                                                         : QSizeF(shown.width(), shown.width() / aspect));
    if (chart->layout())
        chart->layout()->activate();
    chart->scene()->render(&p, target, QRectF(chart->pos(), chart->size()), Qt::KeepAspectRatio);
    chart->resize(shown);
    if (chart->layout())
        chart->layout()->activate();
}

// Opens a file that must not be there yet; false when it is (or cannot be made).
bool openNew(QFile& file)
{
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

} // namespace

TDashboard::TDashboard(TPageHost& host, PeriodFunction period, QWidget* parent)
    : QWidget(parent), host_(host), period_(std::move(period))
{
    setObjectName(QStringLiteral("pnlDashboard"));
    btnDashboard = dashboardButton(QStringLiteral("Показать диаграммы"), "btnDashboard", this);
    btnSaveCharts = dashboardButton(QStringLiteral("Сохранить диаграммы"), "btnSaveCharts", this);
    btnSaveCharts->setEnabled(false);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(12, 0, 12, 0);
    l->setSpacing(4);
    lblDashboardTotals = SelectableLabel(this, "lblDashboardTotals", 15, true);
    l->addWidget(lblDashboardTotals);
    lblDashboardState = SelectableLabel(this, "lblDashboardState", 17);
    l->addWidget(lblDashboardState);
    sbCharts = new QScrollArea(this);
    sbCharts->setObjectName(QStringLiteral("sbCharts"));
    sbCharts->setWidgetResizable(true);
    sbCharts->setFrameShape(QFrame::NoFrame);
    l->addWidget(sbCharts, 1);
    Clear();
    connect(btnDashboard, &QPushButton::clicked, this, [this] { host_.Run(btnDashboardClick()); });
    connect(btnSaveCharts, &QPushButton::clicked, this, [this] { SaveCharts(); });
}

QList<QWidget*> TDashboard::BusyControls() const
{
    return {btnDashboard, btnSaveCharts};
}

void TDashboard::Clear()
{
    figures_.reset();
    charts_.clear();
    // taking charts apart is not free: the old ones go once the new ones are painted (their
    // deletion is posted after the new charts' paint), or now when no new answer is asked for
    if (QWidget* old = sbCharts->takeWidget()) {
        old->hide();
        old->setParent(nullptr); // no longer among the page's widgets
        retired_ = old;
    }
    if (!host_.IsBusy())
        RetireOldCharts();
    sbCharts->hide();
    lblDashboardTotals->hide();
    lblDashboardState->hide();
    btnSaveCharts->setEnabled(false);
}

void TDashboard::RetireOldCharts()
{
    if (retired_)
        retired_->deleteLater();
}

void TDashboard::SetState(const QString& text)
{
    lblDashboardState->setText(text);
    lblDashboardState->setVisible(!text.isEmpty());
}

QCoro::Task<> TDashboard::btnDashboardClick()
{
    if (host_.IsBusy() || !host_.CurrentSession().Client)
        co_return;
    const auto [begin, end] = period_();
    TSQLRestClient& client = *host_.CurrentSession().Client;
    const qint64 ownMO = host_.CurrentSession().CurrentMO;
    TPageHost::Busy busy(host_);
    Clear();
    SetState(QStringLiteral("Запрос данных у сервера…"));
    // the pages of the patients go out two at a time: while the client reads and counts one,
    // the server writes the next; each page's table goes once counted
    QCoro::Task<TableResult> namesRequest = client.ExecuteList(DashboardMONamesStatement());
    const TableResult idRange = co_await client.ExecuteList(DashboardIdRangeStatement());
    const QStringList statements =
        idRange.ok ? DashboardPageStatements(begin, end, idRange.table.get(), DashboardPages) : QStringList();
    std::deque<QCoro::Task<TableResult>> inFlight;
    qsizetype sent = 0;
    for (; sent < std::min<qsizetype>(2, statements.size()); ++sent)
        inFlight.push_back(client.ExecuteList(statements[sent]));
    DashboardGatherer gather(begin, end, Clock::Today());
    const TableResult names = co_await std::move(namesRequest);
    std::optional<RestResult> failure; // the first; what is in flight is awaited all the same
    if (!idRange.ok)
        failure = idRange;
    else if (!names.ok)
        failure = names;
    while (!inFlight.empty()) {
        const TableResult rows = co_await std::move(inFlight.front());
        inFlight.pop_front();
        if (!rows.ok && !failure)
            failure = rows;
        if (failure)
            continue;
        if (sent < statements.size())
            inFlight.push_back(client.ExecuteList(statements[sent++]));
        gather.Add(*rows.table);
    }
    if (failure) {
        RetireOldCharts();
        SetState(failure->cancelled() ? QString() : QStringLiteral("Данные для диаграмм не получены с сервера."));
        host_.ShowRequestFailure(QStringLiteral("Данные для диаграмм не получены с сервера."), *failure);
        co_return;
    }
    QMap<qint64, QString> moNames;
    for (int r = 1; r <= names.table->RowCount(); ++r)
        moNames.insert(names.table->GetAsInt64(r, 0), names.table->Get(r, 1));
    ownMO_ = ownMO;
    ShowFigures(gather.Finish(moNames));
}

void TDashboard::ShowFigures(const DashboardFigures& f)
{
    figures_ = f;
    if (f.empty()) {
        RetireOldCharts();
        SetState(QStringLiteral("Нет данных за период"));
        Q_EMIT chartsShown();
        return;
    }
    SetState(QString());
    lblDashboardTotals->setText(DashboardTotalsText(f));
    lblDashboardTotals->show();
    auto* area = new QWidget;
    area->setObjectName(QStringLiteral("pnlCharts"));
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(6);
    const int moHeight = std::max(360, 20 * int(f.mos.size()) + 150);
    charts_ = {chartView(MakeDaysChart(f, ownMO_), "chDays", moHeight, area),
               chartView(MakeWaitingChart(f, ownMO_), "chWaiting", moHeight, area),
               chartView(MakeMonthsChart(f), "chMonths", 360, area)};
    // each scene polishes its items in a queued call (the legend's first show lays its chart out
    // anew), and that call also paints the window at once: taken before the charts are on the
    // page, it paints nothing
    for (QChartView* view : std::as_const(charts_))
        QCoreApplication::sendPostedEvents(view->scene(), QEvent::MetaCall);
    grid->addWidget(charts_[0], 0, 0);
    grid->addWidget(charts_[1], 0, 1);
    grid->addWidget(charts_[2], 1, 0, 1, 2);
    sbCharts->setWidget(area);
    sbCharts->show();
    SettleCharts();
    ConnectCharts(f);
    btnSaveCharts->setEnabled(true);
    RetireOldCharts();
    Q_EMIT chartsShown();
}

void TDashboard::SettleCharts()
{
    // Showing the charts leaves posted events behind: the page's layout (the views' sizes), the
    // layouts of each chart and of its legend, and the paints the widgets just shown ask for.
    // Left to the event loop, a scene's queued update paints the window between them and a chart
    // is laid out and painted again; taken here in that order, the page's next paint draws each
    // chart once, at its final size.
    for (int level = 0; level < 3; ++level) // the page's, then the legends', then the charts'
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(sbCharts, QEvent::UpdateLater);
    for (QWidget* w : sbCharts->findChildren<QWidget*>())
        QCoreApplication::sendPostedEvents(w, QEvent::UpdateLater);
}

void TDashboard::ConnectCharts(const DashboardFigures& f)
{
    const QList<QAbstractSeries*> days = charts_[0]->chart()->series();
    if (auto* bars = qobject_cast<QAbstractBarSeries*>(days.value(0))) {
        connect(bars, &QAbstractBarSeries::hovered, this, [this](bool on, int index, QBarSet*) {
            const int mo = figures_ ? DashboardMOIndex(*figures_, index) : -1;
            if (on && mo >= 0 && mo < figures_->mos.size())
                QToolTip::showText(QCursor::pos(), DaysTooltip(figures_->mos[mo]), charts_.value(0));
            else
                QToolTip::hideText();
        });
        connect(bars, &QAbstractBarSeries::clicked, this, [this](int index, QBarSet*) {
            if (figures_)
                OpenListCategory(DashboardMOIndex(*figures_, index), DashboardSegmentCategory(DashboardSegment::Came));
        });
    }
    if (auto* bars = qobject_cast<QAbstractBarSeries*>(charts_[1]->chart()->series().value(0))) {
        const QList<QBarSet*> sets = bars->barSets();
        connect(bars, &QAbstractBarSeries::hovered, this, [this, sets](bool on, int index, QBarSet* set) {
            const int mo = figures_ ? DashboardMOIndex(*figures_, index) : -1;
            const int segment = int(sets.indexOf(set));
            if (on && mo >= 0 && mo < figures_->mos.size() && segment >= 0)
                QToolTip::showText(QCursor::pos(), SegmentTooltip(figures_->mos[mo], DashboardSegment(segment)),
                                   charts_.value(1));
            else
                QToolTip::hideText();
        });
        connect(bars, &QAbstractBarSeries::clicked, this, [this, sets](int index, QBarSet* set) {
            const int segment = int(sets.indexOf(set));
            if (figures_ && segment >= 0)
                OpenListCategory(DashboardMOIndex(*figures_, index), DashboardSegmentCategory(DashboardSegment(segment)));
        });
    }
    for (QAbstractSeries* s : charts_[2]->chart()->series()) {
        auto* line = qobject_cast<QLineSeries*>(s);
        if (!line)
            continue;
        connect(line, &QLineSeries::hovered, this, [this](const QPointF& point, bool on) {
            const int month = int(std::lround(point.x()));
            if (on && figures_ && month >= 0 && month < figures_->months.size())
                QToolTip::showText(QCursor::pos(), MonthTooltip(figures_->months[month]), charts_.value(2));
            else
                QToolTip::hideText();
        });
    }
    Q_UNUSED(f);
}

void TDashboard::OpenListCategory(int moIndex, int category)
{
    // only the user's own MO has a list to open, and only a category the list's filter has
    if (!figures_ || moIndex < 0 || moIndex >= figures_->mos.size() || figures_->mos[moIndex].mo != ownMO_ ||
        category < 0 || host_.IsBusy())
        return;
    host_.ShowListCategory(category);
}

QString TDashboard::SaveBaseName(const QDate& day, int attempt)
{
    const QString base = QStringLiteral("диаграммы ") + day.toString(QStringLiteral("dd.MM.yyyy"));
    return attempt <= 1 ? base : base + QStringLiteral(" (%1)").arg(attempt);
}

QStringList TDashboard::SaveCharts()
{
    if (!figures_ || charts_.isEmpty())
        return {};
    const QString folder = host_.CurrentSession().ExportPath;
    QDir().mkpath(folder);
    const QDate today = Clock::Today();
    const QString title = DashboardTitle(figures_->begin, figures_->end, today);
    for (int attempt = 1; attempt <= 999; ++attempt) {
        const QString base = QDir(folder).filePath(SaveBaseName(today, attempt));
        QStringList paths{base + QStringLiteral(".pdf")};
        for (int i = 0; i < charts_.size(); ++i)
            paths << base + QStringLiteral(" %1.png").arg(i + 1);
        if (std::any_of(paths.begin(), paths.end(), [](const QString& p) { return QFile::exists(p); }))
            continue;
        QStringList written;
        auto fail = [&](const QString& path) {
            for (const QString& w : written)
                QFile::remove(w);
            SupportLog::Write(QStringLiteral("charts: %1 not written").arg(path));
            SetState(QStringLiteral("Диаграммы не сохранены: файл %1 не записан.").arg(QDir::toNativeSeparators(path)));
            return QStringList();
        };
        {
            QFile file(paths[0]);
            if (!openNew(file)) {
                if (QFile::exists(paths[0]))
                    continue; // made meanwhile: the next name
                return fail(paths[0]);
            }
            written << paths[0];
            QPdfWriter pdf(&file);
            pdf.setTitle(title);
            pdf.setCreator(AppTitle);
            pdf.setPageSize(QPageSize(QPageSize::A4));
            pdf.setPageOrientation(QPageLayout::Landscape);
            pdf.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
            pdf.setResolution(150);
            QPainter p(&pdf);
            for (int i = 0; i < charts_.size(); ++i) {
                if (i > 0)
                    pdf.newPage();
                drawChartPage(p, QRect(0, 0, pdf.width(), pdf.height()), title, charts_[i]);
            }
            p.end();
            if (file.error() != QFileDevice::NoError)
                return fail(paths[0]);
        }
        for (int i = 0; i < charts_.size(); ++i) {
            QFile file(paths[i + 1]);
            if (!openNew(file))
                return fail(paths[i + 1]);
            written << paths[i + 1];
            QImage image(charts_[i]->size() * 2 + QSize(0, 80), QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter p(&image);
            drawChartPage(p, image.rect().adjusted(16, 8, -16, -8), title, charts_[i]);
            p.end();
            if (!image.save(&file, "PNG"))
                return fail(paths[i + 1]);
        }
        SetState(QStringLiteral("Диаграммы сохранены:\n%1").arg(QDir::toNativeSeparators(paths[0])));
        SupportLog::Write(QStringLiteral("charts saved: %1").arg(paths[0]));
        return written;
    }
    SetState(QStringLiteral("Диаграммы не сохранены: в папке экспорта нет свободного имени."));
    return {};
}

} // namespace ketrilon
