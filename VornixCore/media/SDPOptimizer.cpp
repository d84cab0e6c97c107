#include "VornixCore/media/SDPOptimizer.h"

#include "VornixCore/events/VUru.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace vornix::media::SDPOptimizer {

namespace {

bool startsWith(const std::string& s, const std::string& prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool contains(const std::string& s, const std::string& needle)
{
    return s.find(needle) != std::string::npos;
}

void log(const std::string& line)
{
    VUru::log(QString::fromStdString(line));
}

std::string join(const std::vector<std::string>& parts, const std::string& sep)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += sep;
        }
        out += parts[i];
    }
    return out;
}

// The text between a prefix and the first space (or the rest when there is none).
std::string payloadTypeOf(const std::string& line, const std::string& prefix, bool wholeRestWithoutSpace)
{
    const std::string rest = line.substr(prefix.size());
    const auto space = rest.find(' ');
    if (space == std::string::npos) {
        return wholeRestWithoutSpace ? rest : std::string();
    }
    return rest.substr(0, space);
}

bool isHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

std::string lowered(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::vector<std::string> splitOn(const std::string& text, const std::string& sep)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto pos = text.find(sep, start);
        if (pos == std::string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, pos - start));
        start = pos + sep.size();
    }
}

} // namespace

const std::vector<Param>& opusSdpParams()
{
    static const std::vector<Param> params = {
        {"useinbandfec", "1"}, {"stereo", "0"}, {"sprop-stereo", "0"}, {"maxaveragebitrate", "128000"},
        {"minptime", "10"},    {"cbr", "0"},    {"dtx", "0"},
    };
    return params;
}

std::vector<std::string> splitLines(const std::string& text)
{
    return splitOn(text, "\r\n");
}

std::string joinLines(const std::vector<std::string>& lines)
{
    return join(lines, "\r\n");
}

std::vector<std::string> tokens(const std::string& line)
{
    std::vector<std::string> out;
    for (auto& piece : splitOn(line, " ")) {
        if (!piece.empty()) {
            out.push_back(std::move(piece));
        }
    }
    return out;
}

std::optional<std::int64_t> parseInteger(const std::string& token)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
        negative = token[i] == '-';
        ++i;
    }
    if (i >= token.size()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (; i < token.size(); ++i) {
        const char c = token[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

std::optional<std::string> findOpusPayloadType(const std::string& sdp)
{
    for (const auto& line : splitLines(sdp)) {
        if (startsWith(line, "a=rtpmap:") && contains(line, "opus/48000/2")) {
            const auto toks = tokens(line.substr(9));
            if (toks.empty()) {
                return std::nullopt;
            }
            return toks.front();
        }
    }
    return std::nullopt;
}

std::string buildOpusFmtpLine(const std::string& pt, const std::string& existingLine, const std::string& fmtpPrefix,
                              const std::vector<Param>& requiredParams)
{
    const std::string paramText = startsWith(existingLine, fmtpPrefix) ? existingLine.substr(fmtpPrefix.size()) : std::string();
    std::vector<Param> entries;
    for (const auto& part : splitOn(paramText, ";")) {
        if (part.empty()) {
            continue;
        }
        const auto eq = part.find('=');
        if (eq == std::string::npos) {
            entries.push_back({part, ""});
        } else {
            entries.push_back({part.substr(0, eq), part.substr(eq + 1)});
        }
    }
    for (const auto& required : requiredParams) {
        auto it = std::find_if(entries.begin(), entries.end(), [&](const Param& p) { return p.key == required.key; });
        if (it != entries.end()) {
            it->value = required.value;
        } else {
            entries.push_back(required);
        }
    }
    std::vector<std::string> written;
    written.reserve(entries.size());
    for (const auto& e : entries) {
        written.push_back(e.value.empty() ? e.key : e.key + "=" + e.value);
    }
    return "a=fmtp:" + pt + " " + join(written, ";");
}

std::string insertOpusFmtpLine(const std::string& sdp, const std::string& pt, const std::vector<Param>& requiredParams)
{
    std::vector<std::string> written;
    for (const auto& p : requiredParams) {
        written.push_back(p.key + "=" + p.value);
    }
    const std::string fmtp = "a=fmtp:" + pt + " " + join(written, ";");
    const std::string rtpmapPrefix = "a=rtpmap:" + pt + " ";
    std::vector<std::string> out;
    for (const auto& line : splitLines(sdp)) {
        out.push_back(line);
        if (startsWith(line, rtpmapPrefix) && contains(line, "opus/48000/2")) {
            out.push_back(fmtp);
        }
    }
    return joinLines(out);
}

std::string configureOpus(const std::string& sdp)
{
    const auto pt = findOpusPayloadType(sdp);
    if (!pt) {
        return sdp;
    }
    const std::string prefix = "a=fmtp:" + *pt + " ";
    const std::string bare = "a=fmtp:" + *pt;
    bool replaced = false;
    auto lines = splitLines(sdp);
    for (auto& line : lines) {
        if (startsWith(line, prefix) || line == bare) {
            line = buildOpusFmtpLine(*pt, line, prefix, opusSdpParams());
            replaced = true;
        }
    }
    if (!replaced) {
        return insertOpusFmtpLine(sdp, *pt, opusSdpParams());
    }
    return joinLines(lines);
}

std::int64_t maxExtmapId(const std::string& sdp)
{
    std::int64_t maxId = 0;
    for (const auto& line : splitLines(sdp)) {
        if (!startsWith(line, "a=extmap:")) {
            continue;
        }
        const auto toks = tokens(line.substr(9));
        if (toks.empty()) {
            continue;
        }
        if (const auto id = parseInteger(toks.front())) {
            maxId = std::max(maxId, *id);
        }
    }
    return maxId;
}

std::string mapVideoSection(int index, const std::string& sdp, const std::function<std::string(const std::string&)>& fn)
{
    std::vector<std::string> out;
    std::vector<std::string> buffer;
    bool inSection = false;
    bool isTarget = false;
    int videoCounter = -1;
    auto finish = [&] {
        if (!inSection) {
            return;
        }
        if (isTarget) {
            for (auto& l : splitLines(fn(joinLines(buffer)))) {
                out.push_back(std::move(l));
            }
        } else {
            out.insert(out.end(), buffer.begin(), buffer.end());
        }
        buffer.clear();
    };
    for (const auto& line : splitLines(sdp)) {
        if (startsWith(line, "m=")) {
            finish();
            isTarget = false;
            if (startsWith(line, "m=video")) {
                ++videoCounter;
                isTarget = videoCounter == index;
            }
            inSection = true;
            buffer.push_back(line);
        } else if (inSection) {
            buffer.push_back(line);
        } else {
            out.push_back(line);
        }
    }
    finish();
    return joinLines(out);
}

std::string upgradeH264Profile(const std::string& section)
{
    static const std::string key = "profile-level-id=";
    auto lines = splitLines(section);
    for (auto& line : lines) {
        const auto pos = line.find(key);
        if (pos == std::string::npos || line.size() - (pos + key.size()) < 6) {
            continue;
        }
        const std::string old = line.substr(pos + key.size(), 6);
        const std::string from = key + old;
        const std::string to = key + "640c33";
        std::size_t at = 0;
        while ((at = line.find(from, at)) != std::string::npos) {
            line.replace(at, from.size(), to);
            at += to.size();
        }
        if (old != "640c33") {
            log("[SDP] Upgraded H264 profile: " + old + " \u2192 640c33");
        }
    }
    return joinLines(lines);
}

std::string offerSection(const std::string& answerSection, const std::string& offer)
{
    std::string midLine;
    for (const auto& line : splitLines(answerSection)) {
        if (startsWith(line, "a=mid:")) {
            midLine = line;
            break;
        }
    }
    if (midLine.empty()) {
        return {};
    }
    for (const auto& chunk : splitOn(offer, "\r\nm=")) {
        const auto lines = splitLines(chunk);
        if (std::find(lines.begin(), lines.end(), midLine) != lines.end()) {
            return chunk;
        }
    }
    return {};
}

std::vector<std::string> asymmetryAllowedPayloadTypes(const std::string& offerSectionText)
{
    std::vector<std::string> out;
    for (const auto& line : splitLines(offerSectionText)) {
        if (startsWith(line, "a=fmtp:") && contains(line, "level-asymmetry-allowed=1")) {
            const auto pt = payloadTypeOf(line, "a=fmtp:", false);
            if (!pt.empty()) {
                out.push_back(pt);
            }
        }
    }
    return out;
}

std::string raiseH264Level(const std::string& section, const std::string& offer)
{
    static const std::string key = "profile-level-id=";
    const auto allowed = asymmetryAllowedPayloadTypes(offerSection(section, offer));
    auto lines = splitLines(section);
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
        const std::string updated = old.substr(0, 4) + "33";
        line.replace(pos + key.size(), 6, updated);
        if (lowered(updated) != lowered(old)) {
            log("[SDP] answer H264 level: " + old + " \u2192 " + updated + " (profile kept)");
        }
    }
    return joinLines(lines);
}

std::string addPlayoutDelay(const std::string& section, std::int64_t startingExtmapId)
{
    const auto lines = splitLines(section);
    for (const auto& line : lines) {
        if (contains(line, "playout-delay")) {
            return section;
        }
    }
    const std::int64_t maxId = std::max(startingExtmapId, maxExtmapId(section));
    const std::string added = "a=extmap:" + std::to_string(maxId + 1) + " " + kPlayoutDelayURI;
    std::vector<std::string> out;
    bool inVideo = false;
    bool inRun = false;
    bool inserted = false;
    for (const auto& line : lines) {
        if (startsWith(line, "m=")) {
            if (inRun && !inserted) {
                out.push_back(added);
                inserted = true;
            }
            inRun = false;
            inVideo = startsWith(line, "m=video");
        }
        const bool isExtmap = startsWith(line, "a=extmap:");
        if (inVideo && !inserted) {
            if (isExtmap) {
                inRun = true;
            } else if (inRun) {
                out.push_back(added);
                inserted = true;
                inRun = false;
            }
        }
        out.push_back(line);
    }
    if (inRun && !inserted) {
        out.push_back(added);
    }
    return joinLines(out);
}

std::string addScreenContent(const std::string& section)
{
    auto lines = splitLines(section);
    for (const auto& line : lines) {
        if (startsWith(line, "a=content:")) {
            return section;
        }
    }
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (startsWith(*it, "m=video")) {
            lines.insert(it + 1, "a=content:slides");
            break;
        }
    }
    return joinLines(lines);
}

std::string addVideoBandwidthHint(const std::string& section, int startBitrateKbps, int maxBitrateKbps)
{
    auto lines = splitLines(section);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (startsWith(lines[i], "m=video")) {
            if (!(i + 1 < lines.size() && startsWith(lines[i + 1], "b="))) {
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, "b=AS:" + std::to_string(maxBitrateKbps));
            }
            break;
        }
    }
    const std::vector<std::string> snapshot = lines;
    for (auto& line : lines) {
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
        if (codec.empty()) {
            continue;
        }
        line += ";x-google-min-bitrate=10000;x-google-start-bitrate=" + std::to_string(startBitrateKbps) +
                ";x-google-max-bitrate=" + std::to_string(maxBitrateKbps) + ";x-google-max-quantization=10";
        log("[SDP] " + codec + " fmtp: min=10Mbps start=" + std::to_string(startBitrateKbps) + "kbps max=" +
            std::to_string(maxBitrateKbps) + "kbps maxQ=10");
    }
    return joinLines(lines);
}

std::string optimize(const std::string& sdp, bool isAnswer, const std::optional<std::string>& remoteOffer,
                     int screenVideoSectionIndex)
{
    std::string text = configureOpus(sdp);
    const std::int64_t maxId = maxExtmapId(text);
    return mapVideoSection(screenVideoSectionIndex, text, [&](const std::string& section) {
        std::string s = section;
        if (isAnswer) {
            if (remoteOffer) {
                s = raiseH264Level(s, *remoteOffer);
            }
        } else {
            s = upgradeH264Profile(s);
        }
        s = addPlayoutDelay(s, maxId);
        s = addScreenContent(s);
        return addVideoBandwidthHint(s, kScreenStartBitrateKbps, kScreenMaxBitrateKbps);
    });
}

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
        std::size_t breakLen = 0;
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            breakLen = 1;
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
            breakLen = 2;
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            breakLen = 3;
        }
        if (breakLen == 0) {
            current += s[i];
            continue;
        }
        if (!current.empty()) {
            lines.push_back(current);
        }
        current.clear();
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
        rest = rest.substr(first, rest.find_last_not_of(" \t") - first + 1);
        const auto value = parseInteger(rest);
        if (!value || *value < 0) {
            return kDefaultMaxMessageSize;
        }
        return *value == 0 ? kUnlimitedMaxMessageSize : *value;
    }
    return kDefaultMaxMessageSize;
}

std::vector<std::string> firstVideoCodecPerSection(const std::string& sdp)
{
    std::vector<std::string> out;
    bool inVideo = false;
    std::optional<std::string> firstPt;
    std::vector<std::pair<std::string, std::string>> rtpmap;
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
    for (const auto& line : splitLines(sdp)) {
        if (startsWith(line, "m=")) {
            finish();
            inVideo = startsWith(line, "m=video ");
            rtpmap.clear();
            firstPt.reset();
            if (inVideo) {
                const auto toks = tokens(line);
                if (toks.size() >= 4) {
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
    finish();
    return out;
}

std::vector<std::string> parseBundleGroup(const std::string& sdp)
{
    static const std::string prefix = "a=group:BUNDLE ";
    for (const auto& line : splitLines(sdp)) {
        if (startsWith(line, prefix)) {
            return tokens(line.substr(prefix.size()));
        }
    }
    return {};
}

std::vector<MidKind> parseMSectionMids(const std::string& sdp)
{
    std::vector<MidKind> out;
    std::string kind;
    for (const auto& line : splitLines(sdp)) {
        if (startsWith(line, "m=")) {
            const auto rest = line.substr(2);
            kind = rest.substr(0, rest.find(' '));
        } else if (startsWith(line, "a=mid:")) {
            out.push_back({line.substr(6), kind});
        }
    }
    return out;
}

std::string diagnoseBundleFailure(const std::vector<std::string>& localBundle, const std::vector<std::string>& remoteBundle,
                                  const std::vector<MidKind>& localMids, const std::vector<MidKind>& /*remoteMids*/)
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
    if (excluded.empty()) {
        return hasApplication ? "BUNDLE group complete but data channel may use separate SCTP transport"
                              : "BUNDLE group complete but transports split (possible rtcpMux issue)";
    }
    return "partial BUNDLE \u2014 " + join(excluded, ", ") + " excluded from group";
}

std::string extractIceUfrag(const std::string& sdp)
{
    static const std::string prefix = "a=ice-ufrag:";
    for (const auto& line : splitLines(sdp)) {
        if (startsWith(line, prefix)) {
            return line.substr(prefix.size());
        }
    }
    return {};
}

std::string extractCandidateType(const std::string& candidateLine)
{
    const auto toks = tokens(candidateLine);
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
    return toks.size() < 3 ? "?" : lowered(toks[2]);
}

std::string summarizeVideoSections(const std::string& sdp)
{
    std::vector<std::string> parts;
    bool inVideo = false;
    int ordinal = 0;
    for (const auto& line : splitLines(sdp)) {
        if (startsWith(line, "m=")) {
            inVideo = startsWith(line, "m=video");
            if (inVideo) {
                ++ordinal;
                parts.push_back("v" + std::to_string(ordinal) + ":" + (contains(line, "m=video 0 ") ? "DISABLED" : "active"));
            }
            continue;
        }
        if (!inVideo) {
            continue;
        }
        if (startsWith(line, "a=sendrecv") || startsWith(line, "a=recvonly") || startsWith(line, "a=sendonly") ||
            startsWith(line, "a=inactive")) {
            parts.push_back(line.substr(2));
        } else if (startsWith(line, "a=msid:")) {
            parts.push_back("msid=" + line.substr(7));
        }
    }
    return parts.empty() ? "no video" : join(parts, " | ");
}

} // namespace vornix::media::SDPOptimizer
