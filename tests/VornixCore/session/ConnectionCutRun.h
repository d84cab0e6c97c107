#pragma once
// A call over a real loopback connection whose packets are dropped for a while (a modelled
// network cut): two peer clients, the viewer's connection states fed into the session's own
// connection events, which drive the windows a test gives. The session's timers run on the manual
// clock; only the network runs in real time.
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/media/WebRTCClientFixture.h"
#include "VornixCore/session/ConnectionEvents.h"
#include "VornixCore/session/SessionFakes.h"
#include "support/ManualClock.h"
#include "support/MultiPeerSwitch.h"

#include <algorithm>
#include <atomic>
#include <optional>

namespace vornix::session::test {

// The viewer client's reports: recorded, and its connection states into the session's events.
class ViewerConnectionEvents final : public media::test::RecordingDelegate {
public:
    ConnectionEvents* events = nullptr;
    void webRTCClientDidChangeConnectionState(media::WebRTCClientProtocol& client, media::IceConnectionState s) override
    {
        RecordingDelegate::webRTCClientDidChangeConnectionState(client, s);
        if (events)
            events->handleConnectionStateChange(client, s);
    }
};

// The viewer's peer is "host-user". A test's windows are its own members (built before SetUp
// runs); it hands them over through connectionWindows() and closes them in closeWindows().
class ConnectionCutRun : public media::test::ClientPairTest {
protected:
    virtual ConnectionWindows& connectionWindows() = 0;
    virtual void closeWindows() {}

    void SetUp() override
    {
        livenessTimeoutMs = 2000;
        outgoing->set([cut = cut](const std::uint8_t*, std::size_t) { return !*cut; });
        ClientPairTest::SetUp();
        viewerEvents = std::make_shared<ViewerConnectionEvents>();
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
        events.emplace(callFlow, *peerStore, connectionWindows(), crashNotes, sink, quiet.contacts, quiet.share,
                       quiet.microphone, quiet.sounds, quiet.ender, quiet.server, quiet.negotiation, quiet.diagnostics,
                       quiet.captures, quiet.followUps, quiet.followUps, clock);
        viewerEvents->events = &*events;
    }
    void TearDown() override
    {
        if (viewerEvents)
            viewerEvents->events = nullptr;
        closeWindows();
        peerStore->removeAll();
        ClientPairTest::TearDown();
        events.reset();
    }

    // Only the connection's own states drive these runs: the rest of the session is still.
    struct QuietFollowUps final : ConnectionFollowUps, ConnectedPeerMedia {
        void broadcastLatencyData(const QByteArray&) override {}
        bool injectionAvailable() const override { return false; }
        bool hasInputSimulator() const override { return false; }
        void announceActiveMedia(media::WebRTCClientProtocol&) override {}
        void requestActiveMedia(media::WebRTCClientProtocol&) override {}
        void peerConnected(media::WebRTCClientProtocol&) override {}
        void remakeConnection(const QString&, const QString&, bool) override {}
        CallConnections* callConnections() override { return &call; }
        CallConnections call;
    };

    // Waits in real time for the network while the session's later turns run.
    bool waitFor(const std::function<bool()>& condition, int ms)
    {
        return vornix::test::waitUntil(
            [&] {
                clock.runDue();
                return condition();
            },
            ms);
    }

    // The two clients connect and the call counts as connected.
    void connectCall()
    {
        ASSERT_NO_FATAL_FAILURE(setupBoth());
        ASSERT_NO_FATAL_FAILURE(negotiate());
        ASSERT_NO_FATAL_FAILURE(waitConnected());
        ASSERT_TRUE(
            waitFor([&] { return callFlow.callState().kind() == callflow::CallState::Kind::connected; }, 10000));
    }

    // The cable is cut: every packet either side sends is dropped until the viewer reports the
    // peer gone silent.
    void cutLink()
    {
        *cut = true;
        ASSERT_TRUE(waitFor([&] { return viewerEvents->sawState(media::IceConnectionState::disconnected); }, 20000));
    }

    // Traffic flows again until the viewer reports the connection back.
    void restoreLink()
    {
        const auto before = long(viewerEvents->states.size());
        *cut = false;
        ASSERT_TRUE(waitFor(
            [&] {
                const auto& s = viewerEvents->states;
                return std::find(s.begin() + before, s.end(), media::IceConnectionState::connected) != s.end();
            },
            20000));
    }

    std::shared_ptr<std::atomic<bool>> cut = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ViewerConnectionEvents> viewerEvents;
    platform::ManualClock clock;
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
    vornix::test::MultiPeerSwitch multiPeer;
    callflow::CallFlowMachine callFlow{multiPeer, clock};
    std::shared_ptr<callflow::PeerSessionStore> peerStore = std::make_shared<callflow::PeerSessionStore>();
    std::shared_ptr<events::SessionEventSink> sink = std::make_shared<SilentSink>();
    // The crash reporter's notes are not what these runs look at.
    struct IgnoredNotes final : CrashNotes {
        void breadcrumb(const QString&, const QString&, const QString&) override {}
        void reportEvent(const QString&, const QVariantMap&) override {}
        void captureMessage(const QString&) override {}
    } crashNotes;
    // Nobody is a contact, nothing is shared, the microphone is on, no signalling or relay.
    struct Quiet {
        NameBook contacts;
        SwitchedShare share;
        MarkedFeatures microphone;
        PlayedSounds sounds;
        RecordingEnder ender;
        FakeServerLink server;
        RecordingNegotiation negotiation;
        DroppedDiagnostics diagnostics;
        NoShareCapture captures;
        QuietFollowUps followUps;
    } quiet;
    std::optional<ConnectionEvents> events;
};

} // namespace vornix::session::test
