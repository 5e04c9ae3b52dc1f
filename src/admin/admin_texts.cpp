#include "admin/admin_texts.h"

#include "client/outcome_text.h"
#include "platform/rest/rest_response.h"

QString FailureText(const rest::RestResponse& r)
{
    return OutcomePhrase(r);
}
