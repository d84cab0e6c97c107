// This side as a receiver: a stream decoded as fast as it arrives asks nothing of the sender; one
// whose pictures fall behind makes it send a REMB below what arrives, held while the queue drains,
// rising once caught up until it limits nothing. Time from the manual clock.
#include "VornixCore/media/stats/ReceiveLoad.h"
#include "Platform/Clock.h"

#include <gtest/gtest.h>

using namespace vornix;
using namespace vornix::media;

namespace {

constexpr std::uint32_t kScreen = 0xabc;

// One second of a stream: 30 pictures of `bytes` each, decoded with the lag `lagAt(i)`.
template <typename Lag>
void second(platform::ManualClock& clock, ReceiveLoad& load, std::size_t bytes, Lag lagAt)
{
    for (int i = 0; i < 30; ++i) {
        clock.advance(1.0 / 30.0);
        load.noteArrived(kScreen, bytes);
        load.noteDecoded(kScreen, lagAt(i));
    }
}

TEST(ReceiveLoad, ASenderIsAskedToSlowDownOnlyWhileTheDecoderFallsBehind)
{
    platform::ManualClock clock;
    ReceiveLoad load(clock);
    // 30 pictures of 10 000 bytes a second: 2.4 Mbit/s, decoded with a steady 80 ms lag.
    for (int s = 0; s < 5; ++s) {
        second(clock, load, 10'000, [](int) { return 0.08; });
        EXPECT_FALSE(load.rembToSend()) << "keeping up: nothing to say";
    }
    // One late report (a new picture size being set up) and then on time again: not a trend.
    second(clock, load, 10'000, [](int i) { return i == 29 ? 0.6 : 0.08; });
    EXPECT_FALSE(load.rembToSend()) << "one late picture asks nothing";
    second(clock, load, 10'000, [](int) { return 0.08; });
    EXPECT_FALSE(load.rembToSend());
    // The decoder falls behind: each picture 30 ms later than the one before. The first report
    // behind holds back; the second asks.
    double lag = 0.08;
    second(clock, load, 10'000, [&](int) { return lag += 0.03; });
    EXPECT_FALSE(load.rembToSend());
    second(clock, load, 10'000, [&](int) { return lag += 0.03; });
    auto remb = load.rembToSend();
    ASSERT_TRUE(remb);
    EXPECT_EQ(remb->ssrcs, std::vector<std::uint32_t>{kScreen});
    EXPECT_NEAR(double(remb->bitsPerSecond), 2'400'000 * ReceiveLoad::kBackOff, 2'400'000 * 0.1);
    // Still falling behind, now at the lower rate: lower again, never above the last one.
    second(clock, load, 6'000, [&](int) { return lag += 0.01; });
    const auto lower = load.rembToSend();
    ASSERT_TRUE(lower);
    EXPECT_LT(lower->bitsPerSecond, remb->bitsPerSecond);
    // The queue drains: the estimate holds.
    second(clock, load, 4'000, [&](int) { return lag -= 0.02; });
    const auto held = load.rembToSend();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->bitsPerSecond, lower->bitsPerSecond);
    // Caught up: it rises report by report until it no longer limits anything, then goes quiet.
    lag = 0.08;
    std::int64_t previous = held->bitsPerSecond;
    bool quiet = false;
    for (int s = 0; s < 60 && !quiet; ++s) {
        second(clock, load, 4'000, [&](int) { return 0.08; });
        const auto next = load.rembToSend();
        if (!next) {
            quiet = true;
            break;
        }
        EXPECT_GT(next->bitsPerSecond, previous);
        previous = next->bitsPerSecond;
    }
    EXPECT_TRUE(quiet);
    EXPECT_EQ(previous, ReceiveLoad::kNoLimit);
}

TEST(ReceiveLoad, PacketsArrivingWithNoPictureComingOutCountAsFallingBehind)
{
    platform::ManualClock clock;
    ReceiveLoad load(clock);
    second(clock, load, 5'000, [](int) { return 0.05; });
    EXPECT_FALSE(load.rembToSend());
    // A short gap (a new picture size being set up) is not a stuck decoder.
    for (int i = 0; i < 15; ++i) {
        clock.advance(1.0 / 30.0);
        load.noteArrived(kScreen, 5'000);
    }
    EXPECT_EQ(load.excessLag(), 0.0);
    // The decoder is stuck: packets keep coming, no picture for two reports.
    for (int i = 0; i < 30; ++i) {
        clock.advance(1.0 / 30.0);
        load.noteArrived(kScreen, 5'000);
    }
    EXPECT_GT(load.excessLag(), 1.4);
    EXPECT_FALSE(load.rembToSend());
    for (int i = 0; i < 30; ++i) {
        clock.advance(1.0 / 30.0);
        load.noteArrived(kScreen, 5'000);
    }
    const auto remb = load.rembToSend();
    ASSERT_TRUE(remb);
    EXPECT_GE(remb->bitsPerSecond, ReceiveLoad::kMinEstimate);
}

} // namespace
