/*
 * Writes periodic diagnostic lines while a call runs. start() arms two repeating timers, one
 * polling the process figures and one walking the peer sessions, and stop() ends both. The video
 * line turns running encode totals into a recent average, so the primary peer's last totals are
 * kept between ticks and zeroed at each start.
 */
#include "VornixCore/session/CallStatsLog.h"

#include "VornixCore/events/VUru.h"
#include "VornixCore/stats/DetailedStats.h"

namespace vornix::session {

namespace {

class SystemProcessStats final : public ProcessStatsSource {
public:
    std::optional<platform::ProcessStats::Snapshot> poll() override { return platform::ProcessStats::poll(); }
};

} // namespace

ProcessStatsSource& ProcessStatsSource::system()
{
    // Built on first use and kept until the program ends, so the constructor's default argument
    // can hand out a reference to it.
    static SystemProcessStats stats;
    return stats;
}

// Everything passed in is held by reference, and the timers call back through this object, so the
// stores, the clock and the source must outlive it.
CallStatsLog::CallStatsLog(callflow::PeerSessionStore& peerStore, callflow::CallFlowMachine& callFlow,
                           const ShareState& share, const WebcamSwitch& camera, platform::Clock& clock,
                           ProcessStatsSource& stats)
    : m_peerStore(peerStore)
    , m_callFlow(callFlow)
    , m_share(share)
    , m_camera(camera)
    , m_clock(clock)
    , m_stats(stats)
{
}

void CallStatsLog::start()
{
    // Cancelling first lets start() be called again during a call without a second set of lines.
    m_processTimer.cancel();
    logProcessStats(QStringLiteral("call_start"));
    m_processTimer = m_clock.repeating(platform::fromSeconds(processInterval), [this] { logProcessStats(); });
    m_videoTimer.cancel();
    // Zero totals make the primary peer's first line an average over all frames its client has
    // counted so far.
    m_prevFramesEncoded = 0;
    m_prevTotalEncodeTime = 0;
    m_videoTimer = m_clock.repeating(platform::fromSeconds(videoInterval), [this] { logVideoStats(); });
}

void CallStatsLog::stop()
{
    // Without this check, a stop with no start before it, or a second stop, would log a stray
    // "call_end".
    if (!m_processTimer.isActive() && !m_videoTimer.isActive()) {
        return;
    }
    logProcessStats(QStringLiteral("call_end"));
    m_processTimer.cancel();
    m_videoTimer.cancel();
}

void CallStatsLog::logProcessStats(const std::optional<QString>& label)
{
    const auto stats = m_stats.poll();
    // A failed poll costs just this line; the timer tries again at its next tick.
    if (!stats) {
        return;
    }
    VUru::log(QStringLiteral("[Stats] %1CPU=%2% MEM=%3MB threads=%4 mode=%5")
                  .arg(label ? QStringLiteral("[%1] ").arg(*label) : QString())
                  .arg(stats->cpuPercent, 0, 'f', 1)
                  .arg(stats->memoryMB(), 0, 'f', 1)
                  .arg(stats->threadCount)
                  .arg(mode()));
}

QString CallStatsLog::mode() const
{
    QString mode = m_share.isSharing() ? QStringLiteral("sharing") : QStringLiteral("viewing");
    if (m_camera.state() != WebcamState::off) {
        mode += QStringLiteral("+webcam");
    }
    return mode;
}

void CallStatsLog::logVideoStats()
{
    for (const auto& session : m_peerStore.all()) {
        const QString& id = session->peerId().rawValue;
        const bool primary = m_callFlow.primaryPeerId() == id;
        // Other peers are shown by the first six characters of their id.
        const QString label = primary ? QStringLiteral("primary") : id.left(6);
        const auto stats = session->client()->latestDetailedStats();
        if (!stats) {
            continue;
        }
        // The total encode time is in seconds: 60 more frames and 0.3 s more give 0.3 / 60 * 1000
        // = "5.0ms". With no new frame the text is "?", which also avoids dividing by zero.
        const std::int64_t delta = stats->framesEncoded - m_prevFramesEncoded;
        const QString encode = delta < 1 ? QStringLiteral("?")
                                         : QStringLiteral("%1ms").arg((stats->totalEncodeTime - m_prevTotalEncodeTime)
                                                                          / static_cast<double>(delta) * 1000.0,
                                                                      0, 'f', 1);
        if (primary) {
            m_prevFramesEncoded = stats->framesEncoded;
            m_prevTotalEncodeTime = stats->totalEncodeTime;
        }
        // All nine texts go in with one arg call, so a percent sign and digit inside a codec or
        // encoder name is not taken for a placeholder.
        VUru::log(QStringLiteral("[Video] %1 fps=%2 codec=%3 enc=%4 res=%5 encode=%6 limit=%7 dropped=%8 freezes=%9")
                      .arg(label, stats->fps ? QString::number(*stats->fps, 'f', 0) : QStringLiteral("?"),
                           stats->codec.value_or(QStringLiteral("?")),
                           stats->encoderImplementation.value_or(QStringLiteral("?")),
                           stats->frameWidth < 1
                               ? QStringLiteral("?")
                               : QStringLiteral("%1x%2").arg(stats->frameWidth).arg(stats->frameHeight),
                           encode, stats->encoderLimit.value_or(QStringLiteral("none")),
                           QString::number(stats->framesDropped), QString::number(stats->freezeCount)));
    }
}

} // namespace vornix::session
