// The connection status overlay over a real connection that breaks and comes back: two peer
// clients on loopback, every packet either sends dropped for a while (a modelled network cut).
// The viewer's connection events (the session's own) drive the overlay of a stand-in viewer
// window: "reconnecting" while the peer is silent, "back online" once its traffic returns, then
// gone. The session's timers run on the manual clock; only the network runs in real time.
#include "VornixAppCore/overlays/ConnectionStatusOverlay.h"
#include "VornixCore/media/WebRTCClientFixture.h"
#include "VornixCore/session/ConnectionEvents.h"
#include "VornixCore/session/SessionFakes.h"
#include "support/LogCheck.h"

#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/PeerSessionStore.h"

#include <atomic>

using namespace vornix::media;
using namespace vornix::media::test;
using vornix::overlays::ConnectionStatusOverlayController;
using vornix::overlays::ConnectionStatusOverlayView;
using vornix::test::waitUntil;
namespace session = vornix::session;
namespace callflow = vornix::callflow;
using Kind = vornix::stats::ConnectionStatusOverlayPhase::Kind;

namespace {

class NoEvents final : public vornix::events::SessionEventSink {
public:
    void beginSession(const QString&, const QString&, const QString&, const std::optional<QString>&,
                      const std::optional<QString>&, const std::optional<QString>&) override
    {
    }
    void log(vornix::events::SessionEventKind) override {}
};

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

// The viewer client's reports: recorded, and its connection states into the session's events.
class ViewerEvents final : public RecordingDelegate {
public:
    session::ConnectionEvents* events = nullptr;
    void webRTCClientDidChangeConnectionState(WebRTCClientProtocol& client, IceConnectionState s) override
    {
        RecordingDelegate::webRTCClientDidChangeConnectionState(client, s);
        if (events) {
            events->handleConnectionStateChange(client, s);
        }
    }
};

class ConnectionStatusRun : public ClientPairTest {
protected:
    void SetUp() override
    {
        MediaEngine::shared().setLivenessTimeoutMs(2000);
        MediaEngine::shared().setOutgoingPacketFilter([cut = cut](const std::uint8_t*, std::size_t) { return !*cut; });
        ClientPairTest::SetUp();
        viewerEvents = std::make_shared<ViewerEvents>();
        viewerEvents->other = host;
        viewer->setDelegate(viewerEvents);
        viewerDelegate = viewerEvents;

        callFlow.setSignaling(link);
        callFlow.setMembership(peerStore);
        callFlow.inviteUser(QStringLiteral("host-user"), QStringLiteral("Ben"), QStringLiteral("Ada"));
        callFlow.handleCallAccept(QStringLiteral("host-user"), callFlow.sessionId());
        peerStore->add(std::make_shared<callflow::PeerSession>(
            callflow::PeerID(QStringLiteral("host-user")), viewer, QStringLiteral("host-user"), false,
            callflow::PeerSession::State::connecting, callflow::PeerIdentity::unknown()));
        viewerEvents->events = &events;
    }
    void TearDown() override
    {
        viewerEvents->events = nullptr;
        peerStore->removeAll();
        ClientPairTest::TearDown();
        MediaEngine::shared().setOutgoingPacketFilter({});
        MediaEngine::shared().setLivenessTimeoutMs(10000);
    }
    // Waits in real time for the network while the session's later turns run.
    bool waitFor(const std::function<bool()>& condition, int ms)
    {
        return waitUntil(
            [&] {
                clock.runDue();
                return condition();
            },
            ms);
    }

    std::shared_ptr<std::atomic<bool>> cut = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ViewerEvents> viewerEvents;
    vornix::platform::ManualClock clock;
    std::shared_ptr<session::test::RecordingLink> link = std::make_shared<session::test::RecordingLink>();
    callflow::CallFlowMachine callFlow{clock};
    std::shared_ptr<callflow::PeerSessionStore> peerStore = std::make_shared<callflow::PeerSessionStore>();
    OverlayWindow windows{clock};
    std::shared_ptr<vornix::events::SessionEventSink> sink = std::make_shared<NoEvents>();
    session::ConnectionEvents events{callFlow, *peerStore, windows, sink, clock};
};

TEST_F(ConnectionStatusRun, TheOverlayShowsReconnectingWhileTheLinkIsCutAndGoesOnceItComesBack)
{
    setupBoth();
    negotiate();
    waitConnected();
    ASSERT_TRUE(waitFor([&] { return callFlow.callState().kind() == callflow::CallState::Kind::connected; }, 10000));
    EXPECT_EQ(windows.phase(), Kind::connecting);
    windows.firstFrame();
    clock.advance(0.5);
    ASSERT_FALSE(windows.overlayShown()) << "the first frame dismissed the panel";

    // The cable is cut: the peer goes silent and the panel says so, over the video.
    *cut = true;
    ASSERT_TRUE(waitFor([&] { return viewerEvents->sawState(IceConnectionState::disconnected); }, 20000));
    ASSERT_TRUE(waitFor([&] { return windows.overlayShown(); }, 5000));
    EXPECT_EQ(windows.phase(), Kind::reconnecting);
    const auto session = peerStore->session(QStringLiteral("host-user"));
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->iceDisconnected);

    // Back: traffic returns, the panel says so for a moment and goes; the call never ended.
    const auto before = viewerEvents->states.size();
    *cut = false;
    ASSERT_TRUE(waitFor(
        [&] {
            const auto& s = viewerEvents->states;
            return std::find(s.begin() + before, s.end(), IceConnectionState::connected) != s.end();
        },
        20000));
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
