#pragma once
// Fixtures the integration tests create through the protocol, as the service account.

#include "platform/rest/auth.h"
#include "schema/records.h"
#include "test_client.h"
#include "client/config.h"
#include <QDir>
#include <QFile>

namespace ketrilon {

// Adds an account of role MO in the group "User"; its ID, 0 when the server refused.
inline TID AddMOUser(TestClient& service, const QString& login, const QString& password, qint64 mo,
                     TUserRole role = urMO, const QDateTime& dateE = {})
{
    auto groups = service.ExecuteList(QStringLiteral("SELECT ID FROM AuthGroup WHERE Ident = :('User'):"));
    TSQLUser u;
    u.LogonName = login;
    u.DisplayName = login;
    u.PasswordHashHexa = QString::fromLatin1(rest::PasswordHashHexa(password));
    u.GroupRights = groups && groups->RowCount() > 0 ? groups->GetAsInt64(1, 0) : 0;
    u.MO = mo;
    u.Role = role;
    u.DateE = dateE;
    return service.Add(u);
}

// Writes config.xml pointing at a server into a folder.
inline bool WriteConfigFor(const QString& folder, const QString& host, const QString& port)
{
    QFile f(QDir(folder).filePath(QStringLiteral("config.xml")));
    return f.open(QIODevice::WriteOnly) && f.write(ConfigDocument(host, port)) > 0;
}

} // namespace ketrilon
