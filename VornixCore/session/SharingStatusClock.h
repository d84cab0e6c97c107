#pragma once
// The sequence numbers of a host's sharing statuses: strictly increasing for the life of the
// process and following the wall clock in milliseconds, so a receiver can drop a repeated or older
// status. Two numbers in one millisecond, or after the date was set back, still grow by one. Never
// reset, not even between calls. Main thread only.
#include <algorithm>
#include <cstdint>

namespace vornix::session {

struct SharingStatusClock {
    std::int64_t last = 0;

    // The next number at `nowMs` (milliseconds since 1970).
    std::int64_t next(std::int64_t nowMs)
    {
        last = std::max(nowMs, last + 1);
        return last;
    }
};

} // namespace vornix::session
