#include "client/connection.h"

#include "client/app_state.h"
#include "client/config.h"
#include "client/options.h"
#include "client/paths.h"
#include "client/settings.h"
#include "client/support_log.h"

const QString ServiceLogin = QStringLiteral("АДМИН");

namespace {
std::function<void(TSQLRestClient&)>& importHandler()
{
    static std::function<void(TSQLRestClient&)> h;
    return h;
}
} // namespace

void SetImportHandler(std::function<void(TSQLRestClient&)> handler)
{
    importHandler() = std::move(handler);
}

rest::Timeouts TimeoutsForMode(int mode)
{
    if (mode == 0)
        return {60000, 30000, 30000};
    return {500000, 1000000, 500000};
}

bool SignInServiceAccount(TSQLRestClient& client)
{
    const Settings::Secret password = Settings::ServicePassword();
    const bool ok = client.SetUser(ServiceLogin, password.value, password.isHash);
    if (!ok)
        SupportLog::Write(QStringLiteral("service account sign-in failed: %1").arg(client.lastResponse().describe()));
    return ok;
}

bool ConnectServer(int mode)
{
    Client.reset();
    Model = CreateModel();
    LoadConfig();
    Client = std::make_unique<TSQLRestClient>(*Model, ServerHost, ServerPort);
    Client->SetTimeouts(TimeoutsForMode(mode));
    const bool ok = Client->ServerTimestampSynchronize();
    SupportLog::Write(ok ? QStringLiteral("connected to %1:%2").arg(ServerHost, ServerPort)
                         : QStringLiteral("server %1:%2 does not answer: %3")
                               .arg(ServerHost, ServerPort, Client->lastResponse().describe()));
    if (ok)
        ConnectBootstrap(mode);
    return ok;
}

void ConnectBootstrap(int mode)
{
    InitializePaths({pdData, pdExport});
    if (!SignInServiceAccount(*Client))
        return;
    if (mode == 1 && importHandler())
        importHandler()(*Client);
    else if (mode == 3)
        PublishVersion();
    Client->SessionClose();
}

bool WithServiceSession(const std::function<void(TSQLRestClient&)>& work)
{
    if (!Model || !Client)
        return false;
    TSQLRestClient service(*Model, Client->Connection().host(), Client->Connection().port());
    service.SetTimeouts(Client->Connection().timeouts());
    if (!SignInServiceAccount(service))
        return false;
    work(service);
    service.SessionClose();
    return true;
}
