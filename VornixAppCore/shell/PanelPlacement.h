#pragma once
// Where the tray panel opens: under the tray icon when the tray reports where its icon is and the
// click was on that icon's screen, else hanging from the edge of the clicked screen's free area
// nearest the click (top or bottom, where desktops put their panels), centred on the click.
// Pure functions over screen rectangles (Qt's global coordinates, y growing downwards).
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

namespace vornix::shell {

struct ScreenArea {
    QRect frame;     // the whole screen
    QRect available; // the screen less the desktop's own panels
};

namespace PanelPlacement {

constexpr int margin = 4;          // between the panel and its anchor or the free area's edge
constexpr int syntheticWidth = 22; // the width of an anchor made up around a click
constexpr int edgeBand = 24;       // how far a made-up anchor reaches into a screen without a panel

// The tray icon's rectangle when the tray reported a real one on some screen.
std::optional<QRect> placedItemRect(const std::optional<QRect>& trayGeometry, const std::vector<ScreenArea>& screens);

// What the panel hangs from: the icon's rectangle, or one made up at the click (see above).
// None without a click and without an icon.
std::optional<QRect> anchor(const std::optional<QRect>& itemRect, const std::optional<QPoint>& click,
                            const std::vector<ScreenArea>& screens);

// The panel's frame for an anchor: centred on it, on the far side from the anchor's screen edge,
// kept `margin` inside the free area of the first screen the anchor touches.
QRect place(QSize size, const QRect& anchor, const std::vector<ScreenArea>& screens);

// Where the panel goes with nothing to hang from: the top right corner of the free area.
QRect corner(QSize size, const QRect& available);

} // namespace PanelPlacement
} // namespace vornix::shell
