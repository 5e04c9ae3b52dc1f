// TListPage: the register list page.
#include "ui/list_page.h"

#include "client/clock.h"
#include "client/rest_client.h"
#include "client/session.h"
#include "client/workstation_state.h"
#include "register/grid_rules.h"
#include "register/register_list.h"
#include "register/search.h"
#include "register/sql_text.h"
#include "record/checks.h"
#include "ui/animation.h"
#include "ui/sort_popup.h"
#include "ui/register_grid.h"
#include "ui/ui_colours.h"
#include "ui/widgets.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <chrono>

namespace ketrilon {

// Shows the patient register as a grid and keeps filter, sort order, cursor and search in step
// with it. Refreshing, changing the category and sorting all end in LoadRegisterList, which asks
// the server and replaces listTable_ only when a table came; the callers put back their filter or
// order when none did. Searching is a separate path: the event filter catches keys, FindInList
// asks for one record and moves the cursor in the list already loaded. Coroutines are started
// through host_.Run, and InitRegisterList must fill the filter before a category can be chosen.
TListPage::TListPage(TPageHost& host) : TPage(host, "tsList", QStringLiteral("Список"))
{
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    pcButtons = new QStackedWidget(this);
    pcButtons->setObjectName(QStringLiteral("pcButtons"));
    pcButtons->setFixedHeight(65);
    tsClient = ColourPanel(pcButtons, ColourButtonBar, "tsClient");
    auto* bl = new QHBoxLayout(tsClient);
    bl->setContentsMargins(8, 6, 8, 6);
    btnAdd = BarButton(QStringLiteral("Добавить"), "btnAdd", tsClient);
    btnEdit = BarButton(QStringLiteral("Изменить"), "btnEdit", tsClient);
    btnDel = BarButton(QStringLiteral("Удалить"), "btnDel", tsClient);
    btnSort = BarButton(QStringLiteral("Сортировка"), "btnSort", tsClient);
    btnSort->setToolTip(QStringLiteral("Сортировать"));
    btnRefresh = BarButton(QStringLiteral("Обновить"), "btnRefresh", tsClient);
    btnRefresh->setToolTip(QStringLiteral("Обновить список (F5)"));
    btnMenu = BarButton(QStringLiteral("Меню"), "btnMenu", tsClient);
    btnMenu->setCheckable(true);
    // There is no list yet, so nothing can be edited or deleted until EnableEditDelete finds rows.
    btnEdit->setEnabled(false);
    btnDel->setEnabled(false);
    btnSort->setCheckable(true);
    btnSort->setProperty("Tag", 99);
    for (QPushButton* b : {btnAdd, btnEdit, btnDel, btnSort, btnRefresh})
        bl->addWidget(b);
    bl->addStretch(1);
    bl->addWidget(btnMenu);
    pcButtons->addWidget(tsClient);
    pcButtons->setCurrentWidget(tsClient);
    l->addWidget(pcButtons);

    pnlFilters = ColourPanel(this, ColourWindowFace, "pnlFilters");
    auto* fl = new QHBoxLayout(pnlFilters);
    fl->setContentsMargins(8, 4, 8, 4);
    cbbFilterMO = new QComboBox(pnlFilters);
    cbbFilterMO->setObjectName(QStringLiteral("cbbFilterMO"));
    // Hidden here and again in InitRegisterList, yet LoadRegisterList still passes its index and
    // text to the statement: -1 and an empty text as long as it has no items.
    cbbFilterMO->hide();
    fl->addWidget(cbbFilterMO);
    fl->addStretch(1);
    cbbFilter = new QComboBox(pnlFilters);
    cbbFilter->setObjectName(QStringLiteral("cbbFilter"));
    cbbFilter->setFont(pixelFont(QStringLiteral("Tahoma"), 17));
    cbbFilter->setMinimumWidth(480);
    fl->addWidget(cbbFilter);
    l->addWidget(pnlFilters);

    dgList = new TDrawGrid(this);
    dgList->setObjectName(QStringLiteral("dgList"));
    l->addWidget(dgList, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(8, 2, 8, 2);
    bottom->addStretch(1);
    lblCountInfo = new QLabel(this);
    lblCountInfo->setObjectName(QStringLiteral("lblCountInfo"));
    lblCountInfo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bottom->addWidget(lblCountInfo);
    l->addLayout(bottom);

    ConnectDispatch(btnAdd, TPageHost::Action::Add);
    ConnectDispatch(btnEdit, TPageHost::Action::Edit);
    ConnectDispatch(btnDel, TPageHost::Action::Delete);
    connect(btnMenu, &QPushButton::clicked, this, &TListPage::menuClicked);
    connect(btnSort, &QPushButton::clicked, this, &TListPage::ToggleSortPopup);
    connect(btnRefresh, &QPushButton::clicked, this, &TListPage::RefreshList);
    frmMenuSort = new TfrmMenuSort(this);
    connect(frmMenuSort, &TfrmMenuSort::orderChosen, this, &TListPage::ApplyOrdering);
    connect(frmMenuSort, &TfrmMenuSort::mouseLeft, this, &TListPage::ToggleSortPopup);
    // The panel must exist before events arrive: eventFilter compares against edtSearch, and
    // resizeEvent moves pnlSearch.
    BuildSearchPanel();
    // typing on the list opens the search (the filter stays with the grid across reloads)
    dgList->installEventFilter(this);
    // This signal also comes when code changes the index, which is how ShowCategory starts a load.
    // Code that must not start one blocks the combo box's signals first.
    connect(cbbFilter, &QComboBox::currentIndexChanged, this, [this] {
        if (!cbbFilter->signalsBlocked())
            host_.Run(cbbFilterChange());
    });
    connect(dgList, &TDrawGrid::activatedRow, this, &TListPage::dgListDblClick);
    RecolourAtMidnight();
}

// Arms one single-shot timer, whose callback arms the next, so one call from the constructor is
// enough; a further call would start a second chain. With this as the context object the timer
// does nothing once the page is gone.
void TListPage::RecolourAtMidnight()
{
    const QDateTime now = Clock::Now();
    const qint64 untilMidnight = now.msecsTo(QDateTime(now.date().addDays(1), QTime(0, 0)));
    // The extra second puts the callback safely past midnight: at 23:59:50 the wait is 10000 +
    // 1000 ms, and it runs at 00:00:01. qMax keeps the wait from going negative.
    QTimer::singleShot(std::chrono::milliseconds(qMax<qint64>(untilMidnight, 0) + 1000), this, [this] {
        dgList->tableModel()->refreshAll();
        RecolourAtMidnight();
    });
}

// The page doesn't carry out the action itself, it sends the number to the host. The number is
// captured by value, so changing the button's Tag property later does not change what a click
// sends.
void TListPage::ConnectDispatch(QPushButton* button, TPageHost::Action action)
{
    const int tag = int(action);
    button->setProperty("Tag", tag);
    connect(button, &QPushButton::clicked, this, [this, tag] { host_.Dispatch(tag); });
}

QList<QWidget*> TListPage::BusyControls() const
{
    return {btnAdd, btnEdit, btnDel, btnSort, btnRefresh, cbbFilter, btnMenu};
}

void TListPage::EnableEditDelete()
{
    // Without a loaded table the answer is the same as for an empty one.
    const bool any = listTable_ && listTable_->RowCount() > 0;
    btnEdit->setEnabled(any);
    btnDel->setEnabled(any);
}

void TListPage::SetMenuLatched(bool down)
{
    btnMenu->setCheckable(true);
    // setChecked emits toggled but not clicked, so latching the button from code does not send
    // menuClicked again.
    btnMenu->setChecked(down);
}

void TListPage::FocusList()
{
    dgList->setFocus();
}

TID TListPage::CurrentRecordID() const
{
    // 0 means no record; LoadRegisterList then has nothing to keep the cursor on.
    return listTable_ ? listTable_->RowID(dgList->row()) : 0;
}

QCoro::Task<bool> TListPage::LoadRegisterList(TID select)
{
    Session& session = host_.CurrentSession();
    // Without a client the load fails silently; the message below is for requests that were really
    // sent.
    if (!session.Client)
        co_return false;
    // Taken before the wait, so listedCategory_ later names the category that was asked for, even
    // if the filter has moved meanwhile.
    const int category = cbbFilter->currentIndex();
    const QString sql = RegisterListStatement(session.CurrentMO, host_.CurrentYear(), category, listOrderBy_,
                                              cbbFilterMO->currentIndex(), cbbFilterMO->currentText());
    TableResult result;
    {
        // The host counts as busy only within this block; the guard is released before a failure
        // is shown or the grid is filled.
        TPageHost::Busy busy(host_);
        result = co_await session.Client->ExecuteList(sql);
    }
    if (!result.table) {
        // the list shown stays as it was; the user may try again
        host_.ShowRequestFailure(QStringLiteral("Список регистра не получен с сервера."), result);
        co_return false;
    }
    // the cursor stays on its record when the new list still holds it
    const TID keep = select ? select : CurrentRecordID();
    // The record to keep had to be read before this line, because CurrentRecordID looks it up in
    // the old table.
    listTable_ = std::shared_ptr<TSQLTable>(std::move(result.table));
    listedCategory_ = category;
    // The old row number, read before bind() gives the grid its new table.
    const int remembered = dgList->row();
    dgList->tableModel()->setTitles([](int column) {
        return column < ListColumnTitles().size() ? ListColumnTitles()[column] : QString();
    });
    // The time is read at each call, so refreshing the grid is enough for colours to follow a new
    // date.
    dgList->tableModel()->setColours([](const TSQLTable* table, int row, bool current) {
        return ListRowColour(table, row, current, Clock::Now());
    });
    dgList->tableModel()->setCentredColumns({lcSex});
    dgList->bind(listTable_, ListColumnDecls());
    // rowOfId gives 0 for a record not in the list. With the cursor on record 57 in row 12 and the
    // same record now in row 9, the cursor goes to row 9; if 57 is gone, CursorRowAfterReload
    // decides from the last action, row 12 and the new row count. A `select` that isn't found goes
    // the same way, without trying the former record.
    const int selected = keep ? dgList->rowOfId(keep) : 0;
    dgList->setRow(selected ? selected
                            : CursorRowAfterReload(quint8(host_.ChosenAction()), remembered, listTable_->RowCount()));
    lblCountInfo->setText(CountText(listTable_->RowCount()));
    co_return true;
}

QCoro::Task<> TListPage::InitRegisterList()
{
    // the category and search of this workstation's last run
    const WorkstationState remembered = LoadWorkstationState();
    // Clearing and filling the filter would otherwise emit index changes, each starting a load and
    // saving a state over the remembered one.
    cbbFilter->blockSignals(true);
    cbbFilter->clear();
    cbbFilter->addItems(FilterCategories());
    // A remembered category beyond the end falls back to the first: with 5 entries, 7 becomes 0.
    cbbFilter->setCurrentIndex(remembered.category < cbbFilter->count() ? remembered.category : 0);
    cbbFilter->blockSignals(false);
    cbbFilterMO->hide();
    co_await LoadRegisterList();
    // the first load decides editing and deleting; later filter changes leave them be
    host_.RefreshEditDelete();
    // If the user opened the search while the first load was running, their text is left alone.
    if (!remembered.searchText.isEmpty() && !searchOpen_) {
        // the cursor goes back to the patient last searched for; the panel stays parked
        edtSearch->setText(remembered.searchText);
        co_await FindInList(remembered.searchText);
    }
}

void TListPage::RememberState() const
{
    WorkstationState state;
    // An empty combo box has index -1, which is saved as 0.
    state.category = cbbFilter->currentIndex() >= 0 ? cbbFilter->currentIndex() : 0;
    // a text that found nobody is not worth finding again at the next start
    state.searchText = searchMatched_ ? edtSearch->text() : QString();
    SaveWorkstationState(state);
}

QCoro::Task<> TListPage::cbbFilterChange()
{
    RememberState();
    const bool loaded = co_await LoadRegisterList();
    if (loaded)
        co_return;
    // Signals are blocked so that putting the filter back does not start another load. With
    // category 2 shown and a failed change to 4, the filter returns to 2, and the second
    // RememberState replaces the 4 saved at the start.
    const QSignalBlocker quiet(cbbFilter);
    cbbFilter->setCurrentIndex(listedCategory_);
    RememberState();
}

// No record is named, so LoadRegisterList keeps the one under the cursor.
void TListPage::RefreshList()
{
    if (host_.IsBusy())
        return; // the list is on its way already
    host_.HideMenu();
    host_.Run(LoadRegisterList());
}

bool TListPage::EnterOpensRecord() const
{
    // While an answer is pending the search counts as unmatched, since FindInList clears
    // searchMatched_ before it asks.
    return !searchOpen_ || searchMatched_;
}

void TListPage::ShowCategory(int category)
{
    // Before InitRegisterList the filter has no entries, so every category is refused here.
    if (category < 0 || category >= cbbFilter->count())
        return;
    // An unchanged index emits no signal, hence the direct call. In the other branch the signal
    // starts the load, and calling cbbFilterChange as well would load twice.
    if (cbbFilter->currentIndex() == category)
        host_.Run(cbbFilterChange()); // the same category: the list is loaded afresh all the same
    else
        cbbFilter->setCurrentIndex(category);
}

void TListPage::dgListDblClick()
{
    if (!listTable_ || host_.IsBusy())
        return;
    // On an empty list there is nothing to edit, so the same gesture adds a record.
    host_.Dispatch(int(listTable_->RowCount() > 0 ? TPageHost::Action::Edit : TPageHost::Action::Add));
}

// --- search -------------------------------------------------------------------------------

void TListPage::BuildSearchPanel()
{
    // The panel is a child of the page but in no layout; SearchToggle and resizeEvent place it by
    // hand over the grid.
    pnlSearch = new QFrame(this);
    pnlSearch->setObjectName(QStringLiteral("pnlSearch"));
    SetPanelColor(pnlSearch, FromTColor(ColourSearchPanel));
    pnlSearch->setFixedSize(312, 64);
    auto* l = new QVBoxLayout(pnlSearch);
    l->setContentsMargins(8, 4, 8, 8);
    l->setSpacing(2);
    Label5 = new QLabel(QStringLiteral("Enter выбрать, Esc отмена"), pnlSearch);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label5->setStyleSheet(QStringLiteral("color: white;"));
    Label5->setFont(pixelFont(QStringLiteral("Tahoma"), 13));
    l->addWidget(Label5);
    edtSearch = new QLineEdit(pnlSearch);
    edtSearch->setObjectName(QStringLiteral("edtSearch"));
    edtSearch->setPlaceholderText(QStringLiteral("ПОИСК…"));
    edtSearch->setFont(pixelFont(QStringLiteral("Tahoma"), 17));
    edtSearch->setFocusPolicy(Qt::ClickFocus); // not reachable with Tab
    edtSearch->setStyleSheet(QStringLiteral("color: %1;").arg(FromTColor(ColourSearchIdle).name()));
    ForceUpperCase(edtSearch);
    l->addWidget(edtSearch);
    edtSearch->installEventFilter(this);
    pnlSearch->hide(); // parked: out of sight until the first character
}

int TListPage::SearchParkedTop() const
{
    // The y of the grid's bottom edge. The sum holds because the page's layout has no margins and
    // no spacing; with heights 65, 40 and 500 it is 605, and the shown panel, 64 high, starts at
    // 541.
    return pcButtons->height() + pnlFilters->height() + dgList->height();
}

int TListPage::SearchShownTop() const
{
    return SearchParkedTop() - pnlSearch->height();
}

bool TListPage::SearchShown() const
{
    return searchOpen_;
}

void TListPage::SearchToggle(const QString& firstText)
{
    int target;
    if (!searchOpen_) {
        // The flag changes before focus or visibility does, because edtSearchExit reads it: a
        // focus loss after closing must not toggle the panel open again.
        searchOpen_ = true;
        SetSearchNote(QString());
        // A panel still sliding out is picked up from its present height; a hidden one starts from
        // the parked position.
        pnlSearch->move(width() - pnlSearch->width(), pnlSearch->isVisible() ? pnlSearch->y() : SearchParkedTop());
        pnlSearch->show();
        pnlSearch->raise();
        // The key that opened the panel is still down. With the focus moved here its release
        // reaches edtSearch, and that sends the request for the first character.
        edtSearch->setFocus(Qt::OtherFocusReason);
        edtSearch->clear();
        edtSearch->setText(firstText.toUpper());
        edtSearch->setCursorPosition(int(edtSearch->text().size()));
        target = SearchShownTop();
    } else {
        searchOpen_ = false;
        target = SearchParkedTop();
    }
    // The flag is checked again at the end of the slide, so a panel reopened meanwhile stays
    // visible.
    AnimateBounds(pnlSearch, target, 1, [this] {
        if (!searchOpen_)
            pnlSearch->hide();
    });
}

void TListPage::SetSearchNote(const QString& note)
{
    // An empty note brings back the key hint.
    Label5->setText(note.isEmpty() ? QStringLiteral("Enter выбрать, Esc отмена") : note);
}

bool TListPage::dgListKeyPress(QChar key)
{
    // any character but Esc and Enter (and the other control keys) opens the search with it
    if (key.unicode() < 0x20 || key.unicode() == 0x7F || host_.ActivePage() != this)
        return false;
    // With the panel already open the character is still consumed, but neither the text nor the
    // panel changes.
    if (!searchOpen_)
        SearchToggle(QString(key));
    return true;
}

void TListPage::edtSearchEnter()
{
    edtSearch->setStyleSheet(QStringLiteral("color: black;"));
}

void TListPage::edtSearchExit()
{
    edtSearch->setStyleSheet(QStringLiteral("color: %1;").arg(FromTColor(ColourSearchIdle).name()));
    // When the panel was closed by other means the flag is already false, and a toggle here would
    // open it again. The text stays in the edit until the next opening, so it can still be saved.
    if (searchOpen_) {
        RememberState();
        SearchToggle(QString());
    }
}

bool TListPage::edtSearchKeyPress(QChar key)
{
    // on an empty edit the character passes as it is; after that only what a name or a SNILS
    // holds, in upper case
    if (edtSearch->text().isEmpty())
        return false;
    const QChar kept = FilterSearchKey(key);
    // true tells eventFilter to swallow the key: a character the filter rejects never reaches the
    // edit.
    if (kept.isNull())
        return true;
    // When the filter changed the character, for instance to its capital, the changed one is
    // inserted at the cursor and the typed one swallowed. An unchanged character is left to the
    // edit.
    if (kept != key && kept.unicode() >= 0x20) {
        edtSearch->insert(QString(kept));
        return true;
    }
    return false;
}

void TListPage::edtSearchKeyUp()
{
    host_.HideMenu();
    host_.Run(FindInList(edtSearch->text()));
}

// The text is taken by value: the coroutine goes on after the wait, when a reference to the
// caller's string could be dangling.
QCoro::Task<> TListPage::FindInList(QString text)
{
    Session& session = host_.CurrentSession();
    const QString sql = SearchStatement(text, session.CurrentMO, host_.CurrentYear());
    searchMatched_ = false; // until the answer for this text puts the cursor on its patient
    if (sql.isEmpty() || !session.Client)
        co_return;
    // a keystroke never waits for the answer to the one before: each asks at once, and an
    // answer overtaken by a newer keystroke is dropped
    const quint64 serial = ++searchSerial_;
    TableResult found = co_await session.Client->ExecuteList(sql);
    // If "И" went out as 1 and "ИВ" as 2, the answer to 1 finds searchSerial_ at 2 and leaves
    // cursor and note alone.
    if (serial != searchSerial_)
        co_return;
    if (!found.table) {
        // the cursor stays; said quietly in the panel, the next keystroke asks again
        if (!found.cancelled())
            SetSearchNote(found.response.answered() ? QStringLiteral("Поиск не выполнен сервером")
                                                    : QStringLiteral("Сервер не отвечает"));
        co_return;
    }
    // Data rows count from 1, so this is the id in the first column of the first match.
    const TID id = found.table->RowCount() > 0 ? found.table->GetAsInt64(1, 0) : 0;
    if (id == 0) {
        // nobody has it: the cursor stays where it was, and Enter opens nobody
        SetSearchNote(QStringLiteral("Не найдено"));
        co_return;
    }
    SetSearchNote(QString());
    // The search statement is given the MO and the year but not the category, so a patient it
    // finds may be absent from the list shown; row 0 says so.
    if (const int row = dgList->rowOfId(id)) {
        dgList->setRow(row);
        searchMatched_ = true;
    } else
        SetSearchNote(QStringLiteral("Пациент не входит в показанный список"));
}

// --- sorting ------------------------------------------------------------------------------

void TListPage::ToggleSortPopup()
{
    const bool opening = frmMenuSort->Hidden();
    // A click has already flipped the checkable button, while the mouse leaving the pop-up has
    // not; setting the state outright suits both.
    btnSort->setChecked(opening);
    const int windowTop = window()->geometry().top();
    const QPoint button = btnSort->mapToGlobal(QPoint(0, 0));
    int top = frmMenuSort->y();
    // The pop-up rests at one of two heights, 115 or 128 below the window's top. Any other y means
    // the window has moved or the pop-up was never placed, so it starts from the upper one. With
    // the window at 200 it slides between 315 and 328.
    if (top != windowTop + 115 && top != windowTop + 128)
        top = windowTop + 115;
    // Centred under the button and shifted 5 to the right: a button at x 400, 120 wide, and a
    // pop-up 200 wide give 400 + 60 - 100 + 5 = 365.
    frmMenuSort->move(button.x() + btnSort->width() / 2 - frmMenuSort->width() / 2 + 5, top);
    frmMenuSort->SlideTo(opening ? windowTop + 128 : windowTop + 115, opening ? 255 : 0);
}

void TListPage::HideSortPopup()
{
    // Toggling a hidden pop-up would open it.
    if (!frmMenuSort->Hidden())
        ToggleSortPopup();
}

void TListPage::ApplyOrdering(int tag)
{
    if (host_.IsBusy()) {
        // the list is on its way from the server: the choice waits for the next try
        HideSortPopup();
        return;
    }
    // Kept from before the change, for ReloadInNewOrder to put back if the load fails.
    const QString orderBefore = listOrderBy_;
    const QString imageBefore = frmMenuSort->NumberImage();
    frmMenuSort->SetNumberImage(QStringLiteral("sort_none"));
    // Only tag 0 changes the order; any other tag clears the picture and reloads in the order
    // already set.
    if (tag == 0) {
        listOrderBy_ = SqlToggleOrder(listOrderBy_, QStringLiteral(" ORDER BY r.id ?"));
        frmMenuSort->SetNumberImage(SortImageName(listOrderBy_));
    }
    ToggleSortPopup();
    // The new order must be in listOrderBy_ by now, since LoadRegisterList reads it when building
    // the statement.
    host_.Run(ReloadInNewOrder(orderBefore, imageBefore));
}

// Both strings are held by value, so they outlive ApplyOrdering while the list is on its way.
QCoro::Task<> TListPage::ReloadInNewOrder(QString orderBefore, QString imageBefore)
{
    const bool loaded = co_await LoadRegisterList();
    if (loaded)
        co_return;
    // no list came: the one shown keeps its order, and so do the next reload and the picture
    listOrderBy_ = orderBefore;
    frmMenuSort->SetNumberImage(imageBefore);
}

// --- events -------------------------------------------------------------------------------

bool TListPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == dgList && event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // Arrows and function keys carry no text, so they pass on to the grid; a consumed
        // character stops here.
        if (text.size() == 1 && dgListKeyPress(text[0]))
            return true;
    } else if (watched == edtSearch) {
        switch (event->type()) {
        case QEvent::FocusIn:
            edtSearchEnter();
            break;
        case QEvent::FocusOut:
            edtSearchExit();
            break;
        case QEvent::KeyPress: {
            const QString text = static_cast<QKeyEvent*>(event)->text();
            if (text.size() == 1 && edtSearchKeyPress(text[0]))
                return true;
            break;
        }
        case QEvent::KeyRelease:
            // A key held down repeats its release events; only the real release asks the server.
            if (!static_cast<QKeyEvent*>(event)->isAutoRepeat())
                edtSearchKeyUp();
            break;
        default:
            break;
        }
    }
    // Focus events and releases are passed on as well, so the edit still does its own handling.
    return TPage::eventFilter(watched, event);
}

void TListPage::resizeEvent(QResizeEvent* event)
{
    TPage::resizeEvent(event);
    // A running slide is left to finish undisturbed. Otherwise the panel goes back to the right
    // edge, at the height its state calls for.
    if (RunningAnimations(pnlSearch) == 0)
        pnlSearch->move(width() - pnlSearch->width(), searchOpen_ ? SearchShownTop() : SearchParkedTop());
}

} // namespace ketrilon
