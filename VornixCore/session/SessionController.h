#pragma once
// The process-wide orchestrator of calls, as the windows and tests see it. A facade: the work is
// done by collaborators, one per concern, each built against role interfaces —
//   ServerConnection  sign-in restore, signalling connection, contacts, relay credentials, status
//   SignalRouter      every relayed message to the call flow, negotiation, peer store, knocks
//   PresenceWatch     presence lists, the invitee going offline, vanished call peers
//   CallDesk          placing, answering, declining, missed calls, meetings, call sounds, auto-call
//   PeerRack          one peer connection per remote participant: negotiation, restarts, removal
//   ConnectionEvents  each connection's ICE life, restarts, renegotiation requests, quality notices
//   ChannelRouter     the control and latency channels to their handlers, granted input to the host
//   HostShare         the host's share: start, stop, sharing status, the frame path to every peer
//   TeardownExecutor  the ordered end of a call and its metrics report
//   KnockDesk         join requests of this call to the knock queue
//   ShareCapture      the share's capture: the viewer's screen size, the privacy stop
//   ControlDesk       the host's remote-control standing per peer and the gate of injected input
//   RemotePointerDesk the remote participants' pointer over the shared display during a share
//   RemoteControlAccessibility  whether this display takes injected input while a peer controls it
//   ViewerConsent     this side's control phase toward each host, its no-answer timer and notices
//   RoomDesk          adding a contact to the call, participants' names, per-peer file transfers
//   FirstCallTrigger  the celebration of the user's first connected call
//   ClipboardExchange the clipboard moves between this side and its peers
//   InCallActions     mute, the invitation link, ink and clicks to the peers, live figures
//   WebcamDesk        the local camera's states, the peers' cameras in the webcam panel, active media
// and it keeps the names the rest of the system uses.
//
// Main thread only; other threads reach it through platform::MainQueue. Its collaborators are built and
// connected by SessionWiring, which it holds.
#include "VornixCore/session/SessionDependencies.h"
#include "VornixCore/session/SessionWiring.h"
#include "VornixCore/signaling/SignalingProtocol.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <set>

namespace vornix::session {

class RingtonePlayer;

class SessionController final : public signaling::WebSocketSignalingDelegate {
public:
    // What the controller is built on; every member is required (a missing one throws, naming it).
    using Dependencies = SessionDependencies;

    explicit SessionController(Dependencies dependencies);
    ~SessionController() override;
    SessionController(const SessionController&) = delete;
    SessionController& operator=(const SessionController&) = delete;

    // ---- server connection ----
    void sessionRestored() { m_w->m_server->sessionRestored(); }
    void connectToServer() { m_w->m_server->connectToServer(); }
    void disconnectFromServer() { m_w->m_server->disconnectFromServer(); }
    void handleSystemSleep() { m_w->m_server->handleSystemSleep(); }
    QCoro::Task<void> logout(QString reason)
    {
        m_w->cancelRestoreLoop();
        return m_w->m_server->logout(std::move(reason));
    }
    QCoro::Task<void> invalidateSession(QString reason) { return m_w->m_server->invalidateSession(std::move(reason)); }
    QCoro::Task<void> refreshFriendsList() { return m_w->m_server->refreshFriendsList(); }
    QCoro::Task<void> fetchTurnCreds() { return m_w->m_server->fetchTurnCreds(); }
    std::vector<media::IceServer> buildICEServers() const { return m_w->m_server->buildICEServers(); }
    ServerConnectionStatus serverConnectionMayHaveChanged() { return m_w->m_server->serverConnectionMayHaveChanged(); }
    signaling::SignalingProtocol* signaling() const;
    const std::optional<api::TurnCredentials>& turnCredentials() const { return m_w->m_server->turnCredentials(); }

    // ---- placing and answering ----
    void inviteUser(const QString& userId) { m_w->m_desk->inviteUser(userId); }
    void acceptIncomingCall() { m_w->m_desk->acceptIncomingCall(); }
    void rejectIncomingCall(const std::optional<QString>& message = std::nullopt)
    {
        m_w->m_desk->rejectIncomingCall(message);
    }
    void recordMissedCall(const QString& id, const QString& name) { m_w->m_desk->recordMissedCall(id, name); }
    bool enterMeetingRoom(const api::MeetingRoom& room) { return m_w->m_desk->enterMeetingRoom(room); }
    void initAutoTestIfNeeded() { m_w->m_desk->initAutoTestIfNeeded(); }
    const QString& badgeLabel() const { return m_w->m_desk->badgeLabel(); }

    // Every end of a call, in the teardown plan's order. Further ends are ignored until the
    // teardown's later turn has run.
    void endSession(const QString& reason, const std::optional<QString>& departingPeerId = std::nullopt)
    {
        m_w->m_teardown->endSession(reason, departingPeerId);
    }
    bool isEndingSession() const { return m_w->m_teardown->isEndingSession(); }
    // Quitting: the teardown's later turn never comes; what it holds is let go now.
    void dropPendingTeardown() { m_w->m_teardown->dropDeferredSteps(); }
    // Quitting during a call: "call-end" to every peer; `allFlushed` once they are written out.
    void sendCallEndSync(std::function<void()> allFlushed = {})
    {
        m_w->m_teardown->sendCallEndSync(std::move(allFlushed));
    }

    // ---- the room ----
    void addPeerToRoom(const QString& userId) { m_w->m_room->addPeerToRoom(userId); }
    void removePeerFromRoom(const QString& peerId, const QString& reason)
    {
        m_w->m_negotiation->removePeerFromRoom(peerId, reason);
    }
    std::optional<QString> contactName(const QString& userId) const { return m_w->m_room->contactName(userId); }
    transfer::TossletSender tossletSender(const media::WebRTCClientProtocol& client) const
    {
        return m_w->m_room->tossletSender(client);
    }

    // ---- the first connected call ----
    void celebrateFirstCallIfNeeded() { m_w->m_firstCall->celebrateFirstCallIfNeeded(); }

    // ---- knocks: what the knock queue sends through ----
    // False when there is no signalling client or it is not subscribed.
    bool sendAnswerKnock(const QString& joinRequestId, bool admit);
    // Tells a knock replayed after a reconnection from a duplicate; 0 without a client.
    qint64 signalingConnectionGeneration() const;

    // ---- the share ----
    void stopScreenShareForPrivacy(const QString& reason) { m_w->m_share->stopScreenShareForPrivacy(reason); }
    // Leaves the panels `ids` out of this and every later capture; the panel protection hears the
    // outcome under `request`.
    void applyProtectedWindows(const std::set<uint32_t>& ids, std::uint64_t request)
    {
        m_w->m_share->applyProtectedWindows(ids, request);
    }
    ShareCapture& shareCapture() { return *m_w->m_share; }
    HostOverlays* hostOverlays() const { return m_w->m_deps.hostOverlays; }
    capture::AppMask* appMask() const { return m_w->m_deps.appMask; }
    // The display arrangement changed: the share follows its display once the change settles.
    void displayConfigurationChanged() { m_w->displayConfigurationChanged(); }
    // False when refused (the call is not connected, or a share runs).
    bool startScreenShare(std::optional<uint32_t> displayID = std::nullopt)
    {
        return m_w->m_hostShare->startScreenShare(displayID);
    }
    void stopScreenShare() { m_w->m_hostShare->stopScreenShare(); }
    // The share owns it; this asks.
    bool isSharing() const { return m_w->isSharing(); }
    // What the running share sends where the host chose it (see HostShare::shareScope).
    std::optional<ShareScope> shareScope() const { return m_w->m_hostShare->shareScope(); }

    // ---- remote control (host) ----
    ControlDesk& controlDesk() { return *m_w->m_control; }
    std::vector<callflow::PeerSessionPtr> peersControllingMe() const { return m_w->m_control->peersControllingMe(); }
    void sendRemoteControlPermission(bool allowed, media::ChannelsRole& client)
    {
        ControlDesk::sendRemoteControlPermission(allowed, client);
    }

    // ---- remote control (viewer) ----
    // The viewer window's control button: takeControl or stop toward the peer's host.
    void applyViewerControl(const collaboration::ViewerControlEvent& event, const QString& peerId)
    {
        m_w->m_viewerConsent->applyViewerControl(event, peerId);
    }
    int featureFlags() const { return m_w->m_actions->featureFlags(); }

    // ---- in-call actions ----
    bool isMuted() const { return m_w->m_actions->isMuted(); }
    void toggleMute() { m_w->m_actions->toggleMute(); }
    QCoro::Task<bool> copyInviteLink() { return m_w->m_actions->copyInviteLink(); }
    void wireInkManager(collaboration::InkManager& ink) { m_w->m_actions->wireInkManager(ink); }
    // The host's own ink (viewers' strokes on this screen are drawn from it); wired at call start.
    collaboration::InkManager& hostInkManager() { return m_w->m_hostInkManager; }
    void sendClick(const collaboration::ClickMessage& click, const QString& peerId)
    {
        m_w->m_actions->sendClick(click, peerId);
    }
    void fetchLiveStats(std::function<void(const stats::LiveStats&)> completion)
    {
        m_w->m_actions->fetchLiveStats(std::move(completion));
    }

    // ---- webcam ----
    void toggleWebcam() { m_w->m_webcam->toggleWebcam(); }
    void activateWebcam() { m_w->m_webcam->activateWebcam(); }
    WebcamState webcamState() const { return m_w->m_webcam->state(); }
    WebcamDesk& webcamDesk() { return *m_w->m_webcam; }
    media::WebcamManager& webcamManager() { return m_w->m_deps.webcam->camera(); }
    // Quitting: the camera's capture thread stops before the process tears down what it uses.
    void releaseWebcam() { m_w->releaseWebcam(); }

    // ---- clipboard ----
    collaboration::ClipboardExchange& clipboard() { return *m_w->m_clipboard; }
    // The viewer window's paste and copy (or cut) toward the host `peerId`.
    void sendViewerClipboardToHost(const QString& peerId) { m_w->m_clipboard->sendViewerClipboardToHost(peerId); }
    void requestHostClipboard(const QString& peerId) { m_w->m_clipboard->requestHostClipboard(peerId); }

    // Adds to the call's feature bits (1 ink, 2 clipboard, 64 click), cleared when its connections close.
    void markFeature(int bit) { m_w->m_actions->markFeature(bit); }

    // ---- state the windows read ----
    const std::shared_ptr<events::SessionEventSink>& eventSink() const { return m_w->m_deps.eventSink; }
    callflow::CallFlowMachine& callFlow() { return m_w->m_callFlow; }
    const callflow::CallFlowMachine& callFlow() const { return m_w->m_callFlow; }
    callflow::PeerSessionStore& peerStore() { return *m_w->m_peerStore; }
    callflow::PresenceManager& presence() { return m_w->m_presence; }
    std::optional<QString> currentUserName() const { return m_w->m_account.currentUserName(); }
    callflow::MissedCallTracker& missedCallTracker() { return m_w->m_missedCallTracker; }
    std::set<QString> currentCallPeerIds() const;
    std::optional<QDateTime> callConnectedAt() const;
    static bool isPrivateIP(const QString& address);
    bool isSoloSharing() const { return m_w->m_hostShare->isSoloSharing(); }
    // Opens (or brings forward) the local preview of a share without a call; nothing otherwise.
    void openSoloPreview() { m_w->m_soloPreview->open(); }
    // Keeps the display awake while a shared screen shows (a peer's share, the solo preview).
    void preventDisplaySleep() { m_w->m_displaySleep->preventDisplaySleep(); }
    bool hasDisplaySleepAssertion() const { return m_w->m_displaySleep->hasDisplaySleepAssertion(); }

    // ---- peer clients ----
    media::WebRTCClientPtr makePeerClient(const QString& peerId, bool isHost, callflow::PeerClientKind remoteClient)
    {
        return m_w->makePeerClient(peerId, isHost, remoteClient);
    }
    void broadcastLatencyData(const QByteArray& data) { m_w->broadcastLatencyData(data); }

    // ---- WebSocketSignalingDelegate ----
    void signalingDidReceiveMessage(signaling::WebSocketSignaling& client, const signaling::WireDict& message) override;
    void signalingDidChangeState(signaling::WebSocketSignaling& client, bool subscribed) override;
    void signalingDidReceivePresence(signaling::WebSocketSignaling& client,
                                     const QList<signaling::PresenceUser>& users) override;
    void signalingDidReceiveContactsUpdated(signaling::WebSocketSignaling& client) override;

    // The signalling client's subscription was confirmed or lost (any client; the delegate
    // method forwards here). A meeting-ready announcement held while unsubscribed goes out now.
    void subscriptionChanged(bool subscribed) { m_w->subscriptionChanged(subscribed); }

    // The collaborators, for tests and the interface module.
    SignalRouter& router() { return *m_w->m_router; }
    TeardownExecutor& teardown() { return *m_w->m_teardown; }
    ConnectionEvents& connectionEvents() { return *m_w->m_connections; }
    // The running call's measurement; none between calls.
    std::shared_ptr<stats::LatencyMeasurement> latencyMeasurement() const { return m_w->m_latency.current(); }

private:
    std::unique_ptr<SessionWiring> m_w;
};

} // namespace vornix::session
