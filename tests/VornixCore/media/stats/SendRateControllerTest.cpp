// The sender's congestion control over feedback sequences shaped like real links: a clean one, one
// capped below the send rate (loss), one whose queue grows (round trip), a receiver that says it
// cannot take more (REMB), the ceiling while the receiver never says what it takes, and the
// picture ladder with its hysteresis.
#include "VornixCore/media/stats/SendRateController.h"

#include "VornixCore/media/stats/RtcpReportBook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace vornix::media;

namespace {

// Feeds `n` one-second samples built by `make(i)` from time `from`; returns the limits seen.
template <typename Make>
std::vector<SendLimit> feed(SendRateController& c, double from, int n, Make make)
{
    std::vector<SendLimit> out;
    for (int i = 0; i < n; ++i) {
        RateFeedback f = make(i);
        f.at = from + i;
        out.push_back(c.update(f));
    }
    return out;
}

TEST(SendRateController, TheEstimateFollowsWhatTheLinkReports)
{
    const struct {
        const char* name;
        std::function<RateFeedback(int)> sample;
        int seconds;
        std::int64_t atLeast;
        std::int64_t atMost;
    } cases[] = {
        // A clean path: grows by about 8 % a second from the start rate, up to the ceiling.
        {"clean",
         [](int) {
             return RateFeedback{0, 0.0, 0.02, {}};
         },
         20, 9'000'000, 13'000'000},
        {"clean for long reaches the ceiling",
         [](int) {
             return RateFeedback{0, 0.0, 0.02, {}};
         },
         120, 50'000'000, 50'000'000},
        // A 2 Mbit/s cap seen as heavy loss from the 2.5 Mbit/s start: down within a few seconds.
        {"heavy loss",
         [](int) {
             return RateFeedback{0, 0.4, 0.05, {}};
         },
         6, 150'000, 700'000},
        // Loss between the thresholds holds the estimate.
        {"moderate loss holds",
         [](int) {
             return RateFeedback{0, 0.05, 0.02, {}};
         },
         10, 2'500'000, 2'500'000},
        // The queue grows (round trip from 20 ms to 400 ms) before anything is lost: it gives way.
        {"queueing",
         [](int i) {
             return RateFeedback{0, 0.0, i < 3 ? 0.02 : 0.4, {}};
         },
         8, 500'000, 2'000'000},
        // The receiver's own estimate caps it, whatever loss and round trip say.
        {"receiver estimate",
         [](int) {
             return RateFeedback{0, 0.0, 0.02, 800'000};
         },
         5, 800'000, 800'000},
        // Transport-wide feedback: a queue grows on the way (packets arrive at 1.2 Mbit/s) while the
        // receiver reports still show a flat round trip: it falls under what arrived at once.
        {"transport feedback sees a queue",
         [](int) {
             RateFeedback f{0, 0.0, 0.02, {}};
             f.deliveredBitrate = 1'200'000;
             return f;
         },
         1, 900'000, 1'020'000},
        // Its loss counts like a receiver report's.
        {"transport feedback loss",
         [](int) {
             RateFeedback f{0, 0.0, 0.02, {}};
             f.transportLoss = 0.4;
             return f;
         },
         6, 150'000, 700'000},
        // No reports at all (nothing new arrived, or a full link lost them): nothing says the path
        // took more, so it holds.
        {"no reports", [](int) { return RateFeedback{}; }, 30, 2'500'000, 2'500'000},
        // Reports every other second: it still grows as on a clean path, by the time between them.
        {"a report every other second",
         [](int i) {
             return i % 2 == 0 ? RateFeedback{0, 0.0, 0.02, {}} : RateFeedback{};
         },
         20, 8'000'000, 13'000'000},
        // Nothing sent: a clean but idle path proves nothing, so it holds.
        {"idle",
         [](int) {
             return RateFeedback{0, 0.0, 0.02, {}, false};
         },
         30, 2'500'000, 2'500'000},
    };
    for (const auto& c : cases) {
        SendRateController controller;
        feed(controller, 100.0, c.seconds, c.sample);
        EXPECT_GE(controller.estimate(), c.atLeast) << c.name;
        EXPECT_LE(controller.estimate(), c.atMost) << c.name;
    }
}

TEST(SendRateController, AfterLossItRecoversOnceTheLinkIsCleanAgain)
{
    SendRateController c;
    feed(c, 0, 5, [](int) { return RateFeedback{0, 0.3, 0.05, {}}; });
    const std::int64_t low = c.estimate();
    // Right after a decrease it holds (the reports still describe the old rate), then grows.
    const auto limits = feed(c, 5, 20, [](int) { return RateFeedback{0, 0.0, 0.05, {}}; });
    EXPECT_EQ(limits.front().bitrate, low) << "held the first second after the decrease";
    EXPECT_GT(c.estimate(), low * 3 / 2);
    EXPECT_STREQ(c.lastReason(), "growth");
}

// Links that carry `capacity`: sent above it is lost, and near it the queue shows in the round trip
// (a second later, as the receiver's report tells it). Each time the link fills, pictures are lost
// until a key frame gets through, so the estimate stays near the limit it found instead of probing
// past it every few seconds.
TEST(SendRateController, NearWhereTheLinkLastFilledItGrowsSlowly)
{
    for (const std::int64_t capacity : {2'000'000, 1'000'000, 600'000}) {
        SendRateController c;
        std::int64_t sent = c.estimate();
        int fills = 0;
        std::vector<std::int64_t> lastMinute;
        for (int i = 0; i < 300; ++i) {
            const double loss = sent > capacity ? 1.0 - double(capacity) / double(sent) : 0.0;
            const double roundTrip = double(sent) > 0.95 * double(capacity) ? 0.25 : 0.02;
            sent = c.estimate();
            c.update(RateFeedback{double(i), loss, roundTrip, {}});
            const std::string reason = c.lastReason();
            fills += i >= 60 && (reason == "loss" || reason == "queueing") ? 1 : 0;
            if (i >= 240) {
                lastMinute.push_back(c.estimate());
            }
        }
        // Growing at the usual 8 % a second from each decrease, it filled the link every 3-4 s (68
        // to 80 times in these four minutes).
        EXPECT_LE(fills, 40) << capacity;
        // Most of the time: right after the link filled it is well under it for a few seconds.
        std::nth_element(lastMinute.begin(), lastMinute.begin() + 30, lastMinute.end());
        EXPECT_GE(lastMinute[30], capacity * 3 / 4) << capacity << ": it stays near the link";
    }

    // Under where the link filled (1.75 Mbit/s: 30 % of 2.5 Mbit/s lost) it grows at the usual
    // rate; near it, slowly while the clean samples are few; the longer they stay clean, the faster
    // it grows, up to its cap.
    SendRateController c;
    feed(c, 0, 3, [](int) { return RateFeedback{0, 0.3, 0.02, {}}; });
    const double filledAt = 1'750'000;
    double slowestUnder = 10, fastestEarlyNear = 0, fastest = 0;
    double previous = double(c.estimate());
    for (int i = 0; i < 60; ++i) {
        const auto l = c.update(RateFeedback{5.0 + i, 0.0, 0.02, {}});
        const double growth = double(l.bitrate) / previous;
        if (previous < filledAt * SendRateController::kNearCongestion) {
            slowestUnder = std::min(slowestUnder, growth);
        } else if (previous < filledAt * SendRateController::kPastCongestion
                   && i <= int(SendRateController::kProbeAfterSeconds)) {
            fastestEarlyNear = std::max(fastestEarlyNear, growth);
        }
        fastest = std::max(fastest, growth);
        previous = double(l.bitrate);
    }
    EXPECT_GE(slowestUnder, 1.08);
    EXPECT_GT(fastestEarlyNear, 1.0);
    EXPECT_LE(fastestEarlyNear, 1.02);
    EXPECT_GT(fastest, 1.3) << "clean samples for long speed the growth up";
    EXPECT_LE(fastest, 1.0 + SendRateController::kMaxGrowthPerSecond + 0.01);
}

// The first word that the link is full comes with its queue full: the estimate falls well under
// the link at once, so the queue drains before its losses freeze the picture, but not below the
// floor of the picture's step, as a smaller picture starts with a key frame. The words after it in
// the same episode cut as usual.
TEST(SendRateController, TheFirstWordOfAFullLinkCutsDeepWithinThePicturesStep)
{
    const struct {
        const char* name;
        std::int64_t start;
        RateFeedback word;
        std::int64_t first; // the estimate after the first word
        int firstStep;      // and the picture's step
        std::int64_t next;  // after a second word, once the hold is over
    } cases[] = {
        {"the ladder's bottom, a queue", 400'000, {0, 0.0, 0.4, {}}, 240'000, 4, 204'000},
        {"540p15, a queue: to the step's floor", 1'200'000, {0, 0.0, 0.4, {}}, 900'000, 2, 765'000},
        {"540p15, heavy loss: the loss's own cut", 1'200'000, {0, 0.6, 0.4, {}}, 840'000, 3, 588'000},
        {"the full picture, a queue: to its floor", 3'000'000, {0, 0.0, 0.4, {}}, 2'500'000, 0, 2'125'000},
    };
    for (const auto& k : cases) {
        SendRateController::Config config;
        config.startBitrate = k.start;
        SendRateController c(config);
        c.update(RateFeedback{0, 0.0, 0.02, {}, false}); // the round trip of an empty path
        RateFeedback word = k.word;
        word.at = 1;
        const SendLimit first = c.update(word);
        EXPECT_EQ(first.bitrate, k.first) << k.name;
        EXPECT_EQ(first.step, k.firstStep) << k.name;
        word.at = 1 + SendRateController::kHoldAfterDecreaseSeconds;
        EXPECT_EQ(c.update(word).bitrate, k.next) << k.name;
    }
}

// The growth a run of clean samples earns, from the base rate: the base for the first seconds,
// then doubling every few seconds up to the cap, and never sped up above the full picture's border.
TEST(SendRateController, CleanSamplesSpeedTheGrowthUpOnlyOverTheLadder)
{
    using C = SendRateController;
    const struct {
        double base;
        double cleanSeconds;
        std::int64_t estimate;
        double expected;
    } cases[] = {
        {C::kGrowthPerSecond, 0, 500'000, C::kGrowthPerSecond},
        {C::kGrowthPerSecond, C::kProbeAfterSeconds, 500'000, C::kGrowthPerSecond},
        {C::kGrowthPerSecond, C::kProbeAfterSeconds + C::kProbeDoublingSeconds, 500'000, 2 * C::kGrowthPerSecond},
        {C::kGrowthPerSecond, C::kProbeAfterSeconds + 2 * C::kProbeDoublingSeconds, 500'000, 4 * C::kGrowthPerSecond},
        {C::kGrowthPerSecond, 60, 500'000, C::kMaxGrowthPerSecond},
        {C::kGrowthNearCongestionPerSecond, 1, 500'000, C::kGrowthNearCongestionPerSecond},
        {C::kGrowthNearCongestionPerSecond, C::kProbeAfterSeconds + C::kProbeDoublingSeconds, 500'000,
         2 * C::kGrowthNearCongestionPerSecond},
        {C::kGrowthPerSecond, 60, C::kProbeBelow, C::kGrowthPerSecond},
        {C::kGrowthPerSecond, 60, 20'000'000, C::kGrowthPerSecond},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(C::growthPerSecond(c.base, c.cleanSeconds, c.estimate), c.expected, 1e-9)
            << c.base << " after " << c.cleanSeconds << " s at " << c.estimate;
    }
}

// A link whose cap changes, as a token bucket on the way holds it: sent above the cap is lost, and
// near it the queue shows in the round trip a second later. The samples come once a second, as
// the statistics poll takes them, with the manual clock's times.
struct CapChange {
    double at;
    std::int64_t capacity;
};

struct LinkRun {
    std::vector<SendLimit> limits; // one a second, from 0
    std::vector<double> losses;    // what each sample reported
};

LinkRun runLink(const std::vector<CapChange>& caps, int seconds)
{
    SendRateController c;
    LinkRun run;
    std::int64_t sent = c.estimate();
    for (int i = 0; i < seconds; ++i) {
        std::int64_t capacity = caps.front().capacity;
        for (const auto& change : caps) {
            capacity = i >= change.at ? change.capacity : capacity;
        }
        // What went out: the video the encoders were given and the voice, headers included.
        const auto voice = SendRateController::voiceShareFor(sent);
        const std::int64_t onTheWire = SendRateController::videoBitrateFor(sent) * 105 / 100 + voice.onTheWire;
        const double loss = onTheWire > capacity ? 1.0 - double(capacity) / double(onTheWire) : 0.0;
        const double roundTrip = double(onTheWire) > 0.95 * double(capacity) ? 0.25 : 0.02;
        sent = c.estimate();
        run.limits.push_back(c.update(RateFeedback{double(i), loss, roundTrip, {}}));
        run.losses.push_back(loss);
    }
    return run;
}

TEST(SendRateController, TheLadderFitsACappedLinkAndClimbsBackWithinSecondsOnceItLifts)
{
    constexpr std::int64_t kOpen = 1'000'000'000;
    const struct {
        const char* name;
        std::vector<CapChange> caps;
        double settledAt;    // from here on no loss burst
        double liftedAt;     // the cap lifted (0: never)
        int climbTo;         // the picture step the climb reaches
        double climbSeconds; // within this long after the lift
    } cases[] = {
        {"2 Mbit/s, then 500 kbit/s for long", {{0, 2'000'000}, {60, 500'000}}, 80, 0, 0, 0},
        {"500 kbit/s lifted", {{0, 500'000}, {120, kOpen}}, 20, 120, 1, 10},
        {"2 Mbit/s, 500 kbit/s, lifted", {{0, 2'000'000}, {60, 500'000}, {120, kOpen}}, 80, 120, 1, 10},
        {"1 Mbit/s lifted", {{0, 1'000'000}, {120, kOpen}}, 20, 120, 1, 10},
        {"500 kbit/s lifted, to the full picture", {{0, 500'000}, {120, kOpen}}, 20, 120, 0, 10},
    };
    for (const auto& c : cases) {
        const LinkRun run = runLink(c.caps, 240);
        const int end = c.liftedAt > 0 ? int(c.liftedAt) : int(run.limits.size());
        for (int i = int(c.settledAt); i < end; ++i) {
            EXPECT_LE(run.losses[std::size_t(i)], 0.10) << c.name << ": a loss burst at " << i << " s";
        }
        if (c.caps.back().capacity <= 500'000 && c.liftedAt == 0) {
            EXPECT_EQ(run.limits.back().step, SendRateController::kStepCount) << c.name << ": the ladder's bottom";
        }
        if (c.liftedAt > 0) {
            int climbed = -1;
            for (int i = int(c.liftedAt); i < int(run.limits.size()); ++i) {
                if (run.limits[std::size_t(i)].step <= c.climbTo) {
                    climbed = i - int(c.liftedAt);
                    break;
                }
            }
            EXPECT_GE(climbed, 0) << c.name << ": never climbed back";
            EXPECT_LE(climbed, c.climbSeconds) << c.name;
        }
    }
}

// What the voice and the video get of an estimate: at the ladder's bottom the voice gives way too,
// and the two together, headers included, stay within it.
TEST(SendRateController, TheVoiceAndTheVideoShareTheEstimate)
{
    const struct {
        std::int64_t estimate;
        int voice; // 0: the rate the voice was given
    } cases[] = {
        {300'000, 32'000},   {450'000, 32'000}, {999'999, 32'000}, {1'000'000, 64'000},
        {2'499'999, 64'000}, {2'500'000, 0},    {50'000'000, 0},
    };
    for (const auto& c : cases) {
        const auto voice = SendRateController::voiceShareFor(c.estimate);
        EXPECT_EQ(voice.bitrate, c.voice) << c.estimate;
        const std::int64_t video = SendRateController::videoBitrateFor(c.estimate);
        EXPECT_LE(video * 105 / 100 + voice.onTheWire, c.estimate) << c.estimate;
        EXPECT_GE(video, c.estimate / 2) << c.estimate;
    }
}

TEST(SendRateController, ThePictureLadderStepsDownAtOnceAndUpOneAtATimeWithRoomToSpare)
{
    int count = 0;
    const auto* ladder = SendRateController::ladder(count);
    ASSERT_EQ(count, 4);
    // Every step keeps a moving picture: never under 10 frames per second.
    for (int i = 0; i < count; ++i) {
        EXPECT_GE(ladder[i].maxFramerate, 10);
        EXPECT_GE(ladder[i].scaleDownBy, 1.0);
    }
    const struct {
        std::int64_t remb;
        int step;
        int fps;
        double scale;
    } down[] = {
        {3'000'000, 0, 30, 1.0}, {2'000'000, 1, 30, 1.5}, {1'200'000, 2, 15, 2.0},
        {700'000, 3, 15, 3.0},   {300'000, 4, 10, 3.0},
    };
    SendRateController c;
    double t = 0;
    for (const auto& d : down) {
        RateFeedback f{t++, 0.0, 0.02, d.remb};
        const SendLimit l = c.update(f);
        EXPECT_EQ(l.step, d.step) << d.remb;
        EXPECT_EQ(l.maxFramerate, d.fps) << d.remb;
        EXPECT_DOUBLE_EQ(l.scaleDownBy, d.scale) << d.remb;
    }
    // Going up: one step at a time, each only once the estimate clears the step's border by the
    // margin, so the picture does not flap at a border.
    SendRateController up;
    ASSERT_EQ(up.update(RateFeedback{0, 0.0, 0.02, 300'000}).step, 4);
    int previous = 4;
    for (int i = 1; i <= 60; ++i) {
        const SendLimit l = up.update(RateFeedback{double(i), 0.0, 0.02, {}});
        EXPECT_GE(l.step, previous - 1) << "one step at a time";
        if (l.step < previous) {
            EXPECT_GE(double(up.estimate()), double(ladder[previous - 1].below) * SendRateController::kStepUpMargin)
                << "left step " << previous << " at " << up.estimate();
        }
        previous = l.step;
    }
    EXPECT_EQ(previous, 0);
}

// A viewer that, past its first `keepsUpFor` seconds, cannot take the picture steps above step
// `takes` (steps count down from the full picture): `reactsAfter` seconds after the host sends
// one, its estimate drops to `asks`. One sample a second on the samples' own clock; records when
// the host tried a step the viewer cannot take and when the viewer's word came.
struct SlowViewerRun {
    std::vector<double> tries;    // when the host entered a step above what the viewer takes
    std::vector<double> refusals; // when the viewer's word arrived
};

SlowViewerRun runSlowViewer(SendRateController& c, int seconds, int takes, std::int64_t asks, int keepsUpFor = 6,
                            int reactsAfter = 2)
{
    SlowViewerRun run;
    double above = -1; // since when the host sends above what the viewer takes; -1 while it does not
    for (int i = 0; i < seconds; ++i) {
        const double at = i;
        RateFeedback f{at, 0.0, 0.02, {}};
        if (i < keepsUpFor) {
            c.update(f);
            continue;
        }
        if (above >= 0 && at - above >= reactsAfter) {
            f.receiverEstimate = asks;
            run.refusals.push_back(at);
        }
        const int step = c.update(f).step;
        if (step < takes && above < 0) {
            above = at;
            run.tries.push_back(at);
        } else if (step >= takes) {
            above = -1;
        }
    }
    return run;
}

TEST(SendRateController, AStepTheReceiverRefusedIsTriedAgainOnlyAfterAWaitThatGrowsWithEachRefusal)
{
    const double first = SendRateController::kRetryAfterSeconds;
    const double most = SendRateController::kRetryAfterMaxSeconds;
    const struct {
        const char* name;
        std::int64_t start;
        int takes;         // the best step the viewer keeps up with
        std::int64_t asks; // what it asks for once behind
        int refusedStep;   // the step whose hold keeps the host out
    } cases[] = {
        // The slow viewer of a 1080p30 share: its word takes the host straight down to 540p15.
        // The hold is on 720p30, the step the host would climb back into, not only on 1080p.
        {"1080p30 refused, lands at 540p15", 3'000'000, 2, 1'200'000, 1},
        // It keeps up with 720p30: only the full picture is held back.
        {"1080p30 refused, lands at 720p30", 3'000'000, 1, 2'000'000, 0},
        // Refused at a lower step: 360p15 down to 360p10.
        {"360p15 refused, lands at 360p10", 700'000, 4, 400'000, 3},
        // A viewer that takes only the smallest picture: every step above it is held back at once.
        {"1080p30 refused, lands at 360p10", 3'000'000, 4, 300'000, 3},
    };
    for (const auto& k : cases) {
        SendRateController::Config config;
        config.startBitrate = k.start;
        SendRateController c(config);
        const auto run = runSlowViewer(c, 900, k.takes, k.asks);
        ASSERT_GE(run.refusals.size(), 5u) << k.name;
        ASSERT_TRUE(c.refusal(k.refusedStep)) << k.name;
        // Each refusal holds the step back, twice as long as the last, up to the ceiling; the retry
        // comes once the hold is over (and the estimate has climbed back to the border).
        double wait = first;
        std::size_t refusal = 0;
        for (std::size_t t = 1; t < run.tries.size(); ++t) {
            while (refusal + 1 < run.refusals.size() && run.refusals[refusal + 1] < run.tries[t]) {
                ++refusal;
            }
            const double heldFor = run.tries[t] - run.refusals[refusal];
            EXPECT_GE(heldFor, wait) << k.name << ", retry " << t;
            EXPECT_LE(heldFor, wait + 12) << k.name << ", retry " << t;
            wait = std::min(wait * 2, most);
        }
        EXPECT_GE(run.tries.size(), 5u) << k.name;
        EXPECT_DOUBLE_EQ(c.refusal(k.refusedStep)->wait, most) << k.name;
        // The viewer's one word per try: the host never sits above what it takes for long.
        EXPECT_EQ(run.refusals.size(), run.tries.size()) << k.name;
    }

    // A receiver estimate just under ours (it grows more slowly than we do) refuses nothing, nor
    // does a low first word while we start sending (a browser's estimator starts low and climbs).
    const auto refusesNothing = [](const char* name, const std::vector<std::pair<double, std::int64_t>>& words) {
        SendRateController c;
        feed(c, 0, 10, [&](int i) {
            RateFeedback f{0, 0.0, 0.02, {}};
            for (const auto& [at, remb] : words) {
                if (at == i) {
                    f.receiverEstimate = remb;
                }
            }
            return f;
        });
        for (int step = 0; step < SendRateController::kStepCount; ++step) {
            EXPECT_FALSE(c.refusal(step)) << name << ", step " << step;
        }
    };
    refusesNothing("just under ours", {{9, 4'800'000}});
    refusesNothing("a low start that climbs", {{1, 300'000}, {2, 345'000}, {3, 400'000}, {4, 460'000}});
}

TEST(SendRateController, AfterARefusalTheHostClimbsBackOneStepAtATimeEachHeldTwiceAsLong)
{
    const double first = SendRateController::kRetryAfterSeconds;
    const double most = SendRateController::kRetryAfterMaxSeconds;
    // The viewer's words (at, REMB) past the start of a 1080p30 share; from then on it reports
    // nothing more. Each step's hold ends twice as late as the one below it (at most the ceiling),
    // so the host does not run up through every step at once into one the viewer cannot take.
    const struct {
        const char* name;
        std::vector<std::pair<double, std::int64_t>> words;
        std::array<double, SendRateController::kStepCount> heldUntil; // for steps 0..3; 0 is not held
    } cases[] = {
        {"lands at 720p30", {{10, 2'000'000}}, {10 + first, 0, 0, 0}},
        {"lands at 540p15", {{10, 1'200'000}}, {10 + 2 * first, 10 + first, 0, 0}},
        {"lands at 360p10", {{10, 300'000}}, {10 + most, 10 + 4 * first, 10 + 2 * first, 10 + first}},
        // The old failure: a first word to 540p15, a second to 360p10. The steps above 540p15, not
        // sent when the second word came, are held from it as far as their places above 360p10 say,
        // so they do not come free with 540p15's first hold.
        {"540p15, then 360p10",
         {{10, 1'200'000}, {20, 300'000}},
         {20 + most, 20 + 4 * first, 20 + 2 * first, 20 + first}},
    };
    for (const auto& k : cases) {
        SendRateController::Config config;
        config.startBitrate = 3'000'000;
        SendRateController c(config);
        std::array<std::optional<double>, SendRateController::kStepCount> reached; // first time at step <= i
        for (int i = 0; i < 400; ++i) {
            RateFeedback f{double(i), 0.0, 0.02, {}};
            for (const auto& [at, remb] : k.words) {
                if (at == i) {
                    f.receiverEstimate = remb;
                }
            }
            const int step = c.update(f).step;
            if (i <= k.words.back().first) {
                continue;
            }
            for (int s = step; s < SendRateController::kStepCount; ++s) {
                if (!reached[std::size_t(s)]) {
                    reached[std::size_t(s)] = f.at;
                }
            }
        }
        for (int s = 0; s < SendRateController::kStepCount; ++s) {
            const double until = k.heldUntil[std::size_t(s)];
            const auto& at = reached[std::size_t(s)];
            ASSERT_TRUE(at) << k.name << ", step " << s << " never reached again";
            if (until == 0) {
                continue;
            }
            // Back once its hold is over and the estimate has grown past the border (a few seconds).
            EXPECT_GE(*at, until) << k.name << ", step " << s;
            EXPECT_LE(*at, until + 12) << k.name << ", step " << s;
        }
    }
}

TEST(SendRateController, ARefusedStepIsForgivenOnlyAfterALongGoodPeriodAtIt)
{
    const double first = SendRateController::kRetryAfterSeconds;
    const double forgive = SendRateController::kForgiveAfterSeconds;
    // Past the start, one refusal of the full picture (a busy moment on the viewer's side) at 10 s,
    // then it keeps up.
    const auto refusedOnce = [] {
        auto c = std::make_unique<SendRateController>();
        feed(*c, 0, 10, [](int) { return RateFeedback{0, 0.0, 0.02, {}}; });
        EXPECT_EQ(c->update(RateFeedback{10, 0.0, 0.02, 2'000'000}).step, 1);
        return c;
    };
    const auto clean = [](SendRateController& c, double from, int seconds) {
        double reached = -1;
        for (int i = 0; i < seconds; ++i) {
            if (c.update(RateFeedback{from + i, 0.0, 0.02, {}}).step == 0 && reached < 0) {
                reached = from + i;
            }
        }
        return reached;
    };
    const auto refuseAt = [](SendRateController& c, double at) {
        c.update(RateFeedback{at, 0.0, 0.02, 2'000'000});
        return c.refusal(0) ? c.refusal(0)->wait : 0.0;
    };

    const auto a = refusedOnce();
    ASSERT_TRUE(a->refusal(0));
    EXPECT_GE(clean(*a, 11, 60), 10 + first) << "held back for the first wait";
    // At the full picture for the whole good period: refused again, it waits the first wait.
    clean(*a, 71, int(forgive) + 10);
    EXPECT_FALSE(a->refusal(0)) << "forgiven";
    EXPECT_DOUBLE_EQ(refuseAt(*a, 72 + forgive + 10), first);

    // Refused again before the good period is over: the wait doubles.
    const auto b = refusedOnce();
    clean(*b, 11, 60);
    EXPECT_DOUBLE_EQ(refuseAt(*b, 71 + forgive / 2), first * 2);

    // Held below the step by the link (loss) long after the hold: not a good period at the step.
    const auto c = refusedOnce();
    ASSERT_GT(feed(*c, 11, int(forgive) * 2, [](int) { return RateFeedback{0, 0.2, 0.05, {}}; }).back().step, 0);
    const double cleanFrom = 11 + forgive * 2;
    ASSERT_GT(clean(*c, cleanFrom, 60), 0) << "climbs back once the link is clean";
    EXPECT_DOUBLE_EQ(refuseAt(*c, cleanFrom + 61), first * 2);
}

TEST(SendRateController, StartsWithinItsBoundsAndStaysThere)
{
    SendRateController::Config config;
    config.startBitrate = 100;
    config.minBitrate = 200'000;
    config.maxBitrate = 1'000'000;
    SendRateController c(config);
    EXPECT_EQ(c.estimate(), 200'000);
    EXPECT_EQ(c.update(RateFeedback{0, 0.0, 0.02, {}, false}).step, 4);
    feed(c, 0, 5, [](int) { return RateFeedback{0, 1.0, 5.0, 1}; });
    EXPECT_EQ(c.estimate(), 200'000) << "never below the floor, whatever the peer reports";
    feed(c, 10, 60, [](int) { return RateFeedback{0, 0.0, 0.01, {}}; });
    EXPECT_EQ(c.estimate(), 1'000'000);
}

} // namespace

TEST(SendRateController, TheCeilingForAPictureFollowsItsPixelsAndFrameRate)
{
    const std::int64_t fullHd = SendRateController::blindCeilingFor(1920, 1080, 30);
    EXPECT_GE(fullHd, 3'500'000);
    EXPECT_LE(fullHd, 5'000'000) << "a 1080p screen at 30 a second: a few Mbit/s, not tens";
    EXPECT_NEAR(double(SendRateController::blindCeilingFor(3840, 2160, 30)), 4.0 * double(fullHd), 4.0);
    EXPECT_NEAR(double(SendRateController::blindCeilingFor(1920, 1080, 60)), 2.0 * double(fullHd), 2.0);
    // Never under the border of the full picture (with the step-up margin), so the ceiling alone
    // never makes the picture smaller.
    int count = 0;
    const auto* ladder = SendRateController::ladder(count);
    const auto border = std::int64_t(double(ladder[0].below) * SendRateController::kStepUpMargin);
    EXPECT_GE(SendRateController::blindCeilingFor(1280, 720, 30), border);
    EXPECT_GE(SendRateController::blindCeilingFor(640, 360, 10), border);
    // No picture yet, or no frame rate asked: sized for a 1080p screen at 30.
    EXPECT_EQ(SendRateController::blindCeilingFor(0, 0, 0), fullHd);
    EXPECT_EQ(SendRateController::blindCeilingFor(1920, 1080, 0), fullHd);
}

TEST(SendRateController, WithoutAWordFromTheReceiverGrowthStopsAtTheCeiling)
{
    static constexpr std::int64_t kCeiling = 4'000'000;
    static constexpr std::int64_t kNoLimit = ReceiverEstimateSource::kNoLimit;
    const struct {
        const char* name;
        std::optional<std::int64_t> ceiling;
        // The sample of second i: receiver reports (loss, round trip) and any REMB.
        std::function<RateFeedback(int)> sample;
        int seconds;
        std::int64_t atLeast;
        std::int64_t atMost;
        bool heard; // the receiver has spoken: the ceiling no longer holds
    } cases[] = {
        // Receiver reports only, clean: grows to the ceiling and stays there, the full picture.
        {"reports only, clean", kCeiling,
         [](int) {
             return RateFeedback{0, 0.0, 0.002, {}};
         },
         60, kCeiling, kCeiling, false},
        // No reports at all while sending: it holds where it started, under the ceiling.
        {"no feedback at all", kCeiling,
         [](int) {
             return RateFeedback{0, {}, {}, {}};
         },
         60, 2'500'000, 2'500'000, false},
        // Loss after the ceiling is reached: below it, as without one.
        {"loss at the ceiling", kCeiling,
         [](int i) {
             return RateFeedback{0, i < 30 ? 0.0 : 0.3, 0.002, {}};
         },
         34, 150'000, 3'000'000, false},
        // Not sending: nothing grows.
        {"idle", kCeiling,
         [](int) {
             return RateFeedback{0, 0.0, 0.002, {}, false};
         },
         60, 2'500'000, 2'500'000, false},
        // A receiver that says it limits nothing (ours, while it keeps up): grows past, as before.
        {"receiver says no limit", kCeiling,
         [](int) {
             return RateFeedback{0, 0.0, 0.002, kNoLimit};
         },
         40, 20'000'000, 50'000'000, true},
        // Heard once, then silent (its REMBs lost or stopped): it speaks up when it must; no ceiling.
        {"heard once", kCeiling,
         [](int i) {
             return RateFeedback{0, 0.0, 0.002, i == 3 ? std::optional<std::int64_t>(kNoLimit) : std::nullopt};
         },
         40, 20'000'000, 50'000'000, true},
        // A receiver that limits (a browser's own estimate): its word, under the ceiling or above.
        {"receiver limits under", kCeiling,
         [](int) {
             return RateFeedback{0, 0.0, 0.002, 3'000'000};
         },
         40, 3'000'000, 3'000'000, true},
        {"receiver limits above", kCeiling,
         [](int) {
             return RateFeedback{0, 0.0, 0.002, 6'000'000};
         },
         40, 6'000'000, 6'000'000, true},
        // No ceiling set: the clean path reaches the controller's maximum, as it always did.
        {"no ceiling", std::nullopt,
         [](int) {
             return RateFeedback{0, 0.0, 0.002, {}};
         },
         120, 50'000'000, 50'000'000, false},
    };
    for (const auto& c : cases) {
        SendRateController controller;
        controller.setBlindCeiling(c.ceiling);
        const auto limits = feed(controller, 0, c.seconds, c.sample);
        EXPECT_GE(controller.estimate(), c.atLeast) << c.name;
        EXPECT_LE(controller.estimate(), c.atMost) << c.name;
        for (const auto& l : limits) {
            EXPECT_LE(l.bitrate, c.heard || !c.ceiling ? SendRateController::Config{}.maxBitrate : *c.ceiling)
                << c.name;
        }
        if (c.ceiling && !c.heard && c.atLeast == kCeiling) {
            EXPECT_EQ(limits.back().step, 0) << c.name << ": the ceiling keeps the full picture";
        }
    }
}

TEST(SendRateController, ASmallerPictureBringsTheEstimateDownToItsCeilingWithoutHoldingGrowth)
{
    SendRateController controller;
    controller.setBlindCeiling(8'000'000);
    feed(controller, 0, 40, [](int) { return RateFeedback{0, 0.0, 0.002, {}}; });
    ASSERT_EQ(controller.estimate(), 8'000'000);
    // The share moves to a smaller screen: down to the new ceiling at once.
    controller.setBlindCeiling(4'000'000);
    controller.update(RateFeedback{40, 0.0, 0.002, {}});
    EXPECT_EQ(controller.estimate(), 4'000'000);
    EXPECT_STREQ(controller.lastReason(), "ceiling");
    // Nothing on the path filled, so a larger picture again grows the next second, with no hold.
    controller.setBlindCeiling(8'000'000);
    controller.update(RateFeedback{41, 0.0, 0.002, {}});
    EXPECT_GT(controller.estimate(), 4'000'000);
    EXPECT_STREQ(controller.lastReason(), "growth");
}
