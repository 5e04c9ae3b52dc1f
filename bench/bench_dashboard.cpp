// The dashboard of "Статистика" end to end: from "Показать диаграммы" to the charts painted by
// the window (the statements sent, the answers parsed, the figures computed, the charts built,
// laid out and painted through the window's own paints, until every chart the page shows has
// been painted and no further paint follows; the third chart, below the fold at 1366x768, is
// painted when the user scrolls to it), beside the same statements sent with curl over a
// kept-alive connection, one after the other (curl's transfer times added up), in rounds of
// client runs and curl runs; and the process's peak memory. For comparison, curl also sends
// the patients' statement unsplit.
//
//   build/bench/bench_dashboard HOST PORT LOGIN PASSWORD [RUNS]
//
// The period runs from 01.01.2015 to today: every patient of a demo register.

#include "app/blocking.h"
#include "client/clock.h"
#include "client/login.h"
#include "client/session.h"
#include "reports/dashboard_figures.h"
#include "ui/dashboard_charts.h"
#include "ui/dashboard_view.h"
#include "ui/date_edit.h"
#include "ui/main_window.h"
#include "ui/report_pages.h"
#include "bench_support.h"
#include "curl_shell.h"

#include <QApplication>
#include <QChartView>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSet>
#include <algorithm>
#include <optional>
#include <cstdio>

using namespace ketrilon;

using namespace bench;

namespace {

double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// The paints the window gives the chart views, as its event loop delivers them: the user's wait
// ends with the last paint of the charts the page shows (a chart below the fold is painted
// when the user scrolls to it).
class ChartPaints : public QObject
{
public:
    void Begin(const QElapsedTimer* clock)
    {
        clock_ = clock;
        painted_.clear();
        count_ = 0;
    }
    // Runs the event loop until every chart the window shows has been painted since Begin and
    // two passes bring no further paint: the time at the end of the pass with the last paint
    // (the paints in the click's own waits end before `clicked`), or none after 5 s.
    std::optional<double> Wait(const QList<QChartView*>& views, double clicked)
    {
        QElapsedTimer limit;
        limit.start();
        double stop = clicked;
        for (int quiet = 0; quiet < 2;) {
            if (limit.elapsed() > 5000)
                return std::nullopt;
            const int before = count_;
            QCoreApplication::processEvents();
            if (count_ != before) {
                stop = ms(*clock_);
                quiet = 0;
            } else if (std::all_of(views.begin(), views.end(), [this](QChartView* v) {
                           return v->viewport()->visibleRegion().isEmpty() || painted_.contains(v->viewport());
                       }))
                ++quiet;
        }
        return stop;
    }
    int Count() const { return count_; }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && o->isWidgetType() && qobject_cast<QChartView*>(o->parent())) {
            painted_.insert(o);
            ++count_;
        }
        return false;
    }

private:
    const QElapsedTimer* clock_ = nullptr;
    QSet<const QObject*> painted_;
    int count_ = 0;
};

// The parts of a run, each alone: the pages through the request path (sent at once, parsed),
// the figures from them, the three charts made from the figures and painted at the page's size.
void printParts(Session& session, const TDashboard& dashboard, const QStringList& statements, const QDate& begin,
                const QDate& end)
{
    std::vector<double> request, compute;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        std::vector<QCoro::Task<TableResult>> sent;
        for (qsizetype p = 2; p < statements.size(); ++p)
            sent.push_back(session.Client->ExecuteList(statements[p]));
        std::vector<TableResult> answered;
        for (QCoro::Task<TableResult>& s : sent)
            answered.push_back(WaitFor(std::move(s)));
        request.push_back(ms(t));
        t.restart();
        DashboardGatherer gather(begin, end, end);
        for (const TableResult& a : answered)
            if (a.table)
                gather.Add(*a.table);
        gather.Finish({});
        compute.push_back(ms(t));
    }
    std::vector<double> drawn;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        const DashboardFigures& shown = *dashboard.Figures();
        for (QChart* chart : {MakeDaysChart(shown, session.CurrentMO), MakeWaitingChart(shown, session.CurrentMO),
                              MakeMonthsChart(shown)}) {
            QChartView view(chart);
            view.resize(660, 560);
            view.viewport()->grab();
        }
        drawn.push_back(ms(t));
    }
    std::printf("  the three charts made and painted alone: median %.2f ms\n", bench::median(drawn));
    std::printf("  the %d pages of patients through the request path alone (sent at once): median %.2f ms; the figures "
                "from them: median %.2f ms\n",
                int(statements.size() - 2), bench::median(request), bench::median(compute));
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Session session;
    const SignedIn args = signIn(session, argc, argv, "bench_dashboard", 16);
    if (args.exitCode != 0)
        return args.exitCode;
    const QString host = args.host, port = args.port;
    const int runs = args.runs;
    const long signedInKb = ::peakKb();

    TfrmMain window(session);
    window.resize(1366, 768);
    window.show();
    window.Dispatch(int(TPageHost::Action::Statistics));
    TStatisticsPage* page = window.StatisticsPage();
    const QDate begin(2015, 1, 1), end = Clock::Today();
    page->findChild<TDateEdit*>(QStringLiteral("dedtBegin"))->setDate(begin);
    page->findChild<TDateEdit*>(QStringLiteral("dedtEnd"))->setDate(end);
    TDashboard* dashboard = page->Dashboard();
    // the statements the dashboard sends: the MO names, the range of row IDs, the pages
    const TableResult idRange = WaitFor(session.Client->ExecuteList(DashboardIdRangeStatement()));
    QStringList statements{DashboardMONamesStatement(), DashboardIdRangeStatement()};
    statements << DashboardPageStatements(begin, end, idRange.table.get(), DashboardPages);

    constexpr int block = 8;
    ChartPaints paints;
    app.installEventFilter(&paints);
    std::vector<double> clickDone;
    std::vector<int> paintCounts;
    CurlShell shell;
    std::vector<double> client, curl;
    std::vector<std::vector<double>> curlEach(size_t(statements.size()));
    const bool measured = runRounds(
        runs, block,
        [&](bool counted) {
            QCoreApplication::processEvents(); // what the last run left to paint is not this run's
            QElapsedTimer t;
            t.start();
            paints.Begin(&t);
            WaitFor(dashboard->btnDashboardClick());
            const QList<QChartView*> views = page->findChildren<QChartView*>();
            if (!dashboard->Figures() || views.size() != 3) {
                std::fprintf(stderr, "the charts were not drawn\n");
                return false;
            }
            const double clicked = ms(t);
            const std::optional<double> drawn = paints.Wait(views, clicked);
            if (!drawn) {
                std::fprintf(stderr, "the charts were not painted\n");
                return false;
            }
            if (counted) {
                client.push_back(*drawn);
                clickDone.push_back(clicked);
                paintCounts.push_back(paints.Count());
            }
            return true;
        },
        [&] {
            // curl: each statement `block` times; a run's time is the sum of one of each
            std::vector<double> sums(block, 0.0);
            for (qsizetype s = 0; s < statements.size(); ++s) {
                const std::vector<double> t = curlTimes(shell, session, host, port, "root", statements[s], block);
                if (t.size() != size_t(block)) {
                    std::fprintf(stderr, "curl was not answered 200\n");
                    return false;
                }
                for (int i = 0; i < block; ++i)
                    sums[size_t(i)] += t[size_t(i)];
                curlEach[size_t(s)].insert(curlEach[size_t(s)].end(), t.begin(), t.end());
            }
            curl.insert(curl.end(), sums.begin(), sums.end());
            return true;
        });
    if (!measured)
        return 1;
    const std::vector<double> whole = curlTimes(shell, session, host, port, "root", DashboardStatement(begin, end), block);
    printParts(session, *dashboard, statements, begin, end);
    const DashboardFigures& f = *dashboard->Figures();
    std::printf("patients %d in %d MOs, %d months\n", f.referred, int(f.mos.size()), int(f.months.size()));
    report("dashboard, button to the charts on the page painted (curl: the same statements, one after the other)", client,
           curl);
    std::printf("  of the client's time, the button's flow ended: median %.2f ms; chart paints per run: median %.0f\n",
                bench::median(clickDone), bench::median(std::vector<double>(paintCounts.begin(), paintCounts.end())));
    std::printf("  curl, MO names alone: median %.2f ms; ID range alone: median %.2f ms; each page of patients alone:",
                bench::median(curlEach[0]), bench::median(curlEach[1]));
    for (size_t s = 2; s < curlEach.size(); ++s)
        std::printf(" %.2f", bench::median(curlEach[s]));
    std::printf(" ms\n  curl, the patients' statement unsplit: median %.2f ms\n", bench::median(whole));
    std::printf("peak memory: %.1f MB (%.1f MB when signed in, before the window)\n", double(::peakKb()) / 1024.0,
                double(signedInKb) / 1024.0);
    return 0;
}
