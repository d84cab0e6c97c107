/*
 * Filters and orders codec capabilities for the screen and webcam lines. Both lines build a list
 * of primary names and pass it to retain(), which does the filtering; the order of that list
 * becomes the order of the offer. The functions keep no state and leave their input untouched.
 */
#include "VornixCore/media/VideoCodecPolicy.h"

#include <algorithm>
#include <cctype>

namespace vornix::media {

const char* preferredCodecName(PreferredCodec codec)
{
    switch (codec) {
    case PreferredCodec::vp9: return "VP9";
    case PreferredCodec::h264: return "H264";
    case PreferredCodec::av1: return "AV1";
    }
    // Reached only by a value outside the enumerators, which then counts as AV1.
    return "AV1";
}

namespace VideoCodecPolicy {

namespace {
std::string upper(std::string s)
{
    // The unsigned char parameter matters: toupper is undefined for negative values, which a plain
    // char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}
} // namespace

// Only capability names are upper-cased, so primaries must already be upper case, and a name
// listed twice would be output twice. With caps VP8 (96), RTX apt=96, AV1 (45), RTX apt=45, H264
// (102) and primaries H264, VP8, the result is H264, VP8, RTX apt=96.
std::vector<VideoCodecCapability> retain(const std::vector<VideoCodecCapability>& caps,
                                         const std::vector<std::string>& primaries)
{
    std::vector<VideoCodecCapability> out;
    std::vector<std::string> primaryPts;
    for (const auto& primary : primaries) {
        for (const auto& c : caps) {
            if (upper(c.name) == primary) {
                out.push_back(c);
            }
        }
    }
    for (const auto& c : caps) {
        // A primary without a payload type is still kept, but adds nothing here, so no RTX can
        // match it.
        if (std::find(primaries.begin(), primaries.end(), upper(c.name)) != primaries.end() && c.preferredPayloadType) {
            primaryPts.push_back(std::to_string(*c.preferredPayloadType));
        }
    }
    for (const auto& c : caps) {
        const std::string n = upper(c.name);
        if (n == "RTX") {
            const auto apt = c.parameters.find("apt");
            if (apt == c.parameters.end()
                || std::find(primaryPts.begin(), primaryPts.end(), apt->second) != primaryPts.end()) {
                out.push_back(c);
            }
        } else if (n == "RED" || n == "ULPFEC") {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<VideoCodecCapability> screen(const std::vector<VideoCodecCapability>& caps, PreferredCodec preferring,
                                         [[maybe_unused]] RemoteClientKind remoteClient)
{
    const std::string preferred = preferredCodecName(preferring);
    std::vector<std::string> primaries{preferred};
    // Skipping the preferred name keeps retain() from listing it twice: preferring VP9 gives VP9,
    // AV1, H264, VP8.
    for (const char* base : {"AV1", "VP9", "H264"}) {
        if (preferred != base) {
            primaries.emplace_back(base);
        }
    }
    // VP8 last, for any peer: one that decodes none of the others (a browser without H264 and
    // VP9) still gets the screen.
    primaries.emplace_back("VP8");
    return retain(caps, primaries);
}

std::vector<VideoCodecCapability> webcam(const std::vector<VideoCodecCapability>& caps)
{
    return retain(caps, {"H264", "VP8"});
}

// Names match exactly, case included, and duplicates survive: VP8, VP9, H264, AV1 becomes AV1,
// VP9, VP8, H264.
std::vector<std::string> supportedEncoderOrder(const std::vector<std::string>& base)
{
    std::vector<std::string> out;
    for (const auto& n : base) {
        if (n == "AV1") {
            out.push_back(n);
        }
    }
    for (const auto& n : base) {
        if (n == "VP9") {
            out.push_back(n);
        }
    }
    for (const auto& n : base) {
        if (n != "AV1" && n != "VP9") {
            out.push_back(n);
        }
    }
    return out;
}

// An empty list gives [].
std::string quotedList(const std::vector<std::string>& list)
{
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += "\"" + list[i] + "\"";
    }
    return out + "]";
}

std::vector<std::string> names(const std::vector<VideoCodecCapability>& caps)
{
    std::vector<std::string> out;
    out.reserve(caps.size());
    for (const auto& c : caps) {
        out.push_back(c.name);
    }
    return out;
}

} // namespace VideoCodecPolicy

} // namespace vornix::media
