#pragma once
// Cell references, formula cells and the totals row that the exports write on a worksheet.
// Rows and columns are 1-based: row 1 is the top row, column 1 is A.

#include <QString>
#include <QtGlobal>

namespace xls {
class XlsSheet;
}

namespace ketrilon {

// 1..26 give "A".."Z"; 27..675 two letters ("AA", "AZ", "BA", ... "YY"); 676 and above, and
// anything below 1, give an empty text.
QString ColumnLetters(int column);
// "C2" for row 2, column 3; empty when the column has no letters.
QString CellRef(int row, int column);

// Stores the text as the cell's value (a text beginning with "=" is a formula), marks the cell
// formula-hidden and makes its font bold. False when the workbook layer cannot write the
// formula (the cell is then left as it was, apart from its format).
bool SetFormulaCell(xls::XlsSheet& sheet, int row, int column, const QString& text);

// The cell (row, column) gets "=" + function + "(" + first ":" + last + ")" through
// SetFormulaCell: down the column from row `from` to row `to`, or with acrossRow along the row
// from column `from` to column `to`.
bool WriteRangeFormula(xls::XlsSheet& sheet, const QString& function, int row, int column, bool acrossRow,
                       int from, int to);

// The fill of the totals row: pale yellow (0xRRGGBB).
constexpr quint32 TotalsFillColor = 0xFFFFE1;

// Below the last used row: "Итого" in column 1, =SUM(<col>2:<col><last row>) in every column
// from 3 to the last used column, and the row from column 1 to the last used column filled
// pale yellow and bold. Returns the row written (0 for an empty sheet, which gets nothing).
int AddTotalsRow(xls::XlsSheet& sheet);

} // namespace ketrilon
