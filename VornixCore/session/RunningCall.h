#pragma once
// The one pointer that owns the running call's context: a context is made as a call goes under way
// and ended at its teardown's last synchronous step. The share's masking step, the microphone and
// feature flags the call's actions change, and the host-side transfers the router reaches are the
// running call's, found here; none of them exists between calls.
//
// Main thread only.
#include "VornixCore/session/CallContext.h"
#include "VornixCore/session/HostShare.h"
#include "VornixCore/session/InCallActions.h"
#include "VornixCore/transfer/TossletRouter.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace vornix::session {

class RunningCall final : public ShareGateSource, public RunningCallActions, public transfer::RunningCallTosslets {
public:
    RunningCall() = default;
    // The owner ends the call (end()) while the parts its context refers to still live.
    ~RunningCall() override = default;
    RunningCall(const RunningCall&) = delete;
    RunningCall& operator=(const RunningCall&) = delete;

    // The running call's context; none between calls.
    CallContext* get() const { return m_call.get(); }
    // A new call's context, numbered after the last. One still held (a call whose end never ran its
    // teardown) ends first, so nothing of it reaches the new call.
    CallContext& begin(const CallContext::Parts& parts);
    // The running call's context goes, and what its media freed goes back to the system.
    void end();

    // A share starts only in a connected call: nothing could mask one outside it.
    std::optional<FrameGate> shareGate() override;
    CallActionsState* runningCallActions() const override;
    transfer::CallTossletHosts* runningCallTosslets() const override;

private:
    std::uint64_t m_generation = 0;
    std::unique_ptr<CallContext> m_call;
};

} // namespace vornix::session
