/*
 * Builds the client of a session and tests it against the server, blocking on each asynchronous
 * call through WaitFor. ConnectServer replaces model and client and, once the clock is
 * synchronised, hands over to ConnectBootstrap, which opens and closes a service session on that
 * same client. GetServerVersion comes after it and prefers a separate service session.
 */
#include "app/connect.h"

#include "app/blocking.h"
#include "client/config.h"
#include "client/connection.h"
#include "client/paths.h"
#include "client/session.h"
#include "client/support_log.h"

namespace ketrilon {

bool ConnectServer(Session& session, int mode, BootstrapOutcome* bootstrap)
{
    // The client goes first because it was built on the model that the next line replaces.
    session.Client.reset();
    session.Model = CreateModel();
    LoadConfig(session);
    session.Client = std::make_unique<TSQLRestClient>(*session.Model, session.ServerHost, session.ServerPort);
    session.Client->SetTimeouts(TimeoutsForMode(mode));
    const rest::RestResponse r = WaitFor(session.Client->ServerTimestampSynchronize());
    // Success means a synchronised clock; the response itself only supplies the reason for the
    // log.
    const bool ok = session.Client->Connection().isClockSynchronized();
    SupportLog::Write(ok ? QStringLiteral("connected to %1:%2").arg(session.ServerHost, session.ServerPort)
                         : QStringLiteral("server %1:%2 does not answer: %3")
                               .arg(session.ServerHost, session.ServerPort, r.describe()));
    // A refused service account shows only in the outcome: the result stays true as long as the
    // server answered.
    if (ok) {
        BootstrapOutcome outcome = ConnectBootstrap(session);
        if (bootstrap)
            *bootstrap = std::move(outcome);
    }
    return ok;
}

BootstrapOutcome ConnectBootstrap(Session& session)
{
    BootstrapOutcome outcome;
    InitializePaths(session, {pdData, pdExport});
    TSQLRestClient& client = *session.Client;
    outcome.signIn = WaitFor(SignInServiceAccount(client));
    outcome.signedIn = client.HasSession();
    if (!outcome.signedIn)
        return outcome;
    WaitFor(client.SessionClose());
    return outcome;
}

float GetServerVersion(Session& session)
{
    const double fallback = 2.2;
    QVariant stored = fallback;
    // The gate runs before anyone signs in; a server with authentication answers only signed
    // requests, so the option is read under a service session of its own.
    ServiceSession service = WaitFor(OpenServiceSession(session));
    if (service.client) {
        stored = WaitFor(ReadOption(*service.client, QStringLiteral("version"), fallback, 0));
        WaitFor(service.client->SessionClose());
    } else if (session.Client) {
        stored = WaitFor(ReadOption(*session.Client, QStringLiteral("version"), fallback, 0));
    }
    double v = fallback;
    // ReadOption hands back the double default when no row could be read, but the stored text when
    // one was found, so only text needs parsing.
    if (stored.userType() == QMetaType::Double) {
        v = stored.toDouble();
    } else if (!ParseOptionNumber(stored.toString(), &v)) {
        SupportLog::Write(QStringLiteral("the server option \"version\" is not a number (%1); %2 is used")
                              .arg(stored.toString())
                              .arg(fallback));
        v = fallback;
    }
    // Narrowing makes equal versions compare equal: "2.4" parses to the double 2.4, and float(2.4)
    // is exactly the 2.4f of ClientVersion.
    return float(v);
}

} // namespace ketrilon
