// A share's privacy under a busy desktop, on a private X server: the capture and its masking set up
// as a share sets them up (the privacy choices, a protected panel, the app mask), while windows
// that must stay out move, raise, map and unmap every few milliseconds and the frame consumer is
// slow. Every pixel of every frame that would be sent is looked at.
#include "Platform/UserDefaults.h"
#include "VornixCore/account/SharePrivacy.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/capture/mask/AppMask.h"
#include "VornixCore/capture/mask/MaskPreferences.h"
#include "VornixCore/capture/mask/ShareFrameMasker.h"
#include "VornixCore/capture/mask/ShareMasking.h"
#include "support/LogCheck.h"
#include "support/TestUtil.h"
#include "support/XvfbFixture.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

using namespace vornix::capture;
using vornix::test::waitUntil;
using vornix::test::XTestWindow;

namespace {

const QString kOwnApp = QStringLiteral("com.vornix.app");
const QString kChat = QStringLiteral("org.example.Chat");

// Colours nothing else on the screen has: one per window that must stay out.
struct Secret {
    const char* what;
    uint32_t rgb;
};
constexpr std::array<Secret, 4> kSecrets{{
    {"viewer window", 0xFF00FF},
    {"protected panel", 0x00FFFF},
    {"hidden application", 0xFF8000},
    {"notification banner", 0x8000FF},
}};
constexpr uint32_t kEditor = 0x10C020;

// Interleaves the window storm with the frames by events, not by time: a frame goes out only after
// the windows changed a few more times since it was taken (a consumer as slow as an encoder under
// load), and the storm goes on only as frames come, so every frame races window changes however
// fast or busy the machine is. Each wait has a generous limit so a stalled side cannot hang the run.
class Pace {
public:
    static constexpr int stepsPerFrame = 4;
    static constexpr auto limit = std::chrono::seconds(10);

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
    // The consumer took a frame: it may send it once the storm has made `stepsPerFrame` more steps.
    void frameArrived()
    {
        std::unique_lock guard(m_lock);
        ++m_frames;
        m_cv.notify_all();
        if (!m_running) {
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
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_running = false;
    int m_frames = 0;
    int m_racedFrames = 0;
    int m_steps = 0;
};

// The frame consumer: slow, as an encoder under load is; it sends what the share's masking gives
// and counts every pixel of a secret colour in it.
class SlowSender : public ScreenCaptureDelegate {
public:
    SlowSender(ShareMasking& masking, Pace& pace) : m_masking(masking), m_pace(pace) {}

    void screenCaptureDidCaptureFrame(ScreenCaptureManager&, const CapturedFrame& frame, int64_t) override
    {
        m_pace.frameArrived();
        // Until the share's masking is in place nothing goes out, as in the session.
        const auto out = started ? m_masking.frameToSend(frame) : std::nullopt;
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
                for (size_t i = 0; i < kSecrets.size(); ++i) {
                    if (rgb == kSecrets[i].rgb) {
                        ++leakedPixels[i];
                        leakedHere = true;
                    }
                }
            }
        }
        leakingFrames += leakedHere ? 1 : 0;
    }

    std::atomic<bool> started{false};
    std::mutex lock;
    int sent = 0;
    int dropped = 0;
    int leakingFrames = 0;
    CapturedFrame last;
    std::array<long, kSecrets.size()> leakedPixels{};

private:
    ShareMasking& m_masking;
    Pace& m_pace;
};

class PrivacyRunX11Test : public vornix::test::XvfbFixture {
protected:
    void SetUp() override
    {
        XvfbFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(server().run("xsetroot", {"-solid", "#2040A0"}), 0);
    }
    vornix::platform::LogCapture logs;
};

} // namespace

TEST_F(PrivacyRunX11Test, NothingThatMustStayOutIsSentWhileWindowsMoveRaiseMapAndUnmap)
{
    const QString suite = QStringLiteral("test.privacyrun.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    vornix::platform::UserDefaults defaults(suite);
    defaults.setBool(vornix::account::kHideNotificationsKey, true);
    vornix::platform::NotificationCenter center;
    AppMask::Sources sources = AppMask::systemSources();
    sources.installedApps = [] { return std::vector<InstalledApp>{}; };
    MaskPreferences(defaults).store({{kChat, true}});
    AppMask mask(defaults, vornix::platform::Clock::system(), sources, center);

    XTestWindow editor(display(), QRect(100, 100, 900, 700), kEditor, {QStringLiteral("org.example.Editor")});
    // Our own viewer of a peer's screen (never captured), a card of ours that stays in, a consent
    // card (protected), a hidden application and a notification banner.
    XTestWindow viewer(display(), QRect(300, 200, 500, 350), kSecrets[0].rgb, {kOwnApp, false, false, true});
    XTestWindow callCard(display(), QRect(1500, 800, 300, 200), 0xE0E020, {kOwnApp});
    XTestWindow panel(display(), QRect(700, 300, 420, 180), kSecrets[1].rgb, {kOwnApp});
    XTestWindow chat(display(), QRect(900, 500, 600, 400), kSecrets[2].rgb, {kChat});
    XTestWindow banner(display(), QRect(1500, 40, 380, 110), kSecrets[3].rgb, {QString(), true, true});

    ShareFrameMasker masker(display());
    ScreenCaptureManager manager(display());
    ShareMasking masking(mask, manager, masker, center);
    Pace pace;
    SlowSender sender(masking, pace);
    manager.setDelegate(&sender);
    manager.setOwnBundleID(kOwnApp);
    // As the session makes its capture: the privacy choices and the protected panels first.
    manager.setExcludedBundleIDs(vornix::account::shareExcludedBundleIDs(defaults));
    manager.setProtectedWindowIDs({panel.id()});
    masker.beginShare();
    ASSERT_TRUE(manager.startCapture(std::nullopt, 30, 0).ok());
    masking.shareStarted();
    sender.started = true;
    // The mask's hidden applications join what the privacy choices left out; they replace nothing.
    EXPECT_TRUE(waitUntil([&] { return manager.excludedBundleIDs().count(kChat) != 0; }));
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
        XTestWindow* movers[] = {&viewer, &panel, &chat, &banner};
        bool chatMapped = true, bannerMapped = true;
        std::unique_ptr<XTestWindow> newChat, newBanner;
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
            switch (pick(random)) {
            case 0:
                if (chatMapped) {
                    chat.unmap();
                } else {
                    chat.map();
                }
                chatMapped = !chatMapped;
                break;
            case 1:
                if (bannerMapped) {
                    banner.unmap();
                } else {
                    banner.map();
                }
                bannerMapped = !bannerMapped;
                break;
            case 2: editor.raise(); break;
            case 3:
                // A new window (a new id) of the hidden application and a new banner.
                newChat = std::make_unique<XTestWindow>(display(), QRect(px(random), py(random), 300, 200),
                                                        kSecrets[2].rgb, XTestWindow::Options{kChat});
                newBanner = std::make_unique<XTestWindow>(display(), QRect(px(random), py(random), 300, 90),
                                                          kSecrets[3].rgb, XTestWindow::Options{QString(), true, true});
                break;
            default: break;
            }
            ++steps;
            pace.stepMade();
        }
        pace.end();
        newChat.reset();
        newBanner.reset();
        // Settled: everything that must stay out lies over the editor or in the open.
        if (!chatMapped) {
            chat.map();
        }
        if (!bannerMapped) {
            banner.map();
        }
        viewer.move(0, 0);
        panel.move(0, 400);
        chat.move(1100, 100);
        banner.move(1000, 900);
        for (XTestWindow* w : movers) {
            w->raise();
        }
        done = true;
    });
    // The main thread delivers frames (slowly) while the storm runs.
    const bool stormEnded = waitUntil([&] { return done.load(); }, 30000);
    storm.join();
    ASSERT_TRUE(stormEnded);
    // Frames of the settled screen arrive.
    int sentBefore = 0;
    {
        std::lock_guard<std::mutex> guard(sender.lock);
        sentBefore = sender.sent;
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(sender.lock);
            return sender.sent > sentBefore + 2;
        },
        10000));
    masking.shareStopped();
    manager.stopCapture();
    manager.detachDelegate();

    std::lock_guard<std::mutex> guard(sender.lock);
    // What may be seen still is: the editor behind the viewer and the panel, and our call card.
    EXPECT_EQ(sender.last.pixelAt(300, 200), 0xFF000000u | kEditor);
    EXPECT_EQ(sender.last.pixelAt(200, 500), 0xFF000000u | kEditor);
    EXPECT_EQ(sender.last.pixelAt(1650, 900), 0xFFE0E020u);
    EXPECT_GT(steps.load(), 100);
    EXPECT_GT(sender.sent, 20) << "too few frames were sent to tell anything";
    for (size_t i = 0; i < kSecrets.size(); ++i) {
        EXPECT_EQ(sender.leakedPixels[i], 0) << kSecrets[i].what;
    }
    EXPECT_EQ(sender.leakingFrames, 0) << "of " << sender.sent << " frames sent (" << sender.dropped << " dropped)";
    std::cout << "[privacy run] steps=" << steps.load() << " sent=" << sender.sent << " dropped=" << sender.dropped
              << " leakingFrames=" << sender.leakingFrames;
    for (size_t i = 0; i < kSecrets.size(); ++i) {
        std::cout << " " << kSecrets[i].what << "=" << sender.leakedPixels[i];
    }
    std::cout << "\n";
}
