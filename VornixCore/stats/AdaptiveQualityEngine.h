#pragma once
// Decides how one peer connection's outgoing screen video is cut back when the network or the
// processor cannot keep up, and how it is restored: a scale ladder per quality mode, frame-rate
// steps, hysteresis counters, a budget of ICE restarts and the judging of each restart's
// outcome. Pure bookkeeping; the peer-connection client applies the actions. Main thread only.
#include "VornixCore/stats/ICERestartOutcome.h"
#include "VornixCore/stats/VideoQuality.h"

#include <QDateTime>

#include <array>
#include <optional>
#include <vector>

namespace vornix::stats {

// One step of a scale ladder.
struct ScaleConfig {
    double scaleDownBy; // divisor of the captured resolution (1.0 = native)
    int maxBitrate;     // bits per second
    int minBitrate;     // bits per second
    int maxFps;
    const char* label;
};

struct AdaptationAction {
    enum class Kind {
        scaleDown,     // level, label of the new step
        scaleUp,       // level, label
        reduceFps,     // fps: the quality frame-rate step at the new level (sharp mode)
        restoreFps,    // fps
        reduceCpuFps,  // fps: the effective CPU frame rate after the change
        restoreCpuFps, // fps
        none,
        restartICE,
        iceRestartExhausted,
    };

    Kind kind = Kind::none;
    int level = 0; // scaleDown, scaleUp
    QString label; // scaleDown, scaleUp
    int fps = 0;   // the four frame-rate cases

    static AdaptationAction scaleDown(int level, QString label)
    {
        return {Kind::scaleDown, level, std::move(label), 0};
    }
    static AdaptationAction scaleUp(int level, QString label) { return {Kind::scaleUp, level, std::move(label), 0}; }
    static AdaptationAction reduceFps(int fps) { return {Kind::reduceFps, 0, {}, fps}; }
    static AdaptationAction restoreFps(int fps) { return {Kind::restoreFps, 0, {}, fps}; }
    static AdaptationAction reduceCpuFps(int fps) { return {Kind::reduceCpuFps, 0, {}, fps}; }
    static AdaptationAction restoreCpuFps(int fps) { return {Kind::restoreCpuFps, 0, {}, fps}; }
    static AdaptationAction noAction() { return {}; }
    static AdaptationAction of(Kind kind) { return {kind, 0, {}, 0}; }

    // The action's name in the adaptation session event ("scale_down", ...); none for `none`
    // and `restartICE`, which the client records differently.
    std::optional<QString> eventName() const;
    // "loss=5.2% rtt=310ms" (0 for an absent figure): the reason text of a degradation.
    static QString reasonText(std::optional<double> rttSeconds, std::optional<double> lossPercent);

    bool operator==(const AdaptationAction&) const = default;
};

class AdaptiveQualityEngine {
public:
    static constexpr std::array<ScaleConfig, 3> sharpScaleConfigs{{
        {1.0, 12000000, 2000000, 30, "native"},
        {1.5, 8000000, 1500000, 24, "960p"},
        {2.0, 5000000, 1000000, 20, "720p"},
    }};
    static constexpr std::array<ScaleConfig, 3> fluidScaleConfigs{{
        {1.0, 8000000, 500000, 30, "native"},
        {1.5, 5000000, 400000, 24, "960p"},
        {2.0, 3000000, 300000, 20, "720p"},
    }};
    // Index = level; level 0 means no cap from that table.
    static constexpr std::array<int, 4> qualityFpsSteps{30, 20, 15, 10};
    static constexpr std::array<int, 4> sharpCpuFpsSteps{30, 20, 15, 10};
    static constexpr std::array<int, 4> fluidCpuFpsSteps{30, 20, 15, 10};

    static constexpr double degradedLossPercent = 5.0;
    static constexpr double degradedRttSeconds = 0.3;
    static constexpr int degradedPollsToAct = 3;
    static constexpr int healthyPollsToAct = 6;
    static constexpr int bottomedOutPollsToRestart = 6;
    static constexpr int maxICERestarts = 2;
    static constexpr double minSecondsBetweenRestarts = 120.0;

    struct PostRestartPoll {
        std::optional<double> loss;
        std::optional<double> rtt;
    };

    AdaptiveQualityEngine(VideoQualityMode qualityMode, int sourceWidth);

    // Once per video section of the poll, only while the connection is relayed.
    AdaptationAction evaluateQuality(std::optional<double> rtt, std::optional<double> loss, bool bandwidthLimited,
                                     const QDateTime& now);
    // Once per video section on every connection.
    AdaptationAction evaluateCpu(bool cpuLimited);

    // The frame-rate cap to apply now: the ladder step's maximum, lowered by the CPU and
    // quality steps in force.
    int effectiveFps() const;
    // The starting scale level when the path turns relayed.
    int initialRelayScaleLevel(int rememberedLevel) const;

    const ScaleConfig& currentScaleConfig() const;
    const std::array<ScaleConfig, 3>& ladder() const;

    VideoQualityMode qualityMode() const { return m_qualityMode; }
    int sourceWidth() const { return m_sourceWidth; }
    int currentScaleLevel() const { return m_currentScaleLevel; }
    // The client stores the relayed starting level here, and 0 when the path turns direct.
    void setCurrentScaleLevel(int level);
    int iceRestartCount() const { return m_iceRestartCount; }

    // The relay-state commit starts a new path: the degraded, healthy and bottomed-out counts begin again.
    void resetPollCounts()
    {
        m_degradedPollCount = 0;
        m_healthyPollCount = 0;
        m_bottomedOutPollCount = 0;
    }
    // A direct path drops the quality frame-rate step (the CPU step stays).
    void resetQualityFpsLevel() { m_currentQualityFpsLevel = 0; }
    // Set by the client when it carries out a restart: judging starts from these conditions.
    void beginRestartJudging(const QualitySnapshot& before);
    // The judged outcome of the last restart, handed over once (the field is cleared).
    std::optional<ICERestartOutcome> takePendingOutcome();

private:
    AdaptationAction requestICERestart(const QDateTime& now);
    void processPostRestartPoll(std::optional<double> loss, std::optional<double> rtt);
    bool isPostRestartStable() const;
    void evaluateRestartOutcome(std::optional<double> loss, std::optional<double> rtt);
    int effectiveCpuFps() const;
    const std::array<int, 4>& cpuFpsSteps() const;
    int bottomLevel() const { return static_cast<int>(ladder().size()) - 1; }

    VideoQualityMode m_qualityMode;
    int m_sourceWidth;
    int m_currentScaleLevel = 0;
    int m_degradedPollCount = 0;
    int m_healthyPollCount = 0;
    int m_bottomedOutPollCount = 0;
    int m_currentQualityFpsLevel = 0;
    int m_currentCpuFpsLevel = 0;
    int m_cpuLimitedPollCount = 0;
    int m_cpuHealthyPollCount = 0;
    int m_iceRestartCount = 0;
    std::optional<QDateTime> m_lastICERestartAt;
    bool m_iceRestartExhausted = false;
    std::optional<QualitySnapshot> m_preRestartSnapshot;
    std::vector<PostRestartPoll> m_postRestartPolls;
    std::optional<ICERestartOutcome> m_pendingOutcome;
};

} // namespace vornix::stats
