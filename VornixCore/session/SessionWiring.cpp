// How the session controller connects its collaborators to each other and to the call flow: each
// wire step gives one collaborator the hooks it calls back through.
#include "Platform/InputInjector.h"
#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "Platform/SystemInfo.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/capture/mask/AppMask.h"
#include "VornixCore/capture/mask/ShareFrameMasker.h"
#include "VornixCore/collaboration/ClipboardChannel.h"
#include "VornixCore/collaboration/DataChannelRouter.h"
#include "VornixCore/collaboration/InputSimulator.h"
#include "VornixCore/events/SessionEventLogger.h"
#include "VornixCore/events/TestModeConfig.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/session/CallEndReason.h"
#include "VornixCore/session/RingtonePlayer.h"
#include "VornixCore/session/ServiceAdapters.h"
#include "VornixCore/session/SessionController.h"
#include "VornixCore/signaling/WebSocketSignaling.h"
#include "VornixCore/stats/SessionMetrics.h"
#include "VornixCore/stats/VideoQuality.h"

namespace vornix::session {

namespace {
// Until the interface module registers its notices: they are logged.
class LoggedNotices final : public HostNotices {
public:
    void showNotice(const QString& text) override { platform::Log::print(QStringLiteral("[Session] notice: ") + text); }
};

} // namespace

void SessionController::wireRemoteControl()
{
    const auto peerName = [this](const QString& id) -> std::optional<QString> {
        if (auto name = m_router->contactName(id)) {
            return name;
        }
        const auto session = m_peerStore->session(id);
        return session ? session->identity.name : std::nullopt;
    };
    ControlDesk::Hooks hooks;
    hooks.isSharing = [this] { return isSharing(); };
    hooks.isContact = [this](const QString& id) { return m_router->contactName(id).has_value(); };
    hooks.peerName = peerName;
    hooks.injectionAvailable = [this] { return m_accessibility->canPostInput(); };
    hooks.controlGranted = [this](const std::optional<QString>& name) { return m_accessibility->controlGranted(name); };
    hooks.controlEnded = [this] { m_accessibility->controlEnded(); };
    hooks.changed = [this] { m_center.post(vornixCallStateChanged); };
    m_control->setHooks(std::move(hooks));

    m_accessibility->hasControllingPeer = [this] { return !m_control->peersControllingMe().empty(); };
    m_accessibility->onGranted = [this] {
        for (const auto& session : m_control->peersControllingMe()) {
            ControlDesk::sendRemoteControlPermission(true, *session->client());
        }
    };
    m_accessibility->onInputHeldWithoutPrompt = [this] {
        auto& call = beginCall();
        if (call.didShowAccessibilityWarning) {
            return;
        }
        call.didShowAccessibilityWarning = true;
        // On a later turn: the gate that asked returns first.
        if (auto show = m_deps.showAccessibilityWarning) {
            platform::MainQueue::async(std::move(show));
        } else if (auto* overlays = m_deps.hostOverlays) {
            platform::MainQueue::async([overlays] { overlays->showAccessibilityWarningIfNeeded(); });
        }
    };

    ViewerConsent::Hooks viewerHooks;
    viewerHooks.peerName = peerName;
    viewerHooks.markFeature = [this](int bit) { m_actions->markFeature(bit); };
    m_viewerConsent->setHooks(std::move(viewerHooks));
}

void SessionController::wireRoom()
{
    if (!m_deps.hostNotices) {
        m_ownNotices = std::make_unique<LoggedNotices>();
    }
    auto viewerTransfers = m_deps.viewerTransfers;
    if (!viewerTransfers) {
        viewerTransfers = [](const peer::PeerID&) -> transfer::TossletManager* { return nullptr; };
    }
    m_room = std::make_unique<RoomDesk>(m_callFlow, *m_peerStore, m_presence, m_account, m_center, m_deps.tossletViews,
                                        std::move(viewerTransfers), notices(), m_clock);

    auto claim = m_deps.firstCallClaim;
    if (!claim) {
        claim = []() -> QCoro::Task<bool> {
            auto result = co_await api::VornixAPI::shared().claimFirstCall();
            if (!result) {
                throw std::runtime_error(result.error().errorDescription().toStdString());
            }
            co_return result.value();
        };
    }
    m_firstCall = std::make_unique<FirstCallTrigger>(m_account, std::move(claim), m_deps.firstCallCelebration);
    FirstCallTrigger::Hooks firstCallHooks;
    firstCallHooks.isConnected = [this] {
        return m_callFlow.callState().kind() == callflow::CallState::Kind::connected;
    };
    firstCallHooks.isSharing = [this] { return isSharing(); };
    firstCallHooks.reduceMotion = m_deps.reduceMotion;
    m_firstCall->setHooks(std::move(firstCallHooks));
}

void SessionController::wirePeerRack()
{
    m_clientEvents = makeClientEvents();
    m_rack->setClientDelegate(m_clientEvents);
    PeerRack::Hooks hooks;
    hooks.makeClient = [this](const QString& peerId, bool isHost, callflow::PeerClientKind remote) {
        return makePeerClient(peerId, isHost, remote);
    };
    hooks.signaling = [this] { return signaling(); };
    hooks.fetchTurnCreds = [this] { return fetchTurnCreds(); };
    hooks.hasTurnCreds = [this] { return turnCredentials().has_value(); };
    hooks.iceServers = [this] { return buildICEServers(); };
    hooks.contactName = [this](const QString& id) { return m_router->contactName(id); };
    hooks.endSession = [this](const QString& reason) { endSession(reason, std::nullopt); };
    hooks.setupFailed = [this](const QString& name, const QString& peerId, bool callEnded) {
        if (callEnded) {
            m_windows.showCouldNotConnect(name, peerId);
        } else {
            m_windows.showPeerUnreachable(name, peerId);
        }
    };
    hooks.isSharing = [this] { return isSharing(); };
    hooks.isMuted = [this] { return m_actions->isMuted(); };
    // The display can be captured when it lists a display to capture.
    hooks.screenCaptureAllowed = [] { return !capture::ScreenCaptureManager::availableDisplays().empty(); };
    hooks.peerRemoved = [this](const QString& peerId, const QString& name) {
        // The window of a peer that left shows its share ended; its transfers fail.
        auto& screens = m_deps.sharedScreenWindows ? *m_deps.sharedScreenWindows : *m_ownSharedScreens;
        screens.closeViewer(peerId, name);
        if (screens.openViewerCount() == 0) {
            allowDisplaySleep();
        }
        m_room->peerRemoved(peerId);
        m_webcam->peerRemoved(peerId);
        m_center.post(vornixCallStateChanged);
    };
    hooks.attachWebcam = [this](media::WebRTCClientProtocol& client, const QString& peerId) {
        m_webcam->attachToNewPeer(client, peerId);
    };
    // The host's ink goes to every peer of the call from its start.
    hooks.callStarted = [this] { m_actions->wireInkManager(m_hostInkManager); };
    hooks.connectionEnded = [this](callflow::PeerSession& session) {
        m_control->applyHostControl(
            collaboration::hostcontrol::ConnectionEnded{session.client()->controlChannelReady()}, session);
    };
    m_rack->setHooks(std::move(hooks));
}

void SessionController::wireConnectionEvents()
{
    ConnectionEvents::Hooks hooks;
    hooks.isSoloSharing = [this] { return m_isSoloSharing; };
    hooks.isHosting = [this] { return isSharing(); };
    hooks.isMuted = [this] { return m_actions->isMuted(); };
    hooks.contactName = [this](const QString& id) { return m_router->contactName(id); };
    hooks.diagLog = [this](const QString& line) { diagLog(line); };
    hooks.broadcastLatencyData = [this](const QByteArray& data) { broadcastLatencyData(data); };
    hooks.signaling = [this] { return signaling(); };
    hooks.endSession = [this](const QString& reason) { endSession(reason, std::nullopt); };
    hooks.removePeerFromRoom = [this](const QString& peerId, const QString& reason) {
        m_negotiation->removePeerFromRoom(peerId, reason);
    };
    hooks.playOneShot = [this](const QString& name, double volume) { m_ringtone.playOneShot(name, volume); };
    hooks.injectionAvailable = [] { return platform::systemInjectionSupport().available; };
    hooks.remakeConnection = [this](const QString& peerId, const QString& reason, bool freshRelay,
                                    std::function<void(ReofferOutcome)> done) {
        if (m_rack) {
            m_rack->restartPeer(peerId, reason, PeerRack::RestartOptions{freshRelay, std::move(done)});
        }
    };
    hooks.relayURIs = [this] {
        const auto& creds = turnCredentials();
        return creds ? creds->uris : QStringList{};
    };
    hooks.announceActiveMedia = [this](media::WebRTCClientProtocol& client) { m_webcam->announceActiveMedia(client); };
    hooks.requestActiveMedia = [](media::WebRTCClientProtocol& client) { WebcamDesk::requestActiveMedia(client); };
    hooks.showPeerInWebcamPanel = [this](media::WebRTCClientProtocol& client) { m_webcam->peerConnected(client); };
    hooks.updateCaptureFps = [this](int fps) {
        if (auto* capture = m_share->capture()) {
            capture->updateCaptureFps(fps);
        }
    };
    m_connections->setHooks(std::move(hooks));
}

void SessionController::wireChannelRouter()
{
    ChannelRouter::Hooks hooks;
    hooks.isHosting = [this] { return isSharing(); };
    hooks.isSharing = [this] { return isSharing(); };
    hooks.hasInputSimulator = [this] { return m_call && m_call->inputSimulator != nullptr; };
    hooks.injectionAvailable = [this] { return m_accessibility->canPostInput(); };
    hooks.diagLog = [this](const QString& line) { diagLog(line); };
    hooks.renegotiate = [this](media::WebRTCClientProtocol& client, const QString& reason) {
        if (m_rack) {
            m_rack->handleRenegotiationRequest(client, reason);
        }
    };
    hooks.remoteControlRequest = [this](media::WebRTCClientProtocol& client, bool enabled) {
        m_control->handleRemoteControlRequest(client, enabled);
    };
    hooks.remoteControlState = [this](collaboration::RemoteControlState state, media::WebRTCClientProtocol& client) {
        m_viewerConsent->handleRemoteControlState(state, client);
    };
    hooks.viewerScreenInfo = [this](const QString& peerId, const collaboration::ViewerScreenInfo& info) {
        m_share->handleViewerScreenInfo(peerId, info);
    };
    hooks.sharingStatus = [this](const collaboration::SharingStatus& status, media::WebRTCClientProtocol& client,
                                 const QString& via) { m_viewerShare->applySharingStatus(status, client, via); };
    hooks.viewerCursor = [this](const QString& peerId, const collaboration::ViewerCursorPacket& packet) {
        m_pointer->viewerCursor(peerId, packet);
    };
    hooks.webcamMessage = [this](const QByteArray& data, media::WebRTCClientProtocol& client) {
        m_webcam->handleWebcamDataMessage(data, client);
    };
    hooks.announceActiveMedia = [this](media::WebRTCClientProtocol& client) { m_webcam->announceActiveMedia(client); };
    hooks.remoteMute = [this](const QString& peerId, bool muted) {
        // The host's viewer window and the webcam panel both show the other side muted.
        (m_deps.sharedScreenWindows ? *m_deps.sharedScreenWindows : *m_ownSharedScreens).showRemoteMuted(peerId, muted);
        m_webcam->remoteMuteChanged(peerId, muted);
    };
    hooks.remoteControlPermission = [this](const QString& peerId, bool allowed) {
        m_viewerConsent->applyViewerControl(collaboration::viewercontrol::Permission{allowed}, peerId);
    };
    m_channels->setHooks(std::move(hooks));
}

void SessionController::wireHostShare()
{
    HostShare::Hooks hooks;
    hooks.sharpText = [] { return platform::UserDefaults::standard().boolValue(HostShare::sharpTextKey); };
    hooks.inputStarted = [this](const std::optional<capture::CapturedDisplayInfo>& display) {
        if (auto* overlays = m_deps.hostOverlays; overlays && display) {
            // The viewers' ink over the captured display, then the glow of a starting share.
            overlays->hideInkOverlay();
            overlays->showInkOverlay(*display, hostInkManager());
            overlays->showSharingOverlay(*display);
        }
        platform::InjectionSupport support;
        std::shared_ptr<platform::InputInjector> injector = platform::systemInputInjector({}, &support);
        VUru::log(
            QStringLiteral("[E2E] accessibilityAtShareStart trusted=%1").arg(support.available ? "true" : "false"));
        auto& call = beginCall();
        if (injector) {
            const QRect frame = display ? display->rootFrame : QRect(0, 0, 1920, 1080);
            call.inputSimulator = std::make_unique<collaboration::InputSimulator>(frame, std::move(injector), m_clock);
            call.inputSimulator->setIndependentCursorMode(true);
            m_control->inputPath().setSimulator(call.inputSimulator.get());
        }
        // The viewers' pointers are drawn even where this display takes no injected input.
        m_pointer->shareStarted(display, call.inputSimulator.get());
    };
    hooks.inputStopped = [this] {
        if (auto* overlays = m_deps.hostOverlays) {
            overlays->hideInkOverlay();
            overlays->hideSharingOverlay();
        }
        m_pointer->shareStopped();
        m_control->inputPath().setSimulator(nullptr);
        if (auto simulator = m_call ? std::move(m_call->inputSimulator) : nullptr) {
            simulator->releaseAllHeldInput();
        }
    };
    hooks.endAllIncomingControl = [this] {
        for (const auto& session : m_control->peersControllingMe()) {
            m_control->applyHostControl(collaboration::hostcontrol::StoppedByHost{}, *session);
        }
    };
    hooks.stopForPrivacy = [this](const QString& reason) { stopScreenShareForPrivacy(reason); };
    hooks.captureEnded = [this] {
        if (m_panelProtection.captureEnded) {
            m_panelProtection.captureEnded();
        }
    };
    // The capture and its masking belong to the running call.
    hooks.captureStarted = [this](CaptureControl& capture, bool synthetic) {
        auto& call = beginCall();
        auto* managed = dynamic_cast<ManagerCaptureControl*>(&capture);
        call.captureStarted(synthetic || !managed ? nullptr : &managed->manager());
        m_hostShare->setFrameGate(call.frameGate());
    };
    hooks.captureStopped = [this] {
        if (m_call) {
            m_call->captureStopped();
        }
    };
    hooks.callStateChanged = [this] { m_center.post(vornixCallStateChanged); };
    hooks.callError = [this](const QString& message) {
        m_center.post(vornixCallError, {{QStringLiteral("message"), message}});
    };
    hooks.playSystemSound = [this](const QString& name, double volume) { m_ringtone.playOneShot(name, volume); };
    m_hostShare->setHooks(std::move(hooks));

    m_displayWatch = std::make_unique<ShareDisplayWatch>(m_deps.eventSink, m_clock);
    ShareDisplayWatch::Hooks displayHooks;
    displayHooks.isHosting = [this] { return isSharing(); };
    displayHooks.capture = [this] { return m_share->capture(); };
    displayHooks.displayChanged = [this](const capture::CapturedDisplayInfo& display) {
        if (m_call && m_call->inputSimulator) {
            m_call->inputSimulator->updateDisplayFrame(display.rootFrame);
        }
        // The viewers' ink and pointer stay over the display they are drawn on.
        if (auto* overlays = m_deps.hostOverlays) {
            overlays->displayChanged(display);
        }
    };
    displayHooks.screenCount = [] { return int(capture::ScreenCaptureManager::availableDisplays().size()); };
    // On this side's own viewer windows, as the connection toasts are; the host's own toast does
    // not carry it.
    displayHooks.showViewerToast = [this](const QString& text, double seconds) {
        if (m_deps.connectionWindows) {
            m_deps.connectionWindows->showToastOnEveryViewer(text, seconds);
        }
    };
    displayHooks.endSession = [this](const QString& reason) { endSession(reason, std::nullopt); };
    m_displayWatch->setHooks(std::move(displayHooks));

    ShareCapture::Hooks shareHooks;
    shareHooks.isSharing = [this] { return isSharing(); };
    shareHooks.stopScreenShare = [this] { m_hostShare->stopScreenShare(); };
    shareHooks.showToast = [this](const QString& text, double) { notices().showNotice(text); };
    shareHooks.captureStopped = [this] {
        if (m_call) {
            m_call->captureStopped();
        }
    };
    shareHooks.protectsAnyWindow = [this] { return !m_share->protectedWindowIDs().empty(); };
    shareHooks.captureEnded = [this] {
        if (m_panelProtection.captureEnded) {
            m_panelProtection.captureEnded();
        }
    };
    m_share->setHooks(std::move(shareHooks));
}

void SessionController::wireTeardown()
{
    TeardownExecutor::Hooks hooks;
    hooks.signaling = [this] { return signaling(); };
    hooks.contactName = [this](const QString& id) { return m_router->contactName(id); };
    hooks.endReasonToLog = [this](const QString& reason, const std::optional<QString>& departing) {
        return endReasonToLog(reason, departing);
    };
    hooks.endEventLog = [this](const QString& logged) {
        if (m_deps.sessionLogger) {
            m_deps.sessionLogger->endSession(logged);
        }
    };
    hooks.stopStatsLogging = [this] { m_statsLog->stop(); };
    hooks.stopRinging = [this] { m_ringtone.stopRinging(); };
    hooks.teardownWebcam = [this] { m_webcam->teardown(); };
    hooks.playEndChime = [this] { m_ringtone.playOneShot(QStringLiteral("Blow"), 0.3); };
    hooks.allowDisplaySleep = [this] { allowDisplaySleep(); };
    hooks.detachCapture = [this] {
        if (auto* capture = m_share->capture()) {
            capture->detachDelegate();
        }
    };
    hooks.afterConnectionsClosed = [this] {
        m_actions->callEnded();
        // The share's masking ends before its capture stops and the capture manager goes.
        if (m_call) {
            m_call->endShareCapture();
        } else if (auto capture = m_share->takeCapture()) {
            capture->stopCapture();
        }
    };
    hooks.teardownInputAndOverlays = [this] {
        m_pointer->shareStopped();
        m_control->inputPath().setSimulator(nullptr);
        if (auto simulator = m_call ? std::move(m_call->inputSimulator) : nullptr) {
            simulator->releaseAllHeldInput();
        }
        m_control->callEnded();
        m_accessibility->controlEnded();
        m_hostInkManager.clearAll();
        m_hostInkManager.setOnSend({});
    };
    hooks.featureFlags = [this] { return m_actions->featureFlags(); };
    hooks.resetConnectionState = [this] {
        m_connections->resetForNextCall();
        m_channels->callEnded();
        // The last step on this turn: nothing of the call is left after it.
        endCall();
    };
    hooks.teardownUI = [this] {
        // A call that ends during a share never stops that share on its own.
        if (auto* overlays = m_deps.hostOverlays) {
            overlays->hideInkOverlay();
            overlays->hideSharingOverlay();
        }
        m_firstCall->tearDown(QStringLiteral("call-ended"));
        m_room->callEnded();
        (m_deps.sharedScreenWindows ? *m_deps.sharedScreenWindows : *m_ownSharedScreens).closeAllViewers();
    };
    hooks.resetSharingState = [this] {
        m_isSoloSharing = false;
        m_hostShare->setSharing(false);
    };
    hooks.injectionAvailable = [] { return platform::systemInjectionSupport().available; };
    hooks.osVersion = [] { return platform::SystemInfo::osVersion(); };
    hooks.showRatingPanel = m_deps.showRatingPanel;
    m_teardown->setHooks(std::move(hooks));
}

void SessionController::allowDisplaySleep()
{
    if (m_displaySleep->allowDisplaySleep()) {
        platform::Log::print(QStringLiteral("[Session] Display sleep prevention disabled"));
    }
}

} // namespace vornix::session
