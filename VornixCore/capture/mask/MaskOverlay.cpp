/*
 * Masks one frame in steps that can each end it early: check the input, read the window stack,
 * work out the visible regions of hidden windows, then detach patches and paint them. A window
 * list that cannot be read gives failed, not untouched, since nothing is then known about what the
 * picture shows. The extra occluders are the state shared with other threads, under their own
 * lock.
 */
#include "VornixCore/capture/mask/MaskOverlay.h"

namespace vornix::capture {

MaskOverlay::MaskOverlay(std::unique_ptr<platform::WindowStack> stack, platform::Clock& clock, AppIconCache& icons,
                         MaskPainter::NameLookup names)
    : m_stack(std::move(stack))
    , m_clock(clock)
    , m_painter(icons, std::move(names))
{
}

void MaskOverlay::setExtraOccluders(std::vector<QRectF> rects)
{
    std::lock_guard<std::mutex> guard(m_occludersLock);
    m_extraOccluders = std::move(rects);
}

MaskOverlay::Outcome MaskOverlay::apply(const std::set<QString>& hidden, const QRectF& displayFrame,
                                        CapturedFrame& frame, QString* failure)
{
    auto fail = [&](const QString& why) {
        if (failure != nullptr) {
            *failure = why;
        }
        return Outcome::failed;
    };
    if (hidden.empty()) {
        return Outcome::untouched;
    }
    if (displayFrame.width() <= 0 || displayFrame.height() <= 0) {
        return fail(QStringLiteral("the captured display is unknown"));
    }
    if (frame.isNull() || frame.pixelFormat() != PixelFormat::BGRA) {
        return fail(QStringLiteral("the picture is not BGRA"));
    }
    if (!m_stack) {
        return fail(QStringLiteral("the window list cannot be read"));
    }
    const auto windows = m_stack->frontToBack();
    if (!windows) {
        return fail(QStringLiteral("the window list could not be read"));
    }
    // The grace carries over from frame to frame, so it is updated before the regions are sought,
    // even if none are found.
    const QString grace = m_grace.update(m_stack->activeApplicationId(), hidden, m_clock.monotonicSeconds());
    std::vector<QRectF> extra;
    {
        // Copied so that the lock is not held during the region search and the painting.
        std::lock_guard<std::mutex> guard(m_occludersLock);
        extra = m_extraOccluders;
    }
    const auto regions = findHiddenWindowRegions(*windows, hidden, displayFrame, extra, grace);
    if (regions.empty()) {
        return Outcome::untouched;
    }
    // Painted on patches over what the masks reach, never on the pixels the frame shares with the
    // capture: the rest of the picture is not copied.
    std::vector<QRect> reached;
    reached.reserve(regions.size());
    for (const MaskedRegion& region : regions) {
        reached.push_back(MaskPainter::reach(frame.width(), frame.height(), displayFrame, region));
    }
    // Patches must exist before the loop below, which paints only through them.
    frame.detachAreas(reached);
    for (const FramePatch& patch : frame.patches()) {
        // Every patch gets all regions, since the shadow of one window can fall on the patch of
        // another; the patch's area clips the rest.
        m_painter.paint(patch.data(), patch.stride(), frame.width(), frame.height(), displayFrame, regions, patch.area);
    }
    return Outcome::masked;
}

} // namespace vornix::capture
