// TfrmMain: building the shell, FormCreate, the start-up step and the busy sign.
#include "ui/main_window.h"

#include "client/clock.h"
#include "client/options.h"
#include "client/rest_client.h"
#include "client/session.h"
#include "client/support_log.h"
#include "record/text_functions.h"
#include "register/sql_text.h"
#include "ui/animation.h"
#include "ui/doctors_page.h"
#include "ui/info_pages.h"
#include "ui/list_page.h"
#include "ui/message_dialog.h"
#include "ui/record_pages.h"
#include "ui/report_pages.h"
#include "ui/settings_page.h"
#include "ui/ui_colours.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

namespace ketrilon {

TfrmMain::TfrmMain(Session& session, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Window), session_(session)
{
    setObjectName(QStringLiteral("frmMain"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(1000, 700);
    SetPanelColor(this, FromTColor(ColourWindowFace));
    setFont(pixelFont(QStringLiteral("Tahoma"), 16));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    BuildTitleBar();
    outer->addWidget(pnlTitle);

    pnlHolderBG = ColourPanel(this, ColourWindowFace, "pnlHolderBG");
    auto* holder = new QVBoxLayout(pnlHolderBG);
    holder->setContentsMargins(0, 0, 0, 0);
    pcMain = new QTabWidget(pnlHolderBG);
    pcMain->setObjectName(QStringLiteral("pcMain"));
    pcMain->setTabPosition(QTabWidget::South);
    pcMain->setDocumentMode(true);
    pcMain->tabBar()->setFont(pixelFont(QStringLiteral("Tahoma"), 16));
    pcMain->tabBar()->setFocusPolicy(Qt::NoFocus); // Ctrl+Tab goes through the pages
    pcMain->setStyleSheet(QStringLiteral("QTabBar::tab { height: 30px; padding: 0 16px; }"));
    holder->addWidget(pcMain);
    outer->addWidget(pnlHolderBG, 1);

    list_ = AddPage(new TListPage(*this));
    record_ = new TRecordPages(*this, this);
    for (QWidget* page : record_->Pages())
        AddPage(page);
    settings_ = AddPage(new TSettingsPage(*this));
    about_ = AddPage(new TAboutPage(*this));
    help_ = AddPage(new THelpPage(*this));
    info_ = AddPage(new TInfoPage(*this));
    statistics_ = AddPage(new TStatisticsPage(*this));
    export_ = AddPage(new TExportPage(*this));
    doctors_ = AddPage(new TDoctorsPage(*this));
    connect(list_, &TListPage::menuClicked, this, &TfrmMain::ToggleMenu);
    BuildMenu();
    BuildBusySign();

    // the window sees every key before the focused control
    qApp->installEventFilter(this);
    FormCreate();
}

TfrmMain::~TfrmMain()
{
    // closed, the window has no flow left (closeEvent waits for them); deleted without being
    // closed, it ends what ends at once and says what it leaves behind
    closeWhenIdle_ = false;
    endingFlows_ = true;
    CancelFlowsInRounds();
    if (RunningFlows() > 0)
        SupportLog::Write(QStringLiteral("Окно удалено, а %1 его процессов не завершились").arg(RunningFlows()));
    qApp->removeEventFilter(this);
}

void TfrmMain::CancelFlowsInRounds()
{
    // A cancelled request ends inside its abort(): the flow waiting for it resumes at once,
    // sees the cancel and ends, or goes on to its next request, which the next round cancels
    // before the event loop has run and sent it. Rounds go on while they end flows.
    for (int idle = 0; RunningFlows() > 0 && idle < 64;) {
        const int before = RunningFlows();
        CancelFlows();
        idle = RunningFlows() < before ? 0 : idle + 1;
    }
}

bool TfrmMain::EndFlowsBeforeClosing()
{
    if (closeWithFlows_ || RunningFlows() == 0)
        return true;
    if (!endingFlows_) {
        endingFlows_ = true;
        flowsBound_ = QDeadlineTimer(kFlowsBoundMs);
    }
    CancelFlowsInRounds();
    if (RunningFlows() == 0)
        return true;
    // A flow whose wait ends through the event loop (a refused dialog: QCoro resumes a signal's
    // waiter from a zero timer) is given the loop, with a bound; what it asks for meanwhile is
    // cancelled as it goes, and the window closes again when the last one has ended.
    closeWhenIdle_ = true;
    flowsEnding_->start();
    return false;
}

void TfrmMain::FlowsEnding()
{
    CancelFlows();
    if (!flowsBound_.hasExpired())
        return;
    flowsEnding_->stop();
    SupportLog::Write(QStringLiteral("Окно закрыто, а %1 его процессов не завершились").arg(RunningFlows()));
    closeWithFlows_ = true;
    close();
}

void TfrmMain::FlowsEnded()
{
    if (closeWhenIdle_)
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection); // not from inside the flow's end
}

void TfrmMain::BuildTitleBar()
{
    pnlTitle = ColourPanel(this, ColourWindowFace, "pnlTitle");
    pnlTitle->setFixedHeight(65);
    auto* bar = new QHBoxLayout(pnlTitle);
    bar->setContentsMargins(12, 0, 0, 0);
    bar->setSpacing(0);
    lblInfo = new QLabel(AppTitle, pnlTitle);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    lblInfo->setFont(pixelFont(QStringLiteral("Myriad Pro"), 37));
    lblInfo->setStyleSheet(QStringLiteral("color: black;"));
    lblInfo->setMinimumWidth(100);
    lblInfo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(lblInfo, 1);
    // "Сохранить" and "Закрыть"/"Отмена", each filling a coloured holder; keys, not Tab, reach them
    auto holderButton = [&](QFrame*& holder, int colour, const char* holderName, int width, const QString& text,
                             const char* name) {
        holder = ColourPanel(pnlTitle, colour, holderName);
        holder->setFixedWidth(width);
        auto* hl = new QHBoxLayout(holder);
        hl->setContentsMargins(0, 0, 0, 0);
        QPushButton* button = BarButton(text, name, holder);
        button->setProperty("Tag", 99);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        button->setFocusPolicy(Qt::NoFocus); // Ctrl+S, Esc; Tab stays among the page's fields
        hl->addWidget(button);
        bar->addWidget(holder);
        return button;
    };
    btnSave = holderButton(pnlSaveHolder, ColourSaveHidden, "pnlSaveHolder", 190, QStringLiteral("Сохранить"), "btnSave");
    pnlSaveHolder->hide();
    btnClose = holderButton(pnlCloseHolder, ColourCloseOnList, "pnlCloseHolder", 176, QStringLiteral("Закрыть"), "btnClose");
    btnClose->setStyleSheet(btnClose->styleSheet() + QStringLiteral("QPushButton { color: white; }"));
    connect(btnSave, &QPushButton::clicked, this, &TfrmMain::btnSaveClick);
    connect(btnClose, &QPushButton::clicked, this, [this] {
        if (btnClose->text() == QStringLiteral("Отмена"))
            Run(LeaveRecordPages());
        else
            ClientOnClose();
    });
}

void TfrmMain::AddTab(QWidget* page)
{
    pcMain->addTab(page, page->windowTitle());
}

void TfrmMain::BuildMenu()
{
    pnlMenu = ColourPanel(this, ColourMenu, "pnlMenu");
    pnlMenu->setFixedWidth(320);
    pnlMenu->setFrameShape(QFrame::Box);
    // the panel paints its own background: the list must not show through the buttons
    pnlMenu->setAutoFillBackground(true);
    pnlMenu->setAttribute(Qt::WA_StyledBackground, true);
    pnlMenu->setStyleSheet(QStringLiteral("QFrame#pnlMenu { background-color: #F5F5F5; border: 1px solid #D0D0D0; }"));
    auto* l = new QVBoxLayout(pnlMenu);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    btnMenuClose = BarButton(QStringLiteral("Закрыть меню"), "btnMenuClose", pnlMenu, 21);
    btnMenuClose->setCheckable(true);
    btnHelper = BarButton(QStringLiteral("Справочник врачей"), "btnHelper", pnlMenu, 21);
    btnStatistics = BarButton(QStringLiteral("Статистика"), "btnStatistics", pnlMenu, 21);
    btnExport = BarButton(QStringLiteral("Экспорт"), "btnExport", pnlMenu, 21);
    btnHelp = BarButton(QStringLiteral("Помощь"), "btnHelp", pnlMenu, 21);
    btnAbout = BarButton(QStringLiteral("О программе"), "btnAbout", pnlMenu, 21);
    btnUpdate = BarButton(QStringLiteral("Обновить"), "btnUpdate", pnlMenu, 21);
    btnSetting = BarButton(QStringLiteral("Настройки"), "btnSetting", pnlMenu, 21);
    for (QPushButton* b : {btnMenuClose, btnHelper, btnStatistics, btnExport, btnHelp, btnAbout, btnUpdate, btnSetting}) {
        b->setMinimumHeight(56);
        b->setStyleSheet(b->styleSheet() + QStringLiteral("QPushButton { text-align: left; padding-left: 24px; }"));
        l->addWidget(b);
    }
    l->addStretch(1);
    btnUpdate->hide();
    SetMenuReachable(false);
    connect(btnMenuClose, &QPushButton::clicked, this, &TfrmMain::ToggleMenu);
    pnlMenu->installEventFilter(this);
    pnlMenu->raise();
}

void TfrmMain::SetMenuReachable(bool reachable)
{
    // a parked menu lies out of sight: Tab must not wander through its buttons
    for (QPushButton* b : pnlMenu->findChildren<QPushButton*>())
        b->setFocusPolicy(reachable ? Qt::StrongFocus : Qt::NoFocus);
}

void TfrmMain::FormCreate()
{
    // 2. the year list (its index, stored on the server for this MO, is read by StartUp)
    settings_->FillYears(Clock::Today().year());
    // 3. the Russian keyboard layout
    KeyboardLayoutCaption(1049);
    // 4. only the list tab
    for (int i = 0; i < pcMain->count(); ++i)
        pcMain->setTabVisible(i, false);
    ShowTab(list_, true);
    pcMain->setCurrentWidget(list_);
    // 6. tags (the list page tags its own buttons)
    ConnectDispatch(btnSetting, Action::Settings);
    ConnectDispatch(btnAbout, Action::About);
    ConnectDispatch(btnStatistics, Action::Statistics);
    ConnectDispatch(btnHelp, Action::Help);
    ConnectDispatch(btnExport, Action::Export);
    ConnectDispatch(btnHelper, Action::Doctors);
    // 7. the pickers are filled by StartUp; 8. the control lists
    record_->BuildControlLists();
    // 9. the list order
    list_->SetListOrderBy(SqlToggleOrder(list_->ListOrderBy(), QStringLiteral(" ORDER BY r.id ?")));
}

void TfrmMain::ConnectDispatch(QPushButton* button, Action action)
{
    const int tag = int(action);
    button->setProperty("Tag", tag);
    connect(button, &QPushButton::clicked, this, [this, tag] { Dispatch(tag); });
}

void TfrmMain::StartUp()
{
    Run(RunStartUp());
}

QCoro::Task<> TfrmMain::RunStartUp()
{
    PlaceOnWorkArea();
    // lay the window out at its final size now, so that the list's columns are sized for it
    setAttribute(Qt::WA_DontShowOnScreen, true);
    show();
    layout()->activate();
    hide();
    setAttribute(Qt::WA_DontShowOnScreen, false);
    statistics_->Init();
    export_->Init();
    UpdateTitle(AppTitle, double(ClientVersion));
    ParkMenu();
    Busy busy(*this);
    co_await settings_->ShowSettings();
    co_await record_->FillPickers();
    ParkMenu();
    co_await list_->InitRegisterList();
}

void TfrmMain::BuildBusySign()
{
    pnlBusy = ColourPanel(this, ColourMenu, "pnlBusy");
    pnlBusy->setAttribute(Qt::WA_StyledBackground, true);
    pnlBusy->setStyleSheet(QStringLiteral("QFrame#pnlBusy { background-color: #F5F5F5; border: 1px solid #A0A0A0; }"));
    auto* l = new QHBoxLayout(pnlBusy);
    l->setContentsMargins(16, 8, 8, 8);
    lblBusy = new QLabel(QStringLiteral("Ожидание ответа сервера…"), pnlBusy);
    lblBusy->setObjectName(QStringLiteral("lblBusy"));
    lblBusy->setFont(pixelFont(QStringLiteral("Tahoma"), 17));
    l->addWidget(lblBusy);
    btnBusyCancel = BarButton(QStringLiteral("Отмена"), "btnBusyCancel", pnlBusy, 19);
    l->addWidget(btnBusyCancel);
    pnlBusy->hide();
    flowsEnding_ = new QTimer(this);
    flowsEnding_->setInterval(20);
    connect(flowsEnding_, &QTimer::timeout, this, &TfrmMain::FlowsEnding);
    busySign_ = new QTimer(this);
    busySign_->setSingleShot(true);
    busySign_->setInterval(400);
    connect(busySign_, &QTimer::timeout, this, [this] {
        if (QApplication::activeModalWidget())
            return; // a dialog is up; its closing starts the wait again
        pnlBusy->adjustSize();
        pnlBusy->move((width() - pnlBusy->width()) / 2, pnlTitle->height() + 8);
        pnlBusy->show();
        pnlBusy->raise();
    });
    connect(btnBusyCancel, &QPushButton::clicked, this, &TfrmMain::CancelFlows);
}

void TfrmMain::CancelFlows()
{
    if (session_.Client)
        session_.Client->CancelAll();
    const QList<const Busy*> flows = ownCancelFlows_;
    for (const Busy* flow : flows)
        if (ownCancelFlows_.contains(flow)) // an abort above may have ended it already
            flow->Cancel();
    if (!endingFlows_)
        return;
    // the window goes: a dialog a flow waits for (the administrator's password) is refused
    const QList<QDialog*> dialogs = findChildren<QDialog*>();
    for (const QPointer<QDialog> dialog : dialogs)
        if (dialog && dialog->isVisible())
            dialog->reject();
}

void TfrmMain::BeginBusy(const Busy& scope)
{
    if (scope.HasOwnCancel())
        ownCancelFlows_.append(&scope); // its page shows its progress and "Отмена"
    else if (!busySign_->isActive() && !pnlBusy->isVisible())
        busySign_->start();
    if (busy_++ > 0)
        return;
    // the controls that would start another flow wait for this one
    QList<QWidget*> controls{btnSave, btnHelper, btnStatistics, btnExport, btnSetting};
    for (const QPointer<TPage>& page : HostedPages())
        if (page)
            controls += page->BusyControls();
    for (QWidget* w : std::as_const(controls))
        if (w->isEnabled()) {
            w->setEnabled(false);
            disabledByBusy_.append(w);
        }
}

void TfrmMain::EndBusy(const Busy& scope)
{
    ownCancelFlows_.removeOne(&scope);
    if (--busy_ > 0)
        return;
    busySign_->stop();
    pnlBusy->hide();
    for (const QPointer<QWidget>& w : std::as_const(disabledByBusy_))
        if (w)
            w->setEnabled(true);
    disabledByBusy_.clear();
    if (refreshEditDelete_) {
        refreshEditDelete_ = false;
        list_->EnableEditDelete();
    }
}

void TfrmMain::RefreshEditDelete()
{
    if (IsBusy())
        refreshEditDelete_ = true; // when the flow ends, else its end would undo it
    else
        list_->EnableEditDelete();
}

TID TfrmMain::ListRecordID() const
{
    return list_->CurrentRecordID();
}

QCoro::Task<bool> TfrmMain::ReloadList(TID select, bool focus)
{
    const bool loaded = co_await list_->LoadRegisterList(select);
    // after a save or a deletion, editing and deleting follow the rows
    if (loaded)
        RefreshEditDelete();
    if (focus)
        list_->FocusList();
    co_return loaded;
}

QString TfrmMain::CurrentYear() const
{
    return settings_->CurrentYear();
}

void TfrmMain::ShowRequestFailure(const QString& what, const RestResult& result)
{
    if (result.cancelled())
        return;
    SupportLog::Write(QStringLiteral("%1: %2").arg(what, result.response.describe()));
    ShowModalForm(msgtError, QStringLiteral("Ошибка!"), what + QStringLiteral("\n\r") + OutcomeText(result));
}

} // namespace ketrilon
