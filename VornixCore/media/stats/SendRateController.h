#pragma once
// The sender's congestion control: a bandwidth estimate from what the receiver reports about our
// video (RTCP receiver reports: loss and round trip; the receiver's own estimate, REMB, where it
// sends one) and, from that estimate, the limit every video sender keeps to: its bit rate and,
// below the floors, a smaller picture and a lower frame rate. webrtcbin has no controller of its
// own, so without this nothing would give way on any path. A plain value: fed once a second by
// the statistics poll (main thread), time from the samples.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>

namespace vornix::media {

// What the receiver reported since the last sample. Only fresh figures are given: a report that
// was already counted is left out.
struct RateFeedback {
    double at = 0;                                // seconds, monotonic
    std::optional<double> fractionLost;           // 0..1, the worst of our video streams
    std::optional<double> roundTrip;              // seconds
    std::optional<std::int64_t> receiverEstimate; // bit/s, the receiver's REMB
    // Whether any video was sent: an idle path proves nothing, so the estimate does not grow.
    bool sending = true;
    // From the receiver's transport-wide feedback (per packet, several times a second): the worst
    // loss it showed, and, when our packets arrived slower than they left (a queue on the way
    // grew), the rate at which they arrived.
    std::optional<double> transportLoss;          // 0..1
    std::optional<std::int64_t> deliveredBitrate; // bit/s
};

// The limit the video senders keep to. `step` 0 is the full picture at the full rate.
struct SendLimit {
    std::int64_t bitrate = 0; // bit/s, for all video together
    double scaleDownBy = 1.0;
    int maxFramerate = 30;
    int step = 0;
    bool operator==(const SendLimit&) const = default;
};

class SendRateController {
public:
    struct Config {
        std::int64_t startBitrate = 2'500'000;
        std::int64_t minBitrate = 150'000;
        std::int64_t maxBitrate = 50'000'000;
    };
    // One step of the picture ladder: taken while the estimate is below `below`, left once it is
    // back above it by the hysteresis margin.
    struct Step {
        std::int64_t below;
        double scaleDownBy;
        int maxFramerate;
    };
    static constexpr double kLossDecreaseFrom = 0.10;  // loss above which the estimate falls
    static constexpr double kLossIncreaseBelow = 0.02; // loss below which it may grow
    static constexpr double kGrowthPerSecond = 0.08;
    // Near the estimate at which the link last filled (loss or a growing queue), it grows this much
    // slower: the link's limit is likely there, and each overrun costs pictures until a key frame
    // gets through. Past it by the margin, the link has more room than it had, and it is forgotten.
    static constexpr double kNearCongestion = 0.9;
    static constexpr double kGrowthNearCongestionPerSecond = 0.015;
    static constexpr double kPastCongestion = 1.25;
    static constexpr double kLossShareOfLink = 0.3; // the most of a loss taken as the link's shortfall
    // Clean feedback for a while says the link takes more than it did: growth then speeds up,
    // doubling every few seconds of clean samples, so a link whose cap lifted is climbed back
    // within seconds rather than half a minute. Only over the ladder: above the full picture's
    // border the usual rate holds, so an estimate far above what is sent does not run away.
    static constexpr double kProbeAfterSeconds = 2.0;
    static constexpr double kProbeDoublingSeconds = 1.5;
    static constexpr double kMaxGrowthPerSecond = 0.5;
    static constexpr std::int64_t kProbeBelow = 3'250'000;
    static constexpr double kReportGapSeconds = 2.5; // a longer silence ends a clean run
    // The growth per second after `cleanSeconds` of clean samples, from `base` (pure).
    static double growthPerSecond(double base, double cleanSeconds, std::int64_t estimate);
    static constexpr double kQueueingDecrease = 0.85;
    static constexpr double kFirstWordDecrease = 0.6; // the first word of a full link, within the step
    // The least estimate that keeps `step` (pure).
    static std::int64_t stepFloor(int step);
    static constexpr double kStepUpMargin = 1.3;
    static constexpr double kHoldAfterDecreaseSeconds = 2.0;
    static constexpr double kRoundTripWindowSeconds = 30.0;
    // A picture step the receiver could not take (its estimate fell below the border of the step
    // above where the estimate now lies) is not tried again for a while, longer each time it is
    // refused again: a slow viewer otherwise falls behind at every climb, and each time seconds of
    // pictures queue before its word arrives. The steps above it, which it could take even less,
    // wait twice as long for each step further up, so the host climbs back one step at a time and
    // learns at the cheapest step whether the viewer still cannot take it, instead of running up
    // through all of them at once when their holds end together. The count is forgotten once the
    // step has been sent without a refusal for a long while.
    static constexpr double kRetryAfterSeconds = 40.0;
    static constexpr double kRetryAfterMaxSeconds = 160.0;
    static constexpr double kForgiveAfterSeconds = 120.0;
    // A receiver's estimate in the first seconds we send is its estimator's start (a browser's
    // starts low and climbs), not a refusal of what it was shown.
    static constexpr double kReceiverStartSeconds = 5.0;
    static constexpr double kReceiverDrop = 0.9; // a receiver estimate this far under ours refuses the step
    // Until the receiver has sent an estimate of its own, nothing tells the sender what its decoder
    // takes: loss and round trip stay flat on a fast path however far behind it falls. So growth
    // stops at what the picture needs (its pixels times its frame rate at this many bits each, a
    // 1080p screen at 30 a second about 4 Mbit/s), never low enough to step the picture down.
    static constexpr double kBlindBitsPerPixel = 0.065;
    static constexpr std::int64_t kBlindCeilingFloor = 3'250'000; // the full-picture border, with margin
    static std::int64_t blindCeilingFor(int width, int height, double framerate);

    SendRateController() : SendRateController(Config{}) {}
    explicit SendRateController(Config config);

    // Takes one sample and returns the limit that now holds.
    const SendLimit& update(const RateFeedback& feedback);
    std::int64_t estimate() const { return m_estimate; }
    // Why the last update moved the estimate ("loss", "queueing", "receiver", "growth",
    // "ceiling"), empty when it held.
    const char* lastReason() const { return m_reason; }
    // The ceiling on growth while no receiver estimate has come (none: no ceiling). Lowering it
    // below the estimate brings the estimate down at the next update.
    void setBlindCeiling(std::optional<std::int64_t> bitrate) { m_blindCeiling = bitrate; }

    // The voice's part of the estimate: the Opus rate it keeps to (0: the rate it was given, at the
    // top) and what it takes on the wire with its packets' headers, fifty a second. A link that
    // carries 500 kbit/s cannot also give the voice its full 128.
    struct VoiceShare {
        int bitrate = 0;
        std::int64_t onTheWire = 0;
        bool operator==(const VoiceShare&) const = default;
    };
    static constexpr std::int64_t kVoiceHeaderBits = 50 * 60 * 8; // 50 packets/s, IP+UDP+RTP+SRTP
    static constexpr int kVoiceFullBitrate = 128'000;
    static VoiceShare voiceShareFor(std::int64_t estimate);
    // What the video encoders may spend of the estimate: the voice's share and the video packets'
    // own headers (about 5 % at 1,200 bytes a packet) left out.
    static std::int64_t videoBitrateFor(std::int64_t estimate);

    // The picture ladder, top first: the full picture above 2.5 Mbit/s; fits a 1-2 Mbit/s link at
    // 540p or 360p and 15 frames per second, and never drops below 10.
    static const Step* ladder(int& count);

    // A refused step: until when the estimate stays below its border, and the wait that set it.
    struct Refusal {
        double until = 0;
        double wait = 0;
        int count = 0;
        std::optional<double> goodSince; // sent (or better) without a refusal since
    };
    static constexpr int kStepCount = 4; // the ladder's steps; step kStepCount is its lowest
    // The refusal held for `step` (0 .. kStepCount - 1), if the receiver refused it and it is not
    // yet forgiven.
    const std::optional<Refusal>& refusal(int step) const;

private:
    int stepFor(std::int64_t estimate, int current) const;
    std::optional<double> baseRoundTrip() const;
    // `above` is how many steps `step` lies above the one the receiver's estimate landed in, less
    // one; `sent` whether we sent it (or a step below it) when the word came.
    void noteRefusal(int step, double at, int above, bool sent);
    void noteGoodSteps(double at);

    Config m_config;
    std::int64_t m_estimate;
    SendLimit m_limit;
    std::optional<double> m_lastReportAt;
    std::optional<double> m_heldUntil;
    std::optional<std::int64_t> m_congestedAt;          // the estimate when the link last filled
    std::optional<double> m_sendingSince;               // the first sample that sent video
    std::optional<double> m_cleanSince;                 // the first of the clean samples since
    bool m_inEpisode = false;                           // the estimate fell and has not grown since
    std::deque<std::pair<double, double>> m_roundTrips; // (at, seconds), the window's samples
    const char* m_reason = "";
    std::optional<std::int64_t> m_blindCeiling;
    bool m_heardReceiver = false;
    std::array<std::optional<Refusal>, kStepCount> m_refusals;
};

} // namespace vornix::media
