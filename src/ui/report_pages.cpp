// The statistics and export pages.
#include "ui/report_pages.h"

#include "register/register_list.h"
#include "ui/frames.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QGroupBox>

namespace {

TfrOP* periodFrame(QWidget* page, QVBoxLayout* l, const char* name)
{
    auto* f = new TfrOP(page);
    f->setObjectName(QLatin1String(name));
    f->setMaximumWidth(990);
    l->addWidget(f, 0, Qt::AlignLeft);
    return f;
}

void initSelector(TfrOP* f)
{
    f->cbbOPSelector->clear();
    f->cbbOPSelector->addItem(QStringLiteral("ПО ДАТЕ ВВОДА ЗАПИСИ"));
    f->cbbOPSelector->setCurrentIndex(0);
}

} // namespace

TStatisticsPage::TStatisticsPage(TPageHost& host) : TPage(host, "tsStatistics", QStringLiteral("Статистика"))
{
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    frStatOP = periodFrame(this, l, "frStatOP");
    l->addStretch(1);
}

void TStatisticsPage::Init()
{
    initSelector(frStatOP);
}

void TStatisticsPage::Prepare()
{
    SetPeriodDefaults(frStatOP->dedtBegin, frStatOP->dedtEnd);
}

TExportPage::TExportPage(TPageHost& host) : TPage(host, "tsExport", QStringLiteral("Экспорт"))
{
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    frExportOP = periodFrame(this, l, "frExportOP");
    auto* reg = new QGroupBox(QStringLiteral("Регистр"), this);
    auto* rl = new QHBoxLayout(reg);
    cbbExportReg = new QComboBox(reg);
    cbbExportReg->setObjectName(QStringLiteral("cbbExportReg"));
    cbbExportReg->setMinimumWidth(480);
    rl->addWidget(cbbExportReg);
    rl->addStretch(1);
    l->addWidget(reg);
    l->addStretch(1);
}

void TExportPage::Init()
{
    initSelector(frExportOP);
    cbbExportReg->clear();
    cbbExportReg->addItems(FilterCategories());
    cbbExportReg->setCurrentIndex(0);
}

void TExportPage::Prepare()
{
    SetPeriodDefaults(frExportOP->dedtBegin, frExportOP->dedtEnd);
}
