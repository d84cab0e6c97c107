// Placing, answering and declining calls, missed calls, the call sounds of each step, and the
// automated-run auto-call and auto-accept, over fakes.
#include "SessionPieces.h"

#include "VornixCore/session/CallDesk.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::callflow::CallState;
using vornix::callflow::Friend;
using vornix::platform::LogCapture;
using vornix::test::logged;

namespace {

// The fixture itself plays two of the desk's collaborators, the one that ends a session and the
// one told of a call's progress, so tests read both from plain lists. The call flow is the base
// fixture's real one, driven by calling its handlers as if messages had come from the server.
class CallDeskTest : public SessionPieces, public CallEnder, public CallDeskFollowUps {
protected:
    void endSession(const QString& reason, const std::optional<QString>& from) override
    {
        // The entry reads "<reason> <peer>", with "-" when no peer caused the end.
        ended << reason + QLatin1Char(' ') + from.value_or(QStringLiteral("-"));
        // Returning the flow to idle lets one test place several calls in a row; an invite is
        // refused while the flow is not idle.
        callFlow.reset();
    }
    void announceMeetingReady(const QString&) override {}
    // Storing the number of negotiation steps instead of a mere tick lets a test prove the order:
    // 0 means the call began before any peer was set up.
    void callBegan() override { begun << negotiation.calls.size(); }
    void callConnected() override {}
    void callIdle() override {}

    // May be called again within a test to swap in a desk with other switches. The call flow,
    // stores and windows carry over, and the flow's delegate is pointed at the new desk, so later
    // events reach that one.
    void make(CallDesk::Automation automation = {})
    {
        server.protocol = link.get();
        desk = std::make_shared<CallDesk>(callFlow, *peerStore, presence, account, missedCalls, ringtone, windows,
                                          negotiation, automation, *this, server, *this, clock, center);
        callFlow.setDelegate(desk);
    }
    void SetUp() override { make(); }

    // Tests that ring more than once pass a new session id for each ring, which keeps the rings
    // apart as separate calls.
    void benRings(const QString& sid = QStringLiteral("S1"))
    {
        callFlow.handleCallInvite(QStringLiteral("2"), QStringLiteral("Ben"), sid);
    }

    FakeServerLink server;
    std::shared_ptr<CallDesk> desk;
    QStringList ended;
    QList<qsizetype> begun; // each call's start: how many negotiation steps had come before it
};

// A call begins once, as the call flow goes under way and before its first peer connection:
// placed and answered, answered here, or a meeting entered. An invitation declined or a ring
// declined begins none, and connecting → connected is the same call.
TEST_F(CallDeskTest, EachCallBeginsOnceAsItGoesUnderWayBeforeItsFirstPeer)
{
    desk->inviteUser(QStringLiteral("3"));
    callFlow.handleCallReject(QStringLiteral("3"), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(begun.isEmpty());

    desk->inviteUser(QStringLiteral("2"));
    EXPECT_TRUE(begun.isEmpty());
    // The accept carries the flow's own session id, as a callee answering this very invitation
    // would send it.
    callFlow.handleCallAccept(QStringLiteral("2"), callFlow.sessionId());
    EXPECT_EQ(begun, QList<qsizetype>{0});
    EXPECT_EQ(negotiation.calls, QStringList{QStringLiteral("setupOfferingPeer 2 start")});
    callFlow.markConnected();
    callFlow.setCallState(CallState::connected()); // reported again: still the same call
    EXPECT_EQ(begun.size(), 1);
    endSession(QStringLiteral("user_button_hangup"), std::nullopt);
    EXPECT_TRUE(callFlow.callState().isIdle());

    benRings();
    desk->rejectIncomingCall(std::nullopt);
    EXPECT_EQ(begun.size(), 1);
    benRings(QStringLiteral("S2"));
    desk->acceptIncomingCall();
    EXPECT_EQ(begun.size(), 2);
    endSession(QStringLiteral("user_button_hangup"), std::nullopt);

    // Asserted, because the count below would say nothing about meetings if the room had not been
    // entered.
    ASSERT_TRUE(desk->enterMeetingRoom(vornix::api::MeetingRoom{QStringLiteral("R1"), QStringLiteral("M1"), {}}));
    EXPECT_EQ(begun.size(), 3);
}

TEST_F(CallDeskTest, PlacingACallPlaysTheRingbackUntilTheCalleeAnswers)
{
    // A missed call is recorded first so that placing a call has something to clear: the badge
    // goes from "1" to empty.
    desk->recordMissedCall(QStringLiteral("3"), QStringLiteral("Cyd"));
    EXPECT_EQ(windows.badge, QStringLiteral("1"));
    // Emptied here so that first() below is the first thing the invitation itself posts.
    posted.clear();

    desk->inviteUser(QStringLiteral("2"));
    EXPECT_EQ(windows.badge, QString());
    EXPECT_EQ(posted.first(), QStringLiteral("vornixMissedCall")); // cleared before anything else
    EXPECT_FALSE(missedCalls.current());
    EXPECT_EQ(sounds.events, QStringList{QStringLiteral("play vornix-ring.wav 0.3 loop")});
    EXPECT_EQ(link->sent, QStringList{QStringLiteral("call-invite 2")});
    EXPECT_EQ(callFlow.callState(), CallState::inviting(QStringLiteral("2")));

    LogCapture capture;
    desk->inviteUser(QStringLiteral("3")); // not idle: nothing but the line
    EXPECT_EQ(link->sent.size(), 1);
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] Cannot invite — not idle (state: inviting(targetId: 2))")));

    // The answer stops the ringback and makes this side, the caller, the one that sets up the
    // offering peer.
    callFlow.handleCallAccept(QStringLiteral("2"), callFlow.sessionId());
    EXPECT_EQ(sounds.playing, 0);
    EXPECT_EQ(negotiation.calls, QStringList{QStringLiteral("setupOfferingPeer 2 start")});
}

TEST_F(CallDeskTest, AnUnansweredCallTimesOutAfter35SecondsAndTellsTheCallee)
{
    desk->inviteUser(QStringLiteral("2"));
    // 34.9 s is just short of the limit and the ringback still plays; the next 0.1 s reaches 35 s
    // exactly, which stops it and sends the cancel.
    clock.advance(34.9);
    EXPECT_EQ(sounds.playing, 1);
    clock.advance(0.1);
    EXPECT_EQ(sounds.playing, 0);
    EXPECT_EQ(link->sent.last(), QStringLiteral("call-cancel 2"));
    // The timeout window is not opened inside the timer's own step but queued for the next turn,
    // so the due work has to be run before it can be seen.
    clock.runDue();
    EXPECT_EQ(windows.shown, QStringList{QStringLiteral("timeout Ben")});
}

TEST_F(CallDeskTest, AnIncomingCallRingsUntilItIsAnswered)
{
    benRings();
    // The same sound file as the ringback, told apart by volume: 0.6 for an incoming ring, 0.3
    // while waiting for a callee.
    EXPECT_EQ(sounds.events, QStringList{QStringLiteral("play vornix-ring.wav 0.6 loop")});
    EXPECT_FALSE(posted.contains(QStringLiteral("vornixIncomingCall"))); // a turn later
    clock.runDue();
    EXPECT_TRUE(posted.contains(QStringLiteral("vornixIncomingCall")));

    desk->acceptIncomingCall();
    EXPECT_EQ(sounds.playing, 0);
    EXPECT_EQ(windows.shown, QStringList{QStringLiteral("dismissIncoming")});
    EXPECT_EQ(link->sent, QStringList{QStringLiteral("call-accept 2")});
    EXPECT_EQ(callFlow.callState(), CallState::connecting());
    desk->acceptIncomingCall(); // nothing rings: nothing happens
    desk->rejectIncomingCall(std::nullopt);
    EXPECT_EQ(windows.shown.size(), 1);
}

TEST_F(CallDeskTest, ACancelledRingIsAMissedCall)
{
    benRings();
    callFlow.handleCallCancel(QStringLiteral("2"), QStringLiteral("S1"));
    EXPECT_EQ(sounds.playing, 0);
    ASSERT_TRUE(missedCalls.current());
    EXPECT_EQ(missedCalls.current()->name, QStringLiteral("Ben"));
    // The clock has not moved since the cancel, so the recorded time can be compared for equality.
    EXPECT_EQ(missedCalls.current()->at, clock.wallNow());
    EXPECT_EQ(windows.badge, QStringLiteral("1"));
    EXPECT_TRUE(windows.shown.contains(QStringLiteral("dismissIncoming")));
    // The next ring clears it.
    benRings(QStringLiteral("S2"));
    EXPECT_FALSE(missedCalls.current());
    EXPECT_EQ(windows.badge, QString());
}

TEST_F(CallDeskTest, DecliningSendsTheReplyAndDropsPeersThatAlreadyExist)
{
    benRings();
    // Peers are put in the store while the call still rings, because declining has to clear
    // connections that came up early too.
    addPeer(QStringLiteral("8"));
    addPeer(QStringLiteral("9"));
    LogCapture capture;
    desk->rejectIncomingCall(QStringLiteral("In a meeting"));
    // The reply to the caller goes out first, then an end for each existing peer in the order they
    // were added.
    EXPECT_EQ(link->sent, (QStringList{QStringLiteral("call-reject 2 In a meeting"), QStringLiteral("call-end 8"),
                                       QStringLiteral("call-end 9")}));
    EXPECT_EQ(negotiation.calls, (QStringList{QStringLiteral("remove 8 left"), QStringLiteral("remove 9 left")}));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] Rejected call from Ben with message: In a meeting")));
    EXPECT_EQ(sounds.playing, 0);
    EXPECT_TRUE(callFlow.callState().isIdle());
}

TEST_F(CallDeskTest, TheLastPeersEndEndsTheSessionAndARejectShowsWhoDeclined)
{
    desk->inviteUser(QStringLiteral("3"));
    callFlow.handleCallReject(QStringLiteral("3"), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(sounds.playing, 0);
    clock.runDue();
    // The reject came without any of its three optional values, so the window shows the fallback
    // name "They".
    EXPECT_EQ(windows.shown, QStringList{QStringLiteral("rejection They nil")});

    desk->inviteUser(QStringLiteral("2"));
    callFlow.handleCallAccept(QStringLiteral("2"), callFlow.sessionId());
    // The peer is stored by hand, since the session ends only when the last stored peer has gone;
    // the reason then carries the id of the peer that ended it.
    addPeer(QStringLiteral("2"));
    callFlow.markConnected();
    callFlow.handleCallEnd(QStringLiteral("2"), callFlow.sessionId());
    EXPECT_EQ(ended, QStringList{QStringLiteral("remote_peer_ended 2")});
}

TEST_F(CallDeskTest, AnAutoCallRunCallsTheFirstReachableContactOnce)
{
    CallDesk::Automation automation;
    automation.isAutomated = true;
    automation.isAutoCall = true;
    make(automation);
    LogCapture capture;
    desk->initAutoTestIfNeeded();
    // A second start must not add a second poll, hence the single polling line.
    desk->initAutoTestIfNeeded();
    EXPECT_EQ(capture.count(QStringLiteral("[AutoCall] Polling for online peers to call...")), 1);
    clock.advance(3);
    EXPECT_TRUE(link->sent.isEmpty()); // everyone offline
    // Contact 3 comes first in this update and is in a call, yet 2 is the one called: the order of
    // the presence update plays no part in the choice.
    presence.applyPresence(
        {{{QStringLiteral("id"), QStringLiteral("3")}, {QStringLiteral("call_session_id"), QStringLiteral("X")}},
         {{QStringLiteral("id"), QStringLiteral("2")}}});
    clock.advance(1);
    // The list's order decides, and a contact in a call counts as reachable.
    EXPECT_EQ(link->sent, QStringList{QStringLiteral("call-invite 2")});
    EXPECT_TRUE(logged(capture, QStringLiteral("[AutoCall] Calling Ben")));
    // The poll ends with its call: the next idle seconds call no one.
    callFlow.reset();
    // Contact 2 is still reachable and the flow is idle again, so a poll left running would call a
    // second time within these seconds.
    clock.advance(5);
    EXPECT_EQ(link->sent.count(QStringLiteral("call-invite 2")), 1);
}

TEST_F(CallDeskTest, AnAutoAcceptRunAnswersAtOnceOrAfterItsDelayIfStillRinging)
{
    CallDesk::Automation automation;
    automation.isAutomated = true;
    automation.isAutoAccept = true;
    make(automation);
    // Without a delay the answer comes inside the ring itself; the clock is not advanced before
    // the state is checked.
    benRings();
    EXPECT_EQ(callFlow.callState(), CallState::connecting());
    EXPECT_TRUE(sounds.events.isEmpty()); // no ringtone in an auto-accepting run
    callFlow.reset();

    automation.autoAcceptDelay = 2.0;
    make(automation);
    LogCapture capture;
    benRings(QStringLiteral("S2"));
    clock.advance(1);
    // The ring is cancelled 1 s into its 2 s delay, and the next advance reaches 3 s, past the
    // moment the answer would have been due. The ring after it gets a full delay of its own.
    callFlow.handleCallCancel(QStringLiteral("2"), QStringLiteral("S2"));
    clock.advance(2);
    EXPECT_FALSE(capture.contains(QStringLiteral("[E2E] autoAcceptFired")));
    benRings(QStringLiteral("S3"));
    clock.advance(2);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] autoAcceptFired")));
    EXPECT_EQ(callFlow.callState(), CallState::connecting());
}

} // namespace
