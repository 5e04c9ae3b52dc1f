#pragma once
// Sign-in of the person at the sign-in dialog: the user is looked up under the service
// account, the session's CurrentMO is set, and the user's own session is opened on its client.

#include <QCoro/QCoroTask>
#include <QString>

namespace ketrilon {

class Session;

enum class LoginOutcome {
    SignedIn,
    Refused,     // no such active MO user, no MO, or a wrong password
    Unreachable  // the server did not answer, failed, or refused the service account: not the user's fault
};

QCoro::Task<LoginOutcome> Login(Session& session, QString logonName, QString password);

} // namespace ketrilon
