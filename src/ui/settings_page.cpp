// TSettingsPage: the reporting year.
#include "ui/settings_page.h"

#include "admin/doctors.h"
#include "client/options.h"
#include "client/session.h"
#include "client/support_log.h"
#include "client/rest_client.h"
#include "register/register_list.h"
#include "ui/message_dialog.h"
#include "ui/widgets.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>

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
    l->addSpacing(24);
    btnAddUser = BarButton(QStringLiteral("Добавить пользователя"), "btnAddUser", this, 19);
    btnAddUser->setToolTip(QStringLiteral("Добавить в справочник врачей из файла %1").arg(DoctorsFileName));
    btnAddUser->setStyleSheet(btnAddUser->styleSheet() + QStringLiteral("QPushButton { border: 1px solid #C0C0C0; }"));
    l->addWidget(btnAddUser, 0, Qt::AlignLeft);
    l->addStretch(1);
    connect(btnAddUser, &QPushButton::clicked, this, [this] { btnAddUserClick(); });
}

QCoro::Task<> TSettingsPage::btnAddUserClick()
{
    QPointer<TSettingsPage> self(this);
    const QString path = QDir(host_.session().DataPath).filePath(DoctorsFileName);
    ImportReport report;
    {
        TPageHost::Busy busy(host_);
        report = co_await SeedDoctors(host_.session(), path);
    }
    if (!self)
        co_return;
    SupportLog::Write(FormatImportReport(report).trimmed());
    if (!report.imported()) {
        ShowModalForm(msgtError, QStringLiteral("Ошибка!"), QStringLiteral("Врачи не добавлены.\n\r") + report.error);
        co_return;
    }
    QString text = QStringLiteral("Добавлено врачей: %1, уже были в справочнике: %2.").arg(report.added).arg(report.unchanged);
    if (!report.refused.isEmpty())
        text += QStringLiteral("\n\rСтрок файла не принято: %1 (подробности в журнале).").arg(report.refused.size());
    ShowModalForm(msgtError, QStringLiteral("Справочник врачей"), text);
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
    return {cbbCurrentYear, btnAddUser};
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
