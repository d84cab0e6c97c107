#pragma once
// Plugs the signalling hub into the development service: the sockets accepted at "/cable", the
// account data (contacts and names), the in-call probe and contact-list change pushes.
#include "tools/devserver/lib/SignalingHub.h"

namespace vornix::devserver {

class DevServer;
struct Account;

// Serves "/cable" on the server with a signalling hub over its account data.
void registerSignalingEndpoint(DevServer& server);
// The name the members of a call see for an account: its display name, else its full name, else
// its address.
QString signalingName(const Account& account);
// The hub of a server, once registered.
SignalingHub* signalingHub(DevServer& server);

} // namespace vornix::devserver
