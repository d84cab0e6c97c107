// Screen capture against a real X server (Xvfb started by the tests).
#include "Platform/MainQueue.h"
#include "Platform/x11/X11ScreenGrabber.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "support/FramePixels.h"
#include "support/LogCheck.h"

#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"
#include "support/XvfbFixture.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

using namespace vornix::capture;
using vornix::test::logged;
using vornix::test::waitUntil;
using vornix::test::XTestWindow;
using vornix::test::XvfbServer;

namespace {

constexpr uint32_t kBackground = 0x2040A0; // xsetroot colour
constexpr uint32_t kGreen = 0x10C020;
constexpr uint32_t kRed = 0xE01010;
constexpr uint32_t kYellow = 0xE0E020;
constexpr uint32_t kPurple = 0x8020A0;
const QString kOwnApp = QStringLiteral("com.vornix.app");

uint32_t opaque(uint32_t rgb)
{
    return 0xFF000000u | rgb;
}

// Collects what the manager hands over.
class Recorder : public ScreenCaptureDelegate {
public:
    void screenCaptureDidCaptureFrame(ScreenCaptureManager&, const CapturedFrame& frame, int64_t ts) override
    {
        std::lock_guard<std::mutex> guard(lock);
        frames.push_back(frame);
        stamps.push_back(ts);
        if (frames.size() > 8) { // keep memory small; counts stay exact
            frames.erase(frames.begin());
        }
        ++count;
    }
    void screenCaptureDidStop(ScreenCaptureManager&) override { ++stops; }

    int frameCount() const { return count.load(); }
    CapturedFrame last()
    {
        std::lock_guard<std::mutex> guard(lock);
        return frames.empty() ? CapturedFrame{} : frames.back();
    }
    std::vector<int64_t> timestamps()
    {
        std::lock_guard<std::mutex> guard(lock);
        return stamps;
    }
    // Waits for a frame that arrived after this call.
    CapturedFrame fresh(int timeoutMs = 5000)
    {
        const int start = frameCount();
        if (!waitUntil([&] { return frameCount() > start + 1; }, timeoutMs)) {
            return {};
        }
        return last();
    }

    std::mutex lock;
    std::vector<CapturedFrame> frames;
    std::vector<int64_t> stamps;
    std::atomic<int> count{0};
    std::atomic<int> stops{0};
};

// The session event sink the capture records into.
class EventLog : public vornix::events::SessionEventSink {
public:
    void beginSession(const QString&, const QString&, const QString&, const std::optional<QString>&,
                      const std::optional<QString>&, const std::optional<QString>&) override
    {
    }
    void log(vornix::events::SessionEventKind event) override { log(std::move(event), std::nullopt); }
    void log(vornix::events::SessionEventKind event, const std::optional<QString>& peerId) override
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_FALSE(peerId.has_value());
        if (const auto* c = event.get<vornix::events::kinds::CaptureConfig>()) {
            configs.push_back(c->nativeResolution + " " + c->captureResolution + " " + c->pixelFormat + " "
                              + c->colorSpace + " " + QString::number(c->fps));
        } else if (const auto* e = event.get<vornix::events::kinds::CaptureError>()) {
            errors.push_back(e->message);
        }
    }
    std::mutex lock;
    QStringList configs;
    QStringList errors;
};

// Runs an install and waits (spinning the main loop) for its outcome.
CaptureFilterInstall applyFilterAndWait(ScreenCaptureManager& manager)
{
    std::optional<CaptureFilterInstall> result;
    manager.applyFilter([&](const CaptureFilterInstall& r) { result = r; });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 10000));
    return result.value_or(CaptureFilterInstall::noCapture());
}

// Stops the capture (waiting for the capture queue), then lets everything posted to the main
// thread before that run: a barrier after which no earlier report is still on its way.
void settle(ScreenCaptureManager& manager)
{
    manager.stopCapture();
    bool reached = false;
    vornix::platform::MainQueue::async([&] { reached = true; });
    ASSERT_TRUE(waitUntil([&] { return reached; }));
}

// Whether any pixel of the frame has this colour (sampled every 4 pixels).
bool frameHasColour(const CapturedFrame& frame, uint32_t rgb)
{
    for (int y = 0; y < frame.height(); y += 4) {
        for (int x = 0; x < frame.width(); x += 4) {
            if (vornix::test::pixelAt(frame, x, y) == opaque(rgb)) {
                return true;
            }
        }
    }
    return false;
}

class CaptureX11Test : public vornix::test::XvfbFixture {
protected:
    void SetUp() override
    {
        XvfbFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(server().run("xsetroot", {"-solid", "#2040A0"}), 0);
        manager = std::make_unique<ScreenCaptureManager>(display());
        manager->setDelegate(&recorder);
        manager->setEventSink(events);
        manager->setOwnBundleID(kOwnApp);
    }
    void TearDown() override
    {
        if (manager) {
            manager->stopCapture();
            manager->detachDelegate();
            manager.reset();
        }
    }

    // The capture running with the chat application's windows left out.
    void shareWithTheChatHidden()
    {
        ASSERT_TRUE(manager->startCapture(std::nullopt, 30, 0).ok());
        manager->setExcludedBundleIDs({QStringLiteral("org.example.Chat")});
        ASSERT_EQ(applyFilterAndWait(*manager).kind, CaptureFilterInstall::Kind::installed);
    }

    vornix::platform::LogCapture logs;         // this test's own lines
    vornix::platform::ManualClock manualClock; // for the tests that hold the capture's time
    Recorder recorder;
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    std::unique_ptr<ScreenCaptureManager> manager;
};

} // namespace

TEST_F(CaptureX11Test, CapturesTheWholeScreenAtItsSizeWithOpaquePixels)
{
    std::optional<CaptureError> error;
    const auto displays = ScreenCaptureManager::availableDisplays(display(), &error);
    ASSERT_FALSE(error.has_value());
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].width, 1920);
    EXPECT_EQ(displays[0].height, 1080);
    EXPECT_EQ(displays[0].frame, QRect(0, 0, 1920, 1080));

    XTestWindow window(display(), QRect(100, 200, 300, 150), kGreen);
    ASSERT_TRUE(manager->startCapture(std::nullopt, 30, 0).ok());
    const CapturedFrame frame = recorder.fresh();
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame.width(), 1920);
    EXPECT_EQ(frame.height(), 1080);
    EXPECT_EQ(frame.pixelFormat(), PixelFormat::BGRA);
    EXPECT_EQ(vornix::test::pixelAt(frame, 10, 10), opaque(kBackground));
    EXPECT_EQ(vornix::test::pixelAt(frame, 250, 275), opaque(kGreen));
    EXPECT_EQ(vornix::test::pixelAt(frame, 1919, 1079), opaque(kBackground));

    const auto info = manager->capturedDisplay();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->pixelWidth, 1920);
    EXPECT_EQ(info->rootFrame, QRect(0, 0, 1920, 1080));
    {
        std::lock_guard<std::mutex> guard(events->lock);
        ASSERT_EQ(events->configs.size(), 1);
        EXPECT_EQ(events->configs[0], "1920x1080 1920x1080 BGRA sRGB 30");
    }
    EXPECT_TRUE(logged(logs, "[E2E] realCaptureStarted 1920x1080"));
    manager->stopCapture();
    EXPECT_TRUE(logged(logs, "[E2E] captureStopped"));
}

// A picture goes to the encoders where the server put it, in shared memory: while anything still
// holds it (an encoder reading it, the repeat of a still screen), the next pictures go elsewhere
// and it keeps showing what it showed.
TEST_F(CaptureX11Test, APictureStillHeldIsNeverWhereTheNextPicturesGo)
{
    XTestWindow window(display(), QRect(100, 200, 300, 150), kGreen);
    ASSERT_TRUE(manager->startCapture(std::nullopt, 30, 0).ok());
    CapturedFrame held;
    ASSERT_TRUE(waitUntil([&] {
        held = recorder.fresh(1000);
        return vornix::test::pixelAt(held, 250, 275) == opaque(kGreen);
    }));
    const std::vector<uint8_t> asTaken(held.constData(), held.constData() + held.byteSize());
    EXPECT_FALSE(held.packedStorage()); // the server's memory itself, not a copy

    for (const uint32_t colour : {kRed, kYellow, kPurple, kGreen, kRed}) {
        window.fill(colour);
        window.sync();
        CapturedFrame later;
        ASSERT_TRUE(waitUntil([&] {
            later = recorder.fresh(1000);
            return vornix::test::pixelAt(later, 250, 275) == opaque(colour);
        }));
        EXPECT_NE(later.constData(), held.constData());
    }
    EXPECT_EQ(vornix::test::pixelAt(held, 250, 275), opaque(kGreen));
    EXPECT_TRUE(std::equal(asTaken.begin(), asTaken.end(), held.constData()));
    manager->stopCapture();
}

TEST_F(CaptureX11Test, FirstMonitorIsMainWhenNoneIsMarkedPrimary)
{
    // Xvfb, like many sessions, marks no output primary.
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "three monitors" : "one monitor");
        if (split) {
            ASSERT_EQ(server().run("xrandr", {"--setmonitor", "LEFT", "960/254x1080/286+0+0", "none"}), 0);
            ASSERT_EQ(server().run("xrandr", {"--setmonitor", "RIGHT", "960/254x1080/286+960+0", "none"}), 0);
        }
        const auto displays = ScreenCaptureManager::availableDisplays(display());
        ASSERT_EQ(displays.size(), split ? 3u : 1u);
        EXPECT_TRUE(displays[0].isMain);
        EXPECT_EQ(std::count_if(displays.begin(), displays.end(), [](const DisplayInfo& d) { return d.isMain; }), 1);
    }
    server().run("xrandr", {"--delmonitor", "LEFT"});
    server().run("xrandr", {"--delmonitor", "RIGHT"});
}

TEST_F(CaptureX11Test, UnknownDisplayIsRefusedWithTheListOfDisplays)
{
    const auto displays = ScreenCaptureManager::availableDisplays(display());
    ASSERT_FALSE(displays.empty());
    const CaptureResult result = manager->startCapture(7, 30, 0);
    EXPECT_EQ(result, CaptureResult::failed(CaptureError::requestedDisplayGone()));
    EXPECT_TRUE(
        logged(logs, QStringLiteral("[E2E] captureRequestedDisplayGone id=7 available=[%1]").arg(displays[0].id)));
}

TEST_F(CaptureX11Test, StillScreenIsRepeatedWithFreshIncreasingTimestamps)
{
    ASSERT_TRUE(manager->startCapture(std::nullopt, 30, 0).ok());
    ASSERT_FALSE(recorder.fresh().isNull());
    // Nothing changes on screen: after 600 ms the last frame comes again at every probe.
    ASSERT_TRUE(waitUntil([&] { return recorder.frameCount() >= 8; }, 10000));
    const auto stamps = recorder.timestamps();
    for (size_t i = 1; i < stamps.size(); ++i) {
        EXPECT_GT(stamps[i], stamps[i - 1]);
    }
    // Only the first frame was real; every later one is a repeat, 600 ms or more after it.
    EXPECT_GT(stamps[1] - stamps[0], 600'000'000);
}

TEST_F(CaptureX11Test, ProtectedWindowIsLeftOutAndWhatLiesBehindItShows)
{
    XTestWindow behind(display(), QRect(100, 100, 400, 300), kGreen, {QStringLiteral("org.example.Editor")});
    XTestWindow panel(display(), QRect(200, 150, 500, 150), kRed, {kOwnApp});
    XTestWindow ownWindow(display(), QRect(1000, 600, 200, 200), kYellow, {kOwnApp});
    manager->setProtectedWindowIDs({panel.id()});
    std::set<uint32_t> reported;
    bool installedCalled = false;
    manager->setOnFilterInstalled([&](const std::set<uint32_t>& kept) {
        reported = kept;
        installedCalled = true;
    });
    ASSERT_TRUE(manager->startCapture(std::nullopt, 30, 0).ok());
    const CapturedFrame frame = recorder.fresh();
    ASSERT_FALSE(frame.isNull());
    EXPECT_FALSE(frameHasColour(frame, kRed));
    EXPECT_EQ(vornix::test::pixelAt(frame, 300, 200), opaque(kGreen));      // the window behind the panel
    EXPECT_EQ(vornix::test::pixelAt(frame, 600, 200), opaque(kBackground)); // the desktop behind the panel
    EXPECT_EQ(vornix::test::pixelAt(frame, 1100, 700), opaque(kYellow));    // our other windows stay in
    ASSERT_TRUE(waitUntil([&] { return installedCalled; }));
    EXPECT_EQ(reported, std::set<uint32_t>{panel.id()});

    // What changes underneath it shows, although nothing visible on the screen changed.
    behind.fillRect(QRect(150, 75, 100, 50), kYellow); // root 250..350 x 175..225, all under the panel
    ASSERT_TRUE(
        waitUntil([&] { return vornix::test::pixelAt(recorder.fresh(1000), 300, 200) == opaque(kYellow); }, 5000));

    // It stays out when it changes and when it moves over other content.
    panel.fill(kPurple);
    panel.move(50, 50);
    const CapturedFrame later = recorder.fresh();
    EXPECT_FALSE(frameHasColour(later, kPurple));
    EXPECT_EQ(vornix::test::pixelAt(later, 150, 150), opaque(kGreen));
}

TEST_F(CaptureX11Test, HiddenApplicationIsLeftOutAfterAFilterInstall)
{
    XTestWindow chat(display(), QRect(300, 300, 200, 200), kYellow, {QStringLiteral("org.example.Chat")});
    ASSERT_TRUE(manager->startCapture(std::nullopt, 30, 0).ok());
    ASSERT_EQ(vornix::test::pixelAt(recorder.fresh(), 400, 400), opaque(kYellow));

    manager->setExcludedBundleIDs({QStringLiteral("org.example.Chat")});
    const CaptureFilterInstall result = applyFilterAndWait(*manager);
    EXPECT_EQ(result.kind, CaptureFilterInstall::Kind::installed);
    EXPECT_EQ(vornix::test::pixelAt(recorder.fresh(), 400, 400), opaque(kBackground));

    // A window the hidden application opens later stays out as well.
    XTestWindow second(display(), QRect(800, 300, 100, 100), kYellow, {QStringLiteral("org.example.Chat")});
    ASSERT_TRUE(
        waitUntil([&] { return vornix::test::pixelAt(recorder.fresh(1000), 850, 350) == opaque(kBackground); }, 5000));
}

TEST_F(CaptureX11Test, BareNotificationPopupIsLeftOutByItsOwnWindowType)
{
    // An override-redirect popup with no WM_CLASS and no WM_STATE, only its window type.
    XTestWindow popup(display(), QRect(1500, 50, 300, 100), kPurple, {QString(), true});
    Display* dpy = XOpenDisplay(display().toLocal8Bit().constData());
    ASSERT_NE(dpy, nullptr);
    const Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    const Atom notification = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
    XChangeProperty(dpy, popup.id(), type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&notification), 1);
    XSync(dpy, False);
    XCloseDisplay(dpy);

    auto grabber = vornix::platform::x11::X11ScreenGrabber::open(display());
    ASSERT_TRUE(grabber);
    const auto windows = grabber->windows();
    ASSERT_TRUE(windows.has_value());
    const auto it = std::find_if(windows->begin(), windows->end(), [&](const auto& w) { return w.id == popup.id(); });
    ASSERT_NE(it, windows->end());
    EXPECT_TRUE(it->notification);

    manager->setExcludedBundleIDs({kNotificationCenterBundleID});
    ASSERT_TRUE(manager->startCapture(std::nullopt, 30, 0).ok());
    const CapturedFrame frame = recorder.fresh();
    ASSERT_FALSE(frame.isNull());
    EXPECT_FALSE(frameHasColour(frame, kPurple));
    EXPECT_EQ(vornix::test::pixelAt(frame, 1600, 100), opaque(kBackground));
}

TEST_F(CaptureX11Test, ViewerSizeThatIsNoScreenChangesNothing)
{
    ASSERT_TRUE(manager->startCapture(std::nullopt, 30, 0).ok());
    ASSERT_FALSE(recorder.fresh().isNull());
    EXPECT_TRUE(manager->restartCapture(0, 600).ok());
    EXPECT_TRUE(manager->restartCapture(1, 600).ok());
    XTestWindow poke(display(), QRect(0, 0, 50, 50), kGreen);
    const CapturedFrame frame = recorder.fresh();
    EXPECT_EQ(frame.width(), 1920);
    EXPECT_EQ(recorder.stops.load(), 0);

    // A real viewer size restarts at the fitted, even size.
    EXPECT_TRUE(manager->restartCapture(1280, 1280).ok());
    poke.fill(kYellow);
    ASSERT_TRUE(waitUntil([&] { return recorder.last().width() == 1280; }, 5000));
    EXPECT_EQ(recorder.last().height(), 720);

    // A viewer as large as the display gives the reduced capture its full size back.
    EXPECT_TRUE(manager->restartCapture(1920, 1080).ok());
    poke.fill(kGreen);
    ASSERT_TRUE(waitUntil([&] { return recorder.last().width() == 1920; }, 5000));
    EXPECT_EQ(recorder.last().height(), 1080);
}

// Time stands still on the capture's clock, so no frame timer ever fires: only the server's
// damage reports can bring a new picture, and the frame rate's slot still holds them back.
TEST_F(CaptureX11Test, ChangeIsGrabbedWhenTheServerReportsItAtTheFrameRatesNextSlot)
{
    vornix::platform::ManualClock clock;
    ScreenCaptureManager still(vornix::platform::x11::X11ScreenGrabber::factory(display()), clock);
    Recorder seen;
    still.setDelegate(&seen);
    still.setOwnBundleID(kOwnApp);
    XTestWindow window(display(), QRect(100, 100, 200, 200), kGreen);
    ASSERT_TRUE(still.startCapture(std::nullopt, 30, 0).ok());
    auto shows = [&](uint32_t rgb) {
        return waitUntil(
            [&] {
                clock.runDue(); // what is due now, without moving time
                const CapturedFrame frame = seen.last();
                return !frame.isNull() && vornix::test::pixelAt(frame, 200, 200) == opaque(rgb);
            },
            5000);
    };
    ASSERT_TRUE(shows(kGreen));
    clock.advance(std::chrono::milliseconds(100)); // past the first round's slot, before any repeat

    window.fill(kRed);
    window.sync();
    EXPECT_TRUE(shows(kRed));
    const int real = seen.frameCount();

    // Right after that round: grabbed once the clock reaches the next slot.
    window.fill(kYellow);
    window.sync();
    clock.advance(std::chrono::milliseconds(34));
    EXPECT_TRUE(shows(kYellow));
    EXPECT_EQ(seen.frameCount(), real + 1);
    still.stopCapture();
    still.detachDelegate();
}

// The picture an install's round takes is held until the install is done; then it goes out at
// once. Time stands still on the capture's clock, so the still screen's repeat cannot bring it.
TEST_F(CaptureX11Test, AfterTheLastFilterInstallItsPictureGoesOutWithoutWaitingForTheRepeat)
{
    vornix::platform::ManualClock clock;
    ScreenCaptureManager still(vornix::platform::x11::X11ScreenGrabber::factory(display()), clock);
    Recorder seen;
    still.setDelegate(&seen);
    still.setOwnBundleID(kOwnApp);
    XTestWindow chat(display(), QRect(300, 300, 200, 200), kYellow, {QStringLiteral("org.example.Chat")});
    ASSERT_TRUE(still.startCapture(std::nullopt, 30, 0).ok());
    // What is due now runs at each look, without moving time.
    auto shows = [&](uint32_t rgb) {
        clock.runDue();
        const CapturedFrame frame = seen.last();
        return !frame.isNull() && vornix::test::pixelAt(frame, 400, 400) == opaque(rgb);
    };
    ASSERT_TRUE(waitUntil([&] { return shows(kYellow); }, 10000));
    clock.advance(std::chrono::milliseconds(100)); // past the first round's slot, well before any repeat

    still.setExcludedBundleIDs({QStringLiteral("org.example.Chat")});
    std::optional<CaptureFilterInstall> result;
    still.applyFilter([&](const CaptureFilterInstall& r) { result = r; });
    ASSERT_TRUE(waitUntil(
        [&] {
            clock.runDue();
            return result.has_value();
        },
        20000));
    EXPECT_EQ(result->kind, CaptureFilterInstall::Kind::installed);
    EXPECT_TRUE(logged(logs, "[Capture] Holding frames while the capture's filter is updated"));
    EXPECT_TRUE(waitUntil([&] { return shows(kBackground); }, 20000)) << "the filtered picture never came";
    still.stopCapture();
    still.detachDelegate();
}

// A request with a reply reads the events sent before it into the client's queue, where the
// connection's descriptor no longer shows them: the watcher still hears of them.
TEST_F(CaptureX11Test, NewsReadByAnotherRequestStillReachesTheWatcher)
{
    using vornix::platform::x11::X11ScreenGrabber;
    XTestWindow window(display(), QRect(100, 100, 200, 200), kGreen);
    const std::unique_ptr<X11ScreenGrabber> grabber = X11ScreenGrabber::open(display());
    ASSERT_TRUE(grabber);
    int news = 0;
    const std::shared_ptr<void> watch = grabber->watchChanges([&] { ++news; });
    ASSERT_TRUE(watch) << "the server has no DAMAGE";
    ASSERT_TRUE(grabber->takeChanges(0, 0, 1920, 1080)); // the first query reads everything so far

    window.fill(kRed);
    window.sync();
    // No event loop turn between the change and this round trip: it reads the damage report.
    ASSERT_TRUE(grabber->windows().has_value());
    EXPECT_TRUE(waitUntil([&] { return news > 0; }, 5000));
    EXPECT_TRUE(grabber->takeChanges(0, 0, 1920, 1080));
}

// Motion is a count of changed pictures within a second of the capture's clock. The test holds
// that clock and moves it one frame interval per new picture, so a busy machine that grabs slowly
// in real time still shows thirty changes a second.
TEST_F(CaptureX11Test, MovingRegionFlipsTheMotionStateAndBack)
{
    manager->detachDelegate();
    manager = std::make_unique<ScreenCaptureManager>(vornix::platform::x11::X11ScreenGrabber::factory(display()),
                                                     manualClock);
    manager->setDelegate(&recorder);
    manager->setEventSink(events);
    std::atomic<int> motionOn{0}, motionOff{0};
    manager->setOnMotionStateChanged([&](bool moving) { (moving ? motionOn : motionOff) += 1; });
    XTestWindow flicker(display(), QRect(0, 0, 1920, 1080), kGreen);
    ASSERT_TRUE(manager->startCapture(std::nullopt, 30, 0).ok());
    // Waits for the picture of `colour`. A round can run before the server's news of the change
    // has come, which leaves the change to the round at the next slot: when nothing arrives for a
    // while, the clock moves on to a timer due within a frame interval.
    const auto pictureShows = [&](uint32_t colour) {
        QElapsedTimer quiet;
        quiet.start();
        return waitUntil(
            [&] {
                manualClock.runDue();
                const CapturedFrame frame = recorder.last();
                if (!frame.isNull() && vornix::test::pixelAt(frame, 960, 540) == opaque(colour)) {
                    return true;
                }
                if (quiet.elapsed() > 500) {
                    if (const auto next = manualClock.nextDueIn(); next && *next <= std::chrono::milliseconds(34)) {
                        manualClock.advance(*next);
                    }
                    quiet.restart();
                }
                return false;
            },
            30000);
    };
    ASSERT_TRUE(pictureShows(kGreen));

    // A new colour every frame interval, for five seconds of the capture's clock at most.
    const uint32_t colours[] = {kYellow, kRed, kPurple, kGreen};
    for (int n = 0; n < 150 && motionOn.load() == 0; ++n) {
        flicker.fill(colours[n % 4]);
        manualClock.advance(std::chrono::milliseconds(34));
        ASSERT_TRUE(pictureShows(colours[n % 4])) << "picture " << n;
    }
    ASSERT_TRUE(waitUntil([&] { return motionOn.load() > 0; }, 30000));
    EXPECT_TRUE(manager->isInMotion());

    // Still again: the calm check switches back.
    ASSERT_TRUE(waitUntil(
        [&] {
            manualClock.advance(std::chrono::milliseconds(100));
            return motionOff.load() > 0;
        },
        30000));
    EXPECT_FALSE(manager->isInMotion());
    EXPECT_EQ(motionOn.load(), 1);
}

TEST_F(CaptureX11Test, MonitorThatDisappearsEndsTheCaptureOnce)
{
    ASSERT_EQ(server().run("xrandr", {"--setmonitor", "LEFT", "960/254x1080/286+0+0", "none"}), 0);
    ASSERT_EQ(server().run("xrandr", {"--setmonitor", "RIGHT", "960/254x1080/286+960+0", "none"}), 0);
    XTestWindow right(display(), QRect(1000, 100, 200, 200), kGreen);
    const auto displays = ScreenCaptureManager::availableDisplays(display());
    std::optional<DisplayInfo> rightDisplay;
    for (const DisplayInfo& d : displays) {
        if (d.frame == QRect(960, 0, 960, 1080)) {
            rightDisplay = d;
        }
    }
    ASSERT_TRUE(rightDisplay.has_value()) << displays.size();
    ASSERT_TRUE(manager->startCapture(rightDisplay->id, 30, 0).ok());
    const CapturedFrame frame = recorder.fresh();
    ASSERT_EQ(frame.width(), 960);
    EXPECT_EQ(vornix::test::pixelAt(frame, 40 + 100, 100 + 100), opaque(kGreen)); // window at x 1000 is x 40 here

    ASSERT_EQ(server().run("xrandr", {"--delmonitor", "RIGHT"}), 0);
    ASSERT_TRUE(waitUntil([&] { return recorder.stops.load() > 0; }, 10000));
    settle(*manager); // whatever else was on its way to the owner has arrived
    EXPECT_EQ(recorder.stops.load(), 1);
    {
        std::lock_guard<std::mutex> guard(events->lock);
        EXPECT_EQ(events->errors.size(), 1);
    }
    server().run("xrandr", {"--delmonitor", "LEFT"});
}

// The server's going away is news too: with time standing still on the capture's clock, the
// capture still ends, once, with the reason recorded.
TEST(CaptureServerLossTest, ServerThatGoesAwayEndsTheCaptureOnce)
{
    vornix::platform::LogCapture logs;
    if (!XvfbServer::installed()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    auto server = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server->isRunning()) << server->error().toStdString();
    vornix::platform::ManualClock clock;
    Recorder recorder;
    auto events = std::make_shared<EventLog>();
    ScreenCaptureManager manager(vornix::platform::x11::X11ScreenGrabber::factory(server->displayName()), clock);
    manager.setDelegate(&recorder);
    manager.setEventSink(events);
    ASSERT_TRUE(manager.startCapture(std::nullopt, 30, 0).ok());
    clock.runDue();
    ASSERT_TRUE(waitUntil([&] { return recorder.frameCount() == 1; }));
    clock.advance(std::chrono::milliseconds(100)); // past the first round's slot, before any repeat

    server.reset();
    ASSERT_TRUE(waitUntil(
        [&] {
            clock.runDue();
            return recorder.stops.load() > 0;
        },
        10000));
    settle(manager);
    EXPECT_EQ(recorder.stops.load(), 1);
    EXPECT_EQ(logs.count(QStringLiteral("[Capture] Stream stopped by system: the connection to the display server "
                                        "was lost")),
              1);
    {
        std::lock_guard<std::mutex> guard(events->lock);
        EXPECT_EQ(events->errors, QStringList{QStringLiteral("the connection to the display server was lost")});
    }
    manager.detachDelegate();
}

// A large screen is captured at no more than 3840 on its longer side, or at the width cap.
TEST(CaptureLargeScreenTest, FiveKScreenIsCappedAt3840AndAtTheWidthCap)
{
    vornix::platform::LogCapture logs;
    if (!XvfbServer::installed()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    XvfbServer big(XvfbServer::Options{5120, 2880, {}});
    ASSERT_TRUE(big.isRunning()) << big.error().toStdString();
    Recorder recorder;
    {
        ScreenCaptureManager manager(big.displayName());
        manager.setDelegate(&recorder);
        ASSERT_TRUE(manager.startCapture(std::nullopt, 30, 0).ok());
        EXPECT_TRUE(logged(logs, QStringLiteral("[E2E] realCaptureStarted 3840x2160")));
        // Scaling 5K pictures is slow under a sanitizer on a busy machine.
        const CapturedFrame frame = recorder.fresh(60000);
        EXPECT_EQ(frame.width(), 3840);
        EXPECT_EQ(frame.height(), 2160);
        manager.stopCapture();

        ASSERT_TRUE(manager.startCapture(std::nullopt, 30, 2560).ok());
        EXPECT_TRUE(logged(logs, QStringLiteral("[E2E] realCaptureStarted 2560x1440")));
        EXPECT_TRUE(logged(logs, QStringLiteral("[Capture] Resolution capped: 5120x2880 → 2560x1440")));
        manager.stopCapture();

        ASSERT_TRUE(manager.startCapture(std::nullopt, 30, 6000).ok());
        EXPECT_EQ(logs.count(QStringLiteral("[E2E] realCaptureStarted 3840x2160")), 2);
        manager.stopCapture();
        manager.detachDelegate();
    }
}

// Without Composite the excluded window is painted over with the desktop.
TEST(CaptureWithoutCompositeTest, ProtectedWindowIsPaintedOver)
{
    if (!XvfbServer::installed()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    XvfbServer plain(XvfbServer::Options{1280, 720, {"-extension", "Composite"}});
    ASSERT_TRUE(plain.isRunning()) << plain.error().toStdString();
    ASSERT_EQ(plain.run("xsetroot", {"-solid", "#2040A0"}), 0);
    XTestWindow panel(plain.displayName(), QRect(100, 100, 200, 200), kRed, {kOwnApp});
    Recorder recorder;
    ScreenCaptureManager manager(plain.displayName());
    manager.setDelegate(&recorder);
    manager.setOwnBundleID(kOwnApp);
    manager.setProtectedWindowIDs({panel.id()});
    ASSERT_TRUE(manager.startCapture(std::nullopt, 30, 0).ok());
    const CapturedFrame frame = recorder.fresh();
    ASSERT_FALSE(frame.isNull());
    EXPECT_FALSE(frameHasColour(frame, kRed));
    EXPECT_EQ(vornix::test::pixelAt(frame, 200, 200), opaque(kBackground));
    manager.stopCapture();
    manager.detachDelegate();
}

// Without shared memory there is nowhere to compose the picture in: a protected panel on screen
// means no picture at all, never one that shows it.
TEST(CaptureWithoutSharedMemoryTest, PanelThatCannotBeLeftOutMeansNoPicture)
{
    vornix::platform::LogCapture logs;
    if (!XvfbServer::installed()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    XvfbServer plain(XvfbServer::Options{1280, 720, {"-extension", "MIT-SHM"}});
    ASSERT_TRUE(plain.isRunning()) << plain.error().toStdString();
    ASSERT_EQ(plain.run("xsetroot", {"-solid", "#2040A0"}), 0);
    XTestWindow panel(plain.displayName(), QRect(100, 100, 200, 200), kRed, {kOwnApp});
    Recorder recorder;
    ScreenCaptureManager manager(plain.displayName());
    manager.setDelegate(&recorder);
    manager.setOwnBundleID(kOwnApp);
    manager.setProtectedWindowIDs({panel.id()});
    ASSERT_TRUE(manager.startCapture(std::nullopt, 30, 0).ok());
    ASSERT_TRUE(waitUntil([&] {
        return logs.contains("[Capture] Dropping frames: what must stay out of the picture could not be left out");
    }));
    EXPECT_EQ(recorder.frameCount(), 0);

    // Once the panel is gone, pictures flow again.
    panel.unmap();
    const CapturedFrame frame = recorder.fresh();
    ASSERT_FALSE(frame.isNull());
    EXPECT_FALSE(frameHasColour(frame, kRed));
    manager.stopCapture();
    manager.detachDelegate();
}

// --- with a window manager ----------------------------------------------------------------------

namespace {

// Behaves like a reparenting window manager as far as the capture can see: announces itself on
// the root, puts each client into a decorated frame, and keeps the stacking list.
class FakeWindowManager {
public:
    explicit FakeWindowManager(const QString& display)
    {
        m_dpy = XOpenDisplay(display.toLocal8Bit().constData());
        const Window root = DefaultRootWindow(m_dpy);
        m_check = XCreateSimpleWindow(m_dpy, root, -10, -10, 1, 1, 0, 0, 0);
        const Atom checkAtom = XInternAtom(m_dpy, "_NET_SUPPORTING_WM_CHECK", False);
        XChangeProperty(m_dpy, root, checkAtom, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&m_check), 1);
        XChangeProperty(m_dpy, m_check, checkAtom, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&m_check), 1);
        XSync(m_dpy, False);
    }
    ~FakeWindowManager()
    {
        for (unsigned long c : m_clients) { // hand the clients back before their frames go
            XReparentWindow(m_dpy, c, DefaultRootWindow(m_dpy), 0, 0);
        }
        for (Window f : m_frames) {
            XDestroyWindow(m_dpy, f);
        }
        if (m_check != 0) {
            XDestroyWindow(m_dpy, m_check);
        }
        XCloseDisplay(m_dpy);
    }

    // Puts the client into a frame of `decoration` colour at `rect` (client at 5,20 inside it). A
    // frame without a background of its own (as many window managers make them) keeps whatever
    // was last drawn in it until the manager paints it.
    uint32_t manage(XTestWindow& client, const QRect& rect, uint32_t decoration, bool ownBackground = true)
    {
        const Window root = DefaultRootWindow(m_dpy);
        XSetWindowAttributes attrs{};
        attrs.background_pixel = decoration;
        attrs.background_pixmap = None;
        const Window frame = XCreateWindow(m_dpy, root, rect.x(), rect.y(), static_cast<unsigned>(rect.width()),
                                           static_cast<unsigned>(rect.height()), 0, CopyFromParent, InputOutput,
                                           CopyFromParent, ownBackground ? CWBackPixel : CWBackPixmap, &attrs);
        XReparentWindow(m_dpy, client.id(), frame, 5, 20);
        XMapWindow(m_dpy, frame);
        m_frames.push_back(frame);
        m_clients.push_back(client.id());
        listClients();
        return static_cast<uint32_t>(frame);
    }

    // The client closed itself: the manager drops it from its list and, later, its frame.
    void clientClosed(uint32_t client)
    {
        m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), client), m_clients.end());
        listClients();
    }
    void closeFrame(uint32_t frame)
    {
        m_frames.erase(std::remove(m_frames.begin(), m_frames.end(), frame), m_frames.end());
        XDestroyWindow(m_dpy, frame);
        XSync(m_dpy, False);
    }

    // The window manager dies and leaves its announcement behind.
    void die()
    {
        XDestroyWindow(m_dpy, m_check);
        m_check = 0;
        XSync(m_dpy, False);
    }

private:
    void listClients()
    {
        const Atom stacking = XInternAtom(m_dpy, "_NET_CLIENT_LIST_STACKING", False);
        XChangeProperty(m_dpy, DefaultRootWindow(m_dpy), stacking, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(m_clients.data()), static_cast<int>(m_clients.size()));
        XSync(m_dpy, False);
    }

    Display* m_dpy = nullptr;
    Window m_check = 0;
    std::vector<Window> m_frames;
    std::vector<unsigned long> m_clients;
};

} // namespace

TEST_F(CaptureX11Test, UnderAWindowManagerTheProtectedWindowLeavesWithItsFrame)
{
    XTestWindow behind(display(), QRect(0, 0, 600, 400), kGreen, {QStringLiteral("org.example.Editor")});
    XTestWindow panel(display(), QRect(0, 0, 300, 200), kRed, {kOwnApp});
    FakeWindowManager wm(display());
    const uint32_t behindFrame = wm.manage(behind, QRect(50, 50, 610, 425), kYellow);
    const uint32_t panelFrame = wm.manage(panel, QRect(200, 150, 310, 225), kPurple);

    auto grabber = vornix::platform::x11::X11ScreenGrabber::open(display());
    ASSERT_TRUE(grabber);
    EXPECT_TRUE(grabber->windowManagerRunning());
    bool listed = false;
    for (const auto& w : grabber->windows().value_or(std::vector<vornix::platform::TopLevelWindow>{})) {
        listed = listed || (w.id == panel.id() && w.frameId == panelFrame && w.wmClass == kOwnApp);
    }
    EXPECT_TRUE(listed);
    (void)behindFrame;

    manager->setProtectedWindowIDs({panel.id()});
    ASSERT_TRUE(manager->startCapture(std::nullopt, 30, 0).ok());
    CapturedFrame frame = recorder.fresh();
    ASSERT_FALSE(frame.isNull());
    EXPECT_FALSE(frameHasColour(frame, kRed));
    EXPECT_FALSE(frameHasColour(frame, kPurple)); // its decorations go with it
    EXPECT_EQ(vornix::test::pixelAt(frame, 300, 250), opaque(kGreen));

    // A window manager that died leaves a stale announcement: the X tree is read instead, and the
    // panel still stays out.
    wm.die();
    EXPECT_FALSE(grabber->windowManagerRunning());
    panel.fill(kRed); // new content, a new picture
    frame = recorder.fresh();
    ASSERT_FALSE(frame.isNull());
    EXPECT_FALSE(frameHasColour(frame, kRed));
    EXPECT_EQ(vornix::test::pixelAt(frame, 300, 250), opaque(kGreen));

    // A new share starts as well: the stale announcement is no failure to read the window list.
    settle(*manager);
    ASSERT_TRUE(manager->startCapture(std::nullopt, 30, 0).ok());
    frame = recorder.fresh();
    ASSERT_FALSE(frame.isNull());
    EXPECT_FALSE(frameHasColour(frame, kRed));
    EXPECT_FALSE(logged(logs, "the window list could not be read"));
}

// What a hidden window leaves behind on the screen stays out too: its last picture in the frame
// of a window manager that has not yet taken the frame away. A frame no picture ever saw with its
// client (a window that came and went between two pictures) is out as well: whose the picture it
// holds was cannot be told.
TEST_F(CaptureX11Test, AFrameWhoseHiddenClientClosedStaysOutUntilTheWindowManagerTakesItAway)
{
    auto chat = std::make_unique<XTestWindow>(display(), QRect(0, 0, 400, 300), kYellow,
                                              XTestWindow::Options{QStringLiteral("org.example.Chat")});
    const uint32_t client = chat->id();
    auto brief = std::make_unique<XTestWindow>(display(), QRect(0, 0, 300, 200), kYellow,
                                               XTestWindow::Options{QStringLiteral("org.example.Chat")});
    const uint32_t briefClient = brief->id();
    FakeWindowManager wm(display());
    const uint32_t frame = wm.manage(*chat, QRect(100, 100, 410, 325), kPurple, false);
    const uint32_t briefFrame = wm.manage(*brief, QRect(1000, 600, 310, 225), kPurple, false);
    brief.reset();
    wm.clientClosed(briefClient);
    ASSERT_NO_FATAL_FAILURE(shareWithTheChatHidden());
    CapturedFrame picture = recorder.fresh();
    ASSERT_FALSE(picture.isNull());
    EXPECT_FALSE(frameHasColour(picture, kYellow));

    chat.reset();
    wm.clientClosed(client);
    for (int i = 0; i < 3; ++i) {
        picture = recorder.fresh();
        ASSERT_FALSE(picture.isNull());
        EXPECT_FALSE(frameHasColour(picture, kYellow)) << "picture " << i;
    }

    wm.closeFrame(frame);
    wm.closeFrame(briefFrame);
    ASSERT_TRUE(waitUntil(
        [&] {
            const CapturedFrame later = recorder.fresh(1000);
            return vornix::test::pixelAt(later, 300, 250) == opaque(kBackground)
                   && vornix::test::pixelAt(later, 1100, 700) == opaque(kBackground);
        },
        10000));
}

// A popup without a class of its own belongs to the hidden window it was opened for, and stays
// out when that window closes before it; one whose window was gone before the share is out too.
TEST_F(CaptureX11Test, APopupOfAHiddenWindowStaysOutWhenItsWindowClosesFirst)
{
    auto chat = std::make_unique<XTestWindow>(display(), QRect(100, 100, 300, 200), kYellow,
                                              XTestWindow::Options{QStringLiteral("org.example.Chat")});
    XTestWindow popup(display(), QRect(600, 500, 150, 100), kRed,
                      {.overrideRedirect = true, .transientFor = chat->id()});
    XTestWindow other(display(), QRect(900, 500, 150, 100), kPurple, {.overrideRedirect = true});
    // One whose window closed before the share began: whose it was cannot be known any more.
    auto closedFirst = std::make_unique<XTestWindow>(display(), QRect(100, 700, 300, 200), kYellow,
                                                     XTestWindow::Options{QStringLiteral("org.example.Chat")});
    XTestWindow orphan(display(), QRect(600, 700, 150, 100), kRed,
                       {.overrideRedirect = true, .transientFor = closedFirst->id()});
    closedFirst.reset();
    ASSERT_NO_FATAL_FAILURE(shareWithTheChatHidden());
    CapturedFrame picture = recorder.fresh();
    ASSERT_FALSE(picture.isNull());
    EXPECT_FALSE(frameHasColour(picture, kYellow));
    EXPECT_FALSE(frameHasColour(picture, kRed));
    EXPECT_EQ(vornix::test::pixelAt(picture, 950, 550), opaque(kPurple)); // a popup of nobody's shows

    chat.reset();
    for (int i = 0; i < 3; ++i) {
        popup.fill(kRed); // new pictures
        picture = recorder.fresh();
        ASSERT_FALSE(picture.isNull());
        EXPECT_FALSE(frameHasColour(picture, kRed)) << "picture " << i;
        EXPECT_EQ(vornix::test::pixelAt(picture, 150, 150), opaque(kBackground));
    }
}

// A shaped window (rounded corners) drawn where a hidden window is left out covers only its
// shape: outside it, its own picture still holds what lay beneath it, the hidden window.
TEST_F(CaptureX11Test, AShapedWindowOverAHiddenOneShowsOnlyItsShape)
{
    XTestWindow chat(display(), QRect(100, 100, 400, 300), kYellow, {QStringLiteral("org.example.Chat")});
    XTestWindow editor(display(), QRect(300, 200, 300, 200), kGreen, {QStringLiteral("org.example.Editor")});
    {
        Display* dpy = XOpenDisplay(display().toLocal8Bit().constData());
        ASSERT_NE(dpy, nullptr);
        XRectangle shape[] = {{60, 0, 240, 60}, {0, 60, 300, 140}}; // the top-left corner cut away
        XShapeCombineRectangles(dpy, editor.id(), ShapeBounding, 0, 0, shape, 2, ShapeSet, Unsorted);
        XSync(dpy, False);
        XCloseDisplay(dpy);
    }
    ASSERT_NO_FATAL_FAILURE(shareWithTheChatHidden());
    editor.fill(kGreen); // a new picture
    const CapturedFrame picture = recorder.fresh();
    ASSERT_FALSE(picture.isNull());
    EXPECT_FALSE(frameHasColour(picture, kYellow));
    EXPECT_EQ(vornix::test::pixelAt(picture, 320, 220), opaque(kBackground)); // the cut corner
    EXPECT_EQ(vornix::test::pixelAt(picture, 400, 300), opaque(kGreen));
}

TEST_F(CaptureX11Test, WindowsMarkedNeverCapturedStayOutOfEveryCapture)
{
    XTestWindow behind(display(), QRect(100, 100, 600, 400), kGreen, {QStringLiteral("org.example.Editor")});
    // A viewer of ours, and one of another instance: marked, whatever their WM_CLASS.
    XTestWindow viewer(display(), QRect(200, 150, 300, 200), kRed, {kOwnApp, false, false, true});
    XTestWindow other(display(), QRect(1000, 600, 200, 200), kPurple, {QStringLiteral("other"), false, false, true});
    XTestWindow card(display(), QRect(1300, 100, 200, 200), kYellow, {kOwnApp});

    // No filter at all: still out.
    ASSERT_TRUE(manager->startCapture(std::nullopt, 30, 0).ok());
    CapturedFrame frame = recorder.fresh();
    ASSERT_FALSE(frame.isNull());
    EXPECT_FALSE(frameHasColour(frame, kRed));
    EXPECT_FALSE(frameHasColour(frame, kPurple));
    EXPECT_EQ(vornix::test::pixelAt(frame, 300, 200), opaque(kGreen));   // what lies behind it shows
    EXPECT_EQ(vornix::test::pixelAt(frame, 1400, 200), opaque(kYellow)); // our unmarked windows stay in

    // With a protected panel our other windows are excepted back in, but a marked one is not.
    XTestWindow panel(display(), QRect(800, 100, 200, 100), kRed, {kOwnApp});
    manager->setProtectedWindowIDs({panel.id()});
    EXPECT_EQ(applyFilterAndWait(*manager).kind, CaptureFilterInstall::Kind::installed);
    viewer.fill(kRed); // a new picture
    frame = recorder.fresh();
    ASSERT_FALSE(frame.isNull());
    EXPECT_FALSE(frameHasColour(frame, kRed));
    EXPECT_FALSE(frameHasColour(frame, kPurple));
    EXPECT_EQ(vornix::test::pixelAt(frame, 1400, 200), opaque(kYellow));

    // Under a window manager's frame, the mark on the client takes its frame out too.
    FakeWindowManager wm(display());
    wm.manage(viewer, QRect(200, 150, 310, 225), kPurple);
    viewer.fill(kRed);
    ASSERT_TRUE(waitUntil([&] { return !recorder.fresh(1000).isNull(); }));
    frame = recorder.fresh();
    ASSERT_FALSE(frame.isNull());
    EXPECT_FALSE(frameHasColour(frame, kRed));
    EXPECT_FALSE(frameHasColour(frame, kPurple));
    EXPECT_EQ(vornix::test::pixelAt(frame, 300, 250), opaque(kGreen));
}

TEST_F(CaptureX11Test, FilterInstallsOwedAndLate)
{
    // Without a capture the install is owed to the next start.
    EXPECT_EQ(applyFilterAndWait(*manager), CaptureFilterInstall::noCapture());
    ASSERT_TRUE(manager->startCapture(std::nullopt, 30, 0).ok());
    EXPECT_TRUE(logged(logs, "[E2E] maskFilterRetried"));

    // An install that does not answer in time fails, and the owner hears it must stop the share:
    // a capture of the same display whose installs have no time at all.
    ScreenCaptureManager hurried(vornix::platform::x11::X11ScreenGrabber::factory(display()),
                                 vornix::platform::Clock::system(), ScreenCaptureManager::StartObserver::none(), 0.0);
    hurried.setOwnBundleID(kOwnApp);
    ASSERT_TRUE(hurried.startCapture(std::nullopt, 30, 0).ok());
    QString failure;
    hurried.setOnFilterFailed([&](const QString& reason) { failure = reason; });
    const CaptureFilterInstall late = applyFilterAndWait(hurried);
    EXPECT_EQ(late, CaptureFilterInstall::failed("the filter update did not finish within 0 s"));
    ASSERT_TRUE(waitUntil([&] { return !failure.isEmpty(); }));
    EXPECT_EQ(failure, "the filter update did not finish within 0 s");
    hurried.stopCapture();

    // With the usual time, an install on the same display is installed. (That the next install
    // of a capture waits for its late one is shown behind a scripted grabber, whose installs can
    // be held.)
    EXPECT_EQ(applyFilterAndWait(*manager).kind, CaptureFilterInstall::Kind::installed);
}

TEST_F(CaptureX11Test, RestartOnADisplayThatWentAwayEndsTheCaptureOnce)
{
    ASSERT_EQ(server().run("xrandr", {"--setmonitor", "SOLO", "800/200x600/150+0+0", "none"}), 0);
    std::optional<uint32_t> solo;
    for (const DisplayInfo& d : ScreenCaptureManager::availableDisplays(display())) {
        if (d.frame == QRect(0, 0, 800, 600)) {
            solo = d.id;
        }
    }
    ASSERT_TRUE(solo.has_value());
    ASSERT_TRUE(manager->startCapture(solo, 30, 0).ok());
    ASSERT_FALSE(recorder.fresh().isNull());
    ASSERT_EQ(server().run("xrandr", {"--delmonitor", "SOLO"}), 0);
    // Whether the restart or the capture queue notices first, the owner hears of it once.
    (void)manager->restartCapture(640, 480);
    ASSERT_TRUE(waitUntil([&] { return recorder.stops.load() > 0; }, 10000));
    settle(*manager); // whatever else was on its way to the owner has arrived
    EXPECT_EQ(recorder.stops.load(), 1);
    EXPECT_FALSE(manager->refreshDisplayInfo().has_value());
}
