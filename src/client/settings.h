#pragma once
// Deployment settings that must not be built in: the default server host and the passwords
// of the service account and of the framework administrator. Each is looked up, in order, in
// an environment variable, in ketrilon.ini beside the program, in the user's ketrilon.ini
// (QStandardPaths::AppConfigLocation), and falls back to the value of the local demo server.
// A password may also be given as its hash form (SHA-256 of "salt" + password, hex) under the
// key with "Hash" appended. Passwords are never logged or shown.

#include <QString>

namespace Settings {

struct Secret
{
    QString value;
    bool isHash = false;
};

QString DefaultServerHost();
Secret ServicePassword();
Secret AdminPassword();

// The setting files looked at, in order.
QStringList SettingFiles();

} // namespace Settings
