#include "VornixAppCore/panel/PanelPlans.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace vornix::panel {

namespace {

const Friend* findContact(const std::vector<Friend>& friends, const QString& id)
{
    const auto it = std::find_if(friends.begin(), friends.end(), [&](const Friend& f) { return f.id == id; });
    return it == friends.end() ? nullptr : &*it;
}

bool isMissedCaller(const PopoverState& state, const QString& id)
{
    return state.missedCall && state.missedCall->id == id;
}

} // namespace

std::set<QString> activePeerIds(const PopoverState& state)
{
    if (!state.callPeerIds.empty())
        return state.callPeerIds;
    if (state.callPeerId)
        return {*state.callPeerId};
    return {};
}

ContactListPlan planContactList(const PopoverState& state, const QString& missedCallTimeText, bool hasOutgoingRequests,
                                bool invitesOpen)
{
    const std::set<QString> active = activePeerIds(state);
    std::vector<Friend> listed;
    for (const Friend& f : state.friends) {
        if (!state.isInCall || !active.contains(f.id))
            listed.push_back(f);
    }
    const auto [available, offline] = Friend::splitByAvailability(listed, active);

    const auto missedFields = [&](RowInputs& row) {
        if (isMissedCaller(state, row.contact.id)) {
            row.missedCallTimeText = missedCallTimeText;
            row.hasMissedActions = true;
        }
    };

    ContactListPlan plan;
    for (const Friend& f : available) {
        RowInputs row;
        row.contact = f;
        row.isBeingCalled = state.callPeerId == f.id && state.isCalling;
        row.isConnecting = state.callPeerId == f.id && state.isConnecting;
        row.isRingingMe = state.ringingFromId == f.id;
        missedFields(row);
        row.isBeingAdded = state.pendingAddPeerId == f.id;
        row.canAdd = state.canAddPeer && f.status == Friend::Status::online && !active.contains(f.id);
        row.hasAdd = true;
        row.hasAnswerActions = row.isRingingMe;
        plan.online.push_back(row);
    }
    for (const Friend& f : offline) {
        RowInputs row;
        row.contact = f;
        missedFields(row);
        plan.offline.push_back(row);
    }
    plan.showsInvited = !state.isInCall && hasOutgoingRequests;
    plan.showsInviteArea = !(state.isInCall && !invitesOpen);
    return plan;
}

FriendRowLook lookOf(const RowInputs& row)
{
    using Status = Friend::Status;
    const Status status = row.contact.status;
    FriendRowLook look;
    if (row.isRingingMe || row.isInCallWithMe || status == Status::online)
        look.presence = PresenceColour::green;
    else
        look.presence = status == Status::offline ? PresenceColour::gray : PresenceColour::orange;

    if (row.isRingingMe)
        look.statusLine = StatusLine::ringing;
    else if (row.missedCallTimeText)
        look.statusLine = StatusLine::missed;

    const bool callable = row.contact.canStartCall(row.isInCallWithMe);
    if (row.isBeingAdded) {
        look.trailing = TrailingCase::adding;
        look.dotsText = QStringLiteral("Adding");
    } else if (row.canAdd) {
        look.trailing = TrailingCase::add;
    } else if (row.isRingingMe) {
        look.trailing = TrailingCase::ringing;
    } else if (row.isBeingCalled) {
        look.trailing = TrailingCase::calling;
        look.dotsText = row.isConnecting ? QStringLiteral("Connecting") : QStringLiteral("Calling");
    } else if (row.missedCallTimeText) {
        look.trailing = TrailingCase::missed;
        look.showsCallBack = callable;
    } else if (callable) {
        look.trailing = TrailingCase::call;
    } else if (status == Status::offline && !row.isInCallWithMe) {
        look.trailing = TrailingCase::offlineText;
    } else if (status == Status::inCall && !row.isInCallWithMe) {
        look.trailing = TrailingCase::inCallText;
    } else {
        look.trailing = TrailingCase::nothing;
    }

    look.tappable = !row.isInCallWithMe && status == Status::online && !row.isBeingCalled && !row.isRingingMe
                    && !row.isBeingAdded && !row.canAdd;
    look.accentBar = row.isRingingMe;
    look.opacity = status == Status::offline && !row.isInCallWithMe ? 0.65 : 1.0;
    return look;
}

RowFill rowFill(const RowInputs& row, bool hovered)
{
    if (row.isRingingMe)
        return RowFill::ringing;
    if (row.missedCallTimeText)
        return RowFill::missed;
    return hovered ? RowFill::hover : RowFill::none;
}

QString avatarLetter(const QString& name)
{
    if (name.isEmpty())
        return {};
    // A letter is a whole grapheme: an emoji or a letter with its marks stays in one piece.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = finder.toNextBoundary();
    return name.left(end > 0 ? end : name.size()).toUpper();
}

ContactsBodyCase contactsBodyCase(const PopoverState& state, bool hasOutgoingRequests)
{
    if (state.friends.empty() && !state.hasFetchedFriends)
        return ContactsBodyCase::loading;
    if (!state.friends.empty() || hasOutgoingRequests)
        return ContactsBodyCase::list;
    return ContactsBodyCase::emptyInviteMenu;
}

QString currentUserDisplayName(const std::optional<api::VornixUser>& user, const QString& modelUserName)
{
    if (!user)
        return modelUserName;
    if (user->displayName && !user->displayName->isEmpty())
        return *user->displayName;
    if (!user->name.isEmpty())
        return user->name;
    return user->email;
}

std::vector<QString> presentMarkers(const PopoverState& state)
{
    if (!state.isAuthenticated)
        return {};
    std::vector<QString> markers{QStringLiteral("friendsListView")};
    if (state.isCalling && !state.isConnecting)
        markers.push_back(QStringLiteral("callingIndicator"));
    if (state.isConnecting)
        markers.push_back(QStringLiteral("connectingIndicator"));
    if (state.isInCall)
        markers.push_back(QStringLiteral("connectedIndicator"));
    if (state.isMuted)
        markers.push_back(QStringLiteral("muteIndicator"));
    if (state.isSharing)
        markers.push_back(QStringLiteral("screenShareIndicator"));
    if (!state.remoteSharingPeers.empty())
        markers.push_back(QStringLiteral("peerScreenShareIndicator"));
    return markers;
}

InCallNames inCallNames(const PopoverState& state)
{
    InCallNames names;
    names.peerId = state.callPeerId;
    const Friend* peer = state.callPeerId ? findContact(state.friends, *state.callPeerId) : nullptr;
    if (peer) {
        names.peerName = peer->name;
        names.peerAvatarURL = peer->avatarURL;
    }
    if (!state.callPeerIds.empty()) {
        for (const QString& id : state.callPeerIds) {
            names.allPeerIds.push_back(id);
            if (const auto it = state.roomPeerNames.find(id); it != state.roomPeerNames.end())
                names.allPeerNames.push_back(it->second);
            else if (const Friend* contact = findContact(state.friends, id))
                names.allPeerNames.push_back(contact->name);
            else
                names.allPeerNames.push_back(QStringLiteral("Guest"));
        }
    } else {
        names.allPeerNames.push_back(names.peerName.value_or(QStringLiteral("Peer")));
        names.allPeerIds.push_back(names.peerId.value_or(QString()));
    }
    return names;
}

QString inCallTitle(const InCallNames& names)
{
    if (!names.allPeerNames.empty()) {
        QStringList list(names.allPeerNames.begin(), names.allPeerNames.end());
        return list.join(QStringLiteral(", "));
    }
    return names.peerName.value_or(QStringLiteral("Peer"));
}

QString formatDuration(const std::optional<QDateTime>& from, const QDateTime& at)
{
    if (!from)
        return QStringLiteral("0:00");
    const qint64 s = std::max<qint64>(0, from->msecsTo(at) / 1000);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

bool InviteLinkCopyFeedback::press()
{
    const bool wasInFlight = inFlight;
    inFlight = true;
    return !wasInFlight;
}

int InviteLinkCopyFeedback::finish(bool ok)
{
    ++token;
    inFlight = false;
    copied = ok;
    failed = !ok;
    return token;
}

void InviteLinkCopyFeedback::reset(int forToken)
{
    if (token != forToken)
        return;
    copied = false;
    failed = false;
}

std::optional<SharePrivacyLine> sharePrivacyLine(bool isSharing, std::optional<session::ShareScope> scope)
{
    if (!isSharing || !scope)
        return std::nullopt;
    if (*scope == session::ShareScope::oneWindow)
        return SharePrivacyLine{QStringLiteral("eye.slash.fill"),
                                QStringLiteral("Only the window you picked is shared; everything else stays private")};
    return SharePrivacyLine{QStringLiteral("eye.fill"),
                            QStringLiteral("Your entire screen is shared: every window on it can be seen")};
}

ShareControlCase shareControlCase(bool isSharing, bool pickerOpen)
{
    if (isSharing)
        return ShareControlCase::stop;
    return pickerOpen ? ShareControlCase::hidden : ShareControlCase::share;
}

BannerText bannerText(const std::optional<QString>& reason, ShareRefusal refusal)
{
    switch (refusal) {
    case ShareRefusal::denied:
        return {QStringLiteral("Screen Recording permission required"),
                QStringLiteral("Nothing was shared: the desktop's screen sharing dialog was closed without allowing "
                               "it. Share again and allow your screen in the dialog."),
                {}};
    case ShareRefusal::unavailable:
        return {QStringLiteral("Screen capture isn't available"),
                QStringLiteral("Nothing was shared: this Wayland session offers no screen sharing portal. Install "
                               "xdg-desktop-portal with your desktop's portal, or sign in to an X11 session."),
                {}};
    case ShareRefusal::none: break;
    }
    if (!reason || reason->isEmpty()) {
        // No settings page grants screen capture here: the text says what to do instead.
        return {QStringLiteral("Screen capture isn't available"),
                QStringLiteral("Viewers see a test pattern instead of your screen. Sharing needs an X11 session for "
                               "now; restart sharing there."),
                {}};
    }
    return {QStringLiteral("Couldn't share that screen"), *reason,
            QStringLiteral("Viewers see a test pattern until you pick a screen and share again.")};
}

std::vector<BarColour> barColours(ConnectionQuality quality, int totalBars, std::size_t heightCount)
{
    const int count = std::max(0, std::min(totalBars, static_cast<int>(heightCount)));
    const int lit = stats::filledBars(quality);
    const BarColour on = quality == ConnectionQuality::good   ? BarColour::green
                         : quality == ConnectionQuality::fair ? BarColour::yellow
                                                              : BarColour::red;
    std::vector<BarColour> bars;
    for (int i = 0; i < count; ++i)
        bars.push_back(i < lit ? on : BarColour::unlit);
    return bars;
}

QString escapedMenuText(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return escaped;
}

} // namespace vornix::panel
