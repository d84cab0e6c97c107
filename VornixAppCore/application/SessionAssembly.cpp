/*
 * Builds the application's session controller and owns the parts it borrows. assemble() gathers
 * the outside world and makes one assembly for the process; its constructor makes the platform
 * parts and then the roles object, whose own constructor calls back into makeInterface(). There
 * the windows are made over the roles, then the parts that need the windows, and dependencies()
 * hands everything to the new controller. Each step uses what the one before it made, so the order
 * has to hold. For the camera, pasteboard writing, motion setting and rating panel the assembly
 * itself is the dependency.
 */
#include "VornixAppCore/application/SessionAssembly.h"

#include "Platform/Log.h"
#include "Platform/ReduceMotion.h"
#include "Platform/ScreenCast.h"
#include "Platform/UserDefaults.h"
#include "VornixAppCore/application/SessionWindows.h"
#include "VornixAppCore/calls/CallAlerts.h"
#include "VornixAppCore/collaboration/RemoteControlPermissionPanel.h"
#include "VornixAppCore/feedback/PostCallRatingPanel.h"
#include "VornixAppCore/overlays/HostOverlayManager.h"
#include "VornixAppCore/privacy/CaptureExclusion.h"
#include "VornixAppCore/sharing/HostSharing.h"
#include "VornixAppCore/sharing/ShareScopeSheet.h"
#include "VornixAppCore/shell/BuildVariant.h"
#include "VornixAppCore/transfer/TossletQtViews.h"
#include "VornixAppCore/viewer/ViewerWindows.h"
#include "VornixAppCore/webcam/WebcamPanels.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/avatars/AvatarSource.h"
#include "VornixCore/callflow/AccountLinks.h"
#include "VornixCore/capture/mask/AppMask.h"
#include "VornixCore/capture/mask/DesktopIconManager.h"
#include "VornixCore/capture/mask/RunningHiddenApps.h"
#include "VornixCore/collaboration/ClipboardChannel.h"
#include "VornixCore/events/SessionEventLogger.h"
#include "VornixCore/events/TestModeConfig.h"
#include "VornixCore/media/webcam/WebcamManager.h"
#include "VornixCore/session/DisplayShareSource.h"
#include "VornixCore/session/RingtonePlayer.h"
#include "VornixCore/session/ServiceAdapters.h"

#include <QCoreApplication>

#include <stdexcept>

namespace vornix::application {

namespace {

// Automated runs on a machine without a camera (CI, Xvfb) film a test pattern instead.
std::shared_ptr<media::CameraBackend> processCameraBackend()
{
    // Outside automated runs no backend is picked here, and camera() passes the null on to the
    // webcam manager.
    if (!events::TestModeConfig::shared().isAutomated()) {
        return nullptr;
    }
    auto cameras = std::make_shared<media::V4L2CameraBackend>();
    // A real camera wins even in an automated run. The list is read once, when the backend is
    // made, so a camera plugged in later does not replace the test pattern.
    if (!cameras->availableCameras().empty()) {
        return cameras;
    }
    return std::make_shared<media::TestPatternCameraBackend>(1);
}

// The account service's invitation links.
class ServiceCallLinks final : public session::CallLinkMaker {
public:
    explicit ServiceCallLinks(api::VornixAPI& api) : m_api(api) {}
    QCoro::Task<session::CallLinkResult> createCallLink() override { return m_api.createCallLink(); }

private:
    api::VornixAPI& m_api;
};

// Narrows the avatar source to the one prefetch call the controller needs. It holds a reference,
// so the source has to outlive it.
class CachedAvatars final : public session::AvatarPrefetch {
public:
    explicit CachedAvatars(avatars::AvatarSource& avatars) : m_avatars(avatars) {}
    void prefetch(const QList<QUrl>& urls) override { m_avatars.prefetch(urls); }

private:
    avatars::AvatarSource& m_avatars;
};

} // namespace

// The service adapters are function statics, made on the first call and never deleted. A second
// call with another `api` or `avatars` would still get the adapters over the first ones, while
// `restoreLoop` is taken anew each time.
SessionAssembly::OutsideWorld SessionAssembly::applicationWorld(api::VornixAPI& api, session::RestoreLoop& restoreLoop,
                                                                avatars::AvatarSource& avatars)
{
    // The service's clients live for the process, like the controller that uses them.
    static auto* account = new session::VornixAPIAccount(api);
    static auto* uploader = new session::VornixAPIMetricsUploader(api);
    static auto* logs = new session::EventLoggerSessionLogs(events::SessionEventLogger::shared());
    static auto* callLinks = new ServiceCallLinks(api);
    static auto* avatarCache = new CachedAvatars(avatars);
    static auto* firstCall = new callflow::AccountFirstCallClaim(api);
    static auto* signalingClients =
        new session::WebSocketSignalingClients(events::SessionEventLogger::sharedSink(), platform::Clock::system());
    OutsideWorld world;
    world.account = account;
    world.metricsUploader = uploader;
    world.eventSink = events::SessionEventLogger::sharedSink();
    world.sessionLogs = logs;
    world.makeSignalingClient = signalingClients;
    world.clock = &platform::Clock::system();
    world.signalingClock = &platform::Clock::system();
    world.center = &platform::NotificationCenter::defaultCenter();
    world.automation = session::CallDesk::Automation::from(events::TestModeConfig::shared());
    world.registerObservers = true;
    world.callLinkCreator = callLinks;
    world.firstCallClaim = firstCall;
    world.restoreLoop = &restoreLoop;
    world.avatars = avatarCache;
    return world;
}

// The platform parts are made before the roles because makeInterface(), which runs inside the last
// statement, dereferences the scope sheet and the hidden-apps object, and dependencies() takes
// plain pointers to several others. Made later, they would still be null at that point.
SessionAssembly::SessionAssembly(OutsideWorld world, api::VornixAPI& api, avatars::AvatarSource& avatars,
                                 bool alertAtLaunch)
    : m_world(std::move(world))
    , m_api(api)
    , m_avatars(avatars)
    , m_alertAtLaunch(alertAtLaunch)
{
    m_appMask = std::make_unique<capture::AppMask>(platform::UserDefaults::standard(), platform::Clock::system(),
                                                   capture::AppMask::systemSources(),
                                                   platform::NotificationCenter::defaultCenter());
    m_displaySleep = std::make_unique<platform::ScreenSaverInhibitor>();
    m_crashNotes = std::make_unique<session::ReporterCrashNotes>();
    m_hiddenAppsRunning = std::make_unique<capture::SystemHiddenAppsRunning>(platform::UserDefaults::standard());
    m_shareScopeSheet = std::make_unique<sharing::ShareScopeSheet>();
    m_tossletViews =
        std::make_shared<transfer::TossletQtViews>(avatars, transfer::TossletQtViews::Placement::hostTopRight);
    // Checked here because the next statement dereferences the account to pass it as a reference,
    // before the controller could notice that it is missing.
    if (!m_world.account) {
        throw std::invalid_argument("account");
    }
    // makeInterface() runs before m_roles is assigned, so nothing called from it may use roles()
    // or controller(); it works with the reference it is given.
    m_roles = std::make_unique<ControllerRoles>(static_cast<InterfaceMaker&>(*this), *m_world.account);
}

session::SessionController::Dependencies SessionAssembly::makeInterface(ControllerRoles& roles)
{
    // The process's resources the interface's parts are handed.
    const bool automated = events::TestModeConfig::shared().isAutomated();
    // First of the three, because the share source below takes the windows' exclusion. The roles
    // have no controller yet, so the windows may keep the reference but not call through it while
    // being made.
    m_windows = std::make_unique<SessionWindows>(
        roles, SessionWindows::Process{.api = m_api,
                                       .sounds = session::RingtonePlayer::shared(),
                                       .avatars = m_avatars,
                                       .desktopIcons = capture::DesktopIconManager::shared(),
                                       .eventSink = m_world.eventSink,
                                       .appName = shell::DevBuild::appDisplayName(),
                                       .automated = automated,
                                       .alertAtLaunch = m_alertAtLaunch});
    // The share keeps out what the exclusion protects.
    m_shareSource = std::make_unique<session::DisplayShareSource>(
        m_world.eventSink, m_windows->exclusion(), platform::systemScreenCast(), platform::UserDefaults::standard(),
        *m_shareScopeSheet, *m_hiddenAppsRunning);
    // Made before the return because dependencies() takes its address; otherwise the controller
    // would be handed a null.
    m_webcamPanels = std::make_unique<webcam::WebcamPanels>(roles, m_avatars, automated);
    return dependencies();
}

// Defined here, where the types the header only declares are complete, as the unique_ptr members
// need in order to delete them.
SessionAssembly::~SessionAssembly() = default;

// Nothing is made until the first request; later requests get the same manager.
media::WebcamManager& SessionAssembly::camera()
{
    if (!m_webcam) {
        m_webcam = std::make_unique<media::WebcamManager>(processCameraBackend());
    }
    return *m_webcam;
}

void SessionAssembly::writeText(const QString& text)
{
    // Without a system clipboard the text is dropped silently.
    if (auto clipboard = platform::systemClipboard()) {
        clipboard->write(text, std::nullopt);
    }
}

bool SessionAssembly::reduceMotion() const
{
    return platform::ReduceMotion::isOn();
}

void SessionAssembly::showRatingPanel(const session::RatingContext& call)
{
    // The panel is looked up at each showing, which is why the controller gets this object rather
    // than the panel.
    m_windows->ratingPanel().present(call);
}

// Needs makeInterface() to have made the windows, the share source and the webcam panels, since
// m_windows is dereferenced here. Most entries are plain pointers into this assembly or its world
// and carry no ownership, so whatever is built from them has to go first.
session::SessionController::Dependencies SessionAssembly::dependencies()
{
    session::SessionController::Dependencies deps;
    // The outside world.
    deps.account = m_world.account;
    deps.metricsUploader = m_world.metricsUploader;
    deps.eventSink = m_world.eventSink;
    deps.sessionLogs = m_world.sessionLogs;
    deps.makeSignalingClient = m_world.makeSignalingClient;
    deps.clock = m_world.clock;
    deps.signalingClock = m_world.signalingClock;
    deps.center = m_world.center;
    deps.automation = m_world.automation;
    deps.registerObservers = m_world.registerObservers;
    // Set here rather than read from m_world, so choosing another negotiation means changing the
    // returned value before it goes to build().
    deps.negotiation = session::SessionController::Dependencies::OwnPeerRack{};
    deps.restoreLoop = m_world.restoreLoop;
    deps.avatars = m_world.avatars;
    deps.callLinkCreator = m_world.callLinkCreator;
    deps.firstCallClaim = m_world.firstCallClaim;

    // The platform.
    deps.reduceMotion = this;
    deps.pasteboardWriter = this;
    deps.ringtone = &session::RingtonePlayer::shared();
    deps.clipboard = platform::systemClipboard();
    // Handing over this object instead of a manager keeps the camera unmade until the controller
    // calls camera().
    deps.webcam = this;
    deps.displaySleep = m_displaySleep.get();
    deps.shareSource = m_shareSource.get();
    deps.appMask = m_appMask.get();
    deps.crashNotes = m_crashNotes.get();
    deps.injectionTrust = &m_injectionTrust;

    // The interface module.
    auto& alerts = m_windows->callAlerts();
    // The call alerts also own the knock queue and the celebration handed over next, so all three
    // entries come from one object.
    deps.windows = &alerts;
    deps.knockQueue = &alerts.knockQueue();
    deps.firstCallCelebration = &alerts.firstCallCelebration();
    auto& viewers = m_windows->viewers();
    // One object answers all four viewer entries, so they work on the same set of viewer windows.
    deps.sharedScreenWindows = &viewers;
    deps.viewerWindows = &viewers;
    deps.connectionWindows = &viewers;
    deps.viewerTransfers = &viewers;
    deps.controlConsent = &m_windows->sharing().consent();
    deps.hostOverlays = &m_windows->hostOverlays();
    deps.hostNotices = &m_windows->hostNotices();
    deps.panelProtection = &m_windows->exclusion();
    deps.permissionPrompts = &m_windows->permissionPanel();
    deps.tossletViews = m_tossletViews;
    deps.webcamPanels = m_webcamPanels.get();
    deps.ratingPanel = this;
    return deps;
}

// Takes the dependencies by value and moves them on. The application's own controller does not
// come from here but from the ControllerRoles constructor.
std::unique_ptr<session::SessionController>
SessionAssembly::build(session::SessionController::Dependencies dependencies)
{
    return std::make_unique<session::SessionController>(std::move(dependencies));
}

// The assembly is made on the first call, and later calls return it whatever they pass, though the
// uploader and clipboard steps run again. The uploader pointer shares ownership with an empty
// shared_ptr: it points at `api` with a use count of 0 and so never deletes it.
SessionAssembly& SessionAssembly::assemble(api::VornixAPI& api, session::RestoreLoop& restoreLoop,
                                           avatars::AvatarSource& avatars, bool alertAtLaunch)
{
    // Finished call logs go to the account service (when the account allows it); the client
    // lives for the process, so the logger only borrows it.
    events::SessionEventLogger::shared().setUploader(
        std::shared_ptr<events::SessionLogUploader>(std::shared_ptr<void>(), &api));
    // Clipboard frames of every peer connection are read as envelopes for the controller.
    collaboration::ClipboardChannel::install();
    // The assembly and its controller live for the process.
    static auto* assembly = [&]() -> SessionAssembly* {
        // Only std::invalid_argument is turned into a named stop; any other exception leaves
        // assemble(). For a missing account the line reads "[App] the session controller lacks a
        // part: account".
        try {
            return new SessionAssembly(applicationWorld(api, restoreLoop, avatars), api, avatars, alertAtLaunch);
        } catch (const std::invalid_argument& missing) {
            const QString line =
                QStringLiteral("[App] the session controller lacks a part: ") + QString::fromStdString(missing.what());
            // Logged first because qFatal() does not return. The "%s" keeps a percent sign in the
            // text from being read as a format.
            platform::Log::print(line);
            qFatal("%s", qPrintable(line));
        }
    }();
    if (QCoreApplication::instance() != nullptr) {
        // Qt runs post routines while the application object is being destroyed. It takes a plain
        // function pointer, so the lambda must capture nothing; it can still use `assembly`
        // because that is a static.
        qAddPostRoutine([] {
            // The camera's capture thread stops before the process tears down what it uses.
            assembly->controller().releaseWebcam();
            // The controller lets go of the camera first, then the manager it borrowed is
            // destroyed. The assembly itself is never deleted, so without this step the manager's
            // destructor would not run.
            assembly->m_webcam.reset();
        });
    }
    return *assembly;
}

} // namespace vornix::application
