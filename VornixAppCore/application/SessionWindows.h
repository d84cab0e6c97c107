#pragma once
// The interface's parts the session controller takes at birth, made by the application's assembly
// in the order they need each other and kept as long as the controller: the capture exclusion
// first (every panel after it is kept out of a share from the moment it exists), the call cards
// with their knock queue, the host's sharing controls, the viewer windows, the host's overlays and
// notices, the input-permission prompt and the rating panel. Each is handed what it calls in its
// constructor; the prompt panels are placed in one column here, where all three are known.
//
// Main thread only.
#include <QString>

#include <memory>

namespace vornix::api {
class VornixAPI;
}
namespace vornix::avatars {
class AvatarSource;
}
namespace vornix::calls {
class CallAlerts;
}
namespace vornix::capture {
class DesktopIconManager;
}
namespace vornix::collaboration {
class RemoteControlPermissionPanel;
}
namespace vornix::events {
class SessionEventSink;
}
namespace vornix::feedback {
class PostCallRatingPanel;
}
namespace vornix::overlays {
class HostOverlayManager;
}
namespace vornix::platform {
class DesktopNotifications;
}
namespace vornix::privacy {
class CaptureExclusion;
}
namespace vornix::session {
class HostNotices;
class RingtonePlayer;
} // namespace vornix::session
namespace vornix::sharing {
class HostSharing;
}
namespace vornix::viewer {
class ViewerWindows;
}

namespace vornix::application {

class ControllerRoles;

class SessionWindows final {
public:
    // What the parts use of the process, each outliving them.
    struct Process {
        // A meeting link's join, and where the rating panel sends.
        api::VornixAPI& api;
        // The call cards' sounds.
        session::RingtonePlayer& sounds;
        // People's pictures on the call cards and the viewers' transfer prompts.
        avatars::AvatarSource& avatars;
        // Hidden while a share runs, when the user asked.
        capture::DesktopIconManager& desktopIcons;
        // Where the viewer windows log the call's events.
        std::shared_ptr<events::SessionEventSink> eventSink;
        QString appName;
        bool automated = false;
        // The incoming-call alert is made at once (automated runs make it on first use).
        bool alertAtLaunch = true;
    };

    // Every part reaches the call through `roles`, which outlives them.
    SessionWindows(ControllerRoles& roles, Process process);
    ~SessionWindows();
    SessionWindows(const SessionWindows&) = delete;
    SessionWindows& operator=(const SessionWindows&) = delete;

    privacy::CaptureExclusion& exclusion() { return *m_exclusion; }
    calls::CallAlerts& callAlerts() { return *m_callAlerts; }
    sharing::HostSharing& sharing() { return *m_sharing; }
    viewer::ViewerWindows& viewers() { return *m_viewers; }
    overlays::HostOverlayManager& hostOverlays() { return *m_hostOverlays; }
    // The host's short notices: desktop notifications, else a toast of the overlays.
    session::HostNotices& hostNotices() { return *m_hostNotices; }
    collaboration::RemoteControlPermissionPanel& permissionPanel() { return *m_permissionPanel; }
    feedback::PostCallRatingPanel& ratingPanel() { return *m_ratingPanel; }

private:
    // Top right, top down: the consent cards, the input-permission prompt, the join requests.
    void placePromptColumn();

    std::unique_ptr<privacy::CaptureExclusion> m_exclusion;
    std::unique_ptr<calls::CallAlerts> m_callAlerts;
    std::unique_ptr<sharing::HostSharing> m_sharing;
    std::unique_ptr<viewer::ViewerWindows> m_viewers;
    std::unique_ptr<overlays::HostOverlayManager> m_hostOverlays;
    std::unique_ptr<platform::DesktopNotifications> m_desktopNotifications;
    std::unique_ptr<session::HostNotices> m_hostNotices;
    std::unique_ptr<collaboration::RemoteControlPermissionPanel> m_permissionPanel;
    std::unique_ptr<feedback::PostCallRatingPanel> m_ratingPanel;
};

} // namespace vornix::application
