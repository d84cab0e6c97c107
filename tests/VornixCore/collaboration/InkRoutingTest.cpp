// Routing of received ink and clicks in rooms with several sharers, and the router that hands
// them to the right ink manager, passes the host's ink on to the other viewers and logs drops.
#include "VornixCore/collaboration/InkRouting.h"
#include "VornixCore/collaboration/InkManager.h"
#include "VornixCore/collaboration/InkRouter.h"

#include "Platform/MainQueue.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <map>

using namespace vornix::collaboration;
using vornix::platform::LogCapture;
using vornix::platform::ManualClock;

namespace {

using Screen = std::optional<QString>;
// An absent tag, which is not the same as QString(""): the tables expect an untagged message to be
// resolved from sender and sharing, while an empty tag is compared as an ordinary id.
const Screen kNone = std::nullopt;

// Builds the expected route for ink drawn on the screen of `owner`, so a table row can state the
// whole result and equality covers the owner too.
InkRoute watching(const QString& owner)
{
    return {InkRoute::Watching{owner}};
}
// Equality includes the reason text, so the wording in the tables is part of what is checked, and
// the router test finds the same text again in its log lines.
InkRoute drop(const QString& reason)
{
    return {InkRoute::Drop{reason}};
}
const InkRoute kMine{InkRoute::MyScreen{}};

// The rows pin an order of decisions. A tag equal to myId needs hosting, else "not sharing".
// Without a tag, hosting wins, and otherwise the sender must be watched. Any other tag must name a
// watched screen first and come from its owner second: tag A from B while watching A and B gives
// "not from A", but an empty tag from X, which fails both checks, gives "not watching ".
TEST(InkRouting, InkRoutesFromTheScreenTagTheSenderAndSharing)
{
    const struct {
        Screen screen;
        QString myId;
        QString sender;
        bool hosting;
        std::set<QString> watching;
        InkRoute expected;
    } cases[] = {
        {kNone, "H", "V", true, {}, kMine},        // untagged from a viewer: the host's own screen
        {QString("H"), "H", "V", true, {}, kMine}, // tagged with the host's id, from anyone
        {QString("H"), "H", "V", false, {}, drop("not sharing")},
        {kNone, "me", "X", false, {"X"}, watching("X")}, // untagged: the sender's screen
        {kNone, "me", "X", false, {"Y"}, drop("not watching X")},
        {QString("A"), "me", "A", false, {"A"}, watching("A")},
        {QString("A"), "me", "B", false, {"A", "B"}, drop("not from A")},
        {QString("B"), "me", "B", true, {"B"}, watching("B")}, // sharing does not capture others' screens
        {kNone, "me", "B", true, {"B"}, kMine},                // but untagged ink to a sharer is for its screen
        {QString(""), "", "X", true, {}, kMine},
        {QString(""), "", "X", false, {}, drop("not sharing")},
        {QString(""), "me", "X", true, {"X"}, drop("not watching ")},
        {QString("a"), "me", "A", false, {"A"}, drop("not watching a")}, // no case folding
    };
    for (const auto& c : cases) {
        // The trace writes a missing tag as "(none)", so a failing untagged row can be told from
        // one whose tag is the empty string.
        SCOPED_TRACE(testing::Message() << "screen " << c.screen.value_or("(none)").toStdString() << " me "
                                        << c.myId.toStdString() << " from " << c.sender.toStdString());
        const InkRoute route = InkRouting::route(c.screen, c.myId, c.sender, c.hosting, c.watching);
        EXPECT_EQ(route, c.expected);
    }
}

// Unlike ink, a click is routed without its sender or the hosting flag. A missing tag gives Legacy
// whatever is watched, whereas an empty tag names a screen that is neither mine nor watched and so
// gives Drop.
TEST(InkRouting, ClicksRouteByTheirScreenAlone)
{
    const struct {
        Screen screen;
        std::set<QString> watching;
        ClickRoute expected;
    } cases[] = {
        {kNone, {"A"}, {ClickRoute::Legacy{}}},
        {QString("me"), {}, {ClickRoute::Mine{}}},
        {QString("A"), {"A", "B"}, {ClickRoute::Watching{"A"}}},
        {QString("C"), {"A", "B"}, {ClickRoute::Drop{}}},
        {QString(""), {"A"}, {ClickRoute::Drop{}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InkRouting::routeClick(c.screen, "me", c.watching), c.expected)
            << c.screen.value_or("(none)").toStdString();
    }
}

// The owner's side: managers per watched screen, the peers and what was sent to them.
class FakeTarget : public InkRouteTarget {
public:
    // Both managers run on the one clock of the test, so ink ages only when the test advances it.
    explicit FakeTarget(ManualClock& clock) : host(clock), viewerOfA(clock) {}
    // Only "A" has a manager here; another owner gets null, which is how a target says it shows no
    // window for that screen.
    InkManager* inkManagerWatching(const QString& owner) override { return owner == "A" ? &viewerOfA : nullptr; }
    // Returned even when the test plays a viewer. The viewer test can therefore see ink wrongly
    // applied to the host, because its state, not a null manager, has to keep the ink away.
    InkManager* hostInkManager() override { return &host; }
    QStringList inkPeerIds() override { return peers; }
    // Keeps the order of sending, since the tests check recipients by index against the order of
    // `peers`.
    void sendInk(const QString& peer, const QByteArray& frame) override { sent.emplace_back(peer, frame); }
    void showClick(const QString& owner, const ClickMessage& click) override { clicks.emplace_back(owner, click); }

    InkManager host;
    InkManager viewerOfA;
    QStringList peers{"V1", "V2", "V3"};
    std::vector<std::pair<QString, QByteArray>> sent;
    std::vector<std::pair<QString, ClickMessage>> clicks;
};

// Members are built top to bottom: the target needs the clock and the router needs the target, so
// keep this order. Each test gets a new fixture, so the router's memory of logged drops starts
// empty.
class InkRouterTest : public ::testing::Test {
protected:
    static QByteArray frame(const InkMessage& m) { return *m.toJSON(); }
    // Only the id and the screen vary. With the rest fixed, two begins are equal exactly when
    // those two are, which lets a relayed frame be compared whole.
    static InkMessage begin(const QString& id, Screen screen)
    {
        return InkBegin{"ink_begin", id, InkColor::blue(), 0.003, false, false, false, 1.0, std::move(screen)};
    }

    ManualClock clock;
    FakeTarget target{clock};
    InkRouter router{target};
    LogCapture log;
};

TEST_F(InkRouterTest, TheHostAppliesViewersInkAndPassesItOnTagged)
{
    const InkRoutingState host{"H", true, {}};
    // The frame comes from V1 without a tag. It must be applied to the host's own manager and
    // relayed, and the relayed copy has to gain the tag "H", as a viewer would read untagged ink
    // as drawn on the sender's screen.
    EXPECT_EQ(router.receiveInk(frame(begin("S", kNone)), "V1", host), kMine);
    ASSERT_EQ(target.host.snapshot().size(), 1u);
    EXPECT_TRUE(target.viewerOfA.snapshot().empty());
    // Everyone but the sender gets it, with the host's screen tag.
    ASSERT_EQ(target.sent.size(), 2u);
    EXPECT_EQ(target.sent[0].first, QString("V2"));
    EXPECT_EQ(target.sent[1].first, QString("V3"));
    EXPECT_EQ(InkMessage::fromJSON(target.sent[0].second), begin("S", QString("H")));
    // A stroke that names its screen goes on byte for byte as it came, never encoded again (here
    // with spacing and a member of a newer peer that an encoding would not keep).
    target.sent.clear();
    // Position 1 is just behind the opening brace, so the added member and its trailing comma
    // leave valid JSON with the original members after it.
    QByteArray tagged = frame(begin("T", QString("H")));
    tagged.insert(1, " \"newerMember\": [1, 2],  ");
    ASSERT_TRUE(InkMessage::fromJSON(tagged)) << "still an ink message";
    // The sender is now V2, so the two copies go to V1 and V3. The list was cleared above so that
    // indices 0 and 1 mean this frame's copies.
    router.receiveInk(tagged, "V2", host);
    ASSERT_EQ(target.sent.size(), 2u);
    EXPECT_EQ(target.sent[0].second, tagged);
    EXPECT_EQ(target.sent[1].second, tagged);
    EXPECT_TRUE(vornix::test::notLogged(log, "[Ink]"));
    EXPECT_TRUE(vornix::test::notLogged(log, "dropped"));
}

TEST_F(InkRouterTest, AViewerAppliesInkOfTheScreenItWatchesAndForwardsNothing)
{
    const InkRoutingState viewer{"me", false, {"A"}};
    EXPECT_EQ(router.receiveInk(frame(begin("S", QString("A"))), "A", viewer), watching("A"));
    EXPECT_EQ(target.viewerOfA.snapshot().size(), 1u);
    EXPECT_TRUE(target.host.snapshot().empty());
    EXPECT_TRUE(target.sent.empty());
}

TEST_F(InkRouterTest, DropsAreLoggedOncePerSenderAndReason)
{
    const InkRoutingState viewer{"me", false, {"A"}};
    // Three rounds of three frames make nine drops but just three distinct pairs of sender and
    // reason, so three lines are expected, each counted once below.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(router.receiveInk(frame(begin("S", QString("A"))), "B", viewer), drop("not from A"));
        router.receiveInk(frame(begin("S", QString("Z"))), "B", viewer);
        // Same reason as the first frame but another sender: it must get a line of its own, which
        // a memory keyed by reason alone would swallow.
        router.receiveInk(frame(begin("S", QString("A"))), "C", viewer);
    }
    EXPECT_EQ(log.count("[Session] ink from B dropped \u2014 not from A"), 1);
    EXPECT_EQ(log.count("[Session] ink from B dropped \u2014 not watching Z"), 1);
    EXPECT_EQ(log.count("[Session] ink from C dropped \u2014 not from A"), 1);
    EXPECT_TRUE(target.viewerOfA.snapshot().empty());
    EXPECT_TRUE(target.sent.empty());

    // A peer inventing screen tags cannot grow the memory or the log without bound, nor put odd
    // text in it.
    for (int i = 0; i < 500; ++i) {
        // Tags x0 to x499 give 500 different reasons, so remembering pairs is not enough to limit
        // the log; a cap must apply as well.
        router.receiveInk(frame(begin("S", QString("x%1").arg(i))), "B", viewer);
    }
    router.receiveInk(frame(begin("S", QString("bad\nline"))), "D", viewer);
    // The count covers the whole test, so the three lines from the first loop are part of the 64.
    EXPECT_LE(log.count("[Session] ink from"), 64);
    EXPECT_TRUE(vornix::test::notLogged(log, "bad\nline"));
}

TEST_F(InkRouterTest, BadFramesAreDroppedWithABoundedLine)
{
    const InkRoutingState host{"H", true, {}};
    // Well-formed JSON of an unknown type. The secret value stands for content a peer might send:
    // the drop may be logged, but the frame's text may not.
    router.receiveInk(R"({"type":"ink_scribble","secret":"hunter2"})", "V1", host);
    // These bytes are not valid UTF-8, so this frame fails before there is a type to look at.
    router.receiveInk("\xff\xfe", "V1", host);
    EXPECT_TRUE(vornix::test::logged(log, "[DataChannel] ink: dropped a frame of"));
    EXPECT_TRUE(vornix::test::notLogged(log, "hunter2"));
    EXPECT_TRUE(target.sent.empty());
    EXPECT_TRUE(target.host.snapshot().empty());
    // An unreadable click yields no route at all, which differs from ClickRoute::Drop, the answer
    // for a readable click on an unknown screen.
    EXPECT_FALSE(router.receiveClick(R"({"type":"click","kind":"middle","x":0,"y":0,"ts":0})", host));
    EXPECT_TRUE(vornix::test::logged(log, "[DataChannel] click: dropped a frame of"));
}

TEST_F(InkRouterTest, ClicksReachTheWindowOfTheClickedScreen)
{
    // Sharing and watching A at once lets this one state reach all four click routes: Watching for
    // A, Legacy without a tag, Mine for "me" and Drop for "Q".
    const InkRoutingState state{"me", true, {"A"}};
    // A fixed clock gives the clicks a known time, so the decoded click can be compared whole with
    // the one sent.
    ManualClock at(QDateTime(QDate(2001, 1, 1), QTime(0, 0, 5), Qt::UTC));
    const auto onA = ClickMessage::make(ClickMessage::Kind::right, 0.3, 0.7, QString("A"), at);
    EXPECT_EQ(router.receiveClick(*onA.toJSON(), state), (ClickRoute{ClickRoute::Watching{"A"}}));
    ASSERT_EQ(target.clicks.size(), 1u);
    EXPECT_EQ(target.clicks[0].first, QString("A"));
    EXPECT_EQ(target.clicks[0].second, onA);

    for (const Screen& screen : {kNone, Screen("me"), Screen("Q")}) {
        // Sent twice, here and on the next line, so the counts of 1 below show that a repeated
        // outcome for the same screen is logged once.
        router.receiveClick(*ClickMessage::make(ClickMessage::Kind::left, 0.5, 0.5, screen, at).toJSON(), state);
        router.receiveClick(*ClickMessage::make(ClickMessage::Kind::left, 0.5, 0.5, screen, at).toJSON(), state);
    }
    // Still the one click on A: none of the six that followed reached a window.
    EXPECT_EQ(target.clicks.size(), 1u);
    EXPECT_EQ(log.count("[Ink] click not shown (legacy) for screen (none)"), 1);
    EXPECT_EQ(log.count("[Ink] click not shown (mine) for screen me"), 1);
    EXPECT_EQ(log.count("[Ink] click not shown (drop) for screen Q"), 1);
}

} // namespace
