#pragma once
// A server that stalls: the fault proxy with one fault that holds back every request. While
// stalled, the client's requests wait in the proxy and nothing reaches the server, so no
// answer comes; released, they go on as they were; a request whose client gave up is dropped.

#include "fault_proxy.h"

namespace ketrilon {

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
};

} // namespace ketrilon
