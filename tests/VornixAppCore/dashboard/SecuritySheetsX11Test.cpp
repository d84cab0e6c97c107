// The security sheets on a real X server while the screen is captured: a sheet shows on the
// user's screen but is in no captured frame, from before it is mapped until it closes. Runs in a
// child process on a private Xvfb.
#include "VornixAppCore/dashboard/SecuritySheets.h"
#include "VornixAppCore/dashboard/SecurityTab.h"
#include "VornixAppCore/privacy/CaptureExclusion.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "support/CaptureShare.h"
#include "support/FramePixels.h"
#include "support/ScriptedSecurityApi.h"
#include "support/TestUtil.h"
#include "support/XvfbFixture.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <mutex>

using vornix::capture::CapturedFrame;
using vornix::capture::ScreenCaptureManager;
using vornix::test::waitUntil;

namespace {

constexpr uint32_t kMagenta = 0xFF00FF;

// Counts frames and those showing the marker colour at one point.
class FrameWatch : public vornix::capture::ScreenCaptureDelegate {
public:
    explicit FrameWatch(QPoint probe) : m_probe(probe) {}
    void setProbe(QPoint probe)
    {
        std::lock_guard guard(m_lock);
        m_probe = probe;
    }
    void screenCaptureDidCaptureFrame(ScreenCaptureManager&, const CapturedFrame& frame, int64_t) override
    {
        std::lock_guard guard(m_lock);
        ++frames;
        if (!frame.isNull() && (vornix::test::pixelAt(frame, m_probe.x(), m_probe.y()) & 0xFFFFFF) == kMagenta) {
            ++leaked;
        }
    }
    void screenCaptureDidStop(ScreenCaptureManager&) override {}

    std::atomic<int> frames{0};
    std::atomic<int> leaked{0};

private:
    std::mutex m_lock;
    QPoint m_probe;
};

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

} // namespace

TEST(SecuritySheetsX11Child, DISABLED_ASheetIsOnScreenButNeverInACapturedFrame)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);

    ScreenCaptureManager capture(qEnvironmentVariable("DISPLAY"));
    capture.setOwnBundleID(QStringLiteral("not-this-app")); // only the protected ids are left out
    FrameWatch watch(QPoint(0, 0));
    capture.setDelegate(&watch);
    ASSERT_TRUE(capture.startCapture(std::nullopt, 30, 0).ok());

    vornix::test::CaptureShare share(capture);
    vornix::privacy::CaptureExclusion exclusion(share);
    share.answerTo(exclusion);

    vornix::test::ScriptedSecurityApi api;
    vornix::dashboard::SecurityTab tab(api, &exclusion);
    tab.setGeometry(100, 100, 700, 600);
    tab.show();
    ASSERT_TRUE(waitUntil([&] { return tab.isVisible(); }));

    tab.openChangePassword();
    auto* sheet = tab.findChild<vornix::dashboard::ChangePasswordSheet*>();
    ASSERT_NE(sheet, nullptr);
    // The marker colour fills the sheet, placed where the probe looks (inside its margin) from
    // before it is mapped.
    QPalette palette = sheet->palette();
    palette.setColor(QPalette::Window, QColor(0xFF, 0x00, 0xFF));
    sheet->setPalette(palette);
    sheet->setAutoFillBackground(true);
    sheet->move(300, 300);
    const QPoint middle(306, 310);
    watch.setProbe(middle);
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }, 10000));
    ASSERT_TRUE(waitUntil(
        [&] {
            XSync(dpy, False);
            return screenPixel(dpy, middle.x(), middle.y()) == kMagenta;
        },
        5000))
        << "the sheet is on the user's screen at " << middle.x() << "," << middle.y();

    const int before = watch.frames;
    ASSERT_TRUE(waitUntil([&] { return watch.frames > before + 10; }, 10000));
    EXPECT_EQ(watch.leaked, 0);
    EXPECT_TRUE(share.stops.isEmpty());

    sheet->reject();
    EXPECT_TRUE(waitUntil([&] { return capture.protectedWindowIDs().empty(); }))
        << "the closed sheet is no longer left out";
    capture.stopCapture();
    capture.detachDelegate();
    XCloseDisplay(dpy);
}

TEST(SecuritySheetsX11Test, SheetsUnderXvfb)
{
    vornix::test::runChildSuiteOnXvfb(QStringLiteral("SecuritySheetsX11Child"), 1);
}
