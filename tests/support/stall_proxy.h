#pragma once
// A server that stalls: the fault proxy with one fault for every request. Stalled, the client's
// requests wait in the proxy and nothing reaches the server, so no answer comes; released, they
// go on as they were (a request whose client gave up is dropped). Holding answers, the requests
// go on and the server's answers wait, to come back in the reverse order of their requests.

#include "fault_proxy.h"

class StallProxy : public FaultProxy
{
public:
    using FaultProxy::FaultProxy;

    void setStalled(bool stalled)
    {
        if (stalled)
            addFault({}, Fault::Stall);
        else
            removeFaults(Fault::Stall);
    }

    // Holds back the server's answers (the requests go on): a slow network on the way back.
    void setHoldingAnswers(bool holding)
    {
        if (holding)
            addFault({}, Fault::HoldAnswer);
        else
            removeFaults(Fault::HoldAnswer);
    }
    // Lets the held answers go, the answer to the latest request first and each older one a
    // moment later: answers that overtake each other.
    void releaseAnswersNewestFirst(int gapMs = 100)
    {
        removeFaults(Fault::HoldAnswer);
        releaseAnswers(true, gapMs);
    }
};
