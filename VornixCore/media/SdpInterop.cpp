/*
 * Edits and reads parsed SDP documents so that offers and answers fit between WebRTC stacks. One
 * path widens a video section of an offer with further codecs, another fills in the transport
 * lines of rejected sections, and two read-only functions take the answered codec and the stream
 * ids out of a section. The edits work in place on the line lists of the document passed in.
 * Adding codecs and reading the answer share one lookup for retransmission formats, so a pair is
 * recognised by the same "apt" rule on both sides.
 */
#include "VornixCore/media/SdpInterop.h"

#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/SdpText.h"

#include <algorithm>
#include <set>

namespace vornix::media::SDPOptimizer {

using namespace text;

namespace {

// The rtpmap and format parameters of the video codecs a line can offer.
struct CodecText {
    const char* name;
    const char* rtpmap;
    const char* fmtp; // empty: none
};
constexpr CodecText kVideoCodecs[] = {
    {"VP8", "VP8/90000", ""},
    {"VP9", "VP9/90000", "profile-id=0"},
    {"H264", "H264/90000", "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"},
};

// The comparison is exact and the table holds upper-case names, so callers convert with upper()
// first. The pointer leads into the static table and needs no freeing; an unknown name gives null.
const CodecText* codecText(const std::string& name)
{
    for (const auto& c : kVideoCodecs) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

std::string upper(std::string s)
{
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// Every payload type named by an m-line of the description.
std::set<int> usedPayloadTypes(const SdpDocument& doc)
{
    std::set<int> used;
    for (const auto& s : doc.sections) {
        for (const auto& f : s.formats()) {
            // Formats that are not integers, as on a data channel line, take no payload type and
            // are passed over.
            if (const auto pt = parseInteger(f)) {
                used.insert(int(*pt));
            }
        }
    }
    return used;
}

// The lowest dynamic payload type not in `used` (96..127, then 35..63), which it then holds.
std::optional<int> takeFreePayloadType(std::set<int>& used)
{
    // With 96 and 97 used this gives 98, and 99 on the next call. The range 64..95 is left out
    // because those values can be mistaken for RTCP packet types when RTP and RTCP share a port.
    for (const auto& [from, to] : {std::pair{96, 127}, std::pair{35, 63}}) {
        for (int pt = from; pt <= to; ++pt) {
            if (!used.count(pt)) {
                used.insert(pt);
                return pt;
            }
        }
    }
    return std::nullopt;
}

// The retransmission format whose "apt" names `pt`, if the section has one.
std::optional<std::string> rtxFor(const SdpSection& s, const std::string& pt)
{
    for (const auto& value : s.attributes("fmtp")) {
        const auto space = value.find(' ');
        if (space == std::string::npos) {
            continue;
        }
        const std::string format = value.substr(0, space);
        const auto map = s.rtpmap(format);
        // For pt "96" the value "97 apt=96" matches if 97 maps to "rtx/90000", and "97" is
        // returned. Comparing the whole parameter text keeps pt "9" from matching "apt=96".
        if (map && lowered(*map).rfind("rtx/", 0) == 0 && value.substr(space + 1) == "apt=" + pt) {
            return format;
        }
    }
    return std::nullopt;
}

std::string withFormats(const std::string& mLine, const std::vector<std::string>& formats)
{
    auto toks = tokens(mLine);
    // Keeps the media, port and protocol tokens and drops the old formats. The min stops resize
    // from padding a short line with empty tokens.
    toks.resize(std::min<std::size_t>(toks.size(), 3));
    for (const auto& f : formats) {
        toks.push_back(f);
    }
    return join(toks, " ");
}

// Each prefix ends in its colon; completeRejectedSections relies on that when it cuts the
// attribute name out of a collected line.
bool isTransportAttribute(const std::string& line)
{
    return startsWith(line, "a=ice-ufrag:") || startsWith(line, "a=ice-pwd:") || startsWith(line, "a=setup:")
           || startsWith(line, "a=fingerprint:");
}

} // namespace

// Collects new formats and lines first and touches the section only at the end, so it stays as it
// was when nothing is added. If 96 and its retransmission format 97 are the only types in use,
// asking for "vp9" takes 98 and 99, and the format list becomes "96 97 98 99".
void offerMoreCodecs(SdpDocument& doc, int videoIndex, const std::vector<std::string>& names)
{
    SdpSection* s = doc.nthOfKind("video", videoIndex);
    if (!s || s->isRejected() || s->formats().empty()) {
        return;
    }
    const std::string lead = s->formats().front();
    std::set<std::string> carried;
    for (const auto& f : s->formats()) {
        if (const auto map = s->rtpmap(f)) {
            carried.insert(upper(map->substr(0, map->find('/'))));
        }
    }
    std::vector<std::string> feedback;
    for (const auto& value : s->attributes("rtcp-fb")) {
        // The space after the payload type keeps 9 from matching lines of 96. For lead 96, "96
        // nack pli" leaves "nack pli", ready to be put behind a new number.
        if (value.rfind(lead + " ", 0) == 0) {
            feedback.push_back(value.substr(lead.size() + 1));
        }
    }
    const bool leadHasRtx = rtxFor(*s, lead).has_value();
    // Gathered over all sections, because bundled sections share one transport, where a payload
    // type must not stand for two different codecs.
    std::set<int> used = usedPayloadTypes(doc);
    std::vector<std::string> formats = s->formats();
    std::vector<std::string> added;
    for (const auto& name : names) {
        const CodecText* codec = codecText(upper(name));
        if (!codec || carried.count(codec->name)) {
            continue;
        }
        const auto pt = takeFreePayloadType(used);
        // Both numbers are reserved before anything is written, so a codec is added together with
        // its retransmission format or not at all. The set of used types only grows, so after a
        // failure no later name could succeed and the loop ends.
        const auto rtxPt = leadHasRtx && pt ? takeFreePayloadType(used) : std::nullopt;
        if (!pt || (leadHasRtx && !rtxPt)) {
            log("[SDP] No free payload type for " + name + "; not offered");
            break;
        }
        // Makes a name that occurs twice in the list count once.
        carried.insert(codec->name);
        const std::string p = std::to_string(*pt);
        formats.push_back(p);
        added.push_back("a=rtpmap:" + p + " " + codec->rtpmap);
        for (const auto& fb : feedback) {
            added.push_back("a=rtcp-fb:" + p + " " + fb);
        }
        if (*codec->fmtp) {
            added.push_back("a=fmtp:" + p + " " + codec->fmtp);
        }
        if (rtxPt) {
            const std::string r = std::to_string(*rtxPt);
            formats.push_back(r);
            added.push_back("a=rtpmap:" + r + " rtx/90000");
            added.push_back("a=fmtp:" + r + " apt=" + p);
        }
    }
    if (added.empty()) {
        return;
    }
    s->lines.front() = withFormats(s->mLine(), formats);
    // After the section's last codec line, so each codec's lines stay together.
    std::size_t at = 0;
    for (std::size_t i = 0; i < s->lines.size(); ++i) {
        const auto& line = s->lines[i];
        if (startsWith(line, "a=rtpmap:") || startsWith(line, "a=fmtp:") || startsWith(line, "a=rtcp-fb:")) {
            at = i + 1;
        }
    }
    // Zero can mean "no codec line found" because index 0 is the m-line, so a match sets at least
    // 2.
    if (at == 0) {
        at = s->endOfContent();
    }
    s->lines.insert(s->lines.begin() + std::ptrdiff_t(at), added.begin(), added.end());
}

std::optional<AnsweredCodec> answeredCodec(const SdpSection& section)
{
    if (section.isRejected() || section.formats().empty()) {
        return std::nullopt;
    }
    const std::string first = section.formats().front();
    const auto map = section.rtpmap(first);
    const auto pt = parseInteger(first);
    // Both are needed: the rtpmap gives the name, and the integer fills payloadType. A first
    // format "98" mapped to "VP9/90000" yields "VP9" and 98.
    if (!map || !pt) {
        return std::nullopt;
    }
    return AnsweredCodec{upper(map->substr(0, map->find('/'))), int(*pt), rtxFor(section, first).has_value()};
}

std::vector<std::string> streamIdsOf(const SdpSection& section)
{
    std::vector<std::string> out;
    auto add = [&out](const std::string& id) {
        if (!id.empty() && id != "-" && std::find(out.begin(), out.end(), id) == out.end()) {
            out.push_back(id);
        }
    };
    for (const auto& value : section.attributes("msid")) {
        add(value.substr(0, value.find(' ')));
    }
    // The ssrc lines count only if the msid lines gave no usable id, which includes the case where
    // they all say "-".
    if (out.empty()) {
        for (const auto& value : section.attributes("ssrc")) {
            const auto at = value.find(" msid:");
            if (at != std::string::npos) {
                // " msid:" is six characters long, so "1234 msid:cam track" leaves "cam track",
                // and the cut at the space gives "cam".
                const std::string rest = value.substr(at + 6);
                add(rest.substr(0, rest.find(' ')));
            }
        }
    }
    return out;
}

int completeRejectedSections(SdpDocument& doc)
{
    std::vector<std::string> transport;
    for (const auto& s : doc.sections) {
        // The fingerprint is not demanded here, since SDP also allows it at session level; if the
        // section has one, it is copied along with the rest.
        if (s.isRejected() || !s.attribute("ice-ufrag") || !s.attribute("ice-pwd") || !s.attribute("setup")) {
            continue;
        }
        for (const auto& line : s.lines) {
            if (isTransportAttribute(line)) {
                transport.push_back(line);
            }
        }
        break;
    }
    if (transport.empty()) {
        return 0;
    }
    int completed = 0;
    for (auto& s : doc.sections) {
        if (!s.isRejected()) {
            continue;
        }
        std::vector<std::string> missing;
        for (const auto& line : transport) {
            // For "a=setup:active" the colon is at index 7, so five characters from index 2 give
            // "setup". Only absent attributes are added; values the section already has stay.
            const std::string key = line.substr(2, line.find(':') - 2);
            if (!s.attribute(key)) {
                missing.push_back(line);
            }
        }
        if (!s.direction()) {
            missing.push_back("a=inactive");
        }
        if (missing.empty()) {
            continue;
        }
        const std::size_t at = s.endOfContent();
        s.lines.insert(s.lines.begin() + std::ptrdiff_t(at), missing.begin(), missing.end());
        ++completed;
    }
    return completed;
}

} // namespace vornix::media::SDPOptimizer
