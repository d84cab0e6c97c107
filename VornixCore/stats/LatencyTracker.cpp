/*
 * Differences cumulative encode, decode and jitter-buffer counters between successive polls to get
 * the delay per frame or per emitted unit, then averages each part over a bounded history. The
 * first poll only stores a baseline, since lifetime totals would otherwise pass for one interval.
 * Later polls compute a sample, move the baseline forward and rebuild the breakdown from the
 * history.
 */
#include "VornixCore/stats/LatencyTracker.h"

namespace vornix::stats {

void LatencyTracker::remember(const DetailedStats& stats)
{
    m_prevEncodeTime = stats.totalEncodeTime;
    m_prevFramesEncoded = stats.framesEncoded;
    m_prevDecodeTime = stats.totalDecodeTime;
    m_prevFramesDecoded = stats.framesDecoded;
    m_prevJitterDelay = stats.jitterBufferDelay;
    m_prevJitterEmitted = stats.jitterBufferEmitted;
}

LatencyTracker::Breakdown LatencyTracker::update(const DetailedStats& stats, std::optional<double> networkRtt)
{
    if (!m_seeded) {
        remember(stats);
        m_seeded = true;
        return {};
    }

    // A counter that went backwards (a restarted stream) gives no value for its part this time.
    Sample sample;
    // At least one new frame is needed, which also keeps the divisor above zero. With 60 more
    // frames and 0.3 s more encode time, the part is 0.3 / 60 * 1000 = 5 ms.
    if (const std::int64_t frames = stats.framesEncoded - m_prevFramesEncoded; frames >= 1) {
        sample.encode = (stats.totalEncodeTime - m_prevEncodeTime) / static_cast<double>(frames) * 1000.0;
    }
    if (const std::int64_t frames = stats.framesDecoded - m_prevFramesDecoded; frames >= 1) {
        sample.decode = (stats.totalDecodeTime - m_prevDecodeTime) / static_cast<double>(frames) * 1000.0;
    }
    if (const std::int64_t emitted = stats.jitterBufferEmitted - m_prevJitterEmitted; emitted >= 1) {
        sample.jitterBuf = (stats.jitterBufferDelay - m_prevJitterDelay) / static_cast<double>(emitted) * 1000.0;
    }
    if (networkRtt) {
        sample.network = *networkRtt * 1000.0 * 0.5; // one way
    }
    // The baseline moves only after all three differences are taken; moved earlier, each would
    // come out as zero.
    remember(stats);

    // A sample with no parts is not stored, so an idle poll does not push real values out and the
    // previous means are reported again.
    if (sample.encode || sample.decode || sample.jitterBuf || sample.network) {
        if (static_cast<int>(m_history.size()) >= m_windowSize) {
            m_history.pop_front();
        }
        m_history.push_back(sample);
    }

    // Divides by the samples that hold this part, not by the history size: 4, absent and 6 average
    // to 5.
    const auto meanOf = [this](std::optional<double> Sample::*part) -> std::optional<double> {
        double sum = 0;
        int n = 0;
        for (const Sample& s : m_history) {
            if (s.*part) {
                sum += *(s.*part);
                ++n;
            }
        }
        return n ? std::optional<double>(sum / n) : std::nullopt;
    };

    Breakdown b;
    b.encodeMs = meanOf(&Sample::encode);
    b.decodeMs = meanOf(&Sample::decode);
    b.jitterBufMs = meanOf(&Sample::jitterBuf);
    b.networkMs = meanOf(&Sample::network);
    int present = 0;
    double total = 0;
    for (const auto& part : {b.encodeMs, b.decodeMs, b.jitterBufMs, b.networkMs}) {
        if (part) {
            total += *part;
            ++present;
        }
    }
    if (present > 0) {
        b.e2eMs = total;
    }
    b.isPartial = present >= 1 && present <= 3;
    return b;
}

} // namespace vornix::stats
