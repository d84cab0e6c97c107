// The gate in front of injected input, on the manual clock with a trust check the test switches:
// the prompt and its 1 s re-check, the granted step closing after 1.8 s, the waiting viewers told
// once, the input markers once per change, and everything forgotten when control ends.
#include "VornixCore/session/AccessibilityGate.h"
#include "support/LogCheck.h"

#include <gtest/gtest.h>

using namespace vornix::session;
using Step = RemoteControlPermissionModel::Step;
using vornix::platform::LogCapture;
using vornix::test::logged;
using vornix::test::notLogged;

namespace {

class AccessibilityGateTest : public ::testing::Test {
protected:
    RemoteControlAccessibility::Events events()
    {
        return {.granted = [this] { ++told; },
                .inputHeldWithoutPrompt = [this] { ++warnings; },
                .hasControllingPeer = [this] { return controlling; }};
    }

    RemoteControlAccessibility::Platform platform()
    {
        RemoteControlAccessibility::Platform p;
        p.isTrusted = [this] {
            ++checks;
            return trusted;
        };
        p.presentPrompt = [this](const PermissionModelPtr& m) { shown.push_back(m); };
        p.dismissPrompt = [this] { ++dismissed; };
        p.openSettings = [this] { ++settingsOpened; };
        return p;
    }

    vornix::platform::ManualClock clock;
    bool trusted = false;
    bool controlling = true;
    int checks = 0, told = 0, warnings = 0, dismissed = 0, settingsOpened = 0;
    std::vector<PermissionModelPtr> shown;
    RemoteControlAccessibility gate{events(), platform(), clock};
};

TEST_F(AccessibilityGateTest, AGrantOnADisplayThatTakesInputShowsNothing)
{
    trusted = true;
    LogCapture capture;
    EXPECT_TRUE(gate.controlGranted(QStringLiteral("Ben Ames")));
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(gate.viewersWaiting());
    EXPECT_TRUE(capture.lines().isEmpty()) << capture.dump().toStdString();
    EXPECT_EQ(told, 0);
}

TEST_F(AccessibilityGateTest, AGrantBeforeInjectionWorksPromptsUntilItDoesThenTellsTheViewersAndCloses)
{
    LogCapture capture;
    EXPECT_FALSE(gate.controlGranted(QStringLiteral("Ben Ames")));
    ASSERT_EQ(shown.size(), 1u);
    const auto model = shown[0];
    EXPECT_EQ(model->step(), Step::ask);
    EXPECT_EQ(model->firstName(), QStringLiteral("Ben"));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] accessibilityPromptShown")));
    // A second grant while the prompt is up: no second prompt.
    EXPECT_FALSE(gate.controlGranted(QStringLiteral("Cyd")));
    EXPECT_EQ(shown.size(), 1u);

    // The poll asks the platform every second.
    const int before = checks;
    clock.advance(3.0);
    EXPECT_EQ(checks, before + 3);
    EXPECT_EQ(told, 0);

    trusted = true;
    clock.advance(1.0);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] accessibilityGranted")));
    EXPECT_EQ(model->step(), Step::granted);
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(gate.isPolling());

    clock.advance(1.7);
    EXPECT_EQ(dismissed, 0);
    clock.advance(0.1);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(gate.model(), nullptr);
    EXPECT_EQ(capture.count(QStringLiteral("[E2E] accessibilityPromptClosed")), 1);
    EXPECT_EQ(capture.count(QStringLiteral("[E2E] accessibilityGranted")), 1);
    EXPECT_EQ(told, 1);
}

TEST_F(AccessibilityGateTest, InputHeldBackIsMarkedOncePerChangeAndTheCheckIsCachedForASecond)
{
    LogCapture capture;
    EXPECT_FALSE(gate.canPostInput());
    EXPECT_FALSE(gate.canPostInput());
    EXPECT_EQ(capture.count(QStringLiteral("[E2E] inputIgnoredForAccessibility")), 1);
    EXPECT_EQ(warnings, 1); // no prompt was up
    EXPECT_EQ(checks, 1);

    // Trust comes, but the cached answer stands for a second.
    trusted = true;
    clock.advance(0.5);
    EXPECT_FALSE(gate.canPostInput());
    EXPECT_EQ(checks, 1);
    clock.advance(0.5);
    EXPECT_TRUE(gate.canPostInput());
    EXPECT_TRUE(gate.canPostInput());
    EXPECT_EQ(capture.count(QStringLiteral("[E2E] inputResumed")), 1);
    EXPECT_EQ(warnings, 1);
}

TEST_F(AccessibilityGateTest, InputHeldWhileThePromptIsUpGivesNoWarning)
{
    gate.controlGranted(std::nullopt);
    EXPECT_FALSE(gate.canPostInput());
    EXPECT_EQ(warnings, 0);
}

TEST_F(AccessibilityGateTest, NotNowKeepsTheViewersWaitingUntilAnInputCheckFindsInjectionWorking)
{
    gate.controlGranted(QStringLiteral("Ben"));
    LogCapture capture;
    shown[0]->dismiss();
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] accessibilityPromptClosed")));
    EXPECT_FALSE(gate.isPolling());
    EXPECT_TRUE(gate.viewersWaiting());

    trusted = true;
    clock.advance(1.0);
    EXPECT_TRUE(gate.canPostInput());
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] accessibilityGranted")));
}

TEST_F(AccessibilityGateTest, EndingControlForgetsEverythingSoALaterGrantChecksAfresh)
{
    gate.controlGranted(QStringLiteral("Ben"));
    LogCapture capture;
    gate.controlEnded();
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(gate.viewersWaiting());
    EXPECT_FALSE(gate.isPolling());

    // From no answer to trusted is no arrival: nothing to tell.
    trusted = true;
    EXPECT_TRUE(gate.controlGranted(QStringLiteral("Ben")));
    EXPECT_TRUE(notLogged(capture, QStringLiteral("[E2E] accessibilityGranted")));
    EXPECT_EQ(told, 0);
}

TEST_F(AccessibilityGateTest, APollWithNobodyInControlEndsThePrompt)
{
    gate.controlGranted(QStringLiteral("Ben"));
    controlling = false;
    clock.advance(1.0);
    EXPECT_EQ(gate.model(), nullptr);
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(gate.viewersWaiting());
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(AccessibilityGateTest, TheDelayedCloseLeavesANewerPromptAlone)
{
    gate.controlGranted(QStringLiteral("Ben"));
    trusted = true;
    clock.advance(1.0); // granted step; the close is due 1.8 s later
    gate.controlEnded();
    trusted = false;
    gate.controlGranted(QStringLiteral("Cyd"));
    ASSERT_EQ(shown.size(), 2u);
    clock.advance(1.8);
    EXPECT_EQ(gate.model(), shown[1]);
    EXPECT_EQ(dismissed, 1);
}

TEST_F(AccessibilityGateTest, ThePromptsButtonsMoveItsSteps)
{
    gate.controlGranted(std::nullopt);
    const auto model = shown[0];
    EXPECT_EQ(model->firstName(), QStringLiteral("Your guest"));
    EXPECT_EQ(model->guest(), QStringLiteral("your guest"));
    std::vector<Step> steps;
    model->onStepChanged = [&](Step s) { steps.push_back(s); };

    model->openSettings();
    EXPECT_EQ(settingsOpened, 1);
    model->turnedItOn(); // still not working
    model->openSettings();
    EXPECT_EQ(steps, (std::vector<Step>{Step::waiting, Step::stillOff}));

    trusted = true;
    model->turnedItOn(); // the gate moves it on itself
    EXPECT_EQ(model->step(), Step::granted);
    EXPECT_EQ(told, 1);
}

} // namespace

TEST(AccessibilityGateParts, EachEventIsRequiredAndNamedWhenMissing)
{
    using Events = RemoteControlAccessibility::Events;
    const Events all{.granted = [] {}, .inputHeldWithoutPrompt = [] {}, .hasControllingPeer = [] { return false; }};
    const struct {
        const char* name;
        void (*drop)(Events&);
    } cases[] = {
        {"granted", [](Events& e) { e.granted = nullptr; }},
        {"inputHeldWithoutPrompt", [](Events& e) { e.inputHeldWithoutPrompt = nullptr; }},
        {"hasControllingPeer", [](Events& e) { e.hasControllingPeer = nullptr; }},
    };
    vornix::platform::ManualClock clock;
    for (const auto& c : cases) {
        Events events = all;
        c.drop(events);
        try {
            RemoteControlAccessibility gate(events, {}, clock);
            ADD_FAILURE() << c.name << ": made without it";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("RemoteControlAccessibility"), std::string::npos) << e.what();
        }
    }
    EXPECT_NO_THROW(RemoteControlAccessibility(all, {}, clock));
}
