// The viewer window's plain decisions: placement and fit tables (screens whose origin is not at
// (0, 0), decorations kept on screen), the display event's figures, the control phase's look, the
// window's keys and the undo routing, the drawing modes, positions over the video, the cursor
// packets' rest packet on the manual clock, and the window registry.
#include "VornixAppCore/viewer/CursorPacer.h"
#include "VornixAppCore/viewer/ViewerGeometry.h"
#include "VornixAppCore/viewer/ViewerInputRules.h"
#include "VornixAppCore/viewer/ViewerWindowManager.h"

#include "Platform/KeyPositions.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

using namespace vornix;
using namespace vornix::viewer;
using callflow::ViewerControlPhase;
using collaboration::ViewerControlButton;
namespace wf = platform::wireflag;

namespace {

// The size is a share of the whole screen, and the window is centred on the whole screen too, not
// on the available area.
TEST(ViewerGeometry, NewWindowsAreCentredOnTheirScreenIncludingItsOrigin)
{
    struct Case {
        const char* name;
        std::optional<ScreenGeometry> screen;
        double fraction;
        QRectF expected;
    };
    // On 1440x900 the viewer takes three quarters, 1080x675, at x (1440 - 1080) / 2 = 180 and y
    // (900 - 675) / 2 = 112.5; centring in the 875 available rows would give y 100. The preview
    // takes half. With no screen the result is that of a 1920x1080 one. On the screen above, y is
    // -800 + 200 = -600.
    const Case cases[] = {
        {"viewer on 1440x900",
         ScreenGeometry{{0, 0, 1440, 900}, {0, 0, 1440, 875}, 2},
         viewerFraction,
         {180, 112.5, 1080, 675}},
        {"preview on 1440x900",
         ScreenGeometry{{0, 0, 1440, 900}, {0, 0, 1440, 875}, 2},
         previewFraction,
         {360, 225, 720, 450}},
        {"no screen", std::nullopt, viewerFraction, {240, 135, 1440, 810}},
        {"screen right of the primary",
         ScreenGeometry{{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 1},
         viewerFraction,
         {1920 + 160, 128, 960, 768}},
        {"screen above the primary",
         ScreenGeometry{{0, -800, 1280, 800}, {0, -800, 1280, 800}, 1},
         previewFraction,
         {320, -600, 640, 400}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(initialContentRect(c.screen, c.fraction), c.expected) << c.name;
    }
}

// The video's size is divided by the screen's scale, then shrunk with its shape kept until it and
// the decorations fit the available area. The frame, decorations included, is centred there.
TEST(ViewerGeometry, FitShowsOneVideoPixelPerDevicePixelOrTheLargestSizeThatFits)
{
    struct Case {
        const char* name;
        QSizeF video;
        ScreenGeometry screen;
        QMargins decorations;
        QSizeF content;
        QRectF frame;
    };
    // The first video would be 1440x900 points, but 875 rows are available, so it becomes 875 *
    // 1.6 = 1400 wide with 20 left at each side. At 1:1, 1280x720 is 640x360, at y 25 + (875 -
    // 360) / 2 = 282.5. With decorations, 1080 - 30 - 2 leaves 1048 rows for the content.
    const Case cases[] = {
        {"retina, limited by height",
         {2880, 1800},
         {{0, 0, 1440, 900}, {0, 25, 1440, 875}, 2},
         {},
         {1400, 875},
         {20, 25, 1400, 875}},
        {"fits 1:1 at scale 2",
         {1280, 720},
         {{0, 0, 1440, 900}, {0, 25, 1440, 875}, 2},
         {},
         {640, 360},
         {400, 282.5, 640, 360}},
        {"decorations stay on screen",
         {1920, 1080},
         {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1},
         {2, 30, 2, 2},
         {1048 * 16.0 / 9, 1048},
         {(1920 - (1048 * 16.0 / 9 + 4)) / 2, 0, 1048 * 16.0 / 9 + 4, 1080}},
        {"second monitor at an offset",
         {1280, 720},
         {{1920, 200, 1920, 1080}, {1920, 200, 1920, 1050}, 1},
         {},
         {1280, 720},
         {1920 + 320, 200 + 165, 1280, 720}},
        {"limited by width",
         {4000, 1000},
         {{0, 0, 1000, 1000}, {0, 0, 1000, 1000}, 1},
         {},
         {1000, 250},
         {0, 375, 1000, 250}},
    };
    for (const auto& c : cases) {
        const auto fit = fitToSource(c.video, c.screen, c.decorations);
        // Stops the test on an empty result, since the checks below read through it.
        ASSERT_TRUE(fit) << c.name;
        EXPECT_NEAR(fit->content.width(), c.content.width(), 1e-9) << c.name;
        EXPECT_NEAR(fit->content.height(), c.content.height(), 1e-9) << c.name;
        EXPECT_NEAR(fit->frame.x(), c.frame.x(), 1e-9) << c.name;
        EXPECT_NEAR(fit->frame.y(), c.frame.y(), 1e-9) << c.name;
        EXPECT_NEAR(fit->frame.width(), c.frame.width(), 1e-9) << c.name;
        EXPECT_NEAR(fit->frame.height(), c.frame.height(), 1e-9) << c.name;
        // The area is widened by a hair because a frame that fills it exactly can end a rounding
        // error outside.
        EXPECT_TRUE(c.screen.available.adjusted(-1e-9, -1e-9, 1e-9, 1e-9).contains(fit->frame)) << c.name;
        // The content starts inside the frame by the left and top decorations, here 2 and 30 in
        // the decorated case.
        EXPECT_EQ(fit->contentRect.topLeft(), fit->frame.topLeft() + QPointF(c.decorations.left(), c.decorations.top()))
            << c.name;
    }
    const ScreenGeometry screen{{0, 0, 100, 100}, {0, 0, 100, 100}, 1};
    // A video without a positive width and height has no shape to keep, so there is no fit and
    // callers must handle the empty result.
    EXPECT_FALSE(fitToSource({0, 720}, screen, {}));
    EXPECT_FALSE(fitToSource({1280, -1}, screen, {}));
}

TEST(ViewerGeometry, FitLineAndDisplayEvent)
{
    // Points are cut to whole numbers, not rounded: 1400.7 is written as 1400.
    EXPECT_EQ(fitLogLine({2880, 1800}, {1400.7, 875.2}, false),
              QStringLiteral("[Viewer] Fit to source: 2880x1800px → 1400x875pt (1:1=false)"));

    struct Case {
        const char* name;
        std::optional<media::VideoFilterMode> mode;
        double contentWidth;
        double videoWidth;
        std::optional<double> videoScale;
        QString filter;
        double sharpen;
        double blend;
    };
    using M = media::VideoFilterMode;
    // The scale is device pixels per video pixel: 2 * 1200 / 2880 is about 0.83, and 2 * 1440 /
    // 2880 is 1. It stays empty without a view, and with a video width of 0, which could not be
    // divided by. Crisp text gets more sharpening and some blending off 1:1; natural has the same
    // figures at either scale. No view is reported as natural.
    const Case cases[] = {
        {"no video view", std::nullopt, 1200, 2880, std::nullopt, QStringLiteral("natural"), 0.5, 1.0},
        {"crisp, no video yet", M::crispText, 1200, 0, std::nullopt, QStringLiteral("crispText"), 0.8, 0},
        {"natural, no video yet", M::natural, 1200, 0, std::nullopt, QStringLiteral("natural"), 0.5, 1.0},
        {"crisp at a fractional scale", M::crispText, 1200, 2880, 2.0 * 1200 / 2880, QStringLiteral("crispText"), 1.0,
         0.15},
        {"crisp at 1:1", M::crispText, 1440, 2880, 1.0, QStringLiteral("crispText"), 0.8, 0},
        {"natural at a fractional scale", M::natural, 1200, 2880, 2.0 * 1200 / 2880, QStringLiteral("natural"), 0.5,
         1.0},
    };
    for (const auto& c : cases) {
        const auto info = displayInfo(2.0, c.mode, c.contentWidth, c.videoWidth);
        EXPECT_EQ(info.backingScaleFactor, 2.0) << c.name;
        EXPECT_EQ(info.videoScale.has_value(), c.videoScale.has_value()) << c.name;
        if (c.videoScale) {
            EXPECT_NEAR(*info.videoScale, *c.videoScale, 1e-9) << c.name;
        }
        EXPECT_EQ(info.filterMode, c.filter) << c.name;
        EXPECT_EQ(info.sharpenStrength, c.sharpen) << c.name;
        EXPECT_EQ(info.bilinearBlend, c.blend) << c.name;
    }
}

TEST(ViewerInputRules, ControlPhaseLookAndToggle)
{
    struct Case {
        ViewerControlPhase phase;
        ViewerControlButton button;
        bool forwards;
        bool toggleTakes;
    };
    // Input is forwarded in the requested and assumed phases as well as while controlling, but not
    // while pending. The toggle takes control from idle; from the other phases it stops, which
    // also withdraws a request.
    const Case cases[] = {
        {ViewerControlPhase::idle, ViewerControlButton::takeControl, false, true},
        {ViewerControlPhase::requested, ViewerControlButton::cancelRequest, true, false},
        {ViewerControlPhase::pending, ViewerControlButton::cancelRequest, false, false},
        {ViewerControlPhase::assumed, ViewerControlButton::stopControlling, true, false},
        {ViewerControlPhase::controlling, ViewerControlButton::stopControlling, true, false},
    };
    for (const auto& c : cases) {
        const auto look = lookForPhase(c.phase);
        EXPECT_EQ(look.button, c.button) << int(c.phase);
        EXPECT_EQ(look.forwardsInput, c.forwards) << int(c.phase);
        const auto event = controlToggleEvent(c.phase);
        EXPECT_EQ(std::holds_alternative<collaboration::viewercontrol::TakeControl>(event), c.toggleTakes)
            << int(c.phase);
        // Checked beside the take event, so that an event of some third kind fails as well.
        EXPECT_EQ(std::holds_alternative<collaboration::viewercontrol::Stop>(event), !c.toggleTakes) << int(c.phase);
    }
}

TEST(ViewerInputRules, WindowKeysAreTheCommandShortcutsAndEscape)
{
    struct Case {
        uint16_t key;
        uint64_t flags;
        std::optional<WindowAction> action;
    };
    // Modifiers are matched as a set: key 3 sends a file with Command and Shift but is let through
    // with Command alone, while key 1 is the reverse. Escape is taken with or without Shift.
    const uint64_t cmd = wf::command, cmdShift = wf::command | wf::shift;
    // An empty action means the window does not take the key.
    const Case cases[] = {
        {1, cmd, WindowAction::toggleFilter},
        {2, cmd, WindowAction::toggleStats},
        {6, cmd, WindowAction::undo},
        {29, cmd, WindowAction::fit},
        {3, cmdShift, WindowAction::sendFile},
        {4, cmdShift, WindowAction::toggleHistory},
        {9, cmdShift, WindowAction::toggleWebcam},
        {11, cmdShift, WindowAction::toggleBlur},
        {53, 0, WindowAction::escape},
        {53, wf::shift, WindowAction::escape},
        {1, 0, std::nullopt},           // a plain S is typing
        {1, wf::control, std::nullopt}, // Control S belongs to the host
        {3, cmd, std::nullopt},         // Command F without Shift goes on
        {1, cmdShift, std::nullopt},    // Command Shift S goes on
        {8, cmd, std::nullopt},         // Command C is the copy key, not the window's
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windowActionFor(c.key, c.flags), c.action) << c.key << " flags " << c.flags;
    }
}

TEST(ViewerInputRules, UndoGoesToInkOnlyForTheViewersOwnFreshVisibleStroke)
{
    using E = collaboration::InputEvent;
    // Presses and inserted text count as acting on the host; releases do not. Key codes 56 and 63
    // do not count either, even when pressed, so they leave a fresh stroke undoable.
    EXPECT_TRUE(InkUndoTarget::isHostAction(E{E::MouseDown{0.5, 0.5}}));
    EXPECT_TRUE(InkUndoTarget::isHostAction(E{E::KeyDown{0, 0}}));
    EXPECT_TRUE(InkUndoTarget::isHostAction(E{E::InsertText{QStringLiteral("a")}}));
    EXPECT_FALSE(InkUndoTarget::isHostAction(E{E::KeyDown{56, 0}}));
    EXPECT_FALSE(InkUndoTarget::isHostAction(E{E::KeyDown{63, 0}}));
    EXPECT_FALSE(InkUndoTarget::isHostAction(E{E::MouseUp{0.5, 0.5}}));
    EXPECT_FALSE(InkUndoTarget::isHostAction(E{E::KeyUp{0, 0}}));

    collaboration::Stroke own;
    own.isLocal = true;
    // Finished at 100, so that a host action at 101 comes after it.
    own.finish(100);
    const auto visible = [](const collaboration::StrokeSnapshot&) { return 0.5; };
    const auto faded = [](const collaboration::StrokeSnapshot&) { return 0.0; };
    InkUndoTarget fresh; // no host action yet
    InkUndoTarget later;
    later.lastHostActionAt = 101;
    collaboration::Stroke remote = own;
    remote.isLocal = false;
    // Never finished, so it has no finishing time to compare with the last host action.
    collaboration::Stroke unfinished;
    unfinished.isLocal = true;

    // The first flag is controlling, the second drawing. While controlling, undo goes to the ink
    // if the last stroke in the list is the viewer's own, finished, still visible and newer than
    // the last host action.
    EXPECT_TRUE(undoGoesToInk(true, false, {own}, fresh, visible));
    EXPECT_FALSE(undoGoesToInk(true, false, {own}, later, visible)) << "a host click since the stroke";
    EXPECT_FALSE(undoGoesToInk(true, false, {own}, fresh, faded)) << "already faded";
    // The own stroke is still there, but undo looks no further back than the newest one.
    EXPECT_FALSE(undoGoesToInk(true, false, {own, remote}, fresh, visible)) << "the newest is the host's";
    EXPECT_FALSE(undoGoesToInk(true, false, {unfinished}, fresh, visible));
    // With no stroke to take back, undo stays with the host while controlling, even in drawing
    // mode. The same empty list without control goes to the ink, as the next line shows.
    EXPECT_FALSE(undoGoesToInk(true, true, {}, fresh, visible));
    EXPECT_TRUE(undoGoesToInk(false, true, {}, fresh, visible)) << "drawing, not controlling";
    EXPECT_FALSE(undoGoesToInk(false, false, {own}, fresh, visible)) << "neither: the host's";
}

TEST(ViewerInputRules, DrawingModesLockedAndMomentary)
{
    DrawingModes modes;
    // Alt pressed with Control: momentary drawing and the laser toast.
    auto change = modes.flagsChanged(wf::option | wf::control);
    ASSERT_TRUE(change);
    EXPECT_TRUE(change->drawing && change->momentary && change->showLaserToast);
    // An empty result means that the mode did not change, so the window has nothing to update on
    // repeated flags.
    EXPECT_FALSE(modes.flagsChanged(wf::option | wf::control)) << "held: nothing new";
    change = modes.flagsChanged(0);
    ASSERT_TRUE(change);
    EXPECT_FALSE(change->drawing);
    EXPECT_FALSE(modes.isDrawing());

    // Locked: Alt changes nothing; unlocking mid-stroke ends the stroke.
    change = modes.toggleLocked(0, false);
    // Unlike flagsChanged, a toggle always reports a change. Its arguments are the modifiers held
    // at that moment and whether a stroke is under way.
    EXPECT_TRUE(change->drawing && !change->momentary);
    EXPECT_FALSE(modes.flagsChanged(wf::option));
    EXPECT_FALSE(modes.flagsChanged(0));
    EXPECT_TRUE(modes.isDrawing());
    const auto off = modes.toggleLocked(0, true);
    EXPECT_FALSE(off.drawing);
    EXPECT_TRUE(off.endStroke);
    // Unlocking while Alt is held keeps momentary drawing.
    modes.toggleLocked(0, false);
    // The lock is taken off with Alt down, so drawing goes on as momentary and ends with the key
    // instead of the toggle.
    const auto altHeld = modes.toggleLocked(wf::option, false);
    EXPECT_TRUE(altHeld.drawing && altHeld.momentary);
    EXPECT_TRUE(modes.isDrawing());
    EXPECT_FALSE(modes.isLocked());
}

TEST(ViewerInputRules, PositionsAreFractionsOfTheVideoFromTheTop)
{
    const QRectF bounds(0, 0, 1000, 600);
    // The video is inset in the view by 100 and 50, as with bars around it. The point (500, 175)
    // is (500 - 100) / 800 = 0.5 across and (175 - 50) / 500 = 0.25 down.
    const QRectF video(100, 50, 800, 500);
    EXPECT_EQ(videoFraction({100, 50}, video, bounds), QPointF(0, 0));
    // The far edges belong to the video and give exactly 1.
    EXPECT_EQ(videoFraction({900, 550}, video, bounds), QPointF(1, 1));
    EXPECT_EQ(videoFraction({500, 175}, video, bounds), QPointF(0.5, 0.25));
    // One unit left of the video is outside it, so there is no position to send.
    EXPECT_FALSE(videoFraction({99, 300}, video, bounds));
    // The clamped form always has an answer here: 1.125 across becomes 1, and -0.1 down becomes 0.
    EXPECT_EQ(clampedFraction({1000, 0}, video, bounds), QPointF(1, 0));
    EXPECT_EQ(videoFraction({250, 150}, {}, bounds), QPointF(0.25, 0.25)) << "no video rectangle: the view";
}

TEST(CursorPacer, OneRestPacketThirtyMillisecondsAfterABurst)
{
    platform::ManualClock clock;
    struct Sent {
        double x, y;
        uint8_t flags;
        double at;
    };
    std::vector<Sent> sent;
    // The callback writes to sent and reads the clock by reference, so both are declared before
    // the pacer and outlive it.
    CursorPacer pacer(
        [&](double x, double y, uint8_t f) {
            sent.push_back({x, y, f, clock.monotonicSeconds()});
        },
        clock);
    const double start = clock.monotonicSeconds();
    // The three packets go out at once, at 0, 10 and 20 ms. Each send starts the 30 ms wait over,
    // so the rest packet is due at 20 + 30 = 50 ms after the start.
    pacer.send(0.1, 0.1, 0);
    clock.advance(0.01);
    pacer.send(0.2, 0.2, 0);
    clock.advance(0.01);
    pacer.send(0.3, 0.4, 1);
    clock.advance(0.029);
    ASSERT_EQ(sent.size(), 3u) << "no rest packet before 30 ms";
    clock.advance(0.001);
    ASSERT_EQ(sent.size(), 4u);
    // The rest packet repeats the last position and flags, so a receiver that lost the final
    // packet of the burst still ends at the right place.
    EXPECT_EQ(sent[3].x, 0.3);
    EXPECT_EQ(sent[3].y, 0.4);
    EXPECT_EQ(sent[3].flags, 1);
    EXPECT_NEAR(sent[3].at - start, 0.05, 1e-6);
    clock.advance(1.0);
    EXPECT_EQ(sent.size(), 4u) << "one rest packet, no timer while still";
    // Nothing is left waiting on the clock, so a still cursor costs no wakeups.
    EXPECT_EQ(clock.pendingCount(), 0);
}

// Records what the manager asks of a window without acting on it, so a test can tell a window that
// was closed from one that was told to show the end.
class FakeViewer final : public ManagedViewer {
public:
    void setIdentity(const QString& id, const std::optional<QString>& name) override
    {
        peerId = id;
        peerName = name;
    }
    void setOnWindowClosed(std::function<void(const QString&)> cb) override { onClosed = std::move(cb); }
    void markSharingEndedClose() override { sharingEndedClose = true; }
    void close() override { ++closes; }
    void showSharingEnded(const QString& name) override { endedWith = name; }

    // What the window does when the user closes it.
    void userCloses()
    {
        // One flag does two jobs: it silences the callback for a close the manager marked, and it
        // keeps a user's second close from being told again.
        if (!sharingEndedClose && onClosed) {
            sharingEndedClose = true;
            onClosed(peerId);
        }
    }

    QString peerId;
    std::optional<QString> peerName;
    std::function<void(const QString&)> onClosed;
    bool sharingEndedClose = false;
    // A count and not a flag, so that closing the same window twice would show.
    int closes = 0;
    std::optional<QString> endedWith;
};

TEST(ViewerWindowManager, RegisterReplaceCloseAndUserClose)
{
    // Capturing starts before the first registration, so the check at the end also covers the
    // replacement and the user's close.
    platform::LogCapture log;
    ViewerWindowManager manager;
    auto first = std::make_shared<FakeViewer>();
    manager.registerViewer(first, QStringLiteral("p1"), QStringLiteral("Ada"));
    EXPECT_EQ(first->peerId, QStringLiteral("p1"));
    EXPECT_EQ(first->peerName, QStringLiteral("Ada"));
    EXPECT_EQ(manager.viewer(QStringLiteral("p1")), first.get());

    // A second registration closes the first at once, without its callback.
    auto second = std::make_shared<FakeViewer>();
    manager.registerViewer(second, QStringLiteral("p1"), std::nullopt);
    EXPECT_EQ(first->closes, 1);
    // The mark is what keeps the replaced window silent. The callback names just the peer, so a
    // late one from the first window could take the second out of the registry.
    EXPECT_TRUE(first->sharingEndedClose);
    EXPECT_EQ(manager.viewer(QStringLiteral("p1")), second.get());
    first->userCloses(); // a late close of the replaced window changes nothing
    EXPECT_EQ(manager.viewer(QStringLiteral("p1")), second.get());

    // The user closes the window: it leaves the registry.
    second->userCloses();
    EXPECT_EQ(manager.viewer(QStringLiteral("p1")), nullptr);

    // Closing a peer without a window does nothing and logs nothing.
    manager.closeViewer(QStringLiteral("p1"), QStringLiteral("Ada"), true);
    EXPECT_TRUE(test::notLogged(log, QStringLiteral("viewerClosed")));
}

TEST(ViewerWindowManager, AnimatedCloseKeepsTheWindowUntilCloseAll)
{
    platform::LogCapture log;
    ViewerWindowManager manager;
    auto ending = std::make_shared<FakeViewer>();
    auto open = std::make_shared<FakeViewer>();
    auto plain = std::make_shared<FakeViewer>();
    manager.registerViewer(ending, QStringLiteral("a"), QStringLiteral("Ada"));
    manager.registerViewer(open, QStringLiteral("b"), QStringLiteral("Ben"));
    manager.registerViewer(plain, QStringLiteral("c"), QStringLiteral("Cy"));

    // With the last argument true the window leaves the registry at once but stays alive to show
    // the end; with false, as for the third window, it is marked and closed straight away.
    manager.closeViewer(QStringLiteral("a"), QStringLiteral("Ada"), true);
    EXPECT_TRUE(test::logged(log, QStringLiteral("[E2E] viewerClosed peerId=a")));
    EXPECT_EQ(manager.viewer(QStringLiteral("a")), nullptr);
    EXPECT_EQ(ending->endedWith, QStringLiteral("Ada"));
    EXPECT_EQ(ending->closes, 0) << "the ended window closes itself later";

    manager.closeViewer(QStringLiteral("c"), QStringLiteral("Cy"), false);
    EXPECT_EQ(plain->closes, 1);
    EXPECT_TRUE(plain->sharingEndedClose);

    // The test gives up its own reference, so from here the weak pointer tells whether the manager
    // still holds the window. The other two stay held by the test and can be examined after
    // closeAll.
    std::weak_ptr<FakeViewer> endingWeak = ending;
    ending.reset(); // the manager keeps it alive while it shows the ended state
    ASSERT_FALSE(endingWeak.expired());
    manager.closeAll();
    EXPECT_TRUE(endingWeak.expired()) << "closeAll lets the closing window go";
    // A window still registered is closed and marked, so closing everything does not call back
    // into the manager while it empties its registry.
    EXPECT_EQ(open->closes, 1);
    EXPECT_TRUE(open->sharingEndedClose);
    EXPECT_TRUE(manager.viewers().empty());
}

} // namespace
