/*
 * Keeps a worksheet as rows of cells sorted by column, where cells are looked up, set, measured
 * and let go, backed by the workbook's table of shared strings. The cell setters test writable()
 * first and then go through cellAt(), which finds or makes the cell; reading goes through
 * findCell(), which makes nothing. A text cell holds an index into the workbook's strings, a
 * formula cell one into formulas_. finishRowsBefore() turns whole blocks of 32 rows into record
 * bytes; from then on writable() refuses those rows and their extent is known from finished_.used
 * alone.
 */
#include "platform/xls/workbook.h"

#include "platform/xls/biff_records.h"
#include "platform/xls/compound_file.h"
#include "platform/xls/sheet_writer.h"

#include <QFile>
#include <algorithm>

namespace xls {

using namespace biff;

// ---------------------------------------------------------------------------------- sheet

XlsSheet::Cell& XlsSheet::cellAt(int row, int column)
{
    // The assertion is gone in release builds, so callers check the range before they come here.
    Q_ASSERT(row >= 1 && row <= kMaxRows && column >= 1 && column <= kMaxColumns);
    if (int(rows_.size()) < row)
        rows_.resize(size_t(row));
    std::vector<Cell>& cells = rows_[size_t(row - 1)].cells;
    const quint16 c = quint16(column - 1);
    // Cells written from left to right are appended here without a search. A column at or before
    // the last one goes through the binary search below, which needs the row sorted and free of
    // duplicates.
    if (cells.empty() || cells.back().column < c) {
        Cell cell;
        cell.column = c;
        cell.xf = defaultXf(row, column);
        cells.push_back(cell);
        return cells.back();
    }
    auto it = std::lower_bound(cells.begin(), cells.end(), c, [](const Cell& a, quint16 col) { return a.column < col; });
    if (it != cells.end() && it->column == c)
        return *it;
    Cell cell;
    cell.column = c;
    cell.xf = defaultXf(row, column);
    // The reference holds until the next cell is inserted into this row, which may move the row's
    // cells.
    return *cells.insert(it, cell);
}

const XlsSheet::Cell* XlsSheet::findCell(int row, int column) const
{
    if (row < 1 || row > int(rows_.size()) || column < 1 || column > kMaxColumns)
        return nullptr;
    const std::vector<Cell>& cells = rows_[size_t(row - 1)].cells;
    const quint16 c = quint16(column - 1);
    auto it = std::lower_bound(cells.begin(), cells.end(), c, [](const Cell& a, quint16 col) { return a.column < col; });
    return it != cells.end() && it->column == c ? &*it : nullptr;
}

// The format a cell gets before anyone sets one: the row's own, else the column's, else entry 15,
// or entry 0 when the table has 15 entries or fewer.
quint16 XlsSheet::defaultXf(int row, int column) const
{
    if (row >= 1 && row <= int(rows_.size())) {
        const QByteArray& r = rows_[size_t(row - 1)].record;
        // The format number sits in bits 16 to 27: 0x00150080 has the flag 0x80 set and gives
        // format 0x15, that is 21.
        if (r.size() >= 16 && (u32(r, 12) & 0x80)) // the row has a format of its own
            return quint16((u32(r, 12) >> 16) & 0x0FFF);
    }
    const ColumnInfo& ci = columns_[size_t(column - 1)];
    if (ci.present)
        return ci.xf;
    return book_->xfs_.size() > 15 ? 15 : 0;
}

bool XlsSheet::writable(int row, int column) const
{
    // finishedRows_ is a count and rows are 1-based: with 32 rows finished, row 33 is the first
    // that can be written.
    return row > finishedRows_ && row <= kMaxRows && column >= 1 && column <= kMaxColumns;
}

void XlsSheet::setText(int row, int column, const QString& text)
{
    if (!writable(row, column))
        return;
    if (text.isEmpty()) { // a cell of the template keeps its format; no new cell is made
        if (findCell(row, column))
            cellAt(row, column).kind = Cell::Blank;
        return;
    }
    Cell& c = cellAt(row, column);
    c.kind = Cell::Text;
    // The text is cut before the lookup, so two long texts that differ only past the limit share
    // one string.
    c.index = book_->addString(text.size() > kMaxCellText ? text.left(kMaxCellText) : text);
}

void XlsSheet::setNumber(int row, int column, double value)
{
    if (!writable(row, column))
        return;
    Cell& c = cellAt(row, column);
    c.kind = Cell::Number;
    c.number = value;
}

bool XlsSheet::setValue(int row, int column, const QString& text)
{
    if (text.startsWith(QLatin1Char('=')))
        return setFormula(row, column, text);
    setText(row, column, text);
    // setText() ignores a refused write silently, so the same test is made again to report it.
    return writable(row, column);
}

XlsValue XlsSheet::value(int row, int column) const
{
    XlsValue v;
    const Cell* c = findCell(row, column);
    if (!c)
        return v;
    switch (c->kind) {
    case Cell::Blank:
        break;
    case Cell::Number:
        v.kind = XlsValue::Number;
        v.number = c->number;
        break;
    case Cell::Text:
        v.kind = XlsValue::Text;
        v.text = book_->sst_[c->index].text;
        break;
    case Cell::Formula: {
        v.kind = XlsValue::Formula;
        v.text = formulas_[c->index].text;
        std::vector<int> visiting;
        bool error = false;
        // The error flag goes no further: a circular reference reads as 0 here.
        v.number = formulaResult(formulas_[c->index], visiting, &error);
        break;
    }
    case Cell::RawFormula:
        v.kind = XlsValue::Formula;
        v.number = c->number;
        break;
    case Cell::Raw:
        v.kind = XlsValue::Other;
        break;
    }
    return v;
}

XlsRange XlsSheet::usedRange() const
{
    // Starting from the finished rows' extent keeps them counted although their cells are gone.
    XlsRange r = finished_.used;
    for (size_t i = 0; i < rows_.size(); ++i) {
        const auto& cells = rows_[i].cells;
        if (cells.empty())
            continue;
        const int row = int(i) + 1;
        if (!r.firstRow)
            r.firstRow = row;
        // Rows are visited downwards, so the latest one is the last row; columns differ from row
        // to row and need a minimum and a maximum.
        r.lastRow = row;
        const int first = cells.front().column + 1, last = cells.back().column + 1;
        r.firstColumn = r.firstColumn ? qMin(r.firstColumn, first) : first;
        r.lastColumn = qMax(r.lastColumn, last);
    }
    return r;
}

void XlsSheet::finishRowsBefore(int row)
{
    if (!formulas_.empty())
        return;
    // Rounded down to whole blocks: for row 100 with 120 rows held, 99 / 32 * 32 gives 96, and
    // rows 97 to 99 stay as cells.
    const int until = qMin(qMin(row - 1, int(rows_.size())) / 32 * 32, kMaxRows);
    if (until <= finishedRows_)
        return;
    // The encoding reads the cells, so it has to come before they are let go.
    SheetWriter(*book_, *this).writeRowBlocks(finishedRows_, until, finished_);
    for (int r = finishedRows_; r < until; ++r) {
        // Swapping with an empty vector gives the memory back, which clear() would not. The Row
        // itself stays, since rows are found by position.
        std::vector<Cell>().swap(rows_[size_t(r)].cells);
        rows_[size_t(r)].record = QByteArray();
    }
    finishedRows_ = until;
}

void XlsSheet::setColumnHidden(int column, bool hidden)
{
    if (column < 1 || column > kMaxColumns)
        return;
    ColumnInfo& ci = columns_[size_t(column - 1)];
    if (!ci.present) {
        // A column without an entry gets the default width and format first, so that the flag does
        // not come with a width of 0.
        ci.present = true;
        ci.width = defaultWidth_;
        ci.xf = book_->xfs_.size() > 15 ? 15 : 0;
        ci.flags = 0;
    }
    ci.flags = hidden ? (ci.flags | 1) : (ci.flags & ~1);
}

bool XlsSheet::columnHidden(int column) const
{
    return column >= 1 && column <= kMaxColumns && columns_[size_t(column - 1)].present &&
           (columns_[size_t(column - 1)].flags & 1);
}

// ------------------------------------------------------------------------------- workbook

XlsWorkbook::XlsWorkbook() = default;
XlsWorkbook::~XlsWorkbook() = default;

bool XlsWorkbook::fail(const QString& text)
{
    error_ = text;
    return false;
}

bool XlsWorkbook::open(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot open %1: %2").arg(path, f.errorString()));
    if (!open(f)) {
        error_ = QStringLiteral("%1: %2").arg(path, error_);
        return false;
    }
    return true;
}

bool XlsWorkbook::open(QIODevice& device)
{
    // Opening the device is up to the caller.
    if (!device.isReadable())
        return fail(QStringLiteral("the workbook cannot be read: %1").arg(device.errorString()));
    return load(device.readAll());
}

QStringList XlsWorkbook::sheetNames() const
{
    QStringList names;
    for (const QByteArray& r : globals_) {
        if (recordType(r) != kBoundSheet || r.size() < 12)
            continue;
        // Past the 4-byte header lie the stream offset (4 bytes), two option bytes, the name's
        // length at 6, its flags at 7 and the characters from 8. A wide name of 5 characters
        // therefore needs 18 bytes.
        const QByteArray d = r.mid(4);
        const int cch = quint8(d[6]);
        const bool wide = quint8(d[7]) & 1;
        if (8 + cch * (wide ? 2 : 1) > d.size())
            continue;
        names << (wide ? QString::fromUtf16(reinterpret_cast<const char16_t*>(d.constData() + 8), cch)
                       : QString::fromLatin1(d.constData() + 8, cch));
    }
    return names;
}

quint32 XlsWorkbook::addString(const QString& text)
{
    auto it = plainStrings_.constFind(text);
    // plainStrings_ holds texts without formatting, so a plain cell never picks up a rich string
    // with the same characters.
    if (it != plainStrings_.constEnd())
        return it.value();
    const quint32 index = quint32(sst_.size());
    SstString s;
    s.text = text;
    sst_.push_back(std::move(s));
    plainStrings_.insert(text, index);
    return index;
}

} // namespace xls
