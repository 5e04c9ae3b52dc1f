#pragma once
// The client's session: one object made at start-up and handed to whatever needs it. It holds
// the connection settings (config.xml), the model, the one client of the signed-in user, the
// user's medical organisation and the application folders. Nothing else in the client is
// process-wide and mutable.

#include "client/rest_client.h"
#include "schema/sql_model.h"

#include <QString>
#include <memory>

namespace ketrilon {

// Process constants.
extern const QString AppTitle;         // "Кетрилон"
extern const QString MutexName;        // "Кетрилон", a separate constant
extern const float ClientVersion;      // 2.4, single precision

// Application folders, each with a trailing separator.
enum TPathDir { pdData, pdImport, pdExport, pdDesktop, pdBackUp, pdInstall };

class Session
{
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Connection settings (config.xml).
    QString ServerHost;
    QString ServerPort;

    std::unique_ptr<TSQLModel> Model;
    // The client of the signed-in user; null before ConnectServer.
    std::unique_ptr<TSQLRestClient> Client;

    // The signed-in user's medical organisation; 0 before sign-in.
    qint64 CurrentMO = 0;

    // Application folders, each with a trailing separator.
    QString AppPath;
    QString DataPath;
    QString ExportPath;
};

} // namespace ketrilon
