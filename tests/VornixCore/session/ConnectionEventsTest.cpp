// A connection's life as its client reports it, on the virtual clock: the ICE states through the
// lifecycle policy (timers, reconnection, failure, close), restarts and renegotiation requests,
// and the quality and connection-type notices.
#include "SessionPieces.h"

#include "VornixCore/diagnostics/CrashReporter.h"
#include "VornixCore/session/ConnectionEvents.h"
#include "VornixCore/stats/ConnectionQuality.h"
#include "VornixCore/stats/SessionMetrics.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <set>

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::media::IceConnectionState;
using vornix::platform::LogCapture;
using vornix::test::FakeWebRTCClient;
using vornix::test::logged;
using vornix::test::notLogged;

namespace {

// Writes the window calls as text lines into one list in call order, so a test can compare a whole
// sequence at once. The window queries are answered from two sets the test fills in itself.
class RecordingConnectionWindows final : public ConnectionWindows {
public:
    QStringList shown;
    // Independent of `awaiting`: nothing here makes a waiting id a viewer as well, so a test that
    // wants a viewer without a frame puts the id in both sets.
    std::set<QString> viewers;
    std::set<QString> awaiting; // viewers that have shown no frame yet

    bool hasViewer(const QString& id) const override { return viewers.count(id) > 0; }
    bool viewerAwaitingFirstFrame(const QString& id) const override { return awaiting.count(id) > 0; }
    void notifyICEReconnected(const QString& id) override { shown << QStringLiteral("reconnected ") + id; }
    void notifyICEDisconnected(const QString& id) override { shown << QStringLiteral("disconnected ") + id; }
    void showConnectedOverlay(const QString& id) override { shown << QStringLiteral("connected overlay ") + id; }
    // A missing reason is written as "undiagnosed", so it can't be mistaken for a real one. With
    // noRelay for peer 2 the line is "failed 2 no_relay".
    void showFailureOverlay(const QString& id, std::optional<vornix::stats::ICEFailureReason> reason) override
    {
        shown << QStringLiteral("failed %1 %2")
                     .arg(id, reason ? vornix::stats::rawValue(*reason) : QStringLiteral("undiagnosed"));
    }
    void showConnectionLost(const QString& name, const QString& id) override
    {
        shown << QStringLiteral("connection lost %1 %2").arg(name, id);
    }
    void showPeerUnreachable(const QString& name, const QString& id) override
    {
        shown << QStringLiteral("unreachable %1 %2").arg(name, id);
    }
    // Without a viewer window for the id the toast is refused and leaves no line, so a test can
    // tell a suppressed notice from a shown one. A whole number of seconds prints without
    // decimals: 5.0 ends the line as " 5".
    bool showViewerToast(const QString& id, const QString& text, double seconds) override
    {
        if (!hasViewer(id)) {
            return false;
        }
        shown << QStringLiteral("toast %1 %2 %3").arg(id, text).arg(seconds);
        return true;
    }
    // The duration is dropped here and in the host's toast; only showViewerToast writes its
    // seconds into the line.
    void showToastOnEveryViewer(const QString& text, double) override
    {
        shown << QStringLiteral("toast every ") + text;
    }
    void showHostToast(const QString& text, double) override { shown << QStringLiteral("toast host ") + text; }
    // The quality argument is not recorded, so a test on these lines proves the relayed flag and
    // nothing about the quality.
    void updateConnectionType(const QString& id, bool relayed, vornix::stats::ConnectionQuality) override
    {
        shown << QStringLiteral("type %1 relayed=%2").arg(id, relayed ? "true" : "false");
    }
};

// Drives ConnectionEvents directly with fake clients on the manual clock and reads the effects
// back from lists. The recorders hold a reference to the fixture and write into lists declared
// further down. That works because they touch those lists only when called, after construction is
// over.
class ConnectionEventsTest : public SessionPieces {
protected:
    ConnectionEventsTest()
    {
        // Ada calls Ben (2), who accepted: the call is connecting.
        callFlow.inviteUser(QStringLiteral("2"), QStringLiteral("Ada"), QStringLiteral("Ben"));
        // The accept carries the session id the call flow holds after the invite, so the invite
        // has to come first.
        callFlow.handleCallAccept(QStringLiteral("2"), callFlow.sessionId());
    }

    // Builds the peer session by hand instead of through addPeer. The caller gets the client back
    // because reports must come from the very object the session holds: a second client with the
    // same id counts as stale.
    std::shared_ptr<FakeWebRTCClient> viewerSideOf(const QString& id)
    {
        auto client = std::make_shared<FakeWebRTCClient>(id);
        peerStore->add(std::make_shared<vornix::callflow::PeerSession>(vornix::callflow::PeerID(id), client, id, false,
                                                                       vornix::callflow::PeerSession::State::connecting,
                                                                       vornix::callflow::PeerIdentity::unknown()));
        return client;
    }
    // Enters where a client's own report would. Flags, reoffers and ends are visible on return,
    // but window notices and the connected sequence run on a later turn, so tests call
    // clock.runDue() or advance the clock before checking those.
    void report(const std::shared_ptr<FakeWebRTCClient>& client, IceConnectionState state)
    {
        events.handleConnectionStateChange(*client, state);
    }

    RecordingConnectionWindows connectionWindows;
    // Keeps the keys of the session's events, such as "iceRestart" and "error", in `lines`.
    std::shared_ptr<EventKeySink> sink = std::make_shared<EventKeySink>();
    // The crash reporter's notes, as the reporter would keep them.
    struct Notes final : CrashNotes {
        ConnectionEventsTest& test;
        // Binds the reference and does nothing else: `crumbs`, `reports` and `messages` are not
        // constructed yet at this point.
        explicit Notes(ConnectionEventsTest& t) : test(t) {}
        void breadcrumb(const QString& category, const QString&, const QString& message) override
        {
            // The level, the middle argument, is left out, so a line reads "webrtc.ice checking".
            test.crumbs << category + " " + message;
        }
        void reportEvent(const QString& message, const QVariantMap& extras) override
        {
            // A key missing from the extras gives an empty string, not an error, so a lost failure
            // reason shows up as a gap in the compared line.
            test.reports << message + " " + extras.value("iceFailureReason").toString()
                                + " turn=" + extras.value("turnServerCount").toString();
        }
        void captureMessage(const QString& message) override { test.messages << message; }
    } notes{*this};
    SwitchedShare share;
    MarkedFeatures microphone;
    PlayedSounds sounds;
    RecordingEnder ender;
    // The protocol pointer doesn't own the link; the fixture's shared pointer keeps it alive. One
    // of the two relays is a turn: address and the other stun:, which is why the failure report is
    // expected to say "turn=1" and not 2.
    FakeServerLink server = [this] {
        FakeServerLink s;
        s.protocol = link.get();
        s.relays = {QStringLiteral("turn:a"), QStringLiteral("stun:b")};
        return s;
    }();
    // The rack, noting the peers removed from the room ("remove <peer> <reason>").
    RecordingNegotiation negotiation;
    DroppedDiagnostics diagnostics;
    // The share's capture, noting the frame rates asked of it in `fpsRequests`.
    struct FpsCapture final : CaptureControl, ShareCaptureSource {
        ConnectionEventsTest& test;
        // One object plays both roles, the source that hands out a capture and the capture itself.
        explicit FpsCapture(ConnectionEventsTest& t) : test(t) {}
        std::optional<vornix::capture::CapturedDisplayInfo> capturedDisplay() const override { return std::nullopt; }
        bool restartCapture(int, int, QString*) override { return false; }
        void detachDelegate() override {}
        bool hasDelegate() const override { return false; }
        void stopCapture() override {}
        void updateCaptureFps(int fps) override { test.fpsRequests << fps; }
        // The interface asks for a non-const pointer from a const method. The cast is legal
        // because `captures` itself is not a const object.
        CaptureControl* capture() const override { return const_cast<FpsCapture*>(this); }
    } captures{*this};
    // The rest of the call, noted in the lists below.
    struct RecordingFollowUps final : ConnectionFollowUps, ConnectedPeerMedia {
        // Takes both follow-up roles, which is why `followUps` is passed twice to the constructor
        // of `events`.
        ConnectionEventsTest& test;
        explicit RecordingFollowUps(ConnectionEventsTest& t) : test(t) {}
        void broadcastLatencyData(const QByteArray& data) override { test.broadcast << data; }
        bool injectionAvailable() const override { return false; }
        bool hasInputSimulator() const override { return false; }
        void announceActiveMedia(vornix::media::WebRTCClientProtocol& c) override
        {
            test.media << QStringLiteral("announce ") + c.peerId().rawValue;
        }
        void requestActiveMedia(vornix::media::WebRTCClientProtocol& c) override
        {
            test.media << QStringLiteral("request ") + c.peerId().rawValue;
        }
        void peerConnected(vornix::media::WebRTCClientProtocol&) override {}
        // Runs inside the call that asked for the new connection: it notes the request, then swaps
        // the session if asked, then reports the outcome. The suffix tells the kinds apart: a
        // restart reads "2 ice_restart fresh", a renegotiation "2 codec_h264".
        void remakeConnection(const QString& id, const QString& reason, bool fresh) override
        {
            test.remade << QStringLiteral("%1 %2%3").arg(id, reason, fresh ? " fresh" : "");
            if (test.replaceOnRemake) {
                // As the rack does: a new connection under a new session of the same peer.
                test.remakes.push_back(test.addPeer(id));
            }
            // With no outcome set the reoffer is left unanswered, so tests on the timers alone see
            // no sent or failed lines.
            if (test.outcome) {
                test.events.reofferDone(reason, fresh, *test.outcome);
            }
        }
        // Returns null once a test has reset `call`, which is how the session code learns that no
        // call is running.
        CallConnections* callConnections() override { return test.call ? &*test.call : nullptr; }
    } followUps{*this};
    // Starts engaged, so a test begins inside a call. Resetting it stands for the call's end and
    // drops what was scheduled in it; emplacing a new one begins the next call with nothing
    // remembered.
    std::optional<CallConnections> call{std::in_place}; // the running call's part
    // Declared after the collaborators it is given, since members are built in declaration order.
    // It is also destroyed before them, so its references to them stay valid for its whole life.
    ConnectionEvents events{
        callFlow, *peerStore, connectionWindows, notes,       sink,     presence,  share,     microphone, sounds,
        ender,    server,     negotiation,       diagnostics, captures, followUps, followUps, clock};
    // An alias into `share`: setting it changes what the session code reads, with no call needed.
    bool& solo = share.solo;
    bool replaceOnRemake = false;
    // Does two things: switches sharing on, so tests start as the host, and binds the alias to
    // that flag. Viewer-side tests set it to false.
    bool& hosting = (share.sharing = true);
    bool& muted = microphone.muted;
    std::vector<std::shared_ptr<FakeWebRTCClient>> remakes;
    // What remakeConnection reports back through reofferDone; empty means it reports nothing.
    std::optional<ReofferOutcome> outcome;
    QStringList &ended = ender.ended, &played = sounds.played;
    QStringList media, remade, crumbs, reports, messages;
    // The peers removed so far: "<peer> <reason>".
    QStringList removed() const
    {
        // Filters the negotiation's record down to removals, so its other calls don't disturb a
        // comparison.
        QStringList out;
        for (const QString& call : negotiation.calls) {
            if (call.startsWith(QStringLiteral("remove "))) {
                // Skips the seven characters of "remove ": "remove 2 webrtc_closed" becomes "2
                // webrtc_closed".
                out << call.mid(7);
            }
        }
        return out;
    }
    QList<QByteArray> broadcast;
    QList<int> fpsRequests;
};

TEST_F(ConnectionEventsTest, AHostRestartsAfterThreeSecondsAndEndsTheCallThirtySecondsAfterTheLastDisconnect)
{
    const auto ben = addPeer(QStringLiteral("2"));
    const auto session = peerStore->session(QStringLiteral("2"));
    // The manual clock stands still between advances, so this equals the time of the first
    // disconnect reported on the next line.
    const auto firstStamp = clock.wallNow();
    report(ben, IceConnectionState::disconnected);
    // The flag is set within the report itself, while the window notice below needs the later
    // turn.
    EXPECT_TRUE(session->iceDisconnected);
    clock.runDue();
    EXPECT_EQ(connectionWindows.shown, QStringList{QStringLiteral("disconnected 2")});

    // Stops just short of the three seconds; the 0.1 s step below then proves the bound from both
    // sides.
    clock.advance(2.9);
    EXPECT_TRUE(remade.isEmpty());
    LogCapture capture;
    clock.advance(0.1);
    EXPECT_EQ(remade, QStringList{QStringLiteral("2 ice_restart fresh")});
    EXPECT_TRUE(sink->lines.contains(QStringLiteral("iceRestart")));
    EXPECT_TRUE(logged(capture, QStringLiteral("attempting ICE restart for peer 2")));

    // A second report at 5 s keeps the first stamp and re-arms both timers from then.
    clock.advance(2);
    report(ben, IceConnectionState::disconnected);
    EXPECT_EQ(session->iceDisconnectedAt, firstStamp);
    clock.advance(3);
    EXPECT_EQ(remade.size(), 2);
    // The clock stands at 8 s. The second report at 5 s moved the end to 35 s, so this step
    // reaches 34.9 s. Had the first report's timer survived, the call would have ended at 30 s and
    // the next check would fail.
    clock.advance(26.9);
    EXPECT_TRUE(ended.isEmpty());
    clock.advance(0.1);
    EXPECT_EQ(ended, QStringList{QStringLiteral("peer_ended_disconnect_timeout")});
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] Disconnect timeout for peer 2")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] Disconnect timeout — last peer 2, ending session")));
}

// The peer closed its connection: after the grace its part of the call ends (the whole call when
// it was the last peer, else only that peer goes), unless a call-end or a re-made connection came
// first. Its transport failing in the grace changes nothing: the host's new offer may still come,
// and the end stays a close, not a lost connection. Nothing waits for the 30 s disconnection timer.
TEST_F(ConnectionEventsTest, APeerThatClosedItsConnectionLeavesAfterTheGraceUnlessItsEndOrANewConnectionCame)
{
    // What happens in the last 0.1 s of the grace, the latest moment at which it can still change
    // the outcome.
    enum class Meanwhile { nothing, callEnd, remade, transportFailed, failedThenRemade };
    struct Case {
        const char* name;
        bool threePeople;
        Meanwhile meanwhile;
        QStringList ended;
        QStringList removed;
    };
    // With two people the call itself ends and nobody is removed; with a third person still there,
    // only peer 2 is removed and the call goes on. Where both lists are empty, the grace ran out
    // without effect.
    const Case cases[] = {
        {"two people", false, Meanwhile::nothing, {QStringLiteral("peer_ended_webrtc_closed")}, {}},
        {"three people", true, Meanwhile::nothing, {}, {QStringLiteral("2 webrtc_closed")}},
        {"its call-end came", false, Meanwhile::callEnd, {}, {}},
        {"its host re-made the connection", false, Meanwhile::remade, {}, {}},
        {"its transport failed", false, Meanwhile::transportFailed, {QStringLiteral("peer_ended_webrtc_closed")}, {}},
        {"its transport failed, three people",
         true,
         Meanwhile::transportFailed,
         {},
         {QStringLiteral("2 webrtc_closed")}},
        {"its transport failed, then its host re-made the connection", false, Meanwhile::failedThenRemade, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so the sessions and the recorded lists are emptied first;
        // otherwise an earlier case's end would be counted again.
        peerStore->removeAll();
        ended.clear();
        negotiation.calls.clear();
        connectionWindows.shown.clear();
        const auto ben = addPeer(QStringLiteral("2"));
        if (c.threePeople) {
            addPeer(QStringLiteral("3"));
        }
        LogCapture capture;
        events.handlePeerClosed(*ben);
        EXPECT_TRUE(logged(capture, QStringLiteral("[Session] peer 2 closed its connection")));
        // Takes the clock to 0.1 s before the end of the grace, so the empty lists show that
        // closing alone ends nothing yet.
        clock.advance(ConnectionEvents::peerClosedGrace - 0.1);
        EXPECT_TRUE(ended.isEmpty());
        EXPECT_TRUE(removed().isEmpty());
        if (c.meanwhile == Meanwhile::callEnd) {
            // The call-end is modelled by its effect: the peer's session is gone when the grace
            // runs out, so there is nobody left to remove.
            peerStore->remove(QStringLiteral("2"));
        } else if (c.meanwhile == Meanwhile::remade) {
            // Puts a new client under the same id. The peer is still in the store, so the grace
            // must compare the connection and not just the id, or it would throw out the new one.
            addPeer(QStringLiteral("2"));
        } else if (c.meanwhile == Meanwhile::transportFailed || c.meanwhile == Meanwhile::failedThenRemade) {
            // Outside a grace this report would end the peer at once with "webrtc_failed". Here
            // the close came first and keeps both the timing and the reason.
            report(ben, IceConnectionState::failed);
            EXPECT_TRUE(ended.isEmpty()) << "the grace still runs";
            EXPECT_TRUE(removed().isEmpty()) << "the grace still runs";
            if (c.meanwhile == Meanwhile::failedThenRemade) {
                addPeer(QStringLiteral("2"));
            }
        }
        clock.advance(0.1);
        EXPECT_EQ(ended, c.ended);
        EXPECT_EQ(removed(), c.removed);
        // Well before the disconnection timer, and that timer never ran.
        EXPECT_LT(ConnectionEvents::peerClosedGrace, vornix::stats::ICELifecyclePolicy::killDelay);
        EXPECT_TRUE(notLogged(capture, QStringLiteral("Disconnect timeout")));
        // Window notices wait for a later turn. Without this the loop below could pass just
        // because a wrong notice had not been written yet.
        clock.runDue();
        for (const QString& shown : connectionWindows.shown) {
            EXPECT_FALSE(shown.startsWith(QLatin1String("connection lost"))) << shown.toStdString();
            EXPECT_FALSE(shown.startsWith(QLatin1String("failed"))) << shown.toStdString();
        }
    }
}

// A peer that vanished never answers the re-made connection: it stays unconnected, and the call
// still ends when the first connection's 30 s are up. If the peer answers, it goes on.
TEST_F(ConnectionEventsTest, ARestartedConnectionThatNeverConnectsStillEndsTheCall)
{
    replaceOnRemake = true;
    const auto ben = addPeer(QStringLiteral("2"));
    report(ben, IceConnectionState::disconnected);
    clock.advance(3.0);
    ASSERT_EQ(remakes.size(), 1u);
    // Looked up after the restart, so this is the new session, not the one that reported the
    // disconnect.
    const auto fresh = peerStore->session(QStringLiteral("2"));
    EXPECT_EQ(fresh->client(), remakes.front());
    // The new client has reported nothing; the mark was carried over from the old session. Without
    // it the 30 s end would take the new connection for a healthy one.
    EXPECT_TRUE(fresh->iceDisconnected);
    LogCapture capture;
    // The restart happened at 3 s, so this reaches 29.9 s and the next step 30 s, both counted
    // from the first disconnect. The restart doesn't grant another 30 s.
    clock.advance(26.9);
    EXPECT_TRUE(ended.isEmpty());
    clock.advance(0.1);
    EXPECT_EQ(ended, QStringList{QStringLiteral("peer_ended_disconnect_timeout")});
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] Disconnect timeout for peer 2")));
}

TEST_F(ConnectionEventsTest, ARestartedConnectionThatConnectsKeepsTheCall)
{
    replaceOnRemake = true;
    const auto ben = addPeer(QStringLiteral("2"));
    report(ben, IceConnectionState::disconnected);
    clock.advance(3.0);
    ASSERT_EQ(remakes.size(), 1u);
    clock.advance(5.0);
    // The report has to come from the re-made client, since the old one is no longer in the store.
    // It arrives at 8 s, inside the 30 s limit.
    report(remakes.front(), IceConnectionState::connected);
    // Runs to 68 s, well beyond the first disconnect's 30 s, to show that the pending end was
    // really called off.
    clock.advance(60.0);
    EXPECT_TRUE(ended.isEmpty());
    EXPECT_FALSE(peerStore->session(QStringLiteral("2"))->iceDisconnected);
}

TEST_F(ConnectionEventsTest, ComingBackWithinThreeSecondsIsAReconnectionWithoutRestartSoundOrEnd)
{
    const auto ben = addPeer(QStringLiteral("2"));
    report(ben, IceConnectionState::connected);
    clock.runDue();
    // Drops the sound of the first connect, so the empty list below shows that the reconnection
    // was silent.
    played.clear();
    LogCapture capture;
    report(ben, IceConnectionState::disconnected);
    clock.advance(1);
    report(ben, IceConnectionState::connected);
    // Reaches 41 s after the disconnect, past both the 3 s restart and the 30 s end, so neither
    // timer outlived the reconnection.
    clock.advance(40);
    EXPECT_TRUE(remade.isEmpty());
    EXPECT_TRUE(ended.isEmpty());
    EXPECT_TRUE(played.isEmpty());
    EXPECT_FALSE(peerStore->session(QStringLiteral("2"))->iceDisconnected);
    EXPECT_TRUE(connectionWindows.shown.contains(QStringLiteral("reconnected 2")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] peerConnected peerId=2 reconnect=true")));

    // A viewer-side connection never restarts: only the 30 s end remains.
    const auto cyd = viewerSideOf(QStringLiteral("3"));
    // The host's side restarts, so the flag is turned off before the report; otherwise `remade`
    // would fill at 3 s.
    hosting = false;
    report(cyd, IceConnectionState::disconnected);
    clock.advance(29.9);
    EXPECT_TRUE(remade.isEmpty());
    EXPECT_TRUE(removed().isEmpty());
    clock.advance(0.1);
    // Ben is still in the call, so the timeout removes Cyd alone instead of ending everything, and
    // Cyd is also sent a call-end.
    EXPECT_EQ(removed(), QStringList{QStringLiteral("3 disconnect_timeout")});
    EXPECT_TRUE(link->sent.contains(QStringLiteral("call-end 3")));
    clock.runDue();
    EXPECT_TRUE(connectionWindows.shown.contains(QStringLiteral("unreachable Cyd 3")));
}

TEST_F(ConnectionEventsTest, AFailureEndsThePeerAtOnceUnlessTheViewerStillWaitsForItsFirstFrame)
{
    // The lists split by time: what the report itself causes, and what stands 30 s later. The last
    // list is cumulative, so the two-party case repeats its first entry to show that no second end
    // follows.
    struct Case {
        const char* name;
        bool awaiting;
        bool threeParty;
        QStringList shown;
        QStringList endedAtOnce;
        QStringList removedAtOnce;
        QStringList endedAfter30s;
    };
    const std::vector<Case> cases{
        {"waiting for a frame",
         true,
         false,
         {QStringLiteral("failed 2 no_relay")},
         {},
         {},
         {QStringLiteral("peer_ended_disconnect_timeout")}},
        {"two-party",
         false,
         false,
         {QStringLiteral("connection lost Ben 2")},
         {QStringLiteral("peer_ended_webrtc_failed")},
         {},
         {QStringLiteral("peer_ended_webrtc_failed")}},
        {"three-party",
         false,
         true,
         {QStringLiteral("unreachable Ben 2")},
         {},
         {QStringLiteral("2 webrtc_failed")},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peerStore->removeAll();
        ended.clear();
        negotiation.calls.clear();
        reports.clear();
        connectionWindows.shown.clear();
        connectionWindows.viewers = {QStringLiteral("2")};
        connectionWindows.awaiting = c.awaiting ? std::set<QString>{QStringLiteral("2")} : std::set<QString>{};
        const auto ben = addPeer(QStringLiteral("2"));
        // Set before the report because the failure handling reads the reason from the client's
        // metrics, both for the crash report and for the overlay.
        ben->metrics().iceFailureReason = vornix::stats::ICEFailureReason::noRelay;
        if (c.threeParty) {
            addPeer(QStringLiteral("3"));
        }
        report(ben, IceConnectionState::failed);
        EXPECT_EQ(reports, QStringList{QStringLiteral("ICE connection failed no_relay turn=1")});
        // Checked before any turn runs: ending or removing the peer happens inside the report, and
        // only the window notice is put off.
        EXPECT_EQ(ended, c.endedAtOnce);
        EXPECT_EQ(removed(), c.removedAtOnce);
        clock.runDue();
        EXPECT_EQ(connectionWindows.shown, c.shown);
        // For the viewer still waiting for a frame, the failure leaves the call open with an
        // overlay, and the 30 s timer then ends it as a disconnect timeout.
        clock.advance(30);
        EXPECT_EQ(ended, c.endedAfter30s);
    }
}

TEST_F(ConnectionEventsTest, StatesWithoutATransportEventOnlyLeaveABreadcrumbAndASoloShareIgnoresAll)
{
    const auto ben = addPeer(QStringLiteral("2"));
    // While sharing solo even a closed state is dropped before the breadcrumb. The same report at
    // the end of this test, with the flag off, ends the call.
    solo = true;
    report(ben, IceConnectionState::closed);
    EXPECT_TRUE(crumbs.isEmpty());
    EXPECT_TRUE(ended.isEmpty());

    solo = false;
    report(ben, IceConnectionState::newState);
    report(ben, IceConnectionState::checking);
    clock.advance(vornix::callflow::CallFlowMachine::connectTimeout - 1); // the connecting bound is the call flow's
    EXPECT_EQ(crumbs, (QStringList{QStringLiteral("webrtc.ice new"), QStringLiteral("webrtc.ice checking")}));
    EXPECT_TRUE(ended.isEmpty());
    EXPECT_EQ(callFlow.callState(), vornix::callflow::CallState::connecting());

    report(ben, IceConnectionState::closed);
    // A closed state ends the call within the report, with no grace. The grace belongs to
    // handlePeerClosed, although both give the same reason text.
    EXPECT_EQ(ended, QStringList{QStringLiteral("peer_ended_webrtc_closed")});
    // A value outside the named states still gets a readable log name that includes its number.
    EXPECT_EQ(ConnectionEvents::stateLogName(static_cast<IceConnectionState>(9)), QStringLiteral("unknown(9)"));
}

TEST_F(ConnectionEventsTest, TheConnectedSequenceRunsOnALaterTurnAndTellsThePeerWhatRunsHere)
{
    const auto ben = addPeer(QStringLiteral("2"));
    connectionWindows.viewers = {QStringLiteral("2")};
    // Peer 2 has a window but no picture yet, the situation in which the connected overlay is
    // expected.
    connectionWindows.awaiting = {QStringLiteral("2")};
    // Muted, so the status sent to the peer carries a true that could not come from a missing
    // field, which would read as false.
    muted = true;
    LogCapture capture;
    report(ben, IceConnectionState::connected);
    // Nothing of the sequence before its turn.
    EXPECT_EQ(callFlow.callState(), vornix::callflow::CallState::connecting());
    EXPECT_TRUE(played.isEmpty());
    EXPECT_TRUE(broadcast.isEmpty());
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] peerConnected peerId=2 reconnect=false")));

    clock.runDue();
    EXPECT_EQ(callFlow.callState().kind(), vornix::callflow::CallState::Kind::connected);
    EXPECT_EQ(played, QStringList{QStringLiteral("Tink")});
    EXPECT_EQ(connectionWindows.shown, QStringList{QStringLiteral("connected overlay 2")});
    // One message in all: the mute status. It goes out as JSON, so it is parsed rather than
    // compared as text.
    ASSERT_EQ(broadcast.size(), 1);
    const auto mute = QJsonDocument::fromJson(broadcast[0]).object();
    EXPECT_EQ(mute.value("type").toString(), QStringLiteral("mute-status"));
    EXPECT_TRUE(mute.value("muted").toBool());
    // The order counts: what runs here is announced first, then the peer is asked for its own
    // media.
    EXPECT_EQ(media, (QStringList{QStringLiteral("announce 2"), QStringLiteral("request 2")}));
    EXPECT_EQ(peerStore->session(QStringLiteral("2"))->state, vornix::callflow::PeerSession::State::connected);

    // A connection that is no longer in the call is named in the log and told nothing.
    media.clear();
    // Never added to the store, so the report cannot be matched to a session. The log line names
    // both the stranger's id and the ids still held, here "rack=2" next to id 9.
    auto stale = std::make_shared<FakeWebRTCClient>(QStringLiteral("9"));
    report(stale, IceConnectionState::connected);
    clock.runDue();
    EXPECT_TRUE(
        logged(capture, QStringLiteral("[Session] ICE connected but peer UNRESOLVED — client.peerId=9 rack=2")));
    EXPECT_TRUE(media.isEmpty());
}

TEST_F(ConnectionEventsTest, RenegotiationRequestsAreDebouncedPerPeer)
{
    const auto ben = addPeer(QStringLiteral("2"));
    const auto cyd = addPeer(QStringLiteral("3"));
    // Makes the re-made connection answer as offered and sent; the "Sent renegotiation offer" line
    // depends on it.
    outcome = ReofferOutcome{true, true};
    LogCapture capture;
    events.scheduleRenegotiation(*ben, QStringLiteral("codec_vp9"));
    clock.advance(0.5);
    events.scheduleRenegotiation(*ben, QStringLiteral("codec_h264"));
    events.scheduleRenegotiation(*cyd, QStringLiteral("webcam"));
    // The clock reaches 1.49 s. The first request was due at 1 s, so the empty list shows the
    // second one replaced it and restarted the wait. Both peers' requests are then due at 1.5 s.
    clock.advance(0.99);
    EXPECT_TRUE(remade.isEmpty());
    clock.advance(0.01);
    // Another peer's request does not cancel this one.
    EXPECT_EQ(remade, (QStringList{QStringLiteral("2 codec_h264"), QStringLiteral("3 webcam")}));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] Renegotiation requested: codec_vp9 (debounced 1s)")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] Sent renegotiation offer (codec_h264)")));

    // A connection no longer in the call renegotiates nothing (its offer would reach another peer).
    auto stale = std::make_shared<FakeWebRTCClient>(QStringLiteral("2"));
    // The id matches Ben's but the client object does not. The request is accepted and then
    // dropped when it falls due, because the connection is compared and not the id.
    events.scheduleRenegotiation(*stale, QStringLiteral("late"));
    clock.advance(2);
    EXPECT_EQ(remade.size(), 2);
    EXPECT_TRUE(logged(capture, QStringLiteral("renegotiation for a connection no longer in the call (2) — dropped")));
}

// What waits belongs to the call: a renegotiation or a closed connection's grace pending when the
// call ends never runs, and between calls nothing is scheduled at all.
TEST_F(ConnectionEventsTest, WorkPendingAtTheCallsEndGoesWithTheCall)
{
    const auto ben = addPeer(QStringLiteral("2"));
    const auto cyd = addPeer(QStringLiteral("3"));
    outcome = ReofferOutcome{true, true};
    LogCapture capture;
    events.scheduleRenegotiation(*ben, QStringLiteral("webcam"));
    events.handlePeerClosed(*cyd);
    // Both peers stay in the store, so the silence that follows comes from the call being gone and
    // not from missing sessions.
    call.reset(); // the call's teardown
    // One second more than the grace, which also covers the 1 s debounce, so both pending pieces
    // of work would have run by now.
    clock.advance(ConnectionEvents::peerClosedGrace + 1);
    EXPECT_TRUE(remade.isEmpty());
    EXPECT_TRUE(removed().isEmpty());
    EXPECT_TRUE(ended.isEmpty());

    // With no call running, the request is refused as it arrives and logged; Ben still being in
    // the store doesn't help it.
    events.scheduleRenegotiation(*ben, QStringLiteral("late"));
    events.handlePeerClosed(*ben);
    clock.advance(ConnectionEvents::peerClosedGrace + 1);
    EXPECT_TRUE(remade.isEmpty());
    EXPECT_TRUE(ended.isEmpty());
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] renegotiation outside a call (2) — dropped")));
}

// The two flags of an outcome separate three results: made and sent, made but taken by no
// connection, and not made. Only the last is reported as an error event, and only the first counts
// as a restart.
TEST_F(ConnectionEventsTest, AnICERestartSaysSentOnlyWhenASignallingConnectionTookTheOffer)
{
    struct Case {
        ReofferOutcome outcome;
        QString line;
        bool restarted;
        bool errorEvent;
    };
    const std::vector<Case> cases{
        {{true, true}, QStringLiteral("[Session] ICE restart offer sent"), true, false},
        {{true, false},
         QStringLiteral("[Session] ICE restart offer not sent — no signalling connection"),
         false,
         false},
        {{false, false}, QStringLiteral("[Session] ICE restart offer failed"), false, true},
    };
    const auto ben = addPeer(QStringLiteral("2"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // The sink outlives the cases, so an earlier "error" key would otherwise satisfy or spoil
        // a later case.
        sink->lines.clear();
        outcome = c.outcome;
        LogCapture capture;
        // Called directly, without the three-second wait. The outcome comes back inside this call,
        // so the log can be read right after it.
        events.performICERestart(*ben);
        EXPECT_TRUE(logged(capture, c.line));
        EXPECT_EQ(capture.contains(QStringLiteral("[E2E] iceRestarted")), c.restarted);
        EXPECT_EQ(sink->lines.contains(QStringLiteral("error")), c.errorEvent);
    }
    // Each of the three cases did ask for a new connection, whatever became of the offer. The
    // stale client below must leave this count unchanged.
    EXPECT_EQ(remade.size(), 3);

    auto stale = std::make_shared<FakeWebRTCClient>(QStringLiteral("2"));
    events.performICERestart(*stale);
    EXPECT_EQ(remade.size(), 3);
}

TEST_F(ConnectionEventsTest, QualityAndConnectionTypeNotices)
{
    const auto ben = addPeer(QStringLiteral("2"));
    const auto cyd = addPeer(QStringLiteral("3"));
    connectionWindows.viewers = {QStringLiteral("2")};

    events.handleReducedQuality(*ben);
    events.handlePoorConnection(*cyd); // no window: nothing
    EXPECT_EQ(connectionWindows.shown,
              QStringList{QStringLiteral("toast 2 ") + ConnectionEvents::reducedQualityText + " 5"});
    connectionWindows.shown.clear();

    vornix::stats::ConnectionTypeChange relayed;
    relayed.isRelayed = true;
    relayed.protocol_ = QStringLiteral("udp");
    // Cyd has no viewer, so this gives the two general relay toasts and no type line. Ben's change
    // after it adds only his type line, because the relay notice appears once in a call.
    events.handleConnectionTypeChange(*cyd, relayed);
    events.handleConnectionTypeChange(*ben, relayed);
    EXPECT_EQ(connectionWindows.shown, (QStringList{QStringLiteral("toast every ") + ConnectionEvents::relayText,
                                                    QStringLiteral("toast host ") + ConnectionEvents::relayText,
                                                    QStringLiteral("type 2 relayed=true")}));
    call.emplace(); // the next call
    connectionWindows.shown.clear();
    events.handleConnectionTypeChange(*cyd, relayed);
    // The notice is remembered with the call, so the new one shows both toasts again; Cyd still
    // has no window to update.
    EXPECT_EQ(connectionWindows.shown.size(), 2); // the next call shows it again

    struct Case {
        const char* protocol;
        bool relayed;
        const char* address;
        bool firewallToast;
    };
    // The firewall hint needs all three conditions: TCP, not relayed, and a remote address in a
    // private range. The last three cases each break one of them.
    const std::vector<Case> cases{
        {"tcp", false, "192.168.1.20", true},  {"tcp", false, "10.0.0.5", true},
        {"tcp", true, "192.168.1.20", false},  {"tcp", false, "8.8.8.8", false},
        {"udp", false, "192.168.1.20", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        connectionWindows.shown.clear();
        vornix::stats::ConnectionTypeChange change;
        change.protocol_ = QString::fromLatin1(c.protocol);
        change.isRelayed = c.relayed;
        change.remoteAddress = QString::fromLatin1(c.address);
        // Ben is used because he has the viewer window; for a peer without one the toast would be
        // refused and the positive cases would fail.
        events.handleConnectionTypeChange(*ben, change);
        EXPECT_EQ(connectionWindows.shown.contains(QStringLiteral("toast 2 ") + ConnectionEvents::firewallText + " 5"),
                  c.firewallToast);
    }

    // The requested rates reach the capture unchanged and in order, and the second does not
    // replace the first.
    events.handleCaptureFpsRequest(15);
    events.handleCaptureFpsRequest(24);
    EXPECT_EQ(fpsRequests, (QList<int>{15, 24}));
}

} // namespace

namespace {

// The connection's notes through the role the application gives it reach the process's crash
// reporter: the failure event carries the breadcrumbs before it, and the 30 s message is kept.
TEST(ReporterCrashNotesTest, TheConnectionsNotesBecomeTheCrashReportersEvents)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The reporter is shared by the whole process, so the test gives it a temporary folder of its
    // own and closes it when done.
    auto& reporter = vornix::diagnostics::CrashReporter::shared();
    vornix::diagnostics::CrashReporterOptions options;
    options.folder = folder.path();
    reporter.start(options);

    ReporterCrashNotes notes;
    notes.breadcrumb(QStringLiteral("webrtc.ice"), QStringLiteral("warning"), QStringLiteral("failed"));
    notes.reportEvent(QStringLiteral("ICE connection failed"), {{QStringLiteral("iceFailureReason"), "timeout"}});
    notes.captureMessage(QStringLiteral("ICE disconnected for 30s"));
    // Closed before the folder is read, and before the temporary folder is deleted at the end of
    // the test.
    reporter.close();

    QStringList kept;
    for (const auto& name : QDir(folder.path()).entryList({QStringLiteral("event-*.json")}, QDir::Files, QDir::Name)) {
        QFile file(folder.path() + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        kept << QString::fromUtf8(file.readAll());
    }
    // Three notes but two files: a breadcrumb makes no event of its own and is looked for inside
    // the failure's file.
    ASSERT_EQ(kept.size(), 2) << kept.join(u'\n').toStdString();
    // Picked by content, since the file order says nothing about which event is which. If nothing
    // matches, value(0) gives an empty string, and the checks below fail without reading out of
    // range.
    const QString failure = kept.filter(QStringLiteral("ICE connection failed")).value(0);
    EXPECT_TRUE(failure.contains(QStringLiteral("webrtc.ice"))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QStringLiteral("timeout"))) << failure.toStdString();
    EXPECT_EQ(kept.filter(QStringLiteral("ICE disconnected for 30s")).size(), 1);
}

} // namespace
