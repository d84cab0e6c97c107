#pragma once
// The dashboard: one window for the account and its settings, made on first use and reused for
// the life of the process (closing only hides it). A 220 px sidebar lists the tabs (Account,
// Security, Contacts | Preferences) with the incoming-request count on Contacts; the page of the
// selected tab fills the rest and is made afresh each time its tab is selected. The toast lies over
// the page's top-right corner. Main thread only.
#include "Platform/NotificationCenter.h"
#include "VornixAppCore/dashboard/DashboardModels.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace vornix::api {
class VornixAPI;
}
namespace vornix::avatars {
class AvatarUploads;
}
namespace vornix::platform {
class UserDefaults;
}

namespace vornix::panel {
class ContactRequestsStore;
}

namespace vornix::dashboard {

class DashboardToast;
class ToastView;
class SidebarRow;

struct DashboardServices {
    api::VornixAPI& api;
    avatars::AvatarUploads& avatars;
    DashboardToast& toast;
    platform::NotificationCenter& center;
    panel::ContactRequestsStore& requests;
    platform::UserDefaults& defaults;
    std::function<QCoro::Task<void>()> refreshFriendsList;
    // Asked each time the dashboard opens (the updater refreshes its status); may be empty.
    std::function<void()> onOpen;
    // The page of a tab this window does not build itself (security, preferences); may be empty.
    std::function<QWidget*(DashboardTab, QWidget* parent)> makeOtherPage;
    // The version row at the foot of the sidebar; may be empty.
    std::function<QWidget*(QWidget* parent)> makeVersionRow;
};

class DashboardWindow : public QWidget {
    Q_OBJECT
public:
    DashboardWindow(DashboardServices services, QWidget* parent = nullptr);

    void setSelectedTab(DashboardTab tab);
    QWidget* page() const { return m_page; }
    // The badge shown on a tab's row; none without one.
    std::optional<int> badge(DashboardTab tab) const;

    // The settings sub-tab the preferences page selects the next time it is shown.
    std::optional<QString> pendingPreferencesSubTab;

signals:
    void selectedTabChanged(DashboardTab tab);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void showPage();
    void refreshBadges();
    void saveFrame();

    DashboardServices m_services;
    DashboardTab m_selected = DashboardTab::account;
    QWidget* m_pageArea;
    QVBoxLayout* m_pageLayout;
    QPointer<QWidget> m_page;
    ToastView* m_toast;
    std::vector<SidebarRow*> m_rows;
};

// Owns the window: `showDashboard` selects the tab, makes the window when it does not exist yet
// (fitting a saved frame to the screen, then centring), and brings it forward.
class DashboardController : public QObject {
    Q_OBJECT
public:
    explicit DashboardController(DashboardServices services, QObject* parent = nullptr);
    ~DashboardController() override;

    void showDashboard(DashboardTab tab);
    // None until the first `showDashboard`.
    DashboardWindow* window() const { return m_window; }

private:
    DashboardServices m_services;
    QPointer<DashboardWindow> m_window;
};

} // namespace vornix::dashboard
