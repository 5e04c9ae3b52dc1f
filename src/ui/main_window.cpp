// TfrmMain: building the window and FormCreate.
#include "ui/main_window.h"
#include "ui/widgets.h"

#include "ui/animation.h"
#include "client/options.h"
#include "client/session.h"
#include "client/support_log.h"
#include "record/text_functions.h"
#include "ui/frames.h"
#include "ui/message_dialog.h"
#include "ui/record_pages.h"
#include "ui/register_grid.h"
#include "register/register_list.h"
#include "register/sql_text.h"
#include "client/clock.h"
#include "ui/ui_colours.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>


namespace {

QFrame* panel(QWidget* parent, int tcolor, const char* name)
{
    auto* p = new QFrame(parent);
    p->setObjectName(QLatin1String(name));
    SetPanelColor(p, FromTColor(tcolor));
    return p;
}

QPushButton* barButton(const QString& text, const char* name, QWidget* parent, int px = 23)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setFlat(true);
    b->setFont(pixelFont(QStringLiteral("Tahoma"), px));
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::TabFocus);
    b->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; padding: 6px 14px; text-align: center; }"
        "QPushButton:hover { background: rgba(0,0,0,24); }"
        "QPushButton:pressed, QPushButton:checked { background: rgba(0,0,0,48); }"
        "QPushButton:disabled { color: #A0A0A0; }"));
    return b;
}

QWidget* page(QTabWidget* pc, const QString& caption, const char* name)
{
    auto* w = new QWidget;
    w->setObjectName(QLatin1String(name));
    SetPanelColor(w, Qt::white);
    pc->addTab(w, caption);
    return w;
}

} // namespace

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
    buildTitleBar();
    outer->addWidget(pnlTitle);

    pnlHolderBG = panel(this, ColourWindowFace, "pnlHolderBG");
    auto* holder = new QVBoxLayout(pnlHolderBG);
    holder->setContentsMargins(0, 0, 0, 0);
    pcMain = new QTabWidget(pnlHolderBG);
    pcMain->setObjectName(QStringLiteral("pcMain"));
    pcMain->setTabPosition(QTabWidget::South);
    pcMain->setDocumentMode(true);
    pcMain->tabBar()->setFont(pixelFont(QStringLiteral("Tahoma"), 16));
    pcMain->setStyleSheet(QStringLiteral("QTabBar::tab { height: 30px; padding: 0 16px; }"));
    holder->addWidget(pcMain);
    outer->addWidget(pnlHolderBG, 1);

    tsList = page(pcMain, QStringLiteral("Список"), "tsList");
    tsDataPat = page(pcMain, QStringLiteral("Общие сведения"), "tsDataPat");
    tsDataMO = page(pcMain, QStringLiteral("Сведения МО"), "tsDataMO");
    tsDataKOD = page(pcMain, QStringLiteral("Сведения ОД"), "tsDataKOD");
    tsDataRez = page(pcMain, QStringLiteral("Результат лечения"), "tsDataRez");
    tsDataNazn = page(pcMain, QStringLiteral("Назначение ЛС"), "tsDataNazn");
    tsDataVipis = page(pcMain, QStringLiteral("Выписка ЛС"), "tsDataVipis");
    tsSetting = page(pcMain, QStringLiteral("Настройки"), "tsSetting");
    tsAbout = page(pcMain, QStringLiteral("О программе"), "tsAbout");
    tsHelp = page(pcMain, QStringLiteral("Помощь"), "tsHelp");
    tsInfo = page(pcMain, QStringLiteral("Информация"), "tsInfo");
    tsStatistics = page(pcMain, QStringLiteral("Статистика"), "tsStatistics");
    tsExport = page(pcMain, QStringLiteral("Экспорт"), "tsExport");
    tsHelper = page(pcMain, QStringLiteral("Врачи"), "tsHelper");

    buildListPage();
    buildRecordPages();
    buildSettingPage();
    buildAboutPage();
    buildHelpPage();
    buildInfoPage();
    buildStatisticsPage();
    buildExportPage();
    buildHelperPage();
    buildMenu();
    buildBusySign();
    RecordPages = new TRecordPages(this);

    // the window sees every key before the focused control
    qApp->installEventFilter(this);
    FormCreate();
}

TfrmMain::~TfrmMain()
{
    // what the window's flows wait for goes with it: nothing they asked for is sent on
    if (busy_ > 0 && session_.Client)
        session_.Client->CancelAll();
    qApp->removeEventFilter(this);
}

void TfrmMain::buildTitleBar()
{
    pnlTitle = panel(this, ColourWindowFace, "pnlTitle");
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
    pnlSaveHolder = panel(pnlTitle, ColourSaveHidden, "pnlSaveHolder");
    pnlSaveHolder->setFixedWidth(190);
    auto* sl = new QHBoxLayout(pnlSaveHolder);
    sl->setContentsMargins(0, 0, 0, 0);
    btnSave = barButton(QStringLiteral("Сохранить"), "btnSave", pnlSaveHolder);
    btnSave->setProperty("Tag", 99);
    btnSave->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    sl->addWidget(btnSave);
    pnlSaveHolder->hide();
    bar->addWidget(pnlSaveHolder);
    pnlCloseHolder = panel(pnlTitle, ColourCloseOnList, "pnlCloseHolder");
    pnlCloseHolder->setFixedWidth(176);
    auto* cl = new QHBoxLayout(pnlCloseHolder);
    cl->setContentsMargins(0, 0, 0, 0);
    btnClose = barButton(QStringLiteral("Закрыть"), "btnClose", pnlCloseHolder);
    btnClose->setProperty("Tag", 99);
    btnClose->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    btnClose->setStyleSheet(btnClose->styleSheet() + QStringLiteral("QPushButton { color: white; }"));
    cl->addWidget(btnClose);
    bar->addWidget(pnlCloseHolder);
    connect(btnSave, &QPushButton::clicked, this, &TfrmMain::btnSaveClick);
    connect(btnClose, &QPushButton::clicked, this, [this] {
        if (btnClose->text() == QStringLiteral("Отмена"))
            ClientCancelClick();
        else
            ClientOnClose();
    });
}

void TfrmMain::buildListPage()
{
    auto* l = new QVBoxLayout(tsList);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    pcButtons = new QStackedWidget(tsList);
    pcButtons->setObjectName(QStringLiteral("pcButtons"));
    pcButtons->setFixedHeight(65);
    tsClient = panel(pcButtons, ColourButtonBar, "tsClient");
    auto* bl = new QHBoxLayout(tsClient);
    bl->setContentsMargins(8, 6, 8, 6);
    btnAdd = barButton(QStringLiteral("Добавить"), "btnAdd", tsClient);
    btnEdit = barButton(QStringLiteral("Изменить"), "btnEdit", tsClient);
    btnDel = barButton(QStringLiteral("Удалить"), "btnDel", tsClient);
    btnSort = barButton(QStringLiteral("Сортировка"), "btnSort", tsClient);
    btnSort->setToolTip(QStringLiteral("Сортировать"));
    btnMenu = barButton(QStringLiteral("Меню"), "btnMenu", tsClient);
    btnMenu->setCheckable(true);
    btnEdit->setEnabled(false);
    btnDel->setEnabled(false);
    btnSort->setEnabled(false);
    btnSort->hide();
    for (QPushButton* b : {btnAdd, btnEdit, btnDel, btnSort})
        bl->addWidget(b);
    bl->addStretch(1);
    bl->addWidget(btnMenu);
    pcButtons->addWidget(tsClient);
    l->addWidget(pcButtons);

    pnlFilters = panel(tsList, ColourWindowFace, "pnlFilters");
    auto* fl = new QHBoxLayout(pnlFilters);
    fl->setContentsMargins(8, 4, 8, 4);
    cbbFilterMO = new QComboBox(pnlFilters);
    cbbFilterMO->setObjectName(QStringLiteral("cbbFilterMO"));
    cbbFilterMO->hide();
    fl->addWidget(cbbFilterMO);
    fl->addStretch(1);
    cbbFilter = new QComboBox(pnlFilters);
    cbbFilter->setObjectName(QStringLiteral("cbbFilter"));
    cbbFilter->setFont(pixelFont(QStringLiteral("Tahoma"), 17));
    cbbFilter->setMinimumWidth(480);
    fl->addWidget(cbbFilter);
    l->addWidget(pnlFilters);

    dgList = new TDrawGrid(tsList);
    dgList->setObjectName(QStringLiteral("dgList"));
    l->addWidget(dgList, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(8, 2, 8, 2);
    bottom->addStretch(1);
    lblCountInfo = new QLabel(tsList);
    lblCountInfo->setObjectName(QStringLiteral("lblCountInfo"));
    lblCountInfo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bottom->addWidget(lblCountInfo);
    l->addLayout(bottom);

    connect(btnMenu, &QPushButton::clicked, this, &TfrmMain::ToggleMenu);
    connect(cbbFilter, &QComboBox::currentIndexChanged, this, [this] {
        if (!cbbFilter->signalsBlocked())
            cbbFilterChange();
    });
    connect(dgList, &TDrawGrid::activatedRow, this, &TfrmMain::dgListDblClick);
}

void TfrmMain::buildMenu()
{
    pnlMenu = panel(this, ColourMenu, "pnlMenu");
    pnlMenu->setFixedWidth(320);
    pnlMenu->setFrameShape(QFrame::Box);
    // the panel paints its own background: the list must not show through the buttons
    pnlMenu->setAutoFillBackground(true);
    pnlMenu->setAttribute(Qt::WA_StyledBackground, true);
    pnlMenu->setStyleSheet(QStringLiteral("QFrame#pnlMenu { background-color: #F5F5F5; border: 1px solid #D0D0D0; }"));
    auto* l = new QVBoxLayout(pnlMenu);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    btnMenuClose = barButton(QStringLiteral("Закрыть меню"), "btnMenuClose", pnlMenu, 21);
    btnMenuClose->setCheckable(true);
    btnHelper = barButton(QStringLiteral("Справочник врачей"), "btnHelper", pnlMenu, 21);
    btnStatistics = barButton(QStringLiteral("Статистика"), "btnStatistics", pnlMenu, 21);
    btnExport = barButton(QStringLiteral("Экспорт"), "btnExport", pnlMenu, 21);
    btnHelp = barButton(QStringLiteral("Помощь"), "btnHelp", pnlMenu, 21);
    btnAbout = barButton(QStringLiteral("О программе"), "btnAbout", pnlMenu, 21);
    btnUpdate = barButton(QStringLiteral("Обновить"), "btnUpdate", pnlMenu, 21);
    btnSetting = barButton(QStringLiteral("Настройки"), "btnSetting", pnlMenu, 21);
    for (QPushButton* b : {btnMenuClose, btnHelper, btnStatistics, btnExport, btnHelp, btnAbout, btnUpdate, btnSetting}) {
        b->setMinimumHeight(56);
        b->setStyleSheet(b->styleSheet() + QStringLiteral("QPushButton { text-align: left; padding-left: 24px; }"));
        l->addWidget(b);
    }
    l->addStretch(1);
    btnHelper->setEnabled(false);
    btnUpdate->hide();
    connect(btnMenuClose, &QPushButton::clicked, this, &TfrmMain::ToggleMenu);
    pnlMenu->installEventFilter(this);
    pnlMenu->raise();
}

void TfrmMain::FormCreate()
{
    // 2. the year list (its index, stored on the server for this MO, is read by StartUp)
    cbbCurrentYear->addItems(YearItems(Clock::Today().year()));
    cbbCurrentYear->setCurrentIndex(0);
    // 3. the Russian keyboard layout
    KeyboardLayoutCaption(1049);
    // 4. only the list tab
    for (int i = 0; i < pcMain->count(); ++i)
        pcMain->setTabVisible(i, false);
    ShowTab(tsList, true);
    pcMain->setCurrentWidget(tsList);
    pcButtons->setCurrentWidget(tsClient);
    // 5. help text
    lblHelp->setText(HelpText());
    // 6. tags
    connectDispatch(btnAdd, Action::Add);
    connectDispatch(btnEdit, Action::Edit);
    connectDispatch(btnDel, Action::Delete);
    connectDispatch(btnSetting, Action::Settings);
    connectDispatch(btnAbout, Action::About);
    connectDispatch(btnStatistics, Action::Statistics);
    connectDispatch(btnHelp, Action::Help);
    connectDispatch(btnExport, Action::Export);
    connectDispatch(btnHelper, Action::Doctors);
    for (QPushButton* b : {btnAddVrach, btnEditVrach, btnDelVrach})
        connectDispatch(b, Action::None);
    // 7. the pickers are filled by StartUp; 8. the control lists
    RecordPages->BuildControlLists();
    // 9. the list order
    ListOrderBy = SqlToggleOrder(ListOrderBy, QStringLiteral(" ORDER BY r.id ?"));
}

void TfrmMain::connectDispatch(QPushButton* button, Action action)
{
    const int tag = int(action);
    button->setProperty("Tag", tag);
    connect(button, &QPushButton::clicked, this, [this, tag] { Dispatch(tag); });
}

QCoro::Task<> TfrmMain::StartUp()
{
    QPointer<TfrmMain> self(this);
    PlaceOnWorkArea();
    // lay the window out at its final size now, so that the list's columns are sized for it
    setAttribute(Qt::WA_DontShowOnScreen, true);
    show();
    layout()->activate();
    hide();
    setAttribute(Qt::WA_DontShowOnScreen, false);
    for (TfrOP* f : {frStatOP, frExportOP}) {
        f->cbbOPSelector->clear();
        f->cbbOPSelector->addItem(QStringLiteral("ПО ДАТЕ ВВОДА ЗАПИСИ"));
        f->cbbOPSelector->setCurrentIndex(0);
    }
    UpdateTitle(AppTitle, double(ClientVersion));
    parkMenu();
    Busy busy(this);
    const int index = (co_await ReadMOOption(session_, QStringLiteral("CurrentYear"), 0)).toInt();
    if (!self)
        co_return;
    cbbCurrentYear->setCurrentIndex(index >= 0 && index < cbbCurrentYear->count() ? index : 0);
    co_await RecordPages->FillPickers();
    if (!self)
        co_return;
    co_await InitRegisterList();
}

void TfrmMain::buildBusySign()
{
    pnlBusy = panel(this, ColourMenu, "pnlBusy");
    pnlBusy->setAttribute(Qt::WA_StyledBackground, true);
    pnlBusy->setStyleSheet(QStringLiteral("QFrame#pnlBusy { background-color: #F5F5F5; border: 1px solid #A0A0A0; }"));
    auto* l = new QHBoxLayout(pnlBusy);
    l->setContentsMargins(16, 8, 8, 8);
    lblBusy = new QLabel(QStringLiteral("Ожидание ответа сервера…"), pnlBusy);
    lblBusy->setObjectName(QStringLiteral("lblBusy"));
    lblBusy->setFont(pixelFont(QStringLiteral("Tahoma"), 17));
    l->addWidget(lblBusy);
    btnBusyCancel = barButton(QStringLiteral("Отмена"), "btnBusyCancel", pnlBusy, 19);
    l->addWidget(btnBusyCancel);
    pnlBusy->hide();
    busySign_ = new QTimer(this);
    busySign_->setSingleShot(true);
    busySign_->setInterval(400);
    connect(busySign_, &QTimer::timeout, this, [this] {
        pnlBusy->adjustSize();
        pnlBusy->move((width() - pnlBusy->width()) / 2, pnlTitle->height() + 8);
        pnlBusy->show();
        pnlBusy->raise();
    });
    connect(btnBusyCancel, &QPushButton::clicked, this, [this] {
        if (session_.Client)
            session_.Client->CancelAll();
    });
}

TfrmMain::Busy::Busy(TfrmMain* window) : window_(window)
{
    window->beginBusy();
}

TfrmMain::Busy::~Busy()
{
    if (window_)
        window_->endBusy();
}

void TfrmMain::beginBusy()
{
    if (busy_++ > 0)
        return;
    // the controls that would start another flow wait for this one
    for (QWidget* w : QList<QWidget*>{btnAdd, btnEdit, btnDel, btnSave, cbbFilter, btnHelper, btnStatistics,
                                      btnExport, btnSetting, btnMenu})
        if (w->isEnabled()) {
            w->setEnabled(false);
            disabledByBusy_.append(w);
        }
    busySign_->start();
}

void TfrmMain::endBusy()
{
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
        EnableEditDelete(ListTable.get(), btnEdit, btnDel);
    }
}

void TfrmMain::RefreshEditDelete()
{
    if (IsBusy())
        refreshEditDelete_ = true; // when the flow ends, else its end would undo it
    else
        EnableEditDelete(ListTable.get(), btnEdit, btnDel);
}

void TfrmMain::ShowRequestFailure(const QString& what, const RestResult& result)
{
    if (result.cancelled())
        return;
    SupportLog::Write(QStringLiteral("%1: %2").arg(what, result.response.describe()));
    QString text;
    const rest::RestResponse& r = result.response;
    if (!r.answered())
        text = QStringLiteral("Сервер не отвечает. Проверьте подключение к ведомственной сети и повторите действие.");
    else if (r.status == 403)
        text = QStringLiteral("Сервер отказал в доступе (код %1).").arg(r.status);
    else
        text = QStringLiteral("Сервер не выполнил запрос (код %1).").arg(r.status);
    ShowModalForm(msgtError, QStringLiteral("Ошибка!"), what + QStringLiteral("\n\r") + text);
}
