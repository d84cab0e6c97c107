// The permissions step's model over given answers and the manual clock: the poll, the one-time
// capture check with its ten-second limit, and the refusal during a call.
#include <gtest/gtest.h>

#include "Platform/UserDefaults.h"
#include "VornixCore/onboarding/OnboardingPermissions.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"

namespace vornix::test {
namespace {

using namespace onboarding;

// Runs the permissions model without real permissions or real time. The model asks its sources
// through lambdas that read the fixture's fields, so a test changes an answer by assigning a field
// and then advances the manual clock to let the poll notice it. A capture check is held in
// confirmation until the test calls pending, which makes both a timely and a late answer possible.
// The changes counter follows the model's changed signal.
class Permissions : public ::testing::Test {
protected:
    // The suite is named after the running test, so tests do not share stored values, and it is
    // emptied both here and in the destructor in case an earlier run ended before its cleanup.
    Permissions()
        : defaults(platform::UserDefaults::suite(QStringLiteral("onboarding-permissions-")
                                                 + ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        defaults.removeAll();
        sources.microphone = [this] { return microphone; };
        sources.screenCapture = [this] { return screen; };
        sources.callInProgress = [this] { return inCall; };
        sources.captureConfirmed = [this] { return confirmed; };
        sources.confirmation = &confirmation;
    }
    ~Permissions() override { defaults.removeAll(); }

    // The counter is connected after construction, so only signals sent from then on are counted.
    // The model's sources point back into the fixture, which must outlive it.
    std::unique_ptr<OnboardingPermissions> make()
    {
        auto p = std::make_unique<OnboardingPermissions>(sources, defaults, clock);
        QObject::connect(p.get(), &OnboardingPermissions::changed, [this] { ++changes; });
        return p;
    }

    platform::UserDefaults& defaults;
    platform::ManualClock clock;
    PermissionSources sources;
    PermissionStatus microphone = PermissionStatus::granted;
    bool screen = true;
    bool inCall = false;
    bool confirmed = false;
    int confirmations = 0;
    int changes = 0;
    // Keeps each confirmation asked for; the test answers it.
    struct HeldConfirmation final : CaptureConfirmation {
        Permissions& test;
        explicit HeldConfirmation(Permissions& t) : test(t) {}
        // Nothing is answered here. The number and the receiver are kept, and a later check
        // overwrites them, so pending always answers the latest one.
        void confirmCapture(std::uint64_t number, CaptureConfirmationAnswers& to) override
        {
            ++test.confirmations;
            asked = number;
            answers = &to;
        }
        // Only the receiver held now is forgotten; dropping a different one leaves it in place.
        void dropAnswers(CaptureConfirmationAnswers& to) override
        {
            if (answers == &to)
                answers = nullptr;
        }
        std::uint64_t asked = 0;
        CaptureConfirmationAnswers* answers = nullptr;
    } confirmation{*this};
    // The ASSERT leaves only this helper, not the calling test, so the test goes on after a
    // failure here.
    void pending(const std::optional<QString>& failure)
    {
        ASSERT_NE(confirmation.answers, nullptr);
        confirmation.answers->captureConfirmationEnded(confirmation.asked, failure);
    }
};

TEST_F(Permissions, AllGrantedNeedsTheCaptureCheckAndThePollFollowsChanges)
{
    auto p = make();
    EXPECT_FALSE(p->allGranted()) << "microphone and screen are there, but the check never ran";
    p->startMonitoring();
    microphone = PermissionStatus::denied;
    // The poll comes once a second: at 0.9 the old answer still stands, and the next 0.1 brings
    // the new one.
    clock.advance(0.9);
    EXPECT_EQ(p->microphone(), PermissionStatus::granted);
    clock.advance(0.1);
    EXPECT_EQ(p->microphone(), PermissionStatus::denied);
    const int before = changes;
    // Three more polls pass here with the same answers.
    clock.advance(3.0);
    EXPECT_EQ(changes, before) << "an unchanged state announces nothing";

    p->stopMonitoring();
    microphone = PermissionStatus::granted;
    clock.advance(5.0);
    EXPECT_EQ(p->microphone(), PermissionStatus::denied) << "no poll after the window closed";
}

TEST_F(Permissions, TheCaptureCheckEndsByItsAnswerOrAfterTenSeconds)
{
    platform::LogCapture log;
    auto p = make();
    p->confirmCapture();
    p->confirmCapture(); // ignored while one runs
    EXPECT_EQ(confirmations, 1);
    EXPECT_TRUE(p->isConfirmingCapture());
    // Set before the check is answered, because the answer itself only says that nothing failed.
    // Monitoring is not running, so allGranted has to show the confirmation without waiting for a
    // poll.
    confirmed = true;
    pending(std::nullopt);
    EXPECT_FALSE(p->isConfirmingCapture());
    EXPECT_TRUE(p->allGranted());

    // A hanging check is ended by the limit; its late failure is logged but changes nothing.
    confirmed = false;
    p->confirmCapture();
    // 9.9 seconds is just inside the ten-second limit, and the next 0.1 reaches it.
    clock.advance(9.9);
    EXPECT_TRUE(p->isConfirmingCapture());
    clock.advance(0.1);
    EXPECT_FALSE(p->isConfirmingCapture());
    const int before = changes;
    // The receiver is still held after the limit, so this delivers the number of the check that
    // has already ended.
    pending(QStringLiteral("the display went away"));
    EXPECT_EQ(changes, before);
    EXPECT_TRUE(logged(log, QStringLiteral("[Onboarding] capture confirmation failed: the display went away")));
    EXPECT_FALSE(p->isConfirmingCapture());

    // A failing check ends the check.
    p->confirmCapture();
    // A check that ran out of time does not block the next one.
    EXPECT_TRUE(p->isConfirmingCapture());
    pending(QStringLiteral("cannot open the display"));
    EXPECT_FALSE(p->isConfirmingCapture());
    EXPECT_TRUE(logged(log, QStringLiteral("[Onboarding] capture confirmation failed: cannot open the display")));
    EXPECT_FALSE(p->allGranted());
}

TEST_F(Permissions, NoCaptureCheckDuringACall)
{
    platform::LogCapture log;
    auto p = make();
    // Set after the model was made and with no poll running, so confirmCapture has to ask the
    // source again instead of relying on an earlier answer.
    inCall = true;
    p->confirmCapture();
    EXPECT_EQ(confirmations, 0);
    EXPECT_TRUE(p->callInProgress());
    EXPECT_TRUE(logged(log, QStringLiteral("[Onboarding] capture confirmation skipped: a call is in progress")));
    p->startMonitoring();
    inCall = false;
    // The end of the call is noticed by the poll, one second after monitoring starts.
    clock.advance(1.0);
    EXPECT_FALSE(p->callInProgress());
}

TEST_F(Permissions, TheScreenRequestIsRememberedAcrossRuns)
{
    auto p = make();
    EXPECT_FALSE(defaults.contains(OnboardingPermissions::kScreenRequestedKey));
    p->requestScreenRecording();
    // Read from the defaults rather than from the model, since only a stored value can reach
    // another run.
    EXPECT_TRUE(defaults.boolValue(OnboardingPermissions::kScreenRequestedKey));
}

} // namespace
} // namespace vornix::test
