#pragma once
// Reading the BIFF8 workbook stream of an .xls file: its records, the sheet list, the shared
// strings (CONTINUE records included) and the cells of a worksheet (text, numbers, RK and
// MULRK, blanks and MULBLANK, formulas with their cached results, Booleans, errors).
// Malformed input gives an error, never a crash.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <vector>

namespace xls {

struct BiffRecord
{
    quint16 type = 0;
    qint64 offset = 0; // of the record header in the stream
    QByteArray data;
};

// Splits a workbook stream into records; false when a record runs past the stream's end.
bool ReadBiffRecords(const QByteArray& stream, std::vector<BiffRecord>& out, QString* error);

// One cell of a cell record; MULRK and MULBLANK records hold several.
struct BiffCell
{
    enum Kind { Blank, Number, SharedString, Text, Boolean, Error, Formula };
    Kind kind = Blank;
    int row = 0, column = 0, xf = 0;
    double number = 0;         // Number; Formula with a numeric result; Boolean and Error codes
    bool numericResult = false; // Formula: its cached result is a number
    quint32 sst = 0;           // SharedString
    QString text;              // Text (LABEL, RSTRING)
};

// Decodes a cell record (LABELSST, LABEL, RSTRING, NUMBER, RK, MULRK, BLANK, MULBLANK,
// BOOLERR, FORMULA) into its cells; false for a record too short for what it claims. Other
// record types give no cell.
bool DecodeCellRecord(quint16 type, const QByteArray& data, const std::function<void(const BiffCell&)>& cell,
                      QString* error);
bool IsCellRecord(quint16 type);

struct XlsCell
{
    enum Kind { Empty, Number, Text, Boolean, Error, Formula };
    Kind kind = Empty;
    double number = 0;  // Number, and a formula's cached number
    QString text;       // Text
    int xf = 0;         // the cell's format record index
};

// What follows a shared string's characters, kept as stored so that a rewritten table
// keeps rich-text runs and phonetic blocks: `runCount` runs of 4 bytes, then `extSize` bytes.
struct SstTail
{
    quint16 runCount = 0;
    quint32 extSize = 0;
    QByteArray bytes;
};

struct XlsSheetInfo
{
    QString name;
    qint64 offset = 0; // of its BOF in the stream
    int type = 0;      // 0 worksheet
};

class BiffReader
{
public:
    bool read(const QByteArray& workbookStream, QString* error);

    const QList<XlsSheetInfo>& sheets() const { return sheets_; }
    const QStringList& sharedStrings() const { return sst_; }
    // Cells of sheet `index` by (row, column), 0-based.
    const std::map<std::pair<int, int>, XlsCell>& cells(int index) const;
    // The used range of a sheet: 1 + the last row and column holding a cell (0 when none).
    int rowCount(int index) const;
    int columnCount(int index) const;

    static double DecodeRk(quint32 rk);
    // An XLUnicodeRichExtendedString run split over CONTINUE boundaries (offsets into data).
    // `tails`, when given, receives what follows each string's characters.
    static bool ParseSst(const QByteArray& data, const std::vector<int>& boundaries, QStringList& out, QString* error,
                         std::vector<SstTail>* tails = nullptr);

private:
    bool readSheets(const std::vector<BiffRecord>& records, QString* error);
    QList<XlsSheetInfo> sheets_;
    QStringList sst_;
    std::vector<std::map<std::pair<int, int>, XlsCell>> cells_;
};

} // namespace xls
