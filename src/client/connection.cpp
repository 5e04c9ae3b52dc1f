#include "client/connection.h"

#include "client/blocking.h"
#include "client/config.h"
#include "client/options.h"
#include "client/paths.h"
#include "client/session.h"
#include "client/settings.h"
#include "client/support_log.h"

const QString ServiceLogin = QStringLiteral("АДМИН");

namespace {
std::function<void(Session&, TSQLRestClient&)>& importHandler()
{
    static std::function<void(Session&, TSQLRestClient&)> h;
    return h;
}
} // namespace

void SetImportHandler(std::function<void(Session&, TSQLRestClient&)> handler)
{
    importHandler() = std::move(handler);
}

rest::Timeouts TimeoutsForMode(int mode)
{
    if (mode == 0)
        return {60000, 30000, 30000};
    return {500000, 1000000, 500000};
}

QCoro::Task<rest::RestResponse> SignInServiceAccount(TSQLRestClient& client)
{
    const Settings::Secret password = Settings::ServicePassword();
    rest::RestResponse r = co_await client.SetUser(ServiceLogin, password.value, password.isHash);
    if (!client.HasSession())
        SupportLog::Write(QStringLiteral("service account sign-in failed: %1").arg(r.describe()));
    co_return r;
}

bool ConnectServer(Session& session, int mode)
{
    session.Client.reset();
    session.Model = CreateModel();
    LoadConfig(session);
    session.Client = std::make_unique<TSQLRestClient>(*session.Model, session.ServerHost, session.ServerPort);
    session.Client->SetTimeouts(TimeoutsForMode(mode));
    const rest::RestResponse r = WaitFor(session.Client->ServerTimestampSynchronize());
    const bool ok = session.Client->Connection().isClockSynchronized();
    SupportLog::Write(ok ? QStringLiteral("connected to %1:%2").arg(session.ServerHost, session.ServerPort)
                         : QStringLiteral("server %1:%2 does not answer: %3")
                               .arg(session.ServerHost, session.ServerPort, r.describe()));
    if (ok)
        ConnectBootstrap(session, mode);
    return ok;
}

void ConnectBootstrap(Session& session, int mode)
{
    InitializePaths(session, {pdData, pdExport});
    TSQLRestClient& client = *session.Client;
    WaitFor(SignInServiceAccount(client));
    if (!client.HasSession())
        return;
    if (mode == 1 && importHandler())
        importHandler()(session, client);
    else if (mode == 3)
        WaitFor(PublishVersion(client));
    WaitFor(client.SessionClose());
}

QCoro::Task<ServiceSession> OpenServiceSession(const Session& session)
{
    ServiceSession service;
    if (!session.Model || !session.Client) {
        service.response.transportError = QStringLiteral("no connection");
        co_return service;
    }
    auto client = std::make_unique<TSQLRestClient>(*session.Model, session.Client->Connection().host(),
                                                   session.Client->Connection().port());
    client->SetTimeouts(session.Client->Connection().timeouts());
    service.response = co_await SignInServiceAccount(*client);
    if (client->HasSession())
        service.client = std::move(client);
    co_return service;
}
