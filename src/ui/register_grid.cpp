/*
 * Shows a TSQLTable in a table view, with rows coloured by a callback, titles that sort on a click
 * and column widths fitted to the content. The grid hands the table and its column declarations to
 * its own model in bind(), then measures texts and sets the widths. Table rows and the current row
 * count from 1 while Qt indexes count from 0, so the code adds or takes off one wherever the two
 * meet. The current row is kept in the model as well as in the view, because its background is
 * asked for separately. Sorting reorders the shared table itself, so other holders of that table
 * see the new order too.
 */
#include "ui/register_grid.h"

#include "ui/ui_colours.h"

#include <QHeaderView>
#include <QStyle>
#include <QMouseEvent>
#include <QToolTip>
#include <algorithm>
#include <numeric>

namespace ketrilon {

namespace {

// Whether a stored date-time is shown with its time: some hour, minute or second not zero.
bool ShownWithTime(QByteArrayView iso)
{
    const qsizetype t = iso.indexOf('T');
    if (t < 0)
        return false;
    // Looks at no more than the eight characters of HH:MM:SS, so a fraction or zone after them
    // does not count. "2024-05-01T00:00:00" gives false; "2024-05-01T08:30:00" gives true at the
    // 8.
    for (const char c : iso.sliced(t + 1).first(qMin<qsizetype>(8, iso.size() - t - 1)))
        if (c >= '1' && c <= '9')
            return true;
    return false;
}

} // namespace

SqlTableModel::SqlTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void SqlTableModel::setTable(std::shared_ptr<TSQLTable> table, std::vector<ColumnDecl> decls)
{
    beginResetModel();
    table_ = std::move(table);
    decls_ = std::move(decls);
    // Kinds are worked out once per table, by field name, because painting and sorting ask for
    // them cell by cell. A null table leaves the list empty, and kind() then answers Default.
    kinds_.clear();
    for (int c = 0; table_ && c < table_->FieldCount(); ++c)
        kinds_.push_back(DeclaredKind(decls_, table_->FieldName(c)));
    // The cache has to be emptied here: data() notices only a changed row count, so a new table of
    // the same length would keep the old colours.
    rowColours_.clear();
    endResetModel();
}

ColumnKind SqlTableModel::kind(int column) const
{
    return column >= 0 && size_t(column) < kinds_.size() ? kinds_[size_t(column)] : ColumnKind::Default;
}

void SqlTableModel::setCurrentRow(int row)
{
    if (row == current_)
        return;
    const int old = current_;
    // Stored before the signal goes out, since the repaint it causes reads current_ in data().
    current_ = row;
    const int cols = columnCount();
    if (cols == 0)
        return;
    // Both the row left and the row entered change colour. The old number may be 0 or come from a
    // longer table bound earlier, hence the range check.
    for (int r : {old, row})
        if (r >= 1 && r <= rowCount())
            Q_EMIT dataChanged(index(r - 1, 0), index(r - 1, cols - 1), {Qt::BackgroundRole});
}

int SqlTableModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !table_)
        return 0;
    return qMax(1, table_->RowCount()); // an empty table still shows one empty row
}

int SqlTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !table_ ? 0 : table_->FieldCount();
}

QVariant SqlTableModel::data(const QModelIndex& index, int role) const
{
    if (!table_ || !index.isValid())
        return QVariant();
    const int row = index.row() + 1;
    switch (role) {
    case Qt::DisplayRole:
        // The one row shown for an empty table has no data behind it, so it must not be read from
        // the table.
        if (row > table_->RowCount())
            return QString();
        return CellDisplayText(*table_, row, index.column(), kind(index.column()));
    case Qt::BackgroundRole: {
        // There is no row check here: the callback is also asked about row 1 of an empty table and
        // has to cope with that.
        if (!colours_)
            return QVariant();
        // Two marks for the cache: -2 is a row not asked about yet, -1 a row the callback gave no
        // colour, which is not asked again.
        constexpr int unknown = -2, none = -1; // colours themselves are never negative
        // The current row is asked about afresh at each paint and never cached; the cache holds
        // only the colours rows have when they are not current.
        if (row == current_) {
            const std::optional<int> c = colours_(table_.get(), row, true);
            return c ? QVariant(FromTColor(*c)) : QVariant();
        }
        // With a table set rowCount() is at least 1, so a cleared cache always differs in size and
        // is refilled with "unknown" here.
        if (rowColours_.size() != size_t(rowCount()))
            rowColours_.assign(size_t(rowCount()), unknown);
        int& colour = rowColours_[size_t(index.row())];
        if (colour == unknown)
            colour = colours_(table_.get(), row, false).value_or(none);
        return colour == none ? QVariant() : QVariant(FromTColor(colour));
    }
    case Qt::ToolTipRole:
        // the whole value, for a cell too narrow to show it
        if (row > table_->RowCount())
            return QVariant();
        return CellDisplayText(*table_, row, index.column(), kind(index.column()));
    case Qt::TextAlignmentRole:
        if (centred_.contains(index.column()))
            return int(Qt::AlignCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return QVariant();
    }
}

QString SqlTableModel::title(int section) const
{
    if (!table_)
        return QString();
    return titles_ ? titles_(section) : table_->FieldName(section);
}

void SqlTableModel::setShownTitle(int section, const QString& text)
{
    // An unchanged text sends no signal, so dragging a column edge redraws the title only when its
    // shortened form changes.
    if (shownTitles_.value(section) == text)
        return;
    shownTitles_[section] = text;
    Q_EMIT headerDataChanged(Qt::Horizontal, section, section);
}

QVariant SqlTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || !table_)
        return QVariant();
    // The tool tip gives the full title, while the display role below prefers the shortened one
    // left by setShownTitle().
    if (role == Qt::ToolTipRole)
        return title(section);
    if (role != Qt::DisplayRole)
        return QVariant();
    const auto shown = shownTitles_.constFind(section);
    return shown != shownTitles_.cend() ? *shown : title(section);
}

void SqlTableModel::refreshAll()
{
    // The callback may answer differently now, so cached colours go before the repaint is asked
    // for.
    rowColours_.clear();
    if (rowCount() && columnCount())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void SqlTableModel::sortRows(int column, bool ascending)
{
    if (!table_ || table_->RowCount() < 2)
        return;
    const int n = table_->RowCount();
    std::vector<int> order(static_cast<size_t>(n));
    // The list holds table row numbers, from 1. Values 20, 30, 10 sorted ascending leave it as 3,
    // 1, 2.
    std::iota(order.begin(), order.end(), 1);
    const ColumnKind k = kind(column);
    const TSQLTable& t = *table_;
    auto less = [&](int a, int b) {
        // Numbers are compared as numbers, so 9 comes before 10, which text order would reverse.
        if (k == ColumnKind::Integer || t.Kind(a, column) == CellKind::Integer || t.Kind(a, column) == CellKind::Float) {
            const double x = t.GetAsFloat(a, column), y = t.GetAsFloat(b, column);
            if (x != y)
                return x < y;
            return false;
        }
        // dates are ISO 8601 texts: their text order is their time order
        return QString::localeAwareCompare(t.Get(a, column), t.Get(b, column)) < 0;
    };
    // Descending order swaps the arguments instead of reversing the result, so rows with equal
    // values keep their earlier order in both directions. Sorting by one title and then another
    // therefore keeps the first order within equal values.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return ascending ? less(a, b) : less(b, a); });
    // The reset makes the view forget its current cell; sortByTitle() puts it back afterwards.
    beginResetModel();
    table_->ReorderRows(order);
    rowColours_.clear();
    endResetModel();
}

TDrawGrid::TDrawGrid(QWidget* parent) : QTableView(parent), model_(new SqlTableModel(this))
{
    setModel(model_);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(24);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setStretchLastSection(false);
    // a title wider than its column ends in "…" instead of being cut on both sides
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int section, int, int width) { elideTitle(section, width); });
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &TDrawGrid::sortByTitle);
}

void TDrawGrid::bind(std::shared_ptr<TSQLTable> table, std::vector<ColumnDecl> decls)
{
    // No column counts as sorted in a new table, so the first click on any title sorts ascending.
    sortColumn_ = -1;
    model_->setTable(table, decls);
    if (table) {
        const int client = viewport()->width() > 0 ? viewport()->width() : width();
        // room for the vertical scroll bar only when the rows will need one
        const int rowsHeight = (table->RowCount() + 1) * verticalHeader()->defaultSectionSize();
        // The extra row in the height stands for the title line. In a view 240 high with rows of
        // 24, nine rows need exactly 240 and no bar; ten need 264, and room is kept for it.
        const int viewHeight = viewport()->height() > 0 ? viewport()->height() : height();
        const int scrollBar = rowsHeight > viewHeight ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
        std::vector<int> widths = ColumnWidths(*table, decls, client - 4 * frameWidth() - scrollBar);
        if (table->RowCount() > 0) {
            // what a declared column's text needs on screen: its widest value or its title
            std::vector<int> minimum(widths.size(), 0);
            const QFontMetrics fm(font());
            QHash<char16_t, int>& letterWidths = letterWidths_;
            for (int c = 0; c < int(widths.size()); ++c) {
                const ColumnKind kind = model_->kind(c);
                if (kind == ColumnKind::Default)
                    continue;
                // shaping every value is most of a large list's binding: the values are ranked
                // by the sum of their letters' widths (kerning aside, their width), and only the
                // widest few of them are shaped and measured. A date is ranked by its stored
                // text, those shown with their time first, and only the few measured are
                // turned into the text shown.
                std::vector<std::pair<int, int>> values; // estimate, row
                if (kind == ColumnKind::Integer) {
                    // a number's width goes with its digits: the longest of all rows, whatever
                    // their order (a 5-digit number far down the list is never cut)
                    int longest = 1;
                    for (int r = 2; r <= table->RowCount(); ++r)
                        if (table->Utf8View(r, c).size() > table->Utf8View(longest, c).size())
                            longest = r;
                    // The estimate of 1 << 30 puts this row ahead of the others in the ranking. It
                    // may be listed again by the loop below, which only costs one of the measured
                    // places.
                    values.emplace_back(1 << 30, longest); // always among the measured
                }
                // Only the first 200 rows are ranked. A wider text further down may be cut in its
                // cell, and the tool tip still shows it whole.
                for (int r = 1; r <= qMin(table->RowCount(), 200); ++r) {
                    const QString text = table->Get(r, c);
                    int estimate = 0;
                    for (const QChar ch : text) {
                        auto known = letterWidths.constFind(ch.unicode());
                        if (known == letterWidths.cend())
                            known = letterWidths.insert(ch.unicode(), fm.horizontalAdvance(ch));
                        estimate += *known;
                    }
                    if (kind == ColumnKind::DateTime && ShownWithTime(table->Utf8View(r, c)))
                        estimate += 1 << 20;
                    values.emplace_back(estimate, r);
                }
                // Up to eight candidates are measured, fewer when there are fewer values;
                // partial_sort must not be given an end past the list.
                const size_t measured = qMin<size_t>(values.size(), 8);
                std::partial_sort(values.begin(), values.begin() + long(measured), values.end(),
                                  [](const auto& a, const auto& b) { return a.first > b.first; });
                int need = 0;
                for (size_t i = 0; i < measured; ++i)
                    need = qMax(need, fm.horizontalAdvance(CellDisplayText(*table, values[i].second, c, kind)));
                minimum[size_t(c)] = need + 12;
            }
            EnsureMinimumWidths(widths, *table, decls, minimum);
            // whatever the minimums added beyond the view comes off the widest free column, down
            // to what its title needs; past that the grid scrolls sideways
            const int available = client - 4 * frameWidth() - scrollBar;
            const int total = std::accumulate(widths.begin(), widths.end(), 0);
            int widest = -1;
            for (int c = 0; c < int(widths.size()); ++c)
                if (DeclaredKind(decls, table->FieldName(c)) == ColumnKind::Default &&
                    (widest < 0 || widths[size_t(c)] > widths[size_t(widest)]))
                    widest = c;
            if (total > available && widest >= 0) {
                // With 800 available, a total of 860 and a widest free column of 300 whose title
                // needs 102, the column becomes 240. If the title needed 282 it would stop there.
                // The qMin keeps a column already narrower than its title from being widened.
                const int floor = qMin(widths[size_t(widest)],
                                       horizontalHeader()->fontMetrics().horizontalAdvance(model_->title(widest)) + 12);
                widths[size_t(widest)] = qMax(floor, widths[size_t(widest)] - (total - available));
            }
        }
        for (int c = 0; c < int(widths.size()); ++c) {
            // Width 0 means hidden. The call is made for visible columns too, so one hidden by an
            // earlier table appears again.
            setColumnHidden(c, widths[size_t(c)] == 0);
            setColumnWidth(c, widths[size_t(c)]);
            elideTitle(c, widths[size_t(c)]); // also when the width stayed as it was
        }
    }
}

void TDrawGrid::changeEvent(QEvent* event)
{
    // The letter widths are kept between bindings and hold for one font only.
    if (event->type() == QEvent::FontChange)
        letterWidths_.clear();
    QTableView::changeEvent(event);
}

void TDrawGrid::setRow(int row)
{
    const int rows = model_->rowCount();
    if (rows == 0)
        return;
    row = qBound(1, row, rows);
    int col = 0;
    // The current cell must lie in a visible column, because the view does not scroll to a hidden
    // one. If all are hidden, the last is taken.
    while (col < model_->columnCount() - 1 && isColumnHidden(col))
        ++col;
    setCurrentIndex(model_->index(row - 1, col));
    model_->setCurrentRow(row);
    scrollTo(model_->index(row - 1, col));
}

int TDrawGrid::rowOfId(qint64 id) const
{
    const auto& t = model_->table();
    if (!t)
        return 0;
    const int col = t->FieldIndexID();
    if (col < 0)
        return 0;
    // The first match wins; 0 means not found, as rows start at 1.
    for (int r = 1; r <= t->RowCount(); ++r)
        if (t->GetAsInt64(r, col) == id)
            return r;
    return 0;
}

void TDrawGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    if (current.isValid()) {
        model_->setCurrentRow(current.row() + 1);
        // Also sent when only the column changes within the same row, so a receiver may get the
        // same number twice running.
        Q_EMIT rowChanged(current.row() + 1);
    }
}

void TDrawGrid::sortByTitle(int column)
{
    const auto& t = model_->table();
    if (!t)
        return;
    const int idCol = t->FieldIndexID();
    // The record is remembered by its ID before sorting, because its row number will not survive.
    // 0 stands for no record, and then row 1 becomes current.
    const qint64 currentId = (idCol >= 0 && row() >= 1) ? t->GetAsInt64(row(), idCol) : 0;
    sortAscending_ = (column == sortColumn_) ? !sortAscending_ : true;
    sortColumn_ = column;
    model_->sortRows(column, sortAscending_);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(column, sortAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
    const int again = currentId ? rowOfId(currentId) : 0;
    // With 0 stored, setRow() cannot take the new row for the old one and return early, even when
    // the record keeps its number.
    model_->setCurrentRow(0);
    setRow(again ? again : 1);
}

void TDrawGrid::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    const bool hint = event->button() == Qt::RightButton || event->button() == Qt::MiddleButton ||
                      (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier));
    if (hint && index.isValid()) {
        lastHint_ = model_->data(index).toString();
        if (!lastHint_.isEmpty())
            QToolTip::showText(event->globalPosition().toPoint(), lastHint_, this, visualRect(index), 4000);
        // Right and middle clicks end here and leave the current row alone; Ctrl with the left
        // button shows the hint and goes on to the usual handling.
        if (event->button() != Qt::LeftButton)
            return;
    }
    QTableView::mousePressEvent(event);
}

void TDrawGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTableView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        Q_EMIT activatedRow(row());
}

void TDrawGrid::elideTitle(int section, int width)
{
    // Starts from the full title each time, never from the shortened one, so widening a column
    // brings the letters back.
    const QFontMetrics fm(horizontalHeader()->font());
    // cut only what is wider than the column itself: a short title keeps every letter
    model_->setShownTitle(section, fm.elidedText(model_->title(section), Qt::ElideRight, qMax(0, width)));
}

} // namespace ketrilon
