#pragma once
// The set-up and membership logic of one call: inviting, ringing, accepting or rejecting, meeting
// rooms, adding a further peer to a running call, peers leaving, and the reset at the end. It never
// touches media; it tells its delegate when peer connections must be made or the call is over.
// Main thread only; no locks.
#include "VornixCore/callflow/CallFlowSignaling.h"
#include "VornixCore/callflow/CallState.h"
#include "VornixCore/callflow/LeftCallAnswers.h"
#include "VornixCore/callflow/PeerIdentity.h"
#include "VornixCore/callflow/Scheduler.h"
#include "VornixCore/callflow/SessionMemory.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace vornix::callflow {

// What the machine reports. Implemented by the session controller.
class CallFlowDelegate {
public:
    virtual ~CallFlowDelegate() = default;
    virtual void callFlowDidChangeState(const CallState& state) = 0;
    // The callee accepted: make the offering peer connection.
    virtual void callFlowCallerShouldSetupWebRTC(const QString& remoteUserId) = 0;
    virtual void callFlowDidStartRinging(const QString& from, const QString& name) = 0;
    virtual void callFlowDidStopRinging() = 0;
    // The invitation was not answered in time.
    virtual void callFlowDidTimeout(const QString& peerName) = 0;
    virtual void callFlowDidReceiveReject(const std::optional<QString>& message,
                                          const std::optional<QString>& peerName) = 0;
    // The caller gave up while ringing here.
    virtual void callFlowDidReceiveCancel(const QString& from, const QString& name) = 0;
    // The last peer ended the call.
    virtual void callFlowDidReceiveEnd(const QString& from) = 0;
    virtual void callFlowDidAddPeerTimeout(const QString& /*peerName*/) {}
    virtual void callFlowDidAddPeerReject(const QString& /*peerName*/, const std::optional<QString>& /*message*/) {}
    // The added peer accepted: make an offering peer connection for it.
    virtual void callFlowShouldSetupWebRTCForAddedPeer(const QString& /*remoteUserId*/,
                                                       const std::optional<QString>& /*name*/)
    {
    }
    // One peer left and the room continues.
    virtual void callFlowPeerDidLeave(const QString& /*peerId*/) {}
    // The call never connected: its peer went offline while connecting, or no connection came in
    // time. `reason` is the call's end reason; the call is still active when this is told.
    virtual void callFlowDidFailToConnect(const QString& peerId, const QString& reason) = 0;
};

// The room's remote peers as the call flow reads them. Implemented by the peer store.
class RoomMembership {
public:
    virtual ~RoomMembership() = default;
    virtual QStringList peerIds() const = 0;
    virtual std::set<QString> connectedPeerIds() const = 0;
    virtual std::optional<PeerMembership> membership(const QString& peerId) const = 0;
};

// Whether calls of more than two people are allowed: a room may take a further peer, and a
// call-add may ring here. Asked each time, as the signed-in user's account may change it.
class MultiPeerPolicy {
public:
    virtual ~MultiPeerPolicy() = default;

    virtual bool multiPeerEnabled() const = 0;
};

// Whether a call is connected right now (the call flow answers it).
class CallPhase {
public:
    virtual ~CallPhase() = default;

    virtual bool isConnected() const = 0;
};

class CallFlowMachine final : public CallPhase, public ActiveSessionSource {
public:
    // The most remote peers a call holds (three people with the local user).
    static constexpr int maxPeersInRack = 2;

    struct PendingRing {
        QString id;
        QString name;
        QStringList participants; // display names named in a call-add; empty for an invitation
        bool operator==(const PendingRing&) const = default;
    };
    struct PendingAdd {
        QString id;
        QString name;
        bool operator==(const PendingAdd&) const = default;
    };

    // `multiPeer` is asked whenever a further peer or a call-add is weighed; it outlives the machine.
    explicit CallFlowMachine(const MultiPeerPolicy& multiPeer, platform::Clock& clock = platform::Clock::system());
    ~CallFlowMachine();
    CallFlowMachine(const CallFlowMachine&) = delete;
    CallFlowMachine& operator=(const CallFlowMachine&) = delete;

    // Wiring; all held weakly.
    void setSignaling(std::weak_ptr<CallFlowSignaling> signaling) { m_signaling = std::move(signaling); }
    void setDelegate(std::weak_ptr<CallFlowDelegate> delegate) { m_delegate = std::move(delegate); }
    void setMembership(std::weak_ptr<RoomMembership> membership) { m_membership = std::move(membership); }
    std::weak_ptr<CallFlowSignaling> signaling() const { return m_signaling; }
    std::weak_ptr<CallFlowDelegate> delegate() const { return m_delegate; }
    std::weak_ptr<RoomMembership> membership() const { return m_membership; }

    const CallState& callState() const { return m_callState; }
    bool isConnected() const override { return m_callState.kind() == CallState::Kind::connected; }
    // Every assignment is reported, also of an equal value.
    void setCallState(const CallState& state);
    const std::optional<QString>& sessionId() const { return m_sessionId; }
    // The signalling keep-alive names the call this side is in, rings for or invites to.
    std::optional<QString> activeSessionId() const override { return m_sessionId; }
    const std::optional<QString>& primaryPeerId() const { return m_primaryPeerId; }
    void setPrimaryPeerId(std::optional<QString> id) { m_primaryPeerId = std::move(id); }
    const std::optional<QString>& myUserId() const { return m_myUserId; }
    void setMyUserId(std::optional<QString> id) { m_myUserId = std::move(id); }
    // How long an invitation (or a call-add) waits for its answer.
    static constexpr double inviteTimeout = 35.0;
    // How long a call may ring here before it counts as missed, whatever else happens: past the
    // caller's own invite time-out, so a caller who is still there always gets to cancel first.
    static constexpr double ringTimeout = 45.0;
    // How long a cancelled call's session id is remembered, so that its invitation, overtaken by
    // the cancel on the way, does not ring when it arrives after all.
    static constexpr double cancelledSessionMemory = 120.0;
    // How long a call may stay connecting: as long as a lost connection is given to come back.
    static constexpr double connectTimeout = 30.0;
    static constexpr std::size_t maxCancelledSessions = 32;
    bool multiPeerEnabled() const { return m_multiPeer.multiPeerEnabled(); }
    const std::optional<PendingAdd>& pendingAddTarget() const { return m_pendingAddTarget; }

    // The user's actions.
    void inviteUser(const QString& peerId, const QString& fromName, const QString& peerName);
    void acceptIncomingCall();
    void rejectIncomingCall(const std::optional<QString>& message = std::nullopt,
                            const std::optional<QString>& fromName = std::nullopt);
    bool enterMeetingRoom(const QString& roomId, const QString& sessionId, const QStringList& peers);
    void adoptPrimaryIfNeeded(const QString& peerId);
    void addPeerToRoom(const QString& peerId, const QString& fromName, const QString& peerName);
    void cancelPendingAdd();

    // Inbound call messages. `from` is the signalling service's authenticated sender.
    void handleCallInvite(const QString& from, const QString& name, const QString& sessionId);
    void handleCallAdd(const QString& from, const QString& name, const QString& roomId, const QString& sessionId,
                       const QStringList& participants);
    // Taken only from the invited user (or the pending add) and, when the message names a
    // session, only for this call.
    void handleCallAccept(const QString& from, const std::optional<QString>& sessionId = std::nullopt);
    // Taken only from the invited user (or the pending add).
    void handleCallReject(const QString& from, const std::optional<QString>& message,
                          const std::optional<QString>& peerName, const std::optional<QString>& sessionId);
    void handleCallCancel(const QString& from, const std::optional<QString>& sessionId);
    // Also called by the owner when a peer stayed offline past its grace period (no session id).
    void handleCallEnd(const QString& from, const std::optional<QString>& sessionId);
    void markConnected();
    // A call-end for this call already went to `peerId` (the teardown's own notice): the reset
    // sends none again. Forgotten when the call is reset.
    void noteCallEndSent(const QString& peerId);
    bool callEndSentTo(const QString& peerId) const { return m_callEndSentTo.count(peerId) > 0; }
    // Presence says the call's peer is offline: a call still connecting to it ends.
    void connectingPeerWentOffline(const QString& peerId);
    void reset(const std::optional<QString>& myTarget = std::nullopt);

    // Connection traffic (an offer, answer or candidate; `what` names it) from `from`, who is not
    // a peer of the call here. When `from` was a peer of a call this side left lately, it is still
    // making the connection to that call: its call-end did not reach it. The call-end of that call
    // is sent again, at most once per `leftCallAnswerSpacing` per peer (traffic in between is left
    // to the caller's drop). True when one went.
    bool answerTrafficForLeftCall(const QString& from, const QString& what);
    static constexpr double leftCallAnswerSpacing = LeftCallAnswers::spacing;

    // Someone the room knows of: announced with this call's session id, an admitted knock, or a
    // participant named in a call-add. Only known peers may bring a further peer connection.
    void noteRoomMember(const QString& peerId);
    bool isKnownRoomMember(const QString& peerId) const;

    // Queries.
    bool canAddPeer() const;
    bool canAdmitMeshPeer(const QString& announced) const;
    // Whether an offer from `from` may become a further peer of this room: a peer the room knows
    // (the primary, a tracked peer, the accepted add or a noted member) and room for it.
    bool admitsMeshOffer(const QString& from) const;
    bool admitsRoomPeerJoined(const std::optional<QString>& sessionId) const;
    bool isAnotherSession(const std::optional<QString>& sessionId) const;
    bool isPendingAdd(const std::optional<QString>& target) const;
    bool isAboutPendingAdd(const QString& context, const std::optional<QString>& target) const;
    std::optional<std::pair<QString, QString>> pendingCallFrom() const;
    QStringList pendingCallParticipants() const;

private:
    std::set<QString> rack() const;
    std::set<QString> trackedPeerIds() const;
    CallFlowSignaling::Participants participantInfos() const;
    void goIdle();
    void armInviteTimer(const QString& peerName);
    void armRingTimer();
    void failToConnect(const QString& peerId, const QString& reason);
    void rememberCancelled(const QString& from, const QString& sessionId);
    bool wasCancelled(const QString& from, const QString& sessionId) const;
    void armAddTimer(const QString& id, const QString& name);
    void sendMessage(const QString& type, const QString& target);
    QString pendingAddText() const;

    const MultiPeerPolicy& m_multiPeer;
    Scheduler m_scheduler;
    std::weak_ptr<CallFlowSignaling> m_signaling;
    std::weak_ptr<CallFlowDelegate> m_delegate;
    CallState m_callState;
    std::weak_ptr<RoomMembership> m_membership;
    std::optional<QString> m_roomId;
    std::optional<QString> m_sessionId;
    std::optional<QString> m_primaryPeerId;
    bool m_isInMeeting = false;
    std::optional<QString> m_myUserId;
    std::optional<PendingRing> m_pendingRing;
    WorkHandle m_inviteTimer;
    WorkHandle m_ringTimer;
    SessionMemory m_cancelledSessions{cancelledSessionMemory, maxCancelledSessions};
    // Invitations this side gave up (its call-cancel went out): an accept that crossed the cancel
    // is answered with a call-end, so the callee does not stay connecting.
    SessionMemory m_withdrawnInvites{cancelledSessionMemory, maxCancelledSessions};
    LeftCallAnswers m_leftCalls{cancelledSessionMemory, maxCancelledSessions};
    std::optional<PendingAdd> m_pendingAddTarget;
    WorkHandle m_addTimer;
    WorkHandle m_connectTimer;
    std::set<QString> m_callEndSentTo;    // this call's peers already told it ended
    std::set<QString> m_knownRoomMembers; // lives as long as the room
};

// Folds over the peers of a multi-peer call.
namespace CallAggregates {

// The earliest of the present dates; none when none is present.
template <class Date>
std::optional<Date> connectedAt(const std::vector<std::optional<Date>>& dates)
{
    std::optional<Date> earliest;
    for (const auto& d : dates) {
        if (d && (!earliest || *d < *earliest)) {
            earliest = d;
        }
    }
    return earliest;
}

// Over the present values: poor if any is poor, else fair if any is fair, else good; none when no
// value is present.
template <class Quality>
std::optional<Quality> quality(const std::vector<std::optional<Quality>>& values)
{
    bool any = false;
    bool fair = false;
    for (const auto& v : values) {
        if (!v) {
            continue;
        }
        any = true;
        if (*v == Quality::poor) {
            return Quality::poor;
        }
        fair = fair || *v == Quality::fair;
    }
    if (!any) {
        return std::nullopt;
    }
    return fair ? Quality::fair : Quality::good;
}

} // namespace CallAggregates

} // namespace vornix::callflow
