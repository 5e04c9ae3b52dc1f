/*
 * Turns 1-based row and column numbers into A1-style references and writes formula cells with
 * them, up to a whole totals row. Column letters make a cell reference, two references make a
 * range, and the range goes into a bold cell whose formula is hidden. Nothing is kept between
 * calls.
 */
#include "reports/workbook_helpers.h"

#include "platform/xls/workbook.h"

namespace ketrilon {

QString ColumnLetters(int column)
{
    auto letter = [](int n) { return QChar(u'A' + n - 1); };
    if (column < 1 || column >= 676)
        return QString();
    if (column <= 26)
        return QString(letter(column));
    // There is no letter for zero, so a multiple of 26 borrows from the first letter: 53 gives q =
    // 2, r = 1 and "BA", while 52 gives q = 2, r = 0 and becomes "AZ".
    const int q = column / 26;
    const int r = column % 26;
    if (r != 0)
        return QString(letter(q)) + letter(r);
    return QString(letter(q - 1)) + QLatin1Char('Z');
}

QString CellRef(int row, int column)
{
    const QString letters = ColumnLetters(column);
    if (letters.isEmpty())
        return QString();
    return letters + QString::number(row);
}

bool SetFormulaCell(xls::XlsSheet& sheet, int row, int column, const QString& text)
{
    const bool written = sheet.setValue(row, column, text);
    sheet.setFormulaHidden(row, column, true);
    sheet.setBold(row, column, true);
    return written;
}

bool WriteRangeFormula(xls::XlsSheet& sheet, const QString& function, int row, int column, bool acrossRow,
                       int from, int to)
{
    const QString first = acrossRow ? CellRef(row, from) : CellRef(from, column);
    const QString last = acrossRow ? CellRef(row, to) : CellRef(to, column);
    return SetFormulaCell(sheet, row, column,
                          QLatin1Char('=') + function + QLatin1Char('(') + first + QLatin1Char(':') + last + QLatin1Char(')'));
}

int AddTotalsRow(xls::XlsSheet& sheet)
{
    // Taken before any write, since the new row would itself extend the used range. With data down
    // to row 10, column 3 gets =SUM(C2:C10) in row 11.
    const xls::XlsRange used = sheet.usedRange();
    if (used.lastRow == 0)
        return 0;
    const int lastRow = used.lastRow;
    const int lastColumn = used.lastColumn;
    const int totals = lastRow + 1;
    for (int column = 3; column <= lastColumn; ++column)
        WriteRangeFormula(sheet, QStringLiteral("SUM"), totals, column, false, 2, lastRow);
    sheet.setText(totals, 1, QStringLiteral("Итого"));
    for (int column = 1; column <= lastColumn; ++column) {
        sheet.setFillColor(totals, column, TotalsFillColor);
        sheet.setBold(totals, column, true);
    }
    return totals;
}

} // namespace ketrilon
