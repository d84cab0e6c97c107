// The session's connection events reaching the application's viewer windows: the panel over a
// peer's video while its connection is made, fails, is lost and comes back. First at the windows'
// seam with a stand-in client, then over a real loopback connection whose packets are dropped for
// a while (a modelled network cut), with the session's own connection events driving a real viewer
// window. The session's and the window's timers run on the manual clock; only the network runs in
// real time.
#include "QuietViewerCalls.h"

#include "VornixAppCore/media/MetalVideoView.h"
#include "VornixAppCore/viewer/CallControlsView.h"
#include "VornixAppCore/viewer/ViewerStage.h"
#include "VornixAppCore/viewer/ViewerWindows.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/session/ConnectionCutRun.h"
#include "support/FakeWebRTCClient.h"
#include "support/ManualClock.h"
#include "support/ScratchAvatars.h"
#include "support/TestUtil.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace vornix;
using namespace vornix::viewer;
using vornix::test::waitUntil;
using Kind = stats::ConnectionStatusOverlayPhase::Kind;
using overlays::ConnectionStatusOverlayView;

namespace {

// The window's parts, found in it as the window holds them.
ViewerStage* stageOf(const ViewerWindowController& viewer)
{
    return viewer.window()->findChild<ViewerStage*>();
}
CallControlsView* controlsOf(const ViewerWindowController& viewer)
{
    return viewer.window()->findChild<CallControlsView*>();
}

media::VideoFramePtr frameOf(int w, int h)
{
    return media::VideoFrame::allocate(media::VideoPixelFormat::bgra, w, h);
}

// The viewer's windows as the application makes them, on the manual clock; the calls they end are
// kept with their reasons.
struct Windows : test::QuietViewerCalls {
    explicit Windows(platform::ManualClock& clock)
        : windows(*this, avatars.cache, ViewerSettings{.automated = true, .clock = &clock, .center = &center})
    {
    }
    void endSession(const QString& reason) override { ended.push_back(reason); }
    ~Windows() { windows.closeAllViewers(); }

    ViewerWindowController& open(const QString& peerId, const media::WebRTCClientPtr& client)
    {
        windows.openViewer(peerId, QStringLiteral("Ben"), client, nullptr);
        return *windows.controller(peerId);
    }
    // The peer's first picture shows.
    static void firstFrame(ViewerWindowController& viewer)
    {
        stageOf(viewer)->video()->setSize(QSizeF(320, 180));
        stageOf(viewer)->video()->renderFrame(frameOf(320, 180));
        ASSERT_TRUE(waitUntil([&] { return viewer.connectionOverlay()->hasReceivedFirstFrame.load(); }, 5000));
    }

    platform::NotificationCenter center;
    test::ScratchAvatars avatars;
    std::vector<QString> ended;
    ViewerWindows windows;
};

// Feeds a window's view from the track it is given, as the real client does.
class TrackFeedingClient : public test::FakeWebRTCClient {
public:
    void addRenderer(const std::shared_ptr<media::VideoRenderer>& renderer, const media::VideoTrackPtr& track) override
    {
        if (auto frames = std::dynamic_pointer_cast<media::FrameVideoTrack>(track))
            frames->addRenderer(renderer);
    }
};

ConnectionStatusOverlayView& panelOf(const ViewerWindowController& viewer)
{
    return *viewer.connectionOverlay()->overlay();
}

class ViewerConnectionWindows : public ::testing::Test {
protected:
    platform::ManualClock clock;
    Windows w{clock};
    std::shared_ptr<test::FakeWebRTCClient> client = std::make_shared<test::FakeWebRTCClient>();
};

TEST_F(ViewerConnectionWindows, BeforeTheFirstFrameThePanelFollowsTheConnectionAndIgnoresLossReports)
{
    auto& viewer = w.open(QStringLiteral("host"), client);
    ASSERT_EQ(panelOf(viewer).phase().kind, Kind::connecting);
    EXPECT_TRUE(w.windows.viewerAwaitingFirstFrame(QStringLiteral("host")));

    // Connected: the panel says so, then that the video starts.
    w.windows.showConnectedOverlay(QStringLiteral("host"));
    EXPECT_EQ(panelOf(viewer).phase().kind, Kind::connected);
    clock.advance(ConnectionStatusOverlayView::postICEDelay);
    EXPECT_EQ(panelOf(viewer).phase().kind, Kind::startingVideo);

    // Nothing was ever shown, so nothing is "lost" or "back".
    w.windows.notifyICEDisconnected(QStringLiteral("host"));
    w.windows.notifyICEReconnected(QStringLiteral("host"));
    EXPECT_EQ(panelOf(viewer).phase().kind, Kind::startingVideo);

    // Failure carries its diagnosis onto the panel, and the slow-path texts stop.
    w.windows.showFailureOverlay(QStringLiteral("host"), stats::ICEFailureReason::noRelay);
    EXPECT_EQ(panelOf(viewer).phase(), stats::ConnectionStatusOverlayPhase::failed(stats::ICEFailureReason::noRelay));
    clock.advance(200);
    EXPECT_EQ(panelOf(viewer).phase().kind, Kind::failed);

    // Reports about a peer without a window change nothing and do not fail.
    w.windows.showConnectedOverlay(QStringLiteral("someone-else"));
    w.windows.showFailureOverlay(QStringLiteral("someone-else"), std::nullopt);
    w.windows.notifyICEDisconnected(QStringLiteral("someone-else"));
    EXPECT_EQ(panelOf(viewer).phase().kind, Kind::failed);
}

TEST_F(ViewerConnectionWindows, AfterTheFirstFrameALossShowsReconnectingAndARecoveryBackOnline)
{
    auto& viewer = w.open(QStringLiteral("host"), client);
    ASSERT_NO_FATAL_FAILURE(Windows::firstFrame(viewer));
    clock.advance(1.0);
    ASSERT_FALSE(panelOf(viewer).isVisible()) << "the first frame dismissed the panel";
    EXPECT_FALSE(w.windows.viewerAwaitingFirstFrame(QStringLiteral("host")));

    // A late connect report does not bring the panel back over the video.
    w.windows.showConnectedOverlay(QStringLiteral("host"));
    EXPECT_EQ(panelOf(viewer).phase().kind, Kind::dismissed);
    EXPECT_FALSE(panelOf(viewer).isVisible());

    w.windows.notifyICEDisconnected(QStringLiteral("host"));
    EXPECT_TRUE(panelOf(viewer).isVisible());
    EXPECT_EQ(panelOf(viewer).phase().kind, Kind::reconnecting);
    w.windows.notifyICEReconnected(QStringLiteral("host"));
    EXPECT_EQ(panelOf(viewer).phase().kind, Kind::backOnline);
    clock.advance(ConnectionStatusOverlayView::backOnlineDelay);
    clock.advance(0.3); // its fade out
    EXPECT_FALSE(panelOf(viewer).isVisible());
}

TEST_F(ViewerConnectionWindows, AWindowMovesToItsHostsReMadeConnectionWithItsToolbarLive)
{
    // The host re-makes the connection mid-share (a codec change does): its share goes on.
    const auto first = std::make_shared<TrackFeedingClient>();
    const auto firstTrack = std::make_shared<media::FrameVideoTrack>(QStringLiteral("screen-1"));
    w.windows.openViewer(QStringLiteral("host"), QStringLiteral("Ben"), first, firstTrack);
    auto* viewer = w.windows.controller(QStringLiteral("host"));
    ASSERT_NE(viewer, nullptr);
    ASSERT_NO_FATAL_FAILURE(Windows::firstFrame(*viewer));
    ASSERT_TRUE(waitUntil([&] { return viewer->window()->isVisible(); }, 5000));
    // A track hands its frames to the picture on the caller's thread.
    const auto* video = stageOf(*viewer)->video();
    const auto deliver = [](media::FrameVideoTrack& track) {
        track.deliver(media::PixelBuffer::allocate(media::PixelFormat::BGRA, 64, 36));
    };
    const quint64 before = video->frameCount();
    deliver(*firstTrack);
    ASSERT_EQ(video->frameCount(), before + 1) << "the first connection's track does not feed the picture";

    const auto remade = std::make_shared<TrackFeedingClient>();
    const auto remadeTrack = std::make_shared<media::FrameVideoTrack>(QStringLiteral("screen-2"));
    w.windows.replaceViewerConnection(QStringLiteral("host"), QStringLiteral("Ben"), remade, remadeTrack);

    // The same window, still shown, not saying the share ended, its end button live at once.
    EXPECT_EQ(w.windows.controller(QStringLiteral("host")), viewer);
    EXPECT_EQ(w.windows.openViewerCount(), 1);
    EXPECT_TRUE(viewer->window()->isVisible());
    const auto* ended = stageOf(*viewer)->findChild<QLabel*>(QStringLiteral("viewerSharingEnded"));
    EXPECT_FALSE(ended && ended->isVisible());
    EXPECT_FALSE(w.windows.viewerAwaitingFirstFrame(QStringLiteral("host"))) << "it has shown pictures already";
    auto* end = controlsOf(*viewer)->findChild<QPushButton*>(QStringLiteral("viewerEndButton"));
    EXPECT_TRUE(end->isVisible());
    EXPECT_TRUE(end->isEnabled());
    // The picture comes from the new connection's track only.
    deliver(*firstTrack);
    EXPECT_EQ(video->frameCount(), before + 1);
    deliver(*remadeTrack);
    EXPECT_EQ(video->frameCount(), before + 2);
    // Its file transfers go over the new connection.
    ASSERT_NE(viewer->transferViews(), nullptr);

    // Nothing closes it later: the sharing-ended delay passes and it still shows.
    clock.advance(ViewerWindowController::sharingEndedDelay + 1.0);
    ASSERT_EQ(w.windows.controller(QStringLiteral("host")), viewer);
    EXPECT_TRUE(viewer->window()->isVisible());

    end->click();
    EXPECT_EQ(w.ended, std::vector<QString>{QStringLiteral("user_button_viewer")});
}

TEST_F(ViewerConnectionWindows, AWindowThatIsClosingIsOpenedAnewForTheReMadeConnection)
{
    auto& viewer = w.open(QStringLiteral("host"), client);
    ASSERT_NO_FATAL_FAILURE(Windows::firstFrame(viewer));
    // The share ended: the window shows it and goes after its delay; a re-made connection that
    // shares again gets a window of its own.
    w.windows.closeViewer(QStringLiteral("host"), QStringLiteral("Ben"));
    EXPECT_FALSE(viewer.moveToConnection(nullptr, client));
    const auto remade = std::make_shared<test::FakeWebRTCClient>();
    w.windows.replaceViewerConnection(QStringLiteral("host"), QStringLiteral("Ben"), remade, nullptr);
    auto* fresh = w.windows.controller(QStringLiteral("host"));
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, &viewer);
}

// ---- over a real connection ----

class ViewerConnectionRun : public session::test::ConnectionCutRun {
protected:
    session::ConnectionWindows& connectionWindows() override { return w.windows; }
    void closeWindows() override { w.windows.closeAllViewers(); }

    Windows w{clock};
};

TEST_F(ViewerConnectionRun, TheViewerWindowShowsReconnectingWhileTheLinkIsCutAndBackOnlineWhenItReturns)
{
    auto& window = w.open(QStringLiteral("host-user"), viewer);
    ASSERT_NO_FATAL_FAILURE(connectCall());
    ASSERT_TRUE(waitFor([&] { return panelOf(window).phase().kind == Kind::connected; }, 5000))
        << "the connected sequence reached the waiting window";
    ASSERT_NO_FATAL_FAILURE(Windows::firstFrame(window));
    clock.advance(1.0);
    ASSERT_FALSE(panelOf(window).isVisible());

    ASSERT_NO_FATAL_FAILURE(cutLink());
    ASSERT_TRUE(waitFor([&] { return panelOf(window).isVisible(); }, 5000));
    EXPECT_EQ(panelOf(window).phase().kind, Kind::reconnecting);

    ASSERT_NO_FATAL_FAILURE(restoreLink());
    ASSERT_TRUE(waitFor([&] { return panelOf(window).phase().kind == Kind::backOnline; }, 5000));
    clock.advance(ConnectionStatusOverlayView::backOnlineDelay);
    clock.advance(0.3);
    EXPECT_FALSE(panelOf(window).isVisible());
    EXPECT_EQ(callFlow.callState().kind(), callflow::CallState::Kind::connected);
    EXPECT_TRUE(w.windows.hasViewer(QStringLiteral("host-user"))) << "the window stayed through the cut";
}

} // namespace

namespace {

// A host's share ending and starting again, as its sharing status opens and closes its window.
// A window that never showed a picture is kept hidden a while and takes the next start: a peer
// flipping its status builds one window, not one a flip. One that showed a picture shows the end
// as before, and the next start builds a window of its own.
TEST(ViewerShareRestart, OnlyAWindowThatNeverShowedAPictureIsTakenByTheNextStart)
{
    const struct {
        const char* name;
        bool pictureShown;
        double startAfter; // seconds after the end
        bool taken;
    } cases[] = {
        {"no picture, started again at once", false, 0.0, true},
        {"no picture, started again within the wait", false, ViewerWindowController::parkedDelay - 0.5, true},
        {"no picture, started again after the wait", false, ViewerWindowController::parkedDelay + 0.5, false},
        {"a picture shown", true, 0.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualClock clock;
        Windows w{clock};
        const auto client = std::make_shared<test::FakeWebRTCClient>();
        const QString host = QStringLiteral("host");
        auto& first = w.open(host, client);
        if (c.pictureShown) {
            ASSERT_NO_FATAL_FAILURE(Windows::firstFrame(first));
        }
        w.windows.closeViewer(host, QStringLiteral("Ben"));
        EXPECT_FALSE(w.windows.hasViewer(host));
        EXPECT_EQ(w.windows.openViewerCount(), 0);
        // The end shows only where something was seen.
        EXPECT_EQ(stageOf(first)->findChild<QLabel*>(QStringLiteral("viewerSharingEnded")) != nullptr, c.pictureShown);
        clock.advance(c.startAfter);

        auto& second = w.open(host, client);
        EXPECT_EQ(&second == &first, c.taken);
        EXPECT_EQ(w.windows.builtWindowCount(), c.taken ? 1 : 2);
        EXPECT_EQ(w.windows.openViewerCount(), 1);
        EXPECT_FALSE(second.window()->isVisible()) << "no window shows before its share's first picture";

        // The window taken over is the share's window from now on: its first picture reveals it,
        // and it stays past the wait of the end it was taken from.
        ASSERT_NO_FATAL_FAILURE(Windows::firstFrame(second));
        clock.advance(ViewerWindowController::parkedDelay + 1.0);
        ASSERT_TRUE(w.windows.hasViewer(host));
        EXPECT_EQ(w.windows.controller(host), &second);
        EXPECT_NE(second.window(), nullptr);
        EXPECT_EQ(stageOf(second)->findChild<QLabel*>(QStringLiteral("viewerSharingEnded")), nullptr);
    }
}

} // namespace
