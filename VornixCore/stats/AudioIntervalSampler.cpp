/*
 * Compares each set of audio counters with the one accepted before it and derives rates and ratios
 * from the differences. sample first refuses unusable times, then copies the current figures, and
 * adds interval figures only if the counters continue the stored baseline. Each accepted sample
 * becomes the next baseline, while a refused one leaves the state alone, so the next interval
 * reaches back to the last accepted poll. Uptime measures the interval; the report time serves
 * only to reject stale reports.
 */
#include "VornixCore/stats/AudioIntervalSampler.h"

#include "VornixCore/stats/Saturating.h"

#include <algorithm>
#include <cmath>

namespace vornix::stats {

namespace {

// A counter missing on either side is not a fall, so a figure that comes and goes does not force a
// new baseline.
template <typename T>
bool fell(const std::optional<T>& previous, const std::optional<T>& current)
{
    return previous && current && *current < *previous;
}

// Current minus previous, when both are present and the current value is not negative.
std::optional<std::int64_t> delta(const std::optional<std::int64_t>& previous,
                                  const std::optional<std::int64_t>& current)
{
    if (!previous || !current || *current < 0) {
        return std::nullopt;
    }
    return saturating::sub(*current, *previous);
}

// The same rule for fractional counters, here the accumulated jitter buffer delay.
std::optional<double> delta(const std::optional<double>& previous, const std::optional<double>& current)
{
    if (!previous || !current || *current < 0) {
        return std::nullopt;
    }
    return *current - *previous;
}

} // namespace

// Clears the times too, so the next sample is accepted with any finite times and serves as a
// baseline.
void AudioIntervalSampler::reset()
{
    m_previous.reset();
    m_previousUptime.reset();
    m_previousReportTime.reset();
}

std::optional<events::AudioSnapshotData> AudioIntervalSampler::sample(const StatsParser::AudioStats& stats,
                                                                      double uptime, double reportTime)
{
    // Stands before any member is written, so a refused poll changes nothing. Requiring a strictly
    // later uptime also keeps the interval below above zero.
    if (!std::isfinite(uptime) || !std::isfinite(reportTime)
        || (m_previousReportTime && !(reportTime > *m_previousReportTime))
        || (m_previousUptime && !(uptime > *m_previousUptime))) {
        return std::nullopt;
    }

    events::AudioSnapshotData snapshot;
    snapshot.streamID = stats.streamID;
    snapshot.codec = stats.codec;
    snapshot.sampleRate = stats.sampleRate;
    snapshot.channels = stats.channels;
    if (stats.jitter) {
        snapshot.jitterMs = *stats.jitter * 1000.0;
    }
    snapshot.totalSamplesReceived = stats.totalSamplesReceived;
    snapshot.concealedSamples = stats.concealedSamples;

    // A reference to the member, so the comparisons must be finished before m_previous is
    // overwritten at the end.
    const auto& p = m_previous;
    // A new stream, or counters that fell (a restarted remote stream), start a new baseline.
    // A falling "packets lost" is a normal RTCP correction and does not count.
    const bool baseOnly =
        !p || p->streamID != stats.streamID || !m_previousUptime || fell(p->bytesReceived, stats.bytesReceived)
        || fell(p->packetsReceived, stats.packetsReceived) || fell(p->totalSamplesReceived, stats.totalSamplesReceived)
        || fell(p->concealedSamples, stats.concealedSamples) || fell(p->jitterBufferEmitted, stats.jitterBufferEmitted)
        || fell(p->insertedSamplesForDeceleration, stats.insertedSamplesForDeceleration)
        || fell(p->removedSamplesForAcceleration, stats.removedSamplesForAcceleration)
        || fell(p->jitterBufferDelay, stats.jitterBufferDelay);

    if (!baseOnly) {
        const double interval = uptime - *m_previousUptime;
        snapshot.intervalSeconds = interval;
        // The difference serves only as a test that both counters are usable; the bit rate is
        // worked out from the counters themselves.
        if (delta(p->bytesReceived, stats.bytesReceived)) {
            snapshot.bitrateBps = bitrateBps(*p->bytesReceived, *stats.bytesReceived, interval);
        }
        const auto dReceived = delta(p->packetsReceived, stats.packetsReceived);
        const auto dLostRaw = delta(p->packetsLost, stats.packetsLost);
        if (dReceived && dLostRaw) {
            // A downward correction of the lost count is taken as no loss. With 95 packets
            // received and 5 lost the result is 5 / 100, or 5 percent; with neither, the loss
            // stays unset instead of dividing by zero.
            const std::int64_t dLost = std::max<std::int64_t>(0, *dLostRaw);
            const std::int64_t dAll = saturating::add(*dReceived, dLost);
            if (dAll > 0) {
                snapshot.packetLoss = static_cast<double>(dLost) / static_cast<double>(dAll) * 100.0;
            }
        }
        const auto dEmitted = delta(p->jitterBufferEmitted, stats.jitterBufferEmitted);
        const auto dDelay = delta(p->jitterBufferDelay, stats.jitterBufferDelay);
        if (dEmitted && dDelay && *dEmitted > 0) {
            // Average delay per emitted sample: 57.6 s added over 960 samples is 0.06 s, or 60 ms.
            snapshot.jitterBufferMs = *dDelay / static_cast<double>(*dEmitted) * 1000.0;
        }
        const auto dTotal = delta(p->totalSamplesReceived, stats.totalSamplesReceived);
        if (dTotal && *dTotal > 0) {
            // Gives a fraction of the samples received in the interval, not a percentage as
            // packetLoss does: 480 of 48000 is 0.01.
            const auto ratio = [&](const std::optional<std::int64_t>& prev,
                                   const std::optional<std::int64_t>& cur) -> std::optional<double> {
                const auto d = delta(prev, cur);
                return d ? std::optional<double>(static_cast<double>(*d) / static_cast<double>(*dTotal)) : std::nullopt;
            };
            snapshot.concealmentRatio = ratio(p->concealedSamples, stats.concealedSamples);
            snapshot.stretchedRatio = ratio(p->insertedSamplesForDeceleration, stats.insertedSamplesForDeceleration);
            snapshot.compressedRatio = ratio(p->removedSamplesForAcceleration, stats.removedSamplesForAcceleration);
        }
    }

    // Also done after a baseline-only sample, so a restarted stream can have interval figures from
    // its second poll on.
    m_previous = stats;
    m_previousUptime = uptime;
    m_previousReportTime = reportTime;
    return snapshot;
}

} // namespace vornix::stats
