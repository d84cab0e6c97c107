// Calls that do not go as planned, between two people at screens of their own:
// B declines with one of the card's replies and A hears its words; A gives up
// before B answers and B's panel shows the missed call; B's app dies in the
// middle of a call and A ends the call by itself (nothing arrives from B any
// more); B starts again and A calls B once more.
#include "E2EFixture.h"

#include <csignal>

namespace vornix::test {
namespace {

class CallTrouble : public E2EFixture {};

TEST_F(CallTrouble, ADeclineWithWordsAMissedCallAndAPeerThatDiesMidCall)
{
    ASSERT_NO_FATAL_FAILURE(startSignedInPair());

    // Declined with a reply from the card's list: A hears the words, the card goes.
    ASSERT_TRUE(ring(a, b, QStringLiteral("Ben"))) << everything();
    ASSERT_TRUE(b.click(QStringLiteral("incomingCallReplies"))) << everything();
    ASSERT_TRUE(waitUntil([&] { return !b.windowItems(QStringLiteral("incomingCallReplyList")).isEmpty(); }, 10000))
        << everything();
    shot(QStringLiteral("decline-replies"));
    ASSERT_TRUE(b.click(QStringLiteral("incomingCallReply1"))) << everything();
    EXPECT_TRUE(hasLine(a, QStringLiteral("[Session] call result: declined by Ben Okafor with message: In a meeting")))
        << everything();
    EXPECT_TRUE(waitUntil([&] { return b.windowItems(QStringLiteral("incomingCallCard")).isEmpty(); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return !a.shows(QStringLiteral("callingIndicator")); }, 15000)) << everything();
    EXPECT_FALSE(b.shows(QStringLiteral("missedCallText"))) << "a call B declined is not missed";

    // A gives up while B's card rings: the card goes and B's panel shows the missed call on A's row.
    ASSERT_TRUE(ring(a, b, QStringLiteral("Ben"))) << everything();
    ASSERT_TRUE(a.click(QStringLiteral("cancelCallButton"))) << everything();
    EXPECT_TRUE(waitUntil([&] { return b.windowItems(QStringLiteral("incomingCallCard")).isEmpty(); }, 15000))
        << everything();
    EXPECT_TRUE(hasLine(b, QStringLiteral("[Session] Missed call from Ada"))) << everything();
    EXPECT_TRUE(waitUntil(
        [&] { return b.panelItems().value(QStringLiteral("missedCallText")).startsWith(QStringLiteral("Missed")); },
        10000))
        << everything();
    shot(QStringLiteral("missed"));

    // B's app dies mid-call without a word: A ends the call on its own and keeps working.
    ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
    ::kill(pid_t(b.process->processId()), SIGKILL);
    ASSERT_TRUE(b.process->waitForFinished(10000));
    EXPECT_TRUE(waitUntil([&] { return !a.shows(QStringLiteral("connectedIndicator")); }, 60000)) << everything();
    EXPECT_TRUE(hasLine(a, QStringLiteral("[WebRTC] Liveness: no traffic from the peer")))
        << "the call ends because nothing arrives any more\n"
        << everything();
    EXPECT_FALSE(a.output().contains(QStringLiteral("handleCallEnd from="))) << "B never said goodbye";
    shot(QStringLiteral("peer-gone"));

    // B starts again, restored from its keyring: A calls B once more and the call connects.
    ASSERT_NO_FATAL_FAILURE(launchApp(b, QStringLiteral("ben"), benScreen->displayName()));
    ASSERT_TRUE(waitUntil([&] { return b.shows(QStringLiteral("accountMenuButton")); }, 30000)) << everything();
    ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
    ASSERT_TRUE(a.click(QStringLiteral("endCallButton"))) << everything();
    for (PanelApp* app : {&a, &b}) {
        EXPECT_TRUE(waitUntil([&] { return !app->shows(QStringLiteral("connectedIndicator")); }, 15000))
            << everything();
    }
}

} // namespace
} // namespace vornix::test
