#include "VornixAppCore/panel/ContactListView.h"

#include "VornixAppCore/panel/FriendsListModel.h"
#include "VornixAppCore/panel/PanelPaint.h"

#include <QLabel>
#include <QSet>
#include <QVBoxLayout>

namespace vornix::panel {

QLabel* sectionHeader(const QString& title, QWidget* parent)
{
    QFont font = panelFont(11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    QLabel* label = plainLabel(title.toUpper(), font, colour::tertiary(), parent);
    label->setContentsMargins(10, 8, 10, 4);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return label;
}

ContactListView::ContactListView(FriendsListModel& model, PanelActions& actions,
                                 std::function<void(const Friend&)> onStartCall, platform::Clock& clock,
                                 QWidget* parent)
    : QScrollArea(parent)
    , m_model(model)
    , m_actions(actions)
    , m_onStartCall(std::move(onStartCall))
    , m_clock(clock)
    , m_content(new QWidget)
    , m_layout(new QVBoxLayout(m_content))
    , m_offlineHeader(sectionHeader(QStringLiteral("Offline")))
    , m_invitedHeader(sectionHeader(QStringLiteral("Invited")))
{
    setObjectName(QStringLiteral("friendsScrollView"));
    setFrameShape(QFrame::NoFrame);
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
    FriendRow*& row = m_rows[inputs.contact.id];
    if (!row)
        row = new FriendRow(m_clock, m_content);
    const Friend contact = inputs.contact;
    FriendRow::Actions actions;
    actions.onTap = [this, contact] { m_onStartCall(contact); };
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
    const ContactListPlan plan = planContactList(m_model.state(), missedCallTimeText, false, false);

    // Rows stay the same widgets; only their order and membership change.
    while (m_layout->count() > 0)
        delete m_layout->takeAt(0);
    QSet<QString> listed;
    for (const RowInputs& inputs : plan.online) {
        listed.insert(inputs.contact.id);
        m_layout->addWidget(rowFor(inputs));
    }
    m_offlineHeader->setParent(m_content);
    m_offlineHeader->setVisible(!plan.offline.empty());
    if (!plan.offline.empty())
        m_layout->addWidget(m_offlineHeader);
    for (const RowInputs& inputs : plan.offline) {
        listed.insert(inputs.contact.id);
        m_layout->addWidget(rowFor(inputs));
    }
    // Pending invitation rows go under this title once they exist.
    m_invitedHeader->setParent(m_content);
    m_invitedHeader->setVisible(false);
    m_layout->addStretch();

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

void ContactListView::dismissMissedCall()
{
    m_model.clearMissedCall();
    // The actions clear the launcher badge and tell the app when there was a call to clear.
    m_actions.clearMissedCall();
}

void ContactListView::callBackMissedCaller()
{
    const auto missed = m_model.state().missedCall;
    if (!missed)
        return;
    const Friend contact{missed->id, missed->name, Friend::Status::online, std::nullopt};
    dismissMissedCall();
    m_onStartCall(contact);
}

} // namespace vornix::panel
