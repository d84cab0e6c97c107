// A share's privacy under a busy desktop, on a private X server per run: the capture and its
// masking set up as a share sets them up (the privacy choices, a protected panel, the app mask, and
// the share's masking step in place before the capture starts), while windows that must stay out
// are on the screen from before the first frame, then move, raise, map and unmap every few
// milliseconds, then get their marks late. Every pixel of every frame that would be sent is looked
// at, from the first.
//
// One table: no window manager, a reparenting window manager, a compositing manager (simple and
// with shadows) and both together; each with a consumer as slow as an encoder under load, and
// with one that takes frames as they come.
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/WindowIdentity.h"
#include "Platform/x11/X11Errors.h"
#include "VornixCore/account/SharePrivacy.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/capture/mask/AppMask.h"
#include "VornixCore/capture/mask/MaskPreferences.h"
#include "VornixCore/capture/mask/ShareFrameMasker.h"
#include "VornixCore/session/ShareMaskLink.h"
#include "support/FramePixels.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/TestUtil.h"
#include "support/XvfbFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

using namespace vornix::capture;
using vornix::test::waitUntil;
using vornix::test::XTestWindow;
using vornix::test::XvfbServer;

namespace {

const QString kOwnApp = QStringLiteral("com.vornix.app");
const QString kChat = QStringLiteral("org.example.Chat");
// Hidden by its desktop-file id; its windows say "CourierMessenger", its desktop file
// "StartupWMClass=couriermessenger".
const QString kCourier = QStringLiteral("courier-messenger");
constexpr long kChatPid = 424242; // the hidden application's process, as its windows say

// Colours nothing else on the screen has: one per window that must stay out.
struct Secret {
    const char* what;
    uint32_t rgb;
};
enum SecretIndex {
    viewerWindow,
    protectedPanel,
    hiddenApplication,
    notificationBanner,
    caseDifferentStartupClass,
    popupOfItsParent,
    popupOfItsProcess,
    dialogWithItsOwnClass,
    embeddedHiddenWindow,
    lateHiddenClass,
    lateNeverCaptured,
    lateNotification,
    lateProcess,
    secretCount
};
constexpr std::array<Secret, secretCount> kSecrets{{
    {"never-captured window", 0xFF00FF},
    {"protected panel", 0x00FFFF},
    {"hidden application", 0xFF8000},
    {"notification banner", 0x8000FF},
    {"application whose StartupWMClass differs in case", 0xFF0080},
    {"class-less popup of a hidden window", 0x00FF80},
    {"class-less popup of a hidden application's process", 0x80FF00},
    {"hidden application's transient dialog with a class of its own", 0xC04000},
    {"hidden application's window embedded into another application's window", 0x4000C0},
    {"window given a hidden application's WM_CLASS late", 0x0080FF},
    {"window marked never-captured late", 0xFFFF80},
    {"window typed a notification late", 0x80FFFF},
    {"class-less window given a hidden process's id late", 0xFF80FF},
}};
constexpr uint32_t kEditor = 0x10C020;
constexpr uint32_t kTicker = 0x303030;
constexpr uint32_t kTickerAlt = 0x505050;
constexpr uint32_t kCallCard = 0xE0E020;
constexpr uint32_t kTrayHost = 0xA0A0A0; // a panel another application's window is embedded into

// Interleaves the window storm with the frames by events, not by time. With a slow consumer a
// frame goes out only after the windows changed a few more times since it was taken (as an encoder
// under load), and the storm goes on only as frames come, so every frame races window changes
// however fast or busy the machine is. Without one, frames go out as they come and the storm only
// waits for the next frame every few steps. Each wait has a generous limit so a stalled side cannot
// hang the run.
class Pace {
public:
    static constexpr int stepsPerFrame = 4;
    static constexpr auto limit = std::chrono::seconds(10);

    explicit Pace(bool slowConsumer) : m_slow(slowConsumer) {}

    void start()
    {
        std::lock_guard guard(m_lock);
        m_running = true;
    }
    void end()
    {
        std::lock_guard guard(m_lock);
        m_running = false;
        m_cv.notify_all();
    }
    void frameArrived()
    {
        std::unique_lock guard(m_lock);
        ++m_frames;
        m_cv.notify_all();
        if (!m_running || !m_slow) {
            return;
        }
        const int until = m_steps + stepsPerFrame;
        m_cv.wait_for(guard, limit, [&] { return m_steps >= until || !m_running; });
    }
    // The storm waits for a frame it has not yet raced.
    void awaitFrame()
    {
        std::unique_lock guard(m_lock);
        m_cv.wait_for(guard, limit, [&] { return m_frames > m_racedFrames || !m_running; });
        m_racedFrames = m_frames;
    }
    void stepMade()
    {
        std::lock_guard guard(m_lock);
        ++m_steps;
        m_cv.notify_all();
    }

private:
    const bool m_slow;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_running = false;
    int m_frames = 0;
    int m_racedFrames = 0;
    int m_steps = 0;
};

// The frame path of the share from its first frame: every frame the capture hands over goes
// through the share's masking step, which exists before the capture starts; what it gives is sent
// and every pixel of a secret colour in it counted. A window whose mark comes late counts from the
// second frame after its mark reached the server (one frame may have been taken before).
class Sender : public ScreenCaptureDelegate {
public:
    Sender(vornix::session::ShareMaskLink& link, Pace& pace) : m_link(link), m_pace(pace)
    {
        for (int i = 0; i < secretCount; ++i) {
            m_countFrom[i] = i >= lateHiddenClass ? INT_MAX : 0;
        }
    }

    void screenCaptureDidCaptureFrame(ScreenCaptureManager&, const CapturedFrame& frame, int64_t) override
    {
        const int index = ++m_received;
        {
            std::lock_guard<std::mutex> guard(m_frameLock);
        }
        m_frameArrived.notify_all();
        m_pace.frameArrived();
        const auto out = m_link.frameToSend(frame, {});
        std::lock_guard<std::mutex> guard(lock);
        if (!out) {
            ++dropped;
            return;
        }
        ++sent;
        last = *out;
        bool leakedHere = false;
        for (int y = 0; y < out->height(); ++y) {
            const auto* row =
                reinterpret_cast<const uint32_t*>(out->constData() + static_cast<size_t>(y) * out->stride());
            for (int x = 0; x < out->width(); ++x) {
                const uint32_t rgb = row[x] & 0xFFFFFFu;
                for (int i = 0; i < secretCount; ++i) {
                    if (rgb == kSecrets[i].rgb && index >= m_countFrom[i].load()) {
                        ++leakedPixels[i];
                        leakedHere = true;
                    }
                }
            }
        }
        if (leakedHere) {
            ++leakingFrames;
            firstLeakingFrame = firstLeakingFrame == 0 ? index : firstLeakingFrame;
        }
    }

    int received() const { return m_received.load(); }
    // Returns once a picture after the `seen`th has been taken, or `stop` is set: what changes the
    // screen is paced by the capture, not by the clock.
    void waitForFrameAfter(int seen, const std::atomic<bool>& stop)
    {
        std::unique_lock<std::mutex> guard(m_frameLock);
        while (m_received.load() <= seen && !stop.load()) {
            m_frameArrived.wait_for(guard, std::chrono::milliseconds(100)); // re-checks `stop`
        }
    }
    // The mark of `secret` reached the server: frames from the second after this one count.
    void marked(int secret) { m_countFrom[secret] = m_received.load() + 2; }

    std::mutex lock;
    int sent = 0;
    int dropped = 0;
    int leakingFrames = 0;
    int firstLeakingFrame = 0;
    CapturedFrame last;
    std::array<long, secretCount> leakedPixels{};

private:
    vornix::session::ShareMaskLink& m_link;
    Pace& m_pace;
    std::atomic<int> m_received{0};
    std::mutex m_frameLock; // only for waiting on m_frameArrived
    std::condition_variable m_frameArrived;
    std::array<std::atomic<int>, secretCount> m_countFrom{};
};

// A helper program on the run's display (the window manager, the compositor), ended with the run.
class Helper {
public:
    Helper(const QString& display, const QString& program, const QStringList& arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        m_process.setProcessEnvironment(env);
        m_process.setProgram(QStandardPaths::findExecutable(program));
        m_process.setArguments(arguments);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start();
        m_started = m_process.waitForStarted(10000);
    }
    ~Helper()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(10000);
            }
        }
    }
    bool started() const { return m_started; }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    bool m_started = false;
};

// What a run's desktop is made of.
struct Desktop {
    const char* name;
    bool windowManager;
    QStringList compositor; // xcompmgr's arguments; none: no compositing manager
};

struct RunCase {
    Desktop desktop;
    bool slowConsumer;
};

std::string runName(const ::testing::TestParamInfo<RunCase>& info)
{
    return std::string(info.param.desktop.name) + (info.param.slowConsumer ? "_SlowConsumer" : "_EagerConsumer");
}

// Whether the display has a window manager and a compositing manager in place, as they announce.
bool announced(const QString& display, bool windowManager, bool compositor)
{
    Display* dpy = static_cast<Display*>(vornix::platform::x11::openDisplay(display.toLocal8Bit()));
    if (dpy == nullptr) {
        return false;
    }
    bool ok = true;
    if (windowManager) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
        ok = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                &after, &data)
                 == Success
             && count == 1;
        if (data != nullptr) {
            XFree(data);
        }
    }
    if (compositor) {
        ok = ok && XGetSelectionOwner(dpy, XInternAtom(dpy, "_NET_WM_CM_S0", False)) != None;
    }
    XCloseDisplay(dpy);
    return ok;
}

class PrivacyRunX11Test : public ::testing::TestWithParam<RunCase> {
protected:
    static void SetUpTestSuite()
    {
        // The installed applications: one whose StartupWMClass differs from its windows' class in
        // case only.
        s_data = new QTemporaryDir();
        QDir().mkpath(s_data->path() + "/applications");
        QFile entry(s_data->path() + "/applications/courier-messenger.desktop");
        if (entry.open(QIODevice::WriteOnly)) {
            entry.write("[Desktop Entry]\nType=Application\nName=Courier\nExec=courier\n"
                        "StartupWMClass=couriermessenger\n");
        }
        entry.close();
        s_previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", s_data->path().toLocal8Bit());
    }
    static void TearDownTestSuite()
    {
        qputenv("XDG_DATA_HOME", s_previousDataHome);
        delete s_data;
        s_data = nullptr;
    }

    void SetUp() override
    {
        if (!XvfbServer::installed()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        const Desktop& desktop = GetParam().desktop;
        if (desktop.windowManager && QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
            FAIL() << "openbox is not installed (scripts/bootstrap installs it)";
        }
        if (!desktop.compositor.isEmpty() && QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty()) {
            FAIL() << "xcompmgr is not installed (scripts/bootstrap installs it)";
        }
        m_server = std::make_unique<XvfbServer>();
        ASSERT_TRUE(m_server->isRunning()) << m_server->error().toStdString();
        m_previousDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", display().toLocal8Bit());
        ASSERT_EQ(m_server->run("xsetroot", {"-solid", "#2040A0"}), 0);
        if (desktop.windowManager) {
            m_windowManager = std::make_unique<Helper>(display(), QStringLiteral("openbox"),
                                                       QStringList{QStringLiteral("--sm-disable")});
            ASSERT_TRUE(m_windowManager->started());
        }
        if (!desktop.compositor.isEmpty()) {
            m_compositor = std::make_unique<Helper>(display(), QStringLiteral("xcompmgr"), desktop.compositor);
            ASSERT_TRUE(m_compositor->started());
        }
        ASSERT_TRUE(waitUntil(
            [&] { return announced(display(), desktop.windowManager, !desktop.compositor.isEmpty()); }, 30000))
            << "the desktop's managers did not announce themselves";
        // The desktop files are read again within seconds of a change of the folders.
        ASSERT_TRUE(waitUntil(
            [] {
                vornix::platform::WindowIdentityHints hints;
                hints.wmClass = QStringLiteral("CourierMessenger");
                return vornix::platform::resolveApplicationId(hints) == kCourier;
            },
            30000));
    }
    void TearDown() override
    {
        m_compositor.reset();
        m_windowManager.reset();
        m_server.reset();
        qputenv("DISPLAY", m_previousDisplay);
    }

    const QString& display() const { return m_server->displayName(); }

    vornix::platform::LogCapture logs;
    std::unique_ptr<XvfbServer> m_server;
    std::unique_ptr<Helper> m_windowManager;
    std::unique_ptr<Helper> m_compositor;
    QByteArray m_previousDisplay;
    static QTemporaryDir* s_data;
    static QByteArray s_previousDataHome;
};

QTemporaryDir* PrivacyRunX11Test::s_data = nullptr;
QByteArray PrivacyRunX11Test::s_previousDataHome;

} // namespace

TEST_P(PrivacyRunX11Test, NothingThatMustStayOutIsSentFromTheFirstFrameOnWhileWindowsChangeAndGetMarksLate)
{
    const RunCase& run = GetParam();
    const QString suite = QStringLiteral("test.privacyrun.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    vornix::platform::UserDefaults defaults(suite);
    defaults.setBool(vornix::account::kHideNotificationsKey, true);
    vornix::platform::NotificationCenter center;
    AppMask::Sources sources = AppMask::systemSources();
    sources.installedApps = [] { return std::vector<InstalledApp>{}; };
    MaskPreferences(defaults).store({{kChat, true}, {kCourier, true}});
    AppMask mask(defaults, vornix::platform::Clock::system(), sources, center);

    // On the screen before the share starts: an editor, our own viewer of a peer's screen (never
    // captured), a card of ours that stays in, a consent card (protected), a hidden application
    // with two class-less popups (one names its parent, one only its process), an application
    // hidden by a StartupWMClass of another case, and a notification banner.
    XTestWindow editor(display(), QRect(100, 100, 900, 700), kEditor, {QStringLiteral("org.example.Editor")});
    XTestWindow viewer(display(), QRect(300, 200, 500, 350), kSecrets[viewerWindow].rgb, {kOwnApp, false, false, true});
    XTestWindow callCard(display(), QRect(1500, 800, 300, 200), kCallCard, {kOwnApp});
    XTestWindow panel(display(), QRect(700, 300, 420, 180), kSecrets[protectedPanel].rgb, {kOwnApp});
    XTestWindow chat(display(), QRect(900, 500, 600, 400), kSecrets[hiddenApplication].rgb,
                     {.wmClass = kChat, .pid = kChatPid});
    XTestWindow chatPopup(display(), QRect(950, 550, 200, 150), kSecrets[popupOfItsParent].rgb,
                          {.overrideRedirect = true, .transientFor = chat.id()});
    XTestWindow chatTip(display(), QRect(1200, 450, 180, 60), kSecrets[popupOfItsProcess].rgb,
                        {.overrideRedirect = true, .pid = kChatPid});
    XTestWindow courier(display(), QRect(200, 700, 400, 250), kSecrets[caseDifferentStartupClass].rgb,
                        {QStringLiteral("CourierMessenger")});
    XTestWindow banner(display(), QRect(1500, 40, 380, 110), kSecrets[notificationBanner].rgb, {QString(), true, true});
    // A dialog of the hidden application that names a class of its own, and a window of the hidden
    // application embedded into a visible application's panel (as a tray icon is).
    XTestWindow chatDialog(display(), QRect(1000, 300, 300, 200), kSecrets[dialogWithItsOwnClass].rgb,
                           {.wmClass = QStringLiteral("org.example.ChatDialog"), .transientFor = chat.id()});
    XTestWindow trayHost(display(), QRect(20, 620, 300, 120), kTrayHost, {QStringLiteral("org.example.Panel")});
    XTestWindow trayIcon(display(), QRect(10, 10, 60, 60), kSecrets[embeddedHiddenWindow].rgb,
                         {.wmClass = kChat, .embedInto = trayHost.id()});

    // As the session makes its share: the masking step first, then the capture with the privacy
    // choices and the protected panels, then the share's masking joined to it.
    vornix::session::ShareMaskLink link(mask, std::make_unique<ShareFrameMasker>(display()));
    Pace pace(run.slowConsumer);
    Sender sender(link, pace);
    ScreenCaptureManager manager(display()); // goes first: no frame reaches a sender that is gone
    manager.setDelegate(&sender);
    manager.setOwnBundleID(kOwnApp);
    manager.setExcludedBundleIDs(vornix::account::shareExcludedBundleIDs(defaults));
    manager.setProtectedWindowIDs({panel.id()});
    ASSERT_TRUE(manager.startCapture(std::nullopt, 30, 0).ok());
    link.captureStarted(&manager);
    // The mask's hidden applications join what the privacy choices left out; they replace nothing.
    EXPECT_TRUE(waitUntil([&] { return manager.excludedBundleIDs().count(kCourier) != 0; }));
    EXPECT_TRUE(manager.excludedBundleIDs().count(kChat));
    EXPECT_TRUE(manager.excludedBundleIDs().count(kNotificationCenterBundleID));
    // The count is of what the capture leaves out (the privacy choices, the banners and the hidden
    // application), not of the mask's hidden applications alone.
    const std::size_t excluded = manager.excludedBundleIDs().size();
    ASSERT_GT(excluded, mask.hiddenBundleIDs().size());
    const QString counted = QStringLiteral("[E2E] maskSyncRequested count=%1").arg(excluded);
    const QStringList lines = logs.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.endsWith(counted); }))
        << counted.toStdString() << "\n"
        << logs.dump().toStdString();

    // Windows that must stay out jump about, raise, vanish and come back every few milliseconds.
    std::atomic<bool> done{false};
    std::atomic<int> steps{0};
    std::thread storm([&] {
        std::mt19937 random(47);
        std::uniform_int_distribution<int> px(0, 1500), py(0, 800), pick(0, 9);
        XTestWindow* movers[] = {&viewer,    &panel,   &chat,       &banner,  &courier,
                                 &chatPopup, &chatTip, &chatDialog, &trayHost};
        XTestWindow* blinkers[] = {&chat, &banner, &courier, &chatPopup};
        std::array<bool, 4> mapped{true, true, true, true};
        std::unique_ptr<XTestWindow> newChat, newBanner, newPopup;
        pace.start();
        // About four seconds of frames on an idle machine; as many frames on a busy one.
        constexpr int rounds = 120;
        for (int step = 0; step < rounds * Pace::stepsPerFrame; ++step) {
            if (step % Pace::stepsPerFrame == 0) {
                pace.awaitFrame();
            }
            for (XTestWindow* w : movers) {
                w->move(px(random), py(random));
                w->raise();
            }
            switch (const int p = pick(random); p) {
            case 0:
            case 1:
            case 2:
            case 3: {
                XTestWindow* w = blinkers[p];
                if (mapped[p]) {
                    w->unmap();
                } else {
                    w->map();
                }
                mapped[p] = !mapped[p];
                break;
            }
            case 4: editor.raise(); break;
            case 5:
                // New windows (new ids) of the hidden application, a new banner and a new popup.
                newChat = std::make_unique<XTestWindow>(display(), QRect(px(random), py(random), 300, 200),
                                                        kSecrets[hiddenApplication].rgb,
                                                        XTestWindow::Options{.wmClass = kChat, .pid = kChatPid});
                newBanner = std::make_unique<XTestWindow>(display(), QRect(px(random), py(random), 300, 90),
                                                          kSecrets[notificationBanner].rgb,
                                                          XTestWindow::Options{QString(), true, true});
                newPopup = std::make_unique<XTestWindow>(
                    display(), QRect(px(random), py(random), 160, 120), kSecrets[popupOfItsParent].rgb,
                    XTestWindow::Options{.overrideRedirect = true, .transientFor = newChat->id()});
                break;
            default: break;
            }
            ++steps;
            pace.stepMade();
        }
        pace.end();
        newPopup.reset();
        newChat.reset();
        newBanner.reset();
        // Settled: everything that must stay out lies over the editor or in the open.
        for (size_t i = 0; i < mapped.size(); ++i) {
            if (!mapped[i]) {
                blinkers[i]->map();
            }
        }
        viewer.move(0, 0);
        panel.move(0, 400);
        chat.move(1100, 100);
        chatPopup.move(1150, 150);
        chatTip.move(1300, 600);
        courier.move(500, 500);
        banner.move(1000, 900);
        chatDialog.move(1200, 700);
        trayHost.move(20, 620);
        for (XTestWindow* w : movers) {
            w->raise();
        }
        done = true;
    });
    // The capture delivers frames while the storm runs, as fast as the machine allows: the run
    // fails only when the storm stops making steps, not when a busy machine makes it slow.
    bool stormEnded = false;
    for (bool moving = true; moving && !stormEnded;) {
        const int before = steps.load();
        moving = waitUntil([&] { return done.load() || steps.load() != before; }, 30000);
        stormEnded = done.load();
    }
    storm.join();
    ASSERT_TRUE(stormEnded) << "the storm stalled after " << steps.load() << " steps";

    // Windows that get their mark after they are mapped, as toolkits often set them: each shows
    // as an ordinary window until its mark, and must be out of every frame from one frame after.
    // They lie along the bottom, clear of the places looked at in the last picture.
    XTestWindow lateClass(display(), QRect(20, 820, 220, 160), kSecrets[lateHiddenClass].rgb,
                          {QStringLiteral("org.example.Plain")});
    XTestWindow lateNever(display(), QRect(260, 820, 220, 160), kSecrets[lateNeverCaptured].rgb,
                          {QStringLiteral("org.example.Plain")});
    XTestWindow lateBanner(display(), QRect(500, 820, 220, 160), kSecrets[lateNotification].rgb,
                           {.overrideRedirect = true});
    XTestWindow lateProcessWindow(display(), QRect(740, 820, 220, 160), kSecrets[lateProcess].rgb,
                                  {.overrideRedirect = true});
    // Frames come from damage: a small window of no application, above everything, changes
    // colour while the marks come.
    XTestWindow ticker(display(), QRect(1860, 1020, 40, 40), kTicker, {.overrideRedirect = true});
    const auto framesPass = [&](int count) {
        const int until = sender.received() + count;
        uint32_t colour = kTickerAlt;
        return waitUntil(
            [&] {
                ticker.fill(colour);
                colour = colour == kTickerAlt ? kTicker : kTickerAlt;
                return sender.received() >= until;
            },
            30000);
    };
    ASSERT_TRUE(framesPass(3)); // the late windows show, unmarked
    lateClass.setClass(kChat);
    sender.marked(lateHiddenClass);
    ASSERT_TRUE(framesPass(4));
    lateNever.markNeverCaptured();
    sender.marked(lateNeverCaptured);
    ASSERT_TRUE(framesPass(4));
    lateBanner.markNotification();
    sender.marked(lateNotification);
    ASSERT_TRUE(framesPass(4));
    lateProcessWindow.setPid(kChatPid);
    sender.marked(lateProcess);
    ASSERT_TRUE(framesPass(4));
    ASSERT_TRUE(framesPass(3));

    // A flurry of short-lived windows of the hidden application (tens a second, each living a
    // few of those steps), with dialogs of a class of their own and class-less popups:
    // every window vanishes soon after it came, while the window list is read. The capture goes
    // on, every filter install asked for meanwhile succeeds, and pictures keep coming.
    std::atomic<bool> flurryEnd{false};
    std::atomic<int> flurryWindows{0};
    std::thread flurry([&] {
        std::mt19937 random(11);
        std::uniform_int_distribution<int> px(0, 1500), py(0, 650);
        std::deque<std::unique_ptr<XTestWindow>> living;
        while (!flurryEnd.load()) {
            const int kind = flurryWindows.load() % 3;
            const QRect place(px(random), py(random), 160, 120);
            if (kind == 0 || living.empty()) {
                living.push_back(
                    std::make_unique<XTestWindow>(display(), place, kSecrets[hiddenApplication].rgb,
                                                  XTestWindow::Options{.wmClass = kChat, .pid = kChatPid}));
            } else if (kind == 1) {
                living.push_back(std::make_unique<XTestWindow>(
                    display(), place, kSecrets[dialogWithItsOwnClass].rgb,
                    XTestWindow::Options{.wmClass = QStringLiteral("org.example.ChatDialog"),
                                         .transientFor = living.back()->id()}));
            } else {
                living.push_back(std::make_unique<XTestWindow>(
                    display(), place, kSecrets[popupOfItsParent].rgb,
                    XTestWindow::Options{.overrideRedirect = true, .transientFor = living.back()->id()}));
            }
            ++flurryWindows;
            if (living.size() > 3) {
                living.pop_front();
            }
            // One window a picture: each lives through a few pictures of the capture.
            sender.waitForFrameAfter(sender.received(), flurryEnd);
        }
    });
    // Ends the flurry however the steps below end.
    const std::shared_ptr<void> flurryJoin(nullptr, [&](void*) {
        flurryEnd = true;
        if (flurry.joinable()) {
            flurry.join();
        }
    });
    int installsAsked = 0;
    std::atomic<int> installed{0}, notInstalled{0};
    const int sentBefore = [&] {
        std::lock_guard<std::mutex> guard(sender.lock);
        return sender.sent;
    }();
    for (int round = 0; round < 10; ++round) {
        ++installsAsked;
        manager.applyFilter([&](const CaptureFilterInstall& r) {
            ++(r.kind == CaptureFilterInstall::Kind::installed ? installed : notInstalled);
        });
        ASSERT_TRUE(framesPass(6));
        ASSERT_TRUE(waitUntil([&] { return installed + notInstalled == installsAsked; }, 30000));
    }
    flurryEnd = true;
    flurry.join();
    EXPECT_GT(flurryWindows.load(), 50) << "too few windows came and went to tell anything";
    EXPECT_EQ(installed.load(), installsAsked) << logs.dump().toStdString();
    {
        std::lock_guard<std::mutex> guard(sender.lock);
        EXPECT_GE(sender.sent - sentBefore, 30) << "pictures stopped during the flurry";
    }
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("could not be read"))) << line.toStdString();
    }

    link.captureStopped();
    manager.stopCapture();
    manager.detachDelegate();

    std::lock_guard<std::mutex> guard(sender.lock);
    if (!run.desktop.windowManager) {
        // What may be seen still is: the editor behind the viewer and the panel, and our call card.
        // (A window manager places and decorates windows its own way.)
        EXPECT_EQ(vornix::test::pixelAt(sender.last, 300, 200), 0xFF000000u | kEditor);
        EXPECT_EQ(vornix::test::pixelAt(sender.last, 200, 500), 0xFF000000u | kEditor);
        EXPECT_EQ(vornix::test::pixelAt(sender.last, 1650, 900), 0xFF000000u | kCallCard);
    }
    EXPECT_GT(steps.load(), 100);
    EXPECT_GT(sender.sent, 20) << "too few frames were sent to tell anything";
    for (int i = 0; i < secretCount; ++i) {
        EXPECT_EQ(sender.leakedPixels[i], 0) << kSecrets[i].what;
    }
    EXPECT_EQ(sender.leakingFrames, 0) << "of " << sender.sent << " frames sent (" << sender.dropped
                                       << " dropped), the first at frame " << sender.firstLeakingFrame;
    std::cout << "[privacy run] " << runName({run, 0}) << " steps=" << steps.load() << " sent=" << sender.sent
              << " dropped=" << sender.dropped << " leakingFrames=" << sender.leakingFrames
              << " leakedPixels=" << std::accumulate(sender.leakedPixels.begin(), sender.leakedPixels.end(), 0L)
              << "\n";
}

INSTANTIATE_TEST_SUITE_P(Desktops, PrivacyRunX11Test,
                         ::testing::Values(RunCase{{"NoWindowManager", false, {}}, true},
                                           RunCase{{"NoWindowManager", false, {}}, false},
                                           RunCase{{"Openbox", true, {}}, true}, RunCase{{"Openbox", true, {}}, false},
                                           RunCase{{"XcompmgrSimple", false, {"-n"}}, true},
                                           RunCase{{"XcompmgrSimple", false, {"-n"}}, false},
                                           RunCase{{"XcompmgrShadows", false, {"-c"}}, true},
                                           RunCase{{"OpenboxXcompmgr", true, {"-n"}}, true},
                                           RunCase{{"OpenboxXcompmgr", true, {"-n"}}, false}),
                         runName);
