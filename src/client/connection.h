#pragma once
// The connection of the session, asynchronous: time-outs, the service account's sign-in and
// the separate sessions of a piece of work. The blocking start-up that builds the session's
// client (ConnectServer) lives with the start-up in app/.

#include "client/rest_client.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace ketrilon {

class Session;

// Time-outs by connection mode: 0 the HTTP library's defaults (connect 60 s, send 30 s,
// receive 30 s); any other mode the long ones of the import (send 1000 s, receive and
// connect 500 s).
rest::Timeouts TimeoutsForMode(int mode);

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

} // namespace ketrilon
