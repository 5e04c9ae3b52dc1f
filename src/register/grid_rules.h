#pragma once
// How the grids present their tables: column titles, declared column kinds and sizes, the
// colour of each list and prescription cell, and the column widths.

#include "register/register_list.h"

#include <QDateTime>
#include <QStringList>
#include <optional>
#include <vector>

namespace ketrilon {

class TSQLTable;

constexpr int DispensaryMOId = 15;

const QStringList& ListColumnTitles();
const QStringList& NaznColumnTitles();
const QStringList& VipisColumnTitles();

bool RowIntEquals(const TSQLTable* table, int row, int column, qint64 value);
bool RowHasValue(const TSQLTable* table, int row, int column);
bool OverdueDays(const TSQLTable* table, int row, const QDateTime& now);

// The background of a data row (row >= 1) of the register list as a TColor value; none for
// the grid's own background.
std::optional<int> ListRowColour(const TSQLTable* table, int row, bool current, const QDateTime& now);
// The prescription grid: red rows for prescriptions with a cancellation date (column 2).
std::optional<int> NaznRowColour(const TSQLTable* table, int row, bool current);

// A column's declared kind and content size (size < 0: none declared).
enum class ColumnKind { Default, Integer, Text, DateTime };
struct ColumnDecl
{
    QString name; // matched ignoring case
    ColumnKind kind;
    int size;
};
const std::vector<ColumnDecl>& ListColumnDecls();

ColumnKind DeclaredKind(const std::vector<ColumnDecl>& decls, const QString& column);

// Column widths of algorithm 2: each column's mean (declared size, else 4 for integer and 8
// for date-time columns, else the mean UTF-8 length of its values; a non-zero mean below 2
// counts as 2), shared out of the width in proportion. An empty table sizes from the names.
std::vector<int> ColumnWidths(const TSQLTable& table, const std::vector<ColumnDecl>& decls, int width);

// Widens the visible date-time and declared-size columns to at least `minimum` (what their
// text needs on screen), taking the difference from the undeclared columns in proportion, so
// that the total stays the same.
void EnsureMinimumWidths(std::vector<int>& widths, const TSQLTable& table, const std::vector<ColumnDecl>& decls,
                         const std::vector<int>& minimum);

// The text a cell shows: dates as dd.mm.yyyy, everything else as stored.
QString CellDisplayText(const TSQLTable& table, int row, int column, ColumnKind kind);

} // namespace ketrilon
