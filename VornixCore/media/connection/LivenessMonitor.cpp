/*
 * Judges a peer's presence from the age of its last packet, which the streaming thread stores and
 * the owner's thread compares with the time-out. Only the two atomics cross threads.
 */
#include "VornixCore/media/connection/LivenessMonitor.h"

#include <chrono>

namespace vornix::media {

LivenessMonitor::Clock LivenessMonitor::clockOf(const platform::Clock& clock)
{
    return [&clock] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow().time_since_epoch()).count();
    };
}

LivenessMonitor::LivenessMonitor(Clock clock, int timeoutMs) : m_clock(std::move(clock)), m_timeoutMs(timeoutMs) {}

void LivenessMonitor::noteTraffic()
{
    m_lastTrafficMs.store(m_clock());
    m_packets.fetch_add(1);
}

void LivenessMonitor::connected()
{
    m_everConnected = true;
    // Set without a report: after a reconnection check() does not announce the peer as back.
    m_alive = true;
    m_lastTrafficMs.store(m_clock());
}

std::int64_t LivenessMonitor::silentMs() const
{
    return m_clock() - m_lastTrafficMs.load();
}

std::optional<bool> LivenessMonitor::check(IceConnectionState iceState)
{
    if (!m_everConnected || iceState == IceConnectionState::closed || iceState == IceConnectionState::failed) {
        return std::nullopt;
    }
    // The limit itself counts as silence: with a time-out of 5000, 4999 ms is alive and 5000 ms is
    // gone.
    const bool alive = silentMs() < m_timeoutMs;
    if (alive == m_alive) {
        return std::nullopt;
    }
    m_alive = alive;
    return alive;
}

} // namespace vornix::media
