// The gate in front of injected input, on the manual clock with a trust check the test switches:
// the prompt and its 1 s re-check, the granted step closing after 1.8 s, the waiting viewers told
// once, the input markers once per change, and everything forgotten when control ends.
#include "VornixCore/session/AccessibilityGate.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

using namespace vornix::session;
using Step = RemoteControlPermissionModel::Step;
using vornix::platform::LogCapture;
using vornix::test::logged;
using vornix::test::notLogged;

namespace {

// What the gate tells and asks, its trust check and its prompt, each recording what it is asked.
struct Owner final : AccessibilityFollowUps {
    void injectionArrived() override { ++told; }
    void inputHeldWithoutPrompt() override { ++warnings; }
    bool hasControllingPeer() override { return controlling; }
    int told = 0, warnings = 0;
    bool controlling = true;
};

struct Trust final : InjectionTrust {
    bool isTrusted() override
    {
        ++checks;
        return trusted;
    }
    int checks = 0;
    bool trusted = false;
};

struct Prompts final : PermissionPrompts {
    void presentPrompt(const PermissionModelPtr& m) override { shown.push_back(m); }
    void dismissPrompt() override { ++dismissed; }
    void openSettings() override { ++settingsOpened; }
    std::vector<PermissionModelPtr> shown;
    int dismissed = 0, settingsOpened = 0;
};

class AccessibilityGateTest : public ::testing::Test {
protected:
    vornix::platform::ManualClock clock;
    Owner owner;
    Trust trust;
    Prompts prompts;
    bool& trusted = trust.trusted;
    bool& controlling = owner.controlling;
    int &checks = trust.checks, &told = owner.told, &warnings = owner.warnings, &dismissed = prompts.dismissed,
        &settingsOpened = prompts.settingsOpened;
    std::vector<PermissionModelPtr>& shown = prompts.shown;
    RemoteControlAccessibility gate{owner, trust, prompts, clock};

    // Injection found missing and then working by the input checks is an arrival, which tells
    // waiting viewers: none are told.
    void expectNoViewersWaiting()
    {
        const int before = told;
        trusted = false;
        clock.advance(1.0);
        EXPECT_FALSE(gate.canPostInput());
        trusted = true;
        clock.advance(1.0);
        EXPECT_TRUE(gate.canPostInput());
        EXPECT_EQ(told, before);
    }
};

TEST_F(AccessibilityGateTest, AGrantOnADisplayThatTakesInputShowsNothing)
{
    trusted = true;
    LogCapture capture;
    EXPECT_TRUE(gate.controlGranted(QStringLiteral("Ben Ames")));
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(capture.lines().isEmpty()) << capture.dump().toStdString();
    EXPECT_EQ(told, 0);

    // Nobody waits: injection that stops and comes back later tells no one.
    expectNoViewersWaiting();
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
    EXPECT_EQ(told, 0);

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
    EXPECT_FALSE(gate.isPolling());

    // From no answer to trusted is no arrival: nothing to tell.
    trusted = true;
    EXPECT_TRUE(gate.controlGranted(QStringLiteral("Ben")));
    EXPECT_TRUE(notLogged(capture, QStringLiteral("[E2E] accessibilityGranted")));
    EXPECT_EQ(told, 0);

    // Viewers that wait when control ends are forgotten with it.
    trusted = false;
    clock.advance(1.0);
    gate.controlGranted(QStringLiteral("Ben"));
    gate.controlEnded();
    expectNoViewersWaiting();
}

TEST_F(AccessibilityGateTest, APollWithNobodyInControlEndsThePrompt)
{
    gate.controlGranted(QStringLiteral("Ben"));
    controlling = false;
    clock.advance(1.0);
    EXPECT_EQ(gate.model(), nullptr);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(clock.pendingCount(), 0);
    expectNoViewersWaiting();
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
    struct Steps final : RemoteControlPermissionModel::StepObserver {
        void stepChanged(Step s) override { seen.push_back(s); }
        std::vector<Step> seen;
    } observer;
    std::vector<Step>& steps = observer.seen;
    model->setStepObserver(&observer);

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

// The panel may keep the model after the gate went (the app quits with the prompt up): its buttons
// then reach nothing.
TEST_F(AccessibilityGateTest, APromptThatOutlivesItsGateDoesNothing)
{
    PermissionModelPtr model;
    {
        RemoteControlAccessibility shortLived{owner, trust, prompts, clock};
        shortLived.controlGranted(QStringLiteral("Ben"));
        model = shown.back();
    }
    const int checked = checks;
    model->openSettings();
    model->turnedItOn();
    model->dismiss();
    EXPECT_EQ(settingsOpened, 0);
    EXPECT_EQ(checks, checked);
    EXPECT_EQ(model->step(), Step::stillOff);
}

} // namespace
