#pragma once
// The onboarding's invitation form: up to three address fields, the addresses already invited from
// it, and one send of the valid addresses one after the other with every refusal on one line.
// Main thread only; changed() follows every change of a shown value.
#include "Platform/NotificationCenter.h"
#include "VornixCore/invitations/InviteResults.h"

#include <QObject>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace vornix::onboarding {

class OnboardingInviteForm : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxFields = 3;
    static inline const QString kExampleAddress = QStringLiteral("alex@yourcompany.com");
    static inline const QString kSecondExampleAddress = QStringLiteral("sam@yourcompany.com");

    explicit OnboardingInviteForm(invitations::InviteSender::SendOne sendOne,
                                  platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
                                  QObject* parent = nullptr);

    const QStringList& emails() const { return m_emails; }
    // Writing a field that is gone (being removed) is ignored.
    void setEmail(int index, const QString& text);
    const QStringList& sent() const { return m_sent; }
    bool isSending() const { return m_isSending; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString>& message);
    bool showsSentConfirmation() const { return m_showsSentConfirmation; }
    void setShowsSentConfirmation(bool shows);

    // The fields' addresses that pass the check, trimmed, in field order.
    QStringList validEmails() const;
    QString sendLabel() const;

    void addField();
    // The last field never goes.
    void removeField(int index);
    // `onSent` runs after a send that delivered at least one invitation.
    void send(std::function<void()> onSent);

signals:
    void changed();

private:
    QCoro::Task<void> run(QStringList addresses, std::function<void()> onSent);

    invitations::InviteSender::SendOne m_sendOne;
    platform::NotificationCenter& m_center;
    QStringList m_emails{QString()};
    QStringList m_sent;
    bool m_isSending = false;
    std::optional<QString> m_errorMessage;
    bool m_showsSentConfirmation = false;
};

} // namespace vornix::onboarding
