/*
 * Checks how a friend list is built from two sources: the contact list fetched from the account
 * service, and presence lists telling who is online or in a call. Fetched users become contacts
 * and lead the list; strangers named by a presence list are only shown after them. Changes are
 * announced by a notification, and the fixture records the list size and the fetched flag at each
 * one, so tests can check both how often it is sent and what observers see then. The final test
 * covers sorting, grouping and the call rule of single friends, without a manager.
 */
#include "support/LogCheck.h"
#include "support/QtPrinters.h"
#include "support/TestUtil.h"

#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/callflow/PresenceManager.h"
#include "support/LogCapture.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace vornix::callflow;
using vornix::platform::NotificationCenter;
using vornix::platform::ScopedObserver;
using S = Friend::Status;

namespace {

// A missing value leaves its key out altogether, so no call session (nullopt) and an empty one
// (QString()) reach the manager as two different inputs.
PresenceEntry entry(const QString& id, std::optional<QString> name = std::nullopt,
                    std::optional<QString> sid = std::nullopt)
{
    PresenceEntry e{{QStringLiteral("id"), id}};
    if (name) {
        e.insert(QStringLiteral("name"), *name);
    }
    if (sid) {
        e.insert(QStringLiteral("call_session_id"), *sid);
    }
    return e;
}

// Writes a friend as id and status, such as "dan:call", so that one list comparison covers order
// and status together. A status other than online or inCall comes out as "off".
QStringList describe(const std::vector<Friend>& friends)
{
    QStringList out;
    for (const auto& f : friends) {
        const char* st = f.status == S::online ? "on" : f.status == S::inCall ? "call" : "off";
        out << QStringLiteral("%1:%2").arg(f.id, QString::fromLatin1(st));
    }
    return out;
}

// Gives each test a fresh manager whose own user is "me". In posts, "2/loading" means that two
// friends were listed and no fetch had been merged when the notification arrived.
class PresenceTest : public ::testing::Test {
protected:
    // Records, for each post, the list size and the fetched flag as an observer sees them.
    ScopedObserver observer{vornix::vornixPresenceUpdated, [this](const vornix::platform::Notification&) {
                                // Reads the manager from inside the callback, which shows whether
                                // list and flag were already up to date when the notification went
                                // out.
                                posts << QStringLiteral("%1/%2")
                                             .arg(presence.allFriends().size())
                                             .arg(presence.hasFetchedFriends() ? "fetched" : "loading");
                            }};
    PresenceManager presence{QStringLiteral("me")};
    QStringList posts;
};

} // namespace

TEST_F(PresenceTest, PresenceListsMergeWithTheContactList)
{
    // The user's own id is filtered out of the contact list as well, so two of the three remain.
    // They are offline until a presence list names them.
    presence.mergeFetchedFriends(
        {{QStringLiteral("me"), QStringLiteral("Me"), std::nullopt},
         {QStringLiteral("bob"), QStringLiteral("Bob"), QUrl(QStringLiteral("https://a/b.png"))},
         {QStringLiteral("carol"), QStringLiteral("Carol"), std::nullopt}});
    EXPECT_EQ(describe(presence.allFriends()), (QStringList{QStringLiteral("bob:off"), QStringLiteral("carol:off")}));

    // bob comes without a name, but he is already listed and keeps the fetched one, so he just
    // goes online.
    presence.applyPresence(
        {entry(QStringLiteral("me"), QStringLiteral("Me"), QStringLiteral("S1")), entry(QStringLiteral("bob")),
         entry(QStringLiteral("carol"), QStringLiteral("Carol"), QString()),
         entry(QStringLiteral("dan"), QStringLiteral("Dan"), QStringLiteral("S9")), entry(QStringLiteral("eve"))});
    // Own entry never counts; an empty call session is online; a named stranger is added without
    // avatar; a nameless one only counts for the id sets.
    EXPECT_EQ(describe(presence.allFriends()),
              (QStringList{QStringLiteral("bob:on"), QStringLiteral("carol:on"), QStringLiteral("dan:call")}));
    EXPECT_FALSE(presence.allFriends()[2].avatarURL);
    // The avatar from the contact list survives the presence update, whose entries carry none.
    EXPECT_TRUE(presence.allFriends()[0].avatarURL);

    // Same ids again: nothing happens, even though eve now brings a name.
    posts.clear();
    // The user's own entry, present in the first list, is missing now, and that does not count as
    // a change either.
    presence.applyPresence({entry(QStringLiteral("bob")), entry(QStringLiteral("carol")),
                            entry(QStringLiteral("dan"), QStringLiteral("Dan"), QStringLiteral("S9")),
                            entry(QStringLiteral("eve"), QStringLiteral("Eve"))});
    EXPECT_TRUE(posts.isEmpty());
    EXPECT_EQ(presence.allFriends().size(), 3u);
}

TEST_F(PresenceTest, UnchangedPresencePostsNothing)
{
    presence.applyPresence({entry(QStringLiteral("bob"), QStringLiteral("Bob"))});
    posts.clear();
    presence.applyPresence({entry(QStringLiteral("bob"), QStringLiteral("Bob"))});
    EXPECT_TRUE(posts.isEmpty());
    // One post for the whole list, however many users it adds.
    presence.applyPresence({entry(QStringLiteral("bob"), QStringLiteral("Bob")),
                            entry(QStringLiteral("zed"), QStringLiteral("Zed")),
                            entry(QStringLiteral("zed"), QStringLiteral("Zed"))});
    // bob was listed before and zed, named twice in the same list, is added once, which makes 2.
    // No contact list was merged, so the flag still says loading.
    EXPECT_EQ(posts, (QStringList{QStringLiteral("2/loading")}));

    QList<PresenceEntry> many;
    for (int i = 0; i < 6000; ++i) {
        many << entry(QStringLiteral("u%1").arg(i), QStringLiteral("User %1").arg(i));
    }
    posts.clear();
    // More users than the limit still give a single notification, and by then the list has been
    // cut to exactly kMaxListed.
    presence.applyPresence(many);
    EXPECT_EQ(posts, (QStringList{QStringLiteral("%1/loading").arg(PresenceManager::kMaxListed)}));
}

// Only the account service's contact list makes a contact: a user a presence list names is shown
// but not trusted as one, and a failed fetch keeps the contacts known.
TEST_F(PresenceTest, ContactsAreWhomTheContactListNames)
{
    presence.mergeFetchedFriends({{QStringLiteral("bob"), QStringLiteral("Bob"), std::nullopt}});
    // mallory brings the name of the contact bob, so a check by name would take her for one.
    // Contacts are told apart by id.
    presence.applyPresence({entry(QStringLiteral("bob"), QStringLiteral("Bobby")),
                            entry(QStringLiteral("mallory"), QStringLiteral("Bob"))});
    EXPECT_TRUE(presence.isContact(QStringLiteral("bob")));
    // The presence list called him "Bobby"; for a contact the fetched name counts.
    EXPECT_EQ(presence.contactName(QStringLiteral("bob")), QStringLiteral("Bob"));
    EXPECT_FALSE(presence.isContact(QStringLiteral("mallory")));
    EXPECT_EQ(presence.contactName(QStringLiteral("mallory")), std::nullopt);
    EXPECT_EQ(presence.allFriends().size(), 2u) << "still listed";

    // The second argument tells a failed request from an account without contacts. Only a
    // successful list replaces the set of contacts, as the next merge does when it names carol
    // alone.
    presence.mergeFetchedFriends({}, false); // the fetch failed
    EXPECT_TRUE(presence.isContact(QStringLiteral("bob")));
    presence.mergeFetchedFriends({{QStringLiteral("carol"), QStringLiteral("Carol"), std::nullopt}});
    EXPECT_FALSE(presence.isContact(QStringLiteral("bob"))) << "no longer listed by the service";
    EXPECT_TRUE(presence.isContact(QStringLiteral("carol")));
    presence.reset();
    EXPECT_FALSE(presence.isContact(QStringLiteral("carol")));
}

TEST_F(PresenceTest, FetchedFlagIsSetBeforeTheAnnouncement)
{
    // An account without contacts is "fetched" by the time observers hear of it.
    presence.mergeFetchedFriends({});
    // Nothing was added to the list, yet the notification is needed: it tells observers that
    // loading is over.
    EXPECT_EQ(posts, QStringList{QStringLiteral("0/fetched")});
    EXPECT_TRUE(presence.hasFetchedFriends());

    presence.applyPresence({entry(QStringLiteral("bob"), QStringLiteral("Bob"))});
    posts.clear();
    presence.reset();
    // One notification, sent after both the list and the flag were cleared, so observers never see
    // the old friends with the new flag.
    EXPECT_EQ(posts, QStringList{QStringLiteral("0/loading")});
    // The id sets were emptied too: the same list applies again.
    presence.applyPresence({entry(QStringLiteral("bob"), QStringLiteral("Bob"))});
    EXPECT_EQ(describe(presence.allFriends()), QStringList{QStringLiteral("bob:on")});
}

// Being listed and being a contact are separate: a friend missing from a later fetch stays in the
// list, although isContact() then denies them.
TEST_F(PresenceTest, ContactsDroppedByTheServiceStayUntilReset)
{
    presence.mergeFetchedFriends({{QStringLiteral("bob"), QStringLiteral("Bob"), std::nullopt},
                                  {QStringLiteral("carol"), QStringLiteral("Carol"), std::nullopt}});
    presence.applyPresence({entry(QStringLiteral("carol"))});
    presence.mergeFetchedFriends({{QStringLiteral("dan"), QStringLiteral("Dan"), std::nullopt},
                                  {QStringLiteral("bob"), QStringLiteral("Robert"), std::nullopt}});
    // The new fetch decides the order, dan before bob, and renames bob. carol is not in it, so she
    // moves behind them but keeps her online status.
    EXPECT_EQ(describe(presence.allFriends()),
              (QStringList{QStringLiteral("dan:off"), QStringLiteral("bob:off"), QStringLiteral("carol:on")}));
    EXPECT_EQ(presence.allFriends()[1].name, QStringLiteral("Robert"));

    const auto before = presence.allFriends();
    presence.mergeFetchedFriends({});
    EXPECT_EQ(presence.allFriends(), before);

    presence.markAllOffline();
    EXPECT_EQ(describe(presence.allFriends()),
              (QStringList{QStringLiteral("dan:off"), QStringLiteral("bob:off"), QStringLiteral("carol:off")}));
    // This is the same list as the one applied before markAllOffline(). Had that call kept the
    // remembered ids, the list would count as unchanged and carol would stay offline.
    presence.applyPresence({entry(QStringLiteral("carol"))});
    EXPECT_EQ(presence.allFriends()[2].status, S::online);
}

TEST_F(PresenceTest, AFailedFetchCountsAsFetched)
{
    presence.mergeFetchedFriends({{QStringLiteral("bob"), QStringLiteral("Bob"), std::nullopt}});
    EXPECT_EQ(describe(presence.allFriends()), QStringList{QStringLiteral("bob:off")});

    // Puts the flag back to loading and empties the list, so that what is seen next comes from the
    // failed merge alone.
    presence.reset();
    presence.mergeFetchedFriends({}, false); // the request failed: merged as an empty list
    // The flag has to be set after a failure too, or the list would appear to be loading until
    // some later fetch succeeded.
    EXPECT_TRUE(presence.hasFetchedFriends());
    EXPECT_TRUE(presence.allFriends().empty());
}

// Lists of thousands from the service: one announcement each, at most the limit kept, the account
// service's contacts first, and one log line per change of how many were left out.
TEST_F(PresenceTest, ListsOfThousandsAreKeptWithinTheLimitContactsFirst)
{
    vornix::platform::LogCapture capture;
    std::vector<FetchedContact> contacts;
    for (int i = 0; i < 3; ++i) {
        contacts.push_back({QStringLiteral("c%1").arg(i), QStringLiteral("Contact %1").arg(i), std::nullopt});
    }
    presence.mergeFetchedFriends(contacts);
    posts.clear();

    QList<PresenceEntry> crowd{entry(QStringLiteral("c1"), QStringLiteral("Contact 1"))};
    for (int i = 0; i < 6000; ++i) {
        crowd << entry(QStringLiteral("u%1").arg(i), QStringLiteral("User %1").arg(i));
    }
    presence.applyPresence(crowd);
    EXPECT_EQ(posts, QStringList{QStringLiteral("%1/fetched").arg(PresenceManager::kMaxListed)});
    ASSERT_EQ(presence.allFriends().size(), PresenceManager::kMaxListed);
    // Contacts keep their places and fetched order even while offline, and only c1 is online
    // because the crowd names it. Strangers follow in the order of the presence list.
    EXPECT_EQ(describe(std::vector<Friend>(presence.allFriends().begin(), presence.allFriends().begin() + 4)),
              (QStringList{"c0:off", "c1:on", "c2:off", "u0:on"}));
    // The three contacts take three places, so kMaxListed - 3 of the 6000 strangers fit. With a
    // limit of 1000, for example, 997 would be listed and 5003 left out. c1 is in the crowd too
    // but already has a place, so it does not add to the count.
    const auto leftOut = 6000 - (PresenceManager::kMaxListed - 3);
    EXPECT_EQ(capture.count(QStringLiteral("[Presence] %1 users past the limit of %2 are not listed")
                                .arg(leftOut)
                                .arg(PresenceManager::kMaxListed)),
              1)
        << capture.dump().toStdString();
    // The same crowd again changes nothing and says nothing.
    crowd.swapItemsAt(1, 2);
    // Only u0 and u1 changed places. Ids are compared without regard to order, so this counts as
    // the same list.
    presence.applyPresence(crowd);
    EXPECT_EQ(posts.size(), 1);
    // Searches for the bare phrase, so a second line with a different number would be found as
    // well.
    EXPECT_EQ(capture.count(QStringLiteral(" users past the limit")), 1);

    // A list larger than is read: the rest is not looked at.
    QList<PresenceEntry> flood;
    for (int i = 0; i < PresenceManager::kMaxPresenceEntries + 10; ++i) {
        flood << entry(QStringLiteral("f%1").arg(i), QStringLiteral("F"));
    }
    presence.applyPresence(flood);
    // The record was last cleared before the crowd came, so this counts one notification for the
    // crowd and one for the flood.
    EXPECT_EQ(posts.size(), 2);
    EXPECT_EQ(presence.allFriends().size(), PresenceManager::kMaxListed);

    // A contact list of thousands keeps the limit too; contacts past it are not trusted as contacts.
    std::vector<FetchedContact> many;
    // Ids start at 0, so k0 up to the limit minus one fill the list, the id numbered with the
    // limit itself is the first one past it, and 100 are reported as left out.
    for (std::size_t i = 0; i < PresenceManager::kMaxListed + 100; ++i) {
        many.push_back({QStringLiteral("k%1").arg(i), QStringLiteral("K"), std::nullopt});
    }
    presence.mergeFetchedFriends(many);
    EXPECT_EQ(posts.size(), 3);
    EXPECT_EQ(presence.allFriends().size(), PresenceManager::kMaxListed);
    EXPECT_TRUE(presence.isContact(QStringLiteral("k0")));
    EXPECT_FALSE(presence.isContact(QStringLiteral("k%1").arg(PresenceManager::kMaxListed)));
    EXPECT_EQ(capture.count(QStringLiteral("[Presence] 100 contacts past the limit of %1 are not listed")
                                .arg(PresenceManager::kMaxListed)),
              1);
}

TEST(Friend, DisplayRules)
{
    const Friend bob{QStringLiteral("b"), QStringLiteral("bob"), S::offline, std::nullopt};
    const Friend carol{QStringLiteral("c"), QStringLiteral("Carol"), S::online, std::nullopt};
    const Friend alice{QStringLiteral("a"), QStringLiteral("alice"), S::inCall, std::nullopt};
    // By name alone the order would be alice, bob, Carol. Status goes first: online, then in a
    // call, then offline.
    EXPECT_EQ(describe(Friend::sortedForDisplay({bob, carol, alice})),
              (QStringList{QStringLiteral("c:on"), QStringLiteral("a:call"), QStringLiteral("b:off")}));

    // Code points, not UTF-16 units: U+FF5E sorts before U+1F600; composed forms compare equal and
    // keep their input order.
    const Friend fullwidth{QStringLiteral("f"), QString(QChar(0xFF5E)), S::online, std::nullopt};
    // In UTF-16 this is a surrogate pair starting with 0xD83D, which is below 0xFF5E, so comparing
    // units would put the emoji first. As a code point, 0x1F600 is the larger one.
    const Friend emoji{QStringLiteral("e"), QString::fromUcs4(U"\U0001F600"), S::online, std::nullopt};
    const Friend composed{QStringLiteral("x1"), QString::fromUtf8("\xC3\xA9"), S::online, std::nullopt};
    // The same letter as above, written as "e" plus the combining accent U+0301 instead of the
    // single U+00E9. It comes first in the input below, so x2 before x1 shows that equal names are
    // not reordered.
    const Friend decomposed{QStringLiteral("x2"), QString::fromUtf8("e\xCC\x81"), S::online, std::nullopt};
    EXPECT_EQ(describe(Friend::sortedForDisplay({emoji, decomposed, fullwidth, composed})),
              (QStringList{QStringLiteral("x2:on"), QStringLiteral("x1:on"), QStringLiteral("f:on"),
                           QStringLiteral("e:on")}));

    // A call needs both an online friend and false as the argument. A friend who is in a call or
    // offline is refused even with false.
    EXPECT_TRUE(carol.canStartCall(false));
    EXPECT_FALSE(carol.canStartCall(true));
    EXPECT_FALSE(alice.canStartCall(false));
    EXPECT_FALSE(bob.canStartCall(false));
    EXPECT_EQ(Friend::callButtonLabel(), QStringLiteral("Call"));

    // With no ids in the set the split goes by status alone, and a friend in a call still counts
    // as available.
    auto [available, offline] = Friend::splitByAvailability({bob, carol, alice}, std::set<QString>());
    EXPECT_EQ(describe(available), (QStringList{QStringLiteral("c:on"), QStringLiteral("a:call")}));
    EXPECT_EQ(describe(offline), QStringList{QStringLiteral("b:off")});
    // An id in the set puts its friend into the first group even when offline. The groups keep the
    // input order: sorting for display would have put carol ahead of bob.
    auto [withPeer, rest] = Friend::splitByAvailability({bob, carol}, std::set<QString>{QStringLiteral("b")});
    EXPECT_EQ(describe(withPeer), (QStringList{QStringLiteral("b:off"), QStringLiteral("c:on")}));
    EXPECT_TRUE(rest.empty());
}
