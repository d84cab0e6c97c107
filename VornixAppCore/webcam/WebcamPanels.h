#pragma once
// The application's webcam panels: each one the session asks for is a WebcamWindowController whose
// buttons reach the call through the role it is handed.
#include "VornixAppCore/session/SessionRoles.h"
#include "VornixCore/session/WebcamPanel.h"

namespace vornix::webcam {

// The panel maker the application's assembly hands to the session controller; `link` must outlive
// every panel it makes.
class WebcamPanels final : public session::WebcamPanelFactory {
public:
    explicit WebcamPanels(roles::WebcamCalls& link) : m_link(link) {}

    std::unique_ptr<session::WebcamPanel> makePanel() override;

private:
    roles::WebcamCalls& m_link;
};

} // namespace vornix::webcam
