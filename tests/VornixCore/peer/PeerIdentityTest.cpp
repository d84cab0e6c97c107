/*
 * Checks how optional fields received from a peer become an identity, and how that identity is
 * then shown as a label, a list of badges and a trace line. The first test goes from raw fields to
 * a value, the second starts from finished values and compares exact strings, and the last covers
 * the id type used as an ordered and hashed key. The tests share no state, so they can run in any
 * order.
 */
#include "VornixCore/peer/PeerIdentity.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace vornix::peer;

TEST(PeerIdentity, StampedFromWireFields)
{
    struct Case {
        std::optional<QString> name;
        std::optional<bool> guest;
        std::optional<QString> client;
        std::optional<PeerIdentity> expected;
    };
    // The first row has no field at all and gives no identity, while one present field, even a
    // blank name, is enough to give one. Names are trimmed at both ends and a blank one becomes
    // absent. "linux" and "Web" both end as mac, so the match on "web" is case-sensitive and
    // unmatched kinds fall back to mac.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {QStringLiteral("  "), std::nullopt, std::nullopt, PeerIdentity{std::nullopt, false, PeerClientKind::mac}},
        {std::nullopt, std::nullopt, QStringLiteral("linux"), PeerIdentity{std::nullopt, false, PeerClientKind::mac}},
        {std::nullopt, std::nullopt, QStringLiteral("Web"), PeerIdentity{std::nullopt, false, PeerClientKind::mac}},
        {QStringLiteral("\n Ann \t"), true, QStringLiteral("web"),
         PeerIdentity{QStringLiteral("Ann"), true, PeerClientKind::web}},
        {std::nullopt, false, std::nullopt, PeerIdentity{std::nullopt, false, PeerClientKind::mac}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PeerIdentity::stamped(c.name, c.guest, c.client), c.expected)
            << c.name.value_or("<none>").toStdString();
    }
}

TEST(PeerIdentity, LabelsBadgesAndTraceLine)
{
    const PeerIdentity annGuestWeb{QStringLiteral("Ann"), true, PeerClientKind::web};
    EXPECT_EQ(annGuestWeb.label(), QStringLiteral("Ann \u00B7 Guest \u00B7 in a browser"));
    // A name passed in replaces the identity's own, and the badges stay.
    EXPECT_EQ(annGuestWeb.label(QStringLiteral("Annie")), QStringLiteral("Annie \u00B7 Guest \u00B7 in a browser"));

    const PeerIdentity namelessWeb{std::nullopt, false, PeerClientKind::web};
    EXPECT_EQ(namelessWeb.label(), QStringLiteral("Peer \u00B7 in a browser"));

    const PeerIdentity namelessGuest{std::nullopt, true, PeerClientKind::mac};
    // Without a name the guest badge stands alone, not as "Peer · Guest"; the word Peer appears
    // when there is neither a name nor a guest badge.
    EXPECT_EQ(namelessGuest.label(), QStringLiteral("Guest"));
    EXPECT_EQ(namelessGuest.label(QStringLiteral("Bo")), QStringLiteral("Bo \u00B7 Guest"));
    EXPECT_EQ(namelessGuest.badges(), QStringList{QStringLiteral("Guest")});
    EXPECT_TRUE(PeerIdentity::unknown().badges().isEmpty());
    EXPECT_EQ(PeerIdentity::unknown().displayName(), QStringLiteral("Peer"));

    EXPECT_EQ(annGuestWeb.traceLine(QStringLiteral("u-7")),
              QStringLiteral("[E2E] peerIdentity peer=u-7 client=web guest=true name=Ann"));
    EXPECT_EQ(PeerIdentity::unknown().traceLine(QStringLiteral("u-8")),
              QStringLiteral("[E2E] peerIdentity peer=u-8 client=mac guest=false name="));
}

TEST(PeerIdentity, PeerIdAndClientKind)
{

    const PeerID empty(QString{});
    EXPECT_TRUE(empty.isEmpty());
    const PeerID a = "a", b = "b";
    EXPECT_LT(a, b);
    EXPECT_EQ(PeerID(QStringLiteral("a")), a);
    // The third element is built from a QString and the first from a literal, yet they hash and
    // compare alike, so three inputs leave two entries.
    QSet<PeerID> set{a, b, PeerID(QStringLiteral("a"))};
    EXPECT_EQ(set.size(), 2);
}
