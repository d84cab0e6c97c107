// This side as a receiver: a stream decoded as fast as it arrives asks nothing of the sender, nor
// does a slow decoder that keeps a long queue steady; one whose queue in front of the decoder
// keeps growing makes it send a REMB below what arrives, held while the queue drains, rising once
// caught up until it limits nothing. A short wait (a new picture size, a key frame) asks nothing.
// Time from the manual clock.
#include "VornixCore/media/stats/ReceiveLoad.h"
#include "VornixCore/media/stats/SendRateController.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

using namespace vornix;
using namespace vornix::media;

namespace {

constexpr std::uint32_t kScreen = 0xabc;

// The queue in front of one stream's decoder, in ticks of 1/30 s: pictures of `bytes` arrive at
// `inFps`, and the decoder takes them at `outFps` while any wait. A queue with a `capacity` holds
// back what arrives while it is full, as the real one blocks its upstream: those pictures enter
// (and are counted as arriving) only once there is room.
struct DecoderQueue {
    platform::ManualClock& clock;
    ReceiveLoad& load;
    int capacity = 0; // pictures; 0 is unbounded
    int waiting = 0;
    int heldBack = 0;
    double inDue = 0;
    double outDue = 0;
    std::deque<double> entered; // when the waiting pictures entered
    double lastWait = 0;        // of the last picture that left

    void run(double seconds, std::size_t bytes, double inFps, double outFps)
    {
        const auto enter = [&] {
            for (; heldBack > 0 && (capacity == 0 || waiting < capacity); --heldBack) {
                load.noteArrived(kScreen, bytes);
                load.noteQueued(kScreen);
                entered.push_back(clock.monotonicSeconds());
                ++waiting;
            }
        };
        const int ticks = int(std::lround(seconds * 30.0));
        for (int i = 0; i < ticks; ++i) {
            clock.advance(1.0 / 30.0);
            for (inDue += inFps / 30.0; inDue >= 1.0; inDue -= 1.0) {
                ++heldBack;
            }
            enter();
            outDue = std::min(outDue + outFps / 30.0, 2.0);
            for (; outDue >= 1.0 && waiting > 0; outDue -= 1.0) {
                load.noteDequeued(kScreen);
                lastWait = clock.monotonicSeconds() - entered.front();
                entered.pop_front();
                --waiting;
                enter();
            }
        }
    }
    // The queue drops what it holds.
    void flush()
    {
        load.noteFlushed(kScreen);
        waiting = 0;
        entered.clear();
        lastWait = 0;
    }
    // The longest wait now, in seconds: the last picture's that left, or the oldest still waiting.
    double delay() const
    {
        return std::max(lastWait, entered.empty() ? 0.0 : clock.monotonicSeconds() - entered.front());
    }
};

// One stretch of a stream: pictures arrive at `inFps`, the decoder takes them at `outFps`.
struct Phase {
    double seconds;
    double inFps;
    double outFps;
};

TEST(ReceiveLoad, OnlyAQueueThatKeepsGrowingAsksTheSenderForLess)
{
    const struct {
        const char* name;
        std::vector<Phase> phases;
        int capacity; // of the queue, in pictures; 0 is unbounded
        bool asks;
        double notBefore = 0; // seconds into the run: no REMB before this
        double by = 0;        // and one by this
    } cases[] = {
        {"keeps up", {{10, 30, 60}}, 0, false},
        // The decoder stops for a second (set up for a new size, a slow key frame), then catches up.
        {"a stall that drains", {{1, 30, 60}, {1, 30, 0}, {8, 30, 60}}, 0, false},
        // A slow start leaves 1.2 s queued, and the decoder then takes exactly what arrives: the
        // wait stays long but does not grow.
        {"slow but steady after a slow start", {{1.2, 30, 0}, {20, 30, 30}}, 0, false},
        {"slow but steady at a few pictures a second", {{1.2, 8, 0}, {20, 8, 8}}, 0, false},
        // The same with a hitch of a sixth of a second: the queue grew, but not for a while.
        {"slow but steady with a hitch", {{1.2, 30, 0}, {5, 30, 30}, {1.0 / 6, 30, 0}, {5, 30, 30}}, 0, false},
        // Half of what arrives for a second and a half: a busy moment, not a trend.
        {"slower for a moment", {{1, 30, 60}, {1.5, 30, 15}, {8, 30, 60}}, 0, false},
        // Half of what arrives: asked only once the queue has grown a while.
        {"half the pictures", {{6, 30, 60}, {10, 30, 15}}, 0, true, 8.0, 9.5},
        // The same from the stream's first picture: its first seconds are the decoder's start.
        {"half the pictures from the start", {{12, 30, 15}}, 0, true, ReceiveLoad::kSettleSeconds, 6.0},
        // A little slower than the stream: the wait grows slowly, and the sender is asked once
        // the queue nears its bound.
        {"a little slower", {{40, 30, 28}}, 0, true, 15, 30},
        // The same into a queue of 2 s: once full, it holds back what arrives, so as many pictures
        // enter as leave. Still falling behind, upstream of it.
        {"a little slower into a queue that fills", {{60, 30, 28}}, 60, true, 15, 40},
    };
    for (const auto& c : cases) {
        platform::ManualClock clock;
        ReceiveLoad load(clock);
        DecoderQueue queue{clock, load, c.capacity};
        double t = 0;
        std::optional<double> firstAsked;
        for (const auto& p : c.phases) {
            // Reports every half second, as the RTP session sends them at random around one a second.
            for (double done = 0; done < p.seconds - 1e-9; done += 0.5) {
                queue.run(std::min(0.5, p.seconds - done), 10'000, p.inFps, p.outFps);
                t += std::min(0.5, p.seconds - done);
                if (load.rembToSend() && !firstAsked) {
                    firstAsked = t;
                }
            }
        }
        EXPECT_EQ(firstAsked.has_value(), c.asks) << c.name << " asked at " << firstAsked.value_or(-1);
        if (c.asks && firstAsked) {
            EXPECT_GE(*firstAsked, c.notBefore) << c.name;
            EXPECT_LE(*firstAsked, c.by) << c.name;
        }
    }
}

TEST(ReceiveLoad, TheAskHoldsWhileTheQueueDrainsAndRisesOnceItIsShort)
{
    platform::ManualClock clock;
    ReceiveLoad load(clock);
    DecoderQueue queue{clock, load};
    // 30 pictures of 10 000 bytes a second (2.4 Mbit/s), past the stream's start; then the decoder
    // takes four in five: asked for less than four fifths of the rate, while the queue is still
    // under a second.
    queue.run(ReceiveLoad::kSettleSeconds, 10'000, 30, 60);
    EXPECT_FALSE(load.rembToSend());
    queue.run(3.5, 10'000, 30, 24);
    ASSERT_LT(queue.delay(), ReceiveLoad::kLongSeconds);
    auto remb = load.rembToSend();
    ASSERT_TRUE(remb);
    EXPECT_EQ(remb->ssrcs, std::vector<std::uint32_t>{kScreen});
    EXPECT_LT(remb->bitsPerSecond, 2'400'000 * 4 / 5);
    EXPECT_GT(remb->bitsPerSecond, 2'400'000 / 2);
    // The queue drains, then holds steady while still long: the estimate holds, as it would for
    // a slow decoder that keeps pace.
    queue.run(1.0, 6'000, 10, 20);
    auto held = load.rembToSend();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->bitsPerSecond, remb->bitsPerSecond);
    for (int s = 0; s < 3; ++s) {
        queue.run(1.0, 6'000, 20, 20);
        ASSERT_GT(queue.delay(), ReceiveLoad::kBehindSeconds);
        held = load.rembToSend();
        ASSERT_TRUE(held);
        EXPECT_EQ(held->bitsPerSecond, remb->bitsPerSecond) << "a long but steady queue asks for no less";
    }
    // Growing again at the lower rate: lower again, never above the last one.
    queue.run(1.0, 6'000, 25, 20);
    const auto lower = load.rembToSend();
    ASSERT_TRUE(lower);
    EXPECT_LT(lower->bitsPerSecond, remb->bitsPerSecond);
    // Draining: held until the queue is short.
    queue.run(1.0, 4'000, 10, 20);
    held = load.rembToSend();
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

TEST(ReceiveLoad, AQueueFoundLongAsksForTheSendersFewestPicturesUntilItIsShort)
{
    // 1080p30 at 3.4 Mbit/s, past the stream's start. A decoder that takes half the pictures is
    // found behind with seconds queued: asked only for a share of the rate, a sender halves its
    // frame rate, and such a decoder drains a picture a second. Asked under the border of the
    // sender's lowest frame-rate step, it drains several a second.
    const struct {
        const char* name;
        std::vector<Phase> phases;
        int capacity;
        bool drains; // the first ask is the drain ask
    } cases[] = {
        {"half the pictures", {{6, 30, 60}, {6, 30, 16}}, 0, true},
        {"half the pictures into a queue that fills", {{6, 30, 60}, {6, 30, 16}}, 60, true},
        {"stuck", {{6, 30, 60}, {3, 30, 0}}, 0, true},
        // Four in five: found behind with under a second queued; a lower rate drains it.
        {"four in five", {{6, 30, 60}, {6, 30, 24}}, 0, false},
    };
    for (const auto& c : cases) {
        platform::ManualClock clock;
        ReceiveLoad load(clock);
        DecoderQueue queue{clock, load, c.capacity};
        std::optional<ReceiverEstimateSource::Remb> first;
        for (const auto& p : c.phases) {
            for (double done = 0; done < p.seconds - 1e-9 && !first; done += 0.5) {
                queue.run(0.5, 14'000, p.inFps, p.outFps);
                first = load.rembToSend();
            }
        }
        ASSERT_TRUE(first) << c.name;
        if (!c.drains) {
            EXPECT_GT(first->bitsPerSecond, ReceiveLoad::kDrainEstimate) << c.name;
            continue;
        }
        EXPECT_LE(first->bitsPerSecond, ReceiveLoad::kDrainEstimate) << c.name;
        // A sender of ours, 1080p30 past its start, takes the word to its lowest frame rate.
        SendRateController sender(SendRateController::Config{3'400'000, 150'000, 50'000'000});
        for (int i = 0; i < 10; ++i) {
            sender.update(RateFeedback{double(i), 0.0, 0.02, {}});
        }
        EXPECT_EQ(sender.update(RateFeedback{10, 0.0, 0.02, first->bitsPerSecond}).maxFramerate, 10) << c.name;
        // Still long while it drains (the decoder takes 16 a second again): the ask stays there;
        // once the queue is short, it rises again.
        queue.run(1.0, 6'000, 10, 16);
        const auto held = load.rembToSend();
        ASSERT_TRUE(held) << c.name;
        EXPECT_LE(held->bitsPerSecond, ReceiveLoad::kDrainEstimate) << c.name;
        for (int s = 0; s < 20 && queue.delay() > ReceiveLoad::kBehindSeconds; ++s) {
            queue.run(1.0, 6'000, 10, 16);
            load.rembToSend();
        }
        ASSERT_LE(queue.delay(), ReceiveLoad::kBehindSeconds) << c.name;
        queue.run(1.0, 6'000, 10, 60);
        const auto rising = load.rembToSend();
        ASSERT_TRUE(rising) << c.name;
        EXPECT_GT(rising->bitsPerSecond, first->bitsPerSecond) << c.name;
    }
}

TEST(ReceiveLoad, AStreamThatStopsWhileLateDoesNotHoldTheSenderDown)
{
    platform::ManualClock clock;
    ReceiveLoad load(clock);
    DecoderQueue queue{clock, load};
    queue.run(ReceiveLoad::kSettleSeconds, 10'000, 30, 60);
    queue.run(3.0, 10'000, 30, 15);
    const auto remb = load.rembToSend();
    ASSERT_TRUE(remb);
    // The share stops: what waited is decoded, and nothing more arrives. The last picture's long
    // wait is old news: the estimate rises until it limits nothing.
    queue.run(4.0, 10'000, 0, 30);
    EXPECT_EQ(queue.waiting, 0);
    bool quiet = false;
    for (int s = 0; s < 90 && !quiet; ++s) {
        clock.advance(1.0);
        quiet = !load.rembToSend();
    }
    EXPECT_TRUE(quiet);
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
}

TEST(ReceiveLoad, PacketsWaitingWithNoPictureComingOutCountAsFallingBehind)
{
    platform::ManualClock clock;
    ReceiveLoad load(clock);
    DecoderQueue queue{clock, load};
    queue.run(ReceiveLoad::kSettleSeconds, 5'000, 30, 60);
    EXPECT_FALSE(load.rembToSend());
    // A short stop is not a stuck decoder.
    queue.run(1.0, 5'000, 30, 0);
    EXPECT_FALSE(load.rembToSend());
    // Stuck: packets keep coming, nothing leaves for another while.
    queue.run(1.5, 5'000, 30, 0);
    ASSERT_GT(queue.delay(), 2.0);
    const auto remb = load.rembToSend();
    ASSERT_TRUE(remb);
    EXPECT_GE(remb->bitsPerSecond, ReceiveLoad::kMinEstimate);
    EXPECT_LT(remb->bitsPerSecond, 2 * ReceiveLoad::kMinEstimate) << "nothing drains: as low as it goes";
    // The queue is flushed (what it held is dropped): nothing it held counts as waiting any more,
    // so a decoder that keeps up from there lets the ask rise at once.
    queue.flush();
    queue.run(1.0, 5'000, 30, 60);
    ASSERT_LT(queue.delay(), ReceiveLoad::kBehindSeconds);
    const auto rising = load.rembToSend();
    ASSERT_TRUE(rising);
    EXPECT_GT(rising->bitsPerSecond, remb->bitsPerSecond) << "the dropped pictures still count as late";
}

} // namespace
