/*
 * Runs two repeating timers from start(): one asks the owner to ping, the other runs check().
 * serviceSpoke() moves the time that check() measures silence from. stop() clears that time, which
 * turns check() into a no-op.
 */
#include "VornixCore/signaling/SignalingHeartbeat.h"

namespace vornix::signaling {

SignalingHeartbeat::SignalingHeartbeat(Owner& owner, platform::Clock& clock, QObject* context, Timing timing)
    : m_owner(owner)
    , m_clock(clock)
    , m_context(context)
    , m_timing(timing)
{
}

void SignalingHeartbeat::start()
{
    m_lastServicePingAt = m_clock.monotonicSeconds();
    m_pingTimer.cancel();
    m_pingTimer = m_clock.repeating(
        platform::fromSeconds(m_timing.pingInterval), [this] { m_owner.heartbeatPingDue(); }, m_context);
    m_watchdog.cancel();
    m_watchdog = m_clock.repeating(
        platform::fromSeconds(m_timing.watchdogInterval), [this] { check(); }, m_context);
}

void SignalingHeartbeat::stop()
{
    m_pingTimer.cancel();
    m_watchdog.cancel();
    m_lastServicePingAt.reset();
}

void SignalingHeartbeat::serviceSpoke()
{
    m_lastServicePingAt = m_clock.monotonicSeconds();
}

void SignalingHeartbeat::check()
{
    if (!m_lastServicePingAt) {
        return;
    }
    const double silent = m_clock.monotonicSeconds() - *m_lastServicePingAt;
    // Nothing is reset here, so the owner hears again on each later check until serviceSpoke(),
    // start() or stop() is called.
    if (silent > m_timing.timeout) {
        m_owner.heartbeatServiceSilent(silent);
    }
}

} // namespace vornix::signaling
