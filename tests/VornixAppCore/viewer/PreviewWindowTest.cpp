// The local preview window over a real peer client: this side's own shared screen track (the one
// the connection sends) drawn in a plain window half the screen's size, kept unmapped until the
// capture leaves it out, and the user's close told once, with the window's place in the capture's
// exclusions given back.
#include "QuietViewerCalls.h"

#include "VornixAppCore/media/MetalVideoView.h"
#include "VornixAppCore/privacy/CaptureExclusion.h"
#include "VornixAppCore/viewer/PreviewWindow.h"
#include "VornixAppCore/viewer/ViewerGeometry.h"
#include "VornixAppCore/viewer/ViewerWindows.h"
#include "VornixCore/media/WebRTCClient.h"
#include "support/ManualClock.h"
#include "support/MediaTeardowns.h"
#include "support/ScratchAvatars.h"
#include "support/TestUtil.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

using namespace vornix;
using namespace vornix::viewer;
using vornix::test::waitUntil;

namespace {

// Counts the user's closes.
struct CountedCloses final : session::PreviewCloseWatch {
    int count = 0;
    void previewClosedByUser() override { ++count; }
};

// A fresh client is made for each test. The locals of a test body, its preview among them, are
// destroyed before TearDown runs, so their references are gone by the time the client is closed.
class PreviewWindowRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        media::ConnectionOptions loopback;
        // Keeps the connection on the loopback address, so the run does not depend on the
        // machine's other network interfaces.
        loopback.network.localAddresses = {"127.0.0.1"};
        client = std::make_shared<media::WebRTCClient>(platform::Clock::system(), loopback);
        client->setup(true, {}, false);
        // A fatal failure in SetUp skips the test body but still runs TearDown, which is why the
        // client is made before the first assertion.
        ASSERT_TRUE(client->addVideoTrack());
        ASSERT_TRUE(client->sharedVideoTrack());
    }
    void TearDown() override
    {
        client->close();
        client.reset();
        // The fixture's reference is dropped first, then the teardown is waited for, so media work
        // of one test does not run on into the next.
        EXPECT_TRUE(vornix::test::waitForMediaTeardowns(15000));
    }
    // One captured screen frame through the client's capture entry.
    void push(int w, int h)
    {
        // The pixels are left unwritten: the tests look at a frame's size and arrival, not at its
        // picture.
        auto frame =
            std::make_shared<const media::PixelBuffer>(media::PixelBuffer::allocate(media::PixelFormat::BGRA, w, h));
        // The stamp rises by the same step with each frame: 33,000,000 for the first, 66,000,000
        // for the second. Two frames of one test never share a stamp.
        client->pushFrame(frame, ++timestamp * 33'000'000);
    }

    std::shared_ptr<media::WebRTCClient> client;
    // Counts pushed frames; push() multiplies it into the stamp.
    std::int64_t timestamp = 0;
};

TEST_F(PreviewWindowRun, ShowsTheSharedScreenHalfTheScreenInSizeAndTellsTheUsersCloseOnce)
{
    CountedCloses closes;
    // Without an exclusion the controller has no filter to wait for, so show() maps the window
    // before it returns.
    auto preview = std::make_shared<PreviewWindowController>(true, nullptr);
    preview->show(client->sharedVideoTrack(), client, closes);
    ASSERT_NE(preview->window(), nullptr);
    EXPECT_TRUE(preview->window()->isVisible()) << "nothing to wait for without a capture";
    EXPECT_EQ(preview->window()->windowTitle(), QStringLiteral("Vornix Preview"));
    EXPECT_EQ(preview->window()->minimumSize(), QSize(320, 240));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const auto expected = initialContentRect(
        ScreenGeometry{QRectF(screen->geometry()), QRectF(screen->availableGeometry()), screen->devicePixelRatio()},
        previewFraction);
    // The expected size comes from the same rule the viewer windows use, so this checks that the
    // window takes it over; the figures themselves are checked in the geometry tables. For a
    // 1440x900 screen it is 720x450.
    EXPECT_EQ(preview->window()->size(), expected.size().toSize());

    // Frames pushed into the share reach the window.
    for (int i = 0; i < 3; ++i)
        push(320, 200);
    // Frames reach the view through the real client in their own time, so the count is polled
    // instead of read once.
    ASSERT_TRUE(waitUntil([&] { return preview->video() && preview->video()->frameCount() > 0; }, 5000));
    EXPECT_EQ(preview->video()->videoSize(), QSizeF(320, 200));

    preview->bringToFront();
    // Closing the widget stands for the user's close. The controller lets go of its window here,
    // so window() must not be dereferenced from now on.
    preview->window()->close();
    EXPECT_EQ(closes.count, 1);
    EXPECT_EQ(preview->window(), nullptr);
    preview->close(); // a later close tells nobody
    EXPECT_EQ(closes.count, 1);
}

TEST_F(PreviewWindowRun, StaysUnmappedUntilTheCaptureLeavesItOut)
{
    // Declared before the share, the exclusion and the preview because each of those refers to
    // something declared above it; destruction runs the other way, so the preview goes before the
    // exclusion it points to.
    std::vector<std::pair<std::set<uint32_t>, std::uint64_t>> filters;
    platform::ManualClock clock;
    // Every filter is held until the test answers it.
    struct HeldFilters final : roles::ShareProtection {
        std::vector<std::pair<std::set<uint32_t>, std::uint64_t>>& filters;
        explicit HeldFilters(std::vector<std::pair<std::set<uint32_t>, std::uint64_t>>& f) : filters(f) {}
        void applyProtectedWindows(const std::set<uint32_t>& ids, std::uint64_t request) override
        {
            // The request number is kept with the ids, because the answer given later has to name
            // the request it belongs to.
            filters.emplace_back(ids, request);
        }
        void stopScreenShareForPrivacy(const QString&) override {}
    } share(filters);
    privacy::CaptureExclusion exclusion(share, clock);

    CountedCloses closes;
    auto preview = std::make_shared<PreviewWindowController>(true, &exclusion);
    preview->show(client->sharedVideoTrack(), client, closes);
    ASSERT_NE(preview->window(), nullptr);
    // Asking a hidden widget for its id makes Qt create the native window, so the id exists before
    // anything is mapped. It is read now because window() is null after the close.
    const auto id = static_cast<uint32_t>(preview->window()->winId());
    EXPECT_FALSE(preview->window()->isVisible()) << "a mirror of the share must not map before it is left out";
    ASSERT_FALSE(filters.empty());
    EXPECT_EQ(filters.back().first.count(id), 1u);

    // Answers the latest request by its number. The window is mapped within this call, so no wait
    // is needed before the check.
    exclusion.protectionApplied(filters.back().second, capture::CaptureFilterInstall::installed(1));
    EXPECT_TRUE(preview->window()->isVisible());

    preview->window()->close();
    EXPECT_EQ(closes.count, 1);
    // Gives work waiting on the manual clock its turn, so that the last filter read below is the
    // one from after the close.
    clock.runDue();
    EXPECT_EQ(filters.back().first.count(id), 0u) << "a closed preview is no longer left out";
}

TEST_F(PreviewWindowRun, TheApplicationsWindowsOpenThePreviewForTheSession)
{
    platform::ManualClock clock;
    test::QuietViewerCalls calls;
    test::ScratchAvatars avatars;
    // No exclusion is named in these settings, and the preview below is visible as soon as it is
    // opened.
    ViewerWindows windows(calls, avatars.cache, ViewerSettings{.automated = true, .clock = &clock});
    CountedCloses closes;
    const auto preview = windows.openPreview(client->sharedVideoTrack(), client, closes);
    // The windows hand the preview out under a more general type. The cast gives a plain pointer
    // into it, so the returned preview has to stay alive as long as the controller is used.
    auto* controller = dynamic_cast<PreviewWindowController*>(preview.get());
    ASSERT_NE(controller, nullptr);
    ASSERT_NE(controller->window(), nullptr);
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(windows.openViewerCount(), 0) << "the preview is no peer's viewer";
    controller->window()->close();
    EXPECT_EQ(closes.count, 1);
}

} // namespace
