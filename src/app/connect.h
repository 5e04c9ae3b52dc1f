#pragma once
// The blocking start of a connection, for the start-up before the main window and for the
// command-line modes only (nothing else can happen meanwhile): ConnectServer builds the
// session's model and client, tests the server with its clock and runs the bootstrap under the
// service account; GetServerVersion reads the published client version. Everything in client/
// is asynchronous; these wait for it in a local event loop (WaitFor).

#include "client/options.h"

#include <functional>

class Session;
class TSQLRestClient;

// What the bootstrap of a connection did: whether the service account signed in, and the
// outcome of mode 3's PublishVersion.
struct BootstrapOutcome
{
    bool signedIn = false;
    rest::RestResponse signIn; // the answer to the service account's sign-in
    PublishResult published;   // mode 3 only: the program's own version, never lowering one
};

// The reference-data import of connection mode 1, run under the bootstrap's service session.
using ImportWork = std::function<void(Session&, TSQLRestClient&)>;

// `bootstrap` receives what the bootstrap did when the server answered; `import` is run in
// mode 1.
bool ConnectServer(Session& session, int mode, BootstrapOutcome* bootstrap = nullptr, const ImportWork& import = {});
BootstrapOutcome ConnectBootstrap(Session& session, int mode, const ImportWork& import = {});

// The published client version ("version", default 2.2), read under a service session of its
// own; a value that does not read as a number counts as absent.
float GetServerVersion(Session& session);
