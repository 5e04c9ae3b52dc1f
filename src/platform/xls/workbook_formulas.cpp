// Formulas written into a sheet: =FUNCTION(range) parsed into its tokens, and its result
// computed from the sheet's cells so that it is stored with the file.

#include "platform/xls/workbook.h"

#include "platform/xls/biff_records.h"

#include <QRegularExpression>
#include <algorithm>
#include <limits>

namespace xls {

using namespace biff;

namespace {

// Built-in functions a formula may use, with their numbers in the function table.
struct Function
{
    const char* name;
    quint16 index;
};
// The numbers are those of the file format, and formulaResult() switches on them: a new entry
// needs a case there too.
const Function kFunctions[] = {{"COUNT", 0}, {"SUM", 4}, {"AVERAGE", 5}, {"MIN", 6}, {"MAX", 7}};

// "AB12" or "$AB$12": 0-based row and the column field with its relative flags.
bool parseReference(const QString& text, quint16& row, quint16& columnField)
{
    // The pattern lets through more than a sheet holds, such as ZZZ999999; the range test below
    // decides.
    static const QRegularExpression re(QStringLiteral("^(\\$?)([A-Za-z]{1,3})(\\$?)([0-9]{1,6})$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return false;
    int column = 0;
    for (QChar ch : m.captured(2).toUpper())
        column = column * 26 + (ch.unicode() - 'A' + 1);
    const int r = m.captured(4).toInt();
    if (column < 1 || column > kMaxColumns || r < 1 || r > kMaxRows)
        return false;
    row = quint16(r - 1);
    columnField = quint16(column - 1);
    // A missing "$" means relative: B$3 gives row 2 and column field 0x4001, $B$3 the plain
    // 0x0001.
    if (m.captured(1).isEmpty())
        columnField |= 0x4000; // column relative
    if (m.captured(3).isEmpty())
        columnField |= 0x8000; // row relative
    return true;
}

} // namespace

// Everything is checked before cellAt() is called, so a refused formula leaves the cell as it was.
bool XlsSheet::setFormula(int row, int column, const QString& formula)
{
    if (!writable(row, column))
        return false;
    // The references are matched loosely here and judged by parseReference().
    static const QRegularExpression re(
        QStringLiteral("^=\\s*([A-Za-z]+)\\s*\\(\\s*([$A-Za-z0-9]+)\\s*(?::\\s*([$A-Za-z0-9]+)\\s*)?\\)\\s*$"));
    const auto m = re.match(formula);
    if (!m.hasMatch())
        return false;
    NewFormula f;
    f.text = formula.trimmed();
    const QString name = m.captured(1).toUpper();
    const Function* fn = nullptr;
    for (const Function& candidate : kFunctions)
        if (name == QLatin1String(candidate.name))
            fn = &candidate;
    if (!fn || !parseReference(m.captured(2), f.row1, f.col1))
        return false;
    f.function = fn->index;
    f.area = m.capturedLength(3) > 0;
    if (f.area) {
        if (!parseReference(m.captured(3), f.row2, f.col2))
            return false;
    } else {
        // A single cell is treated as a range of one, so the evaluation needs no case of its own.
        f.row2 = f.row1;
        f.col2 = f.col1;
    }
    // The corners may come in either order, hence the minimum. Rows are 0-based here: with 32 rows
    // finished, index 32 (row 33) is the first allowed.
    if (qMin(f.row1, f.row2) < finishedRows_)
        return false; // the cells it would sum are no longer held
    Cell& c = cellAt(row, column);
    c.kind = Cell::Formula;
    c.index = quint32(formulas_.size());
    formulas_.push_back(f);
    return true;
}

// Walks the range once, gathering sum, extremes and count, and calls itself for formulas inside
// it. `visiting` holds the formulas being worked out at the moment; each is taken off again on
// return, so one that is reached twice by separate ways is not mistaken for a circle.
double XlsSheet::formulaResult(const NewFormula& f, std::vector<int>& visiting, bool* error) const
{
    // The position comes from the address, so `f` has to be an element of formulas_ and not a
    // copy.
    const int self = int(&f - formulas_.data());
    if (std::find(visiting.begin(), visiting.end(), self) != visiting.end()) {
        *error = true; // a circular reference
        return 0;
    }
    visiting.push_back(self);
    const int r1 = qMin(f.row1, f.row2), r2 = qMax(f.row1, f.row2);
    // column() strips the relative flags, which would otherwise spoil the comparison.
    const int c1 = qMin(f.column(f.col1), f.column(f.col2)), c2 = qMax(f.column(f.col1), f.column(f.col2));
    double sum = 0, low = std::numeric_limits<double>::infinity(), high = -low;
    int count = 0;
    // A range may reach below the last row held; the missing rows count as empty.
    for (int r = r1; r <= r2 && r < int(rows_.size()); ++r) {
        for (const Cell& cell : rows_[size_t(r)].cells) {
            if (cell.column < c1 || cell.column > c2)
                continue;
            // Blanks, texts and raw records are passed over and not counted, not even as zero.
            if (cell.kind != Cell::Number && cell.kind != Cell::RawFormula && cell.kind != Cell::Formula)
                continue;
            if (cell.kind == Cell::Formula) {
                bool inner = false;
                const double v = formulaResult(formulas_[cell.index], visiting, &inner);
                // An error inside the range becomes the error of the whole formula.
                if (inner) {
                    *error = true;
                    visiting.pop_back();
                    return 0;
                }
                sum += v, low = qMin(low, v), high = qMax(high, v), ++count;
            } else {
                const double v = cell.number;
                sum += v, low = qMin(low, v), high = qMax(high, v), ++count;
            }
        }
    }
    visiting.pop_back();
    switch (f.function) {
    case 0: return count;
    case 4: return sum;
    case 5:
        if (count == 0)
            *error = true; // #DIV/0!
        return count ? sum / count : 0;
    // Without any number the extremes are still infinite, so 0 is returned instead.
    case 6: return count ? low : 0;
    case 7: return count ? high : 0;
    default: return 0;
    }
}

} // namespace xls
