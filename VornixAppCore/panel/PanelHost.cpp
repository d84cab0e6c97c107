#include "VornixAppCore/panel/PanelHost.h"

#include "VornixAppCore/panel/ContactRequestsStore.h"
#include "VornixAppCore/panel/FinishSetupRow.h"
#include "VornixAppCore/panel/FriendsListModel.h"
#include "VornixAppCore/panel/InviteRequestsSource.h"
#include "VornixAppCore/panel/SessionPopoverSource.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/invitations/MenuInvites.h"

namespace vornix::panel {

PanelHost::PanelHost(session::SessionController& controller, api::VornixAPI& account, ContactRequestsStore& requests,
                     avatars::AvatarSource& avatars, overlays::StatsToggle& stats, bool automated)
    : m_avatars(avatars)
    , m_stats(stats)
    , m_automated(automated)
    , m_source(std::make_unique<SessionPopoverSource>(controller, account))
    , m_actions(std::make_unique<SessionPanelActions>(controller))
    , m_model(std::make_unique<FriendsListModel>(*m_source))
    , m_requests(std::make_unique<StoreContactRequests>(requests))
    , m_onboarding(std::make_unique<OnboardingStatus>(onboarding::OnboardingProgressStore()))
    , m_invites(std::make_unique<invitations::MenuInvites>(
          invitations::MenuInvites::API::live(account),
          [] { onboarding::OnboardingProgressStore().markDone(onboarding::OnboardingStep::invite); },
          invitations::MenuInvites::liveOutlets(account)))
{
}

PanelHost::~PanelHost() = default;

PanelActions& PanelHost::actions()
{
    return *m_actions;
}

FriendsListView* PanelHost::makeView(PanelAccount& account, QWidget* signInView)
{
    auto* view = new FriendsListView(*m_model, *m_source, *m_actions, m_avatars, m_stats, account, signInView);
    view->attachInvitations(*m_invites, *m_requests, *m_onboarding, m_automated);
    return view;
}

} // namespace vornix::panel
