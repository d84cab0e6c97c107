// The rewrite chain over one parsed description, and the line helpers the passes and the readers
// share. Each concern is a pass of its own: Opus (SdpOpus.cpp), header extensions
// (SdpHeaderExtensions.cpp), stream ids (SdpStreams.cpp) and the screen section (SdpScreenVideo.cpp).
#include "VornixCore/media/SDPOptimizer.h"

#include "VornixCore/media/SdpDocument.h"
#include "VornixCore/media/SdpPasses.h"
#include "VornixCore/media/SdpText.h"

#include "VornixCore/events/VUru.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace vornix::media::SDPOptimizer {

using namespace text;
using namespace passes;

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
    // An empty token or a lone sign has no digits and is no number.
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
        // Tested before multiplying, so the signed value cannot overflow. After 922337203685477580
        // a digit 7 still fits and an 8 is refused. The sign is applied last, so the smallest
        // 64-bit value is refused as well.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

CodecSummary codecSummary(const SdpDocument& doc)
{
    CodecSummary out;
    forEachLine(doc, [&](const std::string& line) {
        // The 9 below is the length of "a=rtpmap:". From "a=rtpmap:96 VP9/90000" the tokens are
        // "96" and "VP9/90000", and the second is kept; a line without one is listed as "?".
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
    // An answer passed without its offer skips this step, as there is nothing to match its
    // extensions against.
    if (isAnswer && remoteOffer) {
        adoptOfferExtensions(doc, *remoteOffer);
    }
    dropZeroSsrcGroups(doc);
    addStreamIds(doc);
    if (!isAnswer) {
        addMidExtension(doc);
        addReceiverEstimateFeedback(doc);
    }
    // Playout delay is the offer's only: no answer may carry an extension its offer did not name,
    // and this engine does not implement it, so an answer keeps none.
    std::optional<std::int64_t> playoutDelayId;
    // Looked up after addMidExtension, so an id taken there already counts as used and the two
    // extensions cannot share one. The same id then serves every video section below.
    if (!isAnswer) {
        playoutDelayId = extensionIdFor(doc, kPlayoutDelayURI);
        if (!playoutDelayId) {
            log("[SDP] No free header-extension id for playout-delay; not added");
        }
    }
    int videoIndex = -1;
    for (auto& section : doc.sections) {
        if (!section.isVideo()) {
            continue;
        }
        // Counts video sections only, rejected ones included: with audio, video, video, index 0 is
        // the second media section. A negative screenVideoSectionIndex matches none, so no section
        // gets the screen treatment.
        ++videoIndex;
        const bool screen = videoIndex == screenVideoSectionIndex;
        if (isAnswer && remoteOffer) {
            const auto mid = section.mid();
            if (const SdpSection* offered = mid ? remoteOffer->sectionWithMid(*mid) : nullptr) {
                completeH264ProfileLines(section.lines, offered->lines);
            }
        }
        if (screen) {
            if (!isAnswer) {
                upgradeH264ProfileLines(section.lines);
            } else if (remoteOffer) {
                const auto mid = section.mid();
                // When the section has no mid, or the offer has no section with it, the level pass
                // still runs, but with an empty list in place of the offered lines.
                const SdpSection* offered = mid ? remoteOffer->sectionWithMid(*mid) : nullptr;
                raiseH264LevelLines(section.lines, offered ? offered->lines : Lines{});
            }
        }
        // The text check leaves a section that already names the extension alone, so running the
        // chain again does not add a second line.
        if (playoutDelayId && !section.isRejected() && !anyContains(section.lines, "playout-delay")) {
            insertPlayoutDelayLine(section.lines, *playoutDelayId);
        }
        if (screen) {
            addScreenContentLines(section.lines);
            addVideoBandwidthHintLines(section.lines, kScreenStartBitrateKbps, kScreenMaxBitrateKbps);
        }
    }
}

} // namespace vornix::media::SDPOptimizer
