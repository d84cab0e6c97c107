/*
 * Walks the window stack once from front to back, collecting the rectangles of ordinary windows
 * that are not masked and cutting them out of each hidden window met further down. A window is cut
 * only by what was collected before it, so the input order decides the result. FrontmostGrace
 * keeps its state between calls and yields an id of the kind that exempts an application from the
 * cutting.
 */
#include "VornixCore/capture/mask/MaskRegions.h"

namespace vornix::capture {

std::vector<QRectF> subtractRect(const QRectF& r, const QRectF& f)
{
    const QRectF i = f.intersected(r);
    if (i.isEmpty() || i.width() < 1.0 || i.height() < 1.0) {
        return {f};
    }
    // The pieces never overlap and add up to `f` minus the overlap. For `f` 100 x 100 at (0, 0)
    // and `r` 40 x 40 at (20, 30): above 100 x 30, below 100 x 30, left 20 x 40, right 40 x 40,
    // which is 8400 = 10000 - 1600.
    std::vector<QRectF> out;
    if (f.top() < i.top()) {
        out.emplace_back(f.left(), f.top(), f.width(), i.top() - f.top());
    }
    if (i.bottom() < f.bottom()) {
        out.emplace_back(f.left(), i.bottom(), f.width(), f.bottom() - i.bottom());
    }
    if (f.left() < i.left()) {
        out.emplace_back(f.left(), i.top(), i.left() - f.left(), i.height());
    }
    if (i.right() < f.right()) {
        out.emplace_back(i.right(), i.top(), f.right() - i.right(), i.height());
    }
    return out;
}

std::vector<QRectF> subtractOpaqueWindows(const QRectF& rect, const std::vector<QRectF>& above)
{
    std::vector<QRectF> pieces{rect};
    for (const QRectF& cut : above) {
        std::vector<QRectF> next;
        // Each cut works on what the earlier cuts left, so one window may end up in many pieces.
        for (const QRectF& piece : pieces) {
            for (const QRectF& rest : subtractRect(cut, piece)) {
                next.push_back(rest);
            }
        }
        pieces = std::move(next);
        if (pieces.empty()) {
            break;
        }
    }
    return pieces;
}

std::vector<MaskedRegion> findHiddenWindowRegions(const std::vector<platform::StackedWindow>& frontToBack,
                                                  const std::set<QString>& hidden, const QRectF& displayFrame,
                                                  const std::vector<QRectF>& extraOccluders,
                                                  const QString& graceApplicationId)
{
    std::vector<MaskedRegion> regions;
    if (hidden.empty() || displayFrame.isEmpty()) {
        return regions;
    }
    std::vector<QRectF> occluders = extraOccluders;
    for (const platform::StackedWindow& w : frontToBack) {
        const QRectF rect = QRectF(w.bounds).intersected(displayFrame);
        if (rect.isEmpty() || rect.width() <= 10.0 || rect.height() <= 10.0 || !w.ordinary) {
            continue;
        }
        // A window belongs to every application it is linked to: masked under the first hidden one.
        QString application =
            !w.applicationId.isEmpty() && hidden.count(w.applicationId) != 0 ? w.applicationId : QString();
        for (size_t i = 0; i < w.linkedApplicationIds.size() && application.isEmpty(); ++i) {
            if (hidden.count(w.linkedApplicationIds[i]) != 0) {
                application = w.linkedApplicationIds[i];
            }
        }
        // A window whose owner cannot be told may be a hidden application's: masked, not a cover.
        if (!application.isEmpty() || w.ownerUnknown) {
            // `application` is still empty for a window of unknown owner, so the test for an empty
            // grace id keeps the two empty strings from matching and masking that window whole.
            std::vector<QRectF> fragments = (!graceApplicationId.isEmpty() && application == graceApplicationId)
                                                ? std::vector<QRectF>{rect}
                                                : subtractOpaqueWindows(rect, occluders);
            if (fragments.empty()) {
                continue;
            }
            // `occluders` is copied as it stands now; windows found later lie below this one and
            // must not appear in its list.
            regions.push_back(MaskedRegion{rect, std::move(fragments), application, occluders});
        } else {
            occluders.push_back(rect);
        }
    }
    return regions;
}

QString FrontmostGrace::update(const QString& activeApplicationId, const std::set<QString>& hidden, double now)
{
    const bool activeHidden = !activeApplicationId.isEmpty() && hidden.count(activeApplicationId) != 0;
    // Each call with a hidden application active renews the deadline. Last seen at 10.0, it is
    // returned at 10.2 and no longer at 10.35, as the comparison is strict.
    if (activeHidden) {
        m_application = activeApplicationId;
        m_deadline = now + kSeconds;
        return {};
    }
    return (!m_application.isEmpty() && now < m_deadline) ? m_application : QString();
}

} // namespace vornix::capture
