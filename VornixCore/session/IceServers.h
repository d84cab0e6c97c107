#pragma once
// The ICE server list handed to every new peer connection: the built-in STUN servers first, then
// one entry with every relay URI of the current credentials, UDP relays first, TCP next, TLS last.
// An account service on this machine (the development service) gets no public STUN entry: its
// peers are on loopback, and only what that service hands out is asked.
#include "VornixCore/api/AccountRecords.h"
#include "VornixCore/media/WebRTCClientProtocol.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace vornix::session {

struct IceServers {
    // Four public STUN servers; the count is reported as it stands.
    static const QStringList& stunURLs();

    enum class PublicStun { builtIn, leftOut };

    // Whether the built-in public STUN servers go into the list for the account service whose
    // signalling endpoint is `cableURL`: not when that service is on a loopback host.
    static PublicStun publicStunFor(const QString& cableURL);

    // Logs the relay order (the service's URIs only, never the credentials), the
    // "[E2E] iceConfig turnUris=" marker and, without relays, a warning.
    static std::vector<media::IceServer> build(const std::optional<api::TurnCredentials>& credentials,
                                               PublicStun publicStun = PublicStun::builtIn);
};

} // namespace vornix::session
