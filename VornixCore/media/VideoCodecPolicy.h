#pragma once
// Which video codecs each line offers, in which order: pure functions over codec capabilities.
#include "VornixCore/peer/PeerIdentity.h"
#include "VornixCore/stats/VideoQuality.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vornix::media {

using PreferredCodec = stats::PreferredCodec;
using RemoteClientKind = peer::PeerClientKind;

const char* preferredCodecName(PreferredCodec codec); // "VP9", "H264", "AV1"

struct VideoCodecCapability {
    std::string name; // "VP8", "VP9", "H264", "RTX", "RED", "ULPFEC", ...
    std::optional<int> preferredPayloadType;
    std::map<std::string, std::string> parameters; // fmtp parameters ("apt", "profile-level-id", ...)
    bool operator==(const VideoCodecCapability&) const = default;
};

namespace VideoCodecPolicy {

// Screen line: the preferred codec, then AV1, VP9, H264 without it, and VP8 last.
std::vector<VideoCodecCapability> screen(const std::vector<VideoCodecCapability>& caps, PreferredCodec preferring,
                                         RemoteClientKind remoteClient);
// Webcam line: H264 then VP8.
std::vector<VideoCodecCapability> webcam(const std::vector<VideoCodecCapability>& caps);
// The primaries in list order (all profiles), then RTX whose apt names a kept primary (or has no
// apt), RED and ULPFEC; everything else is left out.
std::vector<VideoCodecCapability> retain(const std::vector<VideoCodecCapability>& caps,
                                         const std::vector<std::string>& primaries);

// The encoder order the engine advertises: AV1 first, then VP9, then the rest in base order.
std::vector<std::string> supportedEncoderOrder(const std::vector<std::string>& base);

// Text forms used by the log lines.
std::string quotedList(const std::vector<std::string>& names); // ["A", "B"]
std::vector<std::string> names(const std::vector<VideoCodecCapability>& caps);

} // namespace VideoCodecPolicy

} // namespace vornix::media
