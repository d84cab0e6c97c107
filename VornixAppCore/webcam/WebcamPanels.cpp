#include "VornixAppCore/webcam/WebcamPanels.h"

#include "VornixAppCore/webcam/WebcamWindowController.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/events/TestModeConfig.h"
#include "VornixCore/session/SessionController.h"

namespace vornix::webcam {

namespace {
std::unique_ptr<session::WebcamPanel> makePanel()
{
    auto& controller = session::SessionController::shared();
    WebcamWindowController::Services services;
    services.isMuted = [] { return session::SessionController::shared().isMuted(); };
    services.toggleMute = [] { session::SessionController::shared().toggleMute(); };
    services.toggleWebcam = [] { session::SessionController::shared().toggleWebcam(); };
    services.endCall = [] { session::SessionController::shared().endSession(QStringLiteral("user_button_webcam")); };
    services.camera = &controller.webcamManager();
    services.me = []() -> std::optional<WebcamWindowController::Person> {
        const auto user = api::VornixAPI::shared().currentUser();
        if (!user) {
            return std::nullopt;
        }
        return WebcamWindowController::Person{user->name, user->avatarURL, user->id};
    };
    services.primaryPeer = []() -> std::optional<WebcamWindowController::Person> {
        auto& session = session::SessionController::shared();
        const auto& primary = session.callFlow().primaryPeerId();
        if (!primary) {
            return std::nullopt;
        }
        auto& desk = session.webcamDesk();
        return WebcamWindowController::Person{desk.label(*primary), desk.avatarURL(*primary), *primary};
    };
    services.webcamChange = [](bool enabled, bool blur) {
        if (const auto& sink = session::SessionController::shared().eventSink()) {
            sink->log(events::kinds::WebcamChange{enabled, blur});
        }
    };
    services.automated = events::TestModeConfig::shared().isAutomated();
    return std::make_unique<WebcamWindowController>(std::move(services));
}
} // namespace

session::WebcamPanelFactory webcamPanelFactory()
{
    return &makePanel;
}

} // namespace vornix::webcam
