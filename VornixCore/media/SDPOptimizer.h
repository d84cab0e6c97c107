#pragma once
// Pure text functions over session descriptions: the rewrites every local offer and answer goes
// through before it is set, and the read-only helpers used for limits and diagnostics.
// Lines are cut at "\r\n" only (empty pieces kept), so text with bare "\n" passes unchanged.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vornix::media {

namespace SDPOptimizer {

struct Param {
    std::string key;
    std::string value;
};

// The Opus parameters every local description carries, in this order.
const std::vector<Param>& opusSdpParams();

inline constexpr const char* kPlayoutDelayURI = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
inline constexpr int kScreenStartBitrateKbps = 50000;
inline constexpr int kScreenMaxBitrateKbps = 50000;
inline constexpr std::int64_t kDefaultMaxMessageSize = 65536;
inline constexpr std::int64_t kUnlimitedMaxMessageSize = 5242880;

// The rewrite chain: Opus parameters, then the screen video section (H264 profile or level,
// playout delay, screen content, bandwidth hint).
std::string optimize(const std::string& sdp, bool isAnswer, const std::optional<std::string>& remoteOffer,
                     int screenVideoSectionIndex = 0);

std::string configureOpus(const std::string& sdp);
std::int64_t maxExtmapId(const std::string& sdp);
std::string mapVideoSection(int index, const std::string& sdp, const std::function<std::string(const std::string&)>& fn);
std::string upgradeH264Profile(const std::string& section);
std::string raiseH264Level(const std::string& section, const std::string& offer);
std::string addPlayoutDelay(const std::string& section, std::int64_t startingExtmapId);
std::string addScreenContent(const std::string& section);
std::string addVideoBandwidthHint(const std::string& section, int startBitrateKbps, int maxBitrateKbps);

// Internal steps, exposed for tests.
std::optional<std::string> findOpusPayloadType(const std::string& sdp);
std::string buildOpusFmtpLine(const std::string& pt, const std::string& existingLine, const std::string& fmtpPrefix,
                              const std::vector<Param>& requiredParams);
std::string insertOpusFmtpLine(const std::string& sdp, const std::string& pt, const std::vector<Param>& requiredParams);
std::string offerSection(const std::string& answerSection, const std::string& offer);
std::vector<std::string> asymmetryAllowedPayloadTypes(const std::string& offerSection);

// The peer's largest data-channel message: 65536 when it states nothing usable, 5242880 for 0.
std::int64_t maxMessageSize(const std::optional<std::string>& remoteSDP);
// The encoding name of the first payload type of every video section ("none" when unknown).
std::vector<std::string> firstVideoCodecPerSection(const std::string& sdp);

struct MidKind {
    std::string mid;
    std::string kind;
    bool operator==(const MidKind&) const = default;
};
std::vector<std::string> parseBundleGroup(const std::string& sdp);
std::vector<MidKind> parseMSectionMids(const std::string& sdp);
std::string diagnoseBundleFailure(const std::vector<std::string>& localBundle, const std::vector<std::string>& remoteBundle,
                                  const std::vector<MidKind>& localMids, const std::vector<MidKind>& remoteMids);

std::string extractCandidateType(const std::string& candidateLine);
// The first "a=ice-ufrag:" value of a description, empty without one. A new value from the same
// peer means its offer starts a new ICE session.
std::string extractIceUfrag(const std::string& sdp);
std::string extractCandidateProtocol(const std::string& candidateLine);

// One-line summary of the video sections ("v1:active | sendrecv | msid=..."), "no video" without any.
std::string summarizeVideoSections(const std::string& sdp);

// Helpers shared with the client.
std::vector<std::string> splitLines(const std::string& text); // at "\r\n", empty pieces kept
std::string joinLines(const std::vector<std::string>& lines);
std::vector<std::string> tokens(const std::string& line); // single spaces, empty pieces dropped
std::optional<std::int64_t> parseInteger(const std::string& token); // optional sign, digits only, no overflow

} // namespace SDPOptimizer

} // namespace vornix::media
