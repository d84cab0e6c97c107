#pragma once
// Wall-clock times on the ink and click channels count seconds from 1 January 2001 00:00:00 UTC,
// the epoch the peers' clocks use there; stroke ends are stamped on the same scale.
#include "Platform/Clock.h"

namespace vornix::collaboration {

// Seconds between the Unix epoch and 2001-01-01T00:00:00Z.
inline constexpr double kReferenceDateOffset = 978307200.0;

// The clock's wall time as seconds since 2001-01-01T00:00:00Z.
inline double absoluteTime(const platform::Clock& clock)
{
    return platform::toSeconds(clock.wallTime().time_since_epoch()) - kReferenceDateOffset;
}

} // namespace vornix::collaboration
