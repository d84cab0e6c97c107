// The first connected call's celebration: the claim asked once per user, the skip reasons as the
// logs write them, a call that moved on while the claim ran, and the name it greets.
#include "SessionFakes.h"

#include "VornixCore/session/FirstCallTrigger.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

#include <gtest/gtest.h>

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::platform::LogCapture;
using vornix::test::logged;
using vornix::test::notLogged;

namespace {

// Drives a FirstCallTrigger through fakes and checks the log lines it writes, how many claims it
// sent and what the celebration was told to show. The fixture hands the trigger an account, a
// claim service, a share and a stage, which the tests change before or between calls. A claim
// stays open from celebrateFirstCallIfNeeded until claims.answer, so whatever a test does between
// the two happens while the claim runs. The outcome is checked straight after the answer, with no
// wait on an event loop.
class RecordingCelebration final : public FirstCallCelebration {
public:
    QStringList shown;
    bool showing = false;
    void show(const std::optional<QString>& firstName, bool reduceMotion, std::uint64_t seed) override
    {
        // Stays true until tearDown, because this fake never finishes by itself.
        showing = true;
        // One string per showing, such as "Ada still 7"; a missing name is written as "nil".
        shown << QStringLiteral("%1 %2 %3")
                     .arg(firstName.value_or(QStringLiteral("nil")), reduceMotion ? "still" : "moving")
                     .arg(seed);
    }
    bool isShowing() const override { return showing; }
    void tearDown() override { showing = false; }
};

// The call's state and the celebration's look as the test sets them; the seed is always 7.
struct Stage final : vornix::callflow::CallPhase, CelebrationStyle {
    bool connected = true;
    bool still = true;
    bool isConnected() const override { return connected; }
    bool reduceMotion() const override { return still; }
    std::uint64_t seed() override { return 7; }
};

// The account service's first-call answers, held until the test gives them.
struct HeldClaims final : HeldAnswers<bool>, vornix::callflow::FirstCallClaim {
    QCoro::Task<bool> claimFirstCall() override { return next(); }
};

class FirstCallTriggerTest : public ::testing::Test {
protected:
    // This body runs after the members, trigger included, are built, so the trigger has to read
    // the flag at call time.
    FirstCallTriggerTest() { account.user.firstCallPending = true; }

    FakeAccount account;
    HeldClaims claims;
    RecordingCelebration celebration;
    Stage stage;
    bool& connected = stage.connected;
    SwitchedShare share;
    bool& sharing = share.sharing;
    // Declared last, so it is built after the fakes it is given and destroyed before them. The
    // stage goes in twice, once for each interface it implements.
    FirstCallTrigger trigger{account, claims, &celebration, share, stage, stage};
};

TEST_F(FirstCallTriggerTest, TheFirstCallIsCelebratedOnceAndALaterOneIsSettled)
{
    LogCapture capture;
    trigger.celebrateFirstCallIfNeeded();
    // A second connected call while the claim runs.
    trigger.celebrateFirstCallIfNeeded();
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] firstCallSkipped reason=in-flight")));
    claims.answer(true);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] firstCallCelebrated")));
    EXPECT_EQ(celebration.shown, QStringList{QStringLiteral("Ada still 7")});
    EXPECT_EQ(claims.requests, 1);

    trigger.celebrateFirstCallIfNeeded();
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] firstCallSkipped reason=settled")));
    EXPECT_EQ(claims.requests, 1);

    trigger.tearDown(QStringLiteral("call-ended"));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] firstCallStopped reason=call-ended")));
    // Drops the earlier lines, so the empty check below sees the second tearDown alone.
    capture.clear();
    trigger.tearDown(QStringLiteral("call-ended")); // nothing on screen: nothing to say
    EXPECT_TRUE(capture.lines().isEmpty());
}

TEST_F(FirstCallTriggerTest, ACallThatEndsOrStartsSharingWhileTheClaimRunsIsNotCelebrated)
{
    // One flag picks the case: false is a call no longer connected and not sharing, true is a
    // connected call that shares. Exactly one condition stands in the way each time.
    for (const bool share : {false, true}) {
        SCOPED_TRACE(share ? "sharing" : "ended");
        FakeAccount other;
        other.user.id = share ? QStringLiteral("5") : QStringLiteral("4");
        other.user.firstCallPending = true;
        Stage moved;
        moved.connected = share;
        moved.still = false;
        SwitchedShare sharing;
        sharing.sharing = share;
        FirstCallTrigger t{other, claims, &celebration, sharing, moved, moved};
        LogCapture capture;
        t.celebrateFirstCallIfNeeded();
        // The claim is granted, so the skip can only come from the call's state.
        claims.answer(true);
        EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] firstCallSkipped reason=call-moved-on")));
        EXPECT_TRUE(celebration.shown.isEmpty());
    }
}

TEST_F(FirstCallTriggerTest, AProfileWithoutTheFlagIsNotClaimedAndNobodySignedInDoesNothing)
{
    // Unset is not the same as false: the server said nothing about a first call.
    account.user.firstCallPending.reset();
    LogCapture capture;
    trigger.celebrateFirstCallIfNeeded();
    EXPECT_TRUE(logged(capture, QStringLiteral("[FirstCall] not claiming: server did not report first_call_at")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] firstCallSkipped reason=unknown")));
    EXPECT_EQ(claims.requests, 0);

    account.storedToken.reset();
    capture.clear();
    trigger.celebrateFirstCallIfNeeded();
    EXPECT_TRUE(capture.lines().isEmpty());
}

TEST_F(FirstCallTriggerTest, TheGreetingUsesTheFirstNameElseTheFirstWordOfTheName)
{
    struct Case {
        const char* firstName;
        const char* name;
        std::optional<QString> greeted;
    };
    // Leading and doubled spaces do not count as words, so "  Grace  Hopper" gives "Grace"; a name
    // of spaces alone gives no name at all.
    const std::vector<Case> cases{
        {"Ada", "Ada Lovelace", QStringLiteral("Ada")},
        {"", "  Grace  Hopper", QStringLiteral("Grace")},
        {"", "   ", std::nullopt},
    };
    for (const auto& c : cases) {
        account.user.firstName = QString::fromUtf8(c.firstName);
        account.user.name = QString::fromUtf8(c.name);
        EXPECT_EQ(trigger.firstCallFirstName(), c.greeted) << c.name;
    }
}

} // namespace
