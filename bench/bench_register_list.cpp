// How long the register list takes from the server's answer to the rows the grid shows, and
// how much memory the result table holds: a generated register of N patients (default 20,000)
// is parsed, its colours computed for every row and its columns sized.
//
//   build/bench/bench_register_list [rows]
#include "register/grid_rules.h"
#include "schema/sql_table.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

using namespace ketrilon;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QByteArray(argv[1]).toInt() : 20000;
    // an answer in the framework's array-of-objects layout, as the list statement gets it
    QByteArray json = "[";
    for (int i = 1; i <= rows; ++i) {
        json += QStringLiteral("%1{\"id\":%2,\"SS\":\"112-233-445 95\",\"Fam\":\"ФАМИЛИЯ%2\",\"Im\":\"ИМЯ\",\"Ot\":\"ОТЧЕСТВО\","
                               "\"Sex\":\"М\",\"Dr\":\"1950-03-14\",\"Region\":\"ЗАРЕЧНЫЙ\",\"Locality\":\"Г. ЗАРЕЧНЫЙ\","
                               "\"DateMO\":\"2018-01-%3\",\"DateKOD\":\"%4\",\"DSPred\":\"C18.5\",\"mo\":2,\"MOCreator\":0,"
                               "\"DateLSLastNazn\":\"\",\"DateLSLastVipis\":\"\",\"status\":%5}")
                    .arg(i > 1 ? "," : "")
                    .arg(i)
                    .arg(10 + i % 18)
                    .arg(i % 3 ? QStringLiteral("2018-02-01") : QString())
                    .arg(i % 7 == 0 ? 1 : 0)
                    .toUtf8();
    }
    json += "]\n";

    // the parse is timed as the median of several runs, as a client parses answer after answer
    QElapsedTimer timer;
    std::unique_ptr<TSQLTable> table;
    std::vector<qint64> parses;
    for (int run = 0; run < 15; ++run) {
        table.reset();
        timer.start();
        table = TSQLTable::Parse(json);
        parses.push_back(timer.nsecsElapsed());
    }
    std::sort(parses.begin(), parses.end());
    const double parseMs = double(parses[parses.size() / 2]) / 1e6;
    if (!table || table->RowCount() != rows) {
        std::fprintf(stderr, "parse failed\n");
        return 1;
    }
    timer.restart();
    const QDateTime now = QDateTime::currentDateTime();
    qint64 coloured = 0;
    for (int r = 1; r <= rows; ++r)
        coloured += ListRowColour(table.get(), r, r == rows, now).has_value();
    const qint64 colourMs = timer.elapsed();
    timer.restart();
    const std::vector<int> widths = ColumnWidths(*table, ListColumnDecls(), 1900);
    const qint64 widthMs = timer.elapsed();

    std::printf("rows: %d, answer: %.1f MB\n", rows, json.size() / 1048576.0);
    std::printf("parse: %.2f ms (median of %zu), table in memory: %.1f MB\n", parseMs, parses.size(), table->MemoryBytes() / 1048576.0);
    std::printf("colours of every row: %lld ms (%lld coloured)\n", colourMs, coloured);
    std::printf("column widths: %lld ms (%zu columns)\n", widthMs, widths.size());
    return 0;
}
