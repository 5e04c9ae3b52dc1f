#pragma once
// TfrmMain: the one window after sign-in, the shell around the pages. It covers the work area
// of its monitor, has no system frame and shows one task at a time as a tab: the register list,
// the record pages, settings, statistics, export, help, about, information, doctors. Each page
// is a class of its own that owns its widgets and asks the window through TPageHost. Tasks are
// chosen by the Tag of the pressed button through Dispatch, and the last one (CurrentAction)
// tells Save what to save.
//
// main_window.cpp builds the shell and runs the busy sign; main_window_nav.cpp dispatches,
// slides the menu, takes the keys, keeps the title and closes.

#include "ui/page_host.h"

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QPointer>
#include <QWidget>

class QCloseEvent;
class QKeyEvent;
class QFrame;
class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;

namespace ketrilon {

class TAboutPage;
class TDoctorsPage;
class TExportPage;
class THelpPage;
class TInfoPage;
class TListPage;
class TRecordPages;
class TSettingsPage;
class TStatisticsPage;

class TfrmMain : public QWidget, public TPageHost
{
    Q_OBJECT
public:
    explicit TfrmMain(Session& session, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Start-up step, run once by the start-up sequence after the window exists: the year
    // option, the pickers and the list are loaded while the window is already shown (a flow
    // of the window, see Run).
    void StartUp();

    // The last action chosen (the Tag of its button); Save acts on it.
    quint8 CurrentAction = 0;

    // The pages.
    TListPage* ListPage() const { return list_; }
    TRecordPages* RecordPages() const { return record_; }
    TSettingsPage* SettingsPage() const { return settings_; }
    TStatisticsPage* StatisticsPage() const { return statistics_; }
    TExportPage* ExportPage() const { return export_; }
    TDoctorsPage* DoctorsPage() const { return doctors_; }

    // TPageHost
    Session& CurrentSession() const override { return session_; }
    Action ChosenAction() const override { return Action(CurrentAction); }
    bool IsBusy() const override { return busy_ > 0; }
    void ShowRequestFailure(const QString& what, const RestResult& result) override;
    void Dispatch(int tag) override;
    void OpenPages(const QList<QWidget*>& pages, QWidget* current, const QString& title, bool withSave) override;
    void ShowTab(QWidget* page, bool visible) override;
    void SetActivePage(QWidget* page) override;
    QWidget* ActivePage() const override;
    void BackToList() override { ClientCancelClick(); }
    void ShowListCategory(int category) override;
    void HideMenu() override;
    TID ListRecordID() const override;
    QCoro::Task<bool> ReloadList(TID select, bool focus) override;
    void RefreshEditDelete() override;
    QString CurrentYear() const override;

    // Navigation
    bool TabVisible(QWidget* page) const;
    void ShowRegisterPage(const QString& title, bool withSave);
    void ClientCancelClick();
    // The user leaves the record pages (Esc, "Отмена"): typed work not saved is asked about
    // first ("Сохранить", "Не сохранять", "Вернуться").
    QCoro::Task<> LeaveRecordPages(bool thenClose = false);
    void ClientOnClose();
    void ToggleMenu();
    bool MenuClosed() const;
    void UpdateTitle(const QString& title, double version);
    void PlaceOnWorkArea();
    void btnSaveClick();
    void SaveClick();

    // The title as UpdateTitle last set it.
    QString ApplicationTitle;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Closed by the window system (Alt+F4) with typed work on the pages: asked first. With
    // flows running, the close waits for them to end (EndFlowsBeforeClosing).
    void closeEvent(QCloseEvent* event) override;
    QObject* HostObject() override { return this; }
    void BeginBusy(const Busy& scope) override;
    void EndBusy(const Busy& scope) override;

private:
    void BuildTitleBar();
    void BuildMenu();
    void BuildBusySign();
    // A tab for the page, captioned by its window title.
    template <class P>
    P* AddPage(P* page)
    {
        AddTab(page);
        return page;
    }
    void AddTab(QWidget* page);
    void FormCreate();
    bool FormKeyDown(int key);
    // Ctrl+S / Ctrl+Enter save, Ctrl+Tab / Ctrl+PgDn and Ctrl+Shift+Tab / Ctrl+PgUp go
    // through the visible pages; on every page but the list.
    bool PageKeyDown(const QKeyEvent& key);
    void ConnectDispatch(QPushButton* button, Action action);
    QCoro::Task<> SaveSettings();
    // Ends what the window's flows wait for: the session's requests and the flows that
    // cancel themselves (exports).
    void CancelFlows();
    // Cancels in rounds, without the event loop, while that ends flows.
    void CancelFlowsInRounds();
    // Closing: true when no flow is left; else the rest are cancelled as they go and the
    // window closes again when the last has ended, or after kFlowsBoundMs.
    bool EndFlowsBeforeClosing();
    void FlowsEnding();
    void FlowsEnded() override;
    QCoro::Task<> RunStartUp();
    void SetLatched(QPushButton* button, bool down);
    void ParkMenu();
    void SetMenuReachable(bool reachable);
    int MenuClosedLeft() const;
    int MenuOpenLeft() const;

    Session& session_;
    bool closing_ = false;
    bool endingFlows_ = false;   // the window is closing or going: dialogs of flows are refused
    bool closeWhenIdle_ = false; // a close waits for the flows to end
    bool closeWithFlows_ = false; // the bound has passed: the window closes with flows left
    static constexpr int kFlowsBoundMs = 10000;
    QDeadlineTimer flowsBound_;
    QTimer* flowsEnding_ = nullptr;
    int busy_ = 0;
    bool refreshEditDelete_ = false;
    QList<QPointer<QWidget>> disabledByBusy_;
    QList<const Busy*> ownCancelFlows_;
    QTimer* busySign_ = nullptr;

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
    TListPage* list_;
    TRecordPages* record_;
    TSettingsPage* settings_;
    TAboutPage* about_;
    THelpPage* help_;
    TInfoPage* info_;
    TStatisticsPage* statistics_;
    TExportPage* export_;
    TDoctorsPage* doctors_;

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

    // The busy sign
    QFrame* pnlBusy;
    QLabel* lblBusy;
    QPushButton* btnBusyCancel;
};

} // namespace ketrilon
