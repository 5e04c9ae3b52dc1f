// TfrmMain: dispatch, page and list modes, the menu, keys, the title and closing.
#include "ui/main_window.h"

#include "ui/animation.h"
#include "client/session.h"
#include "ui/record_pages.h"
#include "ui/frames.h"
#include "ui/message_dialog.h"
#include "client/options.h"
#include "ui/register_grid.h"
#include "register/sql_text.h"
#include "record/text_functions.h"
#include "ui/ui_colours.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTextEdit>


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

void TfrmMain::Dispatch(int tag)
{
    if (IsBusy() && Action(tag) != Action::About && Action(tag) != Action::Help)
        return; // a flow is waiting for the server; only the pages without requests open
    CurrentAction = quint8(tag);
    auto openPage = [this](QWidget* page, const QString& title, bool withSave) {
        ShowTab(page, true);
        ShowTab(tsList, false);
        pcMain->setCurrentWidget(page);
        ShowRegisterPage(title, withSave);
    };
    switch (Action(tag)) {
    case Action::Add:
        ShowTab(tsList, false);
        ShowTab(tsDataPat, true);
        ShowTab(tsDataMO, true);
        pcMain->setCurrentWidget(tsDataPat);
        ShowRegisterPage(QStringLiteral("Добавление данных"), true);
        RecordPages->PrepareAddForm();
        break;
    case Action::Edit:
        // the pages open once the record has come from the server
        RecordPages->PrepareEditForm();
        break;
    case Action::Delete:
        RecordPages->DeleteRecord();
        break;
    case Action::Settings:
        openPage(tsSetting, QStringLiteral("Настройки"), true);
        ShowSettings();
        break;
    case Action::About:
        openPage(tsAbout, QStringLiteral("О программе"), false);
        break;
    case Action::Statistics:
        SetPeriodDefaults(frStatOP->dedtBegin, frStatOP->dedtEnd);
        openPage(tsStatistics, QStringLiteral("Статистика"), false);
        break;
    case Action::Help:
        openPage(tsHelp, QStringLiteral("Помощь по программе"), false);
        break;
    case Action::PatientInfo:
        ShowTab(tsInfo, true);
        pcMain->setCurrentWidget(tsInfo);
        ShowRegisterPage(QStringLiteral("Информация о пациенте"), false);
        mInfo->clear();
        mInfo->moveCursor(QTextCursor::Start);
        mInfo->show();
        break;
    case Action::Export:
        SetPeriodDefaults(frExportOP->dedtBegin, frExportOP->dedtEnd);
        openPage(tsExport, QStringLiteral("Экспорт"), false);
        break;
    case Action::Doctors:
        openPage(tsHelper, QStringLiteral("Справочник врачей"), false);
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

void TfrmMain::ClientCancelClick()
{
    // leaving a page abandons what it waits for: the flow ends as if the server had not answered
    if (IsBusy() && session_.Client)
        session_.Client->CancelAll();
    for (int i = 0; i < pcMain->count(); ++i)
        pcMain->setTabVisible(i, false);
    ShowTab(tsList, true);
    pcMain->setCurrentWidget(tsList);
    dgList->setFocus();
    btnClose->setText(QStringLiteral("Закрыть"));
    if (btnSave->isEnabled()) {
        btnSave->setEnabled(false);
        AnimateColor(pnlSaveHolder, FromTColor(kSaveHiddenColour), [this] { pnlSaveHolder->hide(); });
    }
    AnimateColor(pnlCloseHolder, FromTColor(kCloseListColour));
    lblInfo->setText(ApplicationTitle.isEmpty() ? AppTitle : ApplicationTitle);
    AnimateColor(pnlTitle, FromTColor(kTitleListColour));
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
    switch (currentAction()) {
    case Action::Add:
    case Action::Edit:
        RecordPages->SaveClick();
        break;
    case Action::Settings:
        SaveSettings();
        break;
    default:
        break;
    }
}

int TfrmMain::menuClosedLeft() const { return width(); }
int TfrmMain::menuOpenLeft() const { return width() - pnlMenu->width() - 10; }

bool TfrmMain::MenuClosed() const { return pnlMenu->x() == menuClosedLeft(); }

void TfrmMain::parkMenu()
{
    pnlMenu->setGeometry(menuClosedLeft(), pnlTitle->height(), pnlMenu->width(), pcMain->height() + 5);
    pnlMenu->raise();
}

void TfrmMain::ToggleMenu()
{
    const int x = pnlMenu->x();
    if (x != menuClosedLeft() && x != menuOpenLeft()) {
        // still sliding: nothing happens, and the button keeps its latched state
        SetLatched(btnMenu, x < menuClosedLeft() && btnMenu->isChecked());
        return;
    }
    const bool wasClosed = x == menuClosedLeft();
    pnlMenu->raise();
    AnimateBounds(pnlMenu, wasClosed ? menuOpenLeft() : menuClosedLeft(), 0);
    SetLatched(btnMenu, wasClosed);
    SetLatched(btnMenuClose, wasClosed);
}

void TfrmMain::HideMenu()
{
    SetLatched(btnMenu, false);
    SetLatched(btnMenuClose, false);
    if (pnlMenu->x() != menuClosedLeft())
        AnimateBounds(pnlMenu, menuClosedLeft(), 0);
}

void TfrmMain::SetLatched(QPushButton* button, bool down)
{
    button->setCheckable(true);
    button->setChecked(down);
}

bool TfrmMain::MouseOutside(QWidget* control) const
{
    const QPoint p = QCursor::pos();
    const QRect r(control->mapToGlobal(QPoint(0, 0)), control->size());
    return p.x() < r.left() || p.x() > r.right() + 1 || p.y() < r.top() || p.y() > r.bottom() + 1;
}

void TfrmMain::UpdateTitle(const QString& title, double version)
{
    QString text = title + VersionText(version) + QStringLiteral(", ") + cbbCurrentYear->currentText();
    if (cbbCurrentYear->currentText() != AllYearsText)
        text += QStringLiteral(" год");
    lblInfo->setToolTip(lblInfo->width() > 580 ? text : QString());
    if (text != ApplicationTitle) {
        ApplicationTitle = text;
        QApplication::setApplicationDisplayName(QString());
        setWindowTitle(text);
        lblPO->setText(text);
        if (ActivePage() == tsList)
            lblInfo->setText(text);
        if (frmMessage)
            frmMessage->setWindowTitle(text);
    }
}

void TfrmMain::PlaceOnWorkArea()
{
    if (const QScreen* s = screen())
        setGeometry(s->availableGeometry());
}

bool TfrmMain::FormKeyDown(int key)
{
    bool handled = false;
    bool saved = false;
    // 1. Esc: menu, then back to the list
    if (key == Qt::Key_Escape) {
        if (!MenuClosed())
            HideMenu();
        if (ActivePage() != tsList) {
            ClientCancelClick();
            handled = true;
        }
    }
    // 2. Enter saves on the first record page
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && ActivePage() == tsDataPat) {
        btnSaveClick();
        handled = saved = true;
    }
    // 3. the list page's keys; the Enter that saved does not also open the record
    if (ActivePage() == tsList && !saved) {
        switch (key) {
        case Qt::Key_Escape:
            dgList->setFocus();
            handled = true;
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            dgListDblClick();
            handled = true;
            break;
        case Qt::Key_F1:
            Dispatch(btnHelp->property("Tag").toInt());
            handled = true;
            break;
        case Qt::Key_Insert:
            Dispatch(btnAdd->property("Tag").toInt());
            handled = true;
            break;
        case Qt::Key_Delete:
            Dispatch(btnDel->property("Tag").toInt());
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
    }
    return QWidget::event(e);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::KeyPress && isActiveWindow() && !QApplication::activeModalWidget()) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && (w == this || isAncestorOf(w)) && w->window() == this) {
            if (FormKeyDown(static_cast<QKeyEvent*>(e)->key()))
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
        const bool open = pnlMenu->x() != 0 && pnlMenu->x() < menuClosedLeft() && btnMenu->isChecked();
        parkMenu();
        if (open)
            pnlMenu->move(menuOpenLeft(), pnlMenu->y());
    }
}

void TfrmMain::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (ActivePage() == tsList)
        dgList->setFocus();
}

QCoro::Task<> TfrmMain::ShowSettings()
{
    QPointer<TfrmMain> self(this);
    Busy busy(this);
    const int index = (co_await ReadMOOption(session_, QStringLiteral("CurrentYear"), 0)).toInt();
    if (self)
        cbbCurrentYear->setCurrentIndex(index >= 0 && index < cbbCurrentYear->count() ? index : 0);
}

QCoro::Task<> TfrmMain::SaveSettings()
{
    QPointer<TfrmMain> self(this);
    RestResult written;
    {
        Busy busy(this);
        written = co_await WriteMOOption(session_, QStringLiteral("CurrentYear"), cbbCurrentYear->currentIndex());
    }
    if (!self)
        co_return;
    if (!written) {
        // the page stays open with the choice, to save again or to cancel
        ShowRequestFailure(QStringLiteral("Настройки не сохранены."), written);
        co_return;
    }
    ShowTab(tsSetting, false);
    ClientCancelClick();
    UpdateTitle(AppTitle, double(ClientVersion));
    co_await LoadRegisterList();
}
