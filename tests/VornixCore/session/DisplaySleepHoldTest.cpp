// The process's one display-sleep hold over a service that answers later: taken once however often
// it is asked for, announced only when granted, asked for again after a refusal, and never left
// standing by a release that came before the grant.
#include "SessionFakes.h"

#include "VornixCore/session/DisplaySleepHold.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

#include <gtest/gtest.h>

using namespace vornix::session;
using vornix::platform::LogCapture;
using vornix::session::test::FakeDisplaySleep;

namespace {

const QString kEnabled = QStringLiteral("[Session] Display sleep prevention enabled");
const QString kInhibit = QStringLiteral("inhibit Vornix is viewing a shared screen");

} // namespace

TEST(DisplaySleepHoldTest, ManyAsksTakeOneHoldAnnouncedOnceAndOneReleaseEndsIt)
{
    FakeDisplaySleep service;
    DisplaySleepHold hold(service);
    LogCapture capture;
    hold.preventDisplaySleep();
    hold.preventDisplaySleep(); // while the first is being asked for
    EXPECT_EQ(service.calls, QStringList{kInhibit});
    EXPECT_FALSE(hold.hasDisplaySleepAssertion());
    EXPECT_EQ(capture.count(kEnabled), 0) << "announced before it was granted";

    service.answer(17);
    EXPECT_TRUE(hold.hasDisplaySleepAssertion());
    hold.preventDisplaySleep(); // while held
    EXPECT_EQ(service.calls, QStringList{kInhibit});
    EXPECT_EQ(capture.count(kEnabled), 1);

    EXPECT_TRUE(hold.allowDisplaySleep());
    EXPECT_FALSE(hold.hasDisplaySleepAssertion());
    EXPECT_FALSE(hold.allowDisplaySleep()) << "a second release has nothing to end";
    EXPECT_EQ(service.calls, (QStringList{kInhibit, QStringLiteral("uninhibit 17")}));
}

TEST(DisplaySleepHoldTest, ARefusedHoldIsAskedForAgainByTheNextCall)
{
    FakeDisplaySleep service;
    DisplaySleepHold hold(service);
    LogCapture capture;
    hold.preventDisplaySleep();
    service.answer(std::nullopt);
    EXPECT_FALSE(hold.hasDisplaySleepAssertion());
    EXPECT_FALSE(hold.allowDisplaySleep());
    EXPECT_EQ(capture.count(kEnabled), 0);

    hold.preventDisplaySleep();
    ASSERT_EQ(service.waiting(), 1);
    service.answer(3);
    EXPECT_TRUE(hold.hasDisplaySleepAssertion());
    EXPECT_EQ(service.calls, (QStringList{kInhibit, kInhibit}));
}

// The screen stopped showing before the service answered: the hold it grants ends at once,
// unless the screen showed again meanwhile.
TEST(DisplaySleepHoldTest, AReleaseBeforeTheGrantEndsTheHoldOnceGranted)
{
    struct Case {
        const char* name;
        bool askedAgain;
    };
    for (const Case c : {Case{"released", false}, Case{"released, then shown again", true}}) {
        SCOPED_TRACE(c.name);
        FakeDisplaySleep service;
        DisplaySleepHold hold(service);
        LogCapture capture;
        hold.preventDisplaySleep();
        EXPECT_FALSE(hold.allowDisplaySleep()) << "nothing was held yet";
        if (c.askedAgain) {
            hold.preventDisplaySleep();
        }
        service.answer(9);
        EXPECT_EQ(service.waiting(), 0) << "one request for the whole run";
        EXPECT_EQ(hold.hasDisplaySleepAssertion(), c.askedAgain);
        EXPECT_EQ(capture.count(kEnabled), c.askedAgain ? 1 : 0);
        const QStringList ended{kInhibit, QStringLiteral("uninhibit 9")};
        EXPECT_EQ(service.calls, c.askedAgain ? QStringList{kInhibit} : ended);
    }
}

TEST(DisplaySleepHoldTest, AHoldEndsWithItsOwnerAndOneGrantedAfterItWentIsEndedAtOnce)
{
    FakeDisplaySleep service;
    {
        DisplaySleepHold hold(service);
        hold.preventDisplaySleep();
        service.answer(5);
    }
    EXPECT_EQ(service.calls, (QStringList{kInhibit, QStringLiteral("uninhibit 5")}));

    {
        DisplaySleepHold hold(service);
        hold.preventDisplaySleep();
    }
    LogCapture capture;
    service.answer(6);
    EXPECT_EQ(capture.count(kEnabled), 0);
    EXPECT_EQ(service.calls.back(), QStringLiteral("uninhibit 6"));
}
