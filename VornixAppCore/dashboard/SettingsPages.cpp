#include "VornixAppCore/dashboard/SettingsPages.h"

#include "VornixAppCore/dashboard/DashboardWindow.h"
#include "VornixAppCore/dashboard/PreferencesTab.h"
#include "VornixAppCore/dashboard/SecurityTab.h"
#include "VornixAppCore/feedback/FeedbackFormWindow.h"
#include "VornixAppCore/feedback/SessionLogWindow.h"
#include "VornixAppCore/privacy/CaptureExclusion.h"
#include "VornixAppCore/shell/BuildVariant.h"
#include "VornixAppCore/shell/DiagnosticsConsent.h"
#include "VornixAppCore/shell/LoginItemController.h"
#include "VornixCore/account/AccountSecurityApi.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/capture/CaptureFilter.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/capture/mask/AppIconCache.h"
#include "VornixCore/capture/mask/AppMask.h"
#include "VornixCore/capture/mask/DesktopIconManager.h"
#include "VornixCore/capture/mask/MaskPreferences.h"
#include "VornixCore/events/SessionEventLogger.h"
#include "VornixCore/media/WebRTCClientProtocol.h"

#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "Platform/ProcessStats.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QStandardPaths>

namespace vornix::dashboard {

namespace {

std::optional<QString> chooseDesktopFile(QWidget* parent)
{
    QString start = QStringLiteral("/usr/share/applications");
    const QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    if (!dirs.isEmpty()) {
        start = dirs.back();
    }
    const QString path = QFileDialog::getOpenFileName(parent, QStringLiteral("Choose an Application"), start,
                                                      QStringLiteral("Applications (*.desktop)"));
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

} // namespace

PreferencesServices applicationPreferencesServices(roles::SettingsSession& session, const SettingsPageParts& parts)
{
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    PreferencesServices s(defaults, platform::Clock::system());
    s.currentUser = [&api = parts.api] { return api.currentUser(); };
    s.makeLoginItem = [&defaults] {
        // The registrar lives for the process: each pane's controller talks to it.
        static shell::SystemLoginItemRegistrar registrar;
        return std::make_unique<shell::LoginItemController>(
            registrar, shell::DevBuild::appDisplayName(),
            shell::LoginItemController::isInsideApplicationsFolder(QCoreApplication::applicationDirPath()), defaults);
    };
    s.applyDiagnosticsConsent = [] { shell::DiagnosticsConsent::apply(); };
    s.showFeedback = [&form = parts.feedbackForm] { form.show(); };
    s.showSessionLogs = [&logs = parts.sessionLogs] { logs.showSessionLogs(); };
    s.callConnected = [&session] { return session.callState().kind() == callflow::CallState::Kind::connected; };
    s.hasPeer = [&session] { return session.hasPeer(); };
    s.firstPeerAudio = [&session] { return session.firstPeerAudio(); };
    s.pollProcess = []() -> std::optional<account::ProcessFigures> {
        const auto snapshot = platform::ProcessStats::poll();
        if (!snapshot) {
            return std::nullopt;
        }
        return account::ProcessFigures{snapshot->cpuPercent, snapshot->memoryBytes, snapshot->threadCount};
    };
    s.canUploadLogs = [&log = parts.sessionLog] { return log.canUpload(); };
    s.baseURL = [&api = parts.api] { return api.baseURL(); };
    s.productionOrigin = platform::Bundle::productionOrigin();

    s.isHosting = [&session] { return session.isSharing(); };
    s.loadHiddenApps = [&defaults] {
        return capture::loadHiddenApps(capture::MaskPreferences(defaults).load(), capture::installedApps());
    };
    s.resolveApp = [](const QString& path) { return capture::resolveApp(path); };
    s.chooseDesktopFile = chooseDesktopFile;
    s.saveHiddenIDs = [&defaults](const std::set<QString>& ids) {
        capture::MaskPreferences(defaults).saveHiddenIDs(ids);
    };
    s.reloadMask = [&session] { session.reloadMask(); };
    s.setDesktopIconsHidden = [&icons = parts.desktopIcons](bool hide) {
        if (hide) {
            icons.hide();
        } else {
            icons.restore();
        }
    };
    s.setNotificationsHidden = [&session](bool hide) {
        capture::ScreenCaptureManager* manager = session.runningCaptureManager();
        if (!manager) {
            return; // the next share reads the stored choice
        }
        std::set<QString> ids = manager->excludedBundleIDs();
        if (hide) {
            ids.insert(capture::kNotificationCenterBundleID);
        } else {
            ids.erase(capture::kNotificationCenterBundleID);
        }
        manager->setExcludedBundleIDs(ids);
        manager->applyFilter();
    };
    s.installedApplicationIds = [] {
        QStringList ids;
        for (const auto& app : capture::installedApps()) {
            ids << app.id;
        }
        return ids;
    };
    s.appIcon = [&icons = parts.appIcons](const QString& id) { return icons.icon(id); };
    return s;
}

QWidget* makeSettingsPage(roles::SettingsSession& session, const SettingsPageParts& parts, DashboardTab tab,
                          QWidget* parent)
{
    switch (tab) {
    case DashboardTab::security: {
        return new SecurityTab(parts.security, &parts.exclusion, parent);
    }
    case DashboardTab::preferences: {
        auto* window = qobject_cast<DashboardWindow*>(parent ? parent->window() : nullptr);
        return new PreferencesTab(applicationPreferencesServices(session, parts),
                                  window ? &window->pendingPreferencesSubTab : nullptr, parent);
    }
    case DashboardTab::account:
    case DashboardTab::contacts: break;
    }
    return nullptr;
}

void openPreferences(DashboardController& controller, const QString& subTab)
{
    controller.showDashboard(DashboardTab::preferences);
    DashboardWindow* window = controller.window();
    if (!window) {
        return;
    }
    window->pendingPreferencesSubTab = subTab;
    if (auto* page = qobject_cast<PreferencesTab*>(window->page())) {
        page->applyRequestedSubTab();
    }
}

} // namespace vornix::dashboard
