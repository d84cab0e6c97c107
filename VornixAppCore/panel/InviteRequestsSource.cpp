#include "VornixAppCore/panel/InviteRequestsSource.h"

#include "Platform/Log.h"
#include "VornixAppCore/panel/FriendsListModel.h"
#include "VornixCore/api/AuthState.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/invitations/MenuInvites.h"

#include <QPointer>

namespace vornix::panel {

AccountContactRequests::AccountContactRequests(api::VornixAPI& account, platform::NotificationCenter& center,
                                               QObject* parent)
    : ContactRequestsSource(parent)
    , m_account(account)
    , m_center(center)
{
    for (const QString& name :
         {invitations::vornixContactRequestsChanged, api::vornixAuthStateChanged, vornixMenuPanelDidShow}) {
        m_observers.emplace_back(
            name, [this](const platform::Notification&) { refetch(); }, m_center);
    }
    if (m_account.isAuthenticated())
        refetch();
}

QCoro::Task<void> AccountContactRequests::refetch()
{
    if (!m_account.isAuthenticated()) {
        if (!m_lists.incoming.empty() || !m_lists.outgoing.empty()) {
            m_lists = {};
            emit changed();
        }
        co_return;
    }
    QPointer<AccountContactRequests> self(this);
    api::VornixAPI& account = m_account;
    api::Result<api::ContactRequestsResponse> answer = co_await account.fetchContactRequests();
    if (!self)
        co_return;
    if (!answer.ok()) {
        platform::Log::text(QStringLiteral("[Requests] fetch failed: ") + answer.error().errorDescription());
        co_return;
    }
    m_lists = std::move(answer.value());
    emit changed();
}

QCoro::Task<void> AccountContactRequests::accept(api::ContactRequest request)
{
    return answer(request.id, true);
}

QCoro::Task<void> AccountContactRequests::decline(api::ContactRequest request)
{
    return answer(request.id, false);
}

QCoro::Task<void> AccountContactRequests::answer(QString id, bool accept)
{
    platform::NotificationCenter& center = m_center;
    api::VornixAPI& account = m_account;
    const api::Result<api::Done> result = co_await account.respondToContactRequest(id, accept);
    if (!result.ok())
        platform::Log::text(QStringLiteral("[Requests] answer failed: ") + result.error().errorDescription());
    center.post(invitations::vornixContactRequestsChanged);
}

} // namespace vornix::panel
