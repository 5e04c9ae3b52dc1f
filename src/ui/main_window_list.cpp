// TfrmMain: the register list page.
#include "ui/main_window.h"

#include "client/app_state.h"
#include "client/clock.h"
#include "register/grid_rules.h"
#include "ui/register_grid.h"
#include "register/register_list.h"
#include "client/support_log.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <stdexcept>

void EnableEditDelete(const TSQLTable* table, QPushButton* edit, QPushButton* del)
{
    const bool any = table && table->RowCount() > 0;
    edit->setEnabled(any);
    del->setEnabled(any);
}

void TfrmMain::LoadRegisterList()
{
    const QString sql = RegisterListStatement(cbbCurrentYear->currentText(), cbbFilter->currentIndex(),
                                              cbbFilterMO->currentIndex(), cbbFilterMO->currentText());
    std::unique_ptr<TSQLTable> result = Client ? Client->ExecuteList(sql) : nullptr;
    if (!result) {
        ListTable.reset();
        SupportLog::Write(QStringLiteral("the register list could not be loaded: %1")
                              .arg(Client ? Client->lastResponse().describe() : QStringLiteral("no connection")));
        throw std::runtime_error("Список регистра не получен с сервера: dgList остался без данных");
    }
    ListTable = std::shared_ptr<TSQLTable>(std::move(result));
    const int remembered = dgList->row();
    dgList->tableModel()->setTitles([](int column) {
        return column < ListColumnTitles().size() ? ListColumnTitles()[column] : QString();
    });
    dgList->tableModel()->setColours([](const TSQLTable* table, int row, bool current) {
        return ListRowColour(table, row, current, Clock::Now());
    });
    dgList->tableModel()->setCentredColumns({5});
    dgList->bind(ListTable, ListColumnDecls());
    dgList->setRow(CursorRowAfterReload(CurrentAction, remembered, ListTable->RowCount()));
    lblCountInfo->setText(CountText(ListTable->RowCount()));
    ShowTab(tsList, true);
    pcMain->setCurrentWidget(tsList);
}

void TfrmMain::InitRegisterList()
{
    LoadRegisterList();
    EnableEditDelete(ListTable.get(), btnEdit, btnDel);
    parkMenu();
    cbbFilter->blockSignals(true);
    cbbFilter->clear();
    cbbFilter->addItems(FilterCategories());
    cbbFilter->setCurrentIndex(0);
    cbbFilter->blockSignals(false);
    cbbFilterMO->hide();
    cbbExportReg->clear();
    cbbExportReg->addItems(FilterCategories());
    cbbExportReg->setCurrentIndex(0);
}

void TfrmMain::cbbFilterChange()
{
    LoadRegisterList();
}

void TfrmMain::dgListDblClick()
{
    if (!ListTable)
        return;
    Dispatch(ListTable->RowCount() > 0 ? btnEdit->property("Tag").toInt() : btnAdd->property("Tag").toInt());
}
