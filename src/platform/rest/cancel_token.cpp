/*
 * Sets the shared flag before emitting, so slots already see isCancelled() true and a nested
 * cancel() returns.
 */
#include "platform/rest/cancel_token.h"

namespace rest {

CancelToken::CancelToken() : state_(std::make_shared<CancelState>()) {}

void CancelToken::cancel()
{
    if (state_->cancelled_)
        return;
    state_->cancelled_ = true;
    Q_EMIT state_->cancelled();
}

bool CancelToken::isCancelled() const { return state_->cancelled_; }

} // namespace rest
