#pragma once
// TfrmMain: the one window after sign-in. It covers the work area of its monitor, has no
// system frame and shows one task at a time (the register list, the record pages, the
// settings, statistics, export, help, about); tasks are chosen by the Tag of the pressed
// button through Dispatch, and the last tag (CurrentAction) tells Save what to save.
//
// The window's code is split by page: main_window.cpp (building the window), _nav (dispatch,
// menu, keys, title), _list (the register list), _pages (the other pages).

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTextEdit;
class QTimer;
class QGroupBox;
class TDrawGrid;
class TfrOP;
class TfrControls;
class TSQLTable;
class TRecordPages;
class Session;
struct RestResult;

class TfrmMain : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmMain(Session& session, QWidget* parent = nullptr);
    ~TfrmMain() override;

    Session& session() const { return session_; }

    // Start-up step, run once by the start-up sequence after the window exists: the year
    // option, the pickers and the list are loaded while the window is already shown.
    QCoro::Task<> StartUp();

    // The window's actions. Their values are the system's tag numbers, kept where the window
    // meets the outside: the buttons' Tag property, Dispatch(tag) and CurrentAction.
    enum class Action : quint8 {
        Add = 0,
        Edit = 1,
        Delete = 2,
        Settings = 3,
        About = 4,
        Statistics = 5,
        Help = 6,
        PatientInfo = 7,
        Export = 8,
        Doctors = 9,
        None = 99 // the doctor page's buttons: no action of their own yet
    };

    // The last action chosen (the Tag of its button); Save acts on it.
    quint8 CurrentAction = 0;
    Action currentAction() const { return Action(CurrentAction); }

    // Requests in flight: while a flow waits for the server, the controls that would start a
    // conflicting action are disabled; after a moment a busy sign with "Отмена" shows, which
    // aborts the requests (the flow ends as if the server had not answered).
    class Busy
    {
    public:
        explicit Busy(TfrmMain* window);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        QPointer<TfrmMain> window_;
    };
    bool IsBusy() const { return busy_ > 0; }
    // Editing and deleting follow the list as it is now (at the end of the flow, if one runs).
    void RefreshEditDelete();
    // Shows a failed request in the message dialog, in Russian (nothing for a cancel).
    void ShowRequestFailure(const QString& what, const RestResult& result);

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
    QCoro::Task<> ShowSettings();
    QCoro::Task<> SaveSettings();
    QWidget* ActivePage() const;
    void ShowTab(QWidget* page, bool visible);
    bool TabVisible(QWidget* page) const;

    // The register list: its table, its order and its loading.
    std::shared_ptr<TSQLTable> ListTable;
    QString ListOrderBy;
    // Reloads the list; false (and a message) when the server gave none.
    QCoro::Task<bool> LoadRegisterList();
    QCoro::Task<> InitRegisterList();
    void cbbFilterChange();
    void dgListDblClick();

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

    // The busy sign
    QFrame* pnlBusy;
    QLabel* lblBusy;
    QPushButton* btnBusyCancel;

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
    void buildBusySign();
    void FormCreate();
    bool FormKeyDown(int key);
    void connectDispatch(QPushButton* button, Action action);
    void parkMenu();
    int menuClosedLeft() const;
    int menuOpenLeft() const;
    void beginBusy();
    void endBusy();
    bool closing_ = false;
    Session& session_;
    int busy_ = 0;
    bool refreshEditDelete_ = false;
    QList<QPointer<QWidget>> disabledByBusy_;
    QTimer* busySign_ = nullptr;
};

// The help text of the help page, lines joined by LF CR.
QString HelpText();
void EnableEditDelete(const TSQLTable* table, QPushButton* edit, QPushButton* del);
