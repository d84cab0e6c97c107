/*
 * Computes sizes and positions from the tile count alone, without touching a widget; counts above
 * three get the sizes for three.
 */
#include "VornixAppCore/webcam/WebcamLayout.h"

#include <algorithm>

namespace vornix::webcam {

int WebcamLayout::sideBySideWidth(int tiles)
{
    if (tiles <= 1) {
        // 24 + 400 + 24; each further tile adds 412, a tile and a 12 px gap.
        return 448;
    }
    return tiles == 2 ? 860 : 1272;
}

int WebcamLayout::tileAreaHeight(bool horizontal, int tiles)
{
    if (horizontal || tiles <= 1) {
        // 24 + 225, with no margin below; each stacked tile adds 237.
        return 249;
    }
    return tiles == 2 ? 486 : 723;
}

QSize WebcamLayout::stackedSize(int tiles)
{
    return {448, tileAreaHeight(false, std::max(tiles, 2)) + barHeight};
}

QSize WebcamLayout::maximumSize(int tiles)
{
    if (tiles <= 1) {
        return minimumSize();
    }
    // Joins the wider layout's width to the taller one's height: 860 x 576 for two.
    return {sideBySideWidth(tiles), stackedSize(tiles).height()};
}

QSize WebcamLayout::snapSize(int tiles, bool horizontal)
{
    const int count = std::max(tiles, 2);
    return horizontal ? sideBySideSize(count) : stackedSize(count);
}

std::vector<QRect> WebcamLayout::tileFrames(int tiles, bool horizontal)
{
    std::vector<QRect> frames;
    for (int i = 0; i < tiles; ++i) {
        const QPoint origin =
            horizontal ? QPoint(margin + horizontalStep * i, margin) : QPoint(margin, margin + verticalStep * i);
        frames.emplace_back(origin, tileSize);
    }
    return frames;
}

bool WebcamLayout::wantsSideBySide(int tiles, int width)
{
    // Midway between neighbouring widths: 448 and 860 give 654.
    return width >= (tiles < 3 ? 654 : 1066);
}

QRect WebcamLayout::keepingCentreAndTop(const QRect& frame, const QSize& size)
{
    // Doubling avoids halving twice: x 100, width 860 shrunk to 448 gives x 306.
    const int centreTwice = 2 * frame.x() + frame.width();
    return {(centreTwice - size.width()) / 2, frame.y(), size.width(), size.height()};
}

} // namespace vornix::webcam
