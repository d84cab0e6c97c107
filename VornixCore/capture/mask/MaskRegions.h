#pragma once
// Where the windows of hidden applications show in a picture of one display: pure rules over the
// window stack. Rectangles are in root coordinates (one point is one root pixel on X11).
#include "Platform/WindowStack.h"

#include <QRectF>
#include <QString>

#include <set>
#include <vector>

namespace vornix::capture {

// One window of a hidden application that is at least partly visible.
struct MaskedRegion {
    QRectF windowRect;             // the window's bounds clipped to the display
    std::vector<QRectF> fragments; // the visible pieces of windowRect; never empty
    QString applicationId;
    std::vector<QRectF> occluders; // what lay above the window when it was found, in that order
    bool operator==(const MaskedRegion&) const = default;
};

// `f` without `r`: the band above, the band below, then the pieces left and right (which span
// only the overlap's height), each only when not empty. An overlap thinner than one point leaves
// `f` whole.
std::vector<QRectF> subtractRect(const QRectF& r, const QRectF& f);
// `rect` without every rectangle of `above`, in order; empty when nothing is left.
std::vector<QRectF> subtractOpaqueWindows(const QRectF& rect, const std::vector<QRectF>& above);

// The regions of hidden windows, front to back. Windows of 10 points or less either way after
// clipping, and windows that are not ordinary (menus, docks, popups, floating panels), neither
// are masked nor hide anything. A hidden window never hides another hidden window. The windows
// of `graceApplicationId` are masked whole, whatever lies above them.
std::vector<MaskedRegion> findHiddenWindowRegions(const std::vector<platform::StackedWindow>& frontToBack,
                                                  const std::set<QString>& hidden, const QRectF& displayFrame,
                                                  const std::vector<QRectF>& extraOccluders,
                                                  const QString& graceApplicationId = {});

// Keeps the last hidden application seen active masked whole for a short time after another
// application comes to the front: its windows may still be drawn on top for a frame or two while
// the stack already says otherwise.
class FrontmostGrace {
public:
    static constexpr double kSeconds = 0.35;
    // The application whose windows are masked whole now; empty when none. `now` in seconds.
    QString update(const QString& activeApplicationId, const std::set<QString>& hidden, double now);

private:
    QString m_application;
    double m_deadline = 0;
};

} // namespace vornix::capture
