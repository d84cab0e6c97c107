#pragma once
// The ICE server list handed to every new peer connection: the built-in STUN servers first, then
// one entry with every relay URI of the current credentials, UDP relays first, TCP next, TLS last.
#include "VornixCore/api/AccountRecords.h"
#include "VornixCore/media/WebRTCClientProtocol.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace vornix::session {

struct IceServers {
    // Four public STUN servers; the count is reported as it stands.
    static const QStringList& stunURLs();

    // Logs the relay order (the service's URIs only, never the credentials), the
    // "[E2E] iceConfig turnUris=" marker and, without relays, a warning.
    static std::vector<media::IceServer> build(const std::optional<api::TurnCredentials>& credentials);
};

} // namespace vornix::session
