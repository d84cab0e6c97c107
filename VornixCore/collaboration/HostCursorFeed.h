#pragma once
// On the viewer, the host's pointer traffic drives the cursor it draws: position packets become
// interpolator samples, "cursor_update" messages change the look. A peer's picture over the caps
// or not decoding is dropped with a log line and leaves the look as it was; a packet with a value
// that is not finite is dropped too (it would poison the clock estimate for good).
#include "VornixCore/collaboration/CursorInterpolator.h"
#include "VornixCore/collaboration/CursorPackets.h"

#include <cstdint>

namespace vornix::collaboration {

class HostCursorFeed {
public:
    explicit HostCursorFeed(CursorInterpolator& interpolator) : m_interpolator(interpolator) {}

    void apply(const CursorPositionPacket& packet);
    void apply(const CursorMessage& message);

private:
    CursorInterpolator& m_interpolator;
    uint64_t m_droppedPackets = 0;
};

} // namespace vornix::collaboration
