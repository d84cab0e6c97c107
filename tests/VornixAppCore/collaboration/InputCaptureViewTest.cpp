// The viewer's input surface off screen: Qt mouse, wheel, key and input-method events in, wire
// events and callbacks out, with time moved by hand for the move throttle.
#include "VornixAppCore/collaboration/InputCaptureView.h"
#include "VornixAppCore/collaboration/KeyCapture.h"

#include "Platform/KeyPositions.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyleHints>
#include <QUrl>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace vornix::appcore;
using vornix::collaboration::InputEvent;
using vornix::platform::ManualClock;
using vornix::test::logged;
using vornix::test::notLogged;
using IE = InputEvent;
using B = IE::MouseButton;
namespace wf = vornix::platform::wireflag;

namespace {

// Keeps the wire events in the order the view sent them. The tests compare the whole list, so an
// extra event fails them just as a missing one does.
struct Recorder final : InputCaptureDelegate {
    void inputCapture(InputCaptureView&, const InputEvent& event) override { events.push_back(event); }
    std::vector<InputEvent> events;
};

class InputCaptureViewTest : public ::testing::Test {
protected:
    // No video rectangle is set here, so the picture fills the 400 by 300 view and a wire position
    // is the point divided by that size: (100, 150) becomes (0.25, 0.5).
    InputCaptureViewTest()
    {
        view.resize(400, 300);
        view.setInputDelegate(&recorder);
    }
    // The recorder is declared after the view and so is destroyed before it. Clearing the delegate
    // keeps the view from holding a pointer to it in between.
    ~InputCaptureViewTest() override { view.setInputDelegate(nullptr); }

    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QMouseEvent e(type, at, view.mapToGlobal(at), button, buttons, mods);
        // An event built by hand has no time of its own, and the click counter works from this
        // one.
        e.setTimestamp(m_time);
        QApplication::sendEvent(&view, &e);
    }
    void move(QPointF at) { mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); }
    void press(QPointF at, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        mouse(QEvent::MouseButtonPress, at, b, b, mods);
    }
    // A move has no button that caused it, so the held button appears just in the set of buttons.
    void drag(QPointF at, Qt::MouseButton b = Qt::LeftButton) { mouse(QEvent::MouseMove, at, Qt::NoButton, b); }
    void release(QPointF at, Qt::MouseButton b = Qt::LeftButton)
    {
        // The set describes what is down after the event, so it is empty on a release, whereas
        // press() names the button in both places.
        mouse(QEvent::MouseButtonRelease, at, b, Qt::NoButton);
    }
    void key(QEvent::Type type, int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {},
             bool autoRepeat = false)
    {
        // This constructor sets no native scan code, so in these tests the view has to find the
        // position from the Qt key.
        QKeyEvent e(type, k, mods, text, autoRepeat);
        QApplication::sendEvent(&view, &e);
    }
    void tap(int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {})
    {
        key(QEvent::KeyPress, k, mods, text);
        key(QEvent::KeyRelease, k, mods, text);
    }
    // Moves both clocks: the throttle's and the click counter's.
    void wait(double seconds)
    {
        // Event times are whole milliseconds and the cast drops the rest: a wait of 0.0066 s adds
        // 6 here, while the clock moves by the full amount.
        m_time += quint64(seconds * 1000);
        clock.advance(seconds);
    }

    ManualClock clock;
    InputCaptureView view{nullptr, clock};
    Recorder recorder;
    vornix::platform::LogCapture log;
    quint64 m_time = 1'000'000;
};

TEST(KeyCapture, PositionsFromScanCodesOrQtKeysAndFlagsFromModifiers)
{
    EXPECT_EQ(wireKeyOf(Qt::Key_A, 38), 0);      // scan code of the A position
    EXPECT_EQ(wireKeyOf(Qt::Key_Q, 38), 0);      // a layout that puts Q there still sends the position
    EXPECT_EQ(wireKeyOf(Qt::Key_A, 0), 0);       // no scan code: the US position of the Qt key
    EXPECT_EQ(wireKeyOf(Qt::Key_Exclam, 0), 18); // shifted symbols sit on their key
    EXPECT_EQ(wireKeyOf(Qt::Key_Left, 0), 123);
    EXPECT_EQ(wireKeyOf(Qt::Key_Return, 0), 36);
    EXPECT_EQ(wireKeyOf(Qt::Key_Backspace, 0), 51);
    EXPECT_EQ(wireKeyOf(Qt::Key_Super_R, 0), 54);
    // A key without a wire position gives an empty result, which is different from 0, the valid
    // code of the A position.
    EXPECT_FALSE(wireKeyOf(Qt::Key_Launch0, 0));
    EXPECT_EQ(wireFlagsOf(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier, {}),
              wf::shift | wf::control | wf::option | wf::command);
    // The second argument lists the key codes that are held. Codes 60 and 62 set shift and control
    // with their right-side bits although Qt reports no modifier, while the Qt modifiers above set
    // no side bit.
    EXPECT_EQ(wireFlagsOf(Qt::NoModifier, {60, 62}),
              wf::shift | wf::rightShiftSide | wf::control | wf::rightControlSide);
}

TEST_F(InputCaptureViewTest, PlainKeysGoAsTheirPositionAndShiftedOnesCarryTheShiftBit)
{
    tap(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    key(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    tap(Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"));
    key(QEvent::KeyRelease, Qt::Key_Shift);
    tap(Qt::Key_Left);
    const uint64_t shift = wf::shift | wf::leftShiftSide;
    // Shift travels as a key of its own, 56, and its flags describe the state after the event: set
    // on its press, zero on its release. The A in between goes as position 0 with the shift bits,
    // not as the text "A".
    EXPECT_EQ(recorder.events,
              (std::vector<IE>{IE::KeyDown{0, 0}, IE::KeyUp{0, 0}, IE::KeyDown{56, shift}, IE::KeyDown{0, shift},
                               IE::KeyUp{0, shift}, IE::KeyUp{56, 0}, IE::KeyDown{123, 0}, IE::KeyUp{123, 0}}));
}

TEST_F(InputCaptureViewTest, TextThatNoKeyPositionTypesTravelsAsText)
{
    tap(Qt::Key_Eacute, Qt::NoModifier, QStringLiteral("é")); // a layout with é on a key
    key(QEvent::KeyPress, Qt::Key_Dead_Acute);                // a dead key starts a composition
    // Key_E has a position, but the text it carries here is the composed é. Sending the position
    // would type a plain e on the host, so the text goes instead.
    key(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier, QStringLiteral("é"));
    // Preedit text is still being composed and sends nothing; what goes out is the commit string
    // that follows.
    QInputMethodEvent preedit(QStringLiteral("ni"), {});
    QApplication::sendEvent(&view, &preedit);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("你"));
    QApplication::sendEvent(&view, &commit);
    EXPECT_EQ(recorder.events,
              (std::vector<IE>{IE::InsertText{QStringLiteral("é")}, IE::InsertText{QStringLiteral("é")},
                               IE::InsertText{QStringLiteral("你")}}));
}

TEST_F(InputCaptureViewTest, CopyAndPasteHooksFollowTheLocalConventionAroundTheForwardedKey)
{
    // The two hooks and the delegate write to the same list, which is what makes their relative
    // order visible.
    std::vector<QString> order;
    view.onPasteRequested = [&] { order.push_back(QStringLiteral("paste")); };
    view.onCopyPerformed = [&] { order.push_back(QStringLiteral("copy")); };
    struct Watch final : InputCaptureDelegate {
        std::vector<QString>* order;
        void inputCapture(InputCaptureView&, const InputEvent& e) override
        {
            if (const auto* k = std::get_if<IE::KeyDown>(&e.value)) {
                order->push_back(QStringLiteral("down %1").arg(k->keyCode));
            }
        }
    } watch;
    watch.order = &order;
    view.setInputDelegate(&watch);
    key(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    key(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    key(QEvent::KeyPress, Qt::Key_X, Qt::MetaModifier);
    key(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    // The paste hook runs before V is forwarded (down 9), so its work can come ahead of the key.
    // The copy hook runs after C or X (down 8 and 7), when the host has been sent the key. Control
    // and Meta both count, X counts as a copy too, and A sets off neither hook.
    EXPECT_EQ(order, (std::vector<QString>{"paste", "down 9", "down 8", "copy", "down 7", "copy", "down 0"}));
}

TEST_F(InputCaptureViewTest, LocalShortcutsStayLocalButTheirReleaseIsSent)
{
    // Returning true keeps the press local. It is given the wire key code, not the Qt key.
    view.onLocalShortcut = [](uint16_t key, uint64_t) { return key == vornix::platform::wirekey::escape; };
    tap(Qt::Key_Escape);
    // The host gets a release without a press before it: the hook decides about presses, and the
    // release is passed on regardless.
    EXPECT_EQ(recorder.events, (std::vector<IE>{IE::KeyUp{53, 0}}));
}

TEST_F(InputCaptureViewTest, OptionHeldIsLocalInkModeUnlessDrawingIsOn)
{
    key(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    key(QEvent::KeyPress, Qt::Key_Shift, Qt::AltModifier | Qt::ShiftModifier);
    key(QEvent::KeyRelease, Qt::Key_Shift, Qt::AltModifier);
    key(QEvent::KeyRelease, Qt::Key_Alt);
    const uint64_t option = wf::option | wf::leftOptionSide;
    // While Option is held, its own press and that of Shift stay here, but both releases are sent.
    // The release of Shift still carries the Option flags because Option is down at that point.
    EXPECT_EQ(recorder.events, (std::vector<IE>{IE::KeyUp{56, option}, IE::KeyUp{58, 0}}));

    recorder.events.clear();
    // With drawing already switched on, holding Option has no local meaning left, so its press
    // goes to the host like that of another key.
    view.setInkModeLocked(true);
    key(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_EQ(recorder.events, (std::vector<IE>{IE::KeyDown{58, option}}));
}

TEST_F(InputCaptureViewTest, AutoRepeatPressesAreForwardedAndTheirReleasesDropped)
{
    // Qt reports a held key as pairs of release and press marked as auto-repeat. Forwarding those
    // releases would make the host see the key let go over and over; without them it sees down,
    // down and a single up.
    key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    key(QEvent::KeyRelease, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"), true);
    key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"), true);
    key(QEvent::KeyRelease, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    EXPECT_EQ(recorder.events, (std::vector<IE>{IE::KeyDown{11, 0}, IE::KeyDown{11, 0}, IE::KeyUp{11, 0}}));
}

TEST_F(InputCaptureViewTest, KeysStillDownWhenTheKeyboardGoesElsewhereAreReleasedOnTheHost)
{
    key(QEvent::KeyPress, Qt::Key_Meta, Qt::MetaModifier);
    key(QEvent::KeyPress, Qt::Key_Tab, Qt::MetaModifier);
    key(QEvent::KeyPress, Qt::Key_D, Qt::NoModifier, QStringLiteral("d"));
    key(QEvent::KeyRelease, Qt::Key_D, Qt::NoModifier, QStringLiteral("d"));
    // Leaves just what the loss of focus adds. D was already let go, so it must not turn up in the
    // list below.
    recorder.events.clear();
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(&view, &out);
    // Tab (48) and Meta (55) were still down. Their real releases will go to another window, so
    // without these two events the keys would stay pressed on the host.
    EXPECT_EQ(recorder.events, (std::vector<IE>{IE::KeyUp{48, 0}, IE::KeyUp{55, 0}}));
    recorder.events.clear();
    QApplication::sendEvent(&view, &out);
    EXPECT_TRUE(recorder.events.empty()) << "released once";
}

TEST_F(InputCaptureViewTest, MovesAreThrottledToTheNewestOnePerSixtiethOfASecond)
{
    move({100, 150});
    wait(0.005);
    move({110, 150});
    wait(0.005);
    move({120, 150});
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0], IE(IE::MouseMove{0.25, 0.5, 0}));
    // The period is 1/60 s, about 16.67 ms. The moves came at 0, 5 and 10 ms, so this step reaches
    // 16.6 ms, just short of it, and the next one 16.8 ms, just past.
    wait(0.0066);
    EXPECT_EQ(recorder.events.size(), 1u);
    wait(0.0002);
    ASSERT_EQ(recorder.events.size(), 2u);
    // 120 / 400 = 0.3: the third move replaced the second, whose 0.275 is not sent at all.
    EXPECT_EQ(recorder.events[1], IE(IE::MouseMove{0.3, 0.5, 0}));
}

TEST_F(InputCaptureViewTest, AHeldBackMoveGoesBeforeAPressWhichReportsItsOwnPlace)
{
    std::vector<std::tuple<double, double, bool>> highlights;
    view.onClickHighlight = [&](double x, double y, bool right) { highlights.emplace_back(x, y, right); };
    move({100, 150});
    wait(0.005);
    move({200, 150});
    // The move to (200, 150) is 5 ms after the first and still held back. It has to go out before
    // the press, or the host would get it later and see the pointer jump back to an old place.
    press({200, 75});
    release({200, 75});
    EXPECT_EQ(recorder.events,
              (std::vector<IE>{IE::MouseMove{0.25, 0.5, 0}, IE::MouseMove{0.5, 0.5, 0},
                               IE::MouseDown{0.5, 0.25, B::left, 1, 0}, IE::MouseUp{0.5, 0.25, B::left, 1, 0}}));
    EXPECT_EQ(highlights, (std::vector<std::tuple<double, double, bool>>{{0.5, 0.25, false}}));
    // Sending the held-back move early must also clear it, otherwise the throttle would send it a
    // second time after the click.
    wait(1.0);
    EXPECT_EQ(recorder.events.size(), 4u) << "nothing was left pending";
}

TEST_F(InputCaptureViewTest, ClickCountsAreCountedHere)
{
    // The interval is a setting of the desktop, so the waits are derived from it and not fixed.
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    press({200, 150});
    release({200, 150});
    wait(interval / 2000.0);
    // Qt delivers the second press of a quick pair as a double-click event instead of a press. The
    // view has to treat it as a press with count 2, and the shift by one point does not break the
    // pair.
    mouse(QEvent::MouseButtonDblClick, {201, 150}, Qt::LeftButton, Qt::LeftButton);
    release({201, 150});
    // Half the interval kept the first two clicks together; this wait exceeds it, so the next
    // press starts again at 1.
    wait(interval / 1000.0 + 0.1);
    press({201, 150});
    std::vector<int64_t> counts;
    for (const auto& e : recorder.events) {
        if (const auto* d = std::get_if<IE::MouseDown>(&e.value)) {
            counts.push_back(d->clickCount);
        } else if (const auto* u = std::get_if<IE::MouseUp>(&e.value)) {
            counts.push_back(u->clickCount);
        }
    }
    EXPECT_EQ(counts, (std::vector<int64_t>{1, 1, 2, 2, 1}));
}

TEST_F(InputCaptureViewTest, TheLetterboxSendsNothingButDragsAndReleasesOfAPictureClampToItsEdge)
{
    // The picture now covers y from 50 to 250, so a wire y is (y - 50) / 200 and 150 gives 0.5.
    view.setVideoRect(QRectF(0, 50, 400, 200)); // bars above and below
    move({200, 20});
    press({200, 20});
    EXPECT_TRUE(recorder.events.empty());
    // The press was refused, and its release sends nothing either: the list compared below begins
    // with the next press.
    release({200, 20});

    press({200, 150});
    // Longer than the throttle period of 1/60 s, so throttling plays no part in the events
    // expected here.
    wait(0.02);
    drag({200, 280});
    wait(0.02);
    release({200, 290});
    // The drag to 280 and the release at 290 lie below the picture's edge at 250, and both are
    // reported as 1.0. The release has to go out, because the host has seen the button go down.
    EXPECT_EQ(recorder.events,
              (std::vector<IE>{IE::MouseDown{0.5, 0.5, B::left, 1, 0}, IE::MouseDrag{0.5, 1.0, B::left, 0},
                               IE::MouseUp{0.5, 1.0, B::left, 1, 0}}));

    recorder.events.clear();
    press({10, 10}, Qt::RightButton);
    release({10, 10}, Qt::RightButton);
    // For the right button the release is sent although the press in the bar was not. It is
    // clamped as well: x is 10 / 400 = 0.025, and y = 10 lies above the picture, which gives 0.0.
    EXPECT_EQ(recorder.events, (std::vector<IE>{IE::MouseUp{0.025, 0.0, B::right, 1, 0}}));
}

TEST_F(InputCaptureViewTest, InkPressesBecomeStrokesAtFivePointsAndClicksBelow)
{
    view.setInkModeLocked(true);
    std::vector<std::pair<int, QPointF>> ink;
    view.onInkDrag = [&](int phase, QPointF p) { ink.emplace_back(phase, p); };
    press({100, 100});
    // Travels 4.9 points, just under the five that make a stroke. Until the release it is open
    // whether this is a click or ink, so nothing is sent before then.
    drag({104.9, 100});
    release({104.9, 100});
    EXPECT_TRUE(ink.empty());
    // Both events report the place of the press, 100 / 400 and 100 / 300, not the slightly moved
    // point of the release.
    EXPECT_EQ(recorder.events, (std::vector<IE>{IE::MouseDown{0.25, 1.0 / 3.0, B::left, 1, 0},
                                                IE::MouseUp{0.25, 1.0 / 3.0, B::left, 1, 0}}));
    EXPECT_TRUE(logged(log, QStringLiteral("[Input] pen press → click count=1")));

    recorder.events.clear();
    wait(1.0);
    press({100, 100});
    // Exactly five points is enough to begin a stroke.
    drag({105, 100});
    drag({120, 110});
    release({130, 110});
    EXPECT_TRUE(recorder.events.empty()) << "an ink stroke sends nothing to the host";
    // Phase 0 begins, 1 continues and 2 ends the stroke. It begins at the press, not where the
    // five points were reached, so no ink is lost at its start. The points are in view
    // coordinates, not fractions like the wire events.
    EXPECT_EQ(ink, (std::vector<std::pair<int, QPointF>>{
                       {0, {100, 100}}, {1, {105, 100}}, {1, {120, 110}}, {2, {130, 110}}}));
    EXPECT_TRUE(logged(log, QStringLiteral("[Input] pen press → stroke travel=5pt")));
}

TEST_F(InputCaptureViewTest, DrawingSwitchedOnDuringAForwardedPressDoesNotTurnItIntoInk)
{
    press({100, 100});
    // The press has already gone to the host as a MouseDown. What a press becomes is settled when
    // it begins; if it turned into ink now, the host would wait for a MouseUp that does not come.
    view.setInkModeLocked(true);
    wait(0.02);
    drag({150, 100});
    release({150, 100});
    ASSERT_EQ(recorder.events.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<IE::MouseUp>(recorder.events[2].value));
}

TEST_F(InputCaptureViewTest, WheelEventsBecomeScrollsWithTheirUnitsAndPhases)
{
    auto wheel = [&](QPoint pixels, QPoint angle, Qt::ScrollPhase phase) {
        QWheelEvent e(QPointF(200, 150), view.mapToGlobal(QPointF(200, 150)), pixels, angle, Qt::NoButton,
                      Qt::NoModifier, phase, false);
        QApplication::sendEvent(&view, &e);
    };
    wheel({0, -12}, {0, -24}, Qt::ScrollBegin);
    wheel({}, {0, 240}, Qt::NoScrollPhase);
    wheel({3, 0}, {6, 0}, Qt::ScrollMomentum);
    // Pixel deltas are used as they are and marked precise, so the first scroll is -12 although an
    // angle is given too. Without pixels the angle counts in notches of 120, so 240 becomes 2. A
    // momentum event fills the second phase field and leaves the first at none.
    EXPECT_EQ(recorder.events,
              (std::vector<IE>{IE::Scroll{0.5, 0.5, 0, -12, true, IE::ScrollPhase::began, IE::ScrollPhase::none, 0},
                               IE::Scroll{0.5, 0.5, 0, 2, false, IE::ScrollPhase::none, IE::ScrollPhase::none, 0},
                               IE::Scroll{0.5, 0.5, 3, 0, true, IE::ScrollPhase::none, IE::ScrollPhase::changed, 0}}));
    // Three scrolls have gone before, so these 27 bring the count to 30, the next number after 3
    // that is checked in the log.
    for (int i = 0; i < 27; ++i) {
        wheel({}, {0, 120}, Qt::NoScrollPhase);
    }
    for (const int n : {1, 2, 3, 30}) {
        EXPECT_TRUE(logged(log, QStringLiteral("[Input] viewer scroll #%1 at=(0.5000,0.5000)").arg(n)));
    }
    // The space after the 4 keeps the text from matching a longer number that begins with it.
    EXPECT_TRUE(notLogged(log, QStringLiteral("viewer scroll #4 ")));
}

TEST_F(InputCaptureViewTest, OnlyLocalFilesAreAcceptedAsADrop)
{
    view.registerForFileDrop();
    std::vector<QString> calls;
    view.onFileDragEntered = [&] { calls.push_back(QStringLiteral("entered")); };
    view.onFileDragExited = [&] { calls.push_back(QStringLiteral("exited")); };
    view.onFileDropped = [&](const QStringList& paths) { calls.push_back(paths.join(QLatin1Char('|'))); };

    QMimeData text;
    text.setText(QStringLiteral("hello"));
    // Plain text has no file to hand over, so the drag is turned down on entry and no callback
    // runs.
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_TRUE(calls.empty());

    QMimeData files;
    files.setUrls(
        {QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt")), QUrl::fromLocalFile(QStringLiteral("/tmp/b.png"))});
    QDragEnterEvent entered(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &entered);
    EXPECT_TRUE(entered.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drop);
    // No leave event was sent, yet "exited" comes before the paths: the drop itself ends the drag
    // first. Whatever was started on entering can be ended in one place, for a drop as well as for
    // a drag that goes away.
    EXPECT_EQ(calls, (std::vector<QString>{"entered", "exited", "/tmp/a.txt|/tmp/b.png"}));
}

TEST_F(InputCaptureViewTest, ThePenCursorShowsOverThePictureWhileDrawingAndTheArrowOnLeaving)
{
    view.show();
    // The pen is shown while the pointer is over the picture, so the view has to be visible and
    // the pointer inside it before drawing is switched on.
    QCursor::setPos(view.mapToGlobal(QPoint(200, 150)));
    view.setInkModeLocked(true);
    // BitmapCursor is the shape Qt reports for a cursor made from an image, here the pen.
    EXPECT_EQ(view.cursor().shape(), Qt::BitmapCursor);
    view.setInkModeLocked(false);
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);

    view.setInkModeLocked(true);
    view.reapplyCursorForCurrentState();
    EXPECT_EQ(view.cursor().shape(), Qt::BitmapCursor);
    // Drawing is still on at this point, so it is the leave event alone that brings the arrow
    // back.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
}

} // namespace
