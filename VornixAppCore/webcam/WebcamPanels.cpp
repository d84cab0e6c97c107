#include "VornixAppCore/webcam/WebcamPanels.h"

#include "VornixAppCore/webcam/WebcamWindowController.h"
#include "VornixCore/api/VornixAPI.h"

namespace vornix::webcam {

std::unique_ptr<session::WebcamPanel> WebcamPanels::makePanel()
{
    auto& link = m_link;
    WebcamWindowController::Services services;
    services.isMuted = [&link] { return link.isMuted(); };
    services.toggleMute = [&link] { link.toggleMute(); };
    services.toggleWebcam = [&link] { link.toggleWebcam(); };
    services.endCall = [&link] { link.endSession(QStringLiteral("user_button_webcam")); };
    services.camera = &link.camera();
    services.me = [&account = m_account]() -> std::optional<WebcamWindowController::Person> {
        const auto user = account.currentUser();
        if (!user) {
            return std::nullopt;
        }
        return WebcamWindowController::Person{user->name, user->avatarURL, user->id};
    };
    services.primaryPeer = [&link]() -> std::optional<WebcamWindowController::Person> {
        const auto primary = link.primaryPeerId();
        if (!primary) {
            return std::nullopt;
        }
        return WebcamWindowController::Person{link.peerLabel(*primary), link.peerAvatarURL(*primary), *primary};
    };
    services.webcamChange = [&link](bool enabled, bool blur) { link.logWebcamChange(enabled, blur); };
    services.automated = m_automated;
    return std::make_unique<WebcamWindowController>(std::move(services));
}

} // namespace vornix::webcam
