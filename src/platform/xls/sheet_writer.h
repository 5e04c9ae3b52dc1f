#pragma once
// A worksheet's substream as BIFF8 records: its head as read with INDEX, COLINFO and
// DIMENSIONS written anew, the cell table in blocks of 32 rows (the rows' ROW records, their
// cells, a DBCELL pointing back at them), its tail and EOF. Blocks can be encoded ahead, as a
// sheet's rows are finished (XlsSheet::finishRowsBefore); write() takes those as they are and
// encodes the rest. Internal to platform/xls.

#include "platform/xls/workbook.h"

#include <QByteArray>
#include <vector>

namespace xls {

class SheetWriter
{
public:
    SheetWriter(const XlsWorkbook& book, const XlsSheet& sheet) : book_(book), sheet_(sheet) {}

    // Encodes the sheet's rows [from, to) (0-based, whole blocks of 32) into `into`.
    void writeRowBlocks(int from, int to, XlsSheet::EncodedRows& into) const;
    // The whole substream, BOF to EOF, appended to `out`, whose first byte is at `base` in
    // the workbook stream.
    void write(QByteArray& out, qint64 base) const;

private:
    using Cell = XlsSheet::Cell;
    struct Head
    {
        int indexAt = -1;       // the INDEX record's position in `out`
        int defColWidthAt = -1; // DEFCOLWIDTH's
    };

    Head writeHead(QByteArray& out, int blocks) const;
    void writeColumnInfo(QByteArray& out) const;
    void writeDimensions(QByteArray& out) const;
    void writeRowBlock(const std::vector<int>& rows, XlsSheet::EncodedRows& into) const;
    void writeRowRecord(QByteArray& out, int row) const;
    void writeCell(QByteArray& out, int row, const Cell& c) const;
    void writeFormula(QByteArray& out, const char* head, const Cell& c) const;
    static void writeDbCell(QByteArray& out, int firstRowAt, const std::vector<int>& cellStarts);
    void writeIndex(QByteArray& out, const Head& head, qint64 base, int firstRow, int lastRow,
                    const std::vector<quint32>& dbcells) const;
    int wrappedRowHeight(const std::vector<Cell>& cells) const;

    const XlsWorkbook& book_;
    const XlsSheet& sheet_;
};

} // namespace xls
