// TfrmMain: the register list page.
#include "ui/main_window.h"

#include "client/clock.h"
#include "client/session.h"
#include "client/support_log.h"
#include "register/grid_rules.h"
#include "register/register_list.h"
#include "ui/register_grid.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

// Loads the register list from the server into the grid and sets up its filter boxes.
// InitRegisterList fills the boxes and then awaits LoadRegisterList, which a filter change also
// starts; ListTable holds the rows last received, and a double-click acts on them.
void EnableEditDelete(const TSQLTable* table, QPushButton* edit, QPushButton* del)
{
    const bool any = table && table->RowCount() > 0;
    edit->setEnabled(any);
    del->setEnabled(any);
}

QCoro::Task<bool> TfrmMain::LoadRegisterList()
{
    // The window may be deleted while the request is awaited, so self is tested before any member
    // is touched again.
    QPointer<TfrmMain> self(this);
    if (!session_.Client)
        co_return false;
    const QString sql = RegisterListStatement(session_.CurrentMO, cbbCurrentYear->currentText(), cbbFilter->currentIndex(),
                                              ListOrderBy, cbbFilterMO->currentIndex(), cbbFilterMO->currentText());
    TableResult result;
    {
        // The inner scope ends the busy state as soon as the answer is in, before a failure is
        // shown or the grid is rebound.
        Busy busy(this);
        result = co_await session_.Client->ExecuteList(sql);
    }
    if (!self)
        co_return false;
    if (!result.table) {
        // the list shown stays as it was; the user may try again
        ShowRequestFailure(QStringLiteral("Список регистра не получен с сервера."), result);
        co_return false;
    }
    ListTable = std::shared_ptr<TSQLTable>(std::move(result.table));
    // Read before bind puts the new rows in, since the choice of cursor row below needs the old
    // position.
    const int remembered = dgList->row();
    dgList->tableModel()->setTitles([](int column) {
        return column < ListColumnTitles().size() ? ListColumnTitles()[column] : QString();
    });
    // The clock is read at each call, so row colours follow the current time, not the time of
    // loading.
    dgList->tableModel()->setColours([](const TSQLTable* table, int row, bool current) {
        return ListRowColour(table, row, current, Clock::Now());
    });
    dgList->tableModel()->setCentredColumns({lcSex});
    dgList->bind(ListTable, ListColumnDecls());
    dgList->setRow(CursorRowAfterReload(CurrentAction, remembered, ListTable->RowCount()));
    lblCountInfo->setText(CountText(ListTable->RowCount()));
    co_return true;
}

QCoro::Task<> TfrmMain::InitRegisterList()
{
    QPointer<TfrmMain> self(this);
    // Clearing and refilling change the index; blocked signals keep that from reaching slots as a
    // user's choice.
    cbbFilter->blockSignals(true);
    cbbFilter->clear();
    cbbFilter->addItems(FilterCategories());
    cbbFilter->setCurrentIndex(0);
    cbbFilter->blockSignals(false);
    cbbFilterMO->hide();
    cbbExportReg->clear();
    cbbExportReg->addItems(FilterCategories());
    cbbExportReg->setCurrentIndex(0);
    parkMenu();
    // The result is not looked at: the edit and delete buttons are refreshed after a failed load
    // too.
    co_await LoadRegisterList();
    if (self)
        RefreshEditDelete();
}

void TfrmMain::cbbFilterChange()
{
    LoadRegisterList();
}

void TfrmMain::dgListDblClick()
{
    if (!ListTable || IsBusy())
        return;
    // With 0 rows a double-click adds a record, otherwise it edits.
    Dispatch(ListTable->RowCount() > 0 ? btnEdit->property("Tag").toInt() : btnAdd->property("Tag").toInt());
}
