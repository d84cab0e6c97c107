/*
 * Grades a connection and supplies the overlay's texts and flags, purely from the arguments or the
 * phase's own fields. Both grading overloads end in the same thresholds, since the one for signals
 * only forwards its interval loss and round trip. The overlay methods switch on the kind, and the
 * failure text also on the reason. They start no timer and change no phase; a caller asks the
 * flags before it moves a phase on.
 */
#include "VornixCore/stats/ConnectionQuality.h"

namespace vornix::stats {

int filledBars(ConnectionQuality quality)
{
    switch (quality) {
    case ConnectionQuality::good: return 4;
    case ConnectionQuality::fair: return 2;
    case ConnectionQuality::poor: return 1;
    }
    // Only a value outside the enumeration gets here, and it shows as the lowest grade.
    return 1;
}

ConnectionQuality connectionQualityFrom(const QualitySignals& qualitySignals)
{
    return connectionQualityFrom(qualitySignals.lineLoss, qualitySignals.rtt);
}

ConnectionQuality connectionQualityFrom(std::optional<double> lossPercent, std::optional<double> rttSeconds)
{
    // An unknown loss counts as 0 %, so the round trip alone decides; with neither figure the
    // grade is good.
    const double loss = lossPercent.value_or(0.0);
    // One bad figure is enough for poor, whereas good needs both to pass: 1 % loss with 0.2 s
    // fails both tests and ends as fair.
    if (loss >= 5.0 || (rttSeconds && *rttSeconds >= 0.3)) {
        return ConnectionQuality::poor;
    }
    if (loss < 2.0 && (!rttSeconds || *rttSeconds < 0.15)) {
        return ConnectionQuality::good;
    }
    return ConnectionQuality::fair;
}

ConnectionStatusOverlayPhase::Microcopy ConnectionStatusOverlayPhase::microcopy() const
{
    const QString connecting = QStringLiteral("Connecting\u2026");
    switch (kind) {
    case Kind::connecting: return {connecting, QStringLiteral("Setting up a secure connection"), false};
    case Kind::connected: return {QStringLiteral("Connected"), QStringLiteral("Waiting for video\u2026"), false};
    case Kind::startingVideo: return {QStringLiteral("Connected"), QStringLiteral("Starting video\u2026"), false};
    case Kind::slow: return {connecting, QStringLiteral("Still working\u2026"), false};
    case Kind::verySlow: return {connecting, QStringLiteral("Network may be slow"), false};
    case Kind::waitingForScreen:
        return {QStringLiteral("Waiting for screen\u2026"), QStringLiteral("Host may need to grant access"), false};
    case Kind::failed: {
        const QString title = QStringLiteral("Couldn't connect");
        // An empty reason equals none of the values compared here, so it gets the general firewall
        // text, as allPairsFailed does.
        if (failureReason == ICEFailureReason::noHostCandidates) {
            return {title, QStringLiteral("Check your internet connection"), true};
        }
        if (failureReason == ICEFailureReason::noSrflxNoRelay || failureReason == ICEFailureReason::noSrflx
            || failureReason == ICEFailureReason::noRelay) {
            return {title, QStringLiteral("Your network may be blocking the connection"), true};
        }
        return {title, QStringLiteral("A firewall or network setting may be in the way"), true};
    }
    case Kind::reconnecting:
        return {QStringLiteral("Reconnecting\u2026"), QStringLiteral("Holding your session"), false};
    case Kind::backOnline: return {QStringLiteral("Back online"), QString(), false};
    case Kind::dismissed: return {QString(), QString(), false};
    }
    return {};
}

bool ConnectionStatusOverlayPhase::allowsSlowEscalation() const
{
    return kind == Kind::connecting;
}

bool ConnectionStatusOverlayPhase::allowsVerySlowEscalation() const
{
    // A phase already at slow may still move on to verySlow, but verySlow itself may not escalate
    // again.
    return kind == Kind::connecting || kind == Kind::slow;
}

bool ConnectionStatusOverlayPhase::allowsStartingVideoEscalation() const
{
    return kind == Kind::connected;
}

bool ConnectionStatusOverlayPhase::hidesSpinner() const
{
    return kind == Kind::failed || kind == Kind::backOnline || kind == Kind::dismissed;
}

} // namespace vornix::stats
