/*
 * Turns sign-in state and subscription into one status and names that status for logs.
 */
#include "VornixCore/session/ServerConnectionStatus.h"

namespace vornix::session {

QString toString(ServerConnectionStatus status)
{
    switch (status) {
    case ServerConnectionStatus::signedOut: return QStringLiteral("signedOut");
    case ServerConnectionStatus::connected: return QStringLiteral("connected");
    case ServerConnectionStatus::notConnected: return QStringLiteral("notConnected");
    }
    // Reached only by a value outside the enum, which reads as notConnected.
    return QStringLiteral("notConnected");
}

ServerConnectionStatus deriveServerConnectionStatus(bool isAuthenticated, std::optional<bool> subscribed)
{
    if (!isAuthenticated) {
        return ServerConnectionStatus::signedOut;
    }
    // A missing client counts as an unconfirmed subscription.
    return subscribed.value_or(false) ? ServerConnectionStatus::connected : ServerConnectionStatus::notConnected;
}

} // namespace vornix::session
