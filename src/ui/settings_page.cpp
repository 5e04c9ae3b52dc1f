// TSettingsPage: the reporting year.
#include "ui/settings_page.h"

#include "client/options.h"
#include "client/rest_client.h"
#include "register/register_list.h"
#include "ui/widgets.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>

TSettingsPage::TSettingsPage(TPageHost& host) : TPage(host, "tsSetting", QStringLiteral("Настройки"))
{
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(40, 30, 40, 30);
    auto* row = new QHBoxLayout;
    auto* caption = new QLabel(QStringLiteral("Отчетный период"), this);
    caption->setFont(pixelFont(QStringLiteral("Tahoma"), 21));
    row->addWidget(caption);
    cbbCurrentYear = new QComboBox(this);
    cbbCurrentYear->setObjectName(QStringLiteral("cbbCurrentYear"));
    cbbCurrentYear->setFont(pixelFont(QStringLiteral("Tahoma"), 21));
    cbbCurrentYear->setMinimumWidth(220);
    row->addWidget(cbbCurrentYear);
    row->addStretch(1);
    l->addLayout(row);
    l->addStretch(1);
}

void TSettingsPage::FillYears(int thisYear)
{
    cbbCurrentYear->clear();
    cbbCurrentYear->addItems(YearItems(thisYear));
    cbbCurrentYear->setCurrentIndex(0);
}

QString TSettingsPage::CurrentYear() const
{
    return cbbCurrentYear->currentText();
}

QList<QWidget*> TSettingsPage::BusyControls() const
{
    return {cbbCurrentYear};
}

QCoro::Task<> TSettingsPage::ShowSettings()
{
    QPointer<TSettingsPage> self(this);
    TPageHost::Busy busy(host_);
    const int index = (co_await ReadMOOption(host_.session(), QStringLiteral("CurrentYear"), 0)).toInt();
    if (self)
        cbbCurrentYear->setCurrentIndex(index >= 0 && index < cbbCurrentYear->count() ? index : 0);
}

QCoro::Task<bool> TSettingsPage::SaveSettings()
{
    QPointer<TSettingsPage> self(this);
    RestResult written;
    {
        TPageHost::Busy busy(host_);
        written = co_await WriteMOOption(host_.session(), QStringLiteral("CurrentYear"), cbbCurrentYear->currentIndex());
    }
    if (!self)
        co_return false;
    if (!written) {
        // the page stays open with the choice, to save again or to cancel
        host_.ShowRequestFailure(QStringLiteral("Настройки не сохранены."), written);
        co_return false;
    }
    co_return true;
}
