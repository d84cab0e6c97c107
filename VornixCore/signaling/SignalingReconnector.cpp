/*
 * Decides when a lost connection is opened again and when the back-off may start over. schedule()
 * takes the next wait from the policy, tells the owner, and arms a timer that ends in
 * reconnectDue(). subscribed() arms a second timer, and only its expiry with the subscription
 * still up resets the policy.
 */
#include "VornixCore/signaling/SignalingReconnector.h"

#include "Platform/Log.h"
#include "VornixCore/events/VUru.h"

#include <algorithm>
#include <cmath>

namespace vornix::signaling {

namespace {

// Keeps one decimal on whole waits: 4 gives "4.0", 2.5 gives "2.5".
QString formatWait(double wait)
{
    if (std::trunc(wait) == wait) {
        return QString::number(static_cast<qint64>(wait)) + QStringLiteral(".0");
    }
    return QString::number(wait, 'g', 15);
}

} // namespace

ReconnectionPolicy::Step ReconnectionPolicy::next()
{
    ++attempts;
    Step step{maxDelay, false};
    if (attempts <= reportAfterAttempts) {
        step.wait = delay;
        delay = std::min(maxDelay, delay * 2);
    }
    // True for attempt 21 alone, so a long outage gets one such report until the policy is reset.
    step.report = attempts == reportAfterAttempts + 1;
    return step;
}

SignalingReconnector::SignalingReconnector(Owner& owner, platform::Clock& clock, QObject* context, double stableAfter)
    : m_owner(owner)
    , m_clock(clock)
    , m_context(context)
    , m_stableAfter(stableAfter)
{
}

void SignalingReconnector::schedule(const QString& token)
{
    const auto step = m_policy.next();
    if (step.report) {
        VUru::log(QStringLiteral("[Signaling] still disconnected after %1 attempts — retrying every %2s")
                      .arg(ReconnectionPolicy::reportAfterAttempts)
                      .arg(static_cast<int>(ReconnectionPolicy::maxDelay)));
    }
    platform::Log::print(QStringLiteral("[Signaling] Reconnecting in %1s (attempt %2)")
                             .arg(formatWait(step.wait))
                             .arg(m_policy.attempts));
    m_owner.reconnectScheduled(m_policy.attempts);
    // Also drops the stability wait of the connection just lost, which could otherwise reset the
    // back-off during a later one.
    cancel();
    m_reconnectTimer = m_clock.singleShot(
        platform::fromSeconds(step.wait),
        [this, token] {
            // The spent handle is cleared first, because reconnectDue() leads to openConnection(),
            // which calls cancel() here.
            m_reconnectTimer = {};
            m_owner.reconnectDue(token);
        },
        m_context);
}

void SignalingReconnector::cancel()
{
    m_reconnectTimer.cancel();
    m_stabilityTimer.cancel();
}

// The attempt count is kept for now: after waits of 1, 2 and 4 s, a connection that drops early is
// followed by a wait of 8 s, not 1 s.
void SignalingReconnector::subscribed()
{
    m_stabilityTimer.cancel();
    m_stabilityTimer = m_clock.singleShot(
        platform::fromSeconds(m_stableAfter),
        [this] {
            m_stabilityTimer = {};
            if (!m_owner.reconnectStillSubscribed()) {
                return;
            }
            m_policy.reset();
            VUru::log(QStringLiteral("[Signaling] connection stable for %1s — backoff reset").arg(int(m_stableAfter)));
        },
        m_context);
}

} // namespace vornix::signaling
