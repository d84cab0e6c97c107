#pragma once
// Rounded top-level windows that look right with and without a compositing manager. The window is
// translucent and always shaped to its rounded rectangle: without a compositor its clear corners
// would show black (or the window's grey), and with one that draws shadows the shadow follows the
// window's shape, so an unshaped window would sit on a square shadow that shows at its corners.
#include <functional>

class QRegion;
class QSize;
class QWidget;

namespace vornix::ui {

// Which pixels of a rounded rectangle's edge belong to its shape.
enum class EdgePixels {
    wholeCover,  // only pixels the rounded rectangle covers whole: without a compositor a half-drawn
                 // edge pixel would show its blend with black, a dotted dark rim
    anyCoverage, // every pixel the rounded rectangle touches: a compositor blends its soft edge
};

// Makes `window` translucent and keeps its shape: on every show and resize its mask becomes its
// rounded rectangle of `radius`, with its soft edge where a compositing manager runs (as
// `compositing` answers; Platform's check by default) and without it where none does. Call before
// the window is first shown.
void roundWindowCorners(QWidget* window, double radius, std::function<bool()> compositing = {});

// The rounded rectangle of `size` as whole pixels.
QRegion roundedRegion(const QSize& size, double radius, EdgePixels edge = EdgePixels::wholeCover);

} // namespace vornix::ui
