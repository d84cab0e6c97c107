#pragma once
// The scrolling contact list of the signed-in panel: the online rows without a title, then
// "Offline", then (outside a call) "Invited", each row kept by contact id across refreshes so its
// hover and animations survive. The missed caller's row can dismiss the missed call or call back.
#include "Platform/Clock.h"
#include "VornixAppCore/panel/FriendRow.h"
#include "VornixAppCore/panel/PopoverSource.h"

#include <QHash>
#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace vornix::avatars {
class AvatarSource;
}
namespace vornix::invitations {
class MenuInvites;
}

namespace vornix::panel {

class ContactRequestsSource;
class FriendsListModel;
class InviteArea;
class PendingInviteRow;

// A section title: 11 px semibold, upper case, tracked 0.8, in the tertiary colour.
QLabel* sectionHeader(const QString& title, QWidget* parent = nullptr);

class ContactListView final : public QScrollArea {
    Q_OBJECT
public:
    // The rows draw people's pictures from `avatars`, which outlives the view.
    ContactListView(FriendsListModel& model, PanelActions& actions, avatars::AvatarSource& avatars,
                    platform::Clock& clock, QWidget* parent = nullptr);

    void update(const QString& missedCallTimeText);

    // The pending invitations under "Invited" and the invite area at the end.
    void attachInvitations(invitations::MenuInvites& invites, ContactRequestsSource& requests);
    InviteArea* inviteArea() const { return m_inviteArea; }

    // The row of a contact, when listed.
    FriendRow* row(const QString& contactId) const { return m_rows.value(contactId); }

    void dismissMissedCall();
    void callBackMissedCaller();

private:
    FriendRow* rowFor(const RowInputs& inputs);

    FriendsListModel& m_model;
    PanelActions& m_actions;
    avatars::AvatarSource& m_avatars;
    platform::Clock& m_clock;
    QWidget* m_content;
    QVBoxLayout* m_layout;
    QLabel* m_offlineHeader;
    QLabel* m_invitedHeader;
    QHash<QString, FriendRow*> m_rows;
    invitations::MenuInvites* m_invites = nullptr;
    ContactRequestsSource* m_requests = nullptr;
    InviteArea* m_inviteArea = nullptr;
    QHash<QString, PendingInviteRow*> m_pending;
    bool m_wasOpen = false;
    std::vector<QPointer<QWidget>> m_order; // the layout's widgets, in order
};

} // namespace vornix::panel
