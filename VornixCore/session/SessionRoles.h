#pragma once
// The state the session's collaborators share, each behind the role its one owner implements. A
// collaborator takes the roles it calls by reference in its constructor, so "find usages" leads
// from a caller to the owner and a missing one does not compile. Who implements which, and who
// takes it, is listed in docs/COLLABORATORS.md.
//
// Main thread only.
#include "VornixCore/collaboration/CallRoles.h"
#include "VornixCore/media/WebRTCClientProtocol.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vornix::signaling {
class SignalingProtocol;
}

namespace vornix::session {

// The host's share as the rest of the call sees it (HostShare owns it): whether this side shares
// its screen in the call (`isSharing`), whether it shares with nobody, and its status to a peer.
class ShareState : public collaboration::SharingSide {
public:
    // Whether this side shares its screen without a call; the call's connection events and its
    // peer list leave such a share alone, and only it has a local preview.
    virtual bool isSoloSharing() const = 0;
    // The running share's status to one peer (one that became reachable during the share).
    virtual void sendSharingStatus(bool started, media::ChannelsRole& client) = 0;
};

// Ends the running call through its teardown (TeardownExecutor owns it).
class CallEnder {
public:
    virtual ~CallEnder() = default;

    // `departingPeerId`: the peer whose leaving ended it, when one did.
    virtual void endSession(const QString& reason, const std::optional<QString>& departingPeerId) = 0;
};

// The link to the signalling service and what each connect fetches with it (ServerConnection
// owns it).
class ServerLink {
public:
    virtual ~ServerLink() = default;

    // The connected client's protocol; none while disconnected.
    virtual signaling::SignalingProtocol* signalingProtocol() const = 0;
    virtual QCoro::Task<void> refreshFriendsList() = 0;
    virtual QCoro::Task<void> fetchTurnCreds() = 0;
    virtual bool hasTurnCredentials() const = 0;
    virtual std::vector<media::IceServer> buildICEServers() const = 0;
    // The relay addresses of the current credentials; none without them.
    virtual QStringList relayURIs() const = 0;
};

// Whether injected input works on this display, and the grants of control that need it (the
// accessibility gate owns it).
class InjectionGate {
public:
    virtual ~InjectionGate() = default;

    // Whether a received input event may be injected now.
    virtual bool canPostInput() = 0;
    // A peer's standing became granted: whether injection works now (else the host is asked).
    virtual bool controlGranted(const std::optional<QString>& peerName) = 0;
    // Nobody controls this computer any more.
    virtual void controlEnded() = 0;
};

// The call's sounds (RingtonePlayer owns them).
class CallSounds {
public:
    virtual ~CallSounds() = default;

    // A sound of the system's sound set ("Glass", "Tink", ...); a new one cuts off the previous.
    virtual void playOneShot(const QString& soundName, double volume) = 0;
    virtual void stopRinging() = 0;
};

// What this side does in the call that others read or add to (InCallActions owns it): muted, and
// the call's feature bits (`markFeature`).
class InCallState : public collaboration::CallFeatureMarks {
public:
    virtual bool isMuted() const = 0;
};

// The camera as a peer's connection is made and comes up (WebcamDesk owns it).
class PeerCamera {
public:
    virtual ~PeerCamera() = default;

    // A new connection gets the live camera's track.
    virtual void attachToNewPeer(media::WebRTCClientProtocol& client, const QString& peerId) = 0;
};

// What a newly connected peer is told and asked of the media running on each side, and its tile
// (WebcamDesk owns it).
class ConnectedPeerMedia {
public:
    virtual ~ConnectedPeerMedia() = default;

    // Tell a newly connected peer what media runs here, and ask it for its own.
    virtual void announceActiveMedia(media::WebRTCClientProtocol& client) = 0;
    virtual void requestActiveMedia(media::WebRTCClientProtocol& client) = 0;
    // The peer's tile in an open webcam panel (last step of the connected sequence).
    virtual void peerConnected(media::WebRTCClientProtocol& client) = 0;
};

} // namespace vornix::session
