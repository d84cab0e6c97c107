#pragma once
// Conditions before and after an ICE restart, and the verdict on it.
#include "VornixCore/stats/PathSnapshot.h"

#include <optional>

namespace vornix::stats {

struct QualitySnapshot {
    std::optional<double> loss; // packet loss, percent
    std::optional<double> rtt;  // round-trip time, seconds
    int scaleLevel = 0;         // the resolution-scale level at that moment
    std::optional<PathSnapshot> path;

    bool operator==(const QualitySnapshot&) const = default;
};

struct ICERestartOutcome {
    enum class Classification {
        improved, // "improved"
        noChange, // "noChange"
        worse,    // "worse"
        pending,  // "pending"
    };

    QualitySnapshot before;               // taken when the restart was requested
    std::optional<QualitySnapshot> after; // none until judged
    Classification classification = Classification::pending;
    PathChangeType pathChange = PathChangeType::unknown;

    bool operator==(const ICERestartOutcome&) const = default;
};

QString rawValue(ICERestartOutcome::Classification classification);
template <>
std::optional<ICERestartOutcome::Classification> fromRawValue<ICERestartOutcome::Classification>(QStringView text);

} // namespace vornix::stats
