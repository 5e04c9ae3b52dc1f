/*
 * Defines the process-wide values and puts the changeable ones back to their start in
 * ResetAppState; title, mutex name and version are constants and stay.
 */
#include "client/app_state.h"

const QString AppTitle = QStringLiteral("Кетрилон");
const QString MutexName = QStringLiteral("Кетрилон");
const float ClientVersion = 2.4f;
quint16 AnimationDuration = 300;

QString ServerHost;
QString ServerPort;
std::unique_ptr<TSQLModel> Model;
std::unique_ptr<TSQLRestClient> Client;
qint64 CurrentMO = 0;
std::shared_ptr<TSQLTable> ListTable;
std::shared_ptr<TSQLTable> NaznTable;
std::shared_ptr<TSQLTable> VipisTable;
QString AppPath;
QString DataPath;
QString ExportPath;

void ResetAppState()
{
    // Client before Model, because a client is built on a model.
    Client.reset();
    Model.reset();
    ServerHost.clear();
    ServerPort.clear();
    CurrentMO = 0;
    ListTable.reset();
    NaznTable.reset();
    VipisTable.reset();
    AppPath.clear();
    DataPath.clear();
    ExportPath.clear();
    AnimationDuration = 300;
}
