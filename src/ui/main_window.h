#pragma once
// TfrmMain: the one window after sign-in. It covers the work area of its monitor, has no
// system frame and shows one task at a time (the register list, the record pages, the
// settings, statistics, export, help, about); tasks are chosen by the Tag of the pressed
// button through Dispatch, and the last tag (CurrentAction) tells Save what to save.
//
// The window's code is split by page: main_window.cpp (building the window), _nav (dispatch,
// menu, keys, title), _list (the register list), _pages (the other pages).

#include <QWidget>
#include <QPointer>
#include <functional>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTextEdit;
class QGroupBox;
class TDrawGrid;
class TfrOP;
class TfrControls;
class TSQLTable;
class TRecordPages;

extern quint8 CurrentAction;

class TfrmMain : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Start-up step, run once by the start-up sequence after the window exists.
    void StartUp();

    // Navigation
    void Dispatch(int tag);
    void ShowRegisterPage(const QString& title, bool withSave);
    void ClientCancelClick();
    void ClientOnClose();
    void ToggleMenu();
    void HideMenu();
    bool MenuClosed() const;
    void SetLatched(QPushButton* button, bool down);
    bool MouseOutside(QWidget* control) const;
    void UpdateTitle(const QString& title, double version);
    void PlaceOnWorkArea();
    void btnSaveClick();
    void SaveClick();
    QWidget* ActivePage() const;
    void ShowTab(QWidget* page, bool visible);
    bool TabVisible(QWidget* page) const;

    // The register list
    void LoadRegisterList();
    void InitRegisterList();
    void cbbFilterChange();
    void dgListDblClick();

    // What the record pages install (the record routines).
    struct RecordRoutines
    {
        std::function<void()> PrepareAddForm;
        std::function<void()> PrepareEditForm;
        std::function<void()> DeleteRecord;
        std::function<void()> SaveRecord; // actions 0 and 1
    };
    RecordRoutines Records;
    TRecordPages* RecordPages = nullptr;

    // Title bar
    QFrame* pnlTitle;
    QLabel* lblInfo;
    QFrame* pnlSaveHolder;
    QPushButton* btnSave;
    QFrame* pnlCloseHolder;
    QPushButton* btnClose;

    // Pages
    QFrame* pnlHolderBG;
    QTabWidget* pcMain;
    QWidget* tsList;
    QWidget* tsDataPat;
    QWidget* tsDataMO;
    QWidget* tsDataKOD;
    QWidget* tsDataRez;
    QWidget* tsDataNazn;
    QWidget* tsDataVipis;
    QWidget* tsSetting;
    QWidget* tsAbout;
    QWidget* tsHelp;
    QWidget* tsInfo;
    QWidget* tsStatistics;
    QWidget* tsExport;
    QWidget* tsHelper;

    // List page
    QStackedWidget* pcButtons;
    QWidget* tsClient;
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

    // Menu
    QFrame* pnlMenu;
    QPushButton* btnMenuClose;
    QPushButton* btnHelper;
    QPushButton* btnStatistics;
    QPushButton* btnExport;
    QPushButton* btnHelp;
    QPushButton* btnAbout;
    QPushButton* btnUpdate;
    QPushButton* btnSetting;

    // Other pages
    QComboBox* cbbCurrentYear;
    QLabel* lblPO;
    QLabel* lblHelp;
    QTextEdit* mInfo;
    TfrOP* frStatOP;
    TfrOP* frExportOP;
    QComboBox* cbbExportReg;
    QPushButton* btnAddVrach;
    QPushButton* btnEditVrach;
    QPushButton* btnDelVrach;
    TDrawGrid* dgVrach;
    QGroupBox* gbVrach;

    // The title as UpdateTitle last set it.
    QString ApplicationTitle;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildTitleBar();
    void buildListPage();
    void buildMenu();
    void buildSettingPage();
    void buildAboutPage();
    void buildHelpPage();
    void buildInfoPage();
    void buildStatisticsPage();
    void buildExportPage();
    void buildHelperPage();
    void buildRecordPages();
    void FormCreate();
    bool FormKeyDown(int key);
    void connectDispatch(QPushButton* button, int tag);
    void parkMenu();
    int menuClosedLeft() const;
    int menuOpenLeft() const;
    bool closing_ = false;
};

extern QPointer<TfrmMain> frmMain;

// The help text of the help page, lines joined by LF CR.
QString HelpText();
void EnableEditDelete(const TSQLTable* table, QPushButton* edit, QPushButton* del);
