/*
 * Runs a small window-modal form: it validates the address, awaits the owner's send operation and
 * closes on success. The Send button and the address field's submit signal both lead into
 * sendRequest, which keeps one send running at a time through m_sending. The error label is also
 * the error state, since errorMessage reads it back. Cancel stays usable during a send, so the
 * dialog can be gone when the answer comes.
 */
#include "VornixAppCore/dashboard/AddContactSheet.h"

#include "VornixAppCore/dashboard/DashboardColors.h"
#include "VornixAppCore/dashboard/DashboardModels.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace vornix::dashboard {

AddContactSheet::AddContactSheet(SendOperation onSend, QWidget* parent)
    : QDialog(parent)
    , m_onSend(std::move(onSend))
    , m_firstName(new DashboardTextField(QStringLiteral("First name (optional)"), std::nullopt, false,
                                         QStringLiteral("addContactFirstNameField"), this))
    , m_email(new DashboardTextField(QStringLiteral("Email"), std::nullopt, false,
                                     QStringLiteral("addContactEmailField"), this))
    , m_error(plainLabel(QString(), dashboardFont(11), colors::red500(), this))
    , m_send(new PrimaryButton(QStringLiteral("Send request"), this))
{
    setObjectName(QStringLiteral("addContactSheet"));
    keepDashboardLook(this);
    setWindowTitle(QStringLiteral("Add a contact"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(380);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(
        plainLabel(QStringLiteral("Add a contact"), dashboardFont(13, QFont::DemiBold), colors::label(), this));
    layout->addWidget(m_firstName);
    layout->addWidget(m_email);
    m_error->setObjectName(QStringLiteral("addContactError"));
    m_error->setWordWrap(true);
    m_error->hide();
    layout->addWidget(m_error);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new SecondaryButton(QStringLiteral("Cancel"), false, this);
    cancel->setObjectName(QStringLiteral("addContactCancelButton"));
    row->addWidget(cancel);
    m_send->setObjectName(QStringLiteral("sendRequestButton"));
    m_send->setAccessibleName(QStringLiteral("sendRequestButton"));
    row->addWidget(m_send);
    layout->addLayout(row);

    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_send, &QAbstractButton::clicked, this, [this] { sendRequest(); });
    connect(m_email, &DashboardTextField::submitted, this, [this] { sendRequest(); });
}

std::optional<QString> AddContactSheet::errorMessage() const
{
    // isHidden reports the label's own flag, so a set error is returned even while the dialog
    // itself is off screen.
    if (m_error->isHidden()) {
        return std::nullopt;
    }
    return m_error->text();
}

void AddContactSheet::setError(const std::optional<QString>& text)
{
    m_error->setText(text.value_or(QString()));
    m_error->setVisible(text.has_value());
}

void AddContactSheet::setSending(bool sending)
{
    m_sending = sending;
    m_send->setLoading(sending);
}

QCoro::Task<void> AddContactSheet::sendRequest()
{
    if (m_sending) {
        co_return;
    }
    // Copied before the wait, so typing during a send does not change what is sent.
    const QString email = m_email->text();
    const QString firstName = m_firstName->text();
    if (const auto problem = addContactEmailError(email)) {
        setError(problem);
        co_return;
    }
    setSending(true);
    setError(std::nullopt);
    QPointer<AddContactSheet> self(this);
    // The operation's coroutine reads its captures from the function object. This copy lives in
    // the task's own frame and keeps them alive if the dialog, and m_onSend with it, is destroyed
    // meanwhile.
    const SendOperation send = m_onSend;
    const std::optional<QString> failure = co_await send(email, firstName);
    if (!self) {
        co_return;
    }
    if (!failure) {
        // With WA_DeleteOnClose the deletion is deferred to the event loop, so the members can
        // still be touched after accept.
        accept();
        setSending(false);
        co_return;
    }
    setError(failure);
    setSending(false);
}

} // namespace vornix::dashboard
