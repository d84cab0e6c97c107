#pragma once
// What the tray shows at a glance, as a model the tray draws and tests read: the icon pulses
// while a call is being set up or rings, a mute item exists while a call is connected, a red dot
// marks a missed call, and the icon looks disabled, with a tooltip, while a signed-in user's
// signalling connection is down. Main thread only; the pulse runs on the clock seam.
#include "Platform/Clock.h"
#include "VornixCore/callflow/CallState.h"

#include <QObject>
#include <QString>

namespace vornix::shell {

struct StatusIndicatorState {
    double iconAlpha = 1.0;
    bool pulsing = false;
    bool muteItemShown = false;
    bool muted = false;
    bool missedCallDot = false;
    bool looksDisabled = false;
    QString toolTip; // empty: none

    bool operator==(const StatusIndicatorState&) const = default;
};

// What a call-state change asks of the controller beyond the indicators.
struct CallStateEffects {
    bool openPanelWithoutActivating = false; // an incoming call was just accepted
    bool closeStatsUI = false;               // the call is over
};

class StatusIndicators final : public QObject {
    Q_OBJECT
public:
    static constexpr double pulseInterval = 1.0 / 30.0;
    static constexpr double pulseStepSize = 1.0 / 21.0;
    static constexpr double pulseFloor = 0.3;

    explicit StatusIndicators(platform::Clock& clock = platform::Clock::system(), QObject* parent = nullptr);

    const StatusIndicatorState& state() const { return m_state; }

    // The not-connected look: only a signed-in user whose signalling is absent or unsubscribed.
    void updateConnectionAppearance(bool isAuthenticated, bool isSignalingSubscribed, const QString& appDisplayName);
    CallStateEffects updateIconForCallState(const callflow::CallState& state, bool hasMissedCall);
    void updateMissedCallBadge(bool hasMissedCall);
    void updateMuteIcon(bool muted);

    void startPulse();
    void pulseStep();
    void stopPulse();

    // The mute item's symbol and its accessible description.
    QString muteDescription() const;

signals:
    void changed();

private:
    void set(const StatusIndicatorState& next);

    platform::Clock& m_clock;
    platform::Timer m_pulseTimer;
    double m_pulseDirection = -1.0;
    callflow::CallState m_lastCallState = callflow::CallState::idle();
    StatusIndicatorState m_state;
};

} // namespace vornix::shell
