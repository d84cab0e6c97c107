#pragma once
// The statistics poll of one peer connection: once a second it asks for a report and, on the main
// thread, samples the audio; at most every 4.5 s it also runs the video section (figures, quality
// limitation and codec events, the automatic codec switch, the video-health log, the quality
// engine's feed while relayed and its CPU feed always, the byte counters and the quality grade).
// Also answers the on-demand live statistics. Owned by the client; main thread only, except the
// report completions, which hop to the main thread and do nothing once the poll is gone.
#include "Platform/Clock.h"
#include "VornixCore/events/SnapshotData.h"
#include "VornixCore/media/stats/NetworkAdaptation.h"
#include "VornixCore/media/stats/PeerStatsHost.h"
#include "VornixCore/stats/AudioIntervalSampler.h"
#include "VornixCore/stats/ConnectionQuality.h"
#include "VornixCore/stats/DetailedStats.h"
#include "VornixCore/stats/LatencyTracker.h"
#include "VornixCore/stats/LiveStats.h"
#include "VornixCore/stats/StatsParser.h"

#include <functional>
#include <memory>
#include <optional>

namespace vornix::media {

class StatsPoll {
public:
    static constexpr int kTickMs = 1000;
    static constexpr double kVideoSectionSeconds = 4.5;

    explicit StatsPoll(PeerStatsHost host, platform::Clock& clock = platform::Clock::system());
    ~StatsPoll();
    StatsPoll(const StatsPoll&) = delete;
    StatsPoll& operator=(const StatsPoll&) = delete;

    // Starts the 1 s timer (first tick one second from now); nothing when it runs already.
    void start();
    // Stops the timer and resets the samplers; the first poll after a restart runs the video section.
    void stop();
    bool isRunning() const { return m_timer.isActive(); }

    // One tick: asks the host for a report; the poll body runs on the main thread when it arrives.
    void tick();
    // The poll body over one report. `generation` is the connection the report was asked of,
    // `startUptime` the tick's start time.
    void processReport(const stats::StatReport& entries, double reportTimeMs, std::uint64_t generation,
                       double startUptime);

    // The display figures of a fresh report; `completion` always runs on the main thread, with
    // every text "—" when there is no connection or the poll is gone by the time the report arrives.
    void fetchLiveStats(std::function<void(const stats::LiveStats&)> completion);

    void logVideoHealth(const stats::DetailedStats& detailed, const stats::QualitySignals& qsig,
                        const stats::StatReport& entries, const stats::StatsParser& parser);
    stats::StatsParser makeStatsParser();

    NetworkAdaptation& adaptation() { return m_adaptation; }
    void resetAutoCodecCounters()
    {
        m_lowFpsCount = 0;
        m_highFpsCount = 0;
    }

    // Read through the client protocol.
    std::shared_ptr<const stats::DetailedStats> latestDetailedStats() const { return m_latestDetailedStats; }
    const std::optional<events::AudioSnapshotData>& latestAudioSnapshot() const { return m_latestAudioSnapshot; }
    stats::ConnectionQuality connectionQuality() const { return m_connectionQuality; }

    // Whether the video-health line is written at the n-th video section (1-based).
    static bool isHealthLogDue(int n);

private:
    void record(events::SessionEventKind event);
    void runVideoSection(const stats::StatReport& entries, const stats::StatsParser& parser, double startUptime);
    void evaluateAutoCodec(const stats::DetailedStats& detailed);
    stats::LiveStats buildLiveStats(const stats::StatReport& entries);
    double uptime() const;
    QDateTime now() const;

    PeerStatsHost m_host;
    platform::Clock& m_clock;
    NetworkAdaptation m_adaptation;
    // Statistics completions hold this weakly and act only on the main thread, where the poll dies
    // with its client: a held token there means the poll is still there.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
    platform::Timer m_timer; // main thread

    // Poll state.
    int m_statsPollCount = 0;
    std::optional<double> m_lastVideoStatsUptime;
    std::shared_ptr<const stats::DetailedStats> m_latestDetailedStats;
    std::optional<events::AudioSnapshotData> m_latestAudioSnapshot;
    stats::AudioIntervalSampler m_audioIntervalSampler;
    stats::VideoLineLossSampler m_videoLineLoss;
    stats::ScreenLineWatch m_screenLineWatch;
    QString m_previousEncoderLimit = QStringLiteral("none");
    std::optional<QString> m_previousCodec;
    std::optional<QString> m_previousEncoderImpl;
    bool m_autoCodecSwitched = false;
    int m_lowFpsCount = 0;
    int m_highFpsCount = 0;
    std::int64_t m_prevAutoCodecFrames = 0;
    double m_prevAutoCodecEncodeTime = 0;
    stats::ConnectionQuality m_previousConnectionQuality = stats::ConnectionQuality::good;
    stats::ConnectionQuality m_connectionQuality = stats::ConnectionQuality::good;
    bool m_didWarnNoScreenMid = false;

    // Live statistics.
    std::int64_t m_prevBytesSent = 0;
    std::int64_t m_prevBytesReceived = 0;
    std::optional<QDateTime> m_prevStatsTimestamp;
    stats::LatencyTracker m_latencyTracker;

    // Video health.
    std::int64_t m_healthPrevBytesSent = 0;
    std::int64_t m_healthPrevBytesReceived = 0;
    std::optional<QDateTime> m_healthPrevTimestamp;
    stats::LatencyTracker m_healthLatencyTracker;
};

} // namespace vornix::media
