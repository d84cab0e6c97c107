#pragma once
// Which sections of a remote offer the answering side adopts. The call's layout is fixed (one
// audio line, the screen and the webcam video lines, one data line); a section outside it is
// answered inactive, and an offer with no media or more sections than any layout needs is refused.
#include "VornixCore/media/SdpDocument.h"

#include <cstddef>
#include <string>
#include <vector>

namespace vornix::media {

enum class LayoutRole { audio, screen, webcam, data, outside };

struct SectionPlan {
    int mline = 0;
    std::string kind;
    LayoutRole role = LayoutRole::outside;
    bool operator==(const SectionPlan&) const = default;
};

struct OfferLayoutPlan {
    bool accepted = false;
    std::string reason; // why the offer is refused; empty when accepted
    std::vector<SectionPlan> sections;
};

namespace OfferLayout {

// More sections than this is not an offer any peer of ours makes; it is refused before any work.
inline constexpr std::size_t kMaxSections = 16;

OfferLayoutPlan plan(const SdpDocument& offer);

} // namespace OfferLayout

} // namespace vornix::media
