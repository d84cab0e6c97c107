// The panel's pure decisions by tables: the contact list's rows and sections, a row's look and tap
// rule, the in-call names, the duration text, the link feedback, the markers and the small texts.
#include <gtest/gtest.h>

#include "PanelFixtures.h"
#include "VornixAppCore/panel/PanelPlans.h"
#include "support/QtPrinters.h"

namespace vornix::test {
namespace {

using namespace panel;

// Reduces the rows to their contact ids in the plan's order, so one comparison with a list checks
// membership, order and missing or doubled rows together.
std::vector<QString> ids(const std::vector<RowInputs>& rows)
{
    std::vector<QString> out;
    for (const RowInputs& r : rows)
        out.push_back(r.contact.id);
    return out;
}

// Finds a row by contact id, so a check doesn't depend on the row's position. The result refers
// into the vector passed in, so it must be used before that plan is assigned again.
const RowInputs& row(const std::vector<RowInputs>& rows, const char* id)
{
    for (const RowInputs& r : rows) {
        if (r.contact.id == QLatin1String(id))
            return r;
    }
    // ADD_FAILURE marks the test as failed but doesn't leave it, so something must still be
    // returned for the caller to read.
    ADD_FAILURE() << "no row " << id;
    // Static, because the caller gets a reference and a plain local would be gone by then. Its
    // fields stay at their defaults, so an EXPECT_FALSE on a missing row passes and only the
    // failure above reports the miss.
    static const RowInputs none;
    return none;
}

// In a call with A: A leaves the list, B stays online, C is offline, D is in another call.
PopoverState callWithA()
{
    PopoverState s;
    s.isAuthenticated = true;
    s.friends = {contact("a", "Ann"), contact("b", "Bo"), contact("d", "Di", inCall), contact("c", "Cy", offline)};
    s.isInCall = true;
    s.callPeerId = QStringLiteral("a");
    return s;
}

// The third argument of planContactList asks for the invited contacts and the fourth says the
// composer is open. Here the third is true both times, yet showsInvited is false because a call is
// on. The invite area is hidden too, until the composer is open.
TEST(ContactListPlan, DuringACallThePeersLeaveAndOnlyLiveContactsCanBeAdded)
{
    PopoverState s = callWithA();
    auto plan = planContactList(s, {}, true, false);
    // "a" is the call's peer and is gone from both lists. "d" is in another call but still counts
    // as an online row, after "b" as in the input.
    EXPECT_EQ(ids(plan.online), (std::vector<QString>{"b", "d"}));
    EXPECT_EQ(ids(plan.offline), (std::vector<QString>{"c"}));
    EXPECT_FALSE(plan.showsInvited);
    EXPECT_FALSE(plan.showsInviteArea);
    // "b" is online, but canAddPeer is still false, so the state's own flag holds back the action
    // for every row.
    EXPECT_FALSE(row(plan.online, "b").canAdd);

    // Now the state permits adding, so what remains is decided per row: "b" is online and passes,
    // "d" is in another call and "c" is offline, so both stay closed.
    s.canAddPeer = true;
    s.pendingAddPeerId = QStringLiteral("b");
    plan = planContactList(s, {}, true, true);
    EXPECT_TRUE(plan.showsInviteArea) << "the open composer shows during a call";
    EXPECT_TRUE(row(plan.online, "b").canAdd);
    EXPECT_TRUE(row(plan.online, "b").isBeingAdded);
    EXPECT_FALSE(row(plan.online, "d").canAdd) << "a contact in another call is not addable";
    EXPECT_FALSE(plan.offline[0].canAdd);
    // hasAdd and canAdd are separate: hasAdd says whether the row carries the action at all,
    // canAdd whether it can be used now.
    EXPECT_FALSE(plan.offline[0].hasAdd) << "offline rows have no add action";
    EXPECT_TRUE(plan.online[0].hasAdd);
}

// With isInCall false, callPeerId names the contact being called, and that row stays in the list
// with its calling flags set. In callWithA the same field takes the row out of the list.
TEST(ContactListPlan, OutgoingCallStatesFollowTheCallPeer)
{
    PopoverState s;
    s.friends = {contact("b", "Bo"), contact("e", "Ed", offline)};
    s.callPeerId = QStringLiteral("b");
    s.isCalling = true;
    auto plan = planContactList(s, {}, false, false);
    EXPECT_TRUE(row(plan.online, "b").isBeingCalled);
    EXPECT_FALSE(row(plan.online, "b").isConnecting);

    // isCalling stays true, so connecting is a stage within calling and the row must carry both
    // flags. lookOf picks the "Connecting" text only when it sees both.
    s.isConnecting = true;
    plan = planContactList(s, {}, false, false);
    EXPECT_TRUE(row(plan.online, "b").isBeingCalled);
    EXPECT_TRUE(row(plan.online, "b").isConnecting);

    // Calling a contact marked offline lists it with the online rows.
    s.callPeerId = QStringLiteral("e");
    plan = planContactList(s, {}, false, false);
    EXPECT_EQ(ids(plan.online), (std::vector<QString>{"b", "e"}));
    EXPECT_TRUE(plan.offline.empty());
    EXPECT_TRUE(row(plan.online, "e").isBeingCalled);
}

// The ringing id and the missed call each belong to one contact. "c" is the bystander: any flag on
// it would mean the planner marks rows without comparing ids.
TEST(ContactListPlan, RingingAndMissedCallsReachOnlyTheirRow)
{
    PopoverState s;
    s.friends = {contact("b", "Bo"), contact("c", "Cy"), contact("d", "Di", offline)};
    s.ringingFromId = QStringLiteral("b");
    s.missedCall = MissedCall{QStringLiteral("d"), QStringLiteral("Di"), at(0)};
    // The planner doesn't work out the age of the missed call; the caller passes the finished
    // text, and it is put only on the row whose id matches missedCall.
    const auto plan = planContactList(s, QStringLiteral("2 min ago"), false, false);
    EXPECT_TRUE(row(plan.online, "b").isRingingMe);
    EXPECT_TRUE(row(plan.online, "b").hasAnswerActions);
    EXPECT_FALSE(row(plan.online, "c").isRingingMe);
    EXPECT_FALSE(row(plan.online, "c").hasAnswerActions);
    EXPECT_FALSE(row(plan.online, "c").missedCallTimeText.has_value());
    EXPECT_EQ(plan.offline[0].missedCallTimeText, QStringLiteral("2 min ago"));
    EXPECT_TRUE(plan.offline[0].hasMissedActions);
    EXPECT_FALSE(plan.offline[0].hasAnswerActions);
    EXPECT_TRUE(plan.showsInviteArea);
}

// The optional's presence marks the row, not its text. A null QString passed in must come out as
// an optional that holds an empty string, not as nullopt, or the missed mark would vanish while no
// time text is ready.
TEST(ContactListPlan, MissedTimeMayBeEmptyButStillMarksTheRow)
{
    PopoverState s;
    s.friends = {contact("b", "Bo")};
    s.missedCall = MissedCall{QStringLiteral("b"), QStringLiteral("Bo"), at(0)};
    const auto plan = planContactList(s, QString(), true, false);
    // ASSERT rather than EXPECT, since the next line dereferences the optional and that is
    // undefined when it is empty.
    ASSERT_TRUE(plan.online[0].missedCallTimeText.has_value());
    EXPECT_TRUE(plan.online[0].missedCallTimeText->isEmpty());
    EXPECT_TRUE(plan.showsInvited);
}

// callPeerId is only a fallback for an empty callPeerIds. Once the set has entries the single id
// isn't merged in: "a" is still set at the end, yet the result is just "b" and "c".
TEST(ContactListPlan, ActivePeersPreferTheCallsPeerSet)
{
    PopoverState s;
    EXPECT_TRUE(activePeerIds(s).empty());
    s.callPeerId = QStringLiteral("a");
    EXPECT_EQ(activePeerIds(s), (std::set<QString>{"a"}));
    s.callPeerIds = {QStringLiteral("b"), QStringLiteral("c")};
    EXPECT_EQ(activePeerIds(s), (std::set<QString>{"b", "c"}));
}

// One row and the whole look expected of it. The last two fields have defaults, so a case names
// them only when it expects a call back button or a dots text.
struct LookCase {
    const char* what;
    RowInputs row;
    PresenceColour presence;
    StatusLine status;
    TrailingCase trailing;
    bool tappable;
    double opacity;
    bool callBack = false;
    const char* dots = "";
};

// The edit runs after the contact is set, so a case states only what differs from a plain row of
// that status. The test of edit is needed because calling an empty std::function throws.
RowInputs rowOf(Friend::Status status, std::function<void(RowInputs&)> edit = {})
{
    RowInputs r;
    r.contact = contact("x", "Xi", status);
    if (edit)
        edit(r);
    return r;
}

// Each case is a row's flags and the look that lookOf must give. The cases with two flags set fix
// which one wins, so a change in the order of lookOf's decisions shows up here by name.
TEST(FriendRowLook, TableOfSituations)
{
    const std::vector<LookCase> cases{
        {"online idle", rowOf(online), PresenceColour::green, StatusLine::none, TrailingCase::call, true, 1.0},
        {"offline", rowOf(offline), PresenceColour::gray, StatusLine::none, TrailingCase::offlineText, false, 0.65},
        {"in another call", rowOf(inCall), PresenceColour::orange, StatusLine::none, TrailingCase::inCallText, false,
         1.0},
        {"offline but in my call", rowOf(offline, [](RowInputs& r) { r.isInCallWithMe = true; }), PresenceColour::green,
         StatusLine::none, TrailingCase::nothing, false, 1.0},
        {"addable", rowOf(online, [](RowInputs& r) { r.canAdd = true; }), PresenceColour::green, StatusLine::none,
         TrailingCase::add, false, 1.0},
        {"ringing and addable",
         rowOf(online,
               [](RowInputs& r) {
                   // Two flags compete. The trailing place goes to the add action, while the
                   // status line still says ringing, so neither signal is lost.
                   r.canAdd = true;
                   r.isRingingMe = true;
               }),
         PresenceColour::green, StatusLine::ringing, TrailingCase::add, false, 1.0},
        {"ringing with a missed call",
         rowOf(offline,
               [](RowInputs& r) {
                   // Ringing beats the missed call in both the status line and the trailing place.
                   // It also turns the presence green although the contact is offline, but the
                   // opacity keeps the offline 0.65.
                   r.isRingingMe = true;
                   r.missedCallTimeText = QStringLiteral("just now");
               }),
         PresenceColour::green, StatusLine::ringing, TrailingCase::ringing, false, 0.65},
        {"being added", rowOf(online, [](RowInputs& r) { r.isBeingAdded = true; }), PresenceColour::green,
         StatusLine::none, TrailingCase::adding, false, 1.0, false, "Adding"},
        {"calling", rowOf(online, [](RowInputs& r) { r.isBeingCalled = true; }), PresenceColour::green,
         StatusLine::none, TrailingCase::calling, false, 1.0, false, "Calling"},
        {"connecting",
         rowOf(online,
               [](RowInputs& r) {
                   // Both flags are needed for the "Connecting" text; the next case sets
                   // isConnecting alone and gets the look of an idle online row.
                   r.isBeingCalled = true;
                   r.isConnecting = true;
               }),
         PresenceColour::green, StatusLine::none, TrailingCase::calling, false, 1.0, false, "Connecting"},
        {"connecting alone changes nothing", rowOf(online, [](RowInputs& r) { r.isConnecting = true; }),
         PresenceColour::green, StatusLine::none, TrailingCase::call, true, 1.0},
        {"missed, online", rowOf(online, [](RowInputs& r) { r.missedCallTimeText = QStringLiteral("1 min ago"); }),
         PresenceColour::green, StatusLine::missed, TrailingCase::missed, true, 1.0, true},
        {"missed, offline", rowOf(offline, [](RowInputs& r) { r.missedCallTimeText = QStringLiteral("1 min ago"); }),
         PresenceColour::gray, StatusLine::missed, TrailingCase::missed, false, 0.65, false},
        {"missed, in my call",
         rowOf(online,
               [](RowInputs& r) {
                   // A null string still counts as a missed call. Being in my call then takes away
                   // the tap and the call back button that the "missed, online" case has.
                   r.missedCallTimeText = QString();
                   r.isInCallWithMe = true;
               }),
         PresenceColour::green, StatusLine::missed, TrailingCase::missed, false, 1.0, false},
    };
    for (const LookCase& c : cases) {
        // Adds the case's name to each failure message in this pass; the line numbers alone are
        // the same for every case.
        SCOPED_TRACE(c.what);
        const FriendRowLook look = lookOf(c.row);
        EXPECT_EQ(look.presence, c.presence);
        EXPECT_EQ(look.statusLine, c.status);
        EXPECT_EQ(look.trailing, c.trailing);
        EXPECT_EQ(look.tappable, c.tappable);
        EXPECT_DOUBLE_EQ(look.opacity, c.opacity);
        EXPECT_EQ(look.showsCallBack, c.callBack);
        // Qt treats a null and an empty QString as equal, so the default "" matches whichever of
        // the two the look holds.
        EXPECT_EQ(look.dotsText, QString::fromUtf8(c.dots));
        // The accent bar has no column in the table because it must equal isRingingMe in every
        // case, whatever the other flags are.
        EXPECT_EQ(look.accentBar, c.row.isRingingMe);
    }
}

// The flags add up from step to step: at the end the row has both a missed call and ringing, and
// ringing wins. The missed fill is checked with hover on, so it must beat hover.
TEST(FriendRowLook, FillPrefersRingingThenMissedThenHover)
{
    RowInputs r = rowOf(online);
    EXPECT_EQ(rowFill(r, false), RowFill::none);
    EXPECT_EQ(rowFill(r, true), RowFill::hover);
    r.missedCallTimeText = QString();
    EXPECT_EQ(rowFill(r, true), RowFill::missed);
    r.isRingingMe = true;
    EXPECT_EQ(rowFill(r, false), RowFill::ringing);
}

// An empty name gives an empty letter. The other names show why taking the first QChar isn't
// enough: a visible letter may span several UTF-16 units.
TEST(FriendRowLook, AvatarLetterIsAWholeGraphemeUpperCased)
{
    EXPECT_EQ(avatarLetter(QString()), QString());
    EXPECT_EQ(avatarLetter(QStringLiteral("ada")), QStringLiteral("A"));
    // The name starts with "e" followed by a combining acute accent. Both units must be kept and
    // the base letter upper-cased; cutting after one unit would drop the accent.
    EXPECT_EQ(avatarLetter(QStringLiteral("e\u0301mile")), QStringLiteral("E\u0301"));
    // This character takes two UTF-16 units, a surrogate pair, so the first unit alone would not
    // be a valid character.
    EXPECT_EQ(avatarLetter(QStringLiteral("\U0001F600 smile")), QStringLiteral("\U0001F600"));
}

// With no contacts, an unfinished fetch gives loading whatever the second argument is; only after
// the fetch does that argument choose between the list and the empty invite menu.
TEST(PanelRoot, ContactsBodyCases)
{
    PopoverState s;
    EXPECT_EQ(contactsBodyCase(s, false), ContactsBodyCase::loading);
    EXPECT_EQ(contactsBodyCase(s, true), ContactsBodyCase::loading) << "nothing fetched yet";
    s.hasFetchedFriends = true;
    EXPECT_EQ(contactsBodyCase(s, false), ContactsBodyCase::emptyInviteMenu);
    EXPECT_EQ(contactsBodyCase(s, true), ContactsBodyCase::list);
    s.hasFetchedFriends = false;
    // Contacts that are already there win over the fetch flag, so known rows aren't hidden behind
    // the loading state.
    s.friends = {contact("a", "Ann")};
    EXPECT_EQ(contactsBodyCase(s, false), ContactsBodyCase::list);
}

// The order is display name, name, email, and the given text when there is no user. The fields are
// filled from the weakest up, so each step shows the new one overriding the last.
TEST(PanelRoot, CurrentUserDisplayNameFallsBackInOrder)
{
    EXPECT_EQ(currentUserDisplayName(std::nullopt, QStringLiteral("Unknown")), QStringLiteral("Unknown"));
    api::VornixUser u;
    u.email = QStringLiteral("ada@x.test");
    EXPECT_EQ(currentUserDisplayName(u, QStringLiteral("m")), QStringLiteral("ada@x.test"));
    u.name = QStringLiteral("ada");
    // A display name that is set but empty counts as missing, so the name is used and no blank
    // line appears.
    u.displayName = QString();
    EXPECT_EQ(currentUserDisplayName(u, QStringLiteral("m")), QStringLiteral("ada"));
    u.displayName = QStringLiteral("Ada L.");
    EXPECT_EQ(currentUserDisplayName(u, QStringLiteral("m")), QStringLiteral("Ada L."));
}

// The markers come in a fixed order, the list first, then one for the call's stage, then mute and
// sharing. The comparisons are on vectors, so order matters as much as content.
TEST(PanelRoot, MarkersFollowTheCallState)
{
    PopoverState s;
    s.isCalling = true;
    EXPECT_TRUE(presentMarkers(s).empty()) << "signed out: no marker at all";
    s.isAuthenticated = true;
    EXPECT_EQ(presentMarkers(s), (std::vector<QString>{"friendsListView", "callingIndicator"}));
    // isCalling is still true here, yet only the connecting marker appears: it replaces the
    // calling one and doesn't join it.
    s.isConnecting = true;
    EXPECT_EQ(presentMarkers(s), (std::vector<QString>{"friendsListView", "connectingIndicator"}));
    s.isCalling = false;
    s.isConnecting = false;
    s.isInCall = true;
    s.isMuted = true;
    s.remoteSharingPeers[QStringLiteral("b")] = QStringLiteral("Bo");
    EXPECT_EQ(presentMarkers(s), (std::vector<QString>{"friendsListView", "connectedIndicator", "muteIndicator",
                                                       "peerScreenShareIndicator"}));
    // The remote share entry is still present, but our own share now holds index 3, where the
    // peer's marker was.
    s.isSharing = true;
    EXPECT_EQ(presentMarkers(s)[3], QStringLiteral("screenShareIndicator"));
}

// inCallNames uses callPeerIds when it has entries and callPeerId otherwise. The expected names
// show the lookup order: the room's name, then the contact's, then a placeholder.
TEST(InCallNames, NamesComeFromTheRoomThenContactsThenGuest)
{
    PopoverState s;
    s.friends = {contact("a", "Ann"), contact("b", "Bo")};
    s.callPeerId = QStringLiteral("a");
    InCallNames n = inCallNames(s);
    EXPECT_EQ(n.peerName, QStringLiteral("Ann"));
    EXPECT_EQ(n.allPeerNames, (std::vector<QString>{"Ann"}));

    s.callPeerId = QStringLiteral("zz");
    n = inCallNames(s);
    // For an unknown single peer, peerName stays unset so a caller can tell that no name was
    // found, while allPeerNames gets "Peer" and still has one entry. In a group the placeholder is
    // "Guest".
    EXPECT_FALSE(n.peerName);
    EXPECT_EQ(n.allPeerNames, (std::vector<QString>{"Peer"}));
    EXPECT_EQ(inCallTitle(n), QStringLiteral("Peer"));

    // Three people: one named by the room, one only a contact, one neither; in id order.
    s.callPeerId = QStringLiteral("a");
    // "a" is still callPeerId but isn't in this set, so it appears in no list; only peerId keeps
    // it. The ids go in as r, b, g and come out as b, g, r.
    s.callPeerIds = {QStringLiteral("r"), QStringLiteral("b"), QStringLiteral("g")};
    s.roomPeerNames[QStringLiteral("r")] = QStringLiteral("Rae · in a browser");
    n = inCallNames(s);
    EXPECT_EQ(n.allPeerNames, (std::vector<QString>{"Bo", "Guest", "Rae · in a browser"}));
    // Each beside its id: the card's avatars take the colours the contact list gives them.
    EXPECT_EQ(n.allPeerIds, (std::vector<QString>{"b", "g", "r"}));
    EXPECT_EQ(n.peerId, QStringLiteral("a"));
    EXPECT_EQ(inCallTitle(n), QStringLiteral("Bo, Guest, Rae · in a browser"));
    EXPECT_EQ(inCallTitle(InCallNames{}), QStringLiteral("Peer"));
}

// The minutes run past 59 and no hours are split off: 3725 s is 62 * 60 + 5, shown as "62:05".
// With no start, or a start after now as in {100, 50}, the text is "0:00" and not a negative time.
TEST(InCallSection, DurationText)
{
    const struct {
        std::optional<qint64> start;
        qint64 now;
        const char* text;
    } cases[] = {
        {std::nullopt, 10, "0:00"}, {0, 5, "0:05"},     {0, 59, "0:59"},    {0, 60, "1:00"},
        {0, 754, "12:34"},          {0, 3600, "60:00"}, {0, 3725, "62:05"}, {100, 50, "0:00"},
    };
    for (const auto& c : cases) {
        const std::optional<QDateTime> from = c.start ? std::optional(at(*c.start)) : std::nullopt;
        EXPECT_EQ(formatDuration(from, at(c.now)), QString::fromUtf8(c.text)) << c.now;
    }
    // Part seconds are cut, never rounded up.
    EXPECT_EQ(formatDuration(at(0), at(59).addMSecs(999)), QStringLiteral("0:59"));
}

// press opens a request, finish closes it and returns a number for that result, and reset takes
// that number back when the delay is over. A reset with an older number does nothing, so a late
// timer can't wipe a newer result.
TEST(InCallSection, InviteLinkFeedbackKeepsOneRequestAndGuardsLateResets)
{
    InviteLinkCopyFeedback f;
    EXPECT_TRUE(f.press());
    EXPECT_FALSE(f.press()) << "one request at a time";
    const int first = f.finish(false);
    EXPECT_TRUE(f.failed);
    EXPECT_FALSE(f.inFlight);
    EXPECT_EQ(InviteLinkCopyFeedback::resetDelayMs(false), 3000);

    // A second request finishes while the first result waits: the first reset leaves it alone.
    EXPECT_TRUE(f.press());
    EXPECT_TRUE(f.failed) << "the old result shows until the new one arrives";
    const int second = f.finish(true);
    // The first result's timer arrives after the second finish. Its number is out of date, so
    // copied stays true.
    f.reset(first);
    EXPECT_TRUE(f.copied);
    f.reset(second);
    // The flags are all clear again, but the count stays at 2 after two finished requests. It must
    // not restart, or an old number could match a new result.
    EXPECT_EQ(f, (InviteLinkCopyFeedback{false, false, false, 2}));
}

// In shareControlCase the first argument wins: a running share can be stopped even when the second
// argument would hide the control.
TEST(InCallSection, ShareControlAndBanner)
{
    EXPECT_EQ(shareControlCase(false, false), ShareControlCase::share);
    EXPECT_EQ(shareControlCase(false, true), ShareControlCase::hidden);
    EXPECT_EQ(shareControlCase(true, true), ShareControlCase::stop);

    // An empty reason is treated like no reason, so the banner never shows a blank detail for it.
    EXPECT_EQ(bannerText(std::nullopt), bannerText(QString()));
    EXPECT_EQ(bannerText(std::nullopt).title, QStringLiteral("Screen capture isn't available"));
    EXPECT_TRUE(bannerText(std::nullopt).note.isEmpty());
    const BannerText fell = bannerText(QStringLiteral("Display 2 went away"));
    EXPECT_EQ(fell.title, QStringLiteral("Couldn't share that screen"));
    EXPECT_EQ(fell.detail, QStringLiteral("Display 2 went away"));
    EXPECT_EQ(fell.note, QStringLiteral("Viewers see a test pattern until you pick a screen and share again."));
    // A refused share sent nothing: no test pattern is promised, whatever reason came with it.
    for (const std::optional<QString>& reason : {std::optional<QString>(), std::optional(QStringLiteral("x"))}) {
        const BannerText refused = bannerText(reason, true);
        EXPECT_EQ(refused.title, QStringLiteral("Screen capture isn't available"));
        EXPECT_TRUE(refused.detail.startsWith(QLatin1String("Nothing was shared"))) << refused.detail.toStdString();
        EXPECT_FALSE(refused.detail.contains(QLatin1String("test pattern")));
        EXPECT_TRUE(refused.note.isEmpty());
        // The user said no in the desktop's dialog: the permission case, in Linux words.
        const BannerText denied = bannerText(reason, true, true);
        EXPECT_EQ(denied.title, QStringLiteral("Screen Recording permission required"));
        EXPECT_TRUE(denied.detail.startsWith(QLatin1String("Nothing was shared"))) << denied.detail.toStdString();
        EXPECT_TRUE(denied.detail.contains(QLatin1String("dialog")));
        EXPECT_TRUE(denied.note.isEmpty());
    }
    EXPECT_EQ(bannerText(std::nullopt, false, true), bannerText(std::nullopt)) << "denied only with refused";
}

// Good lights all four bars, fair two and poor one. The unlit bars stay in the result, so its size
// is the number of bars to draw, not the number lit.
TEST(InCallSection, SignalBars)
{
    using B = BarColour;
    EXPECT_EQ(barColours(ConnectionQuality::good, 4, 4), (std::vector<B>{B::green, B::green, B::green, B::green}));
    EXPECT_EQ(barColours(ConnectionQuality::fair, 4, 4), (std::vector<B>{B::yellow, B::yellow, B::unlit, B::unlit}));
    EXPECT_EQ(barColours(ConnectionQuality::poor, 4, 4), (std::vector<B>{B::red, B::unlit, B::unlit, B::unlit}));
    EXPECT_EQ(barColours(ConnectionQuality::good, 4, 2).size(), 2u) << "never more bars than heights";
    // A negative bar count must give an empty list; used as an unsigned size it would become huge.
    EXPECT_TRUE(barColours(ConnectionQuality::good, -1, 4).empty());
}

// In Qt menu texts a single "&" marks the next letter as the shortcut key and isn't shown; "&&"
// shows one ampersand.
TEST(PanelTexts, MenuTextsEscapeAmpersands)
{
    EXPECT_EQ(escapedMenuText(QStringLiteral("Quit R&D")), QStringLiteral("Quit R&&D"));
}

} // namespace
} // namespace vornix::test
