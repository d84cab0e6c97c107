// A host's cursor reaches a viewer through a real data channel: the tracker reads the pointer and
// cursor picture of a real X server, the packets and updates cross the "latency" channel between
// two peer-connection clients on loopback, and the viewer's routing and playback turn them back
// into the host's position and look.
#include "VornixCore/collaboration/CursorInterpolator.h"
#include "VornixCore/collaboration/CursorTracker.h"
#include "VornixCore/collaboration/DataChannelRouter.h"
#include "VornixCore/collaboration/HostCursorFeed.h"

#include "Platform/CursorSource.h"
#include "VornixCore/media/WebRTCClientFixture.h"
#include "support/ManualClock.h"
#include "support/MediaTeardowns.h"
#include "support/TestUtil.h"
#include "support/XvfbFixture.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRectF>

#include "SquareCursor.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef CursorShape // an Xlib macro; the name here is ours

#include <gtest/gtest.h>

using namespace vornix::collaboration;
using namespace vornix::media;
using vornix::platform::ManualClock;
using vornix::test::waitUntil;

namespace {

// The viewer's end: latency-channel frames hop to the main thread and are routed into the feed,
// as the session's router does.
class ViewerEnd : public test::RecordingDelegate {
public:
    ViewerEnd() : feed(interpolator) {}

    void webRTCClientDidReceiveLatencyData(WebRTCClientProtocol&, const QByteArray& frame) override
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, frame] {
                ++frames;
                const auto route = DataChannelRouter::routeLatency(frame);
                if (std::holds_alternative<Unrecognized>(route)) {
                    ++unrecognized;
                    return;
                }
                if (const auto* packet = std::get_if<CursorPositionPacket>(&route)) {
                    ++packets;
                    feed.apply(*packet);
                } else if (const auto* update = std::get_if<CursorMessage>(&route)) {
                    ++updates;
                    feed.apply(*update);
                }
            },
            Qt::QueuedConnection);
    }

    CursorInterpolator interpolator;
    HostCursorFeed feed;
    int unrecognized = 0;
    int packets = 0;
    int updates = 0;
    int frames = 0;
};

class CursorSharingLoopback : public vornix::test::XvfbFixture {
protected:
    void SetUp() override
    {
        XvfbFixture::SetUp();
        m_dpy = XOpenDisplay(display().toLocal8Bit().constData());
        ASSERT_TRUE(m_dpy);
        host = std::make_shared<WebRTCClient>(vornix::platform::Clock::system(), test::loopbackOptions());
        viewer = std::make_shared<WebRTCClient>(vornix::platform::Clock::system(), test::loopbackOptions());
        host->setPeerId(vornix::peer::PeerID("viewer-user"));
        viewer->setPeerId(vornix::peer::PeerID("host-user"));
        hostEnd = std::make_shared<test::RecordingDelegate>();
        viewerEnd = std::make_shared<ViewerEnd>();
        hostEnd->other = viewer;
        viewerEnd->other = host;
        host->setDelegate(hostEnd);
        viewer->setDelegate(viewerEnd);
    }

    void TearDown() override
    {
        tracker.reset();
        host->close();
        viewer->close();
        host.reset();
        viewer.reset();
        EXPECT_TRUE(vornix::test::waitForMediaTeardowns(15000));
        for (const Window w : m_windows) {
            XDestroyWindow(m_dpy, w);
        }
        XCloseDisplay(m_dpy);
    }

    void connect()
    {
        host->setup(true, {}, false);
        viewer->setup(false, {}, false);
        auto offer = QCoro::waitFor(host->createOffer());
        ASSERT_TRUE(offer);
        ASSERT_TRUE(QCoro::waitFor(viewer->setRemoteDescription(*offer)));
        auto answer = QCoro::waitFor(viewer->createAnswer());
        ASSERT_TRUE(answer);
        ASSERT_TRUE(QCoro::waitFor(host->setRemoteDescription(*answer)));
        ASSERT_TRUE(waitUntil([&] { return host->latencyChannelReady() && viewer->latencyChannelReady(); }, 20000));
    }

    // A mapped window at (x, y), 100 x 100, whose cursor is a `size`-pixel black square (or
    // invisible) with its hotspot at (hx, hy).
    void cursorWindow(int x, int y, int size, int hx, int hy, bool blank)
    {
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.cursor = vornix::test::squareCursor(m_dpy, size, hx, hy, blank);
        const Window w = XCreateWindow(m_dpy, DefaultRootWindow(m_dpy), x, y, 100, 100, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect | CWCursor, &attrs);
        XMapWindow(m_dpy, w);
        XFreeCursor(m_dpy, attrs.cursor); // the window keeps it
        XSync(m_dpy, False);
        m_windows.push_back(w);
    }

    void movePointer(int x, int y)
    {
        XTestFakeMotionEvent(m_dpy, -1, x, y, CurrentTime);
        XSync(m_dpy, False);
    }

    // Polls the tracker for `seconds` of its clock.
    void runTracker(double seconds)
    {
        for (int i = 0; i < int(seconds / 0.004 + 0.5); ++i) {
            hostClock.advance(std::chrono::milliseconds(4));
        }
    }

    ManualClock hostClock;
    std::shared_ptr<WebRTCClient> host;
    std::shared_ptr<WebRTCClient> viewer;
    std::shared_ptr<test::RecordingDelegate> hostEnd;
    std::shared_ptr<ViewerEnd> viewerEnd;
    std::unique_ptr<CursorTracker> tracker;
    int packetsSent = 0;

private:
    Display* m_dpy = nullptr;
    std::vector<Window> m_windows;
};

TEST_F(CursorSharingLoopback, TheHostsPointerAndCursorPictureReachTheViewersNormaliser)
{
    cursorWindow(200, 200, 32, 7, 9, false);
    cursorWindow(600, 600, 16, 0, 0, true);
    movePointer(960, 540);
    connect();

    // The host shares the whole 1920 x 1080 screen; its tracker broadcasts on the latency channel.
    QString error;
    auto source = vornix::platform::systemCursorSource(display())(&error);
    ASSERT_TRUE(source) << error.toStdString();
    tracker = std::make_unique<CursorTracker>(QRect(0, 0, 1920, 1080), std::move(source), hostClock);
    tracker->onCursorPosition = [this](const QByteArray& packet) {
        ++packetsSent;
        host->sendLatencyData(packet);
    };
    tracker->onCursorAppearance = [this](const CursorMessage& message) {
        if (const auto json = message.toJSON()) {
            host->sendLatencyData(*json);
        }
    };
    tracker->start();

    // Into the window with the 32-pixel cursor, then rest until the trail has run out.
    movePointer(250, 250);
    runTracker(0.5);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto look = viewerEnd->interpolator.appearance();
            return look.hotspot == QPointF(7, 9) && look.size == QSizeF(32, 32)
                   && viewerEnd->interpolator.interpolate(1e12).has_value();
        },
        10000))
        << "packets " << viewerEnd->packets << " of " << packetsSent << ", updates " << viewerEnd->updates
        << ", dropped " << viewerEnd->unrecognized << ", frames " << viewerEnd->frames;
    const auto look = viewerEnd->interpolator.appearance();
    EXPECT_FALSE(look.hidden);
    EXPECT_EQ(look.image.size(), QSize(32, 32));
    EXPECT_EQ(look.image.convertToFormat(QImage::Format_ARGB32).pixel(16, 16), 0xff000000u);

    // Every packet sent arrives (loopback loses nothing), so the viewer rests where the host's
    // pointer rests.
    ASSERT_TRUE(waitUntil([&] { return viewerEnd->packets == packetsSent; }, 10000))
        << viewerEnd->packets << " of " << packetsSent;
    EXPECT_GE(packetsSent, 30);

    // The viewer draws the cursor in its video rectangle; that point normalises back to where the
    // host's pointer is on the shared picture.
    const QRectF video(40, 30, 960, 540);
    const auto p = *viewerEnd->interpolator.interpolate(1e12);
    const QPointF drawn(video.x() + p.x * video.width(), video.y() + p.y * video.height());
    const auto back = CoordinateNormalizer::normalize(drawn, video);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->first, 250.0 / 1920.0, 1e-6);
    EXPECT_NEAR(back->second, 250.0 / 1080.0, 1e-6);

    // Hiding the host's cursor hides the viewer's drawn cursor and keeps its picture.
    movePointer(650, 650);
    runTracker(0.2);
    ASSERT_TRUE(waitUntil([&] { return viewerEnd->interpolator.appearance().hidden; }, 10000));
    EXPECT_EQ(viewerEnd->interpolator.appearance().version, look.version);
    EXPECT_EQ(viewerEnd->unrecognized, 0);
}

} // namespace
