// TfrmMain: dispatch, page and list modes, the menu, keys, the title and closing.
#include "ui/main_window.h"

#include "client/options.h"
#include "client/rest_client.h"
#include "client/session.h"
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
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

namespace ketrilon {

namespace {
const int kCloseListColour = ColourCloseOnList;
const int kClosePageColour = ColourCloseOnPage;
const int kTitleListColour = ColourWindowFace;
const int kTitlePageColour = ColourTitleOnPage;
const int kSaveShownColour = ColourSaveShown;
const int kSaveHiddenColour = ColourSaveHidden;
} // namespace

void TfrmMain::ShowTab(QWidget* page, bool visible)
{
    pcMain->setTabVisible(pcMain->indexOf(page), visible);
}

bool TfrmMain::TabVisible(QWidget* page) const
{
    return pcMain->isTabVisible(pcMain->indexOf(page));
}

QWidget* TfrmMain::ActivePage() const
{
    return pcMain->currentWidget();
}

void TfrmMain::SetActivePage(QWidget* page)
{
    pcMain->setCurrentWidget(page);
}

void TfrmMain::OpenPages(const QList<QWidget*>& pages, QWidget* current, const QString& title, bool withSave)
{
    for (QWidget* page : pages)
        ShowTab(page, true);
    ShowTab(list_, false);
    pcMain->setCurrentWidget(current);
    ShowRegisterPage(title, withSave);
}

void TfrmMain::Dispatch(int tag)
{
    if (IsBusy() && Action(tag) != Action::About && Action(tag) != Action::Help)
        return; // a flow is waiting for the server; only the pages without requests open
    CurrentAction = quint8(tag);
    auto openPage = [this](QWidget* page, const QString& title, bool withSave) { OpenPages({page}, page, title, withSave); };
    switch (Action(tag)) {
    case Action::Add:
        OpenPages(record_->Pages().mid(0, 2), record_->FirstPage(), QStringLiteral("Добавление данных"), true);
        record_->PrepareAddForm();
        break;
    case Action::Edit:
        // the pages open once the record has come from the server
        Run(record_->PrepareEditForm());
        break;
    case Action::Delete:
        Run(record_->DeleteRecord());
        break;
    case Action::Settings:
        openPage(settings_, QStringLiteral("Настройки"), true);
        Run(settings_->ShowSettings());
        break;
    case Action::About:
        openPage(about_, QStringLiteral("О программе"), false);
        break;
    case Action::Statistics:
        statistics_->Prepare();
        openPage(statistics_, QStringLiteral("Статистика"), false);
        break;
    case Action::Help:
        openPage(help_, QStringLiteral("Помощь по программе"), false);
        break;
    case Action::PatientInfo:
        // the information page opens over the list
        ShowTab(info_, true);
        pcMain->setCurrentWidget(info_);
        ShowRegisterPage(QStringLiteral("Информация о пациенте"), false);
        info_->Clear();
        break;
    case Action::Export:
        export_->Prepare();
        openPage(export_, QStringLiteral("Экспорт"), false);
        break;
    case Action::Doctors:
        openPage(doctors_, QStringLiteral("Справочник врачей"), false);
        Run(doctors_->LoadDoctors());
        break;
    default:
        break;
    }
}

void TfrmMain::ShowRegisterPage(const QString& title, bool withSave)
{
    HideMenu();
    if (!title.isEmpty())
        lblInfo->setText(title);
    btnClose->setText(QStringLiteral("Отмена"));
    AnimateColor(pnlCloseHolder, FromTColor(kClosePageColour));
    AnimateColor(pnlTitle, FromTColor(kTitlePageColour));
    if (withSave) {
        btnSave->setEnabled(true);
        pnlSaveHolder->show();
        AnimateColor(pnlSaveHolder, FromTColor(kSaveShownColour));
    }
}

void TfrmMain::ShowListCategory(int category)
{
    ClientCancelClick();
    list_->ShowCategory(category);
}

void TfrmMain::ClientCancelClick()
{
    // leaving a page abandons what it waits for: the flow ends as if the server had not answered
    if (IsBusy())
        CancelFlows();
    for (int i = 0; i < pcMain->count(); ++i)
        pcMain->setTabVisible(i, false);
    ShowTab(list_, true);
    pcMain->setCurrentWidget(list_);
    list_->FocusList();
    btnClose->setText(QStringLiteral("Закрыть"));
    // "Сохранить" goes away also when a flow has it disabled for the moment (the end of a save
    // returns here while the save's busy scope still holds it): it must not come back then
    const bool saveShown = btnSave->isEnabled() || disabledByBusy_.contains(btnSave);
    if (saveShown) {
        disabledByBusy_.removeAll(btnSave);
        btnSave->setEnabled(false);
        AnimateColor(pnlSaveHolder, FromTColor(kSaveHiddenColour), [this] { pnlSaveHolder->hide(); });
    }
    AnimateColor(pnlCloseHolder, FromTColor(kCloseListColour));
    lblInfo->setText(ApplicationTitle.isEmpty() ? AppTitle : ApplicationTitle);
    AnimateColor(pnlTitle, FromTColor(kTitleListColour));
}

QCoro::Task<> TfrmMain::LeaveRecordPages(bool thenClose)
{
    const Action action = ChosenAction();
    const bool editing = (action == Action::Add || action == Action::Edit) && ActivePage() != list_;
    // a flow under way (a save) is abandoned as before: its answer decides nothing any more
    if (!editing || IsBusy() || !record_->HasUnsavedChanges()) {
        ClientCancelClick();
        if (thenClose)
            ClientOnClose();
        co_return;
    }
    switch (ShowChoiceForm(QStringLiteral("Внимание"), QStringLiteral("Сохранить изменения?"), QStringLiteral("Сохранить"),
                           QStringLiteral("Не сохранять"), QStringLiteral("Вернуться"))) {
    case DialogAnswer::Confirmed:
        // a dispensing typed on a drug page first, as its own button would save it; a save that
        // fails keeps the user there, with what was typed
        if (TDrugPage* page = record_->UnsavedDrugPage()) {
            SetActivePage(page);
            const bool saved = co_await page->SaveTypedEntry();
            if (!saved)
                co_return;
        }
        if (record_->FormChanged())
            SaveClick(); // a save that succeeds returns to the list; a refused one stays on the pages
        else
            ClientCancelClick();
        break;
    case DialogAnswer::Other:
        ClientCancelClick();
        if (thenClose)
            ClientOnClose();
        break;
    default:
        break; // back to the pages, as they were
    }
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    const Action action = ChosenAction();
    if (!closing_ && !endingFlows_ && ActivePage() != list_ && (action == Action::Add || action == Action::Edit) &&
        !IsBusy() && record_->HasUnsavedChanges()) {
        event->ignore();
        Run(LeaveRecordPages(true));
        return;
    }
    // the flows end first: what they wait for is cancelled, and the window closes when the
    // last has ended (or after the bound)
    if (!EndFlowsBeforeClosing()) {
        event->ignore();
        return;
    }
    closeWhenIdle_ = false;
    flowsEnding_->stop();
    QWidget::closeEvent(event);
}

void TfrmMain::ClientOnClose()
{
    if (closing_)
        return;
    AnimateAlpha(this, 0, [this] {
        closing_ = true;
        close();
    });
}

void TfrmMain::btnSaveClick()
{
    SaveClick();
}

void TfrmMain::SaveClick()
{
    switch (ChosenAction()) {
    case Action::Add:
    case Action::Edit:
        Run(record_->SaveClick());
        break;
    case Action::Settings:
        Run(SaveSettings());
        break;
    default:
        break;
    }
}

int TfrmMain::MenuClosedLeft() const { return width(); }
int TfrmMain::MenuOpenLeft() const { return width() - pnlMenu->width() - 10; }

bool TfrmMain::MenuClosed() const { return pnlMenu->x() == MenuClosedLeft(); }

void TfrmMain::ParkMenu()
{
    pnlMenu->setGeometry(MenuClosedLeft(), pnlTitle->height(), pnlMenu->width(), pcMain->height() + 5);
    pnlMenu->raise();
}

void TfrmMain::ToggleMenu()
{
    const int x = pnlMenu->x();
    if (x != MenuClosedLeft() && x != MenuOpenLeft()) {
        // still sliding: nothing happens, and the button keeps its latched state
        list_->SetMenuLatched(x < MenuClosedLeft() && btnMenuClose->isChecked());
        return;
    }
    const bool wasClosed = x == MenuClosedLeft();
    list_->HideSortPopup();
    pnlMenu->raise();
    AnimateBounds(pnlMenu, wasClosed ? MenuOpenLeft() : MenuClosedLeft(), 0);
    SetMenuReachable(wasClosed);
    list_->SetMenuLatched(wasClosed);
    SetLatched(btnMenuClose, wasClosed);
}

void TfrmMain::HideMenu()
{
    list_->SetMenuLatched(false);
    SetLatched(btnMenuClose, false);
    list_->HideSortPopup();
    if (pnlMenu->x() != MenuClosedLeft())
        AnimateBounds(pnlMenu, MenuClosedLeft(), 0);
    SetMenuReachable(false);
}

void TfrmMain::SetLatched(QPushButton* button, bool down)
{
    button->setCheckable(true);
    button->setChecked(down);
}

void TfrmMain::UpdateTitle(const QString& title, double version)
{
    QString text = title + VersionText(version) + QStringLiteral(", ") + CurrentYear();
    if (CurrentYear() != AllYearsText)
        text += QStringLiteral(" год");
    lblInfo->setToolTip(lblInfo->width() > 580 ? text : QString());
    if (text != ApplicationTitle) {
        ApplicationTitle = text;
        QApplication::setApplicationDisplayName(QString());
        setWindowTitle(text);
        about_->SetTitle(text);
        if (ActivePage() == list_)
            lblInfo->setText(text);
    }
}

void TfrmMain::PlaceOnWorkArea()
{
    if (const QScreen* s = screen())
        setGeometry(s->availableGeometry());
}

bool TfrmMain::PageKeyDown(const QKeyEvent& k)
{
    if (ActivePage() == list_ || !(k.modifiers() & Qt::ControlModifier))
        return false;
    const int key = k.key();
    if (key == Qt::Key_S || key == 0x042B /* Ы: S in the Russian layout */ || key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (btnSave->isEnabled() && pnlSaveHolder->isVisible())
            btnSaveClick();
        return true;
    }
    int step = 0;
    if (key == Qt::Key_Tab || key == Qt::Key_PageDown)
        step = 1;
    else if (key == Qt::Key_Backtab || key == Qt::Key_PageUp)
        step = -1;
    if (step == 0)
        return false;
    const int count = pcMain->count();
    for (int i = 1; i < count; ++i) {
        const int index = (pcMain->currentIndex() + step * i + count) % count;
        QWidget* page = pcMain->widget(index);
        if (page == list_ || !pcMain->isTabVisible(index))
            continue;
        SetActivePage(page);
        // the page's first control that takes Tab takes the keys
        QWidget* first = page->nextInFocusChain();
        while (first && first != page && !(page->isAncestorOf(first) && first->isVisible() && first->isEnabled() &&
                                           (first->focusPolicy() & Qt::TabFocus)))
            first = first->nextInFocusChain();
        if (first && first != page)
            first->setFocus(Qt::TabFocusReason);
        break;
    }
    return true;
}

bool TfrmMain::FormKeyDown(int key)
{
    bool handled = false;
    bool saved = false;
    // 1. Esc: menu, then back to the list
    if (key == Qt::Key_Escape) {
        if (!MenuClosed())
            HideMenu();
        if (ActivePage() != list_) {
            Run(LeaveRecordPages());
            handled = true;
        }
    }
    // 2. Enter saves on the first record page
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && ActivePage() == record_->FirstPage()) {
        btnSaveClick();
        handled = saved = true;
    }
    // 3. the list page's keys; the Enter that saved does not also open the record
    if (ActivePage() == list_ && !saved) {
        switch (key) {
        case Qt::Key_Escape:
            list_->FocusList();
            handled = true;
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (list_->EnterOpensRecord())
                list_->dgListDblClick();
            handled = true;
            break;
        case Qt::Key_F5:
            list_->RefreshList();
            handled = true;
            break;
        case Qt::Key_F1:
            Dispatch(int(Action::Help));
            handled = true;
            break;
        case Qt::Key_Insert:
            Dispatch(int(Action::Add));
            handled = true;
            break;
        case Qt::Key_Delete:
            Dispatch(int(Action::Delete));
            handled = true;
            break;
        default:
            break;
        }
    }
    return handled;
}

bool TfrmMain::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate) {
        PlaceOnWorkArea();
        UpdateTitle(AppTitle, double(ClientVersion));
    } else if (e->type() == QEvent::WindowBlocked) {
        // a dialog of the flow waits for the user, not for the server: no busy sign meanwhile
        busySign_->stop();
        pnlBusy->hide();
    } else if (e->type() == QEvent::WindowUnblocked && busy_ > ownCancelFlows_.size()) {
        busySign_->start(); // the flow goes on: the sign after a moment, as at its start
    }
    return QWidget::event(e);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::KeyPress && isActiveWindow() && !QApplication::activeModalWidget()) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && (w == this || isAncestorOf(w)) && w->window() == this) {
            const auto* key = static_cast<QKeyEvent*>(e);
            if (PageKeyDown(*key) || FormKeyDown(key->key()))
                return true;
        }
    }
    if (watched == pnlMenu && e->type() == QEvent::Leave && MouseOutside(pnlMenu))
        HideMenu();
    return QWidget::eventFilter(watched, e);
}

void TfrmMain::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (RunningAnimations(pnlMenu) == 0) {
        const bool open = pnlMenu->x() != 0 && pnlMenu->x() < MenuClosedLeft() && btnMenuClose->isChecked();
        ParkMenu();
        if (open)
            pnlMenu->move(MenuOpenLeft(), pnlMenu->y());
    }
}

void TfrmMain::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (ActivePage() == list_)
        list_->FocusList();
}

QCoro::Task<> TfrmMain::SaveSettings()
{
    const bool saved = co_await settings_->SaveSettings();
    if (!saved)
        co_return;
    ShowTab(settings_, false);
    ClientCancelClick();
    UpdateTitle(AppTitle, double(ClientVersion));
    co_await list_->LoadRegisterList();
}

} // namespace ketrilon
