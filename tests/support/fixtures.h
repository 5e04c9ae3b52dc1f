#pragma once
// Fixtures the integration tests create through the protocol, as the service account.

#include "platform/rest/auth.h"
#include "schema/records.h"
#include "test_client.h"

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

#include "client/config.h"

#include <QDir>
#include <QFile>

// Writes config.xml pointing at a server into a folder.
inline bool WriteConfigFor(const QString& folder, const QString& host, const QString& port)
{
    QFile f(QDir(folder).filePath(QStringLiteral("config.xml")));
    return f.open(QIODevice::WriteOnly) && f.write(ConfigDocument(host, port)) > 0;
}

#include "client/connection.h"
#include "schema/sql_model.h"
#include "test_server.h"

// Starts a server of the test's own, has the program take its service password, and signs a
// client in as the service account for the fixtures.
inline bool StartWithServiceAccount(TestServer& server, std::unique_ptr<TSQLModel>& model,
                                    std::unique_ptr<TestClient>& service, QString* error)
{
    if (!server.start({}, error))
        return false;
    qputenv("KETRILON_SERVICE_PASSWORD", server.servicePassword.toUtf8());
    model = CreateModel();
    service = std::make_unique<TestClient>(*model, server.host, server.port);
    WaitFor(SignInServiceAccount(*service));
    if (!service->HasSession()) {
        if (error)
            *error = QStringLiteral("the service account cannot sign in");
        return false;
    }
    return true;
}
