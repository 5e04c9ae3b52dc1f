// The result table parser (both JSON layouts and single record objects): whatever the bytes,
// Parse gives a table or nothing, never a crash; a table answers every cell, inside it and
// one beyond, finds each of its columns by name, and keeps its rows' IDs when reordered.
#include "schema/sql_table.h"

#include <cstdint>
#include <vector>

using namespace ketrilon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray json(reinterpret_cast<const char*>(data), int(size));
    QString error;
    const std::unique_ptr<TSQLTable> t = TSQLTable::Parse(json, &error);
    if (!t)
        return 0;
    const int rows = t->RowCount();
    const int cols = t->FieldCount();
    if (rows < 0 || cols < 0)
        __builtin_trap();
    for (int row = -1; row <= rows + 1; ++row) {
        for (int col = -1; col <= cols; ++col) {
            (void)t->Kind(row, col);
            (void)t->Get(row, col);
            (void)t->GetUtf8(row, col);
            bool ok = false;
            (void)t->GetAsInt64(row, col, &ok);
            (void)t->GetAsFloat(row, col);
            (void)t->GetBlob(row, col);
        }
    }
    for (int col = 0; col < cols; ++col)
        if (t->FieldIndex(t->FieldName(col)) < 0)
            __builtin_trap();
    (void)t->FieldIndexID();
    std::vector<qint64> ids;
    std::vector<int> reversed;
    for (int row = 1; row <= rows; ++row) {
        ids.push_back(t->RowID(row));
        reversed.insert(reversed.begin(), row);
    }
    t->ReorderRows(reversed);
    for (int row = 1; row <= rows; ++row)
        if (t->RowID(row) != ids[size_t(rows - row)])
            __builtin_trap();
    return 0;
}
