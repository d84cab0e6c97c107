/*
 * Builds two strings for the signalling connection: a user agent from the bundle and system
 * details, and a socket URL from an HTTP base.
 */
#include "VornixCore/signaling/SignalingAccount.h"

#include "Platform/Bundle.h"
#include "Platform/SystemInfo.h"

namespace vornix::signaling {

QString SignalingAccount::userAgent()
{
    // Built on the first call and reused for the life of the process.
    static const QString ua = QStringLiteral("Vornix/%1 (build %2; Linux %3)")
                                  .arg(platform::Bundle::shortVersion(), platform::Bundle::buildNumber(),
                                       platform::SystemInfo::osVersion());
    return ua;
}

QString SignalingAccount::cableURL(const QString& baseURL)
{
    QString rest = baseURL;
    rest.remove(QStringLiteral("https://"));
    rest.remove(QStringLiteral("http://"));
    // Read from baseURL, since rest has already lost its scheme.
    const QString scheme = baseURL.startsWith(QLatin1String("https")) ? QStringLiteral("wss") : QStringLiteral("ws");
    return scheme + QStringLiteral("://") + rest + QStringLiteral("/cable");
}

} // namespace vornix::signaling
