#pragma once
// What makes descriptions meet across WebRTC stacks: the codecs a local offer gives each video
// line beyond the one its send branch was linked with, the codec an answer chose for a line, and
// the form webrtcbin accepts for a remote description whose peer rejected a section.
#include "VornixCore/media/SdpDocument.h"

#include <optional>
#include <string>
#include <vector>

namespace vornix::media::SDPOptimizer {

// Adds to the `videoIndex`-th video section of an offer every codec of `names` (in that order) it
// does not carry yet, each under a payload type free in the whole description, with the
// feedback lines of the section's first codec and, when that one has a retransmission format,
// one of its own. Sections without a first codec, and unknown names, are left alone.
void offerMoreCodecs(SdpDocument& doc, int videoIndex, const std::vector<std::string>& names);

// The codec an answer section chose: its first payload type and that one's encoding name (upper
// case), and whether retransmission was kept for it. None for a rejected section or one whose
// first payload type has no rtpmap.
struct AnsweredCodec {
    std::string name;
    int payloadType = 0;
    bool rtx = false;
    bool operator==(const AnsweredCodec&) const = default;
};
std::optional<AnsweredCodec> answeredCodec(const SdpSection& section);

// The stream ids a section names: the first token of each a=msid (RFC 8830), else the stream of
// its a=ssrc msid lines; "-" (no stream) is left out.
std::vector<std::string> streamIdsOf(const SdpSection& section);

// A peer that rejects a section (port 0) leaves out its transport attributes, as the standard
// allows under BUNDLE, and webrtcbin refuses such a description. Each rejected section gets the
// ICE credentials and DTLS role of the description's first section that has them (the bundle's
// transport), so webrtcbin takes the description; the section stays rejected (port 0, inactive).
// Returns how many sections were completed.
int completeRejectedSections(SdpDocument& doc);

} // namespace vornix::media::SDPOptimizer
