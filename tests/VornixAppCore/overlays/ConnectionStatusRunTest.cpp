// The connection status overlay over a real connection that breaks and comes back: two peer
// clients on loopback, every packet either sends dropped for a while (a modelled network cut).
// The viewer's connection events (the session's own) drive the overlay of a stand-in viewer
// window: "reconnecting" while the peer is silent, "back online" once its traffic returns, then
// gone. The session's timers run on the manual clock; only the network runs in real time.
#include "VornixAppCore/overlays/ConnectionStatusOverlay.h"
#include "VornixCore/session/ConnectionCutRun.h"

using vornix::overlays::ConnectionStatusOverlayController;
using vornix::overlays::ConnectionStatusOverlayView;
namespace session = vornix::session;
namespace callflow = vornix::callflow;
using Kind = vornix::stats::ConnectionStatusOverlayPhase::Kind;

namespace {

// The viewer window's part in a connection's life: its status overlay over its video.
class OverlayWindow final : public session::ConnectionWindows {
public:
    explicit OverlayWindow(vornix::platform::Clock& clock)
        : overlay(new ConnectionStatusOverlayView(&window, clock))
        , controller(*overlay, &video, clock)
    {
        window.resize(640, 400);
        video.setParent(&window);
        video.setGeometry(window.rect());
        overlay->setGeometry(window.rect());
        window.show();
    }
    bool hasViewer(const QString& id) const override { return id == peer; }
    bool viewerAwaitingFirstFrame(const QString& id) const override
    {
        return id == peer && !controller.hasReceivedFirstFrame.load();
    }
    void notifyICEDisconnected(const QString& id) override
    {
        if (id == peer) {
            controller.notifyICEDisconnected();
        }
    }
    void notifyICEReconnected(const QString& id) override
    {
        if (id == peer) {
            controller.notifyICEReconnected();
        }
    }
    // The first frame shows: the panel goes (what the window does on its render path).
    void firstFrame()
    {
        controller.hasReceivedFirstFrame = true;
        controller.dismissConnectionStatusOverlay();
    }
    Kind phase() const { return overlay->phase().kind; }
    bool overlayShown() const { return overlay && overlay->isVisible(); }

    QString peer = QStringLiteral("host-user");
    QWidget window;
    QWidget video;
    QPointer<ConnectionStatusOverlayView> overlay;
    ConnectionStatusOverlayController controller;
};

class ConnectionStatusRun : public session::test::ConnectionCutRun {
protected:
    session::ConnectionWindows& connectionWindows() override { return windows; }

    OverlayWindow windows{clock};
};

TEST_F(ConnectionStatusRun, TheOverlayShowsReconnectingWhileTheLinkIsCutAndGoesOnceItComesBack)
{
    ASSERT_NO_FATAL_FAILURE(connectCall());
    EXPECT_EQ(windows.phase(), Kind::connecting);
    windows.firstFrame();
    clock.advance(0.5);
    ASSERT_FALSE(windows.overlayShown()) << "the first frame dismissed the panel";

    // The cable is cut: the peer goes silent and the panel says so, over the video.
    ASSERT_NO_FATAL_FAILURE(cutLink());
    ASSERT_TRUE(waitFor([&] { return windows.overlayShown(); }, 5000));
    EXPECT_EQ(windows.phase(), Kind::reconnecting);
    const auto session = peerStore->session(QStringLiteral("host-user"));
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->iceDisconnected);

    // Back: traffic returns, the panel says so for a moment and goes; the call never ended.
    ASSERT_NO_FATAL_FAILURE(restoreLink());
    ASSERT_TRUE(waitFor([&] { return windows.phase() == Kind::backOnline; }, 5000));
    EXPECT_TRUE(windows.overlayShown());
    EXPECT_FALSE(session->iceDisconnected);
    clock.advance(ConnectionStatusOverlayView::backOnlineDelay);
    clock.advance(0.3); // its fade out
    EXPECT_FALSE(windows.overlayShown());
    EXPECT_EQ(callFlow.callState().kind(), callflow::CallState::Kind::connected);
    EXPECT_TRUE(viewer->controlChannelReady());
}

} // namespace
