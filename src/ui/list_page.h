#pragma once
// TListPage: the register list ("Список"): the button bar, the category filter, the grid with
// the patients of the MO and the chosen year, coloured by status, and the count below it.

#include "ui/page_host.h"

#include <memory>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class TDrawGrid;
class TSQLTable;

class TListPage : public TPage
{
    Q_OBJECT
public:
    explicit TListPage(TPageHost& host);

    // The list as last loaded, and its order (" ORDER BY r.id desc" and the like).
    std::shared_ptr<TSQLTable> ListTable;
    QString ListOrderBy;

    // Reloads the list; false (and a message) when the server gave none. The cursor goes to
    // `select` when that record is in the new list, else by the list's rules.
    QCoro::Task<bool> LoadRegisterList(TID select = 0);
    // The categories into the filter, then the first load.
    QCoro::Task<> InitRegisterList();
    void cbbFilterChange();
    void dgListDblClick();

    TID CurrentRecordID() const;
    // Editing and deleting are possible when the list has rows.
    void EnableEditDelete();
    void SetMenuLatched(bool down);
    void FocusList();
    QList<QWidget*> BusyControls() const override;

Q_SIGNALS:
    // "Меню" pressed: the window slides its menu.
    void menuClicked();

private:
    void connectDispatch(QPushButton* button, TPageHost::Action action);

    QStackedWidget* pcButtons;
    QFrame* tsClient;
    QPushButton* btnAdd;
    QPushButton* btnEdit;
    QPushButton* btnDel;
    QPushButton* btnSort;
    QPushButton* btnMenu;
    QFrame* pnlFilters;
    QComboBox* cbbFilterMO;
    QComboBox* cbbFilter;
    TDrawGrid* dgList;
    QLabel* lblCountInfo;
};
