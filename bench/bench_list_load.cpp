// The register list end to end through the client's request path: the list statement sent,
// the answer parsed into the result table, the grid bound (colours, column widths) ready to
// paint, and then its visible rows painted as well; one search keystroke end to end: the
// search statement sent, the answer read, the list's cursor moved; and, through the request
// path alone, the list statement, the search statement and the server's clock (an exchange
// with next to nothing in it). Beside each, the same signed request sent with curl (curl's own
// transfer time over a kept-alive connection, without starting the process), in rounds of
// client runs and curl runs. Whatever an earlier run left to paint is painted before each run
// starts, so that no run carries another's painting.
//
//   build/bench/bench_list_load HOST PORT LOGIN PASSWORD [RUNS]
//
// The server is any register server (loopback only here); the service password comes from
// the usual settings. Prints the median and best of each, and their ratio.

#include "app/blocking.h"
#include "client/login.h"
#include "client/session.h"
#include "platform/rest/auth.h"
#include "register/register_list.h"
#include "register/search.h"
#include "ui/list_page.h"
#include "ui/main_window.h"
#include "ui/register_grid.h"
#include "curl_shell.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

using namespace ketrilon;

using namespace bench;

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Session session;
    const SignedIn args = signIn(session, argc, argv, "bench_list_load", 10);
    if (args.exitCode != 0)
        return args.exitCode;
    const QString host = args.host, port = args.port;
    const int runs = args.runs;

    TfrmMain window(session);
    window.resize(1280, 900);
    window.findChild<QComboBox*>(QStringLiteral("cbbCurrentYear"))->setCurrentIndex(0); // all years: the largest list
    window.ListPage()->SetListOrderBy(DefaultListOrderBy);
    window.show();

    // Runs go in rounds: a block of client runs, then the same number of curl transfers, so
    // that both meet the same machine; each side's first run of a round is not counted (the
    // client's repaints what came before, curl's opens its connection).
    const QString sql = RegisterListStatement(session.CurrentMO, window.findChild<QComboBox*>(QStringLiteral("cbbCurrentYear"))->currentText(), 0,
                                              window.ListPage()->ListOrderBy());
    constexpr int block = 8;
    CurlShell shell;
    // `runs` client runs in rounds of `block`, each round followed by `block` curl transfers
    // of `statement` to `target` (their times into `curlInto`). `clientRun(counted)` is one
    // client run: it keeps its times when `counted`, and says false when the run failed.
    auto rounds = [&](const std::function<bool(bool)>& clientRun, const QString& statement,
                      std::vector<double>& curlInto, const QByteArray& target = "root") {
        return runRounds(runs, block, clientRun, [&] {
            const std::vector<double> t = curlTimes(shell, session, host, port, target, statement, block);
            if (t.empty())
                std::fprintf(stderr, "curl was not answered 200\n");
            curlInto.insert(curlInto.end(), t.begin(), t.end());
            return !t.empty();
        });
    };
    auto ms = [](const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; };

    std::vector<double> client, painted, curl;
    auto* grid = window.findChild<TDrawGrid*>(QStringLiteral("dgList"));
    const bool listed = rounds(
        [&](bool counted) {
            QCoreApplication::processEvents(); // what the last run left to paint is not this run's
            QElapsedTimer t;
            t.start();
            if (!WaitFor(window.ListPage()->LoadRegisterList())) {
                std::fprintf(stderr, "the list did not load\n");
                return false;
            }
            const double ready = ms(t);
            grid->viewport()->grab(); // the visible rows painted with their colours
            if (counted) {
                client.push_back(ready);
                painted.push_back(ms(t));
            }
            return true;
        },
        sql, curl);
    if (!listed)
        return 1;
    std::printf("rows %d\n", window.ListPage()->ListTable()->RowCount());
    report("register list, the grid ready to paint", client, curl);
    report("register list, its visible rows painted", painted, curl);

    // a statement through the client's request path alone (signed, sent, the answer parsed
    // into a result table), without the list page: what the page itself adds
    auto requestAlone = [&](const QString& statement, std::vector<double>& into) {
        return [&, out = &into, statement](bool counted) {
            QElapsedTimer t;
            t.start();
            const TableResult answered = WaitFor(session.Client->ExecuteList(statement));
            if (counted)
                out->push_back(ms(t));
            if (!answered.table)
                std::fprintf(stderr, "the statement was not answered\n");
            return bool(answered.table);
        };
    };
    std::vector<double> listRequest, unused; // curl's times again: the same machine between rounds
    if (!rounds(requestAlone(sql, listRequest), sql, unused))
        return 1;
    report("register list statement, request path alone", listRequest, curl);

    // one search keystroke: the whole name of a patient near the end of the list, so that the
    // cursor has to move
    const TSQLTable& list = *window.ListPage()->ListTable();
    const int target = std::max(1, list.RowCount() * 9 / 10);
    const QString typed = list.Get(target, 2) + QLatin1Char(' ') + list.Get(target, 3) + QLatin1Char(' ') + list.Get(target, 4);
    const QString searchSql = SearchStatement(typed, session.CurrentMO, window.CurrentYear());
    std::vector<double> search, curlSearch;
    const bool searched = rounds(
        [&](bool counted) {
            grid->setRow(1);
            QCoreApplication::processEvents(); // the jump back painted before the keystroke
            QElapsedTimer t;
            t.start();
            WaitFor(window.ListPage()->FindInList(typed));
            if (counted)
                search.push_back(ms(t));
            if (grid->row() == 1)
                std::fprintf(stderr, "the search did not move the cursor\n");
            return grid->row() != 1;
        },
        searchSql, curlSearch);
    if (!searched)
        return 1;
    report("search keystroke", search, curlSearch);

    std::vector<double> searchRequest;
    if (!rounds(requestAlone(searchSql, searchRequest), searchSql, unused))
        return 1;
    report("search statement, request path alone", searchRequest, curlSearch);

    // the server's clock: an exchange with next to nothing in it, what any request costs
    std::vector<double> clock, curlClock;
    const bool timed = rounds(
        [&](bool counted) {
            QElapsedTimer t;
            t.start();
            const rest::RestResponse r = WaitFor(session.Client->Connection().ServerTimestampSynchronize());
            if (counted)
                clock.push_back(ms(t));
            if (r.status != 200)
                std::fprintf(stderr, "the server's clock was not answered\n");
            return r.status == 200;
        },
        QString(), curlClock, "root/Timestamp");
    if (!timed)
        return 1;
    report("the server's clock (GET root/Timestamp), request path alone", clock, curlClock);
    return 0;
}
