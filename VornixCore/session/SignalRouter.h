#pragma once
// Every relayed signalling message, decoded and handed on: the six call messages to the call flow,
// offers, answers and candidates to the peer negotiation and the peer store, room joins and knocks
// to their handlers, server errors by context and call state.
//
// Only the call's peers reach the negotiation and the peer store: an offer, answer or candidate
// from anyone who is not the call's primary peer, a peer with a session, a known member of the
// room, the invitee or the user being added is dropped with a log line. (The call flow itself
// takes an accept only from the invited user and a reject or end only from a peer of the call.)
//
// Main thread only; every message is handled to the end inside receive().
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/callflow/PresenceManager.h"
#include "VornixCore/session/KnockDesk.h"
#include "VornixCore/session/MainTurn.h"
#include "VornixCore/session/SessionSeams.h"
#include "VornixCore/signaling/ServiceOrigin.h"
#include "VornixCore/signaling/SignalingMessage.h"

namespace vornix::session {

class RingtonePlayer;

class SignalRouter {
public:
    // Knocks and the service's refusals of knock answers go to `knocks`.
    SignalRouter(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore,
                 callflow::PresenceManager& presence, PeerNegotiation& negotiation, RingtonePlayer& ringtone,
                 CallWindows& windows, RoomKnockNotices& knocks, platform::Clock& clock = platform::Clock::system(),
                 platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());

    void receive(const signaling::WireDict& message);

    // The contact's name, none for a user who is not a contact.
    std::optional<QString> contactName(const QString& userId) const;
    // Whether `userId` takes part in the current call (see above).
    bool isCallPeer(const QString& userId) const;

private:
    std::optional<signaling::SignalingMessage> decode(const signaling::WireDict& message) const;
    bool routeCallFlowMessage(const signaling::SignalingMessage& message);
    void route(const signaling::SignalingMessage& message);
    void handleCandidate(const signaling::ICECandidatePayload& payload);
    void handleRoomPeerJoined(const signaling::RoomPeerJoinedPayload& payload);
    void handleError(const signaling::ErrorPayload& payload);
    QString callerName(const QString& stamped, const QString& userId) const;

    callflow::CallFlowMachine& m_callFlow;
    callflow::PeerSessionStore& m_peerStore;
    callflow::PresenceManager& m_presence;
    PeerNegotiation& m_negotiation;
    RingtonePlayer& m_ringtone;
    CallWindows& m_windows;
    platform::Clock& m_clock;
    platform::NotificationCenter& m_center;
    RoomKnockNotices& m_knocks;
    signaling::RefusalLines m_refusalLines;
    AliveToken m_alive = makeAliveToken();
};

} // namespace vornix::session
