#pragma once
// The connection of the session: ConnectServer builds the model and the client, tests the
// server with its clock and runs the bootstrap under the service account.

#include "client/options.h"
#include "client/rest_client.h"

#include <QCoro/QCoroTask>
#include <functional>

class Session;

// Time-outs by connection mode: 0 the HTTP library's defaults (connect 60 s, send 30 s,
// receive 30 s); any other mode the long ones of the import (send 1000 s, receive and
// connect 500 s).
rest::Timeouts TimeoutsForMode(int mode);

// What the bootstrap of a connection did: whether the service account signed in, and the
// outcome of mode 3's PublishVersion.
struct BootstrapOutcome
{
    bool signedIn = false;
    rest::RestResponse signIn; // the answer to the service account's sign-in
    PublishResult published;   // mode 3 only: the program's own version, never lowering one
};

// Blocking: start-up and the command-line modes only. `bootstrap` receives what the
// bootstrap did when the server answered.
bool ConnectServer(Session& session, int mode, BootstrapOutcome* bootstrap = nullptr);
BootstrapOutcome ConnectBootstrap(Session& session, int mode);

// The reference-data import of connection mode 1, installed by the administration layer.
void SetImportHandler(std::function<void(Session&, TSQLRestClient&)> handler);

// Signs `client` in as the service account with the configured password; the answer of the
// sign-in (a session is open when client.HasSession()).
QCoro::Task<rest::RestResponse> SignInServiceAccount(TSQLRestClient& client);
extern const QString ServiceLogin; // "АДМИН"

// A second client of its own, signed in as the service account, for one piece of work; the
// user's session stays as it is. Without `client` the sign-in failed and `response` tells why.
// Close it with co_await client->SessionClose() when done.
struct ServiceSession
{
    std::unique_ptr<TSQLRestClient> client;
    rest::RestResponse response;
};
QCoro::Task<ServiceSession> OpenServiceSession(const Session& session);
// The same for another account (the framework administrator of the maintenance commands);
// `hashed` when `password` is the stored hash form.
QCoro::Task<ServiceSession> OpenSessionAs(const Session& session, QString login, QString password, bool hashed);
