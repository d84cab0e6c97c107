#pragma once
// Where the panel invites people by e-mail: the form (chip field, red refusal line, send button),
// the dashed-circle "Invite people" row that opens it at the end of the contact list, and the
// empty invite menu shown when the user has no contacts and no pending invitations. The composer's
// state (draft, open, sending) is the shared invitation model's; a send reads the pending
// invitations at the moment it runs.
#include "VornixAppCore/panel/InviteRequestsSource.h"
#include "VornixCore/invitations/MenuInvites.h"

#include <QAbstractButton>
#include <QWidget>

class QLabel;

namespace vornix::ui {
class PanelButton;
}

namespace vornix::panel {

class InviteFieldView;

class InviteForm final : public QWidget {
    Q_OBJECT
public:
    // `collapsible`: Escape closes the composer (not in the empty invite menu).
    InviteForm(invitations::MenuInvites& invites, ContactRequestsSource& requests, bool collapsible,
               QWidget* parent = nullptr);

    InviteFieldView* field() const { return m_field; }
    void sendInvites();

private:
    void modelChanged();

    invitations::MenuInvites& m_invites;
    ContactRequestsSource& m_requests;
    InviteFieldView* m_field;
    QLabel* m_error;
    ui::PanelButton* m_send;
};

// "Invite people" with a dashed circle lined up with the contacts' avatars.
class InvitePeopleRow final : public QAbstractButton {
    Q_OBJECT
public:
    explicit InvitePeopleRow(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The end of the contact list: the row while the composer is closed and contacts exist, else the
// "Invite your team" title and the form.
class InviteArea final : public QWidget {
    Q_OBJECT
public:
    InviteArea(invitations::MenuInvites& invites, ContactRequestsSource& requests, QWidget* parent = nullptr);

    void update(bool hasContacts);
    // Opens the composer and focuses the field once it is shown.
    void openInviteField();

private:
    invitations::MenuInvites& m_invites;
    InvitePeopleRow* m_row;
    QLabel* m_title;
    InviteForm* m_form;
};

// No contacts and nothing pending: a title, a short explanation and the form, which stays.
class EmptyInviteMenu final : public QWidget {
    Q_OBJECT
public:
    EmptyInviteMenu(invitations::MenuInvites& invites, ContactRequestsSource& requests, QWidget* parent = nullptr);
};

} // namespace vornix::panel
