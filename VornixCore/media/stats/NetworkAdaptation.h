#pragma once
// The client's side of the adaptive quality engine: carries out each AdaptationAction on the
// screen sender (scale step, bitrate bounds, frame-rate cap), tells the session controller through
// the host, records the session events and metrics, and remembers across calls the scale level a
// relayed connection needed. Main thread only.
#include "VornixCore/media/stats/PeerStatsHost.h"
#include "VornixCore/media/stats/SendBranchControl.h"

namespace vornix::media {

// The relayed scale level remembered across calls, in the standard user defaults.
struct RelayScaleMemory {
    static QString levelKey() { return QStringLiteral("vornix.relay.scaleLevel"); }
    static QString sourceWidthKey() { return QStringLiteral("vornix.relay.scaleSourceWidth"); }

    // Writes the level and the source width, only for a relayed connection with a known width.
    static void save(int level, int sourceWidth, bool isRelayed);
    // The remembered level when it belongs to a source of about this width (within a fifth of the
    // larger), else 0 (with a log line when a level was set for another display).
    static int remembered(int sourceWidth);
};

class NetworkAdaptation {
public:
    explicit NetworkAdaptation(PeerStatsHost host) : m_host(host) {}

    // Carries out one action, then reports a judged ICE-restart outcome if the engine has one.
    // `rtt` in seconds, `loss` in percent.
    void applyAdaptationAction(const stats::AdaptationAction& action, std::optional<double> rtt,
                               std::optional<double> loss);
    // Frame-rate cap of the screen encoding only.
    void applyFpsCap(int fps);
    // Writes the engine's current ladder step into the screen encoding and checks the read-back.
    void applyResolutionScale();
    // When the client commits its relay state: the engine's poll counts start again; a relayed
    // path starts at the remembered level (with the engine's floor), a direct one at level 0 with
    // no quality frame-rate step; the step is written. A direct path's caller applies its encoding
    // profile first.
    void commitRelayScale(bool relayed);

private:
    void record(events::SessionEventKind event);
    void requestICERestart(std::optional<double> rtt, std::optional<double> loss);
    void reportPendingOutcome();

    PeerStatsHost m_host;
    bool m_hasNotifiedQualityReduced = false;
};

} // namespace vornix::media
