#pragma once
// The current peer connection of one client and its three pre-negotiated lines (audio, screen,
// webcam), as the client's collaborators share them. The client builds, replaces and drops the
// connection; the others only read it. It answers the statistics poll's report requests. Main
// thread only, except requestStats's completion (any thread).
#include "VornixCore/media/PeerConnection.h"
#include "VornixCore/media/connection/RtpTransceiver.h"
#include "VornixCore/media/stats/PeerStatsHost.h"
#include "VornixCore/stats/StatEntry.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vornix::media {

struct ClientLines final : public StatsSource {
    std::shared_ptr<PeerConnection> connection;
    // Counts connections; events and reports of a replaced one carry an older number and are dropped.
    std::uint64_t generation = 0;
    std::shared_ptr<RtpTransceiver> audio;
    std::shared_ptr<RtpTransceiver> screen;
    std::shared_ptr<RtpTransceiver> webcam;

    // Asks the current connection for a report and runs `fn` with it on the main thread, unless
    // `alive` has expired by then or the connection was replaced or dropped meanwhile. `alive` is
    // the caller's token: it dies with the caller on the main thread, so a held token means these
    // lines are still there too.
    void withStats(std::weak_ptr<int> alive, std::function<void(const stats::StatReport& report)> fn);

    // --- StatsSource ---
    std::uint64_t connectionGeneration() const override { return connection ? generation : 0; }
    void requestStats(std::function<void(stats::StatReport entries, double reportTimeMs)> done) override;
};

} // namespace vornix::media
