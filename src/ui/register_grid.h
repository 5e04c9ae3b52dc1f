#pragma once
// TDrawGrid: a grid over a result table, as the register list and the drug grids show them.
// Columns sized once per load from their declared sizes or mean content, zero-width columns
// hidden (all shown, with one empty row, when there are no records); titles and cell colours
// from the caller's rules; the full text of a cell as a 4-second hint on Ctrl+click or a right
// or middle click; a title click sorts the loaded rows in memory, keeping the cursor on the
// same record.

#include "register/grid_rules.h"
#include "schema/sql_table.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QTableView>
#include <functional>
#include <memory>
#include <optional>

namespace ketrilon {

class SqlTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using TitleFunction = std::function<QString(int column)>;
    using ColourFunction = std::function<std::optional<int>(const TSQLTable* table, int row, bool current)>;

    explicit SqlTableModel(QObject* parent = nullptr);
    void setTable(std::shared_ptr<TSQLTable> table, std::vector<ColumnDecl> decls);
    const std::shared_ptr<TSQLTable>& table() const { return table_; }
    const std::vector<ColumnDecl>& decls() const { return decls_; }
    void setTitles(TitleFunction f) { titles_ = std::move(f); }
    // The full title of a column (its tooltip), and the text its header shows: the title cut
    // to the column's width with "…" (set by the grid whenever a width changes).
    QString title(int section) const;
    void setShownTitle(int section, const QString& text);
    void setColours(ColourFunction f)
    {
        colours_ = std::move(f);
        rowColours_.clear();
    }
    void setCentredColumns(QList<int> columns) { centred_ = std::move(columns); }
    void setCurrentRow(int row); // 1-based data row
    int currentRow() const { return current_; }
    ColumnKind kind(int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Sorts the data rows by a column (ascending or not); rows of equal value keep their order.
    void sortRows(int column, bool ascending);
    // Every cell asked again, the rows' colours computed afresh (e.g. when the day changes).
    void refreshAll();

private:
    std::shared_ptr<TSQLTable> table_;
    std::vector<ColumnDecl> decls_;
    std::vector<ColumnKind> kinds_; // each column's declared kind, found once per table
    TitleFunction titles_;
    QHash<int, QString> shownTitles_;
    ColourFunction colours_;
    // The colours of the rows other than the current one, each computed when first painted
    // and kept until the table, its order or the colour rule changes: a row is painted far
    // more often than its colour can change.
    mutable std::vector<int> rowColours_;
    QList<int> centred_;
    int current_ = 0;
};

class TDrawGrid : public QTableView
{
    Q_OBJECT
public:
    explicit TDrawGrid(QWidget* parent = nullptr);

    SqlTableModel* tableModel() const { return model_; }
    // Binds a new table: sizes the columns and keeps the current row number when it exists.
    void bind(std::shared_ptr<TSQLTable> table, std::vector<ColumnDecl> decls);
    int row() const { return model_->currentRow(); }
    void setRow(int row);
    // The 1-based row of the data row with this ID, 0 when there is none.
    int rowOfId(qint64 id) const;
    // The text shown by the last hint (for tests).
    QString lastHint() const { return lastHint_; }
    void sortByTitle(int column);

Q_SIGNALS:
    void rowChanged(int row);
    void activatedRow(int row); // double click

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void changeEvent(QEvent* event) override;

private:
    void elideTitle(int section, int width);
    // The advance of each letter in the grid's font, as the column widths rank values by it;
    // kept from one table to the next, forgotten when the font changes.
    QHash<char16_t, int> letterWidths_;
    SqlTableModel* model_;
    int sortColumn_ = -1;
    bool sortAscending_ = true;
    QString lastHint_;
};

} // namespace ketrilon
