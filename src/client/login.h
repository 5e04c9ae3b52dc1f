#pragma once
// Sign-in of the person at the sign-in dialog: the user is looked up under the service
// account, CurrentMO is set, and the user's own session is opened on Client.

#include <QString>

bool Login(const QString& logonName, const QString& password);
