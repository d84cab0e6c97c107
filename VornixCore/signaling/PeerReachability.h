#pragma once
// Which peers the signalling service says are gone: it refused a relay to them as offline, or its
// presence list stopped naming a peer it named before. A peer is back once presence names it again
// or a message of its own arrives. Used so that nobody sends a new offer to a peer that left.
//
// Pure: the signalling client feeds it what the service says.
#include "VornixCore/signaling/SignalingMessageParser.h"

#include <QList>
#include <QString>

#include <cstddef>
#include <set>

namespace vornix::signaling {

class PeerReachability {
public:
    // Peers remembered at once (named in presence, or gone); past it the memory starts again.
    static constexpr std::size_t capacity = 1024;

    // A message from the service or relayed by it.
    void noteReceived(const WireDict& message);
    void notePresence(const QList<PresenceUser>& users);
    // The connection to the service was lost: what it said no longer holds.
    void forget();

    bool isGone(const QString& peerId) const { return m_gone.count(peerId) > 0; }

private:
    std::set<QString> m_present; // named by the last presence list
    std::set<QString> m_gone;
};

} // namespace vornix::signaling
