#pragma once
// The ICE server URI forms webrtcbin takes, made from the servers the account service hands out.
// Pure functions; the results carry credentials and are never logged.
#include "VornixCore/media/WebRTCClientProtocol.h"

#include <optional>
#include <string>
#include <vector>

namespace vornix::media {

// "stun:host:port" (any letter case, with or without "//", query dropped) as "stun://host:port";
// none for another scheme or an empty host part.
std::optional<std::string> stunURI(const std::string& url);

// "turn:" or "turns:" URLs as "turn(s)://user:pass@host:port?query" with the user name and the
// password percent-encoded (":" in a REST user name, "/+=" in a password); none for another scheme
// or an empty host part.
std::optional<std::string> turnURI(const std::string& url, const std::string& username, const std::string& credential);

// What one connection hands to webrtcbin: its single STUN server (the first one given) and every
// TURN server.
struct IceServerPlan {
    std::optional<std::string> stun;
    std::vector<std::string> turns;
    bool operator==(const IceServerPlan&) const = default;
};
IceServerPlan planIceServers(const std::vector<IceServer>& servers);

} // namespace vornix::media
