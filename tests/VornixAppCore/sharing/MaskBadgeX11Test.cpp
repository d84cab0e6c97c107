// The mask badge on a real X server: the mask reads the real window stack and focus, and the badge
// window is placed, on the server, under the focused window of a hidden application; it follows
// that window when it moves and when another hidden application's window takes the focus, and it
// leaves when a window of an application that is not hidden does. Runs in a child process on a
// private Xvfb with no window manager, where the focus decides which application is in front.
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/x11/X11ScreenGrabber.h"
#include "VornixAppCore/sharing/AppMaskCoordinator.h"
#include "VornixAppCore/sharing/MaskBadgeWindow.h"
#include "VornixCore/capture/mask/AppMask.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"
#include "support/XvfbFixture.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QUuid>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>

using namespace vornix;
using capture::AppMask;
using capture::MaskPreferences;
using sharing::AppMaskCoordinator;
using sharing::MaskBadgeWindow;
using vornix::test::waitUntil;
using vornix::test::XTestWindow;

namespace {

const QString kChat = QStringLiteral("org.example.Chat");
const QString kMail = QStringLiteral("org.example.Mail");
const QString kEditor = QStringLiteral("org.example.Editor");
const QRect kScreen(0, 0, 1920, 1080);

// Where the X server has a window, in root coordinates; none while it is not viewable.
std::optional<QRect> serverFrame(Display* dpy, unsigned long window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(dpy, window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

} // namespace

TEST(MaskBadgeX11Child, DISABLED_TheBadgeFollowsTheFocusedHiddenWindow)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString display = qEnvironmentVariable("DISPLAY");
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);

    platform::UserDefaults defaults(QStringLiteral("test.maskbadge.x11.")
                                    + QUuid::createUuid().toString(QUuid::WithoutBraces));
    MaskPreferences(defaults).store({{kChat, true}, {kMail, true}, {kEditor, false}});
    AppMask::Sources sources = AppMask::systemSources();
    sources.installedApps = [] { return std::vector<capture::InstalledApp>{}; };
    sources.watchWorkspace = {}; // the badge's own polls on the clock do the following here
    platform::ManualClock clock;
    platform::NotificationCenter center;
    AppMask mask(defaults, clock, sources, center);
    AppMaskCoordinator coordinator(
        mask, [] { return std::make_unique<MaskBadgeWindow>(); }, center);

    XTestWindow chat(display, QRect(100, 100, 600, 400), 0xC03030, {kChat});
    XTestWindow mail(display, QRect(1000, 200, 500, 500), 0x3030C0, {kMail});
    XTestWindow editor(display, QRect(300, 650, 400, 300), 0x30C030, {kEditor});
    for (XTestWindow* w : {&chat, &mail, &editor})
        w->sync();
    const auto focus = [&](const XTestWindow& w) {
        XSetInputFocus(dpy, w.id(), RevertToParent, CurrentTime);
        XSync(dpy, False);
    };
    const auto badgeFrame = [&]() -> std::optional<QRect> {
        auto* badge = dynamic_cast<MaskBadgeWindow*>(coordinator.badge());
        if (!badge || !badge->panel())
            return std::nullopt;
        return serverFrame(dpy, badge->panel()->winId());
    };
    const QSize badgeSize(MaskBadgeWindow::badgeWidth(), MaskBadgeWindow::badgeHeight);
    const auto under = [&](const QRect& window) {
        return QRect(AppMask::badgePosition(window, kScreen, badgeSize), badgeSize);
    };
    // Polls until the badge is where it should be (or gone, for none), a poll at a time.
    const auto settlesAt = [&](std::optional<QRect> expected) {
        return waitUntil(
            [&] {
                clock.advance(0.032);
                QCoreApplication::processEvents();
                XSync(dpy, False);
                return badgeFrame() == expected;
            },
            60000);
    };

    focus(chat);
    coordinator.start();
    mask.setCapturedDisplay(1, kScreen);
    ASSERT_TRUE(settlesAt(under(QRect(100, 100, 600, 400)))) << "badge at " << badgeFrame().value_or(QRect()).x();
    EXPECT_EQ(mask.frontmostMaskedWindow()->bundleID, kChat);
    // The badge never takes the focus from the window it labels.
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focused, &revert);
    EXPECT_EQ(focused, chat.id());
    // It carries the mark that keeps it out of every capture, ours or another instance's.
    {
        auto grabber = platform::x11::X11ScreenGrabber::open(display);
        ASSERT_TRUE(grabber);
        const auto windows = grabber->windows();
        ASSERT_TRUE(windows.has_value());
        const auto badgeId =
            static_cast<uint32_t>(dynamic_cast<MaskBadgeWindow*>(coordinator.badge())->panel()->winId());
        const auto it = std::find_if(windows->begin(), windows->end(),
                                     [&](const auto& w) { return w.id == badgeId || w.frameId == badgeId; });
        ASSERT_NE(it, windows->end());
        EXPECT_TRUE(it->neverCaptured);
    }

    // The window moves: the badge follows it on the server.
    XMoveWindow(dpy, chat.id(), 250, 180);
    XSync(dpy, False);
    EXPECT_TRUE(settlesAt(under(QRect(250, 180, 600, 400))));

    // Another hidden application in front: the badge goes under its window.
    focus(mail);
    EXPECT_TRUE(settlesAt(under(QRect(1000, 200, 500, 500))));
    EXPECT_EQ(mask.frontmostMaskedWindow()->bundleID, kMail);

    // An application that is not hidden in front: no badge.
    focus(editor);
    EXPECT_TRUE(settlesAt(std::nullopt));
    EXPECT_FALSE(mask.frontmostMaskedWindow().has_value());

    coordinator.stop();
    XCloseDisplay(dpy);
}

TEST(MaskBadgeX11Test, BadgeUnderXvfb)
{
    vornix::test::runChildSuiteOnXvfb(QStringLiteral("MaskBadgeX11Child"), 1);
}
