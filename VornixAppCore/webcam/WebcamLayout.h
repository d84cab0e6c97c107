#pragma once
// The webcam panel's geometry: 400 x 225 tiles side by side or stacked, the panel's sizes by tile
// count, the widths at which a resized panel folds its tiles into a column and back, and the limits
// of a resize. Sizes are the panel's content: the window manager draws the title bar outside it, so
// each height is the tile area plus the 90 px bar (side by side 339; stacked 576 and 813).
// Frames are in the tile area's coordinates, y down.
#include <QRect>
#include <QSize>

#include <vector>

namespace vornix::webcam {

struct WebcamLayout {
    static constexpr QSize tileSize{400, 225};
    static constexpr int margin = 24;
    static constexpr int horizontalStep = 412;
    static constexpr int verticalStep = 237;
    static constexpr int barHeight = 90;
    static constexpr int maxTiles = 3;

    // The panel's width side by side: 448, 860 or 1272 for one (or none), two, three tiles.
    static int sideBySideWidth(int tiles);
    // The tile area's height.
    static int tileAreaHeight(bool horizontal, int tiles);
    // The panel's content size side by side (what a count change returns to) and stacked.
    static QSize sideBySideSize(int tiles) { return {sideBySideWidth(tiles), tileAreaHeight(true, tiles) + barHeight}; }
    static QSize stackedSize(int tiles);
    static QSize minimumSize() { return sideBySideSize(1); }
    // The largest size a count allows.
    static QSize maximumSize(int tiles);
    // The size `snapToLayout` moves to: two tiles side by side 860 wide, stacked 448 x 576 (three:
    // 1272, 448 x 813).
    static QSize snapSize(int tiles, bool horizontal);

    // One frame per tile, in tile order.
    static std::vector<QRect> tileFrames(int tiles, bool horizontal);

    // Whether a panel this wide wants its tiles side by side (at least 654 for two, 1066 for three).
    static bool wantsSideBySide(int tiles, int width);
    // `frame` resized to `size`, keeping its horizontal centre and its top edge.
    static QRect keepingCentreAndTop(const QRect& frame, const QSize& size);
};

} // namespace vornix::webcam
