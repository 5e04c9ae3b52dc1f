#pragma once
// Account maintenance from the command line: users are rows of User with the framework's
// password hash.

#include "storage.h"

#include <QString>

namespace ketrilon::server {

// The group of a new account by its role unless named: urAdmin -> Admin, others -> User.
qint64 GroupForRole(Storage& storage, int role, const QString& groupName);

// Adds (or, when the login exists, replaces the password, MO, role and group of) an account.
bool AddUser(Storage& storage, const QString& login, const QString& password, qint64 mo, int role,
             const QString& groupName, const QString& displayName, QString* error);
bool SetPassword(Storage& storage, const QString& login, const QString& password, QString* error);

} // namespace ketrilon::server
