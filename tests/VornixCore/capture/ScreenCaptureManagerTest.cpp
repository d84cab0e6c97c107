// The capture manager's own logic behind a scripted screen grabber (no display server): what
// happens when leaving windows out fails, stops that race a start, a delegate calling back into
// the manager, and filter installs that must not hold up the main thread.
#include "VornixCore/capture/ScreenCaptureManager.h"

#include "VornixCore/capture/FilterInstallChain.h"

#include "Platform/HappensBefore.h"
#include "Platform/MainQueue.h"
#include "Platform/ScreenGrabber.h"
#include "support/FramePixels.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <utility>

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
    bool failExclusion = false;   // grabs report that the excluded windows could not be left out
    bool windowsReadable = true;  // the window list can be read
    bool windowsChanged = false;  // reported once by takeWindowsChanged()
    bool holdWindowReads = false; // window reads wait until this is cleared
    int grabs = 0;
    int ticks = 0; // rounds of the grab loop begun (each asks for changes first)
    std::set<uint32_t> excluded;
    // A grabber that reports news (as the X server's damage events do) instead of being asked at
    // every frame; set before a start.
    bool reportsNews = false;
    bool dirty = false;            // with news: changed since the last takeChanges()
    int watchers = 0;              // watches handed out and not dropped
    std::function<void()> onNews;  // the latest watcher's
    QObject* newsAnchor = nullptr; // lives on the capture queue while the latest watch lasts

    template <class F>
    auto with(F&& f)
    {
        std::lock_guard<std::mutex> guard(lock);
        return f();
    }
    int tickCount()
    {
        return with([&] { return ticks; });
    }
    int grabCount()
    {
        return with([&] { return grabs; });
    }
    // The screen changed and the grabber says so; returns once the watcher has heard it on the
    // capture queue.
    void news()
    {
        std::function<void()> fn;
        QObject* anchor = nullptr;
        with([&] {
            dirty = true;
            fn = onNews;
            anchor = newsAnchor;
            return 0;
        });
        ASSERT_NE(anchor, nullptr) << "nobody watches";
        QMetaObject::invokeMethod(anchor, vornix::platform::OrderedHop(std::move(fn)), Qt::BlockingQueuedConnection);
    }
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
    std::vector<MonitorInfo> monitors() override
    {
        return {MonitorInfo{1, QStringLiteral("screen"), 0, 0, 64, 48, true}};
    }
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
    void setExclusionRule(vornix::platform::ExclusionRule) override {}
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
        return m_screen->with([&] {
            ++m_screen->ticks;
            return !m_screen->reportsNews || std::exchange(m_screen->dirty, false);
        });
    }
    std::shared_ptr<void> watchChanges(std::function<void()> onNews) override
    {
        if (!m_screen->with([&] { return m_screen->reportsNews; })) {
            return nullptr;
        }
        auto anchor = std::make_shared<QObject>(); // made on the watching thread
        m_screen->with([&] {
            ++m_screen->watchers;
            m_screen->onNews = std::move(onNews);
            m_screen->newsAnchor = anchor.get();
            return 0;
        });
        return std::shared_ptr<void>(anchor.get(), [screen = m_screen, anchor](void*) mutable {
            screen->with([&] {
                --screen->watchers;
                if (screen->newsAnchor == anchor.get()) {
                    screen->newsAnchor = nullptr;
                    screen->onNews = {};
                }
                return 0;
            });
            anchor.reset();
        });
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
    void screenCaptureDidCaptureFrame(ScreenCaptureManager& manager, const CapturedFrame& frame, int64_t ts) override
    {
        ++frames;
        lastPicture = frame.constData()[0]; // repeats carry the picture they repeat
        {
            std::lock_guard<std::mutex> guard(lock);
            stamps.push_back(ts);
            last = frame;
        }
        if (onFrame) {
            onFrame(manager);
        }
    }
    std::atomic<int> frames{0};
    std::atomic<int> lastPicture{-1};
    std::function<void(ScreenCaptureManager&)> onFrame;
    std::mutex lock;
    std::vector<int64_t> stamps;
    CapturedFrame last;
};

// Acts at a start's stages, on the thread running the start: tests race a stop in there. Set only
// while no start runs.
struct StageActions final : ScreenCaptureManager::StartObserver {
    std::function<void(ScreenCaptureManager::StartStage)> act;
    void startStageReached(ScreenCaptureManager::StartStage stage) override
    {
        if (act) {
            act(stage);
        }
    }
};

// The grab loop runs at 30 frames a second on the manual clock.
constexpr vornix::platform::Duration kFrameInterval{33'333'333};
constexpr vornix::platform::Duration kNanosecond{1};

class ScreenCaptureManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = std::make_unique<ScreenCaptureManager>(
            [screen = screen](QString*) { return std::make_unique<FakeGrabber>(screen); }, clock, stages);
        manager->setDelegate(&recorder);
        manager->setOwnBundleID(kOwnApp);
    }
    void TearDown() override
    {
        screen->set(&FakeScreen::holdWindowReads, false);
        manager->detachDelegate();
        manager.reset();
    }
    // Starts a capture and lets its first picture through.
    void start()
    {
        ASSERT_TRUE(manager->startCapture(std::nullopt, 30, 0).ok());
        clock.runDue();
    }
    // Runs `n` rounds of the grab loop; each has finished when this returns.
    void ticks(int n) { clock.advance(n * kFrameInterval); }

    vornix::platform::LogCapture logs;
    vornix::platform::ManualClock clock;
    std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
    Recorder recorder;
    StageActions stages;
    std::unique_ptr<ScreenCaptureManager> manager;
};

const QString kDropLine =
    QStringLiteral("[Capture] Dropping frames: what must stay out of the picture could not be left out");

} // namespace

// --- leaving windows out fails closed -----------------------------------------------------------

TEST_F(ScreenCaptureManagerTest, PictureThatCouldNotBeMaskedIsDroppedAndReportedOncePerShare)
{
    struct Case {
        const char* name;
        void (*breakIt)(FakeScreen&);
        bool startsBroken; // a share can start while it is broken (its first picture fails)
    };
    const Case cases[] = {
        {"the grabber cannot leave the windows out", [](FakeScreen& s) { s.set(&FakeScreen::failExclusion, true); },
         true},
        {"the window list cannot be read",
         [](FakeScreen& s) {
             s.with([&] {
                 s.windowsReadable = false;
                 s.windowsChanged = true;
                 return 0;
             });
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        screen->heal();
        manager->setProtectedWindowIDs({kPanel});
        if (c.startsBroken) {
            // Broken from the start, and the loop's first round runs before the start finishes.
            c.breakIt(*screen);
            stages.act = [&](ScreenCaptureManager::StartStage stage) {
                if (stage == ScreenCaptureManager::StartStage::streamLaunched) {
                    clock.runDue();
                }
            };
        }
        start();
        stages.act = {};
        if (!c.startsBroken) {
            ASSERT_GT(recorder.lastPicture.load(), 0);
            c.breakIt(*screen);
        }
        const int picture = recorder.lastPicture.load();
        ticks(5); // five rounds, each dropping its picture
        EXPECT_EQ(recorder.lastPicture.load(), picture);
        EXPECT_EQ(logs.count(kDropLine), 1);

        // Healthy again: pictures flow, with the panel left out; broken again within the same
        // share: no second line.
        screen->heal();
        ticks(1);
        EXPECT_NE(recorder.lastPicture.load(), picture);
        EXPECT_EQ(screen->with([&] { return screen->excluded; }), (std::set<uint32_t>{kPanel}));
        c.breakIt(*screen);
        ticks(3);
        EXPECT_EQ(logs.count(kDropLine), 1);

        // A new share reports it again.
        manager->stopCapture();
        screen->heal();
        start();
        c.breakIt(*screen);
        ticks(3);
        EXPECT_EQ(logs.count(kDropLine), 2);
        manager->stopCapture();
    }
}

// --- a stop racing a start ------------------------------------------------------------------------

// A new capture knows this application's windows by its id, so its panels are kept out without
// anyone naming the application (with no id, every filter with a panel would be refused).
TEST_F(ScreenCaptureManagerTest, ANewManagerKeepsThisApplicationsPanelsOut)
{
    Recorder seen;
    ScreenCaptureManager fresh([screen = screen](QString*) { return std::make_unique<FakeGrabber>(screen); }, clock);
    fresh.setDelegate(&seen);
    fresh.setProtectedWindowIDs({kPanel});
    ASSERT_TRUE(fresh.startCapture(std::nullopt, 30, 0).ok());
    clock.runDue();
    ticks(2);
    EXPECT_GT(seen.frames.load(), 0);
    EXPECT_EQ(screen->with([&] { return screen->excluded; }), (std::set<uint32_t>{kPanel}));
    EXPECT_EQ(logs.count(kDropLine), 0);
    fresh.stopCapture();
    fresh.detachDelegate();
}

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
    for (const bool news : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.line);
            SCOPED_TRACE(news ? "with news" : "asked every frame");
            screen->set(&FakeScreen::reportsNews, news);
            logs.clear();
            stages.act = [&](ScreenCaptureManager::StartStage stage) {
                if (stage == c.stage) {
                    manager->stopCapture();
                }
            };
            const CaptureResult result = manager->startCapture(std::nullopt, 30, 0);
            stages.act = {};
            EXPECT_EQ(result, CaptureResult::superseded());
            EXPECT_EQ(logs.count(QString::fromUtf8(c.line)), 1);
            EXPECT_EQ(logs.count(QStringLiteral("[E2E] realCaptureStarted")), 0);

            // No grab loop is left: a second of frame times passes without a single round.
            clock.runDue();
            const int rounds = screen->tickCount();
            const int frames = recorder.frames.load();
            clock.advance(std::chrono::seconds(1));
            EXPECT_EQ(screen->tickCount(), rounds);
            EXPECT_EQ(recorder.frames.load(), frames);
            EXPECT_EQ(screen->with([&] { return screen->watchers; }), 0);
        }
}

// A posted start waits for the display server on the capture's queue, never on the caller's
// thread: the caller goes on while the window list cannot be read, and the pictures' size and then
// the outcome come back on the main thread. A stop before the queue's turn supersedes it, and a
// start that fails there is answered as one.
TEST_F(ScreenCaptureManagerTest, APostedStartAnswersOnTheMainThreadWithoutTheCallerWaiting)
{
    struct SizeHeard final : ScreenCaptureDelegate {
        std::atomic<bool> onMainThread{false};
        std::atomic<int> width{0};
        void screenCaptureWillDeliver(ScreenCaptureManager&, int w, int) override
        {
            onMainThread = vornix::platform::MainQueue::isMainThread();
            width = w;
        }
    } sized;
    manager->setDelegate(&sized);
    std::vector<CaptureResult> outcomes;
    bool answeredOnMainThread = false;
    const auto done = [&](const CaptureResult& r) {
        answeredOnMainThread = vornix::platform::MainQueue::isMainThread();
        outcomes.push_back(r);
    };

    screen->set(&FakeScreen::holdWindowReads, true);
    manager->startCaptureInBackground(std::nullopt, 30, 0, done);
    EXPECT_TRUE(outcomes.empty());
    screen->set(&FakeScreen::holdWindowReads, false);
    ASSERT_TRUE(vornix::test::waitUntil([&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes, std::vector<CaptureResult>{CaptureResult::done()});
    EXPECT_TRUE(answeredOnMainThread);
    EXPECT_TRUE(sized.onMainThread) << "the encoders get ready on the thread they live on";
    EXPECT_EQ(sized.width.load(), 64);
    manager->setDelegate(&recorder);
    clock.runDue();
    ticks(1);
    EXPECT_GE(recorder.frames.load(), 1);

    // A stop while one start runs on the queue and another waits behind it: neither starts.
    manager->stopCapture();
    outcomes.clear();
    logs.clear();
    bool stopped = false; // capture queue only
    stages.act = [&](ScreenCaptureManager::StartStage stage) {
        if (stage == ScreenCaptureManager::StartStage::contentRead && !std::exchange(stopped, true)) {
            manager->stopCapture();
        }
    };
    screen->set(&FakeScreen::holdWindowReads, true);
    manager->startCaptureInBackground(std::nullopt, 30, 0, done); // takes the queue
    manager->startCaptureInBackground(std::nullopt, 30, 0, done); // waits behind it
    screen->set(&FakeScreen::holdWindowReads, false);
    ASSERT_TRUE(vornix::test::waitUntil([&] { return outcomes.size() == 2; }));
    stages.act = {};
    EXPECT_EQ(outcomes, (std::vector<CaptureResult>{CaptureResult::superseded(), CaptureResult::superseded()}));
    EXPECT_EQ(logs.count(QStringLiteral("[E2E] captureStartSuperseded stage=shareableContent")), 1);
    EXPECT_EQ(logs.count(QStringLiteral("[E2E] captureStartSuperseded stage=posted")), 1);
    // Nothing runs: a second of frame times passes without a single round.
    clock.runDue();
    const int rounds = screen->tickCount();
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(screen->tickCount(), rounds);

    // A display that cannot be read: answered as failed.
    outcomes.clear();
    ScreenCaptureManager unreachable([](QString* error) {
        *error = QStringLiteral("no display here");
        return std::unique_ptr<vornix::platform::ScreenGrabber>();
    });
    unreachable.startCaptureInBackground(std::nullopt, 30, 0, done);
    ASSERT_TRUE(vornix::test::waitUntil([&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes[0].kind, CaptureResult::Kind::failed);
    EXPECT_EQ(outcomes[0].error.code, CaptureError::Code::noDisplay);
}

// A viewer's screen size changes only the scaling: the running loop (its watch, its filter) goes
// on, one fresh picture comes at the new size even on a still screen, and a stop right after the
// resize still leaves nothing running.
TEST_F(ScreenCaptureManagerTest, ViewerSizeRescalesTheRunningCaptureWithoutANewOne)
{
    auto lastSize = [&] {
        std::lock_guard<std::mutex> guard(recorder.lock);
        return QSize(recorder.last.width(), recorder.last.height());
    };
    for (const bool news : {false, true}) {
        SCOPED_TRACE(news ? "with news" : "asked every frame");
        screen->set(&FakeScreen::reportsNews, news);
        logs.clear();
        start();
        ASSERT_EQ(lastSize(), QSize(64, 48));
        const int grabs = screen->grabCount();

        EXPECT_EQ(manager->restartCapture(32, 24), CaptureResult::done());
        // The loop takes the size on its own queue: frame times pass until a picture shows it.
        ASSERT_TRUE(waitUntil([&] {
            ticks(1);
            return lastSize() == QSize(32, 24);
        }));
        EXPECT_EQ(logs.count(QStringLiteral("[E2E] realCaptureStarted")), 1);
        if (news) {
            // The same watch, and on a still screen the one fresh picture only.
            EXPECT_EQ(screen->with([&] { return screen->watchers; }), 1);
            ticks(10);
            EXPECT_EQ(screen->grabCount(), grabs + 1);
        } else {
            EXPECT_GT(screen->grabCount(), grabs);
        }

        // A box at or above the display brings the full size back; the same box again is no
        // change, and no fresh picture.
        EXPECT_EQ(manager->restartCapture(64, 48), CaptureResult::done());
        ASSERT_TRUE(waitUntil([&] {
            ticks(1);
            return lastSize() == QSize(64, 48);
        }));
        const int grabsAtFull = screen->grabCount();
        EXPECT_EQ(manager->restartCapture(1280, 960), CaptureResult::done());
        EXPECT_EQ(logs.count(QStringLiteral("capture is at 64x48px already — no resize needed")), 1);
        if (news) {
            ticks(10);
            EXPECT_EQ(screen->grabCount(), grabsAtFull);
        }

        // A stop right after a resize leaves no round, and a size after the stop changes nothing.
        EXPECT_EQ(manager->restartCapture(48, 36), CaptureResult::done());
        manager->stopCapture();
        EXPECT_EQ(manager->restartCapture(40, 30), CaptureResult::done());
        clock.runDue();
        const int rounds = screen->tickCount();
        const int frames = recorder.frames.load();
        clock.advance(std::chrono::seconds(1));
        EXPECT_EQ(screen->tickCount(), rounds);
        EXPECT_EQ(recorder.frames.load(), frames);
        EXPECT_EQ(screen->with([&] { return screen->watchers; }), 0);
    }
}

// --- pacing by news ---------------------------------------------------------------------------------

TEST_F(ScreenCaptureManagerTest, WithNewsAChangeIsGrabbedAtOnceButNeverSoonerThanTheFrameRateAllows)
{
    screen->set(&FakeScreen::reportsNews, true);
    start();
    EXPECT_EQ(screen->grabCount(), 1);

    // A still screen is not grabbed again, however long it stays still (repeats keep it alive).
    ticks(45);
    EXPECT_EQ(screen->grabCount(), 1);
    EXPECT_GT(recorder.frames.load(), 1);

    // A change after a still spell is grabbed at once: time does not move.
    screen->news();
    clock.runDue();
    EXPECT_EQ(screen->grabCount(), 2);

    // Changes right after a round wait for the next slot, and join in one round.
    screen->news();
    screen->news();
    clock.runDue();
    EXPECT_EQ(screen->grabCount(), 2);
    clock.advance(kFrameInterval - kNanosecond);
    EXPECT_EQ(screen->grabCount(), 2);
    clock.advance(kNanosecond);
    EXPECT_EQ(screen->grabCount(), 3);

    // A screen that keeps changing is grabbed at exactly the frame rate.
    for (int i = 0; i < 30; ++i) {
        screen->news();
        clock.advance(kFrameInterval);
    }
    EXPECT_EQ(screen->grabCount(), 33);

    // A new rate moves the next slot.
    manager->updateCaptureFps(10);
    screen->news();
    clock.advance(kFrameInterval);
    EXPECT_EQ(screen->grabCount(), 33);
    clock.advance(std::chrono::milliseconds(100) - kFrameInterval);
    EXPECT_EQ(screen->grabCount(), 34);
}

TEST_F(ScreenCaptureManagerTest, WithNewsAFailedPictureIsTakenAgainAtTheNextSlotUntilOneComes)
{
    screen->set(&FakeScreen::reportsNews, true);
    start();
    const int picture = recorder.lastPicture.load();
    ticks(3);
    screen->set(&FakeScreen::failExclusion, true);
    screen->news();
    clock.runDue();
    EXPECT_EQ(screen->grabCount(), 2);
    // No news comes, but the picture is still owed.
    ticks(2);
    EXPECT_EQ(screen->grabCount(), 4);
    EXPECT_EQ(recorder.lastPicture.load(), picture);

    screen->set(&FakeScreen::failExclusion, false);
    ticks(1);
    EXPECT_EQ(screen->grabCount(), 5);
    EXPECT_NE(recorder.lastPicture.load(), picture);
    ticks(10); // nothing is owed any more
    EXPECT_EQ(screen->grabCount(), 5);

    manager->stopCapture();
    EXPECT_EQ(screen->with([&] { return screen->watchers; }), 0);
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
        (void)m.capturedDisplay();
        m.detachDelegate();
        returned = true;
    };
    start();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(manager->delegate(), nullptr);
    clock.advance(std::chrono::seconds(2)); // later pictures and repeats reach nobody
    EXPECT_EQ(recorder.frames.load(), 1);
}

TEST_F(ScreenCaptureManagerTest, DetachedDelegateGetsNoMoreFramesNorRepeats)
{
    start();
    ticks(2);
    const int before = recorder.frames.load();
    EXPECT_GE(before, 1);
    manager->detachDelegate();
    clock.advance(std::chrono::seconds(2)); // new pictures, and repeats once the screen is still
    EXPECT_EQ(recorder.frames.load(), before);
}

// --- filter installs ------------------------------------------------------------------------------

TEST_F(ScreenCaptureManagerTest, FilterInstallAnswersLaterWithoutHoldingUpTheCaller)
{
    start();
    QString failure;
    manager->setOnFilterFailed([&](const QString& reason) { failure = reason; });

    // The install is stuck reading the window list; the caller goes on at once.
    screen->set(&FakeScreen::holdWindowReads, true);
    const int timersBefore = clock.pendingCount();
    std::vector<CaptureFilterInstall> results;
    manager->applyFilter([&](const CaptureFilterInstall& r) { results.push_back(r); });
    manager->applyFilter([&](const CaptureFilterInstall& r) { results.push_back(r); });
    EXPECT_TRUE(results.empty());
    // The first install's time runs from its start, once the main thread hears of it.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingCount() > timersBefore; }));
    screen->set(&FakeScreen::holdWindowReads, false);

    // Five seconds pass before the first install's outcome reaches the main thread: it fails and
    // the owner hears that the share must stop.
    clock.advance(std::chrono::seconds(5));
    const CaptureFilterInstall late = CaptureFilterInstall::failed("the filter update did not finish within 5 s");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], late);
    ASSERT_TRUE(waitUntil([&] { return !failure.isEmpty(); }));
    EXPECT_EQ(failure, late.reason);
    EXPECT_EQ(
        logs.count(QStringLiteral("[Capture] filter update failed (the filter update did not finish within 5 s) — "
                                  "the share must stop")),
        1);

    // The late install still finishes, and the next one runs after it, within its own 5 s. The
    // clock, and the grab loop's rounds with it, moves a millisecond per 5 ms of real time
    // meanwhile: a starved install queue has 25 s before the manual clock passes that limit.
    QElapsedTimer sinceStep;
    sinceStep.start();
    ASSERT_TRUE(waitUntil([&] {
        if (sinceStep.elapsed() >= 5) {
            clock.advance(std::chrono::milliseconds(1));
            sinceStep.restart();
        }
        return results.size() == 2;
    }));
    EXPECT_EQ(results[1].kind, CaptureFilterInstall::Kind::installed);
}

// Panels added while the live filter leaves this application out as a whole join it by their ids:
// no read of the window list (held here) and no wait for a frame. A panel that goes takes a full
// install, which reads the windows again.
TEST_F(ScreenCaptureManagerTest, PanelsAddedToAFilterLeavingThisApplicationOutJoinItWithoutANewRead)
{
    manager->setProtectedWindowIDs({501});
    start();
    std::set<uint32_t> keptOut;
    manager->setOnFilterInstalled([&](const std::set<uint32_t>& ids) { keptOut = ids; });
    std::vector<CaptureFilterInstall> results;
    const auto done = [&](const CaptureFilterInstall& r) { results.push_back(r); };
    screen->set(&FakeScreen::holdWindowReads, true); // an install that reads the windows waits here

    manager->setProtectedWindowIDs({501, 502, 503});
    manager->applyFilter(done);
    ASSERT_TRUE(waitUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results[0].kind, CaptureFilterInstall::Kind::installed);
    ASSERT_TRUE(waitUntil([&] { return keptOut.size() == 3; }));
    EXPECT_EQ(keptOut, (std::set<uint32_t>{501, 502, 503}));
    EXPECT_TRUE(logs.contains(QStringLiteral("[Capture] filter took 3 protected panel(s) in place")));

    const int timersBefore = clock.pendingCount();
    manager->setProtectedWindowIDs({501, 503});
    manager->applyFilter(done);
    // Its time limit runs once it has started: it waits for the window list.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingCount() > timersBefore; }));
    EXPECT_EQ(results.size(), 1u);
    screen->set(&FakeScreen::holdWindowReads, false);
    QElapsedTimer sinceRound;
    sinceRound.start();
    ASSERT_TRUE(waitUntil([&] {
        if (sinceRound.elapsed() >= 5) {
            ticks(1);
            sinceRound.restart();
        }
        return results.size() == 2;
    }));
    EXPECT_EQ(results[1].kind, CaptureFilterInstall::Kind::installed);
    ASSERT_TRUE(waitUntil([&] { return keptOut.size() == 2; }));
}

// No frame goes out while an install is pending: what it is about to leave out may be in it.
TEST_F(ScreenCaptureManagerTest, FramesAreHeldWhileAFilterInstallIsPending)
{
    start();
    const int framesBefore = recorder.frames.load();
    std::vector<CaptureFilterInstall> results;
    manager->applyFilter([&](const CaptureFilterInstall& r) { results.push_back(r); });
    // The install waits for a picture through its filter, which only the grab loop's rounds give.
    ticks(1);
    EXPECT_EQ(recorder.frames.load(), framesBefore);
    EXPECT_TRUE(logs.contains(QStringLiteral("[Capture] Holding frames while the capture's filter is updated")));
    QElapsedTimer sinceRound;
    sinceRound.start();
    ASSERT_TRUE(waitUntil([&] {
        if (sinceRound.elapsed() >= 5) {
            ticks(1);
            sinceRound.restart();
        }
        return !results.empty();
    }));
    EXPECT_EQ(results[0].kind, CaptureFilterInstall::Kind::installed);
    ticks(2);
    EXPECT_GT(recorder.frames.load(), framesBefore);
}

// An install queued behind a slow one is busy, not failing: its time runs from its own start.
TEST(FilterInstallChainTest, AnInstallWaitingBehindASlowOneHasItsWholeTimeFromItsOwnStart)
{
    vornix::platform::ManualClock clock;
    std::mutex lock;
    std::condition_variable cv;
    bool releaseFirst = false, releaseSecond = false;
    const auto heldUntil = [&](bool& release) {
        return [&] {
            std::unique_lock guard(lock);
            cv.wait(guard, [&] { return release; });
            return CaptureFilterInstall::installed(1);
        };
    };
    const auto release = [&](bool& flag) {
        std::lock_guard guard(lock);
        flag = true;
        cv.notify_all();
    };
    std::vector<std::optional<CaptureFilterInstall>> first, second;
    {
        FilterInstallChain chain(clock);
        chain.enqueue(heldUntil(releaseFirst), 5.0, [&](std::optional<CaptureFilterInstall> r) { first.push_back(r); });
        chain.enqueue(heldUntil(releaseSecond), 5.0,
                      [&](std::optional<CaptureFilterInstall> r) { second.push_back(r); });
        // The first one started: its time limit is armed; the second one's is not yet.
        ASSERT_TRUE(waitUntil([&] { return clock.pendingCount() == 1; }));
        clock.advance(std::chrono::seconds(4));
        release(releaseFirst);
        // The second one starts now, and its time limit with it.
        ASSERT_TRUE(waitUntil([&] { return first.size() == 1 && clock.pendingCount() == 2; }));
        EXPECT_EQ(first[0], CaptureFilterInstall::installed(1));
        // Seven seconds after it was asked for, three after its start: still in time.
        clock.advance(std::chrono::seconds(3));
        EXPECT_TRUE(second.empty());
        release(releaseSecond);
        ASSERT_TRUE(waitUntil([&] { return second.size() == 1; }));
        EXPECT_EQ(second[0], CaptureFilterInstall::installed(1));

        // One that does not finish within its own time is late.
        bool releaseThird = false;
        std::vector<std::optional<CaptureFilterInstall>> third;
        const int armed = clock.pendingCount();
        chain.enqueue(heldUntil(releaseThird), 5.0, [&](std::optional<CaptureFilterInstall> r) { third.push_back(r); });
        ASSERT_TRUE(waitUntil([&] { return clock.pendingCount() == armed + 1; }));
        clock.advance(std::chrono::seconds(5));
        ASSERT_EQ(third.size(), 1u);
        EXPECT_EQ(third[0], std::nullopt);
        release(releaseThird);
    }
}

// --- the synthetic source -------------------------------------------------------------------------

TEST_F(ScreenCaptureManagerTest, SyntheticSourceKeepsTheExactRateAndStopsWithTheCapture)
{
    manager->startSyntheticCapture(1280, 720, 30);
    clock.runDue(); // the first frame at once
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(recorder.frames.load(), 301); // 30.0 a second, not 30.3
    {
        std::lock_guard<std::mutex> guard(recorder.lock);
        for (size_t i = 1; i < recorder.stamps.size(); ++i) {
            ASSERT_EQ(recorder.stamps[i] - recorder.stamps[i - 1], 33'333'333) << i;
        }
        EXPECT_EQ(recorder.last.width(), 1280);
        EXPECT_EQ(vornix::test::pixelAt(recorder.last, 640, 360), 0xFFEDE8E3u);
    }

    manager->stopCapture();
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(recorder.frames.load(), 301);
}
