#include "VornixAppCore/panel/PanelHost.h"

#include "VornixAppCore/panel/FriendsListModel.h"
#include "VornixAppCore/panel/SessionPopoverSource.h"
#include "VornixCore/api/VornixAPI.h"

namespace vornix::panel {

PanelHost::PanelHost(session::SessionController& controller, api::VornixAPI& account)
    : m_source(std::make_unique<SessionPopoverSource>(controller, account))
    , m_actions(std::make_unique<SessionPanelActions>(controller))
    , m_model(std::make_unique<FriendsListModel>(*m_source))
{
}

PanelHost::~PanelHost() = default;

PanelActions& PanelHost::actions()
{
    return *m_actions;
}

FriendsListView* PanelHost::makeView(FriendsListView::Callbacks callbacks, QWidget* signInView)
{
    if (!callbacks.currentUser) {
        callbacks.currentUser = [] { return api::VornixAPI::shared().currentUser(); };
    }
    return new FriendsListView(*m_model, *m_source, *m_actions, std::move(callbacks), signInView);
}

} // namespace vornix::panel
