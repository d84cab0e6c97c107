// Application identity of real windows on a private X server.
#include "Platform/WorkspaceWatcher.h"
#include "Platform/x11/X11ScreenGrabber.h"
#include "VornixCore/capture/CaptureFilter.h"
#include "support/TestUtil.h"
#include "support/XvfbFixture.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using vornix::test::XTestWindow;

namespace {

void setText(const QString& display, uint32_t window, const char* property, const QByteArray& value)
{
    Display* dpy = XOpenDisplay(display.toLocal8Bit().constData());
    ASSERT_NE(dpy, nullptr);
    const Atom prop = XInternAtom(dpy, property, False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    XChangeProperty(dpy, window, prop, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.constData()), static_cast<int>(value.size()));
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

class AppIdentityX11Test : public vornix::test::XvfbFixture {};

} // namespace

TEST_F(AppIdentityX11Test, WindowsAreNamedByTheirDesktopFileIdElseWmClass)
{
    XTestWindow gtk(display(), QRect(10, 10, 100, 100), 0xFF0000, {QStringLiteral("gnome-calendar")});
    setText(display(), gtk.id(), "_GTK_APPLICATION_ID", "org.gnome.Calendar");
    XTestWindow kde(display(), QRect(120, 10, 100, 100), 0x00FF00, {QStringLiteral("kmail")});
    setText(display(), kde.id(), "_KDE_NET_WM_DESKTOP_FILE", "org.kde.kmail2");
    XTestWindow plain(display(), QRect(230, 10, 100, 100), 0x0000FF, {QStringLiteral("XTerm")});

    auto grabber = vornix::platform::x11::X11ScreenGrabber::open(display());
    ASSERT_TRUE(grabber);
    const auto windows = grabber->windows();
    ASSERT_TRUE(windows.has_value());
    auto idOf = [&](uint32_t window) {
        for (const auto& w : *windows) {
            if (w.id == window) {
                return w.applicationId;
            }
        }
        return QStringLiteral("<missing>");
    };
    EXPECT_EQ(idOf(gtk.id()), "org.gnome.Calendar");
    EXPECT_EQ(idOf(kde.id()), "org.kde.kmail2");
    EXPECT_EQ(idOf(plain.id()), "XTerm");

    // The capture's filter recognises a hidden application by that id.
    vornix::capture::CaptureFilter filter;
    filter.excludedApplications = {QStringLiteral("org.gnome.Calendar")};
    std::vector<vornix::capture::CaptureWindow> list;
    for (const auto& w : *windows) {
        list.push_back({w.id, w.frameId, w.wmClass, w.wmInstance, w.notification, w.applicationId});
    }
    const auto excluded = filter.excludedWindows(list);
    EXPECT_EQ(excluded.count(gtk.id()), 1u);
    EXPECT_EQ(excluded.count(kde.id()), 0u);
    EXPECT_EQ(excluded.count(plain.id()), 0u);
}

TEST_F(AppIdentityX11Test, WorkspaceWatcherReportsFirstAndLastWindowsAndTheFrontApplication)
{
    QStringList events;
    auto watcher = vornix::platform::watchWorkspace(
        {[&](const QString& id) { events << "window " + id; }, [&](const QString& id) { events << "front " + id; }},
        display());
    ASSERT_TRUE(watcher);
    auto chat = std::make_unique<XTestWindow>(display(), QRect(10, 10, 200, 200), 0xFF0000,
                                              XTestWindow::Options{QStringLiteral("org.example.Chat")});
    ASSERT_TRUE(vornix::test::waitUntil([&] { return events.contains("window org.example.Chat"); }));
    // A second window of the same application is no launch.
    XTestWindow second(display(), QRect(300, 10, 200, 200), 0xFF0000, {QStringLiteral("org.example.Chat")});
    XTestWindow editor(display(), QRect(600, 10, 200, 200), 0x00FF00, {QStringLiteral("org.example.Editor")});
    ASSERT_TRUE(vornix::test::waitUntil([&] { return events.contains("window org.example.Editor"); }));
    EXPECT_EQ(events.count("window org.example.Chat"), 1);

    Display* dpy = XOpenDisplay(display().toLocal8Bit().constData());
    ASSERT_NE(dpy, nullptr);
    XSetInputFocus(dpy, editor.id(), RevertToParent, CurrentTime);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    ASSERT_TRUE(vornix::test::waitUntil([&] { return events.contains("front org.example.Editor"); }));

    chat.reset();
    // A later window is reported after the closing one was read: a barrier for "nothing else".
    XTestWindow barrier(display(), QRect(900, 10, 100, 100), 0x0000FF, {QStringLiteral("org.example.Barrier")});
    ASSERT_TRUE(vornix::test::waitUntil([&] { return events.contains("window org.example.Barrier"); }));
    EXPECT_EQ(events.count("window org.example.Chat"), 1); // one window of it is still open
}
