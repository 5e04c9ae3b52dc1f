#pragma once
// TSettingsPage: "Настройки", the reporting year of the MO (stored on the server per MO), and
// adding the doctors of the doctor data file to the directory.

#include "ui/page_host.h"

#include <functional>

class QComboBox;
class QPushButton;

namespace ketrilon {

// The password of the register's administrator for one action, asked in a dialog each time
// (it is never stored on a workstation); empty when the dialog was cancelled. A test answers
// it through the hook instead (set it to nullptr again after).
QCoro::Task<QString> AskAdminPassword(QWidget* parent);
void SetAdminPasswordHook(std::function<QString()> hook);

class TSettingsPage : public TPage
{
    Q_OBJECT
public:
    explicit TSettingsPage(TPageHost& host);

    // The years offered, this year first (FormCreate).
    void FillYears(int thisYear);
    QString CurrentYear() const;
    // Reads the MO's stored choice into the page.
    QCoro::Task<> ShowSettings();
    // Stores the choice; true when the server took it (else the page stays, with a message).
    QCoro::Task<bool> SaveSettings();
    // "Добавить пользователя": the doctors of the doctor data file into the directory, each
    // once however often it is pressed, as the administrator (whose password it asks for);
    // says what it added.
    QCoro::Task<> btnAddUserClick();
    QList<QWidget*> BusyControls() const override;

private:
    QComboBox* cbbCurrentYear;
    QPushButton* btnAddUser;
};

} // namespace ketrilon
