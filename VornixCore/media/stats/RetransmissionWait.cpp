#include "VornixCore/media/stats/RetransmissionWait.h"

#include <algorithm>
#include <cmath>

namespace vornix::media {

namespace {

// The round trip in milliseconds, rounded up; an unknown or unusable one is taken as
// kUnknownRoundTrip, and none is longer than ten seconds.
std::int64_t roundTripMs(std::optional<double> roundTrip)
{
    double seconds = std::chrono::duration<double>(RetransmissionWait::kUnknownRoundTrip).count();
    if (roundTrip && std::isfinite(*roundTrip) && *roundTrip >= 0) {
        seconds = std::min(*roundTrip, 10.0);
    }
    return std::int64_t(std::ceil(seconds * 1000.0));
}

} // namespace

std::chrono::milliseconds RetransmissionWait::lossyWait(std::optional<double> roundTrip,
                                                        std::chrono::milliseconds lateness)
{
    const auto wait = kMargin + std::chrono::milliseconds(roundTripMs(roundTrip) * kRoundTrips);
    // The bound is on the wait after a packet is seen missing, which starts this much later.
    return std::clamp(wait, kClean, kLongest) + std::clamp(lateness, std::chrono::milliseconds(0), kLongestLateness);
}

std::chrono::milliseconds RetransmissionWait::lateness() const
{
    const auto latest = *std::max_element(m_latest.begin(), m_latest.end());
    const auto steps =
        (std::max(latest, std::chrono::milliseconds(0)) + kLatenessStep - std::chrono::milliseconds(1)) / kLatenessStep;
    return std::min(steps * kLatenessStep, kLongestLateness);
}

RetransmissionAsks RetransmissionWait::asksWithin(std::chrono::milliseconds wait, std::optional<double> roundTrip)
{
    const std::chrono::milliseconds trip{roundTripMs(roundTrip)};
    RetransmissionAsks asks;
    asks.firstAfter = kFirstAsk;
    // Asking again before an answer could have come only doubles the packets on a lossy path.
    asks.every = trip + kAnswerMargin;
    // The last ask must leave its round trip before the wait ends, or its answer comes too late.
    asks.within = std::max(wait - trip, std::chrono::milliseconds(0));
    asks.most = kRoundTrips;
    return asks;
}

std::chrono::milliseconds RetransmissionWait::update(const JitterBufferFigures& now,
                                                     std::optional<double> pathRoundTrip)
{
    // Counters that went backwards belong to a new buffer: it starts from them.
    const bool fresh = !m_previous || now.lost < m_previous->lost || now.late < m_previous->late
                       || now.requested < m_previous->requested;
    const bool missing =
        !fresh && (now.lost > m_previous->lost || now.late > m_previous->late || now.requested > m_previous->requested);
    m_previous = now;
    m_latest[m_readings++ % m_latest.size()] = now.latestArrival;
    // The longer of the two: the buffer's own measure includes the sender's time to answer, the
    // path's is known before any packet came back.
    std::optional<double> roundTrip = now.retransmissionRoundTrip;
    if (pathRoundTrip && (!roundTrip || *pathRoundTrip > *roundTrip)) {
        roundTrip = pathRoundTrip;
    }
    m_roundTrip = roundTrip;
    if (missing) {
        m_cleanSeconds = 0;
        m_wait = lossyWait(roundTrip, lateness());
    } else if (m_wait != kClean) {
        // Still lossy until the clean spell ends, on the path and the lateness as they are now.
        m_wait = ++m_cleanSeconds >= kCleanSeconds ? kClean : lossyWait(roundTrip, lateness());
    }
    return m_wait;
}

} // namespace vornix::media
