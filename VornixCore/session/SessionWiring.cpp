// How the session controller connects its collaborators to each other and to the call flow: each
// wire step gives one collaborator the parts it calls back through.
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

#include <QRandomGenerator>

namespace vornix::session {

namespace {
// Until the interface module registers its notices: they are logged.
class LoggedNotices final : public HostNotices {
public:
    void showNotice(const QString& text) override { platform::Log::print(QStringLiteral("[Session] notice: ") + text); }
};

} // namespace

RemoteControlAccessibility::Events SessionController::accessibilityEvents()
{
    RemoteControlAccessibility::Events events;
    events.hasControllingPeer = [this] { return m_control && !m_control->peersControllingMe().empty(); };
    events.granted = [this] {
        for (const auto& session : m_control->peersControllingMe()) {
            ControlDesk::sendRemoteControlPermission(true, *session->client());
        }
    };
    events.inputHeldWithoutPrompt = [this] {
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
    return events;
}

void SessionController::wireRemoteControl()
{
    const auto peerName = [this](const QString& id) -> std::optional<QString> {
        if (auto name = m_router->contactName(id)) {
            return name;
        }
        const auto session = m_peerStore->session(id);
        return session ? session->identity.name : std::nullopt;
    };
    ControlDesk::Parts parts;
    parts.isSharing = [this] { return isSharing(); };
    parts.isContact = [this](const QString& id) { return m_router->contactName(id).has_value(); };
    parts.peerName = peerName;
    parts.injectionAvailable = [this] { return m_accessibility->canPostInput(); };
    // Keys and buttons a peer still holds come up when its control ends; none held without a share.
    parts.releaseHeldInput = [this](const QString& peerId) {
        if (m_call && m_call->inputSimulator) {
            m_call->inputSimulator->releaseHeldInput(peerId);
        }
    };
    parts.controlGranted = [this](const std::optional<QString>& name) { return m_accessibility->controlGranted(name); };
    parts.controlEnded = [this] { m_accessibility->controlEnded(); };
    parts.changed = [this] { m_center.post(vornixCallStateChanged); };
    m_control = std::make_unique<ControlDesk>(
        *m_peerStore, m_deps.controlConsent ? *m_deps.controlConsent : *m_ownConsent, std::move(parts), m_clock);

    ViewerConsent::Parts viewerParts;
    viewerParts.peerName = peerName;
    viewerParts.markFeature = [this](int bit) { m_actions->markFeature(bit); };
    m_viewerConsent = std::make_unique<ViewerConsent>(
        *m_peerStore, m_deps.viewerWindows ? *m_deps.viewerWindows : *m_ownViewerWindows, m_deps.eventSink, m_clock,
        m_center, std::move(viewerParts));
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
    FirstCallTrigger::Parts firstCallParts;
    firstCallParts.isConnected = [this] {
        return m_callFlow.callState().kind() == callflow::CallState::Kind::connected;
    };
    firstCallParts.isSharing = [this] { return isSharing(); };
    firstCallParts.reduceMotion = m_deps.reduceMotion;
    if (!firstCallParts.reduceMotion) {
        firstCallParts.reduceMotion = [] { return false; };
    }
    firstCallParts.seed = [] { return QRandomGenerator::global()->generate64(); };
    m_firstCall = std::make_unique<FirstCallTrigger>(m_account, std::move(claim), m_deps.firstCallCelebration,
                                                     std::move(firstCallParts));
}

PeerRack::Parts SessionController::peerRackParts()
{
    PeerRack::Parts parts;
    parts.makeClient = [this](const QString& peerId, bool isHost, callflow::PeerClientKind remote) {
        return makePeerClient(peerId, isHost, remote);
    };
    parts.signaling = [this] { return signaling(); };
    parts.fetchTurnCreds = [this] { return fetchTurnCreds(); };
    parts.hasTurnCreds = [this] { return turnCredentials().has_value(); };
    parts.iceServers = [this] { return buildICEServers(); };
    parts.contactName = [this](const QString& id) { return m_router->contactName(id); };
    parts.endSession = [this](const QString& reason) { endSession(reason, std::nullopt); };
    parts.setupFailed = [this](const QString& name, const QString& peerId, bool callEnded) {
        if (callEnded) {
            m_windows.showCouldNotConnect(name, peerId);
        } else {
            m_windows.showPeerUnreachable(name, peerId);
        }
    };
    parts.isSharing = [this] { return isSharing(); };
    parts.isMuted = [this] { return m_actions->isMuted(); };
    // The display can be captured when it lists a display to capture.
    parts.screenCaptureAllowed = [] { return !capture::ScreenCaptureManager::availableDisplays().empty(); };
    parts.peerRemoved = [this](const QString& peerId, const QString& name) {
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
    parts.attachWebcam = [this](media::WebRTCClientProtocol& client, const QString& peerId) {
        m_webcam->attachToNewPeer(client, peerId);
    };
    // The host's ink goes to every peer of the call from its start.
    parts.callStarted = [this] { m_actions->wireInkManager(m_hostInkManager); };
    parts.connectionEnded = [this](callflow::PeerSession& session) {
        m_control->applyHostControl(
            collaboration::hostcontrol::ConnectionEnded{session.client()->controlChannelReady()}, session);
    };
    return parts;
}

void SessionController::wireConnectionEvents()
{
    ConnectionEvents::Parts parts;
    parts.isSoloSharing = [this] { return m_isSoloSharing; };
    parts.isHosting = [this] { return isSharing(); };
    parts.isMuted = [this] { return m_actions->isMuted(); };
    parts.contactName = [this](const QString& id) { return m_router->contactName(id); };
    parts.diagLog = [this](const QString& line) { diagLog(line); };
    parts.broadcastLatencyData = [this](const QByteArray& data) { broadcastLatencyData(data); };
    parts.signaling = [this] { return signaling(); };
    parts.endSession = [this](const QString& reason) { endSession(reason, std::nullopt); };
    parts.removePeerFromRoom = [this](const QString& peerId, const QString& reason) {
        m_negotiation->removePeerFromRoom(peerId, reason);
    };
    parts.playOneShot = [this](const QString& name, double volume) { m_ringtone.playOneShot(name, volume); };
    parts.injectionAvailable = [] { return platform::systemInjectionSupport().available; };
    parts.hasInputSimulator = [this] { return m_call && m_call->inputSimulator != nullptr; };
    parts.remakeConnection = [this](const QString& peerId, const QString& reason, bool freshRelay,
                                    std::function<void(ReofferOutcome)> done) {
        if (m_rack) {
            m_rack->restartPeer(peerId, reason, PeerRack::RestartOptions{freshRelay, std::move(done)});
        }
    };
    parts.relayURIs = [this] {
        const auto& creds = turnCredentials();
        return creds ? creds->uris : QStringList{};
    };
    parts.announceActiveMedia = [this](media::WebRTCClientProtocol& client) { m_webcam->announceActiveMedia(client); };
    parts.requestActiveMedia = [](media::WebRTCClientProtocol& client) { WebcamDesk::requestActiveMedia(client); };
    parts.showPeerInWebcamPanel = [this](media::WebRTCClientProtocol& client) { m_webcam->peerConnected(client); };
    parts.updateCaptureFps = [this](int fps) {
        if (auto* capture = m_share->capture()) {
            capture->updateCaptureFps(fps);
        }
    };
    m_connections = std::make_unique<ConnectionEvents>(
        m_callFlow, *m_peerStore, m_deps.connectionWindows ? *m_deps.connectionWindows : *m_ownConnectionWindows,
        m_deps.crashNotes ? *m_deps.crashNotes : *m_ownCrashNotes, m_deps.eventSink, std::move(parts), m_clock);
}

void SessionController::wireChannelRouter()
{
    ChannelRouter::Parts parts;
    parts.isHosting = [this] { return isSharing(); };
    parts.isSharing = [this] { return isSharing(); };
    parts.hasInputSimulator = [this] { return m_call && m_call->inputSimulator != nullptr; };
    parts.injectionAvailable = [this] { return m_accessibility->canPostInput(); };
    parts.diagLog = [this](const QString& line) { diagLog(line); };
    parts.renegotiate = [this](media::WebRTCClientProtocol& client, const QString& reason) {
        if (m_rack) {
            m_rack->handleRenegotiationRequest(client, reason);
        }
    };
    parts.remoteControlRequest = [this](media::WebRTCClientProtocol& client, bool enabled) {
        m_control->handleRemoteControlRequest(client, enabled);
    };
    parts.remoteControlState = [this](collaboration::RemoteControlState state, media::WebRTCClientProtocol& client) {
        m_viewerConsent->handleRemoteControlState(state, client);
    };
    parts.viewerScreenInfo = [this](const QString& peerId, const collaboration::ViewerScreenInfo& info) {
        m_share->handleViewerScreenInfo(peerId, info);
    };
    parts.sharingStatus = [this](const collaboration::SharingStatus& status, media::WebRTCClientProtocol& client,
                                 const QString& via) { m_viewerShare->applySharingStatus(status, client, via); };
    parts.viewerCursor = [this](const QString& peerId, const collaboration::ViewerCursorPacket& packet) {
        m_pointer->viewerCursor(peerId, packet);
    };
    parts.webcamMessage = [this](const QByteArray& data, media::WebRTCClientProtocol& client) {
        m_webcam->handleWebcamDataMessage(data, client);
    };
    parts.announceActiveMedia = [this](media::WebRTCClientProtocol& client) { m_webcam->announceActiveMedia(client); };
    parts.remoteMute = [this](const QString& peerId, bool muted) {
        // The host's viewer window and the webcam panel both show the other side muted.
        (m_deps.sharedScreenWindows ? *m_deps.sharedScreenWindows : *m_ownSharedScreens).showRemoteMuted(peerId, muted);
        m_webcam->remoteMuteChanged(peerId, muted);
    };
    parts.remoteControlPermission = [this](const QString& peerId, bool allowed) {
        m_viewerConsent->applyViewerControl(collaboration::viewercontrol::Permission{allowed}, peerId);
    };
    m_channels = std::make_unique<ChannelRouter>(*m_peerStore, m_control->inputPath(), m_latency, m_deps.eventSink,
                                                 std::move(parts));
}

void SessionController::wireHostShare()
{
    ShareCapture::Parts shareParts;
    shareParts.isSharing = [this] { return isSharing(); };
    shareParts.stopScreenShare = [this] { m_hostShare->stopScreenShare(); };
    shareParts.showToast = [this](const QString& text, double) { notices().showNotice(text); };
    shareParts.captureStopped = [this] {
        if (m_call) {
            m_call->captureStopped();
        }
    };
    shareParts.protectsAnyWindow = [this] { return !m_share->protectedWindowIDs().empty(); };
    shareParts.captureEnded = [this] {
        if (m_panelProtection.captureEnded) {
            m_panelProtection.captureEnded();
        }
    };
    m_share = std::make_unique<ShareCapture>(*m_peerStore, std::move(shareParts));

    HostShare::Parts parts;
    parts.sharpText = [] { return platform::UserDefaults::standard().boolValue(HostShare::sharpTextKey); };
    parts.inputStarted = [this](const std::optional<capture::CapturedDisplayInfo>& display) {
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
    parts.inputStopped = [this] {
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
    parts.endAllIncomingControl = [this] {
        for (const auto& session : m_control->peersControllingMe()) {
            m_control->applyHostControl(collaboration::hostcontrol::StoppedByHost{}, *session);
        }
    };
    parts.stopForPrivacy = [this](const QString& reason) { stopScreenShareForPrivacy(reason); };
    parts.captureEnded = [this] {
        if (m_panelProtection.captureEnded) {
            m_panelProtection.captureEnded();
        }
    };
    // The capture and its masking belong to the running call.
    parts.captureStarted = [this](CaptureControl& capture, bool synthetic) {
        auto& call = beginCall();
        call.syntheticCapture = call.syntheticCapture || synthetic;
        auto* managed = dynamic_cast<ManagerCaptureControl*>(&capture);
        call.captureStarted(synthetic || !managed ? nullptr : &managed->manager());
        m_hostShare->setFrameGate(call.frameGate());
    };
    parts.captureStopped = [this] {
        if (m_call) {
            m_call->captureStopped();
        }
    };
    parts.callStateChanged = [this] { m_center.post(vornixCallStateChanged); };
    parts.callError = [this](const QString& message) {
        m_center.post(vornixCallError, {{QStringLiteral("message"), message}});
    };
    parts.playSystemSound = [this](const QString& name, double volume) { m_ringtone.playOneShot(name, volume); };
    m_hostShare = std::make_unique<HostShare>(m_callFlow, *m_peerStore, *m_share,
                                              m_deps.shareSource ? *m_deps.shareSource : *m_ownShareSource, m_account,
                                              m_latency, m_deps.eventSink, std::move(parts), m_clock);

    ShareDisplayWatch::Parts displayParts;
    displayParts.isHosting = [this] { return isSharing(); };
    displayParts.capture = [this] { return m_share->capture(); };
    displayParts.displayChanged = [this](const capture::CapturedDisplayInfo& display) {
        if (m_call && m_call->inputSimulator) {
            m_call->inputSimulator->updateDisplayFrame(display.rootFrame);
        }
        // The viewers' ink and pointer stay over the display they are drawn on.
        if (auto* overlays = m_deps.hostOverlays) {
            overlays->displayChanged(display);
        }
    };
    displayParts.screenCount = [] { return int(capture::ScreenCaptureManager::availableDisplays().size()); };
    // On this side's own viewer windows, as the connection toasts are; the host's own toast does
    // not carry it.
    displayParts.showViewerToast = [this](const QString& text, double seconds) {
        if (m_deps.connectionWindows) {
            m_deps.connectionWindows->showToastOnEveryViewer(text, seconds);
        }
    };
    displayParts.endSession = [this](const QString& reason) { endSession(reason, std::nullopt); };
    m_displayWatch = std::make_unique<ShareDisplayWatch>(m_deps.eventSink, std::move(displayParts), m_clock);
}

void SessionController::wireTeardown()
{
    TeardownExecutor::Parts parts;
    parts.signaling = [this] { return signaling(); };
    parts.contactName = [this](const QString& id) { return m_router->contactName(id); };
    parts.endReasonToLog = [this](const QString& reason, const std::optional<QString>& departing) {
        return endReasonToLog(reason, departing);
    };
    parts.endEventLog = [this](const QString& logged) {
        if (m_deps.sessionLogger) {
            m_deps.sessionLogger->endSession(logged);
        }
    };
    parts.stopStatsLogging = [this] { m_statsLog->stop(); };
    parts.stopRinging = [this] { m_ringtone.stopRinging(); };
    parts.teardownWebcam = [this] { m_webcam->teardown(); };
    parts.playEndChime = [this] { m_ringtone.playOneShot(QStringLiteral("Blow"), 0.3); };
    parts.allowDisplaySleep = [this] { allowDisplaySleep(); };
    parts.detachCapture = [this] {
        if (auto* capture = m_share->capture()) {
            capture->detachDelegate();
        }
    };
    parts.afterConnectionsClosed = [this] {
        m_actions->callEnded();
        // The share's masking ends before its capture stops and the capture manager goes.
        if (m_call) {
            m_call->endShareCapture();
        } else if (auto capture = m_share->takeCapture()) {
            capture->stopCapture();
        }
    };
    parts.teardownInputAndOverlays = [this] {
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
    parts.featureFlags = [this] { return m_actions->featureFlags(); };
    parts.resetConnectionState = [this] {
        m_connections->resetForNextCall();
        m_channels->callEnded();
        // The last step on this turn: nothing of the call is left after it.
        endCall();
    };
    parts.teardownUI = [this] {
        // A call that ends during a share never stops that share on its own.
        if (auto* overlays = m_deps.hostOverlays) {
            overlays->hideInkOverlay();
            overlays->hideSharingOverlay();
        }
        m_firstCall->tearDown(QStringLiteral("call-ended"));
        m_room->callEnded();
        (m_deps.sharedScreenWindows ? *m_deps.sharedScreenWindows : *m_ownSharedScreens).closeAllViewers();
    };
    parts.resetSharingState = [this] {
        m_isSoloSharing = false;
        m_hostShare->setSharing(false);
    };
    parts.injectionAvailable = [] { return platform::systemInjectionSupport().available; };
    parts.osVersion = [] { return platform::SystemInfo::osVersion(); };
    parts.syntheticCapture = [this] { return m_call && m_call->syntheticCapture; };
    parts.showRatingPanel = m_deps.showRatingPanel;
    if (!parts.showRatingPanel) {
        // A controller without the interface module (tools, tests) has no panel to show.
        parts.showRatingPanel = [](const RatingContext&) {
            platform::Log::print(QStringLiteral("[Session] no rating panel in this process"));
        };
    }
    m_teardown = std::make_unique<TeardownExecutor>(m_callFlow, *m_peerStore, m_edgeLedger, m_deps.eventSink,
                                                    m_deps.metricsUploader ? *m_deps.metricsUploader : *m_ownUploader,
                                                    std::move(parts), m_clock);
}

void SessionController::allowDisplaySleep()
{
    if (m_displaySleep->allowDisplaySleep()) {
        platform::Log::print(QStringLiteral("[Session] Display sleep prevention disabled"));
    }
}

} // namespace vornix::session
