#pragma once
// The result table of a list query (the register's TSQLTable): row 0 holds the column names,
// rows 1..RowCount() the data, in the order the server sent them. Parses both JSON layouts of
// the framework (an array of row objects; fieldCount/values/rowCount) and a single record
// object. Compact: all cell texts live in one UTF-8 buffer, each cell is an offset, a length
// and a kind.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <vector>

namespace ketrilon {

enum class CellKind : uint8_t { Null, Integer, Float, Text };

class TSQLTable
{
public:
    // Parses an answer body. Returns nullptr (and the reason in *error) for a body that is
    // none of the layouts.
    static std::unique_ptr<TSQLTable> Parse(const QByteArray& json, QString* error = nullptr);

    int RowCount() const { return rowCount_; }
    int FieldCount() const { return fieldCount_; }

    // The column whose name equals `name` ignoring letter case; -1 when there is none.
    int FieldIndex(QStringView name) const;
    int FieldIndexID() const; // "id" in any case, or "RowID"
    // The ID of data row `row` read as a 64-bit integer; 0 for a row outside the table, a
    // table without an ID column, or a text that is no number.
    qint64 RowID(int row) const;
    QString FieldName(int col) const { return Get(0, col); }

    // Cell access; row 0 gives the column names. Out-of-range cells read as null/empty.
    CellKind Kind(int row, int col) const;
    bool IsNull(int row, int col) const { return Kind(row, col) == CellKind::Null; }
    QByteArray GetUtf8(int row, int col) const;
    // The cell's UTF-8 text in place, valid while the table lives and is not reordered.
    QByteArrayView Utf8View(int row, int col) const;
    QString Get(int row, int col) const;
    qint64 GetAsInt64(int row, int col, bool* ok = nullptr) const;
    int GetAsInteger(int row, int col) const { return int(GetAsInt64(row, col)); }
    double GetAsFloat(int row, int col) const;
    // A blob cell ("\uFFF0" + base64) as its bytes.
    QByteArray GetBlob(int row, int col) const;

    // Rearranges the data rows into the given order (a permutation of 1..RowCount());
    // used by the grids' in-memory sort.
    void ReorderRows(const std::vector<int>& newOrderOfOldRows);

    size_t MemoryBytes() const { return buffer_.capacity() + cells_.capacity() * sizeof(Cell); }

private:
    struct Cell
    {
        uint32_t offset;
        uint32_t lengthAndKind; // length in the low 28 bits, kind in the high 4
        uint32_t length() const { return lengthAndKind & 0x0FFFFFFFu; }
        CellKind kind() const { return CellKind(lengthAndKind >> 28); }
    };
    const Cell* cell(int row, int col) const;

    friend class SqlTableParser;
    int fieldCount_ = 0;
    int rowCount_ = 0;
    std::string buffer_;
    std::vector<Cell> cells_;
};

} // namespace ketrilon
