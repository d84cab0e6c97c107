#pragma once
// The sheet in which the user types an address and an optional first name to send a contact
// request. It checks the address, shows the wait state and the error line, and hands the values,
// untrimmed, to its owner's send operation; it closes after a successful send or on Cancel.
#include "VornixAppCore/dashboard/DashboardControls.h"

#include <QCoroTask>
#include <QDialog>

#include <functional>
#include <optional>

namespace vornix::dashboard {

class AddContactSheet : public QDialog {
    Q_OBJECT
public:
    // Sends the request; gives the error text to show, or none on success.
    using SendOperation = std::function<QCoro::Task<std::optional<QString>>(QString email, QString firstName)>;

    AddContactSheet(SendOperation onSend, QWidget* parent = nullptr);

    bool isSending() const { return m_sending; }
    std::optional<QString> errorMessage() const;

    // The Send button and Return in the address field. Ignored while a send runs, so a second
    // Return cannot send a duplicate request.
    QCoro::Task<void> sendRequest();

private:
    void setError(const std::optional<QString>& text);
    void setSending(bool sending);

    SendOperation m_onSend;
    DashboardTextField* m_firstName;
    DashboardTextField* m_email;
    QLabel* m_error;
    PrimaryButton* m_send;
    bool m_sending = false;
};

} // namespace vornix::dashboard
