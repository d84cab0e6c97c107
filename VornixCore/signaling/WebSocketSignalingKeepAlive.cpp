// The signalling client's keep-alive (its pings, the watchdog on the service's pings) and
// reconnection with back-off.
#include "Platform/Log.h"
#include "VornixCore/signaling/WebSocketSignaling.h"

#include "VornixCore/events/VUru.h"
#include "VornixCore/signaling/WebSocketSignalingText.h"

#include <algorithm>
#include <cmath>

namespace vornix::signaling {

using detail::boolText;
using nlohmann::json;

namespace {

// Whole waits keep one decimal place in the log, so 4 prints as "4.0"; a fractional wait such as
// 2.5 goes through the general format and prints as "2.5".
QString formatWait(double wait)
{
    if (std::trunc(wait) == wait) {
        return QString::number(static_cast<qint64>(wait)) + QStringLiteral(".0");
    }
    return QString::number(wait, 'g', 15);
}

} // namespace

// Counts the attempt, hands out the current delay and doubles it for the next call, capped at
// maxDelay: a delay of 2 returns 2 and leaves 4 if the cap allows. Once attempts exceeds
// reportAfterAttempts, the wait is maxDelay and the delay is left alone.
ReconnectionPolicy::Step ReconnectionPolicy::next()
{
    ++attempts;
    Step step{maxDelay, false};
    if (attempts <= reportAfterAttempts) {
        step.wait = delay;
        delay = std::min(maxDelay, delay * 2);
    }
    // Equality, not "greater than", keeps the caller's "still disconnected" line from repeating on
    // each later attempt.
    step.report = attempts == reportAfterAttempts + 1;
    return step;
}

WireDict WebSocketSignaling::pingPayload(const std::optional<QString>& activeSessionId)
{
    if (activeSessionId && !activeSessionId->isEmpty()) {
        return json{{"sessionId", activeSessionId->toStdString()}};
    }
    return json::object();
}

WireDict WebSocketSignaling::currentPingPayload() const
{
    // Without a provider the payload is an empty object, the same as for no active session.
    return pingPayload(m_activeSessionIdProvider ? m_activeSessionIdProvider() : std::nullopt);
}

void WebSocketSignaling::startPingTimer()
{
    m_pingTimer.cancel();
    m_pingTimer = m_clock.repeating(
        platform::fromSeconds(pingInterval),
        [self = QPointer(this)] {
            if (!self) {
                return;
            }
            // Built on each tick, so a ping names the session active at that moment rather than
            // when the timer started.
            const WireDict payload = self->currentPingPayload();
            const QString session = payload.contains("sessionId")
                                        ? QString::fromStdString(payload["sessionId"].get<std::string>())
                                        : QStringLiteral("none");
            VUru::log(QStringLiteral("[Signaling] ping sent (connected=%1 session=%2)")
                          .arg(boolText(self->m_isConnected), session));
            self->sendAction(QStringLiteral("ping"), payload);
        },
        this);
}

// The check runs every 5 seconds against a 15 second limit, so silence is noticed somewhat late:
// with the last ping at 100 and checks at 110, 115 and 120, the one at 115 sees exactly 15 and
// passes, and the one at 120 reconnects.
void WebSocketSignaling::startServerPingWatchdog()
{
    m_serverPingWatchdog.cancel();
    m_serverPingWatchdog = m_clock.repeating(
        platform::fromSeconds(watchdogInterval),
        [self = QPointer(this)] {
            if (self) {
                self->checkServerPingTimeout();
            }
        },
        this);
}

void WebSocketSignaling::stopKeepAlive()
{
    m_pingTimer.cancel();
    m_serverPingWatchdog.cancel();
    // A time left from the old connection would count as silence on the next one; while this is
    // empty the watchdog check does nothing.
    m_lastServerPingAt.reset();
}

void WebSocketSignaling::checkServerPingTimeout()
{
    if (!m_isConnected || !m_lastServerPingAt) {
        return;
    }
    const double elapsed = m_clock.monotonicSeconds() - *m_lastServerPingAt;
    if (elapsed > serverPingTimeout) {
        VUru::log(QStringLiteral("[Signaling] server ping timeout — last seen %1s ago, forcing reconnect")
                      .arg(QString::asprintf("%.1f", elapsed)));
        forceReconnect();
    }
}

// Both flags drop before the delegate is called, so isConnected() and isSubscribed() already
// answer false inside its callback.
void WebSocketSignaling::forceReconnect()
{
    m_isConnected = false;
    m_isSubscribed = false;
    endActivity();
    stopKeepAlive();
    detachSocket(true);
    if (m_delegate) {
        m_delegate->signalingDidChangeState(*this, false);
    }
    scheduleReconnect();
}

// The back-off is reset only if the subscription is still up when the timer fires, so a connection
// that keeps dropping early goes on waiting longer between attempts.
void WebSocketSignaling::scheduleBackoffResetOnStableConnection()
{
    m_stabilityTimer.cancel();
    m_stabilityTimer = m_clock.singleShot(
        platform::fromSeconds(connectionStableThreshold),
        [self = QPointer(this)] {
            if (!self) {
                return;
            }
            self->m_stabilityTimer = {};
            if (!self->m_isSubscribed) {
                return;
            }
            self->m_reconnectPolicy.reset();
            VUru::log(QStringLiteral("[Signaling] connection stable for %1s — backoff reset")
                          .arg(int(connectionStableThreshold)));
        },
        this);
}

void WebSocketSignaling::scheduleReconnect()
{
    if (!m_authToken) {
        return;
    }
    // The timer callback keeps this copy, so the attempt uses the token held when it was
    // scheduled.
    const QString token = *m_authToken;
    const auto step = m_reconnectPolicy.next();
    if (step.report) {
        VUru::log(QStringLiteral("[Signaling] still disconnected after %1 attempts — retrying every %2s")
                      .arg(ReconnectionPolicy::reportAfterAttempts)
                      .arg(static_cast<int>(ReconnectionPolicy::maxDelay)));
    }
    platform::Log::print(QStringLiteral("[Signaling] Reconnecting in %1s (attempt %2)")
                             .arg(formatWait(step.wait))
                             .arg(m_reconnectPolicy.attempts));
    record(events::kinds::SignalingReconnect{m_reconnectPolicy.attempts});
    // Replaces any pending attempt, and stops the stability timer so that it cannot reset the
    // back-off just advanced.
    cancelReconnect();
    m_reconnectTimer = m_clock.singleShot(
        platform::fromSeconds(step.wait),
        [self = QPointer(this), token] {
            if (!self) {
                return;
            }
            self->m_reconnectTimer = {};
            self->openConnection(token);
        },
        this);
}

void WebSocketSignaling::cancelReconnect()
{
    m_reconnectTimer.cancel();
    m_stabilityTimer.cancel();
}

} // namespace vornix::signaling
