#pragma once
// The look a widget is drawn in: the application's (light or dark, following the desktop), unless
// its window keeps the light one (Appearance::keepLight). Main thread only.
class QWidget;

namespace vornix::ui {

bool drawsDark(const QWidget* widget);

} // namespace vornix::ui
