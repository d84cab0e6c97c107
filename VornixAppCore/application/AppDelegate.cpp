#include "VornixAppCore/application/AppDelegate.h"

#include "Platform/Bundle.h"
#include "Platform/DesktopNotifications.h"
#include "Platform/DesktopSession.h"
#include "Platform/InputInjector.h"
#include "Platform/LibsecretBackend.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/ScreenCast.h"
#include "Platform/StallWatch.h"
#include "Platform/StartupTimeline.h"
#include "Platform/UserDefaults.h"
#include "VornixAppCore/application/ControllerRoles.h"
#include "VornixAppCore/application/SessionAssembly.h"
#include "VornixAppCore/application/SessionWindows.h"
#include "VornixAppCore/application/ShellWindows.h"
#include "VornixAppCore/calls/CallAlerts.h"
#include "VornixAppCore/dashboard/DashboardWindow.h"
#include "VornixAppCore/feedback/FeedbackFormWindow.h"
#include "VornixAppCore/feedback/SessionLogWindow.h"
#include "VornixAppCore/feedback/SessionLogsMenuItem.h"
#include "VornixAppCore/media/VideoGLSurface.h"
#include "VornixAppCore/onboarding/OnboardingSetup.h"
#include "VornixAppCore/onboarding/OnboardingWindow.h"
#include "VornixAppCore/panel/FriendsListModel.h"
#include "VornixAppCore/panel/InviteLinkAcceptor.h"
#include "VornixAppCore/panel/PanelHost.h"
#include "VornixAppCore/panel/SessionPopoverSource.h"
#include "VornixAppCore/sharing/HostSharing.h"
#include "VornixAppCore/shell/AboutWindowController.h"
#include "VornixAppCore/shell/AutomationProbe.h"
#include "VornixAppCore/shell/BuildVariant.h"
#include "VornixAppCore/shell/DeepLink.h"
#include "VornixAppCore/shell/DiagnosticsConsent.h"
#include "VornixAppCore/shell/LoginItemController.h"
#include "VornixAppCore/shell/MenuBarController.h"
#include "VornixAppCore/shell/MenuBarPanel.h"
#include "VornixAppCore/shell/NotificationSetup.h"
#include "VornixAppCore/shell/PrivacyChecks.h"
#include "VornixAppCore/shell/StatsPopoverController.h"
#include "VornixAppCore/shell/StatusIcon.h"
#include "VornixAppCore/shell/UpdaterController.h"
#include "VornixAppCore/signin/AppSignIn.h"
#include "VornixAppCore/signin/SessionRestoreLoop.h"
#include "VornixAppCore/signin/SignInView.h"
#include "VornixAppCore/ui/Appearance.h"
#include "VornixAppCore/ui/Fonts.h"
#include "VornixAppCore/viewer/ViewerWindows.h"
#include "VornixAppCore/webcam/WebcamPanels.h"
#include "VornixCore/api/KeychainHelper.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/avatars/AvatarCache.h"
#include "VornixCore/capture/mask/AppIconCache.h"
#include "VornixCore/capture/mask/DesktopIconManager.h"
#include "VornixCore/events/SessionEventLogger.h"
#include "VornixCore/events/TestModeConfig.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/WebRTCClient.h"
#include "VornixCore/media/gst/GstStart.h"
#include "VornixCore/media/gst/LiveElements.h"
#include "VornixCore/session/RingtonePlayer.h"
#include "VornixCore/session/SessionController.h"
#include "VornixCore/signaling/SignalingProtocol.h"
#include "VornixCore/transfer/ReceivedFileStore.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <map>

namespace vornix::application {

namespace {
// A little over the flushing send's own one-second limit, so its timeout reports first.
constexpr std::chrono::milliseconds kCallEndFlushWait{1100};

void startupMark(const char* step)
{
    platform::startup::log(step);
}

// The process's one account client, with its token kept in the system's secret storage. Neither is
// ever destroyed: the session log's queue may still upload through the client while the process exits.
api::VornixAPI& makeAccountClient()
{
    auto* credentials = new api::KeychainHelper(std::make_shared<platform::LibsecretBackend>());
    return *new api::VornixAPI(*credentials);
}

// Sends `data` `count` times on the named data channel to every peer of the call ("{n}" becomes
// the message's number, "{b}" true and false in turn); -1 for a channel of no such name.
int sendToEveryPeer(callflow::PeerSessionStore& peers, const QString& channel, const QByteArray& data, int count)
{
    // Pointers to members of the role that declares them: one taken as a member of the client's
    // whole interface would carry an adjustment to that base, which the undefined-behaviour
    // checker takes for a call on an object of the wrong type (and ends the process on).
    using Send = void (media::ChannelsRole::*)(const QByteArray&);
    static const std::map<QString, Send> channels{
        {QStringLiteral("control"), &media::ChannelsRole::sendData},
        {QStringLiteral("latency"), &media::ChannelsRole::sendLatencyData},
        {QStringLiteral("ink"), &media::ChannelsRole::sendInkData},
        {QStringLiteral("click"), &media::ChannelsRole::sendClickData},
        {QStringLiteral("clipboard"), &media::ChannelsRole::sendClipboardData},
        {QStringLiteral("tosslet"), &media::ChannelsRole::sendTossletControlData},
        {QStringLiteral("tosslet-chunks"), &media::ChannelsRole::sendTossletBinaryData},
    };
    const auto it = channels.find(channel);
    if (it == channels.end()) {
        return -1;
    }
    int sent = 0;
    const bool numbered = data.contains("{n}") || data.contains("{b}");
    for (const auto& id : peers.peerIds()) {
        const auto session = peers.session(id);
        if (!session || !session->client()) {
            continue;
        }
        media::ChannelsRole& client = *session->client();
        for (int n = 0; n < count; ++n) {
            QByteArray message = data;
            if (numbered) {
                message.replace("{n}", QByteArray::number(n));
                message.replace("{b}", n % 2 ? "false" : "true");
            }
            (client.*(it->second))(message);
            ++sent;
        }
    }
    return sent;
}
// Runs a function once, on the loop turn after the first paint of any window: the app-wide filter
// lives only until then.
class AfterFirstPaint final : public QObject {
public:
    AfterFirstPaint(std::function<void()> fn, QObject* parent) : QObject(parent), m_fn(std::move(fn))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            QCoreApplication::instance()->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                startupMark("first window painted");
                m_fn();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> m_fn;
    bool m_painted = false;
};
} // namespace

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent)
    , m_api(makeAccountClient())
    , m_config(events::TestModeConfig::shared())
    , m_sessionLog(events::SessionEventLogger::shared())
    , m_desktopIcons(capture::DesktopIconManager::shared())
    , m_avatars(avatars::AvatarCache::shared())
{
}

AppDelegate::~AppDelegate()
{
    m_onboarding.reset();
    onboarding::stopOnboardingWorker();
}

void AppDelegate::applicationDidFinishLaunching()
{
    startupMark("launch begins");

    const bool isAutomated = m_config.isAutomated();
    if (isAutomated)
        session::RingtonePlayer::shared().setMuted(true);
    // Before anything reaches the session controller: it takes the call windows and the restore
    // loop at birth. The incoming-call card rings in automated runs too, so end-to-end runs can
    // answer it.
    makeSessionRestoreLoop();
    auto& assembly = SessionAssembly::assemble(m_api, *m_sessionRestoreLoop, m_avatars, true);
    m_assembly = &assembly;
    auto& controller = assembly.controller();
    m_controller = &controller;
    startupMark("session controller assembled");

    // Experimental switches live for one run only.
    auto& defaults = platform::UserDefaults::standard();
    for (const QString& key : defaults.keys()) {
        if (key.startsWith(QLatin1String("vornix.lab.")))
            defaults.remove(key);
    }

    startupMark("settings read");
    registerBundledFonts();
    startupMark("fonts");
    ui::Appearance::shared().followDesktop(); // light or dark, as the desktop asks, in every window
    startupMark("appearance");
    if (isAutomated && m_config.holdsMediaStart())
        media::gst::holdInitialization();
    // Calls make one peer client per participant; without a maker every call ends at its offer. The
    // media engine they need is prepared once the panel is on screen (below).
    media::WebRTCClient::installAsDefaultMaker();
    startupMark("peer client maker");

    // The shell's windows (and the updater, in builds that name a feed) exist from launch.
    auto& roles = assembly.roles();
    m_shellWindows = std::make_unique<ShellWindows>(
        ShellWindows::Parts{controller, roles, roles, roles, assembly.windows().exclusion(), m_api, m_avatars,
                            m_sessionLog, m_desktopIcons, capture::AppIconCache::shared()});
    m_desktopNotifications = std::make_unique<platform::DesktopNotifications>();
    if (!isAutomated)
        shell::setupNotifications(*m_desktopNotifications);
    m_menuBarController =
        std::make_unique<shell::MenuBarController>(QSystemTrayIcon::isSystemTrayAvailable(), menuBarDependencies());
    startupMark("menu bar");
    installPanelContent();
    startupMark("panel content");
    feedback::followLogUploads(shell::MainMenu::sessionLogsItem(m_menuBarController->applicationMenu()),
                               [&log = m_sessionLog] { return log.canUpload(); });
    assembly.windows().sharing().connect(
        controller, [shell = m_shellWindows.get()] { shell->openPreferences(QStringLiteral("Privacy")); });
    m_onboarding = onboarding::makeOnboarding({*m_signIn, roles, m_api, m_avatars, isAutomated},
                                              [this] { m_menuBarController->showPopover(true, std::nullopt); });
    m_showOnboarding = platform::ScopedObserver(onboarding::vornixShowOnboarding,
                                                [this](const platform::Notification&) { m_onboarding->show(); });
    startupMark("sharing and onboarding hooks");
    const bool firstRun = onboarding::showsOnboardingAtLaunch(onboarding::OnboardingProgressStore().load(), isAutomated,
                                                              m_config.showsOnboarding());
    if (firstRun)
        m_onboarding->show();
    // Without a tray the panel is the app's only face; signed out, it opens on the sign-in screen.
    else if (!m_menuBarController->hasTray() || !m_api.isAuthenticated())
        m_menuBarController->showPopover(true, std::nullopt);

    startupMark("panel shown");
    // A call needs the media engine (GStreamer, the codec checks, the DTLS certificate), the panel
    // does not: it is made on a worker once the first window is on screen, so its seconds of
    // registry loading do not compete with the panel's.
    // The OpenGL check starts there too: loading the driver on its thread competes with the panel
    // for the processor, and no viewer window comes before the panel.
    // The window icon is drawn (some 10 ms of the processor, and as much again for the open
    // windows to take it) once the panel is painted too: windows already open take it when it is set.
    // It comes before the workers start: beside their loading of libraries it took five times as long.
    const auto afterPanel = [this] {
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(shell::renderAppIcon(256))));
        if (shell::currentBuildVariant() != shell::BuildVariant::production)
            shell::DevBuild::applyDockBadge();
        startupMark("window icon");
        startupMark("media engine started");
        media::MediaEngine::prepareInBackground();
        m_openGLProbe = std::make_unique<media::OpenGLProbeRun>();
        startupMark("OpenGL probe started");
    };
    const auto topLevels = QApplication::topLevelWidgets();
    if (std::any_of(topLevels.begin(), topLevels.end(), [](const QWidget* w) { return w->isVisible(); }))
        new AfterFirstPaint(afterPanel, this);
    else
        QTimer::singleShot(0, this, afterPanel);
    // The removal of an old cache comes before the session restore's requests.
    api::VornixAPI::removeDiskCache(platform::Paths::cachesDir(), platform::Bundle::identifier());
    startupMark("old cache");
    // Received files a run that died was still writing: a handful of small records to read.
    transfer::ReceivedFileStore::removeAbandonedParts(transfer::ReceivedFileStore::defaultLedger());
    startupMark("unfinished received files");
    m_desktopIcons.restoreIfNeeded();
    // Kept crash reports leave only for a deployment's address, and only with consent.
    shell::DiagnosticsConsent::sendPendingReports(this);
    if (!isAutomated) {
        shell::LoginItemController::runLaunchSteps(this);
        shell::checkScreenRecordingPermission();
    }
    if (platform::isWaylandSession()) {
        // Said in every run, automated ones too: what a share and a control request will meet.
        VUru::log(QStringLiteral(
            "[App] Wayland session: the windows are XWayland clients; the screen is shared "
            "through the desktop's screen-cast portal and controlled through its remote-desktop portal"));
        // The portals are asked whether they are there now, without waiting, so a share and a
        // control request know.
        platform::systemScreenCast();
        (void)platform::systemInjectionSupport();
    }

    startupMark("desktop icons and reports");
    startSessionRestore();
    startupMark("session restore started");

    m_probe = shell::AutomationProbe::startIfAutomated(m_config, this);
    if (m_probe) {
        // Flood tests send through this side's peer connections what a hostile peer would.
        shell::AutomationProbe::setPeerSender(
            [&peers = controller.peerStore()](const QString& channel, const QByteArray& data, int count) {
                return sendToEveryPeer(peers, channel, data, count);
            });
        shell::AutomationProbe::setCounters([&viewers = assembly.windows().viewers()] {
            QJsonObject counters;
            counters.insert(QStringLiteral("viewerWindowsBuilt"), viewers.builtWindowCount());
            if (media::gst::countingLiveElements()) {
                const auto live = media::gst::liveElements();
                counters.insert(QStringLiteral("livePipelines"), live.pipelines);
                counters.insert(QStringLiteral("liveWebrtcbins"), live.webrtcbins);
            }
            // Since the last read: benches read it before and after a load.
            counters.insert(QStringLiteral("longestMainTurnMs"),
                            static_cast<qint64>(platform::StallWatch::takeLongestTurn().count()));
            return counters;
        });
    }
    startupMark("launch ends");
    QTimer::singleShot(0, this, [] { startupMark("first event loop turn"); });

    VUru::log(QStringLiteral("[App] Vornix launched") + (isAutomated ? QStringLiteral(" (automated)") : QString()));
}

void AppDelegate::installPanelContent()
{
    auto& controller = *m_controller;
    m_panelHost = std::make_unique<panel::PanelHost>(controller, m_api, m_shellWindows->contactRequests(), m_avatars,
                                                     m_shellWindows->stats(), m_config.isAutomated());
    // A successful sign-in confirms the new session the way a launch confirms a stored one.
    m_signIn = std::make_unique<signin::AppSignIn>(m_api, m_config.signsInByPassword(), [this] {
        if (m_sessionRestoreLoop)
            m_sessionRestoreLoop->start();
    });
    m_menuBarController->panel()->setContent(m_panelHost->makeView(*this, m_signIn->makeView()));
    m_inviteAcceptor = std::make_unique<panel::InviteLinkAcceptor>(
        m_api, m_panelHost->model(), [this] { m_menuBarController->showPopover(true, std::nullopt); });
}

std::optional<api::VornixUser> AppDelegate::currentUser() const
{
    return m_api.currentUser();
}

void AppDelegate::showPreferences()
{
    m_menuBarController->closePanel(QStringLiteral("opened preferences"));
    m_shellWindows->dashboard().showDashboard(dashboard::DashboardTab::account);
}

void AppDelegate::sendFeedback()
{
    m_shellWindows->feedbackForm().show();
}

void AppDelegate::logOut()
{
    m_controller->logout(QStringLiteral("logout"));
}

void AppDelegate::quit()
{
    QCoreApplication::quit();
}

void AppDelegate::signedOut()
{
    if (m_sessionRestoreLoop)
        m_sessionRestoreLoop->cancel();
    m_signIn->signedOut();
}

shell::MenuBarController::Dependencies AppDelegate::menuBarDependencies()
{
    shell::MenuBarController::Dependencies deps;
    deps.keepsPanelOpen = [&stats = m_shellWindows->stats()](const QWidget* window) {
        return window && window == stats.statsPopover();
    };
    deps.source.isAuthenticated = [&api = m_api] { return api.isAuthenticated(); };
    auto& controller = *m_controller;
    deps.source.isSignalingSubscribed = [&controller] {
        const auto* signaling = controller.signaling();
        return signaling && signaling->isSubscribed();
    };
    deps.source.callState = [&controller] { return controller.callFlow().callState(); };
    deps.source.onboardingVisible = [this] { return m_onboarding && m_onboarding->isWindowVisible(); };
    deps.source.hasMissedCall = [&controller] { return controller.missedCallTracker().current().has_value(); };
    // The tray's mute item acts like the panel's: the panel host is made just after the tray.
    deps.source.isMuted = [&controller] { return panel::isCallMuted(controller); };
    deps.source.toggleMute = [this] {
        if (m_panelHost)
            m_panelHost->actions().toggleMute();
    };
    auto& shell = *m_shellWindows;
    deps.menuActions.showAbout = [&about = shell.about()] { about.showAbout(); };
    deps.menuActions.openSettings = [&dashboard = shell.dashboard()] {
        dashboard.showDashboard(dashboard::DashboardTab::account);
    };
    deps.menuActions.quit = [] { QCoreApplication::quit(); };
    // A build without an update feed keeps the item disabled.
    if (auto* updater = shell.updater())
        deps.menuActions.checkForUpdates = [updater] { updater->checkForUpdates(); };
    deps.menuActions.showSessionLogs = [&logs = shell.sessionLogs()] { logs.showSessionLogs(); };
    deps.menuActions.openFeedback = [&form = shell.feedbackForm()] { form.show(); };
    deps.canUploadLogs = m_sessionLog.canUpload();
    return deps;
}

void AppDelegate::makeSessionRestoreLoop()
{
    // The stored session is confirmed by fetching the profile until it answers, backing off
    // between attempts; a refused token signs out. The controller starts and cancels it too; the
    // loop first runs once the controller is made, so its answers find it.
    auto operations = signin::accountRestoreOperations(
        m_api, [this] { m_controller->sessionRestored(); },
        [this] { return m_controller->invalidateSession(QStringLiteral("restore_401")); });
    m_sessionRestoreLoop =
        std::make_unique<signin::SessionRestoreLoop>(std::move(operations), platform::Clock::system());
}

void AppDelegate::startSessionRestore()
{
    m_sessionRestoreLoop->start();
}

void AppDelegate::registerBundledFonts()
{
    ui::registerInterfaceFonts();
}

void AppDelegate::openLinks(const QStringList& links)
{
    for (const QString& link : links)
        handleDeepLink(link);
}

void AppDelegate::handleDeepLink(const QString& link)
{
    const auto parsed = shell::parseDeepLink(link);
    // A sign-in link goes to the sign-in, which takes it only while a sign-in of this device waits
    // for it (a web sign-in's answer may carry an error in place of a token). Foreign or malformed
    // links are dropped without a word.
    if (shell::isSignInLink(link)) {
        if (m_signIn)
            m_signIn->handleAuthLink(link);
        return;
    }
    if (!parsed)
        return;
    if (parsed->kind == shell::DeepLink::Kind::meeting) {
        if (m_assembly) {
            auto& alerts = m_assembly->windows().callAlerts();
            QCoro::connect(alerts.joinMeeting(parsed->value), this, [this](const calls::MeetingJoinOutcome& outcome) {
                // A refusal or a needed sign-in ends in the panel; a sign-in during the first run in
                // the onboarding.
                if (outcome.kind == calls::MeetingJoinOutcome::Kind::needsSignIn && showSignInInOnboarding())
                    return;
                if (outcome.kind == calls::MeetingJoinOutcome::Kind::refused && m_panelHost)
                    m_panelHost->model().setInviteNotice(invitations::InviteNotice{outcome.message, true});
                if (outcome.kind != calls::MeetingJoinOutcome::Kind::joined && m_menuBarController)
                    m_menuBarController->showPopover(true, std::nullopt);
            });
            return;
        }
    }
    if (parsed->kind == shell::DeepLink::Kind::invite && m_inviteAcceptor && m_api.isAuthenticated()) {
        m_inviteAcceptor->accept(parsed->value);
        return;
    }
    // Signed out, an invitation travels with the next sign-in.
    if (parsed->kind == shell::DeepLink::Kind::invite && m_signIn && !m_api.isAuthenticated()) {
        m_signIn->keepInviteForSignIn(parsed->value);
        if (showSignInInOnboarding())
            return;
    }
    // A signed-out invitation ends in the panel's sign-in form.
    if (m_menuBarController)
        m_menuBarController->showPopover(true, std::nullopt);
}

bool AppDelegate::showSignInInOnboarding()
{
    return m_onboarding && onboarding::showSignInInOnboarding(*m_onboarding);
}

void AppDelegate::applicationShouldHandleReopen()
{
    const auto windows = QApplication::topLevelWidgets();
    const bool hasVisibleWindows =
        std::any_of(windows.begin(), windows.end(), [](QWidget* w) { return w->isVisible() && w->isWindow(); });
    if (!hasVisibleWindows && m_menuBarController)
        m_menuBarController->showPopover(true, std::nullopt);
}

void AppDelegate::applicationWillTerminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    // A start-up still held by an automated run would keep the worker, and so the exit, waiting.
    media::gst::releaseInitialization();
    if (m_sessionRestoreLoop)
        m_sessionRestoreLoop->cancel();
    m_onboarding.reset();
    onboarding::stopOnboardingWorker();
    auto& controller = *m_controller;
    // The peers hear of the end now rather than when their liveness check gives up on us. The
    // main loop has ended, so a short loop of our own lets the socket write (at most a second).
    {
        QEventLoop flushing;
        bool flushed = false;
        controller.sendCallEndSync([&] {
            flushed = true;
            flushing.quit();
        });
        if (!flushed) {
            QTimer::singleShot(kCallEndFlushWait, &flushing, &QEventLoop::quit);
            flushing.exec();
        }
    }
    controller.endSession(QStringLiteral("app_terminate"));
    // The call's log is finished on its queue: written before the process goes.
    m_sessionLog.waitUntilIdle();
    // The event loop has ended: the teardown's later turn would never run and its timer would
    // outlive the app.
    controller.dropPendingTeardown();
    m_desktopIcons.restore();
    // Pipelines handed to the media worker finish going down before the process does.
    media::MediaEngine::shutDownIfStarted();
}

} // namespace vornix::application
