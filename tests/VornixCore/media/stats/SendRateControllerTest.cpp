// The sender's congestion control over feedback sequences shaped like real links: a clean one, one
// capped below the send rate (loss), one whose queue grows (round trip), a receiver that says it
// cannot take more (REMB), and the picture ladder with its hysteresis.
#include "VornixCore/media/stats/SendRateController.h"

#include <gtest/gtest.h>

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
        // No reports at all (nothing new arrived): it grows as on a clean path, never falls.
        {"no reports", [](int) { return RateFeedback{}; }, 5, 2'500'000, 4'000'000},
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
        {3'000'000, 0, 30, 1.0}, {2'000'000, 1, 30, 1.5}, {1'200'000, 2, 15, 1.5},
        {700'000, 3, 12, 2.0},   {300'000, 4, 10, 3.0},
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
    up.update(RateFeedback{0, 0.0, 0.02, 300'000});
    ASSERT_EQ(up.limit().step, 4);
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

TEST(SendRateController, AStepTheReceiverRefusedIsTriedAgainOnlyAfterAWaitThatGrowsWhileItFails)
{
    // 540p12, where a slow viewer falls behind: its estimate drops to 400 kbit/s.
    SendRateController::Config config;
    config.startBitrate = 700'000;
    SendRateController c(config);
    ASSERT_EQ(c.limit().step, 3);
    const auto refusedAt = [&](double at) { return c.update(RateFeedback{at, 0.0, 0.02, 400'000}); };
    const auto clean = [&](double at) { return c.update(RateFeedback{at, 0.0, 0.02, {}}); };
    EXPECT_EQ(refusedAt(0).step, 4);
    ASSERT_TRUE(c.refusal());
    EXPECT_EQ(c.refusal()->step, 3);
    EXPECT_DOUBLE_EQ(c.refusal()->wait, SendRateController::kRetryAfterSeconds);

    // Each time it fails again right after the retry, the wait doubles, up to its ceiling; until
    // it is over, the estimate grows only within the lower step.
    double t = 0;
    double wait = SendRateController::kRetryAfterSeconds;
    for (int round = 0; round < 4; ++round) {
        const double refused = t;
        double retriedAt = -1;
        while (retriedAt < 0 && t < refused + 200) {
            t += 1;
            if (clean(t).step == 3) {
                retriedAt = t;
            }
        }
        EXPECT_GE(retriedAt - refused, wait) << "round " << round;
        EXPECT_LE(retriedAt - refused, wait + 15) << "round " << round;
        t += 2;
        clean(t);
        refusedAt(++t);
        wait = std::min(wait * 2, SendRateController::kRetryAfterMaxSeconds);
        ASSERT_TRUE(c.refusal());
        EXPECT_DOUBLE_EQ(c.refusal()->wait, wait) << "round " << round;
    }
    // Held for long after a retry, the step is forgiven: the next refusal waits the first wait.
    for (int i = 0; i < 200; ++i) {
        clean(++t);
    }
    refusedAt(++t);
    EXPECT_DOUBLE_EQ(c.refusal()->wait, SendRateController::kRetryAfterSeconds);

    // A receiver estimate just under ours (it grows more slowly than we do) refuses nothing.
    SendRateController steady(config);
    steady.update(RateFeedback{0, 0.0, 0.02, 680'000});
    EXPECT_FALSE(steady.refusal());
}

TEST(SendRateController, StartsWithinItsBoundsAndStaysThere)
{
    SendRateController::Config config;
    config.startBitrate = 100;
    config.minBitrate = 200'000;
    config.maxBitrate = 1'000'000;
    SendRateController c(config);
    EXPECT_EQ(c.estimate(), 200'000);
    EXPECT_EQ(c.limit().step, 4);
    feed(c, 0, 5, [](int) { return RateFeedback{0, 1.0, 5.0, 1}; });
    EXPECT_EQ(c.estimate(), 200'000) << "never below the floor, whatever the peer reports";
    feed(c, 10, 60, [](int) { return RateFeedback{0, 0.0, 0.01, {}}; });
    EXPECT_EQ(c.estimate(), 1'000'000);
}

} // namespace
