#pragma once
// The session-description rewrites and readers over text, for tests and fuzz targets that hold a
// description as text: each parses it into the model, applies the product's step and writes it
// back (the app itself works on the parsed model throughout).
#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/SdpDocument.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vornix::test::sdp {

inline std::string optimize(const std::string& text, bool isAnswer, const std::optional<std::string>& remoteOffer,
                            int screenVideoSectionIndex = 0)
{
    auto doc = media::SdpDocument::parse(text);
    std::optional<media::SdpDocument> offer;
    if (remoteOffer)
        offer = media::SdpDocument::parse(*remoteOffer);
    media::SDPOptimizer::optimize(doc, isAnswer, offer ? &*offer : nullptr, screenVideoSectionIndex);
    return doc.text();
}

inline std::string configureOpus(const std::string& text)
{
    auto doc = media::SdpDocument::parse(text);
    media::SDPOptimizer::configureOpus(doc);
    return doc.text();
}

inline std::int64_t maxExtmapId(const std::string& text)
{
    return media::SDPOptimizer::maxExtmapId(media::SdpDocument::parse(text));
}

inline std::vector<std::string> firstVideoCodecPerSection(const std::string& text)
{
    return media::SDPOptimizer::firstVideoCodecPerSection(media::SdpDocument::parse(text));
}

inline std::vector<std::string> parseBundleGroup(const std::string& text)
{
    return media::SDPOptimizer::parseBundleGroup(media::SdpDocument::parse(text));
}

inline std::string summarizeVideoSections(const std::string& text)
{
    return media::SDPOptimizer::summarizeVideoSections(media::SdpDocument::parse(text));
}

// The description's lines, cut at "\r\n" (empty pieces kept).
inline std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto pos = text.find("\r\n", start);
        if (pos == std::string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, pos - start));
        start = pos + 2;
    }
}

} // namespace vornix::test::sdp
