// This side as a receiver: a stream decoded as fast as it arrives asks nothing of the sender; one
// whose pictures wait longer and longer in front of the decoder makes it send a REMB below what
// arrives, held while the queue drains, rising once caught up until it limits nothing. A short
// wait (a new picture size, a key frame) asks nothing. Time from the manual clock.
#include "VornixCore/media/stats/ReceiveLoad.h"
#include "Platform/Clock.h"

#include <gtest/gtest.h>

using namespace vornix;
using namespace vornix::media;

namespace {

constexpr std::uint32_t kScreen = 0xabc;

// The queue in front of one stream's decoder, in ticks of 1/30 s: pictures of `bytes` arrive at
// `inFps`, and the decoder takes them at `outFps` while any wait.
struct DecoderQueue {
    platform::ManualClock& clock;
    ReceiveLoad& load;
    int waiting = 0;
    double inDue = 0;
    double outDue = 0;

    void run(double seconds, std::size_t bytes, double inFps, double outFps)
    {
        const int ticks = int(std::lround(seconds * 30.0));
        for (int i = 0; i < ticks; ++i) {
            clock.advance(1.0 / 30.0);
            for (inDue += inFps / 30.0; inDue >= 1.0; inDue -= 1.0) {
                load.noteArrived(kScreen, bytes);
                load.noteQueued(kScreen);
                ++waiting;
            }
            outDue = std::min(outDue + outFps / 30.0, 2.0);
            for (; outDue >= 1.0 && waiting > 0; outDue -= 1.0) {
                load.noteDequeued(kScreen);
                --waiting;
            }
        }
    }
};

TEST(ReceiveLoad, ASenderIsAskedToSlowDownOnlyWhileTheDecoderFallsBehind)
{
    platform::ManualClock clock;
    ReceiveLoad load(clock);
    DecoderQueue queue{clock, load};
    // 30 pictures of 10 000 bytes a second (2.4 Mbit/s), decoded as they come.
    for (int s = 0; s < 5; ++s) {
        queue.run(1.0, 10'000, 30, 60);
        EXPECT_FALSE(load.rembToSend()) << "keeping up: nothing to say";
    }
    // The decoder stops for 0.4 s (a new picture size being set up) just before a report, then
    // catches up: one late picture is not a trend.
    queue.run(0.6, 10'000, 30, 60);
    queue.run(0.4, 10'000, 30, 0);
    EXPECT_GT(load.queueDelay(), ReceiveLoad::kBehindSeconds);
    EXPECT_FALSE(load.rembToSend()) << "one late picture asks nothing";
    queue.run(1.0, 10'000, 30, 60);
    EXPECT_FALSE(load.rembToSend());
    EXPECT_LT(load.queueDelay(), ReceiveLoad::kBehindSeconds);

    // The decoder takes half of what arrives. The wait grows by half a second a second: a report
    // after half a second says nothing yet; one soon after it stayed too long asks, for less than
    // half the rate.
    queue.run(0.5, 10'000, 30, 15);
    EXPECT_FALSE(load.rembToSend());
    queue.run(0.8, 10'000, 30, 15);
    auto remb = load.rembToSend();
    ASSERT_TRUE(remb);
    EXPECT_EQ(remb->ssrcs, std::vector<std::uint32_t>{kScreen});
    EXPECT_LT(remb->bitsPerSecond, 2'400'000 / 2);
    EXPECT_GT(remb->bitsPerSecond, 2'400'000 / 4);
    // Still falling behind, now at the lower rate: lower again, never above the last one.
    queue.run(1.0, 6'000, 20, 10);
    const auto lower = load.rembToSend();
    ASSERT_TRUE(lower);
    EXPECT_LT(lower->bitsPerSecond, remb->bitsPerSecond);
    // The queue drains: the estimate holds.
    queue.run(1.0, 4'000, 10, 20);
    const auto held = load.rembToSend();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->bitsPerSecond, lower->bitsPerSecond);
    // Caught up: it rises report by report until it no longer limits anything, then goes quiet.
    std::int64_t previous = held->bitsPerSecond;
    bool quiet = false;
    for (int s = 0; s < 90 && !quiet; ++s) {
        queue.run(1.0, 4'000, 10, 20);
        const auto next = load.rembToSend();
        if (!next) {
            quiet = true;
            break;
        }
        EXPECT_GE(next->bitsPerSecond, previous);
        previous = next->bitsPerSecond;
    }
    EXPECT_TRUE(quiet);
    EXPECT_EQ(previous, ReceiveLoad::kNoLimit);
}

TEST(ReceiveLoad, ADelayOnTheWayOrAFasterStreamIsNotFallingBehind)
{
    platform::ManualClock clock;
    ReceiveLoad load(clock);
    DecoderQueue queue{clock, load};
    // Twice the pictures, four times the bytes: the decoder still keeps up, so nothing is asked,
    // however late the pictures left the sender (only the wait in front of the decoder counts).
    for (int s = 0; s < 10; ++s) {
        queue.run(1.0, s < 5 ? 10'000 : 20'000, s < 5 ? 15 : 30, 40);
        EXPECT_FALSE(load.rembToSend()) << s;
    }
    EXPECT_EQ(load.queueDelay(), 0.0);
}

TEST(ReceiveLoad, PacketsWaitingWithNoPictureComingOutCountAsFallingBehind)
{
    platform::ManualClock clock;
    ReceiveLoad load(clock);
    DecoderQueue queue{clock, load};
    queue.run(1.0, 5'000, 30, 60);
    EXPECT_FALSE(load.rembToSend());
    // A short stop is not a stuck decoder.
    queue.run(0.5, 5'000, 30, 0);
    EXPECT_FALSE(load.rembToSend());
    // Stuck: packets keep coming, nothing leaves for another half second.
    queue.run(0.5, 5'000, 30, 0);
    EXPECT_GT(load.queueDelay(), 0.9);
    const auto remb = load.rembToSend();
    ASSERT_TRUE(remb);
    EXPECT_GE(remb->bitsPerSecond, ReceiveLoad::kMinEstimate);
    EXPECT_LT(remb->bitsPerSecond, 2 * ReceiveLoad::kMinEstimate) << "nothing drains: as low as it goes";
    // The queue is flushed (what it held is dropped): nothing is waiting any more.
    load.noteFlushed(kScreen);
    queue.waiting = 0;
    EXPECT_EQ(load.queueDelay(), 0.0);
    queue.run(1.0, 5'000, 30, 60);
    EXPECT_LT(load.queueDelay(), ReceiveLoad::kBehindSeconds);
}

} // namespace
