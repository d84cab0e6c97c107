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
// Main thread only; other threads reach it through hopToMain().
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/MissedCallTracker.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/callflow/PresenceManager.h"
#include "VornixCore/collaboration/ClipboardExchange.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/session/AccessibilityGate.h"
#include "VornixCore/session/AutoWebcamRun.h"
#include "VornixCore/session/CallContext.h"
#include "VornixCore/session/CallDesk.h"
#include "VornixCore/session/CallStatsLog.h"
#include "VornixCore/session/ChannelRouter.h"
#include "VornixCore/session/ConnectionEvents.h"
#include "VornixCore/session/ControlDesk.h"
#include "VornixCore/session/DisplaySleepHold.h"
#include "VornixCore/session/FirstCallTrigger.h"
#include "VornixCore/session/HostOverlays.h"
#include "VornixCore/session/HostShare.h"
#include "VornixCore/session/InCallActions.h"
#include "VornixCore/session/InkDesk.h"
#include "VornixCore/session/InputDiagLog.h"
#include "VornixCore/session/KnockDesk.h"
#include "VornixCore/session/MeetingReadyAnnouncer.h"
#include "VornixCore/session/PeerRack.h"
#include "VornixCore/session/PresenceWatch.h"
#include "VornixCore/session/RemotePointerDesk.h"
#include "VornixCore/session/RoomDesk.h"
#include "VornixCore/session/ServerConnection.h"
#include "VornixCore/session/SessionSeams.h"
#include "VornixCore/session/ShareCapture.h"
#include "VornixCore/session/ShareDisplayWatch.h"
#include "VornixCore/session/ShareMaskLink.h"
#include "VornixCore/session/SignalRouter.h"
#include "VornixCore/session/TeardownExecutor.h"
#include "VornixCore/session/ViewerConsent.h"
#include "VornixCore/session/ViewerShareStatus.h"
#include "VornixCore/session/WebcamDesk.h"
#include "VornixCore/signaling/SignalingProtocol.h"
#include "VornixCore/stats/EdgeLedger.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QUrl>

#include <functional>
#include <memory>
#include <set>

namespace vornix::events {
class SessionEventLogger;
}

namespace vornix::capture {
class AppMask;
}

namespace vornix::session {

class RingtonePlayer;

class SessionController final : public signaling::WebSocketSignalingDelegate {
public:
    // What the controller is built on. Anything left empty takes the application's own: the
    // shared account client, the shared ringtone player, the shared event logger, the real
    // signalling client, the system clock, the controller's own peer negotiation; no windows.
    struct Dependencies {
        AccountService* account = nullptr;
        RingtonePlayer* ringtone = nullptr;
        CallWindows* windows = nullptr;
        ConnectionWindows* connectionWindows = nullptr; // none: only the connection-lost panel, through `windows`
        CrashNotes* crashNotes = nullptr; // none: the process's crash reporter (which keeps nothing without consent)
        SharedScreenWindows* sharedScreenWindows = nullptr; // none: statuses are tracked, nothing is shown
        ShareSource* shareSource = nullptr; // none: the session's display (the synthetic source in automated runs)
        PeerNegotiation* negotiation = nullptr;
        SessionMetricsUploader* metricsUploader = nullptr; // none: the account client's upload
        KnockQueue* knockQueue = nullptr;                  // none: knocks are logged and dropped
        ControlConsent* controlConsent = nullptr;          // none: no card is shown (a request stays pending)
        ViewerControlWindows* viewerWindows = nullptr;     // none: phases change, nothing is shown
        // The accessibility gate's check, prompt and settings; empty members take the defaults.
        RemoteControlAccessibility::Platform accessibility;
        // The host's one-time warning that input is held back (once per call).
        std::function<void()> showAccessibilityWarning;
        // The host's file-transfer prompts; none: a viewer's offers stay unanswered.
        std::shared_ptr<transfer::TossletViewFactory> tossletViews;
        // The transfer manager of the viewer window showing a peer.
        transfer::TossletRouter::ViewerLookup viewerTransfers;
        // Short local notices (the application's name as title); none: only logged.
        HostNotices* hostNotices = nullptr;
        FirstCallCelebration* firstCallCelebration = nullptr; // none: claimed and logged, not shown
        callflow::FirstCallClaimer::Claim firstCallClaim;     // none: the account client's claim
        std::function<bool()> reduceMotion;
        std::shared_ptr<platform::Clipboard> clipboard; // none: the desktop's (none without a GUI application)
        // The invitation link's maker and where it is copied; none: the account client, the clipboard.
        std::function<QCoro::Task<InCallActions::CallLinkResult>()> callLinkCreator;
        std::function<void(const QString& text)> pasteboardWriter;
        std::shared_ptr<events::SessionEventSink> eventSink;
        events::SessionEventLogger* sessionLogger = nullptr; // whose uploads follow the account
        SignalingClientFactory makeSignalingClient;
        platform::Clock* clock = nullptr;
        platform::Clock* signalingClock = nullptr; // the signalling client's keep-alive; none: `clock`
        platform::NotificationCenter* center = nullptr;
        std::optional<CallDesk::Automation> automation; // none: this process's switches
        bool registerObservers = false;                 // sleep and wake
        // The applications hidden from the shared picture; none: frames go out as captured.
        capture::AppMask* appMask = nullptr;
        // The host's overlays over its shared display; none: nothing is drawn there.
        HostOverlays* hostOverlays = nullptr;
        // The local camera; none: one of the controller's own, made on first use (in automated runs
        // on a machine without a camera, a test pattern).
        media::WebcamManager* webcam = nullptr;
        // The webcam panels; none: the camera's states and messages run, nothing is shown.
        WebcamPanelFactory webcamPanels;
        // After a call whose peer connected: the rating panel; none: no panel is shown.
        std::function<void(const RatingContext&)> showRatingPanel;
        // What keeps the display awake while a shared screen shows; none: the desktop's screen saver.
        platform::DisplaySleepInhibitor* displaySleep = nullptr;
    };

    explicit SessionController(Dependencies dependencies);
    ~SessionController() override;
    SessionController(const SessionController&) = delete;
    SessionController& operator=(const SessionController&) = delete;

    // The process's controller with the application's dependencies, made on first use.
    static SessionController& shared();
    // The dependencies the process's controller is made with: the interface module's parts as
    // provided so far, the process's app mask, the shared event logger.
    static Dependencies interfaceDependencies();
    // The names of the interface module's parts `deps` lacks; the application assembles its
    // controller only when none is missing.
    static QStringList missingInterfaceParts(const Dependencies& deps);
    // The interface module's call windows and knock cards for the process's controller. Only a
    // call made before shared() first runs counts; both must outlive the process's controller.
    static void provideSharedInterface(CallWindows* windows, KnockQueue* knockQueue);
    // The interface module's consent cards for the process's controller, on the same terms.
    static void provideConsentCards(ControlConsent* consent);
    // The interface module's viewer windows for the process's controller, under the same terms.
    static void provideViewerWindows(SharedScreenWindows* screens, ViewerControlWindows* control,
                                     ConnectionWindows* connection);
    // The interface module's overlays on the host's screen and its notices, on the same terms.
    static void provideHostOverlays(HostOverlays* overlays, HostNotices* notices);
    // The interface module's file-transfer prompts of the host and the lookup of a viewer window's
    // transfers, on the same terms.
    static void provideTransfers(std::shared_ptr<transfer::TossletViewFactory> hostViews,
                                 transfer::TossletRouter::ViewerLookup viewerTransfers);
    // The interface module's first-call celebration, on the same terms.
    static void provideFirstCallCelebration(FirstCallCelebration* celebration);
    // The interface module's webcam panels, on the same terms.
    static void provideWebcamPanels(WebcamPanelFactory factory);
    // The interface module's post-call rating panel, on the same terms.
    static void provideRatingPanel(std::function<void(const RatingContext&)> show);
    // The interface module's input-control permission prompt, on the same terms.
    static void provideAccessibilityPrompt(std::function<void(const PermissionModelPtr&)> present,
                                           std::function<void()> dismiss);

    // Runs fn on the main thread: at once when already there, else on a later turn.
    static void hopToMain(std::function<void()> fn);

    // ---- server connection ----
    // The application's session restore loop: started when the system wakes, cancelled when it
    // goes to sleep, when the signalling connection comes up and on sign-out. Without one, a wake
    // makes a single restore attempt.
    struct RestoreLoopHooks {
        std::function<void()> start;
        std::function<void()> cancel;
    };
    void setRestoreLoopHooks(RestoreLoopHooks hooks) { m_restoreLoop = std::move(hooks); }
    QCoro::Task<void> restoreSession() { return m_server->restoreSession(); }
    void sessionRestored() { m_server->sessionRestored(); }
    void connectToServer() { m_server->connectToServer(); }
    void disconnectFromServer() { m_server->disconnectFromServer(); }
    void handleSystemSleep() { m_server->handleSystemSleep(); }
    QCoro::Task<void> logout(QString reason)
    {
        cancelRestoreLoop();
        return m_server->logout(std::move(reason));
    }
    QCoro::Task<void> invalidateSession(QString reason) { return m_server->invalidateSession(std::move(reason)); }
    QCoro::Task<void> refreshFriendsList() { return m_server->refreshFriendsList(); }
    QCoro::Task<void> fetchTurnCreds() { return m_server->fetchTurnCreds(); }
    std::vector<media::IceServer> buildICEServers() const { return m_server->buildICEServers(); }
    ServerConnectionStatus serverConnectionMayHaveChanged() { return m_server->serverConnectionMayHaveChanged(); }
    signaling::SignalingProtocol* signaling() const;
    const std::optional<api::TurnCredentials>& turnCredentials() const { return m_server->turnCredentials(); }

    // ---- placing and answering ----
    void inviteUser(const QString& userId) { m_desk->inviteUser(userId); }
    void acceptIncomingCall() { m_desk->acceptIncomingCall(); }
    void rejectIncomingCall(const std::optional<QString>& message = std::nullopt)
    {
        m_desk->rejectIncomingCall(message);
    }
    void recordMissedCall(const QString& id, const QString& name) { m_desk->recordMissedCall(id, name); }
    bool enterMeetingRoom(const api::MeetingRoom& room) { return m_desk->enterMeetingRoom(room); }
    void initAutoTestIfNeeded() { m_desk->initAutoTestIfNeeded(); }
    const QString& badgeLabel() const { return m_desk->badgeLabel(); }

    // Every end of a call, in the teardown plan's order. Further ends are ignored until the
    // teardown's later turn has run.
    void endSession(const QString& reason, const std::optional<QString>& departingPeerId = std::nullopt)
    {
        m_teardown->endSession(reason, departingPeerId);
    }
    bool isEndingSession() const { return m_teardown->isEndingSession(); }
    // Quitting: the teardown's later turn never comes; what it holds is let go now.
    void dropPendingTeardown() { m_teardown->dropDeferredSteps(); }
    // Quitting during a call: "call-end" to every peer; `allFlushed` once they are written out.
    void sendCallEndSync(std::function<void()> allFlushed = {}) { m_teardown->sendCallEndSync(std::move(allFlushed)); }
    QString endReasonToLog(const QString& reason, const std::optional<QString>& departingPeerId) const;

    // ---- the room ----
    void addPeerToRoom(const QString& userId) { m_room->addPeerToRoom(userId); }
    void removePeerFromRoom(const QString& peerId, const QString& reason)
    {
        m_negotiation->removePeerFromRoom(peerId, reason);
    }
    std::optional<QString> contactName(const QString& userId) const { return m_room->contactName(userId); }
    transfer::TossletSender tossletSender(const media::WebRTCClientProtocol& client) const
    {
        return m_room->tossletSender(client);
    }
    transfer::HostTossletManager* hostTossletManager(const media::WebRTCClientPtr& client)
    {
        return m_room->hostTossletManager(client);
    }
    RoomDesk& roomDesk() { return *m_room; }

    // ---- the first connected call ----
    void celebrateFirstCallIfNeeded() { m_firstCall->celebrateFirstCallIfNeeded(); }
    FirstCallTrigger& firstCallTrigger() { return *m_firstCall; }

    // ---- knocks: what the knock queue sends through ----
    // False when there is no signalling client or it is not subscribed.
    bool sendAnswerKnock(const QString& joinRequestId, bool admit);
    // Tells a knock replayed after a reconnection from a duplicate; 0 without a client.
    qint64 signalingConnectionGeneration() const;

    // ---- the share ----
    void stopScreenShareForPrivacy(const QString& reason) { m_share->stopScreenShareForPrivacy(reason); }
    // The interface module's exclusion of its own panels: told of every filter the capture
    // installs (the windows it leaves out) and of each end of a capture.
    struct PanelProtection {
        std::function<void(const std::set<uint32_t>& keptOut)> filterInstalled;
        std::function<void()> captureEnded;
    };
    void setPanelProtection(PanelProtection protection) { m_panelProtection = std::move(protection); }
    // Leaves the panels `ids` out of this and every later capture; `done` hears the outcome.
    void applyProtectedWindows(const std::set<uint32_t>& ids,
                               std::function<void(const capture::CaptureFilterInstall&)> done)
    {
        m_share->applyProtectedWindows(ids, std::move(done));
    }
    ShareCapture& shareCapture() { return *m_share; }
    HostOverlays* hostOverlays() const { return m_deps.hostOverlays; }
    HostShare& hostShare() { return *m_hostShare; }
    // None when the controller was made without one.
    capture::AppMask* appMask() const { return m_deps.appMask; }
    // The display arrangement changed: the share follows its display once the change settles.
    void displayConfigurationChanged() { m_displayWatch->displayConfigurationChanged(); }
    ShareDisplayWatch& displayWatch() { return *m_displayWatch; }
    ViewerShareStatus& viewerShareStatus() { return *m_viewerShare; }
    // False when refused (the call is not connected, or a share runs).
    bool startScreenShare(std::optional<uint32_t> displayID = std::nullopt)
    {
        return m_hostShare->startScreenShare(displayID);
    }
    void stopScreenShare() { m_hostShare->stopScreenShare(); }
    // The share owns it; this asks.
    bool isSharing() const { return m_hostShare && m_hostShare->isSharing(); }
    // Puts a share in place without a capture (tests) or clears it.
    void setIsSharing(bool sharing) { m_hostShare->setSharing(sharing); }

    // ---- remote control (host) ----
    ControlDesk& controlDesk() { return *m_control; }
    std::vector<callflow::PeerSessionPtr> peersControllingMe() const { return m_control->peersControllingMe(); }
    RemoteControlAccessibility& remoteControlAccessibility() { return *m_accessibility; }
    RemotePointerDesk& remotePointer() { return *m_pointer; }
    void sendRemoteControlPermission(bool allowed, media::WebRTCClientProtocol& client)
    {
        ControlDesk::sendRemoteControlPermission(allowed, client);
    }

    // ---- remote control (viewer) ----
    ViewerConsent& viewerConsent() { return *m_viewerConsent; }
    // The viewer window's control button: takeControl or stop toward the peer's host.
    void applyViewerControl(const collaboration::ViewerControlEvent& event, const QString& peerId)
    {
        m_viewerConsent->applyViewerControl(event, peerId);
    }
    int featureFlags() const { return m_actions->featureFlags(); }

    // ---- in-call actions ----
    bool isMuted() const { return m_actions->isMuted(); }
    void toggleMute() { m_actions->toggleMute(); }
    QCoro::Task<bool> copyInviteLink() { return m_actions->copyInviteLink(); }
    void wireInkManager(collaboration::InkManager& ink) { m_actions->wireInkManager(ink); }
    // The host's own ink (viewers' strokes on this screen are drawn from it); wired at call start.
    collaboration::InkManager& hostInkManager() { return m_hostInkManager; }
    InkDesk& inkDesk() { return *m_inkDesk; }
    void sendClick(const collaboration::ClickMessage& click, const QString& peerId)
    {
        m_actions->sendClick(click, peerId);
    }
    void fetchLiveStats(std::function<void(const stats::LiveStats&)> completion)
    {
        m_actions->fetchLiveStats(std::move(completion));
    }
    InCallActions& inCallActions() { return *m_actions; }

    // ---- webcam ----
    void toggleWebcam() { m_webcam->toggleWebcam(); }
    void activateWebcam() { m_webcam->activateWebcam(); }
    WebcamState webcamState() const { return m_webcam->state(); }
    WebcamDesk& webcamDesk() { return *m_webcam; }
    media::WebcamManager& webcamManager();
    // Quitting: the camera's capture thread stops before the process tears down what it uses.
    void releaseWebcam();

    // ---- clipboard ----
    collaboration::ClipboardExchange& clipboard() { return *m_clipboard; }
    // The viewer window's paste and copy (or cut) toward the host `peerId`.
    void sendViewerClipboardToHost(const QString& peerId) { m_clipboard->sendViewerClipboardToHost(peerId); }
    void requestHostClipboard(const QString& peerId) { m_clipboard->requestHostClipboard(peerId); }

    // Adds to the call's feature bits (1 ink, 2 clipboard, 64 click), cleared when its connections close.
    void markFeature(int bit) { m_actions->markFeature(bit); }

    // Who downloads people's avatars after the contact list is refreshed (the app's avatar cache).
    void setAvatarPrefetcher(std::function<void(const QList<QUrl>&)> prefetch)
    {
        m_avatarPrefetch = std::move(prefetch);
    }

    // ---- state the windows read ----
    const std::shared_ptr<events::SessionEventSink>& eventSink() const { return m_deps.eventSink; }
    callflow::CallFlowMachine& callFlow() { return m_callFlow; }
    const callflow::CallFlowMachine& callFlow() const { return m_callFlow; }
    callflow::PeerSessionStore& peerStore() { return *m_peerStore; }
    callflow::PresenceManager& presence() { return m_presence; }
    std::optional<QString> currentUserName() const { return m_account.currentUserName(); }
    callflow::MissedCallTracker& missedCallTracker() { return m_missedCallTracker; }
    RateLimitedLog& notControllingLog() { return m_desk->notControllingLog(); }
    std::set<QString> currentCallPeerIds() const;
    std::optional<QDateTime> callConnectedAt() const;
    // None for a client whose id is empty or whose peer's session holds another client.
    std::optional<QString> peerIdForClient(const media::WebRTCClientProtocol& client) const;
    static bool isPrivateIP(const QString& address);
    bool isSoloSharing() const { return m_isSoloSharing; }
    // Opens (or brings forward) the local preview of a share without a call; nothing otherwise.
    void openSoloPreview() { m_soloPreview->open(); }
    PreviewWindow* soloPreviewWindow() const { return m_soloPreview->window(); }
    // Keeps the display awake while a shared screen shows (a peer's share, the solo preview).
    void preventDisplaySleep() { m_displaySleep->preventDisplaySleep(); }
    bool hasDisplaySleepAssertion() const { return m_displaySleep->hasDisplaySleepAssertion(); }

    // ---- peer clients ----
    media::WebRTCClientPtr makePeerClient(const QString& peerId, bool isHost, callflow::PeerClientKind remoteClient);
    void broadcastLatencyData(const QByteArray& data);
    void diagLog(const QString& message) { m_diagLog.log(message); }

    // ---- WebSocketSignalingDelegate ----
    void signalingDidReceiveMessage(signaling::WebSocketSignaling& client, const signaling::WireDict& message) override;
    void signalingDidChangeState(signaling::WebSocketSignaling& client, bool subscribed) override;
    void signalingDidReceivePresence(signaling::WebSocketSignaling& client,
                                     const QList<signaling::PresenceUser>& users) override;
    void signalingDidReceiveContactsUpdated(signaling::WebSocketSignaling& client) override;

    // The signalling client's subscription was confirmed or lost (any client; the delegate
    // method forwards here). A meeting-ready announcement held while unsubscribed goes out now.
    void subscriptionChanged(bool subscribed);

    // The collaborators, for tests and the interface module.
    SignalRouter& router() { return *m_router; }
    PresenceWatch& presenceWatch() { return *m_presenceWatch; }
    ServerConnection& serverConnection() { return *m_server; }
    CallDesk& callDesk() { return *m_desk; }
    CallStatsLog& statsLog() { return *m_statsLog; }
    // None when the negotiation was given from outside.
    PeerRack* peerRack() { return m_rack.get(); }
    stats::EdgeLedger& edgeLedger() { return m_edgeLedger; }
    TeardownExecutor& teardown() { return *m_teardown; }
    ConnectionEvents& connectionEvents() { return *m_connections; }
    ChannelRouter& channelRouter() { return *m_channels; }
    // The running call's measurement; none between calls.
    std::shared_ptr<stats::LatencyMeasurement> latencyMeasurement() const { return m_latency.current(); }
    // The running call's own objects; none between calls.
    CallContext* currentCall() { return m_call.get(); }

private:
    void cancelRestoreLoop()
    {
        if (m_restoreLoop.cancel)
            m_restoreLoop.cancel();
    }
    // The contacts' avatars in list order, then the signed-in user's.
    void prefetchAvatars();
    std::unique_ptr<SignalingClient> makeWebSocketClient(const QString& cableURL);
    MeetingReadyAnnouncer& meetingReady();
    void registerObservers();
    PeerRack::Parts peerRackParts();
    void wireTeardown();
    void wireRemoteControl();
    RemoteControlAccessibility::Events accessibilityEvents();
    void wireConnectionEvents();
    void wireChannelRouter();
    void wireRoom();
    void wireHostShare();
    void wireWebcam(std::optional<double> autoWebcamDelay); // SessionWebcam.cpp
    // Lets the display sleep again where a shared screen stopped showing, saying so when it held.
    void allowDisplaySleep();
    HostNotices& notices() { return m_deps.hostNotices ? *m_deps.hostNotices : *m_ownNotices; }
    // The running call's context, made when its first peer client or its share needs it.
    CallContext& beginCall();
    // The end of the call's teardown: its input, pointer, capture and measurement go.
    void endCall();
    // What every peer client of this controller reports (SessionClientEvents.cpp).
    class ClientEvents;
    std::shared_ptr<media::WebRTCClientDelegate> makeClientEvents();

    std::unique_ptr<AccountService> m_ownAccount;
    std::unique_ptr<CallWindows> m_ownWindows;
    std::unique_ptr<SessionMetricsUploader> m_ownUploader;
    Dependencies m_deps;
    platform::Clock& m_clock;
    platform::NotificationCenter& m_center;
    AccountService& m_account;
    std::function<void(const QList<QUrl>&)> m_avatarPrefetch;
    RingtonePlayer& m_ringtone;
    CallWindows& m_windows;
    PeerNegotiation* m_negotiation = nullptr; // the given one, else m_rack
    std::unique_ptr<platform::DisplaySleepInhibitor> m_ownDisplaySleep;
    std::unique_ptr<DisplaySleepHold> m_displaySleep;

    callflow::CallFlowMachine m_callFlow;
    std::shared_ptr<callflow::PeerSessionStore> m_peerStore = std::make_shared<callflow::PeerSessionStore>();
    callflow::PresenceManager m_presence;
    callflow::MissedCallTracker m_missedCallTracker;
    InputDiagLog m_diagLog;
    CallLatency m_latency; // outlives every collaborator that reads it
    std::shared_ptr<CallDesk> m_desk;
    std::unique_ptr<ServerConnection> m_server;
    RestoreLoopHooks m_restoreLoop;
    std::unique_ptr<SignalRouter> m_router;
    std::unique_ptr<PresenceWatch> m_presenceWatch;
    std::unique_ptr<CallStatsLog> m_statsLog;
    stats::EdgeLedger m_edgeLedger;
    std::unique_ptr<PeerRack> m_rack;
    std::shared_ptr<media::WebRTCClientDelegate> m_clientEvents; // every client made here holds it weakly
    std::unique_ptr<TeardownExecutor> m_teardown;
    std::unique_ptr<ConnectionWindows> m_ownConnectionWindows;
    std::unique_ptr<CrashNotes> m_ownCrashNotes;
    std::unique_ptr<HostNotices> m_ownNotices;
    std::unique_ptr<ConnectionEvents> m_connections;
    std::unique_ptr<ChannelRouter> m_channels;
    std::unique_ptr<ShareSource> m_ownShareSource;
    std::unique_ptr<HostShare> m_hostShare;
    std::unique_ptr<ShareDisplayWatch> m_displayWatch;
    std::unique_ptr<SharedScreenWindows> m_ownSharedScreens;
    std::unique_ptr<ViewerShareStatus> m_viewerShare;
    std::unique_ptr<SoloPreview> m_soloPreview;
    std::unique_ptr<KnockDesk> m_knocks;
    std::unique_ptr<ShareCapture> m_share;
    std::unique_ptr<ControlConsent> m_ownConsent;
    std::unique_ptr<ControlDesk> m_control;
    std::unique_ptr<RoomDesk> m_room;
    std::unique_ptr<FirstCallTrigger> m_firstCall;
    std::unique_ptr<ViewerControlWindows> m_ownViewerWindows;
    std::unique_ptr<ViewerConsent> m_viewerConsent;
    std::unique_ptr<RemoteControlAccessibility> m_accessibility;
    std::unique_ptr<RemotePointerDesk> m_pointer;
    std::unique_ptr<collaboration::ClipboardExchange> m_clipboard;
    std::unique_ptr<InCallActions> m_actions;
    collaboration::InkManager m_hostInkManager{m_clock};
    std::unique_ptr<InkDesk> m_inkDesk;
    std::vector<platform::ScopedObserver> m_observers;
    std::unique_ptr<MeetingReadyAnnouncer> m_meetingReady; // made on first use, kept for the process
    bool m_isSoloSharing = false;
    PanelProtection m_panelProtection;
    std::unique_ptr<media::WebcamManager> m_ownWebcam; // made on first use when none was given
    std::unique_ptr<WebcamDesk> m_webcam;
    std::unique_ptr<AutoWebcamRun> m_autoWebcam; // SessionWebcam.cpp
    std::uint64_t m_callGeneration = 0;
    std::unique_ptr<CallContext> m_call; // the running call's; goes before what it refers to
};

} // namespace vornix::session
