// What the rest of the client reads out of a description: message size, codecs, bundle and mids,
// ICE details and the one-line summary. The rewrites live in SDPOptimizer.cpp and its passes.
#include "VornixCore/media/SDPOptimizer.h"

#include "VornixCore/media/SdpText.h"

#include <limits>

namespace vornix::media::SDPOptimizer {

using namespace text;

// The first max-message-size line decides, even if its value is unusable. No description, no such
// line, or a blank, negative or unreadable value gives the default.
std::int64_t maxMessageSize(const std::optional<std::string>& remoteSDP)
{
    if (!remoteSDP) {
        return kDefaultMaxMessageSize;
    }
    // Any line break counts here: CR, LF, VT, FF, NEL (U+0085), LS (U+2028) and PS (U+2029).
    std::vector<std::string> lines;
    std::string current;
    const std::string& s = *remoteSDP;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Length in bytes of the line break at i, or 0 for an ordinary character. The checks on i
        // + 1 and i + 2 keep a cut-off UTF-8 sequence at the end from being read past the string.
        std::size_t breakLen = 0;
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            breakLen = 1;
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
            breakLen = 2;
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80
                   && (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            breakLen = 3;
        }
        if (breakLen == 0) {
            current += s[i];
            continue;
        }
        // Drops empty lines, so "\r\n" can count as two breaks without leaving a blank entry
        // between them.
        if (!current.empty()) {
            lines.push_back(current);
        }
        current.clear();
        // The loop's own ++i covers one byte of the break. For a three-byte break at 10, i becomes
        // 12 here and 13 on the next round.
        i += breakLen - 1;
    }
    if (!current.empty()) {
        lines.push_back(current);
    }
    static const std::string prefix = "a=max-message-size:";
    for (const auto& line : lines) {
        if (!startsWith(line, prefix)) {
            continue;
        }
        std::string rest = line.substr(prefix.size());
        const auto first = rest.find_first_not_of(" \t");
        if (first == std::string::npos) {
            return kDefaultMaxMessageSize;
        }
        // Trims both ends: for " 262144 " first is 1 and the last digit is at 6, so six characters
        // are kept.
        rest = rest.substr(first, rest.find_last_not_of(" \t") - first + 1);
        const auto value = parseInteger(rest);
        if (!value || *value < 0) {
            return kDefaultMaxMessageSize;
        }
        // In SDP a max-message-size of 0 means that the peer takes messages of any size, so it
        // must not be passed on as a limit of zero.
        return *value == 0 ? kUnlimitedMaxMessageSize : *value;
    }
    return kDefaultMaxMessageSize;
}

// Gives one entry for each "m=video " line, in text order, so positions match the video sections.
// A rejected section, or one whose first format has no rtpmap, yields "none" rather than being
// left out.
std::vector<std::string> firstVideoCodecPerSection(const SdpDocument& doc)
{
    std::vector<std::string> out;
    bool inVideo = false;
    std::optional<std::string> firstPt;
    std::vector<std::pair<std::string, std::string>> rtpmap;
    // Closes the section read so far. The name can be looked up only now, because the rtpmap lines
    // come after the m-line that names the first format.
    auto finish = [&] {
        if (!inVideo) {
            return;
        }
        std::string name = "none";
        if (firstPt) {
            for (const auto& [pt, enc] : rtpmap) {
                if (pt == *firstPt) {
                    name = enc;
                    break;
                }
            }
        }
        out.push_back(name);
    };
    for (const auto& line : doc.allLines()) {
        if (startsWith(line, "m=")) {
            finish();
            inVideo = startsWith(line, "m=video ");
            rtpmap.clear();
            firstPt.reset();
            if (inVideo) {
                const auto toks = tokens(line);
                // A rejected section (port 0) names a placeholder codec, which is not what runs.
                const bool rejected = toks.size() >= 2 && toks[1] == "0";
                if (toks.size() >= 4 && !rejected) {
                    // Tokens 0 to 2 are media, port and protocol, so token 3 is the first format:
                    // 98 in "m=video 9 UDP/TLS/RTP/SAVPF 98 96".
                    firstPt = toks[3];
                }
            }
            continue;
        }
        if (inVideo && startsWith(line, "a=rtpmap:")) {
            const auto toks = tokens(line.substr(9));
            if (toks.size() >= 2) {
                rtpmap.emplace_back(toks[0], toks[1].substr(0, toks[1].find('/')));
            }
        }
    }
    // The last section has no following m-line to close it.
    finish();
    return out;
}

// Reads the first BUNDLE group only: "a=group:BUNDLE 0 1" gives "0" and "1". No group gives an
// empty list, which diagnoseBundleFailure takes as BUNDLE being absent on that side.
std::vector<std::string> parseBundleGroup(const SdpDocument& doc)
{
    static const std::string prefix = "a=group:BUNDLE ";
    for (const auto& line : doc.allLines()) {
        if (startsWith(line, prefix)) {
            return tokens(line.substr(prefix.size()));
        }
    }
    return {};
}

std::vector<MidKind> parseMSectionMids(const std::string& sdp)
{
    return parseMSectionMids(SdpDocument::parse(sdp));
}

// Walks the lines and remembers the kind of the latest m-line, so "a=mid:0" below "m=audio 9 ..."
// gives "0" with "audio". A section without a mid adds no entry, so positions in the result need
// not equal section indexes.
std::vector<MidKind> parseMSectionMids(const SdpDocument& doc)
{
    std::vector<MidKind> out;
    std::string kind;
    for (const auto& line : doc.allLines()) {
        if (startsWith(line, "m=")) {
            const auto rest = line.substr(2);
            kind = rest.substr(0, rest.find(' '));
        } else if (startsWith(line, "a=mid:")) {
            out.push_back({line.substr(6), kind});
        }
    }
    return out;
}

// The order of the checks matters: past the first three, both groups are known to have members,
// and what remains is to find local sections outside the local group.
std::string diagnoseBundleFailure(const std::vector<std::string>& localBundle,
                                  const std::vector<std::string>& remoteBundle, const std::vector<MidKind>& localMids,
                                  const std::vector<MidKind>& /*remoteMids*/)
{
    if (localBundle.empty() && !remoteBundle.empty()) {
        return "local SDP missing BUNDLE group (bundlePolicy may not be maxBundle)";
    }
    if (localBundle.empty() && remoteBundle.empty()) {
        return "neither side offered BUNDLE (check bundlePolicy config)";
    }
    if (remoteBundle.empty()) {
        return "remote peer rejected BUNDLE (legacy or incompatible client)";
    }
    std::vector<std::string> excluded;
    bool hasApplication = false;
    for (const auto& m : localMids) {
        if (std::find(localBundle.begin(), localBundle.end(), m.mid) == localBundle.end()) {
            excluded.push_back(m.mid + "(" + m.kind + ")");
        }
        hasApplication = hasApplication || m.kind == "application";
    }
    // With every local mid in the group, the group itself explains nothing, so the text names a
    // likely cause, depending on whether there is an application section.
    if (excluded.empty()) {
        return hasApplication ? "BUNDLE group complete but data channel may use separate SCTP transport"
                              : "BUNDLE group complete but transports split (possible rtcpMux issue)";
    }
    return "partial BUNDLE \u2014 " + join(excluded, ", ") + " excluded from group";
}

std::string extractIceUfrag(const std::string& sdp)
{
    return extractIceUfrag(SdpDocument::parse(sdp));
}

// Returns the first fragment in text order, from the session part or a section, and an empty
// string if there is none.
std::string extractIceUfrag(const SdpDocument& doc)
{
    static const std::string prefix = "a=ice-ufrag:";
    for (const auto& line : doc.allLines()) {
        if (startsWith(line, prefix)) {
            return line.substr(prefix.size());
        }
    }
    return {};
}

std::string extractCandidateType(const std::string& candidateLine)
{
    const auto toks = tokens(candidateLine);
    // Searches for the "typ" keyword and takes the token after it, so "typ srflx" gives "srflx". A
    // line that ends at "typ" gives "unknown".
    for (std::size_t i = 0; i < toks.size(); ++i) {
        if (toks[i] == "typ") {
            return i + 1 < toks.size() ? toks[i + 1] : "unknown";
        }
    }
    return "unknown";
}

std::string extractCandidateProtocol(const std::string& candidateLine)
{
    const auto toks = tokens(candidateLine);
    // The transport is the third field of a candidate, after foundation and component:
    // "candidate:1 1 UDP ..." gives "udp".
    return toks.size() < 3 ? "?" : lowered(toks[2]);
}

// Builds a log line such as "v1:active | sendrecv | v2:DISABLED | inactive". Numbers count video
// sections from 1, not all sections, and details follow their section in the order of the text.
std::string summarizeVideoSections(const SdpDocument& doc)
{
    std::vector<std::string> parts;
    bool inVideo = false;
    int ordinal = 0;
    for (const auto& line : doc.allLines()) {
        if (startsWith(line, "m=")) {
            inVideo = startsWith(line, "m=video");
            if (inVideo) {
                ++ordinal;
                parts.push_back("v" + std::to_string(ordinal) + ":"
                                + (contains(line, "m=video 0 ") ? "DISABLED" : "active"));
            }
            continue;
        }
        // Skips the session part and the lines of other sections, so their directions and msids
        // don't end up under a video entry.
        if (!inVideo) {
            continue;
        }
        if (startsWith(line, "a=sendrecv") || startsWith(line, "a=recvonly") || startsWith(line, "a=sendonly")
            || startsWith(line, "a=inactive")) {
            parts.push_back(line.substr(2));
        } else if (startsWith(line, "a=msid:")) {
            parts.push_back("msid=" + line.substr(7));
        }
    }
    return parts.empty() ? "no video" : join(parts, " | ");
}

} // namespace vornix::media::SDPOptimizer
