// The host's input injection through a recording injector: what would be posted for the remote
// peers' events, held input and its release, the lent pointer on its queue with hand-moved time,
// and the gate that keeps non-granted peers' input out.
#include "VornixCore/collaboration/InputSimulator.h"
#include "VornixCore/collaboration/HostInputPath.h"

#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"
#include "support/RecordingInputInjector.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vornix::collaboration;
using namespace vornix::platform;
using vornix::test::InjectedStep;
using vornix::test::logged;
using vornix::test::notLogged;
using vornix::test::RecordingInputInjector;
using vornix::test::Warp;
using IE = InputEvent;
using vornix::callflow::IncomingControl;
using B = IE::MouseButton;

namespace {

// Builds the mouse post a test expects. The click count and flags default to nullopt, not zero, so
// a comparison fails when the simulator attaches either of them to a post that should go out
// without it.
MousePost mouse(int type, QPointF p, int button = 0, std::optional<int64_t> click = std::nullopt,
                std::optional<uint64_t> flags = std::nullopt)
{
    return MousePost{type, p, button, click, flags};
}

// The simulator in its direct mode: handleEvent has posted by the time it returns, so these tests
// look at the injector without draining a queue. Members are built in declaration order, so the
// injector and the clock must stay above sim, whose initialiser takes both.
class DirectSimulator : public ::testing::Test {
protected:
    // The recorded pointer starts at (10,10). The scroll log reports that as the host cursor, and
    // the independent-mode tests expect the pointer to come back to it.
    std::shared_ptr<RecordingInputInjector> injector = std::make_shared<RecordingInputInjector>(QPointF(10, 10));
    ManualClock clock;
    InputSimulator sim{QRect(0, 0, 1280, 720), injector, clock};
    LogCapture log;
};

TEST_F(DirectSimulator, PointsMapIntoTheDisplayWithOneLandingOnTheLastPixel)
{
    // A display that does not start at zero proves that the origin is added: 0.5 gives 1920 + 640
    // = 2560 across and 100 + 360 = 460 down. An input of 1.0 would give 3200, one past the last
    // column, and must come out as 3199. Values outside 0 to 1 are clamped, so -0.2 lands on row
    // 100.
    InputSimulator offset(QRect(1920, 100, 1280, 720), injector, clock);
    const struct {
        double x, y;
        QPointF expected;
    } cases[] = {
        {0.5, 0.5, {2560, 460}},
        {1.0, 1.0, {3199, 819}},
        {1.5, -0.2, {3199, 100}},
        {0.0, 0.0, {1920, 100}},
        {0.9999, 0.9999, {1920 + 1279, 100 + 719}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(offset.denormalizePoint(c.x, c.y), c.expected) << c.x << "," << c.y;
    }
    // The same mapping through the whole event path, on a display at the origin: 1280 by 720 ends
    // at (1279,719).
    sim.handleEvent(IE::MouseMove{1.0, 1.0, 0}, "A");
    EXPECT_EQ(injector->only<MousePost>(), (std::vector{mouse(mousetype::moved, {1279, 719})}));
}

TEST_F(DirectSimulator, PressesCarryTheirClickCountOnlyWhenPositiveAndFlagsOnlyWhenSet)
{
    // A click count of 0 and flags of 0 both mean "not given", so the post carries nullopt for
    // each. The release on the next line carries both values.
    sim.handleEvent(IE::MouseDown{0.5, 0.5, B::left, 0, 0}, "A");
    sim.handleEvent(IE::MouseUp{0.5, 0.5, B::left, 2, 0x20000}, "A");
    sim.handleEvent(IE::MouseDown{0.5, 0.5, B::right, 1, 0}, "A");
    sim.handleEvent(IE::MouseDrag{0.25, 0.5, B::other, 0}, "A");
    // The buttons arrive as 0 for left, 1 for right and 2 for other. The drag has no click count
    // to pass on, and its x is 0.25 * 1280 = 320.
    EXPECT_EQ(
        injector->only<MousePost>(),
        (std::vector{mouse(mousetype::leftDown, {640, 360}), mouse(mousetype::leftUp, {640, 360}, 0, 2, 0x20000),
                     mouse(mousetype::rightDown, {640, 360}, 1, 1), mouse(mousetype::otherDragged, {320, 360}, 2)}));
    // All four posts are counted, but the log stops before the fourth, so a long drag does not
    // fill it.
    EXPECT_EQ(sim.postedEventCount(), 4u);
    EXPECT_TRUE(logged(log, QStringLiteral("[InputSim] Posted event #1 type=1 at (640.0, 360.0)")));
    EXPECT_TRUE(logged(log, QStringLiteral("[InputSim] Posted event #3 type=3 at (640.0, 360.0)")));
    EXPECT_TRUE(notLogged(log, QStringLiteral("Posted event #4")));
}

// Key posts differ from mouse posts in their flags: zero is posted as 0u, not left out. Four
// events give three posts here, because the second press finds the key already held. The release
// clears that, so the last press goes out again.
TEST_F(DirectSimulator, KeysAlwaysCarryTheirFlagsAndARepeatedPressOfAHeldKeyIsNotPostedAgain)
{
    sim.handleEvent(IE::KeyDown{0, 0}, "A");
    sim.handleEvent(IE::KeyDown{0, 0}, "A");
    sim.handleEvent(IE::KeyUp{0, 0x20000}, "A");
    sim.handleEvent(IE::KeyDown{0, 0}, "A");
    EXPECT_EQ(injector->only<KeyPost>(),
              (std::vector{KeyPost{0, true, 0u, {}}, KeyPost{0, false, 0x20000u, {}}, KeyPost{0, true, 0u, {}}}));
    EXPECT_EQ(sim.postedEventCount(), 0u) << "key events are not counted";
}

// A key the desktop refused is logged by kind, never by which key: the log must not spell what the
// controlling peer typed.
TEST_F(DirectSimulator, ARefusedKeyIsLoggedWithoutItsKeyCode)
{
    // From here the injector refuses what it is asked to post, which takes the simulator down its
    // failure branch.
    injector->setFailing(true);
    sim.handleEvent(IE::KeyDown{37, 0}, "A");
    EXPECT_TRUE(logged(log, QStringLiteral("[InputSim] CGEvent creation FAILED for a key event down=true")));
    EXPECT_TRUE(notLogged(log, QStringLiteral("37")));
}

TEST_F(DirectSimulator, TextIsTypedCharacterByCharacterUpToAThousand)
{
    // 1500 characters are cut to 1000, and each one is a press and a release, which makes 2000
    // posts.
    sim.handleEvent(IE::InsertText{QString(1500, QLatin1Char('x'))}, "A");
    const auto keys = injector->only<KeyPost>();
    ASSERT_EQ(keys.size(), 2000u);
    // The text travels on the post itself. The key code is just 0, and the flags are left unset,
    // unlike those of a real key event.
    EXPECT_EQ(keys[0], (KeyPost{0, true, std::nullopt, QStringLiteral("x")}));
    EXPECT_EQ(keys[1], (KeyPost{0, false, std::nullopt, QStringLiteral("x")}));

    injector->clear();
    // One visible character made of two code points, or four UTF-16 units. It must stay together
    // in one press and release: going through the string unit by unit would split the surrogate
    // pairs and type broken characters.
    const QString thumbsUp = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"); // with a skin-tone modifier
    sim.handleEvent(IE::InsertText{QStringLiteral("é") + thumbsUp}, "A");
    // Empty text posts nothing, so the expected list below holds the posts of the previous event
    // alone.
    sim.handleEvent(IE::InsertText{QString()}, "A");
    EXPECT_EQ(injector->only<KeyPost>(),
              (std::vector{KeyPost{0, true, std::nullopt, QStringLiteral("é")},
                           KeyPost{0, false, std::nullopt, QStringLiteral("é")},
                           KeyPost{0, true, std::nullopt, thumbsUp}, KeyPost{0, false, std::nullopt, thumbsUp}}));
}

TEST_F(DirectSimulator, ScrollsMoveThePointerFirstAndClampTruncateAndMapTheirValues)
{
    // The event gives the horizontal delta first, the post gives the vertical one first. 25000 is
    // clamped to 10000, and -2.9 is cut towards zero to -2, where rounding down would give -3.
    sim.handleEvent(IE::Scroll{0.5, 0.5, -2.9, 25000, true, IE::ScrollPhase::none, IE::ScrollPhase::ended, 0x100000},
                    "A");
    sim.handleEvent(IE::Scroll{0.5, 0.5, 0, 2.9, false, IE::ScrollPhase::began, IE::ScrollPhase::none, 0}, "A");
    // Each scroll leaves two steps, a move and then the wheel event, so the moves are at 0 and 2
    // and the wheel events at 1 and 3. The move comes first so that the wheel event acts on what
    // is under the remote pointer.
    const auto steps = injector->steps();
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(std::get<MousePost>(steps[0]), mouse(mousetype::moved, {640, 360}));
    EXPECT_EQ(std::get<ScrollPost>(steps[1]),
              (ScrollPost{10000, -2, true, 0x100000u, std::nullopt, scrollphase::ended}));
    // Phases of none and flags of 0 become nullopt in the post, just as an unset click count does
    // for a press.
    EXPECT_EQ(std::get<ScrollPost>(steps[3]),
              (ScrollPost{2, 0, false, std::nullopt, scrollphase::began, std::nullopt}));
    EXPECT_EQ(sim.postedEventCount(), 2u) << "the moves are counted, the wheel events are not";
    // The log shows the clamped delta, not the 25000 that was received. The phase printed is the
    // scroll phase, which is none here although the momentum phase is ended.
    EXPECT_TRUE(logged(log, QStringLiteral("[Input] scroll #1 target=(640,360) hostCursor=(10,10) dY=10000.0 "
                                           "independent=false phase=none")));
}

TEST_F(DirectSimulator, NonFiniteEventsAreDroppedCountedAndSampled)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 200 events are enough to reach the second multiple of one hundred. The log takes the first
    // three drops and then every hundredth, so a peer that keeps sending bad values cannot flood
    // it.
    for (int i = 0; i < 200; ++i) {
        sim.handleEvent(IE::MouseDown{nan, 0.5, B::left, 1, 0}, "A");
    }
    EXPECT_TRUE(injector->steps().empty());
    for (int n : {1, 2, 3, 100, 200}) {
        EXPECT_TRUE(logged(log, QStringLiteral("[Input] dropped event #%1 with a non-finite value from A").arg(n)));
    }
    // The space after the 4 matters: without it the text would also match numbers such as #40.
    EXPECT_TRUE(notLogged(log, QStringLiteral("dropped event #4 ")));
    // The drop has to happen before the press is recorded as held. Otherwise this release would
    // post a button up for a press the desktop never saw.
    sim.releaseHeldInput("A");
    EXPECT_TRUE(injector->steps().empty()) << "a dropped press is not held";
}

TEST_F(DirectSimulator, ReleasingAPeerNeverReleasesWhatAnotherStillHolds)
{
    // Both peers hold key 56, while key 0 and the right button are A's alone.
    sim.handleEvent(IE::KeyDown{56, 0x20000}, "A");
    sim.handleEvent(IE::KeyDown{56, 0x20000}, "B");
    sim.handleEvent(IE::KeyDown{0, 0x20000}, "A");
    sim.handleEvent(IE::MouseDown{0.5, 0.5, B::right, 1, 0}, "A");
    injector->clear();
    // The pointer is moved away from the press point, so the test can tell which of the two the
    // release uses.
    injector->setPointer(QPointF(77, 88));

    // Key 56 stays down because B still holds it, so the log counts one key although A held two.
    // Released keys carry flags of 0, not those of the press. The button comes up where the
    // pointer is now, (77,88), because a release elsewhere could drop something at the wrong
    // place.
    sim.releaseHeldInput("A");
    EXPECT_EQ(injector->steps(),
              (std::vector<InjectedStep>{KeyPost{0, false, 0u, {}}, mouse(mousetype::rightUp, {77, 88}, 1)}));
    EXPECT_TRUE(logged(log, QStringLiteral("[Input] Releasing held input for peer A: 1 key(s), 1 button(s)")));

    injector->clear();
    // B is now the last holder of key 56, so this time its release is posted.
    sim.releaseHeldInput("B");
    EXPECT_EQ(injector->steps(), (std::vector<InjectedStep>{KeyPost{56, false, 0u, {}}}));
}

// Covers two ways of having nothing to release: a record emptied by the peer's own key up, and a
// peer that never sent anything. Neither may post or write the release line to the log.
TEST_F(DirectSimulator, APeerThatReleasedEverythingOrHasNoEntryGetsNothing)
{
    sim.handleEvent(IE::KeyDown{0, 0}, "A");
    sim.handleEvent(IE::KeyUp{0, 0}, "A");
    injector->clear();
    sim.releaseHeldInput("A");
    sim.releaseHeldInput("nobody");
    EXPECT_TRUE(injector->steps().empty());
    EXPECT_TRUE(notLogged(log, QStringLiteral("Releasing held input")));
}

TEST_F(DirectSimulator, TeardownReleasesEachHeldKeyOnceAndAButtonAtTheCentreWhenThePointerIsUnreadable)
{
    sim.handleEvent(IE::KeyDown{56, 0}, "A");
    // The second hold of key 56 must not give a second release: three holds of two different keys
    // end in two key posts, and the log counts two.
    sim.handleEvent(IE::KeyDown{56, 0}, "B");
    sim.handleEvent(IE::KeyDown{59, 0}, "B");
    sim.handleEvent(IE::MouseDown{0.1, 0.1, B::left, 1, 0}, "B");
    injector->clear();
    // With no readable pointer the button still has to come up, so the centre of the display,
    // (640,360), stands in. The press point would have been (128,72).
    injector->setPointer(std::nullopt);
    sim.releaseAllHeldInput();
    EXPECT_EQ(injector->steps(), (std::vector<InjectedStep>{KeyPost{56, false, 0u, {}}, KeyPost{59, false, 0u, {}},
                                                            mouse(mousetype::leftUp, {640, 360})}));
    EXPECT_TRUE(logged(log, QStringLiteral("[Input] Releasing stuck input on teardown: 2 key(s), 1 button(s)")));
}

// The simulator in independent cursor mode, where the host user keeps the pointer and a remote
// peer only borrows it. Events are handled on a queue, and timers follow the manual clock: a test
// advances the clock and then drains, and only then looks at the steps.
class IndependentSimulator : public DirectSimulator {
protected:
    IndependentSimulator() { sim.setIndependentCursorMode(true); }
    // Sends an event and waits for the queue to handle it. Without the drain a check could run
    // before anything was posted.
    void send(const IE& e, const QString& peer = QStringLiteral("A"))
    {
        sim.handleEvent(e, peer);
        sim.drain();
    }
    // Has to equal the pointer position the injector is created with in DirectSimulator.
    const QPointF home{10, 10};
};

TEST_F(IndependentSimulator, MovesOnlyReportTheRemotePointer)
{
    std::vector<std::pair<double, double>> reported;
    send(IE::MouseMove{0.25, 0.75, 0}); // no callback: nothing at all
    sim.onRemoteCursorMove.set([&](double x, double y) { reported.emplace_back(x, y); });
    // The callback gets normalised coordinates, not display points, and they are clamped first:
    // 1.5 is reported as 1.0.
    send(IE::MouseMove{1.5, 0.75, 0});
    EXPECT_EQ(reported, (std::vector<std::pair<double, double>>{{1.0, 0.75}}));
    EXPECT_TRUE(injector->steps().empty());
}

TEST_F(IndependentSimulator, AQuickClickIsPostedAsOneBurstAtTheRelease)
{
    // The press is kept back for now. Nothing is posted until it is clear whether this is a click,
    // a drag or a long hold.
    send(IE::MouseDown{0.5, 0.5, B::left, 1, 0});
    EXPECT_TRUE(injector->steps().empty());
    clock.advance(0.05);
    // 0.0015625 * 1280 = 2, so the release is at x 642. That is near enough to stay a click, and
    // no drag is posted between press and release.
    send(IE::MouseUp{0.5015625, 0.5, B::left, 1, 0}); // 2 points away
    EXPECT_EQ(injector->steps(),
              (std::vector<InjectedStep>{mouse(mousetype::leftDown, {640, 360}, 0, 1),
                                         mouse(mousetype::leftUp, {642, 360}, 0, 1), mouse(mousetype::moved, home)}));
    const auto lines = log.lines(LogOutlet::textLog).filter(QStringLiteral("remote click posted in one burst"));
    ASSERT_EQ(lines.size(), 1);
    // The pattern checks only the shape of the timings, one for each of the three posts, because
    // their values can differ between runs.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral(R"(\[Input\] remote click posted in one burst \(down \d+\.\d, up \d+\.\d, )"
                                          R"(moved \d+\.\d ms; main=false\)$)"))
            .match(lines.first())
            .hasMatch())
        << lines.first().toStdString();
    // Moves well past the hold window, so that the timer armed by the press comes due after its
    // click is already finished.
    clock.advance(1.0);
    sim.drain();
    EXPECT_EQ(injector->steps().size(), 3u) << "the hold timer of a finished burst finds nothing";
}

TEST_F(IndependentSimulator, APressHeldPastTheWindowIsPostedByTheTimerAndLendsThePointer)
{
    send(IE::MouseDown{0.5, 0.5, B::left, 1, 0});
    // One millisecond short of the 200 ms window, so the press must still be held back. The next
    // step completes the window.
    clock.advance(0.199);
    sim.drain();
    EXPECT_TRUE(injector->steps().empty());
    clock.advance(0.001);
    sim.drain();
    EXPECT_EQ(injector->steps(), (std::vector<InjectedStep>{mouse(mousetype::leftDown, {640, 360}, 0, 1)}));
    EXPECT_TRUE(logged(log, QStringLiteral("[Input] remote press held 200ms: cursor lent (down ")));
    // The pointer was lent when the timer posted the press, so it is the release that brings it
    // home.
    send(IE::MouseUp{0.5, 0.5, B::left, 1, 0});
    EXPECT_EQ(injector->steps().back(), InjectedStep(mouse(mousetype::moved, home)));
}

TEST_F(IndependentSimulator, AKeyAfterAHeldPressPostsThePressFirst)
{
    // The clock does not move in this test, so it is the key and not the hold timer that pushes
    // the press out. In the other order the key would reach whatever had the focus before the
    // click.
    send(IE::MouseDown{0.5, 0.5, B::left, 1, 0});
    send(IE::KeyDown{36, 0});
    EXPECT_EQ(injector->steps(),
              (std::vector<InjectedStep>{mouse(mousetype::leftDown, {640, 360}, 0, 1), KeyPost{36, true, 0u, {}}}));
    EXPECT_TRUE(logged(log, QStringLiteral("[Input] remote press posted before other input: cursor lent")));
}

TEST_F(IndependentSimulator, AScrollGestureKeepsTheUsersPointerAndForgetsItAtTheEnd)
{
    // One began, eighteen changed and one ended event, 16 ms apart, form a single gesture.
    for (int i = 0; i < 20; ++i) {
        const auto phase = i == 0    ? IE::ScrollPhase::began
                           : i == 19 ? IE::ScrollPhase::ended
                                     : IE::ScrollPhase::changed;
        send(IE::Scroll{0.5, 0.5, 0, -3, true, phase, IE::ScrollPhase::none, 0});
        // The user's pointer after the first event is where the scroll put it back.
        clock.advance(0.016);
    }
    const auto warps = injector->only<Warp>();
    // Two warps for each of the 20 scrolls: one to the scroll point and one straight back to the
    // user's position.
    ASSERT_EQ(warps.size(), 40u);
    for (size_t i = 0; i < warps.size(); i += 2) {
        EXPECT_EQ(warps[i].point, QPointF(640, 360));
        EXPECT_EQ(warps[i + 1].point, home);
    }
    EXPECT_EQ(injector->only<ScrollPost>().size(), 20u);

    // The gesture ended: the next one saves the position afresh.
    injector->setPointer(QPointF(5, 6));
    // If the position saved by the first gesture had survived its end, this warp back would go to
    // (10,10).
    send(IE::Scroll{0.5, 0.5, 0, -3, true, IE::ScrollPhase::began, IE::ScrollPhase::none, 0});
    EXPECT_EQ(injector->only<Warp>().back().point, QPointF(5, 6));
}

TEST_F(IndependentSimulator, ScrollsApartBeyondTheGapSaveThePointerAgain)
{
    // Neither scroll begins or ends a gesture, so only the half-second pause can make the
    // simulator read the pointer again.
    send(IE::Scroll{0.5, 0.5, 0, -3, true, IE::ScrollPhase::changed, IE::ScrollPhase::none, 0});
    injector->setPointer(QPointF(5, 6));
    clock.advance(0.5);
    send(IE::Scroll{0.5, 0.5, 0, -3, true, IE::ScrollPhase::changed, IE::ScrollPhase::none, 0});
    EXPECT_EQ(injector->only<Warp>().back().point, QPointF(5, 6));
}

TEST_F(IndependentSimulator, ReleasingAPeerGivesTheLentPressBackThroughThePlannerOnly)
{
    send(IE::KeyDown{56, 0x20000});
    send(IE::MouseDown{0.5, 0.5, B::left, 1, 0});
    // From 0.5 to 0.6 is 128 points, far enough to count as a drag. The pointer is therefore
    // already lent when the peer is released.
    send(IE::MouseDrag{0.6, 0.5, B::left, 0});
    injector->clear();
    sim.releaseHeldInput("A");
    sim.drain();
    // The button comes up once, at the last drag point 0.6 * 1280 = 768, and the pointer goes home
    // before the key is released. If the held-input release also posted the button, a second
    // leftUp would appear here.
    EXPECT_EQ(injector->steps(),
              (std::vector<InjectedStep>{mouse(mousetype::leftUp, {768, 360}), mouse(mousetype::moved, home),
                                         KeyPost{56, false, 0u, {}}}));
    EXPECT_TRUE(logged(log, QStringLiteral("[Input] lent remote press released (up ")));
    EXPECT_TRUE(logged(log, QStringLiteral("[Input] Releasing held input for peer A: 1 key(s), 1 button(s)")));
}

TEST_F(IndependentSimulator, ANoteWithoutPostsLogsEmptyParentheses)
{
    // Nothing is posted, so there are no timings to list and the parentheses hold only the unit.
    send(IE::MouseUp{0.5, 0.5, B::left, 1, 0});
    EXPECT_TRUE(logged(log, QStringLiteral("[Input] remote release with no press dropped ( ms; main=false)")));
}

TEST_F(IndependentSimulator, DroppingTheSimulatorRightAfterTeardownStillReleases)
{
    auto owned = std::make_unique<InputSimulator>(QRect(0, 0, 100, 100), injector, clock);
    owned->setIndependentCursorMode(true);
    owned->handleEvent(IE::KeyDown{59, 0x40000}, "A");
    // There is deliberately no drain before the reset: the release may still be queued when the
    // simulator is destroyed, and destruction must not lose it. A key left out here would stay
    // pressed on the host.
    owned->releaseAllHeldInput();
    owned.reset();
    EXPECT_EQ(injector->only<KeyPost>(), (std::vector{KeyPost{59, true, 0x40000u, {}}, KeyPost{59, false, 0u, {}}}));
}

class GatedInput : public DirectSimulator {
protected:
    HostInputConditions conditions{true, IncomingControl::granted, true};
    // The gate asks for the conditions again with every event, so a test can change them between
    // two events. The lambda works on a copy and alters only the standing: none at all for the
    // stranger, pending for any other peer that is not the granted one.
    HostInputPath path{[this](const QString& peer) {
        auto c = conditions;
        if (peer != QStringLiteral("granted-peer")) {
            c.standing = peer == QStringLiteral("stranger") ? std::nullopt : std::optional(IncomingControl::pending);
        }
        return c;
    }};
    // The path holds a plain pointer to sim. That works because sim belongs to the base fixture
    // and is destroyed after the path.
    GatedInput() { path.setSimulator(&sim); }
};

TEST_F(GatedInput, OnlyAGrantedPeersInputWhileSharingIsInjected)
{
    const IE click = IE::MouseDown{0.5, 0.5, B::left, 1, 0};
    EXPECT_FALSE(path.receive(click, "pending-peer"));
    EXPECT_FALSE(path.receive(click, "stranger"));
    EXPECT_TRUE(injector->steps().empty());
    EXPECT_TRUE(logged(
        log, QStringLiteral("[Input] remote input #1 from pending-peer dropped (control not granted): mouseDown")));

    EXPECT_TRUE(path.receive(click, "granted-peer"));
    EXPECT_EQ(injector->steps().size(), 1u);

    // Each condition is switched off alone and restored before the next, so each refusal has one
    // cause. The step count of 1 at the end shows that neither attempt reached the injector.
    conditions.isSharing = false;
    EXPECT_FALSE(path.receive(click, "granted-peer"));
    conditions.isSharing = true;
    conditions.injectionAvailable = false;
    EXPECT_FALSE(path.receive(click, "granted-peer"));
    EXPECT_EQ(injector->steps().size(), 1u);
    EXPECT_TRUE(logged(log, QStringLiteral("dropped (not sharing)")));
    EXPECT_TRUE(logged(log, QStringLiteral("dropped (input injection unavailable)")));

    // All conditions are good again below, so the missing simulator is the only reason left for
    // the refusal.
    path.setSimulator(nullptr);
    conditions.injectionAvailable = true;
    EXPECT_FALSE(path.receive(click, "granted-peer")) << "no share, no injector";
}

TEST_F(GatedInput, TypedTextNeverReachesALog)
{
    const QString secret = QStringLiteral("hunter2-pa$$");
    // The same text takes three routes: refused at the gate, typed directly, and typed through the
    // queue in independent mode. Each route has its own logging and could leak it.
    EXPECT_FALSE(path.receive(IE::InsertText{secret}, "pending-peer"));
    EXPECT_TRUE(path.receive(IE::InsertText{secret}, "granted-peer"));
    sim.setIndependentCursorMode(true);
    EXPECT_TRUE(path.receive(IE::InsertText{secret}, "granted-peer"));
    sim.drain();
    // The refusal names the kind of event and the length of the text, which is enough to follow a
    // problem without showing what was typed.
    EXPECT_TRUE(logged(log, QStringLiteral("dropped (control not granted): insertText, 12 chars")));
    EXPECT_TRUE(notLogged(log, secret));
    EXPECT_TRUE(notLogged(log, QStringLiteral("hunter")));
}

} // namespace
