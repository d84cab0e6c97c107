// The control and latency channels to their handlers: granted input into the host's input path
// and a real simulator on a recording injector, the other control routes, and the latency
// channel's answers on the channel's own thread.
#include "SessionPieces.h"

#include "VornixCore/collaboration/InputEvent.h"
#include "VornixCore/collaboration/InputSimulator.h"
#include "VornixCore/session/ChannelRouter.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/RecordingInputInjector.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <thread>

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::collaboration::InputEvent;
using vornix::platform::LogCapture;
using vornix::test::logged;
using vornix::test::notLogged;

namespace {

// Keeps what is sent on the latency channel, so a test can decode the answer to a ping.
class LatencyClient final : public vornix::test::FakeWebRTCClient {
public:
    using FakeWebRTCClient::FakeWebRTCClient;
    void sendLatencyData(const QByteArray& data) override { latencySent << data; }
    QList<QByteArray> latencySent;
};

// Dereferences the result unchecked, so it is for events that do serialize, as those used here do.
QByteArray json(const InputEvent& event)
{
    return *event.toJSON();
}

// Runs a real router, host input path and simulator, with recording ends on both sides. One Routes
// object plays all the router's handlers, so the single routed list also shows the order in which
// different handlers were called. Input is judged by the key posts that reach the injector.
class ChannelRouterTest : public SessionPieces {
protected:
    // What the router hands on, in order; the diagnostics file's lines on their own.
    struct Routes final : InputDiagnostics,
                          PeerNegotiation,
                          RemoteControlRequests,
                          ViewerScreenNotices,
                          ViewerCursorNotices,
                          SharingStatusNotices,
                          ControlAnswerNotices,
                          HostPointerWindows,
                          HostMuteWindows,
                          PeerMediaNotices,
                          vornix::collaboration::PeerClipboardContent {
        // These two refer to the fixture's own lists, which tests read and clear directly; the two
        // below belong to this object and are reached through it.
        QStringList& diag;
        QStringList& routed;
        QStringList written;    // clipboard contents taken: "<peer> <text>"
        QStringList windowMute; // the host's viewer window told of its microphone: "<peer> on|off"
        Routes(QStringList& d, QStringList& r) : diag(d), routed(r) {}
        void log(const QString& line) override { diag << line; }
        void handlePeerOffer(const QString&, const QString&, const std::vector<vornix::signaling::ICECandidateItem>&,
                             const std::optional<vornix::callflow::PeerIdentity>&) override
        {
        }
        void handlePeerAnswer(const QString&, const QString&, const std::vector<vornix::signaling::ICECandidateItem>&,
                              const std::optional<vornix::callflow::PeerIdentity>&) override
        {
        }
        void setupOfferingPeer(const QString&, const std::optional<QString>&, bool,
                               const vornix::callflow::PeerIdentity&) override
        {
        }
        void removePeerFromRoom(const QString&, const QString&) override {}
        void handleRenegotiationRequest(const vornix::media::WebRTCClientProtocol& c, const QString& reason) override
        {
            routed << QStringLiteral("renegotiate %1 %2").arg(c.peerId().rawValue, reason);
        }
        void handleRemoteControlRequest(const vornix::media::WebRTCClientProtocol& c, bool enabled) override
        {
            routed << QStringLiteral("control %1 %2").arg(c.peerId().rawValue, enabled ? "on" : "off");
        }
        void handleViewerScreenInfo(const QString& id, const vornix::collaboration::ViewerScreenInfo& info) override
        {
            routed << QStringLiteral("screen %1 %2x%3").arg(id).arg(info.width).arg(info.height);
        }
        void viewerCursor(const QString&, const vornix::collaboration::ViewerCursorPacket&) override {}
        void applySharingStatus(const vornix::collaboration::SharingStatus& s, vornix::media::WebRTCClientProtocol& c,
                                const QString&) override
        {
            // A status without a sequence number is recorded as -1, so it cannot be taken for a
            // numbered one.
            routed << QStringLiteral("sharing %1 %2 %3")
                          .arg(c.peerId().rawValue, s.sharing ? "on" : "off")
                          .arg(s.seq.value_or(-1));
        }
        void handleRemoteControlState(vornix::collaboration::RemoteControlState,
                                      const vornix::media::WebRTCClientProtocol&) override
        {
        }
        void handleRemoteControlPermission(const QString&, bool) override {}
        void hostCursorMoved(const QString& id, const vornix::collaboration::CursorPositionPacket& p) override
        {
            routed << QStringLiteral("pointer %1 %2").arg(id).arg(p.seq);
        }
        void hostCursorLook(const QString& id, const vornix::collaboration::CursorMessage& m) override
        {
            // A look that does not say whether the pointer is hidden is recorded as not hidden.
            routed << QStringLiteral("look %1 hidden=%2").arg(id).arg(m.hidden.value_or(false) ? "yes" : "no");
        }
        bool handleWebcamDataMessage(const QByteArray&, vornix::media::WebRTCClientProtocol&) override { return true; }
        void announceActiveMedia(vornix::media::ChannelsRole&, const QString& id, bool) override
        {
            routed << QStringLiteral("announce ") + id;
        }
        void remoteMuteChanged(const QString& id, bool muted) override
        {
            routed << QStringLiteral("mute %1 %2").arg(id, muted ? "on" : "off");
        }
        // Kept in a list of its own so that the expected routed entries need not repeat each mute;
        // the flood test compares the two.
        void showRemoteMuted(const QString& id, bool muted) override
        {
            windowMute << QStringLiteral("%1 %2").arg(id, muted ? "on" : "off");
        }
        void handleContent(vornix::media::WebRTCClientProtocol& c,
                           const vornix::collaboration::ClipboardMessage& message) override
        {
            written << QStringLiteral("%1 %2").arg(c.peerId().rawValue, message.text.value_or(QString()));
        }
    };

    ChannelRouterTest() { inputPath.setSimulator(&simulator); }

    // Stores a connected session and returns the very client it holds. Tests build a LatencyClient
    // with the same id by hand to get a connection that is no longer the call's: the id matches,
    // the object does not.
    std::shared_ptr<LatencyClient> peer(const QString& id, bool granted)
    {
        auto client = std::make_shared<LatencyClient>(id);
        auto session = std::make_shared<vornix::callflow::PeerSession>(vornix::callflow::PeerID(id), client, id, true,
                                                                       vornix::callflow::PeerSession::State::connected,
                                                                       vornix::callflow::PeerIdentity::unknown());
        // Without the grant the session keeps its initial standing, which does not let input
        // through.
        if (granted) {
            session->incomingControl = vornix::callflow::IncomingControl::granted;
        }
        peerStore->add(session);
        return client;
    }
    std::size_t keysPosted() const { return injector->only<vornix::platform::KeyPost>().size(); }

    SwitchedShare share;
    SwitchedInjection gate;
    // The assignment yields the field itself, so this turns sharing on and binds the alias in one
    // step. It relies on share being declared above.
    bool& hosting = (share.sharing = true);
    bool& injectionAvailable = gate.injection;
    QStringList diag, routed;
    // Shared with the simulator, so that the test can read back what was posted.
    std::shared_ptr<vornix::test::RecordingInputInjector> injector =
        std::make_shared<vornix::test::RecordingInputInjector>();
    vornix::collaboration::InputSimulator simulator{1920, 1080, injector, clock};
    // The conditions are worked out anew on every question, so changing hosting,
    // injectionAvailable or a session's grant in the middle of a test takes effect with the next
    // message. An id with no session leaves the standing at its default.
    vornix::collaboration::HostInputPath inputPath{[this](const QString& id) {
        vornix::collaboration::HostInputConditions c;
        c.isSharing = hosting;
        if (const auto s = peerStore->session(id)) {
            c.standing = s->incomingControl;
        }
        c.injectionAvailable = injectionAvailable;
        return c;
    }};
    std::shared_ptr<vornix::stats::LatencyMeasurement> latency =
        std::make_shared<vornix::stats::LatencyMeasurement>(clock);
    std::shared_ptr<EventKeySink> sink = std::make_shared<EventKeySink>();
    vornix::session::CallLatency callLatency{latency};
    Routes routes{diag, routed};
    RunningCallChannels calls;
    // Paces and counters live in this object, not in the router, so a new one starts them afresh.
    // While it exists it is the current call of the registry above, which it is built on and must
    // not outlive.
    std::unique_ptr<CallChannels> call = std::make_unique<CallChannels>(calls, clock);
    // Comes after everything it refers to, so it is destroyed first.
    ChannelRouter router{*peerStore,
                         inputPath,
                         callLatency,
                         share,
                         gate,
                         sink,
                         routes,
                         ChannelRouter::Handlers{.negotiation = routes,
                                                 .controlRequests = routes,
                                                 .viewerScreens = routes,
                                                 .viewerCursors = routes,
                                                 .sharingStatus = routes,
                                                 .controlAnswers = routes,
                                                 .media = routes,
                                                 .hostPointer = routes,
                                                 .hostMute = routes,
                                                 .clipboard = routes},
                         calls};

    // The running call ends and the next one starts, as the call's context comes and goes.
    void nextCall()
    {
        // The old call must go before the new one is built. A plain assignment would construct the
        // new one first and then destroy the old, whose end is what leaves the registry without a
        // current call.
        call.reset();
        call = std::make_unique<CallChannels>(calls, clock);
    }
};

TEST_F(ChannelRouterTest, OnlyAGrantedPeersInputReachesTheInjectorAndOnlyWhileHosting)
{
    const auto ben = peer(QStringLiteral("2"), true);
    const auto cyd = peer(QStringLiteral("3"), false);
    const auto key = json(InputEvent::KeyDown{12, 0});
    LogCapture capture;

    // Text that is no input event is not counted as refused input, so it leaves no marker even
    // from a peer without control.
    router.handleControlMessage(*cyd, "not json");
    EXPECT_TRUE(notLogged(capture, QStringLiteral("inputRejectedNoControl")));
    // Three refused events from one peer give one marker, and none of them reaches the injector.
    for (int i = 0; i < 3; ++i) {
        router.handleControlMessage(*cyd, key);
    }
    EXPECT_EQ(capture.count(QStringLiteral("[E2E] inputRejectedNoControl peer=3")), 1);
    EXPECT_EQ(keysPosted(), 0u);

    router.handleControlMessage(*ben, key);
    router.handleControlMessage(*ben, json(InputEvent::KeyUp{12, 0}));
    // Both the press and the release are injected, but the marker for received input is written
    // for the first event only.
    EXPECT_EQ(keysPosted(), 2u);
    EXPECT_EQ(capture.count(QStringLiteral("[E2E] inputReceived")), 1);
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] didReceiveData: ") + QString::number(key.size())
                                    + QStringLiteral(" bytes from client 2 isHosting=true")));

    // A notice that belongs on the latency channel is no input event.
    router.handleControlMessage(*ben, R"({"type":"mute-status","muted":true})");
    EXPECT_TRUE(diag.last().startsWith(QStringLiteral("[Session] Failed to parse input event from data (")));

    // Not hosting: silently dropped; a connection no longer in the call likewise.
    hosting = false;
    // The key comes from a granted peer, so only the hosting switch can stop it. Hosting is turned
    // back on before the stale connection is tried, which leaves the connection as the one reason
    // for that drop.
    router.handleControlMessage(*ben, key);
    hosting = true;
    // Has the granted peer's id but is not the client in the store: a grant belongs to the
    // connection, not to the name.
    LatencyClient stale(QStringLiteral("2"));
    router.handleControlMessage(stale, key);
    EXPECT_EQ(keysPosted(), 2u);

    // A flood of control messages is a few lines, not one each.
    LogCapture flood;
    // The clock stands still throughout, so all 3000 messages fall in one instant. The stale
    // connection keeps the loop from injecting keys.
    for (int i = 0; i < 3000; ++i) {
        router.handleControlMessage(stale, key);
    }
    EXPECT_LE(flood.count(QStringLiteral("[Session] didReceiveData: ")), 3);
}

// On the control channel's thread only input events the host's input path lets through are taken
// (and injected there); everything else is left for the main thread, in order.
TEST_F(ChannelRouterTest, GrantedInputIsTakenOnTheChannelThreadAndTheRestLeftForTheMainThread)
{
    const auto ben = peer(QStringLiteral("2"), true);
    const auto cyd = peer(QStringLiteral("3"), false);
    // The channel thread goes by this published snapshot, not by the peer store, so a grant made
    // by peer() is not enough here. The entry pairs the id with the serial of the connection,
    // which is how a stale client with the same id is refused.
    inputPath.publish({true, true, {{QStringLiteral("2"), ben->serial()}}});
    LatencyClient stale(QStringLiteral("2"));
    const auto key = json(InputEvent::KeyDown{12, 0});
    struct Case {
        const char* what;
        LatencyClient& client;
        QByteArray message;
        bool taken;
    };
    LogCapture capture;
    // Only the first row may be taken. Refused input is left over as well, not swallowed, so that
    // the main thread can decide on it and write its marker.
    for (const auto& c : {Case{"granted input", *ben, key, true}, Case{"input of a peer not granted", *cyd, key, false},
                          Case{"input on a connection no longer in the call", stale, key, false},
                          Case{"a control request", *ben, R"({"remoteControl":false})", false},
                          Case{"a notice of another channel", *ben, R"({"type":"mute-status","muted":true})", false},
                          Case{"not json", *ben, "not json", false}}) {
        SCOPED_TRACE(c.what);
        bool taken = false;
        // Joined at once, so the result and the recorded posts can be read without a lock.
        std::thread channel([&] { taken = router.handleControlOnChannelThread(c.client, c.message); });
        channel.join();
        EXPECT_EQ(taken, c.taken);
    }
    EXPECT_EQ(keysPosted(), 1u);
    EXPECT_EQ(capture.count(QStringLiteral("[E2E] inputReceived")), 1);
    EXPECT_TRUE(routed.isEmpty()) << "nothing is routed from the channel thread";

    // Once the grants say otherwise, the channel thread leaves the input to the main thread.
    inputPath.publish({true, true, {}});
    // The peer store still holds this peer as granted, so the refusal comes from the newly
    // published snapshot alone. No thread is needed for that, and the call is made directly.
    EXPECT_FALSE(router.handleControlOnChannelThread(*ben, key));
    EXPECT_EQ(keysPosted(), 1u);
}

// Injection is off in this test, so the events are counted and described but nothing is posted.
TEST_F(ChannelRouterTest, InputDiagnosticsArePacedAndMissingPiecesAreSaidOnce)
{
    const auto ben = peer(QStringLiteral("2"), true);
    injectionAvailable = false;
    const auto move = json(InputEvent::MouseMove{0.5, 0.5, 0});
    for (int i = 0; i < 400; ++i) {
        router.handleControlMessage(*ben, move);
    }
    QStringList numbers;
    for (const auto& line : diag) {
        if (line.startsWith(QStringLiteral("[Session] HOST received input event #"))) {
            // Cuts out the number between "#" and the next colon: "... event #200: ..." first
            // becomes "200: ..." and then "200".
            numbers << line.section(QLatin1Char('#'), 1).section(QLatin1Char(':'), 0, 0);
        }
    }
    // The first five events are written out, then every 200th, so 400 events leave seven lines.
    EXPECT_EQ(numbers, (QStringList{"1", "2", "3", "4", "5", "200", "400"}));
    // The missing permission is reported once for the whole burst, not for each event.
    EXPECT_EQ(diag.filter(QStringLiteral("Accessibility NOT granted at event-receive time")).size(), 1);
    EXPECT_EQ(simulator.postedEventCount(), 0u);

    // The next call starts counting again; without a simulator each event says so.
    nextCall();
    diag.clear();
    // Taken away after the new call has started, so the event below is number 1 again and still
    // has nowhere to go.
    inputPath.setSimulator(nullptr);
    router.handleControlMessage(*ben, move);
    EXPECT_TRUE(diag.first().startsWith(QStringLiteral("[Session] HOST received input event #1:")));
    EXPECT_EQ(diag.last(), QStringLiteral("[Session] WARNING: inputSimulator is nil, dropping input event"));
}

TEST_F(ChannelRouterTest, ControlRoutesReachTheirHandlers)
{
    // The peer has no grant, since none of these requests needs one.
    const auto ben = peer(QStringLiteral("2"), false);
    hosting = false;
    struct Case {
        const char* message;
        bool sharing;
        QStringList routed;
    };
    // A request without a reason is passed on as "requested". The legacy form counts only while
    // this side shares, and then always with the reason "reshare", which is why it appears twice.
    const std::vector<Case> cases{
        {R"({"type":"request-reshare"})", false, {QStringLiteral("renegotiate 2 requested")}},
        {R"({"type":"request-renegotiation","reason":"codec"})", false, {QStringLiteral("renegotiate 2 codec")}},
        {R"({"type":"request-reshare-legacy"})", false, {}},
        {R"({"type":"request-reshare-legacy"})", true, {QStringLiteral("renegotiate 2 reshare")}},
        {R"({"type":"request-media-state"})", false, {QStringLiteral("announce 2")}},
        {R"({"remoteControl":true})", false, {QStringLiteral("control 2 on")}},
    };
    // The clock does not move here and the rows give three renegotiations, as many as a peer gets
    // in ten seconds. A further row of that kind would be dropped unless time is advanced or a new
    // call started first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        routed.clear();
        hosting = c.sharing;
        router.handleControlMessage(*ben, QByteArray(c.message));
        EXPECT_EQ(routed, c.routed);
    }
    // A request from a connection no longer in the call renegotiates nothing.
    routed.clear();
    // Same id as the stored peer, but another connection.
    LatencyClient stale(QStringLiteral("2"));
    router.handleControlMessage(stale, R"({"type":"request-renegotiation","reason":"codec"})");
    EXPECT_TRUE(routed.isEmpty());
}

TEST_F(ChannelRouterTest, PingsAreAnsweredOnTheChannelThreadAndScreenInfoCountsOnlyOnTheHost)
{
    const auto ben = peer(QStringLiteral("2"), false);
    const auto ping = vornix::stats::LatencyMeasurement::encodeControlPing({7, 123.5});
    bool handled = false;
    // The answer is sent from inside the call on the channel thread, without waiting for the main
    // thread. Joining first makes the result and the sent list readable here.
    std::thread channel([&] { handled = router.handleLatencyOnChannelThread(*ben, ping); });
    channel.join();
    EXPECT_TRUE(handled);
    ASSERT_EQ(ben->latencySent.size(), 1);
    // The answer returns the ping's number and time unchanged, so the sender can work out the
    // round trip from its own clock.
    EXPECT_EQ(vornix::stats::LatencyMeasurement::parseControlPong(ben->latencySent[0]),
              (vornix::stats::LatencyMeasurement::ControlPong{7, 123.5}));
    // A tick is finished on the channel thread as well, whereas the screen info below returns
    // false and has to be handed to the main thread.
    EXPECT_TRUE(router.handleLatencyOnChannelThread(*ben, vornix::stats::LatencyMeasurement::encodeTick({3, 1.0})));

    const QByteArray info = R"({"type":"viewer-screen-info","width":2560,"height":1440})";
    EXPECT_FALSE(router.handleLatencyOnChannelThread(*ben, info));
    hosting = false;
    // While this side does not host, a viewer's screen size is dropped entirely: neither the
    // handler nor the event line sees it.
    router.handleLatencyMessage(*ben, info);
    EXPECT_TRUE(routed.isEmpty());
    EXPECT_TRUE(sink->lines.isEmpty());
    hosting = true;
    router.handleLatencyMessage(*ben, info);
    EXPECT_EQ(routed, QStringList{QStringLiteral("screen 2 2560x1440")});
    EXPECT_EQ(sink->lines, QStringList{QStringLiteral("viewerScreenInfo")});
}

// The sharing host's pointer and look go to the window showing that host, a line every 240th
// packet; a frame nobody reads is dropped with a line, and a stranger's pointer goes nowhere.
TEST_F(ChannelRouterTest, TheHostsPointerReachesItsWindowAndStrangeFramesAreDroppedWithALine)
{
    LogCapture log;
    const auto ada = peer(QStringLiteral("1"), false);
    // This side is the viewer here, and peer 1 is the host whose pointer arrives.
    hosting = false;
    // Of these neighbours only 240 is a multiple of 240, so all three packets are routed and one
    // is logged.
    for (const std::uint16_t seq : {239, 240, 241}) {
        router.handleLatencyMessage(*ada, vornix::collaboration::CursorPositionPacket{seq, 1.0, 0.25f, 0.5f}.encode());
    }
    vornix::collaboration::CursorMessage hide(0.25, 0.5, vornix::collaboration::CursorShape::arrow);
    hide.hidden = true;
    router.handleLatencyMessage(*ada, *hide.toJSON());
    // The hex escape ends before the "g", which is no hex digit, so this is one byte plus seven
    // letters: the 8 bytes named in the expected line.
    router.handleLatencyMessage(*ada, QByteArray("\x01garbage", 8));
    // Never added to the store. Its packet is well formed and would be routed for a known peer, so
    // only the unknown connection keeps it out of the list.
    LatencyClient stranger(QStringLiteral("9"));
    router.handleLatencyMessage(stranger, vornix::collaboration::CursorPositionPacket{1, 1.0, 0.5f, 0.5f}.encode());

    EXPECT_EQ(routed, (QStringList{QStringLiteral("pointer 1 239"), QStringLiteral("pointer 1 240"),
                                   QStringLiteral("pointer 1 241"), QStringLiteral("look 1 hidden=yes")}));
    EXPECT_TRUE(logged(log, "[Cursor] viewer recv seq=240 pos=(0.2500,0.5000)"));
    EXPECT_TRUE(notLogged(log, "viewer recv seq=239"));
    EXPECT_TRUE(logged(log, "[DataChannel] latency: dropped a frame of 8 bytes: not a latency-channel message"));
}

// A peer's flood is acted on at the stated pace: screen sizes, sharing status and mute coalesce to
// the last one (a size at most once a second, the others twice a second), renegotiation requests
// past three in ten seconds are dropped. What is held runs with the peer's connection of that
// moment, and not at all once the peer or the call is gone.
TEST_F(ChannelRouterTest, APeersFloodIsActedOnAtTheStatedPace)
{
    const auto ben = peer(QStringLiteral("2"), false);
    const auto count = [&](const QString& prefix) {
        return std::count_if(routed.begin(), routed.end(), [&](const QString& r) { return r.startsWith(prefix); });
    };
    // Each message carries the round's number, which shows later which one was acted on. Widths
    // run from 1001 to 3000, odd rounds say on and even ones off, so the last round stands for
    // width 3000, sharing off with number 2000, and mute off.
    for (int i = 1; i <= 2000; ++i) {
        router.handleLatencyMessage(
            *ben, QStringLiteral(R"({"type":"viewer-screen-info","width":%1,"height":900})").arg(1000 + i).toUtf8());
        router.handleControlMessage(*ben, QStringLiteral(R"({"type":"sharing-status","sharing":%1,"seq":%2})")
                                              .arg(i % 2 ? "true" : "false")
                                              .arg(i)
                                              .toUtf8());
        router.handleLatencyMessage(
            *ben, QStringLiteral(R"({"type":"mute-status","muted":%1})").arg(i % 2 ? "true" : "false").toUtf8());
        router.handleControlMessage(*ben, R"({"type":"request-renegotiation","reason":"flood"})");
    }
    // Round 1 passes whole, in the order sent. Rounds 2 and 3 add only their renegotiations, and
    // after that everything is held back or dropped.
    EXPECT_EQ(routed, (QStringList{QStringLiteral("screen 2 1001x900"), QStringLiteral("sharing 2 on 1"),
                                   QStringLiteral("mute 2 on"), QStringLiteral("renegotiate 2 flood"),
                                   QStringLiteral("renegotiate 2 flood"), QStringLiteral("renegotiate 2 flood")}));
    EXPECT_EQ(sink->lines.count(QStringLiteral("viewerScreenInfo")), 1);

    routed.clear();
    // Half a second releases the held sharing status and mute, each with its latest value. The
    // screen size waits for the full second.
    clock.advance(0.5);
    EXPECT_EQ(routed, (QStringList{QStringLiteral("sharing 2 off 2000"), QStringLiteral("mute 2 off")}));
    EXPECT_EQ(routes.windowMute, (QStringList{QStringLiteral("2 on"), QStringLiteral("2 off")}))
        << "the host's viewer window shows each mute the panel is told of";
    clock.advance(0.5);
    EXPECT_EQ(routed.last(), QStringLiteral("screen 2 3000x900")) << "the last size of the burst";
    EXPECT_EQ(count(QStringLiteral("screen")), 1);
    // Moves well past every pace. The dropped renegotiations do not come back, unlike held values,
    // and the ten seconds since the burst are over, so the next request is let through.
    clock.advance(10);
    EXPECT_EQ(count(QStringLiteral("screen")), 1) << "nothing more was held";
    EXPECT_EQ(count(QStringLiteral("renegotiate")), 0);
    router.handleControlMessage(*ben, R"({"type":"request-renegotiation","reason":"later"})");
    EXPECT_EQ(routed.last(), QStringLiteral("renegotiate 2 later")) << "a new window";

    // Held work is dropped with the peer and with the call.
    routed.clear();
    // The last size was acted on more than a second ago, so the first of these goes out at once
    // and the second is held.
    for (int i = 0; i < 2; ++i) {
        router.handleLatencyMessage(*ben, R"({"type":"viewer-screen-info","width":1280,"height":800})");
    }
    EXPECT_EQ(routed, QStringList{QStringLiteral("screen 2 1280x800")});
    // The peer goes before the held size is due; advancing 2 s passes that moment and nothing may
    // be added.
    peerStore->removeAll();
    clock.advance(2);
    EXPECT_EQ(routed.size(), 1);
    const auto again = peer(QStringLiteral("2"), false);
    // The first message passes at once as "on" and the last one, "off", is held for half a second.
    // The call changes before then, so the held one is lost with the old call although the peer is
    // still in the store.
    for (int i = 0; i < 2; ++i) {
        router.handleLatencyMessage(*again, R"({"type":"mute-status","muted":true})");
        router.handleLatencyMessage(*again, R"({"type":"mute-status","muted":false})");
    }
    nextCall();
    clock.advance(2);
    // Counted by prefix because the list still holds the earlier screen entry.
    EXPECT_EQ(count(QStringLiteral("mute")), 1);
}

// A peer's burst of clipboard content takes this side's clipboard twice, not per message: its
// first content at once and its last at the end of the half second; between calls (and from a
// client of no peer) content goes straight on, to be refused there.
TEST_F(ChannelRouterTest, APeersClipboardBurstIsWrittenFirstAndLast)
{
    const auto ben = peer(QStringLiteral("2"), true);
    QStringList& written = routes.written;
    // Text only; the message's other two parts stay empty.
    const auto text = [](const QString& t) { return vornix::collaboration::ClipboardMessage{t, {}, {}}; };
    for (int i = 1; i <= 2000; ++i) {
        router.handleClipboardContent(*ben, text(QString::number(i)));
    }
    EXPECT_EQ(written, QStringList{QStringLiteral("2 1")});
    // Of the 1999 messages held back only the newest survives, so the clipboard ends with what the
    // peer copied last.
    clock.advance(0.5);
    EXPECT_EQ(written, (QStringList{QStringLiteral("2 1"), QStringLiteral("2 2000")}));
    clock.advance(5);
    EXPECT_EQ(written.size(), 2) << "nothing more was held";

    written.clear();
    // The call is still running here, so this content goes straight on because its client belongs
    // to no peer, not because there is no call.
    const auto stranger = std::make_shared<LatencyClient>(QStringLiteral("9"));
    router.handleClipboardContent(*stranger, text(QStringLiteral("stranger")));
    call.reset();
    router.handleClipboardContent(*ben, text(QStringLiteral("between calls")));
    // The same text is sent twice on purpose: with a call running the second would be held, and
    // here both are passed on at once.
    router.handleClipboardContent(*ben, text(QStringLiteral("between calls")));
    EXPECT_EQ(written, (QStringList{QStringLiteral("9 stranger"), QStringLiteral("2 between calls"),
                                    QStringLiteral("2 between calls")}));
}

TEST_F(ChannelRouterTest, BetweenCallsNothingIsPacedOrNumbered)
{
    const auto ben = peer(QStringLiteral("2"), true);
    call.reset();
    // The rest of the test means nothing if a call is still registered, so it stops here in that
    // case.
    ASSERT_EQ(calls.current(), nullptr);
    router.handleLatencyMessage(*ben, R"({"type":"mute-status","muted":true})");
    router.handleControlMessage(*ben, json(InputEvent::MouseMove{0.5, 0.5, 0}));
    // Longer than any hold used for these messages, which shows that the mute was dropped and not
    // merely put off.
    clock.advance(2);
    EXPECT_TRUE(routed.isEmpty());
    EXPECT_TRUE(diag.filter(QStringLiteral("HOST received input event")).isEmpty());

    // The next call numbers its first event 1 and acts on its peers' messages.
    nextCall();
    router.handleLatencyMessage(*ben, R"({"type":"mute-status","muted":true})");
    router.handleControlMessage(*ben, json(InputEvent::MouseMove{0.5, 0.5, 0}));
    EXPECT_EQ(routed, QStringList{QStringLiteral("mute 2 on")});
    const QStringList numbered = diag.filter(QStringLiteral("HOST received input event"));
    // One numbered line, and it is number 1: the event sent between the calls was not counted
    // towards the new call.
    ASSERT_EQ(numbered.size(), 1);
    EXPECT_TRUE(numbered.first().startsWith(QStringLiteral("[Session] HOST received input event #1:")));
}

} // namespace
