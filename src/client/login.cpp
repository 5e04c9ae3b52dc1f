#include "client/login.h"

#include "client/app_state.h"
#include "client/connection.h"
#include "schema/records.h"
#include "client/support_log.h"

bool Login(const QString& logonName, const QString& password)
{
    if (!Client)
        return false;
    SignInServiceAccount(*Client); // its result is not tested: the look-up then fails
    TSQLUser user;
    if (!Client->Retrieve(QStringLiteral("LogonName = ? and Role = ? and Date(DateE) is Null"), user,
                          {logonName, int(urMO)})) {
        SupportLog::Write(QStringLiteral("sign-in refused: no active MO user of that login"));
        return false;
    }
    CurrentMO = user.MO;
    if (CurrentMO == 0) {
        SupportLog::Write(QStringLiteral("sign-in refused: the user has no MO"));
        return false;
    }
    const bool ok = Client->SetUser(logonName, password);
    SupportLog::Write(ok ? QStringLiteral("signed in, MO %1").arg(CurrentMO)
                         : QStringLiteral("sign-in refused: %1").arg(Client->lastResponse().describe()));
    return ok;
}
