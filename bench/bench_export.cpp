// The register export of N rows end to end (the statement sent, the answer parsed, the
// workbook written into the template and saved) beside the path a user would otherwise take:
// the same rows fetched and written as a CSV file, converted to .xls by headless LibreOffice
// (`soffice --headless --convert-to xls`). Goal: at most a fifth of LibreOffice's time.
//
//   build/bench/bench_export [ROWS] [RUNS]        (the goal's figures: 65535 3)
//
// Starts a ketrilon-server of its own on a temporary database with the demo register and
// generated patients, of which ROWS (20,000 by default) are moved into one MO of their own,
// signs in as that MO's user and exports them (category 0, 2015 to today). Prints the median
// and best of each, their ratio, the client's peak memory (goal: at most 150 MB for 65,535
// rows) and LibreOffice's. LibreOffice is run
// with a profile of its own in the temporary folder (a first conversion warms it up).

#include "app/blocking.h"
#include "app/connect.h"
#include "client/clock.h"
#include "client/connection.h"
#include "client/login.h"
#include "client/paths.h"
#include "client/session.h"
#include "reports/export_job.h"
#include "reports/export_texts.h"
#include "schema/sql_model.h"
#include "schema/sql_params.h"
#include "schema/sql_table.h"
#include "fixtures.h"
#include "test_server.h"
#include "bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

using namespace ketrilon;

namespace {

QString csvField(QString v)
{
    if (v.contains(QLatin1Char(',')) || v.contains(QLatin1Char('"')) || v.contains(QLatin1Char('\n'))) {
        v.replace(QLatin1String("\""), QLatin1String("\"\""));
        return QLatin1Char('"') + v + QLatin1Char('"');
    }
    return v;
}

// The statement's rows as a CSV file (UTF-8, comma-separated, the header line of the column
// names), fetched in pages of the same size and order as the export's, so that neither side
// meets the server's cap on one answer.
bool writeCsv(TSQLRestClient& client, const QString& sql, const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    constexpr int page = 5000;
    for (int offset = 0;; offset += page) {
        const TableResult answer =
            WaitFor(client.ExecuteList(sql + QStringLiteral(" ORDER BY r.ID LIMIT %1 OFFSET %2").arg(page).arg(offset)));
        if (!answer.table)
            return false;
        const TSQLTable& t = *answer.table;
        QString text;
        for (int r = offset == 0 ? 0 : 1; r <= t.RowCount(); ++r) {
            for (int c = 0; c < t.FieldCount(); ++c) {
                if (c)
                    text += QLatin1Char(',');
                text += csvField(r == 0 ? t.FieldName(c) : t.Get(r, c));
            }
            text += QLatin1Char('\n');
        }
        if (f.write(text.toUtf8()) < 0)
            return false;
        if (t.RowCount() < page)
            return true;
    }
}

// soffice converting the CSV to .xls; the milliseconds it took, or -1.
double convert(const QString& soffice, const QString& profile, const QString& csv, const QString& outDir)
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(soffice, {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(),
                      QStringLiteral("--headless"), QStringLiteral("--infilter=CSV:44,34,76,1"),
                      QStringLiteral("--convert-to"), QStringLiteral("xls"), QStringLiteral("--outdir"), outDir, csv});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "soffice failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    const double ms = double(t.nsecsElapsed()) / 1e6;
    const QString xls = QDir(outDir).filePath(QFileInfo(csv).completeBaseName() + QStringLiteral(".xls"));
    return QFileInfo(xls).size() > 0 ? ms : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20000;
    const int runs = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 5;
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) {
        std::fprintf(stderr, "soffice is missing (Debian: libreoffice-calc-nogui)\n");
        return 1;
    }

    TestServer server;
    QString error;
    const QString demo = QStringLiteral(KETRILON_SOURCE_DIR "/resources/demo");
    if (!server.start({QStringLiteral("--seed-demo"), QStringLiteral("--resources"), demo,
                       QStringLiteral("--generate-patients"), QString::number(rows + rows / 4)},
                      &error)) {
        std::fprintf(stderr, "server: %s\n", qPrintable(error));
        return 1;
    }
    qputenv("KETRILON_SERVICE_PASSWORD", server.servicePassword.toUtf8());
    auto model = CreateModel();
    TestClient service(*model, server.host, server.port);
    // the register is prepared as the administrator (the service account writes no patient)
    service.SetUser(server.adminLogin, server.adminPassword);
    if (!service.HasSession()) {
        std::fprintf(stderr, "the administrator cannot sign in\n");
        return 1;
    }

    // ROWS exportable patients (every inner join finds its row) in an MO of their own
    TSQLMO m;
    m.Name = QStringLiteral("ГБУЗ ЗАМЕРНАЯ ПОЛИКЛИНИКА");
    const TID mo = service.Add(m);
    const bool moved = service.Execute(FormatSql(
        "update Recs set MO = ? where ID in (select r.ID from Recs r inner join Vrach vm on r.VrachMO = vm.ID "
        "inner join Diagnose dp on r.DSPred = dp.ID inner join Podtv p on r.Podtv = p.ID order by r.ID limit ?)",
        {mo, rows}));
    const QString login = QStringLiteral("ЗАМЕР");
    const QString password = QStringLiteral("BENCH1");
    if (!mo || !moved || AddMOUser(service, login, password, mo) <= 0) {
        std::fprintf(stderr, "preparing the register failed: %s\n", qPrintable(service.lastResponse().describe()));
        return 1;
    }

    QTemporaryDir work;
    QDir::setCurrent(work.path());
    SetFoldersBaseOverride(work.path());
    QDir().mkpath(work.filePath(QStringLiteral("data")));
    for (const QFileInfo& f : QDir(QStringLiteral(KETRILON_SOURCE_DIR "/resources/templates")).entryInfoList({"*.xls"}, QDir::Files))
        QFile::copy(f.absoluteFilePath(), work.filePath(QStringLiteral("data/") + f.fileName()));
    WriteConfigFor(work.path(), server.host, server.port);
    Session session;
    if (!ConnectServer(session, 0) || WaitFor(Login(session, login, password)) != LoginOutcome::SignedIn) {
        std::fprintf(stderr, "cannot sign in as the bench's MO user\n");
        return 1;
    }
    const QDate begin(2015, 1, 1);
    const QDate end = QDate::currentDate();

    // the export as the page runs it
    std::vector<double> ours;
    int written = 0;
    qint64 fileSize = 0;
    for (int i = 0; i < runs; ++i) {
        auto job = std::make_shared<ExportJob>();
        QElapsedTimer t;
        t.start();
        const ExportOutcome out = WaitFor(ExportRegister(session, 0, begin, end, QString(), job));
        ours.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!out.result.saved()) {
            std::fprintf(stderr, "export failed: %s\n", qPrintable(out.result.error));
            return 1;
        }
        written = out.result.rows;
        fileSize = QFileInfo(out.result.path).size();
    }
    const long ourPeak = peakKb(RUSAGE_SELF);

    // the same rows fetched, written as CSV and converted by LibreOffice
    const QString sql = RegisterExportStatement(0, begin, end, session.CurrentMO);
    const QString profile = work.filePath(QStringLiteral("lo-profile"));
    const QString outDir = work.filePath(QStringLiteral("lo-out"));
    QDir().mkpath(outDir);
    const QString csv = work.filePath(QStringLiteral("список.csv"));
    std::vector<double> theirs, conversions;
    for (int i = 0; i <= runs; ++i) {
        QElapsedTimer t;
        t.start();
        if (!writeCsv(*session.Client, sql, csv)) {
            std::fprintf(stderr, "fetching the rows as CSV failed\n");
            return 1;
        }
        const double converted = convert(soffice, profile, csv, outDir);
        if (converted < 0)
            return 1;
        if (i > 0) { // the first run makes LibreOffice's profile
            theirs.push_back(double(t.nsecsElapsed()) / 1e6);
            conversions.push_back(converted);
        }
    }
    const long theirPeak = peakKb(RUSAGE_CHILDREN);

    std::printf("rows exported: %d (file %.1f MB)\n", written, double(fileSize) / 1048576.0);
    std::printf("ketrilon export (query to saved file): median %.0f ms, best %.0f ms\n", median(ours), best(ours));
    std::printf("CSV + LibreOffice --convert-to xls:    median %.0f ms, best %.0f ms (soffice alone: median %.0f ms)\n",
                median(theirs), best(theirs), median(conversions));
    std::printf("ratio (median): %.3f (goal: at most 0.2)\n", median(ours) / median(theirs));
    std::printf("peak memory: client process %.1f MB, LibreOffice %.1f MB\n", double(ourPeak) / 1024.0,
                double(theirPeak) / 1024.0);
    return 0;
}
