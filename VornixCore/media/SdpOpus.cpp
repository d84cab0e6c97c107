// The Opus pass: the audio line written the way peers expect it ("opus/48000/2") with the
// parameters every local description carries.
#include "VornixCore/media/SDPOptimizer.h"

#include "VornixCore/media/SdpPasses.h"
#include "VornixCore/media/SdpText.h"

#include <algorithm>

namespace vornix::media::SDPOptimizer {

using namespace text;
using namespace passes;

namespace {

// Applies `fn` to the session part and to every section's lines, in text order.
template <typename Fn>
void forEachLineList(SdpDocument& doc, Fn fn)
{
    fn(doc.session);
    for (auto& s : doc.sections) {
        fn(s.lines);
    }
}

// The match is case-sensitive and wants the channel count, so a line such as "OPUS/48000" is found
// only after normalizeOpusRtpmap has rewritten it. The first match in the document wins.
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

} // namespace

const std::vector<Param>& opusSdpParams()
{
    // Built once on first use, so the returned reference stays valid. The order here is the order
    // in which missing parameters are written.
    static const std::vector<Param> params = {
        {"useinbandfec", "1"}, {"stereo", "0"}, {"sprop-stereo", "0"}, {"maxaveragebitrate", "128000"},
        {"minptime", "10"},    {"cbr", "0"},    {"usedtx", "0"},
    };
    return params;
}

// Required values overwrite existing ones in place, other parameters survive, and missing ones go
// to the end. For "minptime=20;x=1" the result starts "minptime=10;x=1;useinbandfec=1;stereo=0".
std::string buildOpusFmtpLine(const std::string& pt, const std::string& existingLine, const std::string& fmtpPrefix,
                              const std::vector<Param>& requiredParams)
{
    // A line without the prefix, such as a bare "a=fmtp:111", counts as having no parameters, so
    // the result holds just the required ones.
    const std::string paramText =
        startsWith(existingLine, fmtpPrefix) ? existingLine.substr(fmtpPrefix.size()) : std::string();
    std::vector<Param> entries;
    for (const auto& part : splitOn(paramText, ";")) {
        // "dtx" is no Opus parameter (RFC 7587 names it "usedtx"); a peer would ignore it.
        if (part.empty() || part == "dtx" || startsWith(part, "dtx=")) {
            continue;
        }
        const auto eq = part.find('=');
        if (eq == std::string::npos) {
            entries.push_back({part, ""});
        } else {
            // Splits at the first "=", so a value may itself contain that character.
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
            // Anything but a payload type and one encoding is left as it stands, because the
            // rewrite below puts back only these two parts.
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

// Updates the existing fmtp lines of the Opus payload type wherever they stand, or adds one after
// its rtpmap if there are none. Without an "opus/48000/2" rtpmap the document is unchanged, so
// normalizeOpusRtpmap belongs before this.
void configureOpus(SdpDocument& doc)
{
    const auto pt = findOpusPayloadTypeIn(doc);
    if (!pt) {
        return;
    }
    // The closing space keeps payload type 11 from matching the lines of 111; the bare form covers
    // an fmtp line that has no parameters.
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
    // One replaced line anywhere is enough to skip the insertion below, which is meant for
    // documents with no fmtp line for this type.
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
                // Steps over the line just inserted. The loop uses an index because insert can
                // invalidate iterators and references into the vector.
                ++i;
            }
        }
    });
}

} // namespace vornix::media::SDPOptimizer
