// The panel's roles over a real session controller built on the session's fakes: what the model
// reads of a call, and mute through the controller reaching every peer connection.
#include "VornixAppCore/panel/SessionPopoverSource.h"
#include "VornixCore/api/KeychainHelper.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/session/ControllerParts.h"
#include "VornixCore/session/RingtonePlayer.h"
#include "VornixCore/session/SessionController.h"
#include "support/FakeWebRTCClient.h"
#include "support/ManualClock.h"
#include "support/MemorySecrets.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace vornix::test {
namespace {

using namespace session;
using namespace session::test;

// Keeps each latency message as text in the order sent. The inherited constructors let addPeer
// build it from an id like its base class.
class LatencyClient final : public FakeWebRTCClient {
public:
    using FakeWebRTCClient::FakeWebRTCClient;
    QStringList latency;
    void sendLatencyData(const QByteArray& d) override { latency << QString::fromUtf8(d); }
};

// The panel's actions and its source sit on the same controller, so a test can act through one and
// read the effect through the other.
class PanelOverSession : public ::testing::Test {
protected:
    PanelOverSession()
    {
        auto deps = parts.dependencies();
        // These dependencies are plain pointers to the fixture's own members, so the fixture must
        // outlive the controller. What isn't set here stays as parts supplied it.
        deps.account = &account;
        deps.ringtone = &ringtone;
        deps.windows = &windows;
        deps.negotiation = &negotiation;
        deps.metricsUploader = &uploader;
        // One clock serves both roles, so the session and its signaling share the same time.
        deps.clock = &clock;
        deps.signalingClock = &clock;
        deps.center = &center;
        deps.automation = CallDesk::Automation{};
        // The controller comes first because actions and source are built from a reference to it;
        // deps is moved from and must not be used afterwards.
        controller = std::make_unique<SessionController>(std::move(deps));
        actions = std::make_unique<panel::SessionPanelActions>(*controller);
        source = std::make_unique<panel::SessionPopoverSource>(*controller, api);
    }

    // Puts a connecting peer straight into the controller's store, without any signaling. The
    // returned client is the same object the session holds, so a test can see what the controller
    // does to it.
    std::shared_ptr<LatencyClient> addPeer(const QString& id)
    {
        auto client = std::make_shared<LatencyClient>(id);
        controller->peerStore().add(std::make_shared<callflow::PeerSession>(callflow::PeerID(id), client, id, true,
                                                                            callflow::PeerSession::State::connecting,
                                                                            callflow::PeerIdentity::unknown()));
        return client;
    }

    // Members are destroyed in reverse order, so source, actions and controller at the end go
    // before the fakes they point to. New fakes belong above the controller.
    platform::ManualClock clock;
    platform::NotificationCenter center;
    FakeAccount account;
    RecordingWindows windows;
    RecordingNegotiation negotiation;
    RecordingUploader uploader;
    RecordingSoundOutput sounds;
    FixedSoundFiles soundFiles{QStringLiteral("/r.wav")};
    RingtonePlayer ringtone{sounds, soundFiles};
    ControllerParts parts; // the rest
    api::KeychainHelper keyring{std::make_shared<MemorySecrets>(), false};
    api::VornixAPI api{keyring};
    std::unique_ptr<SessionController> controller;
    std::unique_ptr<panel::SessionPanelActions> actions;
    std::unique_ptr<panel::SessionPopoverSource> source;
};

// Two peers show that a toggle goes to each connection, not just the first. The second toggle must
// undo the first both on the client and in what the source reads.
TEST_F(PanelOverSession, MuteFromThePanelReachesEveryConnection)
{
    controller->callFlow().setCallState(callflow::CallState::connected()); // the microphone is the call's
    auto ben = addPeer(QStringLiteral("2"));
    auto cy = addPeer(QStringLiteral("3"));
    actions->toggleMute();
    EXPECT_TRUE(ben->isAudioMuted());
    EXPECT_TRUE(cy->isAudioMuted());
    EXPECT_TRUE(source->readCall().isMuted);
    actions->toggleMute();
    EXPECT_FALSE(ben->isAudioMuted());
    EXPECT_FALSE(source->readCall().isMuted);
}

// The stored peer and the invite share the id "2", and the reading must list that person once. The
// ASSERT on the size protects the index access after it.
TEST_F(PanelOverSession, ReadsTheCallsMakeUp)
{
    addPeer(QStringLiteral("2"));
    controller->callFlow().handleCallInvite(QStringLiteral("2"), QStringLiteral("Ben"), QStringLiteral("S1"));
    const panel::CallReading reading = source->readCall();
    EXPECT_TRUE(reading.state.isRinging());
    ASSERT_EQ(reading.peers.size(), 1u);
    EXPECT_EQ(reading.peers[0].peerId, QStringLiteral("2"));
    EXPECT_TRUE(reading.controllingPeerIds.empty());
    actions->stopControl(QStringLiteral("nobody")); // no session: nothing happens
}

} // namespace
} // namespace vornix::test
