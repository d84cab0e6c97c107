/*
 * Shows the contacts in one scrolling column: online rows, offline rows, invitations sent and the
 * invite area. update() asks planContactList what to show, reuses or creates a widget for each
 * entry, and collects them in the order they should appear. It rebuilds the layout when that order
 * differs from the last one, and discards rows whose entry has gone. Row buttons lead to
 * PanelActions, and the missed-call ones pass through this view first so that the model is cleared
 * too.
 */
#include "VornixAppCore/panel/ContactListView.h"

#include "VornixAppCore/panel/FriendsListModel.h"
#include "VornixAppCore/panel/InviteArea.h"
#include "VornixAppCore/panel/InviteRequestsSource.h"
#include "VornixAppCore/panel/PanelPaint.h"
#include "VornixAppCore/panel/PendingInviteRow.h"

#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vornix::panel {

QLabel* sectionHeader(const QString& title, QWidget* parent)
{
    QFont font = panelFont(11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    QLabel* label = plainLabel(title.toUpper(), font, colour::tertiary(), parent);
    label->setContentsMargins(10, 8, 10, 4);
    // The fixed height keeps spare space out of the header; the stretch at the end of the list
    // takes it.
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return label;
}

ContactListView::ContactListView(FriendsListModel& model, PanelActions& actions, avatars::AvatarSource& avatars,
                                 platform::Clock& clock, QWidget* parent)
    : QScrollArea(parent)
    , m_model(model)
    , m_actions(actions)
    , m_avatars(avatars)
    , m_clock(clock)
    , m_content(new QWidget)
    , m_layout(new QVBoxLayout(m_content))
    , m_offlineHeader(sectionHeader(QStringLiteral("Offline")))
    , m_invitedHeader(sectionHeader(QStringLiteral("Invited")))
{
    setObjectName(QStringLiteral("friendsScrollView"));
    setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which goes with having no horizontal scroll bar.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    m_layout->setContentsMargins(8, 4, 8, 4);
    m_layout->setSpacing(2);
    setWidget(m_content);
}

FriendRow* ContactListView::rowFor(const RowInputs& inputs)
{
    // A reference into the table: an id not seen before gets a null entry, and the new row is
    // stored straight into it. Later calls with the same id return the same widget.
    FriendRow*& row = m_rows[inputs.contact.id];
    if (!row)
        row = new FriendRow(m_avatars, m_clock, m_content);
    // The callbacks outlive the plan that the inputs belong to, so they capture copies and not
    // references.
    const Friend contact = inputs.contact;
    FriendRow::Actions actions;
    actions.onTap = [this, contact] { m_actions.startCall(contact.id); };
    // The actions start empty on each call, so a button that no longer applies loses its callback
    // at the next update.
    if (inputs.hasAdd)
        actions.onAdd = [this, id = contact.id] { m_actions.addPeerToRoom(id); };
    if (inputs.hasAnswerActions) {
        actions.onAccept = [this] { m_actions.acceptIncomingCall(); };
        actions.onDecline = [this] { m_actions.rejectIncomingCall(); };
    }
    if (inputs.hasMissedActions) {
        actions.onDismissMissed = [this] { dismissMissedCall(); };
        actions.onCallBackMissed = [this] { callBackMissedCaller(); };
    }
    actions.onCancel = [this] { m_actions.endSession(QStringLiteral("user_cancel_invite")); };
    row->setInputs(inputs, std::move(actions));
    return row;
}

void ContactListView::update(const QString& missedCallTimeText)
{
    // Until attachInvitations() is called both pointers are null, and the plan is told that there
    // are no invitations and no open composer.
    const bool hasOutgoing = m_requests && !m_requests->outgoing().empty();
    const bool invitesOpen = m_invites && m_invites->isOpen();
    const ContactListPlan plan = planContactList(m_model.state(), missedCallTimeText, hasOutgoing, invitesOpen);

    // Rows stay the same widgets; only their order and membership change. The layout is rebuilt
    // only when those did, and then at once: a list of hundreds costs one layout pass, and a
    // change that moves no row (a status, a tick) costs none.
    std::vector<QWidget*> order;
    order.reserve(plan.online.size() + plan.offline.size() + 4);
    QSet<QString> listed;
    for (const RowInputs& inputs : plan.online) {
        listed.insert(inputs.contact.id);
        order.push_back(rowFor(inputs));
    }
    // The header is created without a parent, and showing it like that would open a window of its
    // own. Reparenting hides a widget, so visibility is set afterwards; on later updates the
    // parent is unchanged and the call does nothing.
    m_offlineHeader->setParent(m_content);
    m_offlineHeader->setVisible(!plan.offline.empty());
    if (!plan.offline.empty())
        order.push_back(m_offlineHeader);
    for (const RowInputs& inputs : plan.offline) {
        listed.insert(inputs.contact.id);
        order.push_back(rowFor(inputs));
    }
    m_invitedHeader->setParent(m_content);
    m_invitedHeader->setVisible(plan.showsInvited);
    QSet<QString> pending;
    if (plan.showsInvited) {
        order.push_back(m_invitedHeader);
        for (const api::ContactRequest& request : m_requests->outgoing()) {
            PendingInviteRow*& row = m_pending[request.id];
            if (!row)
                row = new PendingInviteRow(*m_invites, m_content);
            row->setRequest(request);
            pending.insert(request.id);
            order.push_back(row);
        }
    }
    // When the invited section is not shown, the pending set is empty and all its rows are
    // discarded here.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (pending.contains(it.key())) {
            it.value()->show();
            ++it;
        } else {
            it.value()->hide();
            it.value()->deleteLater();
            it = m_pending.erase(it);
        }
    }
    if (m_inviteArea) {
        m_inviteArea->setVisible(plan.showsInviteArea);
        if (plan.showsInviteArea) {
            m_inviteArea->update(!m_model.state().friends.empty());
            order.push_back(m_inviteArea);
        }
        // Opening the composer brings it into view.
        if (invitesOpen && !m_wasOpen) {
            // Delayed until control returns to the event loop, because the area may only be placed
            // in the layout further down and has no useful position yet. It is checked again then,
            // since it may have been hidden meanwhile.
            QTimer::singleShot(0, this, [this] {
                if (m_inviteArea && m_inviteArea->isVisible())
                    ensureWidgetVisible(m_inviteArea, 0, 0);
            });
        }
    }
    m_wasOpen = invitesOpen;
    // Lists of different length also count as different. The stored order uses QPointer, so a
    // deleted widget reads as null and can't be mistaken for a new one at the same address.
    const bool same = std::equal(order.begin(), order.end(), m_order.begin(), m_order.end(),
                                 [](QWidget* a, const QPointer<QWidget>& b) { return a == b.data(); });
    if (!same) {
        // Painting is held back while the layout is empty, and the earlier setting is restored, so
        // a caller that had updates off keeps them off.
        const bool updates = m_content->updatesEnabled();
        m_content->setUpdatesEnabled(false);
        // takeAt() hands over the layout item, which must be deleted here; the widget itself stays
        // a child of m_content.
        while (m_layout->count() > 0)
            delete m_layout->takeAt(0);
        for (QWidget* widget : order)
            m_layout->addWidget(widget);
        // Keeps a short list at the top instead of spreading its rows over the height.
        m_layout->addStretch();
        m_order.assign(order.begin(), order.end());
        m_content->setUpdatesEnabled(updates);
    }

    // Runs after the rebuild, so the layout no longer holds the rows being dropped.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (listed.contains(it.key())) {
            it.value()->show();
            ++it;
        } else {
            it.value()->hide();
            it.value()->deleteLater();
            it = m_rows.erase(it);
        }
    }
}

// Keeps the addresses of both objects, so they must outlive their use by this view. The area takes
// its place in the list at the next update().
void ContactListView::attachInvitations(invitations::MenuInvites& invites, ContactRequestsSource& requests)
{
    m_invites = &invites;
    m_requests = &requests;
    m_inviteArea = new InviteArea(invites, requests, m_content);
}

void ContactListView::dismissMissedCall()
{
    m_model.clearMissedCall();
    // The actions clear the launcher badge and tell the app when there was a call to clear.
    m_actions.clearMissedCall();
}

void ContactListView::callBackMissedCaller()
{
    // Copied out first, because dismissing clears the missed call in the model and the caller's id
    // is still needed for the new call.
    const auto missed = m_model.state().missedCall;
    if (!missed)
        return;
    const Friend contact{missed->id, missed->name, Friend::Status::online, std::nullopt};
    dismissMissedCall();
    m_actions.startCall(contact.id);
}

} // namespace vornix::panel
