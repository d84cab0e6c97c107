// The capture manager's own logic behind a scripted screen grabber (no display server): what
// happens when leaving windows out fails, stops that race a start, a delegate calling back into
// the manager, and filter installs that must not hold up the main thread.
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/events/VUru.h"

#include "Platform/MainQueue.h"
#include "Platform/ScreenGrabber.h"
#include "support/TestUtil.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <condition_variable>
#include <mutex>

namespace vornix::capture {
void PrintTo(const CaptureResult& r, std::ostream* os)
{
    static const char* kinds[] = {"done", "superseded", "failed"};
    *os << kinds[static_cast<int>(r.kind)] << " " << r.error.errorDescription().toStdString();
}
void PrintTo(const CaptureFilterInstall& r, std::ostream* os)
{
    static const char* kinds[] = {"installed", "failed", "noCapture", "startInProgress"};
    *os << kinds[static_cast<int>(r.kind)] << " " << r.generation << " " << r.reason.toStdString();
}
} // namespace vornix::capture

using namespace vornix::capture;
using vornix::platform::GrabResult;
using vornix::platform::MonitorInfo;
using vornix::platform::ScreenGrabber;
using vornix::platform::TopLevelWindow;
using vornix::test::waitUntil;

namespace {

const QString kOwnApp = QStringLiteral("com.vornix.app");
constexpr uint32_t kPanel = 77; // a protected panel of ours

// What the scripted grabber shows and how it misbehaves; shared with the grabber, which runs on
// the capture queue.
struct FakeScreen {
    std::mutex lock;
    std::condition_variable changed;
    bool failExclusion = false;  // grabs report that the excluded windows could not be left out
    bool windowsReadable = true; // the window list can be read
    bool windowsChanged = false; // reported once by takeWindowsChanged()
    bool holdWindowReads = false; // window reads wait until this is cleared
    int grabs = 0;
    int ticks = 0; // rounds of the grab loop begun (each asks for changes first)
    std::set<uint32_t> excluded;

    template <class F> auto with(F&& f)
    {
        std::lock_guard<std::mutex> guard(lock);
        return f();
    }
    int tickCount() { return with([&] { return ticks; }); }
    // Healthy again (the grab count goes on).
    void heal()
    {
        with([&] {
            failExclusion = false;
            windowsReadable = true;
            windowsChanged = true;
            return 0;
        });
    }
    void set(bool FakeScreen::*field, bool value)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            this->*field = value;
        }
        changed.notify_all();
    }
};

class FakeGrabber : public ScreenGrabber {
public:
    explicit FakeGrabber(std::shared_ptr<FakeScreen> screen) : m_screen(std::move(screen)) {}

    bool isLost() const override { return false; }
    std::vector<MonitorInfo> monitors() override { return {MonitorInfo{1, QStringLiteral("screen"), 0, 0, 64, 48, true}}; }
    std::optional<std::vector<TopLevelWindow>> windows() override
    {
        std::unique_lock<std::mutex> lock(m_screen->lock);
        m_screen->changed.wait(lock, [&] { return !m_screen->holdWindowReads; });
        if (!m_screen->windowsReadable) {
            return std::nullopt;
        }
        TopLevelWindow panel;
        panel.id = kPanel;
        panel.frameId = kPanel;
        panel.wmClass = kOwnApp;
        panel.viewable = true;
        return std::vector<TopLevelWindow>{panel};
    }
    void setExcludedWindows(const std::set<uint32_t>& ids) override
    {
        m_screen->with([&] { m_screen->excluded = ids; });
    }
    GrabResult grab(int, int, int width, int height) override
    {
        std::lock_guard<std::mutex> guard(m_screen->lock);
        m_screen->grabs += 1;
        if (m_screen->failExclusion) {
            return GrabResult::exclusionFailed(QStringLiteral("no scratch memory"));
        }
        CapturedFrame f = CapturedFrame::allocate(width, height);
        f.data()[0] = static_cast<uint8_t>(m_screen->grabs); // every picture differs
        return GrabResult::ok({f.data(), width, height, f.stride(), f.owner()});
    }
    bool takeChanges(int, int, int, int) override
    {
        m_screen->with([&] { return ++m_screen->ticks; });
        return true;
    }
    bool takeWindowsChanged() override
    {
        return m_screen->with([&] { return std::exchange(m_screen->windowsChanged, false); });
    }
    bool takeMonitorsChanged() override { return false; }

private:
    std::shared_ptr<FakeScreen> m_screen;
};

class Recorder : public ScreenCaptureDelegate {
public:
    void screenCaptureDidCaptureFrame(ScreenCaptureManager& manager, const CapturedFrame& frame, int64_t) override
    {
        ++frames;
        lastPicture = frame.constData()[0]; // repeats carry the picture they repeat
        if (onFrame) {
            onFrame(manager);
        }
    }
    std::atomic<int> frames{0};
    std::atomic<int> lastPicture{-1};
    std::function<void(ScreenCaptureManager&)> onFrame;
};

int logCount(const QString& text)
{
    QFile f(vornix::VUru::filePath());
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return QString::fromUtf8(f.readAll()).count(text);
}

class ScreenCaptureManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vornix::VUru::clear();
        manager = std::make_unique<ScreenCaptureManager>([screen = screen](QString*) {
            return std::make_unique<FakeGrabber>(screen);
        });
        manager->setDelegate(&recorder);
        manager->setOwnBundleID(kOwnApp);
    }
    void TearDown() override
    {
        screen->set(&FakeScreen::holdWindowReads, false);
        manager->detachDelegate();
        manager.reset();
    }
    // Waits until `n` more rounds of the grab loop have begun: every earlier one has then finished.
    void waitForTicks(int n)
    {
        const int target = screen->tickCount() + n;
        ASSERT_TRUE(waitUntil([&] { return screen->tickCount() >= target; }));
    }

    std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
    Recorder recorder;
    std::unique_ptr<ScreenCaptureManager> manager;
};

const QString kDropLine = QStringLiteral("[Capture] Dropping frames: what must stay out of the picture could not be left out");

} // namespace

// --- leaving windows out fails closed -----------------------------------------------------------

TEST_F(ScreenCaptureManagerTest, PictureThatCouldNotBeMaskedIsDroppedAndReportedOncePerShare)
{
    struct Case {
        const char* name;
        void (*breakIt)(FakeScreen&);
    };
    const Case cases[] = {
        {"the grabber cannot leave the windows out", [](FakeScreen& s) { s.set(&FakeScreen::failExclusion, true); }},
        {"the window list cannot be read",
         [](FakeScreen& s) {
             s.with([&] {
                 s.windowsReadable = false;
                 s.windowsChanged = true;
                 return 0;
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vornix::VUru::clear();
        screen->heal();
        manager->setProtectedWindowIDs({kPanel});
        ASSERT_TRUE(manager->startCapture(std::nullopt, 30, 0).ok());
        ASSERT_TRUE(waitUntil([&] { return recorder.lastPicture.load() > 0; }));
        EXPECT_EQ(screen->with([&] { return screen->excluded; }), (std::set<uint32_t>{kPanel}));

        c.breakIt(*screen);
        waitForTicks(1);
        const int picture = recorder.lastPicture.load();
        waitForTicks(4); // several rounds, each dropping its picture
        EXPECT_EQ(recorder.lastPicture.load(), picture);
        EXPECT_EQ(logCount(kDropLine), 1);

        // Healthy again: pictures flow; broken again within the same share: no second line.
        screen->heal();
        ASSERT_TRUE(waitUntil([&] { return recorder.lastPicture.load() != picture; }));
        c.breakIt(*screen);
        waitForTicks(3);
        EXPECT_EQ(logCount(kDropLine), 1);

        // A new share reports it again.
        manager->stopCapture();
        screen->heal();
        ASSERT_TRUE(manager->startCapture(std::nullopt, 30, 0).ok());
        c.breakIt(*screen);
        waitForTicks(3);
        EXPECT_EQ(logCount(kDropLine), 2);
        manager->stopCapture();
    }
}

// --- a stop racing a start ------------------------------------------------------------------------

TEST_F(ScreenCaptureManagerTest, StopDuringAStartSupersedesItAndLeavesNothingRunning)
{
    struct Case {
        ScreenCaptureManager::StartStage stage;
        const char* line;
    };
    const Case cases[] = {
        {ScreenCaptureManager::StartStage::contentRead, "[E2E] captureStartSuperseded stage=shareableContent"},
        {ScreenCaptureManager::StartStage::streamLaunched, "[E2E] captureStartSuperseded stage=started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        vornix::VUru::clear();
        manager->setStartHook([&](ScreenCaptureManager::StartStage stage) {
            if (stage == c.stage) {
                manager->stopCapture();
            }
        });
        EXPECT_EQ(manager->startCapture(std::nullopt, 30, 0), CaptureResult::superseded());
        manager->setStartHook({});
        EXPECT_FALSE(manager->isCapturing());
        EXPECT_EQ(logCount(QString::fromUtf8(c.line)), 1);
        EXPECT_EQ(logCount(QStringLiteral("[E2E] realCaptureStarted")), 0);
    }

    // The same race against a restart.
    ASSERT_TRUE(manager->startCapture(std::nullopt, 30, 0).ok());
    manager->setStartHook([&](ScreenCaptureManager::StartStage stage) {
        if (stage == ScreenCaptureManager::StartStage::streamLaunched) {
            manager->stopCapture();
        }
    });
    EXPECT_EQ(manager->restartCapture(32, 24), CaptureResult::superseded());
    EXPECT_FALSE(manager->isCapturing());
    EXPECT_EQ(logCount(QStringLiteral("[E2E] captureStartSuperseded stage=restart")), 1);
}

// --- the delegate -------------------------------------------------------------------------------

TEST_F(ScreenCaptureManagerTest, DelegateMayCallBackIntoTheManagerFromItsFrameCallback)
{
    std::atomic<bool> returned{false};
    recorder.onFrame = [&](ScreenCaptureManager& m) {
        if (returned.load()) {
            return;
        }
        (void)m.delegate();
        (void)m.isCapturing();
        (void)m.capturedDisplay();
        m.detachDelegate();
        returned = true;
    };
    ASSERT_TRUE(manager->startCapture(std::nullopt, 30, 0).ok());
    ASSERT_TRUE(waitUntil([&] { return returned.load(); }));
    EXPECT_EQ(manager->delegate(), nullptr);
    waitForTicks(2); // later pictures were taken and reached nobody
    EXPECT_EQ(recorder.frames.load(), 1);
}

// --- filter installs ------------------------------------------------------------------------------

TEST_F(ScreenCaptureManagerTest, FilterInstallAnswersLaterWithoutHoldingUpTheCaller)
{
    ASSERT_TRUE(manager->startCapture(std::nullopt, 30, 0).ok());
    QString failure;
    manager->setOnFilterFailed([&](const QString& reason) { failure = reason; });
    manager->setInstallDeadline(0.2);

    // The install is stuck reading the window list; the caller goes on at once.
    screen->set(&FakeScreen::holdWindowReads, true);
    std::vector<CaptureFilterInstall> results;
    manager->applyFilter([&](const CaptureFilterInstall& r) { results.push_back(r); });
    manager->setInstallDeadline(5.0);
    manager->applyFilter([&](const CaptureFilterInstall& r) { results.push_back(r); });
    EXPECT_TRUE(results.empty());

    // The first install's time limit passes: it fails and the owner hears the share must stop.
    ASSERT_TRUE(waitUntil([&] { return !results.empty(); }));
    const CaptureFilterInstall late = CaptureFilterInstall::failed("the filter update did not finish within 0.2 s");
    EXPECT_EQ(results[0], late);
    ASSERT_TRUE(waitUntil([&] { return !failure.isEmpty(); }));
    EXPECT_EQ(failure, late.reason);
    EXPECT_EQ(logCount(QStringLiteral("[Capture] filter update failed (the filter update did not finish within 0.2 s) — "
                                      "the share must stop")),
              1);

    // The late install still finishes, and the next one runs after it.
    screen->set(&FakeScreen::holdWindowReads, false);
    ASSERT_TRUE(waitUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results[1].kind, CaptureFilterInstall::Kind::installed);
}
