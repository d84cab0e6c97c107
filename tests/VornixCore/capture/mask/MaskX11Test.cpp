// Masking of real captured frames on a private X server: the capture hands each frame to the
// share's masking step, as the session does, and the test looks at what would be sent.
#include "Platform/MainQueue.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/x11/X11WindowStack.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/capture/mask/AppIconCache.h"
#include "VornixCore/capture/mask/AppMask.h"
#include "VornixCore/capture/mask/DefaultHiddenApps.h"
#include "VornixCore/capture/mask/RunningHiddenApps.h"
#include "VornixCore/capture/mask/ShareFrameMasker.h"
#include "VornixCore/capture/mask/ShareMasking.h"
#include "support/FramePixels.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/TestUtil.h"
#include "support/XvfbFixture.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace vornix::capture;
using vornix::test::logged;
using vornix::test::waitUntil;
using vornix::test::XTestWindow;

namespace {

constexpr uint32_t kBackground = 0x2040A0;
constexpr uint32_t kSecret = 0xE01010; // the hidden application's window
constexpr uint32_t kEditor = 0x10C020;
constexpr uint32_t kGrey = 0xE2E2E2;
const QString kChat = QStringLiteral("org.example.Chat");

uint32_t opaque(uint32_t rgb)
{
    return 0xFF000000u | rgb;
}

bool hasColour(const CapturedFrame& f, uint32_t rgb)
{
    for (int y = 0; y < f.height(); y += 2) {
        for (int x = 0; x < f.width(); x += 2) {
            if (vornix::test::pixelAt(f, x, y) == opaque(rgb)) {
                return true;
            }
        }
    }
    return false;
}

// The session's side of the frame path: every frame goes through the masking step; what comes
// out is what would be sent.
class SendPath : public ScreenCaptureDelegate {
public:
    explicit SendPath(ShareFrameMasker& masker) : masker(masker) {}

    void screenCaptureDidCaptureFrame(ScreenCaptureManager& manager, const CapturedFrame& frame, int64_t) override
    {
        std::set<QString> h;
        {
            std::lock_guard<std::mutex> guard(lock);
            h = hidden;
        }
        auto out = masker.prepare(frame, h, manager.capturedDisplay());
        std::lock_guard<std::mutex> guard(lock);
        ++seen;
        if (!out) {
            ++dropped;
            return;
        }
        sent.push_back(*out);
        if (sent.size() > 6) {
            sent.erase(sent.begin());
        }
        ++sentCount;
        if (hasColour(*out, kSecret)) {
            ++leaks;
        }
    }

    void setHidden(std::set<QString> ids)
    {
        std::lock_guard<std::mutex> guard(lock);
        hidden = std::move(ids);
    }
    // A frame sent after this call.
    CapturedFrame fresh(int timeoutMs = 5000)
    {
        int start = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            start = sentCount;
        }
        if (!waitUntil(
                [&] {
                    std::lock_guard<std::mutex> guard(lock);
                    return sentCount > start + 1;
                },
                timeoutMs)) {
            return {};
        }
        std::lock_guard<std::mutex> guard(lock);
        return sent.back();
    }

    ShareFrameMasker& masker;
    std::mutex lock;
    std::set<QString> hidden;
    std::vector<CapturedFrame> sent;
    int sentCount = 0;
    int seen = 0;
    int dropped = 0;
    int leaks = 0;
};

class MaskX11Test : public vornix::test::XvfbFixture {
protected:
    void SetUp() override
    {
        XvfbFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(server().run("xsetroot", {"-solid", "#2040A0"}), 0);
        masker = std::make_unique<ShareFrameMasker>(display());
        path = std::make_unique<SendPath>(*masker);
        manager = std::make_unique<ScreenCaptureManager>(display());
        manager->setDelegate(path.get());
        manager->setOwnBundleID(QStringLiteral("com.vornix.app"));
    }
    void TearDown() override
    {
        if (manager) {
            manager->stopCapture();
            manager->detachDelegate();
            manager.reset();
        }
    }

    void start()
    {
        masker->beginShare();
        ASSERT_TRUE(manager->startCapture(std::nullopt, 30, 0).ok());
    }

    vornix::platform::LogCapture logs;
    std::unique_ptr<ShareFrameMasker> masker;
    std::unique_ptr<SendPath> path;
    std::unique_ptr<ScreenCaptureManager> manager;
};

} // namespace

TEST_F(MaskX11Test, HiddenApplicationsWindowNeverShowsInAFrameSent)
{
    XTestWindow secret(display(), QRect(300, 200, 600, 400), kSecret, {kChat});
    XTestWindow editor(display(), QRect(1200, 200, 300, 300), kEditor, {QStringLiteral("org.example.Editor")});
    manager->setExcludedBundleIDs({kChat}); // as a share sets it up
    path->setHidden({kChat});
    start();
    ASSERT_TRUE(waitUntil([&] { return path->sentCount >= 10; }, 10000));
    const CapturedFrame f = path->fresh();
    ASSERT_FALSE(f.isNull());
    EXPECT_EQ(vornix::test::pixelAt(f, 310, 500), opaque(kGrey));    // the fill over the hidden window
    EXPECT_EQ(vornix::test::pixelAt(f, 1300, 300), opaque(kEditor)); // other windows as they are
    EXPECT_EQ(vornix::test::pixelAt(f, 50, 50), opaque(kBackground));
    std::lock_guard<std::mutex> guard(path->lock);
    EXPECT_EQ(path->leaks, 0);
    EXPECT_EQ(path->dropped, 0);
}

TEST_F(MaskX11Test, WindowMovedOverTheHiddenOneAndAwayIsPaintedCorrectly)
{
    XTestWindow secret(display(), QRect(300, 200, 600, 400), kSecret, {kChat});
    XTestWindow editor(display(), QRect(1200, 200, 300, 300), kEditor, {QStringLiteral("org.example.Editor")});
    manager->setExcludedBundleIDs({kChat}); // as in a real share (see MaskFollowsTheHiddenWindowWhenItMoves)
    path->setHidden({kChat});
    start();
    ASSERT_FALSE(path->fresh().isNull());

    editor.move(400, 250); // over the hidden window's upper left part
    editor.raise();
    editor.sync();
    ASSERT_TRUE(waitUntil([&] { return vornix::test::pixelAt(path->fresh(1000), 450, 300) == opaque(kEditor); }, 5000));
    CapturedFrame over = path->fresh();
    EXPECT_EQ(vornix::test::pixelAt(over, 450, 300), opaque(kEditor)); // the window above shows whole
    EXPECT_EQ(vornix::test::pixelAt(over, 850, 550), opaque(kGrey));   // the rest of the hidden window stays covered

    editor.move(1200, 200);
    editor.sync();
    ASSERT_TRUE(waitUntil([&] { return vornix::test::pixelAt(path->fresh(1000), 450, 300) == opaque(kGrey); }, 5000));
    const CapturedFrame away = path->fresh();
    EXPECT_EQ(vornix::test::pixelAt(away, 1300, 300), opaque(kEditor));
    std::lock_guard<std::mutex> guard(path->lock);
    EXPECT_EQ(path->leaks, 0);
}

TEST_F(MaskX11Test, MaskFollowsTheHiddenWindowWhenItMoves)
{
    XTestWindow secret(display(), QRect(300, 200, 600, 400), kSecret, {kChat});
    // As in a real share, the hidden application is also left out of the picture itself, so a
    // move between the picture and the window list never shows the window for a frame.
    manager->setExcludedBundleIDs({kChat});
    path->setHidden({kChat});
    start();
    ASSERT_EQ(vornix::test::pixelAt(path->fresh(), 310, 500), opaque(kGrey));

    secret.move(1000, 500);
    secret.sync();
    ASSERT_TRUE(waitUntil([&] { return vornix::test::pixelAt(path->fresh(1000), 1010, 800) == opaque(kGrey); }, 5000));
    const CapturedFrame f = path->fresh();
    EXPECT_EQ(vornix::test::pixelAt(f, 310, 300), opaque(kBackground)); // the old place shows the desktop again
    std::lock_guard<std::mutex> guard(path->lock);
    EXPECT_EQ(path->leaks, 0);
}

TEST_F(MaskX11Test, FramesAreDroppedWhenTheWindowListCannotBeRead)
{
    XTestWindow secret(display(), QRect(300, 200, 600, 400), kSecret, {kChat});
    int opens = 0;
    masker = std::make_unique<ShareFrameMasker>(
        [&](QString* error) -> std::unique_ptr<vornix::platform::WindowStack> {
            ++opens;
            *error = QStringLiteral("no display");
            return nullptr;
        },
        vornix::platform::Clock::system(), AppIconCache::shared(), [](const QString& id) { return id; });
    path = std::make_unique<SendPath>(*masker);
    manager->setDelegate(path.get());
    manager->setExcludedBundleIDs({kChat});
    path->setHidden({kChat});
    start();
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(path->lock);
            return path->dropped >= 3;
        },
        10000));
    manager->stopCapture();
    std::lock_guard<std::mutex> guard(path->lock);
    EXPECT_EQ(path->sentCount, 0);
    EXPECT_EQ(path->dropped, path->seen);
    EXPECT_EQ(logs.count(QStringLiteral("[AppMask] Dropping frames")), 1);
    EXPECT_TRUE(logged(
        logs, QStringLiteral("hidden applications could not be masked (the window list cannot be read: no display)")));

    // Nothing hidden: frames go out untouched, without reading any window list.
    const int before = opens;
    EXPECT_TRUE(
        masker->prepare(path->sent.empty() ? CapturedFrame::allocate(8, 8) : path->sent.back(), {}, std::nullopt)
            .has_value());
    EXPECT_EQ(opens, before);
    // Hidden applications but no known display: dropped.
    EXPECT_FALSE(masker->prepare(CapturedFrame::allocate(8, 8), {kChat}, std::nullopt).has_value());
}

TEST_F(MaskX11Test, FramesTheCaptureTookWithTheHiddenApplicationInAreHeldBack)
{
    // Painting over alone trails a moving window: a frame whose capture did not leave the hidden
    // application out is never sent.
    XTestWindow secret(display(), QRect(300, 200, 600, 400), kSecret, {kChat});
    path->setHidden({kChat});
    start();
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(path->lock);
            return path->dropped >= 3;
        },
        10000));
    {
        std::lock_guard<std::mutex> guard(path->lock);
        EXPECT_EQ(path->sentCount, 0);
    }
    EXPECT_TRUE(logged(logs, "[AppMask] Holding frames back until the capture leaves out every hidden application"));
    // Once the capture leaves it out, frames go out again, masked.
    manager->setExcludedBundleIDs({kChat});
    manager->applyFilter();
    EXPECT_EQ(vornix::test::pixelAt(path->fresh(10000), 310, 500), opaque(kGrey));
    std::lock_guard<std::mutex> guard(path->lock);
    EXPECT_EQ(path->leaks, 0);
}

TEST_F(MaskX11Test, WindowStackIsReadAgainOnlyAfterAChange)
{
    XTestWindow secret(display(), QRect(300, 200, 600, 400), kSecret, {kChat});
    auto stack = vornix::platform::x11::X11WindowStack::open(display());
    ASSERT_TRUE(stack);
    auto first = stack->frontToBack();
    ASSERT_TRUE(first.has_value());
    const int walks = stack->walks();
    ASSERT_TRUE(stack->frontToBack().has_value());
    EXPECT_EQ(stack->walks(), walks);
    secret.move(310, 210);
    secret.sync();
    const auto moved = stack->frontToBack();
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(stack->walks(), walks + 1);
    const auto it = std::find_if(moved->begin(), moved->end(), [](const auto& w) { return w.applicationId == kChat; });
    ASSERT_NE(it, moved->end());
    EXPECT_EQ(it->bounds, QRect(310, 210, 600, 400));
    EXPECT_TRUE(it->ordinary);
}

// Under a window manager, a frame shown with no client in it (the client just went and its
// picture may still be in the frame, or it is not in yet) is of unknown owner, so the mask covers
// it instead of letting it cover what lies beneath. Without a window manager the same window is
// just a window of no application.
TEST_F(MaskX11Test, AFrameWithNoClientInItIsOfUnknownOwnerUnderAWindowManager)
{
    Display* dpy = XOpenDisplay(display().toLocal8Bit().constData());
    ASSERT_NE(dpy, nullptr);
    const Window root = DefaultRootWindow(dpy);
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    const Window checkWindow = XCreateSimpleWindow(dpy, root, -10, -10, 1, 1, 0, 0, 0);
    XChangeProperty(dpy, root, check, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&checkWindow), 1);
    XTestWindow chat(display(), QRect(0, 0, 300, 200), kSecret, {kChat});
    const Window empty = XCreateSimpleWindow(dpy, root, 500, 100, 300, 200, 0, 0, 0);
    const Window frame = XCreateSimpleWindow(dpy, root, 900, 100, 300, 200, 0, 0, 0);
    XReparentWindow(dpy, chat.id(), frame, 0, 0);
    XMapWindow(dpy, empty);
    XMapWindow(dpy, frame);
    XSync(dpy, False);

    auto stack = vornix::platform::x11::X11WindowStack::open(display());
    ASSERT_TRUE(stack);
    const auto at = [](const std::vector<vornix::platform::StackedWindow>& windows, int x) {
        const auto it = std::find_if(windows.begin(), windows.end(), [x](const auto& w) { return w.bounds.x() == x; });
        return it == windows.end() ? std::optional<vornix::platform::StackedWindow>{} : *it;
    };
    const auto managed = stack->frontToBack();
    ASSERT_TRUE(managed.has_value());
    ASSERT_TRUE(at(*managed, 500).has_value());
    EXPECT_TRUE(at(*managed, 500)->ownerUnknown);
    ASSERT_TRUE(at(*managed, 900).has_value());
    EXPECT_EQ(at(*managed, 900)->applicationId, kChat);
    EXPECT_FALSE(at(*managed, 900)->ownerUnknown);

    XDeleteProperty(dpy, root, check);
    XSync(dpy, False);
    const auto unmanaged = stack->frontToBack();
    ASSERT_TRUE(unmanaged.has_value());
    ASSERT_TRUE(at(*unmanaged, 500).has_value());
    EXPECT_FALSE(at(*unmanaged, 500)->ownerUnknown);

    // The client goes back to the root before its frame goes (its own connection destroys it).
    XReparentWindow(dpy, chat.id(), root, 0, 0);
    XDestroyWindow(dpy, frame);
    XDestroyWindow(dpy, empty);
    XDestroyWindow(dpy, checkWindow);
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

namespace {

// The share's frame path through the share-masking link, with the mask's own hidden set.
class LinkedPath : public ScreenCaptureDelegate {
public:
    void screenCaptureDidCaptureFrame(ScreenCaptureManager&, const CapturedFrame& frame, int64_t) override
    {
        auto out = link->frameToSend(frame);
        std::lock_guard<std::mutex> guard(lock);
        if (out) {
            last = *out;
            ++sent;
        }
    }
    // A frame sent after this call.
    CapturedFrame fresh()
    {
        int start = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            start = sent;
        }
        if (!waitUntil([&] {
                std::lock_guard<std::mutex> guard(lock);
                return sent > start + 1;
            })) {
            return {};
        }
        std::lock_guard<std::mutex> guard(lock);
        return last;
    }
    ShareMasking* link = nullptr;
    std::mutex lock;
    CapturedFrame last;
    int sent = 0;
};

} // namespace

TEST_F(MaskX11Test, HidingAndRevealingDuringAShareChangesWhatIsSent)
{
    XTestWindow chat(display(), QRect(300, 200, 600, 400), kSecret, {kChat});
    vornix::platform::UserDefaults defaults(QStringLiteral("test.sharemask.")
                                            + QUuid::createUuid().toString(QUuid::WithoutBraces));
    vornix::platform::NotificationCenter center;
    AppMask::Sources sources = AppMask::systemSources();
    sources.installedApps = [] { return std::vector<InstalledApp>{}; }; // the running window is what lists it
    AppMask mask(defaults, vornix::platform::Clock::system(), sources, center);
    ShareMasking link(mask, *manager, *masker, center);
    LinkedPath linked;
    linked.link = &link;
    manager->setDelegate(&linked);
    start();
    link.shareStarted();
    ASSERT_TRUE(waitUntil([&] { return logs.contains("[E2E] maskAppListReady"); }));
    EXPECT_EQ(vornix::test::pixelAt(linked.fresh(), 400, 300), opaque(kSecret)); // not hidden: shared as it is

    // The privacy settings store the choice (the applications hidden by default stay hidden) and
    // the live mask reloads it.
    std::set<QString> hidden = defaultHiddenApplicationIDs();
    hidden.insert(kChat);
    MaskPreferences(defaults).saveHiddenIDs(hidden);
    mask.reloadPreferences();
    ASSERT_TRUE(waitUntil([&] { return vornix::test::pixelAt(linked.fresh(), 400, 300) == opaque(kGrey); }));
    EXPECT_TRUE(manager->excludedBundleIDs().count(kChat));

    // A default-hidden application opening its first window mid-share: masked, and the list is
    // refreshed at once.
    XTestWindow vault(display(), QRect(1200, 600, 300, 300), kSecret, {QStringLiteral("org.keepassxc.KeePassXC")});
    ASSERT_TRUE(waitUntil([&] { return vornix::test::pixelAt(linked.fresh(), 1300, 700) == opaque(kGrey); }));
    ASSERT_TRUE(waitUntil([&] { return logs.contains("[E2E] maskUrgentRefresh bundle=org.keepassxc.KeePassXC"); }));
    // The badge finds it once it is the active window.
    Display* dpy = XOpenDisplay(display().toLocal8Bit().constData());
    ASSERT_NE(dpy, nullptr);
    XSetInputFocus(dpy, chat.id(), RevertToParent, CurrentTime);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    ASSERT_TRUE(waitUntil([&] { return mask.frontmostMaskedWindow().has_value(); }));
    EXPECT_EQ(mask.frontmostMaskedWindow()->bundleID, kChat);
    EXPECT_EQ(mask.frontmostMaskedWindow()->windowFrame, QRect(300, 200, 600, 400));
    EXPECT_TRUE(mask.frontmostMaskedWindow()->isHidden);

    // Revealed for this share from the badge: it shows again; the stored choice stays.
    mask.toggleSessionReveal(kChat);
    ASSERT_TRUE(waitUntil([&] { return vornix::test::pixelAt(linked.fresh(), 400, 300) == opaque(kSecret); }));
    EXPECT_TRUE(MaskPreferences(defaults).load().at(kChat));

    // The share's end stops the mask: nothing is in front any more and the reveal ended.
    link.shareStopped();
    EXPECT_FALSE(mask.frontmostMaskedWindow().has_value());
    EXPECT_TRUE(mask.hiddenBundleIDs().count(kChat));
    manager->stopCapture();
    manager->detachDelegate();
}

// The hidden applications the user chose are left out by the capture's first filter: the masking
// that starts with the share finds its filter in place, installs nothing (which would hold the
// pictures back) and has a picture sent at once; the ids the start took are the masking's own, so
// revealing one mid-share lets it back in.
TEST_F(MaskX11Test, AShareWhoseStartLeftTheHiddenApplicationsOutInstallsNothingForItsMasking)
{
    XTestWindow chat(display(), QRect(300, 200, 600, 400), kSecret, {kChat});
    vornix::platform::UserDefaults defaults(QStringLiteral("test.sharemask.")
                                            + QUuid::createUuid().toString(QUuid::WithoutBraces));
    HiddenPreferences chosen;
    chosen[kChat] = true; // the user's stored choice, from before the share
    MaskPreferences(defaults).store(chosen);
    vornix::platform::NotificationCenter center;
    AppMask::Sources sources = AppMask::systemSources();
    sources.installedApps = [] { return std::vector<InstalledApp>{}; };
    AppMask mask(defaults, vornix::platform::Clock::system(), sources, center);
    ShareMasking link(mask, *manager, *masker, center);
    LinkedPath linked;
    linked.link = &link;
    manager->setDelegate(&linked);
    // As a share's source starts its capture.
    manager->setStartMaskedBundleIDs(SystemHiddenAppsRunning(defaults).hiddenApplicationIds());
    EXPECT_TRUE(manager->startMaskedBundleIDs().count(kChat));
    start();
    // The frames before the masking is in place are dropped; a still screen sends no other.
    ASSERT_TRUE(waitUntil([&] { return logs.contains("[E2E] realCaptureStarted"); }));
    ASSERT_TRUE(vornix::test::mainQueueBarrier());
    logs.clear();
    link.shareStarted();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> guard(linked.lock);
        return linked.sent > 0;
    }));
    {
        std::lock_guard<std::mutex> guard(linked.lock);
        EXPECT_NE(vornix::test::pixelAt(linked.last, 400, 300), opaque(kSecret))
            << "left out from the first picture sent";
    }
    EXPECT_TRUE(logs.contains("[E2E] maskSyncUnchanged"));
    EXPECT_FALSE(logs.contains("[E2E] maskSyncRequested"));
    EXPECT_FALSE(logs.contains("[Capture] Holding frames while the capture's filter is updated"));

    mask.toggleSessionReveal(kChat);
    ASSERT_TRUE(waitUntil([&] { return vornix::test::pixelAt(linked.fresh(), 400, 300) == opaque(kSecret); }));
    EXPECT_FALSE(manager->excludedBundleIDs().count(kChat));

    link.shareStopped();
    manager->stopCapture();
    manager->detachDelegate();
}
