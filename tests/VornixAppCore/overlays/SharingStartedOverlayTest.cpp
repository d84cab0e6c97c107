// The sharing-started aurora: its keyframes sampled over time, the layers' places, and the
// entrance played once with its completion 1.9 s later on the manual clock.
#include <gtest/gtest.h>

#include "VornixAppCore/overlays/SharingStartedOverlay.h"
#include "support/ManualClock.h"

#include <algorithm>
#include <cmath>

namespace vornix::test {
namespace {

namespace Aurora = overlays::AuroraTimeline;
using overlays::SharingStartedOverlayView;

TEST(AuroraTimeline, OpacityAndPathOverTime)
{
    const QSizeF view(1920, 1080);
    struct Case {
        int layer;
        double seconds;
        double opacity;
    };
    const Case cases[] = {
        {0, 0.0, 0.0},  {0, 0.18, 1.0}, {0, 0.675, 0.7}, {0, 1.125, 0.5}, {0, 1.5, 0.0},
        {0, 0.09, 0.5}, {1, 0.1, 0.0},  {1, 0.28, 1.0},  {3, 0.2, 0.0},   {3, 5.0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(Aurora::sample(c.layer, c.seconds, view).opacity, c.opacity, 1e-9)
            << "layer " << c.layer << " at " << c.seconds;
    }
    // Before its delay a layer holds its first keyframe, after its end its last one.
    const auto first = Aurora::sample(2, 0.0, view);
    EXPECT_NEAR(first.offset.x(), 0.05 * 1920, 1e-6);
    EXPECT_NEAR(first.offset.y(), -0.2 * 1080, 1e-6); // upward on screen
    EXPECT_NEAR(first.rotation, -0.17, 1e-9);
    EXPECT_NEAR(first.scale, 0.6, 1e-9);
    const auto last = Aurora::sample(0, 9.0, view);
    EXPECT_NEAR(last.offset.x(), 0.2 * 1920, 1e-6);
    EXPECT_NEAR(last.scale, 0.6, 1e-9);
    // Halfway through a segment the ease is halfway too.
    const auto middle = Aurora::sample(0, 0.175 * 1.5, view);
    EXPECT_NEAR(middle.scale, (0.7 + 1.2) / 2, 1e-6);
}

TEST(AuroraTimeline, LayerZeroOnAFullHdDisplay)
{
    const QRectF frame = Aurora::layerFrame(0, QSizeF(1920, 1080));
    EXPECT_EQ(frame.size(), QSizeF(2880, 1620));
    // 0.7 of the height from the bottom is 324 from the top.
    EXPECT_EQ(frame.center(), QPointF(384, 324));
    // The transform keeps the centre where the offset puts it.
    Aurora::State state;
    state.offset = QPointF(10, -20);
    state.rotation = 0.3;
    state.scale = 0.5;
    EXPECT_EQ(Aurora::transform(state, frame).map(frame.center()), frame.center() + QPointF(10, -20));
}

TEST(SharingStartedOverlayViewTest, PlaysOnceCompletesAfterOnePointNineSecondsAndAgainAfterTearDown)
{
    platform::ManualClock clock;
    int completions = 0;
    auto view = std::make_unique<SharingStartedOverlayView>(clock);
    view->onAnimationComplete = [&] { ++completions; };
    view->playEntrance();
    clock.advance(0.5);
    view->playEntrance(); // already playing: nothing new
    EXPECT_NEAR(*view->elapsed(), 0.5, 1e-9);
    clock.advance(1.399);
    EXPECT_EQ(completions, 0);
    clock.advance(0.001);
    EXPECT_EQ(completions, 1);
    clock.advance(5.0);
    EXPECT_EQ(completions, 1);

    view->tearDown();
    EXPECT_FALSE(view->elapsed());
    view->playEntrance();
    clock.advance(1.9);
    EXPECT_EQ(completions, 2);

    // A view released before its end reports nothing.
    view->tearDown();
    view->playEntrance();
    view.reset();
    clock.advance(5.0);
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(clock.pendingCount(), 0);
}

// The glow is faint and spread over the whole screen: rounded plainly to eight bits it falls into
// wide flat bands. Dithered, almost every small block of it mixes two neighbouring levels, while
// its mean still follows the colour (at 0.1 s layer 0 shows alone).
TEST(AuroraTimeline, TheGlowIsDitheredNotBanded)
{
    const QImage glow = Aurora::render(0.1, QSize(1920, 1080), 1);
    ASSERT_EQ(glow.size(), QSize(1920, 1080));
    int blocks = 0;
    int mixed = 0;
    for (int by = 0; by + 4 <= glow.height(); by += 4) {
        for (int bx = 0; bx + 4 <= glow.width(); bx += 4) {
            int lo = 255;
            int hi = 0;
            for (int y = by; y < by + 4; ++y) {
                for (int x = bx; x < bx + 4; ++x) {
                    const int a = qAlpha(glow.pixel(x, y));
                    lo = std::min(lo, a);
                    hi = std::max(hi, a);
                }
            }
            if (lo >= 4) {
                ++blocks;
                mixed += hi > lo ? 1 : 0;
                EXPECT_LE(hi - lo, 2) << "at " << bx << "," << by;
            }
        }
    }
    ASSERT_GT(blocks, 10000);
    EXPECT_GT(double(mixed) / blocks, 0.8) << mixed << " of " << blocks << " blocks mix two levels";
    // Only layer 0 shows yet; the dither keeps its mean: over an 8x8 block on the screen near its
    // centre (which starts off the left edge), the mean alpha is the exact glow's mean.
    const auto state = Aurora::sample(0, 0.1, QSizeF(1920, 1080));
    ASSERT_EQ(Aurora::sample(1, 0.1, QSizeF(1920, 1080)).opacity, 0.0);
    const QRectF frame = Aurora::layerFrame(0, QSizeF(1920, 1080));
    const QTransform move = Aurora::transform(state, frame);
    const QPoint centre = move.map(frame.center()).toPoint();
    const QPoint corner(std::clamp(centre.x() - 4, 0, 1920 - 8), std::clamp(centre.y() - 4, 0, 1080 - 8));
    const QTransform back = move.inverted();
    double sum = 0;
    double exact = 0;
    for (int y = corner.y(); y < corner.y() + 8; ++y) {
        for (int x = corner.x(); x < corner.x() + 8; ++x) {
            sum += qAlpha(glow.pixel(x, y));
            const QPointF at = back.map(QPointF(x + 0.5, y + 0.5));
            const double dx = (at.x() - frame.center().x()) / (frame.width() / 2);
            const double dy = (at.y() - frame.center().y()) / (frame.height() / 2);
            exact += 0.4 * state.opacity * 255 * std::max(0.0, 1 - std::sqrt(dx * dx + dy * dy));
        }
    }
    ASSERT_GT(exact / 64, 20) << "the block lies in the glow";
    EXPECT_NEAR(sum / 64, exact / 64, 1.5);
}

} // namespace
} // namespace vornix::test
