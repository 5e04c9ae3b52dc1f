/*
 * Words a failed response for the administration work by delegating to OutcomePhrase.
 */
#include "admin/admin_texts.h"

#include "client/outcome_text.h"
#include "platform/rest/rest_response.h"

namespace ketrilon {

QString FailureText(const rest::RestResponse& r)
{
    return OutcomePhrase(r);
}

} // namespace ketrilon
