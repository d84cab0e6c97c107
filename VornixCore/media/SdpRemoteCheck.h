#pragma once
// The check every remote description passes before it reaches webrtcbin. webrtcbin 1.22 ties its
// transceivers, pads and transports to m-lines by mid and by the BUNDLE group, and asserts (aborts
// the process) where a description breaks that tie: two sections under one mid leave a transceiver
// without a transport, a later description that moves a mid to another m-line meets a pad made for
// the first. What it cannot take is refused here, with the place and the reason.
//
// The text is read the way GStreamer's SDP parser reads it only when every line is a plain
// "<letter>=<value>" line ended by "\r\n", so any other line (a bare "\n" or "\r", a NUL, leading
// white space, white space before an attribute's name, an empty line) is refused too: a mid hidden
// from this check must not reach webrtcbin.
// Pure; any thread.
#include "VornixCore/json/Decoded.h"
#include "VornixCore/media/SdpDocument.h"

#include <cstddef>
#include <optional>
#include <string>

namespace vornix::media::SdpRemoteCheck {

// What the remote side's description is to this connection.
enum class Kind {
    offer,  // a first offer, or a later one against the local description held
    answer, // an answer (or provisional answer) to the local offer held
};

// The longest mid taken; the ones peers make are a few characters.
inline constexpr std::size_t kMaxMidLength = 64;

// Checks `remote` (the whole text handed to webrtcbin) against `local`, the local description
// the connection holds (none before its first). None: webrtcbin can take it.
std::optional<json::Refused> check(const std::string& remote, Kind kind, const std::optional<std::string>& local);

} // namespace vornix::media::SdpRemoteCheck
