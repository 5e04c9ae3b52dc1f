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

bool ConnectServer(Session& session, int mode, BootstrapOutcome* bootstrap)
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
    if (ok) {
        BootstrapOutcome outcome = ConnectBootstrap(session, mode);
        if (bootstrap)
            *bootstrap = std::move(outcome);
    }
    return ok;
}

BootstrapOutcome ConnectBootstrap(Session& session, int mode)
{
    BootstrapOutcome outcome;
    InitializePaths(session, {pdData, pdExport});
    TSQLRestClient& client = *session.Client;
    outcome.signIn = WaitFor(SignInServiceAccount(client));
    outcome.signedIn = client.HasSession();
    if (!outcome.signedIn)
        return outcome;
    if (mode == 1 && importHandler())
        importHandler()(session, client);
    else if (mode == 3)
        outcome.published = WaitFor(PublishVersion(client, ClientVersion, false));
    WaitFor(client.SessionClose());
    return outcome;
}

QCoro::Task<ServiceSession> OpenSessionAs(const Session& session, QString login, QString password, bool hashed)
{
    ServiceSession opened;
    if (!session.Model || !session.Client) {
        opened.response.transportError = QStringLiteral("no connection");
        co_return opened;
    }
    auto client = std::make_unique<TSQLRestClient>(*session.Model, session.Client->Connection().host(),
                                                   session.Client->Connection().port());
    client->SetTimeouts(session.Client->Connection().timeouts());
    opened.response = co_await client->SetUser(login, password, hashed);
    if (client->HasSession())
        opened.client = std::move(client);
    else
        SupportLog::Write(QStringLiteral("sign-in as %1 failed: %2").arg(login, opened.response.describe()));
    co_return opened;
}

QCoro::Task<ServiceSession> OpenServiceSession(const Session& session)
{
    const Settings::Secret password = Settings::ServicePassword();
    co_return co_await OpenSessionAs(session, ServiceLogin, password.value, password.isHash);
}
