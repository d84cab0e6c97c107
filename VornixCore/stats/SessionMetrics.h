#pragma once
// The call metrics of one peer connection: kept by its peer-connection client from set-up to
// close, summarised in one log line when it closes, and reported to the account service at the
// end of the call. A plain value; copy it to hand it to another thread.
#include "VornixCore/stats/ICEFailureReason.h"
#include "VornixCore/stats/ICERestartOutcome.h"

#include <QDateTime>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace vornix::stats {

struct SessionMetrics {
    bool isRelayed = false;                     // the selected pair goes through a relay server
    std::optional<QDateTime> connectedAt;       // when the connection became connected
    std::optional<QDateTime> closedAt;          // when the client was closed
    std::vector<std::int64_t> bytesSentSamples; // cumulative bytes sent, one per video section of the poll
    std::vector<std::int64_t> bytesReceivedSamples;
    QString bundleDiagnosis = QStringLiteral("ok"); // "ok", "no_transport_stats" or the separate transports
    int transportCount = 0;
    QMap<QString, int> candidateTypes; // gathered local candidates per type
    int connectTimeMs = 0;             // set-up to connected
    int firstFrameTimeMs = 0;          // until the first remote frame was rendered
    bool iceFailed = false;
    std::optional<ICEFailureReason> iceFailureReason;
    int peakScaleLevel = 0;
    int iceRestartCount = 0;
    std::vector<ICERestartOutcome> iceRestartOutcomes; // one per judged restart, oldest first
    int featureFlags = 0;                              // the call's feature-flag bits, copied in at report time
    QString callRole;                                  // "host" or "viewer"
    bool syntheticCapture = false;
    bool accessibilityGranted = true;
    QString macosVersion; // the operating system's version text at report time

    // Derived values at `now` (the caller's clock).
    double callDuration(const QDateTime& now) const; // seconds; 0 without connectedAt
    std::int64_t totalBytesSent() const;             // last sample, 0 when none
    std::int64_t totalBytesReceived() const;
    std::int64_t totalBytes() const;
    std::int64_t avgBitrateBps(const QDateTime& now) const; // totalBytes × 8 ÷ callDuration, truncated
    double estimatedGBRelayed() const;                      // totalBytes ÷ 2^30 when relayed, else 0

    // "duration=3m7s relay=false avg=1.2Mbps sent=25.3MB recv=1.1MB relayedGB=0.000 bundle=ok transports=1
    // connect=842ms"
    QString summary(const QDateTime& now) const;

    bool operator==(const SessionMetrics&) const = default;
};

// A committed change between a relayed and a direct path, from the peer-connection client to the
// session controller.
struct ConnectionTypeChange {
    bool isRelayed = false;
    QString reason; // "initial" for the first selected pair, "candidate_pair_changed" afterwards
    QString localType;
    QString remoteType;
    QString protocol_;
    QString remoteAddress;
    int appliedMaxBitrate = 0; // bits per second, the sending cap applied for the new path
    int appliedMaxFps = 0;

    bool operator==(const ConnectionTypeChange&) const = default;
};

} // namespace vornix::stats
