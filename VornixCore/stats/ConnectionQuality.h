#pragma once
// The graded quality of one peer connection, and the phases of the viewer's connection-status
// overlay with their texts and timer flags.
#include "VornixCore/stats/DetailedStats.h"
#include "VornixCore/stats/ICEFailureReason.h"

#include <cstddef>
#include <optional>

namespace vornix::stats {

enum class ConnectionQuality {
    good, // "good", 4 bars
    fair, // "fair", 2 bars
    poor, // "poor", 1 bar
};

QString rawValue(ConnectionQuality quality);
template <>
std::optional<ConnectionQuality> fromRawValue<ConnectionQuality>(QStringView text);
int filledBars(ConnectionQuality quality);

// The grade of one poll: poor at ≥ 5 % loss or ≥ 0.3 s round trip, good under 2 % and under
// 0.15 s (or no round trip), fair between. the signals grade on the interval loss of the video
// lines (`lineLoss`), never on the cumulative `loss`.
ConnectionQuality connectionQualityFrom(const QualitySignals& qualitySignals);
ConnectionQuality connectionQualityFrom(std::optional<double> lossPercent, std::optional<double> rttSeconds);

struct ConnectionStatusOverlayPhase {
    enum class Kind {
        connecting,
        connected,
        startingVideo,
        slow,
        verySlow,
        waitingForScreen,
        failed, // carries the diagnosed reason when there is one
        reconnecting,
        backOnline,
        dismissed,
    };

    struct Microcopy {
        QString title;
        QString subtitle;
        bool showRetry = false;
        bool operator==(const Microcopy&) const = default;
    };

    Kind kind = Kind::connecting;
    std::optional<ICEFailureReason> failureReason; // only for `failed`

    static ConnectionStatusOverlayPhase failed(std::optional<ICEFailureReason> reason)
    {
        return {Kind::failed, reason};
    }
    static ConnectionStatusOverlayPhase of(Kind kind) { return {kind, std::nullopt}; }

    Microcopy microcopy() const;
    bool allowsSlowEscalation() const;          // connecting
    bool allowsVerySlowEscalation() const;      // connecting, slow
    bool allowsStartingVideoEscalation() const; // connected
    bool hidesSpinner() const;                  // failed, backOnline, dismissed

    bool operator==(const ConnectionStatusOverlayPhase&) const = default;
};

} // namespace vornix::stats

template <>
struct std::hash<vornix::stats::ConnectionStatusOverlayPhase> {
    std::size_t operator()(const vornix::stats::ConnectionStatusOverlayPhase& p) const noexcept
    {
        const int reason = p.failureReason ? static_cast<int>(*p.failureReason) : -1;
        return static_cast<std::size_t>(static_cast<int>(p.kind)) * 31u + static_cast<std::size_t>(reason + 1);
    }
};
