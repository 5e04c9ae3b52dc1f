/*
 * Opens sessions on the server, either on a client the caller already has or on a second one built
 * beside it. OpenServiceSession is OpenSessionAs with the service account's login and configured
 * password. Success is judged by HasSession(), and failures are logged here.
 */
#include "client/connection.h"

#include "client/session.h"
#include "client/settings.h"
#include "client/support_log.h"

namespace ketrilon {

const QString ServiceLogin = QStringLiteral("АДМИН");

// Milliseconds, in the order connect, send, receive.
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

// Login and password are taken by value because the coroutine can suspend while a caller's strings
// are gone; the session is a reference and its model must outlive the opened client.
QCoro::Task<ServiceSession> OpenSessionAs(const Session& session, QString login, QString password, bool hashed)
{
    ServiceSession opened;
    if (!session.Model || !session.Client) {
        opened.response.transportError = QStringLiteral("no connection");
        co_return opened;
    }
    // Host, port and time-outs are copied from the live connection, not from the session's
    // settings, so both clients talk to the same server.
    auto client = std::make_unique<TSQLRestClient>(*session.Model, session.Client->Connection().host(),
                                                   session.Client->Connection().port());
    client->SetTimeouts(session.Client->Connection().timeouts());
    opened.response = co_await client->SetUser(login, password, hashed);
    // The client is handed over only with an open session; otherwise it is freed when the
    // coroutine ends and the caller sees a null client.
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

} // namespace ketrilon
