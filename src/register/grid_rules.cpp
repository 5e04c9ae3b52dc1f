/*
 * Decides how the register and prescription grids look: the background of a row, the width of a
 * column and the text of a cell. The colour rules read cells by column index through RowIntEquals
 * and RowHasValue, which tolerate a missing table or row. Widths take two steps: ColumnWidths
 * shares out the space, then EnsureMinimumWidths corrects its result for the same table and
 * declarations. Declarations are found by field name, so they do not depend on the column order.
 */
#include "register/grid_rules.h"

#include "platform/rest/iso8601.h"
#include "schema/sql_table.h"

#include <cmath>

namespace ketrilon {

const QStringList& ListColumnTitles()
{
    static const QStringList titles = {
        QStringLiteral("№"), QStringLiteral("СНИЛС"), QStringLiteral("Фамилия"), QStringLiteral("Имя"),
        QStringLiteral("Отчество"), QStringLiteral("Пол"), QStringLiteral("Д/р"), QStringLiteral("Район"),
        QStringLiteral("Населенный пункт"), QStringLiteral("Направлен"), QStringLiteral("Явка"),
        QStringLiteral("Диагноз предварительный"), QStringLiteral("Медицинская организация"),
        QStringLiteral("МО №"), QStringLiteral("МО создало"), QStringLiteral("Дата назначения"),
        QStringLiteral("Дата выписки"), QStringLiteral("Статус"),
    };
    return titles;
}

const QStringList& NaznColumnTitles()
{
    static const QStringList titles = {
        QStringLiteral("№"), QStringLiteral("Дата назначения"), QStringLiteral("Дата отмены"),
        QStringLiteral("Препарат"), QStringLiteral("Дозировка"), QStringLiteral("Количество"),
        QStringLiteral("Комментарий"),
    };
    return titles;
}

const QStringList& VipisColumnTitles()
{
    static const QStringList titles = {
        QStringLiteral("№"), QStringLiteral("Дата выписки"), QStringLiteral("Препарат"),
        QStringLiteral("Дозировка"), QStringLiteral("Количество"), QStringLiteral("Комментарий"),
    };
    return titles;
}

// A missing table, row or column counts as the value 0, so it matches only when 0 is asked for.
// The callers here ask for 1, 2 and DispensaryMOId, which a missing cell can't match. The column
// must not be negative, as only its upper bound is checked.
bool RowIntEquals(const TSQLTable* table, int row, int column, qint64 value)
{
    qint64 v = 0;
    if (table && row >= 1 && row <= table->RowCount() && column < table->FieldCount())
        v = table->GetAsInt64(row, column);
    return v == value;
}

namespace {

// The cell as a date-time; invalid for NULL, empty or out of range (the date 0).
QDateTime cellDate(const TSQLTable* table, int row, int column)
{
    if (!table || row < 1 || row > table->RowCount() || column >= table->FieldCount())
        return {};
    return rest::Iso8601ToDateTime(table->Get(row, column));
}

} // namespace

bool RowHasValue(const TSQLTable* table, int row, int column)
{
    return cellDate(table, row, column).isValid();
}

bool OverdueDays(const TSQLTable* table, int row, const QDateTime& now)
{
    // Without a readable referral date the days count from rest::ZeroDay().
    QDateTime referred = cellDate(table, row, lcDateMO);
    if (!referred.isValid())
        referred = rest::MakeDateTime(rest::ZeroDay(), QTime(0, 0));
    // Only the date and time of `now` are taken, without its time zone, so that both ends are
    // wall-clock values and no zone offset enters the difference.
    const QDateTime wallNow = rest::MakeDateTime(now.date(), now.time());
    // Whole days only: 30 days and 23 hours give 30, which is not yet overdue; 31 full days are.
    const qint64 days = std::llabs(referred.secsTo(wallNow)) / 86400;
    return days > QStringLiteral("30").toInt();
}

// The first matching rule wins, so the order of the tests is the priority. A row with status 1 and
// a prescription date gets the status colour, and a row with a DateKOD never reaches the overdue
// test. Each marked state has a pair of colours, the first for the current row. TColor keeps red
// in the lowest byte: 3289800 is blue 50, green 50, red 200.
std::optional<int> ListRowColour(const TSQLTable* table, int row, bool current, const QDateTime& now)
{
    auto pick = [current](int cur, int other) { return current ? cur : other; };
    if (RowIntEquals(table, row, lcStatus, 1))
        return pick(3373284, 6333684);
    if (RowIntEquals(table, row, lcStatus, 2))
        return pick(6908265, 8421504);
    if (RowHasValue(table, row, lcDateLSLastNazn))
        return pick(13133000, 16422650);
    // Must stand before the plain DateKOD test below, which would otherwise take these rows too.
    if (RowHasValue(table, row, lcDateKOD) &&
        (RowIntEquals(table, row, lcMO, DispensaryMOId) || RowIntEquals(table, row, lcMOCreator, DispensaryMOId)))
        return pick(45042, 8248575);
    if (RowHasValue(table, row, lcDateKOD))
        return pick(3328050, 6617700);
    if (OverdueDays(table, row, now))
        return pick(3289800, 6579450);
    if (RowIntEquals(table, row, lcMO, DispensaryMOId))
        return pick(16711935, 12615935);
    // From here on the row has no marking of its own: the current row turns grey, and of the
    // others the even ones are tinted and the odd ones keep the grid's background.
    if (current)
        return 12632256;
    if (row % 2 == 0)
        return 15790320;
    return std::nullopt;
}

std::optional<int> NaznRowColour(const TSQLTable* table, int row, bool current)
{
    if (RowHasValue(table, row, 2))
        return current ? 3289800 : 6579450;
    return std::nullopt;
}

// Size 0 hides a column once the table has rows: its mean, and so its width, becomes 0. The hidden
// columns are still needed in the table, because ListRowColour reads the status, both MO columns
// and DateLSLastNazn from it.
const std::vector<ColumnDecl>& ListColumnDecls()
{
    static const std::vector<ColumnDecl> decls = {
        {QStringLiteral("id"), ColumnKind::Integer, 3},
        {QStringLiteral("ss"), ColumnKind::Text, 8},
        {QStringLiteral("dr"), ColumnKind::DateTime, 7},
        {QStringLiteral("DateMO"), ColumnKind::DateTime, 7},
        {QStringLiteral("DateKOD"), ColumnKind::DateTime, 7},
        {QStringLiteral("DSPred"), ColumnKind::Text, 5}, // the code: always read whole
        {QStringLiteral("mo"), ColumnKind::Integer, 0},
        {QStringLiteral("MOCreator"), ColumnKind::Integer, 0},
        {QStringLiteral("DateLSLastNazn"), ColumnKind::DateTime, 0},
        {QStringLiteral("DateLSLastVipis"), ColumnKind::DateTime, 0},
        {QStringLiteral("status"), ColumnKind::Integer, 0},
    };
    return decls;
}

namespace {
// The result points into `decls` and is valid only as long as that vector is unchanged.
const ColumnDecl* findDecl(const std::vector<ColumnDecl>& decls, const QString& column)
{
    for (const ColumnDecl& d : decls)
        if (d.name.compare(column, Qt::CaseInsensitive) == 0)
            return &d;
    return nullptr;
}
} // namespace

ColumnKind DeclaredKind(const std::vector<ColumnDecl>& decls, const QString& column)
{
    const ColumnDecl* d = findDecl(decls, column);
    return d ? d->kind : ColumnKind::Default;
}

std::vector<int> ColumnWidths(const TSQLTable& table, const std::vector<ColumnDecl>& decls, int width)
{
    const int n = table.FieldCount();
    std::vector<double> means(size_t(n), 0);
    for (int c = 0; c < n; ++c) {
        const QString name = table.FieldName(c);
        double mean = 0;
        // With no rows there is nothing to average, and the declared sizes are passed over as
        // well, so columns of size 0 get a width here too.
        if (table.RowCount() == 0) {
            mean = name.toUtf8().size();
        } else if (const ColumnDecl* d = findDecl(decls, name); d && d->size >= 0) {
            mean = d->size;
        } else if (d && d->kind == ColumnKind::Integer) {
            mean = 4;
        } else if (d && d->kind == ColumnKind::DateTime) {
            mean = 8;
        } else {
            qint64 total = 0;
            for (int r = 1; r <= table.RowCount(); ++r)
                total += table.Utf8View(r, c).size();
            mean = double(total) / table.RowCount();
        }
        // Keeps very short columns usable, while a mean of exactly 0 stays 0 and hides the column.
        if (mean > 0 && mean < 2)
            mean = 2;
        means[size_t(c)] = mean;
    }
    double sum = 0;
    for (double m : means)
        sum += m;
    std::vector<int> widths(size_t(n), 0);
    // Nothing to share out; leaving here also avoids a division by zero.
    if (sum <= 0)
        return widths;
    // Means of 3 and 9 in a width of 120 give 30 and 90. Fractions are cut off, so the widths may
    // add up to slightly less than the whole.
    for (int c = 0; c < n; ++c)
        widths[size_t(c)] = int(width * means[size_t(c)] / sum);
    return widths;
}

// The first pass widens the declared columns, adding up what they lacked in `extra` and the width
// of the undeclared ones in `donors`; the second takes `extra` back from the donors. `widths`
// needs one entry per table column, in the same order. With no donors the widening stays and the
// total grows.
void EnsureMinimumWidths(std::vector<int>& widths, const TSQLTable& table, const std::vector<ColumnDecl>& decls,
                         const std::vector<int>& minimum)
{
    int extra = 0;
    int donors = 0;
    for (size_t c = 0; c < widths.size(); ++c) {
        if (widths[c] == 0)
            continue; // hidden stays hidden
        const ColumnDecl* d = findDecl(decls, table.FieldName(int(c)));
        if (d) {
            if (c < minimum.size() && widths[c] < minimum[c]) {
                extra += minimum[c] - widths[c];
                widths[c] = minimum[c];
            }
        } else {
            donors += widths[c];
        }
    }
    if (extra == 0 || donors == 0)
        return;
    for (size_t c = 0; c < widths.size(); ++c) {
        if (widths[c] == 0 || findDecl(decls, table.FieldName(int(c))))
            continue;
        // With extra 30 and donors of 150 and 50, the cuts are 22 and 7, leaving 128 and 43. The
        // product is formed in 64 bits so that it can't overflow. No donor ends below 24, so the
        // total can end larger than before.
        widths[c] = qMax(24, widths[c] - int(qint64(extra) * widths[c] / donors));
    }
}

QString CellDisplayText(const TSQLTable& table, int row, int column, ColumnKind kind)
{
    const QString text = table.Get(row, column);
    if (kind == ColumnKind::DateTime) {
        const QDateTime dt = rest::Iso8601ToDateTime(text);
        // An unreadable date shows as an empty cell, not as the stored text.
        if (!dt.isValid())
            return QString();
        const QTime t = dt.time();
        // Midnight stands for a date without a time, so a value stored with 00:00:00 shows the
        // date alone.
        if (t.hour() || t.minute() || t.second())
            return dt.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
        return dt.toString(QStringLiteral("dd.MM.yyyy"));
    }
    return text;
}

} // namespace ketrilon
