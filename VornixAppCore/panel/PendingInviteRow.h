#pragma once
// One invitation the user sent that nobody accepted yet: the invitee greyed out with a status
// line, a green "Sent" badge for 2.5 s after a resend, and the ellipsis menu (also the row's context
// menu) to resend or cancel it. The outcome of both comes from the invitation model.
#include "VornixCore/api/AccountRecords.h"
#include "VornixCore/invitations/MenuInvites.h"

#include <QWidget>

class QLabel;
class QMenu;
class QToolButton;

namespace vornix::panel {

// What the menus offer to resend: nothing without a count, an enabled entry while some are left,
// else a disabled entry saying when it comes back.
enum class ResendEntry { none, enabled, disabled };
ResendEntry resendEntryFor(const std::optional<qint64>& resendsLeft);

class PendingInviteRow final : public QWidget {
    Q_OBJECT
public:
    PendingInviteRow(invitations::MenuInvites& invites, QWidget* parent = nullptr);

    void setRequest(const api::ContactRequest& request);
    const api::ContactRequest& request() const { return m_request; }
    QMenu* menu() const { return m_menu; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void modelChanged();
    void rebuildMenu();
    void updateName();

    invitations::MenuInvites& m_invites;
    api::ContactRequest m_request;
    QLabel* m_avatar;
    QLabel* m_name;
    QLabel* m_status;
    QWidget* m_badge;
    QToolButton* m_ellipsis;
    QMenu* m_menu;
};

} // namespace vornix::panel
