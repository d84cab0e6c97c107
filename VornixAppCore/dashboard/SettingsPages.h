#pragma once
// The dashboard's Security and Preferences pages over the application's own services (account
// client, session, app mask, capture exclusion, login item, crash-report consent), and the way
// other windows open a given Preferences sub-tab. Main thread only.
#include "VornixAppCore/dashboard/DashboardModels.h"
#include "VornixAppCore/dashboard/PreferencesPanes.h"
#include "VornixAppCore/session/SessionRoles.h"

#include <QString>

class QWidget;

namespace vornix::dashboard {

// Makes the pages and answers what the Preferences panes ask of the application. Lives as long as
// the dashboard whose pages it makes; `session` outlives it.
class SettingsPages final : private PreferencesServices {
public:
    explicit SettingsPages(roles::SettingsSession& session);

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
    platform::UserDefaults& m_defaults;
};

// Shows the dashboard on Preferences with the sub-tab `subTab` ("Privacy", ...) selected.
void openPreferences(const QString& subTab);

} // namespace vornix::dashboard
