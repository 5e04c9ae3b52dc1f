#pragma once
// The connection of the process: ConnectServer builds the model and the client, tests the
// server with its clock and runs the bootstrap under the service account.

#include "client/rest_client.h"

#include <functional>

// Time-outs by connection mode: 0 the HTTP library's defaults (connect 60 s, send 30 s,
// receive 30 s); any other mode the long ones of the import (send 1000 s, receive and
// connect 500 s).
rest::Timeouts TimeoutsForMode(int mode);

bool ConnectServer(int mode);
void ConnectBootstrap(int mode);

// The reference-data import of connection mode 1, installed by the administration layer.
void SetImportHandler(std::function<void(TSQLRestClient&)> handler);

// Runs `work` in a server session of the service account of its own, on a second client,
// and closes that session after it; the user's session on `Client` stays as it is. False
// when the service sign-in fails (work does not run).
bool WithServiceSession(const std::function<void(TSQLRestClient&)>& work);

// Signs `client` in as the service account with the configured password.
bool SignInServiceAccount(TSQLRestClient& client);
extern const QString ServiceLogin; // "АДМИН"
