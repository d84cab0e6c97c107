#include "VornixCore/media/stats/SendRateController.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string_view>

namespace vornix::media {

namespace {

// Top first: the full picture above 2.5 Mbit/s; 720p at full rate; then the picture shrinks before
// the rate falls under 15 (540p, then 360p), as a wholly changing screen squeezed into 1-1.5 Mbit/s at
// 720p loses every fifth frame in the encoder; 360p at 10 last, the lowest rate a moving picture
// keeps.
constexpr SendRateController::Step kLadder[] = {
    {2'500'000, 1.5, 30},
    {1'500'000, 2.0, 15},
    {900'000, 3.0, 15},
    {500'000, 3.0, 10},
};
static_assert(std::size(kLadder) == SendRateController::kStepCount);

} // namespace

const SendRateController::Step* SendRateController::ladder(int& count)
{
    count = int(std::size(kLadder));
    return kLadder;
}

SendRateController::SendRateController(Config config)
    : m_config(config)
    , m_estimate(std::clamp(config.startBitrate, config.minBitrate, config.maxBitrate))
{
    m_limit.bitrate = m_estimate;
    m_limit.step = stepFor(m_estimate, 0);
    if (m_limit.step > 0) {
        const Step& s = kLadder[m_limit.step - 1];
        m_limit.scaleDownBy = s.scaleDownBy;
        m_limit.maxFramerate = s.maxFramerate;
    }
}

SendRateController::VoiceShare SendRateController::voiceShareFor(std::int64_t estimate)
{
    // Speech stays clear at 32 kbit/s; above 2.5 Mbit/s the full picture runs, and the voice takes
    // what it was given.
    const int bitrate = estimate >= 2'500'000 ? 0 : estimate >= 1'000'000 ? 64'000 : 32'000;
    return {bitrate, (bitrate > 0 ? bitrate : kVoiceFullBitrate) + kVoiceHeaderBits};
}

std::int64_t SendRateController::videoBitrateFor(std::int64_t estimate)
{
    constexpr std::int64_t kLeast = 100'000;
    const std::int64_t afterVoice = estimate - voiceShareFor(estimate).onTheWire;
    return std::max(kLeast, afterVoice * 95 / 100);
}

std::int64_t SendRateController::blindCeilingFor(int width, int height, double framerate)
{
    if (width <= 0 || height <= 0) {
        width = 1920; // no picture yet: the size a screen usually has
        height = 1080;
    }
    if (!(framerate > 0)) {
        framerate = 30;
    }
    const double bits = double(width) * double(height) * std::min(framerate, 60.0) * kBlindBitsPerPixel;
    return std::max(kBlindCeilingFloor, std::int64_t(bits));
}

double SendRateController::growthPerSecond(double base, double cleanSeconds, std::int64_t estimate)
{
    if (estimate >= kProbeBelow || !(cleanSeconds > kProbeAfterSeconds)) {
        return base;
    }
    const double doublings = std::min((cleanSeconds - kProbeAfterSeconds) / kProbeDoublingSeconds, 8.0);
    return std::min(base * std::pow(2.0, doublings), std::max(base, kMaxGrowthPerSecond));
}

std::optional<double> SendRateController::baseRoundTrip() const
{
    std::optional<double> base;
    for (const auto& [at, rtt] : m_roundTrips) {
        base = base ? std::min(*base, rtt) : rtt;
    }
    return base;
}

std::int64_t SendRateController::stepFloor(int step)
{
    return step < kStepCount ? kLadder[step].below : 0;
}

int SendRateController::stepFor(std::int64_t estimate, int current) const
{
    int target = 0;
    for (const auto& s : kLadder) {
        if (estimate < s.below) {
            ++target;
        }
    }
    if (target >= current) {
        return target;
    }
    // Up one step at a time, and only with room to spare, so the picture does not flap at a border.
    const Step& leaving = kLadder[current - 1];
    return double(estimate) >= double(leaving.below) * kStepUpMargin ? current - 1 : current;
}

const std::optional<SendRateController::Refusal>& SendRateController::refusal(int step) const
{
    static const std::optional<Refusal> none;
    return step >= 0 && step < kStepCount ? m_refusals[std::size_t(step)] : none;
}

void SendRateController::noteRefusal(int step, double at, int above, bool sent)
{
    auto& r = m_refusals[std::size_t(step)];
    if (!r) {
        r = Refusal{0, kRetryAfterSeconds, 1, {}};
    } else if (sent && at >= r->until) {
        // Tried again and refused again: a longer wait of its own. A step we did not send, or one
        // still held (the estimate falls further from the same refusal), keeps the wait it had.
        r->wait = std::min(r->wait * 2.0, kRetryAfterMaxSeconds);
        ++r->count;
    }
    const double staggered = std::min(r->wait * std::pow(2.0, above), kRetryAfterMaxSeconds);
    r->until = std::max(r->until, at + staggered);
    r->goodSince.reset();
}

void SendRateController::noteGoodSteps(double at)
{
    for (int step = 0; step < kStepCount; ++step) {
        auto& r = m_refusals[std::size_t(step)];
        if (!r) {
            continue;
        }
        if (m_limit.step > step) {
            r->goodSince.reset(); // not sent: nothing shows it would be taken now
        } else if (!r->goodSince) {
            r->goodSince = at;
        } else if (at - *r->goodSince >= kForgiveAfterSeconds) {
            r.reset();
        }
    }
}

const SendLimit& SendRateController::update(const RateFeedback& f)
{
    // Growth counts the time since the last report: where reports come every other sample, the
    // samples between them hold.
    const bool reported = f.fractionLost || f.transportLoss;
    const double elapsed = m_lastReportAt ? std::clamp(f.at - *m_lastReportAt, 0.0, 2.0) : 1.0;
    if (reported) {
        // A clean run is a run of reports: after a silence longer than their usual spacing it
        // starts again, since what the link did meanwhile is not known.
        if (m_lastReportAt && f.at - *m_lastReportAt > kReportGapSeconds) {
            m_cleanSince.reset();
        }
        m_lastReportAt = f.at;
    }
    m_reason = "";
    const bool held = m_heldUntil && f.at < *m_heldUntil;
    if (f.sending && !m_sendingSince) {
        m_sendingSince = f.at;
    }

    bool queueing = false;
    if (f.roundTrip && std::isfinite(*f.roundTrip) && *f.roundTrip >= 0) {
        // A round trip well above the least of the window means packets wait in a queue on the
        // way: the path is full before it loses anything.
        const auto base = baseRoundTrip();
        queueing = base && *f.roundTrip > *base + std::max(0.1, *base);
        m_roundTrips.emplace_back(f.at, *f.roundTrip);
        while (!m_roundTrips.empty() && m_roundTrips.front().first < f.at - kRoundTripWindowSeconds) {
            m_roundTrips.pop_front();
        }
    }

    // Transport-wide feedback sees a queue grow within a fraction of a second, before the receiver
    // reports' round trip shows it, and says what the path delivered meanwhile.
    const std::int64_t delivered = std::max<std::int64_t>(f.deliveredBitrate.value_or(0), 0); // 0: none
    queueing = queueing || delivered > 0;

    std::int64_t next = m_estimate;
    const double loss = std::max(f.fractionLost.value_or(0.0), f.transportLoss.value_or(0.0));
    if (loss > kLossDecreaseFrom || (queueing && !held)) {
        const bool firstWord = !held && !m_inEpisode;
        if (firstWord) {
            // The first word of an episode tells where the link filled: what it carried of what we
            // sent. The reports of the next seconds still describe the rate before the decrease,
            // and the words after them a link still draining what it was sent: none of them is
            // where it fills.
            // A loss this heavy is a burst (key frames lost and asked for again), not the share the
            // link could not carry: the link took more than that.
            m_congestedAt = delivered > 0 ? std::min(m_estimate, delivered)
                                          : std::int64_t(double(m_estimate) * (1.0 - std::min(loss, kLossShareOfLink)));
        }
        m_inEpisode = true;
        if (loss > kLossDecreaseFrom) {
            next = std::int64_t(double(m_estimate) * (1.0 - 0.5 * std::min(loss, 1.0)));
            m_reason = "loss";
        } else {
            next = std::int64_t(double(m_estimate) * kQueueingDecrease);
            m_reason = "queueing";
        }
        if (delivered > 0 && !held) {
            // Under what arrived, so the queue drains rather than holds.
            next = std::min(next, std::int64_t(double(delivered) * kQueueingDecrease));
        }
        if (firstWord) {
            // The word comes a second or two after the rate that filled the link, with the queue
            // on the way full: a small cut leaves it full for seconds, its losses ask for key
            // frames that are lost in turn, and the picture freezes. Well under the link it drains
            // at once. Within the picture's step only: a smaller picture starts with a key frame.
            next = std::min(next,
                            std::max(std::int64_t(double(m_estimate) * kFirstWordDecrease), stepFloor(m_limit.step)));
        }
    } else if (loss < kLossIncreaseBelow && !queueing && !held && f.sending && reported) {
        // Only a report that came says the path took what we sent: on a link so full that its
        // reports are lost or late, their silence would otherwise read as a clean path.
        m_inEpisode = false;
        if (!m_cleanSince) {
            m_cleanSince = f.at;
        }
        const double clean = f.at - *m_cleanSince;
        if (m_congestedAt && double(m_estimate) > double(*m_congestedAt) * kPastCongestion) {
            m_congestedAt.reset();
        }
        if (m_congestedAt && double(m_estimate) >= double(*m_congestedAt) * kNearCongestion) {
            const double growth = growthPerSecond(kGrowthNearCongestionPerSecond, clean, m_estimate);
            next = std::int64_t(double(m_estimate) * (1.0 + growth * elapsed));
        } else {
            // Under where the link last filled, the usual rate: speeding up there would run into
            // that point fast, which is where it is most likely to fill again.
            const double growth =
                m_congestedAt ? kGrowthPerSecond : growthPerSecond(kGrowthPerSecond, clean, m_estimate);
            next = std::int64_t(double(m_estimate) * (1.0 + growth * elapsed)) + 10'000;
        }
        m_reason = "growth";
    }
    if (std::string_view(m_reason) != "growth" && (reported || !f.sending)) {
        m_cleanSince.reset();
    }
    if (f.receiverEstimate && *f.receiverEstimate > 0) {
        m_heardReceiver = true;
    }
    bool capped = false; // brought down by the ceiling alone: the path said nothing, so no hold
    if (!m_heardReceiver && m_blindCeiling && next > *m_blindCeiling) {
        const std::int64_t ceiling = std::max(*m_blindCeiling, m_config.minBitrate);
        capped = next >= m_estimate && ceiling < m_estimate;
        next = ceiling;
        m_reason = capped ? "ceiling" : m_reason;
    }
    bool refused = false;
    if (f.receiverEstimate && *f.receiverEstimate > 0 && *f.receiverEstimate < next) {
        // The receiver knows what it can take (its network or its decoder): never above that.
        refused = double(*f.receiverEstimate) < double(m_estimate) * kReceiverDrop && m_sendingSince
                  && f.at - *m_sendingSince >= kReceiverStartSeconds;
        next = *f.receiverEstimate;
        m_reason = "receiver";
    }
    next = std::clamp(next, m_config.minBitrate, m_config.maxBitrate);
    if (refused) {
        // What it refused is the step above the one its estimate lands in, and every step above
        // that: climbing back into any of them is what makes it fall behind again.
        const int landing = stepFor(next, m_limit.step);
        for (int step = 0; step < landing; ++step) {
            noteRefusal(step, f.at, landing - 1 - step, step >= m_limit.step);
        }
    }
    for (int step = 0; step < kStepCount; ++step) {
        const auto& r = m_refusals[std::size_t(step)];
        if (r && f.at < r->until) {
            // Stay under the border where the refused step would be taken again.
            const auto below = std::int64_t(double(kLadder[step].below) * kStepUpMargin) - 1;
            next = std::min(next, below);
        }
    }
    next = std::clamp(next, m_config.minBitrate, m_config.maxBitrate);
    if (next < m_estimate && !capped) {
        m_heldUntil = f.at + kHoldAfterDecreaseSeconds;
    } else if (next == m_estimate) {
        m_reason = "";
    }
    m_estimate = next;

    m_limit.bitrate = m_estimate;
    m_limit.step = stepFor(m_estimate, m_limit.step);
    if (m_limit.step == 0) {
        m_limit.scaleDownBy = 1.0;
        m_limit.maxFramerate = 30;
    } else {
        const Step& s = kLadder[m_limit.step - 1];
        m_limit.scaleDownBy = s.scaleDownBy;
        m_limit.maxFramerate = s.maxFramerate;
    }
    noteGoodSteps(f.at);
    return m_limit;
}

} // namespace vornix::media
