/*
 * Keeps everything the tray shows in one StatusIndicatorState and reports changes through a single
 * signal. Each update copies the current state, edits its own fields and passes the copy to set(),
 * which drops copies that change nothing. Call-state changes drive the pulse, the badge and the
 * mute item together, while connection and mute updates arrive separately. The pulse timer feeds
 * its steps through the same path, so a listener only has to reread state() on changed().
 */
#include "VornixAppCore/shell/StatusIndicators.h"

namespace vornix::shell {

using callflow::CallState;

StatusIndicators::StatusIndicators(platform::Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

void StatusIndicators::set(const StatusIndicatorState& next)
{
    if (next == m_state)
        return;
    // The new state is stored before the signal, so a slot that calls state() already sees it.
    m_state = next;
    emit changed();
}

void StatusIndicators::updateConnectionAppearance(bool isAuthenticated, bool isSignalingSubscribed,
                                                  const QString& appDisplayName)
{
    StatusIndicatorState next = m_state;
    next.looksDisabled = isAuthenticated && !isSignalingSubscribed;
    next.toolTip = next.looksDisabled ? appDisplayName + QStringLiteral(" \u2014 Not connected") : QString();
    set(next);
}

CallStateEffects StatusIndicators::updateIconForCallState(const CallState& state, bool hasMissedCall)
{
    // The previous state has to be read before it is overwritten, because the connecting case
    // below depends on it.
    const CallState previous = m_lastCallState;
    m_lastCallState = state;
    CallStateEffects effects;
    switch (state.kind()) {
    case CallState::Kind::inviting:
    case CallState::Kind::ringing:
        startPulse();
        updateMissedCallBadge(hasMissedCall);
        break;
    case CallState::Kind::connecting:
        startPulse();
        updateMissedCallBadge(hasMissedCall);
        effects.openPanelWithoutActivating = previous.isRinging();
        break;
    case CallState::Kind::connected: {
        stopPulse();
        updateMissedCallBadge(hasMissedCall);
        // The copy is taken after stopPulse() and updateMissedCallBadge(); an earlier copy would
        // write their old alpha and dot back.
        StatusIndicatorState next = m_state;
        next.muteItemShown = true;
        set(next);
        break;
    }
    case CallState::Kind::idle:
    case CallState::Kind::ended: {
        stopPulse();
        updateMissedCallBadge(hasMissedCall);
        StatusIndicatorState next = m_state;
        // Only the item's visibility changes here; the muted flag keeps its value until
        // updateMuteIcon() is called.
        next.muteItemShown = false;
        set(next);
        effects.closeStatsUI = true;
        break;
    }
    }
    return effects;
}

void StatusIndicators::updateMissedCallBadge(bool hasMissedCall)
{
    StatusIndicatorState next = m_state;
    next.missedCallDot = hasMissedCall;
    set(next);
}

void StatusIndicators::updateMuteIcon(bool muted)
{
    StatusIndicatorState next = m_state;
    next.muted = muted;
    set(next);
}

void StatusIndicators::startPulse()
{
    // Going from inviting or ringing to connecting keeps the running pulse, so the icon doesn't
    // jump back to full alpha.
    if (m_pulseTimer.isActive())
        return;
    m_pulseDirection = -1.0;
    StatusIndicatorState next = m_state;
    next.iconAlpha = 1.0;
    next.pulsing = true;
    set(next);
    m_pulseTimer = m_clock.repeating(
        platform::fromSeconds(pulseInterval), [this] { pulseStep(); }, this);
}

void StatusIndicators::pulseStep()
{
    StatusIndicatorState next = m_state;
    // From 1.0, fourteen steps of 1/21 give about 0.333 and the fifteenth about 0.286, which is
    // clamped to 0.3. The way up takes fifteen more, so a full cycle is thirty ticks, about one
    // second.
    next.iconAlpha += m_pulseDirection * pulseStepSize;
    // Compared with a little slack so that fifteen steps reach the floor and fifteen the top.
    if (next.iconAlpha <= pulseFloor + 1e-9) {
        next.iconAlpha = pulseFloor;
        m_pulseDirection = 1.0;
    } else if (next.iconAlpha >= 1.0 - 1e-9) {
        next.iconAlpha = 1.0;
        m_pulseDirection = -1.0;
    }
    set(next);
}

void StatusIndicators::stopPulse()
{
    // The timer goes first, since a later tick would dim the restored icon again.
    m_pulseTimer.cancel();
    StatusIndicatorState next = m_state;
    next.iconAlpha = 1.0;
    next.pulsing = false;
    set(next);
}

QString StatusIndicators::muteDescription() const
{
    return m_state.muted ? QStringLiteral("Muted") : QStringLiteral("Unmuted");
}

} // namespace vornix::shell
