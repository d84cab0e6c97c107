/*
 * Lets an ask through when the last one that passed is at least one clamped round trip old, and
 * counts the others.
 */
#include "VornixCore/media/stats/KeyFrameAskPace.h"

#include <algorithm>
#include <cmath>

namespace vornix::media {

std::chrono::milliseconds KeyFrameAskPace::gapFor(std::optional<double> roundTrip)
{
    if (!roundTrip || !std::isfinite(*roundTrip) || *roundTrip <= 0) {
        return kShortest;
    }
    // Capped while still a double, so a huge round trip cannot overflow the integer cast; 0.4504 s
    // gives 451 ms, and 0.05 s is raised to 300 ms.
    const double ms = std::min(std::ceil(*roundTrip * 1000.0), double(kLongest.count()));
    return std::clamp(std::chrono::milliseconds(std::int64_t(ms)), kShortest, kLongest);
}

KeyFrameAskPace::Decision KeyFrameAskPace::ask(std::chrono::steady_clock::time_point now,
                                               std::optional<double> roundTrip)
{
    // A clock that went backwards (another clock's time) is no reason to stay silent.
    if (m_last && now >= *m_last && now - *m_last < gapFor(roundTrip)) {
        ++m_heldBack;
        return {false, m_heldBack};
    }
    m_last = now;
    const Decision passed{true, m_heldBack};
    m_heldBack = 0;
    return passed;
}

} // namespace vornix::media
