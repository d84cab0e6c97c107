#pragma once
// One call's part of its connections' events: whether the call's relay notice has shown, and the
// pending renegotiations and closed-connection graces of its peers (by peer id). The call's
// context makes it at the call's start; the work still pending goes with it at the call's end.
//
// Main thread only.
#include "VornixCore/callflow/Scheduler.h"

#include <QString>

#include <map>

namespace vornix::session {

class CallConnections {
public:
    CallConnections() = default;
    ~CallConnections()
    {
        for (auto* pending : {&renegotiationWork, &peerClosedWork}) {
            for (auto& [id, work] : *pending) {
                callflow::cancelWork(work);
            }
        }
    }
    CallConnections(const CallConnections&) = delete;
    CallConnections& operator=(const CallConnections&) = delete;

    bool relayWarningShown = false;
    std::map<QString, callflow::WorkHandle> renegotiationWork;
    std::map<QString, callflow::WorkHandle> peerClosedWork;
};

} // namespace vornix::session
