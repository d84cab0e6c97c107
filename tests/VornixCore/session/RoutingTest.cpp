// The signalling router and the presence watch over fakes: decoding, the call-flow messages, who
// reaches the negotiation and the peer store, room joins, server errors, and presence.
#include "SessionPieces.h"

#include "VornixCore/callflow/CallFlowFixture.h"
#include "VornixCore/events/PeerText.h"
#include "VornixCore/session/PresenceWatch.h"
#include "VornixCore/session/SignalRouter.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::callflow::CallState;
using vornix::platform::LogCapture;
using vornix::signaling::WireDict;
using vornix::test::logged;

namespace {

// The fixture drives a real router and call flow through receive() and observes the results on the
// recording fakes it owns or inherits.
class RouterTest : public SessionPieces {
protected:
    // Set in the constructor body because delegate has its default initialiser by then; the call
    // flow's events end up in delegate->events.
    RouterTest() { callFlow.setDelegate(delegate); }

    // Takes the message by value, so a test can pass a braced list, or pass one named dict several
    // times while the router works on a copy.
    void receive(WireDict message) { router.receive(message); }
    // Leaves the call flow connecting with user 2 as an accepted peer. The session id is read only
    // after inviteUser, because the invitation creates it and the optional is dereferenced. No
    // session for 2 is put in the peer store; tests that need one call addPeer themselves.
    void inviteBenAndHearHimAccept()
    {
        callFlow.inviteUser(QStringLiteral("2"), QStringLiteral("Ada"), QStringLiteral("Ben"));
        receive({{"type", "call-accept"}, {"from", "2"}, {"sessionId", callFlow.sessionId()->toStdString()}});
    }

    std::shared_ptr<vornix::callflow::test::RecordingDelegate> delegate =
        std::make_shared<vornix::callflow::test::RecordingDelegate>();
    QStringList knocks; // "knock <id>", "resolved <id>", "knock error <message>"
    // All three notices write to one shared list, so a test can check the order across kinds, such
    // as "knock k2" followed by "resolved k2".
    struct Knocks final : RoomKnockNotices {
        QStringList& heard;
        explicit Knocks(QStringList& list) : heard(list) {}
        void handleRoomKnock(const vornix::signaling::RoomKnockPayload& k) override
        {
            heard << QStringLiteral("knock ") + k.joinRequestId;
        }
        void handleRoomKnockResolved(const vornix::signaling::RoomKnockResolvedPayload& r) override
        {
            heard << QStringLiteral("resolved ") + r.joinRequestId;
        }
        void handleKnockError(const vornix::signaling::ErrorPayload& e) override
        {
            heard << QStringLiteral("knock error ") + e.message;
        }
    } knockNotices{knocks};
    // Must stay below knockNotices, which is passed to its constructor, just as knockNotices must
    // stay below knocks: members are initialised in declaration order.
    SignalRouter router{callFlow, *peerStore, presence, negotiation, ringtone, windows, knockNotices, clock, center};
};

// Four ways to fail, each with its own log line: an unknown type, no type at all, a known type
// missing a required field, and an invitation without a sender.
TEST_F(RouterTest, MessagesThatDoNotDecodeAreLoggedAndDropped)
{
    LogCapture capture;
    receive({{"type", "frobnicate"}, {"from", "2"}});
    receive({{"from", "2"}});
    receive({{"type", "call-invite"}, {"from", "2"}});                             // no session id
    receive({{"type", "call-invite"}, {"from_name", "Ben"}, {"sessionId", "S0"}}); // no sender
    EXPECT_TRUE(
        logged(capture, QStringLiteral("[Session] frobnicate relayed from 2 dropped — not a type this client takes")));
    // A message with no type is logged with "(none)" where the type would stand.
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] (none) relayed from 2 dropped")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] Failed to decode signaling message type=call-invite")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] call-invite without a sender dropped")));
    // None of the four messages had a side effect: the call flow is still idle, its delegate heard
    // nothing and the negotiation was not called.
    EXPECT_TRUE(callFlow.callState().isIdle());
    EXPECT_TRUE(delegate->events.isEmpty());
    EXPECT_TRUE(negotiation.calls.isEmpty());
}

TEST_F(RouterTest, CallMessagesReachTheCallFlowWithTheNamesTheyLack)
{
    // An empty from_name is filled in from the contact list: 2 is the contact Ben. Further down 77
    // is no contact, so the same empty name becomes "Guest".
    receive({{"type", "call-invite"}, {"from", "2"}, {"from_name", ""}, {"sessionId", "S1"}});
    EXPECT_EQ(callFlow.callState(), CallState::ringing(QStringLiteral("2"), QStringLiteral("Ben")));
    // The cancel names the session that is ringing, S1, and brings the call flow back to idle so
    // that the next invitation can ring.
    receive({{"type", "call-cancel"}, {"from", "2"}, {"sessionId", "S1"}});
    EXPECT_TRUE(callFlow.callState().isIdle());
    receive({{"type", "call-invite"}, {"from", "77"}, {"from_name", ""}, {"sessionId", "S2"}});
    EXPECT_EQ(callFlow.callState(), CallState::ringing(QStringLiteral("77"), QStringLiteral("Guest")));
    // Clears the ringing call from 77, so that the invitation below starts from idle.
    callFlow.rejectIncomingCall();

    // A reject while inviting a contact carries the contact's name; not in other states.
    LogCapture capture;
    callFlow.inviteUser(QStringLiteral("3"), QStringLiteral("Ada"), QStringLiteral("Cyd"));
    // The reject carries neither a name nor a session id. The event recorded below is built from
    // its message, "Busy", and the name "Cyd".
    receive({{"type", "call-reject"}, {"from", "3"}, {"message", "Busy"}});
    // The state in this line is the one before the reject takes effect, which is why it still says
    // inviting.
    EXPECT_TRUE(
        logged(capture, QStringLiteral("[Session] Received call-reject from 3, callState=inviting(targetId: 3)")));
    EXPECT_EQ(delegate->events.last(), QStringLiteral("reject:Busy:Cyd"));
}

// Only the call's peers reach the negotiation and the peer store.
TEST_F(RouterTest, OffersAnswersAndCandidatesComeOnlyFromPeersOfTheCall)
{
    LogCapture capture;
    // One candidate serves both halves of the test. Only its sender changes later, so the
    // different outcome can come only from who sent it.
    const WireDict candidate{{"type", "ice-candidate"},
                             {"from", "9"},
                             {"sdp", "candidate:1 1 udp 1 10.0.0.9 5000 typ host"},
                             {"sdpMLineIndex", 0}};
    // No call is under way yet, so 9 cannot be a peer of one; the candidate, the offer and the
    // answer must all stop at the router.
    receive(candidate);
    receive(
        {{"type", "offer"}, {"from", "9"}, {"sdp", "v=0"}, {"sdp_type", "offer"}, {"candidates", WireDict::array()}});
    receive(
        {{"type", "answer"}, {"from", "9"}, {"sdp", "v=0"}, {"sdp_type", "answer"}, {"candidates", WireDict::array()}});
    EXPECT_TRUE(negotiation.calls.isEmpty());
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] ICE candidate from 9 dropped — not a peer of this call")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] offer from 9 ignored — not a peer of this call")));
    // Gives 9 a session only to look for leftovers: had the early candidate been stored, draining
    // would return it here.
    addPeer(QStringLiteral("9"));
    EXPECT_TRUE(peerStore->drainPendingICE(QStringLiteral("9")).empty()); // nothing was stashed for it
    // Takes 9 out again so that the second half starts with an empty store.
    peerStore->removeAll();

    // Ben, once he accepted: his candidate before his session waits in the store, then goes to
    // his client once he has one; his offer reaches the negotiation.
    inviteBenAndHearHimAccept();
    WireDict fromBen = candidate;
    fromBen["from"] = "2";
    receive(fromBen);
    // Ben had no session when his first candidate came, so it was kept under his id. Draining
    // returns that one candidate and is the test's own step, so it does not count towards the
    // client's added candidates.
    auto client = addPeer(QStringLiteral("2"));
    EXPECT_EQ(peerStore->drainPendingICE(QStringLiteral("2")).size(), 1u);
    // The same candidate again, now that a client exists: it goes straight to the client, whose
    // count becomes 1.
    receive(fromBen);
    EXPECT_EQ(client->addedCandidates.size(), 1u);
    receive(
        {{"type", "answer"}, {"from", "2"}, {"sdp", "v=0"}, {"sdp_type", "answer"}, {"candidates", WireDict::array()}});
    // The list was never cleared, so comparing it whole also shows that the accept and both of
    // Ben's candidates left no call in the negotiation.
    EXPECT_EQ(negotiation.calls, QStringList{QStringLiteral("answer 2")});
}

TEST_F(RouterTest, APeerJoiningTheRoomIsAdmittedOnlyForThisCallAndReplacedWhenItRejoins)
{
    inviteBenAndHearHimAccept();
    const std::string sid = callFlow.sessionId()->toStdString();
    LogCapture capture;
    // The session id is present but wrong, so the announcement is ignored even though a call is in
    // progress.
    receive({{"type", "room-peer-joined"}, {"newPeerId", "3"}, {"sessionId", "OTHER"}});
    EXPECT_TRUE(logged(capture, QStringLiteral("room-peer-joined ignored — another session (msgSid=OTHER")));
    EXPECT_TRUE(negotiation.calls.isEmpty());

    receive({{"type", "room-peer-joined"}, {"newPeerId", "2"}, {"sessionId", sid}});
    // Ben has no session in the store at this point, so he is simply set up, with the reason
    // "start".
    EXPECT_EQ(negotiation.calls, QStringList{QStringLiteral("setupOfferingPeer 2 start")});
    // Puts Ben's session in the store so that the next announcement finds an existing one and
    // takes the rejoin path.
    addPeer(QStringLiteral("2"));
    negotiation.calls.clear();
    receive({{"type", "room-peer-joined"}, {"newPeerId", "2"}, {"sessionId", sid}});
    // The order matters: the old session is removed before the new one is set up, and the reason
    // is now "join" instead of "start".
    EXPECT_EQ(negotiation.calls,
              (QStringList{QStringLiteral("remove 2 rejoined"), QStringLiteral("setupOfferingPeer 2 join")}));
    // Removing and replacing Ben must not cost him his place as the call's primary peer.
    EXPECT_EQ(callFlow.primaryPeerId(), QStringLiteral("2"));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] roomPeerReplaced peer=2")));

    // An announced member may now connect: its offer reaches the negotiation.
    receive({{"type", "room-peer-joined"}, {"newPeerId", "3"}, {"sessionId", sid}});
    // User 3 was never invited by this client. The announcement just above, carrying the call's
    // own session id, is what lets this offer through; the earlier one for session OTHER set
    // nothing up.
    receive(
        {{"type", "offer"}, {"from", "3"}, {"sdp", "v=0"}, {"sdp_type", "offer"}, {"candidates", WireDict::array()}});
    EXPECT_EQ(negotiation.calls.last(), QStringLiteral("offer 3"));
}

TEST_F(RouterTest, AServerErrorWhileInvitingEndsTheInvitation)
{
    // The ringback is started by hand so that the looping count of 0 below shows it was stopped.
    ringtone.startRingback();
    callFlow.inviteUser(QStringLiteral("2"), QStringLiteral("Ada"), QStringLiteral("Ben"));
    LogCapture capture;
    // An error whose context is room_ready is only logged, together with its code; the invitation
    // stays up. The next error has the context call-invite and names the invitee, and that one
    // ends it.
    receive({{"type", "error"}, {"message", "room_ready refused"}, {"context", "room_ready"}, {"code", "gone"}});
    EXPECT_TRUE(callFlow.callState().isInviting());
    receive({{"type", "error"}, {"message", "User is offline"}, {"context", "call-invite"}, {"target", "2"}});
    EXPECT_TRUE(callFlow.callState().isIdle());
    EXPECT_EQ(sounds.looping, 0);
    // The invitee is told as well: ending the invitation sends a call-cancel to 2.
    EXPECT_EQ(link->sent.last(), QStringLiteral("call-cancel 2"));
    // Entries in posted are the notification name followed directly by its text, hence no space
    // before "User".
    EXPECT_TRUE(posted.contains(QStringLiteral("vornixCallErrorUser is offline")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] room_ready refused code=gone")));
}

// The service's own messages carry no "from"; one that does was relayed from a user: a contact
// outside the call announcing itself, faking a knock or its answer, or ending the call with an error.
TEST_F(RouterTest, ServiceOnlyMessagesThatCameByRelayAreDroppedWithALine)
{
    inviteBenAndHearHimAccept();
    const std::string sid = callFlow.sessionId()->toStdString();
    LogCapture capture;
    // Sent once without a session id and once with the call's real one. Both are dropped, so
    // knowing the id does not let a relayed announcement in.
    receive({{"type", "room-peer-joined"}, {"from", "3"}, {"newPeerId", "3"}});
    receive({{"type", "room-peer-joined"}, {"from", "3"}, {"newPeerId", "3"}, {"sessionId", sid}});
    receive({{"type", "room-knock"}, {"from", "3"}, {"joinRequestId", "k1"}, {"name", "Eve"}, {"guest", true}});
    receive({{"type", "room-knock-resolved"}, {"from", "3"}, {"joinRequestId", "k1"}, {"status", "admitted"}});
    // The sender is an empty string here, and the message still counts as relayed: what matters is
    // that the key is there, not what it holds. The log line checked below therefore has two
    // spaces after "from".
    receive({{"type", "error"}, {"from", ""}, {"message", "User is offline"}, {"context", "call-invite"}});
    EXPECT_TRUE(negotiation.calls.isEmpty()) << negotiation.calls.join(" | ").toStdString();
    // Still connecting, so the relayed error did not end the call.
    EXPECT_EQ(callFlow.callState(), CallState::connecting());
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] room-peer-joined relayed from 3 dropped — only the service "
                                               "sends it")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] room-knock relayed from 3 dropped")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] room-knock-resolved relayed from 3 dropped")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] error relayed from  dropped")));
    EXPECT_EQ(knocks, QStringList{});
    // The service's own knock and its answer reach the knock queue.
    receive({{"type", "room-knock"}, {"joinRequestId", "k2"}, {"name", "Eve"}, {"guest", true}});
    // The type and fields match the relayed version above; without "from" it now passes.
    receive({{"type", "room-knock-resolved"}, {"joinRequestId", "k2"}, {"status", "admitted"}});
    EXPECT_EQ(knocks, (QStringList{QStringLiteral("knock k2"), QStringLiteral("resolved k2")}));

    // The barrier: the service's own announcement, with or without a session id, is acted on.
    receive({{"type", "room-peer-joined"}, {"newPeerId", "2"}});
    // A missing session id is accepted where a wrong one is refused. This is also the first call
    // in the list, so none of the relayed announcements set up a peer.
    EXPECT_EQ(negotiation.calls, QStringList{QStringLiteral("setupOfferingPeer 2 start")});
}

// A contact rings under the name the contact list gives it, whatever it stamps on its invitation;
// someone who is not a contact shows its own name, cut short and marked as a guest.
TEST_F(RouterTest, ACallerIsNamedByTheContactList)
{
    // Each case holds the sender's id, the name the invitation carries, and the name expected in
    // the ringing state.
    struct Case {
        const char* from;
        std::string stamped;
        QString shown;
    };
    // Contacts 2 and 3 ring under their listed names even when the stamp differs, is empty or is
    // only spaces. For 77 the stamp is kept with " · Guest" added: 5000 characters shrink to
    // maxName plus an ellipsis, and in the last case the newline and the tab each become a space
    // while the bell character disappears.
    const Case cases[] = {
        {"2", "Cleo Marsh", QStringLiteral("Ben")},
        {"2", "", QStringLiteral("Ben")},
        {"3", "  ", QStringLiteral("Cyd")},
        {"77", "Cleo Marsh", QStringLiteral("Cleo Marsh · Guest")},
        {"77", std::string(5000, 'x'), QString(vornix::events::maxName, u'x') + QStringLiteral("… · Guest")},
        {"77", "Eve\n\tEvil\a", QStringLiteral("Eve  Evil · Guest")},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Gives each case its own session id, S1 to S6, so no invitation repeats an earlier one's.
        const std::string sid = "S" + std::to_string(++n);
        receive({{"type", "call-invite"}, {"from", c.from}, {"from_name", c.stamped}, {"sessionId", sid}});
        EXPECT_EQ(callFlow.callState(), CallState::ringing(QLatin1String(c.from), c.shown)) << c.from << c.stamped;
        // Back to idle before the next case; otherwise its invitation would arrive while this one
        // is still ringing.
        callFlow.rejectIncomingCall();
    }
}

// Texts from the service and peers are cut before a window or the log sees them.
TEST_F(RouterTest, LongTextsAreCutBeforeTheyAreShown)
{
    ringtone.startRingback();
    callFlow.inviteUser(QStringLiteral("2"), QStringLiteral("Ada"), QStringLiteral("Ben"));
    LogCapture capture;
    // 200000 characters, far over both limits checked below.
    const std::string huge(200000, 'e');
    receive({{"type", "error"}, {"message", huge}, {"context", "call-invite"}, {"target", "2"}});
    EXPECT_TRUE(callFlow.callState().isIdle());
    // An assertion that stops the test, because last() must not be called on an empty list.
    ASSERT_FALSE(posted.isEmpty());
    const QString shown = posted.last();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("vornixCallError"))) << shown.left(40).toStdString();
    // The entry starts with the 15 characters of "vornixCallError" and ends with an ellipsis. The
    // allowance of 40 covers both, so the message text itself has to stay near maxMessage.
    EXPECT_LE(shown.size(), 40 + vornix::events::maxMessage);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
    // Checks every captured line, so the full text cannot have reached the log by another path
    // either.
    for (const auto& line : capture.lines()) {
        EXPECT_LT(line.size(), 1000);
    }
}

// MARK: presence

class PresenceTest : public SessionPieces {
protected:
    // As in the router's fixture, the delegate is attached once its own initialiser has run.
    PresenceTest() { callFlow.setDelegate(delegate); }

    // A connected call with Ben, whose session is in the store.
    std::shared_ptr<vornix::test::FakeWebRTCClient> connectWithBen()
    {
        // The order follows a real call: the invitation creates the session id that the accept has
        // to carry, and the session is in the store before the call is marked connected.
        callFlow.inviteUser(QStringLiteral("2"), QStringLiteral("Ada"), QStringLiteral("Ben"));
        callFlow.handleCallAccept(QStringLiteral("2"), callFlow.sessionId());
        auto client = addPeer(QStringLiteral("2"));
        callFlow.markConnected();
        return client;
    }
    // Builds the list of users now online, each with nothing but an id. An empty list means that
    // nobody is online.
    static QList<vornix::signaling::PresenceUser> online(std::initializer_list<const char*> ids)
    {
        QList<vornix::signaling::PresenceUser> users;
        for (const auto* id : ids) {
            users.append({{QStringLiteral("id"), QString::fromLatin1(id)}});
        }
        return users;
    }

    std::shared_ptr<vornix::callflow::test::RecordingDelegate> delegate =
        std::make_shared<vornix::callflow::test::RecordingDelegate>();
    RecordingEnder ender;
    FakeServerLink server;
    // Declared after ender and server because it is constructed with both.
    PresenceWatch watch{callFlow, *peerStore, presence, ringtone, windows, ender, server, clock};
    // This and refreshes are short names bound to fields of the fakes above, so they must be
    // declared after them.
    QStringList& ended = ender.ended;
    int& refreshes = server.friendRefreshes;
};

TEST_F(PresenceTest, AnInviteeWhoGoesOfflineEndsTheInvitation)
{
    ringtone.startRingback();
    callFlow.inviteUser(QStringLiteral("2"), QStringLiteral("Ada"), QStringLiteral("Ben"));
    // The invitee is still in the list, so the invitation stands; the next list, without 2, ends
    // it.
    watch.handlePresence(online({"2", "3"}));
    EXPECT_TRUE(callFlow.callState().isInviting());
    watch.handlePresence(online({"3"}));
    EXPECT_TRUE(callFlow.callState().isIdle());
    EXPECT_EQ(sounds.looping, 0);
    EXPECT_EQ(link->sent.last(), QStringLiteral("call-cancel 2"));
    EXPECT_TRUE(windows.shown.isEmpty()); // a turn later
    // The window is queued on the clock rather than shown inside handlePresence, so it appears
    // only once the due work is run.
    clock.runDue();
    EXPECT_EQ(windows.shown, QStringList{QStringLiteral("wentOffline Ben 2")});

    // The same with someone who is not a contact: the window shows "They", the name given with the
    // invitation.
    callFlow.inviteUser(QStringLiteral("77"), QStringLiteral("Ada"), QStringLiteral("They"));
    watch.handlePresence(online({}));
    clock.runDue();
    EXPECT_EQ(windows.shown.last(), QStringLiteral("wentOffline They 77"));
}

TEST_F(PresenceTest, AVanishedPeerIsTornDownOnlyAfterTheGraceAndOnlyWhenItsMediaIsDownToo)
{
    connectWithBen();
    LogCapture capture;
    // Two lists without Ben, but one pending line: the second finds the grace already running and
    // leaves its deadline alone.
    watch.handlePresence(online({"3"}));
    watch.handlePresence(online({"3"})); // a running grace is not restarted
    EXPECT_EQ(
        capture.count(QStringLiteral("[Session] presence-offline-pending: 2 dropped — 15.0s grace before teardown "
                                     "(peers=1 onlineNow=[3])")),
        1);
    // Ten of the fifteen seconds have passed when Ben returns, which ends the grace.
    clock.advance(10);
    watch.handlePresence(online({"2", "3"}));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] presence-online: 2 returned within grace")));
    // Now 30 seconds after the loss, well past the original deadline at 15, and still no
    // confirmation: the return really cancelled it.
    clock.advance(20);
    EXPECT_FALSE(capture.contains(QStringLiteral("presence-offline-confirmed")));

    // Gone again with the media still flowing: only a signalling drop.
    watch.handlePresence(online({}));
    // The grace runs out in full this time, but the media still flows, so the loss is logged as
    // suppressed and the call stays connected.
    clock.advance(15);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] presenceOfflineSuppressed peer=2")));
    EXPECT_TRUE(ended.isEmpty());
    EXPECT_TRUE(callFlow.callState() == CallState::connected());

    // Gone with the media down as well: the call ends and the loss is shown.
    peerStore->session(QStringLiteral("2"))->iceDisconnected = true;
    watch.handlePresence(online({}));
    // The two steps, 14.9 and then 0.1 seconds, pin the teardown to the 15 second mark: nothing
    // has ended just before it.
    clock.advance(14.9);
    EXPECT_TRUE(ended.isEmpty());
    clock.advance(0.1);
    EXPECT_EQ(ended, QStringList{QStringLiteral("peer_presence_offline")});
    // As with the invitation, the window comes only when the due work runs.
    clock.runDue();
    EXPECT_EQ(windows.shown, QStringList{QStringLiteral("connectionLost Ben 2")});
}

TEST_F(PresenceTest, BrowserPeersAndOtherStatesAreNotJudgedByPresence)
{
    callFlow.inviteUser(QStringLiteral("2"), QStringLiteral("Ada"), QStringLiteral("Ben"));
    callFlow.handleCallAccept(QStringLiteral("2"), callFlow.sessionId());
    // The peer's kind is the only thing that sets this call apart from the one connectWithBen
    // builds, where a missing peer does start the grace.
    addPeer(QStringLiteral("2"), vornix::callflow::PeerClientKind::web);
    LogCapture capture;
    watch.handlePresence(online({})); // connecting: only the contacts change
    callFlow.markConnected();
    watch.handlePresence(online({}));
    // Twice the 15 second grace. The check below matches any line with "presence-offline", so not
    // even a pending one may have been logged.
    clock.advance(30);
    EXPECT_FALSE(capture.contains(QStringLiteral("presence-offline")));
    // The contact list still followed presence; only the judgement on the call was skipped.
    EXPECT_EQ(presence.allFriends().front().status, vornix::callflow::Friend::Status::offline);

    // An update of the contacts makes the watch ask the server for the friends list, once.
    watch.contactsUpdated();
    EXPECT_EQ(refreshes, 1);
}

} // namespace
