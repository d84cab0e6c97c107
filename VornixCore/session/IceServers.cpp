#include "VornixCore/session/IceServers.h"

#include "Platform/Log.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/RelayPolicy.h"
#include "VornixCore/stats/ICEPolicy.h"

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

std::vector<media::IceServer> IceServers::build(const std::optional<api::TurnCredentials>& credentials)
{
    std::vector<media::IceServer> servers;
    servers.push_back(media::IceServer{stunURLs(), std::nullopt, std::nullopt});
    const int relayCount = credentials ? media::RelayTrace::relayURICount(credentials->uris) : 0;
    if (credentials && !credentials->uris.isEmpty()) {
        QStringList sorted = credentials->uris;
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
