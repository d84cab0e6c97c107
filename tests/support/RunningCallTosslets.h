#pragma once
// A call running from the start, holding its peers' host-side transfer managers; the test ends it
// with endCall().
#include "VornixCore/transfer/TossletRouter.h"

#include <memory>

namespace vornix::test {

struct RunningCallTosslets final : transfer::RunningCallTosslets {
    std::unique_ptr<transfer::CallTossletHosts> call = std::make_unique<transfer::CallTossletHosts>();

    transfer::CallTossletHosts* runningCallTosslets() const override { return call.get(); }
    void endCall() { call.reset(); }
};

} // namespace vornix::test
