#pragma once
// Wall-clock times on the ink and click channels count seconds from 1 January 2001 00:00:00 UTC,
// the epoch the peers' clocks use there; stroke ends are stamped on the same scale.
#include "Platform/Clock.h"

#include <chrono>

namespace vornix::collaboration {

// Seconds between the Unix epoch and 2001-01-01T00:00:00Z.
inline constexpr double kReferenceDateOffset = 978307200.0;

// The clock's wall time as seconds since 2001-01-01T00:00:00Z.
inline double absoluteTime(const platform::Clock& clock)
{
    // Subtracted in whole nanoseconds so that the one rounding is the final division.
    const auto sinceReference =
        clock.wallTime().time_since_epoch() - std::chrono::seconds(static_cast<long long>(kReferenceDateOffset));
    return platform::toSeconds(std::chrono::duration_cast<platform::Duration>(sinceReference));
}

} // namespace vornix::collaboration
