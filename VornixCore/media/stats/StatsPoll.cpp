/*
 * Polls the connection's statistics on a repeating timer and turns the reports into events, log
 * lines, codec switches and quality adaptation. A tick notes the connection generation, requests a
 * report and hops to the main queue, where a report from another generation is dropped. Audio is
 * sampled from the reports as they come, while the heavier video section waits out a minimum
 * interval. fetchLiveStats is a second path, run on demand, that formats a report as display
 * strings. The two paths keep separate byte baselines and latency trackers, so asking for live
 * figures does not shorten the spans the health log measures.
 */
#include "VornixCore/media/stats/StatsPoll.h"
#include "Platform/Log.h"

#include "Platform/MainQueue.h"
#include "VornixCore/events/VUru.h"

#include <algorithm>
#include <cstdio>

namespace vornix::media {

using stats::DetailedStats;
using stats::LiveStats;
using stats::QualitySignals;
using stats::StatReport;
using stats::StatsParser;
namespace kinds = events::kinds;

namespace {

// The separator is the caller's choice: a plain "x" for log lines and events, the multiplication
// sign for the live display.
QString size(int w, int h, const QString& separator)
{
    return QString::number(w) + separator + QString::number(h);
}

} // namespace

StatsPoll::StatsPoll(PeerStatsHost host, platform::Clock& clock) : m_host(host), m_clock(clock), m_adaptation(host) {}

StatsPoll::~StatsPoll() = default;

// Monotonic seconds, used to space samples: a change of the system clock does not disturb them.
// Event times and the bitrate spans use now() instead, which can jump, hence their checks for a
// positive span.
double StatsPoll::uptime() const
{
    return m_clock.monotonicSeconds();
}

QDateTime StatsPoll::now() const
{
    return m_clock.wallNow();
}

// Without a sink the event is dropped, so callers need not check whether a session is being
// logged.
void StatsPoll::record(events::SessionEventKind event)
{
    if (auto sink = m_host.reports.eventSink()) {
        sink->log(std::move(event));
    }
}

void StatsPoll::start()
{
    // A second start leaves the running timer and its phase alone.
    if (m_timer.isActive()) {
        return;
    }
    m_timer = m_clock.repeating(std::chrono::milliseconds(kTickMs), [this] { tick(); });
}

void StatsPoll::stop()
{
    // What is reset here spans two reports, so a later start does not measure across the pause.
    // Clearing the video time also lets the first report after a restart run the video section at
    // once. The poll count, the codec history and the health log's byte baseline are left as they
    // are.
    m_timer.cancel();
    m_audioIntervalSampler.reset();
    m_videoLineLoss.reset();
    m_latestAudioSnapshot.reset();
    m_lastVideoStatsUptime.reset();
}

void StatsPoll::tick()
{
    // Read before the request, so the answer can be matched with the connection it was asked of.
    // Zero means there is no connection to ask.
    const std::uint64_t generation = m_host.source.connectionGeneration();
    if (generation == 0) {
        return;
    }
    // The time of the request, not of the answer, goes with the report: a slow answer does not
    // stretch the spacing of the samples.
    const double start = uptime();
    // A weak token: it lets the callbacks find out that this object is gone without keeping it
    // alive. They capture a bare `this`, which must not be touched before the token is checked on
    // the main queue.
    std::weak_ptr<int> life = m_life;
    m_host.source.requestStats([this, life, generation, start](StatReport entries, double reportTimeMs) {
        // Any thread: an expired token only saves the hop; the decisive check is on main.
        if (life.expired()) {
            return;
        }
        platform::MainQueue::runOrPost([this, life, generation, start, entries = std::move(entries), reportTimeMs] {
            if (!life.expired()) {
                processReport(entries, reportTimeMs, generation, start);
            }
        });
    });
}

// Built anew for each report, because the screen's track ids and mid can change as negotiation
// proceeds. An empty mid counts as none, and the warning about it is printed once for this object,
// not once per report.
StatsParser StatsPoll::makeStatsParser()
{
    StatsParser parser;
    parser.knownTrackIds = m_host.screen.screenTrackIds();
    const auto mid = m_host.screen.screenMid();
    if (mid && !mid->isEmpty()) {
        parser.screenMid = mid;
    } else if (!m_didWarnNoScreenMid) {
        m_didWarnNoScreenMid = true;
        platform::Log::print(
            QStringLiteral("[WebRTC] StatsParser: the screen line has no mid yet; no figures are attributed to the "
                           "screen until it is negotiated"));
    }
    return parser;
}

void StatsPoll::processReport(const StatReport& entries, double reportTimeMs, std::uint64_t generation,
                              double startUptime)
{
    // A report of a connection that was closed or replaced meanwhile changes nothing.
    if (generation == 0 || m_host.source.connectionGeneration() != generation) {
        return;
    }
    const StatsParser parser = makeStatsParser();
    if (const auto line = m_screenLineWatch.check(parser, entries)) {
        VUru::log(*line);
    }

    // Comes before the interval check below, so audio is sampled at the tick's pace. Where the
    // sampler returns nothing, the latest snapshot stays as it was and no event is recorded.
    if (const auto audio = parser.parseAudioStats(entries)) {
        if (auto snapshot = m_audioIntervalSampler.sample(*audio, startUptime, reportTimeMs)) {
            m_latestAudioSnapshot = snapshot;
            record(kinds::AudioSnapshot{*snapshot});
        }
    }

    // The interval runs from the request time of the last report that passed here, so skipped
    // reports do not push the next video section back. With no earlier one, the section runs at
    // once.
    if (m_lastVideoStatsUptime && startUptime - *m_lastVideoStatsUptime < kVideoSectionSeconds) {
        return;
    }
    m_lastVideoStatsUptime = startUptime;
    runVideoSection(entries, parser, startUptime);
}

// Dense at first, then sparse: with n counted from 1, it is due at 1, 2, 3, 4, 6, 7, 8, 10, 12,
// 13, and from there at every sixth section (19, 25, 31). The rates in logVideoHealth therefore
// cover spans of uneven length.
bool StatsPoll::isHealthLogDue(int n)
{
    return n <= 3 || (n % 2 == 0 && n <= 12) || n % 6 == 1;
}

void StatsPoll::runVideoSection(const StatReport& entries, const StatsParser& parser, double)
{
    QualitySignals qsig;
    // Must come before the screen signals: it fills the transport part of qsig and returns the
    // remote figures that the next call takes as input.
    const auto remote = parser.collectTransportAndRemoteInbound(entries, qsig);
    parser.collectScreenStreamSignals(entries, remote, qsig);
    qsig.lineLoss = m_videoLineLoss.sample(entries);

    const DetailedStats detailed = parser.parseDetailedStats(entries);
    // Published as a new immutable object rather than changed in place, so whoever still holds the
    // previous pointer keeps a consistent set of figures.
    m_latestDetailedStats = std::make_shared<const DetailedStats>(detailed);

    // A missing limit is read as "none", so a limit that disappears is recorded as a change too.
    const QString limit = detailed.encoderLimit.value_or(QStringLiteral("none"));
    if (limit != m_previousEncoderLimit) {
        record(kinds::QualityLimitationChange{limit});
        m_previousEncoderLimit = limit;
    }

    // Waits until both names are known, then a change of either one counts. A report that lacks
    // one of them leaves the remembered pair untouched.
    if (detailed.codec && detailed.encoderImplementation
        && (detailed.codec != m_previousCodec || detailed.encoderImplementation != m_previousEncoderImpl)) {
        const QString impl = detailed.encoderImplementation->toLower();
        // Decided by name alone, in lower case so that "VideoToolbox" matches. An encoder whose
        // name contains neither word is recorded as software.
        const bool isHardware =
            impl.contains(QLatin1String("videotoolbox")) || impl.contains(QLatin1String("hardware"));
        record(kinds::CodecChange{*detailed.codec, *detailed.encoderImplementation, isHardware});
        // True for the first codec seen, so later switches do not repeat the announcement or the
        // VP9 warning. It relies on m_previousCodec being stored after this block.
        if (!m_previousCodec) {
            record(
                kinds::Warning{QStringLiteral("webrtc"), QStringLiteral("Negotiated video codec: ") + *detailed.codec});
            if (!detailed.codec->contains(QLatin1String("VP9"))) {
                platform::Log::print(
                    QStringLiteral("[WebRTC] WARNING: VP9 not negotiated, screen content quality may suffer"));
            }
        }
        m_previousCodec = detailed.codec;
        m_previousEncoderImpl = detailed.encoderImplementation;
    }

    // Runs before the count is raised, so its check for fewer than 3 sees 0, 1 and 2 in the first
    // three sections, and the fourth is the first it can judge.
    evaluateAutoCodec(detailed);

    const int n = ++m_statsPollCount;
    if (isHealthLogDue(n)) {
        logVideoHealth(detailed, qsig, entries, parser);
    }

    m_host.path.checkCandidatePair(entries, false);
    if (m_host.timeline.takePendingBundleCheck()) {
        m_host.timeline.logBundleAndTransportStatus();
    }

    auto& engine = m_host.choices.qualityEngine();
    // The network rule is applied on a relayed path alone; on a direct path just the CPU rule
    // below can move the quality. On a relay the network action is applied before the CPU is
    // evaluated, so the second decision follows the first.
    if (m_host.path.isRelayed()) {
        const auto action = engine.evaluateQuality(qsig.rtt, qsig.loss, qsig.bandwidthLimited, now());
        m_adaptation.applyAdaptationAction(action, qsig.rtt, qsig.loss);
    }
    const auto cpuAction = engine.evaluateCpu(qsig.cpuLimited);
    m_adaptation.applyAdaptationAction(cpuAction, qsig.rtt, qsig.loss);

    auto& metrics = m_host.reports.metrics();
    metrics.bytesSentSamples.push_back(qsig.bytesSent);
    metrics.bytesReceivedSamples.push_back(qsig.bytesReceived);

    const auto quality = stats::connectionQualityFrom(qsig);
    // The event carries the old and the new value, so it has to be recorded before the old one is
    // overwritten.
    if (quality != m_previousConnectionQuality) {
        record(kinds::ConnectionQualityChange{stats::rawValue(m_previousConnectionQuality), stats::rawValue(quality)});
        m_previousConnectionQuality = quality;
    }
    m_connectionQuality = quality;
}

// Moves from AV1 to H264 when encoding struggles and returns once the content is calm. The way
// back needs m_autoCodecSwitched, so an H264 preference that was not set here is left alone.
void StatsPoll::evaluateAutoCodec(const DetailedStats& detailed)
{
    // Returning here also leaves the frame and encode-time baselines unchanged, so the next
    // evaluation averages over the whole stretch that was skipped.
    if (!m_host.choices.autoCodecSwitching() || m_host.choices.isInMotionMode() || !detailed.fps
        || m_statsPollCount < 3) {
        return;
    }
    const double fps = *detailed.fps;
    // Average encode time of the frames added since the last evaluation: 0.75 s more over 30
    // frames gives 25 ms. With no new frame, or a counter that went back, it is 0 and the frame
    // rate alone decides.
    const std::int64_t deltaFrames = detailed.framesEncoded - m_prevAutoCodecFrames;
    const double encodeMs = deltaFrames >= 1 ? (detailed.totalEncodeTime - m_prevAutoCodecEncodeTime)
                                                   / static_cast<double>(deltaFrames) * 1000.0
                                             : 0.0;
    m_prevAutoCodecFrames = detailed.framesEncoded;
    m_prevAutoCodecEncodeTime = detailed.totalEncodeTime;
    // Either sign is enough: 30 fps at 25 ms struggles, and so does 15 fps at 5 ms. Exactly 20 fps
    // or exactly 20 ms does not.
    const bool struggling = fps < 20.0 || encodeMs > 20.0;
    const auto codec = m_host.choices.preferredCodec();

    if (codec == stats::PreferredCodec::av1) {
        // While the flag is set, AV1 is not judged again, so a preference put back to AV1 from
        // elsewhere is not overridden here.
        if (m_autoCodecSwitched) {
            return;
        }
        if (struggling) {
            // A threshold of 1 means a single struggling sample switches the codec, whereas the
            // way back takes more evidence.
            if (++m_lowFpsCount >= 1) {
                platform::Log::print(QString::asprintf(
                    "[AutoCodec] AV1 struggling (fps=%.0f encode=%.0fms) \u2014 switching to H264", fps, encodeMs));
                m_autoCodecSwitched = true;
                m_lowFpsCount = 0;
                m_host.choices.setPreferredCodec(stats::PreferredCodec::h264);
            }
        } else {
            m_lowFpsCount = 0;
        }
    } else if (codec == stats::PreferredCodec::h264 && m_autoCodecSwitched) {
        // Two calm samples are needed, and a busier one takes a point away, down to 0: calm, busy,
        // calm counts 1, 0, 1 and stays on H264, while two calm samples in a row reach 2 and
        // switch.
        if (fps < 5.0) {
            if (++m_highFpsCount >= 2) {
                platform::Log::print(
                    QString::asprintf("[AutoCodec] Content calm (fps=%.0f) \u2014 switching back to AV1", fps));
                m_autoCodecSwitched = false;
                m_highFpsCount = 0;
                m_host.choices.setPreferredCodec(stats::PreferredCodec::av1);
            }
        } else {
            m_highFpsCount = std::max(0, m_highFpsCount - 1);
        }
    }
}

// Prints one line and records the matching events from the same figures. Its rates run from the
// previous health log, not from the previous report.
void StatsPoll::logVideoHealth(const DetailedStats& detailed, const QualitySignals& qsig, const StatReport&,
                               const StatsParser&)
{
    const QDateTime at = now();
    auto& engine = m_host.choices.qualityEngine();
    const auto& step = engine.currentScaleConfig();
    const QString unknown = QStringLiteral("?");
    const bool hasSize = detailed.frameWidth >= 1;

    const QString codec = detailed.codec.value_or(unknown);
    const QString resolution = hasSize ? size(detailed.frameWidth, detailed.frameHeight, QStringLiteral("x")) : unknown;
    const QString fps = detailed.fps ? QString::asprintf("%.0f", *detailed.fps) : unknown;
    const QString rtt = detailed.rtt ? QString::asprintf("%.0fms", *detailed.rtt * 1000.0) : unknown;
    // Already in percent, so it is not scaled. A missing loss prints as 0% here rather than "?",
    // but stays empty in the snapshot event below.
    const QString loss = qsig.loss ? QString::asprintf("%.1f%%", *qsig.loss) : QStringLiteral("0%");
    // Total delay over total emitted, hence an average over the counters' whole life: 12 s over
    // 300 gives 40 ms. With nothing emitted there is nothing to divide by, and it prints "?".
    const QString jbuf =
        detailed.jitterBufferEmitted >= 1 ? QString::asprintf(
            "%.0fms", detailed.jitterBufferDelay / static_cast<double>(detailed.jitterBufferEmitted) * 1000.0)
                                          : unknown;

    // Both stay empty on the first health log, which has no earlier sample, and when the wall
    // clock stood still or went back. Otherwise 2,500,000 bytes over 10 s give 2 Mbit/s.
    std::optional<double> bps;
    std::optional<double> receiveBps;
    if (m_healthPrevTimestamp) {
        const double dt = static_cast<double>(m_healthPrevTimestamp->msecsTo(at)) / 1000.0;
        if (dt > 0) {
            bps = static_cast<double>(detailed.bytesSent - m_healthPrevBytesSent) * 8.0 / dt;
            receiveBps = static_cast<double>(detailed.bytesReceived - m_healthPrevBytesReceived) * 8.0 / dt;
        }
    }
    std::optional<double> bitsPerPixel;
    // Bits spent per pixel sent: 4 Mbit/s at 30 fps and 1920x1080 is 4,000,000 / 62,208,000, about
    // 0.064. A frame rate of 0 is left out, since it would divide by zero.
    if (bps && hasSize && detailed.fps && *detailed.fps > 0) {
        bitsPerPixel = *bps / (*detailed.fps * detailed.frameWidth * detailed.frameHeight);
    }

    QString line = QStringLiteral("[VideoHealth] ")
                   + (m_host.path.isRelayed() ? QStringLiteral("RELAY") : QStringLiteral("P2P")) + QLatin1Char('/')
                   + detailed.transport.value_or(unknown) + QLatin1Char(' ') + codec + QLatin1Char(' ') + resolution
                   + QLatin1Char('@') + fps + QStringLiteral("fps rtt=") + rtt + QStringLiteral(" loss=") + loss
                   + QStringLiteral(" jbuf=") + jbuf + QStringLiteral(" limit=")
                   + detailed.encoderLimit.value_or(QStringLiteral("none")) + QStringLiteral(" scale=")
                   + QString::fromLatin1(step.label) + QStringLiteral(" enc=") + QString::number(detailed.framesEncoded)
                   + QStringLiteral(" dec=") + QString::number(detailed.framesDecoded) + QStringLiteral(" encoder=")
                   + detailed.encoderImplementation.value_or(unknown) + QStringLiteral(" bpp=")
                   + (bitsPerPixel ? QString::asprintf("%.3f", *bitsPerPixel) : unknown);
    if (qsig.bandwidthLimited) {
        line += QStringLiteral(" BW-LIMITED");
    }
    if (qsig.cpuLimited) {
        line += QStringLiteral(" CPU-LIMITED");
    }
    // A viewer's repair of the screen: what a lossy path cost in asks, and how much came back.
    if (detailed.retransmissionsAsked >= 1) {
        line += QStringLiteral(" rtx=") + QString::number(detailed.retransmissionsAsked) + QStringLiteral(" repaired=")
                + QString::number(detailed.packetsRepaired) + QStringLiteral(" asks/pkt=")
                + (detailed.asksPerPacket ? QString::asprintf("%.2f", *detailed.asksPerPacket) : unknown);
    }
    platform::Log::print(line);

    // A tracker of its own, apart from the one buildLiveStats updates, so the two callers do not
    // feed each other's state.
    const auto breakdown = m_healthLatencyTracker.update(detailed, detailed.rtt);
    // Leaves a counter out of the event while it is 0, so a reader of the event cannot tell "none
    // happened" from "not reported".
    auto atLeastOne = [](std::int64_t v) { return v >= 1 ? std::optional<std::int64_t>(v) : std::nullopt; };

    events::QualitySnapshotData data;
    if (detailed.rtt) {
        data.rttMs = *detailed.rtt * 1000.0;
    }
    data.packetLoss = qsig.loss;
    data.fps = detailed.fps;
    if (hasSize) {
        data.resolution = size(detailed.frameWidth, detailed.frameHeight, QStringLiteral("x"));
        data.encodedResolution = data.resolution;
    }
    if (bps) {
        data.bitrateBps = static_cast<std::int64_t>(*bps);
        data.instantBitrateBps = data.bitrateBps;
    }
    data.connectionType = m_host.path.isRelayed() ? QStringLiteral("relay") : QStringLiteral("p2p");
    data.bandwidthLimited = qsig.bandwidthLimited;
    data.cpuLimited = qsig.cpuLimited;
    data.scaleLevel = engine.currentScaleLevel();
    data.framesEncoded = atLeastOne(detailed.framesEncoded);
    data.framesDecoded = atLeastOne(detailed.framesDecoded);
    data.bitsPerPixel = bitsPerPixel;
    data.codec = detailed.codec;
    data.transport = detailed.transport;
    data.encoderImpl = detailed.encoderImplementation;
    data.encoderLimit = detailed.encoderLimit;
    if (detailed.jitter) {
        data.jitterMs = *detailed.jitter * 1000.0;
    }
    data.encodeMs = breakdown.encodeMs;
    data.decodeMs = breakdown.decodeMs;
    data.jitterBufMs = breakdown.jitterBufMs;
    data.networkMs = breakdown.networkMs;
    data.e2eMs = breakdown.e2eMs;
    // The mean quantizer over the frames encoded so far: a sum of 6,000 over 200 frames gives 30.
    // It reacts slowly to a recent change.
    if (detailed.framesEncoded >= 1 && detailed.qpSum >= 1) {
        data.avgQp = static_cast<double>(detailed.qpSum) / static_cast<double>(detailed.framesEncoded);
    }
    data.keyFramesEncoded = atLeastOne(detailed.keyFramesEncoded);
    data.keyFramesDecoded = atLeastOne(detailed.keyFramesDecoded);
    data.nackCount = atLeastOne(detailed.nackCount);
    data.pliCount = atLeastOne(detailed.pliCount);
    data.firCount = atLeastOne(detailed.firCount);
    data.framesDropped = atLeastOne(detailed.framesDropped);
    data.freezeCount = atLeastOne(detailed.freezeCount);
    if (m_host.screen.sourceWidth() >= 1) {
        data.sourceResolution = size(m_host.screen.sourceWidth(), m_host.screen.sourceHeight(), QStringLiteral("x"));
    }
    data.qualityMode = stats::logText(m_host.choices.qualityMode());
    if (detailed.totalFreezesDuration > 0) {
        data.totalFreezeDurationS = detailed.totalFreezesDuration;
    }
    data.contentType = detailed.contentType;
    if (detailed.qualityLimitationDurations) {
        // Copied entry by entry because the event holds a std::map, which also orders the reasons
        // by name.
        std::map<QString, double> durations;
        for (auto it = detailed.qualityLimitationDurations->cbegin(); it != detailed.qualityLimitationDurations->cend();
             ++it) {
            durations.emplace(it.key(), it.value());
        }
        data.qualityLimitationDurations = std::move(durations);
    }
    record(kinds::QualitySnapshot{data});

    if (bps) {
        // receiveBps is set in the same branch as bps, so its fallback of 0 does not come into
        // play here.
        record(
            kinds::BitrateSnapshot{static_cast<std::int64_t>(*bps), static_cast<std::int64_t>(receiveBps.value_or(0))});
    }
    if (detailed.framesEncoded >= 1) {
        record(
            kinds::EncodeTimeSnapshot{detailed.totalEncodeTime / static_cast<double>(detailed.framesEncoded) * 1000.0,
                                      detailed.fps.value_or(0.0), static_cast<double>(step.maxFps)});
    }
    const double jitterMs = detailed.jitter.value_or(0.0) * 1000.0;
    const double jitterBufferMs =
        detailed.jitterBufferEmitted >= 1
            ? detailed.jitterBufferDelay / static_cast<double>(detailed.jitterBufferEmitted) * 1000.0
            : 0.0;
    // Missing figures were turned into 0 above, so a report with neither of them records no event.
    if (jitterMs > 0 || jitterBufferMs > 0) {
        record(kinds::JitterSnapshot{jitterMs, jitterBufferMs});
    }
    // Stored last, after the rates were computed from the old values. Bytes and time must move
    // together, or the next rate would divide the bytes of one span by the length of another.
    m_healthPrevBytesSent = detailed.bytesSent;
    m_healthPrevBytesReceived = detailed.bytesReceived;
    m_healthPrevTimestamp = at;
}

// Hands over one set of display figures. Without a connection the completion runs before this
// returns, so a caller must be ready for that; otherwise it is called through the main queue once
// the report has arrived.
void StatsPoll::fetchLiveStats(std::function<void(const LiveStats&)> completion)
{
    if (m_host.source.connectionGeneration() == 0) {
        completion(LiveStats{});
        return;
    }
    std::weak_ptr<int> life = m_life;
    // Shared, so both nested callbacks refer to one completion instead of copying it at each hop.
    auto shared = std::make_shared<std::function<void(const LiveStats&)>>(std::move(completion));
    m_host.source.requestStats([this, life, shared](StatReport entries, double) {
        // No early check of the token here, unlike in tick: the completion is owed an answer even
        // when this object is gone, and then gets empty figures.
        platform::MainQueue::runOrPost([this, life, shared, entries = std::move(entries)] {
            if (life.expired()) {
                (*shared)(LiveStats{});
                return;
            }
            (*shared)(buildLiveStats(entries));
        });
    });
}

// Fields the report has no value for keep their LiveStats defaults. A call also moves the byte
// baseline, so the bitrate it shows covers the time since the previous call, whoever made it.
LiveStats StatsPoll::buildLiveStats(const StatReport& entries)
{
    const StatsParser parser = makeStatsParser();
    const DetailedStats detailed = parser.parseDetailedStats(entries);
    const auto breakdown = m_latencyTracker.update(detailed, detailed.rtt);
    const QDateTime at = now();

    LiveStats s;
    s.connectionType = m_host.path.isRelayed() ? QStringLiteral("RELAY") : QStringLiteral("P2P");
    if (detailed.codec) {
        s.codec = *detailed.codec;
    }
    if (detailed.frameWidth >= 1) {
        s.resolution = size(detailed.frameWidth, detailed.frameHeight, QStringLiteral("\u00d7"));
    }
    if (detailed.fps) {
        s.fps = QString::asprintf("%.0f", *detailed.fps);
    }
    if (detailed.rtt) {
        s.rtt = QString::asprintf("%.0fms", *detailed.rtt * 1000.0);
    }
    if (detailed.transport) {
        s.transport = *detailed.transport;
    }
    if (detailed.packetLoss) {
        s.packetLoss = QString::asprintf("%.1f%%", *detailed.packetLoss);
    }
    if (detailed.jitter) {
        s.jitter = QString::asprintf("%.1fms", *detailed.jitter * 1000.0);
    }
    if (detailed.encoderLimit) {
        s.encoderLimit = *detailed.encoderLimit;
    }
    if (detailed.encoderImplementation) {
        s.encoderImpl = *detailed.encoderImplementation;
    }
    if (m_prevStatsTimestamp) {
        const double dt = static_cast<double>(m_prevStatsTimestamp->msecsTo(at)) / 1000.0;
        if (dt > 0) {
            // Both directions together, unlike the health log, which keeps them apart: 1,000,000
            // bytes sent and 250,000 received in one second show as 10.0 Mbps.
            const double bits = static_cast<double>((detailed.bytesSent - m_prevBytesSent)
                                                    + (detailed.bytesReceived - m_prevBytesReceived))
                                * 8.0;
            s.bitrate = QString::asprintf("%.1f Mbps", bits / dt / 1000000.0);
        }
    }
    // Sizes are divided by 1,048,576, while the rates above use a decimal million, so the two do
    // not convert by a plain factor of 8.
    s.bytesSent = QString::asprintf("%.1f MB", static_cast<double>(detailed.bytesSent) / 1048576.0);
    s.bytesReceived = QString::asprintf("%.1f MB", static_cast<double>(detailed.bytesReceived) / 1048576.0);
    s.resScale = QString::fromLatin1(m_host.choices.qualityEngine().currentScaleConfig().label);
    if (m_host.screen.sourceWidth() >= 1) {
        s.sourceResolution = size(m_host.screen.sourceWidth(), m_host.screen.sourceHeight(), QStringLiteral("\u00d7"));
    }
    const auto& metrics = m_host.reports.metrics();
    if (metrics.connectedAt) {
        // Once the session has closed, the span ends at closedAt, so the duration stops growing.
        // 125 s shows as "2m 5s"; under one full second both fields are left unset, which also
        // avoids an average over no time.
        const qint64 span = metrics.connectedAt->secsTo(metrics.closedAt.value_or(at));
        if (span > 0) {
            s.sessionDuration =
                QString::number(span / 60) + QStringLiteral("m ") + QString::number(span % 60) + QStringLiteral("s");
            s.avgBitrate = QString::asprintf("%.1f Mbps", static_cast<double>(metrics.avgBitrateBps(at)) / 1000000.0);
        }
    }
    const auto setup = m_host.timeline.setupStartedAt();
    const auto ice = m_host.timeline.iceConnectedAt();
    // Both figures count from the start of the setup, not from each other: "300ms to ICE, 800ms to
    // first frame" puts the frame 500 ms after ICE. Without an ICE time the first frame is not
    // shown either.
    if (setup && ice) {
        s.connectTimeline = QString::number(setup->msecsTo(*ice)) + QStringLiteral("ms to ICE");
        if (const auto frame = m_host.timeline.firstFrameAt()) {
            s.connectTimeline +=
                QStringLiteral(", ") + QString::number(setup->msecsTo(*frame)) + QStringLiteral("ms to first frame");
        }
    }
    QStringList candidates;
    const auto counts = m_host.timeline.candidateTypeCounts(); // a QMap: sorted by type name
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        candidates << it.key() + QLatin1Char(':') + QString::number(it.value());
    }
    if (!candidates.isEmpty()) {
        s.candidateBreakdown = candidates.join(QLatin1Char(' '));
    }
    if (const auto bundle = m_host.timeline.bundleStatusString()) {
        s.bundleStatus = *bundle;
    }
    if (breakdown.encodeMs) {
        s.encodeMs = QString::asprintf("%.1fms", *breakdown.encodeMs);
    }
    if (breakdown.decodeMs) {
        s.decodeMs = QString::asprintf("%.1fms", *breakdown.decodeMs);
    }
    if (breakdown.jitterBufMs) {
        s.jitterBufMs = QString::asprintf("%.1fms", *breakdown.jitterBufMs);
    }
    if (breakdown.networkMs) {
        s.networkMs = QString::asprintf("%.1fms", *breakdown.networkMs);
    }
    if (breakdown.e2eMs) {
        // The tilde marks a total that the tracker reports as partial.
        s.e2eMs = (breakdown.isPartial ? QStringLiteral("~") : QString()) + QString::asprintf("%.0f", *breakdown.e2eMs)
                  + QStringLiteral("ms");
    }
    // Taken over after the bitrate was computed, as the baseline for the next call.
    m_prevBytesSent = detailed.bytesSent;
    m_prevBytesReceived = detailed.bytesReceived;
    m_prevStatsTimestamp = at;
    return s;
}

} // namespace vornix::media
