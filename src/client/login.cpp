/*
 * Signs a person in with two successive sign-ins on the session's one client: first the service
 * account, to look the user up, then the user. Each step can end the sign-in early, and the result
 * separates what the user can correct from what the server failed to do. CurrentMO is set between
 * the two.
 */
#include "client/login.h"

#include "client/connection.h"
#include "client/session.h"
#include "client/support_log.h"
#include "schema/records.h"

namespace ketrilon {

QCoro::Task<LoginOutcome> Login(Session& session, QString logonName, QString password)
{
    if (!session.Client)
        co_return LoginOutcome::Unreachable;
    TSQLRestClient& client = *session.Client;
    const rest::RestResponse service = co_await SignInServiceAccount(client);
    if (!client.HasSession()) {
        // without the service account nobody can be looked up: say so, not "wrong password"
        co_return LoginOutcome::Unreachable;
    }
    // The values are bound in the order of the question marks, login first, then role; the third
    // condition admits only users without an end date.
    const QVariantList params{logonName, int(urMO)};
    const Fetched<TSQLUser> active = co_await client.Retrieve<TSQLUser>(
        QStringLiteral("LogonName = ? and Role = ? and Date(DateE) is Null"), params);
    const RestResult& found = active.result;
    const TSQLUser& user = active.record;
    // Two cases arrive here: a failed request, reported as Unreachable, and an answer without a
    // matching row, reported as Refused.
    if (!found) {
        if (found.failed()) {
            SupportLog::Write(QStringLiteral("sign-in: the user look-up failed: %1").arg(found.response.describe()));
            co_return LoginOutcome::Unreachable;
        }
        SupportLog::Write(QStringLiteral("sign-in refused: no active MO user of that login"));
        co_return LoginOutcome::Refused;
    }
    session.CurrentMO = user.MO;
    // Zero stands for "no MO", and the option functions would read it as a look-up by name alone,
    // so such a user is stopped before the password is tried.
    if (session.CurrentMO == 0) {
        SupportLog::Write(QStringLiteral("sign-in refused: the user has no MO"));
        co_return LoginOutcome::Refused;
    }
    // Runs on the same client, so on success the user's session takes the place of the service
    // account's.
    const rest::RestResponse r = co_await client.SetUser(logonName, password);
    if (client.HasSession()) {
        SupportLog::Write(QStringLiteral("signed in, MO %1").arg(session.CurrentMO));
        co_return LoginOutcome::SignedIn;
    }
    // An answer with status 403 gives Refused; an answered 500 or no answer at all gives
    // Unreachable.
    SupportLog::Write(QStringLiteral("sign-in refused: %1").arg(r.describe()));
    // only a refused authentication is the user's; a server that failed is not
    co_return r.answered() && r.status == 403 ? LoginOutcome::Refused : LoginOutcome::Unreachable;
}

} // namespace ketrilon
