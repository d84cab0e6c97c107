/*
 * Maps peer ids to their sessions and holds ICE candidates until someone drains them. Candidates
 * for a peer without a session wait in a bounded stash, and add moves them into the session when
 * it arrives. One lock guards the sessions, their pendingICE, the stash and its order; timer
 * cancelling, logging and publishing happen after it is released. Each change to the session map
 * ends by publishing a fresh client list to the snapshot, which has its own lock, so its readers
 * never wait on the store's.
 */
#include "VornixCore/callflow/PeerSessionStore.h"

#include "VornixCore/events/VUru.h"

#include <algorithm>

namespace vornix::callflow {

std::vector<media::WebRTCClientPtr> ActiveClientSnapshot::clients() const
{
    // The copy is made under the lock, so a reader can walk its list while a later publish swaps
    // in another.
    std::lock_guard guard(m_lock);
    return m_clients;
}

void ActiveClientSnapshot::publish(std::vector<media::WebRTCClientPtr> clients)
{
    std::lock_guard guard(m_lock);
    m_clients = std::move(clients);
}

// The caller must already hold m_lock; add and remove call this inside their locked block so the
// list matches the change they just made.
std::vector<media::WebRTCClientPtr> PeerSessionStore::clientsLocked() const
{
    std::vector<media::WebRTCClientPtr> clients;
    clients.reserve(m_sessions.size());
    for (const auto& [id, session] : m_sessions) {
        clients.push_back(session->client());
    }
    return clients;
}

int PeerSessionStore::count() const
{
    std::lock_guard guard(m_lock);
    return static_cast<int>(m_sessions.size());
}

// Hands out shared pointers, so the caller can iterate without the lock and a session removed
// meanwhile stays alive until the list is dropped.
std::vector<PeerSessionPtr> PeerSessionStore::all() const
{
    std::lock_guard guard(m_lock);
    std::vector<PeerSessionPtr> list;
    for (const auto& [id, session] : m_sessions) {
        list.push_back(session);
    }
    return list;
}

void PeerSessionStore::add(const PeerSessionPtr& session)
{
    if (!session) {
        return;
    }
    PeerSessionPtr replaced;
    std::vector<media::WebRTCClientPtr> clients;
    {
        std::lock_guard guard(m_lock);
        const PeerID& id = session->peerId();
        // Stashed candidates are appended in arrival order behind those the session already holds.
        // The id leaves both the map and m_stashOrder, which must always name the same peers, or
        // the eviction in bufferCandidate would pick a peer with no stash.
        if (auto it = m_preSessionICE.find(id); it != m_preSessionICE.end()) {
            session->pendingICE.insert(session->pendingICE.end(), it->second.begin(), it->second.end());
            m_preSessionICE.erase(it);
            m_stashOrder.erase(std::remove(m_stashOrder.begin(), m_stashOrder.end(), id), m_stashOrder.end());
        }
        auto& slot = m_sessions[id];
        // Adding the same session again is not a replacement, so its running timers are left
        // alone.
        if (slot && slot != session) {
            replaced = slot;
        }
        slot = session;
        clients = clientsLocked();
    }
    // The replaced session's work would otherwise fire later against the peer the new one owns.
    if (replaced) {
        replaced->cancelTimers();
    }
    m_snapshot.publish(std::move(clients));
}

PeerSessionPtr PeerSessionStore::remove(const PeerID& peerId)
{
    PeerSessionPtr removed;
    std::vector<media::WebRTCClientPtr> clients;
    {
        std::lock_guard guard(m_lock);
        if (auto it = m_sessions.find(peerId); it != m_sessions.end()) {
            removed = it->second;
            m_sessions.erase(it);
        }
        // The stash goes even when there was no session, so candidates from before the removal
        // cannot reach a later session with the same id.
        if (m_preSessionICE.erase(peerId) > 0) {
            m_stashOrder.erase(std::remove(m_stashOrder.begin(), m_stashOrder.end(), peerId), m_stashOrder.end());
        }
        clients = clientsLocked();
    }
    if (removed) {
        removed->cancelTimers();
    }
    m_snapshot.publish(std::move(clients));
    return removed;
}

void PeerSessionStore::removeAll()
{
    std::map<PeerID, PeerSessionPtr> removed;
    {
        std::lock_guard guard(m_lock);
        // Swapping empties the map under the lock while the local map keeps the sessions alive for
        // cancelling their timers afterwards.
        removed.swap(m_sessions);
        m_preSessionICE.clear();
        m_stashOrder.clear();
    }
    for (const auto& [id, session] : removed) {
        session->cancelTimers();
    }
    m_snapshot.publish({});
}

PeerSessionPtr PeerSessionStore::session(const PeerID& peerId) const
{
    std::lock_guard guard(m_lock);
    auto it = m_sessions.find(peerId);
    return it == m_sessions.end() ? nullptr : it->second;
}

PeerSessionPtr PeerSessionStore::session(const media::WebRTCClientProtocol& client) const
{
    std::lock_guard guard(m_lock);
    auto it = m_sessions.find(client.peerId());
    // The id alone is not enough: after a session was replaced, its old client still carries the
    // same peer id. Comparing addresses makes a late call from that client find nothing instead of
    // the new session.
    if (it == m_sessions.end() || it->second->client().get() != &client) {
        return nullptr;
    }
    return it->second;
}

std::optional<QString> PeerSessionStore::peerIdOf(const media::WebRTCClientProtocol& client) const
{
    // Takes no lock here because session() does; the returned pointer keeps the session alive
    // while its id is read.
    const auto held = session(client);
    return held ? std::optional<QString>(held->peerId().rawValue) : std::nullopt;
}

// Queues the candidate in the peer's session if there is one, otherwise in the stash. Both queues
// are capped at maxCandidatesPerPeer and lose their oldest entry when full, so the depth logged
// never counts a dropped one. What was dropped is noted in locals and logged once the lock is
// free.
void PeerSessionStore::bufferCandidate(const media::IceCandidate& candidate, const QString& peerIdText)
{
    const PeerID peerId(peerIdText);
    QString place;
    std::size_t depth = 0;
    bool droppedCandidate = false;
    std::optional<PeerID> droppedPeer;
    {
        std::lock_guard guard(m_lock);
        if (auto it = m_sessions.find(peerId); it != m_sessions.end()) {
            auto& pending = it->second->pendingICE;
            if (pending.size() >= maxCandidatesPerPeer) {
                pending.erase(pending.begin());
                droppedCandidate = true;
            }
            pending.push_back(candidate);
            depth = pending.size();
            place = QStringLiteral("session");
        } else {
            auto it2 = m_preSessionICE.find(peerId);
            if (it2 == m_preSessionICE.end()) {
                // A stash for a new peer: make room by dropping the oldest peer's stash.
                if (m_stashOrder.size() >= maxStashedPeers) {
                    droppedPeer = m_stashOrder.front();
                    m_preSessionICE.erase(m_stashOrder.front());
                    m_stashOrder.pop_front();
                }
                it2 = m_preSessionICE.emplace(peerId, std::deque<media::IceCandidate>{}).first;
                m_stashOrder.push_back(peerId);
            }
            auto& stash = it2->second;
            if (stash.size() >= maxCandidatesPerPeer) {
                stash.pop_front();
                droppedCandidate = true;
            }
            stash.push_back(candidate);
            depth = stash.size();
            place = QStringLiteral("pre-session stash");
        }
    }
    if (droppedPeer) {
        VUru::log(QStringLiteral("[Session] ICE stash holds %1 peers — dropped the oldest stash (%2)")
                      .arg(maxStashedPeers)
                      .arg(droppedPeer->rawValue));
    }
    if (droppedCandidate) {
        VUru::log(QStringLiteral("[Session] ICE buffer full for %1 (%2) — dropped its oldest candidate")
                      .arg(peerIdText, place));
    }
    VUru::log(
        QStringLiteral("[Session] buffered ICE candidate for %1 (%2, depth=%3)").arg(peerIdText, place).arg(depth));
}

// Swapping with an empty vector hands each candidate out once and leaves the session ready to
// buffer more. The stash is not looked at: a peer without a session gets an empty list and its
// candidates stay put until add.
std::vector<media::IceCandidate> PeerSessionStore::drainPendingICE(const QString& peerIdText)
{
    std::vector<media::IceCandidate> drained;
    {
        std::lock_guard guard(m_lock);
        auto it = m_sessions.find(PeerID(peerIdText));
        if (it != m_sessions.end()) {
            drained.swap(it->second->pendingICE);
        }
    }
    if (!drained.empty()) {
        VUru::log(QStringLiteral("[Session] Draining %1 buffered ICE candidates for peer %2")
                      .arg(drained.size())
                      .arg(peerIdText));
    }
    return drained;
}

QStringList PeerSessionStore::peerIds() const
{
    std::lock_guard guard(m_lock);
    QStringList ids;
    for (const auto& [id, session] : m_sessions) {
        ids.append(id.rawValue);
    }
    return ids;
}

std::set<QString> PeerSessionStore::connectedPeerIds() const
{
    std::lock_guard guard(m_lock);
    std::set<QString> ids;
    for (const auto& [id, session] : m_sessions) {
        if (session->state == PeerSessionState::connected) {
            ids.insert(id.rawValue);
        }
    }
    return ids;
}

std::optional<PeerMembership> PeerSessionStore::membership(const QString& peerId) const
{
    std::lock_guard guard(m_lock);
    auto it = m_sessions.find(PeerID(peerId));
    if (it == m_sessions.end()) {
        return std::nullopt;
    }
    const auto& s = *it->second;
    // Copies the values under the lock, so the result is a picture of that moment and does not
    // follow later changes.
    return PeerMembership{s.peerId().rawValue, s.name, s.isHost(), s.state};
}

} // namespace vornix::callflow
