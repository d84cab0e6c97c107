#pragma once
// Pure functions over session descriptions: the rewrites every local offer and answer goes
// through before it is set, and the read-only helpers used for limits and diagnostics.
// The work is done on one parsed model (SdpDocument). Lines are cut at "\r\n" only (empty
// pieces kept), so text with bare "\n" passes unchanged.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VornixCore/media/SdpDocument.h"

namespace vornix::media {

namespace SDPOptimizer {

struct Param {
    std::string key;
    std::string value;
};

// The Opus parameters every local description carries, in this order.
const std::vector<Param>& opusSdpParams();

inline constexpr const char* kMidExtensionURI = "urn:ietf:params:rtp-hdrext:sdes:mid";
inline constexpr const char* kPlayoutDelayURI = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
inline constexpr const char* kTransportCcURI =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
// The level the screen line's H264 offers: 5.1, room for a large display at full rate.
inline constexpr const char* kScreenH264Level = "33";
inline constexpr int kScreenStartBitrateKbps = 50000;
inline constexpr int kScreenMaxBitrateKbps = 50000;
inline constexpr std::int64_t kDefaultMaxMessageSize = 65536;
inline constexpr std::int64_t kUnlimitedMaxMessageSize = 5242880;
// Stream ids of the fixed layout, one per media section (what a browser groups tracks by).
inline constexpr const char* kAudioStreamId = "audio-stream";
inline constexpr const char* kScreenStreamId = "screen-stream";
inline constexpr const char* kWebcamStreamId = "webcam-stream";

// The whole rewrite on the model: Opus written the way peers expect it ("opus/48000/2" and its
// parameters), for an answer the offer's header extensions, no SSRC group naming SSRC 0, a
// stream id on every section of the layout, playout delay on the video sections (one id within
// the header-extension range), and the screen section's H264, content and bandwidth lines.
void optimize(SdpDocument& doc, bool isAnswer, const SdpDocument* remoteOffer, int screenVideoSectionIndex = 0);
void normalizeOpusRtpmap(SdpDocument& doc);
void configureOpus(SdpDocument& doc);
void addStreamIds(SdpDocument& doc);
// Removes SSRC groups that name SSRC 0, with the SSRC lines of their other members.
void dropZeroSsrcGroups(SdpDocument& doc);
// Whether this engine implements a header extension: the mid (our payloaders write it) and
// transport-wide sequence numbers (the RTP session answers them with feedback).
bool isImplementedExtension(const std::string& uri);
// The answer's extensions become the offer's "a=extmap" lines of the same mid that this engine
// implements (ids within range, the direction answered the other way); nothing else stays.
void adoptOfferExtensions(SdpDocument& answer, const SdpDocument& offer);
// Names the mid extension, under one id, in every bundled audio and video section of an offer.
void addMidExtension(SdpDocument& offer);
// Whether a section's codecs ask for transport-wide feedback ("a=rtcp-fb:<pt> transport-cc").
bool asksForTransportFeedback(const SdpSection& section);
// Names the transport-wide sequence-number extension, under one id, in every video section of an
// offer whose codecs ask for transport-wide feedback; the audio section asks for none.
void addTransportCcExtension(SdpDocument& offer);
// Removes every "a=rtcp-fb:<pt> transport-cc" line: an offer to a peer that is not numbered.
void dropTransportFeedback(SdpDocument& offer);
// Offers the receiver estimate ("a=rtcp-fb:<pt> goog-remb") on every video codec of an offer that
// takes transport-wide feedback.
void addReceiverEstimateFeedback(SdpDocument& offer);
// The id to use for an extension: the one the description already gives it, else one more than
// the largest when that stays within 1..14 (1..255 with "a=extmap-allow-mixed"), else the lowest
// free id; none when every id is taken.
std::optional<std::int64_t> extensionIdFor(const SdpDocument& doc, const std::string& uri);
// The id the description gives an extension (within range), none when it does not name it.
std::optional<std::int64_t> negotiatedExtensionId(const SdpDocument& doc, const std::string& uri);
std::int64_t maxExtmapId(const SdpDocument& doc);

struct CodecSummary {
    std::vector<std::string> codecs;       // "VP9/90000", ... from the video and H264 rtpmap lines
    std::vector<std::string> h264Profiles; // every line naming a profile-level-id
};
CodecSummary codecSummary(const SdpDocument& doc);

// The encoding name of the first payload type of every video section ("none" when unknown).
std::vector<std::string> firstVideoCodecPerSection(const SdpDocument& doc);
std::vector<std::string> parseBundleGroup(const SdpDocument& doc);
std::string extractIceUfrag(const SdpDocument& doc);
// One-line summary of the video sections ("v1:active | sendrecv | msid=..."), "no video" without any.
std::string summarizeVideoSections(const SdpDocument& doc);

std::string buildOpusFmtpLine(const std::string& pt, const std::string& existingLine, const std::string& fmtpPrefix,
                              const std::vector<Param>& requiredParams);

// The peer's largest data-channel message: 65536 when it states nothing usable, 5242880 for 0.
std::int64_t maxMessageSize(const std::optional<std::string>& remoteSDP);

struct MidKind {
    std::string mid;
    std::string kind;
    bool operator==(const MidKind&) const = default;
};
std::vector<MidKind> parseMSectionMids(const std::string& sdp);
std::vector<MidKind> parseMSectionMids(const SdpDocument& doc);
std::string diagnoseBundleFailure(const std::vector<std::string>& localBundle,
                                  const std::vector<std::string>& remoteBundle, const std::vector<MidKind>& localMids,
                                  const std::vector<MidKind>& remoteMids);

std::string extractCandidateType(const std::string& candidateLine);
// The first "a=ice-ufrag:" value of a description, empty without one. A new value from the same
// peer means its offer starts a new ICE session.
std::string extractIceUfrag(const std::string& sdp);
std::string extractCandidateProtocol(const std::string& candidateLine);

// Helpers shared with the client.
std::vector<std::string> tokens(const std::string& line);           // single spaces, empty pieces dropped
std::optional<std::int64_t> parseInteger(const std::string& token); // optional sign, digits only, no overflow

} // namespace SDPOptimizer

} // namespace vornix::media
