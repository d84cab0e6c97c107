/*
 * Formats a selected candidate pair for reading and classifies the difference between two such
 * snapshots. The classification tests the cheapest proof of sameness first, the pair id, then
 * relay mode, protocol and remote address.
 */
#include "VornixCore/stats/PathSnapshot.h"

namespace vornix::stats {

QString PathSnapshot::description() const
{
    return (isRelayed ? QStringLiteral("RELAY") : QStringLiteral("P2P")) + QLatin1Char(' ') + proto
           + QStringLiteral(" local=") + localType + QStringLiteral(" remote=") + remoteType + QStringLiteral(" addr=")
           + remoteAddress + QStringLiteral(" pair=") + candidatePairId;
}

PathChangeType classifyPathChange(const std::optional<PathSnapshot>& before, const std::optional<PathSnapshot>& after)
{
    if (!before || !after) {
        return PathChangeType::unknown;
    }
    if (before->candidatePairId == after->candidatePairId) {
        return PathChangeType::samePath;
    }
    const bool sameProto = before->proto == after->proto;
    // A relay switch is decided without looking at the address: relayed udp to direct udp is
    // modeChange even when the address differs too.
    if (before->isRelayed != after->isRelayed) {
        return sameProto ? PathChangeType::modeChange : PathChangeType::fullChange;
    }
    const bool sameAddress = before->remoteAddress == after->remoteAddress;
    if (sameProto) {
        // A new pair id alone is not a change: CP1 to CP2 with equal mode, protocol and address
        // still gives samePath.
        return sameAddress ? PathChangeType::samePath : PathChangeType::serverChange;
    }
    return sameAddress ? PathChangeType::transportChange : PathChangeType::fullChange;
}

} // namespace vornix::stats
