#pragma once
// Deployment settings that must not be built in: the default server host, the password of
// the service account, and the workstation's settings of the exports. The administrator's
// password is no setting: it is asked for each time an action needs it, never stored on a
// workstation. Each is looked up, in order, in
// an environment variable, in ketrilon.ini beside the program, in the user's ketrilon.ini
// (QStandardPaths::AppConfigLocation), and falls back to the value of the local demo server.
// A password may also be given as its hash form (SHA-256 of "salt" + password, hex) under the
// key with "Hash" appended. Passwords are never logged or shown.

#include <QString>

namespace ketrilon {

namespace Settings {

struct Secret
{
    QString value;
    bool isHash = false;
};

QString DefaultServerHost();
Secret ServicePassword();

// The two prescription lists of the "Экспорт" page list every MO's patients: their panels are
// shown only on a workstation whose setting turns them on ("1", "true", "yes" or "on"); off
// by default.
bool PrescriptionListsEnabled();
// The fixed text of column 16 of the prescription list (a person's surname and initials),
// upper-cased; empty by default.
QString PrescriptionListResponsible();

// The setting files looked at, in order.
QStringList SettingFiles();

} // namespace Settings

} // namespace ketrilon
