#pragma once
// An .xls workbook (BIFF8 in a compound file) opened from a template, changed cell by cell
// and saved again. Everything the changes do not touch is written back as it was read:
// the other streams of the file, the globals (formats, styles, names, print settings), the
// other sheets byte for byte (only the positions in their INDEX records move with them), and
// the first worksheet's records around its cells (column widths, merged cells, panes, page
// setup) and the cells not written. The writer lays out what depends on positions
// anew: the shared string table with its CONTINUE records and EXTSST, row blocks with their
// DBCELL records, INDEX, DIMENSIONS and the sheets' offsets.
//
// A sheet written from top to bottom (an export) can hand over its finished rows as it goes
// (XlsSheet::finishRowsBefore): they are encoded as records at once and no longer held as
// cells, so that a full sheet never exists twice in memory.
//
// The code is split by concern: the sheet model (workbook.cpp), formulas
// (workbook_formulas.cpp), formats and the palette (workbook_formats.cpp), reading
// (workbook_reader.cpp), writing the globals and the file (workbook_writer.cpp) and a
// worksheet's records (sheet_writer.cpp).
//
// Rows and columns are 1-based, as in the exports: row 1 is the top row, column 1 is A.

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace xls {

class XlsWorkbook;
struct BiffRecord;

// The used range: the smallest block holding every cell with a value or a format.
struct XlsRange
{
    int firstRow = 0, firstColumn = 0, lastRow = 0, lastColumn = 0; // 0 when the sheet is empty
    int rowCount() const { return lastRow ? lastRow - firstRow + 1 : 0; }
    int columnCount() const { return lastColumn ? lastColumn - firstColumn + 1 : 0; }
};

struct XlsValue
{
    enum Kind { Empty, Number, Text, Formula, Other };
    Kind kind = Empty;
    double number = 0; // Number, and the result of a Formula
    QString text;      // Text, and the formula text of a formula written here
};

class XlsSheet
{
public:
    QString name() const { return name_; }

    // Cell values. An empty text leaves the cell blank, keeping its format (and makes no cell
    // where there was none). Texts longer than a cell can hold (32,767 characters) are cut
    // there.
    void setText(int row, int column, const QString& text);
    void setNumber(int row, int column, double value);
    void setInteger(int row, int column, qint64 value) { setNumber(row, column, double(value)); }
    // A text beginning with "=" is a formula of the form =FUNCTION(A1:B2) or =FUNCTION(A1) with
    // SUM, MIN, MAX, COUNT or AVERAGE; its result is computed when the workbook is saved and
    // stored with it, so that readers show it without recalculating. Anything else is a text.
    // False, and nothing changed, for a formula this layer cannot write.
    bool setValue(int row, int column, const QString& text);
    bool setFormula(int row, int column, const QString& formula);

    XlsValue value(int row, int column) const;

    // Cell formats: each makes (or reuses) a format record derived from the cell's own.
    void setWrapText(int row, int column, bool on);
    void setFormulaHidden(int row, int column, bool on);
    void setBold(int row, int column, bool on);
    // Solid fill with a colour given as 0xRRGGBB. A colour missing from the workbook's palette
    // takes a palette slot that nothing in the workbook uses; with none left, the nearest
    // colour is used.
    void setFillColor(int row, int column, quint32 rgb);

    bool wrapText(int row, int column) const;
    bool formulaHidden(int row, int column) const;
    bool bold(int row, int column) const;
    std::optional<quint32> fillColor(int row, int column) const; // 0xRRGGBB; none without a solid fill

    XlsRange usedRange() const;

    // Rows above `row` are complete: every whole block of 32 rows above it is encoded as
    // records now and its cells let go. Finished rows can no longer be written (writes are
    // ignored) nor read (value() gives Empty); their cells still count in usedRange() and are
    // saved. Nothing is finished while the sheet holds formulas written here (their results
    // need the cells), and no formula may refer to finished rows.
    void finishRowsBefore(int row);
    int finishedRows() const { return finishedRows_; }

    void setColumnHidden(int column, bool hidden);
    bool columnHidden(int column) const;

private:
    friend class XlsWorkbook;
    friend class SheetWriter;
    friend class SheetParser;
    struct Cell
    {
        // Raw: a record kept as read (a template's formula with a text result, a Boolean, an
        // error, rich text); RawFormula: a template's formula with a numeric result.
        enum Kind : quint8 { Blank, Number, Text, Formula, Raw, RawFormula };
        quint16 column = 0; // 0-based
        quint16 xf = 0;
        Kind kind = Blank;
        quint32 index = 0; // Text: shared string; Formula: formulas_; Raw: raws_
        double number = 0; // Number; the cached result of a Raw formula
    };
    struct Row
    {
        QByteArray record; // the ROW record's 16 bytes, when the row has one
        std::vector<Cell> cells; // by column
    };
    struct NewFormula
    {
        QString text;
        quint16 function = 0;        // index of the built-in function
        bool area = true;            // a range, else one cell
        quint16 row1 = 0, row2 = 0;  // 0-based
        quint16 col1 = 0, col2 = 0;  // 0-based column, with the relative flags of the format
        int column(quint16 field) const { return field & 0x00FF; }
    };
    struct ColumnInfo
    {
        quint16 width = 0;
        quint16 xf = 15;
        quint16 flags = 0;
        bool present = false;
    };

    // Rows encoded as records: ROW, cell and DBCELL records of whole blocks, in order.
    struct EncodedRows
    {
        QByteArray bytes;
        std::vector<quint32> dbcells;    // each DBCELL's position in `bytes`
        int firstRow = -1, lastRow = -1; // 0-based rows present
        quint32 strings = 0;             // LABELSST records in `bytes`
        XlsRange used;                   // of the cells in `bytes`
    };

    explicit XlsSheet(XlsWorkbook* book) : book_(book) {}
    bool writable(int row, int column) const;
    Cell& cellAt(int row, int column); // 1-based; made blank with the default format
    const Cell* findCell(int row, int column) const;
    quint16 defaultXf(int row, int column) const;
    double formulaResult(const NewFormula& f, std::vector<int>& visiting, bool* error) const;
    void applyXf(int row, int column, int change, quint32 argument);

    XlsWorkbook* book_;
    QString name_;
    std::vector<QByteArray> head_; // records (header included) before the cells, INDEX left out
    std::vector<QByteArray> tail_; // records after the cells, EOF left out
    int indexAt_ = 1;              // where INDEX goes in head_
    int dimensionsAt_ = -1;        // in head_
    int colInfoAt_ = -1;           // where COLINFO records go in head_
    int defColWidthAt_ = -1;       // in head_
    std::vector<Row> rows_;
    std::vector<ColumnInfo> columns_ = std::vector<ColumnInfo>(256);
    std::vector<QByteArray> raws_;
    std::vector<NewFormula> formulas_;
    quint16 defaultWidth_ = 8 * 256;
    quint16 defaultRowHeight_ = 0x00FF;
    int finishedRows_ = 0;   // rows 1..finishedRows_ are in finished_, a multiple of 32
    EncodedRows finished_;
};

class XlsWorkbook
{
public:
    XlsWorkbook();
    ~XlsWorkbook();
    XlsWorkbook(const XlsWorkbook&) = delete;
    XlsWorkbook& operator=(const XlsWorkbook&) = delete;

    bool open(const QString& path);
    bool open(QIODevice& device);
    bool load(const QByteArray& file);
    // Written atomically: an earlier file of that name stays whole when saving fails.
    bool saveAs(const QString& path);
    bool save(QIODevice& device);
    QByteArray toBytes();
    QString errorString() const { return error_; }

    // The first worksheet (chart sheets and macro sheets are skipped); null before a load.
    XlsSheet* firstWorksheet() { return sheet_.get(); }
    QStringList sheetNames() const;

private:
    friend class XlsSheet;
    friend class SheetWriter;
    friend class SheetParser;
    struct Substream
    {
        qint64 oldOffset = 0;
        QByteArray bytes; // BOF to EOF, as read
        int boundSheet = -1; // the BOUNDSHEET record (index in globals_) naming it
    };
    struct SstString
    {
        QString text;
        quint16 runCount = 0;
        quint32 extSize = 0;
        QByteArray tail;
    };

    bool fail(const QString& text);
    bool parseGlobals(const QByteArray& stream);
    bool readGlobalRecords(const std::vector<BiffRecord>& records);
    bool readSst(const std::vector<BiffRecord>& records, size_t& i);
    bool findSubstreams(const QByteArray& stream);
    bool openFirstWorksheet();
    bool parseSheet(const QByteArray& stream, qint64 offset, qint64 end);
    quint32 addString(const QString& text);
    int deriveXf(int xf, int change, quint32 argument);
    int boldFont(int font);
    int paletteIndexFor(quint32 rgb);
    std::optional<quint32> paletteColour(int index) const;
    QByteArray writeGlobals(std::vector<int>& boundSheetAt);
    void writePalette(QByteArray& out) const;
    void writeStrings(QByteArray& out) const;
    QByteArray workbookStream();
    void copySubstream(size_t k, QByteArray& stream) const;
    QByteArray writeSst(qint64 base, QByteArray& extsst) const;
    void countStringUses(quint32& total) const;

    QString error_;
    std::unique_ptr<class CompoundFile> compound_;
    std::vector<QByteArray> globals_; // records with headers; FONT, XF, PALETTE, SST and EXTSST
                                      // are written from the tables below
    std::vector<QByteArray> fonts_;   // record data
    std::vector<QByteArray> xfs_;
    std::vector<quint32> palette_;    // slots 8 to 63, as 0xRRGGBB
    bool paletteChanged_ = false;
    std::vector<SstString> sst_;
    QHash<QString, quint32> plainStrings_;
    std::map<std::pair<int, quint64>, int> derived_; // (xf, change) -> xf
    std::vector<Substream> substreams_;              // in stream order
    int firstSheet_ = -1;                            // in substreams_
    std::unique_ptr<XlsSheet> sheet_;
};

} // namespace xls
