/*
 * Holds the invitation form's editable state and sends its valid addresses as one batch. The
 * setters emit changed() when a value really differs, so writing back a shown value stays silent.
 * send() checks the input and locks the form, then run() awaits the batch as a coroutine and folds
 * its result into the same fields before calling onSent.
 */
#include "VornixCore/onboarding/OnboardingInviteForm.h"

#include "VornixCore/invitations/InviteDraft.h"
#include "VornixCore/invitations/MenuInvites.h"
#include "VornixCore/onboarding/OnboardingProgress.h"

#include <QPointer>

namespace vornix::onboarding {

OnboardingInviteForm::OnboardingInviteForm(invitations::InviteSender::SendOne sendOne,
                                           platform::NotificationCenter& center, QObject* parent)
    : QObject(parent)
    , m_sendOne(std::move(sendOne))
    , m_center(center)
{
}

void OnboardingInviteForm::setEmail(int index, const QString& text)
{
    if (index < 0 || index >= m_emails.size() || m_emails[index] == text)
        return;
    m_emails[index] = text;
    emit changed();
}

void OnboardingInviteForm::setErrorMessage(const std::optional<QString>& message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit changed();
}

void OnboardingInviteForm::setShowsSentConfirmation(bool shows)
{
    if (m_showsSentConfirmation == shows)
        return;
    m_showsSentConfirmation = shows;
    emit changed();
}

QStringList OnboardingInviteForm::validEmails() const
{
    QStringList valid;
    for (const QString& entry : m_emails) {
        if (invitations::isValidInviteEmail(entry))
            valid.push_back(entry.trimmed());
    }
    return valid;
}

QString OnboardingInviteForm::sendLabel() const
{
    const auto count = validEmails().size();
    // No valid address and one share the singular label; two give "Send 2 invites".
    if (count < 2)
        return QStringLiteral("Send invite");
    return QStringLiteral("Send ") + QString::number(count) + QStringLiteral(" invites");
}

void OnboardingInviteForm::addField()
{
    if (m_emails.size() >= kMaxFields)
        return;
    m_emails.push_back(QString());
    emit changed();
}

void OnboardingInviteForm::removeField(int index)
{
    if (index < 0 || index >= m_emails.size() || m_emails.size() < 2)
        return;
    m_emails.removeAt(index);
    emit changed();
}

void OnboardingInviteForm::send(std::function<void()> onSent)
{
    const QStringList addresses = validEmails();
    if (addresses.isEmpty()) {
        setErrorMessage(QStringLiteral("Enter an email address like ") + kExampleAddress + u'.');
        return;
    }
    // A batch is still under way; run() clears the flag once the result is in.
    if (m_isSending)
        return;
    m_isSending = true;
    m_errorMessage.reset();
    emit changed();
    run(addresses, std::move(onSent));
}

// Both parameters are taken by value so that the coroutine frame owns them while it is suspended,
// after send() has returned.
QCoro::Task<void> OnboardingInviteForm::run(QStringList addresses, std::function<void()> onSent)
{
    QPointer<OnboardingInviteForm> self(this);
    const invitations::InviteBatchResult result = co_await invitations::InviteSender::send(addresses, m_sendOne);
    // The form may be destroyed while the batch is awaited, so no member may be touched before
    // this check.
    if (!self)
        co_return;
    m_isSending = false;
    // One delivered address is enough to reset the form to a single empty field; what was refused
    // is left to problemText() below.
    if (!result.delivered.isEmpty()) {
        m_center.post(invitations::vornixContactRequestsChanged);
        for (const QString& address : result.delivered) {
            if (!m_sent.contains(address))
                m_sent.push_back(address);
        }
        m_emails = QStringList{QString()};
        m_showsSentConfirmation = true;
    }
    m_errorMessage = result.problemText();
    emit changed();
    if (!result.delivered.isEmpty() && onSent)
        onSent();
}

} // namespace vornix::onboarding
