#pragma once
// The application's webcam panels: each one the session asks for is a WebcamWindowController whose
// buttons reach the call through the role it is handed.
#include "VornixAppCore/session/SessionRoles.h"
#include "VornixCore/session/WebcamPanel.h"

namespace vornix::avatars {
class AvatarSource;
}

namespace vornix::webcam {

// The panel maker the application's assembly hands to the session controller; `link` and `avatars`
// must outlive every panel it makes; `automated`: an automated run's panels.
class WebcamPanels final : public session::WebcamPanelFactory {
public:
    WebcamPanels(roles::WebcamCalls& link, avatars::AvatarSource& avatars, bool automated)
        : m_link(link)
        , m_avatars(avatars)
        , m_automated(automated)
    {
    }

    std::unique_ptr<session::WebcamPanel> makePanel() override;

private:
    roles::WebcamCalls& m_link;
    avatars::AvatarSource& m_avatars;
    bool m_automated;
};

} // namespace vornix::webcam
