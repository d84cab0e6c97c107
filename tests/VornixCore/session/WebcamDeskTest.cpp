// The call's cameras: the local camera's states and the messages they send, the peers' cameras
// to the panel (shown, held, or in a panel opened for them), panels replaced without losing a
// camera, and the active media told to a peer whose channels open. A real camera pipeline (test
// pattern) stands in for the camera; the panel is a recorder at its seam.
#include "SessionPieces.h"

#include "Platform/UserDefaults.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/media/webcam/WebcamManager.h"
#include "VornixCore/session/WebcamDesk.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::platform::LogCapture;
using vornix::test::logged;
using vornix::test::notLogged;
namespace media = vornix::media;

namespace {

// A peer's connection: its channels (open unless told), what it was sent, the webcam line.
class PeerClient final : public vornix::test::FakeWebRTCClient {
public:
    using FakeWebRTCClient::FakeWebRTCClient;
    // Read on each call, so a test can change a flag after the desk already knows the client.
    // Closing either channel holds back the media announcement and the media request.
    bool controlReady = true;
    bool latencyReady = true;
    // Decides what happens to a camera that arrives while no panel is open: with a webcam line it
    // is held for the next panel, without one the desk opens a panel for it.
    bool preNegotiated = true;
    // The track the connection already carries, null until a test sets it. A new panel can be
    // filled from here as well as from a held track, so tests of holding leave it null or clear it
    // first.
    media::VideoTrackPtr remoteWebcam;
    QStringList sent; // control-channel messages
    // Counts calls that brought a real track. Staying at 1 through live, off and live again shows
    // that the desk does not add the track twice to one connection.
    int webcamTracksAdded = 0;
    int deliveries = 0;

    bool controlChannelReady() const override { return controlReady; }
    bool latencyChannelReady() const override { return latencyReady; }
    bool hasPreNegotiatedWebcam() const override { return preNegotiated; }
    media::VideoTrackPtr remoteWebcamTrack() const override { return remoteWebcam; }
    void sendData(const QByteArray& data) override { sent << QString::fromUtf8(data); }
    bool addWebcamTrack(const media::VideoTrackPtr& track) override
    {
        webcamTracksAdded += track ? 1 : 0;
        return true;
    }
    // Only counts the request and hands over nothing, so a track reaches the desk through
    // remoteWebcamTrack() or a test's own call to remoteWebcamTrackReceived.
    void deliverRemoteWebcamTrack() override { ++deliveries; }
    QStringList types() const
    {
        // Cuts the type out of the raw text: {"type":"webcam-prompt"} becomes webcam-prompt"}
        // after the first section and webcam-prompt after the second. It needs compact JSON with
        // no space after the colon; a message without that exact text gives an empty entry, so the
        // list keeps one entry per message.
        QStringList out;
        for (const auto& m : sent) {
            out << m.section(QStringLiteral("\"type\":\""), 1).section(QLatin1Char('"'), 0, 0);
        }
        return out;
    }
};

// Keeps the key of each logged event and drops its details, so tests can ask whether a kind of
// event was logged but not with what values. The start of a session is ignored.
class EventNames final : public vornix::events::SessionEventSink {
public:
    QStringList names;
    void beginSession(const QString&, const QString&, const QString&, const std::optional<QString>&,
                      const std::optional<QString>&, const std::optional<QString>&) override
    {
    }
    void log(vornix::events::SessionEventKind event) override
    {
        // Built from pointer and length, so the key needs no terminating zero.
        const auto key = event.caseKey();
        names << QString::fromUtf8(key.data(), static_cast<int>(key.size()));
    }
    bool has(const char* name) const { return names.contains(QString::fromLatin1(name)); }
};

// The panel at its seam: every call the session makes, in order.
class RecordingPanel final : public WebcamPanel {
public:
    // The list belongs to the fixture, not the panel. Entries of successive panels therefore stand
    // in one order, and a "close" can still be read after the desk has let the panel go.
    explicit RecordingPanel(QStringList& calls) : m_calls(calls) {}
    // Kept so a test can act as the user: calling onActivate() is a press of the preview's pill,
    // calling onClose() is the panel reporting that it was closed.
    std::function<void()> onClose, onActivate;
    bool shown = false;
    // Set by showRemotePlaceholder and reset by showLocalOnly; a track arriving or removeRemote
    // leaves it as it was.
    bool remote = false;
    std::vector<media::VideoTrackPtr> remoteTracks;

    void setOnClose(std::function<void()> h) override { onClose = std::move(h); }
    void setOnActivate(std::function<void()> h) override { onActivate = std::move(h); }
    bool hasPanel() const override { return shown; }
    bool hasRemote() const override { return remote; }
    void showLocalOnly() override
    {
        shown = true;
        remote = false;
        m_calls << "showLocalOnly";
    }
    void close() override
    {
        shown = false;
        m_calls << "close";
    }
    // The track is dereferenced at once for its id, so the desk must pass a real one.
    // setRemoteTrack and setRemoteTrackForPeer rely on the same.
    void setLocalTrack(const media::VideoTrackPtr& t) override { m_calls << "setLocalTrack " + t->trackId(); }
    void showLocalCamera() override { m_calls << "showLocalCamera"; }
    void hideLocalCamera() override { m_calls << "hideLocalCamera"; }
    void showLocalPlaceholder() override { m_calls << "showLocalPlaceholder"; }
    // A bool is written as a number, so expected entries end in 1 or 0, here and in the other
    // calls that log one.
    void updateCameraState(bool on) override { m_calls << QStringLiteral("updateCameraState %1").arg(on); }
    void enterPreviewMode() override { m_calls << "enterPreviewMode"; }
    void exitPreviewMode() override { m_calls << "exitPreviewMode"; }
    // An absent value is logged as "-". "showRemotePlaceholder Ben - 2" thus means name Ben, no
    // picture, id 2.
    void showRemotePlaceholder(const std::optional<QString>& name, const std::optional<QUrl>& url,
                               const std::optional<QString>& id) override
    {
        remote = true;
        m_calls << QStringLiteral("showRemotePlaceholder %1 %2 %3")
                       .arg(name.value_or("-"), url ? url->toString() : "-", id.value_or("-"));
    }
    void setRemoteTrack(const media::VideoTrackPtr& t, bool on) override
    {
        remoteTracks.push_back(t);
        m_calls << QStringLiteral("setRemoteTrack %1 %2").arg(t->trackId()).arg(on);
    }
    void removeRemote() override { m_calls << "removeRemote"; }
    void setRemoteMuted(bool muted) override { m_calls << QStringLiteral("setRemoteMuted %1").arg(muted); }
    // The picture address is not logged, so the entry for Cyd is "addPeerTile 3 Cyd" although that
    // contact has one.
    std::optional<int> addPeerTile(const QString& id, const QString& name, const std::optional<QUrl>&) override
    {
        m_calls << "addPeerTile " + id + " " + name;
        return 2;
    }
    void setRemoteTrackForPeer(const QString& id, const media::VideoTrackPtr& t, const QString& name,
                               const std::optional<QUrl>& url, bool on) override
    {
        m_calls << QStringLiteral("setRemoteTrackForPeer %1 %2 %3 %4 %5")
                       .arg(id, t->trackId(), name, url ? url->toString() : "-")
                       .arg(on);
    }
    void removePeerTile(const QString& id) override { m_calls << "removePeerTile " + id; }

private:
    QStringList& m_calls;
};

// The fixture is also the panel factory it passes to the desk, so each panel the desk asks for
// comes from makePanel() and is a recorder.
class WebcamDeskTest : public SessionPieces, public WebcamPanelFactory {
protected:
    WebcamDeskTest()
    {
        // Ben has no picture and Cyd has one, which covers both forms of the address in the log.
        // Ben is the primary peer, so his camera takes the panel's main remote place, while Cyd's
        // goes to a tile of its own.
        presence.mergeFetchedFriends({{QStringLiteral("2"), QStringLiteral("Ben"), std::nullopt},
                                      {QStringLiteral("3"), QStringLiteral("Cyd"), QUrl("https://a.test/cyd.png")}});
        callFlow.setPrimaryPeerId(QStringLiteral("2"));
    }
    // The panel must be closed here, while all members still exist. Members go in reverse order,
    // so calls is destroyed before desk, and a panel closed from the desk's own destructor would
    // write to a list that is gone.
    ~WebcamDeskTest() override { desk.teardown(); }

    // The peer enters the store already connected. The session shares the returned client, so
    // flags set on it later are what the desk sees.
    std::shared_ptr<PeerClient> addClient(const QString& id)
    {
        auto client = std::make_shared<PeerClient>(id);
        peerStore->add(std::make_shared<vornix::callflow::PeerSession>(vornix::callflow::PeerID(id), client, id, true,
                                                                       vornix::callflow::PeerSession::State::connected,
                                                                       vornix::callflow::PeerIdentity{}));
        return client;
    }
    // Null when the desk has no window, since casting a null pointer gives null. Tests assert on
    // it before they call through it.
    RecordingPanel* panel() const { return dynamic_cast<RecordingPanel*>(desk.window()); }
    static media::VideoTrackPtr remoteTrack(const QString& id) { return std::make_shared<media::FrameVideoTrack>(id); }
    // Returns the desk's answer to whether the data was a webcam message, not whether anything has
    // been shown yet.
    bool message(const std::shared_ptr<PeerClient>& from, const char* json)
    {
        return desk.handleWebcamDataMessage(QByteArray(json), *from);
    }

    // The suite is emptied while this member is initialised, which comes before camera is built
    // with its address. Settings left by an earlier test therefore cannot reach the camera; keep
    // this declared above camera.
    vornix::platform::UserDefaults& defaults = []() -> vornix::platform::UserDefaults& {
        auto& d = vornix::platform::UserDefaults::suite(QStringLiteral("WebcamDeskTest"));
        d.removeAll();
        return d;
    }();
    media::WebcamManager camera{std::make_shared<media::TestPatternCameraBackend>(1, 320, 180), &defaults};
    std::shared_ptr<EventNames> sink = std::make_shared<EventNames>();
    // The number is the list's size after the new panel is added, so the first entry reads "new
    // panel 1". The desk owns the panel and the list keeps a bare pointer, which dangles once the
    // desk drops it: use the list for counting and panel() for access.
    std::unique_ptr<WebcamPanel> makePanel() override
    {
        auto panel = std::make_unique<RecordingPanel>(calls);
        panels.push_back(panel.get());
        calls << QStringLiteral("new panel %1").arg(panels.size());
        return panel;
    }

    SwitchedShare share;
    MarkedFeatures marks;
    // Hands the desk the fixture's own manager by reference, so what a test reads from camera is
    // the state the desk changed.
    struct TheCamera final : LocalCamera {
        media::WebcamManager& made;
        explicit TheCamera(media::WebcamManager& m) : made(m) {}
        media::WebcamManager& camera() override { return made; }
    } localCamera{camera};
    // Declared after the collaborators it refers to, so they are built before it and outlive it.
    // The lists makePanel() writes to come later, so the desk must not ask for a panel while it is
    // being constructed.
    WebcamDesk desk{callFlow, *peerStore, presence, localCamera, *this, sink, center, clock, share, marks};
    QStringList calls;
    std::vector<RecordingPanel*> panels;
    // These three names are references into share and marks. Writing sharing = true in a test
    // changes what the desk reads through share.
    QStringList& statusSentTo = share.statusSentTo;
    bool& sharing = share.sharing;
    int& features = marks.features;
};

// The primary peer id is set from the start, so the first half shows that an id alone is not
// enough: with no session in the store the switch does nothing.
TEST_F(WebcamDeskTest, TheSwitchDoesNothingWithoutAPeerAndPreviewsWithoutTellingAnyone)
{
    LogCapture capture;
    desk.toggleWebcam();
    EXPECT_EQ(desk.state(), WebcamState::off);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(notLogged(capture, QStringLiteral("[Session] toggleWebcam")));

    auto ben = addClient("2");
    desk.toggleWebcam();
    EXPECT_EQ(desk.state(), WebcamState::previewing);
    // The order matters here: the panel has its track before it is shown, enters preview mode, and
    // then gets the primary peer's tile.
    EXPECT_EQ(calls, (QStringList{"new panel 1", "setLocalTrack webcam0", "showLocalOnly", "enterPreviewMode",
                                  "showRemotePlaceholder Ben - 2"}));
    EXPECT_TRUE(camera.isActive());
    // The camera is running, yet neither a message nor a track has gone to the peer: a preview
    // stays on this side until it is activated.
    EXPECT_TRUE(ben->sent.isEmpty());
    EXPECT_EQ(ben->webcamTracksAdded, 0);
    EXPECT_TRUE(posted.contains("vornixCallStateChanged"));

    // Back off from the preview: nothing goes to the peer; the panel stays with Ben's tile.
    calls.clear();
    desk.toggleWebcam();
    EXPECT_EQ(desk.state(), WebcamState::off);
    EXPECT_TRUE(ben->sent.isEmpty());
    EXPECT_EQ(calls, (QStringList{"updateCameraState 0", "hideLocalCamera"}));
    EXPECT_FALSE(camera.isActive());
    // Never live: the camera comes back as a preview.
    desk.toggleWebcam();
    EXPECT_EQ(desk.state(), WebcamState::previewing);
    EXPECT_TRUE(ben->sent.isEmpty());
}

TEST_F(WebcamDeskTest, GoingLiveOffAndOnAgainPutsTheTrackOnEachConnectionOnceAndTellsThePeers)
{
    auto ben = addClient("2");
    auto cyd = addClient("3");
    desk.toggleWebcam();
    LogCapture capture;
    panel()->onActivate(); // the preview's pill
    EXPECT_EQ(desk.state(), WebcamState::live);
    EXPECT_EQ(ben->webcamTracksAdded, 1);
    EXPECT_EQ(cyd->webcamTracksAdded, 1);
    EXPECT_EQ(ben->types(), QStringList{"webcam-prompt"});
    EXPECT_EQ(cyd->types(), QStringList{"webcam-prompt"});
    // Masked because marks may carry other features too; the comparison asks for the webcam's part
    // alone.
    EXPECT_EQ(features & WebcamDesk::webcamFeature, WebcamDesk::webcamFeature);
    EXPECT_TRUE(calls.contains("exitPreviewMode"));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] webcamEnabled")));
    EXPECT_TRUE(sink->has("webcamChange"));
    EXPECT_TRUE(sink->has("featureUsed"));

    // Off: the peers hear it; the track stays on the lines, disabled.
    desk.toggleWebcam();
    EXPECT_EQ(desk.state(), WebcamState::off);
    EXPECT_EQ(ben->types(), (QStringList{"webcam-prompt", "webcam-stopped"}));
    // Asserted because the next line dereferences it. The track outlives the switch-off, and so
    // going live again can enable it instead of adding another to each connection.
    ASSERT_TRUE(camera.webcamTrack());
    EXPECT_FALSE(camera.webcamTrack()->isEnabled());
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] webcamDisabled")));

    // A third peer joined while the camera was off: turning it on again gives that one the track,
    // and only that one.
    auto dan = addClient("4");
    desk.attachToNewPeer(*dan, "4"); // not live: nothing
    EXPECT_EQ(dan->webcamTracksAdded, 0);
    calls.clear();
    desk.toggleWebcam();
    // No preview this time: once the camera has been live in a call, the switch goes straight from
    // off to live.
    EXPECT_EQ(desk.state(), WebcamState::live);
    EXPECT_TRUE(camera.webcamTrack()->isEnabled());
    EXPECT_EQ(ben->webcamTracksAdded, 1);
    EXPECT_EQ(cyd->webcamTracksAdded, 1);
    EXPECT_EQ(dan->webcamTracksAdded, 1);
    EXPECT_EQ(ben->types(), (QStringList{"webcam-prompt", "webcam-stopped", "webcam-prompt"}));
    // The panel stayed with Ben's tile: the local picture comes back in it.
    EXPECT_EQ(calls, (QStringList{"updateCameraState 1", "showLocalCamera"}));

    // A connection made while live gets it at once.
    auto eve = addClient("5");
    desk.attachToNewPeer(*eve, "5");
    EXPECT_EQ(eve->webcamTracksAdded, 1);
}

TEST_F(WebcamDeskTest, TurningTheCameraOffKeepsThePanelOnlyWhileItShowsARemotePerson)
{
    addClient("2");
    // Goes live without a preview and without a panel, so the switch-off that follows must cope
    // with having no window.
    desk.activateWebcam(); // straight from off, as automated runs do
    ASSERT_EQ(desk.state(), WebcamState::live);
    EXPECT_EQ(desk.window(), nullptr); // nothing opened a panel
    desk.toggleWebcam();
    // Without a primary peer nobody's tile is in the panel: it closes with the camera.
    callFlow.setPrimaryPeerId(std::nullopt);
    // The camera was live before, so this goes live again and opens a panel; with no primary peer,
    // no remote tile is put in it.
    desk.toggleWebcam();
    ASSERT_TRUE(panel());
    calls.clear();
    desk.toggleWebcam();
    // "close" stands where "hideLocalCamera" stands when Ben's tile is in the panel.
    EXPECT_EQ(calls, (QStringList{"updateCameraState 0", "close"}));
    EXPECT_EQ(desk.window(), nullptr);
    EXPECT_FALSE(camera.isActive());
    clock.runDue();
}

TEST_F(WebcamDeskTest, AClosedPanelTurnsALiveCameraOffAndIsForgottenWhenTheCameraIsOff)
{
    auto ben = addClient("2");
    desk.toggleWebcam();
    panel()->onActivate();
    // Calling the handler does not change the recorder, so the test clears the flag itself to
    // match a panel the user has closed.
    panel()->shown = false; // the user's close button
    panel()->onClose();
    EXPECT_EQ(desk.state(), WebcamState::off);
    EXPECT_EQ(ben->types(), (QStringList{"webcam-prompt", "webcam-stopped"}));
    // The desk forgets the panel at once but must not destroy it yet: the close handler belongs to
    // the panel and is still running when the desk reacts. The destruction waits for the clock.
    EXPECT_EQ(desk.window(), nullptr);
    clock.runDue(); // the closed panel goes on a later turn

    desk.openRemoteOnlyWebcamWindow();
    ASSERT_TRUE(panel());
    panel()->onClose();
    EXPECT_EQ(desk.window(), nullptr);
    // The list is unchanged: closing a panel while the camera is off sends no second
    // "webcam-stopped".
    EXPECT_EQ(ben->types(), (QStringList{"webcam-prompt", "webcam-stopped"}));
    clock.runDue();
}

TEST_F(WebcamDeskTest, APeersCameraGoesToThePanelIntoAPanelOfItsOwnOrIsHeld)
{
    // Each row gives the two conditions that choose the path, the exact panel calls expected when
    // the track arrives, and whether the track must turn up again in the next panel.
    struct Case {
        const char* name;
        bool panelOpen;
        bool preNegotiated;
        QStringList expected;
        bool held;
    };
    const std::vector<Case> cases{
        {"panel open", true, true, {"setRemoteTrack cam-2 1"}, false},
        {"no panel, no webcam line",
         false,
         false,
         {"new panel 1", "showLocalOnly", "showLocalPlaceholder", "setRemoteTrack cam-2 1"},
         false},
        {"no panel, webcam line", false, true, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a fresh call: the old panel is closed and its delayed work run
        // before the peers and logs are cleared. Clearing panels restarts the numbering; without
        // it the second row would log "new panel 2" and not match.
        desk.teardown();
        clock.runDue();
        peerStore->removeAll();
        calls.clear();
        panels.clear();
        auto ben = addClient("2");
        ben->preNegotiated = c.preNegotiated;
        // Gives the final 1 in "setRemoteTrack cam-2 1". Tests that leave this flag alone expect 0
        // there.
        peerStore->session(QStringLiteral("2"))->cameraOn = true;
        if (c.panelOpen) {
            desk.openRemoteOnlyWebcamWindow();
            // Drops the entries from opening the panel, so the expected list holds just what the
            // track's arrival caused.
            calls.clear();
        }
        desk.remoteWebcamTrackReceived(*ben, remoteTrack("cam-2"));
        EXPECT_EQ(calls, c.expected);
        // A held camera shows in the next panel; one shown already is not held for it.
        calls.clear();
        desk.toggleWebcam();
        // The client's remoteWebcam is null here, so the new panel can get cam-2 only from what
        // the desk held. In the first two rows the track was already shown and must not come back.
        EXPECT_EQ(calls.contains("setRemoteTrack cam-2 1"), c.held);
    }
}

TEST_F(WebcamDeskTest, AFurtherPeersCameraGetsItsOwnTileWithItsContactPicture)
{
    addClient("2");
    auto cyd = addClient("3");
    desk.openRemoteOnlyWebcamWindow();
    calls.clear();
    desk.remoteWebcamTrackReceived(*cyd, remoteTrack("cam-3"));
    // A peer that is not the primary one goes through setRemoteTrackForPeer, with name and picture
    // taken from the contact. The final 0 is there because Cyd's camera was not marked as on.
    EXPECT_EQ(calls, QStringList{"setRemoteTrackForPeer 3 cam-3 Cyd https://a.test/cyd.png 0"});

    // The peer connects: its tile; it leaves: its tile and held track go.
    calls.clear();
    desk.peerConnected(*cyd);
    desk.peerRemoved("3");
    EXPECT_EQ(calls, (QStringList{"addPeerTile 3 Cyd", "removePeerTile 3"}));
}

TEST_F(WebcamDeskTest, APeersPromptOpensThePreviewWithItsCameraOnALaterTurn)
{
    auto ben = addClient("2");
    // The track is already on the connection when the prompt comes, so the preview's new panel can
    // show it directly.
    ben->remoteWebcam = remoteTrack("cam-2");
    LogCapture capture;
    EXPECT_TRUE(message(ben, R"({"type":"webcam-prompt"})"));
    // The peer's state changes at once, while the panel waits for the clock. The panel opened
    // later therefore already shows the camera as on, the 1 in "setRemoteTrack cam-2 1".
    EXPECT_TRUE(peerStore->session(QStringLiteral("2"))->cameraOn);
    // Barrier: nothing happens to the panel before the later turn.
    EXPECT_EQ(desk.state(), WebcamState::off);
    EXPECT_TRUE(calls.isEmpty());
    clock.runDue();
    EXPECT_EQ(desk.state(), WebcamState::previewing);
    EXPECT_TRUE(calls.contains("setRemoteTrack cam-2 1")) << calls.join(" | ").toStdString();
    EXPECT_EQ(ben->deliveries, 1);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] webcamPromptApplied peerId=2")));
    EXPECT_TRUE(ben->sent.isEmpty()); // the preview tells nobody

    // After this side was live once, a prompt leaves the local state alone.
    panel()->onActivate();
    desk.toggleWebcam();
    ASSERT_EQ(desk.state(), WebcamState::off);
    EXPECT_TRUE(message(ben, R"({"type":"webcam-prompt"})"));
    clock.runDue();
    EXPECT_EQ(desk.state(), WebcamState::off);
    // The peer's track is asked for again even though the local camera stays off: a prompt always
    // concerns the remote picture, and only sometimes the local preview.
    EXPECT_EQ(ben->deliveries, 2);
}

TEST_F(WebcamDeskTest, APeersStopCoversItsTileOnALaterTurnAndOtherDataIsNotAWebcamMessage)
{
    auto ben = addClient("2");
    auto cyd = addClient("3");
    desk.openRemoteOnlyWebcamWindow();
    calls.clear();
    EXPECT_TRUE(message(ben, R"({"type":"webcam-stopped"})"));
    EXPECT_TRUE(message(cyd, R"({"type":"webcam-stopped"})"));
    EXPECT_TRUE(calls.isEmpty());
    clock.runDue();
    // The same message ends in two different calls: the primary peer's main place is emptied with
    // removeRemote, another peer's tile is removed by its id.
    EXPECT_EQ(calls, (QStringList{"removeRemote", "removePeerTile 3"}));
    EXPECT_FALSE(peerStore->session(QStringLiteral("2"))->cameraOn);

    // False tells the caller that the data is not for the desk. The last of the three contains the
    // right type but lacks its closing brace, so looking for the text alone would wrongly accept
    // it.
    EXPECT_FALSE(message(ben, R"({"type":"request-media-state"})"));
    EXPECT_FALSE(message(ben, "not json"));
    EXPECT_FALSE(message(ben, R"({"type":"webcam-prompt")"));
}

TEST_F(WebcamDeskTest, ReplacingThePanelKeepsEveryRemoteCamera)
{
    auto ben = addClient("2");
    auto cyd = addClient("3");
    ben->remoteWebcam = remoteTrack("cam-2");
    cyd->remoteWebcam = remoteTrack("cam-3");
    desk.openRemoteOnlyWebcamWindow();
    calls.clear();
    desk.toggleWebcam(); // the preview replaces the remote-only panel
    // The log is searched rather than compared whole, so this test fixes which cameras reach the
    // new panel but not the order of the calls.
    EXPECT_TRUE(calls.contains("close"));
    EXPECT_TRUE(calls.contains("new panel 2"));
    EXPECT_TRUE(calls.contains("setRemoteTrack cam-2 0"));
    EXPECT_TRUE(calls.contains("setRemoteTrackForPeer 3 cam-3 Cyd https://a.test/cyd.png 0"));
    // Nothing stays held: a later panel shows no camera its peers no longer send.
    ben->remoteWebcam = nullptr;
    // With both connections empty, a camera appearing in panel 3 could come only from a track the
    // desk had wrongly kept.
    cyd->remoteWebcam = nullptr;
    desk.toggleWebcam(); // the preview goes, its panel stays
    calls.clear();
    desk.toggleWebcam(); // a new preview in a new panel
    EXPECT_TRUE(calls.contains("new panel 3"));
    // The filter matches part of an entry, so it also catches setRemoteTrackForPeer.
    EXPECT_TRUE(calls.filter("setRemoteTrack").isEmpty());
    clock.runDue();
}

TEST_F(WebcamDeskTest, ActiveMediaIsAnnouncedOnlyOverOpenChannelsAndOnlyWhatIsLive)
{
    auto ben = addClient("2");
    LogCapture capture;
    // Nothing live: no announcement and no line; the request for the peer's media still goes.
    desk.dataChannelsOpened(*ben);
    EXPECT_EQ(ben->types(), QStringList{"request-media-state"});
    EXPECT_TRUE(notLogged(capture, QStringLiteral("announceActiveMedia")));

    // A preview is not announced.
    desk.toggleWebcam();
    ben->sent.clear();
    desk.announceActiveMedia(*ben, QStringLiteral("2"));
    EXPECT_TRUE(ben->sent.isEmpty());

    panel()->onActivate();
    sharing = true;
    // Going live has just sent a prompt; clearing it leaves only what the opened channels cause.
    ben->sent.clear();
    ben->latencyReady = false;
    desk.dataChannelsOpened(*ben);
    // One closed channel is enough to hold back both the announcement and the request, although
    // the control channel that carries them is open.
    EXPECT_TRUE(ben->sent.isEmpty());
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] announceActiveMedia deferred — channels not open for 2 "
                                               "(control=true latency=false)")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] requestActiveMedia deferred — channels not open for 2 "
                                               "(control=true latency=false)")));

    ben->latencyReady = true;
    desk.dataChannelsOpened(*ben);
    EXPECT_TRUE(statusSentTo.isEmpty()) << "the share re-sends its own status when channels open";
    // This side's own media is announced first, then the peer's is asked for.
    EXPECT_EQ(ben->types(), (QStringList{"webcam-prompt", "request-media-state"}));
    // The connected sequence and a peer's request announce both.
    ben->sent.clear();
    desk.announceActiveMedia(*ben, QStringLiteral("2"));
    // The sharing status goes out through share and not through the client's sendData, so it shows
    // in statusSentTo and not among Ben's message types.
    EXPECT_EQ(statusSentTo, QStringList{"2"});
    EXPECT_EQ(ben->types(), QStringList{"webcam-prompt"});
}

TEST_F(WebcamDeskTest, TheEndOfTheCallClosesThePanelAndForgetsTheCamera)
{
    auto ben = addClient("2");
    desk.toggleWebcam();
    panel()->onActivate();
    desk.remoteMuteChanged("2", true);
    desk.remoteMuteChanged("3", true); // not the primary peer's tile
    // Two changes were reported but one reached the panel: the main remote place belongs to Ben,
    // so Cyd's mute must not alter it.
    EXPECT_EQ(calls.filter("setRemoteMuted"), QStringList{"setRemoteMuted 1"});
    desk.teardown();
    EXPECT_EQ(desk.state(), WebcamState::off);
    EXPECT_EQ(desk.window(), nullptr);
    // Unlike switching off, which keeps a disabled track for the next time, the end of the call
    // drops the track.
    EXPECT_FALSE(camera.webcamTrack());
    EXPECT_EQ(calls.last(), "close");
    clock.runDue();
    // The next call starts with a preview again.
    desk.toggleWebcam();
    // A preview here shows that the desk also forgot having been live; otherwise the switch would
    // go straight to live and send the camera without asking.
    EXPECT_EQ(desk.state(), WebcamState::previewing);
}

} // namespace
