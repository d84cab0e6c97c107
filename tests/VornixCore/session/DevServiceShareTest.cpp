// Two session controllers in a call over the development service: the host's share of its
// synthetic screen reaching the viewer's window frame by frame, the privacy stop, the viewer's
// pointer over the host's screen, display changes, join requests ("knocks") admitted and refused,
// a restart that re-makes the connection while the share goes on, and a real capture of a private
// X server whose hidden application stays masked in what the viewer decodes.
#include "DevServiceUsers.h"

#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/capture/mask/AppMask.h"
#include "VornixCore/collaboration/CursorPackets.h"
#include "VornixCore/media/WebRTCClient.h"
#include "VornixCore/session/PeerMessagePace.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/XvfbFixture.h"
#include "tools/devserver/lib/SignalingHub.h"

#include <QUuid>

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::callflow::CallState;
using vornix::platform::LogCapture;
using vornix::test::logged;
using vornix::test::waitUntil;

namespace {

class DevServiceShare : public DevServiceCalls {
protected:
    // Ben's window of Ada's screen shows at least `more` frames beyond those it showed already.
    bool benSeesFrames(int more)
    {
        const int start = std::max(0, ben->screens.frames(ada->id()));
        return waitUntil([&] { return ben->screens.frames(ada->id()) >= start + more; }, 60000);
    }

    void hangUp()
    {
        ada->controller->endSession(QStringLiteral("user_button_hangup"));
        ASSERT_TRUE(waitUntil([&] { return ben->state().isIdle(); }, 60000));
        clock.runDue();
    }
};

TEST_F(DevServiceShare, TheSharedScreenReachesTheViewerAndAPrivacyStopEndsTheShareOnBothSides)
{
    ASSERT_NO_FATAL_FAILURE(connectRealCall());
    LogCapture capture;
    ASSERT_TRUE(ada->controller->startScreenShare());
    ASSERT_TRUE(ada->controller->isSharing());
    ASSERT_TRUE(waitUntil([&] { return ben->screens.hasViewer(ada->id()); }, 60000)) << capture.dump().toStdString();
    EXPECT_EQ(ben->screens.log, QStringList{QStringLiteral("open %1 Ada").arg(ada->id())});
    ASSERT_TRUE(benSeesFrames(10)) << capture.dump().toStdString();
    const auto counter = ben->screens.open.at(ada->id());
    EXPECT_EQ(counter->width.load(), 1280);
    EXPECT_EQ(counter->height.load(), 720);

    // One of Ada's panels must stay private: the share ends, and the toast says why.
    ada->controller->applyProtectedWindows({4242}, 7);
    ASSERT_TRUE(waitUntil([&] { return ada->rest.panelProtection.outcomes.count(7) != 0; }, 60000));
    ada->controller->stopScreenShareForPrivacy(QStringLiteral("consent card"));
    EXPECT_FALSE(ada->controller->isSharing());
    EXPECT_EQ(ada->controller->shareCapture().capture(), nullptr);
    EXPECT_EQ(ada->toasts, QStringList{QStringLiteral("Stopped sharing your screen to keep this request private")});
    EXPECT_TRUE(
        logged(capture, QStringLiteral("[Session] stopping the share so nothing private is captured (consent card)")));
    // Ben paces Ada's sharing status (his log says so from the start's statuses on), and by the test's
    // clock the stop came within the start's half second: whatever he holds is acted on once that half
    // second ends, so the clock moves on by it until the stop is acted on.
    const double paceInterval = PeerMessagePace::ruleOf(PeerMessagePace::Kind::sharingStatus).interval;
    const QString paced =
        QStringLiteral("[Session] %1 from %2 paced")
            .arg(QLatin1String(PeerMessagePace::nameOf(PeerMessagePace::Kind::sharingStatus)), ada->id());
    ASSERT_TRUE(waitUntil(
        [&] {
            if (capture.contains(paced)) {
                clock.advance(paceInterval);
            }
            return !ben->screens.hasViewer(ada->id());
        },
        60000))
        << capture.dump().toStdString();
    EXPECT_EQ(ben->screens.log.last(), QStringLiteral("close %1 Ada").arg(ada->id()));

    // Stopped already: a second privacy stop does nothing at all.
    ada->controller->stopScreenShareForPrivacy(QStringLiteral("consent card"));
    EXPECT_EQ(ada->toasts.size(), 1);
    ASSERT_NO_FATAL_FAILURE(hangUp());
}

TEST_F(DevServiceShare, TheViewersPointerPacketsMoveThePointerOverTheHostsSharedScreen)
{
    ASSERT_NO_FATAL_FAILURE(connectRealCall());
    ASSERT_TRUE(ada->controller->startScreenShare());
    ASSERT_TRUE(waitUntil([&] { return ada->overlays.pointer != nullptr; }));
    const auto marker = ada->overlays.pointer;
    EXPECT_EQ(marker->label(), QStringLiteral("Ben Okafor"));

    LogCapture capture;
    const auto benSession = ben->controller->peerStore().session(ada->id());
    ASSERT_TRUE(benSession);
    vornix::collaboration::ViewerCursorPacket packet;
    packet.seq = 1;
    packet.t = 3.5;
    packet.x = 0.75f;
    packet.y = 0.25f;
    packet.flags = vornix::collaboration::ViewerCursorPacket::flagDrawing;
    // The latency channel may drop a datagram: send until one arrives.
    ASSERT_TRUE(waitUntil(
        [&] {
            benSession->client()->sendLatencyData(packet.encode());
            ++packet.seq;
            packet.t += 0.1;
            return marker->isDrawing();
        },
        60000))
        << capture.dump().toStdString();
    EXPECT_TRUE(logged(capture, QStringLiteral("[Cursor] remote overlay now follows viewer(\"%1\")").arg(ben->id())));
    const auto placed = marker->placement(QSizeF(1000, 1000), QSizeF(40, 20));
    ASSERT_TRUE(placed);
    EXPECT_NEAR(placed->tip.x(), 750, 1);
    EXPECT_NEAR(placed->tip.y(), 250, 1);

    // The share stops: the pointer goes with it.
    ada->controller->stopScreenShare();
    EXPECT_EQ(ada->overlays.pointer, nullptr);
    EXPECT_FALSE(marker->isVisible());
    ASSERT_NO_FATAL_FAILURE(hangUp());
}

// The host's display arrangement changes during the share: a moved display takes the overlays with
// it while the viewer keeps receiving; an unplugged one ends the call for both sides.
TEST_F(DevServiceShare, TheShareFollowsAMovedDisplayAndAnUnpluggedOneEndsTheCallForBoth)
{
    ASSERT_NO_FATAL_FAILURE(connectRealCall());
    ASSERT_TRUE(ada->controller->startScreenShare());
    ASSERT_TRUE(waitUntil([&] { return ben->screens.hasViewer(ada->id()); }, 60000));
    ASSERT_TRUE(benSeesFrames(5));
    LogCapture capture;

    // Moved right of another display: followed once the burst of changes settles.
    ada->shareSource.display->emplace(
        vornix::capture::CapturedDisplayInfo{3, QRect(1920, 0, 1280, 720), QRect(1920, 0, 1280, 720), 1280, 720});
    ada->controller->displayConfigurationChanged();
    ada->controller->displayConfigurationChanged();
    clock.advance(0.3);
    EXPECT_EQ(ada->overlays.calls.filter(QStringLiteral("display")),
              QStringList{QStringLiteral("display 1280x720+1920+0")});
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] Display config updated: 1280x720pt origin=(1920,0)")));
    EXPECT_TRUE(ada->controller->isSharing());
    ASSERT_TRUE(benSeesFrames(5));

    // Unplugged: the call ends on both sides. The host watches nobody in a call of two, so it has
    // no viewer window to say so on: a notice tells it, and the call does not end without a word.
    ada->shareSource.display->emplace(std::nullopt);
    ada->controller->displayConfigurationChanged();
    clock.advance(0.3);
    EXPECT_TRUE(ada->viewerToasts.shown.isEmpty()) << ada->viewerToasts.shown.join(u',').toStdString();
    EXPECT_EQ(ada->toasts, QStringList{QStringLiteral("Display disconnected")});
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] callEnded reason=display_disconnected")));
    EXPECT_TRUE(ada->state().isIdle());
    EXPECT_FALSE(ada->controller->isSharing());
    ASSERT_TRUE(waitUntil([&] { return ben->state().isIdle(); }, 60000));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] callEnded reason=remote_peer_ended")));
    clock.runDue();
    EXPECT_FALSE(ben->screens.hasViewer(ada->id()));
}

// The viewer asks its host to start their connection again: the host re-makes it and offers, the
// viewer answers with a connection of its own, and the share goes on over the new one.
TEST_F(DevServiceShare, ARestartRequestReMakesTheConnectionAndTheShareGoesOnOverIt)
{
    ASSERT_NO_FATAL_FAILURE(connectRealCall());
    ASSERT_TRUE(ada->controller->startScreenShare());
    ASSERT_TRUE(waitUntil([&] { return ben->screens.hasViewer(ada->id()); }, 60000));
    ASSERT_TRUE(benSeesFrames(5));
    const auto hostBefore = ada->controller->peerStore().session(ben->id())->client();
    const auto viewerBefore = ben->controller->peerStore().session(ada->id())->client();
    LogCapture capture;

    // The viewer's connection asks for a renegotiation, as one does that cannot go on as it is.
    viewerBefore->delegate().lock()->webRTCClientDidRequestRenegotiation(*viewerBefore, QStringLiteral("test restart"));
    clock.advance(ConnectionEvents::renegotiationDebounce);
    EXPECT_TRUE(
        logged(capture, QStringLiteral("[Session] asked host %1 to renegotiate (test restart)").arg(ada->id())));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto host = ada->controller->peerStore().session(ben->id());
            const auto viewer = ben->controller->peerStore().session(ada->id());
            return host && viewer && host->client() != hostBefore && viewer->client() != viewerBefore;
        },
        60000))
        << capture.dump().toStdString();
    EXPECT_TRUE(
        logged(capture, QStringLiteral("[Session] re-creating the connection to %1 (test restart)").arg(ben->id())));
    ASSERT_NO_FATAL_FAILURE(waitForChannels());
    EXPECT_TRUE(ada->controller->isSharing());
    EXPECT_EQ(ada->state().kind(), CallState::Kind::connected);
    EXPECT_EQ(ben->state().kind(), CallState::Kind::connected);

    // The host's screen arrives on the viewer's new connection.
    const auto viewerAfter = ben->controller->peerStore().session(ada->id())->client();
    vornix::media::VideoTrackPtr track;
    ASSERT_TRUE(waitUntil(
        [&] {
            viewerAfter->deliverRemoteScreenTrack();
            track = viewerAfter->remoteVideoTrack();
            return track != nullptr;
        },
        60000));
    auto counter = std::make_shared<FrameCounter>();
    viewerAfter->addRenderer(counter, track);
    ASSERT_TRUE(waitUntil([&] { return counter->frames >= 5; }, 60000)) << capture.dump().toStdString();
    EXPECT_EQ(counter->width.load(), 1280);
    ASSERT_NO_FATAL_FAILURE(hangUp());
}

// The statistics lines say what each side's media does: the host's that it shares, the viewer's
// that it watches.
TEST_F(DevServiceShare, TheStatisticsLinesSayWhichSideSharesAndWhichWatches)
{
    ASSERT_NO_FATAL_FAILURE(connectRealCall());
    ASSERT_TRUE(ada->controller->startScreenShare());
    ASSERT_TRUE(waitUntil([&] { return ben->screens.hasViewer(ada->id()); }, 60000));
    ASSERT_TRUE(benSeesFrames(5));
    EXPECT_FALSE(ada->controller->isSoloSharing()) << "the share runs in the call, watched";
    LogCapture capture;
    ASSERT_NO_FATAL_FAILURE(hangUp());
    // The host's end comes first: it hung up, and the viewer's follows the call-end it sent.
    const auto ends = capture.lines().filter(QStringLiteral("[Stats] [call_end]"));
    ASSERT_EQ(ends.size(), 2) << capture.dump().toStdString();
    EXPECT_TRUE(ends[0].endsWith(QStringLiteral(" mode=sharing"))) << ends[0].toStdString();
    EXPECT_TRUE(ends[1].endsWith(QStringLiteral(" mode=viewing"))) << ends[1].toStdString();
}

TEST_F(DevServiceShare, AKnockOnTheCallIsShownToItsMembersAndAdmittedOrRefusedThroughTheService)
{
    // The call itself needs no media: the knocks travel through the service alone.
    ASSERT_NO_FATAL_FAILURE(signInBoth());
    ASSERT_NO_FATAL_FAILURE(adaCallsBen());
    ben->controller->acceptIncomingCall();
    ASSERT_TRUE(waitUntil([&] { return ada->state().kind() == CallState::Kind::connecting; }, 60000));
    auto* hub = vornix::devserver::signalingHub(*server);
    ASSERT_NE(hub, nullptr);
    const auto session = hub->callSessionOf(ada->id());
    ASSERT_TRUE(session);

    LogCapture capture;
    const QString gil = hub->submitKnock(*session, std::nullopt, QStringLiteral("Guest Gil"), true);
    const QString dee = hub->submitKnock(*session, std::nullopt, QStringLiteral("Dee"), false);
    const QStringList shown{QStringLiteral("add %1 Guest Gil guest").arg(gil), QStringLiteral("add %1 Dee").arg(dee)};
    ASSERT_TRUE(waitUntil([&] { return ada->knocks.events == shown && ben->knocks.events == shown; }, 60000))
        << ada->knocks.events.join(QLatin1Char('|')).toStdString();

    // Ada admits Gil, Ben refuses Dee: both members see each answer. The two answers come over two
    // connections, so the service may resolve them in either order.
    ASSERT_TRUE(ada->controller->sendAnswerKnock(gil, true));
    ASSERT_TRUE(ben->controller->sendAnswerKnock(dee, false));
    const auto sorted = [](QStringList events) {
        events.sort();
        return events;
    };
    const QStringList answered = sorted(shown
                                        + QStringList{QStringLiteral("resolve %1 admitted by Ada").arg(gil),
                                                      QStringLiteral("resolve %1 denied by Ben Okafor").arg(dee)});
    ASSERT_TRUE(waitUntil(
        [&] { return sorted(ada->knocks.events) == answered && sorted(ben->knocks.events) == answered; }, 60000))
        << ada->knocks.events.join(QLatin1Char('|')).toStdString() << " / "
        << ben->knocks.events.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(ada->knocks.events.mid(0, 2), shown);

    // An answer the service no longer knows is refused to the one who sent it.
    ASSERT_TRUE(ada->controller->sendAnswerKnock(gil, false));
    ASSERT_TRUE(waitUntil([&] { return ada->knocks.events.size() == answered.size() + 1; }, 60000));
    EXPECT_EQ(ada->knocks.events.last(), QStringLiteral("refused %1 not_found").arg(gil));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Knock] answer for %1 refused code=not_found").arg(gil)));

    // The call ends: every card goes on both sides.
    ada->controller->endSession(QStringLiteral("user_button_hangup"));
    ASSERT_TRUE(waitUntil([&] { return ben->state().isIdle(); }, 60000));
    clock.runDue();
    EXPECT_EQ(ada->knocks.events.last(), QStringLiteral("clear"));
    EXPECT_EQ(ben->knocks.events.last(), QStringLiteral("clear"));
}

// MARK: a real capture with a hidden application

// The host's display as the capture reads it from the X server.
class DisplayShareSource final : public ShareSource {
public:
    Started start(std::optional<uint32_t> displayID, ShareCaptureClient& delegate) override
    {
        auto manager = std::make_unique<vornix::capture::ScreenCaptureManager>();
        manager->setDelegate(&delegate);
        manager->setOwnBundleID(QStringLiteral("com.vornix.app"));
        Started started;
        if (!manager->startCapture(displayID, 30, 0).ok()) {
            return started;
        }
        started.control = std::make_unique<ManagerCaptureControl>(std::move(manager));
        return started;
    }
};

// A private X server for the host's capture ($DISPLAY points at it while the suite runs).
class DevServiceMaskedShare : public DevServiceShare {
protected:
    static void SetUpTestSuite()
    {
        if (!vornix::test::XvfbServer::installed()) {
            return;
        }
        s_server = new vornix::test::XvfbServer();
        s_previousDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", s_server->displayName().toLocal8Bit());
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
        qputenv("DISPLAY", s_previousDisplay);
    }
    void SetUp() override
    {
        if (!s_server) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        ASSERT_TRUE(s_server->isRunning()) << s_server->error().toStdString();
        DevServiceShare::SetUp();
    }

    // Ben's last decoded frame at a point of Ada's 1920x1080 screen: the secret window's red
    // (high red difference) must never show; the mask's grey is bright and neutral.
    std::optional<std::pair<int, int>> benSees(int x, int y) const
    {
        const auto it = ben->screens.open.find(ada->id());
        if (it == ben->screens.open.end()) {
            return std::nullopt;
        }
        return it->second->lumaAndRed(x / 1920.0, y / 1080.0);
    }
    bool maskedAt(int x, int y) const
    {
        const auto seen = benSees(x, y);
        return seen && seen->first > 170 && seen->second < 150;
    }

    static inline vornix::test::XvfbServer* s_server = nullptr;
    static inline QByteArray s_previousDisplay;
    const QString chat = QStringLiteral("org.example.Chat");
    vornix::platform::UserDefaults defaults{QStringLiteral("test.devservice.mask.")
                                            + QUuid::createUuid().toString(QUuid::WithoutBraces)};
    vornix::platform::NotificationCenter maskCenter;
    DisplayShareSource displaySource;
    std::unique_ptr<vornix::capture::AppMask> mask; // outlives the users, which go in TearDown
};

TEST_F(DevServiceMaskedShare, TheViewerSeesTheMaskOverAHiddenApplicationFollowItsWindow)
{
    const QString x = s_server->displayName();
    ASSERT_EQ(s_server->run(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), QStringLiteral("#2040A0")}), 0);
    vornix::test::XTestWindow secret(x, QRect(300, 200, 600, 400), 0xE01010, {chat});
    vornix::test::XTestWindow editor(x, QRect(1100, 150, 500, 300), 0x10C020, {QStringLiteral("org.example.Editor")});
    auto sources = vornix::capture::AppMask::systemSources();
    sources.installedApps = [] { return std::vector<vornix::capture::InstalledApp>{}; }; // the window lists it
    mask = std::make_unique<vornix::capture::AppMask>(defaults, vornix::platform::Clock::system(), sources, maskCenter);
    adaParts = {&displaySource, mask.get()};
    ASSERT_NO_FATAL_FAILURE(connectRealCall());
    LogCapture capture;
    ASSERT_TRUE(ada->controller->startScreenShare());
    ASSERT_TRUE(waitUntil([&] { return ben->screens.hasViewer(ada->id()); }, 60000)) << capture.dump().toStdString();
    ASSERT_TRUE(waitUntil([&] { return capture.contains(QStringLiteral("[E2E] maskAppListReady")); }, 60000));

    // Not hidden yet: the viewer sees the window as it is.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto seen = benSees(600, 400);
            return seen && seen->second > 180;
        },
        60000));

    // Hidden: its place is masked; the editor beside it is shared as it is.
    vornix::capture::MaskPreferences(defaults).saveHiddenIDs({chat});
    mask->reloadPreferences();
    ASSERT_TRUE(waitUntil([&] { return maskedAt(600, 400); }, 60000))
        << (benSees(600, 400) ? benSees(600, 400)->second : -1);
    const auto editorSeen = benSees(1350, 300);
    ASSERT_TRUE(editorSeen);
    EXPECT_LT(editorSeen->second, 110) << "the editor's green";
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(benSeesFrames(1));
        EXPECT_TRUE(maskedAt(600, 400));
    }

    // The window moves: the mask goes with it and its old place shows the desktop again.
    secret.move(1000, 600);
    secret.sync();
    ASSERT_TRUE(waitUntil([&] { return maskedAt(1300, 800); }, 60000))
        << (benSees(1300, 800) ? benSees(1300, 800)->second : -1);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto old = benSees(400, 300);
            return old && old->first < 100;
        },
        60000));
    EXPECT_TRUE(maskedAt(1300, 800));
    ASSERT_NO_FATAL_FAILURE(hangUp());
}

} // namespace
