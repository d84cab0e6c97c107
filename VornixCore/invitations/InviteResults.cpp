/*
 * Sends a batch of invitations and words the outcomes. InviteSender::send() awaits the given
 * function for one address at a time and files the address as delivered or, with the text from
 * reason(), as refused. problemText() and headline() then turn those two lists into what the user
 * reads. The trace lines and the link banner are plain formatting that keeps no state.
 */
#include "VornixCore/invitations/InviteResults.h"

namespace vornix::invitations {

std::optional<QString> InviteBatchResult::problemText() const
{
    if (refused.empty())
        return std::nullopt;
    QStringList lines;
    for (const Refusal& r : refused)
        lines.push_back(r.address + QStringLiteral(": ") + r.reason);
    return lines.join(u'\n');
}

QString InviteSender::reason(const api::VornixAPIError& error)
{
    using Kind = api::VornixAPIError::Kind;
    // Only inviteError shows the text carried by the error itself; the other kinds get fixed
    // wording, and kinds not listed share the general retry message.
    switch (error.kind) {
    case Kind::networkError: return QStringLiteral("Not sent. Check your connection.");
    case Kind::inviteError: return error.text;
    case Kind::unauthorized: return QStringLiteral("You\u2019re signed out. Sign in again.");
    default: return QStringLiteral("Not sent. Try again in a moment.");
    }
}

// Both parameters are taken by value because the coroutine uses them after each suspension, when
// the caller's own objects may be gone.
QCoro::Task<InviteBatchResult> InviteSender::send(QStringList addresses, SendOne sendOne)
{
    InviteBatchResult result;
    for (const QString& address : addresses) {
        // Results keep the order of the input. With three addresses and the second one failing,
        // delivered holds the first and third, and refused holds the second.
        const api::Result<api::Done> answer = co_await sendOne(address);
        if (answer.ok())
            result.delivered.push_back(address);
        else
            result.refused.push_back({address, reason(answer.error())});
    }
    co_return result;
}

QString InviteTrace::sent(const QStringList& delivered, int refused)
{
    return QStringLiteral("[E2E] invites-sent delivered=") + delivered.join(u',') + QStringLiteral(" refused=")
           + QString::number(refused);
}

QString InviteTrace::resent(const QString& address, qint64 left)
{
    return QStringLiteral("[E2E] invite-resent ") + address + QStringLiteral(" left=") + QString::number(left);
}

QString PendingInviteCopy::headline(const QStringList& names)
{
    // Two names have their own case, so the default starts at three and the plural "others" fits:
    // four names read as the first "and 3 others".
    switch (names.size()) {
    case 0: return QStringLiteral("Invite a contact");
    case 1: return QStringLiteral("Invite sent to ") + names[0];
    case 2: return QStringLiteral("Invites sent to ") + names[0] + QStringLiteral(" and ") + names[1];
    default:
        return QStringLiteral("Invites sent to ") + names[0] + QStringLiteral(" and ")
               + QString::number(names.size() - 1) + QStringLiteral(" others");
    }
}

InviteNotice InviteNotice::from(const api::InviteAcceptance& acceptance)
{
    using Kind = api::InviteAcceptance::Kind;
    // The name is optional, so the connected texts each have a wording without it.
    const auto& name = acceptance.senderFirstName;
    switch (acceptance.kind) {
    case Kind::connected:
        return {name ? QStringLiteral("You and ") + *name + QStringLiteral(" are connected")
                     : QStringLiteral("You're connected"),
                false};
    case Kind::alreadyConnected:
        return {name ? QStringLiteral("You and ") + *name + QStringLiteral(" are already connected")
                     : QStringLiteral("You're already connected"),
                false};
    case Kind::sentToAnotherAccount:
        return {QStringLiteral("This invitation was sent ")
                    + (acceptance.invitedEmail ? QStringLiteral("to ") + *acceptance.invitedEmail
                                               : QStringLiteral("to another account"))
                    + QStringLiteral(". Sign in with that address to accept it."),
                true};
    case Kind::gone: return {QStringLiteral("This invitation is no longer open"), true};
    }
    // Reached only if `kind` holds none of the listed values; it is answered like a closed
    // invitation.
    return {QStringLiteral("This invitation is no longer open"), true};
}

} // namespace vornix::invitations
