#pragma once
// The session controller's collaborators, built in dependency order from the controller's
// dependencies and connected to each other: each one gets, at construction, the parts it calls
// back through. The wiring owns them all and the state they share (the call flow, the peer store,
// presence, the running call's context), so none outlives what it calls. The controller holds one
// and forwards its names to it.
//
// Main thread only.
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/MissedCallTracker.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/callflow/PresenceManager.h"
#include "VornixCore/collaboration/ClipboardExchange.h"
#include "VornixCore/collaboration/InkManager.h"
#include "VornixCore/session/AccessibilityGate.h"
#include "VornixCore/session/AccountMultiPeer.h"
#include "VornixCore/session/AutoWebcamRun.h"
#include "VornixCore/session/CallContext.h"
#include "VornixCore/session/CallDesk.h"
#include "VornixCore/session/CallLatency.h"
#include "VornixCore/session/CallStatsLog.h"
#include "VornixCore/session/ChannelRouter.h"
#include "VornixCore/session/ConnectionEvents.h"
#include "VornixCore/session/ControlDesk.h"
#include "VornixCore/session/DisplaySleepHold.h"
#include "VornixCore/session/FirstCallTrigger.h"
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
#include "VornixCore/session/RunningCall.h"
#include "VornixCore/session/ServerConnection.h"
#include "VornixCore/session/SessionDependencies.h"
#include "VornixCore/session/ShareCapture.h"
#include "VornixCore/session/ShareDisplayWatch.h"
#include "VornixCore/session/SignalRouter.h"
#include "VornixCore/session/SoloPreview.h"
#include "VornixCore/session/TeardownExecutor.h"
#include "VornixCore/session/ViewerConsent.h"
#include "VornixCore/session/ViewerShareStatus.h"
#include "VornixCore/session/WebcamDesk.h"
#include "VornixCore/signaling/SleepWakeManager.h"
#include "VornixCore/stats/EdgeLedger.h"

#include <memory>

namespace vornix::session {

class SessionController;

// A call's context is made as the call flow goes under way (`CallDeskFollowUps::callBegan`) and
// destroyed at its teardown's last synchronous step (`RunningCall`); everything else finds the running
// call's context and does nothing of the call where none runs. The end of a call reaches the collaborators through
// `CallTeardownSteps`, a connection's events through `ConnectionFollowUps`, the peer rack through `PeerRackFollowUps`.
// The share's capture (made before the host's share that steers it) reaches the share through
// `PrivacyStopSteps`.
class SessionWiring final : private ShareInput,
                            private ShareCallCapture,
                            private CallTeardownSteps,
                            private ConnectionFollowUps,
                            private PeerRackFollowUps,
                            private PrivacyStopSteps,
                            private CallDeskFollowUps,
                            private DisplayWatchFollowUps,
                            private ServerFollowUps,
                            private AccessibilityFollowUps {
public:
    // `signalingDelegate` hears every signalling client made here; it outlives the wiring.
    SessionWiring(SessionDependencies dependencies, signaling::WebSocketSignalingDelegate& signalingDelegate);
    ~SessionWiring();
    SessionWiring(const SessionWiring&) = delete;
    SessionWiring& operator=(const SessionWiring&) = delete;

    signaling::SignalingProtocol* signaling() const;
    void endSession(const QString& reason, const std::optional<QString>& departingPeerId)
    {
        m_teardown->endSession(reason, departingPeerId);
    }
    bool isSharing() const override { return m_hostShare && m_hostShare->isSharing(); }
    media::WebRTCClientPtr makePeerClient(const QString& peerId, bool isHost,
                                          callflow::PeerClientKind remoteClient) override;
    void broadcastLatencyData(const QByteArray& data) override;
    // The signalling client's subscription was confirmed or lost.
    void subscriptionChanged(bool subscribed);
    void cancelRestoreLoop() { m_deps.restoreLoop->cancel(); }
    // Quitting: the camera's capture thread stops before the process tears down what it uses.
    void releaseWebcam();
    // The display arrangement changed: the cached display count is read again, and the share
    // follows its display once the change settles.
    void displayConfigurationChanged();

private:
    friend class SessionController;

    static SessionDependencies checked(SessionDependencies dependencies);
    // The contacts' avatars in list order, then the signed-in user's.
    void prefetchAvatars();
    MeetingReadyAnnouncer& meetingReady();
    void registerObservers();
    // What the peer rack asks of the rest of the call.
    void setupFailed(const QString& name, const QString& peerId, bool callEnded) override;
    // The display can be captured when it lists a display to capture.
    bool screenCaptureAllowed() override { return displayCount() > 0; }
    void connectionEnded(callflow::PeerSession& session) override;
    void peerRemoved(const QString& peerId, const QString& name) override;
    void callStarted() override;
    void wireCallDesk();
    // What else happens at the call's steps.
    void announceMeetingReady(const QString& sessionId) override;
    void callBegan() override;
    void callConnected() override;
    void callIdle() override;
    void wireServer(signaling::WebSocketSignalingDelegate& signalingDelegate);
    // What the server's ends and refreshes ask of the call.
    void stopCall(const QString& reason) override;
    void friendsRefreshed() override;
    void wireRemoteControl();
    // What the accessibility gate tells and asks.
    void injectionArrived() override;
    void inputHeldWithoutPrompt() override;
    bool hasControllingPeer() override;
    void wireRoom();
    void wireInCallActions();
    void wireTeardown();
    // The end of a call, step by step, over the collaborators this wiring owns.
    void stopStatsLogging() override;
    void teardownWebcam() override;
    void detachCapture() override;
    void afterConnectionsClosed() override;
    void teardownInputAndOverlays() override;
    void resetSharingState() override;
    void resetConnectionState() override;
    void teardownUI() override;
    int featureFlags() const override;
    bool syntheticCapture() const override;
    bool injectionAvailable() const override;
    QString osVersion() const override;
    void wireConnectionEvents();
    // What a connection's events ask of the rest of the call.
    bool hasInputSimulator() const override
    {
        const auto* call = m_running.get();
        return call && call->inputSimulator != nullptr;
    }
    void remakeConnection(const QString& peerId, const QString& reason, bool freshRelay) override;
    CallConnections* callConnections() override
    {
        auto* call = m_running.get();
        return call ? &call->connections() : nullptr;
    }
    // The channels' handlers are their messages' owners, all made before the router.
    void wireChannelRouter();
    void wireHostShare();
    // What a privacy stop ends besides the capture; the host's share is made after the capture.
    void stopScreenShare() override { m_hostShare->stopScreenShare(); }
    void captureStopped() override;
    // What the host's share asks of the input path and the call; the control desk, the pointer and
    // the display watch are made after the share.
    void shareInputStarted(const std::optional<capture::CapturedDisplayInfo>& display) override;
    void shareInputStopped() override;
    void endIncomingControl() override;
    void shareStarting() override;
    void shareCaptureStarted(CaptureControl& capture, bool synthetic) override;
    bool captureLost() override { return m_displayWatch->captureStoppedByItself(); }
    // What the display watch follows and tells.
    void capturedDisplayChanged(const capture::CapturedDisplayInfo& display) override;
    int screenCount() override { return displayCount(); }
    void showViewerToast(const QString& text, double seconds) override;
    void wireViewerSide();
    void wireWebcam();
    // Lets the display sleep again where a shared screen stopped showing, saying so when it held.
    void allowDisplaySleep() override;
    SharedScreenWindows& screens() { return *m_deps.sharedScreenWindows; }
    // The shareable displays, counted once and again after each change of the arrangement: a
    // peer's set-up does not open a connection to the X server (which waits while a share's grab
    // holds the server).
    int displayCount();

    SessionDependencies m_deps;
    platform::Clock& m_clock;
    platform::NotificationCenter& m_center;
    AccountService& m_account;
    RingtonePlayer& m_ringtone;
    CallWindows& m_windows;
    PeerNegotiation* m_negotiation = nullptr; // the given one, else m_rack
    std::unique_ptr<DisplaySleepHold> m_displaySleep;
    std::optional<int> m_displayCount; // main thread; none until first asked and after a change

    AccountMultiPeer m_multiPeer;
    callflow::CallFlowMachine m_callFlow;
    std::shared_ptr<callflow::PeerSessionStore> m_peerStore = std::make_shared<callflow::PeerSessionStore>();
    callflow::PresenceManager m_presence;
    callflow::MissedCallTracker m_missedCallTracker;
    InputDiagLog m_diagLog;
    // The running call's context; ended (by the destructor too) before what it refers to goes.
    RunningCall m_running;
    CallLatency m_latency;                                     // outlives every collaborator that reads it
    RunningCallChannels m_callChannels;                        // the same
    std::unique_ptr<BoundSignalingClients> m_signalingClients; // each connection's, reporting to the controller
    std::unique_ptr<ServerConnection> m_server; // made first: the rack, the desk and the announcer take it
    std::shared_ptr<CallDesk> m_desk;
    std::unique_ptr<SignalRouter> m_router;
    std::unique_ptr<PresenceWatch> m_presenceWatch;
    std::unique_ptr<CallStatsLog> m_statsLog;
    stats::EdgeLedger m_edgeLedger;
    std::unique_ptr<PeerRack> m_rack;
    std::shared_ptr<media::WebRTCClientDelegate> m_clientEvents; // every client made here holds it weakly
    std::unique_ptr<TeardownExecutor> m_teardown;
    std::unique_ptr<ConnectionEvents> m_connections;
    std::unique_ptr<ChannelRouter> m_channels;
    std::unique_ptr<HostShare> m_hostShare;
    std::unique_ptr<ShareDisplayWatch> m_displayWatch;
    std::unique_ptr<ViewerShareStatus> m_viewerShare;
    std::unique_ptr<SoloPreview> m_soloPreview;
    std::unique_ptr<KnockDesk> m_knocks;
    std::unique_ptr<ShareCapture> m_share;
    std::unique_ptr<ControlDesk> m_control;
    std::unique_ptr<RoomDesk> m_room;
    DesktopCelebrationStyle m_celebrationStyle{*m_deps.reduceMotion};
    std::unique_ptr<FirstCallTrigger> m_firstCall;
    std::unique_ptr<ViewerConsent> m_viewerConsent;
    std::unique_ptr<RemoteControlAccessibility> m_accessibility;
    std::unique_ptr<RemotePointerDesk> m_pointer;
    std::unique_ptr<collaboration::ClipboardExchange> m_clipboard;
    std::unique_ptr<InCallActions> m_actions;
    collaboration::InkManager m_hostInkManager{m_clock};
    std::unique_ptr<InkDesk> m_inkDesk;
    std::vector<platform::ScopedObserver> m_observers;
    // Relays logind's sleep and wake as the two notifications registerObservers() listens for.
    std::unique_ptr<signaling::SleepWakeManager> m_sleepWake;
    std::unique_ptr<MeetingReadyAnnouncer> m_meetingReady; // made on first use, kept for the process
    std::unique_ptr<WebcamDesk> m_webcam;
    std::unique_ptr<AutoWebcamRun> m_autoWebcam;
};

} // namespace vornix::session
