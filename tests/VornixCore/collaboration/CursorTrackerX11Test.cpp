// The host's cursor tracker against a real X server: the pointer moved with XTest, cursors
// changed and hidden by windows that define them, time moved by hand.
#include "VornixCore/collaboration/CursorImage.h"
#include "VornixCore/collaboration/CursorTracker.h"

#include "Platform/CursorSource.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"
#include "support/XvfbFixture.h"

#include "SquareCursor.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef CursorShape // an Xlib macro; the name here is ours

#include <gtest/gtest.h>

#include <vector>

using namespace vornix::collaboration;
using vornix::platform::ManualClock;
using vornix::test::logged;

namespace {

// A connection of the test's own: windows that show chosen cursors, and the pointer moved by XTest.
class CursorScene {
public:
    explicit CursorScene(const QString& display) : m_dpy(XOpenDisplay(display.toLocal8Bit().constData()))
    {
        EXPECT_TRUE(m_dpy != nullptr);
    }
    ~CursorScene()
    {
        for (const Window w : m_windows) {
            XDestroyWindow(m_dpy, w);
        }
        for (const Cursor c : m_cursors) {
            XFreeCursor(m_dpy, c);
        }
        XCloseDisplay(m_dpy);
    }

    // A square cursor of `size` pixels, hotspot (hx, hy); invisible when `blank`.
    Cursor cursor(int size, int hx, int hy, bool blank = false)
    {
        const Cursor c = vornix::test::squareCursor(m_dpy, size, hx, hy, blank);
        m_cursors.push_back(c);
        return c;
    }

    // A mapped window at (x, y), 100 x 100, showing `c`.
    Window window(int x, int y, Cursor c)
    {
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.cursor = c;
        const Window w = XCreateWindow(m_dpy, DefaultRootWindow(m_dpy), x, y, 100, 100, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect | CWCursor, &attrs);
        XMapWindow(m_dpy, w);
        XSync(m_dpy, False);
        m_windows.push_back(w);
        return w;
    }

    void movePointer(int x, int y)
    {
        XTestFakeMotionEvent(m_dpy, -1, x, y, CurrentTime);
        XSync(m_dpy, False);
    }

private:
    Display* m_dpy;
    std::vector<Window> m_windows;
    std::vector<Cursor> m_cursors;
};

class CursorTrackerX11 : public vornix::test::XvfbFixture {
protected:
    void SetUp() override
    {
        XvfbFixture::SetUp();
        scene = std::make_unique<CursorScene>(display());
        scene->movePointer(5, 5);
    }

    std::unique_ptr<CursorTracker> makeTracker(const QRect& frame,
                                               const PointerPrivacy& privacy = PointerPrivacy::nothingHidden())
    {
        QString error;
        auto source = vornix::platform::systemCursorSource(display())(&error);
        EXPECT_TRUE(source) << error.toStdString();
        auto tracker = std::make_unique<CursorTracker>(frame, std::move(source), clock, nullptr, privacy);
        tracker->onCursorPosition = [this](const QByteArray& p) {
            EXPECT_EQ(p.size(), CursorPositionPacket::size);
            packets.push_back(*CursorPositionPacket::decode(p));
        };
        tracker->onCursorAppearance = [this](const CursorMessage& m) { updates.push_back(m); };
        return tracker;
    }

    // Moves the manual clock in poll-sized steps.
    void run(double seconds)
    {
        const int steps = int(seconds / 0.004 + 0.5);
        for (int i = 0; i < steps; ++i) {
            clock.advance(std::chrono::milliseconds(4));
        }
    }

    ManualClock clock;
    std::unique_ptr<CursorScene> scene;
    std::vector<CursorPositionPacket> packets;
    std::vector<CursorMessage> updates;
};

TEST_F(CursorTrackerX11, PositionsAreSentWhileThePointerMovesAndForAShortTrailAfter)
{
    auto tracker = makeTracker(QRect(100, 100, 800, 600));
    tracker->start();
    clock.runDue();
    ASSERT_EQ(packets.size(), 1u); // the first poll always sends
    EXPECT_EQ(packets[0].seq, 1);
    EXPECT_EQ(packets[0].x, 0.0f); // (5, 5) lies above and left of the display: clamped
    EXPECT_EQ(packets[0].y, 0.0f);

    // Let the trail of the start run out: nothing more while the pointer rests.
    run(0.4);
    const size_t rested = packets.size();
    run(0.2);
    EXPECT_EQ(packets.size(), rested);

    // A move to the display's centre, then rest: packets no closer than 8 ms for 0.26 s, then none.
    scene->movePointer(500, 400);
    const double movedAt = clock.monotonicSeconds() + 0.004;
    run(0.6);
    std::vector<CursorPositionPacket> trail(packets.begin() + long(rested), packets.end());
    ASSERT_EQ(trail.size(), 33u); // at the move, then every 8 ms up to 256 ms after it
    EXPECT_EQ(trail.front().x, 0.5f);
    EXPECT_EQ(trail.front().y, 0.5f);
    for (size_t i = 1; i < trail.size(); ++i) {
        EXPECT_EQ(trail[i].seq, uint16_t(trail[i - 1].seq + 1));
        EXPECT_GE(trail[i].t - trail[i - 1].t, 0.008 - 1e-9);
        EXPECT_EQ(trail[i].x, 0.5f);
    }
    EXPECT_NEAR(trail.front().t, movedAt, 1e-6);
    EXPECT_NEAR(trail.back().t - movedAt, 0.256, 1e-6);

    // Below and right of the display: clamped to the far edges.
    scene->movePointer(1500, 1000);
    run(0.008);
    EXPECT_EQ(packets.back().x, 1.0f);
    EXPECT_EQ(packets.back().y, 1.0f);
}

TEST_F(CursorTrackerX11, SlowDriftIsSentOnceItAddsUpPastTheThreshold)
{
    // 1 pixel of a 20000-pixel-wide frame is 0.00005: below the threshold.
    auto tracker = makeTracker(QRect(0, 0, 20000, 1000));
    scene->movePointer(1000, 500);
    tracker->start();
    run(0.5);
    const size_t rested = packets.size();
    scene->movePointer(1001, 500);
    run(0.3);
    EXPECT_EQ(packets.size(), rested);
    scene->movePointer(1003, 500); // 3 pixels from the last sent: 0.00015
    run(0.008);
    ASSERT_GT(packets.size(), rested);
    EXPECT_EQ(packets.back().x, float(1003.0 / 20000.0));
}

TEST_F(CursorTrackerX11, CursorChangesAreSentOnceEachAndHidingSendsNoPicture)
{
    const Cursor big = scene->cursor(32, 7, 9);
    const Cursor sameLook = scene->cursor(32, 7, 9);
    const Cursor blank = scene->cursor(16, 0, 0, true);
    const Cursor blank2 = scene->cursor(16, 0, 0, true);
    scene->window(200, 200, big);
    scene->window(400, 200, sameLook);
    scene->window(600, 200, blank);
    scene->window(800, 200, blank2);

    auto tracker = makeTracker(QRect(0, 0, 1920, 1080));
    tracker->start();
    run(0.2);
    ASSERT_EQ(updates.size(), 1u); // the root window's cursor, at start
    EXPECT_TRUE(updates[0].image);
    EXPECT_EQ(updates[0].hidden, false);

    scene->movePointer(250, 250);
    run(0.2);
    ASSERT_EQ(updates.size(), 2u);
    const CursorMessage changed = updates[1];
    ASSERT_TRUE(changed.image);
    EXPECT_EQ(changed.hotX, 7.0);
    EXPECT_EQ(changed.hotY, 9.0);
    EXPECT_EQ(changed.imgW, 32.0);
    EXPECT_EQ(changed.imgH, 32.0);
    EXPECT_EQ(changed.hidden, false);
    EXPECT_EQ(changed.shape, CursorShape::arrow);
    EXPECT_FLOAT_EQ(float(changed.x), 250.0f / 1920.0f);
    const auto picture = CursorImage::decode(*changed.image);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), QSize(32, 32));
    EXPECT_EQ(picture->convertToFormat(QImage::Format_ARGB32).pixel(3, 3), 0xff000000u);

    // Another cursor with a byte-identical picture: nothing.
    scene->movePointer(450, 250);
    run(0.3);
    EXPECT_EQ(updates.size(), 2u);

    // Hidden: one update without a picture, keeping the last numbers; hidden again: none.
    scene->movePointer(650, 250);
    run(0.2);
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(updates[2].hidden, true);
    EXPECT_FALSE(updates[2].image);
    EXPECT_EQ(updates[2].hotX, 7.0);
    EXPECT_EQ(updates[2].imgW, 32.0);
    scene->movePointer(850, 250);
    run(0.3);
    EXPECT_EQ(updates.size(), 3u);

    // Shown again: the picture is sent again although it did not change.
    scene->movePointer(250, 250);
    run(0.2);
    ASSERT_EQ(updates.size(), 4u);
    EXPECT_EQ(updates[3].image, changed.image);
    EXPECT_EQ(updates[3].hidden, false);
}

// Over a window the shared picture leaves out, the look goes out as the plain arrow, once; back
// over what the picture shows, the real look goes out again although it did not change.
TEST_F(CursorTrackerX11, OverAWindowThePictureHidesTheLookIsThePlainArrow)
{
    struct HidesOne final : PointerPrivacy {
        bool hidesWindow(uint32_t topLevel) const override { return topLevel != 0 && topLevel == hidden; }
        uint32_t hidden = 0;
    } privacy;
    const Cursor big = scene->cursor(32, 7, 9);
    const Cursor sameLook = scene->cursor(32, 7, 9);
    scene->window(200, 200, big);
    privacy.hidden = uint32_t(scene->window(400, 200, sameLook));

    auto tracker = makeTracker(QRect(0, 0, 1920, 1080), privacy);
    tracker->start();
    scene->movePointer(250, 250);
    run(0.3);
    ASSERT_FALSE(updates.empty());
    const CursorMessage real = updates.back();
    ASSERT_TRUE(real.image);
    EXPECT_EQ(real.imgW, 32.0);

    const size_t before = updates.size();
    scene->movePointer(450, 250);
    run(0.3);
    ASSERT_EQ(updates.size(), before + 1);
    const CursorMessage arrow = updates.back();
    ASSERT_TRUE(arrow.image);
    EXPECT_NE(arrow.image, real.image);
    EXPECT_EQ(arrow.hotX, 0.0);
    EXPECT_EQ(arrow.hotY, 0.0);
    EXPECT_EQ(arrow.imgW, 12.0);
    EXPECT_EQ(arrow.imgH, 19.0);
    const auto arrowPicture = CursorImage::decode(*arrow.image);
    ASSERT_TRUE(arrowPicture);
    EXPECT_EQ(arrowPicture->size(), QSize(12, 19));
    scene->movePointer(460, 260); // still over it: nothing more
    run(0.3);
    EXPECT_EQ(updates.size(), before + 1);

    scene->movePointer(250, 250);
    run(0.3);
    ASSERT_EQ(updates.size(), before + 2);
    EXPECT_EQ(updates.back().image, real.image);
}

TEST_F(CursorTrackerX11, WhileSuppressedNothingIsSentAndACursorChangeWaitsForTheNextPacket)
{
    const Cursor other = scene->cursor(20, 1, 2);
    scene->window(300, 300, other);
    auto tracker = makeTracker(QRect(0, 0, 1920, 1080));
    tracker->start();
    run(0.5);
    const size_t sentPackets = packets.size();
    const size_t sentUpdates = updates.size();

    tracker->setSuppressed(true);
    scene->movePointer(350, 350); // moves and changes the cursor
    run(0.5);
    EXPECT_EQ(packets.size(), sentPackets);
    EXPECT_EQ(updates.size(), sentUpdates);

    tracker->setSuppressed(false);
    run(0.004);
    ASSERT_EQ(packets.size(), sentPackets + 1);
    ASSERT_EQ(updates.size(), sentUpdates + 1);
    EXPECT_EQ(updates.back().imgW, 20.0);
}

TEST_F(CursorTrackerX11, EveryTwoHundredFortiethPacketLogsOneLineAndStopEndsTheTraffic)
{
    vornix::platform::LogCapture log;
    auto tracker = makeTracker(QRect(0, 0, 1000, 1000));
    tracker->start();
    // Keep the pointer moving so every poll sends.
    for (int i = 0; i < 480; ++i) {
        scene->movePointer(100 + (i % 2) * 10, 100);
        clock.advance(std::chrono::milliseconds(4));
    }
    EXPECT_EQ(log.count("[Cursor] tracker seq="), 2);
    EXPECT_TRUE(logged(log, "[Cursor] tracker seq=240 pos=(0.1"));
    EXPECT_TRUE(logged(log, "0,0.1000) moved=true heartbeat=false"));
    EXPECT_TRUE(logged(log, "[Cursor] tracker seq=480 pos=("));

    tracker->stop();
    const size_t stopped = packets.size();
    scene->movePointer(900, 900);
    clock.advance(1.0);
    EXPECT_EQ(packets.size(), stopped);
}

// A server without XFixes: positions still go out, and no update claims the cursor is hidden.
TEST(CursorTrackerWithoutXFixes, SendsPositionsAndNoCursorUpdates)
{
    if (!vornix::test::XvfbServer::installed()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    vornix::test::XvfbServer server({1280, 1024, {"-extension", "XFIXES"}});
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    QString error;
    auto source = vornix::platform::systemCursorSource(server.displayName())(&error);
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->readsPictures());
    EXPECT_TRUE(error.contains("XFixes")) << error.toStdString();

    ManualClock clock;
    CursorTracker tracker(QRect(0, 0, 1280, 1024), std::move(source), clock);
    int packets = 0;
    int updates = 0;
    tracker.onCursorPosition = [&](const QByteArray&) { ++packets; };
    tracker.onCursorAppearance = [&](const CursorMessage&) { ++updates; };
    tracker.start();
    clock.advance(0.5);
    EXPECT_GE(packets, 1);
    EXPECT_EQ(updates, 0);
}

} // namespace
