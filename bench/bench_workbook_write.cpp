// How long a register export takes in the workbook layer, and how much memory it needs: the
// template "список" is opened, N rows (default 20,000) of 33 columns are written cell by cell
// as the register export writes them (texts, dates as texts, integers), column B is hidden,
// and the workbook is saved. Prints the time of each step and the peak memory of the process.
//
//   build/bench/bench_workbook_write [rows] [template]
#include "platform/xls/workbook.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

// Times three steps in a row, open, fill and save, with one timer, so nothing between two readings
// goes uncounted. A failed open or save ends the run with exit code 1 and no figures.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A first argument that is not a number becomes 0: the loop then writes no cells, and the
    // template is still saved and reported.
    const int rows = argc > 1 ? QByteArray(argv[1]).toInt() : 20000;
    const QString templatePath = argc > 2 ? QString::fromLocal8Bit(argv[2])
                                          : QStringLiteral(KETRILON_TEMPLATES "/список.xls");
    // The directory and the saved file are deleted when `dir` goes out of scope, so the file's
    // size has to be read before main returns.
    QTemporaryDir dir;
    const QString out = dir.filePath("список.xls");

    QElapsedTimer timer;
    timer.start();
    xls::XlsWorkbook book;
    if (!book.open(templatePath)) {
        std::fprintf(stderr, "%s\n", qPrintable(book.errorString()));
        return 1;
    }
    // restart() gives the elapsed time and begins the next step in one call.
    const qint64 openMs = timer.restart();
    xls::XlsSheet* sheet = book.firstWorksheet();
    // These texts are converted once, before the loop; the literals inside it are converted for
    // each row, and that cost counts as cell time.
    const QString fam = QString::fromUtf8("ФАМИЛИЯ"), im = QString::fromUtf8("ИМЯ"), ot = QString::fromUtf8("ОТЧЕСТВО");
    const QString comment = QString::fromUtf8("Направлен на консультацию, обследование выполнено в полном объёме");
    for (int k = 1; k <= rows; ++k) {
        // Data begins in row 2, so the loop leaves the template's row 1 as it is.
        const int r = k + 1;
        sheet->setInteger(r, 1, k);
        // Some columns differ in each row, some repeat after a cycle (500 values in column 5) and
        // some are constant, so the workbook gets both distinct and repeated texts.
        sheet->setText(r, 3, fam + QString::number(k));
        sheet->setText(r, 4, im);
        sheet->setText(r, 5, ot + QString::number(k % 500));
        // Row k = 1 gives "11.03.1931"; days stay within 10 to 27 and years within 1930 to 1989.
        sheet->setText(r, 6, QStringLiteral("%1.03.19%2").arg(10 + k % 18).arg(30 + k % 60));
        sheet->setText(r, 7, k % 2 ? QString::fromUtf8("М") : QString::fromUtf8("Ж"));
        sheet->setText(r, 8, QString::fromUtf8("ЗАРЕЧНЫЙ"));
        sheet->setText(r, 9, QString::fromUtf8("Г. ЗАРЕЧНЫЙ"));
        sheet->setText(r, 10, QString::fromUtf8("УЛ. ЛЕНИНА"));
        sheet->setText(r, 11, QString::number(k % 120));
        sheet->setText(r, 12, QString::number(k % 300));
        // The month depends on the column alone, the day on row and column: k = 1, c = 13 gives
        // "24.02.2018". Days from 10 to 27 exist in every month and need no padding.
        for (int c : {13, 17, 18, 19, 20, 21, 23, 29})
            sheet->setText(r, c, QStringLiteral("%1.%2.2018").arg(10 + (k + c) % 18).arg(1 + c % 12, 2, 10, QLatin1Char('0')));
        sheet->setText(r, 14, QString::fromUtf8("ПЕТРОВ П.П., ТЕРАПЕВТ"));
        sheet->setText(r, 15, QStringLiteral("C18.%1").arg(k % 10));
        sheet->setText(r, 16, QString::fromUtf8("ГИСТОЛОГИЧЕСКИ"));
        sheet->setText(r, 22, comment + QString::number(k));
        sheet->setWrapText(r, 22, false);
        sheet->setText(r, 24, QString::fromUtf8("СИДОРОВА С.С., ОНКОЛОГ"));
        sheet->setText(r, 25, QStringLiteral("C18.%1").arg(k % 10));
        sheet->setText(r, 26, QString::fromUtf8("ХИМИОТЕРАПИЯ"));
        sheet->setText(r, 27, QStringLiteral("T2N1M0"));
        sheet->setText(r, 28, comment);
        sheet->setWrapText(r, 28, false);
        sheet->setText(r, 30, QString::fromUtf8("РАДИКАЛЬНОЕ"));
        sheet->setText(r, 31, QString::fromUtf8("АМБУЛАТОРНО"));
        sheet->setText(r, 32, QString::fromUtf8("КОМБИНИРОВАННОЕ"));
        sheet->setText(r, 33, comment);
        sheet->setWrapText(r, 33, false);
    }
    // Counted from the first used column; column 2 is the one the loop does not write.
    sheet->setColumnHidden(sheet->usedRange().firstColumn + 1, true);
    const qint64 writeMs = timer.restart();
    if (!book.saveAs(out)) {
        std::fprintf(stderr, "%s\n", qPrintable(book.errorString()));
        return 1;
    }
    const qint64 saveMs = timer.elapsed();
    struct rusage usage {};
    // The peak covers the whole life of the process, so it includes opening and filling as well as
    // saving.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("rows %d x 33 columns: open %lld ms, cells %lld ms, save %lld ms; file %.1f MB; peak memory %.1f MB\n",
                rows, static_cast<long long>(openMs), static_cast<long long>(writeMs), static_cast<long long>(saveMs),
                QFile(out).size() / 1048576.0, usage.ru_maxrss / 1024.0);
    return 0;
}
