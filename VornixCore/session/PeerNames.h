#pragma once
// The name shown for a peer of the call: the contact's name, else the one it introduced itself with.
// Main thread only.
#include "VornixCore/callflow/ContactNames.h"
#include "VornixCore/callflow/PeerSessionStore.h"

#include <optional>

namespace vornix::session {

inline std::optional<QString> peerName(const callflow::ContactNames& contacts,
                                       const callflow::PeerSessionStore& peerStore, const QString& peerId)
{
    if (auto name = contacts.contactName(peerId)) {
        return name;
    }
    const auto session = peerStore.session(peerId);
    return session ? session->identity.name : std::nullopt;
}

} // namespace vornix::session
