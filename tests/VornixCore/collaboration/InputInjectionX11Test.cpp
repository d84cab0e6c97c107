// Remote input injected with XTest into a real X server: a test window receives the clicks, the
// typed text (characters outside the keymap included) and the scrolling, and nothing the remote
// peer pressed stays down once its control ends.
#include "VornixCore/collaboration/HostInputPath.h"
#include "VornixCore/collaboration/InputSimulator.h"
#include "VornixCore/collaboration/RemoteControlPolicy.h"

#include "Platform/InputInjector.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/X11InputProbe.h"
#include "support/XvfbFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vornix::collaboration;
using vornix::callflow::IncomingControl;
using vornix::platform::InjectionSupport;
using vornix::test::ProbeEvent;
using vornix::test::X11InputProbe;
using IE = InputEvent;
using B = IE::MouseButton;
using Kind = ProbeEvent::Kind;

namespace {

// The probe window fills the middle of the 1920 x 1080 screen; the simulator maps the picture onto
// the whole screen.
const QRect kWindow(400, 300, 800, 400);

class InputInjectionX11 : public vornix::test::XvfbFixture {
protected:
    void SetUp() override
    {
        XvfbFixture::SetUp();
        InjectionSupport support;
        injector = vornix::platform::systemInputInjector(display(), &support);
        ASSERT_TRUE(injector) << support.reason.toStdString();
        probe = std::make_unique<X11InputProbe>(display(), kWindow);
        sim = std::make_unique<InputSimulator>(QRect(0, 0, 1920, 1080), injector);
    }
    void TearDown() override
    {
        sim.reset();
        injector.reset();
        probe.reset();
    }

    // Normalised position of a screen pixel.
    static std::pair<double, double> at(int x, int y) { return {x / 1919.0, y / 1079.0}; }

    bool waitForPresses(Kind kind, unsigned detail, int n)
    {
        return probe->waitFor([&](const auto&) { return probe->count(kind, detail) >= n; });
    }

    // A round trip on the injector's connection: everything it sent before has been handled.
    void settle()
    {
        sim->drain();
        injector->pointerLocation();
    }

    std::shared_ptr<vornix::platform::InputInjector> injector;
    std::unique_ptr<X11InputProbe> probe;
    std::unique_ptr<InputSimulator> sim;
};

TEST_F(InputInjectionX11, AClickLandsInTheWindowWhereThePeerPointed)
{
    const auto [x, y] = at(600, 500);
    sim->handleEvent(IE::MouseMove{x, y, 0}, "A");
    sim->handleEvent(IE::MouseDown{x, y, B::left, 1, 0}, "A");
    sim->handleEvent(IE::MouseUp{x, y, B::left, 1, 0}, "A");
    sim->handleEvent(IE::MouseDown{x, y, B::right, 1, 0}, "A");
    sim->handleEvent(IE::MouseUp{x, y, B::right, 1, 0}, "A");
    ASSERT_TRUE(waitForPresses(Kind::buttonRelease, 3, 1));
    std::vector<ProbeEvent> buttons;
    for (const auto& e : probe->events()) {
        if (e.kind == Kind::buttonPress || e.kind == Kind::buttonRelease) {
            buttons.push_back(e);
        }
    }
    ASSERT_EQ(buttons.size(), 4u);
    EXPECT_EQ(buttons[0].detail, 1u);
    EXPECT_EQ(buttons[0].at, QPoint(200, 200));
    EXPECT_EQ(buttons[1].kind, Kind::buttonRelease);
    EXPECT_EQ(buttons[2].detail, 3u);
    EXPECT_EQ(buttons[3].root, QPoint(600, 500));
}

TEST_F(InputInjectionX11, TypedTextArrivesIncludingCharactersTheKeymapLacks)
{
    const auto [x, y] = at(600, 500);
    sim->handleEvent(IE::MouseMove{x, y, 0}, "A");
    const std::u32string expected = U"Hi, é€ж!";
    sim->handleEvent(IE::InsertText{QString::fromStdU32String(expected)}, "A");
    ASSERT_TRUE(probe->waitFor([&](const auto&) { return probe->typed().size() >= expected.size(); }))
        << "typed so far: " << QString::fromStdU32String(probe->typed()).toStdString();
    EXPECT_EQ(probe->typed(), expected);
}

TEST_F(InputInjectionX11, KeysGoByPositionWithTheirModifiersAndFlagsArePressedAroundThem)
{
    const auto [x, y] = at(600, 500);
    sim->handleEvent(IE::MouseMove{x, y, 0}, "A");
    // Shift held as a key, then a; then b with only the shift flag (a peer that sends no modifier keys).
    sim->handleEvent(IE::KeyDown{56, 0x20002}, "A");
    sim->handleEvent(IE::KeyDown{0, 0x20002}, "A");
    sim->handleEvent(IE::KeyUp{0, 0x20002}, "A");
    sim->handleEvent(IE::KeyUp{56, 0}, "A");
    sim->handleEvent(IE::KeyDown{11, 0x20000}, "A");
    sim->handleEvent(IE::KeyUp{11, 0}, "A");
    sim->handleEvent(IE::KeyDown{0, 0}, "A");
    sim->handleEvent(IE::KeyUp{0, 0}, "A");
    ASSERT_TRUE(probe->waitFor([&](const auto&) { return probe->typed().size() >= 3; }));
    EXPECT_EQ(probe->typed(), U"ABa");
    settle();
    EXPECT_TRUE(probe->keysDown().empty());
}

TEST_F(InputInjectionX11, ScrollingClicksTheWheelButtonsAtThePointedPlace)
{
    const auto [x, y] = at(700, 450);
    sim->handleEvent(IE::Scroll{x, y, 0, 3, false, IE::ScrollPhase::none, IE::ScrollPhase::none, 0}, "A");
    sim->handleEvent(IE::Scroll{x, y, 0, -2, false, IE::ScrollPhase::none, IE::ScrollPhase::none, 0}, "A");
    // Precise deltas add up: 30 + 30 points make one click.
    sim->handleEvent(IE::Scroll{x, y, 30, 0, true, IE::ScrollPhase::changed, IE::ScrollPhase::none, 0}, "A");
    sim->handleEvent(IE::Scroll{x, y, 30, 0, true, IE::ScrollPhase::changed, IE::ScrollPhase::none, 0}, "A");
    ASSERT_TRUE(waitForPresses(Kind::buttonRelease, 6, 1));
    EXPECT_EQ(probe->count(Kind::buttonPress, 4), 3);
    EXPECT_EQ(probe->count(Kind::buttonPress, 5), 2);
    EXPECT_EQ(probe->count(Kind::buttonPress, 6), 1);
    for (const auto& e : probe->events()) {
        if (e.kind == Kind::buttonPress) {
            EXPECT_EQ(e.root, QPoint(700, 450));
        }
    }
}

TEST_F(InputInjectionX11, NothingStaysDownWhenAGrantedPeersConnectionEnds)
{
    vornix::platform::LogCapture log;
    IncomingControl standing = IncomingControl::granted;
    HostInputPath path([&](const QString&) { return HostInputConditions{true, standing, true}; });
    path.setSimulator(sim.get());
    const auto [x, y] = at(600, 500);
    path.receive(IE::KeyDown{56, 0x20000}, "A");
    path.receive(IE::KeyDown{59, 0x60000}, "A");
    path.receive(IE::KeyDown{13, 0x60000}, "A");
    path.receive(IE::MouseDown{x, y, B::left, 1, 0x60000}, "A");
    ASSERT_TRUE(waitForPresses(Kind::buttonPress, 1, 1));
    settle();
    EXPECT_EQ(probe->keysDown().size(), 3u);

    // The peer vanishes mid-press: the policy says release, and nothing of it stays down.
    const auto decision = HostControlPolicy::decide(hostcontrol::ConnectionEnded{false}, standing, std::nullopt, true,
                                                    false, QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(decision.releaseHeldInput);
    standing = decision.next;
    sim->releaseHeldInput("A");
    settle();
    EXPECT_TRUE(probe->keysDown().empty());
    EXPECT_EQ(probe->pointerMask() & 0x1fff, 0u) << "no modifier or button bit";

    // Its late input is no longer injected; a barrier event from a granted peer proves it.
    path.receive(IE::MouseDown{x, y, B::right, 1, 0}, "A");
    standing = IncomingControl::granted;
    path.receive(IE::MouseDown{x, y, B::other, 1, 0}, "B");
    path.receive(IE::MouseUp{x, y, B::other, 1, 0}, "B");
    ASSERT_TRUE(waitForPresses(Kind::buttonRelease, 2, 1));
    EXPECT_EQ(probe->count(Kind::buttonPress, 3), 0);
}

TEST_F(InputInjectionX11, ALentClickReturnsThePointerToTheHostUser)
{
    sim->setIndependentCursorMode(true);
    injector->warp(QPointF(50, 60));
    const auto [x, y] = at(600, 500);
    sim->handleEvent(IE::MouseDown{x, y, B::left, 1, 0}, "A");
    sim->handleEvent(IE::MouseUp{x, y, B::left, 1, 0}, "A");
    ASSERT_TRUE(waitForPresses(Kind::buttonRelease, 1, 1));
    settle();
    EXPECT_EQ(injector->pointerLocation(), QPointF(50, 60));
}

// Input reaches a Wayland desktop only through its remote-desktop portal (XTest reaches XWayland's
// clients alone): without a session bus to find one on, injection is unsupported.
TEST(InjectionSupport, AWaylandSessionWithoutItsPortalIsReportedUnsupported)
{
    const QByteArray previous = qgetenv("XDG_SESSION_TYPE");
    qputenv("XDG_SESSION_TYPE", "wayland");
    InjectionSupport support;
    EXPECT_FALSE(vornix::platform::systemInputInjector({}, &support));
    EXPECT_FALSE(support.available);
    EXPECT_EQ(support.reason, QStringLiteral("this Wayland session offers no desktop portal for remote input"));
    EXPECT_FALSE(vornix::platform::systemInjectionSupport().available);
    if (previous.isNull()) {
        qunsetenv("XDG_SESSION_TYPE");
    } else {
        qputenv("XDG_SESSION_TYPE", previous);
    }
}

} // namespace
