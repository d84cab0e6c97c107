#include "VornixCore/media/stats/SendRateController.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace vornix::media {

namespace {

// Top first: the full picture above 2.5 Mbit/s; 720p at full rate, then at half rate; 540p at 12;
// 360p at 10, the lowest rate a moving picture keeps.
constexpr SendRateController::Step kLadder[] = {
    {2'500'000, 1.5, 30},
    {1'500'000, 1.5, 15},
    {900'000, 2.0, 12},
    {500'000, 3.0, 10},
};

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

std::optional<double> SendRateController::baseRoundTrip() const
{
    std::optional<double> base;
    for (const auto& [at, rtt] : m_roundTrips) {
        base = base ? std::min(*base, rtt) : rtt;
    }
    return base;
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

void SendRateController::noteRefusal(double at)
{
    // Refused again soon after it was tried again: wait twice as long before the next try. While
    // the estimate still falls from one refusal, the wait stays.
    double wait = kRetryAfterSeconds;
    if (m_refusal && at < m_refusal->until) {
        wait = m_refusal->wait;
    } else if (m_refusal && at < m_refusal->until + kRetryAfterMaxSeconds) {
        wait = std::min(m_refusal->wait * 2.0, kRetryAfterMaxSeconds);
    }
    m_refusal = Refusal{m_limit.step, at + wait, wait};
}

const SendLimit& SendRateController::update(const RateFeedback& f)
{
    const double elapsed = m_lastAt ? std::clamp(f.at - *m_lastAt, 0.0, 2.0) : 1.0;
    m_lastAt = f.at;
    m_reason = "";
    const bool held = m_heldUntil && f.at < *m_heldUntil;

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

    std::int64_t next = m_estimate;
    const double loss = f.fractionLost.value_or(0.0);
    if (loss > kLossDecreaseFrom) {
        next = std::int64_t(double(m_estimate) * (1.0 - 0.5 * std::min(loss, 1.0)));
        m_reason = "loss";
    } else if (queueing && !held) {
        next = std::int64_t(double(m_estimate) * kQueueingDecrease);
        m_reason = "queueing";
    } else if (loss < kLossIncreaseBelow && !queueing && !held && f.sending) {
        next = std::int64_t(double(m_estimate) * (1.0 + kGrowthPerSecond * elapsed)) + 10'000;
        m_reason = "growth";
    }
    if (f.receiverEstimate && *f.receiverEstimate > 0 && *f.receiverEstimate < next) {
        // The receiver knows what it can take (its network or its decoder): never above that.
        if (double(*f.receiverEstimate) < double(m_estimate) * kReceiverDrop) {
            noteRefusal(f.at);
        }
        next = *f.receiverEstimate;
        m_reason = "receiver";
    }
    if (m_refusal && f.at < m_refusal->until && m_refusal->step < int(std::size(kLadder))) {
        // Stay under the border where the refused step would be taken again.
        const auto below = std::int64_t(double(kLadder[m_refusal->step].below) * kStepUpMargin) - 1;
        next = std::min(next, below);
    }
    next = std::clamp(next, m_config.minBitrate, m_config.maxBitrate);
    if (next < m_estimate) {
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
    return m_limit;
}

} // namespace vornix::media
