/*
 * Turns one sheet into BIFF records: the head records as read, with column widths and dimensions
 * rewritten, then the rows in blocks of 32, the tail records and an EOF. write() drives it all and
 * encodes the rows before the head, because the number of blocks decides the size of the INDEX and
 * so where the cells begin. Each encoded batch of rows notes its DBCELL positions relative to its
 * own buffer, so rows finished earlier can be joined to the rest and their positions shifted once
 * the head's size is known. The sheet and the workbook are only read; state built up on the way
 * lives in the output buffers and in EncodedRows.
 */
#include "platform/xls/sheet_writer.h"

#include "platform/xls/biff_records.h"

#include <cmath>
#include <limits>

namespace xls {

using namespace biff;

namespace {

// Writes numbers as RK values where that loses nothing.
bool EncodeRk(double v, quint32& rk)
{
    // Infinity has its low 34 bits clear, so without this test it would pass the last branch as an
    // RK.
    if (!std::isfinite(v))
        return false;
    // An RK holds a signed 30-bit integer above two flag bits, hence the limits -2^29 and 2^29 -
    // 1. Flag 2 marks an integer: 5 becomes (5 << 2) | 2 = 22.
    if (v == std::floor(v) && v >= -536870912.0 && v <= 536870911.0) {
        rk = (quint32(qint32(v)) << 2) | 2;
        return true;
    }
    // Flag 1 tells the reader to divide by 100: 0.25 gives 25, stored as (25 << 2) | 3 = 103.
    // Dividing back is checked because the product may round to a whole number that doesn't return
    // exactly v.
    const double h = v * 100;
    if (h == std::floor(h) && h >= -536870912.0 && h <= 536870911.0 && double(qint32(h)) / 100 == v) {
        rk = (quint32(qint32(h)) << 2) | 3;
        return true;
    }
    quint64 bits;
    std::memcpy(&bits, &v, 8);
    // With both flags clear an RK is the top 30 bits of the double, so the 34 bits below must be
    // zero. 2^30, too big for the integer form, passes and is stored as 0x41D00000.
    if ((bits & 0x3FFFFFFFFull) == 0) {
        rk = quint32(bits >> 32);
        return true;
    }
    return false;
}

// Lines a text takes when wrapped in a column `width` units of '0' wide: words are laid out
// greedily with rough glyph widths (capitals, Cyrillic capitals above all, are wider than a
// digit, spaces narrower), explicit line breaks start a new line.
int wrappedLines(const QString& text, double width)
{
    auto glyph = [](QChar ch) {
        if (ch.isSpace())
            return 0.5;
        if (ch.isUpper())
            return ch.unicode() >= 0x0400 ? 1.3 : 1.2;
        if (ch.isPunct())
            return 0.6;
        return 1.0;
    };
    // The lower bound of 1 also keeps the splitting loop below finite, since it subtracts the
    // width until the word fits.
    width = qMax(1.0, width - 0.5); // the cell's margins
    int lines = 0;
    // Every paragraph counts at least one line, so an empty text takes 1 and a trailing line break
    // adds another.
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        ++lines;
        double used = 0;
        for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            double w = 0;
            for (QChar ch : word)
                w += glyph(ch);
            const double needed = used > 0 ? used + 0.5 + w : w;
            if (needed <= width) {
                used = needed;
                continue;
            }
            if (used > 0)
                ++lines;
            // Width 10 leaves 9.5, so a word of 20 digits on an empty line goes 20, 10.5, 1: two
            // extra lines, three in all, with 1 unit used on the last.
            while (w > width) { // a word longer than the column breaks where it must
                ++lines;
                w -= width;
            }
            used = w;
        }
    }
    return lines;
}

// The rows of `present` (0-based, ascending) cut into blocks of 32 rows.
std::vector<std::vector<int>> blocksOf(const std::vector<int>& present)
{
    std::vector<std::vector<int>> blocks;
    for (int r : present) {
        // Blocks follow multiples of 32, not the count of rows present: rows 0, 31, 32, 70 give
        // {0, 31}, {32}, {70}.
        if (blocks.empty() || blocks.back().front() / 32 != r / 32)
            blocks.emplace_back();
        blocks.back().push_back(r);
    }
    return blocks;
}

} // namespace

// Height in twentieths of a point that the tallest wrapped text needs, or 0 when no text cell
// wraps. Each text is measured alone in its column's width, with its own font.
int SheetWriter::wrappedRowHeight(const std::vector<Cell>& cells) const
{
    const auto& xfs = book_.xfs_;
    int height = 0;
    for (const auto& c : cells) {
        // Bit 0x08 of byte 6 in an XF record is the wrap flag. The bounds test comes first, so a
        // cell with an unknown format is skipped.
        if (c.kind != Cell::Text || c.xf >= xfs.size() || !(quint8(xfs[c.xf][6]) & 0x08))
            continue;
        const auto& ci = sheet_.columns_[c.column];
        const double width = (ci.present ? ci.width : sheet_.defaultWidth_) / 256.0;
        const int font = fontRecordIndex(u16(xfs[c.xf], 0));
        const int fontHeight = font >= 0 && font < int(book_.fonts_.size()) ? u16(book_.fonts_[size_t(font)], 0) : 200;
        const int lines = wrappedLines(book_.sst_[c.index].text, width);
        // The factor turns font height into line height: a 200 (10 point) font gives 255 for one
        // line and 510 for two. 8190, or 409.5 points, is the tallest row the format allows.
        height = qMax(height, qMin(8190, int(std::lround(lines * fontHeight * 1.275))));
    }
    return height;
}

void SheetWriter::writeColumnInfo(QByteArray& out) const
{
    const auto& columns = sheet_.columns_;
    for (int c = 0; c < kMaxColumns;) {
        const auto& ci = columns[size_t(c)];
        if (!ci.present) {
            ++c;
            continue;
        }
        int e = c; // a run of equal columns is one record
        // The comparison covers every value the record carries besides the column numbers, so
        // merging a run loses nothing.
        while (e + 1 < kMaxColumns && columns[size_t(e + 1)].present && columns[size_t(e + 1)].width == ci.width &&
               columns[size_t(e + 1)].xf == ci.xf && columns[size_t(e + 1)].flags == ci.flags)
            ++e;
        QByteArray d;
        append16(d, quint16(c));
        append16(d, quint16(e));
        append16(d, ci.width);
        append16(d, ci.xf);
        append16(d, ci.flags);
        append16(d, 0);
        appendRecord(out, kColInfo, d);
        c = e + 1;
    }
}

void SheetWriter::writeDimensions(QByteArray& out) const
{
    // The used range counts from 1, with 0 for none, while the record wants a 0-based first and
    // one past the last. Rows 3 to 10 are therefore written as 2 and 10, and only the first needs
    // the subtraction.
    const XlsRange used = sheet_.usedRange();
    QByteArray d;
    append32(d, used.lastRow ? quint32(used.firstRow - 1) : 0);
    append32(d, quint32(used.lastRow));
    append16(d, used.lastColumn ? quint16(used.firstColumn - 1) : 0);
    append16(d, quint16(used.lastColumn));
    append16(d, 0);
    appendRecord(out, kDimensions, d);
}

// The records before the cells as read, with an INDEX of `blocks` entries left to fill.
SheetWriter::Head SheetWriter::writeHead(QByteArray& out, int blocks) const
{
    Head at;
    const auto& head = sheet_.head_;
    // Runs one step past the last record, so an INDEX or the column records can also be placed at
    // the very end of the head.
    for (int h = 0; h <= int(head.size()); ++h) {
        if (h == sheet_.indexAt_) {
            at.indexAt = int(out.size());
            appendRecord(out, kIndex, QByteArray(16 + 4 * blocks, '\0'));
        }
        if (h == sheet_.colInfoAt_)
            writeColumnInfo(out);
        if (h == int(head.size()))
            break;
        if (h == sheet_.defColWidthAt_)
            at.defColWidthAt = int(out.size());
        // The record as read is replaced here, as the cells may have changed; all other head
        // records are copied byte for byte.
        if (h == sheet_.dimensionsAt_)
            writeDimensions(out);
        else
            out += head[size_t(h)];
    }
    return at;
}

void SheetWriter::writeRowRecord(QByteArray& out, int r) const
{
    const auto& row = sheet_.rows_[size_t(r)];
    QByteArray d = row.record;
    if (d.size() < 16) { // a new row: as high as its wrapped texts need
        d = QByteArray(16, '\0');
        put16(d, 6, sheet_.defaultRowHeight_);
        put32(d, 12, 0x000F0100);
        const int height = wrappedRowHeight(row.cells);
        if (height > sheet_.defaultRowHeight_) {
            put16(d, 6, quint16(height));
            put32(d, 12, 0x000F0140); // a height of its own
        }
    }
    // Set for rows read from a file too, which otherwise keep their height and flags. The front
    // and back cells give the bounds only because cells are kept in column order.
    put16(d, 0, quint16(r));
    put16(d, 2, row.cells.empty() ? 0 : row.cells.front().column);
    put16(d, 4, row.cells.empty() ? 0 : quint16(row.cells.back().column + 1));
    appendRecord(out, kRow, d);
}

void SheetWriter::writeFormula(QByteArray& out, const char* head, const Cell& c) const
{
    const auto& f = sheet_.formulas_[c.index];
    QByteArray tokens;
    if (f.area) {
        tokens.append(char(0x25)); // area reference
        append16(tokens, f.row1);
        append16(tokens, f.row2);
        append16(tokens, f.col1);
        append16(tokens, f.col2);
    } else {
        tokens.append(char(0x24)); // cell reference
        append16(tokens, f.row1);
        append16(tokens, f.col1);
    }
    tokens.append(char(0x42)); // function with a variable argument count
    // The token counts one argument: the reference pushed before it.
    tokens.append(char(1));
    append16(tokens, f.function);
    std::vector<int> visiting;
    bool error = false;
    const double v = sheet_.formulaResult(f, visiting, &error);
    QByteArray d(head, 6);
    if (error)
        d += QByteArray("\x02\x00\x07\x00\x00\x00\xFF\xFF", 8); // #DIV/0!
    else
        appendDouble(d, v);
    append16(d, 0); // flags
    append32(d, 0); // reserved
    append16(d, quint16(tokens.size()));
    d += tokens;
    appendRecord(out, kFormula, d);
}

namespace {
// A cell record's header and its row, column and format; `length` counts those six bytes.
void beginCell(QByteArray& out, quint16 type, quint16 length, const char* head)
{
    // The record is written in place, so the caller must append exactly `length` - 6 more bytes: 4
    // for an RK, 8 for a double.
    append16(out, type);
    append16(out, length);
    out.append(head, 6);
}
} // namespace

void SheetWriter::writeCell(QByteArray& out, int r, const Cell& c) const
{
    char head[6];
    qToLittleEndian<quint16>(quint16(r), head);
    qToLittleEndian<quint16>(c.column, head + 2);
    qToLittleEndian<quint16>(c.xf, head + 4);
    quint32 rk = 0;
    // The kind decides what `index` refers to: the shared strings, the sheet's formulas or its raw
    // records.
    switch (c.kind) {
    case Cell::Blank:
        beginCell(out, kBlank, 6, head);
        break;
    case Cell::Number:
        if (EncodeRk(c.number, rk)) {
            beginCell(out, kRk, 10, head);
            append32(out, rk);
        } else {
            beginCell(out, kNumber, 14, head);
            appendDouble(out, c.number);
        }
        break;
    case Cell::Text:
        beginCell(out, kLabelSst, 10, head);
        append32(out, c.index);
        break;
    case Cell::Formula:
        writeFormula(out, head, c);
        break;
    case Cell::Raw:
    case Cell::RawFormula: {
        const int at = int(out.size());
        out += sheet_.raws_[c.index];
        // Skips the 4-byte record header, then row and column; everything but the format stays as
        // stored.
        put16(out, at + 4 + 4, c.xf); // the format may have changed
        break;
    }
    }
}

// DBCELL: back to the block's first ROW record, and each row's first cell after the last.
void SheetWriter::writeDbCell(QByteArray& out, int firstRowAt, const std::vector<int>& cellStarts)
{
    const int dbAt = int(out.size());
    QByteArray d;
    append32(d, quint32(dbAt - firstRowAt));
    for (size_t k = 0; k < cellStarts.size(); ++k) {
        // The first offset counts from the end of the first ROW record, 4 bytes of header and 16
        // of body. With three rows the first cell lies 60 bytes after the block's start, so 40 is
        // stored; later entries are distances from the previous row's first cell.
        const int rel = k == 0 ? cellStarts[0] - (firstRowAt + 20) : cellStarts[k] - cellStarts[k - 1];
        append16(d, quint16(qMin(rel, 0xFFFF)));
    }
    appendRecord(out, kDbCell, d);
}

// Appends one block in the order DBCELL relies on: all ROW records, then the cells row by row,
// then the DBCELL itself.
void SheetWriter::writeRowBlock(const std::vector<int>& rows, XlsSheet::EncodedRows& into) const
{
    QByteArray& out = into.bytes;
    const int firstRowAt = int(out.size());
    for (int r : rows)
        writeRowRecord(out, r);
    std::vector<int> cellStarts;
    for (int r : rows) {
        // Noted for rows without cells as well, so the DBCELL has one entry per ROW record; such a
        // row shares its start with whatever follows.
        cellStarts.push_back(int(out.size()));
        const auto& cells = sheet_.rows_[size_t(r)].cells;
        for (const Cell& c : cells) {
            writeCell(out, r, c);
            if (c.kind == Cell::Text)
                ++into.strings;
        }
        if (!cells.empty()) {
            XlsRange& u = into.used;
            const int first = cells.front().column + 1, last = cells.back().column + 1;
            // The used range is 1-based with 0 as unset and covers only rows with cells, whereas
            // firstRow and lastRow below are 0-based and also count rows that have just a record.
            if (!u.firstRow)
                u.firstRow = r + 1;
            u.lastRow = r + 1;
            u.firstColumn = u.firstColumn ? qMin(u.firstColumn, first) : first;
            u.lastColumn = qMax(u.lastColumn, last);
        }
    }
    // Must be taken before the DBCELL is appended, as the INDEX points at its start.
    into.dbcells.push_back(quint32(out.size()));
    writeDbCell(out, firstRowAt, cellStarts);
    if (into.firstRow < 0)
        into.firstRow = rows.front();
    into.lastRow = rows.back();
}

// Blocks are cut afresh on each call, so a group of 32 rows split between two calls yields two
// blocks with a DBCELL each.
void SheetWriter::writeRowBlocks(int from, int to, XlsSheet::EncodedRows& into) const
{
    std::vector<int> present;
    const int end = qMin(to, int(sheet_.rows_.size()));
    for (int r = from; r < end; ++r)
        if (!sheet_.rows_[size_t(r)].cells.empty() || !sheet_.rows_[size_t(r)].record.isEmpty())
            present.push_back(r);
    for (const std::vector<int>& block : blocksOf(present))
        writeRowBlock(block, into);
}

// INDEX, once the positions are known: the rows present, DEFCOLWIDTH and every DBCELL.
void SheetWriter::writeIndex(QByteArray& out, const Head& head, qint64 base, int firstRow, int lastRow,
                             const std::vector<quint32>& dbcells) const
{
    if (head.indexAt < 0)
        return;
    // Only overwrites the zeros reserved by writeHead, past the 4-byte record header. Nothing
    // moves, so the positions already computed stay valid.
    const int d = head.indexAt + 4;
    put32(out, d + 4, firstRow < 0 ? 0 : quint32(firstRow));
    put32(out, d + 8, firstRow < 0 ? 0 : quint32(lastRow + 1));
    put32(out, d + 12, head.defColWidthAt >= 0 ? quint32(base + head.defColWidthAt) : 0);
    for (size_t k = 0; k < dbcells.size(); ++k)
        put32(out, d + 16 + 4 * int(k), dbcells[k]);
}

void SheetWriter::write(QByteArray& out, qint64 base) const
{
    const qint64 start = out.size(); // `out` may hold what comes before the sheet
    const XlsSheet::EncodedRows& finished = sheet_.finished_;
    XlsSheet::EncodedRows rest;
    writeRowBlocks(sheet_.finishedRows_, int(sheet_.rows_.size()), rest);

    QByteArray own; // positions in the INDEX are counted from the sheet's start
    const Head head = writeHead(own, int(finished.dbcells.size() + rest.dbcells.size()));
    // With base 1000 and a head of 500 bytes the cells start at 1500. A finished DBCELL at 300
    // becomes 1800; if the finished rows take 400 bytes, one at 50 in the rest becomes 1950.
    const qint64 cellsAt = base + own.size();
    std::vector<quint32> dbcells;
    for (quint32 at : finished.dbcells)
        dbcells.push_back(quint32(cellsAt + at));
    for (quint32 at : rest.dbcells)
        dbcells.push_back(quint32(cellsAt + finished.bytes.size() + at));
    // Finished rows come before the rest, so the first row is taken from them if there are any,
    // and the last row from the rest.
    writeIndex(own, head, base, finished.firstRow >= 0 ? finished.firstRow : rest.firstRow,
               rest.lastRow >= 0 ? rest.lastRow : finished.lastRow, dbcells);
    out.reserve(start + own.size() + finished.bytes.size() + rest.bytes.size() + 4096);
    out += own;
    out += finished.bytes;
    out += rest.bytes;
    for (const QByteArray& r : sheet_.tail_)
        out += r;
    appendRecord(out, kEof, QByteArray());
}

} // namespace xls
