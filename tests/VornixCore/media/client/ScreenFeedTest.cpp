// The screen feed between the capture queue and the shared screen track.
#include "VornixCore/media/client/ScreenFeed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vornix::media;

namespace {

// Frames go into a plain vector with no lock, which holds as long as pushes come from the test's
// own thread; Count serves the test that pushes from another one.
struct Sizes : VideoRenderer {
    std::vector<std::pair<int, std::int64_t>> frames; // width, timestamp
    void renderFrame(const PixelBuffer& frame) override { frames.emplace_back(frame.width, frame.timestampNs); }
};

// Counts the frames a track hands over (the capture thread).
struct Count : VideoRenderer {
    std::atomic<std::uint64_t> frames{0};
    void renderFrame(const PixelBuffer&) override { frames.fetch_add(1); }
};

// The pixels are left as allocated, since the tests look at sizes, timestamps and counts alone.
std::shared_ptr<const PixelBuffer> picture(int width, int height)
{
    return std::make_shared<PixelBuffer>(PixelBuffer::allocate(PixelFormat::I420, width, height));
}

TEST(ScreenFeed, FramesBeforeATrackAreCountedWithOneWarningAndTheRecoveryIsReported)
{
    std::vector<QString> warnings;
    // Keeps the event text and drops the first argument, so the expected lists below hold texts
    // only, in the order they were reported.
    ScreenFeed feed([&](const QString&, const QString& eventText) { warnings.push_back(eventText); });
    for (int i = 0; i < 3; ++i) {
        feed.push(picture(64, 32), i);
    }
    EXPECT_EQ(warnings, std::vector<QString>{QStringLiteral("Frames arriving before video track ready")});
    // Frames dropped for want of a track stay out of pushCount; the three above leave it at 0.
    EXPECT_EQ(feed.pushCount(), 0u);

    auto track = std::make_shared<FrameVideoTrack>(QStringLiteral("screen0"));
    auto renderer = std::make_shared<Sizes>();
    track->addRenderer(renderer);
    feed.setTrack(track);
    feed.push(picture(64, 32), 42);
    // The second frame differs in size to show that it reaches the renderer at its own width while
    // the source size stays 64x32, and that the recovery is reported once, not per frame.
    feed.push(picture(128, 64), 43);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings.back(), QStringLiteral("Dropped 3 frames before track ready"));
    EXPECT_EQ(feed.pushCount(), 2u);
    EXPECT_EQ(renderer->frames, (std::vector<std::pair<int, std::int64_t>>{{64, 42}, {128, 43}}));
    // The source size is the first frame's.
    EXPECT_EQ(feed.sourceWidth(), 64);
    EXPECT_EQ(feed.sourceHeight(), 32);

    // Stopping the feed: frames are dropped again, the track gets nothing, and they are counted
    // afresh from the recovery on.
    feed.setTrack(nullptr);
    // This one drop must later read "Dropped 1 frames"; a count carried over from the first spell
    // would give 4.
    feed.push(picture(64, 32), 44);
    EXPECT_EQ(renderer->frames.size(), 2u);
    feed.setTrack(track);
    feed.push(picture(64, 32), 45);
    EXPECT_EQ(renderer->frames.size(), 3u);
    EXPECT_EQ(warnings, (std::vector<QString>{QStringLiteral("Frames arriving before video track ready"),
                                              QStringLiteral("Dropped 3 frames before track ready"),
                                              QStringLiteral("Frames arriving before video track ready"),
                                              QStringLiteral("Dropped 1 frames before track ready")}));
}

TEST(ScreenFeed, ACaptureThreadPushesWhileTheMainThreadSwapsTracks)
{
    ScreenFeed feed([](const QString&, const QString&) {});
    auto a = std::make_shared<FrameVideoTrack>(QStringLiteral("a"));
    auto b = std::make_shared<FrameVideoTrack>(QStringLiteral("b"));
    auto drawnA = std::make_shared<Count>();
    auto drawnB = std::make_shared<Count>();
    a->addRenderer(drawnA);
    b->addRenderer(drawnB);
    std::atomic<bool> stop{false};
    // Pushes without a pause, so that they overlap the swaps below as often as possible.
    std::thread capture([&] {
        while (!stop.load()) {
            feed.push(picture(16, 16), 0);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Cycles through no track, a and b, so each round covers gaining a track, replacing one
        // directly and losing it.
        feed.setTrack(i % 3 == 0 ? nullptr : (i % 3 == 1 ? a : b));
    }
    stop.store(true);
    // The counters are compared only after the join, as a push between the reads would upset the
    // sum.
    capture.join();
    // A frame counts as pushed exactly when one of the two tracks drew it, whichever way the
    // threads interleave; those that met no track appear on neither side.
    EXPECT_EQ(feed.pushCount(), drawnA->frames.load() + drawnB->frames.load());
}

} // namespace
