#pragma once
// The host's sharing controls of the running application, put together: the consent cards with
// their panel, the share following the display arrangement, and the app mask's badge while a share
// runs. The consent panel heads the prompt column (SessionAssembly places the others below it).
//
// The application's assembly makes one before the session controller (which takes the consent
// cards at birth) and connects it to the controller once that exists. Main thread only.
#include "Platform/NotificationCenter.h"
#include "VornixAppCore/sharing/AppMaskCoordinator.h"
#include "VornixAppCore/sharing/ControlConsentCoordinator.h"
#include "VornixAppCore/sharing/ControlConsentPanel.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace vornix::capture {
class DesktopIconManager;
}
namespace vornix::privacy {
class CaptureExclusion;
}
namespace vornix::session {
class SessionController;
}

namespace vornix::sharing {

class HostSharing {
public:
    // The consent panel is kept out of a share through `exclusion`; the desktop's icons hide while
    // a share runs (when the user asked) through `desktopIcons`. Both outlive this.
    HostSharing(privacy::CaptureExclusion& exclusion, capture::DesktopIconManager& desktopIcons);
    HostSharing(const HostSharing&) = delete;
    HostSharing& operator=(const HostSharing&) = delete;

    // Answers of the cards and the capture's reports go to `controller` from now on; the mask's
    // badge opens the hidden-apps settings through `openPrivacySettings`.
    void connect(session::SessionController& controller, std::function<void()> openPrivacySettings);

    ControlConsentCoordinator& consent() { return m_consent; }
    ControlConsentPanel& consentPanel() { return m_consentPanel; }
    // None before connect() or without an app mask.

private:
    capture::DesktopIconManager& m_desktopIcons;
    ControlConsentPanel m_consentPanel;
    ControlConsentCoordinator m_consent;
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>(); // display-change connections
    std::unique_ptr<AppMaskCoordinator> m_mask;
    std::optional<platform::ScopedObserver> m_shareObserver;
    bool m_wasSharing = false;
};

} // namespace vornix::sharing
