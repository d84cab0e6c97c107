// The lent-pointer planner: bursts, lends, drops and releases as plans, without a clock.
#include "VornixCore/collaboration/RemoteClickPlanner.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace vornix::collaboration;
using Planner = RemoteClickPlanner;
using Kind = Planner::Post::Kind;
using B = InputEvent::MouseButton;

namespace vornix::collaboration::clickplan {
// GoogleTest finds this printer by argument-dependent lookup, so it has to live in the namespace
// of Post itself. Elsewhere, a failed comparison would fall back to a less readable output.
inline void PrintTo(const Post& p, std::ostream* os)
{
    // Indexed by the numeric value of the kind, so the order must match the enum, and a new kind
    // needs an entry here.
    static const char* kinds[] = {"warp", "moved", "down", "up", "dragged"};
    *os << kinds[int(p.kind)] << "(" << p.point.x() << "," << p.point.y() << " b" << int(p.button) << " c"
        << p.clickCount << " m" << p.modifiers << ")";
}
} // namespace vornix::collaboration::clickplan

namespace {

const QPointF kHome(500, 500);

// The defaults are what moves and drags carry in a plan: the left button, no click count and no
// modifiers. A return home can therefore be written as a kind and a point.
Planner::Post post(Kind k, QPointF p, B b = B::left, int64_t c = 0, uint64_t m = 0)
{
    return {k, p, b, c, m};
}

// Calls the planner directly. Nothing here waits: a press returns a token for its hold timer, and
// a test plays the timer by passing that token to holdExpired.
class PlannerTest : public ::testing::Test {
protected:
    Planner planner;
    int homeReads = 0;
    std::optional<QPointF> homePoint = kHome;
    // Counts how often the planner asks for the user's position, and answers with whatever
    // homePoint holds at that moment. Tests can change or clear homePoint between calls.
    Planner::Home home = [this] {
        ++homeReads;
        return homePoint;
    };

    Planner::Plan down(const QString& peer, QPointF at, B b = B::left, int64_t clicks = 1, uint64_t mods = 0)
    {
        return planner.mouseDown(peer, b, at, clicks, mods, home);
    }
    Planner::Plan up(const QString& peer, QPointF at, B b = B::left, int64_t clicks = 1, uint64_t mods = 0)
    {
        return planner.mouseUp(peer, b, at, clicks, mods, home);
    }
    Planner::Plan drag(const QString& peer, QPointF at, B b = B::left, uint64_t mods = 0)
    {
        return planner.mouseDrag(peer, b, at, mods, home);
    }
};

TEST_F(PlannerTest, AQuickClickWithinTheSlopIsOneBurstThatReturnsHome)
{
    const auto pressed = down("A", {100, 100}, B::left, 1, 0x20000);
    // The press gives no posts, only a token for the hold timer. Tokens start at 1 and go up with
    // each new press.
    EXPECT_TRUE(pressed.posts.empty());
    EXPECT_EQ(pressed.armHoldToken, 1);
    EXPECT_EQ(homeReads, 0) << "home is read only when the pointer is lent or a burst is planned";

    // Both drags stay within the slop, the second exactly 3 points from the press, so they yield
    // empty plans.
    EXPECT_EQ(drag("A", {102, 101}), Planner::Plan{});
    EXPECT_EQ(drag("A", {103, 100}), Planner::Plan{});
    const auto released = up("A", {103, 100}, B::left, 1, 0x40000);
    // Press and release keep their own modifiers, although they are posted together. The last post
    // takes the pointer home.
    EXPECT_EQ(released.posts, (std::vector{post(Kind::down, {100, 100}, B::left, 1, 0x20000),
                                           post(Kind::up, {103, 100}, B::left, 1, 0x40000), post(Kind::moved, kHome)}));
    EXPECT_EQ(released.note, QStringLiteral("remote click posted in one burst"));
    EXPECT_FALSE(released.armHoldToken);
    EXPECT_TRUE(planner.isIdle());
    EXPECT_EQ(homeReads, 1);
}

TEST_F(PlannerTest, AQuickReleaseBeyondTheSlopIsAQuickDragBurst)
{
    down("A", {100, 100});
    const auto released = up("A", {110, 100});
    // 10 points is beyond the slop, so a drag to the release point goes between down and up.
    // Without it the application would see a press and a release in two places with no movement in
    // between.
    EXPECT_EQ(released.posts, (std::vector{post(Kind::down, {100, 100}, B::left, 1), post(Kind::dragged, {110, 100}),
                                           post(Kind::up, {110, 100}, B::left, 1), post(Kind::moved, kHome)}));
    EXPECT_EQ(released.note, QStringLiteral("remote quick drag posted in one burst"));
}

TEST_F(PlannerTest, ADoubleClickIsTwoBurstsWithTheirOwnTokensAndCounts)
{
    EXPECT_EQ(down("A", {100, 100}).armHoldToken, 1);
    up("A", {100, 100});
    EXPECT_EQ(down("A", {101, 100}, B::left, 2).armHoldToken, 2);
    const auto second = up("A", {101, 100}, B::left, 2);
    ASSERT_EQ(second.posts.size(), 3u);
    EXPECT_EQ(second.posts[0].clickCount, 2);
    EXPECT_EQ(second.posts[1].clickCount, 2);
    // Every timer still fires, even when its click is long finished. The token is what keeps an
    // old one from touching a later press.
    EXPECT_EQ(planner.holdExpired(1, home), Planner::Plan{}) << "an older token's timer finds nothing";
}

TEST_F(PlannerTest, ADragBeyondTheSlopLendsThePointerUntilTheRelease)
{
    down("A", {100, 100});
    // 5 points is beyond the slop. The press is posted at its original point and not at the
    // current one, so that the drag picks up what the peer pressed on.
    const auto lent = drag("A", {105, 100});
    EXPECT_EQ(lent.posts, (std::vector{post(Kind::down, {100, 100}, B::left, 1), post(Kind::dragged, {105, 100})}));
    EXPECT_EQ(lent.note, QStringLiteral("remote press became a drag: cursor lent"));
    EXPECT_EQ(drag("A", {120, 100}).posts, (std::vector{post(Kind::dragged, {120, 100})}));
    homePoint = QPointF(1, 1); // where the user's pointer is now does not matter: home was read when lent
    const auto released = up("A", {130, 100});
    EXPECT_EQ(released.posts, (std::vector{post(Kind::up, {130, 100}, B::left, 1), post(Kind::moved, kHome)}));
    EXPECT_EQ(released.note, QStringLiteral("remote press released: cursor returned"));
    EXPECT_TRUE(planner.isIdle());
}

TEST_F(PlannerTest, AnExpiredHoldPostsThePressAndADragToTheLatestPoint)
{
    const int token = *down("A", {100, 100}).armHoldToken;
    // Within the slop, so nothing is posted yet, but the point is remembered. That is why the
    // expired hold below posts a drag to (102,100) after the press.
    drag("A", {102, 100});
    const auto expired = planner.holdExpired(token, home);
    EXPECT_EQ(expired.posts, (std::vector{post(Kind::down, {100, 100}, B::left, 1), post(Kind::dragged, {102, 100})}));
    EXPECT_EQ(expired.note, QStringLiteral("remote press held 200ms: cursor lent"));
    // The press is already out, so the release needs only the up and the way home, not a whole
    // burst.
    EXPECT_EQ(up("A", {102, 100}).posts,
              (std::vector{post(Kind::up, {102, 100}, B::left, 1), post(Kind::moved, kHome)}));
}

TEST_F(PlannerTest, OtherInputFlushesAHeldPressFirst)
{
    // A held press has to go out before any other input, or the host would see the two in the
    // wrong order. The flush lends the pointer just as an expired hold does.
    down("A", {100, 100});
    const auto flushed = planner.flush(home);
    EXPECT_EQ(flushed.posts, (std::vector{post(Kind::down, {100, 100}, B::left, 1)}));
    EXPECT_EQ(flushed.note, QStringLiteral("remote press posted before other input: cursor lent"));
    EXPECT_EQ(planner.flush(home), Planner::Plan{}) << "a lent pointer has nothing to flush";
}

TEST_F(PlannerTest, AnotherPeersPressWhileOneHoldsIsDroppedWithItsDragsAndRelease)
{
    down("A", {100, 100});
    // This one call does two things: it posts A's held press, which lends A the pointer, and
    // refuses B's. The two notes are joined with a semicolon.
    const auto b = down("B", {300, 300});
    EXPECT_EQ(b.posts, (std::vector{post(Kind::down, {100, 100}, B::left, 1)}));
    EXPECT_EQ(b.note,
              QStringLiteral("remote press posted before other input: cursor lent; remote press from B dropped: "
                             "the pointer is A's"));
    // The planner remembers that B's press was refused, so the drag and the release that belong to
    // it give empty plans without a note. A release with no press at all does get one.
    EXPECT_EQ(drag("B", {310, 300}), Planner::Plan{});
    EXPECT_EQ(up("B", {310, 300}), Planner::Plan{}) << "swallowed silently";
    EXPECT_EQ(up("A", {100, 100}).note, QStringLiteral("remote press released: cursor returned"));
}

TEST_F(PlannerTest, ASecondButtonOfTheSamePeerContinuesThePress)
{
    down("A", {100, 100});
    const auto right = down("A", {100, 100}, B::right);
    EXPECT_EQ(right.posts,
              (std::vector{post(Kind::down, {100, 100}, B::left, 1), post(Kind::down, {100, 100}, B::right, 1)}));
    // The right button is still down, so the pointer stays lent and no return home is planned. It
    // goes home with the last button.
    EXPECT_EQ(up("A", {110, 110}).posts, (std::vector{post(Kind::up, {110, 110}, B::left, 1)}));
    EXPECT_FALSE(planner.isIdle());
    EXPECT_EQ(up("A", {120, 120}, B::right).posts,
              (std::vector{post(Kind::up, {120, 120}, B::right, 1), post(Kind::moved, kHome)}));
    EXPECT_TRUE(planner.isIdle());
}

TEST_F(PlannerTest, AReleaseWithNoPressIsNotedAndPostsNothing)
{
    const auto plan = up("A", {1, 1});
    EXPECT_TRUE(plan.posts.empty());
    EXPECT_EQ(plan.note, QStringLiteral("remote release with no press dropped"));
}

TEST_F(PlannerTest, ReleasingEveryoneGivesBackEveryButtonOfTheLentPointer)
{
    down("A", {100, 100});
    drag("A", {110, 100});
    down("A", {110, 100}, B::other);
    down("A", {110, 100}, B::right);
    // No peer given means everyone. The buttons were pressed as left, other, right and come up in
    // reverse, all at the last known point (110,100) and without a click count.
    const auto released = planner.release(std::nullopt);
    EXPECT_EQ(released.posts, (std::vector{post(Kind::up, {110, 100}, B::right), post(Kind::up, {110, 100}, B::other),
                                           post(Kind::up, {110, 100}, B::left), post(Kind::moved, kHome)}));
    EXPECT_EQ(released.note, QStringLiteral("lent remote press released"));
    EXPECT_TRUE(planner.isIdle());
}

TEST_F(PlannerTest, ReleasingAPeerDropsItsHeldPressAndForgetsItsDroppedPresses)
{
    down("A", {100, 100});
    // The press was never posted, so there is no button to lift and only a note is left.
    EXPECT_EQ(planner.release(QStringLiteral("A")).note, QStringLiteral("held remote press dropped on release"));
    EXPECT_TRUE(planner.isIdle());

    down("A", {100, 100});
    planner.flush(home);
    down("B", {1, 1}); // dropped
    // B holds nothing, so its release plans nothing and must not end A's lend, which the last
    // check confirms.
    EXPECT_EQ(planner.release(QStringLiteral("B")), Planner::Plan{});
    // B's later release is no longer swallowed as a dropped press's: A holds the pointer, so empty.
    EXPECT_EQ(up("B", {1, 1}), Planner::Plan{});
    EXPECT_FALSE(planner.isIdle());
}

TEST_F(PlannerTest, AnUnreadableHomeOnlyLeavesOutTheReturn)
{
    // The user's position may be unreadable. The click must still be complete, so the burst ends
    // after the up and leaves the pointer there.
    homePoint.reset();
    down("A", {100, 100});
    const auto released = up("A", {100, 100});
    EXPECT_EQ(released.posts,
              (std::vector{post(Kind::down, {100, 100}, B::left, 1), post(Kind::up, {100, 100}, B::left, 1)}));
}

TEST(PlannerPlan, AppendJoinsPostsNotesAndKeepsTheLaterToken)
{
    // The appended plan has no token, so the 3 of the first plan must survive. Losing it would
    // leave a held press without its timer.
    Planner::Plan a{{{Kind::down, {1, 1}, B::left, 1, 0}}, 3, QStringLiteral("first")};
    const Planner::Plan b{{{Kind::up, {2, 2}, B::left, 1, 0}}, std::nullopt, QStringLiteral("second")};
    a.append(b);
    EXPECT_EQ(a.posts.size(), 2u);
    EXPECT_EQ(a.armHoldToken, 3);
    EXPECT_EQ(a.note, QStringLiteral("first; second"));
}

} // namespace
