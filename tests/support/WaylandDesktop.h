#pragma once
// A real GNOME Wayland desktop for tests (the Wayland test bed): mutter, headless on one virtual
// 1920x1080 monitor with XWayland, PipeWire with WirePlumber, and the desktop portals
// (xdg-desktop-portal with its GNOME backend), on a private session bus and in a folder of their own,
// all run as the unprivileged user nobody (65534). It costs seconds to start: one per suite.
// A window share needs Options::shell (gnome-shell in place of mutter; see there).
//
//   class MyTest : public vornix::test::WaylandDesktopFixture {};     // the bed of the suite
//   TEST_F(MyTest, X) {
//       auto window = desktop().openWindow({200, 150, 400, 300}, 0xd02020);  // Wayland-native, solid
//       ASSERT_TRUE(window->waitShown());
//       ASSERT_TRUE(desktop().click(window->frame().center()));
//       ASSERT_TRUE(window->waitForClicks(1));
//   }
//
// Suites with a fixture of their own (E2EFixture) hold the bed through WaylandDesktop::startSuite()
// in their SetUpTestSuite and WaylandDesktop::stopSuite() in TearDownTestSuite, and reach it by
// WaylandDesktop::suite(); tests skip when the packages are missing (WaylandDesktop::missing()).
//
// Running an app on it: the app is a client of the desktop when it has clientVariables() in its
// environment (WAYLAND_DISPLAY, DISPLAY and XAUTHORITY of XWayland, DBUS_SESSION_BUS_ADDRESS,
// XDG_RUNTIME_DIR, XDG_SESSION_TYPE=wayland, XDG_CURRENT_DESKTOP=GNOME) and runs as the desktop's
// user (runAsUser(process)): xdg-desktop-portal answers only callers whose /proc/PID/root it can
// open, which a root process's is not to nobody ("Portal operation not allowed"); the bus takes the
// root test's own connections (the harness below). The folders such an app writes must be given to
// that user (giveToUser). PanelApp::wayland (tests/support/AppPairFixture.h) does all of that for an app
// process the app and end-to-end fixtures launch; tests/e2e/WaylandHostFixture.h is an end-to-end
// fixture with the host's app on the suite's desktop and the viewer on Xvfb.
//
// The harness (screenshot, pointer, keys, the portal's dialog) drives the desktop through mutter's
// own D-Bus API (org.gnome.Mutter.RemoteDesktop + ScreenCast), which asks nobody: it is the test's
// eyes and hands, never what the product uses.
#include <QImage>
#include <QMap>
#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

class QProcess;

namespace vornix::test {

class MutterHarness;
class WaylandTestWindow;

// How a test answers the portal's "Screen Share" / remote desktop dialog.
struct PortalDialogAnswer {
    // Share (the dialog's suggested button) or Cancel (the user refuses).
    bool share = true;
    // Which tab to pick when the dialog offers both ("Single Window" / "Entire Screen"); windows
    // are listed only on a desktop started with Options::shell.
    bool window = false;
    // The row of the dialog's list to pick, top first: a monitor, or a window in the order the
    // shell lists them. Picked once, and again while Share stays disabled (a click that did not register).
    int row = 0;
    // Tick (or untick) "Remember this selection" when the dialog shows it; left as it is when unset.
    // The portal returns a restore token only when it is ticked.
    std::optional<bool> remember = true;
    // A remote desktop dialog ends with the "Allow remote interaction" switch (off when it shows):
    // set means the dialog is one and its switch is set so; unset leaves a screen-cast dialog's
    // boxes alone.
    std::optional<bool> allowRemoteInteraction;
};

class WaylandDesktop {
public:
    struct Options {
        QSize size{1920, 1080};
        // gnome-shell (with a stand-in system bus) instead of bare mutter: heavier, and its top bar
        // takes the monitor's first 32 rows, but only a shell lists windows for the portal's
        // "Single Window" tab (bare mutter lists none), so a window share needs it.
        bool shell = false;
        // Every wait of the start-up (compositor, XWayland, PipeWire, portals): 5-18 s at load
        // 32-64 measured, so generous.
        int startLimitMs = 120000;
    };

    // The user the desktop and its clients run as (nobody).
    static constexpr uid_t userId = 65534;
    static constexpr gid_t groupId = 65534;

    // What is not installed (programs, the GStreamer PipeWire source, GTK for the test windows),
    // joined by ", "; empty when the desktop can start.
    static QString missing();

    WaylandDesktop();
    explicit WaylandDesktop(const Options& options);
    ~WaylandDesktop(); // stop()
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    // Starts the stack and returns once the compositor, XWayland, PipeWire, the portals and the
    // harness answer (every wait on a condition; the shell also left its overview for the desktop);
    // false with error() and the stack's log() when not. A shell that hangs at its start (seen once
    // here) is started again, once.
    bool start();
    // Ends every process of the stack: by the PIDs recorded at their start, newest first, then any
    // process whose environment names this desktop's runtime folder (what they started, the apps
    // and test windows run on it). True when none is left.
    bool stop();
    bool isRunning() const;
    const QString& error() const { return m_error; }
    // The stack's own output (compositor, portals, PipeWire), for a failure's message.
    QString log() const;

    // --- what a client needs ---------------------------------------------------------------------
    QString folder() const { return m_folder; }          // the bed's own folder (0755, owned by nobody)
    QString runtimeDir() const { return m_runtimeDir; }  // XDG_RUNTIME_DIR, 0700
    QString waylandDisplay() const { return m_wayland; } // a socket name in runtimeDir()
    QString x11Display() const { return m_x11Display; }  // XWayland's ":N"
    QString xauthority() const { return m_xauthority; }  // XWayland's cookie file, read by nobody
    QString busAddress() const { return m_busAddress; }  // the private session bus
    QSize screenSize() const { return m_options.size; }
    // The variables a client of this desktop has (listed at the top of this file).
    QMap<QString, QString> clientVariables() const;
    // `base` with clientVariables() over it, and GDK/Qt choices of a desktop session left to the program.
    QProcessEnvironment
    clientEnvironment(const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment()) const;
    // The process, once started, runs as the desktop's user (no supplementary groups) and ends with
    // the test process.
    static void runAsUser(QProcess& process);
    // Gives `path` and everything below it to the desktop's user, and lets that user pass through
    // every parent folder up to `through` (e.g. a test's QTemporaryDir, 0700 as made). True when done.
    static bool giveToUser(const QString& path, const QString& through = {});
    // A Secret Service (gnome-keyring, unlocked) on this desktop's bus, as a GNOME session has, for
    // apps that keep their credentials there; started once, ends with the desktop.
    bool startKeyring();

    // --- the harness's eyes: the monitor through mutter's own screen cast -------------------------
    // The newest picture of the monitor (RGB32, screenSize()); null when none came within the limit.
    // The compositor sends a picture only when something changed: a still screen's picture stays.
    QImage screenshot(int timeoutMs = 30000);
    // Waits until a picture of the monitor satisfies `condition` (each new picture is checked);
    // the last picture checked goes to `last`.
    bool waitForScreen(const std::function<bool(const QImage&)>& condition, int timeoutMs = 30000,
                       QImage* last = nullptr);
    // Saves the newest picture (PNG) for a failure's artifacts.
    bool saveScreenshot(const QString& path);

    // --- the harness's hands: mutter's remote desktop session (all coordinates on the monitor) ----
    bool movePointer(QPoint at);
    // Linux evdev button codes: 272 left, 273 right, 274 middle.
    bool pressButton(int button, bool down);
    bool click(QPoint at, int button = 272);
    // Drags with the button held (with Super held too when `moveWindow`: moves the window under `from`).
    bool drag(QPoint from, QPoint to, bool moveWindow = false);
    // X keysyms (XK_a = 0x61, XK_Return = 0xff0d); mutter adds Shift for capitals.
    bool key(uint32_t keysym, bool down);
    bool tapKey(uint32_t keysym);
    // Types Latin-1 text key by key (the focused window gets it).
    bool typeText(const QString& text);

    // --- the portal's dialog (shown by xdg-desktop-portal-gnome on this monitor) -------------------
    // Waits for the dialog, answers it as asked, checks each step on the screen and clicks again
    // when a click did not register (the first click into a freshly shown dialog sometimes does not),
    // and returns once the dialog is gone. False (with error()) when it never showed or would not
    // take the answer; a failed answer leaves the screen in the test's artifacts through
    // saveScreenshot. An open popup menu of another client takes every click: close it first.
    bool answerPortalDialog(const PortalDialogAnswer& answer = {}, int timeoutMs = 90000);
    // Whether the dialog shows on the newest picture.
    bool portalDialogShown();

    // --- test windows ----------------------------------------------------------------------------
    // A Wayland-native window (GTK 3, GDK_BACKEND=wayland, undecorated) of one colour (0xRRGGBB; keep
    // away from the dialog's greys and blue, and from each other's colours), moved to `rect`'s place
    // once shown; it records clicks and typed keys (see WaylandTestWindow). Given `turnsTo`, it turns
    // from one colour to the other on each press it receives (WaylandTestWindow::turns). Null when it
    // cannot be started; waitShown() says whether it showed where asked.
    std::unique_ptr<WaylandTestWindow> openWindow(const QRect& rect, uint32_t rgb, const QString& title = {},
                                                  std::optional<uint32_t> turnsTo = std::nullopt);

    // --- one desktop per suite ----------------------------------------------------------------------
    // Starts the suite's desktop (once); a failure shows in each test through suite().
    static void startSuite();
    static void startSuite(const Options& options);
    static void stopSuite();
    // The suite's running desktop; null when startSuite was not called, or the desktop did not start.
    static WaylandDesktop* suite();
    // Why the suite's desktop is not there (for ASSERT messages and skips).
    static QString suiteProblem();

private:
    bool startOnce();
    bool startProcess(const QString& name, const QString& program, const QStringList& arguments,
                      const QMap<QString, QString>& extra = {}, const QByteArray& input = {});
    bool waitFor(const char* what, const std::function<bool()>& ready);
    bool busHasName(const QString& name);
    QString compositorName() const;
    QString readX11Display() const;
    void sweepRuntimeProcesses();

    Options m_options;
    QString m_folder;
    QString m_runtimeDir;
    QString m_wayland;
    QString m_x11Display;
    QString m_xauthority;
    QString m_busAddress;
    QString m_error;
    struct Started {
        QString name;
        std::unique_ptr<QProcess> process;
    };
    std::vector<Started> m_processes; // in start order; stopped newest first
    std::unique_ptr<MutterHarness> m_harness;
    bool m_keyring = false;
    int m_windows = 0;
};

// A Wayland-native test window (see WaylandDesktop::openWindow); it ends with this object.
class WaylandTestWindow {
public:
    ~WaylandTestWindow();
    WaylandTestWindow(const WaylandTestWindow&) = delete;
    WaylandTestWindow& operator=(const WaylandTestWindow&) = delete;

    // Waits until the window shows on the monitor where it was asked (it is moved there, and
    // moved again when the compositor placed it elsewhere). False when it never did.
    bool waitShown(int timeoutMs = 60000);
    // Where it shows on the monitor, as the last picture found it (empty before waitShown).
    QRect frame() const { return m_frame; }
    uint32_t colour() const { return m_rgb; }
    // How many of its pixels show on the newest picture (exactly its colour).
    int visiblePixels();

    // Button presses it received, in window coordinates, oldest first.
    std::vector<QPoint> clicks() const;
    bool waitForClicks(size_t count, int timeoutMs = 30000) const;
    // The text of the keys it received (characters only; modifiers and other keys left out).
    QString typedText() const;
    bool waitForText(const QString& text, int timeoutMs = 30000) const;
    // When it turned colour on a press (opened with a second colour), oldest first: the monotonic
    // clock's nanoseconds as it took the press; after an odd number of turns it shows the second colour.
    std::vector<std::int64_t> turns() const;
    // Every line it recorded: "mapped", "focus in", "click X Y BUTTON", "key NAME CODEPOINT",
    // "turned RRGGBB NS".
    QStringList events() const;

    void close();

private:
    friend class WaylandDesktop;
    WaylandTestWindow(WaylandDesktop& desktop, const QRect& rect, uint32_t rgb, const QString& eventsFile);

    WaylandDesktop& m_desktop;
    QRect m_asked;
    QRect m_frame;
    uint32_t m_rgb;
    QString m_eventsFile;
    std::unique_ptr<QProcess> m_process;
};

// Tests on the suite's own desktop; tests skip when its packages are not installed, and fail
// when they are but it does not start.
class WaylandDesktopFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { WaylandDesktop::startSuite(); }
    static void TearDownTestSuite() { WaylandDesktop::stopSuite(); }
    void SetUp() override;
    static WaylandDesktop& desktop() { return *WaylandDesktop::suite(); }
};

} // namespace vornix::test
