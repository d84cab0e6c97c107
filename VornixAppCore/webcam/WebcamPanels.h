#pragma once
// The application's webcam panels: each one the session asks for is a WebcamWindowController whose
// buttons reach the call through the role it is handed.
#include "VornixAppCore/session/SessionRoles.h"
#include "VornixCore/session/WebcamPanel.h"

namespace vornix::api {
class VornixAPI;
}

namespace vornix::webcam {

// The panel maker the application's assembly hands to the session controller; `link` and `account`
// (who this side is) must outlive every panel it makes; `automated`: an automated run's panels.
class WebcamPanels final : public session::WebcamPanelFactory {
public:
    WebcamPanels(roles::WebcamCalls& link, api::VornixAPI& account, bool automated)
        : m_link(link)
        , m_account(account)
        , m_automated(automated)
    {
    }

    std::unique_ptr<session::WebcamPanel> makePanel() override;

private:
    roles::WebcamCalls& m_link;
    api::VornixAPI& m_account;
    bool m_automated;
};

} // namespace vornix::webcam
