#pragma once
// webrtcbin's session descriptions in this connection's own form: asking it for an offer or an
// answer, setting a local or remote description, and reading back the ones it holds. The replies
// come on GStreamer's threads; the caller hops to its own.
#include "VornixCore/media/WebRTCTypes.h"

#include <functional>
#include <optional>
#include <string>

typedef struct _GstElement GstElement;

namespace vornix::media {

using DescriptionReply = std::function<void(std::optional<SessionDescription> description, std::string error)>;
using SetDescriptionReply = std::function<void(std::string error)>; // empty error = success

// `kind` is "offer" or "answer": the signal is "create-<kind>" and the reply holds the description
// under `kind`. `reply` runs once, on the thread that answers.
void requestDescription(GstElement* webrtc, const std::string& kind, DescriptionReply reply);

// Sets a description with "set-local-description" or "set-remote-description" (`remote`). False,
// with `reply` never called, when the description cannot be parsed.
bool applyDescription(GstElement* webrtc, bool remote, const SessionDescription& description,
                      SetDescriptionReply reply);

// The local or remote description webrtcbin holds; none without one (or without `webrtc`).
std::optional<SessionDescription> heldDescription(GstElement* webrtc, bool remote);

SignalingState heldSignalingState(GstElement* webrtc);

} // namespace vornix::media
