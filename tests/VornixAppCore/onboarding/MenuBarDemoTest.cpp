// The menu-bar demonstration's story on the manual clock: its beats at their times, two passes
// ending on the open panel, a restart from the open panel, and the still picture of reduced motion.
#include <gtest/gtest.h>

#include "VornixAppCore/onboarding/MenuBarDemo.h"
#include "support/ManualClock.h"

namespace vornix::test {
namespace {

using namespace onboarding;

class DemoTimeline : public ::testing::Test {
protected:
    DemoTimeline()
        : timeline(
            clock,
            [this](const DemoScene& scene, double seconds) {
                shown.push_back({scene, seconds});
            },
            [this] { clickTimes.push_back(clock.monotonicSeconds() - start); })
    {
    }

    double now() const { return clock.monotonicSeconds() - start; }

    platform::ManualClock clock;
    double start = clock.monotonicSeconds();
    std::vector<std::pair<DemoScene, double>> shown;
    std::vector<double> clickTimes;
    MenuBarDemoTimeline timeline;
};

TEST_F(DemoTimeline, PlaysTwiceAndStopsOnTheOpenPanel)
{
    timeline.play(DemoScene::overview(), false);
    clock.advance(1.49);
    EXPECT_TRUE(shown.empty()) << "the whole desktop first";
    clock.advance(0.01);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.back().first.camera, DemoScene::zoomed());
    EXPECT_DOUBLE_EQ(shown.back().second, 1.1);

    clock.advance(1.2); // 2.7: the pointer appears at its start, then glides to the flame
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].first.pointer, QPointF(152, 200));
    EXPECT_DOUBLE_EQ(shown[1].second, 0.0);
    EXPECT_NEAR(shown[2].first.pointer.x(), 99.0, 1e-9);
    EXPECT_NEAR(shown[2].first.pointer.y(), 18.2, 1e-9);

    clock.advance(1.1); // 3.8: press and the first click
    EXPECT_EQ(clickTimes.size(), 1u);
    EXPECT_TRUE(timeline.scene().flamePressed);
    clock.advance(0.7); // 4.5: the panel opens
    EXPECT_TRUE(timeline.scene().panelOpen);
    EXPECT_EQ(timeline.scene().camera, DemoScene::openCamera());
    EXPECT_FALSE(timeline.scene().pointerVisible);

    clock.advance(4.5); // 9.0: closes
    EXPECT_FALSE(timeline.scene().panelOpen);
    clock.advance(1.6); // 10.6: cut back to the start
    EXPECT_EQ(timeline.scene(), DemoScene::overview());
    clock.advance(1.5 + 1.2 + 1.1); // 14.4: the second click
    ASSERT_EQ(clickTimes.size(), 2u);
    EXPECT_NEAR(clickTimes[1], 14.4, 1e-6);
    clock.advance(0.7); // 15.1: open, and it stays (pointer hidden, flame highlighted)
    EXPECT_EQ(timeline.scene().camera, DemoScene::openCamera());
    EXPECT_TRUE(timeline.scene().panelOpen);
    EXPECT_TRUE(timeline.scene().flamePressed);
    EXPECT_FALSE(timeline.scene().pointerVisible);
    const auto count = shown.size();
    clock.advance(60);
    EXPECT_EQ(shown.size(), count) << "no third pass";
}

TEST_F(DemoTimeline, ARestartFromTheOpenPanelCutsToTheOverviewAndReducedMotionStaysOpen)
{
    timeline.play(DemoScene::open(), false);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, DemoScene::overview());
    EXPECT_DOUBLE_EQ(shown[0].second, 0.0);

    timeline.play(DemoScene::overview(), true);
    EXPECT_EQ(timeline.scene(), DemoScene::open());
    const auto count = shown.size();
    clock.advance(30);
    EXPECT_EQ(shown.size(), count);
    EXPECT_TRUE(clickTimes.empty());
}

} // namespace
} // namespace vornix::test
