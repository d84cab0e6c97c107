// Carrying out the quality engine's actions: encodings written, reports to the session controller,
// events, metrics and the relayed scale level remembered across calls.
#include "VornixCore/media/stats/NetworkAdaptation.h"
#include "FakePeerStatsHost.h"
#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

using namespace vornix;
using namespace vornix::media;
using media::test::FakePeerStatsHost;
using stats::AdaptationAction;
namespace kinds = events::kinds;

namespace {

// Fixture for tests that hand one action at a time to the adaptation and then read what it left in
// the fake host, the recording branch, the event sink and the stored settings. Each test gets a
// fresh host, branch and adaptation, but the remembered relay level lives in the process-wide user
// defaults and outlasts them.
class Adaptation : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& d = platform::UserDefaults::standard();
        // Both keys go before each test: a relayed scale step in one test stores a level and a
        // width that another test would otherwise read back.
        d.remove(RelayScaleMemory::levelKey());
        d.remove(RelayScaleMemory::sourceWidthKey());
        host.sender = &branch;
        // Relayed is the starting state, so a scale step also stores its level unless a test turns
        // this off first.
        host.relayed = true;
    }

    FakePeerStatsHost host{stats::VideoQualityMode::fluid, 1920};
    media::test::RecordingSendBranch branch;
    // Declared after the host because it is constructed from it; members are built in declaration
    // order and destroyed in reverse.
    NetworkAdaptation adaptation{host};
};

} // namespace

TEST_F(Adaptation, ScaleStepsWriteTheLadderAndReportReducedQualityOncePerEpisode)
{
    // No quality evaluation runs here, so the test moves the engine itself. Keep this level equal
    // to the one in the action that follows, or the engine and the action would disagree about the
    // step.
    host.engine.setCurrentScaleLevel(1);
    adaptation.applyAdaptationAction(AdaptationAction::scaleDown(1, QStringLiteral("960p")), 0.25, 6.0);
    host.engine.setCurrentScaleLevel(2);
    adaptation.applyAdaptationAction(AdaptationAction::scaleDown(2, QStringLiteral("720p")), 0.25, 6.0);
    // Two steps down, one report: going from 0 to 1 opens the episode and going from 1 to 2 stays
    // inside it.
    EXPECT_EQ(host.reduceQualityCalls, 1);
    EXPECT_EQ(host.sessionMetrics.peakScaleLevel, 2);
    // Fluid level 2: scale 2.0, 3 and 0.3 Mbit/s, the effective frame rate.
    EXPECT_EQ(branch.current.scaleDownBy, 2.0);
    EXPECT_EQ(branch.current.maxBitrate, 3000000);
    EXPECT_EQ(branch.current.minBitrate, 300000);
    EXPECT_EQ(branch.current.maxFramerate, 20);
    EXPECT_FALSE(branch.current.maintainResolution);

    host.engine.setCurrentScaleLevel(1);
    adaptation.applyAdaptationAction(AdaptationAction::scaleUp(1, QStringLiteral("960p")), 0.05, 0.0);
    // Level 1 is still reduced: a step down from there is the same episode.
    host.engine.setCurrentScaleLevel(2);
    adaptation.applyAdaptationAction(AdaptationAction::scaleDown(2, QStringLiteral("720p")), 0.25, 6.0);
    EXPECT_EQ(host.reduceQualityCalls, 1);
    // Only reaching level 0 ends the episode, so the step down after this one counts as a second
    // report.
    host.engine.setCurrentScaleLevel(0);
    adaptation.applyAdaptationAction(AdaptationAction::scaleUp(0, QStringLiteral("native")), 0.05, 0.0);
    EXPECT_EQ(branch.current.scaleDownBy, 1.0);
    EXPECT_EQ(host.sessionMetrics.peakScaleLevel, 2); // only grows

    host.engine.setCurrentScaleLevel(1);
    adaptation.applyAdaptationAction(AdaptationAction::scaleDown(1, QStringLiteral("960p")), std::nullopt,
                                     std::nullopt);
    EXPECT_EQ(host.reduceQualityCalls, 2);

    const auto events = host.sink->all<kinds::AdaptationAction>();
    // In order: down to 1, down to 2, up to 1, down to 2, up to 0, down to 1. Index 2 is thus the
    // first step up, and index 5 the step made without measurements.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].action, QStringLiteral("scale_down"));
    EXPECT_EQ(events[0].level, 1);
    // The round trip is passed in seconds and the loss already in percent: 0.25 and 6.0 read as
    // 250ms and 6.0%. Missing values are written as zeros, as the last event shows.
    EXPECT_EQ(events[0].reason, QStringLiteral("loss=6.0% rtt=250ms"));
    EXPECT_EQ(events[2].action, QStringLiteral("scale_up"));
    EXPECT_FALSE(events[2].reason);
    EXPECT_EQ(events[5].reason, QStringLiteral("loss=0.0% rtt=0ms"));
}

TEST_F(Adaptation, MotionModeKeepsNativeSizeWithTheStepsBounds)
{
    // With the same level 2 and no motion, the picture is scaled down by 2.0; motion changes the
    // size alone, and the bitrate and frame rate bounds of the level stay.
    host.inMotion = true;
    host.engine.setCurrentScaleLevel(2);
    adaptation.applyResolutionScale();
    EXPECT_EQ(branch.current.scaleDownBy, 1.0);
    EXPECT_EQ(branch.current.maxBitrate, 3000000);
    EXPECT_EQ(branch.current.maxFramerate, 20);
}

TEST_F(Adaptation, FrameRateActionsCapTheSenderAndTheCapture)
{
    struct Case {
        AdaptationAction action;
        const char* name;
        std::optional<QString> reason;
    };
    // The cases run in order on one host and one branch. Neighbouring rates differ (20, 30, 15,
    // 24), so a value left over from the case before would fail the check.
    const std::vector<Case> cases{
        {AdaptationAction::reduceFps(20), "reduce_fps", QStringLiteral("loss=7.0% rtt=100ms")},
        {AdaptationAction::restoreFps(30), "restore_fps", std::nullopt},
        {AdaptationAction::reduceCpuFps(15), "reduce_cpu_fps", QStringLiteral("cpu_limited")},
        {AdaptationAction::restoreCpuFps(24), "restore_cpu_fps", std::nullopt},
    };
    for (const auto& c : cases) {
        // All cases get the same measurements, yet only the network reduction quotes them; the CPU
        // reduction gives a fixed reason and the restores give none.
        adaptation.applyAdaptationAction(c.action, 0.1, 7.0);
        EXPECT_EQ(branch.current.maxFramerate, c.action.fps) << c.name;
        EXPECT_EQ(host.captureFps.back(), c.action.fps) << c.name;
        const auto e = host.sink->all<kinds::AdaptationAction>().back();
        EXPECT_EQ(e.action, QString::fromLatin1(c.name));
        // For frame rate actions the event's level field carries the frames per second, not a
        // scale level.
        EXPECT_EQ(e.level, c.action.fps);
        EXPECT_EQ(e.reason, c.reason) << c.name;
    }
    EXPECT_EQ(host.reduceQualityCalls, 0);
    EXPECT_EQ(branch.writes, 0); // only the cap moved
    // Without a sender nothing is written, but the report and the event still happen.
    host.sender = nullptr;
    adaptation.applyAdaptationAction(AdaptationAction::reduceCpuFps(10), std::nullopt, std::nullopt);
    EXPECT_EQ(host.captureFps.back(), 10);
}

TEST_F(Adaptation, RestartRequestRecreatesTheConnectionAndItsOutcomeIsReportedOnAnyAction)
{
    stats::PathSnapshot path{true,
                             QStringLiteral("relay"),
                             QStringLiteral("host"),
                             QStringLiteral("udp"),
                             QStringLiteral("127.0.0.1"),
                             QStringLiteral("CP1")};
    // The path stays the same for the whole test, which is why the outcome further down is
    // reported as samePath.
    host.path = path;
    host.engine.setCurrentScaleLevel(2);
    adaptation.applyAdaptationAction(AdaptationAction::of(AdaptationAction::Kind::restartICE), 0.4, std::nullopt);
    EXPECT_EQ(host.iceRestartRequests, 1);
    ASSERT_EQ(host.sink->all<kinds::IceRestart>().size(), 1u);
    EXPECT_EQ(host.sink->all<kinds::IceRestart>()[0].reason, QStringLiteral("quality_degraded"));
    ASSERT_EQ(host.sessionMetrics.iceRestartOutcomes.size(), 1u);
    EXPECT_EQ(host.sessionMetrics.iceRestartOutcomes[0].before.path, path);
    // The restart is recorded at once with the state before it, and stays pending until the engine
    // has judged later polls.
    EXPECT_EQ(host.sessionMetrics.iceRestartOutcomes[0].classification,
              stats::ICERestartOutcome::Classification::pending);
    EXPECT_EQ(host.sessionMetrics.iceRestartOutcomes[0].before.scaleLevel, 2);

    // Calm polls after the restart on the same path: the engine judges, the next action reports.
    for (int i = 0; i < 3; ++i) {
        const auto action = host.engine.evaluateQuality(0.05, 0.0, false, QDateTime::currentDateTime());
        // Whatever action the engine returns is passed on, since applying it is what publishes a
        // finished verdict. Three calls must still give a single outcome event.
        adaptation.applyAdaptationAction(action, 0.05, 0.0);
    }
    const auto outcomes = host.sink->all<kinds::IceRestartOutcome>();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].classification, QStringLiteral("improved"));
    EXPECT_EQ(outcomes[0].pathChange, QStringLiteral("samePath"));
    // The verdict fills in the entry recorded at the restart, at the same index, and adds the
    // state after it.
    EXPECT_EQ(host.sessionMetrics.iceRestartOutcomes[0].classification,
              stats::ICERestartOutcome::Classification::improved);
    EXPECT_TRUE(host.sessionMetrics.iceRestartOutcomes[0].after);

    adaptation.applyAdaptationAction(AdaptationAction::of(AdaptationAction::Kind::iceRestartExhausted), 0.5, 9.0);
    EXPECT_EQ(host.poorConnectionCalls, 1);
}

TEST_F(Adaptation, RelayedScaleLevelIsRememberedForASimilarDisplayOnly)
{
    auto& d = platform::UserDefaults::standard();
    host.relayed = false;
    host.engine.setCurrentScaleLevel(1);
    adaptation.applyAdaptationAction(AdaptationAction::scaleDown(1, QStringLiteral("960p")), 0.4, 6.0);
    EXPECT_FALSE(d.contains(RelayScaleMemory::levelKey())); // a direct connection stores nothing

    host.relayed = true;
    // The same action as before with only the relayed flag changed, so the stored level can come
    // from nothing else.
    adaptation.applyAdaptationAction(AdaptationAction::scaleDown(1, QStringLiteral("960p")), 0.4, 6.0);
    EXPECT_EQ(d.integerValue(RelayScaleMemory::levelKey()), 1);
    EXPECT_EQ(d.integerValue(RelayScaleMemory::sourceWidthKey()), 1920);

    struct Case {
        int width;
        int level;
    };
    // Measured against the stored 1920, the widths 2304 and 1600 are a factor of 1.2 away and
    // still match; 2560 (1.33 times) and 1280 (two thirds) do not, and read as 0.
    for (const Case c : {Case{1920, 1}, Case{2304, 1}, Case{1600, 1}, Case{2560, 0}, Case{1280, 0}}) {
        EXPECT_EQ(RelayScaleMemory::remembered(c.width), c.level) << c.width;
    }

    // The next relayed connection starts there; a direct one at native.
    FakePeerStatsHost next{stats::VideoQualityMode::sharp, 1920};
    media::test::RecordingSendBranch nextBranch;
    next.sender = &nextBranch;
    next.relayed = true;
    NetworkAdaptation nextAdaptation{next};
    // The level stored by the first host reaches this one through the user defaults alone.
    // Committing as relayed sets the engine to it and writes the encoding for sharp mode.
    nextAdaptation.commitRelayScale(true);
    EXPECT_EQ(next.engine.currentScaleLevel(), 1);
    EXPECT_EQ(nextBranch.current.scaleDownBy, 1.5);
    EXPECT_EQ(nextBranch.current.maxBitrate, 8000000);
    EXPECT_TRUE(nextBranch.current.maintainResolution);
    nextAdaptation.commitRelayScale(false);
    EXPECT_EQ(next.engine.currentScaleLevel(), 0);
    EXPECT_EQ(nextBranch.current.scaleDownBy, 1.0);

    // Recovering to native stores 0, which reads as nothing remembered.
    host.engine.setCurrentScaleLevel(0);
    // This host is still relayed, so the step up overwrites the stored 1.
    adaptation.applyAdaptationAction(AdaptationAction::scaleUp(0, QStringLiteral("native")), 0.05, 0.0);
    EXPECT_EQ(RelayScaleMemory::remembered(1920), 0);
}
