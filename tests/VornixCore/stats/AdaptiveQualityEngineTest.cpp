/*
 * Drives the engine poll by poll with made-up round-trip, loss, bandwidth and CPU readings and
 * checks the action that a run of polls ends in. The current time is an argument, so restart
 * spacing of minutes is tested without waiting. State builds up inside an engine, so an
 * expectation depends on the calls before it: three bad polls give a step down, six good ones a
 * step back, and adding or moving a call shifts what follows. Judging a restart uses the same
 * quality polls, but its result is fetched separately instead of being returned as an action.
 */
#include "VornixCore/stats/AdaptiveQualityEngine.h"

#include "Printers.h"

#include <gtest/gtest.h>

using namespace vornix::stats;
using Action = AdaptationAction;
using Kind = AdaptationAction::Kind;

namespace {

// Only the offsets added to this instant matter to the tests, not the date itself.
const QDateTime kT0 = QDateTime(QDate(2026, 1, 5), QTime(10, 0, 0), Qt::UTC);

// Feeds n polls of one kind and returns the last action; every earlier one must be `none`.
Action feed(AdaptiveQualityEngine& e, int n, bool degraded, const QDateTime& now = kT0)
{
    Action last;
    for (int i = 0; i < n; ++i) {
        // Both kinds keep the round trip at 50 ms, so loss alone decides: 8 % is over the 5 %
        // limit and 0.5 % is under it. The round trip is the first argument and loss the second.
        last = degraded ? e.evaluateQuality(0.05, 8.0, false, now) : e.evaluateQuality(0.05, 0.5, false, now);
        // Checking the earlier polls pins down the exact poll that acts; a step that came too
        // early would otherwise go unnoticed.
        if (i + 1 < n) {
            EXPECT_EQ(last, Action::noAction()) << "poll " << i + 1 << " of " << n;
        }
    }
    return last;
}

} // namespace

TEST(AdaptiveQualityEngine, SharpModeLowersFrameRateThenResolutionThenAsksForARestart)
{
    AdaptiveQualityEngine e(VideoQualityMode::sharp, 1920);
    EXPECT_EQ(e.effectiveFps(), 30);
    // A step uses up the count, so three more degraded polls are needed for the next one: nine
    // polls bring 30 down to 10.
    EXPECT_EQ(feed(e, 3, true), Action::reduceFps(20));
    EXPECT_EQ(feed(e, 3, true), Action::reduceFps(15));
    EXPECT_EQ(feed(e, 3, true), Action::reduceFps(10));
    EXPECT_EQ(e.effectiveFps(), 10);
    // Resolution is touched only once the frame rate has no lower step left.
    EXPECT_EQ(feed(e, 3, true), Action::scaleDown(1, "960p"));
    EXPECT_EQ(feed(e, 3, true), Action::scaleDown(2, "720p"));
    EXPECT_EQ(e.currentScaleConfig().maxBitrate, 5000000);
    // The last scale-down reset the degraded count: two polls to reach 3 again, then six bottomed out.
    EXPECT_EQ(feed(e, 8, true), Action::of(Kind::restartICE));
    EXPECT_EQ(e.iceRestartCount(), 1);
    // Timed from then: the next is granted two minutes later, not before.
    EXPECT_EQ(feed(e, 6, true, kT0.addSecs(119)), Action::noAction());
    // It takes all six polls again, although the time limit has already passed on the first: the
    // attempt refused at 119 seconds also started the bottomed-out count over.
    EXPECT_EQ(feed(e, 6, true, kT0.addSecs(120)), Action::of(Kind::restartICE));
}

TEST(AdaptiveQualityEngine, FluidModeLowersResolutionOnly)
{
    AdaptiveQualityEngine e(VideoQualityMode::fluid, 1920);
    EXPECT_EQ(feed(e, 3, true), Action::scaleDown(1, "960p"));
    EXPECT_EQ(e.currentScaleConfig().maxBitrate, 5000000);
    EXPECT_EQ(e.effectiveFps(), 24); // the step's own rate: no frame-rate step came first
    EXPECT_EQ(feed(e, 3, true), Action::scaleDown(2, "720p"));
    EXPECT_EQ(e.currentScaleConfig().minBitrate, 300000);
}

TEST(AdaptiveQualityEngine, HysteresisAndThresholds)
{
    AdaptiveQualityEngine e(VideoQualityMode::sharp, 1920);
    // Two degraded polls are one short of a step. The poll without figures then breaks the run;
    // had the count survived it, the first poll of the next feed would have been the third and
    // acted.
    feed(e, 2, true);
    EXPECT_EQ(e.evaluateQuality(std::nullopt, std::nullopt, false, kT0), Action::noAction());
    EXPECT_EQ(feed(e, 2, true), Action::noAction()); // the count starts again
    EXPECT_EQ(feed(e, 1, true), Action::reduceFps(20));

    // Exactly 5 % and exactly 0.3 s are not degraded; absent figures never are.
    AdaptiveQualityEngine edge(VideoQualityMode::fluid, 1920);
    // Ten polls are well past the three that a step down needs, and at full quality there is
    // nothing for good polls to restore, so any action here means that a limit was taken as
    // inclusive.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(edge.evaluateQuality(0.3, 5.0, false, kT0), Action::noAction());
    }
    // Bandwidth limitation alone is degraded.
    AdaptiveQualityEngine bw(VideoQualityMode::fluid, 1920);
    bw.evaluateQuality(std::nullopt, std::nullopt, true, kT0);
    bw.evaluateQuality(std::nullopt, std::nullopt, true, kT0);
    EXPECT_EQ(bw.evaluateQuality(std::nullopt, std::nullopt, true, kT0), Action::scaleDown(1, "960p"));
    AdaptiveQualityEngine rtt(VideoQualityMode::fluid, 1920);
    rtt.evaluateQuality(0.31, std::nullopt, false, kT0);
    rtt.evaluateQuality(0.31, std::nullopt, false, kT0);
    EXPECT_EQ(rtt.evaluateQuality(0.31, std::nullopt, false, kT0).kind, Kind::scaleDown);
}

TEST(AdaptiveQualityEngine, RecoveryUndoesResolutionFirstThenFrameRate)
{
    AdaptiveQualityEngine e(VideoQualityMode::sharp, 1920);
    // Fifteen degraded polls make five steps: three of frame rate, then two of resolution.
    for (int i = 0; i < 5; ++i) {
        feed(e, 3, true);
    }
    ASSERT_EQ(e.currentScaleLevel(), 2);
    ASSERT_EQ(e.effectiveFps(), 10); // the last frame-rate step
    // Going up takes six good polls a step, twice as many as going down, and undoes the steps in
    // reverse order, so the frame rate stays at 10 until the resolution is native again.
    EXPECT_EQ(feed(e, 6, false), Action::scaleUp(1, "960p"));
    EXPECT_EQ(feed(e, 6, false), Action::scaleUp(0, "native"));
    EXPECT_EQ(feed(e, 6, false), Action::restoreFps(15));
    EXPECT_EQ(feed(e, 6, false), Action::restoreFps(20));
    EXPECT_EQ(feed(e, 6, false), Action::restoreFps(30));
    EXPECT_EQ(feed(e, 20, false), Action::noAction());
    EXPECT_EQ(e.effectiveFps(), 30);
}

TEST(AdaptiveQualityEngine, RestartBudgetIsTwoGrantsAtLeast120SecondsApart)
{
    AdaptiveQualityEngine e(VideoQualityMode::fluid, 1920);
    feed(e, 3, true);
    feed(e, 3, true);
    ASSERT_EQ(e.currentScaleLevel(), 2);
    EXPECT_EQ(feed(e, 8, true, kT0), Action::of(Kind::restartICE));
    EXPECT_EQ(feed(e, 6, true, kT0.addSecs(119)), Action::noAction()); // too soon
    EXPECT_EQ(e.iceRestartCount(), 1);
    EXPECT_EQ(feed(e, 6, true, kT0.addSecs(120)), Action::of(Kind::restartICE));
    // This is 280 seconds after the second grant, so the spacing is met and it is the budget of
    // two that refuses.
    EXPECT_EQ(feed(e, 6, true, kT0.addSecs(400)), Action::of(Kind::iceRestartExhausted));
    EXPECT_EQ(feed(e, 6, true, kT0.addSecs(800)), Action::noAction()); // exhausted: said once
    EXPECT_EQ(e.iceRestartCount(), 2);
}

TEST(AdaptiveQualityEngine, CpuLimitationStepsTheFrameRateUnderTheLadder)
{
    AdaptiveQualityEngine e(VideoQualityMode::fluid, 1920);
    feed(e, 3, true);
    feed(e, 3, true); // "720p", maxFps 20
    e.evaluateCpu(true);
    e.evaluateCpu(true);
    // The CPU steps have a count and a ladder of their own, starting at 20 even though "720p"
    // already holds the rate to 20.
    EXPECT_EQ(e.evaluateCpu(true), Action::reduceCpuFps(20));
    e.evaluateCpu(true);
    e.evaluateCpu(true);
    EXPECT_EQ(e.evaluateCpu(true), Action::reduceCpuFps(15));
    EXPECT_EQ(e.effectiveFps(), 15);
    // The first three of these fifteen polls reach 10 and the other twelve find no lower step.
    // They leave no debt either: the sixth unlimited poll below already restores a step.
    for (int i = 0; i < 5; ++i) {
        e.evaluateCpu(true);
        e.evaluateCpu(true);
        e.evaluateCpu(true);
    }
    EXPECT_EQ(e.effectiveFps(), 10); // the last step, never beyond
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(e.evaluateCpu(false), Action::noAction());
    }
    EXPECT_EQ(e.evaluateCpu(false), Action::restoreCpuFps(15));
    // At level 0 the 20 of "720p" no longer caps the rate, so the remaining steps to 20 and 30 are
    // checked apart from the resolution ladder. The CPU step itself is kept: the next restore goes
    // on from 15.
    e.setCurrentScaleLevel(0);
    for (int i = 0; i < 5; ++i) {
        e.evaluateCpu(false);
    }
    EXPECT_EQ(e.evaluateCpu(false), Action::restoreCpuFps(20));
    for (int i = 0; i < 5; ++i) {
        e.evaluateCpu(false);
    }
    EXPECT_EQ(e.evaluateCpu(false), Action::restoreCpuFps(30));
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(e.evaluateCpu(false), Action::noAction());
    }
    // The quality and CPU caps combine: the smallest applies.
    AdaptiveQualityEngine s(VideoQualityMode::sharp, 1920);
    feed(s, 3, true); // quality fps 20
    for (int i = 0; i < 6; ++i) {
        s.evaluateCpu(true); // CPU level 2: 15
    }
    EXPECT_EQ(s.effectiveFps(), 15);
}

TEST(AdaptiveQualityEngine, InitialRelayScaleLevel)
{
    struct Case {
        VideoQualityMode mode;
        int width, remembered, expected;
    };
    // The result is the larger of the level the width asks for and the remembered one, held within
    // 0 to 2. In fluid mode widths above 2560 ask for 1 and those above 3840 for 2; in sharp mode
    // 3840 still gives 0 and 5120 gives 1. So fluid at 3841 with 1 remembered gives 2, and a
    // remembered 5 or -3 is cut to 2 or 0.
    const Case cases[] = {
        {VideoQualityMode::fluid, 3840, 0, 1}, {VideoQualityMode::fluid, 2560, 0, 0},
        {VideoQualityMode::fluid, 2561, 0, 1}, {VideoQualityMode::fluid, 5120, 0, 2},
        {VideoQualityMode::fluid, 3841, 1, 2}, {VideoQualityMode::sharp, 5120, 0, 1},
        {VideoQualityMode::sharp, 3840, 0, 0}, {VideoQualityMode::sharp, 1920, 2, 2},
        {VideoQualityMode::sharp, 1920, 5, 2}, {VideoQualityMode::fluid, 0, 5, 2},
        {VideoQualityMode::fluid, 0, -3, 0},   {VideoQualityMode::fluid, 8000, -1, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AdaptiveQualityEngine(c.mode, c.width).initialRelayScaleLevel(c.remembered), c.expected)
            << logText(c.mode).toStdString() << " " << c.width << " " << c.remembered;
    }
}

TEST(AdaptiveQualityEngine, RestartOutcomeIsJudgedWhenSteadyOrAtTheTenthPoll)
{
    AdaptiveQualityEngine e(VideoQualityMode::fluid, 1920);
    // A snapshot lists loss before round trip, the reverse of the arguments of evaluateQuality;
    // swapping them would compile without complaint.
    e.beginRestartJudging({8.0, 0.25, 2, std::nullopt});
    // A steady connection is judged at the third poll.
    EXPECT_EQ(e.evaluateQuality(0.10, 1.0, false, kT0), Action::noAction());
    EXPECT_EQ(e.evaluateQuality(0.11, 1.5, false, kT0), Action::noAction());
    EXPECT_FALSE(e.takePendingOutcome());
    e.evaluateQuality(0.12, 1.2, false, kT0);
    auto outcome = e.takePendingOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(e.takePendingOutcome()); // handed over once
    // Judged: the judging is over, and no later poll makes another outcome.
    for (int i = 0; i < 10; ++i) {
        e.evaluateQuality(0.12, 1.2, false, kT0);
    }
    EXPECT_FALSE(e.takePendingOutcome());
    // Loss fell from 8.0 to 1.2 points and the round trip from 250 to 120 ms, so both figures
    // speak for the restart.
    EXPECT_EQ(outcome->classification, ICERestartOutcome::Classification::improved);
    EXPECT_EQ(outcome->before.loss, 8.0);
    EXPECT_EQ(outcome->after, (QualitySnapshot{1.2, 0.12, 0, std::nullopt})); // the level now, not before
    EXPECT_EQ(outcome->pathChange, PathChangeType::unknown);

    // A fluctuating one is judged at the tenth, with that poll's figures.
    e.beginRestartJudging({1.0, 0.1, 0, std::nullopt});
    // The round trip jumps between 200 and 100 ms, which keeps the readings from counting as
    // steady. Taking the outcome on every pass shows that none is ready before the tenth poll.
    for (int i = 0; i < 9; ++i) {
        e.evaluateQuality(i % 2 ? 0.1 : 0.2, 1.0, false, kT0);
        EXPECT_FALSE(e.takePendingOutcome()) << i;
    }
    // Against the starting 1 % and 100 ms this is 3 points and 200 ms worse, yet neither figure is
    // over the limit for a degraded poll.
    e.evaluateQuality(0.3, 4.0, false, kT0);
    outcome = e.takePendingOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->classification, ICERestartOutcome::Classification::worse);
    EXPECT_EQ(outcome->after->rtt, 0.3);
}

TEST(AdaptiveQualityEngine, RestartClassificationTable)
{
    struct Case {
        std::optional<double> beforeLoss, beforeRtt, loss, rtt;
        ICERestartOutcome::Classification expected;
    };
    using C = ICERestartOutcome::Classification;
    // Each figure votes by itself: loss must move by more than 2 points, the round trip by more
    // than 50 ms. When one improves and the other worsens, the votes cancel out.
    const Case cases[] = {
        {5.0, 0.2, 5.0, 0.2, C::noChange},
        {5.0, 0.2, 2.9, 0.2, C::improved}, // loss down more than 2 points
        {5.0, 0.2, 3.0, 0.2, C::noChange}, // exactly 2 points is not
        {5.0, 0.2, 5.0, 0.26, C::worse},   // rtt up more than 50 ms
        {5.0, 0.2, 1.0, 0.3, C::noChange}, // better loss, worse rtt
        {std::nullopt, std::nullopt, 0.0, 0.0, C::noChange},
        {std::nullopt, 0.3, std::nullopt, std::nullopt, C::improved}, // absent figures count as 0
    };
    for (const Case& c : cases) {
        AdaptiveQualityEngine e(VideoQualityMode::sharp, 1920);
        e.beginRestartJudging({c.beforeLoss, c.beforeRtt, 0, std::nullopt});
        // Three identical polls count as steady, so the outcome is ready right after the loop,
        // even in the row whose polls carry no figures.
        for (int i = 0; i < 3; ++i) {
            e.evaluateQuality(c.rtt, c.loss, false, kT0);
        }
        const auto outcome = e.takePendingOutcome();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->classification, c.expected) << c.beforeLoss.value_or(-1) << "/" << c.beforeRtt.value_or(-1)
                                                       << " -> " << c.loss.value_or(-1) << "/" << c.rtt.value_or(-1);
    }
}

TEST(AdaptationAction, EventNamesAndReasonText)
{
    EXPECT_EQ(Action::scaleDown(1, "960p").eventName(), "scale_down");
    EXPECT_EQ(Action::restoreCpuFps(30).eventName(), "restore_cpu_fps");
    EXPECT_EQ(Action::of(Kind::iceRestartExhausted).eventName(), "ice_restart_exhausted");
    // Asking for a restart has no event name, while running out of restarts has one.
    EXPECT_EQ(Action::of(Kind::restartICE).eventName(), std::nullopt);
    EXPECT_EQ(Action::noAction().eventName(), std::nullopt);
    // The round trip is passed first in seconds but printed last in milliseconds: 0.3104 becomes
    // 310 ms, and 5.26 is rounded to one decimal.
    EXPECT_EQ(Action::reasonText(0.3104, 5.26), "loss=5.3% rtt=310ms");
    EXPECT_EQ(Action::reasonText(std::nullopt, std::nullopt), "loss=0.0% rtt=0ms");
}
