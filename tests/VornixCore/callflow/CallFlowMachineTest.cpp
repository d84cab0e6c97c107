#include "CallFlowFixture.h"

#include "VornixCore/stats/ConnectionQuality.h"
#include "support/ManualClock.h"

#include <QRegularExpression>

using namespace vornix::callflow;
using vornix::callflow::test::CallFlowTest;

namespace {
const QString u2 = QStringLiteral("u2");
const QString u3 = QStringLiteral("u3");
const QString stranger = QStringLiteral("mallory");
} // namespace

TEST_F(CallFlowTest, OutgoingCallFromInviteToReset)
{
    machine.inviteUser(u2, QStringLiteral("Me"), QStringLiteral("Bob"));
    ASSERT_TRUE(machine.sessionId());
    const QString sid = *machine.sessionId();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(sid)
                    .hasMatch());
    EXPECT_EQ(machine.callState(), CallState::inviting(u2));
    EXPECT_EQ(signaling->sent, QStringList{QStringLiteral("call-invite u2 Me ") + sid});

    machine.handleCallAccept(u2, sid);
    EXPECT_EQ(machine.callState(), CallState::connecting());
    EXPECT_EQ(machine.primaryPeerId(), u2);
    EXPECT_EQ(delegate->events,
              (QStringList{QStringLiteral("state:inviting(targetId: u2)"), QStringLiteral("state:connecting"),
                           QStringLiteral("stopRinging"), QStringLiteral("setupWebRTC:u2")}));

    room->add(u2, QStringLiteral("Bob"));
    machine.markConnected();
    EXPECT_EQ(machine.callState(), CallState::connected());
    EXPECT_EQ(machineLog.count(QStringLiteral("generated roomId=")), 1);
    const QString roomId = connectedRoom();
    ASSERT_FALSE(roomId.isEmpty());
    machine.markConnected(); // outside connecting: nothing changes
    EXPECT_EQ(machineLog.count(QStringLiteral("connecting → connected")), 1);
    EXPECT_EQ(machine.callState(), CallState::connected());

    // The accepted call no longer times out.
    clock.advance(60);
    EXPECT_FALSE(delegate->events.contains(QStringLiteral("timeout:Bob")));

    signaling->sent.clear();
    machine.reset();
    EXPECT_EQ(signaling->sent, QStringList{QStringLiteral("call-end u2")});
    EXPECT_EQ(signaling->dicts.at(0).at("sessionId"), sid.toStdString());
    EXPECT_EQ(machine.callState(), CallState::idle());
    EXPECT_FALSE(machine.sessionId());
    EXPECT_FALSE(machine.primaryPeerId());
    // The room went with the call: the next call makes its own.
    connectOutgoing();
    EXPECT_EQ(machineLog.count(QStringLiteral("generated roomId=")), 2);
    EXPECT_NE(connectedRoom(), roomId);
}

TEST_F(CallFlowTest, IncomingCallRingsIsAcceptedAndRefusesASecondCaller)
{
    machine.handleCallInvite(u2, QStringLiteral("Bob"), QStringLiteral("S1"));
    EXPECT_EQ(machine.callState(), CallState::ringing(u2, QStringLiteral("Bob")));
    EXPECT_EQ(delegate->events.last(), QStringLiteral("startRinging:u2:Bob"));

    // A second caller while ringing is refused; the first ring continues.
    machine.handleCallInvite(u3, QStringLiteral("Carol"), QStringLiteral("S2"));
    EXPECT_EQ(signaling->sent, QStringList{QStringLiteral("call-reject u3 nil nil")});
    EXPECT_EQ(machine.pendingCallFrom(), std::make_pair(u2, QStringLiteral("Bob")));
    EXPECT_EQ(machine.sessionId(), QStringLiteral("S1"));

    machine.acceptIncomingCall();
    EXPECT_EQ(machine.callState(), CallState::connecting());
    EXPECT_EQ(machine.primaryPeerId(), u2);
    EXPECT_EQ(signaling->sent.last(), QStringLiteral("call-accept u2 S1"));
    EXPECT_EQ(delegate->events.last(), QStringLiteral("stopRinging"));
    EXPECT_FALSE(machine.pendingCallFrom());

    // Busy: another invitation and another add are refused without disturbing the call.
    machine.handleCallInvite(u3, QStringLiteral("Carol"), QStringLiteral("S3"));
    machine.handleCallAdd(u3, QStringLiteral("Carol"), QStringLiteral("R"), QStringLiteral("S3"), {});
    EXPECT_EQ(signaling->sent.mid(2),
              (QStringList{QStringLiteral("call-reject u3 nil nil"), QStringLiteral("call-reject u3 nil nil")}));
    EXPECT_EQ(machine.callState(), CallState::connecting());
    EXPECT_EQ(machine.sessionId(), QStringLiteral("S1"));
}

TEST_F(CallFlowTest, DecliningAndCancellingARing)
{
    machine.handleCallInvite(u2, QStringLiteral("Bob"), QStringLiteral("S1"));
    machine.rejectIncomingCall(QStringLiteral("Busy now"), QStringLiteral("Me"));
    EXPECT_EQ(signaling->sent.last(), QStringLiteral("call-reject u2 Busy now Me"));
    EXPECT_EQ(machine.callState(), CallState::idle());
    EXPECT_EQ(delegate->events.last(), QStringLiteral("stopRinging"));
    machine.rejectIncomingCall(); // nothing ringing: nothing sent
    EXPECT_EQ(signaling->sent.size(), 1);

    machine.handleCallInvite(u2, QStringLiteral("Bob"), QStringLiteral("S2"));
    clearRecords();
    machine.handleCallCancel(u3, std::nullopt);            // not the caller
    machine.handleCallCancel(u2, QStringLiteral("OTHER")); // another call
    EXPECT_TRUE(delegate->events.isEmpty());
    machine.handleCallCancel(u2, QStringLiteral("S2"));
    EXPECT_EQ(delegate->events, (QStringList{QStringLiteral("state:idle"), QStringLiteral("stopRinging"),
                                             QStringLiteral("cancel:u2:Bob")}));
    EXPECT_FALSE(machine.sessionId());
}

TEST_F(CallFlowTest, UnansweredInvitationTimesOutAfter35Seconds)
{
    machine.inviteUser(u2, QStringLiteral("Me"), QStringLiteral("Bob"));
    clock.advance(34.9);
    EXPECT_EQ(machine.callState(), CallState::inviting(u2));
    clock.advance(0.1);
    EXPECT_EQ(machine.callState(), CallState::idle());
    EXPECT_FALSE(machine.sessionId());
    EXPECT_EQ(delegate->events.count(QStringLiteral("timeout:Bob")), 1);
    EXPECT_EQ(delegate->states.back(), CallState::idle());
    // The invitee may still ring: it is told the call is off, for this very call.
    ASSERT_FALSE(signaling->dicts.empty());
    EXPECT_EQ(signaling->dicts.back().value("type", ""), "call-cancel");
    EXPECT_EQ(signaling->dicts.back().value("target", ""), "u2");
    EXPECT_EQ(signaling->dicts.back().value("sessionId", ""), signaling->sent.first().section(' ', 3).toStdString());
    clock.advance(100);
    EXPECT_EQ(delegate->events.count(QStringLiteral("timeout:Bob")), 1);

    // Inviting again while inviting does nothing at all, and the first timer still rules.
    machine.inviteUser(u2, QStringLiteral("Me"), QStringLiteral("Bob"));
    clock.advance(20);
    clearRecords();
    machine.inviteUser(u3, QStringLiteral("Me"), QStringLiteral("Carol"));
    EXPECT_TRUE(signaling->sent.isEmpty());
    EXPECT_TRUE(delegate->events.isEmpty());
    clock.advance(15);
    EXPECT_EQ(delegate->events, (QStringList{QStringLiteral("state:idle"), QStringLiteral("timeout:Bob")}));
}

// A relay may deliver a call's cancel before its invitation: the invitation then never rings, and
// nothing else is refused because of it.
TEST_F(CallFlowTest, ACancelThatOvertookItsInvitationKeepsItFromRinging)
{
    machine.handleCallCancel(u2, QStringLiteral("S1"));
    EXPECT_TRUE(delegate->events.isEmpty());
    machine.handleCallInvite(u2, QStringLiteral("Bob"), QStringLiteral("S1"));
    EXPECT_EQ(machine.callState(), CallState::idle());
    EXPECT_TRUE(delegate->events.isEmpty());
    EXPECT_TRUE(signaling->sent.isEmpty()); // not refused as busy either: the caller is gone

    // Only that caller's that call: someone else cannot silence it, and the next call rings.
    machine.handleCallCancel(stranger, QStringLiteral("S2"));
    machine.handleCallInvite(u2, QStringLiteral("Bob"), QStringLiteral("S2"));
    EXPECT_EQ(machine.callState(), CallState::ringing(u2, QStringLiteral("Bob")));
    machine.handleCallCancel(u2, QStringLiteral("S2"));
    // A late duplicate of a call that rang and was cancelled does not ring again.
    machine.handleCallInvite(u2, QStringLiteral("Bob"), QStringLiteral("S2"));
    EXPECT_EQ(machine.callState(), CallState::idle());
    EXPECT_EQ(delegate->events.count(QStringLiteral("startRinging:u2:Bob")), 1);

    // The memory is bounded in time.
    clock.advance(CallFlowMachine::cancelledSessionMemory + 1);
    machine.handleCallInvite(u2, QStringLiteral("Bob"), QStringLiteral("S1"));
    EXPECT_EQ(machine.callState(), CallState::ringing(u2, QStringLiteral("Bob")));
}

// The caller gave up just as this side accepted: its cancel arrives while connecting and ends the
// call at once (the caller, already idle, answers the accept with a call-end of its own), instead
// of by the connect timer. Only the caller's cancel for this very call does.
TEST_F(CallFlowTest, ACancelThatCrossedTheAcceptEndsTheCallAtOnce)
{
    machine.handleCallInvite(u2, QStringLiteral("Bob"), QStringLiteral("S1"));
    machine.acceptIncomingCall();
    clearRecords();
    machine.handleCallCancel(stranger, QStringLiteral("S1"));
    machine.handleCallCancel(u2, QStringLiteral("OTHER"));
    machine.handleCallCancel(u2, std::nullopt);
    EXPECT_EQ(machine.callState(), CallState::connecting());
    EXPECT_TRUE(delegate->events.isEmpty());

    machine.handleCallCancel(u2, QStringLiteral("S1"));
    EXPECT_EQ(machine.callState(), CallState::idle());
    EXPECT_TRUE(delegate->events.contains(QStringLiteral("end:u2"))) << delegate->events.join(' ').toStdString();
    EXPECT_FALSE(machine.sessionId());
    clearRecords();
    clock.advance(CallFlowMachine::connectTimeout + 1);
    EXPECT_TRUE(delegate->events.isEmpty()) << "no timer left to end anything";
}

// However the caller's messages get lost, a call rings here for at most 45 s and then counts as
// missed; the machine is free for the next call.
TEST_F(CallFlowTest, RingingEndsByItselfAndCountsAsMissed)
{
    machine.handleCallInvite(u2, QStringLiteral("Bob"), QStringLiteral("S1"));
    clock.advance(44.9);
    EXPECT_EQ(machine.callState(), CallState::ringing(u2, QStringLiteral("Bob")));
    clearRecords();
    clock.advance(0.1);
    EXPECT_EQ(machine.callState(), CallState::idle());
    EXPECT_FALSE(machine.sessionId());
    EXPECT_FALSE(machine.pendingCallFrom());
    EXPECT_EQ(delegate->events, (QStringList{QStringLiteral("state:idle"), QStringLiteral("stopRinging"),
                                             QStringLiteral("cancel:u2:Bob")}));
    machine.handleCallInvite(u3, QStringLiteral("Carol"), QStringLiteral("S2"));
    EXPECT_EQ(machine.callState(), CallState::ringing(u3, QStringLiteral("Carol")));

    // An answered, declined or cancelled ring leaves no timer behind that could end a later call.
    machine.acceptIncomingCall();
    machine.markConnected();
    machine.handleCallCancel(u3, QStringLiteral("S2")); // connected: a late cancel is ignored
    clock.advance(100);
    EXPECT_EQ(machine.callState(), CallState::connected());
    machine.reset();
    machine.handleCallInvite(u2, QStringLiteral("Bob"), QStringLiteral("S3"));
    machine.rejectIncomingCall();
    machine.handleCallInvite(u3, QStringLiteral("Carol"), QStringLiteral("S4"));
    clock.advance(30);
    machine.handleCallCancel(u3, QStringLiteral("S4"));
    machine.handleCallInvite(u2, QStringLiteral("Bob"), QStringLiteral("S5"));
    clearRecords();
    clock.advance(44.9); // only S5's own timer counts
    EXPECT_EQ(machine.callState(), CallState::ringing(u2, QStringLiteral("Bob")));
    EXPECT_TRUE(delegate->events.isEmpty());
}

// Only the invited user may accept, and only for this call; only a peer of this call may reject.
TEST_F(CallFlowTest, AcceptAndRejectAreTakenOnlyFromTheInvitedUser)
{
    struct Case {
        const char* what;
        QString from;
        std::optional<QString> sid; // "SID" stands for the machine's own
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"invited user, this call", u2, QStringLiteral("SID"), true},
        {"invited user, no session named", u2, std::nullopt, true},
        {"invited user, another call", u2, QStringLiteral("OTHER"), false},
        {"third account, this call", stranger, QStringLiteral("SID"), false},
        {"third account, no session named", stranger, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        machine.reset();
        machine.inviteUser(u2, QStringLiteral("Me"), QStringLiteral("Bob"));
        const auto sid = c.sid == QStringLiteral("SID") ? machine.sessionId() : c.sid;
        clearRecords();
        machine.handleCallAccept(c.from, sid);
        if (c.accepted) {
            EXPECT_EQ(machine.callState(), CallState::connecting());
            EXPECT_EQ(delegate->events.last(), QStringLiteral("setupWebRTC:") + c.from);
        } else {
            EXPECT_EQ(machine.callState(), CallState::inviting(u2));
            EXPECT_TRUE(delegate->events.isEmpty());
            EXPECT_FALSE(machine.primaryPeerId());
            // The invitation still times out.
            clock.advance(35);
            EXPECT_TRUE(delegate->events.contains(QStringLiteral("timeout:Bob")));
        }
    }

    machine.inviteUser(u2, QStringLiteral("Me"), QStringLiteral("Bob"));
    clearRecords();
    machine.handleCallReject(stranger, std::nullopt, std::nullopt, std::nullopt);
    machine.handleCallReject(u2, std::nullopt, std::nullopt, QStringLiteral("OTHER"));
    EXPECT_EQ(machine.callState(), CallState::inviting(u2));
    EXPECT_TRUE(delegate->events.isEmpty());
    machine.handleCallReject(u2, QStringLiteral("In a meeting"), QStringLiteral("Bob"), std::nullopt);
    EXPECT_EQ(delegate->events, (QStringList{QStringLiteral("state:idle"), QStringLiteral("stopRinging"),
                                             QStringLiteral("reject:In a meeting:Bob")}));
    clock.advance(40); // the reject cancelled the invite timer
    EXPECT_FALSE(delegate->events.contains(QStringLiteral("timeout:Bob")));
}

TEST_F(CallFlowTest, CallEndLeavesOrEndsTheRoom)
{
    // Two people: the last-peer branch ends the call, reporting while still active.
    connectOutgoing();
    std::optional<CallState> stateDuringEnd;
    std::optional<QString> sidDuringEnd;
    delegate->onReceiveEnd = [&](const QString&) {
        stateDuringEnd = machine.callState();
        sidDuringEnd = machine.sessionId();
    };
    const auto sid = machine.sessionId();
    machine.handleCallEnd(u2, sid);
    EXPECT_EQ(stateDuringEnd, CallState::connected());
    EXPECT_EQ(sidDuringEnd, sid);
    EXPECT_EQ(delegate->events, (QStringList{QStringLiteral("end:u2"), QStringLiteral("state:idle")}));
    EXPECT_FALSE(machine.sessionId());

    // Three people: one leaving keeps the room.
    machine.reset();
    room->members.clear();
    delegate->onReceiveEnd = nullptr;
    connectOutgoing();
    room->add(u3, QStringLiteral("Carol"));
    machine.handleCallEnd(u3, std::nullopt);
    EXPECT_EQ(delegate->events, QStringList{QStringLiteral("peerLeft:u3")});
    EXPECT_EQ(machine.callState(), CallState::connected());
    EXPECT_EQ(machine.primaryPeerId(), u2);

    // The primary counts as remaining even without a session in the rack; the sender does not.
    room->members.clear();
    room->add(u3, QStringLiteral("Carol"));
    clearRecords();
    machine.handleCallEnd(u3, std::nullopt);
    EXPECT_EQ(delegate->events, QStringList{QStringLiteral("peerLeft:u3")});
    room->members.clear(); // the owner closed u3's session
    machine.handleCallEnd(u2, std::nullopt);
    EXPECT_EQ(delegate->events.last(), QStringLiteral("state:idle"));
}

TEST_F(CallFlowTest, CallEndIsTakenOnlyFromAPeerOfTheCall)
{
    connectOutgoing();
    machine.handleCallEnd(stranger, std::nullopt);
    machine.handleCallEnd(u2, QStringLiteral("OTHER"));
    EXPECT_TRUE(delegate->events.isEmpty());
    EXPECT_EQ(machine.callState(), CallState::connected());

    machine.reset();
    room->members.clear();
    ASSERT_TRUE(machine.enterMeetingRoom(QStringLiteral("R1"), QStringLiteral("S1"), {}));
    clearRecords();
    machine.handleCallEnd(stranger, QStringLiteral("S1"));
    EXPECT_TRUE(delegate->events.isEmpty());
    EXPECT_EQ(machine.callState(), CallState::connecting());

    // Outside an active call nothing is ended.
    machine.reset();
    clearRecords();
    machine.handleCallEnd(u2, std::nullopt);
    EXPECT_TRUE(delegate->events.isEmpty());
}

TEST_F(CallFlowTest, OwnerTeardownInsideTheEndReportIsSafe)
{
    connectOutgoing();
    delegate->onReceiveEnd = [&](const QString&) { machine.reset(); };
    machine.handleCallEnd(u2, machine.sessionId());
    // Reset inside the report reports idle, then the machine reports idle again.
    EXPECT_EQ(delegate->events,
              (QStringList{QStringLiteral("end:u2"), QStringLiteral("state:idle"), QStringLiteral("state:idle")}));
    // The room went with the call: the next call makes its own.
    const QString first = connectedRoom();
    connectOutgoing();
    EXPECT_EQ(machineLog.count(QStringLiteral("generated roomId=")), 2);
    EXPECT_NE(connectedRoom(), first);
}

TEST_F(CallFlowTest, ResetNotifiesWhoeverTheCallInvolves)
{
    machine.handleCallInvite(u2, QStringLiteral("Bob"), QStringLiteral("S1"));
    machine.reset();
    EXPECT_TRUE(signaling->sent.isEmpty()); // ringing: nothing is sent

    machine.inviteUser(u2, QStringLiteral("Me"), QStringLiteral("Bob"));
    signaling->sent.clear();
    machine.reset();
    EXPECT_EQ(signaling->sent, QStringList{QStringLiteral("call-cancel u2")});
    machine.inviteUser(u2, QStringLiteral("Me"), QStringLiteral("Bob"));
    signaling->sent.clear();
    machine.reset(QStringLiteral("u2-device"));
    EXPECT_EQ(signaling->sent, QStringList{QStringLiteral("call-cancel u2-device")});
    clock.advance(60);
    EXPECT_FALSE(delegate->events.contains(QStringLiteral("timeout:Bob")));

    connectOutgoing();
    room->add(u3, QStringLiteral("Carol"));
    machine.addPeerToRoom(QStringLiteral("u4"), QStringLiteral("Me"), QStringLiteral("Dan"));
    EXPECT_FALSE(machine.pendingAddTarget()); // room full: refused
    room->members.pop_back();
    machine.addPeerToRoom(QStringLiteral("u4"), QStringLiteral("Me"), QStringLiteral("Dan"));
    ASSERT_TRUE(machine.pendingAddTarget());
    signaling->sent.clear();
    signaling->dicts.clear();
    const auto sid = machine.sessionId();
    machine.reset();
    EXPECT_EQ(signaling->sent, (QStringList{QStringLiteral("call-cancel u4"), QStringLiteral("call-end u2")}));
    for (const auto& d : signaling->dicts) {
        EXPECT_EQ(d.at("sessionId"), sid->toStdString());
    }

    // A lone meeting occupant addresses its call-end to itself.
    room->members.clear();
    machine.setMyUserId(QStringLiteral("me"));
    machine.enterMeetingRoom(QStringLiteral("R1"), QStringLiteral("S1"), {});
    signaling->sent.clear();
    machine.reset();
    EXPECT_EQ(signaling->sent, QStringList{QStringLiteral("call-end me")});
}

TEST_F(CallFlowTest, AddingAPeerToARunningCall)
{
    connectOutgoing();
    EXPECT_TRUE(machine.canAddPeer());
    machine.addPeerToRoom(u3, QStringLiteral("Me"), QStringLiteral("Carol"));
    ASSERT_TRUE(machine.pendingAddTarget());
    EXPECT_FALSE(machine.canAddPeer()); // one add at a time
    EXPECT_EQ(signaling->sent,
              QStringList{QStringLiteral("call-add u3 Me %1 %2").arg(connectedRoom(), *machine.sessionId())});
    ASSERT_EQ(signaling->lastParticipants.size(), 1u);
    EXPECT_EQ(signaling->lastParticipants[0].value(QStringLiteral("id")), u2);
    EXPECT_EQ(signaling->lastParticipants[0].value(QStringLiteral("name")), QStringLiteral("Bob"));
    EXPECT_TRUE(machine.isPendingAdd(u3));
    EXPECT_TRUE(machine.isAboutPendingAdd(QStringLiteral("call-add"), std::nullopt));
    EXPECT_FALSE(machine.isAboutPendingAdd(QStringLiteral("offer"), std::nullopt));

    // Only the added peer's answer counts.
    machine.handleCallAccept(stranger, machine.sessionId());
    machine.handleCallReject(stranger, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(machine.pendingAddTarget());
    machine.handleCallAccept(u3, machine.sessionId());
    EXPECT_EQ(delegate->events, QStringList{QStringLiteral("setupAdded:u3")});
    EXPECT_FALSE(machine.pendingAddTarget());
    EXPECT_EQ(machine.callState(), CallState::connected());
    EXPECT_TRUE(machine.admitsMeshOffer(u3));

    // A second add is rejected, and a third times out.
    clearRecords();
    machine.addPeerToRoom(QStringLiteral("u4"), QStringLiteral("Me"), QStringLiteral("Dan"));
    machine.handleCallReject(QStringLiteral("u4"), QStringLiteral("No"), std::nullopt, std::nullopt);
    EXPECT_EQ(delegate->events, QStringList{QStringLiteral("addReject:Dan:No")});
    clearRecords();
    machine.addPeerToRoom(QStringLiteral("u5"), QStringLiteral("Me"), QStringLiteral("Eve"));
    clock.advance(34);
    EXPECT_TRUE(machine.pendingAddTarget());
    clock.advance(1);
    EXPECT_EQ(delegate->events, QStringList{QStringLiteral("addTimeout:Eve")});
    EXPECT_FALSE(machine.pendingAddTarget());

    // A cancelled add's timer stays quiet.
    clearRecords();
    machine.addPeerToRoom(QStringLiteral("u6"), QStringLiteral("Me"), QStringLiteral("Fay"));
    machine.cancelPendingAdd();
    clock.advance(40);
    EXPECT_TRUE(delegate->events.isEmpty());
}

TEST_F(CallFlowTest, CapacityAndMeshAdmission)
{
    connectOutgoing();
    // Nobody the room knows of: not admitted, even with room to spare.
    EXPECT_FALSE(machine.admitsMeshOffer(stranger));
    EXPECT_TRUE(machine.admitsMeshOffer(u2)); // the primary
    machine.noteRoomMember(u3);
    EXPECT_TRUE(machine.admitsMeshOffer(u3));

    room->add(u3, QStringLiteral("Carol"));
    EXPECT_FALSE(machine.canAddPeer());
    EXPECT_TRUE(machine.canAdmitMeshPeer(u3));
    EXPECT_FALSE(machine.canAdmitMeshPeer(QStringLiteral("u4")));
    machine.noteRoomMember(QStringLiteral("u4"));
    EXPECT_FALSE(machine.admitsMeshOffer(QStringLiteral("u4"))); // known, but the room is full

    multiPeer.enabled = false;
    EXPECT_FALSE(machine.canAdmitMeshPeer(u3));
    multiPeer.enabled = true;

    // Known members belong to one room.
    machine.reset();
    room->members.clear();
    connectOutgoing();
    EXPECT_FALSE(machine.admitsMeshOffer(u3));
}

TEST_F(CallFlowTest, SessionQueries)
{
    EXPECT_FALSE(machine.admitsRoomPeerJoined(std::nullopt));
    EXPECT_FALSE(machine.isAnotherSession(std::nullopt));
    EXPECT_TRUE(machine.isAnotherSession(QStringLiteral("S1"))); // we have none
    machine.handleCallInvite(u2, QStringLiteral("Bob"), QStringLiteral("S1"));
    EXPECT_TRUE(machine.admitsRoomPeerJoined(std::nullopt));
    EXPECT_TRUE(machine.admitsRoomPeerJoined(QStringLiteral("S1")));
    EXPECT_FALSE(machine.admitsRoomPeerJoined(QStringLiteral("S2")));
    EXPECT_FALSE(machine.isAnotherSession(QStringLiteral("S1")));
    EXPECT_TRUE(machine.isAnotherSession(QStringLiteral("S2")));
}

TEST_F(CallFlowTest, MeetingsAndCallAdds)
{
    EXPECT_TRUE(machine.enterMeetingRoom(QStringLiteral("R1"), QStringLiteral("S1"), {u2, u3}));
    EXPECT_EQ(machine.callState(), CallState::connecting());
    EXPECT_EQ(machine.primaryPeerId(), u2);
    EXPECT_TRUE(machine.admitsMeshOffer(u3)); // present when we entered
    EXPECT_FALSE(machine.enterMeetingRoom(QStringLiteral("R2"), QStringLiteral("S2"), {}));
    machine.adoptPrimaryIfNeeded(u3);
    EXPECT_EQ(machine.primaryPeerId(), u2);
    machine.markConnected();
    EXPECT_TRUE(machineLog.contains(QStringLiteral("connecting → connected, existing roomId=R1"))); // kept

    machine.reset();
    machine.enterMeetingRoom(QStringLiteral("R1"), QStringLiteral("S1"), {});
    EXPECT_FALSE(machine.primaryPeerId());
    machine.adoptPrimaryIfNeeded(u3);
    EXPECT_EQ(machine.primaryPeerId(), u3);

    // A call-add rings with the room's members, the caller in front.
    machine.reset();
    clearRecords();
    machine.handleCallAdd(u2, QStringLiteral("Bob"), QStringLiteral("R9"), QStringLiteral("S9"),
                          {QStringLiteral("Carol")});
    EXPECT_EQ(machine.callState(), CallState::ringing(u2, QStringLiteral("Bob")));
    EXPECT_EQ(machine.pendingCallParticipants(), (QStringList{QStringLiteral("Bob"), QStringLiteral("Carol")}));
    EXPECT_EQ(machine.sessionId(), QStringLiteral("S9"));
    // Answered, the call goes on in the caller's room.
    machine.acceptIncomingCall();
    machine.markConnected();
    EXPECT_EQ(connectedRoom(), QStringLiteral("R9"));

    machine.reset();
    multiPeer.enabled = false;
    signaling->sent.clear();
    machine.handleCallAdd(u2, QStringLiteral("Bob"), QStringLiteral("R9"), QStringLiteral("S9"), {});
    EXPECT_EQ(signaling->sent, QStringList{QStringLiteral("call-reject u2 nil nil")});
    EXPECT_EQ(machine.callState(), CallState::idle());
}

TEST_F(CallFlowTest, AbsentLinksDoNotStopTheStateChanges)
{
    CallFlowMachine bare(multiPeer, clock);
    bare.inviteUser(u2, QStringLiteral("Me"), QStringLiteral("Bob"));
    EXPECT_EQ(bare.callState(), CallState::inviting(u2));
    bare.handleCallAccept(u2, bare.sessionId());
    EXPECT_EQ(bare.callState(), CallState::connecting());
    bare.reset();
    EXPECT_EQ(bare.callState(), CallState::idle());
}

TEST(CallFlowMachineLifetime, ADestroyedMachinesTimersDoNothing)
{
    vornix::platform::ManualClock clock;
    vornix::test::MultiPeerSwitch multiPeer;
    {
        CallFlowMachine m(multiPeer, clock);
        m.inviteUser(QStringLiteral("u2"), QStringLiteral("Me"), QStringLiteral("Bob"));
    }
    EXPECT_EQ(clock.pendingCount(), 0);
    clock.advance(60); // would crash if the timer still pointed at the machine
}

TEST(CallAggregates, FoldsOverPeers)
{
    using Q = vornix::stats::ConnectionQuality;
    EXPECT_EQ(CallAggregates::quality<Q>({std::nullopt, Q::good, Q::fair}), Q::fair);
    EXPECT_EQ(CallAggregates::quality<Q>({Q::fair, Q::poor, Q::good}), Q::poor);
    EXPECT_EQ(CallAggregates::quality<Q>({Q::good}), Q::good);
    EXPECT_EQ(CallAggregates::quality<Q>({}), std::nullopt);
    EXPECT_EQ(CallAggregates::quality<Q>({std::nullopt}), std::nullopt);

    const QDateTime a = QDateTime::fromSecsSinceEpoch(100, Qt::UTC);
    const QDateTime b = QDateTime::fromSecsSinceEpoch(50, Qt::UTC);
    EXPECT_EQ(CallAggregates::connectedAt<QDateTime>({a, std::nullopt, b}), b);
    EXPECT_EQ(CallAggregates::connectedAt<QDateTime>({std::nullopt}), std::nullopt);
}

// The callee accepted while the caller's cancel was on its way: the caller answers the accept of
// the call it gave up with a call-end for that session, so the callee's connecting state ends.
// An accept for a call this side never made, or a repeat of the current one, gets nothing.
TEST_F(CallFlowTest, AnAcceptThatCrossedTheCancelIsAnsweredWithACallEnd)
{
    machine.inviteUser(u2, QStringLiteral("Me"), QStringLiteral("Bob"));
    const QString sid = *machine.sessionId();
    machine.reset(); // the user cancelled
    ASSERT_EQ(signaling->sent.last(), QStringLiteral("call-cancel u2"));
    clearRecords();

    machine.handleCallAccept(u2, sid);
    EXPECT_EQ(signaling->sent, QStringList{QStringLiteral("call-end u2")});
    ASSERT_EQ(signaling->dicts.size(), 1u);
    EXPECT_EQ(signaling->dicts[0].at("sessionId"), sid.toStdString());
    EXPECT_TRUE(machine.callState().isIdle());
    EXPECT_FALSE(delegate->events.contains(QStringLiteral("setupWebRTC:u2")));

    // Someone else's accept for that session, an unknown session, or a session long gone: nothing.
    clearRecords();
    machine.handleCallAccept(stranger, sid);
    machine.handleCallAccept(u2, QStringLiteral("NEVER-MADE"));
    clock.advance(CallFlowMachine::cancelledSessionMemory + 1);
    machine.handleCallAccept(u2, sid);
    EXPECT_TRUE(signaling->sent.isEmpty()) << signaling->sent.join(" | ").toStdString();

    // The invitation timed out: same answer.
    machine.inviteUser(u2, QStringLiteral("Me"), QStringLiteral("Bob"));
    const QString second = *machine.sessionId();
    clock.advance(CallFlowMachine::inviteTimeout + 1);
    ASSERT_TRUE(machine.callState().isIdle());
    clearRecords();
    machine.handleCallAccept(u2, second);
    EXPECT_EQ(signaling->sent, QStringList{QStringLiteral("call-end u2")});
}

// A callee that hung up right after accepting, whose call-end was lost: the caller still makes
// the connection, and its traffic is answered with the call-end of the call that was left, spaced
// out per peer. Nobody else's traffic, and no call that was not left, is answered.
TEST_F(CallFlowTest, TrafficForACallThisSideLeftIsAnsweredWithItsCallEndAgain)
{
    machine.handleCallInvite(u2, QStringLiteral("Bob"), QStringLiteral("S1"));
    machine.acceptIncomingCall();
    // Before leaving: the peer's traffic belongs to the call, and a stranger's to none.
    EXPECT_FALSE(machine.answerTrafficForLeftCall(u2, QStringLiteral("offer")));
    machine.reset(); // the user hung up while connecting
    ASSERT_EQ(signaling->sent.last(), QStringLiteral("call-end u2"));
    clearRecords();

    EXPECT_TRUE(machine.answerTrafficForLeftCall(u2, QStringLiteral("offer")));
    EXPECT_EQ(signaling->sent, QStringList{QStringLiteral("call-end u2")});
    ASSERT_EQ(signaling->dicts.size(), 1u);
    EXPECT_EQ(signaling->dicts[0].at("sessionId"), "S1");
    EXPECT_TRUE(machine.callState().isIdle());

    // Its candidates right behind the offer get nothing more; later traffic gets the call-end again.
    EXPECT_FALSE(machine.answerTrafficForLeftCall(u2, QStringLiteral("ICE candidate")));
    clock.advance(CallFlowMachine::leftCallAnswerSpacing - 0.5);
    EXPECT_FALSE(machine.answerTrafficForLeftCall(u2, QStringLiteral("ICE candidate")));
    clock.advance(0.5);
    EXPECT_TRUE(machine.answerTrafficForLeftCall(u2, QStringLiteral("offer")));
    EXPECT_EQ(signaling->sent.size(), 2);

    // A stranger, or a peer whose call was left too long ago, gets nothing.
    EXPECT_FALSE(machine.answerTrafficForLeftCall(stranger, QStringLiteral("offer")));
    EXPECT_FALSE(machine.answerTrafficForLeftCall(QString(), QStringLiteral("offer")));
    clock.advance(CallFlowMachine::cancelledSessionMemory + 1);
    EXPECT_FALSE(machine.answerTrafficForLeftCall(u2, QStringLiteral("offer")));
    EXPECT_EQ(signaling->sent.size(), 2);

    // While a new call with that peer runs, its traffic belongs to that call.
    clearRecords();
    machine.handleCallInvite(u2, QStringLiteral("Bob"), QStringLiteral("S2"));
    machine.acceptIncomingCall();
    EXPECT_FALSE(machine.answerTrafficForLeftCall(u2, QStringLiteral("offer")));
    EXPECT_EQ(signaling->sent, QStringList{QStringLiteral("call-accept u2 S2")});

    // Answered with the newest call left with that peer.
    machine.reset();
    clearRecords();
    EXPECT_TRUE(machine.answerTrafficForLeftCall(u2, QStringLiteral("answer")));
    ASSERT_EQ(signaling->dicts.size(), 1u);
    EXPECT_EQ(signaling->dicts[0].at("sessionId"), "S2");

    // Entering that very call again (a meeting room of the same session): a member's traffic that
    // comes before it is known is not answered as if the call were left.
    clock.advance(CallFlowMachine::leftCallAnswerSpacing);
    ASSERT_TRUE(machine.enterMeetingRoom(QStringLiteral("R"), QStringLiteral("S2"), {}));
    clearRecords();
    EXPECT_FALSE(machine.answerTrafficForLeftCall(u2, QStringLiteral("offer")));
    EXPECT_TRUE(signaling->sent.isEmpty());
}

// Connecting waits on the peer: it ends when the peer goes offline, or after a bounded time with
// no connection, whichever side it is on; a call that connected in time is untouched.
TEST_F(CallFlowTest, ConnectingEndsWhenThePeerGoesOfflineOrNoConnectionComesInTime)
{
    // The callee whose caller vanished after the accept.
    machine.handleCallInvite(u2, QStringLiteral("Bob"), QStringLiteral("S1"));
    machine.acceptIncomingCall();
    ASSERT_EQ(machine.callState(), CallState::connecting());
    clearRecords();
    clock.advance(CallFlowMachine::connectTimeout - 1);
    EXPECT_EQ(machine.callState(), CallState::connecting());
    clock.advance(1);
    EXPECT_TRUE(delegate->events.contains(QStringLiteral("failToConnect:u2:connect_timeout")))
        << delegate->events.join(" | ").toStdString();
    EXPECT_TRUE(machine.callState().isIdle());
    EXPECT_EQ(signaling->sent, QStringList{QStringLiteral("call-end u2")});

    // The caller whose callee went offline after accepting; another peer's absence changes nothing.
    machine.inviteUser(u2, QStringLiteral("Me"), QStringLiteral("Bob"));
    machine.handleCallAccept(u2, machine.sessionId());
    clearRecords();
    machine.connectingPeerWentOffline(u3);
    EXPECT_EQ(machine.callState(), CallState::connecting());
    machine.connectingPeerWentOffline(u2);
    EXPECT_EQ(delegate->events.mid(0, 1), QStringList{QStringLiteral("failToConnect:u2:peer_presence_offline")});
    EXPECT_TRUE(machine.callState().isIdle());

    // Connected in time: the bound no longer applies, and offline is for the presence grace to judge.
    connectOutgoing();
    clock.advance(CallFlowMachine::connectTimeout * 3);
    machine.connectingPeerWentOffline(u2);
    EXPECT_EQ(machine.callState(), CallState::connected());
    EXPECT_TRUE(delegate->events.filter(QStringLiteral("failToConnect")).isEmpty());
}
