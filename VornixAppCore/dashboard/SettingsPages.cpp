/*
 * Connects the Security and Preferences pages to the application's services. makePage() builds a
 * page, and the Preferences page receives this object as its service interface, so its questions
 * come back here and are passed on to the session, the parts or the stored defaults. Answers are
 * fetched at the time of asking and not cached. openPreferences() is the way in from other
 * windows: it leaves the wanted sub-tab with the dashboard window and nudges the page if one is
 * already there.
 */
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

// The parts are copied, but the struct holds references, so the copy still reaches the same
// objects.
SettingsPages::SettingsPages(roles::SettingsSession& session, const SettingsPageParts& parts)
    : m_session(session)
    , m_parts(parts)
    , m_defaults(platform::UserDefaults::standard())
{
}

std::optional<api::VornixUser> SettingsPages::currentUser() const
{
    return m_parts.api.currentUser();
}

std::unique_ptr<shell::LoginItemController> SettingsPages::makeLoginItem()
{
    // The registrar lives for the process: each pane's controller talks to it.
    static shell::SystemLoginItemRegistrar registrar;
    // A new controller for each call, owned by the caller; only the registrar is shared. The
    // folder check looks at where the running executable lies.
    return std::make_unique<shell::LoginItemController>(
        registrar, shell::DevBuild::appDisplayName(),
        shell::LoginItemController::isInsideApplicationsFolder(QCoreApplication::applicationDirPath()), m_defaults);
}

void SettingsPages::applyDiagnosticsConsent()
{
    shell::DiagnosticsConsent::apply();
}

void SettingsPages::showFeedback()
{
    m_parts.feedbackForm.show();
}

bool SettingsPages::callConnected() const
{
    return m_session.callState().kind() == callflow::CallState::Kind::connected;
}

bool SettingsPages::hasPeer() const
{
    return m_session.hasPeer();
}

std::optional<events::AudioSnapshotData> SettingsPages::firstPeerAudio() const
{
    return m_session.firstPeerAudio();
}

// An empty result means no sample could be taken, which callers must tell apart from zero load.
// The figures are filled by position, so their order has to match the fields of ProcessFigures.
std::optional<account::ProcessFigures> SettingsPages::pollProcess()
{
    const auto snapshot = platform::ProcessStats::poll();
    if (!snapshot) {
        return std::nullopt;
    }
    return account::ProcessFigures{snapshot->cpuPercent, snapshot->memoryBytes, snapshot->threadCount};
}

bool SettingsPages::canUploadLogs() const
{
    return m_parts.sessionLog.canUpload();
}

void SettingsPages::showSessionLogs()
{
    m_parts.sessionLogs.showSessionLogs();
}

QString SettingsPages::baseURL() const
{
    return m_parts.api.baseURL();
}

bool SettingsPages::isHosting() const
{
    return m_session.isSharing();
}

// Reads the stored choice and the installed applications anew on each call, so ids saved through
// saveHiddenIDs() are seen by the next load.
std::vector<capture::MaskableApp> SettingsPages::loadHiddenApps()
{
    return capture::loadHiddenApps(capture::MaskPreferences(m_defaults).load(), capture::installedApps());
}

std::optional<capture::MaskableApp> SettingsPages::resolveApp(const QString& desktopFile)
{
    return capture::resolveApp(desktopFile);
}

std::optional<QString> SettingsPages::chooseDesktopFile(QWidget* parent)
{
    QString start = QStringLiteral("/usr/share/applications");
    const QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    if (!dirs.isEmpty()) {
        // Qt lists the locations by priority with the user's own first, so the last is normally a
        // system-wide one: from ~/.local/share/applications, /usr/local/share/applications and
        // /usr/share/applications the dialog starts in the third. The fixed path above serves when
        // the list is empty.
        start = dirs.back();
    }
    const QString path = QFileDialog::getOpenFileName(parent, QStringLiteral("Choose an Application"), start,
                                                      QStringLiteral("Applications (*.desktop)"));
    // An empty path is how the file dialog reports a cancel.
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

// Only stores the ids. The session is told separately, through reloadMask(), so that call has to
// come after this one to pick up the new choice.
void SettingsPages::saveHiddenIDs(const std::set<QString>& ids)
{
    capture::MaskPreferences(m_defaults).saveHiddenIDs(ids);
}

void SettingsPages::reloadMask()
{
    m_session.reloadMask();
}

void SettingsPages::setDesktopIconsHidden(bool hide)
{
    if (hide) {
        m_parts.desktopIcons.hide();
    } else {
        m_parts.desktopIcons.restore();
    }
}

void SettingsPages::setNotificationsHidden(bool hide)
{
    m_session.setNotificationsHidden(hide);
}

QStringList SettingsPages::installedApplicationIds()
{
    QStringList ids;
    for (const auto& app : capture::installedApps()) {
        ids << app.id;
    }
    return ids;
}

QImage SettingsPages::appIcon(const QString& applicationId)
{
    return m_parts.appIcons.icon(applicationId);
}

// The page belongs to `parent` in the Qt way. Tabs that are not made here give null, which the
// caller has to handle.
QWidget* SettingsPages::makePage(DashboardTab tab, QWidget* parent)
{
    switch (tab) {
    case DashboardTab::security: {
        return new SecurityTab(m_parts.security, &m_parts.exclusion, parent);
    }
    case DashboardTab::preferences: {
        // Null when there is no parent or it lies in some other window; the page then gets no
        // place to read a requested sub-tab from. Otherwise it gets the address of the window's
        // own field, so a request written there later reaches it too.
        auto* window = qobject_cast<DashboardWindow*>(parent ? parent->window() : nullptr);
        return new PreferencesTab(
            *this, PreferencesSettings{m_defaults, platform::Clock::system(), platform::Bundle::productionOrigin()},
            window ? &window->pendingPreferencesSubTab : nullptr, parent);
    }
    case DashboardTab::account:
    case DashboardTab::contacts: break;
    }
    return nullptr;
}

void openPreferences(DashboardController& controller, const QString& subTab)
{
    // Must come first, as the window may not exist before it. If there is still none afterwards,
    // the request is dropped.
    controller.showDashboard(DashboardTab::preferences);
    DashboardWindow* window = controller.window();
    if (!window) {
        return;
    }
    window->pendingPreferencesSubTab = subTab;
    // Showing the dashboard may already have made the page, before the sub-tab was stored, so a
    // page that is there is told to apply it now. If another page is up, the request stays stored
    // in the window.
    if (auto* page = qobject_cast<PreferencesTab*>(window->page())) {
        page->applyRequestedSubTab();
    }
}

} // namespace vornix::dashboard
