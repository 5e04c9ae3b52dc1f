// TListPage: the register list page.
#include "ui/list_page.h"

#include "client/clock.h"
#include "client/rest_client.h"
#include "client/session.h"
#include "register/grid_rules.h"
#include "register/register_list.h"
#include "ui/register_grid.h"
#include "ui/ui_colours.h"
#include "ui/widgets.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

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
    btnMenu = BarButton(QStringLiteral("Меню"), "btnMenu", tsClient);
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
    pcButtons->setCurrentWidget(tsClient);
    l->addWidget(pcButtons);

    pnlFilters = ColourPanel(this, ColourWindowFace, "pnlFilters");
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

    connectDispatch(btnAdd, TPageHost::Action::Add);
    connectDispatch(btnEdit, TPageHost::Action::Edit);
    connectDispatch(btnDel, TPageHost::Action::Delete);
    connect(btnMenu, &QPushButton::clicked, this, &TListPage::menuClicked);
    connect(cbbFilter, &QComboBox::currentIndexChanged, this, [this] {
        if (!cbbFilter->signalsBlocked())
            cbbFilterChange();
    });
    connect(dgList, &TDrawGrid::activatedRow, this, &TListPage::dgListDblClick);
}

void TListPage::connectDispatch(QPushButton* button, TPageHost::Action action)
{
    const int tag = int(action);
    button->setProperty("Tag", tag);
    connect(button, &QPushButton::clicked, this, [this, tag] { host_.Dispatch(tag); });
}

QList<QWidget*> TListPage::BusyControls() const
{
    return {btnAdd, btnEdit, btnDel, cbbFilter, btnMenu};
}

void TListPage::EnableEditDelete()
{
    const bool any = ListTable && ListTable->RowCount() > 0;
    btnEdit->setEnabled(any);
    btnDel->setEnabled(any);
}

void TListPage::SetMenuLatched(bool down)
{
    btnMenu->setCheckable(true);
    btnMenu->setChecked(down);
}

void TListPage::FocusList()
{
    dgList->setFocus();
}

TID TListPage::CurrentRecordID() const
{
    return ListTable ? ListTable->RowID(dgList->row()) : 0;
}

QCoro::Task<bool> TListPage::LoadRegisterList(TID select)
{
    QPointer<TListPage> self(this);
    Session& session = host_.session();
    if (!session.Client)
        co_return false;
    const QString sql = RegisterListStatement(session.CurrentMO, host_.CurrentYear(), cbbFilter->currentIndex(), ListOrderBy,
                                              cbbFilterMO->currentIndex(), cbbFilterMO->currentText());
    TableResult result;
    {
        TPageHost::Busy busy(host_);
        result = co_await session.Client->ExecuteList(sql);
    }
    if (!self)
        co_return false;
    if (!result.table) {
        // the list shown stays as it was; the user may try again
        host_.ShowRequestFailure(QStringLiteral("Список регистра не получен с сервера."), result);
        co_return false;
    }
    ListTable = std::shared_ptr<TSQLTable>(std::move(result.table));
    const int remembered = dgList->row();
    dgList->tableModel()->setTitles([](int column) {
        return column < ListColumnTitles().size() ? ListColumnTitles()[column] : QString();
    });
    dgList->tableModel()->setColours([](const TSQLTable* table, int row, bool current) {
        return ListRowColour(table, row, current, Clock::Now());
    });
    dgList->tableModel()->setCentredColumns({lcSex});
    dgList->bind(ListTable, ListColumnDecls());
    const int selected = select ? dgList->rowOfId(select) : 0;
    dgList->setRow(selected ? selected
                            : CursorRowAfterReload(quint8(host_.currentAction()), remembered, ListTable->RowCount()));
    lblCountInfo->setText(CountText(ListTable->RowCount()));
    co_return true;
}

QCoro::Task<> TListPage::InitRegisterList()
{
    cbbFilter->blockSignals(true);
    cbbFilter->clear();
    cbbFilter->addItems(FilterCategories());
    cbbFilter->setCurrentIndex(0);
    cbbFilter->blockSignals(false);
    cbbFilterMO->hide();
    QPointer<TListPage> self(this);
    co_await LoadRegisterList();
    // the first load decides editing and deleting; later filter changes leave them be
    if (self)
        host_.RefreshEditDelete();
}

void TListPage::cbbFilterChange()
{
    LoadRegisterList();
}

void TListPage::dgListDblClick()
{
    if (!ListTable || host_.IsBusy())
        return;
    host_.Dispatch(int(ListTable->RowCount() > 0 ? TPageHost::Action::Edit : TPageHost::Action::Add));
}
