/*
 * Defines the client's process-wide state and a function that puts the mutable part back to its
 * start values.
 */
#include "app_state.h"

const QString AppTitle = QStringLiteral("Кетрилон");
const QString MutexName = QStringLiteral("Кетрилон");
// Compare it with another float: 2.4f is not equal to the double 2.4.
const float ClientVersion = 2.4f;
quint16 AnimationDuration = 300;

QString ServerHost;
QString ServerPort;
std::unique_ptr<TSQLModel> Model;
std::unique_ptr<TSQLRestClient> Client;
qint64 CurrentMO = 0;
QString AppPath;
QString DataPath;
QString ExportPath;

void ResetAppState()
{
    // The client is destroyed while the model still exists; at exit the definition order above
    // gives the same sequence.
    Client.reset();
    Model.reset();
    ServerHost.clear();
    ServerPort.clear();
    CurrentMO = 0;
    AppPath.clear();
    DataPath.clear();
    ExportPath.clear();
    AnimationDuration = 300;
}
