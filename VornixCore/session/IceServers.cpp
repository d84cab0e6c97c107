/*
 * Produces the ICE server list for a peer connection in two steps: publicStunFor decides from the
 * signalling endpoint whether the public STUN entry belongs in it, and build takes that answer
 * with the current credentials. Nothing is kept between calls, so renewed credentials need a new
 * build. The list can hold two entries, one or none at all.
 */
#include "VornixCore/session/IceServers.h"

#include "Platform/Log.h"
#include "VornixCore/api/ApiRequests.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/RelayPolicy.h"
#include "VornixCore/stats/ICEPolicy.h"

#include <QUrl>

#include <algorithm>

namespace vornix::session {

const QStringList& IceServers::stunURLs()
{
    static const QStringList urls{
        QStringLiteral("stun:stun.l.google.com:19302"),
        QStringLiteral("stun:stun1.l.google.com:19302"),
        QStringLiteral("stun:stun2.l.google.com:19302"),
        QStringLiteral("stun:stun.cloudflare.com:3478"),
    };
    return urls;
}

IceServers::PublicStun IceServers::publicStunFor(const QString& cableURL)
{
    const QUrl url(cableURL);
    // An endpoint that does not parse counts as not loopback and keeps the built-in servers.
    return url.isValid() && api::isLoopbackHost(url.host()) ? PublicStun::leftOut : PublicStun::builtIn;
}

std::vector<media::IceServer> IceServers::build(const std::optional<api::TurnCredentials>& credentials,
                                                PublicStun publicStun)
{
    std::vector<media::IceServer> servers;
    if (publicStun == PublicStun::builtIn) {
        servers.push_back(media::IceServer{stunURLs(), std::nullopt, std::nullopt});
    } else {
        platform::Log::print(QStringLiteral("[Session] Account service on this machine: public STUN servers left out"));
    }
    const int relayCount = credentials ? media::RelayTrace::relayURICount(credentials->uris) : 0;
    // Credentials with an empty URI list end up like missing ones: no relay entry, only the
    // warning.
    if (credentials && !credentials->uris.isEmpty()) {
        QStringList sorted = credentials->uris;
        // The lower priority value goes first; the sort is stable, so URIs of equal priority keep
        // the order the service gave them.
        std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
            return stats::turnPriority(a) < stats::turnPriority(b);
        });
        servers.push_back(media::IceServer{sorted, credentials->username, credentials->credential});
        platform::Log::print(
            QStringLiteral("[Session] TURN URIs (ordered): [\"%1\"]").arg(sorted.join(QStringLiteral("\", \""))));
    } else {
        platform::Log::print(
            QStringLiteral("[Session] WARNING: No TURN servers — relay candidates will not be gathered"));
    }
    VUru::log(media::RelayTrace::iceConfig(relayCount));
    return servers;
}

} // namespace vornix::session
