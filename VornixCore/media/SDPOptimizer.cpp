#include "VornixCore/media/SDPOptimizer.h"

#include "VornixCore/media/SdpDocument.h"
#include "VornixCore/media/SdpText.h"

#include "VornixCore/events/VUru.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace vornix::media::SDPOptimizer {

using namespace text;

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

namespace {

using Lines = std::vector<std::string>;

constexpr std::int64_t kOneByteMaxExtensionId = 14;
constexpr std::int64_t kTwoByteMaxExtensionId = 255;

// Applies `fn` to the session part and to every section's lines, in text order.
template <typename Fn>
void forEachLineList(SdpDocument& doc, Fn fn)
{
    fn(doc.session);
    for (auto& s : doc.sections) {
        fn(s.lines);
    }
}

std::string extmapFirstToken(const std::string& line)
{
    const auto toks = tokens(line.substr(9));
    return toks.empty() ? std::string() : toks.front();
}

// The id of an "a=extmap:" line, a direction suffix ("3/sendrecv") ignored.
std::optional<std::int64_t> extmapIdOf(const std::string& line)
{
    const std::string first = extmapFirstToken(line);
    return parseInteger(first.substr(0, first.find('/')));
}

std::string extmapUriOf(const std::string& line)
{
    const auto toks = tokens(line.substr(9));
    return toks.size() >= 2 ? toks[1] : std::string();
}

std::int64_t maxExtmapIdOf(const Lines& lines)
{
    std::int64_t maxId = 0;
    for (const auto& line : lines) {
        if (startsWith(line, "a=extmap:")) {
            if (const auto id = parseInteger(extmapFirstToken(line))) {
                maxId = std::max(maxId, *id);
            }
        }
    }
    return maxId;
}

// One more than `largest` when that is a free id within 1..limit, else the lowest free id in range.
std::optional<std::int64_t> freeExtensionId(std::int64_t largest, const std::vector<std::int64_t>& used,
                                            std::int64_t limit)
{
    auto isFree = [&](std::int64_t id) { return std::find(used.begin(), used.end(), id) == used.end(); };
    if (largest >= 0 && largest < limit && isFree(largest + 1)) {
        return largest + 1;
    }
    for (std::int64_t id = 1; id <= limit; ++id) {
        if (isFree(id)) {
            return id;
        }
    }
    return std::nullopt;
}

std::vector<std::int64_t> usedExtensionIds(const Lines& lines)
{
    std::vector<std::int64_t> used;
    for (const auto& line : lines) {
        if (startsWith(line, "a=extmap:")) {
            if (const auto id = extmapIdOf(line)) {
                used.push_back(*id);
            }
        }
    }
    return used;
}

// Where an attribute of a section goes when it has no neighbour of its own kind: after the mid
// line, else after the last line with content.
std::size_t attributeInsertPosition(const Lines& lines)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (startsWith(lines[i], "a=mid:")) {
            return i + 1;
        }
    }
    std::size_t end = lines.size();
    while (end > 1 && lines[end - 1].empty()) {
        --end;
    }
    return end;
}

bool anyContains(const Lines& lines, const std::string& needle)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return contains(l, needle); });
}

std::optional<std::string> findOpusPayloadTypeIn(const SdpDocument& doc)
{
    std::optional<std::string> found;
    forEachLine(doc, [&](const std::string& line) {
        if (!found && startsWith(line, "a=rtpmap:") && contains(line, "opus/48000/2")) {
            const auto toks = tokens(line.substr(9));
            found = toks.empty() ? std::string() : toks.front();
        }
    });
    if (found && found->empty()) {
        return std::nullopt;
    }
    return found;
}

// Inserts the playout-delay line after the first run of extmap lines of the first video section;
// a video section without extmap lines gets it after its mid line.
void insertPlayoutDelayLine(Lines& lines, std::int64_t id)
{
    const std::string added = "a=extmap:" + std::to_string(id) + " " + kPlayoutDelayURI;
    Lines out;
    bool inVideo = false;
    bool inRun = false;
    bool inserted = false;
    std::optional<std::size_t> videoStart;
    std::optional<std::size_t> videoEnd;
    for (const auto& line : lines) {
        if (startsWith(line, "m=")) {
            if (inRun && !inserted) {
                out.push_back(added);
                inserted = true;
            }
            if (inVideo && !videoEnd) {
                videoEnd = out.size();
            }
            inRun = false;
            inVideo = startsWith(line, "m=video");
            if (inVideo && !videoStart) {
                videoStart = out.size();
            }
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
        inserted = true;
    }
    if (!inserted && videoStart) {
        const std::size_t end = videoEnd.value_or(out.size());
        const Lines video(out.begin() + std::ptrdiff_t(*videoStart), out.begin() + std::ptrdiff_t(end));
        out.insert(out.begin() + std::ptrdiff_t(*videoStart + attributeInsertPosition(video)), added);
    }
    lines = std::move(out);
}

void upgradeH264ProfileLines(Lines& lines)
{
    static const std::string key = "profile-level-id=";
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
}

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
        line += ";x-google-min-bitrate=10000;x-google-start-bitrate=" + std::to_string(startBitrateKbps)
                + ";x-google-max-bitrate=" + std::to_string(maxBitrateKbps) + ";x-google-max-quantization=10";
        log("[SDP] " + codec + " fmtp: min=10Mbps start=" + std::to_string(startBitrateKbps)
            + "kbps max=" + std::to_string(maxBitrateKbps) + "kbps maxQ=10");
    }
}

Lines withLines(const std::string& text, const std::function<void(Lines&)>& fn)
{
    auto lines = splitLines(text);
    fn(lines);
    return lines;
}

// The stream id each section of the fixed layout carries; empty for sections outside it.
std::string streamIdFor(const std::string& kind, int ordinalOfKind)
{
    if (kind == "audio" && ordinalOfKind == 0) {
        return kAudioStreamId;
    }
    if (kind == "video" && ordinalOfKind == 0) {
        return kScreenStreamId;
    }
    if (kind == "video" && ordinalOfKind == 1) {
        return kWebcamStreamId;
    }
    return {};
}

} // namespace

std::optional<std::string> findOpusPayloadType(const std::string& sdp)
{
    return findOpusPayloadTypeIn(SdpDocument::parse(sdp));
}

std::string buildOpusFmtpLine(const std::string& pt, const std::string& existingLine, const std::string& fmtpPrefix,
                              const std::vector<Param>& requiredParams)
{
    const std::string paramText =
        startsWith(existingLine, fmtpPrefix) ? existingLine.substr(fmtpPrefix.size()) : std::string();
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

void normalizeOpusRtpmap(SdpDocument& doc)
{
    // webrtcbin writes the encoding from its caps ("OPUS/48000"); peers look for the registered
    // lower-case name with its channel count (RFC 7587: always "opus/48000/2").
    for (auto& section : doc.sections) {
        if (section.kind() != "audio") {
            continue;
        }
        for (auto& line : section.lines) {
            if (!startsWith(line, "a=rtpmap:")) {
                continue;
            }
            const auto toks = tokens(line.substr(9));
            if (toks.size() != 2) {
                continue;
            }
            const std::string encoding = lowered(toks[1]);
            if (encoding == "opus/48000" || encoding == "opus/48000/2") {
                line = "a=rtpmap:" + toks[0] + " opus/48000/2";
            }
        }
    }
}

void configureOpus(SdpDocument& doc)
{
    const auto pt = findOpusPayloadTypeIn(doc);
    if (!pt) {
        return;
    }
    const std::string prefix = "a=fmtp:" + *pt + " ";
    const std::string bare = "a=fmtp:" + *pt;
    bool replaced = false;
    forEachLineList(doc, [&](Lines& lines) {
        for (auto& line : lines) {
            if (startsWith(line, prefix) || line == bare) {
                line = buildOpusFmtpLine(*pt, line, prefix, opusSdpParams());
                replaced = true;
            }
        }
    });
    if (replaced) {
        return;
    }
    std::vector<std::string> written;
    for (const auto& p : opusSdpParams()) {
        written.push_back(p.key + "=" + p.value);
    }
    const std::string fmtp = "a=fmtp:" + *pt + " " + join(written, ";");
    const std::string rtpmapPrefix = "a=rtpmap:" + *pt + " ";
    forEachLineList(doc, [&](Lines& lines) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (startsWith(lines[i], rtpmapPrefix) && contains(lines[i], "opus/48000/2")) {
                lines.insert(lines.begin() + std::ptrdiff_t(i) + 1, fmtp);
                ++i;
            }
        }
    });
}

std::string configureOpus(const std::string& sdp)
{
    auto doc = SdpDocument::parse(sdp);
    configureOpus(doc);
    return doc.text();
}

std::int64_t maxExtmapId(const SdpDocument& doc)
{
    std::int64_t maxId = maxExtmapIdOf(doc.session);
    for (const auto& s : doc.sections) {
        maxId = std::max(maxId, maxExtmapIdOf(s.lines));
    }
    return maxId;
}

std::int64_t maxExtmapId(const std::string& sdp)
{
    return maxExtmapId(SdpDocument::parse(sdp));
}

std::optional<std::int64_t> extensionIdFor(const SdpDocument& doc, const std::string& uri)
{
    const std::int64_t limit = doc.allowsTwoByteExtensions() ? kTwoByteMaxExtensionId : kOneByteMaxExtensionId;
    std::vector<std::int64_t> used;
    std::optional<std::int64_t> existing;
    forEachLine(doc, [&](const std::string& line) {
        if (!startsWith(line, "a=extmap:")) {
            return;
        }
        const auto id = extmapIdOf(line);
        if (!id) {
            return;
        }
        used.push_back(*id);
        if (!existing && extmapUriOf(line) == uri && *id >= 1 && *id <= limit) {
            existing = id; // one id per extension across the bundle
        }
    });
    if (existing) {
        return existing;
    }
    return freeExtensionId(maxExtmapId(doc), used, limit);
}

std::optional<std::int64_t> negotiatedExtensionId(const SdpDocument& doc, const std::string& uri)
{
    const std::int64_t limit = doc.allowsTwoByteExtensions() ? kTwoByteMaxExtensionId : kOneByteMaxExtensionId;
    std::optional<std::int64_t> found;
    forEachLine(doc, [&](const std::string& line) {
        if (!found && startsWith(line, "a=extmap:") && extmapUriOf(line) == uri) {
            if (const auto id = extmapIdOf(line); id && *id >= 1 && *id <= limit) {
                found = id;
            }
        }
    });
    return found;
}

std::string mapVideoSection(int index, const std::string& sdp, const std::function<std::string(const std::string&)>& fn)
{
    auto doc = SdpDocument::parse(sdp);
    SdpSection* section = doc.nthOfKind("video", index);
    if (!section) {
        return sdp;
    }
    section->lines = splitLines(fn(joinLines(section->lines)));
    return doc.text();
}

std::string upgradeH264Profile(const std::string& section)
{
    return joinLines(withLines(section, upgradeH264ProfileLines));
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
    return asymmetryAllowedIn(splitLines(offerSectionText));
}

std::string raiseH264Level(const std::string& section, const std::string& offer)
{
    const Lines offerLines = splitLines(offerSection(section, offer));
    return joinLines(withLines(section, [&](Lines& lines) { raiseH264LevelLines(lines, offerLines); }));
}

std::string addPlayoutDelay(const std::string& section, std::int64_t startingExtmapId)
{
    auto lines = splitLines(section);
    if (anyContains(lines, "playout-delay")) {
        return section;
    }
    const std::int64_t largest = std::max(startingExtmapId, maxExtmapIdOf(lines));
    const auto id = freeExtensionId(largest, usedExtensionIds(lines), kOneByteMaxExtensionId);
    if (!id) {
        log("[SDP] No free header-extension id for playout-delay; not added");
        return section;
    }
    insertPlayoutDelayLine(lines, *id);
    return joinLines(lines);
}

std::string addScreenContent(const std::string& section)
{
    return joinLines(withLines(section, addScreenContentLines));
}

std::string addVideoBandwidthHint(const std::string& section, int startBitrateKbps, int maxBitrateKbps)
{
    return joinLines(
        withLines(section, [&](Lines& lines) { addVideoBandwidthHintLines(lines, startBitrateKbps, maxBitrateKbps); }));
}

void addStreamIds(SdpDocument& doc)
{
    int audio = 0;
    int video = 0;
    for (auto& section : doc.sections) {
        const std::string kind = section.isVideo() ? "video" : section.kind();
        const int ordinal = kind == "audio" ? audio++ : kind == "video" ? video++ : 0;
        const std::string stream = streamIdFor(kind, ordinal);
        if (stream.empty() || section.isRejected() || section.attribute("msid")) {
            continue;
        }
        // webrtcbin names a stream of its own in the ssrc lines of an answer; they say ours, and the
        // section names the same track as they do.
        std::string value = stream + " " + stream.substr(0, stream.find('-')) + "-track";
        bool fromSsrc = false;
        for (auto& line : section.lines) {
            const auto at = line.find(" msid:");
            if (!startsWith(line, "a=ssrc:") || at == std::string::npos) {
                continue;
            }
            const auto toks = tokens(line.substr(at + 6));
            if (toks.size() < 2) {
                continue;
            }
            line = line.substr(0, at) + " msid:" + stream + " " + toks[1];
            if (!fromSsrc) {
                value = stream + " " + toks[1];
                fromSsrc = true;
            }
        }
        section.lines.insert(section.lines.begin() + std::ptrdiff_t(attributeInsertPosition(section.lines)),
                             "a=msid:" + value);
    }
}

void dropZeroSsrcGroups(SdpDocument& doc)
{
    // webrtcbin groups a retransmission SSRC with primary 0 when the line's pad had no caps yet.
    // SSRC 0 is no stream, and a peer that took the lone retransmission SSRC for the line's stream
    // would wait for it; without both the line is unsignalled and the peer maps it by payload type.
    for (auto& section : doc.sections) {
        std::vector<std::string> orphans;
        Lines kept;
        for (const auto& line : section.lines) {
            if (startsWith(line, "a=ssrc-group:")) {
                const auto toks = tokens(line.substr(13));
                if (std::find(toks.begin() + (toks.empty() ? 0 : 1), toks.end(), "0") != toks.end()) {
                    orphans.insert(orphans.end(), toks.begin() + 1, toks.end());
                    continue;
                }
            }
            kept.push_back(line);
        }
        if (orphans.empty()) {
            continue;
        }
        section.lines.clear();
        for (auto& line : kept) {
            const bool orphan = std::any_of(orphans.begin(), orphans.end(), [&](const std::string& ssrc) {
                return startsWith(line, "a=ssrc:" + ssrc + " ");
            });
            if (!orphan) {
                section.lines.push_back(std::move(line));
            }
        }
    }
}

void adoptOfferExtensions(SdpDocument& answer, const SdpDocument& offer)
{
    const std::int64_t limit = offer.allowsTwoByteExtensions() && answer.allowsTwoByteExtensions()
                                   ? kTwoByteMaxExtensionId
                                   : kOneByteMaxExtensionId;
    for (auto& section : answer.sections) {
        const auto mid = section.mid();
        const SdpSection* offered = mid ? offer.sectionWithMid(*mid) : nullptr;
        if (!offered || section.isRejected()) {
            continue;
        }
        // An extension offered one way is answered the other way (offered receive-only: this
        // side may send it), never without a direction, which would claim both ways; one offered
        // inactive is not answered.
        auto offeredDirection = [](const std::string& line) {
            const std::string first = extmapFirstToken(line);
            const auto slash = first.find('/');
            return slash == std::string::npos ? std::string("sendrecv") : first.substr(slash + 1);
        };
        auto answerDirection = [](const std::string& offeredDir) -> std::optional<std::string> {
            if (offeredDir == "recvonly") {
                return std::string("sendonly");
            }
            if (offeredDir == "sendonly") {
                return std::string("recvonly");
            }
            if (offeredDir == "sendrecv") {
                return std::string();
            }
            return std::nullopt;
        };
        std::vector<std::string> oneWay;
        for (const auto& line : offered->lines) {
            if (startsWith(line, "a=extmap:") && offeredDirection(line) != "sendrecv") {
                oneWay.push_back(extmapUriOf(line));
            }
        }
        std::erase_if(section.lines, [&](const std::string& l) {
            return startsWith(l, "a=extmap:") && extmapFirstToken(l).find('/') == std::string::npos
                   && std::find(oneWay.begin(), oneWay.end(), extmapUriOf(l)) != oneWay.end();
        });
        for (const auto& line : offered->lines) {
            const auto direction =
                startsWith(line, "a=extmap:") ? answerDirection(offeredDirection(line)) : std::nullopt;
            if (!direction) {
                continue;
            }
            const auto id = extmapIdOf(line);
            const std::string uri = extmapUriOf(line);
            if (!id || *id < 1 || *id > limit || uri.empty()) {
                continue; // outside the range this answer can use
            }
            const auto used = usedExtensionIds(section.lines);
            const bool haveUri = std::any_of(section.lines.begin(), section.lines.end(), [&](const std::string& l) {
                return startsWith(l, "a=extmap:") && extmapUriOf(l) == uri;
            });
            if (haveUri || std::find(used.begin(), used.end(), *id) != used.end()) {
                continue;
            }
            // The answer echoes the offered id and URI.
            const std::string adopted =
                "a=extmap:" + std::to_string(*id) + (direction->empty() ? "" : "/" + *direction) + " " + uri;
            std::size_t at = 0;
            for (std::size_t i = 0; i < section.lines.size(); ++i) {
                if (startsWith(section.lines[i], "a=extmap:")) {
                    at = i + 1;
                }
            }
            if (at == 0) {
                at = attributeInsertPosition(section.lines);
            }
            section.lines.insert(section.lines.begin() + std::ptrdiff_t(at), adopted);
        }
    }
}

CodecSummary codecSummary(const SdpDocument& doc)
{
    CodecSummary out;
    forEachLine(doc, [&](const std::string& line) {
        if (startsWith(line, "a=rtpmap:") && (contains(line, "/90000") || contains(line, "H264"))) {
            const auto toks = tokens(line.substr(9));
            out.codecs.push_back(toks.size() >= 2 ? toks[1] : "?");
        }
        if (contains(line, "profile-level-id")) {
            out.h264Profiles.push_back(line);
        }
    });
    return out;
}

void optimize(SdpDocument& doc, bool isAnswer, const SdpDocument* remoteOffer, int screenVideoSectionIndex)
{
    normalizeOpusRtpmap(doc);
    configureOpus(doc);
    if (isAnswer && remoteOffer) {
        adoptOfferExtensions(doc, *remoteOffer);
    }
    dropZeroSsrcGroups(doc);
    addStreamIds(doc);
    const auto playoutDelayId = extensionIdFor(doc, kPlayoutDelayURI);
    if (!playoutDelayId) {
        log("[SDP] No free header-extension id for playout-delay; not added");
    }
    int videoIndex = -1;
    for (auto& section : doc.sections) {
        if (!section.isVideo()) {
            continue;
        }
        ++videoIndex;
        const bool screen = videoIndex == screenVideoSectionIndex;
        if (screen) {
            if (!isAnswer) {
                upgradeH264ProfileLines(section.lines);
            } else if (remoteOffer) {
                const auto mid = section.mid();
                const SdpSection* offered = mid ? remoteOffer->sectionWithMid(*mid) : nullptr;
                raiseH264LevelLines(section.lines, offered ? offered->lines : Lines{});
            }
        }
        if (playoutDelayId && !section.isRejected() && !anyContains(section.lines, "playout-delay")) {
            insertPlayoutDelayLine(section.lines, *playoutDelayId);
        }
        if (screen) {
            addScreenContentLines(section.lines);
            addVideoBandwidthHintLines(section.lines, kScreenStartBitrateKbps, kScreenMaxBitrateKbps);
        }
    }
}

std::string optimize(const std::string& sdp, bool isAnswer, const std::optional<std::string>& remoteOffer,
                     int screenVideoSectionIndex)
{
    auto doc = SdpDocument::parse(sdp);
    std::optional<SdpDocument> offer;
    if (remoteOffer) {
        offer = SdpDocument::parse(*remoteOffer);
    }
    optimize(doc, isAnswer, offer ? &*offer : nullptr, screenVideoSectionIndex);
    return doc.text();
}

} // namespace vornix::media::SDPOptimizer
