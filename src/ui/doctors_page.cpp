// TDoctorsPage: the doctor directory.
#include "ui/doctors_page.h"

#include "ui/register_grid.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

TDoctorsPage::TDoctorsPage(TPageHost& host) : TPage(host, "tsHelper", QStringLiteral("Врачи"))
{
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 6, 8, 6);
    btnAddVrach = new QPushButton(QStringLiteral("Добавить"), this);
    btnEditVrach = new QPushButton(QStringLiteral("Изменить"), this);
    btnDelVrach = new QPushButton(QStringLiteral("Удалить"), this);
    btnEditVrach->setEnabled(false);
    btnDelVrach->setEnabled(false);
    for (QPushButton* b : {btnAddVrach, btnEditVrach, btnDelVrach}) {
        // the directory's buttons take no part in the window's actions: they only say so
        const int tag = int(TPageHost::Action::None);
        b->setProperty("Tag", tag);
        connect(b, &QPushButton::clicked, this, [this, tag] { host_.Dispatch(tag); });
        bar->addWidget(b);
    }
    bar->addStretch(1);
    l->addLayout(bar);
    auto* body = new QHBoxLayout;
    dgVrach = new TDrawGrid(this);
    dgVrach->setObjectName(QStringLiteral("dgVrach"));
    body->addWidget(dgVrach, 2);
    gbVrach = new QGroupBox(QStringLiteral("Сведения о враче"), this);
    auto* g = new QGridLayout(gbVrach);
    int row = 0;
    for (const QString& caption : {QStringLiteral("Фамилия"), QStringLiteral("Имя"), QStringLiteral("Отчество"), QStringLiteral("Специальность")}) {
        g->addWidget(new QLabel(caption, gbVrach), row, 0);
        auto* combo = new QComboBox(gbVrach);
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::InsertAlphabetically);
        g->addWidget(combo, row, 1);
        ++row;
    }
    g->setRowStretch(row, 1);
    body->addWidget(gbVrach, 1);
    l->addLayout(body, 1);
}
