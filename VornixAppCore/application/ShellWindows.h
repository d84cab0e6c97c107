#pragma once
// The windows the shell opens (the tray's menu, the panel's buttons, the dashboard's pages) and
// what they share, made by the application's assembly once the session controller exists and kept
// until the application quits: the updater with its delegate, the statistics popover, the About
// and session-log windows, the feedback form, the contact requests, and the dashboard with its
// toast. Each is handed what it calls in its constructor.
//
// Main thread only.
#include <QString>

#include <memory>

namespace vornix::account {
class VornixSecurityApi;
}
namespace vornix::api {
class VornixAPI;
}
namespace vornix::avatars {
class AvatarUploads;
}
namespace vornix::capture {
class AppIconCache;
class DesktopIconManager;
} // namespace vornix::capture
namespace vornix::dashboard {
class DashboardController;
class DashboardToast;
class SettingsPages;
} // namespace vornix::dashboard
namespace vornix::events {
class SessionEventLogger;
}
namespace vornix::feedback {
class FeedbackFormWindow;
class SessionFeedbackSource;
class SessionLogWindowController;
} // namespace vornix::feedback
namespace vornix::panel {
class ApiContactRequestsService;
class ContactRequestsStore;
} // namespace vornix::panel
namespace vornix::privacy {
class CaptureExclusion;
}
namespace vornix::roles {
class CallStatus;
class LiveStatsSource;
class SettingsSession;
} // namespace vornix::roles
namespace vornix::session {
class SessionController;
}
namespace vornix::shell {
class AboutWindowController;
class StatsPopoverController;
class UpdateDelegate;
class UpdaterController;
} // namespace vornix::shell

namespace vornix::application {

class ShellWindows final {
public:
    // What the windows reach, each outliving them.
    struct Parts {
        session::SessionController& controller; // the feedback form's call
        roles::CallStatus& calls;
        roles::LiveStatsSource& liveStats;
        roles::SettingsSession& settings;
        privacy::CaptureExclusion& exclusion;
        api::VornixAPI& api;
        avatars::AvatarUploads& avatars;
        events::SessionEventLogger& sessionLog;
        capture::DesktopIconManager& desktopIcons;
        capture::AppIconCache& appIcons;
    };

    explicit ShellWindows(Parts parts);
    ~ShellWindows();
    ShellWindows(const ShellWindows&) = delete;
    ShellWindows& operator=(const ShellWindows&) = delete;

    // None in a build without an update feed.
    shell::UpdaterController* updater() { return m_updater.get(); }
    shell::StatsPopoverController& stats() { return *m_stats; }
    shell::AboutWindowController& about() { return *m_about; }
    feedback::SessionLogWindowController& sessionLogs() { return *m_sessionLogs; }
    feedback::FeedbackFormWindow& feedbackForm() { return *m_feedbackForm; }
    panel::ContactRequestsStore& contactRequests() { return *m_contactRequests; }
    dashboard::DashboardController& dashboard() { return *m_dashboard; }

    // Shows the dashboard on Preferences with the sub-tab `subTab` ("Privacy", ...) selected.
    void openPreferences(const QString& subTab);

private:
    std::unique_ptr<shell::UpdateDelegate> m_updateDelegate;
    std::unique_ptr<shell::UpdaterController> m_updater;
    std::unique_ptr<shell::StatsPopoverController> m_stats;
    std::unique_ptr<shell::AboutWindowController> m_about;
    std::unique_ptr<feedback::SessionLogWindowController> m_sessionLogs;
    std::unique_ptr<feedback::SessionFeedbackSource> m_feedbackCalls;
    std::unique_ptr<feedback::FeedbackFormWindow> m_feedbackForm;
    std::unique_ptr<panel::ApiContactRequestsService> m_contactRequestsService;
    std::unique_ptr<panel::ContactRequestsStore> m_contactRequests;
    std::unique_ptr<account::VornixSecurityApi> m_security;
    std::unique_ptr<dashboard::DashboardToast> m_toast;
    std::unique_ptr<dashboard::SettingsPages> m_settingsPages; // the dashboard's pages' maker
    // Last, so it goes first: its window reads the toast, the requests and the updater's status.
    std::unique_ptr<dashboard::DashboardController> m_dashboard;
};

} // namespace vornix::application
