/*
 * Gives each section of an offer a role by its kind and its place among the usable sections of
 * that kind, or refuses the whole offer with a reason when it has none or too many.
 */
#include "VornixCore/media/OfferLayout.h"

namespace vornix::media::OfferLayout {

OfferLayoutPlan plan(const SdpDocument& offer)
{
    OfferLayoutPlan out;
    if (offer.sections.empty()) {
        out.reason = "no media sections";
        return out;
    }
    if (offer.sections.size() > kMaxSections) {
        out.reason =
            std::to_string(offer.sections.size()) + " media sections (at most " + std::to_string(kMaxSections) + ")";
        return out;
    }
    int audio = 0;
    int video = 0;
    int data = 0;
    for (std::size_t i = 0; i < offer.sections.size(); ++i) {
        const SdpSection& s = offer.sections[i];
        SectionPlan p;
        p.mline = int(i);
        p.kind = s.isVideo() ? "video" : s.kind();
        if (!s.isRejected()) {
            // The counters move only for sections that are not rejected, so a rejected line uses
            // up no role: video, rejected video, video become screen, outside, webcam.
            if (p.kind == "audio" && audio++ == 0) {
                p.role = LayoutRole::audio;
            } else if (p.kind == "video" && video < 2) {
                p.role = video++ == 0 ? LayoutRole::screen : LayoutRole::webcam;
            } else if (p.kind == "application" && data++ == 0) {
                p.role = LayoutRole::data;
            }
        }
        out.sections.push_back(std::move(p));
    }
    out.accepted = true;
    return out;
}

} // namespace vornix::media::OfferLayout
