#include "VornixCore/session/SessionController.h"

#include "VornixCore/stats/CodecRule.h"

#include "Platform/InputInjector.h"
#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "Platform/ReduceMotion.h"
#include "Platform/SystemInfo.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/account/SharePrivacy.h"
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
#include "VornixCore/media/webcam/WebcamManager.h"
#include "VornixCore/session/CallEndReason.h"
#include "VornixCore/session/RingtonePlayer.h"
#include "VornixCore/session/ServiceAdapters.h"
#include "VornixCore/signaling/WebSocketSignaling.h"
#include "VornixCore/stats/SessionMetrics.h"
#include "VornixCore/stats/VideoQuality.h"

#include <QCoreApplication>

namespace vornix::session {

namespace {

// Until the interface module registers its windows.
class NoWindows final : public CallWindows {
public:
    void showTimeout(const QString&, const std::optional<QString>&) override {}
    void showRejection(const std::optional<QString>&, const QString&, const std::optional<QString>&) override {}
    void showWentOffline(const QString&, const QString&) override {}
    void showConnectionLost(const QString&, const QString&) override {}
    void showPeerLeft(const QString&, const QString&) override {}
    void showCouldNotConnect(const QString&, const QString&) override {}
    void dismissIncomingCall() override {}
    void setBadgeLabel(const QString&) override {}
};

// Until the interface module registers its viewer windows: no window opens.
class NoSharedScreens final : public SharedScreenWindows {
public:
    bool hasViewer(const QString&) const override { return false; }
    void openViewer(const QString& peerId, const QString&, const media::WebRTCClientPtr&,
                    const media::VideoTrackPtr&) override
    {
        VUru::log(QStringLiteral("[Session] no viewer window can be shown for ") + peerId);
    }
    void closeViewer(const QString&, const QString&) override {}
    int openViewerCount() const override { return 0; }
    void showRemoteMuted(const QString&, bool) override {}
    void applyControlPhase(const QString&, callflow::ViewerControlPhase) override {}
};

// The session's own display; the synthetic source in automated runs and when the real capture
// fails, so a share always has a picture. Only a capture that cannot keep this application's
// panels out of the picture is refused.
class DisplayShareSource final : public ShareSource {
public:
    // What every capture of a share is told about the application's own panels.
    struct Panels {
        std::function<std::set<uint32_t>()> protectedWindowIDs;
        std::function<void(const std::set<uint32_t>& keptOut)> filterInstalled;
        std::function<void(const capture::ScreenCaptureManager& manager, const QString& reason)> filterFailed;
    };

    DisplayShareSource(std::shared_ptr<events::SessionEventSink> sink, std::function<void(bool)> onMotion,
                       Panels panels)
        : m_sink(std::move(sink))
        , m_onMotion(std::move(onMotion))
        , m_panels(std::move(panels))
    {
    }

    Started start(std::optional<uint32_t> displayID, capture::ScreenCaptureDelegate& delegate) override
    {
        auto manager = std::make_unique<capture::ScreenCaptureManager>();
        manager->setEventSink(m_sink);
        manager->setOnMotionStateChanged(m_onMotion);
        // The first filter already leaves the panels out that exist now, and what the privacy
        // settings keep out.
        manager->setProtectedWindowIDs(m_panels.protectedWindowIDs());
        manager->setExcludedBundleIDs(account::shareExcludedBundleIDs(platform::UserDefaults::standard()));
        manager->setOnFilterInstalled(m_panels.filterInstalled);
        manager->setOnFilterFailed(
            [failed = m_panels.filterFailed, raw = manager.get()](const QString& reason) { failed(*raw, reason); });
        manager->setDelegate(&delegate);
        Started started;
        const auto& config = events::TestModeConfig::shared();
        if (config.isAutomated() && !config.isRealCapture()) {
            manager->startSyntheticCapture(1280, 720, 30);
            started.synthetic = true;
        } else {
            const auto result = manager->startCapture(displayID, 30, 0);
            if (result.kind == capture::CaptureResult::Kind::failed) {
                if (result.error.code == capture::CaptureError::Code::filterRefused) {
                    manager->detachDelegate();
                    started.refusal = result.error.detail;
                    return started;
                }
                m_sink->log(events::kinds::Error{QStringLiteral("capture"), result.error.errorDescription()});
                manager->startSyntheticCapture(1280, 720, 30);
                m_sink->log(events::kinds::Warning{QStringLiteral("capture"),
                                                   QStringLiteral("Fell back to synthetic capture")});
                started.synthetic = true;
            }
        }
        started.control = std::make_unique<ManagerCaptureControl>(std::move(manager));
        return started;
    }

private:
    std::shared_ptr<events::SessionEventSink> m_sink;
    std::function<void(bool)> m_onMotion;
    Panels m_panels;
};

// Until the interface module registers its viewer windows: the connection-lost panel is the call's.
class CallPanelsOnly final : public ConnectionWindows {
public:
    explicit CallPanelsOnly(CallWindows& windows) : m_windows(windows) {}
    void showConnectionLost(const QString& name, const QString& friendId) override
    {
        m_windows.showConnectionLost(name, friendId);
    }
    void showPeerUnreachable(const QString& name, const QString& friendId) override
    {
        m_windows.showPeerUnreachable(name, friendId);
    }

private:
    CallWindows& m_windows;
};

// Until the interface module registers its consent cards: none is shown.
class NoConsent final : public ControlConsent {
public:
    void present(const collaboration::ControlConsentTicket& ticket, const QString&, const QStringList&) override
    {
        VUru::log(QStringLiteral("[Session] no consent card can be shown for ") + ticket.peerId);
    }
    bool removeModel(const QString&) override { return false; }
    void dismissAll() override {}
};

// Until the interface module registers its viewer windows: phases change, nothing is shown.
class NoViewerWindows final : public ViewerControlWindows {
public:
    bool hasViewer(const QString&) const override { return false; }
    void applyControlPhase(const QString&, callflow::ViewerControlPhase) override {}
    void showNotice(const QString&, const QString&, double) override {}
};

template <class T, class Own>
T& pick(T* given, std::unique_ptr<Own>& own)
{
    return given ? *given : *own;
}

} // namespace

SessionController::SessionController(Dependencies deps)
    : m_ownAccount(deps.account ? nullptr : std::make_unique<VornixAPIAccount>(api::VornixAPI::shared()))
    , m_ownWindows(deps.windows ? nullptr : std::make_unique<NoWindows>())
    , m_ownUploader(deps.metricsUploader ? nullptr
                                         : std::make_unique<VornixAPIMetricsUploader>(api::VornixAPI::shared()))
    , m_deps(std::move(deps))
    , m_clock(m_deps.clock ? *m_deps.clock : platform::Clock::system())
    , m_center(m_deps.center ? *m_deps.center : platform::NotificationCenter::defaultCenter())
    , m_account(pick(m_deps.account, m_ownAccount))
    , m_ringtone(m_deps.ringtone ? *m_deps.ringtone : RingtonePlayer::shared())
    , m_windows(pick(m_deps.windows, m_ownWindows))
    , m_callFlow(m_clock)
    , m_presence(m_account.currentUserId().value_or(QString()), m_center)
    , m_diagLog(InputDiagLog::defaultPath(), m_clock)
{
    if (!m_deps.eventSink) {
        m_deps.eventSink = events::SessionEventLogger::sharedSink();
    }
    const auto automation = m_deps.automation.value_or(CallDesk::Automation::from(events::TestModeConfig::shared()));
    if (!m_deps.displaySleep) {
        m_ownDisplaySleep = std::make_unique<platform::ScreenSaverInhibitor>();
    }
    m_displaySleep = std::make_unique<DisplaySleepHold>(pick(m_deps.displaySleep, m_ownDisplaySleep));

    if (m_deps.negotiation) {
        m_negotiation = m_deps.negotiation;
    } else {
        m_rack = std::make_unique<PeerRack>(m_callFlow, *m_peerStore, m_account, m_deps.eventSink, m_edgeLedger,
                                            peerRackParts(), m_clock);
        m_negotiation = m_rack.get();
    }
    m_callFlow.setMembership(m_peerStore);
    m_callFlow.setIsMultiPeerEnabled([this] {
        const auto user = m_account.currentUser();
        return user ? user->multiPeerEnabled : true;
    });

    // Parts hold this controller; it owns every collaborator, so none outlives it.
    CallDesk::Parts deskParts;
    deskParts.signaling = [this] { return signaling(); };
    deskParts.callConnected = [this] {
        m_statsLog->start();
        m_autoWebcam->callConnected();
        m_firstCall->celebrateFirstCallIfNeeded();
    };
    deskParts.announceMeetingReady = [this](const QString& sessionId) { meetingReady().announce(sessionId); };
    deskParts.callIdle = [this] {
        m_autoWebcam->callIdle();
        if (m_meetingReady) {
            m_meetingReady->cancel();
        }
        if (m_knocks) {
            m_knocks->callBecameIdle();
        }
    };
    m_desk = std::make_shared<CallDesk>(
        m_callFlow, *m_peerStore, m_presence, m_account, m_missedCallTracker, m_ringtone, m_windows, *m_negotiation,
        automation,
        [this](const QString& reason, const std::optional<QString>& departing) { endSession(reason, departing); },
        std::move(deskParts), m_clock, m_center);
    SignalingClientFactory factory = m_deps.makeSignalingClient;
    if (!factory) {
        factory = [this](const QString& cableURL) { return makeWebSocketClient(cableURL); };
    }
    ServerConnection::Parts serverParts;
    serverParts.stopCall = [this](const QString& reason) {
        const auto& state = m_callFlow.callState();
        if (state.isRinging()) {
            rejectIncomingCall(std::nullopt);
        } else if (state.isInviting() || state.isActive()) {
            endSession(reason, std::nullopt);
        }
    };
    serverParts.friendsRefreshed = [this] {
        prefetchAvatars();
        m_desk->initAutoTestIfNeeded();
    };
    m_server = std::make_unique<ServerConnection>(m_account, m_presence, m_callFlow, m_desk, std::move(factory),
                                                  std::move(serverParts), m_clock, m_center);
    m_server->setSessionLogger(m_deps.sessionLogger);
    m_router = std::make_unique<SignalRouter>(m_callFlow, *m_peerStore, m_presence, *m_negotiation, m_ringtone,
                                              m_windows, m_clock, m_center);
    // No screen share or camera runs in this build's calls yet, so the mode is always viewing.
    m_statsLog = std::make_unique<CallStatsLog>(
        *m_peerStore, m_callFlow, [] { return QStringLiteral("viewing"); }, m_clock);

    PresenceWatch::Parts presenceParts;
    presenceParts.endSession = [this](const QString& reason) { endSession(reason, std::nullopt); };
    presenceParts.refreshFriends = [this] { m_server->refreshFriendsList(); };
    presenceParts.contactName = [this](const QString& id) { return m_router->contactName(id); };
    m_presenceWatch = std::make_unique<PresenceWatch>(m_callFlow, *m_peerStore, m_presence, m_ringtone, m_windows,
                                                      std::move(presenceParts), m_clock);

    if (m_deps.knockQueue) {
        m_knocks = std::make_unique<KnockDesk>(m_callFlow, *m_deps.knockQueue);
        SignalRouter::KnockHandlers knockHandlers;
        knockHandlers.roomKnock = [this](const signaling::RoomKnockPayload& p) { m_knocks->handleRoomKnock(p); };
        knockHandlers.roomKnockResolved = [this](const signaling::RoomKnockResolvedPayload& p) {
            m_knocks->handleRoomKnockResolved(p);
        };
        knockHandlers.knockError = [this](const signaling::ErrorPayload& p) { m_knocks->handleKnockError(p); };
        m_router->setKnockHandlers(std::move(knockHandlers));
    }
    if (!m_deps.controlConsent) {
        m_ownConsent = std::make_unique<NoConsent>();
    }
    if (!m_deps.viewerWindows) {
        m_ownViewerWindows = std::make_unique<NoViewerWindows>();
    }
    m_accessibility =
        std::make_unique<RemoteControlAccessibility>(accessibilityEvents(), m_deps.accessibility, m_clock);
    m_pointer = std::make_unique<RemotePointerDesk>(
        *m_peerStore, m_deps.hostOverlays,
        RemotePointerDesk::Parts{.primaryPeerId = [this] { return m_callFlow.primaryPeerId(); },
                                 .contactName = [this](const QString& id) { return m_router->contactName(id); }},
        m_clock);
    wireRemoteControl();
    wireRoom();
    {
        InCallActions::Parts parts;
        parts.callLinkCreator = m_deps.callLinkCreator;
        if (!parts.callLinkCreator) {
            parts.callLinkCreator = [] { return api::VornixAPI::shared().createCallLink(); };
        }
        parts.pasteboardWriter = m_deps.pasteboardWriter;
        if (!parts.pasteboardWriter) {
            parts.pasteboardWriter = [](const QString& text) {
                if (auto clipboard = platform::systemClipboard()) {
                    clipboard->write(text, std::nullopt);
                }
            };
        }
        parts.isHosting = [this] { return isSharing(); };
        parts.maskHiddenCount = [this] { return m_deps.appMask ? int(m_deps.appMask->hiddenBundleIDs().size()) : 0; };
        parts.redrawInk = [this] {
            if (auto* overlays = m_deps.hostOverlays) {
                overlays->redrawInk();
            }
        };
        m_actions = std::make_unique<InCallActions>(m_callFlow, *m_peerStore, m_account, m_deps.eventSink, m_latency,
                                                    m_center, std::move(parts));
    }
    m_clipboard = std::make_unique<collaboration::ClipboardExchange>(
        std::make_shared<collaboration::ClipboardSync>(m_deps.clipboard ? m_deps.clipboard
                                                                        : std::shared_ptr(platform::systemClipboard())),
        *m_peerStore, m_deps.eventSink,
        collaboration::ClipboardExchange::Parts{
            .isSharing = [this] { return isSharing(); },
            .markFeature = [this](int bit) { markFeature(bit); },
            .mayLogNotControlling =
                [this](const QString& peerId) { return notControllingLog().shouldLog(peerId, m_clock.wallNow()); }},
        m_clock);
    wireTeardown();
    if (!m_deps.connectionWindows) {
        m_ownConnectionWindows = std::make_unique<CallPanelsOnly>(m_windows);
    }
    if (!m_deps.crashNotes) {
        m_ownCrashNotes = std::make_unique<ReporterCrashNotes>();
    }
    wireConnectionEvents();
    wireChannelRouter();
    if (!m_deps.shareSource) {
        DisplayShareSource::Panels panels;
        panels.protectedWindowIDs = [this] { return m_share->protectedWindowIDs(); };
        panels.filterInstalled = [this](const std::set<uint32_t>& keptOut) {
            if (m_panelProtection.filterInstalled) {
                m_panelProtection.filterInstalled(keptOut);
            }
        };
        panels.filterFailed = [this](const capture::ScreenCaptureManager& manager, const QString& reason) {
            // Only the share's current capture speaks for it; a stopped one has nothing to stop.
            auto* current = dynamic_cast<ManagerCaptureControl*>(m_share->capture());
            if (!current || &current->manager() != &manager) {
                return;
            }
            VUru::log(QStringLiteral("[E2E] captureProtectionFailed reason=") + reason);
            stopScreenShareForPrivacy(reason);
        };
        m_ownShareSource = std::make_unique<DisplayShareSource>(
            m_deps.eventSink, [this](bool inMotion) { m_hostShare->motionStateChanged(inMotion); }, std::move(panels));
    }
    wireHostShare();
    if (!m_deps.sharedScreenWindows) {
        m_ownSharedScreens = std::make_unique<NoSharedScreens>();
    }
    {
        ViewerShareStatus::Parts parts;
        parts.contactName = [this](const QString& id) { return m_router->contactName(id); };
        parts.playSystemSound = [this](const QString& name, double volume) { m_ringtone.playOneShot(name, volume); };
        parts.post = [this](const QString& name) { m_center.post(name); };
        m_viewerShare = std::make_unique<ViewerShareStatus>(
            *m_peerStore, m_deps.sharedScreenWindows ? *m_deps.sharedScreenWindows : *m_ownSharedScreens,
            *m_displaySleep, std::move(parts));
    }
    m_soloPreview = std::make_unique<SoloPreview>(
        *m_peerStore,
        [this](const media::VideoTrackPtr& track, const media::WebRTCClientPtr& client, std::function<void()> closed) {
            return pick(m_deps.sharedScreenWindows, m_ownSharedScreens).openPreview(track, client, std::move(closed));
        },
        *m_displaySleep, SoloPreview::Parts{.isSoloSharing = [this] { return m_isSoloSharing; }});
    {
        InkDesk::Parts parts;
        parts.hostInkManager = [this] { return &m_hostInkManager; };
        parts.viewerInk = [this](const QString& owner) {
            return pick(m_deps.sharedScreenWindows, m_ownSharedScreens).viewerInk(owner);
        };
        parts.showClick = [this](const QString& owner, const collaboration::ClickMessage& click) {
            pick(m_deps.sharedScreenWindows, m_ownSharedScreens).showClick(owner, click);
        };
        parts.myId = [this] { return m_account.currentUserId(); };
        parts.isHosting = [this] { return isSharing(); };
        m_inkDesk = std::make_unique<InkDesk>(*m_peerStore, std::move(parts));
    }
    wireWebcam(automation.autoWebcamDelay);
    if (m_rack) {
        m_clientEvents = makeClientEvents();
        m_rack->setClientDelegate(m_clientEvents);
    }
    if (m_deps.registerObservers) {
        registerObservers();
    }
}

void SessionController::prefetchAvatars()
{
    if (!m_avatarPrefetch) {
        return;
    }
    QList<QUrl> urls;
    for (const auto& f : m_presence.allFriends()) {
        if (f.avatarURL) {
            urls.push_back(*f.avatarURL);
        }
    }
    if (const auto me = m_account.currentUser(); me && me->avatarURL) {
        urls.push_back(*me->avatarURL);
    }
    m_avatarPrefetch(urls);
}

SessionController::~SessionController()
{
    // The call flow must not call into the desk or the signalling client while they go.
    m_callFlow.setDelegate({});
    m_callFlow.setSignaling({});
    // The share lets go of the capture it steers, so it goes first; then what is left of a call.
    m_hostShare.reset();
    endCall();
    releaseWebcam();
}

namespace {
struct SharedInterface {
    CallWindows* windows = nullptr;
    KnockQueue* knockQueue = nullptr;
    ControlConsent* controlConsent = nullptr;
    SharedScreenWindows* sharedScreens = nullptr;
    ViewerControlWindows* viewerWindows = nullptr;
    ConnectionWindows* connectionWindows = nullptr;
    HostOverlays* hostOverlays = nullptr;
    HostNotices* hostNotices = nullptr;
    std::shared_ptr<transfer::TossletViewFactory> tossletViews;
    transfer::TossletRouter::ViewerLookup viewerTransfers;
    FirstCallCelebration* firstCallCelebration = nullptr;
    WebcamPanelFactory webcamPanels;
    std::function<void(const RatingContext&)> showRatingPanel;
    std::function<void(const PermissionModelPtr&)> presentPermissionPrompt;
    std::function<void()> dismissPermissionPrompt;
};
SharedInterface& sharedInterface()
{
    static SharedInterface parts;
    return parts;
}
} // namespace

void SessionController::provideSharedInterface(CallWindows* windows, KnockQueue* knockQueue)
{
    sharedInterface().windows = windows;
    sharedInterface().knockQueue = knockQueue;
}

void SessionController::provideConsentCards(ControlConsent* consent)
{
    sharedInterface().controlConsent = consent;
}

void SessionController::provideViewerWindows(SharedScreenWindows* screens, ViewerControlWindows* control,
                                             ConnectionWindows* connection)
{
    sharedInterface().sharedScreens = screens;
    sharedInterface().viewerWindows = control;
    sharedInterface().connectionWindows = connection;
}

void SessionController::provideHostOverlays(HostOverlays* overlays, HostNotices* notices)
{
    sharedInterface().hostOverlays = overlays;
    sharedInterface().hostNotices = notices;
}

void SessionController::provideFirstCallCelebration(FirstCallCelebration* celebration)
{
    sharedInterface().firstCallCelebration = celebration;
}

void SessionController::provideTransfers(std::shared_ptr<transfer::TossletViewFactory> hostViews,
                                         transfer::TossletRouter::ViewerLookup viewerTransfers)
{
    sharedInterface().tossletViews = std::move(hostViews);
    sharedInterface().viewerTransfers = std::move(viewerTransfers);
}

void SessionController::provideWebcamPanels(WebcamPanelFactory factory)
{
    sharedInterface().webcamPanels = std::move(factory);
}

void SessionController::provideAccessibilityPrompt(std::function<void(const PermissionModelPtr&)> present,
                                                   std::function<void()> dismiss)
{
    sharedInterface().presentPermissionPrompt = std::move(present);
    sharedInterface().dismissPermissionPrompt = std::move(dismiss);
}

void SessionController::provideRatingPanel(std::function<void(const RatingContext&)> show)
{
    sharedInterface().showRatingPanel = std::move(show);
}

SessionController::Dependencies SessionController::interfaceDependencies()
{
    Dependencies deps;
    deps.sessionLogger = &events::SessionEventLogger::shared();
    deps.registerObservers = true;
    deps.windows = sharedInterface().windows;
    deps.knockQueue = sharedInterface().knockQueue;
    deps.controlConsent = sharedInterface().controlConsent;
    deps.hostOverlays = sharedInterface().hostOverlays;
    deps.hostNotices = sharedInterface().hostNotices;
    // The process's hidden applications, kept for the process like the controller.
    static auto* mask =
        new capture::AppMask(platform::UserDefaults::standard(), platform::Clock::system(),
                             capture::AppMask::systemSources(), platform::NotificationCenter::defaultCenter());
    deps.appMask = mask;
    deps.sharedScreenWindows = sharedInterface().sharedScreens;
    deps.viewerWindows = sharedInterface().viewerWindows;
    deps.connectionWindows = sharedInterface().connectionWindows;
    deps.tossletViews = sharedInterface().tossletViews;
    deps.viewerTransfers = sharedInterface().viewerTransfers;
    deps.firstCallCelebration = sharedInterface().firstCallCelebration;
    deps.reduceMotion = [] { return platform::ReduceMotion::isOn(); };
    deps.webcamPanels = sharedInterface().webcamPanels;
    deps.showRatingPanel = sharedInterface().showRatingPanel;
    deps.accessibility.presentPrompt = sharedInterface().presentPermissionPrompt;
    deps.accessibility.dismissPrompt = sharedInterface().dismissPermissionPrompt;
    return deps;
}

QStringList SessionController::missingInterfaceParts(const Dependencies& deps)
{
    QStringList missing;
    const auto need = [&missing](bool present, const char* name) {
        if (!present) {
            missing << QString::fromLatin1(name);
        }
    };
    need(deps.windows, "windows");
    need(deps.knockQueue, "knockQueue");
    need(deps.controlConsent, "controlConsent");
    need(deps.hostOverlays, "hostOverlays");
    need(deps.hostNotices, "hostNotices");
    need(deps.appMask, "appMask");
    need(deps.sharedScreenWindows, "sharedScreenWindows");
    need(deps.viewerWindows, "viewerWindows");
    need(deps.connectionWindows, "connectionWindows");
    need(deps.tossletViews != nullptr, "tossletViews");
    need(bool(deps.viewerTransfers), "viewerTransfers");
    need(deps.firstCallCelebration, "firstCallCelebration");
    need(bool(deps.webcamPanels), "webcamPanels");
    need(bool(deps.showRatingPanel), "showRatingPanel");
    need(deps.sessionLogger, "sessionLogger");
    need(bool(deps.accessibility.presentPrompt) && bool(deps.accessibility.dismissPrompt), "accessibilityPrompt");
    return missing;
}

SessionController& SessionController::shared()
{
    static SessionController* controller = [] {
        // Finished call logs go to the account service (when the account allows it); the client
        // lives for the process, so the logger only borrows it.
        events::SessionEventLogger::shared().setUploader(
            std::shared_ptr<events::SessionLogUploader>(std::shared_ptr<void>(), &api::VornixAPI::shared()));
        // Clipboard frames of every peer connection are read as envelopes for this controller.
        collaboration::ClipboardChannel::install();
        auto* made = new SessionController(interfaceDependencies()); // lives for the process
        if (QCoreApplication::instance() != nullptr) {
            qAddPostRoutine([] { shared().releaseWebcam(); });
        }
        return made;
    }();
    return *controller;
}

void SessionController::hopToMain(std::function<void()> fn)
{
    platform::MainQueue::runOrPost(std::move(fn));
}

void SessionController::registerObservers()
{
    m_observers.emplace_back(
        vornixSystemWillSleep,
        [this](const platform::Notification&) {
            cancelRestoreLoop();
            handleSystemSleep();
        },
        m_center);
    m_observers.emplace_back(
        vornixSystemDidWake,
        [this](const platform::Notification&) {
            platform::Log::print(QStringLiteral("[Session] System woke — reconnecting"));
            // The network may not be back yet: the loop keeps trying where one attempt would give up.
            if (m_restoreLoop.start)
                m_restoreLoop.start();
            else
                restoreSession();
        },
        m_center);
}

std::unique_ptr<SignalingClient> SessionController::makeWebSocketClient(const QString& cableURL)
{
    // Deleted on a later turn: a client may be dropped from inside its own callback.
    std::shared_ptr<signaling::WebSocketSignaling> client(
        new signaling::WebSocketSignaling(cableURL, api::VornixAPI::userAgent(), m_deps.eventSink,
                                          m_deps.signalingClock ? *m_deps.signalingClock : m_clock),
        [](signaling::WebSocketSignaling* c) { c->deleteLater(); });
    return std::make_unique<WebSocketSignalingClient>(std::move(client), this);
}

signaling::SignalingProtocol* SessionController::signaling() const
{
    auto* client = m_server->signaling();
    return client ? &client->protocol() : nullptr;
}

// MARK: ending a call

QString SessionController::endReasonToLog(const QString& reason, const std::optional<QString>& departingPeerId) const
{
    std::vector<CallEndReason::Peer> peers;
    for (const auto& s : m_peerStore->all()) {
        peers.push_back(CallEndReason::Peer{s->peerId().rawValue, s->iceDisconnected, s->iceDisconnectedAt});
    }
    return CallEndReason::endReasonToLog(reason, departingPeerId, peers, m_clock.wallNow());
}

// MARK: knocks

bool SessionController::sendAnswerKnock(const QString& joinRequestId, bool admit)
{
    auto* s = signaling();
    return s ? s->sendAnswerKnock(joinRequestId, admit) : false;
}

qint64 SessionController::signalingConnectionGeneration() const
{
    auto* s = signaling();
    return s ? s->connectionGeneration() : 0;
}

// MARK: state the windows read

std::set<QString> SessionController::currentCallPeerIds() const
{
    if (m_isSoloSharing) {
        return {};
    }
    const auto& state = m_callFlow.callState();
    switch (state.kind()) {
    case callflow::CallState::Kind::inviting:
    case callflow::CallState::Kind::ringing: return {state.peerId()};
    case callflow::CallState::Kind::connecting:
        return m_callFlow.primaryPeerId() ? std::set<QString>{*m_callFlow.primaryPeerId()} : std::set<QString>{};
    case callflow::CallState::Kind::connected: {
        std::set<QString> ids;
        for (const auto& id : m_peerStore->peerIds()) {
            ids.insert(id);
        }
        if (m_callFlow.primaryPeerId()) {
            ids.insert(*m_callFlow.primaryPeerId());
        }
        return ids;
    }
    case callflow::CallState::Kind::idle:
    case callflow::CallState::Kind::ended: return {};
    }
    return {};
}

std::optional<QDateTime> SessionController::callConnectedAt() const
{
    std::vector<std::optional<QDateTime>> dates;
    for (const auto& s : m_peerStore->all()) {
        dates.push_back(s->client()->metrics().connectedAt);
    }
    return callflow::CallAggregates::connectedAt(dates);
}

std::optional<QString> SessionController::peerIdForClient(const media::WebRTCClientProtocol& client) const
{
    const QString id = client.peerId().rawValue;
    if (id.isEmpty()) {
        return std::nullopt;
    }
    const auto session = m_peerStore->session(id);
    return session && session->client().get() == &client ? std::optional<QString>(id) : std::nullopt;
}

bool SessionController::isPrivateIP(const QString& address)
{
    std::vector<int> numbers;
    for (const auto& piece : address.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = piece.toInt(&ok, 10);
        if (ok) {
            numbers.push_back(n);
        }
    }
    if (numbers.size() != 4) {
        return false;
    }
    if (numbers[0] == 10) {
        return true;
    }
    if (numbers[0] == 172) {
        return numbers[1] >= 16 && numbers[1] <= 31;
    }
    return numbers[0] == 192 && numbers[1] == 168;
}

// MARK: peer clients

media::WebRTCClientPtr SessionController::makePeerClient(const QString& peerId, bool isHost,
                                                         callflow::PeerClientKind remoteClient)
{
    auto client = media::WebRTCClientFactory::make();
    if (!client) {
        return nullptr;
    }
    beginCall(); // every peer connection belongs to the running call
    client->setPeerId(callflow::PeerID(peerId));
    client->setRemoteClient(remoteClient);
    client->setEventSink(std::make_shared<events::PeerScopedEventSink>(m_deps.eventSink, peerId));
    client->setQualityModeValue(stats::VideoQualityMode::sharp);
    client->setPreferredCodecValue(stats::codecForNewClients());
    client->metrics().callRole = isHost ? QStringLiteral("host") : QStringLiteral("viewer");
    return client;
}

CallContext& SessionController::beginCall()
{
    if (!m_call) {
        m_call = std::make_unique<CallContext>(++m_callGeneration, *m_share, m_deps.appMask, m_latency, m_clock);
    }
    return *m_call;
}

void SessionController::endCall()
{
    if (!m_call) {
        return;
    }
    // Nothing may point into the call's injector once it goes.
    m_pointer->shareStopped();
    m_control->inputPath().setSimulator(nullptr);
    m_call.reset();
}

void SessionController::broadcastLatencyData(const QByteArray& data)
{
    for (const auto& s : m_peerStore->all()) {
        s->client()->sendLatencyData(data);
    }
}

// MARK: WebSocketSignalingDelegate

void SessionController::signalingDidReceiveMessage(signaling::WebSocketSignaling&, const signaling::WireDict& message)
{
    m_router->receive(message);
}

void SessionController::signalingDidChangeState(signaling::WebSocketSignaling&, bool subscribed)
{
    subscriptionChanged(subscribed);
}

void SessionController::subscriptionChanged(bool subscribed)
{
    if (subscribed && m_meetingReady) {
        m_meetingReady->signalingDidSubscribe();
    }
    if (subscribed)
        cancelRestoreLoop(); // connected: a restore still waiting would only connect again
    m_server->subscriptionChanged(subscribed);
}

MeetingReadyAnnouncer& SessionController::meetingReady()
{
    if (!m_meetingReady) {
        // Owned by the controller, so the hooks never outlive it.
        m_meetingReady = std::make_unique<MeetingReadyAnnouncer>(
            [this] {
                auto* s = signaling();
                return s && s->isSubscribed();
            },
            [this](const QString& sessionId) {
                if (auto* s = signaling()) {
                    s->sendMeetingReady(sessionId);
                }
            });
    }
    return *m_meetingReady;
}

void SessionController::signalingDidReceivePresence(signaling::WebSocketSignaling&,
                                                    const QList<signaling::PresenceUser>& users)
{
    m_presenceWatch->handlePresence(users);
}

void SessionController::signalingDidReceiveContactsUpdated(signaling::WebSocketSignaling&)
{
    m_presenceWatch->contactsUpdated();
}

} // namespace vornix::session
