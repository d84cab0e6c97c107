// The remote-control consent card on a real X server during a real capture: the card is on the
// host's screen, yet no frame of the share shows it (the window behind it shows instead), from its
// first mapped moment until it goes; its Allow and Deny answer the request. Runs in a child process
// on a private Xvfb with the capture exclusion wired to a real screen capture.
#include "VornixAppCore/privacy/CaptureExclusion.h"
#include "VornixAppCore/sharing/ControlConsentPanel.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "support/CaptureShare.h"
#include "support/FramePixels.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"
#include "support/XvfbFixture.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>

using namespace vornix;
using capture::CapturedFrame;
using capture::ScreenCaptureManager;
using privacy::CaptureExclusion;
using sharing::ControlConsentCoordinator;
using sharing::ControlConsentModelPtr;
using sharing::ControlConsentPanel;
using vornix::test::waitUntil;

namespace {

constexpr uint32_t kBehind = 0x20C040;

// Every frame's pixel at one point, as the capture hands them over.
class FrameWatch : public capture::ScreenCaptureDelegate {
public:
    explicit FrameWatch(QPoint point) : m_point(point) {}
    void screenCaptureDidCaptureFrame(ScreenCaptureManager&, const CapturedFrame& frame, int64_t) override
    {
        std::lock_guard guard(m_lock);
        ++m_count;
        const uint32_t pixel = vornix::test::pixelAt(frame, m_point.x(), m_point.y()) & 0xFFFFFF;
        if (pixel != kBehind)
            ++m_others;
    }
    void screenCaptureDidStop(ScreenCaptureManager&) override {}
    int count()
    {
        std::lock_guard guard(m_lock);
        return m_count;
    }
    // Frames whose pixel there was not the window behind the card.
    int others()
    {
        std::lock_guard guard(m_lock);
        return m_others;
    }
    bool waitFrames(int n)
    {
        const int start = count();
        return waitUntil([&] { return count() >= start + n; }, 10000);
    }

private:
    QPoint m_point;
    std::mutex m_lock;
    int m_count = 0;
    int m_others = 0;
};

uint32_t screenPixel(Display* dpy, int x, int y)
{
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0xFFFFFFFF;
    const uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

} // namespace

TEST(ConsentCardX11Child, DISABLED_TheCardIsOnScreenButNeverInTheSharedPicture)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString display = qEnvironmentVariable("DISPLAY");
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);

    // A window under the whole prompt column.
    vornix::test::XTestWindow behind(display, QRect(1920 - 600, 0, 600, 500), kBehind);
    behind.sync();

    platform::ManualClock clock;
    ScreenCaptureManager capture(display);
    capture.setOwnBundleID(QStringLiteral("com.vornix.app"));
    test::CaptureShare share(capture);
    const QStringList& stops = share.stops;
    CaptureExclusion exclusion(share, clock);
    share.answerTo(exclusion);
    ControlConsentPanel panel(exclusion);
    QStringList allowed;
    QStringList denied;
    ControlConsentCoordinator coordinator(
        [&](const std::vector<ControlConsentModelPtr>& models) { panel.show(models, coordinator); }, clock);
    coordinator.onAllow = [&](const collaboration::ControlConsentTicket& t) { allowed << t.peerId; };
    coordinator.onDeny = [&](const collaboration::ControlConsentTicket& t) { denied << t.peerId; };

    // The card's spot, known once it is laid out; the watch looks at the middle of the first card.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint cardPoint(available.right() - ControlConsentPanel::rightMargin - ControlConsentPanel::cardWidth / 2,
                           available.top() + ControlConsentPanel::topMargin + 30);
    FrameWatch frames(cardPoint);
    capture.setDelegate(&frames);
    ASSERT_TRUE(capture.startCapture(std::nullopt, 30, 0).ok());
    ASSERT_TRUE(frames.waitFrames(2));
    ASSERT_EQ(frames.others(), 0) << "the window behind fills that spot before the card";

    coordinator.present({QStringLiteral("p1"), 0, 1}, QStringLiteral("Ana"), {});
    ASSERT_TRUE(waitUntil([&] { return panel.revealed() && panel.panel() && panel.panel()->isVisible(); }, 10000));
    ASSERT_TRUE(panel.panel()->geometry().contains(cardPoint)) << "the watched spot is on the card";
    // On the host's screen: the card, not the window behind it.
    ASSERT_TRUE(waitUntil(
        [&] {
            XSync(dpy, False);
            return screenPixel(dpy, cardPoint.x(), cardPoint.y()) != kBehind;
        },
        5000));
    // In the shared picture, over many frames while it stays: only the window behind.
    ASSERT_TRUE(frames.waitFrames(3));
    EXPECT_EQ(frames.others(), 0);
    EXPECT_TRUE(stops.isEmpty());

    // A second viewer's card joins the column: still out of the picture.
    coordinator.present({QStringLiteral("p2"), 0, 2}, QStringLiteral("Bo"), {});
    ASSERT_TRUE(waitUntil([&] {
        return panel.panel()
               && panel.panel()->findChildren<QAbstractButton*>(QStringLiteral("controlConsentDeny")).size() == 2;
    }));
    ASSERT_TRUE(frames.waitFrames(3));
    EXPECT_EQ(frames.others(), 0);

    // Armed after a second on screen; each card answers for its own viewer.
    clock.advance(1.0);
    ASSERT_TRUE(waitUntil([&] {
        const auto allows = panel.panel()->findChildren<QAbstractButton*>(QStringLiteral("controlConsentAllow"));
        return allows.size() == 2 && allows[0]->isEnabled() && allows[1]->isEnabled();
    }));
    panel.panel()->findChildren<QAbstractButton*>(QStringLiteral("controlConsentAllow"))[0]->click();
    ASSERT_EQ(allowed.size(), 1);
    coordinator.dismiss(allowed[0]);
    ASSERT_TRUE(waitUntil([&] {
        return panel.panel()
               && panel.panel()->findChildren<QAbstractButton*>(QStringLiteral("controlConsentDeny")).size() == 1;
    }));
    panel.panel()->findChild<QAbstractButton*>(QStringLiteral("controlConsentDeny"))->click();
    ASSERT_EQ(denied.size(), 1);
    EXPECT_NE(denied[0], allowed[0]);
    coordinator.dismiss(denied[0]);
    EXPECT_EQ(panel.panel(), nullptr);
    ASSERT_TRUE(frames.waitFrames(3));
    EXPECT_EQ(frames.others(), 0);
    EXPECT_TRUE(stops.isEmpty());

    capture.stopCapture();
    capture.detachDelegate();
    XCloseDisplay(dpy);
}

TEST(ConsentCardX11Test, ConsentCardUnderXvfb)
{
    vornix::test::runChildSuiteOnXvfb(QStringLiteral("ConsentCardX11Child"), 1);
}
