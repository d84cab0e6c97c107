#pragma once
// The panel's decisions as pure functions over plain values: which contacts are listed and with
// which states, how a contact row looks and what a click on it does, the in-call names, the
// duration text, the state markers, the contacts body, the share control and the banner texts.
// Views draw what these return; tests check them by tables.
#include "VornixAppCore/panel/PopoverState.h"
#include "VornixCore/api/AccountRecords.h"

#include <QString>

#include <optional>
#include <set>
#include <vector>

namespace vornix::panel {

// ---- contact list ----

// The ids of the call's peers: the call's peer set, else the one call peer, else none.
std::set<QString> activePeerIds(const PopoverState& state);

// What one contact row is told.
struct RowInputs {
    Friend contact;
    bool isInCallWithMe = false;
    bool isBeingCalled = false;
    bool isConnecting = false;
    bool isRingingMe = false;
    std::optional<QString> missedCallTimeText; // present for the missed caller (possibly empty)
    bool hasMissedActions = false;             // dismiss and call back are offered
    bool isBeingAdded = false;
    bool canAdd = false;
    bool hasAdd = false;           // the Add action exists (online rows)
    bool hasAnswerActions = false; // Accept and Decline exist (only while ringing the user)
    bool operator==(const RowInputs&) const = default;
};

struct ContactListPlan {
    std::vector<RowInputs> online;  // no section title
    std::vector<RowInputs> offline; // under "Offline"
    bool showsInvited = false;      // the "Invited" section with the outgoing requests
    bool showsInviteArea = false;
};

ContactListPlan planContactList(const PopoverState& state, const QString& missedCallTimeText, bool hasOutgoingRequests,
                                bool invitesOpen);

// ---- contact row ----

enum class PresenceColour { green, gray, orange };
enum class StatusLine { none, ringing, missed };

// The one trailing control, first matching case of the row's table.
enum class TrailingCase {
    adding = 1,  // "Adding" pill
    add,         // "Add" button
    ringing,     // nothing: the Accept/Decline line answers
    calling,     // "Calling"/"Connecting" pill with the cancel button
    missed,      // call-back "Call" (when callable) and the dismiss button
    call,        // "Call" button
    offlineText, // "Offline"
    inCallText,  // "In a call"
    nothing,     // the contact is in the user's call
};

enum class RowFill { none, hover, ringing, missed };

struct FriendRowLook {
    PresenceColour presence = PresenceColour::gray;
    StatusLine statusLine = StatusLine::none;
    TrailingCase trailing = TrailingCase::nothing;
    QString dotsText;           // the pill's text for adding and calling
    bool showsCallBack = false; // the missed case's "Call" button
    bool tappable = false;      // a click on the row starts a call; the pointer is a hand
    bool accentBar = false;
    double opacity = 1.0;
    bool operator==(const FriendRowLook&) const = default;
};

FriendRowLook lookOf(const RowInputs& row);
// The row's fill for a hover state: ringing, else missed, else hover, else none.
RowFill rowFill(const RowInputs& row, bool hovered);

// The first character (grapheme) of a name, upper-cased; empty for an empty name.
QString avatarLetter(const QString& name);

// ---- root ----

enum class ContactsBodyCase { loading, list, emptyInviteMenu };
ContactsBodyCase contactsBodyCase(const PopoverState& state, bool hasOutgoingRequests);

// The header's name for the signed-in user: display name, else name, else e-mail; without a user
// the model's user name.
QString currentUserDisplayName(const std::optional<api::VornixUser>& user, const QString& modelUserName);

// The identifiers of the hidden state markers present now (none while signed out).
std::vector<QString> presentMarkers(const PopoverState& state);

// ---- in-call section ----

struct InCallNames {
    std::optional<QString> peerId;
    std::optional<QString> peerName;
    std::optional<QUrl> peerAvatarURL;
    std::vector<QString> allPeerNames; // ascending peer id, so refreshes never reshuffle them
    std::vector<QString> allPeerIds;   // beside the names: each avatar keyed as the contact list keys it
    bool operator==(const InCallNames&) const = default;
};
InCallNames inCallNames(const PopoverState& state);
// The card's title: the names joined with ", ", else the peer's name, else "Peer".
QString inCallTitle(const InCallNames& names);

// "m:ss" from the start to `at`: minutes uncapped, "0:00" without a start or before it.
QString formatDuration(const std::optional<QDateTime>& from, const QDateTime& at);

// The invitation-link control's state. A press while a request runs does nothing; each finished
// request counts up the token, and a delayed reset only clears the result of its own request.
struct InviteLinkCopyFeedback {
    bool inFlight = false;
    bool copied = false;
    bool failed = false;
    int token = 0;

    // False when a request is already running (nothing to start).
    bool press();
    // Returns the token the delayed reset must carry; 2.0 s after a success, 3.0 s after a failure.
    int finish(bool ok);
    void reset(int token);
    static int resetDelayMs(bool ok) { return ok ? 2000 : 3000; }
    bool operator==(const InviteLinkCopyFeedback&) const = default;
};

enum class ShareControlCase { share, stop, hidden };
ShareControlCase shareControlCase(bool isSharing, bool pickerOpen);

// The capture banner: the no-capture case when the reason is absent or empty, else the fall-back.
struct BannerText {
    QString title;
    QString detail;
    QString note; // the fall-back's second line; empty otherwise
    bool operator==(const BannerText&) const = default;
};
// `refused`: the share did not start at all, because this session cannot capture the screen;
// `denied`: because the user refused the desktop's screen-sharing dialog.
BannerText bannerText(const std::optional<QString>& reason, bool refused = false, bool denied = false);

// Lit bars: green for good, yellow for fair, red for poor; the rest faint.
enum class BarColour { green, yellow, red, unlit };
// min(totalBars, heights) bars, so a short height list never reads past its end.
std::vector<BarColour> barColours(ConnectionQuality quality, int totalBars, std::size_t heightCount);

// Outside texts in menu entries: '&' would turn into a mnemonic.
QString escapedMenuText(const QString& text);

} // namespace vornix::panel
