/*
 * Makes the shell's windows and the helpers behind them, then the dashboard, which draws on
 * several of them. What the windows need from the call, such as its state or the live statistics,
 * reaches them mostly as small callbacks that ask at the moment of use. The updater and the
 * dashboard are made in the constructor's body: the first depends on the build, the second needs
 * the settings pages, which in turn take the security service, the feedback form and the session
 * logs.
 */
#include "VornixAppCore/application/ShellWindows.h"

#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "VornixAppCore/dashboard/DashboardToast.h"
#include "VornixAppCore/dashboard/DashboardWindow.h"
#include "VornixAppCore/dashboard/SettingsPages.h"
#include "VornixAppCore/dashboard/SidebarVersionRow.h"
#include "VornixAppCore/feedback/FeedbackFormWindow.h"
#include "VornixAppCore/feedback/SessionLogWindow.h"
#include "VornixAppCore/panel/ContactRequestsStore.h"
#include "VornixAppCore/session/SessionRoles.h"
#include "VornixAppCore/shell/AboutWindowController.h"
#include "VornixAppCore/shell/StatsPopoverController.h"
#include "VornixAppCore/shell/UpdateDelegate.h"
#include "VornixAppCore/shell/UpdaterController.h"
#include "VornixCore/account/AccountSecurityApi.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/feedback/FeedbackContext.h"
#include "VornixCore/feedback/FeedbackService.h"

namespace vornix::application {

namespace {

shell::StatsPopoverController::Dependencies statsDependencies(roles::LiveStatsSource& stats, api::VornixAPI& api,
                                                              privacy::CaptureExclusion& exclusion)
{
    shell::StatsPopoverController::Dependencies deps;
    // The user is looked up at each call, so a change of account is noticed; with nobody signed in
    // the answer is false.
    deps.isAdmin = [&api] {
        const auto user = api.currentUser();
        return user && user->isAdmin;
    };
    deps.fetchLiveStats = [&stats](std::function<void(const stats::LiveStats&)> completion) {
        stats.fetchLiveStats(std::move(completion));
    };
    // An ended call counts as over beside an idle one, so the popover need not wait for the state
    // to return to idle. The update delegate's check in the constructor asks for idle alone.
    deps.isCallOver = [&stats] {
        const auto state = stats.callState();
        return state.isIdle() || state.kind() == callflow::CallState::Kind::ended;
    };
    deps.exclusion = &exclusion;
    return deps;
}

} // namespace

// `parts` is gone once the constructor returns, so callbacks capture the objects its references
// name, never `parts` itself. The header's declaration order matters here too: m_feedbackCalls
// comes before the form that takes its pointer, and m_contactRequestsService before the store that
// takes its reference.
ShellWindows::ShellWindows(Parts parts)
    : m_updateDelegate(std::make_unique<shell::UpdateDelegate>(
        [&calls = parts.calls] { return calls.callState().isIdle(); }, platform::Clock::system()))
    , m_stats(std::make_unique<shell::StatsPopoverController>(
          statsDependencies(parts.liveStats, parts.api, parts.exclusion), platform::Clock::system()))
    , m_about(std::make_unique<shell::AboutWindowController>())
    , m_sessionLogs(std::make_unique<feedback::SessionLogWindowController>())
    , m_feedbackCalls(std::make_unique<feedback::SessionFeedbackSource>(parts.controller))
    , m_feedbackForm(std::make_unique<feedback::FeedbackFormWindow>(
          feedback::FeedbackFormWindow::Dependencies{feedback::FeedbackService::account(parts.api),
                                                     feedback::AppFacts::current(), m_feedbackCalls.get(), nullptr}))
    , m_contactRequestsService(std::make_unique<panel::ApiContactRequestsService>(parts.api))
    , m_contactRequests(std::make_unique<panel::ContactRequestsStore>(*m_contactRequestsService))
    , m_security(std::make_unique<account::VornixSecurityApi>(parts.api))
    , m_toast(std::make_unique<dashboard::DashboardToast>())
{
    // The updater exists from launch in builds that name a feed.
    if (shell::UpdaterController::isConfigured()) {
        // The updater takes the delegate by reference; declared after it, the updater is destroyed
        // first.
        m_updater = std::make_unique<shell::UpdaterController>(*m_updateDelegate);
    }
    const dashboard::SettingsPageParts pages{parts.api,      *m_security,      parts.exclusion,    *m_feedbackForm,
                                             *m_sessionLogs, parts.sessionLog, parts.desktopIcons, parts.appIcons};
    auto& settings = parts.settings;
    // Must come before the dashboard, whose page callback dereferences m_settingsPages as soon as
    // it is created.
    m_settingsPages = std::make_unique<dashboard::SettingsPages>(settings, pages);
    auto& updates = *m_updateDelegate;
    // The services are matched by position, so entries added or moved must follow the order
    // DashboardServices expects.
    m_dashboard = std::make_unique<dashboard::DashboardController>(dashboard::DashboardServices{
        parts.api,
        parts.avatars,
        *m_toast,
        platform::NotificationCenter::defaultCenter(),
        *m_contactRequests,
        platform::UserDefaults::standard(),
        [&settings] { return settings.refreshFriendsList(); },
        [&updates] { updates.refreshOnDashboardOpen(); },
        [&pages = *m_settingsPages](dashboard::DashboardTab tab, QWidget* parent) {
            return pages.makePage(tab, parent);
        },
        [&updates](QWidget* parent) { return new dashboard::SidebarVersionRow(updates, parent); },
    });
}

// Defined here because the header only forward-declares the owned types, and unique_ptr needs them
// complete to delete them.
ShellWindows::~ShellWindows() = default;

void ShellWindows::openPreferences(const QString& subTab)
{
    // The namespace must be spelled out: a bare openPreferences would find this method instead of
    // the free function.
    dashboard::openPreferences(*m_dashboard, subTab);
}

} // namespace vornix::application
