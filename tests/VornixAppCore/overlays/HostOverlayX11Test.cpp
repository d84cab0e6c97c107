// The host's overlays on a real X server: the ink shows on the host's screen, clicks go through to
// the window below, and the share's capture leaves the overlays out by their window ids. Runs in
// a child process on a private Xvfb (no compositing manager: the shaped fallback).
#include "Platform/OverlayWindows.h"
#include "VornixAppCore/overlays/HostOverlayManager.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/collaboration/InkManager.h"
#include "VornixCore/collaboration/RemotePointerMarker.h"
#include "support/FramePixels.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"
#include "support/X11InputProbe.h"
#include "support/X11WindowChecks.h"
#include "support/XvfbFixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <mutex>

using namespace vornix::overlays;
using vornix::capture::CapturedDisplayInfo;
using vornix::capture::CapturedFrame;
using vornix::capture::ScreenCaptureManager;
using vornix::collaboration::InkBegin;
using vornix::collaboration::InkColor;
using vornix::collaboration::InkManager;
using vornix::collaboration::InkPoints;
using vornix::platform::ManualClock;
using vornix::test::waitUntil;

namespace {

constexpr uint32_t kGreen = 0x20C040;

// The exclusion as this test plays it: every window is left out at once (the capture below is
// given the same ids), and the windows protected and forgotten are kept.
struct Exclusion {
    std::set<uint32_t> protectedIds;
    std::set<uint32_t> forgotten;
    int windowsChanged = 0; // each window protected or forgotten
    HostOverlayManager::Options options()
    {
        HostOverlayManager::Options o;
        o.protect = [this](uint32_t id, std::function<void()> reveal) {
            ++windowsChanged;
            protectedIds.insert(id);
            reveal();
        };
        o.unprotect = [this](uint32_t id) {
            ++windowsChanged;
            forgotten.insert(id);
        };
        return o;
    }
};

class LatestFrame : public vornix::capture::ScreenCaptureDelegate {
public:
    void screenCaptureDidCaptureFrame(ScreenCaptureManager&, const CapturedFrame& frame, int64_t) override
    {
        std::lock_guard guard(m_lock);
        m_frame = frame;
        ++m_count;
    }
    void screenCaptureDidStop(ScreenCaptureManager&) override {}
    CapturedFrame fresh()
    {
        int start = count();
        if (!waitUntil([&] { return count() > start + 1; }, 5000)) {
            return {};
        }
        std::lock_guard guard(m_lock);
        return m_frame;
    }
    int count()
    {
        std::lock_guard guard(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    CapturedFrame m_frame;
    int m_count = 0;
};

// The root window's pixel as 0xRRGGBB.
uint32_t screenPixel(Display* dpy, int x, int y)
{
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) {
        return 0xFFFFFFFF;
    }
    const uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

void click(Display* dpy, int x, int y)
{
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
}

// Counts the times a widget is shown.
class ShowCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++count;
        return false;
    }
};

// The overlay window of that name as the application has it; null once it is gone.
template <typename Window>
Window* overlayWindow(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String(name))
            return qobject_cast<Window*>(w);
    }
    return nullptr;
}
HostInkWindow* inkPanel()
{
    return overlayWindow<HostInkWindow>("hostInkOverlay");
}
RemoteCursorWindow* remoteCursor()
{
    return overlayWindow<RemoteCursorWindow>("remoteCursorOverlay");
}

} // namespace

TEST(HostOverlayX11Child, DISABLED_InkShowsOnTheHostClicksGoThroughAndTheCaptureLeavesItOut)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString display = qEnvironmentVariable("DISPLAY");
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    ASSERT_FALSE(vornix::platform::compositingManagerRunning());

    vornix::test::X11InputProbe probe(display, QRect(100, 500, 300, 100));
    vornix::test::XTestWindow behind(display, QRect(1000, 450, 400, 200), kGreen);
    behind.sync();

    ManualClock clock;
    InkManager ink(clock);
    Exclusion exclusion;
    HostOverlayManager overlays(exclusion.options(), clock);
    CapturedDisplayInfo info;
    info.rootFrame = QRect(0, 0, 1920, 1080);
    overlays.showInkOverlay(info, ink);
    ASSERT_NE(inkPanel(), nullptr);
    EXPECT_EQ(exclusion.windowsChanged, 1);
    const auto ids = overlays.windowIds();
    ASSERT_EQ(ids.size(), 1u) << "the window exists before anything is drawn";
    EXPECT_EQ(exclusion.protectedIds, ids);
    EXPECT_TRUE(vornix::test::hasEmptyInputShape(inkPanel()->winId()));
    // Revealed, it is mapped at once and waits off the screen: a peer's first stroke only moves it.
    HostInkWindow* panel = inkPanel();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isParked());
    EXPECT_FALSE(panel->geometry().intersects(info.rootFrame)) << "nothing of it is on the screen";
    ShowCounter shows;
    panel->installEventFilter(&shows);

    // The share's capture leaves the overlay out from its first frame.
    LatestFrame frames;
    ScreenCaptureManager capture(display);
    capture.setOwnBundleID(QStringLiteral("com.vornix.app"));
    capture.setProtectedWindowIDs(ids);
    capture.setDelegate(&frames);
    ASSERT_TRUE(capture.startCapture(std::nullopt, 30, 0).ok());

    // A viewer draws a long horizontal stroke across the middle of the display.
    InkBegin begin;
    begin.id = QStringLiteral("viewer-stroke");
    begin.color = InkColor::blue();
    begin.width = 0.01;
    ink.handleRemote(begin);
    InkPoints points;
    points.id = begin.id;
    points.points = {{0.02, 0.5, 0, {}}, {0.98, 0.5, 0.5, {}}};
    ink.handleRemote(points);
    // A stroke drawn on the host itself stays off its own overlay.
    ink.beginStroke({0.5, 0.1, 0, {}}, true, false, false);
    ink.continueStroke({0.6, 0.1, 0.1, {}});
    // The overlay draws on its ticks what the ink's queue has applied by then, without waiting for it.
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(0.033);
        return !panel->isParked();
    }));
    EXPECT_EQ(panel->geometry(), info.rootFrame);
    EXPECT_EQ(shows.count, 0) << "the first stroke does not show the window anew";
    XSync(dpy, False);
    ASSERT_TRUE(waitUntil(
        [&] {
            XSync(dpy, False);
            return screenPixel(dpy, 1200, 540) == 0x007AFF;
        },
        5000))
        << std::hex << screenPixel(dpy, 1200, 540);
    EXPECT_EQ(screenPixel(dpy, 1200, 600), kGreen) << "shaped to the ink: the rest of the screen shows";
    EXPECT_NE(screenPixel(dpy, 1050, 108), 0x007AFF) << "the host's own stroke is not drawn";

    // A click on the stroke reaches the window under it.
    probe.clear();
    click(dpy, 250, 540);
    EXPECT_TRUE(probe.waitFor([](const auto& events) {
        return std::any_of(events.begin(), events.end(), [](const vornix::test::ProbeEvent& e) {
            return e.kind == vornix::test::ProbeEvent::Kind::buttonPress;
        });
    }));

    // The shared picture shows what lies under the ink.
    const CapturedFrame frame = frames.fresh();
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(vornix::test::pixelAt(frame, 1200, 540) & 0xFFFFFF, kGreen);

    // Once the ink is gone the window goes back off the screen, still mapped.
    ink.clearAll();
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(0.033);
        return panel->isParked();
    }));
    EXPECT_TRUE(panel->isVisible());
    ASSERT_TRUE(waitUntil(
        [&] {
            XSync(dpy, False);
            return screenPixel(dpy, 1200, 540) == kGreen;
        },
        5000))
        << std::hex << screenPixel(dpy, 1200, 540);
    EXPECT_EQ(shows.count, 0);

    capture.stopCapture();
    capture.detachDelegate();
    panel->removeEventFilter(&shows);
    overlays.hideInkOverlay();
    EXPECT_EQ(inkPanel(), nullptr);
    EXPECT_TRUE(overlays.windowIds().empty());
    EXPECT_EQ(exclusion.forgotten, ids);
    overlays.hideInkOverlay(); // twice: nothing
    EXPECT_EQ(exclusion.windowsChanged, 2);
    XCloseDisplay(dpy);
}

// Counts the paints a widget gets.
class PaintCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// Where the pointer's tip shows on the screen. No compositing manager runs here, so the window is
// shaped to what it draws: the shape's top-left corner is the arrow's point (its name tag lies
// right of and below it).
namespace {
QPoint shownTip(const RemoteCursorWindow& pointer)
{
    return pointer.geometry().topLeft() + pointer.mask().boundingRect().topLeft();
}
} // namespace

TEST(HostOverlayX11Child, DISABLED_RemotePointerFollowsTheMarkerAndTakesNoClicks)
{
    const QString display = qEnvironmentVariable("DISPLAY");
    ManualClock clock;
    Exclusion exclusion;
    auto marker = std::make_shared<vornix::collaboration::RemotePointerMarker>(
        QStringLiteral("Ana"),
        [](const QString&) {
            return std::pair<std::optional<QString>, QString>{{}, "Guest"};
        },
        clock);
    HostOverlayManager overlays(exclusion.options(), clock);
    CapturedDisplayInfo info;
    info.rootFrame = QRect(0, 0, 1920, 1080);
    overlays.showRemoteCursor(info, marker);
    ASSERT_NE(remoteCursor(), nullptr);
    EXPECT_EQ(overlays.windowIds().size(), 1u);
    EXPECT_TRUE(vornix::test::hasEmptyInputShape(remoteCursor()->winId()));

    marker->updatePosition(0.5, 0.5);
    clock.advance(0.1);
    RemoteCursorWindow* pointer = remoteCursor();
    ASSERT_TRUE(waitUntil([&] { return pointer->isVisible() && pointer->windowHandle()->isExposed(); }));
    // No compositing manager here: the window is shaped to the arrow and its tag, so no opaque
    // box shows around them.
    ASSERT_FALSE(vornix::platform::compositingManagerRunning());
    EXPECT_FALSE(pointer->mask().isEmpty());
    EXPECT_EQ(shownTip(*pointer), QPoint(960, 540));
    EXPECT_TRUE(pointer->mask().contains(pointer->mapFromGlobal(QPoint(960, 540) + QPoint(3, 6))));
    qint64 shaped = 0;
    for (const QRect& r : pointer->mask()) {
        shaped += qint64(r.width()) * r.height();
    }
    EXPECT_LT(shaped, qint64(pointer->width()) * pointer->height() * 9 / 10) << "no box around the pointer";

    // A pointer at rest is not painted again (each paint damages the screen, and the share's
    // capture then grabs and sends a whole picture); a move is. Each tick's paint is flushed
    // before the count, and the move shows the flush is enough.
    PaintCounter paints;
    pointer->installEventFilter(&paints);
    const auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            clock.advance(RemoteCursorWindow::tickSeconds);
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    QCoreApplication::processEvents();
    paints.count = 0;
    ticks(20);
    EXPECT_EQ(paints.count, 0) << "painted while at rest";
    marker->updatePosition(0.25, 0.25);
    ticks(20);
    EXPECT_GT(paints.count, 0) << "never painted after a move";
    EXPECT_EQ(shownTip(*pointer), QPoint(480, 270));
    overlays.hideRemoteCursor();
    EXPECT_EQ(remoteCursor(), nullptr);
    EXPECT_FALSE(marker->isVisible());
    (void)display;
}

// Whether a compositing manager runs is known without a round trip once asked: an overlay shown
// while the share's capture holds the server does not wait for it. A client that takes the
// screen's compositing selection, and gives it up by leaving, is followed through X events.
TEST(HostOverlayX11Child, DISABLED_TheCompositingManagerIsFollowedWithoutAskingTheServer)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    Display* ours = x11->display();
    ASSERT_FALSE(vornix::platform::compositingManagerRunning());
    const unsigned long before = NextRequest(ours);
    EXPECT_FALSE(vornix::platform::compositingManagerRunning());
    EXPECT_EQ(NextRequest(ours), before) << "asked the server again";

    Display* manager = XOpenDisplay(nullptr);
    ASSERT_NE(manager, nullptr);
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(manager));
    const Window owner = XCreateSimpleWindow(manager, DefaultRootWindow(manager), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(manager, XInternAtom(manager, name.constData(), False), owner, CurrentTime);
    XSync(manager, False);
    EXPECT_TRUE(waitUntil([] { return vornix::platform::compositingManagerRunning(); }, 60000));
    XCloseDisplay(manager);
    EXPECT_TRUE(waitUntil([] { return !vornix::platform::compositingManagerRunning(); }, 60000));
    const unsigned long after = NextRequest(ours);
    EXPECT_FALSE(vornix::platform::compositingManagerRunning());
    EXPECT_EQ(NextRequest(ours), after) << "asked the server again";
}

TEST(HostOverlayX11Test, OverlaysUnderXvfb)
{
    vornix::test::runChildSuiteOnXvfb(QStringLiteral("HostOverlayX11Child"), 3);
}
