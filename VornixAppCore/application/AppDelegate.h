#pragma once
// The application's delegate: brings the long-lived parts up in order once the application object
// exists, takes links and relaunches handed over by later launches, and quits in order.
#include "Platform/NotificationCenter.h"
#include "VornixAppCore/panel/PanelAccount.h"
#include "VornixAppCore/shell/MenuBarController.h"

#include <QObject>
#include <QStringList>

#include <memory>

namespace vornix::api {
class VornixAPI;
}
namespace vornix::avatars {
class AvatarCache;
}
namespace vornix::capture {
class DesktopIconManager;
}
namespace vornix::events {
class SessionEventLogger;
class TestModeConfig;
} // namespace vornix::events
namespace vornix::platform {
class DesktopNotifications;
}
namespace vornix::onboarding {
class OnboardingWindowController;
}

namespace vornix::media {
class OpenGLProbeRun;
}

namespace vornix::panel {
class InviteLinkAcceptor;
class PanelHost;
} // namespace vornix::panel

namespace vornix::signin {
class AppSignIn;
class SessionRestoreLoop;
} // namespace vornix::signin

namespace vornix::session {
class SessionController;
}

namespace vornix::shell {
class AutomationProbe;
}

namespace vornix::application {

class SessionAssembly;
class ShellWindows;

class AppDelegate final : public QObject, private panel::PanelAccount {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    // Links given to this launch or forwarded by a later one, in order.
    void openLinks(const QStringList& links);
    void handleDeepLink(const QString& link);
    // A later launch without a link: the panel, when no window of the app is on screen.
    void applicationShouldHandleReopen();
    // Whatever the call state, never asking: peers told, the session ended, desktop icons back.
    void applicationWillTerminate();

    // The interface typeface for this process, before any window is drawn.
    static void registerBundledFonts();

private:
    // The panel's model and root view over the session.
    void installPanelContent();
    // The panel's account menu: the dashboard's account tab, the feedback form, logging out,
    // quitting; and the sign-in screen starting over once the session is gone.
    std::optional<api::VornixUser> currentUser() const override;
    void showPreferences() override;
    void sendFeedback() override;
    void logOut() override;
    void quit() override;
    void signedOut() override;
    // Made before the session controller, which starts and cancels it too.
    void makeSessionRestoreLoop();
    void startSessionRestore();
    // The session's state as the tray reads it, and the menu's actions.
    shell::MenuBarController::Dependencies menuBarDependencies();
    // A sign-in a link asks for goes to the onboarding while it is unfinished or on screen.
    bool showSignInInOnboarding();

    // The process's resources the windows are handed; the account client is made here, once, and
    // handed by reference to every part that talks to the service.
    api::VornixAPI& m_api;
    const events::TestModeConfig& m_config;
    events::SessionEventLogger& m_sessionLog;
    capture::DesktopIconManager& m_desktopIcons;
    avatars::AvatarCache& m_avatars;
    SessionAssembly* m_assembly = nullptr;              // made at launch; lives for the process
    session::SessionController* m_controller = nullptr; // the assembly's, made at launch; lives for the process
    std::unique_ptr<ShellWindows> m_shellWindows;       // outlives every window and panel below that opens them
    std::unique_ptr<platform::DesktopNotifications> m_desktopNotifications;
    std::unique_ptr<panel::PanelHost> m_panelHost; // outlives the panel's view
    std::unique_ptr<shell::MenuBarController> m_menuBarController;
    std::unique_ptr<panel::InviteLinkAcceptor> m_inviteAcceptor; // invitation links while signed in
    std::unique_ptr<signin::SessionRestoreLoop> m_sessionRestoreLoop;
    std::unique_ptr<signin::AppSignIn> m_signIn; // the panel's sign-in screen observes its model
    std::unique_ptr<onboarding::OnboardingWindowController> m_onboarding; // made once the sign-in exists
    platform::ScopedObserver m_showOnboarding; // the panel's finish-setup row asks for the onboarding
    shell::AutomationProbe* m_probe = nullptr;
    std::unique_ptr<media::OpenGLProbeRun> m_openGLProbe; // from the first paint, so no viewer window waits for it
    bool m_terminated = false;
};

} // namespace vornix::application
