// The dashboard of "Статистика" end to end: from "Показать диаграммы" to the three charts
// painted (both statements sent, the answers parsed, the figures computed, the charts built
// and every chart view painted), beside the same two statements sent with curl over a
// kept-alive connection (curl's transfer times of the two added up), in rounds of client runs
// and curl runs; and the process's peak memory.
//
//   build/bench/bench_dashboard HOST PORT LOGIN PASSWORD [RUNS]
//
// The period runs from 01.01.2015 to today: every patient of a demo register.

#include "client/blocking.h"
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
#include <cstdio>

using namespace bench;

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_dashboard HOST PORT LOGIN PASSWORD [RUNS]\n");
        return 2;
    }
    const QString host = QString::fromLocal8Bit(argv[1]);
    const QString port = QString::fromLocal8Bit(argv[2]);
    if (!QHostAddress(host).isLoopback()) {
        std::fprintf(stderr, "loopback addresses only\n");
        return 2;
    }
    const int runs = argc > 5 ? std::max(1, atoi(argv[5])) : 16;

    Session session;
    session.Model = CreateModel();
    session.Client = std::make_unique<TSQLRestClient>(*session.Model, host, port);
    WaitFor(session.Client->ServerTimestampSynchronize());
    if (WaitFor(Login(session, QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]))) != LoginOutcome::SignedIn) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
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
    const QString rowsSql = DashboardStatement(begin, end);
    const QString namesSql = DashboardMONamesStatement();

    constexpr int block = 8;
    CurlShell shell;
    std::vector<double> client, curl, curlRows, curlNames;
    for (int done = 0; done < runs; done += block) {
        for (int i = 0; i <= block; ++i) {
            QCoreApplication::processEvents(); // what the last run left to paint is not this run's
            QElapsedTimer t;
            t.start();
            WaitFor(dashboard->btnDashboardClick());
            const QList<QChartView*> views = page->findChildren<QChartView*>();
            if (!dashboard->Figures() || views.size() != 3) {
                std::fprintf(stderr, "the charts were not drawn\n");
                return 1;
            }
            for (QChartView* v : views)
                v->viewport()->grab();
            if (i > 0)
                client.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        const std::vector<double> r = curlTimes(shell, session, host, port, "root", rowsSql, block);
        const std::vector<double> n = curlTimes(shell, session, host, port, "root", namesSql, block);
        if (r.size() != size_t(block) || n.size() != size_t(block)) {
            std::fprintf(stderr, "curl was not answered 200\n");
            return 1;
        }
        for (int i = 0; i < block; ++i)
            curl.push_back(r[size_t(i)] + n[size_t(i)]);
        curlRows.insert(curlRows.end(), r.begin(), r.end());
        curlNames.insert(curlNames.end(), n.begin(), n.end());
    }
    // the parts: the statement through the request path alone (sent, parsed), the figures
    std::vector<double> request, compute;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        const TableResult answered = WaitFor(session.Client->ExecuteList(rowsSql));
        request.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!answered.table)
            return 1;
        t.restart();
        const DashboardFigures again = ComputeDashboardFigures(*answered.table, {}, begin, end, end);
        compute.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // the charts alone: made from the figures and painted at the page's size
    std::vector<double> drawn;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        const DashboardFigures& shown = *dashboard->Figures();
        for (QChart* chart : {MakeDaysChart(shown, session.CurrentMO), MakeWaitingChart(shown, session.CurrentMO),
                              MakeMonthsChart(shown)}) {
            QChartView view(chart);
            view.resize(660, 560);
            view.viewport()->grab();
        }
        drawn.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("  the three charts made and painted alone: median %.2f ms\n", bench::median(drawn));
    std::printf("  patients' statement through the request path alone: median %.2f ms; the figures from it: median %.2f ms\n",
                bench::median(request), bench::median(compute));
    const DashboardFigures& f = *dashboard->Figures();
    std::printf("patients %d in %d MOs, %d months\n", f.referred, int(f.mos.size()), int(f.months.size()));
    report("dashboard, button to the three charts painted (curl: the two statements, one after the other)", client,
           curl);
    std::printf("  curl, patients' statement alone: median %.2f ms; MO names alone: median %.2f ms\n", bench::median(curlRows),
                bench::median(curlNames));
    std::printf("peak memory: %.1f MB (%.1f MB when signed in, before the window)\n", double(::peakKb()) / 1024.0,
                double(signedInKb) / 1024.0);
    return 0;
}
