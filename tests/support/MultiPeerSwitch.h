#pragma once
// The call flow's multi-peer policy as a switch the test sets; on unless turned off.
#include "VornixCore/callflow/CallFlowMachine.h"

namespace vornix::test {

struct MultiPeerSwitch final : callflow::MultiPeerPolicy {
    bool enabled = true;

    bool multiPeerEnabled() const override { return enabled; }
};

} // namespace vornix::test
