#pragma once
// The peer sessions of the current call keyed by peer id, remote ICE candidates that arrived before
// their peer's session, and a separately locked copy of the sessions' clients that the capture
// queue reads for every frame. It decides nothing about calls; it is also the call flow's view of
// the room.
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/PeerSession.h"

#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace vornix::callflow {

// The published client list. Its lock is never held together with the store's.
class ActiveClientSnapshot {
public:
    std::vector<media::WebRTCClientPtr> clients() const;
    void publish(std::vector<media::WebRTCClientPtr> clients);

private:
    mutable std::mutex m_lock; // guards m_clients; never held with PeerSessionStore::m_lock
    std::vector<media::WebRTCClientPtr> m_clients;
};

class PeerSessionStore : public RoomMembership {
public:
    // Bounds on candidates held for a peer (stash or session) and on peers with a stash; beyond
    // them the oldest is dropped.
    static constexpr std::size_t maxCandidatesPerPeer = 256;
    static constexpr std::size_t maxStashedPeers = 8;

    PeerSessionStore() = default;
    PeerSessionStore(const PeerSessionStore&) = delete;
    PeerSessionStore& operator=(const PeerSessionStore&) = delete;

    // Main thread.
    int count() const;
    std::vector<PeerSessionPtr> all() const;
    // Replaces a session of the same id; the replaced session's timers are cancelled.
    void add(const PeerSessionPtr& session);
    PeerSessionPtr remove(const PeerID& peerId);
    PeerSessionPtr remove(const QString& peerId) { return remove(PeerID(peerId)); }
    void removeAll();
    PeerSessionPtr session(const PeerID& peerId) const;
    PeerSessionPtr session(const QString& peerId) const { return session(PeerID(peerId)); }
    // The session that owns this very client object; none when its id is held by another client.
    PeerSessionPtr session(const media::WebRTCClientProtocol& client) const;
    // The id of the peer whose session holds this very client; none for a client its peer no
    // longer uses (replaced, removed) or that never had a session.
    std::optional<QString> peerIdOf(const media::WebRTCClientProtocol& client) const;
    void bufferCandidate(const media::IceCandidate& candidate, const QString& peerId);
    std::vector<media::IceCandidate> drainPendingICE(const QString& peerId);

    // Any thread (the capture queue): takes only the snapshot's lock.
    std::vector<media::WebRTCClientPtr> activeClients() const { return m_snapshot.clients(); }

    // RoomMembership
    QStringList peerIds() const override;
    std::set<QString> connectedPeerIds() const override;
    std::optional<PeerMembership> membership(const QString& peerId) const override;

private:
    std::vector<media::WebRTCClientPtr> clientsLocked() const;

    mutable std::mutex m_lock; // guards m_sessions, m_preSessionICE, m_stashOrder and every session's pendingICE
    std::map<PeerID, PeerSessionPtr> m_sessions;
    std::map<PeerID, std::deque<media::IceCandidate>> m_preSessionICE;
    std::deque<PeerID> m_stashOrder; // ids with a stash, oldest first
    ActiveClientSnapshot m_snapshot;
};

} // namespace vornix::callflow
