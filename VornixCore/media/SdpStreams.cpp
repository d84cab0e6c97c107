// The stream pass: a stream id on every section of the fixed layout, and no SSRC group naming
// SSRC 0.
#include "VornixCore/media/SDPOptimizer.h"

#include "VornixCore/media/SdpPasses.h"
#include "VornixCore/media/SdpText.h"

#include <algorithm>

namespace vornix::media::SDPOptimizer {

using namespace text;
using namespace passes;

namespace {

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

} // namespace vornix::media::SDPOptimizer
