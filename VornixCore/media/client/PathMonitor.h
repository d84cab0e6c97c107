#pragma once
// The network path of one client: reads the selected candidate pair from statistics reports,
// writes the pair line when it changes, and believes a relayed/direct change only after the
// hysteresis agrees; a believed change is committed (the screen line's profile through the
// caller's hook, the session metrics, the line and event, the delegate). Main thread only.
#include "VornixCore/media/RelayPolicy.h"
#include "VornixCore/media/client/ClientContext.h"
#include "VornixCore/media/client/ClientLines.h"
#include "VornixCore/media/stats/PeerStatsHost.h"

#include <functional>
#include <optional>

namespace vornix::media {

class PathMonitor final : public PathState {
public:
    // Puts the screen line's encoding in step with a committed relayed (or direct) path.
    using ApplyRelayProfile = std::function<void(bool relayed)>;

    PathMonitor(ClientContext& context, ClientLines& lines, ApplyRelayProfile applyProfile);
    PathMonitor(const PathMonitor&) = delete;
    PathMonitor& operator=(const PathMonitor&) = delete;

    // Asks the connection for a report and checks its pair (verbose: the first check after connecting).
    void checkNow(bool verbose);

    // --- PathState ---
    bool isRelayed() const override { return m_isRelayed; }
    std::optional<stats::PathSnapshot> currentPath() const override { return m_currentPath; }
    void checkCandidatePair(const stats::StatReport& report, bool verbose) override;

private:
    void commitRelayState(bool relayed, const QString& reason, const QString& localType, const QString& remoteType,
                          const QString& proto, const QString& addr);

    ClientContext& m_context;
    ClientLines& m_lines;
    ApplyRelayProfile m_applyProfile;

    bool m_isRelayed = false;
    std::optional<stats::PathSnapshot> m_currentPath;
    RelayPairLog m_relayPairLog;
    RelayHysteresis m_relayHysteresis{3};

    // Report hops hold this weakly and check it on the main thread, where the client dies.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::media
