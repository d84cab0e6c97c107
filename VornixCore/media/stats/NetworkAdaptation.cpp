/*
 * Carries out what the quality engine decides on the screen's send branch. An action becomes a new
 * encoding, a frame rate cap or a request for an ICE restart, and is then logged and recorded as a
 * session event. The engine, reached through m_host, holds the scale level, so it must already
 * stand at the new level when a scale action arrives: the encoding is read from the engine, not
 * from the action. commitRelayScale sets the starting level for a relayed or direct path, and a
 * small stored memory carries the relay level between runs.
 */
#include "VornixCore/media/stats/NetworkAdaptation.h"
#include "Platform/Log.h"

#include "Platform/UserDefaults.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vornix::media {

using stats::AdaptationAction;
namespace kinds = events::kinds;

namespace {

// The factor converts the unit before printing: 0.25 s with "%.0fms" and 1000 gives "250ms". A
// missing value prints as "?".
QString optionalFormat(std::optional<double> value, const char* format, double factor = 1.0)
{
    return value ? QString::asprintf(format, *value * factor) : QStringLiteral("?");
}

// The factor as a short number: 1, 1.5, 2.
QString factorText(double factor)
{
    return QString::number(factor, 'g', 6);
}

} // namespace

// Levels reached on a direct path are not stored, so they leave the last relay level in place.
// Level 0 is stored like the others and reads back as nothing remembered, which is how a full
// recovery on a relay clears the memory. The width goes with the level because remembered()
// accepts the level only for a display of similar width.
void RelayScaleMemory::save(int level, int sourceWidth, bool isRelayed)
{
    if (sourceWidth < 1 || !isRelayed) {
        return;
    }
    auto& defaults = platform::UserDefaults::standard();
    defaults.setInteger(levelKey(), level);
    defaults.setInteger(sourceWidthKey(), sourceWidth);
}

int RelayScaleMemory::remembered(int sourceWidth)
{
    const auto& defaults = platform::UserDefaults::standard();
    const qint64 width = defaults.integerValue(sourceWidthKey(), 0);
    const qint64 level = defaults.integerValue(levelKey(), 0);
    if (width < 1 || level < 1) {
        return 0;
    }
    // The widths may differ by a fifth of the larger one, in whole pixels. With 1920 stored, 2400
    // passes (480 apart, limit 480) and 2560 does not (640 apart, limit 512).
    if (std::llabs(static_cast<long long>(sourceWidth) - width) <= std::max<qint64>(sourceWidth, width) / 5) {
        // A stored level 4 comes back as 2, so the memory alone never asks for a deeper level.
        return static_cast<int>(std::min<qint64>(level, 2));
    }
    platform::Log::print(
        QStringLiteral("[WebRTC] Ignoring remembered scale level %1 \u2014 display changed (%2 \u2192 %3)")
            .arg(level)
            .arg(width)
            .arg(sourceWidth));
    return 0;
}

// Without a sink the event is dropped, and only the caller's log line tells of it.
void NetworkAdaptation::record(events::SessionEventKind event)
{
    if (auto sink = m_host.reports.eventSink()) {
        sink->log(std::move(event));
    }
}

// `rtt` is in seconds and `loss` in percent. Kinds that record an event here dereference
// action.eventName(), so a new kind handled the same way needs a name. The number in the event is
// a level for the scale kinds and a frame rate for the fps kinds.
void NetworkAdaptation::applyAdaptationAction(const AdaptationAction& action, std::optional<double> rtt,
                                              std::optional<double> loss)
{
    auto& engine = m_host.choices.qualityEngine();
    const QString reason = AdaptationAction::reasonText(rtt, loss);
    const auto& step = engine.currentScaleConfig();
    // Whole megabits by integer division: 2500000 shows as 2.
    const QString mbps = QString::number(step.maxBitrate / 1000000);

    switch (action.kind) {
    case AdaptationAction::Kind::scaleDown: {
        applyResolutionScale();
        RelayScaleMemory::save(engine.currentScaleLevel(), m_host.screen.sourceWidth(), m_host.path.isRelayed());
        auto& metrics = m_host.reports.metrics();
        metrics.peakScaleLevel = std::max(metrics.peakScaleLevel, action.level);
        platform::Log::print(QStringLiteral("[WebRTC] Quality degraded (") + reason
                             + QStringLiteral(") \u2014 scaled to ") + action.label + QStringLiteral(": ") + mbps
                             + QStringLiteral("Mbps/") + QString::number(step.maxFps) + QStringLiteral("fps"));
        record(kinds::AdaptationAction{*action.eventName(), action.level, reason});
        // Told once per stretch of reduced quality: going through levels 1, 2, 1, 2 notifies once,
        // and only a scale-up that reaches level 0 arms it again.
        if (!m_hasNotifiedQualityReduced) {
            m_hasNotifiedQualityReduced = true;
            m_host.reports.didReduceQuality();
        }
        break;
    }
    case AdaptationAction::Kind::scaleUp:
        applyResolutionScale();
        RelayScaleMemory::save(engine.currentScaleLevel(), m_host.screen.sourceWidth(), m_host.path.isRelayed());
        platform::Log::print(QStringLiteral("[WebRTC] Quality recovered \u2014 scaled to ") + action.label
                             + QStringLiteral(": ") + mbps + QStringLiteral("Mbps/") + QString::number(step.maxFps)
                             + QStringLiteral("fps"));
        record(kinds::AdaptationAction{*action.eventName(), action.level, std::nullopt});
        if (action.level == 0) {
            m_hasNotifiedQualityReduced = false;
        }
        break;
    case AdaptationAction::Kind::reduceFps:
        // The fps kinds cap the sender and also ask for a new capture rate, so frames the encoder
        // would discard need not be captured. Scale and bitrate stay as they are.
        applyFpsCap(action.fps);
        m_host.reports.didRequestCaptureFpsChange(action.fps);
        platform::Log::print(QStringLiteral("[WebRTC] Quality degraded (") + reason
                             + QStringLiteral(") \u2014 FPS reduced to ") + QString::number(action.fps)
                             + QStringLiteral(" (sharp mode)"));
        record(kinds::AdaptationAction{*action.eventName(), action.fps, reason});
        break;
    case AdaptationAction::Kind::restoreFps:
        applyFpsCap(action.fps);
        m_host.reports.didRequestCaptureFpsChange(action.fps);
        platform::Log::print(QStringLiteral("[WebRTC] Quality recovered \u2014 FPS restored to ")
                             + QString::number(action.fps) + QStringLiteral(" (sharp mode)"));
        record(kinds::AdaptationAction{*action.eventName(), action.fps, std::nullopt});
        break;
    case AdaptationAction::Kind::reduceCpuFps:
        applyFpsCap(action.fps);
        m_host.reports.didRequestCaptureFpsChange(action.fps);
        platform::Log::print(QStringLiteral("[WebRTC] CPU-limited \u2014 reduced FPS to ") + QString::number(action.fps)
                             + QStringLiteral(" (capture + encoding)"));
        // The reason is fixed text, since round trip and loss did not cause this step.
        record(kinds::AdaptationAction{*action.eventName(), action.fps, QStringLiteral("cpu_limited")});
        break;
    case AdaptationAction::Kind::restoreCpuFps:
        applyFpsCap(action.fps);
        m_host.reports.didRequestCaptureFpsChange(action.fps);
        platform::Log::print(QStringLiteral("[WebRTC] CPU recovered \u2014 FPS back to ") + QString::number(action.fps)
                             + QStringLiteral(" (capture + encoding)"));
        record(kinds::AdaptationAction{*action.eventName(), action.fps, std::nullopt});
        break;
    case AdaptationAction::Kind::none: break;
    case AdaptationAction::Kind::restartICE: requestICERestart(rtt, loss); break;
    case AdaptationAction::Kind::iceRestartExhausted:
        platform::Log::print(QStringLiteral(
            "[WebRTC] ICE restart exhausted \u2014 relay path is persistently bad, no further restarts"));
        record(kinds::AdaptationAction{*action.eventName(), std::nullopt, std::nullopt});
        m_host.reports.didDetectPoorConnection();
        break;
    }
    // Reached after each kind, `none` included, so the outcome of an earlier restart is reported
    // even when there is nothing to adapt.
    reportPendingOutcome();
}

// Takes the state before the restart first and asks the host for the restart last, so the path in
// the snapshot is still the old one.
void NetworkAdaptation::requestICERestart(std::optional<double> rtt, std::optional<double> loss)
{
    auto& engine = m_host.choices.qualityEngine();
    const auto path = m_host.path.currentPath();
    record(kinds::IceRestart{QStringLiteral("quality_degraded")});
    // The engine's snapshot carries the path too, so the outcome can say how the path changed.
    stats::QualitySnapshot before{loss, rtt, engine.currentScaleLevel(), path};
    engine.beginRestartJudging(before);
    auto& metrics = m_host.reports.metrics();
    // The entry stays pending, with no "after" snapshot, until reportPendingOutcome fills it in;
    // if no outcome comes, it remains so in the metrics.
    metrics.iceRestartOutcomes.push_back(stats::ICERestartOutcome{
        before, std::nullopt, stats::ICERestartOutcome::Classification::pending, stats::PathChangeType::unknown});
    metrics.iceRestartCount = engine.iceRestartCount();
    platform::Log::print(QStringLiteral("[WebRTC] Requesting ICE restart ") + QString::number(engine.iceRestartCount())
                         + QStringLiteral(" \u2014 before: loss=") + optionalFormat(loss, "%.1f%%")
                         + QStringLiteral(" rtt=") + optionalFormat(rtt, "%.0fms", 1000.0) + QStringLiteral(" path=")
                         + (path ? path->description() : QStringLiteral("unknown")));
    m_host.reports.didRequestICERestart();
}

// Takes the engine's finished outcome, if there is one, and completes the newest entry that
// requestICERestart added to the metrics.
void NetworkAdaptation::reportPendingOutcome()
{
    auto outcome = m_host.choices.qualityEngine().takePendingOutcome();
    if (!outcome) {
        return;
    }
    // A snapshot without a path gets the one in use now, at reporting time. An outcome with no
    // "after" snapshot is left alone, and the path change is then classified from the old path
    // only.
    if (outcome->after && !outcome->after->path) {
        outcome->after->path = m_host.path.currentPath();
    }
    const auto pathChange =
        stats::classifyPathChange(outcome->before.path, outcome->after ? outcome->after->path : std::nullopt);
    auto& outcomes = m_host.reports.metrics().iceRestartOutcomes;
    if (!outcomes.empty()) {
        outcomes.back().after = outcome->after;
        outcomes.back().classification = outcome->classification;
        outcomes.back().pathChange = pathChange;
    }
    const QString classification = stats::rawValue(outcome->classification);
    const QString change = stats::rawValue(pathChange);
    platform::Log::print(QStringLiteral("[WebRTC] ICE restart outcome: ") + classification + QStringLiteral(" (")
                         + change + QStringLiteral(")"));
    record(kinds::IceRestartOutcome{classification, change});
}

// Without a screen sender the cap is not kept here; applyResolutionScale later takes its frame
// rate from the engine instead.
void NetworkAdaptation::applyFpsCap(int fps)
{
    if (SendBranchControl* sender = m_host.screen.screenSender()) {
        sender->setMaxFramerate(fps);
    }
}

// Sends the engine's current step as one complete encoding, so scale, bitrate and frame rate
// change together. Without a screen sender nothing is applied, but the engine keeps its level and
// a later call sends it.
void NetworkAdaptation::applyResolutionScale()
{
    SendBranchControl* sender = m_host.screen.screenSender();
    if (!sender) {
        return;
    }
    auto& engine = m_host.choices.qualityEngine();
    const auto& step = engine.currentScaleConfig();
    const int fps = engine.effectiveFps();
    ScreenEncoding wanted;
    wanted.maintainResolution = m_host.choices.qualityMode() == stats::VideoQualityMode::sharp;
    // In motion mode the picture keeps its full size whatever the step says: a step with factor 2
    // still sends 1.0, and only its bitrate limits and the frame rate take effect.
    wanted.scaleDownBy = m_host.choices.isInMotionMode() ? 1.0 : step.scaleDownBy;
    wanted.maxBitrate = step.maxBitrate;
    wanted.minBitrate = step.minBitrate;
    wanted.maxFramerate = fps;
    wanted.active = true;
    sender->setEncoding(wanted);

    const ScreenEncoding applied = sender->encoding();
    platform::Log::print(QStringLiteral("[WebRTC] Scale level ") + QString::number(engine.currentScaleLevel())
                         + QStringLiteral(" (") + QString::fromLatin1(step.label) + QStringLiteral("): scale=")
                         + factorText(step.scaleDownBy) + QStringLiteral("x bitrate=")
                         + QString::number(step.maxBitrate / 1000000) + QStringLiteral("Mbps fps=")
                         + QString::number(fps));
    // Compares what the sender reports back with what was asked. The factor gets a small tolerance
    // as a floating-point value, while bitrate and frame rate must match exactly. A difference is
    // only logged, not tried again.
    if (std::fabs(applied.scaleDownBy - wanted.scaleDownBy) > 1e-6 || applied.maxBitrate != wanted.maxBitrate
        || applied.maxFramerate != wanted.maxFramerate) {
        platform::Log::print(QStringLiteral("[WebRTC] \u26a0\ufe0f Scale config mismatch \u2014 applied scale=")
                             + factorText(applied.scaleDownBy) + QStringLiteral(" bitrate=")
                             + QString::number(applied.maxBitrate) + QStringLiteral(" fps=")
                             + QString::number(applied.maxFramerate));
    }
}

// Sets the starting level once it is known whether the path is relayed. It does not write the
// memory, so a level remembered from a relay survives a direct connection.
void NetworkAdaptation::commitRelayScale(bool relayed)
{
    auto& engine = m_host.choices.qualityEngine();
    const int remembered = RelayScaleMemory::remembered(m_host.screen.sourceWidth());
    engine.resetPollCounts();
    if (relayed) {
        // A remembered level of 0 tells the engine that there is no usable memory for this display
        // width.
        const int level = engine.initialRelayScaleLevel(remembered);
        engine.setCurrentScaleLevel(level);
        // Read back from the engine rather than from `level`, so the log names the step that is
        // really applied below.
        if (engine.currentScaleLevel() != 0) {
            platform::Log::print(QStringLiteral("[WebRTC] Relay initial clamp: %1x%2 \u2192 level %3 (%4)")
                                     .arg(m_host.screen.sourceWidth())
                                     .arg(m_host.screen.sourceHeight())
                                     .arg(engine.currentScaleLevel())
                                     .arg(QString::fromLatin1(engine.currentScaleConfig().label)));
        }
    } else {
        // A direct path starts at level 0 and also drops any frame rate reduction made for
        // quality; the relay branch leaves that reduction as it stands.
        engine.setCurrentScaleLevel(0);
        engine.resetQualityFpsLevel();
    }
    applyResolutionScale();
}

} // namespace vornix::media
