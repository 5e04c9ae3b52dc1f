// The import of a large ICD-10 file: a generated "MKB10.csv" of N lines imported into a
// register that already holds half of its codes (with other descriptions, so that half is
// updated and half added), beside sending the same batch alone. The import's extra work is
// reading and parsing the file, one query of the existing codes, matching in memory and
// building the batch; goal: the whole import within 3 times the batch alone.
//
//   build/bench/bench_import [LINES] [RUNS]
//
// Starts a ketrilon-server of its own on a temporary database (loopback). Prints the median
// and best of each, their ratio, and the process's peak memory after the imports.

#include "admin/import.h"
#include "app/blocking.h"
#include "client/connection.h"
#include "schema/records.h"
#include "schema/sql_model.h"
#include "test_server.h"
#include "bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

using namespace ketrilon;

namespace {

QString code(int i)
{
    return QStringLiteral("%1%2.%3").arg(QChar(u'A' + (i / 1000) % 26)).arg((i / 10) % 100, 2, 10, QLatin1Char('0')).arg(i % 10) +
           QStringLiteral("-%1").arg(i);
}

QString description(int i) { return QStringLiteral("ЗЛОКАЧЕСТВЕННОЕ НОВООБРАЗОВАНИЕ, ВАРИАНТ %1").arg(i); }

// Empties Diagnose and adds every even line's code with an older description; the IDs by line.
bool prepare(TSQLRestClient& client, int lines, std::vector<TID>& ids)
{
    if (!WaitFor(client.Execute(QStringLiteral("delete from Diagnose"))))
        return false;
    TSQLRestBatch batch(client, &TSQLDiagnose::Info(), 100);
    std::vector<int> added;
    for (int i = 0; i < lines; i += 2) {
        TSQLDiagnose d;
        d.Code = code(i);
        d.Desc = QStringLiteral("СТАРОЕ ОПИСАНИЕ %1").arg(i);
        batch.Add(d);
        added.push_back(i);
    }
    const BatchResult r = WaitFor(client.BatchSend(batch));
    if (!r.ok)
        return false;
    ids.assign(size_t(lines), 0);
    for (size_t k = 0; k < added.size(); ++k)
        ids[size_t(added[k])] = r.results[k];
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(2, atoi(argv[1])) : 15000;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

    TestServer server;
    QString error;
    if (!server.start({}, &error)) {
        std::fprintf(stderr, "cannot start ketrilon-server: %s\n", qPrintable(error));
        return 1;
    }
    auto model = CreateModel();
    TSQLRestClient client(*model, server.host, server.port);
    client.SetTimeouts(TimeoutsForMode(1));
    WaitFor(client.ServerTimestampSynchronize());
    WaitFor(client.SetUser(server.adminLogin, server.adminPassword));
    if (!client.HasSession()) {
        std::fprintf(stderr, "the service account cannot sign in\n");
        return 1;
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("MKB10.csv"));
    {
        QString text = QStringLiteral("Code;Desc\r\n");
        for (int i = 0; i < lines; ++i)
            text += code(i) + QLatin1Char(';') + description(i) + QStringLiteral("\r\n");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write("\xEF\xBB\xBF" + text.toUtf8()) < 0)
            return 1;
        std::printf("MKB10.csv: %d lines, %lld bytes\n", lines, qint64(f.size()));
    }

    std::vector<double> importMs, batchMs;
    std::vector<TID> ids;
    long peakAfterImports = 0;
    for (int run = 0; run < runs; ++run) {
        if (!prepare(client, lines, ids))
            return 1;
        QElapsedTimer t;
        t.start();
        const ImportReport report =
            WaitFor(ImportReferenceFile(client, TSQLDiagnose::Info(), path, {QStringLiteral("Code")}, false, 100));
        importMs.push_back(t.nsecsElapsed() / 1e6);
        if (!report.imported() || report.added + report.updated != lines) {
            std::fprintf(stderr, "import: %s", qPrintable(FormatImportReport(report)));
            return 1;
        }
    }
    peakAfterImports = peakKb();
    for (int run = 0; run < runs; ++run) {
        if (!prepare(client, lines, ids))
            return 1;
        // the batch the import sends: the existing half updated, the rest added
        TSQLRestBatch batch(client, &TSQLDiagnose::Info(), 100);
        for (int i = 0; i < lines; ++i) {
            TSQLDiagnose d;
            d.ID = ids[size_t(i)];
            d.Code = code(i);
            d.Desc = description(i);
            if (d.ID)
                batch.Update(d);
            else
                batch.Add(d);
        }
        QElapsedTimer t;
        t.start();
        const BatchResult r = WaitFor(client.BatchSend(batch));
        batchMs.push_back(t.nsecsElapsed() / 1e6);
        if (!r.ok)
            return 1;
    }
    WaitFor(client.SessionClose());

    std::printf("import (read, parse, one query, match, batch): median %.1f ms, best %.1f ms\n", median(importMs),
                best(importMs));
    std::printf("the same batch alone:                         median %.1f ms, best %.1f ms\n", median(batchMs),
                best(batchMs));
    std::printf("ratio (medians): %.2f  (goal: at most 3)\n", median(importMs) / median(batchMs));
    std::printf("peak memory after the imports: %.1f MB\n", peakAfterImports / 1024.0);
    return 0;
}
