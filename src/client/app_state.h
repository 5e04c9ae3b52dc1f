#pragma once
// The process-wide values of the client, each kept in one place. Tests reset them with
// ResetAppState().

#include "client/rest_client.h"
#include "schema/sql_model.h"

#include <QString>
#include <memory>

// Process defaults set before the entry procedure runs.
extern const QString AppTitle;         // "Кетрилон"
extern const QString MutexName;        // "Кетрилон", a separate constant
extern const float ClientVersion;      // 2.4, single precision
extern quint16 AnimationDuration;      // milliseconds

// Connection settings (config.xml) and the one client of the process.
extern QString ServerHost;
extern QString ServerPort;
extern std::unique_ptr<TSQLModel> Model;
extern std::unique_ptr<TSQLRestClient> Client;

// The signed-in user's medical organisation; 0 before sign-in.
extern qint64 CurrentMO;

// The result tables behind the three grids, replaced at every reload.
extern std::shared_ptr<TSQLTable> ListTable;
extern std::shared_ptr<TSQLTable> NaznTable;
extern std::shared_ptr<TSQLTable> VipisTable;

// Application folders, each with a trailing separator.
enum TPathDir { pdData, pdImport, pdExport, pdDesktop, pdBackUp, pdInstall };
extern QString AppPath;
extern QString DataPath;
extern QString ExportPath;

// Frees the client and the model and puts every value back to its start.
void ResetAppState();
