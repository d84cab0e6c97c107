/*
 * Builds a small call setup for test fixtures to derive from: the call flow sends through a
 * recording link and checks membership against the same peer store that addPeer fills.
 * Notifications posted on the local centre come back as lines in posted, and the fakes keep their
 * own records, so a test acts on one object and reads the effects on another. Members are built in
 * declaration order before the constructor body joins them.
 */
#pragma once
// The state the session controller's collaborators share, with fakes at every seam, on a virtual
// clock and a notification centre of the test's own.
#include "SessionFakes.h"

#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/MissedCallTracker.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/callflow/PresenceManager.h"
#include "VornixCore/session/RingtonePlayer.h"
#include "support/FakeWebRTCClient.h"
#include "support/ManualClock.h"
#include "support/MultiPeerSwitch.h"

#include <gtest/gtest.h>

namespace vornix::session::test {

class SessionPieces : public ::testing::Test {
protected:
    SessionPieces()
    {
        callFlow.setSignaling(link);
        callFlow.setMembership(peerStore);
        for (const auto& n : {QStringLiteral("vornixCallError"), QStringLiteral("vornixIncomingCall"),
                              QStringLiteral("vornixMissedCall"), QStringLiteral("vornixCallStateChanged")}) {
            // The message is run straight onto the name, so vornixCallError with the message busy
            // is recorded as vornixCallErrorbusy.
            observers.emplace_back(
                n,
                [this](const platform::Notification& note) {
                    posted << note.name + note.userInfo.value("message").toString();
                },
                center);
        }
        presence.mergeFetchedFriends({{QStringLiteral("2"), QStringLiteral("Ben"), std::nullopt},
                                      {QStringLiteral("3"), QStringLiteral("Cyd"), std::nullopt}});
    }

    // A peer session in the store, as the negotiation would add it.
    std::shared_ptr<vornix::test::FakeWebRTCClient>
    addPeer(const QString& id, callflow::PeerClientKind kind = callflow::PeerClientKind::mac)
    {
        // The stored session and the caller share this client, so what a test does to the returned
        // one is what the store's users see.
        auto client = std::make_shared<vornix::test::FakeWebRTCClient>(id);
        callflow::PeerIdentity identity;
        identity.client = kind;
        peerStore->add(std::make_shared<callflow::PeerSession>(callflow::PeerID(id), client, id, true,
                                                               callflow::PeerSession::State::connecting, identity));
        return client;
    }

    FixedSoundFiles soundFiles{QStringLiteral("/s/vornix-ring.wav"), QStringLiteral("/t/")};

    platform::ManualClock clock;
    platform::NotificationCenter center;
    QStringList posted;
    // Declared after posted and center, so the observers are destroyed first and their callback
    // cannot reach a list that is already gone.
    std::vector<platform::ScopedObserver> observers;
    FakeAccount account;
    RecordingWindows windows;
    RecordingNegotiation negotiation;
    RecordingSoundOutput sounds;
    RingtonePlayer ringtone{sounds, soundFiles};
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
    vornix::test::MultiPeerSwitch multiPeer;
    callflow::CallFlowMachine callFlow{multiPeer, clock};
    std::shared_ptr<callflow::PeerSessionStore> peerStore = std::make_shared<callflow::PeerSessionStore>();
    // The id matches FakeAccount's user, so Ben and Cyd are friends of the signed-in user.
    callflow::PresenceManager presence{QStringLiteral("1"), center};
    callflow::MissedCallTracker missedCalls;
};

} // namespace vornix::session::test
