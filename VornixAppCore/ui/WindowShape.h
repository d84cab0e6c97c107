#pragma once
// Rounded top-level windows that look right with and without a compositing manager. With one,
// a translucent window's clear corners show what lies behind; without one they would show black
// (or the window's grey), so the window is then shaped to its rounded rectangle instead.
#include <functional>

class QRegion;
class QSize;
class QWidget;

namespace vornix::ui {

// Makes `window` translucent and keeps its shape: on every show and resize, where no compositing
// manager runs (as `compositing` answers; Platform's check by default), the window's mask becomes
// its rounded rectangle of `radius`; where one runs, it has none. Call before the window is first
// shown.
void roundWindowCorners(QWidget* window, double radius, std::function<bool()> compositing = {});

// The rounded rectangle of `size` as whole pixels: a pixel is inside when its centre is.
QRegion roundedRegion(const QSize& size, double radius);

} // namespace vornix::ui
