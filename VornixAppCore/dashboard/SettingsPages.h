#pragma once
// The dashboard's Security and Preferences pages over the application's own services (account
// client, session, app mask, capture exclusion, login item, crash-report consent), and the way
// other windows open a given Preferences sub-tab. Main thread only.
#include "VornixAppCore/dashboard/DashboardModels.h"
#include "VornixAppCore/dashboard/PreferencesPanes.h"
#include "VornixAppCore/session/SessionRoles.h"

#include <QString>

class QWidget;

namespace vornix::account {
class AccountSecurityApi;
}
namespace vornix::api {
class VornixAPI;
}
namespace vornix::capture {
class AppIconCache;
class DesktopIconManager;
} // namespace vornix::capture
namespace vornix::events {
class SessionEventLogger;
}
namespace vornix::feedback {
class FeedbackFormWindow;
class SessionLogWindowController;
} // namespace vornix::feedback
namespace vornix::privacy {
class CaptureExclusion;
}

namespace vornix::dashboard {

class DashboardController;

// What the pages reach besides the call: the application's own, handed on by its assembly, each
// outliving the pages.
struct SettingsPageParts {
    api::VornixAPI& api;
    account::AccountSecurityApi& security;
    privacy::CaptureExclusion& exclusion;
    feedback::FeedbackFormWindow& feedbackForm;
    feedback::SessionLogWindowController& sessionLogs;
    events::SessionEventLogger& sessionLog;
    capture::DesktopIconManager& desktopIcons;
    capture::AppIconCache& appIcons;
};

// The page of `tab` (Security or Preferences); none for other tabs. `parent` lies in the
// dashboard window, whose requested sub-tab the Preferences page applies. The page reads the call
// through `session`, which outlives it.
QWidget* makeSettingsPage(roles::SettingsSession& session, const SettingsPageParts& parts, DashboardTab tab,
                          QWidget* parent);

// The application's services for the Preferences panes, over `session`.
PreferencesServices applicationPreferencesServices(roles::SettingsSession& session, const SettingsPageParts& parts);

// Shows the dashboard of `dashboard` on Preferences with the sub-tab `subTab` ("Privacy", ...) selected.
void openPreferences(DashboardController& dashboard, const QString& subTab);

} // namespace vornix::dashboard
