// The screen section pass: its H264 profile (offer) or level (answer), the content hint and the
// bandwidth hint.
#include "VornixCore/media/SDPOptimizer.h"

#include "VornixCore/media/SdpPasses.h"
#include "VornixCore/media/SdpText.h"

#include <algorithm>

namespace vornix::media::SDPOptimizer {

using namespace text;
using namespace passes;

namespace {

// Edits SDP lines in place: each pass picks lines by prefix and leaves what does not match or
// parse as it was. The H264 passes work on the six hex digits of profile-level-id, and in an
// answer completeH264ProfileLines has to come before raiseH264LevelLines, which skips a line
// without that value. The raise also needs the offer's consent, so the payload types whose offered
// fmtp line allows level asymmetry are gathered first. The last two passes add hints: a content
// attribute, a bandwidth line, and bitrate parameters for VP9 and AV1.
std::vector<std::string> asymmetryAllowedIn(const Lines& offerLines)
{
    std::vector<std::string> out;
    for (const auto& line : offerLines) {
        if (startsWith(line, "a=fmtp:") && contains(line, "level-asymmetry-allowed=1")) {
            const auto pt = payloadTypeOf(line, "a=fmtp:", false);
            if (!pt.empty()) {
                out.push_back(pt);
            }
        }
    }
    return out;
}

} // namespace

namespace passes {

void upgradeH264ProfileLines(Lines& lines)
{
    // The profile stays what the encoder makes (a peer answers only profiles it matches; a
    // claimed High profile that is never sent is dropped from a browser's answer); only the level
    // is raised, so a large screen at full rate stays within what the line announced.
    static const std::string key = "profile-level-id=";
    for (auto& line : lines) {
        const auto pos = line.find(key);
        // Six characters must follow the key, or the fixed-length replacement below would reach
        // past the value; a shorter value is left alone.
        if (pos == std::string::npos || line.size() - (pos + key.size()) < 6) {
            continue;
        }
        const std::string old = line.substr(pos + key.size(), 6);
        if (!std::all_of(old.begin(), old.end(), isHex)) {
            continue;
        }
        // The first four digits are the profile and its constraint flags, the last two the level:
        // of "42e01f", "42e0" is kept and "1f" replaced.
        const std::string updated = old.substr(0, 4) + kScreenH264Level;
        line.replace(pos + key.size(), 6, updated);
        if (lowered(updated) != lowered(old)) {
            log("[SDP] Upgraded H264 profile: " + old + " \u2192 " + updated + " (profile kept, level raised)");
        }
    }
}

// An H264 fmtp line without profile-level-id means Baseline at level 1 to its reader, so the value
// offered under the same payload type is copied in. With 42e01f offered, "a=fmtp:96
// packetization-mode=1" gains ";profile-level-id=42e01f".
void completeH264ProfileLines(Lines& lines, const Lines& offerSectionLines)
{
    static const std::string key = "profile-level-id=";
    for (auto& line : lines) {
        if (!startsWith(line, "a=fmtp:") || contains(line, key)) {
            continue;
        }
        const auto pt = payloadTypeOf(line, "a=fmtp:", false);
        const bool h264 = !pt.empty() && std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            // The space after the payload type keeps 9 from matching the rtpmap line of 96.
            return startsWith(l, "a=rtpmap:" + pt + " H264/");
        });
        if (!h264) {
            continue;
        }
        for (const auto& offered : offerSectionLines) {
            const auto pos = offered.find(key);
            if (!startsWith(offered, "a=fmtp:" + pt + " ") || pos == std::string::npos
                || offered.size() - (pos + key.size()) < 6) {
                continue;
            }
            const std::string value = offered.substr(pos + key.size(), 6);
            if (std::all_of(value.begin(), value.end(), isHex)) {
                line += ";" + key + value;
            }
            // The first offered line long enough to hold a value decides, even when its digits are
            // not hex, so at most one value is appended.
            break;
        }
    }
}

// H264 lets an answer state another level than the offer only when both sides set
// level-asymmetry-allowed=1, so the flag is required in this line and in the offer's line for the
// same payload type.
void raiseH264LevelLines(Lines& lines, const Lines& offerSectionLines)
{
    static const std::string key = "profile-level-id=";
    const auto allowed = asymmetryAllowedIn(offerSectionLines);
    for (auto& line : lines) {
        if (!startsWith(line, "a=fmtp:") || !contains(line, "level-asymmetry-allowed=1")) {
            continue;
        }
        const auto pt = payloadTypeOf(line, "a=fmtp:", false);
        if (pt.empty() || std::find(allowed.begin(), allowed.end(), pt) == allowed.end()) {
            continue;
        }
        const auto pos = line.find(key);
        if (pos == std::string::npos || line.size() - (pos + key.size()) < 6) {
            continue;
        }
        const std::string old = line.substr(pos + key.size(), 6);
        if (!std::all_of(old.begin(), old.end(), isHex)) {
            continue;
        }
        // Hex 33 is 51, level 5.1: "42e01f" becomes "42e033".
        const std::string updated = old.substr(0, 4) + "33";
        line.replace(pos + key.size(), 6, updated);
        if (lowered(updated) != lowered(old)) {
            log("[SDP] answer H264 level: " + old + " \u2192 " + updated + " (profile kept)");
        }
    }
}

void addScreenContentLines(Lines& lines)
{
    for (const auto& line : lines) {
        if (startsWith(line, "a=content:")) {
            return;
        }
    }
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (startsWith(*it, "m=video")) {
            // The insertion invalidates the iterator, so the function returns at once; only the
            // first video line is marked.
            lines.insert(it + 1, "a=content:slides");
            return;
        }
    }
}

void addVideoBandwidthHintLines(Lines& lines, int startBitrateKbps, int maxBitrateKbps)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (startsWith(lines[i], "m=video")) {
            if (!(i + 1 < lines.size() && startsWith(lines[i + 1], "b="))) {
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                             "b=AS:" + std::to_string(maxBitrateKbps));
            }
            break;
        }
    }
    const Lines snapshot = lines;
    for (auto& line : lines) {
        // A line that already has a start bitrate keeps its own figures, so a second run appends
        // nothing.
        if (!startsWith(line, "a=fmtp:") || contains(line, "x-google-start-bitrate")) {
            continue;
        }
        const auto pt = payloadTypeOf(line, "a=fmtp:", true);
        std::string codec;
        for (const auto& other : snapshot) {
            if (startsWith(other, "a=rtpmap:" + pt + " VP9/")) {
                codec = "VP9";
                break;
            }
            if (startsWith(other, "a=rtpmap:" + pt + " AV1/")) {
                codec = "AV1";
                break;
            }
        }
        // Other codecs end here, among them H264 and retransmission (rtx) payloads, whose fmtp
        // lines stay unchanged.
        if (codec.empty()) {
            continue;
        }
        // These figures are in kbps, as in b=AS: a start of 20000 asks for 20 Mbps, and the
        // minimum is fixed at 10 Mbps.
        line += ";x-google-min-bitrate=10000;x-google-start-bitrate=" + std::to_string(startBitrateKbps)
                + ";x-google-max-bitrate=" + std::to_string(maxBitrateKbps) + ";x-google-max-quantization=10";
        log("[SDP] " + codec + " fmtp: min=10Mbps start=" + std::to_string(startBitrateKbps)
            + "kbps max=" + std::to_string(maxBitrateKbps) + "kbps maxQ=10");
    }
}

} // namespace passes

} // namespace vornix::media::SDPOptimizer
