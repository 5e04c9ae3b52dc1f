// TSettingsPage: the reporting year.
#include "ui/settings_page.h"

#include "admin/doctors.h"
#include "admin/maintenance.h"
#include "client/options.h"
#include "client/session.h"
#include "client/support_log.h"
#include "client/rest_client.h"
#include "register/register_list.h"
#include "ui/message_dialog.h"
#include "ui/widgets.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QCoro/QCoroSignal>

namespace ketrilon {

namespace {
// Lets the user choose the reporting year and add doctors from a data file under the
// administrator's password. The year is stored on the server as a position in the combo box, so
// FillYears() has to run before ShowSettings() can select the stored entry, and SaveSettings()
// writes the position back. Adding doctors first waits for AskAdminPassword(), then hands the
// import to the host, and a callback logs and shows its report. A replaceable hook can supply the
// password in place of the dialog.
std::function<QString()>& adminPasswordHook()
{
    static std::function<QString()> hook;
    return hook;
}
} // namespace

void SetAdminPasswordHook(std::function<QString()> hook)
{
    adminPasswordHook() = std::move(hook);
}

// Returns an empty string for a cancelled dialog, for one destroyed during the wait and for OK on
// an empty field, so callers need only one test. When a hook is set, no dialog is created.
QCoro::Task<QString> AskAdminPassword(QWidget* parent)
{
    if (adminPasswordHook())
        co_return adminPasswordHook()();
    // Held through a QPointer because the parent may delete the dialog while the coroutine is
    // suspended.
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("dlgAdminPassword"));
    dialog->setWindowTitle(QStringLiteral("Пароль администратора"));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("Действие выполняется под учётной записью администратора %1.\n"
                                                "Введите её пароль (он не сохраняется):")
                                     .arg(AdminLogin),
                                 dialog));
    auto* edit = new QLineEdit(dialog);
    edit->setObjectName(QStringLiteral("edtAdminPassword"));
    edit->setEchoMode(QLineEdit::Password);
    layout->addWidget(edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Продолжить"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // open() shows the dialog and returns at once; the coroutine then waits for finished, which
    // both accept and reject emit, while the event loop goes on running.
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    // The edit field is a child of the dialog, so this test has to come before its text is read.
    if (!dialog)
        co_return QString();
    // The text is taken before deleteLater() gives up the dialog and the field with it.
    const QString password = result == QDialog::Accepted ? edit->text() : QString();
    dialog->deleteLater();
    co_return password;
}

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
    // The click only starts a coroutine, so it goes through the host's Run() rather than being
    // called and dropped.
    connect(btnAddUser, &QPushButton::clicked, this, [this] { host_.Run(btnAddUserClick()); });
}

// Nothing is sent until a password has been entered; an empty one ends the action without a
// message.
QCoro::Task<> TSettingsPage::btnAddUserClick()
{
    const QString path = QDir(host_.CurrentSession().DataPath).filePath(DoctorsFileName);
    const QString password = co_await AskAdminPassword(this);
    if (password.isEmpty())
        co_return;
    // the administrator's session is one of its own, which the window's cancel does not reach:
    // the import is handed over and the page says how it went
    host_.Hand(SeedDoctors(host_.CurrentSession(), path, password), this, [](const ImportReport& report) {
        // The full report is logged before the outcome is examined, so failed imports are logged
        // too and the message about refused lines can refer to the log.
        SupportLog::Write(FormatImportReport(report).trimmed());
        if (!report.imported()) {
            ShowModalForm(msgtError, QStringLiteral("Ошибка!"), QStringLiteral("Врачи не добавлены.\n\r") + report.error);
            return;
        }
        // With 3 added, 12 already present and 2 refused, the message has two lines; with nothing
        // refused, the second line is left out.
        QString text = QStringLiteral("Добавлено врачей: %1, уже были в справочнике: %2.").arg(report.added).arg(report.unchanged);
        if (!report.refused.isEmpty())
            text += QStringLiteral("\n\rСтрок файла не принято: %1 (подробности в журнале).").arg(report.refused.size());
        ShowModalForm(msgtError, QStringLiteral("Справочник врачей"), text);
    });
}

// Replaces the whole list and selects its first entry, so a choice read earlier by ShowSettings()
// is lost.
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

// The year list and the add button are reported together as the controls tied to the host's busy
// state.
QList<QWidget*> TSettingsPage::BusyControls() const
{
    return {cbbCurrentYear, btnAddUser};
}

QCoro::Task<> TSettingsPage::ShowSettings()
{
    // The scope lasts until the coroutine ends, so the host stays busy while the option is being
    // read.
    TPageHost::Busy busy(host_);
    const int index = (co_await ReadMOOption(host_.CurrentSession(), QStringLiteral("CurrentYear"), 0)).toInt();
    // The stored value may not fit the current list: with three entries, 0 to 2 are used as they
    // are, while -1 or 3 selects the first. Text that is not a number also becomes 0 through
    // toInt().
    cbbCurrentYear->setCurrentIndex(index >= 0 && index < cbbCurrentYear->count() ? index : 0);
}

QCoro::Task<bool> TSettingsPage::SaveSettings()
{
    RestResult written;
    {
        // The inner block ends the busy scope as soon as the answer arrives, before any failure
        // message is shown; only the result is carried out of it.
        TPageHost::Busy busy(host_);
        written = co_await WriteMOOption(host_.CurrentSession(), QStringLiteral("CurrentYear"), cbbCurrentYear->currentIndex());
    }
    if (!written) {
        // the page stays open with the choice, to save again or to cancel
        host_.ShowRequestFailure(QStringLiteral("Настройки не сохранены."), written);
        co_return false;
    }
    co_return true;
}

} // namespace ketrilon
