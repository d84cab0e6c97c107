#pragma once
// The selected candidate pair at one moment, and how it changed across an ICE restart.
#include "VornixCore/stats/RawValue.h"

#include <QString>

#include <optional>

namespace vornix::stats {

struct PathSnapshot {
    bool isRelayed = false;
    QString localType;  // local candidate type: "host", "srflx", "relay", ...
    QString remoteType; // remote candidate type
    QString proto;      // "udp" or "tcp"
    QString remoteAddress;
    QString candidatePairId; // the statistics id of the selected pair

    // "RELAY udp local=relay remote=host addr=1.2.3.4 pair=CP1" ("P2P" when direct).
    QString description() const;

    bool operator==(const PathSnapshot&) const = default;
};

enum class PathChangeType {
    samePath,        // the same pair, or an equivalent one
    transportChange, // same relay mode and remote address, another protocol
    serverChange,    // same relay mode and protocol, another remote address
    modeChange,      // relayed changed to direct or back, same protocol
    fullChange,      // several of these changed together
    unknown,         // a snapshot is missing
};

QString rawValue(PathChangeType type);
template <>
std::optional<PathChangeType> fromRawValue<PathChangeType>(QStringView text);

// How the path changed from `before` to `after`; candidate types are not compared.
PathChangeType classifyPathChange(const std::optional<PathSnapshot>& before, const std::optional<PathSnapshot>& after);

} // namespace vornix::stats
