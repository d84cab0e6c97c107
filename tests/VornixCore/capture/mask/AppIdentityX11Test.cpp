// Application identity of real windows on a private X server.
#include "Platform/WorkspaceWatcher.h"
#include "Platform/x11/X11ScreenGrabber.h"
#include "VornixCore/capture/CaptureFilter.h"
#include "support/TestUtil.h"
#include "support/XvfbFixture.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <functional>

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
    // The stack is read on the watcher's own thread; reports come on this one.
    QThread* const owner = QThread::currentThread();
    int elsewhere = 0;
    auto watcher = vornix::platform::watchWorkspace({[&](const QString& id) {
                                                         events << "window " + id;
                                                         elsewhere += QThread::currentThread() != owner;
                                                     },
                                                     [&](const QString& id) {
                                                         events << "front " + id;
                                                         elsewhere += QThread::currentThread() != owner;
                                                     }},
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
    EXPECT_EQ(elsewhere, 0) << "every report on the thread that made the watcher";

    // Gone while a change is on its way: nothing of it is reported, and nothing waits.
    const int reported = events.size();
    XTestWindow late(display(), QRect(900, 300, 100, 100), 0x00FFFF, {QStringLiteral("org.example.Late")});
    watcher.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(events.size(), reported);
}

// A popup without a class of its own belongs to the window it is for, else to its process's
// application; a process id alone names nothing, and one from another machine links nothing.
TEST_F(AppIdentityX11Test, AClassLessWindowBelongsToItsParentItsLeaderOrItsProcessesApplication)
{
    constexpr long pid = 31337;
    XTestWindow chat(display(), QRect(10, 10, 300, 200), 0xFF0000,
                     {.wmClass = QStringLiteral("org.example.Chat"), .pid = pid});
    XTestWindow menu(display(), QRect(20, 20, 100, 80), 0xFF0001,
                     {.overrideRedirect = true, .transientFor = chat.id()});
    XTestWindow tip(display(), QRect(40, 40, 100, 30), 0xFF0002, {.overrideRedirect = true, .pid = pid});
    XTestWindow stranger(display(), QRect(400, 40, 100, 30), 0xFF0003, {.overrideRedirect = true, .pid = pid + 1});
    XTestWindow foreign(display(), QRect(600, 40, 100, 30), 0xFF0004, {.overrideRedirect = true, .pid = pid});
    setText(display(), foreign.id(), "WM_CLIENT_MACHINE", "elsewhere.example");
    XTestWindow led(display(), QRect(800, 40, 100, 30), 0xFF0005, {.overrideRedirect = true});
    {
        Display* dpy = XOpenDisplay(display().toLocal8Bit().constData());
        ASSERT_NE(dpy, nullptr);
        const Atom leader = XInternAtom(dpy, "WM_CLIENT_LEADER", False);
        const Window chatWindow = chat.id();
        XChangeProperty(dpy, led.id(), leader, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&chatWindow), 1);
        XSync(dpy, False);
        XCloseDisplay(dpy);
    }

    auto grabber = vornix::platform::x11::X11ScreenGrabber::open(display());
    ASSERT_TRUE(grabber);
    const auto windows = grabber->windows();
    ASSERT_TRUE(windows.has_value());
    auto idOf = [&](uint32_t window) {
        for (const auto& w : *windows) {
            if (w.frameId == window) {
                return w.applicationId;
            }
        }
        return QStringLiteral("<missing>");
    };
    EXPECT_EQ(idOf(menu.id()), "org.example.Chat");
    EXPECT_EQ(idOf(tip.id()), "org.example.Chat");
    EXPECT_EQ(idOf(led.id()), "org.example.Chat");
    EXPECT_EQ(idOf(stranger.id()), "");
    EXPECT_EQ(idOf(foreign.id()), "");
}

// Marks set after a window is mapped are reported to the capture as changes of the window stack,
// and the next read of the stack carries them; changes that say nothing of what a window is are
// not reported.
TEST_F(AppIdentityX11Test, MarksSetAfterTheMapReachTheNextReadOfTheStack)
{
    XTestWindow plain(display(), QRect(10, 10, 300, 200), 0x00FF00, {QStringLiteral("org.example.Plain")});
    XTestWindow popup(display(), QRect(400, 10, 100, 80), 0x00FF01, {.overrideRedirect = true});
    auto grabber = vornix::platform::x11::X11ScreenGrabber::open(display());
    ASSERT_TRUE(grabber);
    ASSERT_TRUE(grabber->windows().has_value()); // read once: both windows are watched from now on
    (void)grabber->takeChanges(0, 0, 1920, 1080);
    (void)grabber->takeWindowsChanged();
    const auto find = [&](uint32_t frame) {
        const auto windows = grabber->windows();
        for (const auto& w : windows.value_or(std::vector<vornix::platform::TopLevelWindow>{})) {
            if (w.frameId == frame) {
                return w;
            }
        }
        return vornix::platform::TopLevelWindow{};
    };
    // A request with a reply on the grabber's connection: events the server sent before it are in.
    const auto roundTrip = [&] { (void)grabber->monitors(); };
    // A title change is no news for the capture.
    setText(display(), plain.id(), "_NET_WM_NAME", "a new title");
    roundTrip();
    (void)grabber->takeChanges(0, 0, 1920, 1080);
    EXPECT_FALSE(grabber->takeWindowsChanged());

    struct Case {
        const char* what;
        std::function<void()> mark;
        std::function<bool(const vornix::platform::TopLevelWindow&)> seen;
        uint32_t window;
    };
    const Case cases[] = {
        {"WM_CLASS", [&] { plain.setClass(QStringLiteral("org.example.Chat")); },
         [](const auto& w) { return w.applicationId == "org.example.Chat"; }, plain.id()},
        {"never captured", [&] { plain.markNeverCaptured(); }, [](const auto& w) { return w.neverCaptured; },
         plain.id()},
        {"notification type", [&] { popup.markNotification(); }, [](const auto& w) { return w.notification; },
         popup.id()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.mark();
        // The server has the mark (the window's own connection synced).
        roundTrip();
        (void)grabber->takeChanges(0, 0, 1920, 1080);
        EXPECT_TRUE(grabber->takeWindowsChanged());
        EXPECT_TRUE(c.seen(find(c.window)));
    }
}
