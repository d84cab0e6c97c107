// The header-extension pass: ids kept within the range the description allows, the playout
// delay on the video sections, and an answer echoing the extensions its offer named.
#include "VornixCore/media/SDPOptimizer.h"

#include "VornixCore/media/SdpPasses.h"
#include "VornixCore/media/SdpText.h"

#include <algorithm>
#include <string_view>

namespace vornix::media::SDPOptimizer {

using namespace text;
using namespace passes;

namespace {

constexpr std::int64_t kOneByteMaxExtensionId = 14;
constexpr std::int64_t kTwoByteMaxExtensionId = 255;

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

} // namespace

namespace passes {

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

} // namespace passes

std::int64_t maxExtmapId(const SdpDocument& doc)
{
    std::int64_t maxId = maxExtmapIdOf(doc.session);
    for (const auto& s : doc.sections) {
        maxId = std::max(maxId, maxExtmapIdOf(s.lines));
    }
    return maxId;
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

bool isImplementedExtension(const std::string& uri)
{
    // The mid is written by our payloaders where negotiated; transport-wide sequence numbers are
    // answered with feedback by the RTP session. Every other extension (audio level, orientation,
    // playout delay, absolute send time, ...) would make the peer rely on handling this engine
    // does not have.
    return uri == kMidExtensionURI || uri == kTransportCcURI;
}

namespace {

// The extmap line to insert after the last one of `lines` (or at the attribute position).
// After the section's last extension; the first goes where `firstAt` says (where the replaced
// ones stood, so a second pass leaves the answer as it is) or with the other attributes.
void insertExtmapLine(Lines& lines, const std::string& line, std::optional<std::size_t> firstAt = std::nullopt)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (startsWith(lines[i], "a=extmap:")) {
            at = i + 1;
        }
    }
    if (at == 0) {
        at = firstAt ? std::min(*firstAt, lines.size()) : attributeInsertPosition(lines);
    }
    lines.insert(lines.begin() + std::ptrdiff_t(at), line);
}

} // namespace

void adoptOfferExtensions(SdpDocument& answer, const SdpDocument& offer)
{
    const std::int64_t limit = offer.allowsTwoByteExtensions() && answer.allowsTwoByteExtensions()
                                   ? kTwoByteMaxExtensionId
                                   : kOneByteMaxExtensionId;
    // An extension offered one way is answered the other way (offered receive-only: this side may
    // send it), never without a direction, which would claim both ways; one offered inactive is
    // not answered.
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
    std::erase_if(answer.session, [](const std::string& l) { return startsWith(l, "a=extmap:"); });
    for (auto& section : answer.sections) {
        const auto mid = section.mid();
        const SdpSection* offered = mid ? offer.sectionWithMid(*mid) : nullptr;
        // The answer carries only what the offer named for this section, and of that only what
        // this engine implements, in the offered direction rules: whatever the engine wrote
        // itself is replaced by that.
        std::optional<std::size_t> firstAt;
        if (const auto first = std::find_if(section.lines.begin(), section.lines.end(),
                                            [](const std::string& l) { return startsWith(l, "a=extmap:"); });
            first != section.lines.end()) {
            firstAt = std::size_t(first - section.lines.begin());
        }
        std::erase_if(section.lines, [](const std::string& l) { return startsWith(l, "a=extmap:"); });
        if (!offered || section.isRejected()) {
            continue;
        }
        for (const auto& line : offered->lines) {
            if (!startsWith(line, "a=extmap:")) {
                continue;
            }
            const auto direction = answerDirection(offeredDirection(line));
            const auto id = extmapIdOf(line);
            const std::string uri = extmapUriOf(line);
            if (!direction || !id || *id < 1 || *id > limit || !isImplementedExtension(uri)) {
                continue;
            }
            const auto used = usedExtensionIds(section.lines);
            const bool haveUri = std::any_of(section.lines.begin(), section.lines.end(), [&](const std::string& l) {
                return startsWith(l, "a=extmap:") && extmapUriOf(l) == uri;
            });
            if (haveUri || std::find(used.begin(), used.end(), *id) != used.end()) {
                continue;
            }
            // The answer echoes the offered id and URI.
            insertExtmapLine(
                section.lines,
                "a=extmap:" + std::to_string(*id) + (direction->empty() ? "" : "/" + *direction) + " " + uri, firstAt);
        }
    }
}

void addMidExtension(SdpDocument& offer)
{
    // Under BUNDLE the peer tells the sections' packets apart by their mid (RFC 8843): every
    // bundled media section of an offer names the extension, under one id.
    const auto bundle = parseBundleGroup(offer);
    if (bundle.empty()) {
        return;
    }
    const auto id = extensionIdFor(offer, kMidExtensionURI);
    if (!id) {
        log("[SDP] No free header-extension id for the mid; not added");
        return;
    }
    const std::string line = "a=extmap:" + std::to_string(*id) + " " + kMidExtensionURI;
    for (auto& section : offer.sections) {
        const auto mid = section.mid();
        if ((section.kind() != "audio" && !section.isVideo()) || section.isRejected() || !mid
            || std::find(bundle.begin(), bundle.end(), *mid) == bundle.end()) {
            continue;
        }
        const bool named = std::any_of(section.lines.begin(), section.lines.end(), [](const std::string& l) {
            return startsWith(l, "a=extmap:") && extmapUriOf(l) == kMidExtensionURI;
        });
        if (!named) {
            insertExtmapLine(section.lines, line);
        }
    }
}

namespace {

constexpr std::string_view kTransportFeedbackAsk = " transport-cc";

// "a=rtcp-fb:<pt> transport-cc": a codec of the section asks for transport-wide feedback.
bool isTransportFeedbackLine(const std::string& line)
{
    return startsWith(line, "a=rtcp-fb:") && line.size() > kTransportFeedbackAsk.size()
           && std::string_view(line).substr(line.size() - kTransportFeedbackAsk.size()) == kTransportFeedbackAsk;
}

void dropTransportFeedbackLines(SdpSection& section)
{
    std::erase_if(section.lines, isTransportFeedbackLine);
}

} // namespace

bool asksForTransportFeedback(const SdpSection& section)
{
    return std::any_of(section.lines.begin(), section.lines.end(), isTransportFeedbackLine);
}

void addTransportCcExtension(SdpDocument& offer)
{
    // A peer can send transport-wide feedback only for packets that carry the transport-wide
    // sequence number: a section whose codecs ask for that feedback names the extension too, under
    // one id for the whole bundle (the numbers count every packet of the transport). Only video is
    // numbered (the congestion control keeps video to the path; the voice is a small reserve), so
    // the audio section stops asking for the feedback webrtcbin wrote on it.
    std::optional<std::int64_t> id;
    for (auto& section : offer.sections) {
        if (section.kind() == "audio") {
            dropTransportFeedbackLines(section);
            continue;
        }
        if (!section.isVideo() || section.isRejected() || !asksForTransportFeedback(section)) {
            continue;
        }
        const bool named = std::any_of(section.lines.begin(), section.lines.end(), [](const std::string& l) {
            return startsWith(l, "a=extmap:") && extmapUriOf(l) == kTransportCcURI;
        });
        if (named) {
            continue;
        }
        if (!id) {
            id = extensionIdFor(offer, kTransportCcURI);
            if (!id) {
                log("[SDP] No free header-extension id for transport-wide sequence numbers; not added");
                return;
            }
        }
        insertExtmapLine(section.lines, "a=extmap:" + std::to_string(*id) + " " + kTransportCcURI);
    }
}

void dropTransportFeedback(SdpDocument& offer)
{
    for (auto& section : offer.sections) {
        dropTransportFeedbackLines(section);
    }
}

void addReceiverEstimateFeedback(SdpDocument& offer)
{
    // webrtcbin leaves "goog-remb" out of the lines it writes from the codec caps, yet this engine
    // sends a receiver estimate for the video it receives and keeps to the one it is sent: each
    // video codec that takes feedback offers it, next to its transport-wide feedback.
    for (auto& section : offer.sections) {
        if (!section.isVideo() || section.isRejected()) {
            continue;
        }
        for (std::size_t i = 0; i < section.lines.size(); ++i) {
            const std::string& line = section.lines[i];
            if (!isTransportFeedbackLine(line)) {
                continue;
            }
            const std::string remb = line.substr(0, line.size() - kTransportFeedbackAsk.size()) + " goog-remb";
            if (std::find(section.lines.begin(), section.lines.end(), remb) == section.lines.end()) {
                section.lines.insert(section.lines.begin() + std::ptrdiff_t(i) + 1, remb);
                ++i;
            }
        }
    }
}

} // namespace vornix::media::SDPOptimizer
