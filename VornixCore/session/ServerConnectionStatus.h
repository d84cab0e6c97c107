#pragma once
// Whether the user can be reached for calls: signed out, signed in with a confirmed signalling
// subscription, or signed in without one.
#include <QString>

#include <optional>

namespace vornix::session {

enum class ServerConnectionStatus { signedOut, connected, notConnected };

// The case name: "signedOut", "connected", "notConnected".
QString toString(ServerConnectionStatus status);

// subscribed: the current signalling client's subscription; none when there is no client. A
// signed-out user is signedOut whatever a stale client still says.
ServerConnectionStatus deriveServerConnectionStatus(bool isAuthenticated, std::optional<bool> subscribed);

} // namespace vornix::session
