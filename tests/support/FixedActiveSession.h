#pragma once
// The call a signalling client's keep-alive names, as the test sets it; none unless set.
#include "VornixCore/callflow/CallFlowSignaling.h"

namespace vornix::test {

struct FixedActiveSession final : callflow::ActiveSessionSource {
    std::optional<QString> id;

    std::optional<QString> activeSessionId() const override { return id; }
};

} // namespace vornix::test
