#pragma once
// Texts of the administration work that the administrator reads (Russian, as the program's
// other texts).

#include <QString>

namespace rest {
struct RestResponse;
}

namespace ketrilon {

// Why a request did not do its work: no answer, a refusal with the server's reason, or the
// status. Never a body or a password.
QString FailureText(const rest::RestResponse& response);

} // namespace ketrilon
