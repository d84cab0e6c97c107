#pragma once
// What the statistics poll, the live statistics and the network adaptation need of their
// peer-connection client. The client implements it; tests implement it with a few fields.
// Main thread, except requestStats's completion, which may arrive on any thread.
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/stats/AdaptiveQualityEngine.h"
#include "VornixCore/stats/PathSnapshot.h"
#include "VornixCore/stats/SessionMetrics.h"
#include "VornixCore/stats/StatEntry.h"
#include "VornixCore/stats/VideoQuality.h"

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vornix::media {

class SendBranchControl;

class PeerStatsHost {
public:
    virtual ~PeerStatsHost() = default;

    // --- The connection and its statistics ---
    // Which peer connection is current: 0 while there is none. A report that comes back after
    // the number changed belongs to a connection that was closed or replaced.
    virtual std::uint64_t connectionGeneration() const = 0;
    // Asks the current connection for one report (already adapted: the parser's names). `done`
    // gets the entries and the report's own time in milliseconds; it may run on any thread and
    // is called exactly once (with no entries when the connection went away meanwhile).
    virtual void requestStats(std::function<void(stats::StatReport entries, double reportTimeMs)> done) = 0;

    // --- The lines ---
    // The screen line's negotiated mid; none or empty while not negotiated.
    virtual std::optional<QString> screenMid() const = 0;
    // Track ids of the local screen track and of the received screen track, when present.
    virtual QSet<QString> screenTrackIds() const { return {}; }

    // --- Client state read by the poll and the adaptation ---
    virtual bool isRelayed() const = 0;
    virtual bool isInMotionMode() const { return false; }
    virtual stats::VideoQualityMode qualityMode() const = 0;
    virtual stats::PreferredCodec preferredCodec() const = 0;
    virtual bool autoCodecSwitching() const { return false; }
    virtual int sourceWidth() const = 0;  // pixels of the frames being pushed, 0 before any
    virtual int sourceHeight() const = 0;
    virtual std::optional<stats::PathSnapshot> currentPath() const { return std::nullopt; }
    virtual stats::AdaptiveQualityEngine& qualityEngine() = 0;
    virtual stats::SessionMetrics& metrics() = 0;
    virtual std::shared_ptr<events::SessionEventSink> eventSink() const = 0;
    // The screen sender's encoding, or null while there is no screen sender.
    virtual SendBranchControl* screenSender() = 0;

    // Connection timeline and diagnostics, for the live statistics.
    virtual std::optional<QDateTime> setupStartedAt() const { return std::nullopt; }
    virtual std::optional<QDateTime> iceConnectedAt() const { return std::nullopt; }
    virtual std::optional<QDateTime> firstFrameAt() const { return std::nullopt; }
    virtual QMap<QString, int> candidateTypeCounts() const { return {}; }
    virtual std::optional<QString> bundleStatusString() const { return std::nullopt; }

    // --- Work the poll asks of the client (empty defaults) ---
    virtual void checkCandidatePair(const stats::StatReport& /*entries*/, bool /*verbose*/) {}
    // Returns and clears the request to log the BUNDLE and transport status at the next video section.
    virtual bool takePendingBundleCheck() { return false; }
    virtual void logBundleAndTransportStatus() {}
    virtual void setPreferredCodec(stats::PreferredCodec /*codec*/) {}

    // --- Reports to the session controller (empty defaults) ---
    virtual void didReduceQuality() {}
    virtual void didRequestCaptureFpsChange(int /*fps*/) {}
    // The engine granted an ICE restart; here the connection is re-created and negotiated afresh.
    virtual void didRequestICERestart() {}
    virtual void didDetectPoorConnection() {}
};

} // namespace vornix::media
