#pragma once
// Sees that a "call-end" reaches a peer that was briefly away. The service refuses a relay to a
// peer that is not connected ("error", code "offline"); a peer whose connection to the service
// blinked would then stay in a call that ended until its own disconnection timer gave up. A
// refused call-end is sent again once presence shows its peer back, within a short window.
//
// Pure: times are passed in; the signalling client feeds it what it sends and receives.
#include "VornixCore/signaling/SignalingMessageParser.h"

#include <QList>
#include <QString>

#include <cstddef>
#include <deque>
#include <vector>

namespace vornix::signaling {

class CallEndCourier {
public:
    // How long a refused call-end is still worth sending: past this the peer's own disconnection
    // timer has ended its side anyway.
    static constexpr double returnWindow = 30.0;
    // Call-ends remembered at once; the oldest goes first.
    static constexpr std::size_t capacity = 16;

    // A relay that went out (its data, without the action).
    void noteSent(const WireDict& message, double now);
    // A message the service sent. True when it refused one of the call-ends sent, which then waits
    // for its peer.
    bool noteReceived(const WireDict& message, double now);
    // Presence came: the refused call-ends whose peers are among `users`, to send again now. Each
    // is handed out once.
    std::vector<WireDict> takeReturned(const QList<PresenceUser>& users, double now);

private:
    struct Entry {
        QString target;
        WireDict message;
        double sentAt = 0;
        bool refused = false;
    };
    void forgetExpired(double now);

    std::deque<Entry> m_entries; // oldest first
};

} // namespace vornix::signaling
