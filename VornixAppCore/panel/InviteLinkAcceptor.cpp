/*
 * Sends an invitation's token to the service and turns the reply into a notice for the panel.
 * accept only starts the request; present runs once the answer is there. Success and failure then
 * take the same path, apart from an extra log line for a failure.
 */
#include "VornixAppCore/panel/InviteLinkAcceptor.h"

#include "Platform/Log.h"
#include "VornixAppCore/panel/FriendsListModel.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/invitations/MenuInvites.h"

#include <QCoroTask>

#include <stdexcept>

namespace vornix::panel {

namespace {

// What may be printed of a failure: a transport's own text can carry the request's address, and
// with it the invitation's token.
QString printableCause(const api::VornixAPIError& error)
{
    if (error.kind == api::VornixAPIError::Kind::networkError) {
        // Only the numeric code is used, not the transport's message.
        return QStringLiteral("network error %1").arg(int(error.networkCode));
    }
    if (error.kind == api::VornixAPIError::Kind::invalidResponse) {
        return QStringLiteral("unexpected answer (status %1)").arg(error.status);
    }
    return error.errorDescription();
}

} // namespace

InviteLinkAcceptor::InviteLinkAcceptor(api::VornixAPI& api, FriendsListModel& model, std::function<void()> openPanel,
                                       platform::NotificationCenter& center, QObject* parent)
    : QObject(parent)
    , m_api(api)
    , m_model(model)
    , m_openPanel(std::move(openPanel))
    , m_center(center)
{
    // present calls the function without a check, so an empty one is refused here rather than
    // failing when an answer arrives.
    if (!m_openPanel) {
        throw std::invalid_argument("InviteLinkAcceptor needs a way to open the panel");
    }
}

void InviteLinkAcceptor::accept(const QString& token)
{
    // With this object as the context, the answer is dropped if the acceptor is destroyed first.
    QCoro::connect(m_api.acceptInvite(token), this,
                   [this](const api::Result<api::InviteAcceptance>& answer) { present(answer); });
}

invitations::InviteNotice InviteLinkAcceptor::noticeFor(const api::Result<api::InviteAcceptance>& answer)
{
    if (answer.ok()) {
        return invitations::InviteNotice::from(answer.value());
    }
    return {failedText, true};
}

void InviteLinkAcceptor::present(const api::Result<api::InviteAcceptance>& answer)
{
    if (!answer.ok()) {
        platform::Log::print(QStringLiteral("[App] Failed to accept invite: ") + printableCause(answer.error()));
    }
    const auto notice = noticeFor(answer);
    VUru::log(QStringLiteral("[Invite] deep link: ") + notice.message);
    m_center.post(invitations::vornixContactRequestsChanged);
    // The notice is set before the panel opens, so it is already in the model when the panel
    // appears.
    m_model.setInviteNotice(notice);
    m_openPanel();
}

} // namespace vornix::panel
