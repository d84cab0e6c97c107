// The facade over fakes: how its collaborators are wired to each other (sleep and sign-out end the
// call, the end of a call closes every peer, the views the windows read, new peer clients).
#include "ControllerParts.h"

#include "Platform/MainQueue.h"

#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/collaboration/DataChannelMessage.h"
#include "VornixCore/session/CallStatsLog.h"
#include "VornixCore/session/PeerMessagePace.h"
#include "VornixCore/session/RingtonePlayer.h"
#include "VornixCore/session/SessionController.h"
#include "VornixCore/stats/SessionMetrics.h"
#include "VornixCore/stats/VideoQuality.h"
#include "support/FakeWebRTCClient.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::callflow::CallState;
using vornix::platform::LogCapture;
using vornix::test::FakeWebRTCClient;
using vornix::test::logged;

namespace {

// The host's overlays as the controller drives them.
class RecordingOverlays final : public HostOverlays {
public:
    // Shows and hides of ink, glow and pointer share one list, so a test can check their order
    // against each other.
    QStringList calls;
    // The address of the manager last passed in, kept so a test can tell that it is the
    // controller's own and not another.
    vornix::collaboration::InkManager* ink = nullptr;
    int warnings = 0;
    void showInkOverlay(const vornix::capture::CapturedDisplayInfo& display,
                        vornix::collaboration::InkManager& manager) override
    {
        ink = &manager;
        calls << QStringLiteral("showInk %1x%2").arg(display.rootFrame.width()).arg(display.rootFrame.height());
    }
    void hideInkOverlay() override { calls << QStringLiteral("hideInk"); }
    void redrawInk() override { ++redraws; }
    // Counted apart from calls, so that redraws, however many come, do not upset the exact
    // comparisons of that list.
    int redraws = 0;
    void showSharingOverlay(const vornix::capture::CapturedDisplayInfo&) override
    {
        calls << QStringLiteral("showSharing");
    }
    void hideSharingOverlay() override { calls << QStringLiteral("hideSharing"); }
    // Shared with the controller while the pointer shows and emptied when it is hidden, so null
    // means that no pointer is on the display.
    std::shared_ptr<vornix::collaboration::RemotePointerMarker> pointer;
    void showRemoteCursor(const vornix::capture::CapturedDisplayInfo& display,
                          std::shared_ptr<vornix::collaboration::RemotePointerMarker> marker) override
    {
        // The marker is moved first, and the label is then read through pointer, because the
        // argument is empty after the move. A 1920x1080 display with a marker labelled Ben gives
        // "showPointer 1920x1080 Ben".
        pointer = std::move(marker);
        calls << QStringLiteral("showPointer %1x%2 %3")
                     .arg(display.rootFrame.width())
                     .arg(display.rootFrame.height())
                     .arg(pointer->label());
    }
    void hideRemoteCursor() override
    {
        pointer.reset();
        calls << QStringLiteral("hidePointer");
    }
    void displayChanged(const vornix::capture::CapturedDisplayInfo&) override {}
    void showAccessibilityWarningIfNeeded() override { ++warnings; }
    std::set<uint32_t> windowIds() const override { return {}; }
};

// A capture of one 1920x1080 display that records nothing.
class DisplayCapture final : public CaptureControl {
public:
    std::optional<vornix::capture::CapturedDisplayInfo> capturedDisplay() const override
    {
        // Both rectangles start at the origin and match the pixel size, so a position in the tests
        // is simply a fraction times 1920 or 1080, with no offset or scale to add.
        return vornix::capture::CapturedDisplayInfo{7, QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), 1920, 1080};
    }
    // Reports success without writing to the error string.
    bool restartCapture(int, int, QString*) override { return true; }
    void detachDelegate() override {}
    bool hasDelegate() const override { return false; }
    void stopCapture() override {}
};

// Lets every share begin: control is set and the refusal is left at its default, the reverse of
// NoShareSource.
class DisplaySource final : public ShareSource {
public:
    Started start(std::optional<uint32_t>, ShareCaptureClient&) override
    {
        Started started;
        started.control = std::make_unique<DisplayCapture>();
        return started;
    }
};

// The viewer windows of a watching side: which ones are open, which were closed with the name
// they show.
class ClosingScreens final : public SharedScreenWindows {
public:
    QStringList closed;
    std::set<QString> open;
    bool hasViewer(const QString& peerId) const override { return open.count(peerId) > 0; }
    ViewerOpening openViewer(const QString& peerId, const QString&, const vornix::media::WebRTCClientPtr&,
                             const vornix::media::VideoTrackPtr&) override
    {
        open.insert(peerId);
        return ViewerOpening::built;
    }
    void closeViewer(const QString& peerId, const QString& name) override
    {
        // Erasing an id that is not in the set does nothing, and the request is recorded all the
        // same. That is how a test sees a second close for a peer already gone.
        open.erase(peerId);
        closed << peerId + " " + name;
    }
    int openViewerCount() const override { return static_cast<int>(open.size()); }
    void showRemoteMuted(const QString& peerId, bool muted) override { remoteMuted[peerId] = muted; }
    // The latest state per peer; an earlier one is overwritten.
    std::map<QString, bool> remoteMuted;
    void applyControlPhase(const QString&, vornix::callflow::ViewerControlPhase) override {}
    // Empties the set without adding to closed, so closed lists only the viewers closed one by
    // one.
    void closeAllViewers() override { open.clear(); }
};

class ControllerTest : public ::testing::Test {
protected:
    // The body runs after all members are constructed, so build() may use fields declared further
    // down. A test that needs the controller's real peer handling builds again with null.
    ControllerTest() { build(&negotiation); }

    // `given` none: the controller negotiates with peers itself.
    void build(PeerNegotiation* given)
    {
        // The old controller goes before anything it uses is changed. Left to the assignment
        // below, it would still exist while the new one is constructed, and both would observe the
        // same center.
        controller.reset();
        // The account answers the friends request at once with a single contact, Ben, id 2. That
        // makes peer 2 a contact in these tests and peer 3 a stranger, and it is where the name
        // Ben comes from when a session carries only an id.
        account.friends.immediate = vornix::api::Result<std::vector<vornix::api::Friend>>(
            std::vector<vornix::api::Friend>{{QStringLiteral("2"), QStringLiteral("Ben"), QString(), std::nullopt}});
        account.turn.immediate = vornix::api::Result<vornix::api::TurnCredentials>(vornix::api::TurnCredentials{});
        // Starts from the full set and then points the members these tests look at to the
        // fixture's own fields. A field that has a namesake in parts, such as clock or windows, is
        // the one in use only because it is replaced here.
        auto deps = parts.dependencies();
        deps.account = &account;
        deps.ringtone = &ringtone;
        deps.windows = &windows;
        deps.connectionWindows = &connectionWindows;
        if (given) {
            deps.negotiation = given;
        }
        deps.metricsUploader = &uploader;
        deps.eventSink = std::make_shared<SilentSink>();
        deps.makeSignalingClient = &linkedClients;
        // The app mask in parts was built on that struct's own clock and center, so advancing this
        // clock or posting to this center does not reach it.
        deps.clock = &clock;
        deps.signalingClock = &clock;
        deps.center = &center;
        // Needed for the tests that post system sleep and wake on center: the controller hears
        // them only through its observers.
        deps.registerObservers = true;
        deps.automation = CallDesk::Automation{};
        deps.injectionTrust = &trust;
        deps.permissionPrompts = &promptWindow;
        deps.shareSource = &shareSource;
        deps.hostOverlays = &overlays;
        deps.sharedScreenWindows = &screens;
        deps.displaySleep = &displaySleep;
        controller = std::make_unique<SessionController>(std::move(deps));
        controller->sessionRestored();
    }

    // Puts a session straight into the store, still connecting, with the id as its name and no
    // negotiation behind it. The returned client is the one the session holds, so a test can read
    // its calls. Adding an id that is present already replaces the connection held for it.
    std::shared_ptr<FakeWebRTCClient> addPeer(const QString& id)
    {
        auto client = std::make_shared<FakeWebRTCClient>(id);
        controller->peerStore().add(std::make_shared<vornix::callflow::PeerSession>(
            vornix::callflow::PeerID(id), client, id, true, vornix::callflow::PeerSession::State::connecting,
            vornix::callflow::PeerIdentity::unknown()));
        return client;
    }
    // Ada calls Ben and he answers; the controller's own rack makes his connection, `ben`, so what
    // that connection hears reaches the controller as from any connection the rack makes.
    void benAnswersThroughTheRack(const std::shared_ptr<FakeWebRTCClient>& ben)
    {
        build(nullptr);
        // The offer has to be in place before Ben accepts, since the rack starts working with this
        // connection from then on.
        ben->offer = vornix::media::SessionDescription{vornix::media::SdpType::offer, QStringLiteral("v=0\r\n")};
        // The maker belongs to the factory class, not to this controller, so it stays in force for
        // whatever asks next until it is cleared.
        vornix::media::WebRTCClientFactory::setMaker([ben] { return ben; });
        controller->inviteUser(QStringLiteral("2"));
        controller->callFlow().handleCallAccept(QStringLiteral("2"), controller->callFlow().sessionId());
        // The result is stored and not asserted at once, so that the maker is cleared on the next
        // line even when the wait fails. An early return here would leave Ben's connection to
        // later tests.
        const bool made = vornix::test::waitUntil([&] { return ben->calls.contains(QStringLiteral("setup")); });
        vornix::media::WebRTCClientFactory::setMaker({});
        ASSERT_TRUE(made);
        // The helpers below lock this weak pointer without checking it, so a missing delegate has
        // to stop the test here. An ASSERT leaves only this function, which is why callers wrap it
        // in ASSERT_NO_FATAL_FAILURE.
        ASSERT_FALSE(ben->delegate().expired());
        controller->callFlow().markConnected();
    }
    // What `client`'s connection hands on from its latency or control channel.
    static void latencyData(FakeWebRTCClient& client, const QByteArray& data)
    {
        // Runs in the caller's turn, so its direct effects can be checked on the next line. The
        // client must have a living delegate; locking an expired one gives null.
        client.delegate().lock()->webRTCClientDidReceiveLatencyData(client, data);
    }
    static void controlData(FakeWebRTCClient& client, const QByteArray& data)
    {
        client.delegate().lock()->webRTCClientDidReceiveData(client, data);
    }

    void benRings()
    {
        // The incoming side of a call: Ben invites, under session S1, and nobody has answered yet.
        controller->callFlow().handleCallInvite(QStringLiteral("2"), QStringLiteral("Ben"), QStringLiteral("S1"));
    }

    vornix::platform::ManualClock clock;
    vornix::platform::NotificationCenter center;
    FakeAccount account;
    RecordingWindows windows;
    RecordingNegotiation negotiation;
    RecordingUploader uploader;
    RecordingSoundOutput sounds;
    // One sound file is present, unlike in parts, so the ringtone has something to play and
    // sounds.looping can tell whether it stopped.
    FixedSoundFiles soundFiles{QStringLiteral("/r.wav")};
    RingtonePlayer ringtone{sounds, soundFiles};
    // Declared before linkedClients, which keeps a reference to it. Replaced each time a client is
    // made, so a test should read it afresh after reconnecting and not hold an older copy.
    std::shared_ptr<RecordingLink> link;
    // Each signalling client made; the newest one's link is `link`.
    struct LinkedClients final : SignalingClientMaker {
        std::shared_ptr<RecordingLink>& link;
        explicit LinkedClients(std::shared_ptr<RecordingLink>& l) : link(l) {}
        std::unique_ptr<SignalingClient> makeClient(const QString&, vornix::signaling::WebSocketSignalingDelegate&,
                                                    const vornix::callflow::ActiveSessionSource&) override
        {
            auto client = std::make_unique<FakeSignalingClient>();
            link = client->link;
            return client;
        }
    } linkedClients{link};
    // Read through a reference by trust below, so a test switches injection on or off by assigning
    // here, with no need to rebuild the controller.
    bool injectionWorks = true;
    // The prompts now open: presenting adds one and dismissing takes one away. A dismissal too
    // many would give -1 and fail a test that expects 0.
    int prompts = 0;
    struct Trust final : InjectionTrust {
        bool& works;
        explicit Trust(bool& w) : works(w) {}
        bool isTrusted() override { return works; }
    } trust{injectionWorks};
    struct Prompts final : PermissionPrompts {
        int& shown;
        explicit Prompts(int& s) : shown(s) {}
        void presentPrompt(const PermissionModelPtr&) override { ++shown; }
        void dismissPrompt() override { --shown; }
    } promptWindow{prompts};
    DisplaySource shareSource;
    RecordingOverlays overlays;
    ClosingScreens screens;
    FakeDisplaySleep displaySleep;
    // Wraps the fixture's own windows, not those in parts, so the connection cards join the other
    // window calls recorded here.
    CallPanelsConnectionWindows connectionWindows{windows};
    ControllerParts parts; // the rest
    // Last, so that it is destroyed first, while every fake it points to still exists. A
    // dependency declared below this line would be gone before the controller.
    std::unique_ptr<SessionController> controller;
};

// A peer whose connection takes the screen track.
class SharingClient final : public FakeWebRTCClient {
public:
    using FakeWebRTCClient::FakeWebRTCClient;
    bool addVideoTrack() override { return true; }
};

class ScreenTrack final : public vornix::media::VideoTrack {
public:
    QString trackId() const override { return QStringLiteral("screen"); }
    bool isEnabled() const override { return true; }
};

// A host's connection that carries its shared screen.
class HostScreenClient final : public FakeWebRTCClient {
public:
    using FakeWebRTCClient::FakeWebRTCClient;
    // Makes a new track at each call, so two calls do not return the same object.
    vornix::media::VideoTrackPtr remoteVideoTrack() const override { return std::make_shared<ScreenTrack>(); }
};

// Takes the shared screen and keeps what the latency channel was given.
class LatencyClient final : public FakeWebRTCClient {
public:
    using FakeWebRTCClient::FakeWebRTCClient;
    bool addVideoTrack() override { return true; }
    QStringList latency;
    // Overrides the base without calling it, so these sends appear in latency as text and not in
    // the base's calls list.
    void sendLatencyData(const QByteArray& d) override { latency << QString::fromUtf8(d); }
};

TEST_F(ControllerTest, SleepDeclinesARingAndEndsAnInvitation)
{
    // Later lines follow this pointer, so a controller that made no signalling client stops the
    // test here.
    ASSERT_TRUE(link);
    benRings();
    controller->handleSystemSleep();
    // A ring that was not answered is refused, and that refusal is the first message the client
    // sends.
    EXPECT_EQ(link->sent.first(), QStringLiteral("call-reject 2 nil"));
    EXPECT_TRUE(controller->callFlow().callState().isIdle());
    EXPECT_EQ(sounds.looping, 0);

    // Connects again after the sleep, so the invitation below has a connection to go out on.
    controller->connectToServer();
    LogCapture capture;
    controller->inviteUser(QStringLiteral("2"));
    controller->logout(QStringLiteral("logout"));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] callEnded reason=logout")));
    // Ben has not answered, so the invitation is cancelled. A call he had accepted would end with
    // "call-end 2", as the hang-up test further down expects.
    EXPECT_EQ(link->sent.last(), QStringLiteral("call-cancel 2"));
    EXPECT_TRUE(controller->callFlow().callState().isIdle());
    EXPECT_EQ(sounds.looping, 0);
    EXPECT_TRUE(controller->presence().allFriends().empty());
}

TEST_F(ControllerTest, TheRestoreLoopStartsOnWakeAndStopsOnSleepConnectionAndSignOut)
{
    auto& loop = parts.restoreLoop.calls;
    // Drops whatever building the controller recorded, so the comparisons below start from an
    // empty list.
    loop.clear();
    center.post(vornix::vornixSystemDidWake);
    EXPECT_EQ(loop, QStringList{QStringLiteral("start")});
    // The four steps from here add three cancels: one for the sleep, none for the lost
    // subscription, one for the subscription gained and one for the sign-out. With the start from
    // waking, the list has four entries.
    center.post(vornix::vornixSystemWillSleep);
    controller->subscriptionChanged(false);
    controller->subscriptionChanged(true);
    controller->logout(QStringLiteral("logout"));
    EXPECT_EQ(loop, (QStringList{QStringLiteral("start"), QStringLiteral("cancel"), QStringLiteral("cancel"),
                                 QStringLiteral("cancel")}));
}

TEST_F(ControllerTest, EndingACallClosesEveryPeerOnceAndLogsTheReasonAsSeen)
{
    controller->inviteUser(QStringLiteral("2"));
    controller->callFlow().handleCallAccept(QStringLiteral("2"), controller->callFlow().sessionId());
    // The fixture's recording negotiation makes no connection, so the peer is added by hand for
    // the call's end to have something to close.
    auto ben = addPeer(QStringLiteral("2"));
    LogCapture capture;
    controller->callFlow().markConnected();
    EXPECT_TRUE(logged(capture, QStringLiteral("[Stats] [call_start]")));
    EXPECT_EQ(controller->currentCallPeerIds(), std::set<QString>{QStringLiteral("2")});
    // Makes the two ending lines differ: the [E2E] line repeats the reason given to endSession,
    // while the [Session] line reports the lost connection seen on the peer.
    controller->peerStore().session(QStringLiteral("2"))->iceDisconnected = true;

    controller->endSession(QStringLiteral("user_button_hangup"));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] callEnded reason=user_button_hangup")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] Ending call (ice_disconnected)")));
    // Exactly one close, although the call's end and the removal of its peer both concern this
    // connection.
    EXPECT_EQ(ben->closeCount, 1);
    EXPECT_EQ(controller->peerStore().count(), 0);
    EXPECT_TRUE(controller->callFlow().callState().isIdle());
    EXPECT_TRUE(logged(capture, QStringLiteral("[Stats] [call_end]")));
    EXPECT_EQ(link->sent.last(), QStringLiteral("call-end 2"));
    EXPECT_TRUE(controller->currentCallPeerIds().empty());
    // The call's statistics stop with it: its periodic lines come no more.
    capture.clear();
    // Two whole intervals, so a periodic line would surely have come due if the timer were still
    // running. The capture is cleared first because the start and end lines carry the same [Stats]
    // tag.
    clock.advance(2 * CallStatsLog::processInterval);
    EXPECT_TRUE(vornix::test::notLogged(capture, QStringLiteral("[Stats]")));
}

TEST_F(ControllerTest, PeerClientsAreMadeForThisCallAndRecognisedOnlyWhileTheirSessionHoldsThem)
{
    // The factory's maker is shared by the whole program, so it is cleared as soon as the one
    // client has been made and before any assertion can leave the test.
    vornix::media::WebRTCClientFactory::setMaker([] { return std::make_shared<FakeWebRTCClient>(); });
    auto client = controller->makePeerClient(QStringLiteral("2"), true, vornix::callflow::PeerClientKind::web);
    vornix::media::WebRTCClientFactory::setMaker({});
    ASSERT_TRUE(client);
    EXPECT_EQ(client->peerId().rawValue, QStringLiteral("2"));
    EXPECT_EQ(client->remoteClient(), vornix::callflow::PeerClientKind::web);
    EXPECT_EQ(client->metrics().callRole, QStringLiteral("host"));
    EXPECT_TRUE(client->eventSink());

    // The client already knows its peer id, yet the store answers nothing: it looks for the
    // session that holds this very object, not for a matching id.
    EXPECT_FALSE(controller->peerStore().peerIdOf(*client)); // no session yet
    controller->peerStore().add(std::make_shared<vornix::callflow::PeerSession>(
        vornix::callflow::PeerID(QStringLiteral("2")), client, QStringLiteral("Ben"), true,
        vornix::callflow::PeerSession::State::connecting, vornix::callflow::PeerIdentity::unknown()));
    EXPECT_EQ(controller->peerStore().peerIdOf(*client), QStringLiteral("2"));
    auto newer = addPeer(QStringLiteral("2")); // the peer's connection was replaced
    // The replaced client still says its peer is 2, but no session holds it now, so whatever it
    // reports can no longer be taken for the current connection.
    EXPECT_FALSE(controller->peerStore().peerIdOf(*client));
    EXPECT_EQ(controller->peerStore().peerIdOf(*newer), QStringLiteral("2"));
    FakeWebRTCClient anonymous;
    EXPECT_FALSE(controller->peerStore().peerIdOf(anonymous));

    controller->broadcastLatencyData(QByteArray("{}"));
    // The broadcast goes to the connections held in the store, and the newer one gets it once.
    EXPECT_EQ(newer->calls.count(QStringLiteral("sendLatencyData")), 1);
}

// A meeting's room-ready announcement waits for the subscription, and is dropped with the call.
TEST_F(ControllerTest, AMeetingIsAnnouncedOnceTheSocketIsSubscribed)
{
    LogCapture logs;
    const QString sentLine = QStringLiteral("[E2E] meetingReadySent session=M1");
    // The own id, distinct from the room's other member, 2. It comes back in "call-end 1" when a
    // second entry is refused.
    account.user.id = QStringLiteral("1");
    vornix::api::MeetingRoom room{QStringLiteral("R1"), QStringLiteral("M1"), {QStringLiteral("2")}};
    ASSERT_TRUE(controller->enterMeetingRoom(room));
    EXPECT_FALSE(link->sent.contains(QStringLiteral("room_ready M1")));
    EXPECT_TRUE(logged(logs, QStringLiteral("[Meeting] meeting_ready held — socket not subscribed yet, session=M1")));
    EXPECT_EQ(logs.count(sentLine), 0);
    // Being told of a change is not enough; the announcement stays held until the change is to
    // subscribed.
    controller->subscriptionChanged(false); // a lost subscription sends nothing
    EXPECT_EQ(logs.count(sentLine), 0);
    // The link's flag and the notice to the controller are separate in this fixture, so both have
    // to be set for a subscription to look complete.
    link->subscribed = true;
    controller->subscriptionChanged(true);
    EXPECT_EQ(link->sent.count(QStringLiteral("room_ready M1")), 1);
    EXPECT_EQ(logs.count(sentLine), 1);
    // Told a second time that the socket is subscribed, the controller sends nothing, because the
    // held announcement was used up the first time. The count stays at 1.
    controller->subscriptionChanged(true);
    EXPECT_EQ(link->sent.count(QStringLiteral("room_ready M1")), 1);
    EXPECT_EQ(logs.count(sentLine), 1);

    // Subscribed: at once. A refused entry (not idle) gives the seat back.
    controller->endSession(QStringLiteral("user_button_hangup"));
    clock.runDue(); // the teardown's later turn
    // The link is still subscribed, so this entry is announced without being held, which brings
    // both counts to 2.
    ASSERT_TRUE(controller->enterMeetingRoom(room));
    EXPECT_EQ(link->sent.count(QStringLiteral("room_ready M1")), 2);
    EXPECT_EQ(logs.count(sentLine), 2);
    // The controller is still in the room it entered above, so this entry is refused and the
    // announcement count is not touched.
    EXPECT_FALSE(controller->enterMeetingRoom(room));
    EXPECT_EQ(link->sent.last(), QStringLiteral("call-end 1"));

    // Held while unsubscribed, then the call ends: nothing goes out later.
    controller->endSession(QStringLiteral("user_button_hangup"));
    clock.runDue();
    EXPECT_FALSE(logged(logs, QStringLiteral("[Meeting] meeting_ready dropped"))); // nothing was held
    // Only the flag changes here, with no notice; entering the room looks at the flag and holds
    // the announcement.
    link->subscribed = false;
    ASSERT_TRUE(controller->enterMeetingRoom(room));
    controller->endSession(QStringLiteral("user_button_hangup"));
    clock.runDue();
    EXPECT_TRUE(logged(
        logs, QStringLiteral("[Meeting] meeting_ready dropped — left before the socket subscribed, session=M1")));
    // The same two steps that released the held announcement earlier. Here it was dropped with the
    // call, so both counts remain at 2.
    link->subscribed = true;
    controller->subscriptionChanged(true);
    EXPECT_EQ(link->sent.count(QStringLiteral("room_ready M1")), 2);
    EXPECT_EQ(logs.count(sentLine), 2);
}

} // namespace

namespace {

TEST_F(ControllerTest, GrantsBeforeInjectionWorksWaitWithAPromptAndAreToldTogetherInPeerIdOrder)
{
    // Set before the grants, since what a peer is told depends on whether injection works when
    // control is granted.
    injectionWorks = false;
    controller->inviteUser(QStringLiteral("2"));
    controller->callFlow().handleCallAccept(QStringLiteral("2"), controller->callFlow().sessionId());
    // Adds a peer that is connected already and whose latency messages are kept, which addPeer
    // does not do.
    auto add = [this](const QString& id) {
        auto client = std::make_shared<LatencyClient>(id);
        controller->peerStore().add(std::make_shared<vornix::callflow::PeerSession>(
            vornix::callflow::PeerID(id), client, id, true, vornix::callflow::PeerSession::State::connected,
            vornix::callflow::PeerIdentity::unknown()));
        return client;
    };
    auto cyd = add(QStringLiteral("3"));
    auto ben = add(QStringLiteral("2"));
    controller->callFlow().markConnected();
    ASSERT_TRUE(controller->startScreenShare());
    const QString no = QStringLiteral(R"({"type":"remote-control-permission","allowed":false})");
    const QString yes = QStringLiteral(R"({"type":"remote-control-permission","allowed":true})");
    // What the latency channel told a peer of its control; the share's own news goes there too.
    const auto told = [](const LatencyClient& client) {
        // QStringList's filter keeps the entries containing the text, in their order, so each
        // peer's answers can be compared as a sequence.
        return client.latency.filter(QStringLiteral("remote-control-permission"));
    };
    LogCapture capture;

    // Ben is a contact: granted at once. Cyd's card is allowed.
    controller->controlDesk().handleRemoteControlRequest(*ben, true);
    // Cyd is not among the contacts, so this request waits for a card. The consent fake never
    // answers, so the next step applies the host's permission directly.
    controller->controlDesk().handleRemoteControlRequest(*cyd, true);
    controller->controlDesk().applyHostControl(vornix::collaboration::hostcontrol::Allowed{},
                                               *controller->peerStore().session(QStringLiteral("3")));
    // Two grants are waiting, but one prompt serves them both.
    EXPECT_EQ(prompts, 1);
    // A waiting grant is first told as not allowed, so the viewer does not believe it has control
    // while its input is held back.
    EXPECT_EQ(told(*ben), QStringList{no});
    EXPECT_EQ(told(*cyd), QStringList{no});

    // Input is held back meanwhile.
    EXPECT_FALSE(
        vornix::collaboration::HostInputGate::check(controller->controlDesk().hostInputConditions(QStringLiteral("2")))
        == vornix::collaboration::HostInputVerdict::inject);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] inputIgnoredForAccessibility")));

    injectionWorks = true;
    // The gate looks at the trust again as time passes, not when the flag changes, so the clock
    // has to move before the grants are told.
    clock.advance(1.0);
    // The sequence grows from no to no, yes: the second answer follows the first and does not
    // replace it.
    EXPECT_EQ(told(*ben), (QStringList{no, yes}));
    EXPECT_EQ(told(*cyd), (QStringList{no, yes}));
    const auto lines = capture.lines();
    const auto sent = lines.filter(QStringLiteral("[Session] sent remote-control-permission allowed=true"));
    EXPECT_EQ(sent.size(), 2);
    EXPECT_EQ(
        vornix::collaboration::HostInputGate::check(controller->controlDesk().hostInputConditions(QStringLiteral("3"))),
        vornix::collaboration::HostInputVerdict::inject);

    // Only the last release ends the gate's watch.
    clock.advance(1.8);
    // By now 1.0 + 1.8 = 2.8 seconds have passed since injection began to work, and the single
    // prompt has been dismissed: 1 - 1 = 0.
    EXPECT_EQ(prompts, 0);
    controller->controlDesk().handleRemoteControlRequest(*ben, false);
    controller->controlDesk().handleRemoteControlRequest(*cyd, false);
    EXPECT_TRUE(controller->peersControllingMe().empty());
}

} // namespace

TEST_F(ControllerTest, TheViewersInkIsDrawnOverTheSharedDisplayWhileTheShareRunsAndTheWarningShowsOncePerCall)
{
    controller->inviteUser(QStringLiteral("2"));
    controller->callFlow().handleCallAccept(QStringLiteral("2"), controller->callFlow().sessionId());
    // The connection accepts the screen track, so the share has a viewer to send to.
    auto ben = std::make_shared<SharingClient>(QStringLiteral("2"));
    controller->peerStore().add(std::make_shared<vornix::callflow::PeerSession>(
        vornix::callflow::PeerID(QStringLiteral("2")), ben, QStringLiteral("2"), true,
        vornix::callflow::PeerSession::State::connected, vornix::callflow::PeerIdentity::unknown()));
    controller->callFlow().markConnected();

    ASSERT_TRUE(controller->startScreenShare());
    ASSERT_TRUE(controller->isSharing());
    // The overlays come on the turn after the viewers are told.
    EXPECT_TRUE(overlays.calls.isEmpty());
    bool started = false;
    // Queued behind the work the share has put off, so once this marker has run, that work has run
    // too. Checking without the wait would find the list still empty.
    vornix::platform::MainQueue::async([&] { started = true; });
    ASSERT_TRUE(vornix::test::waitUntil([&] { return started; }));
    // The ink is hidden before it is shown, so a leftover from an earlier share cannot remain. The
    // pointer's label is the contact's name, Ben, although the session was added under the name 2.
    EXPECT_EQ(overlays.calls,
              (QStringList{QStringLiteral("hideInk"), QStringLiteral("showInk 1920x1080"),
                           QStringLiteral("showSharing"), QStringLiteral("showPointer 1920x1080 Ben")}));
    EXPECT_EQ(overlays.ink, &controller->hostInkManager());
    overlays.calls.clear();
    // Unlike the start, the stop takes the overlays down in the same turn, so the list is compared
    // without waiting.
    controller->stopScreenShare();
    EXPECT_EQ(overlays.calls,
              (QStringList{QStringLiteral("hideInk"), QStringLiteral("hideSharing"), QStringLiteral("hidePointer")}));

    // Ben, a contact, controls the next share at once, while input can be injected: no prompt.
    // Then injection stops working, comes back and stops again: input is held back twice without
    // a prompt, and the warning shows once per call, on a later turn.
    ASSERT_TRUE(controller->startScreenShare());
    controller->controlDesk().handleRemoteControlRequest(*ben, true);
    ASSERT_EQ(controller->peersControllingMe().size(), 1u);
    EXPECT_EQ(prompts, 0);
    LogCapture capture;
    // Input is held at the first and third pass and let through at the second. The line is logged
    // when holding begins, which makes 2 in all.
    for (const bool works : {false, true, false}) {
        injectionWorks = works;
        clock.advance(1.0); // past the gate's last look
        // The answer is not used. Asking is what makes the desk look at the trust and, when it
        // fails, log the line and plan the warning.
        controller->controlDesk().hostInputConditions(QStringLiteral("2"));
    }
    EXPECT_EQ(capture.count(QStringLiteral("[E2E] inputIgnoredForAccessibility")), 2) << capture.dump().toStdString();
    EXPECT_EQ(prompts, 0);
    // Still 0, because the warning was put on a later turn of the main queue. After that turn it
    // is 1, although input was held twice in this call.
    EXPECT_EQ(overlays.warnings, 0);
    bool reached = false;
    vornix::platform::MainQueue::async([&] { reached = true; });
    ASSERT_TRUE(vornix::test::waitUntil([&] { return reached; }));
    EXPECT_EQ(overlays.warnings, 1);
}

// A viewer's pointer packets on the latency channel reach the pointer over the shared display
// while the share runs; a call that ends mid-share takes the pointer, the ink and the glow down.
TEST_F(ControllerTest, ViewerPointerPacketsReachTheSharedDisplayAndTheCallsEndTakesTheOverlaysDown)
{
    auto ben = std::make_shared<SharingClient>(QStringLiteral("2"));
    // Stops here if the helper failed. Otherwise the test would go on and follow a delegate that
    // may not exist.
    ASSERT_NO_FATAL_FAILURE(benAnswersThroughTheRack(ben));
    vornix::collaboration::ViewerCursorPacket packet;
    packet.t = 5.0;
    // The position is a fraction of the shared display, not a pixel count, so the viewer need not
    // know the display's size.
    packet.x = 0.25f;
    packet.y = 0.5f;
    packet.flags = vornix::collaboration::ViewerCursorPacket::flagDrawing;

    // Not sharing: nothing to draw on.
    latencyData(*ben, packet.encode());
    EXPECT_EQ(overlays.pointer, nullptr);

    ASSERT_TRUE(controller->startScreenShare());
    // The pointer arrives on a later turn than the share's start, so the packet must wait for it.
    ASSERT_TRUE(vornix::test::waitUntil([&] { return overlays.pointer != nullptr; }));
    const auto pointer = overlays.pointer;
    LogCapture capture;
    latencyData(*ben, packet.encode());
    EXPECT_TRUE(logged(capture, QStringLiteral("[Cursor] remote overlay now follows viewer(\"2\")")));
    EXPECT_TRUE(pointer->isDrawing());
    const auto placed = pointer->placement(QSizeF(1920, 1080), QSizeF(40, 20));
    ASSERT_TRUE(placed);
    // The packet's fractions on the 1920x1080 display: 0.25 * 1920 = 480 and 0.5 * 1080 = 540.
    EXPECT_EQ(placed->tip, QPointF(480, 540));

    overlays.calls.clear();
    controller->endSession(QStringLiteral("user_button_hangup"));
    // The pointer goes in the same turn as the call's end. The ink and the glow follow only with
    // the teardown's later work, so they are not in the list yet.
    EXPECT_EQ(overlays.calls, QStringList{QStringLiteral("hidePointer")});
    EXPECT_EQ(overlays.pointer, nullptr);
    // Two steps are taken before the next check: the work due on the manual clock is run, and then
    // a marker passes through the main queue behind anything that was put there.
    clock.runDue();
    bool reached = false;
    vornix::platform::MainQueue::async([&] { reached = true; });
    ASSERT_TRUE(vornix::test::waitUntil([&] { return reached; }));
    EXPECT_EQ(overlays.calls,
              (QStringList{QStringLiteral("hidePointer"), QStringLiteral("hideInk"), QStringLiteral("hideSharing")}));
}

// A peer that leaves the room takes its viewer window and the call's state with it, also when it
// is removed a second time.
TEST_F(ControllerTest, APeerRemovedFromTheRoomClosesItsViewerAndPostsTheChange)
{
    build(nullptr);
    int changes = 0;
    // Listens on the fixture's center, where this controller posts, and stops listening when the
    // test leaves.
    vornix::platform::ScopedObserver observer(
        vornix::vornixCallStateChanged, [&](const vornix::platform::Notification&) { ++changes; }, center);
    auto ben = std::make_shared<FakeWebRTCClient>(QStringLiteral("2"));
    vornix::callflow::PeerIdentity identity;
    // The session is given three different names: 2 as its own, Benjamin in its identity and Ben
    // at work for its sharing. What the window is closed under then shows which one was used.
    identity.name = QStringLiteral("Benjamin");
    auto session = std::make_shared<vornix::callflow::PeerSession>(
        vornix::callflow::PeerID(QStringLiteral("2")), ben, QStringLiteral("2"), false,
        vornix::callflow::PeerSession::State::connected, identity);
    session->sharingName = QStringLiteral("Ben at work");
    controller->peerStore().add(session);

    controller->removePeerFromRoom(QStringLiteral("2"), QStringLiteral("call_end"));
    // The sharing name wins over the other two. The close is asked for although no viewer was
    // opened in this test.
    EXPECT_EQ(screens.closed, QStringList{QStringLiteral("2 Ben at work")});
    EXPECT_GE(changes, 1); // the end of its standing may post one of its own
    EXPECT_EQ(controller->peerStore().count(), 0);

    // Gone already: the window is asked to close again (under the contact's name) and the change
    // is posted once.
    const int before = changes;
    controller->removePeerFromRoom(QStringLiteral("2"), QStringLiteral("call_end"));
    EXPECT_EQ(screens.closed, (QStringList{QStringLiteral("2 Ben at work"), QStringLiteral("2 Ben")}));
    EXPECT_EQ(changes, before + 1);
}

// The display stays awake from the first shared screen shown until no shared screen shows: the
// share stopping, the host leaving and the call ending each let it sleep, and only then.
TEST_F(ControllerTest, TheDisplayStaysAwakeWhileAPeersSharedScreenShows)
{
    // One way for a shared screen to go: whether a second host shares as well, what happens, and
    // whether the display may sleep afterwards.
    struct Case {
        const char* name;
        bool secondHost;
        std::function<void()> end;
        bool released;
    };
    // A host's sharing status on its control channel, and the rest of its pace's half second.
    std::map<QString, std::shared_ptr<HostScreenClient>> clients;
    // Speaks as the host: the status travels as JSON through that peer's control channel. It
    // captures clients by reference, so it finds the connections each case puts there; an id
    // without one makes at() throw.
    const auto status = [&](const QString& id, bool sharing) {
        vornix::collaboration::SharingStatus s;
        s.sharing = sharing;
        controlData(*clients.at(id), vornix::collaboration::DataChannelMessage(s).toJSON());
    };
    const auto paceEnds = [this] {
        clock.advance(PeerMessagePace::ruleOf(PeerMessagePace::Kind::sharingStatus).interval);
    };
    const auto leaves = [this] { controller->removePeerFromRoom(QStringLiteral("2"), QStringLiteral("call_end")); };
    // The stop comes within the pace's interval after the host's earlier status, so it may be held
    // back. Moving the clock past the interval lets it take effect before the checks.
    const auto stops = [&] {
        status(QStringLiteral("2"), false);
        paceEnds();
    };
    // With two hosts, losing one leaves a screen showing and the hold remains. The end of the call
    // removes both, so there the hold goes although two were sharing.
    const Case cases[] = {
        {"the share stops", false, stops, true},
        {"one of two shares stops", true, stops, false},
        {"the host leaves", false, leaves, true},
        {"one of two hosts leaves", true, leaves, false},
        {"the call ends", true, [this] { controller->endSession(QStringLiteral("user_button_hangup")); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes live through all the cases, so the records and any viewer still open from the
        // case before are cleared.
        displaySleep.calls.clear();
        screens.open.clear();
        // The controller's own peer rack removes peers.
        clients = {{QStringLiteral("2"), std::make_shared<HostScreenClient>(QStringLiteral("2"))}};
        ASSERT_NO_FATAL_FAILURE(benAnswersThroughTheRack(clients.at(QStringLiteral("2"))));
        std::vector<QString> hosts{QStringLiteral("2")};
        if (c.secondHost) {
            // Cyd's connection hears through the controller like Ben's.
            hosts.push_back(QStringLiteral("3"));
            auto cyd = std::make_shared<HostScreenClient>(QStringLiteral("3"));
            // Only Ben's connection came from the rack and was given a delegate. Sharing his lets
            // Cyd's status reach the controller by the same path.
            cyd->setDelegate(clients.at(QStringLiteral("2"))->delegate());
            clients.emplace(QStringLiteral("3"), cyd);
            controller->peerStore().add(std::make_shared<vornix::callflow::PeerSession>(
                vornix::callflow::PeerID(QStringLiteral("3")), cyd, QStringLiteral("3"), false,
                vornix::callflow::PeerSession::State::connected, vornix::callflow::PeerIdentity::unknown()));
        }
        LogCapture capture;
        for (const auto& id : hosts) {
            status(id, true);
        }
        ASSERT_EQ(screens.openViewerCount(), static_cast<int>(hosts.size()));
        // The second screen must not ask for a hold of its own, or letting one go would leave the
        // other behind.
        ASSERT_EQ(displaySleep.waiting(), 1) << "one hold for every screen shown";
        // The hold is requested and answered in two steps. The 4 given here is the value that must
        // come back in "uninhibit 4" when the hold is released.
        displaySleep.answer(4);
        EXPECT_TRUE(controller->hasDisplaySleepAssertion());
        EXPECT_EQ(capture.count(QStringLiteral("[Session] Display sleep prevention enabled")), 1);

        c.end();
        // Both directions are checked: a case that ends the last screen must let go, and one that
        // leaves a screen showing must keep the hold.
        EXPECT_EQ(controller->hasDisplaySleepAssertion(), !c.released);
        EXPECT_EQ(displaySleep.calls.contains(QStringLiteral("uninhibit 4")), c.released);
        EXPECT_EQ(capture.count(QStringLiteral("[Session] Display sleep prevention disabled")), c.released ? 1 : 0)
            << capture.dump().toStdString();
        if (c.released) {
            // The position of each line in the capture gives the order of events. indexOf returns
            // -1 for a line that is absent, so a case in which no session ending is logged passes
            // without comparing.
            const auto lines = capture.lines();
            const auto disabled = lines.indexOf(QStringLiteral("[Session] Display sleep prevention disabled"));
            const auto ending = lines.indexOf(QStringLiteral("[Session] Ending session"));
            EXPECT_TRUE(ending < 0 || disabled < ending) << "the display is let go before the call's end is told";
        }
    }
}
