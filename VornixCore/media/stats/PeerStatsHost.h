#pragma once
// What the statistics poll, the live statistics and the network adaptation need of their
// peer-connection client, as six small roles. The client's collaborators each implement the role
// that is theirs (the connection lines answer for the reports, the path monitor for the path, the
// diagnostics for the timeline, the send profiles for the encoding choices and the screen line);
// a test implements the roles it needs with a few fields. PeerStatsHost gathers one of each.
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

// The connection and its statistics.
class StatsSource {
public:
    virtual ~StatsSource() = default;
    // Which peer connection is current: 0 while there is none. A report that comes back after
    // the number changed belongs to a connection that was closed or replaced.
    virtual std::uint64_t connectionGeneration() const = 0;
    // Asks the current connection for one report (already adapted: the parser's names). `done`
    // gets the entries and the report's own time in milliseconds; it may run on any thread and
    // is called exactly once (with no entries when the connection went away meanwhile).
    virtual void requestStats(std::function<void(stats::StatReport entries, double reportTimeMs)> done) = 0;
};

// The screen line: what is sent and received on it, and its sender.
class ScreenLine {
public:
    virtual ~ScreenLine() = default;
    // The screen line's negotiated mid; none or empty while not negotiated.
    virtual std::optional<QString> screenMid() const = 0;
    // Track ids of the local screen track and of the received screen track, when present.
    virtual QSet<QString> screenTrackIds() const { return {}; }
    virtual int sourceWidth() const = 0; // pixels of the frames being pushed, 0 before any
    virtual int sourceHeight() const = 0;
    // The screen sender's encoding, or null while there is no screen sender.
    virtual SendBranchControl* screenSender() = 0;
};

// The network path the connection runs over.
class PathState {
public:
    virtual ~PathState() = default;
    virtual bool isRelayed() const = 0;
    virtual std::optional<stats::PathSnapshot> currentPath() const { return std::nullopt; }
    // Reads the selected pair from a report (a line when it changed; `verbose` logs it anyway).
    virtual void checkCandidatePair(const stats::StatReport& /*entries*/, bool /*verbose*/) {}
};

// The connection's set-up timeline and transport diagnostics, for the live statistics.
class ConnectionTimeline {
public:
    virtual ~ConnectionTimeline() = default;
    virtual std::optional<QDateTime> setupStartedAt() const { return std::nullopt; }
    virtual std::optional<QDateTime> iceConnectedAt() const { return std::nullopt; }
    virtual std::optional<QDateTime> firstFrameAt() const { return std::nullopt; }
    virtual QMap<QString, int> candidateTypeCounts() const { return {}; }
    virtual std::optional<QString> bundleStatusString() const { return std::nullopt; }
    // Returns and clears the request to log the BUNDLE and transport status at the next video section.
    virtual bool takePendingBundleCheck() { return false; }
    virtual void logBundleAndTransportStatus() {}
};

// The encoding choices the poll reads and the codec switch changes.
class EncodingChoices {
public:
    virtual ~EncodingChoices() = default;
    virtual bool isInMotionMode() const { return false; }
    virtual stats::VideoQualityMode qualityMode() const = 0;
    virtual stats::PreferredCodec preferredCodec() const = 0;
    virtual bool autoCodecSwitching() const { return false; }
    virtual void setPreferredCodec(stats::PreferredCodec /*codec*/) {}
    virtual stats::AdaptiveQualityEngine& qualityEngine() = 0;
};

// Where the poll's findings go: the session's metrics and events, and the session controller.
class QualityReports {
public:
    virtual ~QualityReports() = default;
    virtual stats::SessionMetrics& metrics() = 0;
    virtual std::shared_ptr<events::SessionEventSink> eventSink() const = 0;
    virtual void didReduceQuality() {}
    virtual void didRequestCaptureFpsChange(int /*fps*/) {}
    // The engine granted an ICE restart; here the connection is re-created and negotiated afresh.
    virtual void didRequestICERestart() {}
    virtual void didDetectPoorConnection() {}
};

// One implementation of each role; they outlive the poll that holds them.
struct PeerStatsHost {
    StatsSource& source;
    ScreenLine& screen;
    PathState& path;
    ConnectionTimeline& timeline;
    EncodingChoices& choices;
    QualityReports& reports;
};

} // namespace vornix::media
