/*
 * Drives the invitation composer and the actions on invitations already sent. send(), resend() and
 * cancel() are coroutines that mark themselves busy, await the service through m_api, and then
 * update the texts, write log and trace lines and post a change notification. After each await
 * they check a QPointer, since the model may have been destroyed meanwhile. m_isSending admits one
 * batch at a time, and m_inFlight, shared by resend() and cancel(), admits one action per
 * invitation. changed() tells views to read the state again.
 */
#include "VornixCore/invitations/MenuInvites.h"

#include "Platform/Log.h"
#include "VornixCore/api/AuthState.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/events/TestModeConfig.h"
#include "VornixCore/invitations/InviteResults.h"

#include <QPointer>

namespace vornix::invitations {

namespace {

const QString panelDidClose = QStringLiteral("vornixMenuPanelDidClose");

// The name an invitation is shown by: its invitee's name, else the address it went to.
QString shownName(const api::ContactRequest& request)
{
    return request.name.isEmpty() ? request.email : request.name;
}

} // namespace

// The functions capture the client by reference, so it must outlive this API and its copies.
MenuInvites::API MenuInvites::API::live(api::VornixAPI& client)
{
    API api;
    api.sendInvite = [&client](QString email) { return client.sendInvite(std::move(email)); };
    api.resend = [&client](QString id) { return client.resendContactRequest(std::move(id)); };
    api.cancel = [&client](QString id) { return client.cancelContactRequest(std::move(id)); };
    return api;
}

MenuInvites::Outlets MenuInvites::liveOutlets(api::VornixAPI& client)
{
    Outlets outlets;
    // No value means nobody is signed in, which the auth observer in the constructor takes as a
    // sign-out.
    outlets.ownEmail = [&client]() -> std::optional<QString> {
        const auto user = client.currentUser();
        return user ? std::optional<QString>(user->email) : std::nullopt;
    };
    outlets.log = [](const QString& line) { platform::Log::text(line); };
    outlets.trace = [](const QString& line) {
        if (events::TestModeConfig::shared().isAutomated())
            platform::Log::text(line);
    };
    return outlets;
}

MenuInvites::MenuInvites(API api, std::function<void()> inviteStepDone, Outlets outlets, platform::Clock& clock,
                         platform::NotificationCenter& center, QObject* parent)
    : QObject(parent)
    , m_api(std::move(api))
    , m_inviteStepDone(std::move(inviteStepDone))
    , m_outlets(std::move(outlets))
    , m_clock(clock)
    , m_center(center)
{
    Q_ASSERT(m_inviteStepDone);
    if (!m_outlets.ownEmail)
        m_outlets.ownEmail = [] { return std::optional<QString>(); };
    if (!m_outlets.log)
        m_outlets.log = [](const QString&) {};
    if (!m_outlets.trace)
        m_outlets.trace = [](const QString&) {};
    m_panelObserver = platform::ScopedObserver(
        panelDidClose, [this](const platform::Notification&) { setOpen(false); }, m_center);
    m_authObserver = platform::ScopedObserver(
        api::vornixAuthStateChanged,
        [this](const platform::Notification&) {
            // Auth changes that still leave an address available do not touch the draft.
            if (!m_outlets.ownEmail())
                signedOut();
        },
        m_center);
}

MenuInvites::~MenuInvites() = default;

// Signals after every edit, even one that altered nothing.
void MenuInvites::editDraft(const std::function<void(InviteDraft&)>& edit)
{
    edit(m_draft);
    emit changed();
}

void MenuInvites::setOpen(bool open)
{
    m_isOpen = open;
    emit changed();
}

InviteDraft::Taken MenuInvites::taken(const std::vector<api::ContactRequest>& outgoing) const
{
    InviteDraft::Taken taken;
    taken.ownEmail = m_outlets.ownEmail();
    // Lowercased here because InviteDraft looks its lowercased tokens up by exact match.
    for (const api::ContactRequest& request : outgoing)
        taken.invited.insert(request.email.toLower());
    return taken;
}

QCoro::Task<void> MenuInvites::send(std::vector<api::ContactRequest> outgoing)
{
    if (m_isSending)
        co_return;
    m_draft.commitText(taken(outgoing));
    if (!m_draft.text().isEmpty() || m_draft.chips().isEmpty()) {
        emit changed();
        co_return;
    }
    m_isSending = true;
    emit changed();

    // The wait can outlast this object, so no member may be touched after it until `self` has been
    // checked. The addresses are copied because the draft can be edited while the batch runs.
    QPointer<MenuInvites> self(this);
    const QStringList addresses = m_draft.chips();
    InviteBatchResult result = co_await InviteSender::send(addresses, m_api.sendInvite);
    if (!self)
        co_return;

    m_isSending = false;
    m_outlets.log(
        QStringLiteral("[Invite] sent=%1 refused=%2").arg(result.delivered.size()).arg(result.refused.size()));
    m_outlets.trace(InviteTrace::sent(result.delivered, int(result.refused.size())));
    // This must come before the emptiness test below, which decides whether the composer closes.
    // If one of two addresses is refused, its chip stays with the reason, the composer stays open,
    // and the headline names only the delivered one.
    m_draft.removeDelivered(result.delivered, result.problemText());
    if (!result.delivered.isEmpty()) {
        m_inviteStepDone();
        if (m_draft.chips().isEmpty() && m_draft.text().isEmpty())
            m_isOpen = false;
        showNotice(PendingInviteCopy::headline(result.delivered), std::nullopt);
        m_center.post(vornixContactRequestsChanged);
    }
    emit changed();
}

QCoro::Task<void> MenuInvites::resend(api::ContactRequest request)
{
    // insert() reports false when the id is already present, so a second click, or a cancel still
    // under way for the same invitation, makes this call do nothing.
    if (!m_inFlight.insert(request.id).second)
        co_return;
    QPointer<MenuInvites> self(this);
    const QString id = request.id;
    const api::Result<qint64> answer = co_await m_api.resend(id);
    if (!self)
        co_return;

    if (answer.ok()) {
        const qint64 left = answer.value();
        m_outlets.log(QStringLiteral("[Invite] resent left=") + QString::number(left));
        m_outlets.trace(InviteTrace::resent(request.email, left));
        // m_resent keeps the id, while m_justSent loses it again after justSentSeconds.
        m_resent.insert(id);
        m_justSent.insert(id);
        m_clock.post(
            platform::fromSeconds(justSentSeconds),
            [this, id] {
                m_justSent.erase(id);
                emit changed();
            },
            this);
        emit changed();
    } else {
        using Kind = api::VornixAPIError::Kind;
        const api::VornixAPIError& error = answer.error();
        // A 404 arrives as invalidResponse with its status and is read as an invitation that no
        // longer exists, so it gets its own text instead of the connection advice.
        if (error.kind == Kind::invalidResponse && error.status == 404) {
            m_outlets.log(QStringLiteral("[Invite] resend: invitation gone"));
            showNotice(std::nullopt, QStringLiteral("This invitation is no longer open."));
        } else if (error.kind == Kind::rateLimited) {
            m_outlets.log(QStringLiteral("[Invite] resend refused: none left today"));
            m_outlets.trace(QStringLiteral("[E2E] invite-resend-refused ") + request.email);
            showNotice(std::nullopt, QStringLiteral("You can resend this invitation tomorrow."));
        } else {
            m_outlets.log(QStringLiteral("[Invite] resend failed: ") + error.errorDescription());
            showNotice(std::nullopt, QStringLiteral("Couldn\u2019t resend the invitation. Check your connection."));
        }
    }
    // Posted whatever the answer was, unlike in cancel(), where a failure other than 404 posts
    // nothing. The id is released last so that the invitation can be acted on again.
    m_center.post(vornixContactRequestsChanged);
    m_inFlight.erase(id);
}

QCoro::Task<void> MenuInvites::cancel(api::ContactRequest request)
{
    // Uses the same set as resend(), so the two cannot overlap on one invitation.
    if (!m_inFlight.insert(request.id).second)
        co_return;
    QPointer<MenuInvites> self(this);
    const QString id = request.id;
    const api::Result<api::Done> answer = co_await m_api.cancel(id);
    if (!self)
        co_return;

    if (answer.ok()) {
        m_outlets.log(QStringLiteral("[Invite] cancelled"));
        m_outlets.trace(QStringLiteral("[E2E] invite-cancelled ") + request.email);
        showNotice(QStringLiteral("Invitation to ") + shownName(request) + QStringLiteral(" cancelled"), std::nullopt);
        m_center.post(vornixContactRequestsChanged);
    } else if (answer.error().kind == api::VornixAPIError::Kind::invalidResponse && answer.error().status == 404) {
        // The invitation is already gone, so the user sees a problem text, yet the change is still
        // posted because the list being shown is out of date.
        m_outlets.log(QStringLiteral("[Invite] cancel: invitation gone"));
        showNotice(std::nullopt, QStringLiteral("This invitation is no longer open."));
        m_center.post(vornixContactRequestsChanged);
    } else {
        m_outlets.log(QStringLiteral("[Invite] cancel failed: ") + answer.error().errorDescription());
        showNotice(std::nullopt, QStringLiteral("Couldn\u2019t cancel the invitation. Check your connection."));
    }
    m_inFlight.erase(id);
}

void MenuInvites::showNotice(std::optional<QString> notice, std::optional<QString> problem)
{
    // Both texts are replaced together, so an older problem never stays beside a new notice;
    // callers pass std::nullopt for the one that does not apply.
    m_notice = std::move(notice);
    m_problem = std::move(problem);
    clearNoticeLater();
    emit changed();
}

void MenuInvites::clearNoticeLater()
{
    // Replacing the handle cancels the earlier clear, so the newest text gets its full time.
    m_noticeTimer = m_clock.singleShot(
        platform::fromSeconds(noticeSeconds),
        [this] {
            m_notice.reset();
            m_problem.reset();
            emit changed();
        },
        this);
}

// m_isSending and m_inFlight are left alone, because the coroutines still waiting clear them when
// they resume. The timer is cancelled since no text is left for it to clear.
void MenuInvites::signedOut()
{
    m_draft = InviteDraft();
    m_isOpen = false;
    m_notice.reset();
    m_problem.reset();
    m_noticeTimer.cancel();
    emit changed();
}

} // namespace vornix::invitations
