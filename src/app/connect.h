#pragma once
// The blocking start of a connection, for the start-up before the main window and for the
// command-line modes only (nothing else can happen meanwhile): ConnectServer builds the
// session's model and client, tests the server with its clock and runs the bootstrap under the
// service account; GetServerVersion reads the published client version. Everything in client/
// is asynchronous; these wait for it in a local event loop (WaitFor).

#include "client/options.h"

namespace ketrilon {

class Session;
class TSQLRestClient;

// What the bootstrap of a connection did: whether the service account signed in. The service
// account only reads (and keeps the doctor directory); whatever writes reference data signs in
// as the administrator on its own.
struct BootstrapOutcome
{
    bool signedIn = false;
    rest::RestResponse signIn; // the answer to the service account's sign-in
};

// `bootstrap` receives what the bootstrap did when the server answered; `mode` chooses the
// time-outs (TimeoutsForMode).
bool ConnectServer(Session& session, int mode, BootstrapOutcome* bootstrap = nullptr);
BootstrapOutcome ConnectBootstrap(Session& session);

// The published client version ("version", default 2.2), read under a service session of its
// own; a value that does not read as a number counts as absent.
float GetServerVersion(Session& session);

} // namespace ketrilon
