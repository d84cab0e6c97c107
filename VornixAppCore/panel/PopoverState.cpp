/*
 * Turns one reading of the session into the call fields the panel shows. mirrorCallState() derives
 * the flags from the call's kind, rebuilds the peer collections from scratch and finally clears
 * capture warnings that no longer apply. The two helpers supply names: one looks in the contacts,
 * the other finds the peer's current identity. It asks no service, so equal inputs give equal
 * results.
 */
#include "VornixAppCore/panel/PopoverState.h"

#include <algorithm>

namespace vornix::panel {

namespace {

std::optional<QString> contactName(const std::vector<Friend>& friends, const QString& id)
{
    const auto it = std::find_if(friends.begin(), friends.end(), [&](const Friend& f) { return f.id == id; });
    if (it == friends.end())
        return std::nullopt;
    return it->name;
}

callflow::PeerIdentity identityOf(const CallReading& reading, const QString& peerId)
{
    // The store holds one session per peer; a repeated id means the later one is current.
    for (auto it = reading.peers.rbegin(); it != reading.peers.rend(); ++it) {
        if (it->peerId == peerId)
            return it->identity;
    }
    // A controlling peer without a session in the reading still gets a row, named from the unknown
    // identity and the contact name if there is one.
    return callflow::PeerIdentity::unknown();
}

} // namespace

void mirrorCallState(PopoverState& state, const CallReading& reading, const std::vector<Friend>& allFriends)
{
    using Kind = callflow::CallState::Kind;
    const Kind kind = reading.state.kind();
    state.isHosting = reading.isHosting;
    state.isSoloSharing = reading.isSoloSharing;
    state.isSharing = reading.isSharing;
    // A solo share can have the connected kind without being a call with somebody, so it is
    // excluded here.
    state.isInCall = kind == Kind::connected && !reading.isSoloSharing;
    // Connecting sets both isCalling and isConnecting; inviting sets just the first.
    state.isCalling = kind == Kind::inviting || kind == Kind::connecting;
    state.isConnecting = kind == Kind::connecting;
    state.isMuted = reading.isMuted;
    state.isWebcamOn = reading.isWebcamOn;

    // Emptied first, so a peer that stopped sharing or left does not linger from the last refresh.
    state.remoteSharingPeers.clear();
    for (const PeerReading& peer : reading.peers) {
        if (peer.sharingName)
            state.remoteSharingPeers[peer.peerId] = *peer.sharingName;
    }

    state.controllingPeers.clear();
    for (const QString& id : reading.controllingPeerIds)
        state.controllingPeers.push_back({id, identityOf(reading, id).displayName(contactName(allFriends, id))});

    state.showsInviteLink = kind == Kind::connected && reading.browserJoinEnabled;

    if (reading.isSoloSharing) {
        state.callPeerId.reset();
    } else {
        // Before connecting, the id comes from the call state itself; from connecting on it is the
        // primary peer, which may be none.
        switch (kind) {
        case Kind::inviting:
        case Kind::ringing: state.callPeerId = reading.state.peerId(); break;
        case Kind::connecting:
        case Kind::connected: state.callPeerId = reading.primaryPeerId; break;
        case Kind::idle:
        case Kind::ended: state.callPeerId.reset(); break;
        }
    }

    state.callPeerIds = reading.currentCallPeerIds;
    state.roomPeerNames.clear();
    for (const PeerReading& peer : reading.peers)
        state.roomPeerNames[peer.peerId] = peer.identity.label(contactName(allFriends, peer.peerId));
    state.canAddPeer = reading.canAddPeer;
    state.pendingAddPeerId = reading.pendingAddPeerId;
    state.callConnectedAt = reading.callConnectedAt;
    state.ringingFromId = kind == Kind::ringing ? std::optional<QString>(reading.state.peerId()) : std::nullopt;
    state.connectionQuality = reading.connectionQuality.value_or(ConnectionQuality::good);
    // A refusal stays on record just while connected and not sharing.
    if (state.isSharing || kind != Kind::connected) {
        state.captureRefused = false;
        state.captureDenied = false;
    }
    // Has to follow the block above: when a refused call ends, captureRefused is cleared there and
    // the banner goes in the same refresh. During the call the refusal keeps the banner up
    // although nothing is hosted.
    if (!state.isHosting && !state.captureRefused) {
        state.showCaptureFallbackBanner = false;
        state.captureFallbackReason.reset();
    }
}

} // namespace vornix::panel
