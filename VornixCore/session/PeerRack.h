#pragma once
// The call's peer connections, one per remote participant: making them on the offering side (this
// side hosts that connection) and on the answering side, offers on a running connection, remote
// answers, the media already live given to a new connection, taking a peer out after a failed step
// or when it leaves, and re-making a connection that must restart.
//
// A running connection is never renegotiated in place (the media engine cannot): the host re-makes
// it and offers afresh, the viewer asks its host for that on the control channel and answers the
// fresh offer with a fresh connection of its own. A host's new offers are taken at the pace of its
// other requests (PeerMessagePace, "offer"): each re-makes a whole connection, so a host that
// re-sends its offer gets the first answered at once and only the last of each interval after it.
//
// Main thread only. The steps that wait for a client run as coroutines that find their peer again
// by id afterwards and stop when it was replaced or removed meanwhile.
#include "Platform/Clock.h"
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/ContactNames.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/session/CallChannels.h"
#include "VornixCore/session/MainTurn.h"
#include "VornixCore/session/SessionRoles.h"
#include "VornixCore/session/SessionSeams.h"
#include "VornixCore/stats/EdgeLedger.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace vornix::session {

// What the rack asks of the rest of the call (windows, the webcam desk, remote control, the
// ink); the session's assembly implements it over the collaborators it owns.
class PeerRackFollowUps {
public:
    virtual ~PeerRackFollowUps() = default;

    virtual media::WebRTCClientPtr makePeerClient(const QString& peerId, bool isHost,
                                                  callflow::PeerClientKind remoteClient) = 0;
    // A peer's connection could not be set up (its negotiation failed); `callEnded` when it was the
    // call's last peer.
    virtual void setupFailed(const QString& name, const QString& peerId, bool callEnded) = 0;
    // Whether this side may capture the screen at all (recorded at call start).
    virtual bool screenCaptureAllowed() = 0;
    // The peer's connection is going: remote control it holds or asked for ends.
    virtual void connectionEnded(callflow::PeerSession& session) = 0;
    // A peer left the room (the windows close its viewer, drop its tiles and transfers).
    virtual void peerRemoved(const QString& peerId, const QString& name) = 0;
    // A call began on this side with its first peer.
    virtual void callStarted() = 0;
};

class PeerRack final : public PeerNegotiation {
public:
    PeerRack(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore, AccountService& account,
             std::shared_ptr<events::SessionEventSink> eventSink, stats::EdgeLedger& edgeLedger,
             const callflow::ContactNames& contacts, CallEnder& ender, const ShareState& share,
             const InCallState& inCall, ServerLink& server, PeerRackFollowUps& followUps, PeerCamera& camera,
             const RunningCallChannels& calls, platform::Clock& clock = platform::Clock::system());
    ~PeerRack() override;

    // Receives the callbacks of every client the rack makes.
    void setClientDelegate(std::weak_ptr<media::WebRTCClientDelegate> delegate) { m_delegate = std::move(delegate); }

    // PeerNegotiation
    void handlePeerOffer(const QString& from, const QString& sdp,
                         const std::vector<signaling::ICECandidateItem>& candidates,
                         const std::optional<callflow::PeerIdentity>& identity) override;
    void handlePeerAnswer(const QString& from, const QString& sdp,
                          const std::vector<signaling::ICECandidateItem>& candidates,
                          const std::optional<callflow::PeerIdentity>& identity) override;
    void setupOfferingPeer(const QString& to, const std::optional<QString>& overrideName, bool isCallStart,
                           const callflow::PeerIdentity& identity) override;
    void removePeerFromRoom(const QString& peerId, const QString& reason) override;

    // The new client, before its offer exists; the client held when the peer already has a
    // connection (nothing new is made); null when no client could be made.
    media::WebRTCClientPtr setupOfferingPeerClient(const QString& to, const std::optional<QString>& overrideName,
                                                   bool isCallStart, const callflow::PeerIdentity& identity);

    struct RestartOptions {
        bool freshRelay = false; // an ICE restart: new relay credentials, one more restart counted
        // How the new connection's offer went; not called for a viewer (its host offers) nor when
        // the new connection was superseded before its offer.
        std::function<void(ReofferOutcome)> done;
    };
    // The connection to `peerId` must start again (a restart or a changed layout). The host
    // re-makes it and offers; the viewer asks its host on the control channel.
    void restartPeer(const QString& peerId, const QString& reason, RestartOptions options);
    void restartPeer(const QString& peerId, const QString& reason) { restartPeer(peerId, reason, RestartOptions{}); }
    // A viewer asked this host to renegotiate; only the peer's own connection is re-made.
    void handleRenegotiationRequest(const media::WebRTCClientProtocol& client, const QString& reason) override;

    // The display name of a peer: the override, the contact's name, the introduced name, then
    // "Guest" or "Peer".
    QString displayName(const QString& peerId, const std::optional<QString>& overrideName,
                        const callflow::PeerIdentity& identity) const;
    // Takes in the identity the signalling service attached to an offer or answer; a changed one
    // renames the peer's session and writes its trace line.
    void applyServerIdentity(const std::optional<callflow::PeerIdentity>& identity,
                             callflow::PeerSession& session) const;

private:
    QCoro::Task<void> runOffering(QString peerId, media::WebRTCClientPtr client, bool isCallStart, bool freshRelay,
                                  std::function<void(ReofferOutcome)> done);
    QCoro::Task<void> runAnswering(QString peerId, media::WebRTCClientPtr client, media::SessionDescription offer,
                                   std::vector<media::IceCandidate> candidates, bool isCallStart);
    QCoro::Task<void> renegotiate(QString peerId, std::shared_ptr<media::NegotiationRole> client,
                                  media::SessionDescription offer, std::vector<media::IceCandidate> candidates);
    QCoro::Task<void> applyAnswer(QString peerId, std::shared_ptr<media::NegotiationRole> client,
                                  media::SessionDescription answer, std::vector<media::IceCandidate> candidates);
    // A host's new offer on a connection it already has: this side re-makes its connection too.
    void remakeForNewOffer(const QString& from, const media::SessionDescription& offer,
                           const std::vector<media::IceCandidate>& candidates);
    void setupAnsweringPeer(const QString& from, const media::SessionDescription& offer,
                            const std::vector<media::IceCandidate>& candidates, bool isCallStart,
                            const callflow::PeerIdentity& identity);
    media::WebRTCClientPtr makeSession(const QString& peerId, const std::optional<QString>& overrideName,
                                       bool isCallStart, bool isHost, const callflow::PeerIdentity& identity);
    void beginEventLog(const QString& role, const QString& peerId, const std::optional<QString>& overrideName,
                       const callflow::PeerIdentity& identity);
    void attachActiveMedia(media::WebRTCClientProtocol& client, const QString& peerId);
    void rollbackPeer(const QString& peerId, const QString& reason, const QString& eventMessage);
    // Waits for the media stack when it still starts; false when the client is no longer current.
    QCoro::Task<bool> mediaStarted(std::weak_ptr<int> alive, QString peerId, media::WebRTCClientPtr client);
    // The client still is the one of the peer's session (not replaced, not removed, rack alive).
    bool stillCurrent(const std::weak_ptr<int>& alive, const QString& peerId,
                      const std::shared_ptr<media::NegotiationRole>& client) const;
    // False when no signalling connection took it.
    bool sendDescription(const QString& peerId, const media::SessionDescription& description);
    // Takes the session out of the store, records its edge and closes its client.
    callflow::PeerSessionPtr dropSession(const QString& peerId);

    callflow::CallFlowMachine& m_callFlow;
    callflow::PeerSessionStore& m_peerStore;
    AccountService& m_account;
    std::shared_ptr<events::SessionEventSink> m_eventSink;
    stats::EdgeLedger& m_edgeLedger;
    platform::Clock& m_clock;
    const callflow::ContactNames& m_contacts;
    CallEnder& m_ender;
    const ShareState& m_share;
    const InCallState& m_inCall;
    ServerLink& m_server;
    PeerRackFollowUps& m_followUps;
    PeerCamera& m_camera;
    const RunningCallChannels& m_calls;
    std::weak_ptr<media::WebRTCClientDelegate> m_delegate;
    AliveToken m_alive = makeAliveToken();
};

} // namespace vornix::session
