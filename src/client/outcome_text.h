#pragma once
// The console's words for what became of a request, beside `OutcomeText` (rest_client.h), the
// message dialog's sentence for it: the same words, so that the window and the command-line
// modes never word one outcome twice.

#include <QString>

namespace rest {
struct RestResponse;
}

namespace ketrilon {

// A phrase in lower case, with the transport's or the server's own reason for the
// administrator ("сервер не отвечает (…)", "сервер отказал в доступе (код 403): …"), and
// "запрос прерван" for a cancelled request. Never a body or a password.
QString OutcomePhrase(const rest::RestResponse& response);

} // namespace ketrilon
