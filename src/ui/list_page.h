#pragma once
// TListPage: the register list ("Список"): the button bar, the category filter, the grid with
// the patients of the MO and the chosen year, coloured by status, and the count below it.

#include "ui/page_host.h"

#include <memory>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace ketrilon {

class TDrawGrid;
class TfrmMenuSort;
class TSQLTable;

class TListPage : public TPage
{
    Q_OBJECT
public:
    explicit TListPage(TPageHost& host);

    // The list as last loaded (none before the first load), and its order (" ORDER BY r.id
    // desc" and the like).
    const TSQLTable* ListTable() const { return listTable_.get(); }
    const QString& ListOrderBy() const { return listOrderBy_; }
    void SetListOrderBy(const QString& orderBy) { listOrderBy_ = orderBy; }

    // Reloads the list; false (and a message) when the server gave none. The cursor goes to
    // `select` when that record is in the new list, else by the list's rules.
    QCoro::Task<bool> LoadRegisterList(TID select = 0);
    // The categories into the filter (the one this workstation chose last), the first load, and
    // the cursor on the patient last searched for.
    QCoro::Task<> InitRegisterList();
    // Another category chosen: the list of it. When the server gives none, the filter goes back
    // to the category of the list still shown, so that choosing it again tries again.
    QCoro::Task<> cbbFilterChange();
    // Chooses a category in the filter, as the user would (the list of it is loaded).
    void ShowCategory(int category);
    void dgListDblClick();
    // "Обновить" and F5: the list afresh, the cursor on its record when it is still there.
    void RefreshList();
    // Enter on the list opens the record under the cursor, but not while the search shows a
    // text that has not put the cursor on its patient (nobody found, or not in this list).
    bool EnterOpensRecord() const;

    // Search as the user types: the first character typed on the list opens the search panel
    // with it; each key released asks the server for the first matching record of the year
    // and moves the cursor there. Esc or leaving the edit parks the panel again.
    void SearchToggle(const QString& firstText);
    QCoro::Task<> FindInList(QString text);
    bool SearchShown() const;

    // Sorting: the pop-up under "Сортировка" flips the order by record number.
    void ToggleSortPopup();
    // Reloads the list in the order chosen; when no list comes, the order stays as it was.
    void ApplyOrdering(int tag);
    // Hides the pop-up when it is not hidden (the main menu opening or closing, Esc).
    void HideSortPopup();

    TID CurrentRecordID() const;
    // Editing and deleting are possible when the list has rows.
    void EnableEditDelete();
    void SetMenuLatched(bool down);
    void FocusList();
    QList<QWidget*> BusyControls() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

Q_SIGNALS:
    // "Меню" pressed: the window slides its menu.
    void menuClicked();

private:
    std::shared_ptr<TSQLTable> listTable_;
    QString listOrderBy_;
    void ConnectDispatch(QPushButton* button, TPageHost::Action action);
    void BuildSearchPanel();
    int SearchParkedTop() const;
    int SearchShownTop() const;
    bool dgListKeyPress(QChar key);
    void edtSearchEnter();
    void edtSearchExit();
    bool edtSearchKeyPress(QChar key);
    void edtSearchKeyUp();
    void SetSearchNote(const QString& note);
    // The category and the search text, for this workstation's next run.
    void RememberState() const;
    // The rows' colours depend on the date: at each midnight they are worked out afresh.
    void RecolourAtMidnight();
    QCoro::Task<> ReloadInNewOrder(QString orderBefore, QString imageBefore);

    QStackedWidget* pcButtons;
    QFrame* tsClient;
    QPushButton* btnAdd;
    QPushButton* btnEdit;
    QPushButton* btnDel;
    QPushButton* btnSort;
    QPushButton* btnRefresh;
    QPushButton* btnMenu;
    QFrame* pnlFilters;
    QComboBox* cbbFilterMO;
    QComboBox* cbbFilter;
    TDrawGrid* dgList;
    QLabel* lblCountInfo;
    QFrame* pnlSearch;
    QLabel* Label5;
    QLineEdit* edtSearch;
    TfrmMenuSort* frmMenuSort;
    bool searchOpen_ = false;
    bool searchMatched_ = false; // the search's text put the cursor on its patient
    quint64 searchSerial_ = 0;
    int listedCategory_ = 0; // the category of the list shown
};

} // namespace ketrilon
