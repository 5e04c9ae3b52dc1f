#pragma once
// The connection of the session: ConnectServer builds the model and the client, tests the
// server with its clock and runs the bootstrap under the service account.

#include "client/rest_client.h"

#include <QCoro/QCoroTask>
#include <functional>

class Session;

// Time-outs by connection mode: 0 the HTTP library's defaults (connect 60 s, send 30 s,
// receive 30 s); any other mode the long ones of the import (send 1000 s, receive and
// connect 500 s).
rest::Timeouts TimeoutsForMode(int mode);

// Blocking: start-up and the command-line modes only.
bool ConnectServer(Session& session, int mode);
void ConnectBootstrap(Session& session, int mode);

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
