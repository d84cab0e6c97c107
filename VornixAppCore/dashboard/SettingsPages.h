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

// Makes the pages and answers what the Preferences panes ask of the application. Lives as long as
// the dashboard whose pages it makes; `session` and the parts outlive it.
class SettingsPages final : private PreferencesServices {
public:
    SettingsPages(roles::SettingsSession& session, const SettingsPageParts& parts);

    // The page of `tab` (Security or Preferences); none for other tabs. `parent` lies in the
    // dashboard window, whose requested sub-tab the Preferences page applies.
    QWidget* makePage(DashboardTab tab, QWidget* parent);

private:
    // PreferencesServices
    std::optional<api::VornixUser> currentUser() const override;
    std::unique_ptr<shell::LoginItemController> makeLoginItem() override;
    void applyDiagnosticsConsent() override;
    void showFeedback() override;
    bool callConnected() const override;
    bool hasPeer() const override;
    std::optional<events::AudioSnapshotData> firstPeerAudio() const override;
    std::optional<account::ProcessFigures> pollProcess() override;
    bool canUploadLogs() const override;
    void showSessionLogs() override;
    QString baseURL() const override;
    bool isHosting() const override;
    std::vector<capture::MaskableApp> loadHiddenApps() override;
    std::optional<capture::MaskableApp> resolveApp(const QString& desktopFile) override;
    std::optional<QString> chooseDesktopFile(QWidget* parent) override;
    void saveHiddenIDs(const std::set<QString>& ids) override;
    void reloadMask() override;
    void setDesktopIconsHidden(bool hide) override;
    void setNotificationsHidden(bool hide) override;
    QStringList installedApplicationIds() override;
    QImage appIcon(const QString& applicationId) override;

    roles::SettingsSession& m_session;
    SettingsPageParts m_parts;
    platform::UserDefaults& m_defaults;
};

// Shows the dashboard of `dashboard` on Preferences with the sub-tab `subTab` ("Privacy", ...) selected.
void openPreferences(DashboardController& dashboard, const QString& subTab);

} // namespace vornix::dashboard
