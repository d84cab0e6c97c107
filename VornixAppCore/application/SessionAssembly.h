#pragma once
// How the application puts its session controller together, in one place: the interface module's
// parts, which it owns (`SessionWindows`: call cards and knock queue, first-call celebration,
// consent cards, viewer windows and their transfers, the host's overlays and notices, the rating
// panel, the permission prompt, the panels kept out of a share; and the webcam panels), the process's platform parts
// (camera, display sleep, hidden applications, the display as a share's source, clipboard, crash notes) and the outside
// world the controller talks to, gathered explicitly into the controller's dependencies. A part left out stops the
// launch with its name instead of leaving its feature silently dead.
//
// Main thread, after the application object exists.
#include "VornixAppCore/application/ControllerRoles.h"
#include "VornixCore/session/SessionController.h"

#include <memory>

namespace vornix::api {
class VornixAPI;
}
namespace vornix::avatars {
class AvatarSource;
}
namespace vornix::capture {
class AppMask;
class HiddenAppsRunning;
} // namespace vornix::capture
namespace vornix::sharing {
class ShareScopeSheet;
}
namespace vornix::webcam {
class WebcamPanels;
}

namespace vornix::application {

class SessionWindows;

class SessionAssembly final : private InterfaceMaker,
                              private session::LocalCamera,
                              private session::Pasteboard,
                              private session::MotionPreference,
                              private session::RatingPanel {
public:
    // What the controller reaches outside the process, and the process's clock and notices: the
    // application's real ones (applicationWorld()), or a test's fakes.
    struct OutsideWorld {
        session::AccountService* account = nullptr;
        session::SessionMetricsUploader* metricsUploader = nullptr;
        std::shared_ptr<events::SessionEventSink> eventSink;
        session::SessionLogs* sessionLogs = nullptr;
        session::SignalingClientMaker* makeSignalingClient = nullptr;
        platform::Clock* clock = nullptr;
        platform::Clock* signalingClock = nullptr;
        platform::NotificationCenter* center = nullptr;
        std::optional<session::CallDesk::Automation> automation;
        bool registerObservers = false;
        session::CallLinkMaker* callLinkCreator = nullptr;
        callflow::FirstCallClaim* firstCallClaim = nullptr;
        session::RestoreLoop* restoreLoop = nullptr;
        session::AvatarPrefetch* avatars = nullptr;
    };

    // The account service through `api`, the signalling service, the session log, the system clock
    // and notifications, this process's automated-run switches, downloads into `avatars`; `api`,
    // `restoreLoop` and `avatars` must outlive the controller.
    static OutsideWorld applicationWorld(api::VornixAPI& api, session::RestoreLoop& restoreLoop,
                                         avatars::AvatarSource& avatars);

    // Makes the platform parts, then the controller, which has the interface's parts made as it is
    // built; the windows reach the account service through `api` and draw people's pictures from
    // `avatars`, which both outlive them. Throws std::invalid_argument naming a part the controller
    // lacks.
    SessionAssembly(OutsideWorld world, api::VornixAPI& api, avatars::AvatarSource& avatars, bool alertAtLaunch);
    ~SessionAssembly() override;
    SessionAssembly(const SessionAssembly&) = delete;
    SessionAssembly& operator=(const SessionAssembly&) = delete;

    // Everything the controller is made from.
    session::SessionController::Dependencies dependencies();
    // A controller made from `dependencies`; throws std::invalid_argument naming a part left out.
    // It must go before this assembly.
    static std::unique_ptr<session::SessionController> build(session::SessionController::Dependencies dependencies);

    // The application's: the process's assembly and controller from the application's world, over
    // the process's account client `api`, which lives for the process too. A part left out stops
    // the launch, naming it. Both live for the process.
    static SessionAssembly& assemble(api::VornixAPI& api, session::RestoreLoop& restoreLoop,
                                     avatars::AvatarSource& avatars, bool alertAtLaunch);

    // The interface's parts the controller was made with.
    SessionWindows& windows() { return *m_windows; }
    // The roles the interface's parts call back through, answered by the controller.
    ControllerRoles& roles() { return *m_roles; }
    session::SessionController& controller() { return m_roles->controller(); }

private:
    // The windows and panels that call back through `roles`, and the parts made from them.
    session::SessionController::Dependencies makeInterface(ControllerRoles& roles) override;
    // Made when the controller first asks for it; gone again when the application quits.
    media::WebcamManager& camera() override;
    // The system's clipboard, the desktop's motion setting and the rating panel.
    void writeText(const QString& text) override;
    bool reduceMotion() const override;
    void showRatingPanel(const session::RatingContext& call) override;

    OutsideWorld m_world;
    api::VornixAPI& m_api;
    avatars::AvatarSource& m_avatars;
    bool m_alertAtLaunch;
    std::unique_ptr<SessionWindows> m_windows;
    std::unique_ptr<capture::AppMask> m_appMask;
    std::unique_ptr<media::WebcamManager> m_webcam;
    std::unique_ptr<platform::DisplaySleepInhibitor> m_displaySleep;
    std::unique_ptr<session::CrashNotes> m_crashNotes;
    session::SystemInjectionTrust m_injectionTrust;
    std::unique_ptr<capture::HiddenAppsRunning> m_hiddenAppsRunning;
    std::unique_ptr<sharing::ShareScopeSheet> m_shareScopeSheet;
    std::unique_ptr<session::ShareSource> m_shareSource;
    std::shared_ptr<transfer::TossletViewFactory> m_tossletViews;
    std::unique_ptr<webcam::WebcamPanels> m_webcamPanels;
    // Last, so that the controller goes before every part it was made from.
    std::unique_ptr<ControllerRoles> m_roles;
};

} // namespace vornix::application
