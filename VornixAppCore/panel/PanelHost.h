#pragma once
// What the menu-bar panel hosts: the popover model over the application's session, the actions
// its controls start, and the root view. Made once at launch and kept for the process.
#include "VornixAppCore/panel/FriendsListView.h"

#include <memory>

namespace vornix::api {
class VornixAPI;
}
namespace vornix::invitations {
class MenuInvites;
}
namespace vornix::session {
class SessionController;
}

namespace vornix::panel {

class ContactRequestsStore;
class StoreContactRequests;
class FriendsListModel;
class OnboardingStatus;
class SessionPanelActions;
class SessionPopoverSource;

class PanelHost final {
public:
    // `account`, `requests`, `avatars` (people's pictures) and `stats` (the call's statistics) outlive
    // it; `automated` (automated runs) keeps the invitations' views as automated runs need them.
    PanelHost(session::SessionController& controller, api::VornixAPI& account, ContactRequestsStore& requests,
              avatars::AvatarSource& avatars, overlays::StatsToggle& stats, bool automated);
    ~PanelHost();

    FriendsListModel& model() { return *m_model; }
    PanelActions& actions();
    // The root view, whose account menu and sign-in page go to `account` (which outlives it); the
    // panel window takes ownership.
    FriendsListView* makeView(PanelAccount& account, QWidget* signInView = nullptr);

private:
    avatars::AvatarSource& m_avatars;
    overlays::StatsToggle& m_stats;
    bool m_automated;
    std::unique_ptr<SessionPopoverSource> m_source;
    std::unique_ptr<SessionPanelActions> m_actions;
    std::unique_ptr<FriendsListModel> m_model;
    std::unique_ptr<StoreContactRequests> m_requests;
    std::unique_ptr<OnboardingStatus> m_onboarding;
    std::unique_ptr<invitations::MenuInvites> m_invites; // the panel's invitation composer
};

} // namespace vornix::panel
